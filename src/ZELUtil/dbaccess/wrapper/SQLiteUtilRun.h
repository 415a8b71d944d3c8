// How the wrapper runs SQL: statement by statement, the way sqlite3_exec does,
// with every step of an ATTACH statement preceded by handing its KEY value to
// the codec (the engine parses the KEY clause but drops its value).
#ifndef ZELUTIL_DBACCESS_SQLITEUTILRUN_H
#define ZELUTIL_DBACCESS_SQLITEUTILRUN_H

#include <sqlite3.h>

#include "dbaccess/keying/AttachKey.h"

namespace zel {
namespace dbaccess {

// The message for SQLITE_NOTADB that the wrapper hands out.
extern const char* const kNotADatabaseMessage;
// Steps statement once. For an ATTACH, the KEY value is worked out and armed
// for the codec before the step and disarmed after it, all under the
// connection's mutex, so another thread's ATTACH cannot take the key; an
// integer or real KEY value returns SQLITE_ERROR without stepping, with
// *invalidKey set (when given). A PRAGMA key that has run is followed by the
// settings a keyed connection needs. Requires: statement not null.
int stepStatement(sqlite3_stmt* statement, bool* invalidKey = nullptr);

// Runs every statement of the UTF-8 text in turn, stopping at the first
// error, with the results of sqlite3_exec (no row callback). With errorText
// given, it receives null on success and on failure a copy of the error
// message allocated by the engine (released with sqlite3_free), the engine's
// SQLITE_NOTADB text replaced by kNotADatabaseMessage. Requires: db not null.
int runSql(sqlite3* db, const char* sql, char** errorText);

}  // namespace dbaccess
}  // namespace zel

#endif  // ZELUTIL_DBACCESS_SQLITEUTILRUN_H
