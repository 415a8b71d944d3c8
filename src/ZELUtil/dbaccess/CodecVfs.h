// The codec's file layer: a VFS that wraps the engine's default VFS and
// applies the page transform to keyed database files and their rollback
// journals, and stores every statement journal under a throw-away key of its
// own. Keying (Keying.cpp) reaches a database's file through the
// functions below; everything else about the layer is private to CodecVfs.cpp.
#ifndef ZELUTIL_DBACCESS_CODECVFS_H
#define ZELUTIL_DBACCESS_CODECVFS_H

#include <memory>

#include "dbaccess/PageCodec.h"

struct sqlite3;

namespace zel {
namespace dbaccess {

// One database file opened through the layer (opaque outside CodecVfs.cpp).
struct CodecFileState;

// The layer's state of the database file behind schema (e.g. "main") of db,
// or null for a database that has no file of ours (memory, temporary).
CodecFileState* codecFileOf(sqlite3* db, const char* schema);

// The codec in force on a file, or null. The file owns it.
PageCodec* fileCodec(CodecFileState* f);
// Installs codec on f, replacing (and releasing) any previous one; null
// removes the codec so the file passes through untouched.
void setFileCodec(CodecFileState* f, std::unique_ptr<PageCodec> codec);

// True when the file holds no bytes yet (a new database).
bool fileIsEmpty(CodecFileState* f);

// Keeps the file's current lock level when the engine unlocks it, until the
// engine next asks for a write lock itself or releaseLockHold is called.
void holdFileLock(CodecFileState* f);
void releaseLockHold(CodecFileState* f);

// Makes the file take no locks at all (a private reader opened while this
// process holds the file's write lock).
void setFileNoLock(CodecFileState* f);

// Makes every lock, read and write of the file fail, the lock with code (an
// attached database whose key could not be had: the ATTACH fails).
void refuseFile(CodecFileState* f, int code);

// Called by the layer, implemented by the keying code:
// a database file other than the main one was opened for connection db (an
// ATTACH); it gets its key from the connection's pending attach key or from
// the main database.
void keyAttachedFile(sqlite3* db, CodecFileState* f);
// "PRAGMA key" arrived for connection db: key its main database without
// running SQL (the engine is inside statement preparation).
void keyFromPragma(sqlite3* db, const char* value);

}  // namespace dbaccess
}  // namespace zel

#endif  // ZELUTIL_DBACCESS_CODECVFS_H
