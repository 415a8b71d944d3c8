// Keys through the wrapper: which bytes the four key methods pass, re-keying,
// and ATTACH ... KEY, whose value the wrapper hands to the codec itself.
// Files are checked by reopening them with one key or another, and plain
// files with the sqlite3 shell.
#include "wrapper_fixture.h"

#include "dbaccess/wrapper/SQLiteUtilRun.h"

using zel::dbaccess::AttachKey;
using zel::dbaccess::SQLiteUtilDB;
using zel::dbaccess::SQLiteUtilExec;
using zeltest::run;
using zeltest::scalar;
using zeltest::sqliteShell;

namespace {

// ---- the KEY clause as the wrapper reads it ---------------------------------

struct KeyCase {
  const char* sql;
  AttachKey::Kind kind;
  std::string bytes;
};

TEST(WrapperAttachKey, KeyClauseIsFoundAndEvaluated) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  const KeyCase cases[] = {
      {"SELECT 1", AttachKey::NotAttach, ""},
      {"ATTACH 'f.db' AS a", AttachKey::Inherit, ""},
      {"ATTACH DATABASE 'f.db' AS a KEY NULL;", AttachKey::Inherit, ""},
      {"ATTACH 'f.db' AS a KEY ''", AttachKey::Plain, ""},
      {"ATTACH 'f.db' AS a KEY x''", AttachKey::Plain, ""},
      {"ATTACH 'f.db' AS a KEY 'secret'", AttachKey::Bytes, "secret"},
      {"attach 'f.db' as a key 'lower';", AttachKey::Bytes, "lower"},
      {"ATTACH 'f.db' AS a KEY x'00FF41'", AttachKey::Bytes, std::string("\0\xFF" "A", 3)},
      {"ATTACH 'f.db' AS a KEY 'it''s' || 'x'", AttachKey::Bytes, "it'sx"},
      {"ATTACH 'f.db' AS a KEY 1", AttachKey::Invalid, ""},
      {"ATTACH 'f.db' AS a KEY -2.5", AttachKey::Invalid, ""},
      {"ATTACH 'f.db' AS a KEY length('abc')", AttachKey::Invalid, ""},
      // A lone identifier is taken as its name's text, as the engine does.
      {"ATTACH 'f.db' AS a KEY bare", AttachKey::Bytes, "bare"},
      {"ATTACH 'f.db' AS a KEY \"quo\"\"ted\"", AttachKey::Bytes, "quo\"ted"},
      // KEY inside strings, comments, brackets or as a name is no clause.
      {"/* KEY 1 */ ATTACH 'a KEY 1' AS a -- KEY 1", AttachKey::Inherit, ""},
      {"ATTACH 'f.db' AS key", AttachKey::Inherit, ""},
      {"ATTACH 'f.db' AS \"key\" KEY 'k'", AttachKey::Bytes, "k"},
      {"ATTACH CAST('f.db' AS TEXT) AS a KEY 'k' ; ", AttachKey::Bytes, "k"},
      {"ATTACH 'f.db' AS a KEY (SELECT 'sub')", AttachKey::Bytes, "sub"},
  };
  for (const KeyCase& c : cases) {
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, c.sql, -1, &st, nullptr), SQLITE_OK) << c.sql << ": " << sqlite3_errmsg(db);
    EXPECT_EQ(zel::dbaccess::isAttachSql(c.sql), c.kind != AttachKey::NotAttach) << c.sql;
    const AttachKey key = zel::dbaccess::attachKeyOf(st);
    EXPECT_EQ(key.kind, c.kind) << c.sql;
    EXPECT_EQ(key.bytes, c.bytes) << c.sql;
    sqlite3_finalize(st);
  }

  // Parameters count as they are bound when the statement is stepped.
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "ATTACH ?1 AS a KEY ?2", -1, &st, nullptr), SQLITE_OK);
  sqlite3_bind_text(st, 1, "f.db", -1, SQLITE_STATIC);
  EXPECT_EQ(zel::dbaccess::attachKeyOf(st).kind, AttachKey::Inherit);  // unbound is NULL
  sqlite3_bind_text(st, 2, "o'k", -1, SQLITE_STATIC);
  EXPECT_EQ(zel::dbaccess::attachKeyOf(st).bytes, "o'k");
  sqlite3_bind_zeroblob(st, 2, 0);
  EXPECT_EQ(zel::dbaccess::attachKeyOf(st).kind, AttachKey::Plain);
  sqlite3_bind_int(st, 2, 7);
  EXPECT_EQ(zel::dbaccess::attachKeyOf(st).kind, AttachKey::Invalid);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

// ---- keys on files ---------------------------------------------------------

class WrapperKeys : public zeltest::ScratchDir {
 protected:
  // Creates file under key (setKey; no key for ""), with one table t of one row.
  void create(const std::string& file, const std::string& key, bool raw = false) {
    SQLiteUtilDB db;
    ASSERT_EQ(db.openDB(file), SQLITE_OK);
    ASSERT_EQ(raw ? db.setKeyOld(key) : db.setKey(key), SQLITE_OK);
    run(db, "CREATE TABLE t(x); INSERT INTO t VALUES ('row');");
    ASSERT_EQ(db.closeDB(), SQLITE_OK);
  }

