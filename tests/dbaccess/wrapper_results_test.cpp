// The wrapper's reporting of results and its UTF-8 path: the end of the rows
// told from a failure, column names and types from the statement, SQL and
// values that GBK cannot hold, and statement ends found by the engine's rules.
#include "wrapper_fixture.h"

#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using zel::dbaccess::SQLiteUtilDB;
using zel::dbaccess::SQLiteUtilExec;
using zeltest::ScratchDir;

class WrapperResults : public ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    ASSERT_EQ(db_.openDB(path("r.db")), SQLITE_OK);
  }
  void TearDown() override {
    db_.closeDB();
    ScratchDir::TearDown();
  }
  SQLiteUtilDB db_;
};

// Steps q to its end; returns the rows read.
int drain(SQLiteUtilExec& q) {
  int rows = 0;
  while (q.nextRow()) ++rows;
  return rows;
}

TEST_F(WrapperResults, StepResultTellsTheEndOfTheRowsFromAFailure) {
  SQLiteUtilExec ok = db_.execQuery("SELECT 1 UNION ALL SELECT 2");
  EXPECT_EQ(ok.getStepResult(), SQLITE_OK);  // not stepped yet
  EXPECT_EQ(drain(ok), 2);
  EXPECT_EQ(ok.getStepResult(), SQLITE_DONE);
  EXPECT_EQ(ok.getErrorMessageUTF8(), "");

  // The second row overflows: one row, then an error where the end would be.
  SQLiteUtilExec bad = db_.execQuery("SELECT 1 AS a UNION ALL SELECT abs(-9223372036854775807-1)");
  EXPECT_EQ(drain(bad), 1);
  EXPECT_EQ(bad.getStepResult(), SQLITE_ERROR);
  EXPECT_EQ(bad.getErrorMessageUTF8(), "integer overflow");

  // The result moves with the statement, and execute() records its step too.
  SQLiteUtilExec moved(std::move(bad));
  EXPECT_EQ(moved.getStepResult(), SQLITE_ERROR);
  EXPECT_EQ(bad.getStepResult(), SQLITE_OK);
  zeltest::run(db_, "CREATE TABLE t(x UNIQUE)");
  SQLiteUtilExec insert = db_.execPrepare("INSERT INTO t VALUES(1)");
  EXPECT_EQ(insert.execute(), 1);
  EXPECT_EQ(insert.getStepResult(), SQLITE_DONE);
  EXPECT_EQ(insert.execute(), 1);  // the same value as a failure...
  EXPECT_EQ(insert.getStepResult(), SQLITE_CONSTRAINT);  // ...told apart here
}

TEST_F(WrapperResults, NotADatabaseIsReportedWithTheWrappersMessage) {
  std::ofstream(path("text.db")) << "this is a text file, long enough to have a header of sorts\n";
  SQLiteUtilDB text;
  ASSERT_EQ(text.openDB(path("text.db")), SQLITE_OK);
  // Reading the schema is the first read of the file: the prepare fails.
  EXPECT_FALSE(text.execQuery("SELECT count(*) FROM sqlite_master").isValid());
  EXPECT_EQ(text.getErrorMessageUTF8(), "file is encrypted or is not a database");
  EXPECT_EQ(text.closeDB(), SQLITE_OK);
  EXPECT_EQ(text.getErrorMessageUTF8(), "");  // no connection, no message
}

TEST_F(WrapperResults, ColumnsComeFromTheStatement) {
  SQLiteUtilExec q = db_.execQueryUTF8(
      "SELECT 1 AS \"数\", 2.5 AS r, 'x' AS t, x'00ff' AS b, NULL AS n, 'ok' || 'ay'");
  ASSERT_TRUE(q.isValid());
  ASSERT_EQ(q.getColumnCount(), 6);
  EXPECT_EQ(q.getColumnNameUTF8(0), "数");
  EXPECT_EQ(q.getColumnName(0), "\xCA\xFD");  // GBK
  EXPECT_EQ(q.getColumnNameUTF8(5), "'ok' || 'ay'");
  EXPECT_EQ(q.getColumnNameUTF8(6), "");
  ASSERT_TRUE(q.nextRow());
  const std::vector<int> types{SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB, SQLITE_NULL, SQLITE_TEXT};
  for (int c = 0; c < 6; ++c) EXPECT_EQ(q.getColumnType(c), types[static_cast<size_t>(c)]) << c;
  const auto* blob = static_cast<const unsigned char*>(q.getBlobValue(3));
  ASSERT_EQ(q.getColumnBytes(3), 2);
  EXPECT_EQ(blob[0], 0x00);
  EXPECT_EQ(blob[1], 0xFF);

  SQLiteUtilExec none = db_.execQuery("CREATE TABLE c(x)");
  EXPECT_EQ(none.getColumnCount(), 0);
  SQLiteUtilExec empty = db_.execQuery("");
  EXPECT_EQ(empty.getColumnCount(), 0);
  EXPECT_EQ(empty.getColumnType(0), SQLITE_NULL);
  EXPECT_EQ(empty.getColumnNameUTF8(0), "");
}

