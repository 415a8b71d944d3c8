// SQLiteUtilDB and SQLiteUtilExec without encryption: opening and closing, the
// no-handle rule, running and preparing SQL, the GBK text convention, and
// what the statement object reports.
#include "wrapper_fixture.h"

#include <fstream>

using zel::dbaccess::SQLiteUtilDB;
using zel::dbaccess::SQLiteUtilExec;
using zeltest::run;
using zeltest::scalar;
using zeltest::sqliteShell;

namespace {

// Fixture for most tests here: db is already open on a fresh t.db in the scratch folder before
// each test body runs.
class Wrapper : public zeltest::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    ASSERT_EQ(db.openDB(path("t.db")), SQLITE_OK);
  }
  void TearDown() override {
    // Several tests close db themselves, and a second closeDB would return SQLITE_ERROR and fail
    // this check, so the close is done only while a handle is still held.
    if (db.isDBValid()) {
      EXPECT_EQ(db.closeDB(), SQLITE_OK);
    }
    ScratchDir::TearDown();
  }
  SQLiteUtilDB db;
};

using WrapperOpen = zeltest::ScratchDir;

// A default-built object holds no handle, so closeDB reports SQLITE_ERROR rather than SQLITE_OK;
// that is how a repeated close is told from a real one.
TEST_F(WrapperOpen, OpenCreatesTheFileAndCloseForgetsTheHandle) {
  SQLiteUtilDB db;
  EXPECT_FALSE(db.isDBValid());
  EXPECT_EQ(db.closeDB(), SQLITE_ERROR);

  const std::string file = path("new.db");
  ASSERT_EQ(db.openDB(file), SQLITE_OK);
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_TRUE(db.isDBValid());
  EXPECT_EQ(db.closeDB(), SQLITE_OK);
  // Closed: the object falls back to the no-handle path instead of touching
  // the freed connection.
  EXPECT_FALSE(db.isDBValid());
  EXPECT_EQ(db.closeDB(), SQLITE_ERROR);
  // execute on the closed object takes the same no-handle path and fails without running anything.
  EXPECT_EQ(db.execute("SELECT 1", nullptr), SQLITE_ERROR);
}

// The engine hands back a connection handle even when the open fails, so the wrapper reports
// SQLITE_CANTOPEN while isDBValid is true; the handle must still be closed, and that close
// succeeds.
TEST_F(WrapperOpen, OpenInAMissingFolderFailsButHoldsAHandle) {
  SQLiteUtilDB db;
  EXPECT_EQ(db.openDB(path("no/such/folder/x.db")), SQLITE_CANTOPEN);
  EXPECT_TRUE(db.isDBValid());
  EXPECT_EQ(db.closeDB(), SQLITE_OK);
}

// Copy construction and copy assignment share the connection: a table created through b is read
// back through c.
TEST_F(WrapperOpen, CopiesShareOneConnection) {
  SQLiteUtilDB a;
  ASSERT_EQ(a.openDB(path("s.db")), SQLITE_OK);
  SQLiteUtilDB b(a);
  SQLiteUtilDB c;
  c = a;
  run(b, "CREATE TABLE t(x); INSERT INTO t VALUES (7);");
  EXPECT_EQ(scalar(c, "SELECT x FROM t"), 7);
  {
    SQLiteUtilDB dropped(a);  // destroying a copy leaves the connection open
  }
  EXPECT_EQ(scalar(a, "SELECT x FROM t"), 7);
  // The connection survived the destroyed copy, so closing through a still returns SQLITE_OK.
  EXPECT_EQ(a.closeDB(), SQLITE_OK);
}

