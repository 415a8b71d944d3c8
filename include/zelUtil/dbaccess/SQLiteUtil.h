// A thin wrapper over the SQLite engine: SQLiteUtilDB holds one connection,
// SQLiteUtilExec one prepared statement.
//
// Every text at this interface is GBK (code page 936): file names, keys, SQL,
// bound values and getStringValue's result. The engine sees UTF-8 only; the
// wrapper converts on the way in and out. Result codes are the engine's own,
// passed through unchanged. An object without a connection or a statement
// answers 1 (SQLITE_ERROR), false, 0 or an empty object and never calls the
// engine.
//
// The error text that createTable and execute hand out is allocated by the
// engine; the caller releases it with sqlite3_free.
#ifndef ZELUTIL_DBACCESS_SQLITEUTIL_H
#define ZELUTIL_DBACCESS_SQLITEUTIL_H

#include <zelUtil/zelExport.h>

#include <sqlite3.h>

#include <cstddef>
#include <string>

namespace zel {
namespace dbaccess {

class SQLiteUtilDB;

// One prepared statement. The object owns its statement and finalizes it when
// destroyed. Copying transfers ownership: the source gives up its statement,
// so a statement is never finalized twice. The connection member is borrowed;
// only objects from SQLiteUtilDB::execPrepare or the two-handle constructor
// have one, and only they can execute() or report the last inserted row id.
class ZEL_API SQLiteUtilExec {
 public:
  explicit SQLiteUtilExec(sqlite3_stmt* statement);
  SQLiteUtilExec(sqlite3* connection, sqlite3_stmt* statement);
  // Transfers the statement out of other, which is left empty.
  SQLiteUtilExec(const SQLiteUtilExec& other);
  SQLiteUtilExec(SQLiteUtilExec&& other) noexcept;
  ~SQLiteUtilExec();
  // Finalizes the statement held so far, then takes both members of other,
  // which is left empty.
  SQLiteUtilExec& operator=(const SQLiteUtilExec& other);
  SQLiteUtilExec& operator=(SQLiteUtilExec&& other) noexcept;

  // True when a statement is held.
  bool isValid() const;

  // Steps once; true when a row is ready. The end of the rows and every error
  // both give false.
  bool nextRow();

  // Steps a statement that returns no rows. Returns the connection's change
  // count and resets the statement for the next bind and run, or 1 when there
  // is no statement or connection or the step did not finish (a row or an
  // error; the statement then keeps its state).
  int execute();

  // Column readers (column 0-based). SQL NULL reads as 0, 0, null and "";
  // so does everything on an object without a statement. getTextValue's
  // buffer is the engine's UTF-8 text, valid until the statement moves on.
  int getIntValue(int column);
  long long getInt64Value(int column);
  const char* getTextValue(int column);
  std::string getStringValue(int column);

  // Binders (parameter 1-based); text is GBK, bound up to its first zero byte
  // and copied by the engine at once. 1 without a statement.
  int bind(int parameter, int value);
  int bind(int parameter, long long value);
  int bind(int parameter, const std::string& value);
  int bind(int parameter, const char* value);

  // The low 32 bits of the connection's last inserted row id; 0 without a
  // connection member.
  int getLastInsertRowID();

  // ---- results, columns and UTF-8 text --------------------------------------

  // What the most recent step gave: SQLITE_ROW, SQLITE_DONE or an error code.
  // SQLITE_OK before the first step. After nextRow() returns false this tells
  // the end of the rows (SQLITE_DONE) from a failure (anything else).
  int getStepResult() const;
  // Why the most recent step failed, as the engine tells it; "" when it did
  // not. GBK, or the engine's UTF-8 for the UTF8 form.
  std::string getErrorMessage() const;
  std::string getErrorMessageUTF8() const;

  // The number of columns a row of this statement has (0 for a statement
  // that returns none, and without a statement).
  int getColumnCount();
  // A result column's name as the statement gives it (its AS alias, or the
  // expression's text); "" outside the columns and without a statement.
  std::string getColumnName(int column);      // GBK
  std::string getColumnNameUTF8(int column);  // the engine's UTF-8

  // The storage class of a column of the current row: SQLITE_INTEGER,
  // SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL (also without a
  // statement).
  int getColumnType(int column);
  // A column's bytes as a blob (null for an empty blob or SQL NULL) and its
  // size in bytes. Read the bytes first: like getTextValue's, the buffer
  // stays valid until the statement moves on.
  const void* getBlobValue(int column);
  int getColumnBytes(int column);

