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
#include <memory>
#include <vector>

#include "crypto/aes.h"
#include "crypto/wipe.h"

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

// pageKeyAndIv of the kPageRun pages n, n+1, ... at once (all sixteen
// digests on the vector unit): what a run of pages read in order needs.
constexpr int kPageRun = 8;
void pageRunKeysAndIvs(const unsigned char key[kKeySize], uint32_t n, unsigned char keysOut[kPageRun][kKeySize],
                       unsigned char ivsOut[kPageRun][16]);

// The per-database codec: the one owner of a database's keys. Everything
// else asks it to act on a page by intent (decrypt a stored page, encrypt a
// page for the database file or for a journal) and to begin, commit or
// abandon a re-key; no caller sees or sets a key or a flag.
//
// Key states while in force (the read key is the key the file's pages are
// stored under; the write key the one pages are written back under):
//   read and write key equal       the normal encrypted database
//   read key, another write key    a re-key to a new password is running
//   read key, no write key         a re-key to plain form is running
//   no read key, write key         a re-key that encrypts a plain database
// It owns the cipher state every page reuses and a buffer for the encrypted
// copy of a page being written, so the write path allocates nothing. Not
// thread-safe: the engine serialises all use of one database's file under
// its connection's lock.
class PageCodec {
 public:
  PageCodec();  // not in force: every page passes unchanged
  // The same with the page cipher on a given path (tests of every path, and
  // of a cipher that fails).
  explicit PageCodec(const crypto::Path<crypto::AesCbcFn>& cipherPath);
  ~PageCodec();
  PageCodec(const PageCodec&) = delete;
  PageCodec& operator=(const PageCodec&) = delete;

  // A codec in force under the key derived from the password (length > 0).
  static std::unique_ptr<PageCodec> forPassword(const void* password, int length);
  // A codec with this one's keys and state (an attached database that
  // takes the main database's keys).
  std::unique_ptr<PageCodec> clone() const;
  // A codec in force under this one's read key, for reading the pages as
  // they are stored now; null when they are stored in plain form.
  std::unique_ptr<PageCodec> readerOfStoredPages() const;

  bool inForce() const { return encrypted_; }

  // ---- pages; length is a multiple of 16 (a shorter length is a prefix of
  // the page: CBC lets the first blocks decrypt without the rest). Every
  // call that runs the cipher reports its failure: false, or a null page.
  // Page n is about to be read from the database file: starts fetching its
  // cached secrets into the processor's cache while the read runs.
  void willDecryptStored(uint32_t n) const {
    if (cache_) __builtin_prefetch(&cache_[n & (cacheSize_ - 1)]);
  }
  // Decrypts in place page n as read from the database file, under the key
  // it is stored under (a page a running re-key wrote: the write key).
  bool decryptStored(uint32_t n, unsigned char* data, int length);
  // Decrypts in place the image of page n read from a journal record.
  bool decryptJournalImage(uint32_t n, unsigned char* data, int length);
  // The bytes to write for page n to the database file: page itself when
  // pages are written plain, else an encrypted copy in the codec's buffer;
  // null when the cipher failed.
  const unsigned char* encryptForDatabase(uint32_t n, const unsigned char* page, int length);
  // The bytes to write as page n's image in a journal record.
  const unsigned char* encryptForJournal(uint32_t n, const unsigned char* page, int length);

  // ---- re-keying: begin, then commit or abandon.
  // Pages go on being read under the current key (or plain, for a codec not
  // in force) and are written under the key derived from the password, or
  // in plain form when there is none (null or length 0).
  void beginRekey(const void* password, int length);
  // The re-key's transaction committed. True when the codec stays in force
  // (the file is under the new key); false when the file is now plain and
  // the caller drops the codec.
  bool commitRekey();
  // The re-key's transaction rolled back. True when the codec stays in force
  // under the old key; false when the file was and stays plain.
  bool abandonRekey();

  // The raw page cipher: page n under a given 16-byte database key.
  bool encryptPage(uint32_t n, const unsigned char key[kKeySize], unsigned char* data, int length);
  bool decryptPage(uint32_t n, const unsigned char key[kKeySize], unsigned char* data, int length);

 private:
  bool crypt(uint32_t n, const unsigned char key[kKeySize], unsigned char* data, int length, bool encrypt);
  // The AES key and vector of page n under key, from the cache when key is
  // the one the cache holds pages of.
  void secretsOf(uint32_t n, const unsigned char key[kKeySize], unsigned char k[kKeySize], unsigned char iv[16]);
  void dropCache();
  const unsigned char* encryptCopy(uint32_t n, const unsigned char key[kKeySize], const unsigned char* page,
                                   int length);

  bool encrypted_ = false;
  bool hasReadKey_ = false;
  unsigned char readKey_[kKeySize] = {};
  bool hasWriteKey_ = false;
  unsigned char writeKey_[kKeySize] = {};
  // While a re-key runs: the pages already written under the write key, by
  // page number, so that reading one back in the same transaction uses it.
  bool rekeying_ = false;
  std::vector<bool> writtenUnderWriteKey_;

  // A page's key and vector cost two digests, more than the page's AES pass;
  // pages read again (the inner pages of a tree above all) take them from
  // this direct-mapped cache of the pages of the read key. A page that
  // follows the last one worked out (a scan, a run of writes) has the next
  // kPageRun pages' secrets worked out together and cached. Entries with page
  // number 0 are empty. Wiped with the codec or when the read key changes.
  struct PageSecrets {
    uint32_t pgno;
    unsigned char key[kKeySize];
    unsigned char iv[16];
  };
  static constexpr uint32_t kMaxCachedPages = 65536;
  PageSecrets* cache_ = nullptr;
  uint32_t cacheSize_ = 0;  // a power of two, grown with the pages seen
  unsigned char cacheKey_[kKeySize] = {};
  uint32_t nextInRun_ = 0;  // the page after those last worked out

  crypto::Aes128Cbc aes_;
  unsigned char* pageBuffer_;
};

}  // namespace dbaccess
}  // namespace zel

#endif  // ZELUTIL_DBACCESS_PAGECODEC_H
