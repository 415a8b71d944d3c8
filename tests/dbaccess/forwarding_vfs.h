// A VFS for tests that sits over another one and forwards every call to it,
// with hooks to watch what passes: the codec's crash tests count (and kill
// the process at) each change to a file; the disk tests look at every
// write's bytes. Like the codec's own layer, each file it opens holds the
// file below right after its own part.
#ifndef ZELUTIL_TESTS_DBACCESS_FORWARDING_VFS_H
#define ZELUTIL_TESTS_DBACCESS_FORWARDING_VFS_H

#include <sqlite3.h>

#include <cstring>

namespace codectest {

struct ForwardingVfs {
  sqlite3_vfs vfs;  // first, so the engine's pointer to it is a pointer to us
  sqlite3_vfs* below = nullptr;
  sqlite3_io_methods methods{};
  // Called before every write, truncation, sync and delete; may be null.
  void (*beforeChange)() = nullptr;
  // Called with the bytes of every write and the file's open flags; may be null.
  void (*onWrite)(int openFlags, const void* data, int amt) = nullptr;
};

namespace forwarding {

struct File {
  sqlite3_file base;
  ForwardingVfs* owner;
  int flags;
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};
static_assert(sizeof(File) % 8 == 0, "the file below must stay 8-byte aligned");

inline sqlite3_file* below(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real(); }
inline void change(sqlite3_file* f) {
  if (auto hook = reinterpret_cast<File*>(f)->owner->beforeChange) hook();
}

inline int close(sqlite3_file* f) { return below(f)->pMethods->xClose(below(f)); }
inline int read(sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return below(f)->pMethods->xRead(below(f), b, n, o); }
inline int write(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
  File* file = reinterpret_cast<File*>(f);
  change(f);
  if (auto hook = file->owner->onWrite) hook(file->flags, b, n);
  return below(f)->pMethods->xWrite(below(f), b, n, o);
}
inline int truncate(sqlite3_file* f, sqlite3_int64 s) {
  change(f);
  return below(f)->pMethods->xTruncate(below(f), s);
}
inline int sync(sqlite3_file* f, int fl) {
  change(f);
  return below(f)->pMethods->xSync(below(f), fl);
}
inline int size(sqlite3_file* f, sqlite3_int64* s) { return below(f)->pMethods->xFileSize(below(f), s); }
inline int lock(sqlite3_file* f, int l) { return below(f)->pMethods->xLock(below(f), l); }
inline int unlock(sqlite3_file* f, int l) { return below(f)->pMethods->xUnlock(below(f), l); }
inline int reserved(sqlite3_file* f, int* r) { return below(f)->pMethods->xCheckReservedLock(below(f), r); }
inline int control(sqlite3_file* f, int op, void* a) { return below(f)->pMethods->xFileControl(below(f), op, a); }
inline int sector(sqlite3_file* f) { return below(f)->pMethods->xSectorSize(below(f)); }
inline int device(sqlite3_file* f) { return below(f)->pMethods->xDeviceCharacteristics(below(f)); }
inline int shmMap(sqlite3_file* f, int pg, int sz, int ext, void volatile** pp) {
  return below(f)->pMethods->xShmMap(below(f), pg, sz, ext, pp);
}
inline int shmLock(sqlite3_file* f, int o, int n, int fl) { return below(f)->pMethods->xShmLock(below(f), o, n, fl); }
inline void shmBarrier(sqlite3_file* f) { below(f)->pMethods->xShmBarrier(below(f)); }
inline int shmUnmap(sqlite3_file* f, int d) { return below(f)->pMethods->xShmUnmap(below(f), d); }

inline int open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
  ForwardingVfs* owner = reinterpret_cast<ForwardingVfs*>(vfs);
  File* file = reinterpret_cast<File*>(f);
  file->base.pMethods = nullptr;
  file->owner = owner;
  file->flags = flags;
  const int rc = owner->below->xOpen(owner->below, name, file->real(), flags, outFlags);
  if (rc == SQLITE_OK && file->real()->pMethods) file->base.pMethods = &owner->methods;
  return rc;
}

inline int remove(sqlite3_vfs* vfs, const char* name, int syncDir) {
  ForwardingVfs* owner = reinterpret_cast<ForwardingVfs*>(vfs);
  if (owner->beforeChange) owner->beforeChange();
  return owner->below->xDelete(owner->below, name, syncDir);
}

}  // namespace forwarding

// Makes v a VFS named name over below: the VFS calls below's own (its
// application data kept), files opened through it forward to below's files.
// Its files offer shared memory (version 2 methods) when withSharedMemory,
// and never memory-map, so every byte read or written passes through.
inline void makeForwardingVfs(ForwardingVfs* v, sqlite3_vfs* below, const char* name, bool withSharedMemory) {
  namespace fw = forwarding;
  v->below = below;
  v->vfs = *below;
  v->vfs.zName = name;
  v->vfs.pNext = nullptr;
  v->vfs.szOsFile = int(sizeof(fw::File)) + below->szOsFile;
  v->vfs.xOpen = fw::open;
  v->vfs.xDelete = fw::remove;
  sqlite3_io_methods& m = v->methods;
  m = sqlite3_io_methods{};
  m.iVersion = withSharedMemory ? 2 : 1;
  m.xClose = fw::close;
  m.xRead = fw::read;
  m.xWrite = fw::write;
  m.xTruncate = fw::truncate;
  m.xSync = fw::sync;
  m.xFileSize = fw::size;
  m.xLock = fw::lock;
  m.xUnlock = fw::unlock;
  m.xCheckReservedLock = fw::reserved;
  m.xFileControl = fw::control;
  m.xSectorSize = fw::sector;
  m.xDeviceCharacteristics = fw::device;
  if (withSharedMemory) {
    m.xShmMap = fw::shmMap;
    m.xShmLock = fw::shmLock;
    m.xShmBarrier = fw::shmBarrier;
    m.xShmUnmap = fw::shmUnmap;
  }
}

}  // namespace codectest

#endif  // ZELUTIL_TESTS_DBACCESS_FORWARDING_VFS_H
