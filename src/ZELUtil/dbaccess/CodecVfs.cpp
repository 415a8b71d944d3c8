// The codec's file layer, its registration and dispatch: a VFS registered
// once, when the library is loaded, as the process's default. It wraps the previous default VFS and forwards every call
// it does not change.
//
// What it changes, and only for a database file that carries a codec in force
// ("keyed"):
//  - the database file: every page is decrypted as it is read and encrypted
//    into the codec's buffer as it is written; reads and writes of any offset
//    and length map onto whole pages of the file's real page size;
//  - its rollback journal: each record's page image is stored under the read
//    key with the record's page number, and the record checksum is adjusted to
//    cover the stored bytes (and translated back as it is read), so that the
//    engine's own rollback and hot-journal recovery work unchanged;
//  - memory mapping, shared memory (so WAL) and atomic-write capabilities are
//    hidden, so that no plain page reaches the disk by another road.
// And for every connection, keyed or not: each scratch file the engine makes
// (the temporary database that holds temporary tables and VACUUM's copy, its
// journal, statement journals, and the transient files of sorts and
// temporary indexes) is stored under a throw-away key of its own
// (EphemeralCipher), whatever the temporary-store setting. The layer cannot
// tell which database such a file serves, and only the engine that made it
// reads it back before it is deleted, so none ever holds plain pages on the
// disk. Such files are never memory-mapped: a mapping would bypass the cipher.
// The database file's pages (CodecDbFile.cpp) and the journal's records
// (CodecJournal.cpp) have files of their own; this one sends each call where
// it belongs. A key arriving by ATTACH or PRAGMA goes to the keying code
// through the hooks it registered the layer with. Files are told apart by
// their open flags; a database file learns its
// connection from SQLITE_FCNTL_PDB, and a journal finds its database file by
// the engine's file name, which is the same pointer for both.
#include "dbaccess/CodecVfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "dbaccess/CodecApi.h"
#include "dbaccess/CodecFile.h"

