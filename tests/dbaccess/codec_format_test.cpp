// The encrypted page format: the library's key derivation, page keys and
// vectors against the independent reference, the page transform's modes, and
// whole database files in both directions (library-written files decrypted by
// the reference and checked by the sqlite3 shell; reference-written files
// opened by the library).
#include <gtest/gtest.h>

#include <cstring>

#include "codec_reference.h"
#include "codec_testutil.h"
#include "dbaccess/page/PageCodec.h"

namespace {

using namespace codectest;
namespace zd = zel::dbaccess;

// The page transform in the engine's codec terms, built on PageCodec's intent
// operations, for one page of pageSize bytes: mode 3 a page image read back,
// decrypted in place under the read key; 6 a page about to be written to the
// database file, under the write key; 7 an image about to be written to a
// journal, under the read key. Any other mode, a null codec or one not in
// force returns data untouched. Returns the bytes to use: data itself or the
// codec's page buffer holding an encrypted copy; null when the cipher failed.
unsigned char* transformPage(zd::PageCodec* codec, unsigned char* data, uint32_t n, int mode, int pageSize) {
  if (!codec || !codec->inForce() || pageSize <= 0 || pageSize > zd::kMaxPageSize) return data;
  switch (mode) {
    case 3:
      return codec->decryptJournalImage(n, data, pageSize) ? data : nullptr;
    case 6:
      return const_cast<unsigned char*>(codec->encryptForDatabase(n, data, pageSize));
    case 7:
      return const_cast<unsigned char*>(codec->encryptForJournal(n, data, pageSize));
    default:
      return data;
  }
}

coderef::Key libKey(const std::string& pw) {
  coderef::Key k{};
  zd::deriveKey(pw.data(), int(pw.size()), k.data());
  return k;
}

TEST(CodecFormat, KeyAndVectorMatchTheReference) {
  // Page 1's vector is the MD5 of these generator values, little-endian.
  const uint32_t gen[4] = {81384, 1164194329, 2059337127, 1596659505};
  unsigned char seed[16];
  for (int i = 0; i < 4; ++i) coderef::le32(seed + 4 * i, gen[i]);
  coderef::Key iv1{};
  zd::pageIv(1, iv1.data());
  EXPECT_EQ(iv1, coderef::md5(seed, 16));
  for (uint32_t n : {2u, 7u, 1048577u, 2147483646u, 4294967295u}) {
    coderef::Key iv{};
    zd::pageIv(n, iv.data());
    EXPECT_EQ(iv, coderef::pageIv(n)) << n;
  }

  for (std::string pw : {std::string(), std::string("a"), std::string("secret"), std::string(31, 'x'),
                         std::string(32, 'y'), std::string("with\0zero", 9), std::string(100, 'z')}) {
    EXPECT_EQ(libKey(pw), coderef::deriveKey(pw)) << pw.size();
  }
  // Only the first 32 bytes of a password count.
  std::string base(32, 'q');
  EXPECT_EQ(libKey(base + "tail one"), libKey(base + "another tail"));
  EXPECT_NE(libKey(base), libKey(std::string(31, 'q') + "r"));

  coderef::Key k = coderef::deriveKey("pw"), pk{};
  zd::pageKey(k.data(), 12345, pk.data());
  EXPECT_EQ(pk, coderef::pageKey(k, 12345));

  // A run of pages' secrets at once (each path of the lanes is the crypto
  // tests' to check; the masked runs take this one through the others).
  for (uint32_t first : {1u, 12345u, 4294967291u}) {
    unsigned char keys[zd::kPageRun][16], ivs[zd::kPageRun][16];
    zd::pageRunKeysAndIvs(k.data(), first, keys, ivs);
    for (int i = 0; i < zd::kPageRun; ++i) {
      coderef::Key gotKey{}, gotIv{};
      std::memcpy(gotKey.data(), keys[i], 16);
      std::memcpy(gotIv.data(), ivs[i], 16);
      EXPECT_EQ(gotKey, coderef::pageKey(k, first + i)) << "page " << first + i;
      EXPECT_EQ(gotIv, coderef::pageIv(first + i)) << "page " << first + i;
    }
  }
}

// The page cipher gives the reference's bytes for every length the layer
// passes (a 32-byte header prefix, the strides and their tails, whole pages).
TEST(CodecFormat, PageCipherMatchesTheReference) {
  const coderef::Key k = coderef::deriveKey("paths");
  zd::PageCodec c;
  for (int len : {16, 32, 48, 64, 80, 112, 1024, 4096}) {
    for (uint32_t pgno : {1u, 2u, 77777u}) {
      std::vector<unsigned char> plain(len);
      for (int i = 0; i < len; ++i) plain[i] = (unsigned char)(i * 13 + pgno);
      auto ours = plain, ref = plain;
      c.encryptPage(pgno, k.data(), ours.data(), len);
      coderef::cryptPage(k, pgno, ref.data(), size_t(len), true);
      EXPECT_EQ(ours, ref) << "length " << len;
      c.decryptPage(pgno, k.data(), ours.data(), len);
      EXPECT_EQ(ours, plain) << "length " << len;
    }
  }
}

// A page cipher that cannot run (a library that failed to set up) fails
// every page transfer instead of passing the page on as it was.
zel::crypto::AesCbcEngine* noEngine() { return nullptr; }

TEST(CodecFormat, CipherFailuresArePassedOn) {
  const zel::crypto::Path<zel::crypto::AesCbcFn> failing{"failing", 0, noEngine};
  zd::PageCodec c(failing);
  c.beginRekey("k", 1);  // in force, with a write key
  std::vector<unsigned char> page(1024, 'p');
  const auto plain = page;
  const unsigned char key[zd::kKeySize] = {1, 2, 3};
  EXPECT_EQ(c.encryptForDatabase(3, page.data(), 1024), nullptr);
  EXPECT_EQ(transformPage(&c, page.data(), 3, 6, 1024), nullptr);
  EXPECT_FALSE(c.decryptStored(3, page.data(), 1024)) << "a page the re-key wrote";
  EXPECT_FALSE(c.encryptPage(3, key, page.data(), 1024));
  EXPECT_TRUE(c.decryptStored(4, page.data(), 1024)) << "no read key: stored plain, nothing to run";
  EXPECT_EQ(page, plain);

  auto keyed = zd::PageCodec::forPassword("k", 1);
  EXPECT_TRUE(keyed->encryptPage(3, key, page.data(), 1024));
  EXPECT_FALSE(keyed->encryptPage(3, key, page.data(), 1000)) << "not whole blocks";
}

TEST(CodecFormat, TransformModes) {
  const int P = 1024;
  std::vector<unsigned char> plain(P);
  for (int i = 0; i < P; ++i) plain[i] = (unsigned char)(i * 7 + 3);
  auto page = plain;

  // No codec, or a codec not in force: every mode returns the input untouched.
  zd::PageCodec off;
  for (int mode : {0, 2, 3, 6, 7, 9}) {
    EXPECT_EQ(transformPage(nullptr, page.data(), 1, mode, P), page.data());
    EXPECT_EQ(transformPage(&off, page.data(), 1, mode, P), page.data());
  }
  EXPECT_EQ(page, plain);

  // A plain file being encrypted by a re-key: no read key, a write key.
  zd::PageCodec c;
  c.beginRekey("k", 1);
  // Mode 7 without a read key writes the image as it is.
  EXPECT_EQ(transformPage(&c, page.data(), 5, 7, P), page.data());
  unsigned char* out = transformPage(&c, page.data(), 5, 6, P);
  ASSERT_NE(out, page.data());
  EXPECT_EQ(page, plain) << "the cached page is never encrypted";
  std::vector<unsigned char> stored(out, out + P);
  auto ref = plain;
  coderef::cryptPage(coderef::deriveKey("k"), 5, ref.data(), P, true);
  EXPECT_EQ(stored, ref);
  // Within the re-key, the page it wrote reads back under the write key;
  // another one is still stored plain.
  auto again = stored;
  c.decryptStored(5, again.data(), P);
  EXPECT_EQ(again, plain);
  again = plain;
  c.decryptStored(9, again.data(), P);
  EXPECT_EQ(again, plain);

  // The same content at another page number encrypts differently.
  out = transformPage(&c, page.data(), 6, 6, P);
  EXPECT_NE(std::vector<unsigned char>(out, out + P), stored);

  // Committed: reading with the read key, then writing with the equal write
  // key, gives back the stored bytes, twice (the second time from the
  // codec's cache of page keys).
  ASSERT_TRUE(c.commitRekey());
  for (int round = 0; round < 2; ++round) {
    auto readBack = stored;
    EXPECT_EQ(transformPage(&c, readBack.data(), 5, 3, P), readBack.data());
    EXPECT_EQ(readBack, plain);
    out = transformPage(&c, readBack.data(), 5, 6, P);
    EXPECT_EQ(std::vector<unsigned char>(out, out + P), stored);
    out = transformPage(&c, readBack.data(), 5, 7, P);
    EXPECT_EQ(std::vector<unsigned char>(out, out + P), stored) << "journal images go under the read key";
  }

  // A re-key to plain form writes plain; abandoned, the old key holds again.
  c.beginRekey(nullptr, 0);
  EXPECT_EQ(transformPage(&c, page.data(), 5, 6, P), page.data());
  ASSERT_TRUE(c.abandonRekey());
  out = transformPage(&c, page.data(), 5, 6, P);
  EXPECT_EQ(std::vector<unsigned char>(out, out + P), stored);
  // Committed, the codec is no longer in force.
  c.beginRekey(nullptr, 0);
  EXPECT_FALSE(c.commitRekey());
  EXPECT_FALSE(c.inForce());
}

TEST(CodecFormat, LibraryFileIsPageWiseEncryption) {
  TempDir dir;
  std::string path = dir.file("enc.db");
  sqlite3* db = openDb(path, "correct horse");
  fillRows(db, 400);
  exec(db, "CREATE INDEX iv ON t(v)");
  std::string digest = contentDigest(db);
  ASSERT_EQ(sqlite3_close(db), SQLITE_OK);

  auto enc = readBytes(path);
  ASSERT_GT(enc.size(), 100u * 1024);
  EXPECT_EQ(enc.size() % 1024, 0u);
  EXPECT_NE(std::memcmp(enc.data(), "SQLite format 3", 15), 0);

  auto plain = coderef::decryptFile(enc, coderef::deriveKey("correct horse"));
  ASSERT_EQ(plain.size(), enc.size());
  EXPECT_EQ(std::memcmp(plain.data(), "SQLite format 3", 16), 0);
  EXPECT_EQ((plain[16] << 8) | plain[17], 1024) << "a new encrypted database has 1024-byte pages";
  std::string plainPath = dir.file("plain.db");
  writeBytes(plainPath, plain);

  if (haveShell()) {
    EXPECT_EQ(shell(plainPath, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(shell(plainPath, "SELECT count(*) FROM t"), "400");
  }
  sqlite3* check = openDb(plainPath);
  EXPECT_EQ(contentDigest(check), digest);
  sqlite3_close(check);
}

TEST(CodecFormat, ReferenceFileOpensWithItsKeyOnly) {
  TempDir dir;
  std::string plainPath = dir.file("plain.db");
  sqlite3* db = openDb(plainPath);
  exec(db, "PRAGMA page_size=1024");
  fillRows(db, 300, 5);
  std::string digest = contentDigest(db);
  sqlite3_close(db);

  std::string encPath = dir.file("enc.db");
  writeBytes(encPath, coderef::encryptFile(readBytes(plainPath), coderef::deriveKey("pässwörd"), 1024));

  db = openDb(encPath, "pässwörd");
  EXPECT_EQ(contentDigest(db), digest);
  EXPECT_EQ(query(db, "PRAGMA integrity_check"), "ok");
  sqlite3_close(db);

  // A wrong key, no key, or a key on a plain file: "not a database" on the
  // first read.
  struct Case {
    std::string path;
    const char* key;
  } cases[] = {{encPath, "password"}, {encPath, nullptr}, {plainPath, "pässwörd"}};
  for (const auto& c : cases) {
    db = openDb(c.path, c.key);
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &st, nullptr);
    EXPECT_EQ(rc, SQLITE_NOTADB) << c.path << " " << (c.key ? c.key : "(none)");
    // The system engine words this code as "file is not a database".
    EXPECT_STREQ(sqlite3_errmsg(db), sqlite3_errstr(SQLITE_NOTADB));
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
  EXPECT_EQ(readBytes(encPath),
            coderef::encryptFile(readBytes(plainPath), coderef::deriveKey("pässwörd"), 1024))
      << "failed opens leave the file as it was";
}

// A file with 4096-byte pages: the engine learns the page size from the
// decrypted page 1 although its raw header holds ciphertext.
TEST(CodecFormat, OtherPageSizesAreLearnedFromPageOne) {
  TempDir dir;
  std::string plainPath = dir.file("plain.db");
  sqlite3* db = openDb(plainPath);
  exec(db, "PRAGMA page_size=4096");
  fillRows(db, 200, 9);
  std::string digest = contentDigest(db);
  sqlite3_close(db);
  std::string encPath = dir.file("enc.db");
  writeBytes(encPath, coderef::encryptFile(readBytes(plainPath), coderef::deriveKey("k4"), 4096));
  db = openDb(encPath, "k4");
  EXPECT_EQ(contentDigest(db), digest);
  EXPECT_EQ(query(db, "PRAGMA page_size"), "4096");
  fillRows(db, 50, 3);
  EXPECT_EQ(query(db, "PRAGMA integrity_check"), "ok");
  sqlite3_close(db);
  auto plain = coderef::decryptFile(readBytes(encPath), coderef::deriveKey("k4"));
  writeBytes(plainPath, plain);
  db = openDb(plainPath);
  EXPECT_EQ(query(db, "SELECT count(*) FROM t"), "250");
  sqlite3_close(db);
}

}  // namespace
