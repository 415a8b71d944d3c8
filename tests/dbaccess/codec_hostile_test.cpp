// Keying as a hostile caller tries it, with raw connections: every way to
// key, copy, resize, attach or re-key a file either leaves the file under the
// key the caller named or fails with an error and writes nothing. Which key a
// file is really under is decided by the independent format reader: the file
// is decrypted with the reference code and the plain copy checked by the
// engine through the stock VFS, never through the codec layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <zelUtil/dbaccess/SQLiteUtil.h>

#include "codec_reference.h"
#include "codec_testutil.h"
#include "support/platform.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using namespace codectest;

// "ok" when the file at path is a sound database under key ("" for plain),
// judged by the reference reader; else why not.
std::string underKey(const std::string& path, const std::string& key) {
  std::vector<unsigned char> bytes = readBytes(path);
  if (bytes.empty()) return "empty";
  if (!key.empty()) bytes = coderef::decryptFile(bytes, coderef::deriveKey(key));
  if (std::memcmp(bytes.data(), "SQLite format 3", 16) != 0) return "no database header";
  const std::string copy = path + ".plain";
  writeBytes(copy, bytes);
  sqlite3* db = nullptr;
  sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READONLY, kStockVfs);
  std::string check = query(db, "PRAGMA integrity_check");
  sqlite3_close(db);
  std::remove(copy.c_str());
  return check;
}

// The rows of table t in the file at path under key, read by the reference
// reader; "" when it cannot be read.
std::string rowsUnder(const std::string& path, const std::string& key) {
  std::vector<unsigned char> bytes = readBytes(path);
  if (bytes.size() < 100) return "";
  if (!key.empty()) bytes = coderef::decryptFile(bytes, coderef::deriveKey(key));
  const std::string copy = path + ".plain";
  writeBytes(copy, bytes);
  sqlite3* db = nullptr;
  sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READONLY, kStockVfs);
  std::string out = query(db, "SELECT group_concat(x) FROM t");
  sqlite3_close(db);
  std::remove(copy.c_str());
  return out;
}

bool missingOrEmpty(const std::string& path) {
  std::error_code ec;
  return !fs::exists(path) || fs::file_size(path, ec) == 0;
}

class CodecHostile : public ::testing::Test {
 protected:
  TempDir dir;
};

// ---- page size ---------------------------------------------------------------