namespace zel {
namespace dbaccess {

namespace {

// Whether a journal_mode pragma's value selects WAL: the engine takes any
// leading part of a mode's name, in any case.
bool namesWal(const char* value) {
  size_t n = std::strlen(value);
  return n > 0 && n <= 3 && sqlite3_strnicmp(value, "wal", int(n)) == 0;
}

}  // namespace

namespace {

struct CodecFile {
  sqlite3_file base;
  CodecFileState* st;
};

sqlite3_vfs* g_base = nullptr;
sqlite3_vfs g_vfs;
std::once_flag g_once;
const KeyingHooks* g_hooks = nullptr;

std::mutex g_registryMutex;
std::unordered_map<const char*, CodecFileState*> g_databases;  // by engine name pointer

extern const sqlite3_io_methods kPlainMethods;
extern const sqlite3_io_methods kKeyedMethods;

CodecFileState* stateOf(sqlite3_file* f) { return reinterpret_cast<CodecFile*>(f)->st; }
sqlite3_file* realOf(sqlite3_file* f) { return stateOf(f)->real; }

CodecFileState* lookupDatabase(const char* name) {
  if (!name) return nullptr;
  std::lock_guard<std::mutex> lock(g_registryMutex);
  auto it = g_databases.find(name);
  return it == g_databases.end() ? nullptr : it->second;
}

// ---- scratch files ----------------------------------------------------------

int scratchRead(CodecFileState* st, void* out, int amt, sqlite3_int64 off) {
  int rc = st->real->pMethods->xRead(st->real, out, amt, off);
  int present = amt;
  if (rc == SQLITE_IOERR_SHORT_READ) {
    // The part past the end stays as the real file left it: zeros.
    sqlite3_int64 size = 0;
    if (st->real->pMethods->xFileSize(st->real, &size) != SQLITE_OK) return SQLITE_IOERR_READ;
    present = int(std::max<sqlite3_int64>(0, std::min<sqlite3_int64>(amt, size - off)));
  } else if (rc != SQLITE_OK) {
    return rc;
  }
  if (!st->scratchCipher->decryptAfterRead(static_cast<unsigned char*>(out), present, off)) return SQLITE_IOERR_READ;
  return rc;
}

// Encrypts through the file's scratch buffer, which keeps its capacity, so a
// journal's writes allocate only while they grow.
int scratchWrite(CodecFileState* st, const void* in, int amt, sqlite3_int64 off) {
  if (st->scratch.size() < size_t(amt)) st->scratch.resize(size_t(amt));
  unsigned char* stored = st->scratch.data();
  std::memcpy(stored, in, size_t(amt));
  if (!st->scratchCipher->encryptForWrite(stored, amt, off)) return SQLITE_IOERR_WRITE;
  return st->real->pMethods->xWrite(st->real, stored, amt, off);
}

// ---- io methods -------------------------------------------------------------

int xClose(sqlite3_file* f) {
  CodecFileState* st = stateOf(f);
  int rc = st->real->pMethods ? st->real->pMethods->xClose(st->real) : SQLITE_OK;
  if (st->kind == FileKind::MainDb && st->name) {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    auto it = g_databases.find(st->name);
    if (it != g_databases.end() && it->second == st) g_databases.erase(it);
  }
  delete st;  // releases the codec and any journal cipher, which wipe their keys
  reinterpret_cast<CodecFile*>(f)->st = nullptr;
  f->pMethods = nullptr;
  return rc;
}

int xRead(sqlite3_file* f, void* buf, int amt, sqlite3_int64 off) {
  CodecFileState* st = stateOf(f);
  if (st->refusal != SQLITE_OK) return SQLITE_IOERR_READ;
  if (st->kind == FileKind::MainDb) {
    if (st->keyed()) return keyedDbRead(st, buf, amt, off);
    int rc = st->real->pMethods->xRead(st->real, buf, amt, off);
    // The engine reads the header before it knows the connection, so before
    // any key can be given. For a file that is not a plain database (it may be
    // encrypted) the page-size field is hidden: the engine then takes its
    // default and learns the real size from page 1 once it can read it.
    if (!st->connectionKnown && off == 0 && amt >= 18 && rc == SQLITE_OK &&
        std::memcmp(buf, kDbMagic, 16) != 0) {
      static_cast<unsigned char*>(buf)[16] = 0;
      static_cast<unsigned char*>(buf)[17] = 0;
    }
    return rc;
  }
  if (st->kind == FileKind::MainJournal) return journalRead(st, buf, amt, off);
  if (st->kind == FileKind::Scratch) return scratchRead(st, buf, amt, off);
  return st->real->pMethods->xRead(st->real, buf, amt, off);
}

int xWrite(sqlite3_file* f, const void* buf, int amt, sqlite3_int64 off) {
  CodecFileState* st = stateOf(f);
  if (st->refusal != SQLITE_OK) return SQLITE_IOERR_WRITE;
  if (st->kind == FileKind::MainDb && st->keyed()) return keyedDbWrite(st, buf, amt, off);
  if (st->kind == FileKind::MainJournal) return journalWrite(st, buf, amt, off);
  if (st->kind == FileKind::Scratch) return scratchWrite(st, buf, amt, off);
  return st->real->pMethods->xWrite(st->real, buf, amt, off);
}

int xTruncate(sqlite3_file* f, sqlite3_int64 size) {
  CodecFileState* st = stateOf(f);
  if (st->kind == FileKind::MainDb && size == 0) st->pageSize = 0;
  if (st->kind == FileKind::MainJournal) journalReset(st);
  if (st->scratchCipher) st->scratchCipher->truncate(size);
  return st->real->pMethods->xTruncate(st->real, size);
}

int xSync(sqlite3_file* f, int flags) { return realOf(f)->pMethods->xSync(realOf(f), flags); }
int xFileSize(sqlite3_file* f, sqlite3_int64* size) { return realOf(f)->pMethods->xFileSize(realOf(f), size); }

int xLock(sqlite3_file* f, int level) {
  CodecFileState* st = stateOf(f);
  if (st->refusal != SQLITE_OK) return st->refusal;
  if (st->noLock) return SQLITE_OK;
  if (st->holdLock && level >= SQLITE_LOCK_RESERVED) st->holdLock = false;  // the engine takes it over
  int rc = st->real->pMethods->xLock(st->real, level);
  if (rc == SQLITE_OK) st->engineLock = level;
  return rc;
}

int xUnlock(sqlite3_file* f, int level) {
  CodecFileState* st = stateOf(f);
  if (st->noLock) return SQLITE_OK;
  st->engineLock = level;
  if (st->holdLock) return SQLITE_OK;
  return st->real->pMethods->xUnlock(st->real, level);
}

int xCheckReservedLock(sqlite3_file* f, int* out) {
  CodecFileState* st = stateOf(f);
  if (st->noLock) {
    // A lock-free reader never treats a journal as hot: the writer is alive.
    *out = 1;
    return SQLITE_OK;
  }
  return st->real->pMethods->xCheckReservedLock(st->real, out);
}

int xFileControl(sqlite3_file* f, int op, void* arg) {
  CodecFileState* st = stateOf(f);
  if (st->kind == FileKind::Scratch && op == SQLITE_FCNTL_MMAP_SIZE) {
    *static_cast<sqlite3_int64*>(arg) = 0;  // reads must pass the cipher
    return SQLITE_OK;
  }
  if (st->kind == FileKind::MainDb) {
    if (op == SQLITE_FCNTL_PDB) {
      st->db = *static_cast<sqlite3**>(arg);
      st->connectionKnown = true;
      const char* mainName = sqlite3_db_filename(st->db, "main");
      if (mainName && mainName != st->name) g_hooks->attachedFileOpened(st->db, st);
    } else if (op == SQLITE_FCNTL_PRAGMA) {
      char** a = static_cast<char**>(arg);
      if (a[1] && sqlite3_stricmp(a[1], "key") == 0) {
        if (a[2] && st->db) g_hooks->keyPragma(st->db, a[2]);
        return SQLITE_OK;
      }
      if (a[1] && sqlite3_stricmp(a[1], "activate_extensions") == 0) return SQLITE_OK;
      if (st->keyed() && a[1] && a[2] && sqlite3_stricmp(a[1], "journal_mode") == 0 && namesWal(a[2])) {
        // The keyed methods lack shared memory, which keeps the engine out of
        // WAL, except in exclusive locking mode, where it needs none: it would
        // mark the header for WAL and then find the WAL file refused, leaving
        // a file that no longer opens. An unknown mode name makes the pragma a
        // query, which reports the mode in force; the engine parses the value
        // after this call, from this same buffer.
        a[2][0] = '?';
      }
    } else if (op == SQLITE_FCNTL_MMAP_SIZE && st->keyed()) {
      // No mapping of a keyed file: its pages must pass through the transform.
      *static_cast<sqlite3_int64*>(arg) = 0;
      return SQLITE_OK;
    }
  }
  return st->real->pMethods->xFileControl(st->real, op, arg);
}

int xSectorSize(sqlite3_file* f) { return realOf(f)->pMethods->xSectorSize(realOf(f)); }

int xDeviceCharacteristics(sqlite3_file* f) {
  CodecFileState* st = stateOf(f);
  int dc = st->real->pMethods->xDeviceCharacteristics(st->real);
  if (st->keyed()) {
    // Without atomic writes the engine writes journal records itself rather
    // than gathering them in memory, so each one passes through the journal
    // transform.
    dc &= ~(SQLITE_IOCAP_ATOMIC | SQLITE_IOCAP_ATOMIC512 | SQLITE_IOCAP_ATOMIC1K | SQLITE_IOCAP_ATOMIC2K |
            SQLITE_IOCAP_ATOMIC4K | SQLITE_IOCAP_ATOMIC8K | SQLITE_IOCAP_ATOMIC16K | SQLITE_IOCAP_ATOMIC32K |
            SQLITE_IOCAP_ATOMIC64K | SQLITE_IOCAP_BATCH_ATOMIC);
  }
  return dc;
}

int xShmMap(sqlite3_file* f, int pg, int pgsz, int extend, void volatile** pp) {
  stateOf(f)->shmMapped = true;
  return realOf(f)->pMethods->xShmMap(realOf(f), pg, pgsz, extend, pp);
}
int xShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return realOf(f)->pMethods->xShmLock(realOf(f), offset, n, flags);
}
void xShmBarrier(sqlite3_file* f) { realOf(f)->pMethods->xShmBarrier(realOf(f)); }
int xShmUnmap(sqlite3_file* f, int deleteFlag) {
  stateOf(f)->shmMapped = false;
  return realOf(f)->pMethods->xShmUnmap(realOf(f), deleteFlag);
}

int xFetch(sqlite3_file* f, sqlite3_int64 off, int amt, void** pp) {
  CodecFileState* st = stateOf(f);
  if (st->keyed() || st->kind == FileKind::Scratch) {
    *pp = nullptr;  // the engine falls back to xRead
    return SQLITE_OK;
  }
  return st->real->pMethods->xFetch(st->real, off, amt, pp);
}
int xUnfetch(sqlite3_file* f, sqlite3_int64 off, void* p) {
  return realOf(f)->pMethods->xUnfetch(realOf(f), off, p);
}

// Plain files forward everything. Keyed files have no shared memory, so the
// engine refuses WAL for them and a journal_mode=WAL pragma reports the mode
// in force.
const sqlite3_io_methods kPlainMethods = {
    3,         xClose,  xRead,    xWrite,   xTruncate,  xSync,       xFileSize,
    xLock,     xUnlock, xCheckReservedLock, xFileControl, xSectorSize, xDeviceCharacteristics,
    xShmMap,   xShmLock, xShmBarrier, xShmUnmap, xFetch, xUnfetch};
const sqlite3_io_methods kKeyedMethods = {
    3,         xClose,  xRead,    xWrite,   xTruncate,  xSync,       xFileSize,
    xLock,     xUnlock, xCheckReservedLock, xFileControl, xSectorSize, xDeviceCharacteristics,
    nullptr,   nullptr, nullptr,  nullptr,  xFetch,     xUnfetch};

// ---- the VFS ----------------------------------------------------------------

int vfsOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
  CodecFile* cf = reinterpret_cast<CodecFile*>(f);
  cf->base.pMethods = nullptr;
  cf->st = nullptr;
  auto* st = new CodecFileState;
  st->real = reinterpret_cast<sqlite3_file*>(cf + 1);
  if (flags & SQLITE_OPEN_MAIN_DB) {
    st->kind = FileKind::MainDb;
    st->name = name;
  } else if ((flags & SQLITE_OPEN_MAIN_JOURNAL) && name) {
    st->kind = FileKind::MainJournal;
    st->mainFile = lookupDatabase(sqlite3_filename_database(name));
  } else if (flags & (SQLITE_OPEN_SUBJOURNAL | SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TEMP_JOURNAL |
                      SQLITE_OPEN_TRANSIENT_DB)) {
    // Without its own key the file could only be written plain: refuse.
    st->kind = FileKind::Scratch;
    st->scratchCipher = EphemeralCipher::create();
    if (!st->scratchCipher) {
      delete st;
      return SQLITE_CANTOPEN;
    }
  } else if ((flags & SQLITE_OPEN_WAL) && name) {
    // A keyed database never uses WAL; refuse rather than write plain pages.
    CodecFileState* owner = lookupDatabase(sqlite3_filename_database(name));
    if (owner && owner->keyed()) {
      delete st;
      return SQLITE_CANTOPEN;
    }
  }
  int rc = g_base->xOpen(g_base, name, st->real, flags, outFlags);
  if (rc != SQLITE_OK || !st->real->pMethods) {
    if (st->real->pMethods) st->real->pMethods->xClose(st->real);
    delete st;
    return rc != SQLITE_OK ? rc : SQLITE_CANTOPEN;
  }
  cf->st = st;
  cf->base.pMethods = &kPlainMethods;
  if (st->kind == FileKind::MainDb && name) {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    g_databases[name] = st;
  }
  return SQLITE_OK;
}

int vfsDelete(sqlite3_vfs*, const char* name, int syncDir) { return g_base->xDelete(g_base, name, syncDir); }
int vfsAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
  return g_base->xAccess(g_base, name, flags, out);
}
int vfsFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return g_base->xFullPathname(g_base, name, n, out);
}
void* vfsDlOpen(sqlite3_vfs*, const char* name) { return g_base->xDlOpen(g_base, name); }
void vfsDlError(sqlite3_vfs*, int n, char* msg) { g_base->xDlError(g_base, n, msg); }
void (*vfsDlSym(sqlite3_vfs*, void* h, const char* sym))(void) { return g_base->xDlSym(g_base, h, sym); }
void vfsDlClose(sqlite3_vfs*, void* h) { g_base->xDlClose(g_base, h); }
int vfsRandomness(sqlite3_vfs*, int n, char* out) { return g_base->xRandomness(g_base, n, out); }
int vfsSleep(sqlite3_vfs*, int us) { return g_base->xSleep(g_base, us); }
int vfsCurrentTime(sqlite3_vfs*, double* t) { return g_base->xCurrentTime(g_base, t); }
int vfsGetLastError(sqlite3_vfs*, int n, char* msg) {
  return g_base->xGetLastError ? g_base->xGetLastError(g_base, n, msg) : 0;
}
int vfsCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* t) {
  if (g_base->iVersion >= 2 && g_base->xCurrentTimeInt64) return g_base->xCurrentTimeInt64(g_base, t);
  double d = 0;
  int rc = g_base->xCurrentTime(g_base, &d);
  *t = sqlite3_int64(d * 86400000.0);
  return rc;
}

