// The codec file layer's per-file state and the pieces that work on it, shared
// by its three parts: registration and dispatch (CodecVfs.cpp), the keyed
// database file (CodecDbFile.cpp) and the rollback journal (CodecJournal.cpp).
// Private to the layer.
#ifndef ZELUTIL_DBACCESS_CODECFILE_H
#define ZELUTIL_DBACCESS_CODECFILE_H

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "crypto/ephemeral_cipher.h"
#include "dbaccess/page/PageCodec.h"

namespace zel {
namespace dbaccess {

enum class FileKind { MainDb, MainJournal, Scratch, Other };

inline const unsigned char kJournalMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
inline const char kDbMagic[16] = "SQLite format 3";
constexpr sqlite3_int64 kPendingByte = 0x40000000;
constexpr int kDefaultEncryptedPageSize = 1024;

inline uint32_t getBe32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline void putBe32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}
inline bool isPowerOfTwo(uint32_t v) { return v && !(v & (v - 1)); }
inline bool isPageSize(sqlite3_int64 v) { return v >= 512 && v <= kMaxPageSize && isPowerOfTwo(uint32_t(v)); }

// The page number the engine writes in front of a super-journal name: the
// lock-byte page, which never appears in a page record.
inline uint32_t superJournalPgno(int pageSize) { return uint32_t(kPendingByte / pageSize) + 1; }

// The bytes the rollback journal's checksum samples from a page image.
inline uint32_t checksumSamples(const unsigned char* page, int pageSize) {
  uint32_t sum = 0;
  for (int i = pageSize - 200; i > 0; i -= 200) sum += page[i];
  return sum;
}

// The layer's per-file state. Owned by the file object; used only under the
// engine's lock of the connection that owns the file.
struct CodecFileState {
  FileKind kind = FileKind::Other;
  const char* name = nullptr;  // the engine's name pointer (database files)
  sqlite3* db = nullptr;       // from SQLITE_FCNTL_PDB
  bool connectionKnown = false;
  bool shared = false;  // a second connection uses it through a shared cache
  std::unique_ptr<PageCodec> codec;
  sqlite3_file* real = nullptr;
  sqlite3_vfs* base = nullptr;  // the VFS that opened real
  bool createdByOpen = false;   // database files: the open made the file

  // Database files.
  int pageSize = 0;  // the file's real page size once known; 0 unknown
  bool noLock = false;
  bool shmMapped = false;  // the engine has the WAL index mapped
  bool holdLock = false;
  int engineLock = SQLITE_LOCK_NONE;
  std::vector<unsigned char> scratch;  // for reads that do not cover whole pages;
                                       // statement journals: the bytes being written

  // Scratch files: the file's own cipher, made when it is opened.
  std::unique_ptr<crypto::EphemeralCipher> scratchCipher;
  // The temporary database opened before the process keyed anything: it has
  // no cipher and writes stay plain until the first key; its first write
  // after that makes the cipher, and every write passes it for good. The
  // cipher knows which ranges it wrote, so reads decrypt those and leave the
  // plain ones as they are.
  bool plainUntilKeyed = false;

  // Journals: the database file whose codec applies.
  CodecFileState* mainFile = nullptr;
  // Database files: their rollback journal while the engine holds it open.
  CodecFileState* journal = nullptr;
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

// The keyed database file (CodecDbFile.cpp): whole pages through the codec,
// whatever offsets and lengths the engine asks for.
int keyedDbRead(CodecFileState* st, void* out, int amt, sqlite3_int64 off);
int keyedDbWrite(CodecFileState* st, const void* in, int amt, sqlite3_int64 off);
int keyedDbPageSize(CodecFileState* st);

// The rollback journal (CodecJournal.cpp): record images under the read key,
// checksums kept true to the stored bytes. journalReset forgets what was
// learned of the file's layout (it was truncated).
int journalRead(CodecFileState* st, void* out, int amt, sqlite3_int64 off);
int journalWrite(CodecFileState* st, const void* in, int amt, sqlite3_int64 off);
void journalReset(CodecFileState* st);

}  // namespace dbaccess
}  // namespace zel

#endif  // ZELUTIL_DBACCESS_CODECFILE_H