TEST_F(WrapperResults, Utf8PathCarriesTextGbkCannotHold) {
  ZEL_SKIP_WITHOUT_PEERS();
  const std::string snowman = "\xE2\x98\x83 \xF0\x9F\x98\x80";  // ☃ 😀: no GBK form
  char* error = nullptr;
  ASSERT_EQ(db_.executeUTF8("CREATE TABLE \"" + snowman + "\"(v)", &error), SQLITE_OK) << error;
  SQLiteUtilExec insert = db_.execPrepareUTF8("INSERT INTO \"" + snowman + "\" VALUES(?)");
  ASSERT_TRUE(insert.isValid());
  ASSERT_EQ(insert.bindUTF8(1, std::string("a\0b", 3) + snowman), SQLITE_OK);
  EXPECT_EQ(insert.execute(), 1);
  SQLiteUtilExec q = db_.execQueryUTF8("SELECT v, length(CAST(v AS BLOB)) FROM \"" + snowman + "\"");
  ASSERT_TRUE(q.nextRow());
  EXPECT_EQ(q.getInt64Value(1), 3 + static_cast<long long>(snowman.size()));
  EXPECT_EQ(std::string(static_cast<const char*>(q.getBlobValue(0)), static_cast<size_t>(q.getColumnBytes(0))),
            std::string("a\0b", 3) + snowman);
  // The same table through the sqlite3 shell.
  q = SQLiteUtilExec(nullptr);
  EXPECT_EQ(zeltest::sqliteShell(path("r.db"), "SELECT name FROM sqlite_master"), snowman);

  // A failed prepare leaves its reason on the connection.
  EXPECT_FALSE(db_.execQueryUTF8("SELECT * FROM \"没有\"").isValid());
  EXPECT_EQ(db_.getErrorMessageUTF8(), "no such table: 没有");
  EXPECT_EQ(db_.getErrorMessage(), "no such table: \xC3\xBB\xD3\xD0");

  SQLiteUtilDB utf8Name;
  ASSERT_EQ(utf8Name.openDBUTF8(path(snowman + ".db")), SQLITE_OK);
  EXPECT_EQ(utf8Name.executeUTF8("CREATE TABLE t(x)", nullptr), SQLITE_OK);
  utf8Name.closeDB();
  EXPECT_TRUE(std::filesystem::exists(dir_ / std::filesystem::u8path(snowman + ".db")));
}

TEST(WrapperStatementEnd, FollowsTheEnginesRules) {
  const std::string trigger =
      "CREATE TRIGGER tr AFTER INSERT ON t BEGIN "
      "UPDATE t SET x = CASE WHEN new.x > 0 THEN 1 ELSE 0 END; "
      "INSERT INTO log VALUES('a;b'); END;";
  const struct {
    std::string sql;
    std::vector<size_t> ends;  // every statement end in turn
  } cases[] = {
      {"SELECT 1; SELECT 2;", {9, 19}},
      {"SELECT ';'; -- ; comment\nSELECT \"a;\";", {11, 37}},
      {"SELECT 1 /* ; */ ;", {18}},
      {trigger + " SELECT 1;", {trigger.size(), trigger.size() + 10}},
      {"SELECT 'unterminated;", {}},
      {"SELECT 1", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    std::vector<size_t> ends;
    for (size_t from = 0, end; (end = SQLiteUtilDB::findStatementEnd(c.sql, from)) != std::string::npos; from = end)
      ends.push_back(end);
    EXPECT_EQ(ends, c.ends) << c.sql;
  }
}

}  // namespace