// With no connection, each call returns its failure value (SQLITE_ERROR, false, an invalid
// statement, 0, a null pointer or an empty string).
TEST(WrapperNoHandle, EveryCallAnswersWithoutTheEngine) {
  SQLiteUtilDB db;
  // The address of db only serves as a recognisable non-null value; it is never read through.
  char* error = reinterpret_cast<char*>(&db);  // must be left untouched
  EXPECT_EQ(db.createTable("CREATE TABLE t(x)", error), SQLITE_ERROR);
  EXPECT_EQ(error, reinterpret_cast<char*>(&db));
  EXPECT_EQ(db.execute("SELECT 1", nullptr), SQLITE_ERROR);
  EXPECT_FALSE(db.execQuery("SELECT 1").isValid());
  EXPECT_FALSE(db.execPrepare("SELECT 1").isValid());
  EXPECT_EQ(db.beginTransaction(), SQLITE_ERROR);
  EXPECT_EQ(db.commit(), SQLITE_ERROR);
  EXPECT_EQ(db.endTransaction(), SQLITE_ERROR);
  EXPECT_EQ(db.rollback(), SQLITE_ERROR);
  // vacuum returns nothing; here it only has to return on an object with no handle.
  db.vacuum();
  EXPECT_FALSE(db.isTableExist("t"));
  EXPECT_EQ(db.setKey("k"), SQLITE_ERROR);
  EXPECT_EQ(db.setKeyOld("k"), SQLITE_ERROR);
  EXPECT_EQ(db.resetKey("k"), SQLITE_ERROR);
  EXPECT_EQ(db.resetKeyOld(""), SQLITE_ERROR);
  EXPECT_EQ(db.getVersion(), "3.5.2");

  // A statement object built from nullptr is the empty statement: the binders and execute give
  // SQLITE_ERROR, and the readers give 0, null or "".
  SQLiteUtilExec none(nullptr);
  EXPECT_FALSE(none.isValid());
  EXPECT_FALSE(none.nextRow());
  EXPECT_EQ(none.execute(), SQLITE_ERROR);
  EXPECT_EQ(none.bind(1, 5), SQLITE_ERROR);
  EXPECT_EQ(none.bind(1, 5LL), SQLITE_ERROR);
  EXPECT_EQ(none.bind(1, std::string("a")), SQLITE_ERROR);
  EXPECT_EQ(none.bind(1, "a"), SQLITE_ERROR);
  EXPECT_EQ(none.getIntValue(0), 0);
  EXPECT_EQ(none.getInt64Value(0), 0);
  EXPECT_EQ(none.getTextValue(0), nullptr);
  EXPECT_EQ(none.getStringValue(0), "");
  EXPECT_EQ(none.getLastInsertRowID(), 0);
}

// A prepared statement that is still alive keeps the connection from closing: closeDB returns
// SQLITE_BUSY and keeps the handle, and only after q is destroyed at the end of the block does the
// close succeed.
TEST_F(Wrapper, CloseIsBusyWhileAStatementLives) {
  run(db, "CREATE TABLE t(x); INSERT INTO t VALUES (1);");
  {
    SQLiteUtilExec q = db.execQuery("SELECT x FROM t");
    ASSERT_TRUE(q.isValid());
    EXPECT_EQ(db.closeDB(), SQLITE_BUSY);
    EXPECT_TRUE(db.isDBValid());
    ASSERT_TRUE(q.nextRow());  // the connection is still usable
    EXPECT_EQ(q.getIntValue(0), 1);
  }
  EXPECT_EQ(db.closeDB(), SQLITE_OK);
}

