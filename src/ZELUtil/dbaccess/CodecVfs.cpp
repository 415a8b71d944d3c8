// The codec's file layer: a VFS registered once, on first use, as the
// process's default. It wraps the previous default VFS and forwards every call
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
// Files are told apart by their open flags; a database file learns its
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
#include "dbaccess/EphemeralCipher.h"

namespace zel {
namespace dbaccess {

namespace {

enum class FileKind { MainDb, MainJournal, Scratch, Other };

const unsigned char kJournalMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
const char kDbMagic[16] = "SQLite format 3";
constexpr sqlite3_int64 kPendingByte = 0x40000000;
constexpr int kDefaultEncryptedPageSize = 1024;

uint32_t getBe32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
void putBe32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}
bool isPowerOfTwo(uint32_t v) { return v && !(v & (v - 1)); }
bool isPageSize(sqlite3_int64 v) { return v >= 512 && v <= kMaxPageSize && isPowerOfTwo(uint32_t(v)); }

// The page number the engine writes in front of a super-journal name: the
// lock-byte page, which never appears in a page record.
uint32_t superJournalPgno(int pageSize) { return uint32_t(kPendingByte / pageSize) + 1; }

// The bytes the rollback journal's checksum samples from a page image.
uint32_t checksumSamples(const unsigned char* page, int pageSize) {
  uint32_t sum = 0;
  for (int i = pageSize - 200; i > 0; i -= 200) sum += page[i];
  return sum;
}

// Whether a journal_mode pragma's value selects WAL: the engine takes any
// leading part of a mode's name, in any case.
bool namesWal(const char* value) {
  size_t n = std::strlen(value);
  return n > 0 && n <= 3 && sqlite3_strnicmp(value, "wal", int(n)) == 0;
}

}  // namespace

// The layer's per-file state. Owned by the file object; used only under the
// engine's lock of the connection that owns the file.
struct CodecFileState {
  FileKind kind = FileKind::Other;
  const char* name = nullptr;  // the engine's name pointer (database files)
  sqlite3* db = nullptr;       // from SQLITE_FCNTL_PDB
  bool connectionKnown = false;
  std::unique_ptr<PageCodec> codec;
  sqlite3_file* real = nullptr;

  // Database files.
  int pageSize = 0;  // the file's real page size once known; 0 unknown
  bool noLock = false;
  bool shmMapped = false;  // the engine has the WAL index mapped
  bool holdLock = false;
  int engineLock = SQLITE_LOCK_NONE;
  std::vector<unsigned char> scratch;  // for reads that do not cover whole pages;
                                       // statement journals: the bytes being written

  // Statement journals: the file's own cipher, made when it is opened.
  std::unique_ptr<EphemeralCipher> scratchCipher;

  // Journals: the database file whose codec applies.
  CodecFileState* mainFile = nullptr;
  // What the writer has told us about the current journal segment.
  sqlite3_int64 hdrOff = -1;
  uint32_t hdrSectorSize = 0;
  uint32_t hdrPageSize = 0;
  sqlite3_int64 lastPgnoOff = -1;
  uint32_t lastPgno = 0;
  sqlite3_int64 pendingWriteCksumOff = -1;
  uint32_t pendingWriteDelta = 0;
  // The reader's view, parsed from the file's headers.
  struct Segment {
    sqlite3_int64 recordStart;
    sqlite3_int64 recordEnd;  // -1: runs to the end of the file
  };
  bool layoutValid = false;
  uint32_t layoutPageSize = 0;
  std::vector<Segment> segments;
  sqlite3_int64 pendingReadCksumOff = -1;
  uint32_t pendingReadDelta = 0;

  // Non-zero: the keying refused this file (an attached database whose key
  // could not be worked out); every lock, read and write fails with it, so
  // the engine's ATTACH fails and nothing reaches the disk.
  int refusal = SQLITE_OK;