TEST_F(CodecHostile, KeyedFilesNeverChangePageSize) {
  for (const char* size : {"512", "4096", "65536"}) {
    SCOPED_TRACE(size);
    const std::string path = dir.file(std::string("ps") + size);
    sqlite3* db = openDb(path, "k1");
    ASSERT_EQ(exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES ('a'),('b')"), SQLITE_OK);
    // The change is refused when asked for, or the copy keeps the format's size.
    int rc = exec(db, std::string("PRAGMA page_size=") + size);
    int vacuum = exec(db, "VACUUM");
    EXPECT_TRUE(rc != SQLITE_OK || vacuum != SQLITE_OK || query(db, "PRAGMA page_size") == "1024");
    EXPECT_EQ(exec(db, "INSERT INTO t VALUES ('c')"), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(underKey(path, "k1"), "ok");
    EXPECT_EQ(rowsUnder(path, "k1"), "a,b,c");
  }
}

TEST_F(CodecHostile, BackupOfAnotherPageSizeIntoAKeyedFileIsRefused) {
  for (int srcSize : {512, 4096}) {
    SCOPED_TRACE(srcSize);
    const std::string src = dir.file("src" + std::to_string(srcSize));
    const std::string dst = dir.file("dst" + std::to_string(srcSize));
    sqlite3* s = openDb(src);
    exec(s, "PRAGMA page_size=" + std::to_string(srcSize) + "; CREATE TABLE t(x); INSERT INTO t VALUES ('src')");
    sqlite3* d = openDb(dst, "k1");
    exec(d, "CREATE TABLE t(x); INSERT INTO t VALUES ('dst')");
    sqlite3_backup* b = sqlite3_backup_init(d, "main", s, "main");
    ASSERT_NE(b, nullptr);
    int step = sqlite3_backup_step(b, -1);
    int finish = sqlite3_backup_finish(b);
    EXPECT_NE(step, SQLITE_DONE) << "a copy that changes a keyed file's page size is refused";
    EXPECT_NE(finish, SQLITE_OK);
    EXPECT_EQ(query(d, "SELECT group_concat(x) FROM t"), "dst");
    sqlite3_close(d);
    sqlite3_close(s);
    EXPECT_EQ(underKey(dst, "k1"), "ok");
    EXPECT_EQ(rowsUnder(dst, "k1"), "dst");
  }
  // A copy of the same page size is an ordinary backup.
  const std::string src = dir.file("same");
  const std::string dst = dir.file("samedst");
  sqlite3* s = openDb(src, "k0");
  exec(s, "CREATE TABLE t(x); INSERT INTO t VALUES ('src')");
  sqlite3* d = openDb(dst, "k1");
  exec(d, "CREATE TABLE t(x); INSERT INTO t VALUES ('dst')");
  sqlite3_backup* b = sqlite3_backup_init(d, "main", s, "main");
  EXPECT_EQ(sqlite3_backup_step(b, -1), SQLITE_DONE);
  EXPECT_EQ(sqlite3_backup_finish(b), SQLITE_OK);
  sqlite3_close(d);
  sqlite3_close(s);
  EXPECT_EQ(rowsUnder(dst, "k1"), "src");
}

TEST_F(CodecHostile, VacuumOfAKeyedAttachmentAfterAPageSizeOnMain) {
  const std::string mainPath = dir.file("main");
  const std::string aux = dir.file("attached");
  sqlite3* db = openDb(mainPath);
  ASSERT_EQ(exec(db, "ATTACH '" + aux + "' AS aux KEY 'k1'"), SQLITE_OK);
  exec(db, "CREATE TABLE aux.t(x); INSERT INTO aux.t VALUES ('a')");
  exec(db, "PRAGMA page_size=4096");
  exec(db, "VACUUM aux");
  exec(db, "INSERT INTO aux.t VALUES ('b')");
  sqlite3_close(db);
  EXPECT_EQ(underKey(aux, "k1"), "ok");
  EXPECT_EQ(rowsUnder(aux, "k1"), "a,b");
}

// ---- the KEY value of ATTACH and the target of VACUUM INTO and PRAGMA key --

TEST_F(CodecHostile, AttachSpellingsKeyTheFileOrAreRefused) {
  struct Case {
    const char* attach;  // %s: the file
    const char* schema;
  } cases[] = {
      {"ATTACH '%s' AS glob KEY 'k1'", "glob"},
      {"ATTACH '%s' AS like KEY 'k1'", "like"},
      {"ATTACH '%s' AS match KEY 'k1'", "match"},
      {"ATTACH '%s' AS regexp KEY 'k1'", "regexp"},
      {"ATTACH '%s' AS a\vKEY\v'k1'", "a"},
      {"ATTACH '%s' AS a\fKEY 'k1'", "a"},
      {"ATTACH 'file:%s?vfs=unix' AS a KEY 'k1'", "a"},
      {"ATTACH '%s' AS a KEY (SELECT 'k1')", "a"},
      {"ATTACH '%s' AS a KEY 'k' || (SELECT '1')", "a"},
  };
  for (const char* mainKey : {"", "k0"}) {
    int n = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(mainKey) + ": " + c.attach);
      const std::string mainPath = dir.file("m" + std::string(mainKey) + std::to_string(n));
      const std::string file = dir.file("a" + std::string(mainKey) + std::to_string(n++));
      sqlite3* db = nullptr;
      sqlite3_open_v2(mainPath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr);
      if (*mainKey) sqlite3_key(db, mainKey, 2);
      char sql[512];
      std::snprintf(sql, sizeof sql, c.attach, file.c_str());
      int rc = exec(db, onStockVfs(sql));
      if (rc == SQLITE_OK) {
        EXPECT_EQ(exec(db, std::string("CREATE TABLE \"") + c.schema + "\".t(x); INSERT INTO \"" + c.schema +
                               "\".t VALUES ('v')"),
                  SQLITE_OK);
        sqlite3_close(db);
        EXPECT_EQ(rowsUnder(file, "k1"), "v");
      } else {
        sqlite3_close(db);
        EXPECT_TRUE(missingOrEmpty(file));
      }
    }
  }
}

