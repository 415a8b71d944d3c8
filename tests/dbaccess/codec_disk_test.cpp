// What reaches the disk for keyed databases, watched from below the codec: a
// recording layer wraps the file layer the codec forwards to and looks at the
// bytes of every write of every file (database, journals, the temporary
// database, sort and statement scratch files) for the rows' marker text.
// Then ATTACH ... KEY on a caller's own connection, which the engine parses
// but whose value it drops.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>

#include "codec_testutil.h"
#include "forwarding_vfs.h"

namespace {

using namespace codectest;

const char kMarker[] = "plain-marker-5d1c";
// Rows written before the process keys anything.
const char kEarlyMarker[] = "early-marker-93b0";

// ---- the recording layer ------------------------------------------------------

struct Recorder {
  std::atomic<int> plainWrites{0};
  std::atomic<long long> scratchBytes{0};  // written to temporary and transient files
  std::atomic<long long> tempDbBytes{0};   // of those, to the temporary database
  std::atomic<int> earlyPlainTempWrites{0};  // the temporary database's, with the early rows
};
Recorder g_rec;
sqlite3_vfs* g_below = nullptr;
ForwardingVfs g_recVfs;

void record(int flags, const void* buf, int amt) {
  const char* p = static_cast<const char*>(buf);
  if (std::string(p, size_t(amt)).find(kMarker) != std::string::npos) ++g_rec.plainWrites;
  if (flags & (SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_TRANSIENT_DB | SQLITE_OPEN_SUBJOURNAL)) {
    g_rec.scratchBytes += amt;
  }
  if (flags & SQLITE_OPEN_TEMP_DB) {
    g_rec.tempDbBytes += amt;
    if (std::string(p, size_t(amt)).find(kEarlyMarker) != std::string::npos) ++g_rec.earlyPlainTempWrites;
  }
}

// Puts the recording layer between the codec and the file layer below it,
// for the life of the object.
class RecordBelowCodec {
 public:
  RecordBelowCodec() {
    g_below = zel::dbaccess::codecBaseVfs();
    // No mapping: every byte the engine reads or writes passes through here.
    makeForwardingVfs(&g_recVfs, g_below, "zelrecord", true);
    g_recVfs.onWrite = record;
    zel::dbaccess::placeBelowCodec(&g_recVfs.vfs);
    g_rec.plainWrites = 0;
    g_rec.scratchBytes = 0;
    g_rec.tempDbBytes = 0;
    g_rec.earlyPlainTempWrites = 0;
  }
  ~RecordBelowCodec() { zel::dbaccess::placeBelowCodec(g_below); }
};

// A connection opened with the engine's own API, as a caller would.
sqlite3* rawOpen(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  return db;
}

std::string markerRows(const std::string& table, int rows) {
  return "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM c WHERE i<" + std::to_string(rows) +
         ") INSERT INTO " + table + " SELECT i, '" + kMarker + "-' || i || '-' || hex(randomblob(40)) FROM c";
}

struct DiskCase {
  const char* name;
  std::function<void(sqlite3*, const TempDir&)> run;
  bool tempDb;  // the case must have written the temporary database to the disk
};

TEST(CodecDisk, NoWriteAnywhereHoldsPlainRows) {
  const DiskCase cases[] = {
      {"vacuum with temp_store=FILE",
       [](sqlite3* db, const TempDir&) {
         ASSERT_EQ(sqlite3_key(db, "pw", 2), SQLITE_OK);
         ASSERT_EQ(exec(db, "PRAGMA temp_store=FILE; CREATE TABLE t(id INTEGER PRIMARY KEY, v)"), SQLITE_OK);
         ASSERT_EQ(exec(db, markerRows("t", 20000)), SQLITE_OK);
         // A small cache, so VACUUM's copy spills to its file.
         ASSERT_EQ(exec(db, "DELETE FROM t WHERE id % 3 = 0; PRAGMA cache_size=50; VACUUM"), SQLITE_OK);
       },
       true},
      {"temporary table created before the key",
       [](sqlite3* db, const TempDir&) {
         ASSERT_EQ(exec(db, "PRAGMA temp.cache_size=20; CREATE TEMP TABLE tt(id INTEGER PRIMARY KEY, v)"),
                   SQLITE_OK);
         ASSERT_EQ(sqlite3_key(db, "pw", 2), SQLITE_OK);
         ASSERT_EQ(exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, v)"), SQLITE_OK);
         ASSERT_EQ(exec(db, markerRows("tt", 5000) + "; INSERT INTO t SELECT * FROM tt; VACUUM"), SQLITE_OK);
       },
       true},
      {"PRAGMA key on a caller's connection",
       [](sqlite3* db, const TempDir&) {
         ASSERT_EQ(exec(db, "PRAGMA key='pw'; PRAGMA temp_store=FILE; CREATE TABLE t(id INTEGER PRIMARY KEY, v)"),
                   SQLITE_OK);
         EXPECT_EQ(query(db, "PRAGMA page_size"), "1024");
         ASSERT_EQ(exec(db, markerRows("t", 20000) + "; UPDATE t SET v = v || '.'; PRAGMA cache_size=50; VACUUM"),
                   SQLITE_OK);
       },
       true},
      {"ORDER BY that spills to the disk",
       [](sqlite3* db, const TempDir&) {
         ASSERT_EQ(sqlite3_key(db, "pw", 2), SQLITE_OK);
         ASSERT_EQ(exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, v)"), SQLITE_OK);
         ASSERT_EQ(exec(db, markerRows("t", 40000)), SQLITE_OK);
         ASSERT_EQ(exec(db, "PRAGMA cache_size=20"), SQLITE_OK);
         const long long before = g_rec.scratchBytes;
         EXPECT_EQ(query(db, "SELECT count(*) FROM (SELECT v FROM t ORDER BY substr(v, 30))"), "40000");
         EXPECT_GT(g_rec.scratchBytes - before, 1 << 20) << "the sort never spilled";
       },
       false},
      {"keyed ATTACH on a caller's connection",
       [](sqlite3* db, const TempDir& dir) {
         const std::string sql = "ATTACH '" + dir.file("b.db") + "' AS b KEY 'secret'";
         ASSERT_EQ(exec(db, sql), SQLITE_OK) << sqlite3_errmsg(db);
         ASSERT_EQ(exec(db, "CREATE TABLE b.t(id INTEGER PRIMARY KEY, v)"), SQLITE_OK);
         ASSERT_EQ(exec(db, markerRows("b.t", 5000) + "; UPDATE b.t SET v = v || '.'"), SQLITE_OK);
       },
       false},
  };
  for (const DiskCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string tmp = dir.file("tmp");
    fs::create_directory(tmp);
    TempDirectory useTmp(tmp);
    RecordBelowCodec rec;
    sqlite3* db = rawOpen(dir.file("a.db"));
    c.run(db, dir);
    EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
    EXPECT_EQ(g_rec.plainWrites, 0) << "plain rows were written to the disk";
    if (c.tempDb) {
      EXPECT_GT(g_rec.tempDbBytes, 0) << "the temporary database never reached the disk";
    }
  }
}

#if GTEST_HAS_DEATH_TEST
// A connection whose temporary database spills before the process keys
// anything (written plain then, as scratch files are), then keys its main
// database and spills again: every temporary page written after the key
// passes the cipher, and the pages written before it still read back.
// "" when all holds, else what did not.
std::string temporaryDatabaseAcrossTheFirstKey() {
  TempDir dir;
  std::string tmp = dir.file("tmp");
  fs::create_directory(tmp);
  TempDirectory useTmp(tmp);
  RecordBelowCodec rec;
  std::string why;
  sqlite3* db = rawOpen(dir.file("a.db"));
  const std::string early = "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM c WHERE i<3000) SELECT i, '" +
                            std::string(kEarlyMarker) + "-' || i || '-' || hex(randomblob(40)) FROM c";
  if (exec(db, "PRAGMA temp_store=FILE; PRAGMA temp.cache_size=20; CREATE TEMP TABLE kept(id INTEGER PRIMARY KEY, v); "
               "CREATE TEMP TABLE tt(id INTEGER PRIMARY KEY, v); INSERT INTO kept " + early +
               "; INSERT INTO tt " + early) != SQLITE_OK) {
    why += "the early rows: " + std::string(sqlite3_errmsg(db)) + "\n";
  }
  // Only in a process that has keyed nothing yet.
  if (g_rec.earlyPlainTempWrites == 0) why += "the temporary database took the cipher before any key\n";
  const long long beforeKey = g_rec.tempDbBytes;
  if (sqlite3_key(db, "pw", 2) != SQLITE_OK) why += "sqlite3_key failed\n";
  if (exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, v); UPDATE tt SET v = v || '" + std::string(kMarker) + "'") !=
      SQLITE_OK) {
    why += "the rows after the key: " + std::string(sqlite3_errmsg(db)) + "\n";
  }
  if (exec(db, "INSERT INTO tt SELECT id + 10000, v FROM tt; INSERT INTO t SELECT * FROM tt") != SQLITE_OK) {
    why += "the copy: " + std::string(sqlite3_errmsg(db)) + "\n";
  }
  if (g_rec.tempDbBytes - beforeKey < (1 << 18)) why += "the temporary database did not spill after the key\n";
  if (g_rec.plainWrites != 0) why += "plain rows reached the disk after the key\n";
  if (query(db, "SELECT count(*) FROM kept WHERE v LIKE 'early-marker-93b0-%'") != "3000") {
    why += "the rows written before the key do not read back\n";
  }
  if (query(db, "SELECT count(*) FROM tt WHERE v LIKE '%plain-marker-5d1c%'") != "6000") {
    why += "the rows written after the key do not read back\n";
  }
  if (query(db, "PRAGMA temp.integrity_check") != "ok") why += "the temporary database is damaged\n";
  if (sqlite3_close(db) != SQLITE_OK) why += "close failed\n";
  return why;
}

