// The encrypted page format: key derivation from a password, the per-page
// AES-128-CBC key and initial vector, and the per-database codec state with the
// transform the file layer applies at every page transfer.
//
// A database key K is 16 bytes derived from the password. Page n (counted from
// 1) is stored as AES-128-CBC of its plain bytes, no padding, under the key
// MD5(K || le32(n) || salt) with the initial vector pageIv(n); the file keeps
// exactly the size of its plain form. Journal page images are stored the same
// way under the read key.
#ifndef ZELUTIL_DBACCESS_PAGECODEC_H
#define ZELUTIL_DBACCESS_PAGECODEC_H

#include <cstddef>
#include <cstdint>

#include "dbaccess/Aes128Cbc.h"
#include "dbaccess/SecureWipe.h"

namespace zel {
namespace dbaccess {

// The fixed salt mixed into every page key. A file can only be read with the
// salt it was written with, so this value is part of the file format.
extern const unsigned char kPageSalt[4];

constexpr int kKeySize = 16;
// The engine's largest page size; the codec's write buffer holds one page.
constexpr int kMaxPageSize = 65536;

// Derives the 16-byte database key from a password. Only the first 32 bytes
// of the password count; length <= 0 derives from the padding string alone.
void deriveKey(const void* password, int length, unsigned char out[kKeySize]);

// The AES key of page n under database key K.
void pageKey(const unsigned char key[kKeySize], uint32_t n, unsigned char out[kKeySize]);

// The initial vector of page n; it depends on the page number only.
void pageIv(uint32_t n, unsigned char out[16]);

// pageKey and pageIv of page n together, their digests interleaved: what
// every page transfer needs.
void pageKeyAndIv(const unsigned char key[kKeySize], uint32_t n, unsigned char keyOut[kKeySize],
                  unsigned char ivOut[16]);

// The per-database codec. It owns the cipher state that every page reuses and a buffer for the encrypted copy of a page being written, so the
// write path allocates nothing. Not thread-safe: the engine serialises all
// use of one database's file under its connection's lock.
class PageCodec {
 public:
  PageCodec();
  ~PageCodec();
  PageCodec(const PageCodec&) = delete;
  PageCodec& operator=(const PageCodec&) = delete;

  bool encrypted = false;
  bool hasReadKey = false;
  unsigned char readKey[kKeySize] = {};
  bool hasWriteKey = false;
  unsigned char writeKey[kKeySize] = {};

  void setReadKey(const void* password, int length);
  void setWriteKey(const void* password, int length);
  void copyReadKeyToWriteKey();
  void copyWriteKeyToReadKey();
  // Copies the three flags and both keys; the cipher state stays this codec's own.
  void copyFrom(const PageCodec& other);

  // Encrypts or decrypts length bytes (a multiple of 16) of page n in place
  // under the 16-byte key. A length shorter than the page is a prefix of it:
  // CBC lets the first blocks decrypt without the rest.
  void encryptPage(uint32_t n, const unsigned char key[kKeySize], unsigned char* data, int length);
  void decryptPage(uint32_t n, const unsigned char key[kKeySize], unsigned char* data, int length);

  // The buffer that receives encrypted copies of pages being written.
  unsigned char* pageBuffer() { return pageBuffer_; }

 private:
  void crypt(uint32_t n, const unsigned char key[kKeySize], unsigned char* data, int length, bool encrypt);
  // The AES key and vector of page n under key, from the cache when key is
  // the one the cache holds pages of.
  void secretsOf(uint32_t n, const unsigned char key[kKeySize], unsigned char k[kKeySize], unsigned char iv[16]);
  void dropCache();

  // A page's key and vector cost two digests, more than the page's AES pass;
  // pages read again (the inner pages of a tree above all) take them from
  // this direct-mapped cache of the pages of one database key. Entries with
  // page number 0 are empty. Wiped with the codec or when the key changes.
  struct PageSecrets {
    uint32_t pgno;
    unsigned char key[kKeySize];
    unsigned char iv[16];
  };
  static constexpr uint32_t kMaxCachedPages = 65536;
  PageSecrets* cache_ = nullptr;
  uint32_t cacheSize_ = 0;  // a power of two, grown with the pages seen
  unsigned char cacheKey_[kKeySize] = {};

  Aes128Cbc aes_;
  unsigned char* pageBuffer_;
};

// The transfer modes of transformPage.
enum TransformMode {
  kModeReadPage = 3,      // a page read from the database file or a journal
  kModeWriteDb = 6,       // a page about to be written to the database file
  kModeWriteJournal = 7,  // a page image about to be written to a journal
};

// Applies the page transform for one page of pageSize bytes. Returns the
// bytes the caller must use: data itself (decrypted in place for reads, or
// untouched) or the codec's page buffer holding an encrypted copy. A null
// codec or one not in force returns data for every mode.
unsigned char* transformPage(PageCodec* codec, unsigned char* data, uint32_t n, int mode, int pageSize);


}  // namespace dbaccess
}  // namespace zel

#endif  // ZELUTIL_DBACCESS_PAGECODEC_H
