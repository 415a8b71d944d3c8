// The database wrapper: SQLiteUtilDB (a connection) and SQLiteUtilExec (a
// statement). Texts cross the interface as GBK and reach the engine as UTF-8;
// result codes pass through unchanged; without a handle no call reaches the
// engine.
#include <zelUtil/dbaccess/SQLiteUtil.h>

#include <zelUtil/common/ZELCommonTool.h>
#include <zelUtil/dbaccess/SQLiteCodec.h>

#include "dbaccess/keying/CodecApi.h"
#include "dbaccess/wrapper/SQLiteUtilRun.h"

#include <cstring>
#include <memory>

namespace zel {
namespace dbaccess {

namespace {

// The fixed SQL texts, built once at load.
const std::string kTableExistSql = "select count(*) from sqlite_master where type='table' and name=?;";
const std::string kBeginSql = "BEGIN EXCLUSIVE TRANSACTION;";
const std::string kCommitSql = "COMMIT TRANSACTION;";
const std::string kEndSql = "END TRANSACTION;";
const std::string kRollbackSql = "ROLLBACK TRANSACTION;";
const std::string kVacuumSql = "VACUUM;";

const char* const kVersion = "3.5.2";

using Buffer = std::unique_ptr<char[]>;

// The UTF-8 form of GBK text, up to its first zero byte.
Buffer toUtf8(const char* gbk) { return Buffer(ZELCommonTool::AnsiToUTF8(gbk)); }
Buffer toUtf8(const std::string& gbk) { return toUtf8(gbk.c_str()); }

int byteLength(const Buffer& text) { return static_cast<int>(std::strlen(text.get())); }

std::string toGbk(const std::string& utf8) {
  const Buffer gbk(ZELCommonTool::UTF8ToAnsi(utf8.c_str()));
  return std::string(gbk.get());
}

// The message for a failure with result rc: the connection's own when it has
// one, with the wrapper's text for SQLITE_NOTADB as runSql hands it out.
std::string messageFor(sqlite3* db, int rc) {
  if ((rc & 0xff) == SQLITE_NOTADB) return kNotADatabaseMessage;
  if (db != nullptr) return sqlite3_errmsg(db);
  return sqlite3_errstr(rc);
}

}  // namespace

// ---- SQLiteUtilExec --------------------------------------------------------

SQLiteUtilExec::SQLiteUtilExec()
    : m_pStmt(nullptr), m_pDB(nullptr), m_stepResult(SQLITE_OK), m_stepMessage(nullptr) {}

SQLiteUtilExec::SQLiteUtilExec(sqlite3_stmt* statement)
    : m_pStmt(statement), m_pDB(nullptr), m_stepResult(SQLITE_OK), m_stepMessage(nullptr) {}

SQLiteUtilExec::SQLiteUtilExec(sqlite3* connection, sqlite3_stmt* statement)
    : m_pStmt(statement), m_pDB(connection), m_stepResult(SQLITE_OK), m_stepMessage(nullptr) {}

SQLiteUtilExec::SQLiteUtilExec(const SQLiteUtilExec& other) : SQLiteUtilExec() { takeFrom(other); }

SQLiteUtilExec::SQLiteUtilExec(SQLiteUtilExec&& other) noexcept : SQLiteUtilExec() { takeFrom(other); }

SQLiteUtilExec::~SQLiteUtilExec() { release(); }

SQLiteUtilExec& SQLiteUtilExec::operator=(const SQLiteUtilExec& other) {
  if (this != &other) {
    release();
    takeFrom(other);
  }
  return *this;
}

void SQLiteUtilExec::takeFrom(const SQLiteUtilExec& other) {
  m_pStmt = other.m_pStmt;
  m_pDB = other.m_pDB;
  m_stepResult = other.m_stepResult;
  m_stepMessage = other.m_stepMessage;
  other.m_pStmt = nullptr;
  other.m_pDB = nullptr;
  other.m_stepResult = SQLITE_OK;
  other.m_stepMessage = nullptr;
}

SQLiteUtilExec& SQLiteUtilExec::operator=(SQLiteUtilExec&& other) noexcept {
  return *this = static_cast<const SQLiteUtilExec&>(other);
}

void SQLiteUtilExec::release() {
  sqlite3_finalize(m_pStmt);  // a null statement is a no-op
  m_pStmt = nullptr;
  m_pDB = nullptr;
  m_stepResult = SQLITE_OK;
  m_stepMessage = nullptr;
}

bool SQLiteUtilExec::isValid() const { return m_pStmt != nullptr; }
bool SQLiteUtilExec::isStmtValid() const { return m_pStmt != nullptr; }
bool SQLiteUtilExec::isDBValid() const { return m_pDB != nullptr; }

int SQLiteUtilExec::step() {
  bool invalidKey = false;
  m_stepResult = stepStatement(m_pStmt, &invalidKey);
  m_stepMessage = invalidKey ? kInvalidKeyMessage : nullptr;
  return m_stepResult;
}

bool SQLiteUtilExec::nextRow() {
  if (!isStmtValid()) return false;
  return step() == SQLITE_ROW;
}

int SQLiteUtilExec::execute() {
  if (!isStmtValid() || !isDBValid()) return SQLITE_ERROR;
  if (step() != SQLITE_DONE) return SQLITE_ERROR;
  const int changes = sqlite3_changes(m_pDB);
  sqlite3_reset(m_pStmt);
  return changes;
}

int SQLiteUtilExec::getIntValue(int column) {
  return isStmtValid() ? sqlite3_column_int(m_pStmt, column) : 0;
}

long long SQLiteUtilExec::getInt64Value(int column) {
  return isStmtValid() ? sqlite3_column_int64(m_pStmt, column) : 0;
}

const char* SQLiteUtilExec::getTextValue(int column) {
  if (!isStmtValid()) return nullptr;
  return reinterpret_cast<const char*>(sqlite3_column_text(m_pStmt, column));
}

std::string SQLiteUtilExec::getStringValue(int column) {
  const char* text = getTextValue(column);
  if (text == nullptr) return std::string();
  const Buffer gbk(ZELCommonTool::UTF8ToAnsi(text));
  return std::string(gbk.get());
}

int SQLiteUtilExec::bind(int parameter, int value) {
  return isStmtValid() ? sqlite3_bind_int(m_pStmt, parameter, value) : SQLITE_ERROR;
}

int SQLiteUtilExec::bind(int parameter, long long value) {
  return isStmtValid() ? sqlite3_bind_int64(m_pStmt, parameter, value) : SQLITE_ERROR;
}

int SQLiteUtilExec::bind(int parameter, const std::string& value) { return bind(parameter, value.c_str()); }

int SQLiteUtilExec::bind(int parameter, const char* value) {
  if (!isStmtValid()) return SQLITE_ERROR;
  if (value == nullptr) return sqlite3_bind_null(m_pStmt, parameter);
  const Buffer utf8 = toUtf8(value);
  return sqlite3_bind_text(m_pStmt, parameter, utf8.get(), -1, SQLITE_TRANSIENT);
}

int SQLiteUtilExec::getLastInsertRowID() {
  if (!isDBValid()) return 0;
  // The low 32 bits as a two's-complement int.
  return static_cast<int>(static_cast<unsigned int>(sqlite3_last_insert_rowid(m_pDB)));
}

int SQLiteUtilExec::getStepResult() const { return m_stepResult; }

std::string SQLiteUtilExec::getErrorMessageUTF8() const {
  if (m_stepResult == SQLITE_OK || m_stepResult == SQLITE_ROW || m_stepResult == SQLITE_DONE) return std::string();
  if (m_stepMessage != nullptr) return m_stepMessage;
  if ((m_stepResult & 0xff) == SQLITE_NOTADB || m_pStmt == nullptr) return messageFor(nullptr, m_stepResult);
  // The step's failure is still the connection's latest one: nothing of this
  // object's has called the engine since.
  return messageFor(sqlite3_db_handle(m_pStmt), m_stepResult);
}

std::string SQLiteUtilExec::getErrorMessage() const { return toGbk(getErrorMessageUTF8()); }

int SQLiteUtilExec::getColumnCount() { return isStmtValid() ? sqlite3_column_count(m_pStmt) : 0; }

std::string SQLiteUtilExec::getColumnNameUTF8(int column) {
  const char* name = isStmtValid() ? sqlite3_column_name(m_pStmt, column) : nullptr;
  return name ? std::string(name) : std::string();
}

std::string SQLiteUtilExec::getColumnName(int column) { return toGbk(getColumnNameUTF8(column)); }

int SQLiteUtilExec::getColumnType(int column) {
  return isStmtValid() ? sqlite3_column_type(m_pStmt, column) : SQLITE_NULL;
}

const void* SQLiteUtilExec::getBlobValue(int column) {
  return isStmtValid() ? sqlite3_column_blob(m_pStmt, column) : nullptr;
}

int SQLiteUtilExec::getColumnBytes(int column) { return isStmtValid() ? sqlite3_column_bytes(m_pStmt, column) : 0; }

int SQLiteUtilExec::bindUTF8(int parameter, const std::string& value) {
  if (!isStmtValid()) return SQLITE_ERROR;
  return sqlite3_bind_text64(m_pStmt, parameter, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// ---- SQLiteUtilDB ----------------------------------------------------------

SQLiteUtilDB::SQLiteUtilDB() : m_pDB(nullptr) {}

SQLiteUtilDB::SQLiteUtilDB(const SQLiteUtilDB& other) : m_pDB(other.m_pDB) {}

SQLiteUtilDB::~SQLiteUtilDB() {}

SQLiteUtilDB& SQLiteUtilDB::operator=(const SQLiteUtilDB& other) {
  m_pDB = other.m_pDB;
  return *this;
}

int SQLiteUtilDB::openDB(const std::string& path) { return openDBUTF8(toUtf8(path).get()); }

int SQLiteUtilDB::openDBUTF8(const std::string& path) {
  // The codec's layer by name: the connection keeps it whatever the process
  // makes its default meanwhile.
  const int rc =
      sqlite3_open_v2(path.c_str(), &m_pDB, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, codecVfsName());
  // Also for a failed open: the engine still hands out a handle, and a null
  // one (no memory) makes this a no-op.
  sqlite3_busy_timeout(m_pDB, 60000);
  return rc;
}

int SQLiteUtilDB::closeDB() {
  if (m_pDB == nullptr) return SQLITE_ERROR;
  const int rc = sqlite3_close(m_pDB);
  // Once closed, the handle is gone: later calls take the no-handle path
  // instead of touching freed memory. A busy connection stays open and held.
  if (rc == SQLITE_OK) m_pDB = nullptr;
  return rc;
}

int SQLiteUtilDB::setKey(const std::string& key) {
  if (m_pDB == nullptr) return SQLITE_ERROR;
  const Buffer utf8 = toUtf8(key);
  return sqlite3_key(m_pDB, utf8.get(), byteLength(utf8));
}

int SQLiteUtilDB::setKeyOld(const std::string& key) {
  if (m_pDB == nullptr) return SQLITE_ERROR;
  return sqlite3_key(m_pDB, key.data(), static_cast<int>(key.size()));
}

int SQLiteUtilDB::resetKey(const std::string& key) {
  if (m_pDB == nullptr) return SQLITE_ERROR;
  if (key.empty()) return sqlite3_rekey(m_pDB, nullptr, 0);
  const Buffer utf8 = toUtf8(key);
  return sqlite3_rekey(m_pDB, utf8.get(), byteLength(utf8));
}

int SQLiteUtilDB::resetKeyOld(const std::string& key) {
  if (m_pDB == nullptr) return SQLITE_ERROR;
  if (key.empty()) return sqlite3_rekey(m_pDB, nullptr, 0);
  return sqlite3_rekey(m_pDB, key.data(), static_cast<int>(key.size()));
}

int SQLiteUtilDB::createTable(const std::string& sql, char*& errorText) { return execute(sql, &errorText); }

int SQLiteUtilDB::execute(const std::string& sql, char** errorText) {
  if (m_pDB == nullptr) return SQLITE_ERROR;  // the error text is left as it is
  const Buffer utf8 = toUtf8(sql);
  return runSql(m_pDB, utf8.get(), errorText);
}

int SQLiteUtilDB::executeUTF8(const std::string& sql, char** errorText) {
  if (m_pDB == nullptr) return SQLITE_ERROR;
  return runSql(m_pDB, sql.c_str(), errorText);
}

SQLiteUtilExec SQLiteUtilDB::execQuery(const std::string& sql) {
  if (m_pDB == nullptr) return SQLiteUtilExec();
  return prepare(toUtf8(sql).get(), false);
}

SQLiteUtilExec SQLiteUtilDB::execPrepare(const std::string& sql) {
  // Without a handle the engine would refuse with SQLITE_MISUSE; the
  // no-handle rule answers first with the same empty object.
  if (m_pDB == nullptr) return SQLiteUtilExec();
  return prepare(toUtf8(sql).get(), true);
}

SQLiteUtilExec SQLiteUtilDB::execQueryUTF8(const std::string& sql) {
  if (m_pDB == nullptr) return SQLiteUtilExec();
  return prepare(sql.c_str(), false);
}

SQLiteUtilExec SQLiteUtilDB::execPrepareUTF8(const std::string& sql) {
  if (m_pDB == nullptr) return SQLiteUtilExec();
  return prepare(sql.c_str(), true);
}

// Prepares the first statement of the terminated UTF-8 text. Requires: a handle.
SQLiteUtilExec SQLiteUtilDB::prepare(const char* utf8, bool withConnection) {
  sqlite3_stmt* statement = nullptr;
  const char* rest = nullptr;
  const int rc = sqlite3_prepare_v2(m_pDB, utf8, static_cast<int>(std::strlen(utf8)), &statement, &rest);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(statement);
    return SQLiteUtilExec();
  }
  return SQLiteUtilExec(withConnection ? m_pDB : nullptr, statement);
}

std::string SQLiteUtilDB::getErrorMessageUTF8() const {
  if (m_pDB == nullptr) return std::string();
  const int rc = sqlite3_errcode(m_pDB);
  return rc == SQLITE_OK ? std::string() : messageFor(m_pDB, rc);
}

std::string SQLiteUtilDB::getErrorMessage() const { return toGbk(getErrorMessageUTF8()); }

std::size_t SQLiteUtilDB::findStatementEnd(const std::string& sql, std::size_t from) {
  // A statement is complete only at a ';' (the engine's rule), so each one
  // from the start is tried in turn with the text up to it. Each try reads
  // one statement's text only, which keeps long scripts linear.
  std::string candidate;
  for (std::size_t semi = sql.find(';', from); semi != std::string::npos; semi = sql.find(';', semi + 1)) {
    candidate.assign(sql, from, semi + 1 - from);
    if (sqlite3_complete(candidate.c_str())) return semi + 1;
  }
  return std::string::npos;
}

int SQLiteUtilDB::beginTransaction() {
  char* error = nullptr;
  const int rc = execute(kBeginSql, &error);
  sqlite3_free(error);
  return rc;
}

int SQLiteUtilDB::commit() {
  char* error = nullptr;
  const int rc = execute(kCommitSql, &error);
  sqlite3_free(error);
  return rc;
}

int SQLiteUtilDB::endTransaction() {
  char* error = nullptr;
  const int rc = execute(kEndSql, &error);
  sqlite3_free(error);
  return rc;
}

int SQLiteUtilDB::rollback() {
  char* error = nullptr;
  const int rc = execute(kRollbackSql, &error);
  sqlite3_free(error);
  return rc;
}

void SQLiteUtilDB::vacuum() { execute(kVacuumSql, nullptr); }

bool SQLiteUtilDB::isTableExist(const std::string& table) {
  if (m_pDB == nullptr) return false;
  const Buffer name = toUtf8(table);
  SQLiteUtilExec query = execQuery(kTableExistSql);
  if (!query.isValid()) return false;
  // The name is already UTF-8: bound directly, not through the GBK binder.
  if (sqlite3_bind_text(query.m_pStmt, 1, name.get(), -1, SQLITE_TRANSIENT) != SQLITE_OK) return false;
  return sqlite3_step(query.m_pStmt) == SQLITE_ROW && sqlite3_column_int(query.m_pStmt, 0) > 0;
}

std::string SQLiteUtilDB::getVersion() const { return kVersion; }

bool SQLiteUtilDB::isDBValid() const { return m_pDB != nullptr; }

}  // namespace dbaccess
}  // namespace zel
