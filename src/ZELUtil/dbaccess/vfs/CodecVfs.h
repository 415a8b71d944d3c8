// The codec's file layer as the keying code sees it: a VFS that wraps the
// engine's default VFS, applies the page codec to keyed database files and
// their rollback journals, and, once the process has given a key, stores
// every scratch file under a throw-away key of its own. Keying (Keying.cpp) registers it with its hooks and reaches
// a database's file through the functions below; everything else about the
// layer is private to it (CodecFile.h).
#ifndef ZELUTIL_DBACCESS_CODECVFS_H
#define ZELUTIL_DBACCESS_CODECVFS_H

#include <memory>

#include "dbaccess/page/PageCodec.h"

struct sqlite3;
struct sqlite3_vfs;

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

// Counts a key given for a database that has no file of ours (one in memory,
// or a temporary one under its own throw-away key): from then on, as after
// any key, every scratch file and temporary database takes its cipher.
void noteKeyGiven();

// True when more than one connection uses the file through a shared cache:
// one file has one codec, so no connection may change its key.
bool fileShared(CodecFileState* f);

// True when the file holds no bytes yet (a new database).
bool fileIsEmpty(CodecFileState* f);

// Keeps the file's current lock level when the engine unlocks it, until the
// engine next asks for a write lock itself or releaseLockHold is called.
void holdFileLock(CodecFileState* f);
void releaseLockHold(CodecFileState* f);

// The real page size of a keyed, non-empty file (from its decrypted header;
// 1024, the format's size, when that cannot be read).
int keyedFilePageSize(CodecFileState* f);

// Cuts the rollback journal of database file f to nothing, whether the
// engine holds it open or not: after a plain database is encrypted, the pages
// it journaled in plain form must not stay on the disk. REQUIRES: the caller
// holds the database's write lock and no transaction of the file is open.
int truncateJournal(CodecFileState* f);

// Makes the file take no locks at all (a private reader opened while this
// process holds the file's write lock).
void setFileNoLock(CodecFileState* f);

// Makes every lock, read and write of the file fail, the lock with code (an
// attached database whose key could not be had: the ATTACH fails).
void refuseFile(CodecFileState* f, int code);

// What the layer needs from the keying code, handed over when the layer is
// registered: the two moments a key arrives where the engine gives us no
// call of our own.
struct KeyingHooks {
  // A database file other than the main one learned its connection db (an
  // ATTACH, or VACUUM INTO's copy): it gets its key, or is refused.
  void (*attachedFileOpened)(sqlite3* db, CodecFileState* f);
  // "PRAGMA [schema.]name [= value]" reached database file f of db (db is
  // null before the file learned its connection; f and db are null for a
  // temporary database), inside the engine's parsing of the statement; value
  // is null for a pragma without one.
  // Returns SQLITE_NOTFOUND for a pragma that gives no key, SQLITE_OK once
  // done, or an error code with *message set to a text from sqlite3_mprintf:
  // the pragma fails with it.
  int (*keyPragma)(sqlite3* db, CodecFileState* f, const char* name, const char* value, char** message);
};

// Registers the layer as the process's default VFS, once, wrapping the
// default before it; later calls do nothing. hooks must live as long as the
// process.
void registerCodecVfs(const KeyingHooks* hooks);

// True when vfs is one of the layer's own VFSes (the default or one over a
// stock VFS under that VFS's name).
bool isCodecLayer(const sqlite3_vfs* vfs);

// The VFS the default layer forwards to, and a way to put another one there.
// REQUIRES: the layer is registered and no other thread opens a file meanwhile.
sqlite3_vfs* layerBase();
void setLayerBase(sqlite3_vfs* layer);

}  // namespace dbaccess
}  // namespace zel

#endif  // ZELUTIL_DBACCESS_CODECVFS_H
