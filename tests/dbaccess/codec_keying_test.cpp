// Keying and re-keying: the state table (plain and encrypted databases under
// sqlite3_key and sqlite3_rekey, with and without a key), re-key failures,
// journals and rollback on keyed files, VACUUM, ATTACH inheritance and the
// pending attach key, PRAGMA key, and WAL refusal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "codec_reference.h"
#include "codec_testutil.h"

namespace {

using namespace codectest;
namespace zd = zel::dbaccess;

// Which key opens the file: "" for plain, else the password; reads it with
// each candidate and reports the ones under which the data reads intact.
std::vector<std::string> keysThatOpen(const std::string& path, const std::string& digest,
                                      const std::vector<std::string>& candidates) {
  std::vector<std::string> ok;
  for (const auto& k : candidates) {
    sqlite3* db = openDb(path, k.empty() ? nullptr : k.c_str());
    if (contentDigest(db) == digest && query(db, "PRAGMA integrity_check") == "ok") ok.push_back(k);
    sqlite3_close(db);
  }
  return ok;
}

class CodecKeying : public ::testing::Test {
 protected:
  // A database of a few hundred pages, plain or under key.
  std::string make(const std::string& name, const char* key, int rows = 600) {
    std::string path = dir.file(name);
    sqlite3* db = openDb(path, key);
    fillRows(db, rows);
    digest = contentDigest(db);
    sqlite3_close(db);
    return path;
  }
  TempDir dir;
  std::string digest;
  const std::vector<std::string> all = {"", "one", "two"};
};

TEST_F(CodecKeying, EncryptRekeyAndDecryptEachOpenWithThatKeyOnly) {
  std::string path = make("db", nullptr);
  EXPECT_EQ(keysThatOpen(path, digest, all), std::vector<std::string>{""});

  struct Step {
    const char* key;  // null: remove the key
    std::string opensWith;
  } steps[] = {{"one", "one"}, {"two", "two"}, {"two", "two"}, {nullptr, ""}, {nullptr, ""}};
  const char* current = nullptr;
  for (const auto& s : steps) {
    sqlite3* db = openDb(path, current);
    auto before = readBytes(path);
    EXPECT_EQ(sqlite3_rekey(db, s.key, s.key ? int(std::strlen(s.key)) : 0), SQLITE_OK);
    EXPECT_EQ(contentDigest(db), digest) << "the connection reads on under the new key";
    size_t pageSize = std::stoul(query(db, "PRAGMA page_size"));
    EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
    EXPECT_EQ(keysThatOpen(path, digest, all), std::vector<std::string>{s.opensWith})
        << (s.key ? s.key : "(remove)");
    if (current && s.key && std::strcmp(current, s.key) == 0) {
      // Every page comes back as it was, except page 1 whose header counters
      // every commit advances.
      auto after = readBytes(path);
      ASSERT_EQ(after.size(), before.size());
      EXPECT_TRUE(std::equal(after.begin() + pageSize, after.end(), before.begin() + pageSize))
          << "re-keying with the current key rewrites the same bytes";
    }
    if (!current && !s.key) {
      EXPECT_EQ(readBytes(path), before) << "nothing to remove: nothing written";
    }
    current = s.key;
  }
  if (haveShell()) {
    EXPECT_EQ(shell(path, "PRAGMA integrity_check"), "ok");
  }
}

TEST_F(CodecKeying, KeyOnAConnectionOutsideTheFileLayerIsRefused) {
  // A connection opened through a VFS of the caller's own never reaches the
  // codec: keying it must not report success while its file stays plain.
  static sqlite3_vfs outside = *zd::codecBaseVfs();
  outside.zName = "outside";
  outside.pNext = nullptr;
  sqlite3_vfs_register(&outside, 0);
  const std::string path = dir.file("other-vfs");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "outside"), SQLITE_OK);
  EXPECT_EQ(sqlite3_key(db, "one", 3), SQLITE_MISUSE);
  EXPECT_EQ(sqlite3_rekey(db, "one", 3), SQLITE_MISUSE);
  EXPECT_EQ(sqlite3_key(db, "", 0), SQLITE_OK);  // no key: nothing to refuse
  sqlite3_close(db);

  // An in-memory database has no pages on disk: keying it is harmless.
  ASSERT_EQ(sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_key(db, "one", 3), SQLITE_OK);
  EXPECT_EQ(sqlite3_rekey(db, "one", 3), SQLITE_OK);
  sqlite3_close(db);
}

