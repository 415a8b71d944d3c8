// The portable SHA-1 path through Windows CNG (see sha1.h): PBKDF2 through
// BCryptDeriveKeyPBKDF2 and HMAC through a reusable hash object, on one
// HMAC-SHA1 provider opened once per process and never closed.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <bcrypt.h>

#include <new>
#include <vector>

#include "crypto/sha1.h"

namespace zel {
namespace crypto {

namespace {

BCRYPT_ALG_HANDLE hmacProvider() {
  // The provider is opened once, by the static's initialiser. If opening fails it stays nullptr
  // for the whole process, and every caller below then returns false rather than retrying.
  static BCRYPT_ALG_HANDLE alg = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    return BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA1_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG) < 0 ? nullptr
                                                                                                           : h;
  }();
  return alg;
}

}  // namespace

bool pbkdf2HmacSha1Portable(const void* password, std::size_t passwordLength, const unsigned char* salt,
                            std::size_t saltLength, unsigned int iterations, unsigned char* out,
                            std::size_t outLength) {
  // This one-byte buffer is passed when the password or salt is null or empty, so the call always
  // gets a real pointer while its length stays 0.
  static unsigned char kEmpty[1] = {0};
  // The lengths are cast to ULONG below, so anything above 0xFFFFFFFF is refused instead of being
  // silently truncated.
  if (hmacProvider() == nullptr || passwordLength > 0xFFFFFFFFu || saltLength > 0xFFFFFFFFu ||
      outLength > 0xFFFFFFFFu) {
    return false;
  }
  PUCHAR pw = password != nullptr && passwordLength > 0
                  ? static_cast<PUCHAR>(const_cast<void*>(password))
                  : kEmpty;
  PUCHAR s = salt != nullptr && saltLength > 0 ? const_cast<PUCHAR>(salt) : kEmpty;
  // A negative status means failure, so any result >= 0 counts as success.
  return BCryptDeriveKeyPBKDF2(hmacProvider(), pw, static_cast<ULONG>(passwordLength), s,
                               static_cast<ULONG>(saltLength), iterations, out, static_cast<ULONG>(outLength),
                               0) >= 0;
}

// The hash handle lives inside object, a buffer sized by the provider's BCRYPT_OBJECT_LENGTH. The
// buffer must outlive the handle.
struct HmacSha1::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::vector<unsigned char> object;  // the hash object's memory, ours to own
};

HmacSha1::HmacSha1() = default;

// The hash is destroyed before its buffer is zeroed, and SecureZeroMemory clears the keyed state
// the buffer held.
HmacSha1::~HmacSha1() {
  if (state_ != nullptr) {
    if (state_->hash != nullptr) BCryptDestroyHash(state_->hash);
    if (!state_->object.empty()) SecureZeroMemory(state_->object.data(), state_->object.size());
  }
  delete state_;
}

bool HmacSha1::init(const unsigned char* key, std::size_t keyLength) {
  static unsigned char kEmpty[1] = {0};
  // ready_ is cleared first, so any failure below leaves update and final refusing until a later
  // init succeeds.
  ready_ = false;
  if (hmacProvider() == nullptr || keyLength > 0xFFFFFFFFu) return false;
  if (state_ == nullptr) {
    state_ = new (std::nothrow) State;
    if (state_ == nullptr) return false;
    DWORD size = 0;
    ULONG got = 0;
    if (BCryptGetProperty(hmacProvider(), BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&size), sizeof size, &got,
                          0) < 0) {
      return false;
    }
    state_->object.resize(size);
  }
  // A previous message's hash is destroyed so its buffer can hold the new one. The buffer is sized
  // once and reused by every later init.
  if (state_->hash != nullptr) {
    BCryptDestroyHash(state_->hash);
    state_->hash = nullptr;
  }
  PUCHAR k = key != nullptr && keyLength > 0 ? const_cast<PUCHAR>(key) : kEmpty;
  ready_ = BCryptCreateHash(hmacProvider(), &state_->hash, state_->object.data(),
                            static_cast<ULONG>(state_->object.size()), k, static_cast<ULONG>(keyLength), 0) >= 0;
  // The handle is reset on failure so neither the destructor nor the next init destroys a handle
  // that was never created.
  if (!ready_) state_->hash = nullptr;
  return ready_;
}

bool HmacSha1::update(const unsigned char* data, std::size_t n) {
  if (!ready_) return false;
  while (n > 0) {
    // Data is fed in pieces of at most 2^30 bytes, which a ULONG can count; 3 GiB, for example,
    // goes in as three 1 GiB pieces.
    const ULONG piece = n < (1u << 30) ? static_cast<ULONG>(n) : (1u << 30);
    if (BCryptHashData(state_->hash, const_cast<PUCHAR>(data), piece, 0) < 0) return false;
    data += piece;
    n -= piece;
  }
  return true;
}

bool HmacSha1::final(unsigned char code[kSha1Size]) {
  if (!ready_) return false;
  // ready_ drops before finishing, so a repeated final or a stray update fails. The hash is
  // destroyed whether or not finishing succeeded.
  ready_ = false;
  const bool ok = BCryptFinishHash(state_->hash, code, static_cast<ULONG>(kSha1Size), 0) >= 0;
  BCryptDestroyHash(state_->hash);
  state_->hash = nullptr;
  return ok;
}

}  // namespace crypto
}  // namespace zel