TEST_F(CodecHostile, AKeyFromTheConnectionsOwnTablesIsNotTakenFromAnEmptyOne) {
  for (const char* mainKey : {"", "k0"}) {
    SCOPED_TRACE(mainKey);
    const std::string mainPath = dir.file(std::string("m") + mainKey);
    const std::string file = dir.file(std::string("a") + mainKey);
    sqlite3* db = openDb(mainPath, *mainKey ? mainKey : nullptr);
    exec(db, "CREATE TABLE k1(x)");
    int rc = exec(db, "ATTACH '" + file + "' AS a KEY (SELECT name FROM sqlite_master LIMIT 1)");
    if (rc == SQLITE_OK) {
      exec(db, "CREATE TABLE a.t(x); INSERT INTO a.t VALUES ('v')");
      sqlite3_close(db);
      EXPECT_EQ(rowsUnder(file, "k1"), "v");
    } else {
      sqlite3_close(db);
      EXPECT_TRUE(missingOrEmpty(file));
    }
  }
}

TEST_F(CodecHostile, BoundKeyWithAZeroByteIsUsedWhole) {
  const std::string mainPath = dir.file("m");
  const std::string file = dir.file("a");
  sqlite3* db = openDb(mainPath);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "ATTACH ? AS a KEY ?", -1, &st, nullptr), SQLITE_OK);
  sqlite3_bind_text(st, 1, file.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, "k\0z", 3, SQLITE_STATIC);
  int rc = sqlite3_step(st);
  sqlite3_finalize(st);
  if (rc == SQLITE_DONE) {
    exec(db, "CREATE TABLE a.t(x); INSERT INTO a.t VALUES ('v')");
    sqlite3_close(db);
    EXPECT_EQ(rowsUnder(file, std::string("k\0z", 3)), "v");
  } else {
    sqlite3_close(db);
    EXPECT_TRUE(missingOrEmpty(file));
  }
}

TEST_F(CodecHostile, VacuumIntoCopiesUnderTheVacuumedSchemasKey) {
  for (const char* mainKey : {"", "k0"}) {
    SCOPED_TRACE(mainKey);
    const std::string mainPath = dir.file(std::string("m") + mainKey);
    const std::string aux = dir.file(std::string("attached") + mainKey);
    const std::string copy = dir.file(std::string("copy") + mainKey);
    const std::string mainCopy = dir.file(std::string("maincopy") + mainKey);
    sqlite3* db = openDb(mainPath, *mainKey ? mainKey : nullptr);
    exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES ('m')");
    ASSERT_EQ(exec(db, "ATTACH '" + aux + "' AS aux KEY 'k1'"), SQLITE_OK);
    exec(db, "CREATE TABLE aux.t(x); INSERT INTO aux.t VALUES ('v')");
    int rc = exec(db, "VACUUM aux INTO '" + copy + "'");
    EXPECT_EQ(exec(db, "VACUUM main INTO '" + mainCopy + "'"), SQLITE_OK);
    sqlite3_close(db);
    if (rc == SQLITE_OK) {
      EXPECT_EQ(rowsUnder(copy, "k1"), "v");
    } else {
      EXPECT_TRUE(missingOrEmpty(copy));
    }
    EXPECT_EQ(rowsUnder(mainCopy, mainKey), "m");
  }
}

TEST_F(CodecHostile, PragmaKeyOnAnAttachmentKeysThatOneOrIsRefused) {
  const std::string mainPath = dir.file("m");
  const std::string aux = dir.file("attached");
  sqlite3* db = openDb(mainPath);
  exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES ('m')");
  ASSERT_EQ(exec(db, "ATTACH '" + aux + "' AS aux"), SQLITE_OK);
  int rc = exec(db, "PRAGMA aux.key='k1'");
  exec(db, "CREATE TABLE aux.t(x); INSERT INTO aux.t VALUES ('v')");
  exec(db, "INSERT INTO t VALUES ('n')");
  sqlite3_close(db);
  EXPECT_EQ(rowsUnder(mainPath, ""), "m,n");
  EXPECT_EQ(rowsUnder(aux, rc == SQLITE_OK ? "k1" : ""), "v");
}