// A main database opened with an empty name is a temporary one: a key given
// to it keeps no key of its own, yet its pages written after the key never
// reach the disk plain. With byPragma the key comes by PRAGMA key once the
// database has spilled (so its file is open), else by sqlite3_key.
std::string keyedTemporaryMainDatabase(bool byPragma) {
  TempDir dir;
  std::string tmp = dir.file("tmp");
  fs::create_directory(tmp);
  TempDirectory useTmp(tmp);
  RecordBelowCodec rec;
  std::string why;
  sqlite3* db = rawOpen("");
  exec(db, "PRAGMA cache_size=20; CREATE TABLE t(id INTEGER PRIMARY KEY, v)");
  if (byPragma) {
    exec(db, "CREATE TABLE early(x); WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM c WHERE i<500) "
             "INSERT INTO early SELECT hex(randomblob(500)) FROM c");
    if (exec(db, "PRAGMA key='pw'") != SQLITE_OK) why += "PRAGMA key failed\n";
  } else if (sqlite3_key(db, "pw", 2) != SQLITE_OK) {
    why += "sqlite3_key failed\n";
  }
  const long long beforeKey = g_rec.tempDbBytes;
  if (exec(db, markerRows("t", 3000)) != SQLITE_OK) why += "the rows: " + std::string(sqlite3_errmsg(db)) + "\n";
  if (g_rec.tempDbBytes - beforeKey < (1 << 18)) why += "the database did not spill\n";
  if (g_rec.plainWrites != 0) why += "plain rows reached the disk\n";
  if (query(db, "SELECT count(*) FROM t") != "3000") why += "the rows do not read back\n";
  sqlite3_close(db);
  return why;
}

