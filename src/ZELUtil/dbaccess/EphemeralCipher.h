// A throw-away stream cipher for scratch files that only the process writing
// them ever reads back (statement journals): AES-128 in counter mode under a
// random key drawn when the cipher is made, held only in memory and wiped when
// it is destroyed. The counter is the byte offset in the file, so any range
// can be encrypted or decrypted on its own, partial blocks included, and the
// bytes read back are exactly the bytes written.
#ifndef ZELUTIL_DBACCESS_EPHEMERALCIPHER_H
#define ZELUTIL_DBACCESS_EPHEMERALCIPHER_H

#include <cstdint>
#include <memory>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace zel {
namespace dbaccess {

class EphemeralCipher {
 public:
  // A cipher under a fresh random key, or null when no key could be drawn or
  // the cipher could not be set up (the caller must then not write at all).
  static std::unique_ptr<EphemeralCipher> create();
  ~EphemeralCipher();
  EphemeralCipher(const EphemeralCipher&) = delete;
  EphemeralCipher& operator=(const EphemeralCipher&) = delete;

  // Encrypts or decrypts (the same operation) the n bytes at data in place,
  // as the bytes that lie at byte offset off of the file. Returns false only
  // when the cipher itself fails.
  bool apply(unsigned char* data, int n, int64_t off);

 private:
  explicit EphemeralCipher(EVP_CIPHER_CTX* ctx) : ctx_(ctx) {}
  EVP_CIPHER_CTX* ctx_;  // holds the expanded key; freed (and cleared) with us
};

}  // namespace dbaccess
}  // namespace zel

#endif  // ZELUTIL_DBACCESS_EPHEMERALCIPHER_H
