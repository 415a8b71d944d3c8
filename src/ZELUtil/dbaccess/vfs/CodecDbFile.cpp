// The keyed database file of the codec layer: every page decrypted as it is
// read and encrypted into the codec's buffer as it is written; reads and
// writes of any offset and length map onto whole pages of the file's real
// page size, which is learned from the decrypted page 1.
#include <algorithm>
#include <cstring>

#include "dbaccess/vfs/CodecFile.h"

namespace zel {
namespace dbaccess {

namespace {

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
    if (st->real->pMethods->xRead(st->real, head, 32, 0) == SQLITE_OK && st->codec->decryptStored(1, head, 32)) {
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
  const uint32_t firstPage = uint32_t(off / pageSize) + 1;
  st->codec->willDecryptStored(firstPage);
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
  uint32_t pgno = firstPage;
  for (int at = 0; at < present; at += pageSize, ++pgno) {
    if (!st->codec->decryptStored(pgno, buf + at, pageSize)) return SQLITE_IOERR_READ;
  }
  return rc;
}

}  // namespace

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

namespace {

// Writes one whole page under the write key (or plain without one).
int writePage(CodecFileState* st, const unsigned char* page, int pageSize, sqlite3_int64 off) {
  uint32_t pgno = uint32_t(off / pageSize) + 1;
  const unsigned char* bytes = st->codec->encryptForDatabase(pgno, page, pageSize);
  if (bytes == nullptr) return SQLITE_IOERR_WRITE;
  return st->real->pMethods->xWrite(st->real, bytes, pageSize, off);
}

}  // namespace

namespace {

// Whether a write would leave the file in a form the format cannot read back:
// pages of another size than the file's (the format keys pages by number, so
// a VACUUM or backup that changes the page size would write the new layout in
// the old size's units), or a header that asks for WAL, which keyed files
// never use. Such a write is refused: the engine's transaction fails and its
// journal puts the file back. The header is checked in page 1 as written.
bool breaksFormat(CodecFileState* st, const unsigned char* data, int amt, sqlite3_int64 off) {
  if (st->pageSize && amt != st->pageSize) return true;
  if (off == 0 && amt >= 100 && std::memcmp(data, kDbMagic, 16) == 0) {
    uint32_t p = (uint32_t(data[16]) << 8) | data[17];
    if (p == 1) p = 65536;
    if (p != uint32_t(amt)) return true;
    if (data[18] == 2 || data[19] == 2) return true;
  }
  return false;
}

}  // namespace

int keyedDbPageSize(CodecFileState* st) { return realPageSize(st, 0, 0); }

int keyedDbWrite(CodecFileState* st, const void* in, int amt, sqlite3_int64 off) {
  const unsigned char* data = static_cast<const unsigned char*>(in);
  // The engine writes whole pages of its current page size.
  if (isPageSize(amt) && off % amt == 0) {
    if (breaksFormat(st, data, amt, off)) {
      sqlite3_log(SQLITE_IOERR_WRITE, "an encrypted database keeps its page size and never uses WAL: write refused");
      return SQLITE_IOERR_WRITE;
    }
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

}  // namespace dbaccess
}  // namespace zel