// Each runs in a death test's child, which re-runs this binary from its
// start: a process that has not keyed anything yet.
TEST(CodecDisk, TemporaryPagesWrittenAfterTheFirstKeyNeverReachTheDiskPlain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::function<std::string()> scenarios[] = {temporaryDatabaseAcrossTheFirstKey,
                                                     [] { return keyedTemporaryMainDatabase(false); },
                                                     [] { return keyedTemporaryMainDatabase(true); }};
  for (const auto& scenario : scenarios) {
    EXPECT_EXIT(
        {
          const std::string why = scenario();
          std::fputs(why.c_str(), stderr);
          std::exit(why.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}
#endif

// The engine drops ATTACH's KEY value; the codec takes it from the running
// statement, with or without a keyed main database, bound or literal.
TEST(CodecDisk, AttachKeyOnACallersConnection) {
  for (bool keyedMain : {false, true}) {
    for (bool bound : {false, true}) {
      SCOPED_TRACE(std::string(keyedMain ? "keyed" : "plain") + " main, " + (bound ? "bound" : "literal") +
                   " key");
      TempDir dir;
      const std::string b = dir.file("b.db");
      sqlite3* db = rawOpen(dir.file("a.db"));
      if (keyedMain) {
        ASSERT_EQ(exec(db, "PRAGMA key='main key'"), SQLITE_OK);
      }
      sqlite3_stmt* st = nullptr;
      const std::string sql = "ATTACH '" + b + "' AS b KEY " + (bound ? "?1" : "'secret'");
      ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK);
      if (bound) sqlite3_bind_text(st, 1, "secret", -1, SQLITE_STATIC);
      ASSERT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(db);
      sqlite3_finalize(st);
      ASSERT_EQ(exec(db, "CREATE TABLE b.t(x); INSERT INTO b.t VALUES('row')"), SQLITE_OK);
      EXPECT_EQ(sqlite3_close(db), SQLITE_OK);

      EXPECT_EQ(std::string(reinterpret_cast<const char*>(readBytes(b).data()), 15) == "SQLite format 3", false);
      sqlite3* check = openDb(b, "secret");
      EXPECT_EQ(query(check, "SELECT x FROM t"), "row");
      sqlite3_close(check);
      for (const char* other : {static_cast<const char*>(nullptr), "main key"}) {
        check = openDb(b, other);
        EXPECT_NE(query(check, "SELECT x FROM t"), "row");
        sqlite3_close(check);
      }
    }
  }
}

// A KEY value that cannot be a key attaches nothing: the wrapper answers
// "Invalid key value"; a caller's own connection, which the engine runs
// without us, gets the ATTACH refused.
TEST(CodecDisk, AttachWithANumberKeyAttachesNothing) {
  TempDir dir;
  sqlite3* db = rawOpen(dir.file("a.db"));
  for (const char* key : {"1", "2.5", "abs(-3)"}) {
    SCOPED_TRACE(key);
    const std::string sql = "ATTACH '" + dir.file("b.db") + "' AS b KEY " + key;
    EXPECT_NE(exec(db, sql), SQLITE_OK);
    EXPECT_EQ(sqlite3_db_filename(db, "b"), nullptr);
  }
  EXPECT_FALSE(fs::exists(dir.file("b.db")) && fs::file_size(dir.file("b.db")) > 0);
  sqlite3_close(db);
}

}  // namespace