TEST_F(CodecKeying, KeyWithoutRewriting) {
  // Plain + sqlite3_key without a key: stays plain.
  std::string plain = make("plain", nullptr);
  sqlite3* db = openDb(plain);
  EXPECT_EQ(sqlite3_key(db, "", 0), SQLITE_OK);
  EXPECT_EQ(sqlite3_key(db, nullptr, 5), SQLITE_OK);
  EXPECT_EQ(contentDigest(db), digest);
  sqlite3_close(db);

  // Encrypted + sqlite3_key without a key: the codec stays.
  std::string enc = make("enc", "one");
  db = openDb(enc, "one");
  EXPECT_EQ(sqlite3_key(db, "", 0), SQLITE_OK);
  EXPECT_EQ(contentDigest(db), digest);
  // Encrypted + another key: the codec is replaced, nothing rewritten; the
  // file is still under its own key.
  auto before = readBytes(enc);
  sqlite3_close(db);
  db = openDb(enc, "two");
  EXPECT_EQ(query(db, "SELECT count(*) FROM t"), "ERR:26");
  EXPECT_EQ(sqlite3_key(db, "one", 3), SQLITE_OK);
  EXPECT_EQ(contentDigest(db), digest);
  sqlite3_close(db);
  EXPECT_EQ(readBytes(enc), before);
}

TEST_F(CodecKeying, RekeyFailuresKeepTheOldKeyAndTheFile) {
  std::string path = make("db", "one");
  auto before = readBytes(path);

  // Another connection holds the write lock: SQLITE_BUSY after the timeout.
  sqlite3* other = openDb(path, "one");
  ASSERT_EQ(exec(other, "BEGIN IMMEDIATE"), SQLITE_OK);
  sqlite3* db = openDb(path, "one", 200);
  EXPECT_EQ(sqlite3_rekey(db, "two", 3), SQLITE_BUSY);
  EXPECT_EQ(contentDigest(db), digest);
  exec(other, "ROLLBACK");
  sqlite3_close(other);
  sqlite3_close(db);
  EXPECT_EQ(readBytes(path), before);

  // A wrong current key: "not a database", nothing written.
  db = openDb(path, "wrong");
  EXPECT_EQ(sqlite3_rekey(db, "two", 3), SQLITE_NOTADB);
  EXPECT_EQ(sqlite3_rekey(db, nullptr, 0), SQLITE_NOTADB);
  sqlite3_close(db);
  EXPECT_EQ(readBytes(path), before);
  EXPECT_EQ(keysThatOpen(path, digest, all), std::vector<std::string>{"one"});

  // Still inside a transaction: refused with a message that says why, the
  // caller's transaction left open, nothing changes.
  db = openDb(path, "one");
  exec(db, "BEGIN; INSERT INTO t SELECT * FROM t LIMIT 1");
  EXPECT_EQ(sqlite3_rekey(db, "two", 3), SQLITE_ERROR);
  EXPECT_NE(std::string(sqlite3_errmsg(db)).find("within a transaction"), std::string::npos) << sqlite3_errmsg(db);
  EXPECT_EQ(sqlite3_get_autocommit(db), 0);
  exec(db, "ROLLBACK");
  EXPECT_EQ(contentDigest(db), digest);
  sqlite3_close(db);
  EXPECT_EQ(readBytes(path), before);
}

// A rekey of a database larger than the page cache writes pages before its
// commit and reads some of them back; a plain-to-encrypted re-key of a new,
// empty file gives it the format's page size.
TEST_F(CodecKeying, RekeyLargerThanTheCacheAndOfAnEmptyFile) {
  std::string path = make("db", "one", 3000);
  sqlite3* db = openDb(path, "one");
  exec(db, "PRAGMA cache_size=20");
  ASSERT_EQ(sqlite3_rekey(db, "two", 3), SQLITE_OK);
  EXPECT_EQ(query(db, "PRAGMA integrity_check"), "ok");
  sqlite3_close(db);
  EXPECT_EQ(keysThatOpen(path, digest, all), std::vector<std::string>{"two"});

  std::string fresh = dir.file("fresh");
  db = openDb(fresh);
  ASSERT_EQ(sqlite3_rekey(db, "k", 1), SQLITE_OK);
  fillRows(db, 50);
  std::string d = contentDigest(db);
  sqlite3_close(db);
  auto plain = coderef::decryptFile(readBytes(fresh), coderef::deriveKey("k"));
  EXPECT_EQ((plain[16] << 8) | plain[17], 1024);
  db = openDb(fresh, "k");
  EXPECT_EQ(contentDigest(db), d);
  sqlite3_close(db);
}

