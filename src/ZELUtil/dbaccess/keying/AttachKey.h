// The KEY value of ATTACH, read from SQL: what a statement's KEY clause asks
// for, and how the statements that give a database file its key are told
// apart. Both users of a KEY value sit above this: the wrapper, which arms the
// value before it steps an ATTACH, and the keying code, which reads the
// running statement of a caller's own connection when a file it attached
// learns its connection.
//
// The engine's grammar is followed by a tokenizer of its lexical rules
// (blanks, comments, strings, quoted names, blobs, numbers, parameters) that
// finds keywords at the top level of one statement; a KEY value whose reading
// is not certain is Unknown, which the keying code refuses.
#ifndef ZELUTIL_DBACCESS_ATTACHKEY_H
#define ZELUTIL_DBACCESS_ATTACHKEY_H

#include <sqlite3.h>

#include <string>

namespace zel {
namespace dbaccess {

// The message of an ATTACH whose KEY value is an integer or a real.
extern const char* const kInvalidKeyMessage;

// What an ATTACH statement's KEY clause asks for: the one type of an attach
// key, from the SQL reader to the codec. Its bytes are wiped when it goes.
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

  AttachKey() = default;
  AttachKey(Kind k, std::string b = std::string()) : kind(k), bytes(std::move(b)) {}
  AttachKey(const AttachKey&) = default;
  AttachKey(AttachKey&&) = default;
  AttachKey& operator=(const AttachKey& other);
  AttachKey& operator=(AttachKey&& other) noexcept;
  ~AttachKey();
};

// True when the first token of the UTF-8 SQL text is the keyword ATTACH.
bool isAttachSql(const char* sql);

// True when the UTF-8 SQL text is a PRAGMA that gives a key
// ("PRAGMA key = ...", "PRAGMA main.key(...)", and the hexkey and textkey
// spellings).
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

}  // namespace dbaccess
}  // namespace zel

#endif  // ZELUTIL_DBACCESS_ATTACHKEY_H
