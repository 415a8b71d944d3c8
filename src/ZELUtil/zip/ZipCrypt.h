// Traditional PKWARE encryption: the key schedule shared by the writer's data
// phase and the reader's extraction.
//
// Three 32-bit keys start at fixed values for every item and are stirred with
// each password byte, then with each plain byte of the data. The keystream
// byte depends on key2 only.
#ifndef ZELUTIL_ZIP_ZIPCRYPT_H
#define ZELUTIL_ZIP_ZIPCRYPT_H

#include <cstdint>

#include <zlib.h>

namespace zel {
namespace zip {

// One step of the ZIP CRC-32 over a single byte (the table of zlib's crc32).
inline std::uint32_t crcByte(std::uint32_t k, unsigned char b) {
  static const z_crc_t* const table = get_crc_table();
  return table[(k ^ b) & 0xFF] ^ (k >> 8);
}

class ZipKeys {
 public:
  ZipKeys() { reset(); }

  void reset() {
    key0_ = 0x12345678u;
    key1_ = 0x23456789u;
    key2_ = 0x34567890u;
  }

  // Stirs the keys with one plain byte.
  void update(unsigned char b) {
    key0_ = crcByte(key0_, b);
    key1_ = (key1_ + (key0_ & 0xFF)) * 134775813u + 1u;
    key2_ = crcByte(key2_, static_cast<unsigned char>(key1_ >> 24));
  }

  // Resets the keys and stirs them with a zero-terminated password; a null
  // password leaves them at their start values.
  void init(const char* password) {
    reset();
    if (password == nullptr) return;
    for (const char* p = password; *p != '\0'; ++p) update(static_cast<unsigned char>(*p));
  }

  unsigned char streamByte() const {
    const std::uint32_t t = (key2_ & 0xFFFF) | 2u;
    return static_cast<unsigned char>(((t * (t ^ 1u)) >> 8) & 0xFF);
  }

  unsigned char encrypt(unsigned char plain) {
    const unsigned char k = streamByte();
    update(plain);
    return plain ^ k;
  }

  unsigned char decrypt(unsigned char cipher) {
    const unsigned char plain = cipher ^ streamByte();
    update(plain);
    return plain;
  }

 private:
  std::uint32_t key0_, key1_, key2_;
};

}  // namespace zip
}  // namespace zel

#endif  // ZELUTIL_ZIP_ZIPCRYPT_H
