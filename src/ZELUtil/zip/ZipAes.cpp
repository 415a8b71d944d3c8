// AES items: see ZipAes.h.
#include "zip/ZipAes.h"

#include <cstring>

#include "crypto/wipe.h"

namespace zel {
namespace zip {

namespace {
// Every item's derivation uses this count, so the keys made here match those any AE-1/AE-2 reader
// or writer derives from the same password and salt.
constexpr unsigned int kIterations = 1000;
}  // namespace

// Strengths 1, 2 and 3 give 16, 24 and 32 bytes. Any other value gives 0, and both deriveAesKeys
// and begin(keys) return false on 0 before they use a key.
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

AesItemCipher::~AesItemCipher() = default;

// Both keys are wiped when the object goes, so a copy made on the stack in begin() or by a caller
// does not outlive its use.
AesKeys::~AesKeys() {
  crypto::wipe(cipherKey, sizeof cipherKey);
  crypto::wipe(macKey, sizeof macKey);
}

bool deriveAesKeys(const char* password, std::size_t n, const unsigned char* salt, int strength, AesKeys* out) {
  const std::size_t keySize = aesKeySize(strength);
  if (keySize == 0) return false;
  // AES key, HMAC key and verifier, in that order, from one derivation.
  unsigned char derived[2 * kAesMaxKeySize + kAesVerifierSize];
  // The salt is half the key length. For a 256-bit item: 16-byte salt and 2 * 32 + 2 = 66 derived
  // bytes. For 128-bit: 8-byte salt and 34 bytes.
  const std::size_t derivedSize = 2 * keySize + kAesVerifierSize;
  const bool ok = crypto::pbkdf2HmacSha1(password, n, salt, keySize / 2, kIterations, derived, derivedSize);
  // out is written only on success; after a failure it keeps whatever it held.
  if (ok) {
    out->strength = strength;
    std::memcpy(out->cipherKey, derived, keySize);
    std::memcpy(out->macKey, derived + keySize, keySize);
    std::memcpy(out->verifier, derived + 2 * keySize, kAesVerifierSize);
  }
  // The whole array is wiped whether or not the derivation succeeded, including bytes past
  // derivedSize.
  crypto::wipe(derived, sizeof derived);
  return ok;
}

bool AesItemCipher::begin(const char* password, std::size_t n, const unsigned char* salt, int strength,
                          unsigned char verifier[kAesVerifierSize]) {
  // Cleared first, so a begin that fails leaves encrypt, authenticate and finish refusing until a
  // later begin succeeds.
  ready_ = false;
  AesKeys keys;
  if (!deriveAesKeys(password, n, salt, strength, &keys)) return false;
  // The verifier reaches the caller before the cipher is keyed; the local keys are wiped when they
  // go out of scope.
  std::memcpy(verifier, keys.verifier, kAesVerifierSize);
  return begin(keys);
}

bool AesItemCipher::begin(const AesKeys& keys) {
  ready_ = false;
  const std::size_t keySize = aesKeySize(keys.strength);
  if (keySize == 0 || !cipher_.setKey(keys.cipherKey, keySize, crypto::AesCtr::Order::kLittleEndian) ||
      !mac_.init(keys.macKey, keySize)) {
    return false;
  }
  restartCounter();
  ready_ = true;
  return true;
}

// The counter is a little-endian number starting at 1, whose upper half
// never gets past zero.
void AesItemCipher::restartCounter() { cipher_.seek(0, 1); }

bool AesItemCipher::decrypt(unsigned char* data, std::size_t n) { return cipher_.crypt(data, n); }

bool AesItemCipher::encrypt(const unsigned char* in, unsigned char* out, std::size_t n) {
  if (!ready_) return false;
  if (out != in) std::memmove(out, in, n);
  // The code is taken over the encrypted bytes, the same bytes a reader feeds to authenticate()
  // before it decrypts.
  return cipher_.crypt(out, n) && mac_.update(out, n);  // counter mode: the same keystream both ways
}

bool AesItemCipher::authenticate(const unsigned char* data, std::size_t n) { return ready_ && mac_.update(data, n); }

bool AesItemCipher::finish(unsigned char code[kAesMacSize]) {
  if (!ready_) return false;
  // ready_ is dropped before the final step, so a second finish fails until begin() keys the
  // object again.
  ready_ = false;
  unsigned char full[crypto::kSha1Size];
  if (!mac_.final(full)) return false;
  // Only the first 10 of the 20 SHA-1 bytes are kept.
  std::memcpy(code, full, kAesMacSize);
  return true;
}

}  // namespace zip
}  // namespace zel
