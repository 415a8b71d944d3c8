// The portable AES path through Windows CNG (bcrypt; see aes.h): the
// algorithm providers opened once per process, a key object per engine,
// made again only when the key changes. The IV is copied for every call:
// CNG writes the chaining value back into the buffer it is given (wine does
// not), and the callers' IVs stay as they are either way.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <bcrypt.h>

#include <cstring>
#include <new>

#include "crypto/aes_engine.h"

namespace zel {
namespace crypto {

const char kPortableName[] = "cng";

namespace {

// Opened once for the process and never closed: keys may be in use until it
// ends. Null when the provider cannot be opened.
BCRYPT_ALG_HANDLE openAes(const wchar_t* mode) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (BCryptOpenAlgorithmProvider(&alg, BCRYPT_AES_ALGORITHM, nullptr, 0) < 0) return nullptr;
  if (BCryptSetProperty(alg, BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(mode)),
                        static_cast<ULONG>((wcslen(mode) + 1) * sizeof(wchar_t)), 0) < 0) {
    BCryptCloseAlgorithmProvider(alg, 0);
    return nullptr;
  }
  return alg;
}

BCRYPT_ALG_HANDLE cbcProvider() {
  static BCRYPT_ALG_HANDLE alg = openAes(BCRYPT_CHAIN_MODE_CBC);
  return alg;
}

BCRYPT_ALG_HANDLE ecbProvider() {
  static BCRYPT_ALG_HANDLE alg = openAes(BCRYPT_CHAIN_MODE_ECB);
  return alg;
}

// A key object of one provider, remade when the key bytes change.
class KeySlot {
 public:
  ~KeySlot() { clear(); }
  bool set(BCRYPT_ALG_HANDLE alg, const unsigned char* key, std::size_t length) {
    if (key_ != nullptr && length == length_ && std::memcmp(key, bytes_, length) == 0) return true;
    clear();
    if (alg == nullptr || length > sizeof bytes_) return false;
    if (BCryptGenerateSymmetricKey(alg, &key_, nullptr, 0, const_cast<PUCHAR>(key), static_cast<ULONG>(length),
                                   0) < 0) {
      key_ = nullptr;
      return false;
    }
    std::memcpy(bytes_, key, length);
    length_ = length;
    return true;
  }
  BCRYPT_KEY_HANDLE handle() const { return key_; }

 private:
  void clear() {
    if (key_ != nullptr) BCryptDestroyKey(key_);
    key_ = nullptr;
    SecureZeroMemory(bytes_, sizeof bytes_);
    length_ = 0;
  }
  BCRYPT_KEY_HANDLE key_ = nullptr;
  unsigned char bytes_[32];
  std::size_t length_ = 0;
};

class CbcEngine : public AesCbcEngine {
 public:
  bool encrypt(const unsigned char key[16], const unsigned char iv[16], unsigned char* data,
               std::size_t length) override {
    return run(key, iv, data, length, true);
  }
  bool decrypt(const unsigned char key[16], const unsigned char iv[16], unsigned char* data,
               std::size_t length) override {
    return run(key, iv, data, length, false);
  }

 private:
  bool run(const unsigned char* key, const unsigned char* iv, unsigned char* data, std::size_t length, bool enc) {
    if (length % 16 != 0 || length > 0x7FFFFFF0 || !slot_.set(cbcProvider(), key, 16)) return false;
    if (length == 0) return true;
    unsigned char chain[16];
    std::memcpy(chain, iv, 16);
    ULONG done = 0;
    const ULONG n = static_cast<ULONG>(length);
    const NTSTATUS st = enc ? BCryptEncrypt(slot_.handle(), data, n, nullptr, chain, 16, data, n, &done, 0)
                            : BCryptDecrypt(slot_.handle(), data, n, nullptr, chain, 16, data, n, &done, 0);
    return st >= 0 && done == n;
  }
  KeySlot slot_;
};

class BlockEngine : public AesBlockEngine {
 public:
  bool setKey(const unsigned char* key, std::size_t keyLength) override {
    return (keyLength == 16 || keyLength == 24 || keyLength == 32) && slot_.set(ecbProvider(), key, keyLength);
  }
  bool encryptBlocks(const unsigned char* in, unsigned char* out, std::size_t blocks) override {
    if (slot_.handle() == nullptr || blocks > 0x7FFFFFF) return false;
    if (blocks == 0) return true;
    ULONG done = 0;
    const ULONG n = static_cast<ULONG>(16 * blocks);
    return BCryptEncrypt(slot_.handle(), const_cast<PUCHAR>(in), n, nullptr, nullptr, 0, out, n, &done, 0) >= 0 &&
           done == n;
  }

 private:
  KeySlot slot_;
};

}  // namespace

AesCbcEngine* newAesCbcPortable() { return cbcProvider() == nullptr ? nullptr : new (std::nothrow) CbcEngine(); }

AesBlockEngine* newAesBlockPortable() {
  return ecbProvider() == nullptr ? nullptr : new (std::nothrow) BlockEngine();
}

}  // namespace crypto
}  // namespace zel
