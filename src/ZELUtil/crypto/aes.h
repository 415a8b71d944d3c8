// AES for the two formats that use it: CBC under AES-128 keyed afresh for
// every database page (the page format changes key and vector with each
// page, so key setup is as hot as the blocks), and counter mode under a
// 128-, 192- or 256-bit key set once (ZIP's AES items, the statement
// journal's throw-away cipher).
//
// Each has its paths beside it (path.h): the 256-bit AES instructions
// ("vaes", CBC decryption sixteen blocks at a time), the 128-bit ones
// ("aesni") and the portable library ("openssl"); objects made without a
// path take the best one, chosen once per process.
#ifndef ZELUTIL_CRYPTO_AES_H
#define ZELUTIL_CRYPTO_AES_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "crypto/path.h"

namespace zel {
namespace crypto {

class AesCbcEngine;
class AesBlockEngine;
using AesCbcFn = AesCbcEngine*();      // makes an engine; null when it cannot be set up
using AesBlockFn = AesBlockEngine*();

PathList<AesCbcFn> aesCbcPaths();
PathList<AesBlockFn> aesBlockPaths();

// AES-128 in CBC mode without padding, a key and vector per call.
class Aes128Cbc {
 public:
  Aes128Cbc();
  explicit Aes128Cbc(const Path<AesCbcFn>& path);
  ~Aes128Cbc();
  Aes128Cbc(const Aes128Cbc&) = delete;
  Aes128Cbc& operator=(const Aes128Cbc&) = delete;

  // Encrypts or decrypts length bytes (a multiple of 16) in place under the
  // 16-byte key with the 16-byte initial vector. False when the path could
  // not be set up or its library call failed; the data is then unspecified.
  bool encrypt(const unsigned char key[16], const unsigned char iv[16], unsigned char* data, std::size_t length);
  bool decrypt(const unsigned char key[16], const unsigned char iv[16], unsigned char* data, std::size_t length);

 private:
  std::unique_ptr<AesCbcEngine> engine_;
};

// AES in counter mode. The counter block is 128 bits, a high and a low half:
// kBigEndian lays it out as SP 800-38A does (the high half's bytes first,
// most significant first); kLittleEndian as WinZip's AES items do (the low
// half first, least significant byte first). Either way the counter goes up
// by one per block, carrying from the low half into the high one. Holds the
// expanded key; wipes it, and its keystream, when it goes.
class AesCtr {
 public:
  enum class Order { kBigEndian, kLittleEndian };

  AesCtr();
  explicit AesCtr(const Path<AesBlockFn>& path);
  ~AesCtr();
  AesCtr(const AesCtr&) = delete;
  AesCtr& operator=(const AesCtr&) = delete;

  // Keys the cipher (16, 24 or 32 bytes) and sets the counter to zero. False
  // for another length or when the path fails; the object is then unkeyed.
  bool setKey(const unsigned char* key, std::size_t keyLength, Order order);
  // The next byte is byte `offset` (0..15) of the keystream of counter block
  // (high, low).
  void seek(std::uint64_t high, std::uint64_t low, unsigned offset = 0);
  // XORs the keystream over n bytes at data, going on from the last byte the
  // previous call used. False when unkeyed or the path fails.
  bool crypt(unsigned char* data, std::size_t n);

 private:
  bool refill(std::size_t want);

  std::unique_ptr<AesBlockEngine> engine_;
  Order order_ = Order::kBigEndian;
  bool keyed_ = false;
  std::uint64_t high_ = 0, low_ = 0;  // the next counter block to encrypt
  unsigned skip_ = 0;                 // bytes of that block's keystream to pass over
  std::unique_ptr<unsigned char[]> stream_;
  std::size_t pos_ = 0, filled_ = 0;  // used and made bytes of stream_
};

}  // namespace crypto
}  // namespace zel

#endif  // ZELUTIL_CRYPTO_AES_H