// ---- journals, transactions and lengths ---------------------------------------

TEST_F(CodecHostile, WalIsRefusedForAKeyedAttachmentThroughAnUnqualifiedPragma) {
  const std::string mainPath = dir.file("m");
  const std::string aux = dir.file("attached");
  sqlite3* db = openDb(mainPath);
  ASSERT_EQ(exec(db, "ATTACH '" + aux + "' AS aux KEY 'k1'"), SQLITE_OK);
  exec(db, "CREATE TABLE aux.t(x); INSERT INTO aux.t VALUES ('v')");
  exec(db, "PRAGMA locking_mode=EXCLUSIVE");
  exec(db, "PRAGMA journal_mode=WAL");
  EXPECT_NE(query(db, "PRAGMA aux.journal_mode"), "wal");
  exec(db, "INSERT INTO aux.t VALUES ('w')");
  sqlite3_close(db);
  EXPECT_EQ(rowsUnder(aux, "k1"), "v,w");
  db = openDb(mainPath);
  EXPECT_EQ(exec(db, "ATTACH '" + aux + "' AS aux KEY 'k1'"), SQLITE_OK);
  EXPECT_EQ(query(db, "SELECT group_concat(x) FROM aux.t"), "v,w");
  sqlite3_close(db);
}

TEST_F(CodecHostile, NegativeLengthsMeanUpToTheZeroByte) {
  const std::string path = dir.file("neg");
  sqlite3* db = openDb(path);
  EXPECT_EQ(sqlite3_key(db, "secret", -1), SQLITE_OK);
  exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES ('v')");
  sqlite3_close(db);
  EXPECT_EQ(rowsUnder(path, "secret"), "v");

  db = openDb(path, "secret");
  EXPECT_EQ(sqlite3_rekey(db, "newsecret", -1), SQLITE_OK);
  sqlite3_close(db);
  EXPECT_EQ(rowsUnder(path, "newsecret"), "v");
}

TEST_F(CodecHostile, KeyInsideAnOpenTransactionIsRefused) {
  const std::string path = dir.file("tx");
  sqlite3* db = openDb(path, "k1");
  exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES ('a')");
  ASSERT_EQ(exec(db, "BEGIN; INSERT INTO t VALUES ('b')"), SQLITE_OK);
  EXPECT_NE(exec(db, "PRAGMA key='k2'"), SQLITE_OK);
  EXPECT_NE(sqlite3_key(db, "k2", 2), SQLITE_OK);
  EXPECT_EQ(exec(db, "COMMIT"), SQLITE_OK);
  sqlite3_close(db);
  EXPECT_EQ(rowsUnder(path, "k1"), "a,b");
}