// Statements run in order: CREATE and the first insert of 1 succeed, the second 1 fails the UNIQUE
// rule, and the insert of 2 never runs, so group_concat yields "1".
TEST_F(Wrapper, ExecuteRunsEveryStatementAndStopsAtTheFirstError) {
  char* error = nullptr;
  EXPECT_EQ(db.execute("CREATE TABLE t(x UNIQUE); INSERT INTO t VALUES (1); INSERT INTO t VALUES (1);"
                       " INSERT INTO t VALUES (2);",
                       &error),
            SQLITE_CONSTRAINT);
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(error, "UNIQUE constraint failed: t.x");
  // The message belongs to the engine and is released with sqlite3_free.
  sqlite3_free(error);
  EXPECT_EQ(scalar(db, "SELECT group_concat(x) FROM t"), 1);

  // Success clears the pointer; a null pointer asks for no message; blanks
  // and comments between statements are skipped.
  error = reinterpret_cast<char*>(&db);
  EXPECT_EQ(db.execute("  INSERT INTO t VALUES (3); -- trailing comment\n /* and another */", &error), SQLITE_OK);
  EXPECT_EQ(error, nullptr);
  // A missing table fails with SQLITE_ERROR; a null pointer means no message is handed back.
  EXPECT_EQ(db.execute("INSERT INTO nowhere VALUES (1)", nullptr), SQLITE_ERROR);
  EXPECT_EQ(db.execute("", nullptr), SQLITE_OK);
  // A query's rows are stepped through and dropped.
  EXPECT_EQ(db.execute("SELECT * FROM t; INSERT INTO t VALUES (4);", nullptr), SQLITE_OK);
  // The three rows are 1, 3 and 4; the SELECT between them changed nothing.
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM t"), 3);
}

TEST_F(Wrapper, CreateTableHandsOutTheSyntaxError) {
  char* error = nullptr;
  // createTable takes the pointer itself, not its address, yet sets it: to the engine's message on
  // failure and to nullptr on success.
  EXPECT_EQ(db.createTable("CREATE TABEL t(x)", error), SQLITE_ERROR);
  ASSERT_NE(error, nullptr);
  // rfind from position 0 only checks that the message starts with "near", leaving the rest of the
  // wording free.
  EXPECT_EQ(std::string(error).rfind("near", 0), 0u) << error;
  sqlite3_free(error);
  EXPECT_EQ(db.createTable("CREATE TABLE t(x)", error), SQLITE_OK);
  EXPECT_EQ(error, nullptr);
}

TEST_F(Wrapper, NotADatabaseHasTheEncryptedWording) {
  const std::string junk = path("junk.db");
  // 4096 bytes of 'j' are not a valid database header.
  std::ofstream(junk) << std::string(4096, 'j');
  SQLiteUtilDB other;
  ASSERT_EQ(other.openDB(junk), SQLITE_OK);  // nothing is read yet
  char* error = nullptr;
  EXPECT_EQ(other.execute("SELECT * FROM sqlite_master", &error), SQLITE_NOTADB);
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(error, "file is encrypted or is not a database");
  sqlite3_free(error);
  // The prepare reads the file as well, so execQuery fails in the same way.
  EXPECT_FALSE(other.execQuery("SELECT * FROM sqlite_master").isValid());
  EXPECT_EQ(other.closeDB(), SQLITE_OK);
}

TEST_F(Wrapper, TransactionsUseTheFixedStatements) {
  ZEL_SKIP_WITHOUT_PEERS();
  run(db, "CREATE TABLE t(x)");
  EXPECT_EQ(db.beginTransaction(), SQLITE_OK);
  // A second begin fails while the first transaction is still open.
  EXPECT_EQ(db.beginTransaction(), SQLITE_ERROR);  // already inside one
  run(db, "INSERT INTO t VALUES (1)");
  EXPECT_EQ(db.rollback(), SQLITE_OK);
  EXPECT_EQ(db.rollback(), SQLITE_ERROR);  // nothing to roll back
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM t"), 0);

  ASSERT_EQ(db.beginTransaction(), SQLITE_OK);
  // The lock is exclusive from the start: another connection cannot even read.
  const std::string file = path("t.db");
  // busy_timeout=0 makes the shell give up at once instead of waiting, so its output reports the
  // lock.
  EXPECT_NE(sqliteShell(file, "PRAGMA busy_timeout=0; SELECT count(*) FROM t;").find("locked"), std::string::npos);
  run(db, "INSERT INTO t VALUES (1)");
  EXPECT_EQ(db.commit(), SQLITE_OK);
  ASSERT_EQ(db.beginTransaction(), SQLITE_OK);
  run(db, "INSERT INTO t VALUES (2)");
  EXPECT_EQ(db.endTransaction(), SQLITE_OK);
  // endTransaction committed like commit, so no transaction is left to end.
  EXPECT_EQ(db.endTransaction(), SQLITE_ERROR);
  EXPECT_EQ(sqliteShell(file, "SELECT group_concat(x) FROM t"), "1,2");

  run(db, "DELETE FROM t");
  // vacuum runs outside any transaction; the table survives it, empty.
  db.vacuum();
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM t"), 0);
}

