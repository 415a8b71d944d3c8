// The statement journal's throw-away cipher: AES-128-CTR from OpenSSL's EVP
// interface, one context per file, keyed once with bytes from RAND_bytes.
// The raw key lives only on the stack while the context is set up; the
// context's copy is cleared when it is freed.
#include "dbaccess/EphemeralCipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace zel {
namespace dbaccess {

namespace {
constexpr int kBlock = 16;
}

std::unique_ptr<EphemeralCipher> EphemeralCipher::create() {
  unsigned char key[16];
  if (RAND_bytes(key, sizeof key) != 1) return nullptr;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key, nullptr) == 1;
  OPENSSL_cleanse(key, sizeof key);
  if (!ok) {
    EVP_CIPHER_CTX_free(ctx);
    return nullptr;
  }
  return std::unique_ptr<EphemeralCipher>(new EphemeralCipher(ctx));
}

EphemeralCipher::~EphemeralCipher() { EVP_CIPHER_CTX_free(ctx_); }

// The counter block of byte offset off is off / 16 as a 128-bit big-endian
// number; setting it restarts the stream at that block's first byte, so the
// bytes of the block before off are run through the stream and dropped.
bool EphemeralCipher::apply(unsigned char* data, int n, int64_t off) {
  if (n <= 0) return true;
  unsigned char iv[kBlock] = {};
  uint64_t block = uint64_t(off) / kBlock;
  for (int i = 0; i < 8; ++i) iv[kBlock - 1 - i] = static_cast<unsigned char>(block >> (8 * i));
  if (EVP_EncryptInit_ex(ctx_, nullptr, nullptr, nullptr, iv) != 1) return false;
  int len = 0;
  if (int skip = int(uint64_t(off) % kBlock)) {
    unsigned char dropped[kBlock] = {};
    if (EVP_EncryptUpdate(ctx_, dropped, &len, dropped, skip) != 1) return false;
  }
  return EVP_EncryptUpdate(ctx_, data, &len, data, n) == 1;
}

}  // namespace dbaccess
}  // namespace zel
