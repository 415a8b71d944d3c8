// The rollback journal of a keyed database in the codec layer: each record's
// page image is stored under the read key with the record's page number, and
// the record checksum is adjusted to cover the stored bytes (and translated
// back as it is read), so that the engine's own rollback and hot-journal
// recovery work unchanged. Headers, page numbers and checksums stay plain.
#include <cstring>

#include "dbaccess/vfs/CodecFile.h"

namespace zel {
namespace dbaccess {

namespace {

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

}  // namespace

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
    if (stored == nullptr) return SQLITE_IOERR_WRITE;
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
          if (!codec->decryptJournalImage(pgno, image.data(), int(image.size()))) return SQLITE_IOERR_READ;
          putBe32(data, getBe32(data) - (stored - checksumSamples(image.data(), int(image.size()))));
        }
      }
    }
    return rc;
  }
  if (uint32_t pgno = recordAt(st, off, amt)) {
    uint32_t stored = checksumSamples(data, amt);
    if (!codec->decryptJournalImage(pgno, data, amt)) return SQLITE_IOERR_READ;
    st->pendingReadDelta = stored - checksumSamples(data, amt);
    st->pendingReadCksumOff = off + amt;
  }
  return rc;
}

void journalReset(CodecFileState* st) {
  st->layoutValid = false;
  st->hdrOff = -1;
  st->pendingWriteCksumOff = st->pendingReadCksumOff = -1;
}

}  // namespace dbaccess
}  // namespace zel
