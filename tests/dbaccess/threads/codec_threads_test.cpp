// Keyed connections used from several threads at once: the codec layer's
// shared registry (files by name, pending attach keys) and per-file codecs
// under concurrent opens, writers on one encrypted file and re-keys of
// separate files.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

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

}  // namespace