  // True when file reads under key (setKey, or setKeyOld when raw). On
  // failure the message must be the wrapper's wording for a wrong key.
  bool opens(const std::string& file, const std::string& key, bool raw = false) {
    SQLiteUtilDB db;
    EXPECT_EQ(db.openDB(file), SQLITE_OK);
    if (!key.empty()) {
      EXPECT_EQ(raw ? db.setKeyOld(key) : db.setKey(key), SQLITE_OK);
    }
    char* error = nullptr;
    const int rc = db.execute("SELECT count(*) FROM sqlite_master", &error);
    if (rc != SQLITE_OK) {
      EXPECT_EQ(rc, SQLITE_NOTADB);
      EXPECT_STREQ(error, "file is encrypted or is not a database");
    }
    sqlite3_free(error);
    EXPECT_EQ(db.closeDB(), SQLITE_OK);
    return rc == SQLITE_OK;
  }

  // True when the sqlite3 shell reads file as a plain database.
  static bool plain(const std::string& file) {
    return sqliteShell(file, "SELECT count(*) FROM sqlite_master").find("not a database") == std::string::npos;
  }
};

TEST_F(WrapperKeys, KeyRekeyAndRemove) {
  ZEL_SKIP_WITHOUT_PEERS();
  const std::string file = path("k.db");
  create(file, "first");
  EXPECT_FALSE(plain(file));
  EXPECT_TRUE(opens(file, "first"));
  EXPECT_TRUE(opens(file, "first", true));  // ASCII: the same bytes either way
  EXPECT_FALSE(opens(file, "First"));
  EXPECT_FALSE(opens(file, ""));

  SQLiteUtilDB db;
  ASSERT_EQ(db.openDB(file), SQLITE_OK);
  ASSERT_EQ(db.setKey("first"), SQLITE_OK);
  EXPECT_EQ(db.setKey(""), SQLITE_OK);  // no key: the codec stays
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM t"), 1);
  EXPECT_EQ(db.resetKey("second"), SQLITE_OK);
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM t"), 1);
  EXPECT_FALSE(opens(file, "first"));
  EXPECT_TRUE(opens(file, "second"));

  EXPECT_EQ(db.resetKey(""), SQLITE_OK);  // removes the encryption
  EXPECT_EQ(db.closeDB(), SQLITE_OK);
  ASSERT_TRUE(plain(file));
  EXPECT_EQ(sqliteShell(file, "SELECT x FROM t"), "row");

  // On a plain file an empty key changes nothing; a re-key encrypts it.
  ASSERT_EQ(db.openDB(file), SQLITE_OK);
  EXPECT_EQ(db.setKey(""), SQLITE_OK);
  EXPECT_EQ(db.resetKeyOld(""), SQLITE_OK);
  EXPECT_EQ(db.resetKeyOld("third"), SQLITE_OK);
  EXPECT_EQ(db.closeDB(), SQLITE_OK);
  EXPECT_FALSE(plain(file));
  EXPECT_TRUE(opens(file, "third"));
}

TEST_F(WrapperKeys, PragmaKeyGivesTheSettingsOfAKeyedConnection) {
  ZEL_SKIP_WITHOUT_PEERS();
  // A key given by PRAGMA arrives inside the engine's parsing; it gets what
  // setKey gives: the format's 1024-byte pages for a new file.
  for (const char* pragma : {"PRAGMA key = 'pk'", "PRAGMA main.\"KEY\"('pk')"}) {
    SCOPED_TRACE(pragma);
    const std::string file = path("pragma.db");
    std::remove(file.c_str());
    SQLiteUtilDB db;
    ASSERT_EQ(db.openDB(file), SQLITE_OK);
    run(db, pragma);
    run(db, "CREATE TABLE t(x); INSERT INTO t VALUES ('row');");
    EXPECT_EQ(scalar(db, "PRAGMA page_size"), 1024);
    EXPECT_EQ(db.closeDB(), SQLITE_OK);
    EXPECT_FALSE(plain(file));
    EXPECT_TRUE(opens(file, "pk"));
  }
}

