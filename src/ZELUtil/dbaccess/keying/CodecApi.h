// What the database wrapper needs from the page codec layer.
#ifndef ZELUTIL_DBACCESS_CODECAPI_H
#define ZELUTIL_DBACCESS_CODECAPI_H

#include <zelUtil/dbaccess/SQLiteCodec.h>

#include "dbaccess/keying/AttachKey.h"

struct sqlite3;
struct sqlite3_vfs;

namespace zel {
namespace dbaccess {

// Registers the codec's file layer as the process's default VFS, once. Called
// before a connection is opened; connections opened with no VFS name then pass
// through it. Safe to call from several threads.
void ensureCodecVfs();

// The name of the codec's file layer, for a connection that must keep it
// whatever the process's default is; registers the layer first.
const char* codecVfsName();

// The VFS the layer forwards to, and a way to put another one there (a layer
// of the caller's own that wraps codecBaseVfs(), for tests that watch what
// reaches the disk). Files opened before the change keep their own.
// REQUIRES: no other thread opens a file meanwhile.
sqlite3_vfs* codecBaseVfs();
void placeBelowCodec(sqlite3_vfs* layer);

// Gives database number i of connection db (0 main, 2 onwards attached; the
// temporary database 1 is never keyed) its codec: a password of length > 0
// bytes, no key (nothing changes), or, for an attached database, a negative
// length to take the main database's keys. Always SQLITE_OK.
int attachCodec(sqlite3* db, int i, const void* key, int length);

// Arms key, read from an ATTACH statement the engine is about to run (its
// KEY value, which the engine drops), for the next database file connection
// db attaches: Inherit takes the main database's keys, Plain none, Bytes
// those bytes. The wrapper calls it just before it steps an ATTACH statement
// and calls clearPendingAttachKey right after the step, whatever its outcome.
void setPendingAttachKey(sqlite3* db, const AttachKey& key);
void clearPendingAttachKey(sqlite3* db);

// True when a statement of connection db is being stepped (started and not
// yet reset): keying refuses then.
bool statementRunning(sqlite3* db);

// Makes the settings a keyed main database needs (1024-byte pages for a new,
// empty file; temporary storage in memory) once SQL may run again after its
// key arrived through PRAGMA key, which the engine handles inside its own
// parsing, where no statement can be run. Does nothing for a plain database.
void settleKeyedConnection(sqlite3* db);

}  // namespace dbaccess
}  // namespace zel

#endif  // ZELUTIL_DBACCESS_CODECAPI_H
