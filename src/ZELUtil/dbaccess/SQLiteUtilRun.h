// How the wrapper runs SQL: statement by statement, the way sqlite3_exec does,
// with every step of an ATTACH statement preceded by handing its KEY value to
// the codec (the engine parses the KEY clause but drops its value).
#ifndef ZELUTIL_DBACCESS_SQLITEUTILRUN_H
#define ZELUTIL_DBACCESS_SQLITEUTILRUN_H

#include <sqlite3.h>

#include <string>

namespace zel {
namespace dbaccess {

// The message for SQLITE_NOTADB that the wrapper hands out.
extern const char* const kNotADatabaseMessage;
// The message of an ATTACH whose KEY value is an integer or a real.
extern const char* const kInvalidKeyMessage;

// What an ATTACH statement's KEY clause asks for.
struct AttachKey {
  enum Kind {
    NotAttach,  // the statement is no ATTACH
    Inherit,    // no KEY clause, or a NULL value: the main database's keys
    Plain,      // an empty text or blob
    Bytes,      // a text or blob: bytes is the password
    Invalid,    // an integer or real value: the ATTACH must fail
    Unknown,    // the value could not be worked out; the engine's step reports why
  };
  Kind kind = NotAttach;
  std::string bytes;
};

// True when the first token of the UTF-8 SQL text is the keyword ATTACH.
bool isAttachSql(const char* sql);

// True when the UTF-8 SQL text is a PRAGMA that gives a key
// ("PRAGMA key = ...", "PRAGMA main.key(...)").
bool isKeyPragmaSql(const char* sql);

// Works out the KEY value of a prepared ATTACH statement, with its
// parameters as they are bound now. A KEY expression other than a literal is
// evaluated on evaluator (a private connection: an expression that reads
// tables is refused as Unknown), or on the statement's own connection when
// that is null; the statement's bound values are lent to the evaluation and
// given back. An expression whose value the engine's own evaluation could not
// share (random, the time, the connection's counters) is Unknown. Requires:
// statement not null, and not being stepped by another thread.
AttachKey attachKeyOf(sqlite3_stmt* statement, sqlite3* evaluator = nullptr);

// True when the UTF-8 SQL text is "VACUUM [schema] INTO ..."; *schema (when
// given) receives the schema it copies, "main" when none is named.
bool isVacuumIntoSql(const char* sql, std::string* schema);

// True when the UTF-8 SQL text is the ATTACH that the engine runs for VACUUM
// INTO's copy ("ATTACH 'file' AS vacuum_db").
bool isEngineVacuumAttach(const char* sql);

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
