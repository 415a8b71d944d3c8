// Several threads on one connection through the wrapper: each thread holds
// its own copy of the SQLiteUtilDB (copies share the handle) and its own
// statements; the engine serializes the calls. Run under ThreadSanitizer too.
#include "../wrapper_fixture.h"

#include <atomic>
#include <thread>
#include <vector>

using zel::dbaccess::SQLiteUtilDB;
using zel::dbaccess::SQLiteUtilExec;
using zeltest::run;
using zeltest::scalar;

namespace {

using WrapperThreads = zeltest::ScratchDir;

TEST_F(WrapperThreads, WritersAndReadersShareOneConnection) {
  SQLiteUtilDB db;
  ASSERT_EQ(db.openDB(path("shared.db")), SQLITE_OK);
  run(db, "PRAGMA synchronous = OFF; CREATE TABLE t(thread INTEGER, n INTEGER, s TEXT);");

  constexpr int kWriters = 3;
  constexpr int kRows = 150;
  const std::string zhong = "\xD6\xD0";  // GBK text, converted on every bind and read
  std::atomic<int> failures{0};
  std::atomic<bool> writing{true};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w, copy = db]() mutable {
      SQLiteUtilExec insert = copy.execPrepare("INSERT INTO t VALUES (?, ?, ?)");
      for (int i = 0; i < kRows; ++i) {
        if (insert.bind(1, w) != SQLITE_OK || insert.bind(2, static_cast<long long>(i)) != SQLITE_OK ||
            insert.bind(3, zhong) != SQLITE_OK) {
          ++failures;
        }
        insert.execute();  // 1 either way; the counts below tell
        // Every few rows a transaction of this thread's own, serialized with
        // the others' statements by the connection's lock.
        if (i % 50 == 0) {
          char* error = nullptr;
          if (copy.execute("UPDATE t SET n = n WHERE thread = " + std::to_string(w), &error) != SQLITE_OK) ++failures;
          sqlite3_free(error);
        }
      }
    });
  }
  threads.emplace_back([&, copy = db]() mutable {
    while (writing.load()) {
      SQLiteUtilExec q = copy.execQuery("SELECT s FROM t LIMIT 20");
      while (q.nextRow()) {
        if (q.getStringValue(0) != zhong) ++failures;
      }
      if (!copy.isTableExist("t")) ++failures;
    }
  });
  for (int w = 0; w < kWriters; ++w) threads[w].join();
  writing = false;
  threads.back().join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM t"), kWriters * kRows);
  for (int w = 0; w < kWriters; ++w) {
    EXPECT_EQ(scalar(db, "SELECT sum(n) FROM t WHERE thread = " + std::to_string(w)), kRows * (kRows - 1) / 2);
  }
  EXPECT_EQ(db.closeDB(), SQLITE_OK);
}

// ATTACH arms the codec with its KEY value just before the step; threads
// attaching different files with different keys at once must each get their
// own key.
TEST_F(WrapperThreads, ConcurrentAttachesKeepTheirOwnKeys) {
  SQLiteUtilDB db;
  ASSERT_EQ(db.openDB(path("main.db")), SQLITE_OK);
  ASSERT_EQ(db.setKey("main"), SQLITE_OK);
  run(db, "CREATE TABLE m(x)");

  constexpr int kThreads = 4;
  constexpr int kRounds = 5;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kThreads; ++w) {
    threads.emplace_back([&, w, copy = db]() mutable {
      for (int r = 0; r < kRounds; ++r) {
        const std::string name = "a" + std::to_string(w) + "_" + std::to_string(r);
        const std::string sql = "ATTACH '" + path(name + ".db") + "' AS " + name + " KEY 'key-" + name + "'";
        char* error = nullptr;
        if (copy.execute(sql, &error) != SQLITE_OK ||
            copy.execute("CREATE TABLE " + name + ".t(x); DETACH " + name, &error) != SQLITE_OK) {
          ADD_FAILURE() << name << ": " << (error ? error : "");
          ++failures;
        }
        sqlite3_free(error);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  ASSERT_EQ(failures.load(), 0);
  EXPECT_EQ(db.closeDB(), SQLITE_OK);

  for (int w = 0; w < kThreads; ++w) {
    for (int r = 0; r < kRounds; ++r) {
      const std::string name = "a" + std::to_string(w) + "_" + std::to_string(r);
      SQLiteUtilDB check;
      ASSERT_EQ(check.openDB(path(name + ".db")), SQLITE_OK);
      ASSERT_EQ(check.setKey("key-" + name), SQLITE_OK);
      EXPECT_EQ(scalar(check, "SELECT count(*) FROM sqlite_master WHERE name = 't'"), 1) << name;
      EXPECT_EQ(check.closeDB(), SQLITE_OK);
    }
  }
}

}  // namespace