TEST_F(WrapperKeys, KeyMethodsPassUtf8OrTheStringsOwnBytes) {
  const std::string gbk = "\xD6\xD0";       // GBK for U+4E2D
  const std::string utf8 = "\xE4\xB8\xAD";  // its UTF-8 bytes
  const struct {
    std::string key;
    bool raw;
    std::string opensRaw;  // the raw bytes that open the file
    std::string failsRaw;  // raw bytes that do not
  } cases[] = {
      {gbk, false, utf8, gbk},
      {gbk, true, gbk, utf8},
      {std::string("a\0b", 3), true, std::string("a\0b", 3), "a"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string file = path("g" + std::to_string(n++) + ".db");
    create(file, c.key, c.raw);
    EXPECT_TRUE(opens(file, c.opensRaw, true)) << n;
    EXPECT_FALSE(opens(file, c.failsRaw, true)) << n;
  }

  // The same split for re-keying.
  const std::string file = path("r.db");
  create(file, "");
  SQLiteUtilDB db;
  ASSERT_EQ(db.openDB(file), SQLITE_OK);
  EXPECT_EQ(db.resetKey(gbk), SQLITE_OK);
  EXPECT_EQ(db.closeDB(), SQLITE_OK);
  EXPECT_TRUE(opens(file, utf8, true));
  ASSERT_EQ(db.openDB(file), SQLITE_OK);
  ASSERT_EQ(db.setKeyOld(utf8), SQLITE_OK);
  EXPECT_EQ(db.resetKeyOld(gbk), SQLITE_OK);
  EXPECT_EQ(db.closeDB(), SQLITE_OK);
  EXPECT_TRUE(opens(file, gbk, true));
  EXPECT_FALSE(opens(file, gbk));
}

// ---- ATTACH ... KEY through the wrapper ----------------------------------------

TEST_F(WrapperKeys, AttachKeysTheAttachedFile) {
  ZEL_SKIP_WITHOUT_PEERS();
  const struct {
    const char* mainKey;
    const char* clause;
    const char* fileKey;  // the key the attached file then reads under; "" = plain
  } cases[] = {
      {"main", "", "main"},            {"main", " KEY NULL", "main"}, {"main", " KEY ''", ""},
      {"main", " KEY 'other'", "other"}, {"main", " KEY x'6B6579'", "key"}, {"", "", ""},
      {"", " KEY 'other'", "other"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string mainFile = path("m" + std::to_string(n) + ".db");
    const std::string file = path("a" + std::to_string(n++) + ".db");
    SQLiteUtilDB db;
    ASSERT_EQ(db.openDB(mainFile), SQLITE_OK);
    ASSERT_EQ(db.setKey(c.mainKey), SQLITE_OK);
    run(db, "CREATE TABLE m(x)");
    run(db, "ATTACH DATABASE '" + file + "' AS a" + c.clause + "; CREATE TABLE a.t(x); INSERT INTO a.t VALUES (1);");
    run(db, "DETACH a");
    EXPECT_EQ(db.closeDB(), SQLITE_OK);
    SCOPED_TRACE(std::string(c.mainKey) + " /" + c.clause);
    EXPECT_EQ(plain(file), *c.fileKey == '\0');
    EXPECT_TRUE(opens(file, c.fileKey));
  }
}

TEST_F(WrapperKeys, AttachWithANumberKeyFails) {
  SQLiteUtilDB db;
  ASSERT_EQ(db.openDB(path("m.db")), SQLITE_OK);
  for (const char* key : {"1", "2.5", "1 + 1"}) {
    const std::string file = path("bad.db");
    char* error = nullptr;
    EXPECT_EQ(db.execute("CREATE TABLE IF NOT EXISTS m(x); ATTACH '" + file + "' AS b KEY " + key +
                             "; INSERT INTO m VALUES (1);",
                         &error),
              SQLITE_ERROR)
        << key;
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error, "Invalid key value");
    sqlite3_free(error);
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM pragma_database_list WHERE name = 'b'"), 0) << key;
    EXPECT_FALSE(std::filesystem::exists(file)) << key;
  }
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM m"), 0);  // the run stopped at the ATTACH

  SQLiteUtilExec attach = db.execPrepare("ATTACH ? AS b KEY ?");
  EXPECT_EQ(attach.bind(1, path("bad.db")), SQLITE_OK);
  EXPECT_EQ(attach.bind(2, 42), SQLITE_OK);
  EXPECT_EQ(attach.execute(), 1);
  EXPECT_FALSE(db.execQuery("ATTACH 'x.db' AS b KEY 3").nextRow());
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM pragma_database_list WHERE name = 'b'"), 0);
  attach = SQLiteUtilExec(nullptr);
  EXPECT_EQ(db.closeDB(), SQLITE_OK);
}

TEST_F(WrapperKeys, AttachWithABoundKeyThroughExecPrepare) {
  const std::string file = path("p.db");
  SQLiteUtilDB db;
  ASSERT_EQ(db.openDB(path("m.db")), SQLITE_OK);
  ASSERT_EQ(db.setKey("main"), SQLITE_OK);
  {
    SQLiteUtilExec attach = db.execPrepare("ATTACH ?1 AS p KEY ?2");
    ASSERT_TRUE(attach.isValid());
    EXPECT_EQ(attach.bind(1, file), SQLITE_OK);
    EXPECT_EQ(attach.bind(2, "\xD6\xD0"), SQLITE_OK);  // GBK, bound as UTF-8
    EXPECT_EQ(attach.execute(), 0);  // no rows changed on this connection yet
  }
  run(db, "CREATE TABLE p.t(x); DETACH p;");
  EXPECT_EQ(db.closeDB(), SQLITE_OK);
  EXPECT_TRUE(opens(file, "\xD6\xD0"));
  EXPECT_FALSE(opens(file, "main"));
}

}  // namespace