// The key pragmas' other spellings: each keys the file as PRAGMA key does,
// or fails with a message and leaves the file under the key it had. A
// re-keying pragma arrives while the engine parses it, where no re-key can
// run: it is refused in favour of sqlite3_rekey.
TEST_F(CodecHostile, KeyPragmaSpellingsKeyTheFileOrFailWritingNothing) {
  struct Case {
    const char* start;  // the existing file's key ("" plain); null: a new file
    const char* sql;
    const char* error;  // a part of the expected message; null: succeeds
    std::string end;    // the key the file is under afterwards
    const char* rows;
  };
  const std::string zeroByteKey("k\0k", 3);
  const Case cases[] = {
      {nullptr, "PRAGMA hexkey='6B31'", nullptr, "k1", "w"},
      {nullptr, "PRAGMA main.HEXKEY=\"6b31\"", nullptr, "k1", "w"},
      {nullptr, "PRAGMA hexkey='6B006B'", nullptr, zeroByteKey, "w"},
      {nullptr, "PRAGMA textkey='k1'", nullptr, "k1", "w"},
      {nullptr, "PRAGMA hexkey=''", nullptr, "", "w"},
      {nullptr, "PRAGMA hexkey='6B3'", "hexadecimal", "", "w"},
      {nullptr, "PRAGMA hexkey='6G31'", "hexadecimal", "", "w"},
      {nullptr, "PRAGMA hexkey='k1'", "hexadecimal", "", "w"},
      {"k1", "PRAGMA rekey='k2'", "PRAGMA rekey is not supported; use sqlite3_rekey", "k1", "v,w"},
      {"k1", "PRAGMA main.hexrekey='6B32'", "use sqlite3_rekey", "k1", "v,w"},
      {"k1", "PRAGMA textrekey='k2'", "use sqlite3_rekey", "k1", "v,w"},
      {"k1", "PRAGMA rekey=''", "use sqlite3_rekey", "k1", "v,w"},
      {"", "PRAGMA rekey='k2'", "use sqlite3_rekey", "", "v,w"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const std::string path = dir.file("spelling" + std::to_string(n++));
    if (c.start) {
      sqlite3* db = openDb(path, *c.start ? c.start : nullptr);
      exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES ('v')");
      sqlite3_close(db);
    }
    sqlite3* db = openDb(path, c.start && *c.start ? c.start : nullptr);
    const int rc = exec(db, c.sql);
    const std::string message = sqlite3_errmsg(db);
    if (c.error) {
      EXPECT_EQ(rc, SQLITE_ERROR);
      EXPECT_NE(message.find(c.error), std::string::npos) << message;
    } else {
      EXPECT_EQ(rc, SQLITE_OK) << message;
    }
    exec(db, "CREATE TABLE IF NOT EXISTS t(x); INSERT INTO t VALUES ('w')");
    sqlite3_close(db);
    EXPECT_EQ(rowsUnder(path, c.end), c.rows);
  }
}

TEST_F(CodecHostile, EncryptingLeavesNoPlainRowInAnyJournal) {
  const char* marker = "PLAINMARKER";
  for (const char* mode : {"persist", "truncate", "delete"}) {
    for (bool exclusive : {false, true}) {
      SCOPED_TRACE(std::string(mode) + (exclusive ? " exclusive" : ""));
      const std::string path = dir.file(std::string("j") + mode + (exclusive ? "x" : ""));
      sqlite3* db = openDb(path);
      if (exclusive) exec(db, "PRAGMA locking_mode=EXCLUSIVE");
      exec(db, std::string("PRAGMA journal_mode=") + mode);
      exec(db, std::string("CREATE TABLE t(x); INSERT INTO t VALUES ('") + marker + "')");
      exec(db, "UPDATE t SET x = x");  // a journal of the plain pages
      ASSERT_EQ(sqlite3_rekey(db, "k1", 2), SQLITE_OK);
      sqlite3_close(db);
      EXPECT_EQ(rowsUnder(path, "k1"), marker);
      const auto journal = readBytes(path + "-journal");
      EXPECT_EQ(std::search(journal.begin(), journal.end(), marker, marker + std::strlen(marker)), journal.end());
    }
  }
}

TEST_F(CodecHostile, ASecondSharedCacheConnectionCannotReplaceTheKey) {
  const std::string path = dir.file("shared");
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_SHAREDCACHE;
  sqlite3 *first = nullptr, *second = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &first, flags, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_key(first, "k1", 2), SQLITE_OK);
  exec(first, "CREATE TABLE t(x); INSERT INTO t VALUES ('a')");
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &second, flags, nullptr), SQLITE_OK);
  EXPECT_NE(sqlite3_key(second, "k2", 2), SQLITE_OK);
  EXPECT_NE(exec(second, "PRAGMA key='k2'"), SQLITE_OK);
  EXPECT_NE(sqlite3_rekey(second, "k2", 2), SQLITE_OK);
  EXPECT_EQ(exec(first, "INSERT INTO t VALUES ('b')"), SQLITE_OK);
  sqlite3_close(second);
  sqlite3_close(first);
  EXPECT_EQ(rowsUnder(path, "k1"), "a,b");
}

// ---- files on a VFS the caller names, and after the caller resets the engine

