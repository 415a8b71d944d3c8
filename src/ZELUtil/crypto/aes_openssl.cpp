// The portable AES path through OpenSSL's EVP interface (see aes.h): a
// context per engine, the ciphers fetched once per process (passing
// EVP_aes_128_cbc() to every init call would look the cipher up each time).
// OpenSSL clears a context's key schedule when it frees it.
#include <openssl/evp.h>

#include <new>

#include "crypto/aes_engine.h"

namespace zel {
namespace crypto {

const char kPortableName[] = "openssl";

namespace {

struct Ciphers {
  EVP_CIPHER* cbc128 = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
  EVP_CIPHER* ecb[3] = {EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr),
                        EVP_CIPHER_fetch(nullptr, "AES-192-ECB", nullptr),
                        EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr)};
};

// Fetched once for the process and never released: ciphers may be in use
// until it ends.
const Ciphers& ciphers() {
  static const Ciphers* c = new Ciphers();
  return *c;
}

class CbcEngine : public AesCbcEngine {
 public:
  explicit CbcEngine(EVP_CIPHER_CTX* ctx) : ctx_(ctx) {}
  ~CbcEngine() override { EVP_CIPHER_CTX_free(ctx_); }
  bool encrypt(const unsigned char key[16], const unsigned char iv[16], unsigned char* data,
               std::size_t length) override {
    return run(key, iv, data, length, 1);
  }
  bool decrypt(const unsigned char key[16], const unsigned char iv[16], unsigned char* data,
               std::size_t length) override {
    return run(key, iv, data, length, 0);
  }

 private:
  bool run(const unsigned char* key, const unsigned char* iv, unsigned char* data, std::size_t length, int enc) {
    int out = 0;
    return length <= 0x7FFFFFF0 && EVP_CipherInit_ex2(ctx_, nullptr, key, iv, enc, nullptr) == 1 &&
           EVP_CIPHER_CTX_set_padding(ctx_, 0) == 1 &&
           EVP_CipherUpdate(ctx_, data, &out, data, static_cast<int>(length)) == 1;
  }
  EVP_CIPHER_CTX* ctx_;
};

class BlockEngine : public AesBlockEngine {
 public:
  explicit BlockEngine(EVP_CIPHER_CTX* ctx) : ctx_(ctx) {}
  ~BlockEngine() override { EVP_CIPHER_CTX_free(ctx_); }
  bool setKey(const unsigned char* key, std::size_t keyLength) override {
    const EVP_CIPHER* cipher = ciphers().ecb[keyLength / 8 - 2];
    return cipher != nullptr && EVP_EncryptInit_ex2(ctx_, cipher, key, nullptr, nullptr) == 1 &&
           EVP_CIPHER_CTX_set_padding(ctx_, 0) == 1;
  }
  bool encryptBlocks(const unsigned char* in, unsigned char* out, std::size_t blocks) override {
    int n = 0;
    return blocks <= 0x7FFFFFF && EVP_EncryptUpdate(ctx_, out, &n, in, static_cast<int>(16 * blocks)) == 1;
  }

 private:
  EVP_CIPHER_CTX* ctx_;
};

}  // namespace

AesCbcEngine* newAesCbcPortable() {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const EVP_CIPHER* cipher = ciphers().cbc128;
  if (ctx == nullptr || cipher == nullptr || EVP_CipherInit_ex2(ctx, cipher, nullptr, nullptr, 1, nullptr) != 1) {
    EVP_CIPHER_CTX_free(ctx);
    return nullptr;
  }
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  AesCbcEngine* e = new (std::nothrow) CbcEngine(ctx);
  if (e == nullptr) EVP_CIPHER_CTX_free(ctx);
  return e;
}

AesBlockEngine* newAesBlockPortable() {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return nullptr;
  AesBlockEngine* e = new (std::nothrow) BlockEngine(ctx);
  if (e == nullptr) EVP_CIPHER_CTX_free(ctx);
  return e;
}

}  // namespace crypto
}  // namespace zel