TEST_F(Wrapper, ExecQueryPreparesOnlyTheFirstStatement) {
  SQLiteUtilExec q = db.execQuery("SELECT 1; SELECT 2");
  ASSERT_TRUE(q.nextRow());
  EXPECT_EQ(q.getIntValue(0), 1);
  // The text after the first statement is ignored, so only one row comes back.
  EXPECT_FALSE(q.nextRow());

  // Empty, blank or comment-only text prepares no statement, and bad syntax or a missing table
  // fails the prepare; each case yields an invalid object.
  for (const char* nothing : {"", "   ", "-- only a comment", "SELEC 1", "SELECT * FROM missing"}) {
    EXPECT_FALSE(db.execQuery(nothing).isValid()) << nothing;
    EXPECT_FALSE(db.execPrepare(nothing).isValid()) << nothing;
  }
}

TEST_F(Wrapper, StatementExecuteCountsChangedRows) {
  run(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, v UNIQUE); INSERT INTO t(v) VALUES (10), (20), (30);");

  SQLiteUtilExec insert = db.execPrepare("INSERT INTO t(v) VALUES (?)");
  ASSERT_TRUE(insert.isValid());
  EXPECT_EQ(insert.bind(1, 40), SQLITE_OK);
  EXPECT_EQ(insert.execute(), 1);  // one row: the same value as a failure
  EXPECT_EQ(insert.bind(1, 50), SQLITE_OK);  // reset for the next run
  EXPECT_EQ(insert.execute(), 1);
  // Rows 1 to 3 came from the setup, so 40 got id 4 and 50 got id 5.
  EXPECT_EQ(insert.getLastInsertRowID(), 5);

  // The values above 15 are 20, 30, 40 and 50: four rows change, and 10 stays as it is.
  EXPECT_EQ(db.execPrepare("UPDATE t SET v = v + 1 WHERE v > 15").execute(), 4);
  EXPECT_EQ(db.execPrepare("DELETE FROM t WHERE v < 0").execute(), 0);

  // A failed step is not reset: the statement stays halted until reset.
  EXPECT_EQ(insert.bind(1, 10), SQLITE_OK);
  // 10 already exists, so the step fails on the UNIQUE rule, yet execute still returns 1.
  EXPECT_EQ(insert.execute(), 1);
  // The halted statement refuses the new binding with SQLITE_MISUSE.
  EXPECT_EQ(insert.bind(1, 60), SQLITE_MISUSE);

  // A statement from execQuery has no connection: never stepped.
  SQLiteUtilExec unbound = db.execQuery("INSERT INTO t(v) VALUES (99)");
  ASSERT_TRUE(unbound.isValid());
  // execute still returns 1, but no row was written and no insert id is known.
  EXPECT_EQ(unbound.execute(), 1);
  EXPECT_EQ(unbound.getLastInsertRowID(), 0);
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM t WHERE v = 99"), 0);

  // A row counts as a failure, and the statement stays on it.
  SQLiteUtilExec select = db.execPrepare("SELECT v FROM t ORDER BY v");
  EXPECT_EQ(select.execute(), 1);
  // execute stopped on the first row, 10, which the UPDATE left unchanged.
  EXPECT_EQ(select.getIntValue(0), 10);
  EXPECT_TRUE(select.nextRow());
  // The next row is 21, which was 20 before the UPDATE.
  EXPECT_EQ(select.getIntValue(0), 21);
}