TEST_F(CodecHostile, KeysOnAStockVfsNamedByTheCallerTakeEffect) {
#ifdef _WIN32
  for (const char* vfs : {"win32", "win32-longpath"}) {
#else
  for (const char* vfs : {"unix", "unix-excl", "unix-dotfile"}) {
#endif
    SCOPED_TRACE(vfs);
    const std::string path = dir.file(std::string("named-") + vfs);
    const std::string aux = dir.file(std::string("aux-") + vfs);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(("file:" + path + "?vfs=" + vfs).c_str(), &db,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr),
              SQLITE_OK);
    EXPECT_EQ(exec(db, "PRAGMA key='k1'"), SQLITE_OK);
    EXPECT_EQ(exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES ('v')"), SQLITE_OK);
    EXPECT_EQ(exec(db, "ATTACH 'file:" + aux + "?vfs=" + vfs + "' AS aux KEY 'k2'"), SQLITE_OK);
    EXPECT_EQ(exec(db, "CREATE TABLE aux.t(x); INSERT INTO aux.t VALUES ('w')"), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(rowsUnder(path, "k1"), "v");
    EXPECT_EQ(rowsUnder(aux, "k2"), "w");
  }
}

#ifndef _WIN32
// Runs work in a child process (it may reset the whole engine); its exit code.
template <class Work>
int inChild(Work work) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(work());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}
#endif

// A VFS of the caller's own, outside the codec's layer (the one below the
// layer under another name), registered once; the default when makeDefault.
void registerCallersOwnVfs(bool makeDefault) {
  static sqlite3_vfs own = [] {
    sqlite3_vfs v = *zel::dbaccess::codecBaseVfs();
    v.zName = "callers-own";
    v.pNext = nullptr;
    return v;
  }();
  sqlite3_vfs_register(&own, makeDefault ? 1 : 0);
}

// Keying on a connection whose main file is outside the layer: a statement
// that names a key fails and the files stay plain; one that names none works
// as before, and a later ATTACH without a key still attaches. Opens main with
// mainName (a path or URI); "" when every row holds, else what did not.
std::string keyingOutsideTheLayer(const std::string& mainName, const std::string& mainPath, const std::string& dir) {
  struct Case {
    const char* sql;  // AUX stands for another file's path
    bool refused;
    const char* auxRows;  // that file's rows, plain; null: no file
  };
  const Case cases[] = {
      {"PRAGMA key='k1'", true, nullptr},
      {"PRAGMA main.key='k1'", true, nullptr},
      {"PRAGMA rekey='k1'", true, nullptr},
      {"PRAGMA hexkey='6B31'", true, nullptr},
      {"PRAGMA textkey='k1'", true, nullptr},
      {"PRAGMA hexrekey='6B31'", true, nullptr},
      {"PRAGMA key=''", false, nullptr},
      {"ATTACH 'AUX' AS aux KEY 'k1'", true, nullptr},
      {"ATTACH 'AUX' AS aux KEY x'6B31'", true, nullptr},
      {"ATTACH 'AUX' AS aux KEY 'k' || '1'", true, nullptr},
      {"ATTACH 'file:AUX?vfs=unix' AS aux KEY 'k1'", true, nullptr},
      {"ATTACH 'AUX' AS aux", false, "w"},
      {"ATTACH 'AUX' AS aux KEY ''", false, "w"},
      {"ATTACH 'AUX' AS aux KEY NULL", false, "w"},
      {"VACUUM", false, nullptr},
      {"VACUUM INTO 'AUX'", false, "v"},
  };
  std::string failures;
  int n = 0;
  for (const Case& c : cases) {
    const std::string aux = dir + "/outside-aux" + std::to_string(n);
    const std::string later = dir + "/outside-later" + std::to_string(n++);
    std::string sql = onStockVfs(c.sql);
    if (size_t at = sql.find("AUX"); at != std::string::npos) sql.replace(at, 3, aux);
    for (const std::string& f : {mainPath, aux, later}) std::remove(f.c_str());
    sqlite3* db = nullptr;
    sqlite3_open_v2(mainName.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr);
    exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES ('v')");
    const int rc = exec(db, sql);
    const std::string errText = sqlite3_errmsg(db);
    if (rc == SQLITE_OK && sql.compare(0, 6, "ATTACH") == 0) {
      exec(db, "CREATE TABLE aux.t(x); INSERT INTO aux.t VALUES ('w')");
    }
    const int laterRc = exec(db, "ATTACH '" + later + "' AS later");
    exec(db, "INSERT INTO t VALUES ('x')");
    sqlite3_close(db);
    std::string why;
    if (c.refused != (rc != SQLITE_OK)) why += " rc " + std::to_string(rc) + " " + errText + ";";
    if (laterRc != SQLITE_OK) why += " a later ATTACH failed;";
    if (rowsUnder(mainPath, "") != "v,x") why += " main is not plain with its rows;";
    if (c.auxRows == nullptr && !missingOrEmpty(aux)) why += " a file was left;";
    if (c.auxRows != nullptr && rowsUnder(aux, "") != c.auxRows) why += " the other file is not plain with its rows;";
    if (!why.empty()) failures += std::string(c.sql) + ":" + why + "\n";
  }
  return failures;
}

TEST_F(CodecHostile, KeysOnAConnectionOutsideTheLayerFailAndWriteNothing) {
  registerCallersOwnVfs(false);
  const std::string path = dir.file("outside-named");
  EXPECT_EQ(keyingOutsideTheLayer("file:" + path + "?vfs=callers-own", path, dir.path()), "");
  sqlite3* db = nullptr;
  sqlite3_open_v2(("file:" + path + "?vfs=callers-own").c_str(), &db,
                  SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr);
  EXPECT_EQ(sqlite3_key(db, "k1", 2), SQLITE_MISUSE);
  sqlite3_close(db);
}

TEST_F(CodecHostile, KeysFailOnTheCallersOwnDefaultVfsAndAfterAnEngineReset) {
  ZEL_SKIP_ON_WINDOWS("the engine is reset in a forked child that shares the test's state");
#ifndef _WIN32
  const std::string path = dir.file("outside-default");
  const std::string folder = dir.path();
  EXPECT_EQ(inChild([&] {
              registerCallersOwnVfs(true);
              const std::string why = keyingOutsideTheLayer(path, path, folder);
              std::fputs(why.c_str(), stderr);
              return why.empty() ? 0 : 1;
            }),
            0);
  // After a reset the engine's own VFS is the default again and has forgotten
  // the guard; the layer named still keys, and the library's next connection
  // puts the guard back.
  const std::string named = dir.file("outside-reset-named");
  EXPECT_EQ(inChild([&] {
              sqlite3_shutdown();
              sqlite3_initialize();
              sqlite3* db = nullptr;
              sqlite3_open_v2(named.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "zelcodec");
              exec(db, "PRAGMA key='k1'");
              exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES ('v')");
              sqlite3_close(db);
              zel::dbaccess::SQLiteUtilDB wrapper;
              wrapper.openDB(folder + "/outside-wrapper");
              wrapper.closeDB();
              const std::string why = keyingOutsideTheLayer(path, path, folder);
              std::fputs(why.c_str(), stderr);
              return why.empty() ? 0 : 1;
            }),
            0);
  EXPECT_EQ(rowsUnder(named, "k1"), "v");
#endif
}

TEST_F(CodecHostile, WrapperConnectionsKeepTheLayerWhateverTheDefault) {
  ZEL_SKIP_ON_WINDOWS("the engine is reset in a forked child that shares the test's state");
#ifndef _WIN32
  static sqlite3_vfs own;
  const std::string afterReset = dir.file("reset"), afterOwn = dir.file("own");
  auto keyedWrite = [](const std::string& path) {
    zel::dbaccess::SQLiteUtilDB db;
    if (db.openDB(path) != SQLITE_OK || db.setKey("k1") != SQLITE_OK) return 1;
    int rc = db.execute("CREATE TABLE t(x); INSERT INTO t VALUES ('v');", nullptr);
    db.closeDB();
    return rc == SQLITE_OK ? 0 : 2;
  };
  EXPECT_EQ(inChild([&] {
              zel::dbaccess::SQLiteUtilDB warm;  // the layer is in place
              warm.openDB(":memory:");
              warm.closeDB();
              sqlite3_shutdown();
              sqlite3_initialize();
              return keyedWrite(afterReset);
            }),
            0);
  EXPECT_EQ(rowsUnder(afterReset, "k1"), "v");
  EXPECT_EQ(inChild([&] {
              own = *sqlite3_vfs_find("unix-none");
              own.zName = "callers-own";
              own.pNext = nullptr;
              sqlite3_vfs_register(&own, 1);
              return keyedWrite(afterOwn);
            }),
            0);
  EXPECT_EQ(rowsUnder(afterOwn, "k1"), "v");
#endif
}

}  // namespace