void registerVfs(const KeyingHooks* hooks) {
  g_hooks = hooks;
  sqlite3_initialize();
  g_base = sqlite3_vfs_find(nullptr);
  std::memset(&g_vfs, 0, sizeof g_vfs);
  g_vfs.iVersion = 2;
  g_vfs.szOsFile = int(sizeof(CodecFile)) + g_base->szOsFile;
  g_vfs.mxPathname = g_base->mxPathname;
  g_vfs.zName = "zelcodec";
  g_vfs.xOpen = vfsOpen;
  g_vfs.xDelete = vfsDelete;
  g_vfs.xAccess = vfsAccess;
  g_vfs.xFullPathname = vfsFullPathname;
  g_vfs.xDlOpen = vfsDlOpen;
  g_vfs.xDlError = vfsDlError;
  g_vfs.xDlSym = vfsDlSym;
  g_vfs.xDlClose = vfsDlClose;
  g_vfs.xRandomness = vfsRandomness;
  g_vfs.xSleep = vfsSleep;
  g_vfs.xCurrentTime = vfsCurrentTime;
  g_vfs.xGetLastError = vfsGetLastError;
  g_vfs.xCurrentTimeInt64 = vfsCurrentTimeInt64;
  sqlite3_vfs_register(&g_vfs, 1);
}

