// Keyed connections used from several threads at once: the codec layer's
// shared registry (files by name, pending attach keys) and per-file codecs
// under concurrent opens, writers on one encrypted file and re-keys of
// separate files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../codec_reference.h"
#include "../codec_testutil.h"

namespace {

using namespace codectest;

TEST(CodecThreads, WritersOnOneEncryptedFileAndRekeysOfOthers) {
  TempDir dir;
  std::string shared = dir.file("shared.db");
  sqlite3* db = openDb(shared, "shared");
  exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, who INT, i INT)");
  sqlite3_close(db);

  std::vector<std::thread> threads;
  std::vector<int> failures(6, 0);
  for (int who = 0; who < 3; ++who) {
    threads.emplace_back([&, who] {
      sqlite3* c = openDb(shared, "shared", 20000);
      exec(c, "PRAGMA synchronous=OFF");
      for (int i = 0; i < 40; ++i) {
        std::string sql = "BEGIN IMMEDIATE; INSERT INTO t(who, i) VALUES(" + std::to_string(who) + "," +
                          std::to_string(i) + "); COMMIT;";
        if (exec(c, sql) != SQLITE_OK) ++failures[who];
      }
      sqlite3_close(c);
    });
  }
  for (int k = 0; k < 3; ++k) {
    threads.emplace_back([&, k] {
      std::string path = dir.file("own" + std::to_string(k) + ".db");
      sqlite3* c = openDb(path, "first");
      exec(c, "PRAGMA synchronous=OFF");
      fillRows(c, 300, k);
      std::string digest = contentDigest(c);
      if (sqlite3_rekey(c, "second", 6) != SQLITE_OK) ++failures[3 + k];
      sqlite3_close(c);
      c = openDb(path, "second");
      if (contentDigest(c) != digest) ++failures[3 + k];
      sqlite3_close(c);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, std::vector<int>(6, 0));

  db = openDb(shared, "shared");
  EXPECT_EQ(query(db, "SELECT count(*) || '/' || count(DISTINCT who || ':' || i) FROM t"), "120/120");
  EXPECT_EQ(query(db, "PRAGMA integrity_check"), "ok");
  sqlite3_close(db);
}

// Re-keys while another thread writes through the same serialized
// connection: each re-key runs whole before or after a write, so the file
// always ends under the key of the last re-key that succeeded, with every
// committed row, as the reference reader sees it.
TEST(CodecThreads, RekeyBesideAWriterOnTheSameConnection) {
  TempDir dir;
  const std::string path = dir.file("rekey.db");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                            nullptr),
            SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  ASSERT_EQ(sqlite3_key(db, "k0", 2), SQLITE_OK);
  ASSERT_EQ(exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)"), SQLITE_OK);
  fillRows(db, 200);

  int inserted = 0;
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) {
      if (exec(db, "INSERT INTO t(v) VALUES ('w" + std::to_string(i) + "')") == SQLITE_OK) ++inserted;
    }
  });
  std::string current = "k0";
  int failed = 0;
  for (int r = 1; r <= 8; ++r) {
    const std::string next = "k" + std::to_string(r);
    if (sqlite3_rekey(db, next.data(), int(next.size())) == SQLITE_OK) {
      current = next;
    } else {
      ++failed;
    }
  }
  writer.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(inserted, 200);
  sqlite3_close(db);

  auto plain = coderef::decryptFile(readBytes(path), coderef::deriveKey(current));
  ASSERT_EQ(std::memcmp(plain.data(), "SQLite format 3", 16), 0) << "not under " << current;
  writeBytes(path + ".plain", plain);
  sqlite3* check = nullptr;
  sqlite3_open_v2((path + ".plain").c_str(), &check, SQLITE_OPEN_READONLY, kStockVfs);
  EXPECT_EQ(query(check, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(query(check, "SELECT count(*) FROM t"), std::to_string(200 + inserted));
  sqlite3_close(check);
}

}  // namespace
