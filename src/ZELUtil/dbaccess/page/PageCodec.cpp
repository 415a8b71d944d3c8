// The encrypted page format and the per-database codec (see PageCodec.h).
//
// Every page takes two MD5s of one block (its key and its vector), an AES
// key schedule and the CBC pass, all from the crypto piece; the page
// transform itself allocates nothing.
#include "dbaccess/page/PageCodec.h"

#include <cstring>

#include "common/coding.h"
#include "crypto/md5.h"
#include "crypto/rc4.h"

namespace zel {
namespace dbaccess {

const unsigned char kPageSalt[4] = {'s', 'A', 'l', 'T'};

namespace {

// The 32-byte password padding string: filler for short passwords and the
// fixed input of the second half of key derivation.
const unsigned char kPasswordPad[32] = {
    0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
    0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

// The four generator values whose little-endian bytes, hashed by MD5, give
// the initial vector of page n.
void ivSeedWords(uint32_t n, uint32_t out[4]) {
  uint64_t z = static_cast<uint64_t>(n) + 1;
  for (int i = 0; i < 4; ++i) {
    z = (40692 * z) % 2147483399u;
    out[i] = static_cast<uint32_t>(z);
  }
}

// The padded MD5 blocks, as little-endian words, of page n's key input (24
// bytes: the database key, the page number and the salt) and of its
// vector's seed (16 bytes): what the paired and sixteen-lane digests take.
void keyBlock(const unsigned char key[kKeySize], uint32_t n, uint32_t m[16]) {
  for (int w = 0; w < 4; ++w) m[w] = coding::get32(key + 4 * w);
  m[4] = n;
  m[5] = coding::get32(kPageSalt);
  m[6] = 0x80;
  for (int w = 7; w < 16; ++w) m[w] = 0;
  m[14] = 24 * 8;
}

void ivBlock(uint32_t n, uint32_t m[16]) {
  ivSeedWords(n, m);
  m[4] = 0x80;
  for (int w = 5; w < 16; ++w) m[w] = 0;
  m[14] = 16 * 8;
}

}  // namespace

void deriveKey(const void* password, int length, unsigned char out[kKeySize]) {
  unsigned char userPad[32];
  int used = length < 0 ? 0 : (length > 32 ? 32 : length);
  if (used > 0) std::memcpy(userPad, password, used);
  std::memcpy(userPad + used, kPasswordPad, 32 - used);

  unsigned char h[16];
  crypto::md5(kPasswordPad, 32, h);
  for (int i = 0; i < 50; ++i) crypto::md5(h, 16, h);

  unsigned char block[64];
  std::memcpy(block, userPad, 32);
  std::memcpy(block + 32, userPad, 32);  // the owner block, encrypted below
  for (int i = 0; i < 20; ++i) {
    unsigned char rc4Key[16];
    for (int k = 0; k < 16; ++k) rc4Key[k] = static_cast<unsigned char>(h[k] ^ i);
    crypto::rc4(rc4Key, 16, block + 32, 32);
  }
  unsigned char k[16];
  crypto::md5(block, 64, k);
  for (int i = 0; i < 50; ++i) crypto::md5(k, 16, k);
  std::memcpy(out, k, kKeySize);
  crypto::wipe(userPad, sizeof userPad);
  crypto::wipe(block, sizeof block);
  crypto::wipe(k, sizeof k);
}

// The key alone and the vector alone come from the paired digest the cipher
// itself uses, so the tests of these check the cipher's own inputs.
void pageKey(const unsigned char key[kKeySize], uint32_t n, unsigned char out[kKeySize]) {
  unsigned char iv[16];
  pageKeyAndIv(key, n, out, iv);
}

void pageKeyAndIv(const unsigned char key[kKeySize], uint32_t n, unsigned char keyOut[kKeySize],
                  unsigned char ivOut[16]) {
  uint32_t words[2][16] = {}, digest[2][4];
  keyBlock(key, n, words[0]);
  ivBlock(n, words[1]);
  crypto::md5PairBlocks(words, digest);
  for (int w = 0; w < 4; ++w) {
    coding::set32(keyOut + 4 * w, digest[0][w]);
    coding::set32(ivOut + 4 * w, digest[1][w]);
  }
  crypto::wipe(words, sizeof words);
  crypto::wipe(digest, sizeof digest);
}

void pageRunKeysAndIvs(const unsigned char key[kKeySize], uint32_t n, unsigned char keysOut[kPageRun][kKeySize],
                       unsigned char ivsOut[kPageRun][16]) {
  // Even lanes hash the pages' key blocks, odd lanes their vector blocks.
  uint32_t block[16], words[16][2 * kPageRun], digest[4][2 * kPageRun];
  for (int i = 0; i < kPageRun; ++i) {
    keyBlock(key, n + uint32_t(i), block);
    for (int w = 0; w < 16; ++w) words[w][2 * i] = block[w];
    ivBlock(n + uint32_t(i), block);
    for (int w = 0; w < 16; ++w) words[w][2 * i + 1] = block[w];
  }
  crypto::md5SixteenBlocks(words, digest);
  for (int i = 0; i < kPageRun; ++i) {
    for (int w = 0; w < 4; ++w) {
      coding::set32(keysOut[i] + 4 * w, digest[w][2 * i]);
      coding::set32(ivsOut[i] + 4 * w, digest[w][2 * i + 1]);
    }
  }
  crypto::wipe(block, sizeof block);
  crypto::wipe(words, sizeof words);
  crypto::wipe(digest, sizeof digest);
}

void pageIv(uint32_t n, unsigned char out[16]) {
  const unsigned char noKey[kKeySize] = {};
  unsigned char key[kKeySize];
  pageKeyAndIv(noKey, n, key, out);
  crypto::wipe(key, sizeof key);
}

PageCodec::PageCodec() : pageBuffer_(new unsigned char[kMaxPageSize]) {}

PageCodec::PageCodec(const crypto::Path<crypto::AesCbcFn>& cipherPath)
    : aes_(cipherPath), pageBuffer_(new unsigned char[kMaxPageSize]) {}

PageCodec::~PageCodec() {
  dropCache();
  crypto::wipe(cacheKey_, sizeof cacheKey_);
  crypto::wipe(readKey_, sizeof readKey_);
  crypto::wipe(writeKey_, sizeof writeKey_);
  crypto::wipe(pageBuffer_, kMaxPageSize);
  delete[] pageBuffer_;
}

std::unique_ptr<PageCodec> PageCodec::forPassword(const void* password, int length) {
  auto codec = std::make_unique<PageCodec>();
  codec->encrypted_ = codec->hasReadKey_ = codec->hasWriteKey_ = true;
  deriveKey(password, length, codec->readKey_);
  std::memcpy(codec->writeKey_, codec->readKey_, kKeySize);
  return codec;
}

std::unique_ptr<PageCodec> PageCodec::clone() const {
  auto codec = std::make_unique<PageCodec>();
  codec->encrypted_ = encrypted_;
  codec->hasReadKey_ = hasReadKey_;
  codec->hasWriteKey_ = hasWriteKey_;
  std::memcpy(codec->readKey_, readKey_, kKeySize);
  std::memcpy(codec->writeKey_, writeKey_, kKeySize);
  return codec;
}

std::unique_ptr<PageCodec> PageCodec::readerOfStoredPages() const {
  if (!encrypted_ || !hasReadKey_) return nullptr;
  auto codec = std::make_unique<PageCodec>();
  codec->encrypted_ = codec->hasReadKey_ = codec->hasWriteKey_ = true;
  std::memcpy(codec->readKey_, readKey_, kKeySize);
  std::memcpy(codec->writeKey_, readKey_, kKeySize);
  return codec;
}

bool PageCodec::decryptStored(uint32_t n, unsigned char* data, int length) {
  if (!encrypted_) return true;
  if (rekeying_ && n < writtenUnderWriteKey_.size() && writtenUnderWriteKey_[n]) {
    return !hasWriteKey_ || crypt(n, writeKey_, data, length, false);
  }
  return !hasReadKey_ || crypt(n, readKey_, data, length, false);
}

bool PageCodec::decryptJournalImage(uint32_t n, unsigned char* data, int length) {
  return !(encrypted_ && hasReadKey_) || crypt(n, readKey_, data, length, false);
}

const unsigned char* PageCodec::encryptCopy(uint32_t n, const unsigned char key[kKeySize],
                                            const unsigned char* page, int length) {
  std::memcpy(pageBuffer_, page, size_t(length));
  return crypt(n, key, pageBuffer_, length, true) ? pageBuffer_ : nullptr;
}

const unsigned char* PageCodec::encryptForDatabase(uint32_t n, const unsigned char* page, int length) {
  if (!encrypted_) return page;
  if (rekeying_) {
    if (writtenUnderWriteKey_.size() <= n) writtenUnderWriteKey_.resize(size_t(n) + 1);
    writtenUnderWriteKey_[n] = true;
  }
  return hasWriteKey_ ? encryptCopy(n, writeKey_, page, length) : page;
}

const unsigned char* PageCodec::encryptForJournal(uint32_t n, const unsigned char* page, int length) {
  return encrypted_ && hasReadKey_ ? encryptCopy(n, readKey_, page, length) : page;
}

void PageCodec::beginRekey(const void* password, int length) {
  const bool newKey = password && length != 0;
  if (!encrypted_) {
    // A plain file: pages are read as they are and written under the new key.
    encrypted_ = true;
    hasReadKey_ = false;
  }
  hasWriteKey_ = newKey;
  if (newKey) deriveKey(password, length, writeKey_);
  rekeying_ = true;
  writtenUnderWriteKey_.clear();
}

bool PageCodec::commitRekey() {
  rekeying_ = false;
  std::vector<bool>().swap(writtenUnderWriteKey_);
  if (!hasWriteKey_) {
    encrypted_ = hasReadKey_ = false;
    return false;
  }
  std::memcpy(readKey_, writeKey_, kKeySize);
  hasReadKey_ = true;
  return true;
}

bool PageCodec::abandonRekey() {
  rekeying_ = false;
  std::vector<bool>().swap(writtenUnderWriteKey_);
  if (!hasReadKey_) {
    encrypted_ = hasWriteKey_ = false;
    return false;
  }
  std::memcpy(writeKey_, readKey_, kKeySize);
  hasWriteKey_ = true;
  return true;
}

void PageCodec::dropCache() {
  if (!cache_) return;
  crypto::wipe(cache_, sizeof(PageSecrets) * cacheSize_);
  delete[] cache_;
  cache_ = nullptr;
  cacheSize_ = 0;
}

void PageCodec::secretsOf(uint32_t n, const unsigned char key[kKeySize], unsigned char k[kKeySize],
                          unsigned char iv[16]) {
  // The cache serves the key the file is read under; other keys (a re-key's
  // new one) are worked out each time. A new read key empties it.
  if (!hasReadKey_ || n == 0 || std::memcmp(key, readKey_, kKeySize) != 0) {
    pageKeyAndIv(key, n, k, iv);
    return;
  }
  if (cache_ && std::memcmp(cacheKey_, readKey_, kKeySize) != 0) dropCache();
  if (n >= cacheSize_ && cacheSize_ < kMaxCachedPages) {
    uint32_t size = cacheSize_ ? cacheSize_ : 1024;
    while (size <= n && size < kMaxCachedPages) size *= 2;
    dropCache();
    cache_ = new PageSecrets[size]();
    cacheSize_ = size;
    std::memcpy(cacheKey_, readKey_, kKeySize);
  }
  PageSecrets& e = cache_[n & (cacheSize_ - 1)];
  if (e.pgno != n) {
    if (n == nextInRun_ && n <= UINT32_MAX - kPageRun) {
      unsigned char keys[kPageRun][kKeySize], ivs[kPageRun][16];
      pageRunKeysAndIvs(key, n, keys, ivs);
      for (int i = 0; i < kPageRun; ++i) {
        PageSecrets& f = cache_[(n + uint32_t(i)) & (cacheSize_ - 1)];
        f.pgno = n + uint32_t(i);
        std::memcpy(f.key, keys[i], kKeySize);
        std::memcpy(f.iv, ivs[i], 16);
      }
      crypto::wipe(keys, sizeof keys);
      nextInRun_ = n + kPageRun;
    } else {
      pageKeyAndIv(key, n, e.key, e.iv);
      e.pgno = n;
      nextInRun_ = n + 1;
    }
  }
  std::memcpy(k, e.key, kKeySize);
  std::memcpy(iv, e.iv, 16);
}

bool PageCodec::crypt(uint32_t n, const unsigned char key[kKeySize], unsigned char* data, int length,
                      bool encrypt) {
  if (length < 0 || length > kMaxPageSize || length % 16 != 0) return false;
  unsigned char k[kKeySize], iv[16];
  secretsOf(n, key, k, iv);
  const bool ok =
      encrypt ? aes_.encrypt(k, iv, data, size_t(length)) : aes_.decrypt(k, iv, data, size_t(length));
  crypto::wipe(k, sizeof k);
  crypto::wipe(iv, sizeof iv);
  return ok;
}

bool PageCodec::encryptPage(uint32_t n, const unsigned char key[kKeySize], unsigned char* data, int length) {
  return crypt(n, key, data, length, true);
}

bool PageCodec::decryptPage(uint32_t n, const unsigned char key[kKeySize], unsigned char* data, int length) {
  return crypt(n, key, data, length, false);
}

}  // namespace dbaccess
}  // namespace zel
