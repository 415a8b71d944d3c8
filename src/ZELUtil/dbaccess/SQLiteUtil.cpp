// The database wrapper: SQLiteUtilDB (a connection) and SQLiteUtilExec (a
// statement). Texts cross the interface as GBK and reach the engine as UTF-8;
// result codes pass through unchanged; without a handle no call reaches the
// engine.
#include <zelUtil/dbaccess/SQLiteUtil.h>

#include <zelUtil/common/ZELCommonTool.h>
#include <zelUtil/dbaccess/SQLiteCodec.h>

#include "dbaccess/CodecApi.h"
#include "dbaccess/SQLiteUtilRun.h"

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

}  // namespace

// ---- SQLiteUtilExec --------------------------------------------------------

SQLiteUtilExec::SQLiteUtilExec() : m_pStmt(nullptr), m_pDB(nullptr) {}

SQLiteUtilExec::SQLiteUtilExec(sqlite3_stmt* statement) : m_pStmt(statement), m_pDB(nullptr) {}

SQLiteUtilExec::SQLiteUtilExec(sqlite3* connection, sqlite3_stmt* statement)
    : m_pStmt(statement), m_pDB(connection) {}

SQLiteUtilExec::SQLiteUtilExec(const SQLiteUtilExec& other) : m_pStmt(other.m_pStmt), m_pDB(other.m_pDB) {
  other.m_pStmt = nullptr;
  other.m_pDB = nullptr;
}

SQLiteUtilExec::SQLiteUtilExec(SQLiteUtilExec&& other) noexcept : m_pStmt(other.m_pStmt), m_pDB(other.m_pDB) {
  other.m_pStmt = nullptr;
  other.m_pDB = nullptr;
}

SQLiteUtilExec::~SQLiteUtilExec() { release(); }

SQLiteUtilExec& SQLiteUtilExec::operator=(const SQLiteUtilExec& other) {
  if (this != &other) {
    release();
    m_pStmt = other.m_pStmt;
    m_pDB = other.m_pDB;
    other.m_pStmt = nullptr;
    other.m_pDB = nullptr;
  }
  return *this;
}

SQLiteUtilExec& SQLiteUtilExec::operator=(SQLiteUtilExec&& other) noexcept {
  return *this = static_cast<const SQLiteUtilExec&>(other);
}

void SQLiteUtilExec::release() {
  sqlite3_finalize(m_pStmt);  // a null statement is a no-op
  m_pStmt = nullptr;
  m_pDB = nullptr;
}

bool SQLiteUtilExec::isValid() const { return m_pStmt != nullptr; }
bool SQLiteUtilExec::isStmtValid() const { return m_pStmt != nullptr; }
bool SQLiteUtilExec::isDBValid() const { return m_pDB != nullptr; }

int SQLiteUtilExec::step() { return stepStatement(m_pStmt); }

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

// ---- SQLiteUtilDB ----------------------------------------------------------

SQLiteUtilDB::SQLiteUtilDB() : m_pDB(nullptr) {}

SQLiteUtilDB::SQLiteUtilDB(const SQLiteUtilDB& other) : m_pDB(other.m_pDB) {}

SQLiteUtilDB::~SQLiteUtilDB() {}

SQLiteUtilDB& SQLiteUtilDB::operator=(const SQLiteUtilDB& other) {
  m_pDB = other.m_pDB;
  return *this;
}

int SQLiteUtilDB::openDB(const std::string& path) {
  const Buffer utf8 = toUtf8(path);
  ensureCodecVfs();
  const int rc = sqlite3_open_v2(utf8.get(), &m_pDB, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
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

SQLiteUtilExec SQLiteUtilDB::execQuery(const std::string& sql) {
  SQLiteUtilExec result = execPrepare(sql);
  result.m_pDB = nullptr;
  return result;
}

SQLiteUtilExec SQLiteUtilDB::execPrepare(const std::string& sql) {
  // Without a handle the engine would refuse with SQLITE_MISUSE; the
  // no-handle rule answers first with the same empty object.
  if (m_pDB == nullptr) return SQLiteUtilExec();
  const Buffer utf8 = toUtf8(sql);
  sqlite3_stmt* statement = nullptr;
  const char* rest = nullptr;
  const int rc = sqlite3_prepare_v2(m_pDB, utf8.get(), byteLength(utf8), &statement, &rest);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(statement);
    return SQLiteUtilExec();
  }
  return SQLiteUtilExec(m_pDB, statement);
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
