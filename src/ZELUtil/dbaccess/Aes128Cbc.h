// AES-128 in CBC mode without padding, keyed afresh for every page: the
// page format changes the key and the vector with each page, so key setup
// is as hot as the blocks themselves.
//
// On x86-64 processors with the AES instructions the key schedule and the
// blocks run inline; elsewhere OpenSSL's EVP does the work through a context
// made once per object, with the cipher fetched once per process.
#ifndef ZELUTIL_DBACCESS_AES128CBC_H
#define ZELUTIL_DBACCESS_AES128CBC_H

#include <cstddef>

struct evp_cipher_ctx_st;

namespace zel {
namespace dbaccess {

class Aes128Cbc {
 public:
  Aes128Cbc();
  ~Aes128Cbc();
  Aes128Cbc(const Aes128Cbc&) = delete;
  Aes128Cbc& operator=(const Aes128Cbc&) = delete;

  // Encrypts or decrypts length bytes (a multiple of 16) in place under the
  // 16-byte key with the 16-byte initial vector. False only when the
  // portable path's OpenSSL call fails.
  bool encrypt(const unsigned char key[16], const unsigned char iv[16], unsigned char* data, size_t length);
  bool decrypt(const unsigned char key[16], const unsigned char iv[16], unsigned char* data, size_t length);

  // Whether the inline AES instructions serve this process.
  static bool hardware();
  // Whether the 256-bit AES instructions serve this process too.
  static bool wide();
  // Makes new objects take the portable path, or the 128-bit one where the
  // 256-bit one exists (for tests of every path).
  static void forcePortable(bool on);
  static void forceNarrow(bool on);

 private:
  bool hardware_;
  bool wide_;
  evp_cipher_ctx_st* ctx_ = nullptr;  // the portable path's context
  alignas(16) unsigned char schedule_[11 * 16];  // the last key's round keys (hardware path)
};

}  // namespace dbaccess
}  // namespace zel

#endif  // ZELUTIL_DBACCESS_AES128CBC_H
