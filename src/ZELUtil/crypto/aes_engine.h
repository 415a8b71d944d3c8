// What an AES path provides (aes.h): an engine object per cipher object,
// holding its expanded key or library context. Each path's file defines its
// factories; the portable one is aes_openssl.cpp (aes_cng.cpp on Windows).
#ifndef ZELUTIL_CRYPTO_AES_ENGINE_H
#define ZELUTIL_CRYPTO_AES_ENGINE_H

#include <cstddef>

namespace zel {
namespace crypto {

class AesCbcEngine {
 public:
  virtual ~AesCbcEngine() = default;
  // AES-128-CBC, no padding, length a multiple of 16, in place.
  virtual bool encrypt(const unsigned char key[16], const unsigned char iv[16], unsigned char* data,
                       std::size_t length) = 0;
  virtual bool decrypt(const unsigned char key[16], const unsigned char iv[16], unsigned char* data,
                       std::size_t length) = 0;
};

class AesBlockEngine {
 public:
  virtual ~AesBlockEngine() = default;
  // keyLength is 16, 24 or 32.
  virtual bool setKey(const unsigned char* key, std::size_t keyLength) = 0;
  // Encrypts `blocks` 16-byte blocks from in to out (which may be the same).
  virtual bool encryptBlocks(const unsigned char* in, unsigned char* out, std::size_t blocks) = 0;
};

// The paths' factories.
AesCbcEngine* newAesCbcVaes();
AesCbcEngine* newAesCbcAesni();
AesCbcEngine* newAesCbcPortable();
AesBlockEngine* newAesBlockAesni();
AesBlockEngine* newAesBlockPortable();
// The portable path's name ("openssl", "cng").
extern const char kPortableName[];

}  // namespace crypto
}  // namespace zel

#endif  // ZELUTIL_CRYPTO_AES_ENGINE_H
