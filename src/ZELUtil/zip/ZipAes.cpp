// AES items: see ZipAes.h.
#include "zip/ZipAes.h"

#include <cstring>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include "zip/Pbkdf2Sha1.h"

namespace zel {
namespace zip {

namespace {

constexpr unsigned int kIterations = 1000;
// Keystream made per call into the cipher: 256 counter blocks, so that the
// cost of a call into OpenSSL is spread over many blocks.
constexpr std::size_t kBlockSize = 16;
constexpr std::size_t kKeystreamSize = 256 * kBlockSize;

// The algorithms, fetched once for the process; never released, since items
// may be encrypted until the process ends.
struct Algorithms {
  EVP_CIPHER* ecb[3] = {nullptr, nullptr, nullptr};
  EVP_MAC* hmac = nullptr;
  bool ok = false;

  Algorithms() {
    ecb[0] = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
    ecb[1] = EVP_CIPHER_fetch(nullptr, "AES-192-ECB", nullptr);
    ecb[2] = EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr);
    hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    ok = ecb[0] && ecb[1] && ecb[2] && hmac;
  }
};

const Algorithms& algorithms() {
  static const Algorithms a;
  return a;
}

char kSha1[] = "SHA1";

}  // namespace

std::size_t aesKeySize(int strength) {
  switch (strength) {
    case kAes128:
      return 16;
    case kAes192:
      return 24;
    case kAes256:
      return 32;
    default:
      return 0;
  }
}

bool secureRandom(unsigned char* out, std::size_t n) {
  return n <= 0x7FFFFFFF && RAND_bytes(out, static_cast<int>(n)) == 1;
}

AesItemCipher::~AesItemCipher() {
  EVP_CIPHER_CTX_free(cipher_);
  EVP_MAC_CTX_free(mac_);
  if (keystream_ != nullptr) {
    OPENSSL_cleanse(keystream_, kKeystreamSize);
    delete[] keystream_;
  }
}

AesKeys::~AesKeys() {
  OPENSSL_cleanse(cipherKey, sizeof cipherKey);
  OPENSSL_cleanse(macKey, sizeof macKey);
}

bool deriveAesKeys(const char* password, std::size_t n, const unsigned char* salt, int strength, AesKeys* out) {
  const std::size_t keySize = aesKeySize(strength);
  if (keySize == 0) return false;
  // AES key, HMAC key and verifier, in that order, from one derivation.
  unsigned char derived[2 * kAesMaxKeySize + kAesVerifierSize];
  const std::size_t derivedSize = 2 * keySize + kAesVerifierSize;
  const bool ok = pbkdf2HmacSha1(password, n, salt, keySize / 2, kIterations, derived, derivedSize);
  if (ok) {
    out->strength = strength;
    std::memcpy(out->cipherKey, derived, keySize);
    std::memcpy(out->macKey, derived + keySize, keySize);
    std::memcpy(out->verifier, derived + 2 * keySize, kAesVerifierSize);
  }
  OPENSSL_cleanse(derived, sizeof derived);
  return ok;
}

bool AesItemCipher::begin(const char* password, std::size_t n, const unsigned char* salt, int strength,
                          unsigned char verifier[kAesVerifierSize]) {
  ready_ = false;
  AesKeys keys;
  if (!deriveAesKeys(password, n, salt, strength, &keys)) return false;
  std::memcpy(verifier, keys.verifier, kAesVerifierSize);
  return begin(keys);
}

bool AesItemCipher::begin(const AesKeys& keys) {
  ready_ = false;
  const Algorithms& alg = algorithms();
  const std::size_t keySize = aesKeySize(keys.strength);
  if (!alg.ok || keySize == 0) return false;
  if (cipher_ == nullptr) cipher_ = EVP_CIPHER_CTX_new();
  if (mac_ == nullptr) mac_ = EVP_MAC_CTX_new(alg.hmac);
  if (keystream_ == nullptr) keystream_ = new unsigned char[kKeystreamSize];
  if (cipher_ == nullptr || mac_ == nullptr) return false;
  const OSSL_PARAM macParams[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, kSha1, 0),
                                  OSSL_PARAM_construct_end()};
  if (EVP_EncryptInit_ex2(cipher_, alg.ecb[keys.strength - 1], keys.cipherKey, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(cipher_, 0) != 1 || EVP_MAC_init(mac_, keys.macKey, keySize, macParams) != 1) {
    return false;
  }
  restartCounter();
  ready_ = true;
  return true;
}

void AesItemCipher::restartCounter() {
  counter_ = 1;
  keystreamPos_ = kKeystreamSize;
}

void AesItemCipher::refillKeystream() {
  // Counter blocks: a 64-bit little-endian number in the first 8 bytes, zeros
  // after it (the upper half of a 128-bit little-endian counter that never
  // gets that far).
  std::memset(keystream_, 0, kKeystreamSize);
  for (std::size_t b = 0; b < kKeystreamSize; b += kBlockSize) {
    std::uint64_t c = counter_++;
    for (int i = 0; i < 8; ++i, c >>= 8) keystream_[b + i] = static_cast<unsigned char>(c & 0xFF);
  }
  int outLength = 0;
  // ECB over whole blocks without padding cannot fail once keyed.
  EVP_EncryptUpdate(cipher_, keystream_, &outLength, keystream_, static_cast<int>(kKeystreamSize));
  keystreamPos_ = 0;
}

void AesItemCipher::decrypt(unsigned char* data, std::size_t n) {
  while (n > 0) {
    if (keystreamPos_ == kKeystreamSize) refillKeystream();
    std::size_t k = kKeystreamSize - keystreamPos_;
    if (k > n) k = n;
    const unsigned char* ks = keystream_ + keystreamPos_;
    std::size_t i = 0;
    for (; i + 8 <= k; i += 8) {
      std::uint64_t a, b;
      std::memcpy(&a, data + i, 8);
      std::memcpy(&b, ks + i, 8);
      a ^= b;
      std::memcpy(data + i, &a, 8);
    }
    for (; i < k; ++i) data[i] ^= ks[i];
    keystreamPos_ += k;
    data += k;
    n -= k;
  }
}

bool AesItemCipher::encrypt(const unsigned char* in, unsigned char* out, std::size_t n) {
  if (!ready_) return false;
  if (out != in) std::memmove(out, in, n);
  decrypt(out, n);  // counter mode: the same keystream both ways
  return EVP_MAC_update(mac_, out, n) == 1;
}

bool AesItemCipher::authenticate(const unsigned char* data, std::size_t n) {
  return ready_ && EVP_MAC_update(mac_, data, n) == 1;
}

bool AesItemCipher::finish(unsigned char code[kAesMacSize]) {
  if (!ready_) return false;
  ready_ = false;
  unsigned char full[EVP_MAX_MD_SIZE];
  std::size_t length = 0;
  if (EVP_MAC_final(mac_, full, &length, sizeof full) != 1 || length < kAesMacSize) return false;
  std::memcpy(code, full, kAesMacSize);
  return true;
}

}  // namespace zip
}  // namespace zel
