// The portable SHA-1 path through OpenSSL (see sha1.h): PBKDF2 through the
// KDF interface and HMAC through the MAC interface, both fetched once per
// process and never released.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <new>

#include "crypto/sha1.h"

namespace zel {
namespace crypto {

namespace {

EVP_KDF* portableKdf() {
  static EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "PBKDF2", nullptr);
  return kdf;
}

EVP_MAC* portableMac() {
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  return mac;
}

char kSha1Name[] = "SHA1";

}  // namespace

bool pbkdf2HmacSha1Portable(const void* password, std::size_t passwordLength, const unsigned char* salt,
                            std::size_t saltLength, unsigned int iterations, unsigned char* out,
                            std::size_t outLength) {
  if (portableKdf() == nullptr) return false;
  EVP_KDF_CTX* kdf = EVP_KDF_CTX_new(portableKdf());
  // 1 lifts the lower bounds of SP 800-132, which the 8-byte salt of 128-bit
  // items is below; the archive format fixes the salt length.
  int pkcs5 = 1;
  static const char kEmpty[1] = "";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD,
                                        const_cast<void*>(password != nullptr ? password : kEmpty), passwordLength),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<unsigned char*>(salt), saltLength),
      OSSL_PARAM_construct_uint(OSSL_KDF_PARAM_ITER, &iterations),
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, kSha1Name, 0),
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &pkcs5),
      OSSL_PARAM_construct_end()};
  const bool ok = kdf != nullptr && EVP_KDF_derive(kdf, out, outLength, params) == 1;
  EVP_KDF_CTX_free(kdf);
  return ok;
}

struct HmacSha1::State {
  EVP_MAC_CTX* ctx;
};

HmacSha1::HmacSha1() = default;

HmacSha1::~HmacSha1() {
  if (state_ != nullptr) EVP_MAC_CTX_free(state_->ctx);  // clears its keys
  delete state_;
}

bool HmacSha1::init(const unsigned char* key, std::size_t keyLength) {
  ready_ = false;
  if (state_ == nullptr) {
    if (portableMac() == nullptr) return false;
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(portableMac());
    if (ctx == nullptr) return false;
    state_ = new (std::nothrow) State{ctx};
    if (state_ == nullptr) {
      EVP_MAC_CTX_free(ctx);
      return false;
    }
  }
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, kSha1Name, 0),
                               OSSL_PARAM_construct_end()};
  ready_ = EVP_MAC_init(state_->ctx, key, keyLength, params) == 1;
  return ready_;
}

bool HmacSha1::update(const unsigned char* data, std::size_t n) {
  return ready_ && EVP_MAC_update(state_->ctx, data, n) == 1;
}

bool HmacSha1::final(unsigned char code[kSha1Size]) {
  if (!ready_) return false;
  ready_ = false;
  std::size_t length = 0;
  return EVP_MAC_final(state_->ctx, code, &length, kSha1Size) == 1 && length == kSha1Size;
}

}  // namespace crypto
}  // namespace zel
