// The codec's file layer, its registration and dispatch: a VFS registered
// once, when the library is loaded, as the process's default ("zelcodec"). It
// wraps the previous default VFS and forwards every call it does not change.
// Each stock VFS of the same family ("unix", "unix-excl", ...) gets a layer of
// its own under its own name, registered ahead of it, so a connection or an
// ATTACH that names one ("file:x.db?vfs=unix") still passes through the
// codec: a key given there takes effect instead of leaving the file plain.
// Every layer keeps the VFS below it in its own pAppData.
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
// One exception spares a process that never keys anything the cipher's cost:
// a file that lives for one statement or one transaction (a sort's, a
// statement journal, a transient index, a journal of the temporary
// database) and is opened before any key was given in the process stays
// plain. Its pages come from databases that were plain when the statement or
// transaction began, and no key can arrive on that connection meanwhile:
// keying inside a transaction is refused. The temporary database outlives
// transactions: one opened before any key writes plain only until the
// process keys something, and every write after that passes its cipher. Its
// file is the process's own and goes with it, so pages written before the
// key, which hold only what plain databases held, may stay plain; the
// cipher remembers the ranges it wrote and reads decrypt only those.
// The database file's pages (CodecDbFile.cpp) and the journal's records
// (CodecJournal.cpp) have files of their own; this one sends each call where
// it belongs. A key arriving by ATTACH or PRAGMA goes to the keying code
// through the hooks it registered the layer with. Files are told apart by
// their open flags; a database file learns its
// connection from SQLITE_FCNTL_PDB, and a journal finds its database file by
// the engine's file name, which is the same pointer for both.
#include "dbaccess/vfs/CodecVfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "dbaccess/vfs/CodecFile.h"