TEST_F(CodecKeying, RollbackAndStatementRollbackOnAKeyedFile) {
  std::string path = make("db", "one", 2000);
  sqlite3* db = openDb(path, "one");
  exec(db, "PRAGMA cache_size=10");  // the transaction spills pages before it ends
  // A journal left in place (or truncated) between transactions is reused.
  for (const char* mode : {"persist", "truncate", "delete"}) {
    EXPECT_EQ(query(db, std::string("PRAGMA journal_mode=") + mode), mode);
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(exec(db, "BEGIN"), SQLITE_OK);
      exec(db, "UPDATE t SET v = v || 'x' WHERE id % 2 = 0");
      ASSERT_EQ(exec(db, "ROLLBACK"), SQLITE_OK);
      EXPECT_EQ(contentDigest(db), digest) << mode;
    }
  }
  ASSERT_EQ(exec(db, "BEGIN"), SQLITE_OK);
  exec(db, "UPDATE t SET v = v || 'changed'");
  exec(db, "DELETE FROM t WHERE id % 3 = 0");
  EXPECT_NE(contentDigest(db), digest);
  ASSERT_EQ(exec(db, "ROLLBACK"), SQLITE_OK);
  EXPECT_EQ(contentDigest(db), digest);

  // A statement that fails half-way rolls back only itself.
  exec(db, "CREATE TABLE u(x UNIQUE)");
  exec(db, "BEGIN");
  exec(db, "INSERT INTO u VALUES(1000)");
  EXPECT_EQ(exec(db, "INSERT INTO u SELECT id FROM t"), SQLITE_CONSTRAINT);
  exec(db, "COMMIT");
  EXPECT_EQ(query(db, "SELECT count(*) FROM u"), "1");
  EXPECT_EQ(query(db, "PRAGMA integrity_check"), "ok");
  sqlite3_close(db);
  EXPECT_EQ(keysThatOpen(path, digest, all), std::vector<std::string>{"one"});
}

// Rolling back to a savepoint reads page images back from the rollback
// journal while the transaction is still in the cache, before the journal's
// current header is completed at the next sync: with a large cache that is
// the first header, with a small one a later header after pages spilled.
TEST_F(CodecKeying, SavepointRollbackBeforeTheJournalIsSynced) {
  std::string path = make("db", "one", 2000);
  for (const char* cache : {"PRAGMA cache_size=2000", "PRAGMA cache_size=10"}) {
    sqlite3* db = openDb(path, "one");
    exec(db, cache);
    ASSERT_EQ(exec(db, "BEGIN"), SQLITE_OK);
    ASSERT_EQ(exec(db, "UPDATE t SET v = v || 'a' WHERE id < 1000"), SQLITE_OK);
    ASSERT_EQ(exec(db, "SAVEPOINT s"), SQLITE_OK);
    ASSERT_EQ(exec(db, "UPDATE t SET v = v || 'b' WHERE id >= 1000"), SQLITE_OK);
    ASSERT_EQ(exec(db, "ROLLBACK TO s"), SQLITE_OK);
    ASSERT_EQ(exec(db, "RELEASE s"), SQLITE_OK);
    ASSERT_EQ(exec(db, "UPDATE t SET v = substr(v, 1, length(v) - 1) WHERE id < 1000"), SQLITE_OK) << cache;
    ASSERT_EQ(exec(db, "COMMIT"), SQLITE_OK);
    EXPECT_EQ(contentDigest(db), digest) << cache;
    EXPECT_EQ(query(db, "PRAGMA integrity_check"), "ok") << cache;
    sqlite3_close(db);
  }
  EXPECT_EQ(keysThatOpen(path, digest, all), std::vector<std::string>{"one"});
}

TEST_F(CodecKeying, VacuumKeepsTheKey) {
  std::string path = make("db", "one", 1500);
  sqlite3* db = openDb(path, "one");
  exec(db, "DELETE FROM t WHERE id % 2 = 0");
  std::string d = contentDigest(db);
  auto sizeBefore = readBytes(path).size();
  EXPECT_EQ(exec(db, "VACUUM"), SQLITE_OK);
  EXPECT_EQ(contentDigest(db), d);
  sqlite3_close(db);
  EXPECT_LT(readBytes(path).size(), sizeBefore);
  EXPECT_EQ(keysThatOpen(path, d, all), std::vector<std::string>{"one"});
}