TEST_F(Wrapper, BindersAndReaders) {
  run(db, "CREATE TABLE t(i, j, s, n)");
  SQLiteUtilExec insert = db.execPrepare("INSERT INTO t VALUES (?, ?, ?, NULL)");
  EXPECT_EQ(insert.bind(1, -7), SQLITE_OK);
  // 1LL << 40 does not fit an int, so the long long overload stores it whole.
  EXPECT_EQ(insert.bind(2, 1LL << 40), SQLITE_OK);
  EXPECT_EQ(insert.bind(3, std::string("ab\0cd", 5)), SQLITE_OK);  // bound up to the zero byte
  // The statement has three placeholders and numbering starts at 1, so both 4 and 0 are out of
  // range.
  EXPECT_EQ(insert.bind(4, 1), SQLITE_RANGE);
  EXPECT_EQ(insert.bind(0, "x"), SQLITE_RANGE);
  EXPECT_EQ(insert.execute(), 1);

  SQLiteUtilExec q = db.execQuery("SELECT i, j, s, n FROM t");
  ASSERT_TRUE(q.nextRow());
  EXPECT_EQ(q.getIntValue(0), -7);
  EXPECT_EQ(q.getInt64Value(1), 1LL << 40);
  // Only the bytes before the zero byte were stored.
  EXPECT_EQ(q.getStringValue(2), "ab");
  // The integer column is read back as its text form.
  EXPECT_STREQ(q.getTextValue(0), "-7");
  // SQL NULL and a column past the end read alike.
  for (int column : {3, 4, -1}) {
    EXPECT_EQ(q.getIntValue(column), 0) << column;
    EXPECT_EQ(q.getInt64Value(column), 0) << column;
    EXPECT_EQ(q.getTextValue(column), nullptr) << column;
    EXPECT_EQ(q.getStringValue(column), "") << column;
  }
  EXPECT_FALSE(q.nextRow());
}

TEST_F(Wrapper, GbkTextIsStoredAsUtf8AndReadBackAsGbk) {
  ZEL_SKIP_WITHOUT_PEERS();
  const std::string zhong = "\xD6\xD0";  // GBK for U+4E2D
  const std::string table = "\xB1\xED" + zhong;  // GBK for U+8868 U+4E2D
  char* error = nullptr;
  ASSERT_EQ(db.createTable("CREATE TABLE " + table + "(s); INSERT INTO " + table + " VALUES ('" + zhong + "');",
                           error),
            SQLITE_OK)
      << (error ? error : "");
  SQLiteUtilExec insert = db.execPrepare("INSERT INTO " + table + " VALUES (?)");
  // The const char* binder takes GBK text as well and stores it as UTF-8.
  EXPECT_EQ(insert.bind(1, zhong.c_str()), SQLITE_OK);
  EXPECT_EQ(insert.execute(), 1);

  // The engine holds UTF-8, seen by an independent reader.
  const std::string file = path("t.db");
  // The shell names the table in UTF-8, and both rows, the literal and the bound one, hold the
  // same three UTF-8 bytes.
  EXPECT_EQ(sqliteShell(file, "SELECT group_concat(hex(s), ' ') FROM \"\xE8\xA1\xA8\xE4\xB8\xAD\""),
            "E4B8AD E4B8AD");

  SQLiteUtilExec q = db.execQuery("SELECT s FROM " + table + " WHERE s = '" + zhong + "'");
  ASSERT_TRUE(q.nextRow());
  // getStringValue converts the text back to GBK, while getTextValue hands out the engine's UTF-8
  // bytes.
  EXPECT_EQ(q.getStringValue(0), zhong);
  EXPECT_STREQ(q.getTextValue(0), "\xE4\xB8\xAD");
  // Both rows match the WHERE clause.
  EXPECT_TRUE(q.nextRow());
}

