// Running SQL for the wrapper: the sqlite3_exec loop, with the KEY value of
// each ATTACH statement handed to the codec before the statement is stepped.
//
// The engine accepts "ATTACH file AS name KEY value" but evaluates the value
// only to drop it. So before an ATTACH is stepped, the wrapper reads the KEY
// value (AttachKey.h) on the same connection, with the statement's bound
// values, and arms it for the codec, which keys the file the step then opens.
#include "dbaccess/wrapper/SQLiteUtilRun.h"

#include "dbaccess/keying/AttachKey.h"
#include "dbaccess/keying/CodecApi.h"
#include "dbaccess/keying/ConnectionLock.h"


namespace zel {
namespace dbaccess {

const char* const kNotADatabaseMessage = "file is encrypted or is not a database";

int stepStatement(sqlite3_stmt* statement, bool* invalidKey) {
  if (invalidKey) *invalidKey = false;
  const char* text = sqlite3_sql(statement);
  if (!isAttachSql(text)) {
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE && isKeyPragmaSql(text)) settleKeyedConnection(sqlite3_db_handle(statement));
    return rc;
  }

  sqlite3* db = sqlite3_db_handle(statement);
  ConnectionLock lock(db);
  const AttachKey key = attachKeyOf(statement);
  if (key.kind == AttachKey::Invalid) {
    if (invalidKey) *invalidKey = true;
    return SQLITE_ERROR;
  }
  // An unclear value is not armed: the codec's own reading refuses it.
  const bool armed = key.kind != AttachKey::Unknown && key.kind != AttachKey::NotAttach;
  if (armed) setPendingAttachKey(db, key);
  const int rc = sqlite3_step(statement);
  if (armed) clearPendingAttachKey(db);
  return rc;
}

int runSql(sqlite3* db, const char* sql, char** errorText) {
  if (errorText) *errorText = nullptr;
  ConnectionLock lock(db);
  int rc = SQLITE_OK;
  bool invalidKey = false;
  const char* rest = sql ? sql : "";
  while (rc == SQLITE_OK && *rest != '\0') {
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    rc = sqlite3_prepare_v2(db, rest, -1, &st, &tail);
    if (rc != SQLITE_OK) break;
    if (st == nullptr) {  // only blanks or a comment
      if (tail == nullptr || tail == rest) break;
      rest = tail;
      continue;
    }
    int step;
    do {
      step = stepStatement(st, &invalidKey);
    } while (step == SQLITE_ROW);
    rc = sqlite3_finalize(st);
    if (invalidKey) rc = SQLITE_ERROR;
    rest = tail ? tail : "";
  }
  if (rc != SQLITE_OK && errorText != nullptr) {
    const char* message = invalidKey                       ? kInvalidKeyMessage
                          : (rc & 0xff) == SQLITE_NOTADB ? kNotADatabaseMessage
                                                         : sqlite3_errmsg(db);
    *errorText = sqlite3_mprintf("%s", message);
    if (*errorText == nullptr) rc = SQLITE_NOMEM;
  }
  return rc;
}

}  // namespace dbaccess
}  // namespace zel
