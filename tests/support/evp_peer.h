// The system's own crypto library as the tests' independent peer: OpenSSL on
// Linux; on Windows, where Debian has no OpenSSL for mingw, the few OpenSSL
// calls the tests make (one-shot AES ECB/CBC, MD5, PBKDF2-HMAC-SHA1) done by
// CNG (bcrypt) under the same names, so a test reads the same on both
// (support/win/openssl/evp.h brings it in for Windows builds).
#ifndef ZEL_TESTS_SUPPORT_EVP_PEER_H
#define ZEL_TESTS_SUPPORT_EVP_PEER_H

#ifndef _WIN32
#include <openssl/evp.h>
#else

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <bcrypt.h>

#include <cstring>
#include <string>
#include <vector>

// The chaining mode is passed to CNG as BCRYPT_CHAINING_MODE, and keyLength is how many key bytes
// EVP_CipherInit_ex copies from the caller: 16, 24 or 32 picks AES-128, -192 or -256.
struct evp_cipher_st {
  const wchar_t* mode;  // BCRYPT_CHAIN_MODE_*
  std::size_t keyLength;
};
typedef evp_cipher_st EVP_CIPHER;
struct evp_md_st {
  const wchar_t* algorithm;
};
typedef evp_md_st EVP_MD;
struct ENGINE;

// Each factory returns the address of a function-local static, so a call always yields the same
// pointer and the caller never frees it.
inline const EVP_CIPHER* EVP_aes_128_cbc() {
  static const EVP_CIPHER c{BCRYPT_CHAIN_MODE_CBC, 16};
  return &c;
}
inline const EVP_CIPHER* EVP_aes_128_ecb() {
  static const EVP_CIPHER c{BCRYPT_CHAIN_MODE_ECB, 16};
  return &c;
}
inline const EVP_CIPHER* EVP_aes_192_ecb() {
  static const EVP_CIPHER c{BCRYPT_CHAIN_MODE_ECB, 24};
  return &c;
}
inline const EVP_CIPHER* EVP_aes_256_ecb() {
  static const EVP_CIPHER c{BCRYPT_CHAIN_MODE_ECB, 32};
  return &c;
}
// A digest descriptor only names the CNG algorithm; EVP_Digest works out the output length from
// that name.
inline const EVP_MD* EVP_md5() {
  static const EVP_MD m{BCRYPT_MD5_ALGORITHM};
  return &m;
}
inline const EVP_MD* EVP_sha1() {
  static const EVP_MD m{BCRYPT_SHA1_ALGORITHM};
  return &m;
}

// A cipher context: one Update with whole blocks (padding off) does the work.
struct EVP_CIPHER_CTX {
  const EVP_CIPHER* cipher = nullptr;
  std::vector<unsigned char> key, iv;
  bool enc = true;
};
inline EVP_CIPHER_CTX* EVP_CIPHER_CTX_new() { return new EVP_CIPHER_CTX; }
inline void EVP_CIPHER_CTX_free(EVP_CIPHER_CTX* c) { delete c; }
// Padding is accepted and ignored: nothing is ever added or removed, so the data given to Update
// must be whole 16-byte blocks.
inline int EVP_CIPHER_CTX_set_padding(EVP_CIPHER_CTX*, int) { return 1; }
// Copies exactly keyLength bytes from key, which must hold that many. The IV is zeroed first, so
// an ECB call with a null iv leaves 16 zero bytes that are never used.
inline int EVP_CipherInit_ex(EVP_CIPHER_CTX* c, const EVP_CIPHER* cipher, ENGINE*, const unsigned char* key,
                             const unsigned char* iv, int enc) {
  c->cipher = cipher;
  c->key.assign(key, key + cipher->keyLength);
  c->iv.assign(16, 0);
  if (iv != nullptr) std::memcpy(c->iv.data(), iv, 16);
  c->enc = enc != 0;
  return 1;
}
// Opens a fresh AES provider and key on every call and works on a copy of the context IV, so no
// chaining state carries from one Update to the next.
inline int zelPeerRun(EVP_CIPHER_CTX* c, unsigned char* out, const unsigned char* in, int n) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_KEY_HANDLE key = nullptr;
  if (BCryptOpenAlgorithmProvider(&alg, BCRYPT_AES_ALGORITHM, nullptr, 0) < 0) return 0;
  const wchar_t* mode = c->cipher->mode;
  // The property length counts the terminating wide character of the mode name.
  bool ok = BCryptSetProperty(alg, BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(mode)),
                              static_cast<ULONG>((wcslen(mode) + 1) * sizeof(wchar_t)), 0) >= 0 &&
            BCryptGenerateSymmetricKey(alg, &key, nullptr, 0, c->key.data(), static_cast<ULONG>(c->key.size()), 0) >= 0;
  ULONG done = 0;
  // CNG rewrites the IV buffer in place; the copy keeps c->iv as it was at init.
  std::vector<unsigned char> iv = c->iv;
  const bool cbc = std::wcscmp(mode, BCRYPT_CHAIN_MODE_CBC) == 0;
  // Working in a separate buffer lets out and in be the same memory. With n of 0 no cipher call is
  // made, out is untouched and the result is 1 if setup succeeded.
  std::vector<unsigned char> buf(in, in + n);
  if (ok && n > 0) {
    ok = (c->enc ? BCryptEncrypt(key, buf.data(), n, nullptr, cbc ? iv.data() : nullptr, cbc ? 16 : 0, buf.data(), n,
                                 &done, 0)
                 : BCryptDecrypt(key, buf.data(), n, nullptr, cbc ? iv.data() : nullptr, cbc ? 16 : 0, buf.data(), n,
                                 &done, 0)) >= 0;
    if (ok) std::memcpy(out, buf.data(), n);
  }
  if (key != nullptr) BCryptDestroyKey(key);
  BCryptCloseAlgorithmProvider(alg, 0);
  return ok ? 1 : 0;
}
// outl is set to inl before the work runs, so it reads inl even when the call returns 0.
inline int EVP_CipherUpdate(EVP_CIPHER_CTX* c, unsigned char* out, int* outl, const unsigned char* in, int inl) {
  *outl = inl;
  return zelPeerRun(c, out, in, inl);
}
// Update has already turned every block into output, so Final adds no bytes and reports success.
inline int EVP_CipherFinal_ex(EVP_CIPHER_CTX*, unsigned char*, int* outl) {
  *outl = 0;
  return 1;
}