// Only tables count, and names must match exactly, case included: the view, the index,
// sqlite_master, other spellings and the empty name all give false.
TEST_F(Wrapper, IsTableExistMatchesTablesOnlyAndExactly) {
  const std::string gbkName = "\xD6\xD0\xCE\xC4";  // GBK for U+4E2D U+6587
  char* error = nullptr;
  ASSERT_EQ(db.createTable("CREATE TABLE Items(x); CREATE VIEW ItemView AS SELECT x FROM Items;"
                           " CREATE INDEX ItemIndex ON Items(x); CREATE TABLE " + gbkName + "(y);",
                           error),
            SQLITE_OK)
      << (error ? error : "");
  const struct {
    const char* name;
    bool exists;
  } cases[] = {
      {"Items", true},      {"items", false},    {"ITEMS", false}, {"ItemView", false},
      {"ItemIndex", false}, {"Missing", false},  {"", false},      {"sqlite_master", false},
  };
  for (const auto& c : cases) EXPECT_EQ(db.isTableExist(c.name), c.exists) << c.name;
  EXPECT_TRUE(db.isTableExist(gbkName));
  // A prefix of a table's name does not match.
  EXPECT_FALSE(db.isTableExist("\xD6\xD0"));
}

// getLastInsertRowID returns an int holding only the low 32 bits: 2^32+1 gives 1, 2^32-1 gives -1,
// and 2^31 gives the lowest int.
TEST_F(Wrapper, LastInsertRowIdKeepsTheLow32Bits) {
  run(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, v)");
  const struct {
    long long rowid;
    int expected;
  } cases[] = {{4294967297LL, 1}, {4294967295LL, -1}, {2147483648LL, -2147483647 - 1}, {42, 42}};
  for (const auto& c : cases) {
    // Each rowid gets a fresh statement.
    SQLiteUtilExec insert = db.execPrepare("INSERT INTO t VALUES (?, 0)");
    ASSERT_EQ(insert.bind(1, c.rowid), SQLITE_OK);
    ASSERT_EQ(insert.execute(), 1);
    EXPECT_EQ(insert.getLastInsertRowID(), c.expected) << c.rowid;
  }
}

// Copying moves the statement: the source becomes invalid and the copy keeps stepping.
TEST_F(Wrapper, CopyingAStatementMovesIt) {
  run(db, "CREATE TABLE t(x); INSERT INTO t VALUES (1), (2);");
  SQLiteUtilExec a = db.execPrepare("SELECT x FROM t ORDER BY x");
  SQLiteUtilExec b(a);
  EXPECT_FALSE(a.isValid());
  ASSERT_TRUE(b.isValid());
  ASSERT_TRUE(b.nextRow());
  // The last insert was the two-row INSERT, whose second row has rowid 2.
  EXPECT_EQ(b.getLastInsertRowID(), 2);  // the connection came along

  SQLiteUtilExec c = db.execPrepare("SELECT 1");
  c = b;  // c's own statement is finalized, b's taken over mid-run
  EXPECT_FALSE(b.isValid());
  ASSERT_TRUE(c.nextRow());
  // b had already read row 1, so c carries on at row 2.
  EXPECT_EQ(c.getIntValue(0), 2);
  SQLiteUtilExec& alias = c;
  // Assigning a statement to itself keeps it rather than finalizing it.
  c = alias;
  EXPECT_TRUE(c.isValid());

  c = db.execQuery("SELECT 3");
  ASSERT_TRUE(c.nextRow());
  EXPECT_EQ(c.getIntValue(0), 3);
  // Assigning the empty statement finalizes the one c held.
  c = SQLiteUtilExec(nullptr);
  // Every statement was finalized exactly once: the connection closes.
  EXPECT_EQ(db.closeDB(), SQLITE_OK);
}

}  // namespace