namespace zel {
namespace dbaccess {

namespace {

// Whether a journal_mode pragma's value selects WAL: the engine takes any
// leading part of a mode's name, in any case.
bool namesWal(const char* value) {
  size_t n = std::strlen(value);
  return n > 0 && n <= 3 && sqlite3_strnicmp(value, "wal", int(n)) == 0;
}

// Whether value, a page_size pragma's value, asks for exactly size.
bool namesPageSize(const char* value, int size) {
  char* end = nullptr;
  long v = std::strtol(value, &end, 10);
  return end != value && *end == '\0' && v == size;
}

}  // namespace

namespace {

struct CodecFile {
  sqlite3_file base;
  CodecFileState* st;
};

sqlite3_vfs g_vfs;
std::once_flag g_once;
// Set once a database file of the process gets a key; never cleared.
std::atomic<bool> g_keyGiven{false};
const KeyingHooks* g_hooks = nullptr;

// Layers over the stock VFSes that a caller may name, with their names.
constexpr int kMaxShadows = 8;
sqlite3_vfs g_shadows[kMaxShadows];
char g_shadowNames[kMaxShadows][32];

// The VFS below a layer.
sqlite3_vfs* below(sqlite3_vfs* layer) { return static_cast<sqlite3_vfs*>(layer->pAppData); }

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

// Whether st is the main database file of its connection.
bool isMainOf(CodecFileState* st) {
  return st->db && sqlite3_db_filename(st->db, "main") == st->name;
}

// Whether any database of connection db carries a codec in force.
bool anyKeyedDatabase(sqlite3* db) {
  for (int i = 0; const char* schema = sqlite3_db_name(db, i); ++i) {
    CodecFileState* f = lookupDatabase(sqlite3_db_filename(db, schema));
    if (f && f->keyed()) return true;
  }
  return false;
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
  // A file written only plain so far has no cipher yet.
  if (st->scratchCipher && !st->scratchCipher->decryptAfterRead(static_cast<unsigned char*>(out), present, off)) {
    return SQLITE_IOERR_READ;
  }
  return rc;
}

// Encrypts through the file's scratch buffer, which keeps its capacity, so a
// journal's writes allocate only while they grow.
int scratchWrite(CodecFileState* st, const void* in, int amt, sqlite3_int64 off) {
  if (st->plainUntilKeyed) {
    if (!g_keyGiven.load(std::memory_order_acquire)) return st->real->pMethods->xWrite(st->real, in, amt, off);
    // The first write after a key: from here on every byte takes the
    // cipher, made now (drawing its key costs more than a process that never
    // keys anything should pay). Without it nothing is written.
    st->scratchCipher = crypto::EphemeralCipher::create();
    if (!st->scratchCipher) return SQLITE_IOERR_WRITE;
    st->plainUntilKeyed = false;
  }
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
  if (st->kind == FileKind::MainDb && st->journal) st->journal->mainFile = nullptr;
  // A refused attachment leaves no file behind that its open created.
  if (st->refusal != SQLITE_OK && st->createdByOpen && st->name) st->base->xDelete(st->base, st->name, 0);
  if (st->kind == FileKind::MainJournal && st->mainFile && st->mainFile->journal == st) st->mainFile->journal = nullptr;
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
  if (st->kind == FileKind::Scratch && op == SQLITE_FCNTL_PRAGMA) {
    // A temporary database (the temporary schema, or a main database opened
    // with an empty name): a key given here takes no effect of its own.
    char** a = static_cast<char**>(arg);
    if (a[1]) {
      const int rc = g_hooks->keyPragma(nullptr, nullptr, a[1], a[2], &a[0]);
      if (rc != SQLITE_NOTFOUND) return rc;
    }
  }
  if (st->kind == FileKind::MainDb) {
    if (op == SQLITE_FCNTL_PDB) {
      // Each connection that opens the database says so; a second one shares
      // the first one's cache, and the file stays the first one's.
      sqlite3* incoming = *static_cast<sqlite3**>(arg);
      if (st->connectionKnown) {
        if (incoming != st->db) st->shared = true;
        return st->real->pMethods->xFileControl(st->real, op, arg);
      }
      st->db = incoming;
      st->connectionKnown = true;
      const char* mainName = sqlite3_db_filename(st->db, "main");
      if (mainName && mainName != st->name) g_hooks->attachedFileOpened(st->db, st);
    } else if (op == SQLITE_FCNTL_PRAGMA) {
      char** a = static_cast<char**>(arg);
      if (a[1]) {
        const int rc = g_hooks->keyPragma(st->db, st, a[1], a[2], &a[0]);
        if (rc != SQLITE_NOTFOUND) return rc;
      }
      if (a[1] && sqlite3_stricmp(a[1], "activate_extensions") == 0) return SQLITE_OK;
      if (a[1] && a[2] && sqlite3_stricmp(a[1], "journal_mode") == 0 && namesWal(a[2]) &&
          (st->keyed() || (isMainOf(st) && anyKeyedDatabase(st->db)))) {
        // The keyed methods lack shared memory, which keeps the engine out of
        // WAL, except in exclusive locking mode, where it needs none: it would
        // mark the header for WAL and then find the WAL file refused, leaving
        // a file that no longer opens. A pragma without a schema reaches only
        // the main file but sets every database's mode, so a keyed database
        // anywhere on the connection refuses it. An unknown mode name makes
        // the pragma a query, which reports the mode in force; the engine
        // parses the value after this call, from this same buffer.
        a[2][0] = '?';
      }
      if (st->keyed() && a[1] && a[2] && sqlite3_stricmp(a[1], "page_size") == 0) {
        // The format keys pages by number: a keyed file keeps its page size
        // (a new one gets the format's 1024 bytes).
        const int size = fileIsEmpty(st) ? kDefaultEncryptedPageSize : keyedDbPageSize(st);
        if (!namesPageSize(a[2], size)) {
          a[0] = sqlite3_mprintf("the page size of an encrypted database cannot be changed (it is %d)", size);
          return SQLITE_ERROR;
        }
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

int vfsOpen(sqlite3_vfs* layer, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
  sqlite3_vfs* base = below(layer);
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
    const bool keyGiven = g_keyGiven.load(std::memory_order_acquire);
    if (flags & SQLITE_OPEN_TEMP_DB) st->kind = FileKind::Scratch;
    if (keyGiven) {
      // Without its own key the file could only be written plain: refuse.
      st->kind = FileKind::Scratch;
      st->scratchCipher = crypto::EphemeralCipher::create();
      if (!st->scratchCipher) {
        delete st;
        return SQLITE_CANTOPEN;
      }
    } else if (st->kind == FileKind::Scratch) {
      st->plainUntilKeyed = true;  // gets its cipher at its first write after a key
    }
  } else if ((flags & SQLITE_OPEN_WAL) && name) {
    // A keyed database never uses WAL; refuse rather than write plain pages.
    CodecFileState* owner = lookupDatabase(sqlite3_filename_database(name));
    if (owner && owner->keyed()) {
      delete st;
      return SQLITE_CANTOPEN;
    }
  }
  st->base = base;
  if (st->kind == FileKind::MainDb && name && (flags & SQLITE_OPEN_CREATE)) {
    int exists = 1;
    base->xAccess(base, name, SQLITE_ACCESS_EXISTS, &exists);
    st->createdByOpen = !exists;
  }
  int rc = base->xOpen(base, name, st->real, flags, outFlags);
  if (rc != SQLITE_OK || !st->real->pMethods) {
    if (st->real->pMethods) st->real->pMethods->xClose(st->real);
    delete st;
    return rc != SQLITE_OK ? rc : SQLITE_CANTOPEN;
  }
  cf->st = st;
  cf->base.pMethods = &kPlainMethods;
  if (st->kind == FileKind::MainJournal && st->mainFile) st->mainFile->journal = st;
  if (st->kind == FileKind::MainDb && name) {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    g_databases[name] = st;
  }
  return SQLITE_OK;
}

int vfsDelete(sqlite3_vfs* v, const char* name, int syncDir) { return below(v)->xDelete(below(v), name, syncDir); }
int vfsAccess(sqlite3_vfs* v, const char* name, int flags, int* out) {
  return below(v)->xAccess(below(v), name, flags, out);
}
int vfsFullPathname(sqlite3_vfs* v, const char* name, int n, char* out) {
  return below(v)->xFullPathname(below(v), name, n, out);
}
void* vfsDlOpen(sqlite3_vfs* v, const char* name) { return below(v)->xDlOpen(below(v), name); }
void vfsDlError(sqlite3_vfs* v, int n, char* msg) { below(v)->xDlError(below(v), n, msg); }
void (*vfsDlSym(sqlite3_vfs* v, void* h, const char* sym))(void) { return below(v)->xDlSym(below(v), h, sym); }
void vfsDlClose(sqlite3_vfs* v, void* h) { below(v)->xDlClose(below(v), h); }
int vfsRandomness(sqlite3_vfs* v, int n, char* out) { return below(v)->xRandomness(below(v), n, out); }
int vfsSleep(sqlite3_vfs* v, int us) { return below(v)->xSleep(below(v), us); }
int vfsCurrentTime(sqlite3_vfs* v, double* t) { return below(v)->xCurrentTime(below(v), t); }
int vfsGetLastError(sqlite3_vfs* v, int n, char* msg) {
  return below(v)->xGetLastError ? below(v)->xGetLastError(below(v), n, msg) : 0;
}
int vfsCurrentTimeInt64(sqlite3_vfs* v, sqlite3_int64* t) {
  sqlite3_vfs* base = below(v);
  if (base->iVersion >= 2 && base->xCurrentTimeInt64) return base->xCurrentTimeInt64(base, t);
  double d = 0;
  int rc = base->xCurrentTime(base, &d);
  *t = sqlite3_int64(d * 86400000.0);
  return rc;
}

// Makes layer a codec layer named name over base.
void makeLayer(sqlite3_vfs* layer, const char* name, sqlite3_vfs* base) {
  std::memset(layer, 0, sizeof *layer);
  layer->iVersion = 2;
  layer->szOsFile = int(sizeof(CodecFile)) + base->szOsFile;
  layer->mxPathname = base->mxPathname;
  layer->zName = name;
  layer->pAppData = base;
  layer->xOpen = vfsOpen;
  layer->xDelete = vfsDelete;
  layer->xAccess = vfsAccess;
  layer->xFullPathname = vfsFullPathname;
  layer->xDlOpen = vfsDlOpen;
  layer->xDlError = vfsDlError;
  layer->xDlSym = vfsDlSym;
  layer->xDlClose = vfsDlClose;
  layer->xRandomness = vfsRandomness;
  layer->xSleep = vfsSleep;
  layer->xCurrentTime = vfsCurrentTime;
  layer->xGetLastError = vfsGetLastError;
  layer->xCurrentTimeInt64 = vfsCurrentTimeInt64;
}

void registerVfs(const KeyingHooks* hooks) {
  g_hooks = hooks;
  sqlite3_initialize();
  sqlite3_vfs* stock = sqlite3_vfs_find(nullptr);
  makeLayer(&g_vfs, "zelcodec", stock);
  sqlite3_vfs_register(&g_vfs, 1);
  // The stock family's other members, by the family name of the default
  // ("unix" or "win32"): never an in-memory VFS such as "memdb", whose own
  // functions must see their own files.
  std::string family(stock->zName);
  family = family.substr(0, family.find('-'));
  int n = 0;
  for (sqlite3_vfs* v = g_vfs.pNext; v && n < kMaxShadows; v = v->pNext) {
    const std::string name(v->zName);
    if (name.compare(0, family.size(), family) != 0 || name.size() >= sizeof g_shadowNames[0]) continue;
    if (name.size() > family.size() && name[family.size()] != '-') continue;
    std::memcpy(g_shadowNames[n], name.c_str(), name.size() + 1);
    makeLayer(&g_shadows[n], g_shadowNames[n], v);
    ++n;
  }
  // Registered after the walk: each lands right behind the default.
  for (int i = 0; i < n; ++i) sqlite3_vfs_register(&g_shadows[i], 0);
}

static_assert(sizeof(CodecFile) % 8 == 0, "the wrapped file must stay 8-byte aligned");

}  // namespace

void registerCodecVfs(const KeyingHooks* hooks) { std::call_once(g_once, registerVfs, hooks); }

bool isCodecLayer(const sqlite3_vfs* vfs) {
  if (vfs == &g_vfs) return true;
  for (const sqlite3_vfs& shadow : g_shadows) {
    if (vfs == &shadow) return true;
  }
  return false;
}

sqlite3_vfs* layerBase() { return below(&g_vfs); }

void setLayerBase(sqlite3_vfs* layer) {
  g_vfs.pAppData = layer;
  g_vfs.szOsFile = int(sizeof(CodecFile)) + layer->szOsFile;
}

CodecFileState* codecFileOf(sqlite3* db, const char* schema) {
  if (!db) return nullptr;
  return lookupDatabase(sqlite3_db_filename(db, schema));
}

PageCodec* fileCodec(CodecFileState* f) { return f ? f->codec.get() : nullptr; }

bool fileShared(CodecFileState* f) { return f && f->shared; }

void noteKeyGiven() { g_keyGiven.store(true, std::memory_order_release); }

// Keyed and plain files differ in their io methods (shared memory, mapping),
// so the methods pointer of the file object follows the codec.
void setFileCodec(CodecFileState* f, std::unique_ptr<PageCodec> codec) {
  f->codec = std::move(codec);
  if (f->keyed()) g_keyGiven.store(true, std::memory_order_release);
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

int keyedFilePageSize(CodecFileState* f) { return keyedDbPageSize(f); }

int truncateJournal(CodecFileState* f) {
  if (f->journal) {
    journalReset(f->journal);
    int rc = f->journal->real->pMethods->xTruncate(f->journal->real, 0);
    return rc == SQLITE_OK ? f->journal->real->pMethods->xSync(f->journal->real, SQLITE_SYNC_NORMAL) : rc;
  }
  if (!f->name) return SQLITE_OK;
  const char* name = sqlite3_filename_journal(f->name);
  sqlite3_vfs* base = f->base;
  int exists = 0;
  if (base->xAccess(base, name, SQLITE_ACCESS_EXISTS, &exists) != SQLITE_OK || !exists) return SQLITE_OK;
  std::vector<char> space(size_t(base->szOsFile));
  sqlite3_file* real = reinterpret_cast<sqlite3_file*>(space.data());
  int outFlags = 0;
  int rc = base->xOpen(base, name, real, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MAIN_JOURNAL, &outFlags);
  if (rc != SQLITE_OK) {
    if (real->pMethods) real->pMethods->xClose(real);
    return rc;
  }
  rc = real->pMethods->xTruncate(real, 0);
  if (rc == SQLITE_OK) rc = real->pMethods->xSync(real, SQLITE_SYNC_NORMAL);
  real->pMethods->xClose(real);
  return rc;
}

void setFileNoLock(CodecFileState* f) { f->noLock = true; }

void refuseFile(CodecFileState* f, int code) {
  f->codec.reset();
  f->refusal = code;
}

}  // namespace dbaccess
}  // namespace zel