  bool keyed() const { return codec && codec->inForce(); }
};

namespace {

struct CodecFile {
  sqlite3_file base;
  CodecFileState* st;
};

sqlite3_vfs* g_base = nullptr;
sqlite3_vfs g_vfs;
std::once_flag g_once;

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

// ---- database files -------------------------------------------------------

// The real page size of a keyed file. The engine's idea may differ while it
// is still learning it from page 1 (it reads page 1 with its default size
// first); the first 32 bytes of page 1 decrypt without knowing the size, and
// bytes 16-17 of the header hold it. A file that does not decrypt to a
// database header is taken as 1024-byte pages.
int realPageSize(CodecFileState* st, int amt, sqlite3_int64 off) {
  if (st->pageSize) return st->pageSize;
  sqlite3_int64 size = 0;
  if (st->real->pMethods->xFileSize(st->real, &size) == SQLITE_OK && size >= 32) {
    unsigned char head[32];
    if (st->real->pMethods->xRead(st->real, head, 32, 0) == SQLITE_OK) {
      st->codec->decryptStored(1, head, 32);
      uint32_t p = (uint32_t(head[16]) << 8) | head[17];
      if (p == 1) p = 65536;
      st->pageSize =
          (std::memcmp(head, kDbMagic, 16) == 0 && isPageSize(p)) ? int(p) : kDefaultEncryptedPageSize;
      return st->pageSize;
    }
  }
  // A new file: the engine's own page size, when the request shows it.
  if (isPageSize(amt) && off % amt == 0) return amt;
  return kDefaultEncryptedPageSize;
}

// Reads whole pages [off, off+amt) of a keyed file into buf and decrypts the
// ones that lie inside the file. REQUIRES: off and amt multiples of pageSize.
int readWholePages(CodecFileState* st, unsigned char* buf, int amt, sqlite3_int64 off, int pageSize) {
  int rc = st->real->pMethods->xRead(st->real, buf, amt, off);
  if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
  int present = amt;
  if (rc == SQLITE_IOERR_SHORT_READ) {
    sqlite3_int64 size = 0;
    st->real->pMethods->xFileSize(st->real, &size);
    present = int(std::max<sqlite3_int64>(0, std::min<sqlite3_int64>(amt, size - off)));
    present -= present % pageSize;  // a torn last page stays as read, zero-filled
    std::memset(buf + present, 0, amt - present);
  }
  for (int at = 0; at < present; at += pageSize) {
    uint32_t pgno = uint32_t((off + at) / pageSize) + 1;
    st->codec->decryptStored(pgno, buf + at, pageSize);
  }
  return rc;
}

int keyedDbRead(CodecFileState* st, void* out, int amt, sqlite3_int64 off) {
  int pageSize = realPageSize(st, amt, off);
  if (off % pageSize == 0 && amt % pageSize == 0) {
    return readWholePages(st, static_cast<unsigned char*>(out), amt, off, pageSize);
  }
  sqlite3_int64 first = off - off % pageSize;
  sqlite3_int64 end = off + amt;
  sqlite3_int64 last = (end + pageSize - 1) / pageSize * pageSize;
  st->scratch.resize(size_t(last - first));
  int rc = readWholePages(st, st->scratch.data(), int(last - first), first, pageSize);
  if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
  std::memcpy(out, st->scratch.data() + (off - first), amt);
  if (rc == SQLITE_IOERR_SHORT_READ) {
    sqlite3_int64 size = 0;
    st->real->pMethods->xFileSize(st->real, &size);
    if (end <= size) rc = SQLITE_OK;
  }
  return rc;
}

// Writes one whole page under the write key (or plain without one).
int writePage(CodecFileState* st, const unsigned char* page, int pageSize, sqlite3_int64 off) {
  uint32_t pgno = uint32_t(off / pageSize) + 1;
  const unsigned char* bytes = st->codec->encryptForDatabase(pgno, page, pageSize);
  return st->real->pMethods->xWrite(st->real, bytes, pageSize, off);
}

int keyedDbWrite(CodecFileState* st, const void* in, int amt, sqlite3_int64 off) {
  const unsigned char* data = static_cast<const unsigned char*>(in);
  // The engine writes whole pages of its current page size.
  if (isPageSize(amt) && off % amt == 0) {
    if (off == 0) st->pageSize = amt;
    return writePage(st, data, amt, off);
  }
  // Anything else is patched into the pages it touches.
  int pageSize = realPageSize(st, amt, off);
  sqlite3_int64 first = off - off % pageSize;
  sqlite3_int64 last = (off + amt + pageSize - 1) / pageSize * pageSize;
  std::vector<unsigned char> pages(size_t(last - first));
  int rc = readWholePages(st, pages.data(), int(pages.size()), first, pageSize);
  if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
  std::memcpy(pages.data() + (off - first), data, amt);
  for (sqlite3_int64 at = 0; at < sqlite3_int64(pages.size()); at += pageSize) {
    rc = writePage(st, pages.data() + at, pageSize, first + at);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

// ---- rollback journals ----------------------------------------------------

PageCodec* journalCodec(CodecFileState* st) {
  return st->mainFile && st->mainFile->keyed() ? st->mainFile->codec.get() : nullptr;
}

// Whether bytes hold a journal header as the engine writes it: the magic (or
// zeros, until the journal is synced), then sector and page size.
bool looksLikeJournalHeader(const unsigned char* p, int amt) {
  if (amt < 28) return false;
  static const unsigned char zeros[8] = {};
  if (std::memcmp(p, kJournalMagic, 8) != 0 && std::memcmp(p, zeros, 8) != 0) return false;
  uint32_t sector = getBe32(p + 20), page = getBe32(p + 24);
  return sector >= 32 && sector <= 65536 && isPowerOfTwo(sector) && isPageSize(page);
}

// Whether off is where a record's page image starts, records beginning at
// recordStart with images of pageSize bytes.
bool isImageOffset(sqlite3_int64 off, sqlite3_int64 recordStart, uint32_t pageSize) {
  return off >= recordStart + 4 && (off - 4 - recordStart) % (pageSize + 8) == 0;
}

// Parses the journal's headers from the file, as the engine reads them back.
// The header of the segment being written carries zeros in place of the magic
// (and of its record count) until the journal is synced; the engine still
// reads that segment's records back when it rolls back to a savepoint, so such
// a header counts too, as the last, open-ended segment. A hot journal with
// such a header is never played back: the engine stops at its missing magic.
void parseJournalLayout(CodecFileState* st) {
  st->segments.clear();
  st->layoutPageSize = 0;
  st->layoutValid = true;
  sqlite3_file* real = st->real;
  sqlite3_int64 size = 0;
  if (real->pMethods->xFileSize(real, &size) != SQLITE_OK) return;
  static const unsigned char zeros[12] = {};
  uint32_t sector = 0;
  sqlite3_int64 off = 0;
  while (off + 28 <= size) {
    unsigned char h[28];
    if (real->pMethods->xRead(real, h, 28, off) != SQLITE_OK) return;
    const bool unsynced = std::memcmp(h, zeros, 12) == 0;
    if (std::memcmp(h, kJournalMagic, 8) != 0 && !unsynced) return;
    if (off == 0) {
      sector = getBe32(h + 20);
      st->layoutPageSize = getBe32(h + 24);
      if (!isPowerOfTwo(sector) || sector < 32 || !isPageSize(st->layoutPageSize)) {
        st->layoutPageSize = 0;
        return;
      }
    } else if (unsynced && (getBe32(h + 20) != sector || getBe32(h + 24) != st->layoutPageSize)) {
      return;
    }
    uint32_t nRec = getBe32(h + 8);
    sqlite3_int64 start = off + sector;
    if (nRec == 0 || nRec == 0xffffffffu) {
      st->segments.push_back({start, -1});
      return;
    }
    sqlite3_int64 end = start + sqlite3_int64(nRec) * (st->layoutPageSize + 8);
    st->segments.push_back({start, end});
    off = (end + sector - 1) / sector * sector;
  }
}

// The page number of the record whose image starts at off, or 0 when off is
// not a record image in the journal's layout.
uint32_t recordAt(CodecFileState* st, sqlite3_int64 off, int amt) {
  if (!st->layoutValid) parseJournalLayout(st);
  uint32_t pageSize = st->layoutPageSize;
  if (!pageSize || uint32_t(amt) != pageSize) return 0;
  for (const auto& seg : st->segments) {
    if (off < seg.recordStart) break;
    if (seg.recordEnd >= 0 && off + pageSize + 4 > seg.recordEnd) continue;
    if (!isImageOffset(off, seg.recordStart, pageSize)) continue;
    unsigned char pg[4];
    if (st->real->pMethods->xRead(st->real, pg, 4, off - 4) != SQLITE_OK) return 0;
    uint32_t pgno = getBe32(pg);
    return pgno == superJournalPgno(pageSize) ? 0 : pgno;
  }
  return 0;
}

int journalWrite(CodecFileState* st, const void* in, int amt, sqlite3_int64 off) {
  sqlite3_file* real = st->real;
  PageCodec* codec = journalCodec(st);
  const unsigned char* data = static_cast<const unsigned char*>(in);
  if (off % 512 == 0) st->layoutValid = false;  // headers and their counts live on sector boundaries
  if (!codec) return real->pMethods->xWrite(real, in, amt, off);

  if (off % 512 == 0 && looksLikeJournalHeader(data, amt)) {
    // A header is written in chunks that repeat it up to the sector size.
    bool sameHeader = st->hdrOff >= 0 && off > st->hdrOff && off < st->hdrOff + st->hdrSectorSize;
    if (!sameHeader) {
      st->hdrOff = off;
      st->hdrSectorSize = getBe32(data + 20);
      st->hdrPageSize = getBe32(data + 24);
    }
    return real->pMethods->xWrite(real, in, amt, off);
  }
  if (amt == 4) {
    if (off == st->pendingWriteCksumOff) {
      st->pendingWriteCksumOff = -1;
      unsigned char c[4];
      putBe32(c, getBe32(data) + st->pendingWriteDelta);
      return real->pMethods->xWrite(real, c, 4, off);
    }
    st->lastPgnoOff = off;
    st->lastPgno = getBe32(data);
    return real->pMethods->xWrite(real, in, amt, off);
  }
  uint32_t pageSize = st->hdrPageSize;
  if (st->hdrOff >= 0 && uint32_t(amt) == pageSize && st->lastPgnoOff == off - 4 && st->lastPgno != 0 &&
      st->lastPgno != superJournalPgno(int(pageSize)) &&
      isImageOffset(off, st->hdrOff + st->hdrSectorSize, pageSize)) {
    const unsigned char* stored = codec->encryptForJournal(st->lastPgno, data, amt);
    st->pendingWriteDelta = checksumSamples(stored, amt) - checksumSamples(data, amt);
    st->pendingWriteCksumOff = off + amt;
    return real->pMethods->xWrite(real, stored, amt, off);
  }
  return real->pMethods->xWrite(real, in, amt, off);
}

int journalRead(CodecFileState* st, void* out, int amt, sqlite3_int64 off) {
  sqlite3_file* real = st->real;
  int rc = real->pMethods->xRead(real, out, amt, off);
  PageCodec* codec = journalCodec(st);
  if (rc != SQLITE_OK || !codec) return rc;
  unsigned char* data = static_cast<unsigned char*>(out);
  if (amt == 4) {
    if (off == st->pendingReadCksumOff) {
      st->pendingReadCksumOff = -1;
      putBe32(data, getBe32(data) - st->pendingReadDelta);
    } else if ((st->layoutValid || (parseJournalLayout(st), true)) && st->layoutPageSize &&
               off >= 4 + sqlite3_int64(st->layoutPageSize)) {
      // A checksum read without its image just before it: work the
      // adjustment out from the stored image.
      sqlite3_int64 imageOff = off - st->layoutPageSize;
      if (uint32_t pgno = recordAt(st, imageOff, int(st->layoutPageSize))) {
        std::vector<unsigned char> image(st->layoutPageSize);
        if (real->pMethods->xRead(real, image.data(), int(image.size()), imageOff) == SQLITE_OK) {
          uint32_t stored = checksumSamples(image.data(), int(image.size()));
          codec->decryptJournalImage(pgno, image.data(), int(image.size()));
          putBe32(data, getBe32(data) - (stored - checksumSamples(image.data(), int(image.size()))));
        }
      }
    }
    return rc;
  }
  if (uint32_t pgno = recordAt(st, off, amt)) {
    uint32_t stored = checksumSamples(data, amt);
    codec->decryptJournalImage(pgno, data, amt);
    st->pendingReadDelta = stored - checksumSamples(data, amt);
    st->pendingReadCksumOff = off + amt;
  }
  return rc;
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
  if (st->kind == FileKind::MainJournal) {
    st->layoutValid = false;
    st->hdrOff = -1;
    st->pendingWriteCksumOff = st->pendingReadCksumOff = -1;
  }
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
      if (mainName && mainName != st->name) keyAttachedFile(st->db, st);
    } else if (op == SQLITE_FCNTL_PRAGMA) {
      char** a = static_cast<char**>(arg);
      if (a[1] && sqlite3_stricmp(a[1], "key") == 0) {
        if (a[2] && st->db) keyFromPragma(st->db, a[2]);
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

void registerVfs() {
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

void ensureCodecVfs() { std::call_once(g_once, registerVfs); }

sqlite3_vfs* codecBaseVfs() {
  ensureCodecVfs();
  return g_base;
}

void placeBelowCodec(sqlite3_vfs* layer) {
  ensureCodecVfs();
  g_base = layer;
  g_vfs.szOsFile = int(sizeof(CodecFile)) + layer->szOsFile;
}

namespace {
// The layer is the process's default from the moment the library is loaded,
// so a connection the caller opens itself, before any call of ours, gets the
// same keying and the same scratch-file cipher as the wrapper's connections.
[[maybe_unused]] const bool g_registeredAtLoad = (ensureCodecVfs(), true);
}  // namespace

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