static_assert(sizeof(CodecFile) % 8 == 0, "the wrapped file must stay 8-byte aligned");

}  // namespace

void registerCodecVfs(const KeyingHooks* hooks) { std::call_once(g_once, registerVfs, hooks); }

sqlite3_vfs* codecBaseVfs() {
  ensureCodecVfs();
  return g_base;
}

void placeBelowCodec(sqlite3_vfs* layer) {
  ensureCodecVfs();
  g_base = layer;
  g_vfs.szOsFile = int(sizeof(CodecFile)) + layer->szOsFile;
}

CodecFileState* codecFileOf(sqlite3* db, const char* schema) {
  if (!db) return nullptr;
  return lookupDatabase(sqlite3_db_filename(db, schema));
}

PageCodec* fileCodec(CodecFileState* f) { return f ? f->codec.get() : nullptr; }

// Keyed and plain files differ in their io methods (shared memory, mapping),
// so the methods pointer of the file object follows the codec.
void setFileCodec(CodecFileState* f, std::unique_ptr<PageCodec> codec) {
  f->codec = std::move(codec);
  f->pageSize = 0;
  CodecFile* cf = nullptr;
  // The file object is the one whose state is f: find it through the real
  // file, which sits right behind it.
  cf = reinterpret_cast<CodecFile*>(f->real) - 1;
  // A database already in WAL mode keeps its shared memory methods: the
  // engine would call them again. Its pages still pass the transform.
  if (!f->shmMapped) cf->base.pMethods = f->keyed() ? &kKeyedMethods : &kPlainMethods;
}

bool fileIsEmpty(CodecFileState* f) {
  sqlite3_int64 size = 0;
  return f->real->pMethods->xFileSize(f->real, &size) == SQLITE_OK && size == 0;
}

void holdFileLock(CodecFileState* f) { f->holdLock = true; }

void releaseLockHold(CodecFileState* f) {
  if (!f->holdLock) return;
  f->holdLock = false;
  if (f->engineLock < SQLITE_LOCK_RESERVED) f->real->pMethods->xUnlock(f->real, f->engineLock);
}

void setFileNoLock(CodecFileState* f) { f->noLock = true; }

void refuseFile(CodecFileState* f, int code) {
  f->codec.reset();
  f->refusal = code;
}

}  // namespace dbaccess
}  // namespace zel