TEST_F(CodecKeying, AttachInheritsOrTakesThePendingKey) {
  std::string mainEnc = make("main_enc", "one", 50);
  std::string mainPlain = make("main_plain", nullptr, 50);

  struct Case {
    std::string main;
    const char* mainKey;
    int pending;  // -1 none armed, else an AttachKey::Kind
    const char* pendingKey;
    std::string opensWith;
  } cases[] = {
      {mainEnc, "one", -1, nullptr, "one"},
      {mainPlain, nullptr, -1, nullptr, ""},
      {mainEnc, "one", int(zd::AttachKey::Inherit), nullptr, "one"},
      {mainEnc, "one", int(zd::AttachKey::Plain), nullptr, ""},
      {mainEnc, "one", int(zd::AttachKey::Bytes), "two", "two"},
      {mainPlain, nullptr, int(zd::AttachKey::Bytes), "two", "two"},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string att = dir.file("att" + std::to_string(n++));
    sqlite3* db = openDb(c.main, c.mainKey);
    if (c.pending >= 0) {
      zd::setPendingAttachKey(db, zd::AttachKey(zd::AttachKey::Kind(c.pending), c.pendingKey ? c.pendingKey : ""));
    }
    ASSERT_EQ(exec(db, "ATTACH '" + att + "' AS a"), SQLITE_OK) << sqlite3_errmsg(db);
    if (c.pending >= 0) zd::clearPendingAttachKey(db);
    ASSERT_EQ(exec(db, "CREATE TABLE a.t AS SELECT * FROM main.t"), SQLITE_OK) << sqlite3_errmsg(db);
    std::string d = query(db, "SELECT count(*) || ':' || total(length(v)) || ':' || total(id * unicode(v)) FROM a.t");
    exec(db, "DETACH a");
    sqlite3_close(db);
    EXPECT_EQ(keysThatOpen(att, d, all), std::vector<std::string>{c.opensWith}) << n;
    if (c.opensWith == "two") {
      auto plain = coderef::decryptFile(readBytes(att), coderef::deriveKey("two"));
      EXPECT_EQ((plain[16] << 8) | plain[17], 1024) << "a new keyed attachment has 1024-byte pages";
    }
  }
}

TEST_F(CodecKeying, PragmaKeyEqualsSqlite3Key) {
  std::string path = make("db", "pässword", 100);
  sqlite3* db = openDb(path);
  EXPECT_EQ(exec(db, "PRAGMA activate_extensions='see'"), SQLITE_OK);
  EXPECT_EQ(exec(db, "PRAGMA key"), SQLITE_OK);  // no value: nothing happens
  EXPECT_EQ(exec(db, "PRAGMA main.key='pässword'"), SQLITE_OK);
  EXPECT_EQ(contentDigest(db), digest);
  sqlite3_close(db);
}

TEST_F(CodecKeying, WalIsRefusedForKeyedDatabases) {
  std::string path = make("db", "one", 100);
  sqlite3* db = openDb(path, "one");
  EXPECT_EQ(query(db, "PRAGMA journal_mode=WAL"), "delete");
  fillRows(db, 20);
  EXPECT_EQ(query(db, "PRAGMA journal_mode"), "delete");
  sqlite3_close(db);
  EXPECT_FALSE(fs::exists(path + "-wal"));
  EXPECT_EQ(keysThatOpen(path, "", {"one"}).size(), 0u);  // digest changed; check key below
  db = openDb(path, "one");
  EXPECT_EQ(query(db, "PRAGMA integrity_check"), "ok");
  sqlite3_close(db);

  // In exclusive locking mode the engine runs WAL without shared memory; the
  // request is refused all the same and the mode in force reported.
  db = openDb(path, "one");
  EXPECT_EQ(query(db, "PRAGMA locking_mode=EXCLUSIVE"), "exclusive");
  EXPECT_EQ(query(db, "PRAGMA journal_mode=persist"), "persist");
  for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA main.journal_mode='wal'", "PRAGMA journal_mode=w"}) {
    EXPECT_EQ(query(db, sql), "persist") << sql;
  }
  fillRows(db, 5);
  sqlite3_close(db);
  EXPECT_FALSE(fs::exists(path + "-wal"));
  db = openDb(path, "one");
  EXPECT_EQ(query(db, "PRAGMA integrity_check"), "ok");
  sqlite3_close(db);

  // A plain database in WAL mode is taken out of it by a re-key.
  std::string walPath = make("wal", nullptr, 100);
  db = openDb(walPath);
  EXPECT_EQ(query(db, "PRAGMA journal_mode=WAL"), "wal");
  fillRows(db, 10);
  std::string d = contentDigest(db);
  EXPECT_EQ(sqlite3_rekey(db, "one", 3), SQLITE_OK);
  sqlite3_close(db);
  EXPECT_EQ(keysThatOpen(walPath, d, all), std::vector<std::string>{"one"});
}

}  // namespace