// One-shot hash or HMAC: a non-empty key is given to CreateHash and used for HMAC when flags
// carries the HMAC flag. kEmpty gives CNG a non-null pointer for zero-length data.
inline int zelPeerHash(const wchar_t* algorithm, ULONG flags, const void* key, std::size_t keyLength, const void* data,
                       std::size_t n, unsigned char* out, ULONG outLength) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE h = nullptr;
  if (BCryptOpenAlgorithmProvider(&alg, algorithm, nullptr, flags) < 0) return 0;
  static unsigned char kEmpty[1] = {0};
  bool ok = BCryptCreateHash(alg, &h, nullptr, 0, keyLength ? static_cast<PUCHAR>(const_cast<void*>(key)) : nullptr,
                             static_cast<ULONG>(keyLength), 0) >= 0 &&
            BCryptHashData(h, n ? static_cast<PUCHAR>(const_cast<void*>(data)) : kEmpty, static_cast<ULONG>(n), 0) >= 0 &&
            BCryptFinishHash(h, out, outLength, 0) >= 0;
  if (h != nullptr) BCryptDestroyHash(h);
  BCryptCloseAlgorithmProvider(alg, 0);
  return ok ? 1 : 0;
}
inline int EVP_Digest(const void* data, std::size_t n, unsigned char* md, unsigned int* size, const EVP_MD* type,
                      ENGINE*) {
  // MD5 gives 16 bytes and anything else 20; SHA-1 is the only other digest defined here.
  const ULONG length = std::wcscmp(type->algorithm, BCRYPT_MD5_ALGORITHM) == 0 ? 16 : 20;
  if (size != nullptr) *size = length;
  return zelPeerHash(type->algorithm, 0, nullptr, 0, data, n, md, length);
}
// The digest argument is ignored, so the derivation is always HMAC-SHA1. An empty password or salt
// is passed as kEmpty with length zero rather than as its own pointer.
inline int PKCS5_PBKDF2_HMAC(const char* pass, int passlen, const unsigned char* salt, int saltlen, int iter,
                             const EVP_MD*, int keylen, unsigned char* out) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA1_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG) < 0) return 0;
  static unsigned char kEmpty[1] = {0};
  const bool ok = BCryptDeriveKeyPBKDF2(alg, passlen ? reinterpret_cast<PUCHAR>(const_cast<char*>(pass)) : kEmpty,
                                        passlen, saltlen ? const_cast<PUCHAR>(salt) : kEmpty, saltlen, iter, out,
                                        keylen, 0) >= 0;
  BCryptCloseAlgorithmProvider(alg, 0);
  return ok ? 1 : 0;
}

#endif  // _WIN32
#endif  // ZEL_TESTS_SUPPORT_EVP_PEER_H
