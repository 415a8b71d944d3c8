// An independent reader and writer of the encrypted page format for the
// tests, built straight on OpenSSL and sharing no code with the library:
// key derivation (MD5 and RC4), the per-page key and vector, and whole-file
// encryption and decryption.
#ifndef ZEL_TESTS_DBACCESS_CODEC_REFERENCE_H
#define ZEL_TESTS_DBACCESS_CODEC_REFERENCE_H

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace coderef {

using Key = std::array<unsigned char, 16>;

// Hashes n bytes into a 16-byte key; the digest length written to len is not read.
inline Key md5(const void* data, size_t n) {
  Key out{};
  unsigned int len = 0;
  EVP_Digest(data, n, out.data(), &len, EVP_md5(), nullptr);
  return out;
}

// Runs the key schedule over keyLen bytes, then XORs the keystream into data in place, so the same
// call both encrypts and decrypts; keyLen must be nonzero because of the modulo.
inline void rc4(const unsigned char* key, size_t keyLen, unsigned char* data, size_t n) {
  unsigned char s[256];
  for (int i = 0; i < 256; ++i) s[i] = (unsigned char)i;
  for (int i = 0, j = 0; i < 256; ++i) {
    j = (j + s[i] + key[i % keyLen]) % 256;
    std::swap(s[i], s[j]);
  }
  for (size_t k = 0, i = 0, j = 0; k < n; ++k) {
    i = (i + 1) % 256;
    j = (j + s[i]) % 256;
    std::swap(s[i], s[j]);
    data[k] ^= s[(s[i] + s[j]) % 256];
  }
}

// The PDF standard security handler's password padding.
inline const unsigned char* pad() {
  static const unsigned char p[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                      0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                      0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};
  return p;
}

// The password is cut to 32 bytes and filled up with padding: "one" gives 3 password bytes and 29
// padding bytes. The copy in owner is run through RC4 twenty times, each time under h with every
// byte XORed with the round index. The key is the hash of both 32-byte halves, hashed 50 more
// times.
inline Key deriveKey(const std::string& pw) {
  unsigned char user[32];
  size_t n = pw.size() < 32 ? pw.size() : 32;
  std::memcpy(user, pw.data(), n);
  std::memcpy(user + n, pad(), 32 - n);
  Key h = md5(pad(), 32);
  for (int i = 0; i < 50; ++i) h = md5(h.data(), 16);
  unsigned char owner[32];
  std::memcpy(owner, user, 32);
  for (int i = 0; i < 20; ++i) {
    unsigned char k[16];
    for (int b = 0; b < 16; ++b) k[b] = h[b] ^ (unsigned char)i;
    rc4(k, 16, owner, 32);
  }
  unsigned char both[64];
  std::memcpy(both, user, 32);
  std::memcpy(both + 32, owner, 32);
  Key k = md5(both, 64);
  for (int i = 0; i < 50; ++i) k = md5(k.data(), 16);
  return k;
}

// Stores v little-endian: 1 becomes 01 00 00 00.
inline void le32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (unsigned char)(v >> (8 * i));
}

// Each page gets its own key from the file key, the page number and a fixed four-byte suffix, so
// equal plaintext on two pages encrypts differently.
inline Key pageKey(const Key& k, uint32_t n) {
  unsigned char in[24];
  std::memcpy(in, k.data(), 16);
  le32(in + 16, n);
  std::memcpy(in + 20, "sAlT", 4);
  return md5(in, 24);
}

// Schrage's method, as an alternative to the 64-bit reduction.
inline Key pageIv(uint32_t n) {
  int64_t z = int64_t(n) + 1;
  unsigned char in[16];
  for (int i = 0; i < 4; ++i) {
    z = 40692 * (z % 52774) - 3791 * (z / 52774);
    if (z < 0) z += 2147483399;
    le32(in + 4 * i, uint32_t(z));
  }
  return md5(in, 16);
}

// Padding is off, so len must be a multiple of 16; out has 16 spare bytes, and only len bytes are
// copied back.
inline void cryptPage(const Key& k, uint32_t n, unsigned char* data, size_t len, bool encrypt) {
  Key pk = pageKey(k, n), iv = pageIv(n);
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(c, EVP_aes_128_cbc(), nullptr, pk.data(), iv.data(), encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(c, 0);
  std::vector<unsigned char> out(len + 16);
  int n1 = 0, n2 = 0;
  EVP_CipherUpdate(c, out.data(), &n1, data, int(len));
  EVP_CipherFinal_ex(c, out.data() + n1, &n2);
  EVP_CIPHER_CTX_free(c);
  std::memcpy(data, out.data(), len);
}

// Decrypts a whole file; the page size comes from the decrypted header.
inline std::vector<unsigned char> decryptFile(std::vector<unsigned char> f, const Key& k) {
  if (f.size() < 32) return f;
  std::vector<unsigned char> head(f.begin(), f.begin() + 32);
  cryptPage(k, 1, head.data(), 32, false);
  size_t p = (size_t(head[16]) << 8) | head[17];
  if (p == 1) p = 65536;
  if (p < 512 || (p & (p - 1))) p = 1024;
  for (size_t off = 0; off + p <= f.size(); off += p) cryptPage(k, uint32_t(off / p + 1), &f[off], p, false);
  return f;
}

// Pages are numbered from 1 at offset 0; the caller supplies p, since nothing here reads a header.
inline std::vector<unsigned char> encryptFile(std::vector<unsigned char> f, const Key& k, size_t p) {
  for (size_t off = 0; off + p <= f.size(); off += p) cryptPage(k, uint32_t(off / p + 1), &f[off], p, true);
  return f;
}

}  // namespace coderef

#endif  // ZEL_TESTS_DBACCESS_CODEC_REFERENCE_H