  // Binds UTF-8 text as it is, every byte of it (inner zero bytes included),
  // copied by the engine at once. 1 without a statement.
  int bindUTF8(int parameter, const std::string& value);

 private:
  friend class SQLiteUtilDB;

  SQLiteUtilExec();
  bool isStmtValid() const;
  bool isDBValid() const;
  // Steps the statement and records the result; an ATTACH statement gets its
  // KEY value handed to the codec first.
  int step();
  void release();
  void takeFrom(const SQLiteUtilExec& other);

  // Mutable because copying moves: a copy takes these from its source.
  mutable sqlite3_stmt* m_pStmt;
  mutable sqlite3* m_pDB;
  // The result of the most recent step, and the message of a failure the
  // wrapper itself decided (an ATTACH with an unusable KEY value), which the
  // connection does not hold.
  mutable int m_stepResult;
  mutable const char* m_stepMessage;
};

// One database connection. The object does not own it: copies share the
// handle, destruction leaves it open, and only closeDB closes it. After a
// successful closeDB the object holds no handle again.
class ZEL_API SQLiteUtilDB {
 public:
  SQLiteUtilDB();
  SQLiteUtilDB(const SQLiteUtilDB& other);
  ~SQLiteUtilDB();
  SQLiteUtilDB& operator=(const SQLiteUtilDB& other);

  // Opens (creating it when missing) the database at path, read-write, with a
  // 60000 ms busy timeout. A handle is stored even when the open fails, and
  // must then still be closed with closeDB. A handle held before is replaced,
  // not closed.
  int openDB(const std::string& path);
  // SQLITE_BUSY, with the connection left open and usable, while statements
  // of it are alive.
  int closeDB();

  // The main database's key: setKey passes the UTF-8 form of the GBK text,
  // setKeyOld the string's own bytes. An empty key leaves the database as it is.
  int setKey(const std::string& key);
  int setKeyOld(const std::string& key);
  // Rewrites the database under a new key; an empty key removes the
  // encryption. resetKey passes UTF-8, resetKeyOld the string's own bytes.
  int resetKey(const std::string& key);
  int resetKeyOld(const std::string& key);

  // Run every statement of sql in turn, stopping at the first error. On
  // failure errorText receives the engine's message (release it with
  // sqlite3_free); on success it is set to null. execute accepts a null
  // errorText; createTable always asks for the message.
  int createTable(const std::string& sql, char*& errorText);
  int execute(const std::string& sql, char** errorText);

  // Prepare the first statement of sql. On failure the object is not valid
  // and the connection's error message holds the reason. execPrepare's object
  // also carries the connection, for execute() and getLastInsertRowID().
  SQLiteUtilExec execQuery(const std::string& sql);
  SQLiteUtilExec execPrepare(const std::string& sql);

  int beginTransaction();  // takes the exclusive lock at once
  int commit();
  int endTransaction();
  int rollback();
  void vacuum();

  // True when a table (not a view or index) of exactly that name exists.
  bool isTableExist(const std::string& table);

  // ---- the UTF-8 path --------------------------------------------------------
  // The same operations with paths and SQL in UTF-8, handed to the engine as
  // they are, so text that GBK cannot hold passes too. Results of the
  // statements read as UTF-8 through getTextValue and the UTF8 accessors.
  int openDBUTF8(const std::string& path);
  int executeUTF8(const std::string& sql, char** errorText);
  SQLiteUtilExec execQueryUTF8(const std::string& sql);
  SQLiteUtilExec execPrepareUTF8(const std::string& sql);

  // The connection's message for its most recent failure, for instance why
  // execPrepare gave an object that is not valid. GBK, or UTF-8.
  std::string getErrorMessage() const;
  std::string getErrorMessageUTF8() const;

  // Where the first complete SQL statement of sql at or after from ends: the
  // offset just past its terminating ';', as the engine's own rules for
  // complete statements decide (quotes, comments and trigger bodies
  // included). std::string::npos when the rest holds no complete statement
  // yet. sql is UTF-8: GBK's second bytes can pass for quotes.
  static std::size_t findStatementEnd(const std::string& sql, std::size_t from);

  // The engine version this wrapper reports: always "3.5.2".
  std::string getVersion() const;
  // True when a handle is held.
  bool isDBValid() const;

 private:
  SQLiteUtilExec prepare(const char* utf8, bool withConnection);

  sqlite3* m_pDB;
};

}  // namespace dbaccess
}  // namespace zel

#endif  // ZELUTIL_DBACCESS_SQLITEUTIL_H
