// Files: the one place the library opens, creates, locks, reads, writes and
// replaces files (the stand-in for the system's file calls).
//
// A file is a POSIX file descriptor. Callers of the public API pass it as a
// void* handle, (void*)(intptr_t)fd, with (void*)-1 as the invalid handle;
// fdFromHandle and handleFromFd convert. Paths are UTF-8. Every call here
// retries a call the system interrupted (EINTR), so no caller needs its own
// loop; nothing here throws or prints.
//
// Locks are advisory flock locks. They belong to the open file description,
// so two threads of one process exclude each other as two processes do.
#ifndef ZELUTIL_OS_FILE_H
#define ZELUTIL_OS_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "os/clock.h"

namespace zel {
namespace os {

constexpr int kInvalidFd = -1;

// (void*)-1 and null both give kInvalidFd; so does a value outside int.
int fdFromHandle(void* handle);
void* handleFromFd(int fd);

// ---- opening and creating ------------------------------------------------

// Opens an existing regular file for reading. Takes a shared lock, so a file
// held exclusively (see createFile) cannot be opened this way. The open never
// blocks: whatever is found at path is checked on the open descriptor, and
// anything but a regular file (a directory, a FIFO, a device, a socket) is
// refused. Returns kInvalidFd on failure (missing, not a regular file,
// locked, no access).
int openForRead(const std::string& path);

// Opens an existing file for reading without any lock (readers of files that
// are only ever replaced whole, never written in place). kInvalidFd on failure.
int openUnlocked(const std::string& path);

enum class CreateMode {
  // An existing file is locked first and cut to zero second, so a file another
  // holder has locked keeps its content (an archive being written). A link is
  // followed; a device or a FIFO is opened as it is and written through.
  kTruncate,
  // An existing regular file with content is unlinked and created anew (as
  // Info-ZIP unzip does), since truncating a file whose pages are still under
  // writeback waits for it; a new or empty file is never truncated (on ext4 a
  // cut to zero makes the close start writeback at once). A symbolic link in
  // the file's place is replaced too, never written through (extracted files).
  kReplace,
};

// Creates a file for writing and holds it exclusively (the call fails on a
// file another holder has locked). readOnly gives the file no write
// permission (kTruncate leaves an existing file's mode alone). Returns
// kInvalidFd on failure.
int createFile(const std::string& path, bool readOnly = false, CreateMode mode = CreateMode::kTruncate);

void closeFile(int fd);

// ---- a file held for read-modify-replace ----------------------------------

// An exclusive lock on the file now at a path, held until destruction. The
// writer that holds it is the only one replacing the file, so it may also
// clear what an earlier writer killed half-way left behind.
class HeldFile {
 public:
  enum Status { kHeld, kMissing, kFailed };

  HeldFile() = default;
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile();

  // Opens (creating it when `create`) and locks the file at `path`, waiting
  // for other holders. A holder that replaced the file while we waited leaves
  // our lock on the old inode, so the lock is retaken until it is held on the
  // file the path names. kMissing: no file and `create` false.
  Status hold(const std::string& path, bool create);

  // Removes the empty file that hold() created, after a write that failed.
  // Still under the lock: a writer waiting on it finds the path gone and
  // creates the file anew.
  void discardCreated(const std::string& path);

  int fd() const { return fd_; }
  // Permission bits of the held file.
  unsigned mode() const { return mode_; }

 private:
  int fd_ = kInvalidFd;
  unsigned mode_ = 0644;
  bool created_ = false;
};

// Replaces the file at path with data[0..n): a temporary file beside it
// ("<path>.tmp" and six more characters) is written, given mode (and, for
// root, the old file's owner), flushed and
// renamed over it; the folder is flushed so that the rename itself survives a
// crash. A reader or a crash sees either the old file or the new one. The
// temporary file is removed again when anything fails.
bool replaceFile(const std::string& path, const void* data, std::size_t n, unsigned mode);

// Removes the temporary files replaceFile left beside path when its writer
// was killed before the rename ("<path>.tmp" followed by six characters).
// Only a caller that holds the file (HeldFile) may call it: nobody else is
// writing one then. Returns how many were removed.
int removeStaleReplacements(const std::string& path);

// ---- reading and writing -------------------------------------------------

// One read of at most n bytes: the count read, 0 at the end, -1 on error.
long long readFile(int fd, void* buf, std::size_t n);

// Reads from the current position to the end, appending to out; false on error.
bool readToEnd(int fd, std::string* out);

// Writes all n bytes unless the system refuses; returns the count written
// (less than n after a failure, never negative).
std::size_t writeFile(int fd, const void* buf, std::size_t n);

// Reads up to n bytes at absolute position pos, leaving the descriptor's own
// position alone and retrying short reads; returns the count read (less than
// n only at the end), or -1 on error.
long long readFileAt(int fd, std::uint64_t pos, void* buf, std::size_t n);

// Writes all n bytes at absolute position pos unless the system refuses;
// returns the count written.
std::size_t writeFileAt(int fd, std::uint64_t pos, const void* buf, std::size_t n);

// Flushes the file's data to the device; false on failure.
bool syncFile(int fd);

enum class SeekFrom { Begin, Current, End };
// Moves the file position; returns the new position, or -1 on failure
// (a pipe, a socket, a terminal, a negative result).
std::int64_t seekFile(int fd, std::int64_t offset, SeekFrom from);
// Current position, or -1 for an unseekable descriptor.
std::int64_t tellFile(int fd);
// True when the descriptor can be repositioned (lseek to the current
// position succeeds).
bool isSeekable(int fd);
// True when writes land where the position says: seekable and not opened
// for appending (an append-mode descriptor writes at the end whatever the
// position, so a header cannot be rewritten in place).
bool canWriteInPlace(int fd);
// Size in bytes of what the descriptor refers to, or -1 when fstat fails.
std::int64_t fileSize(int fd);

// ---- attributes and times --------------------------------------------------

// Windows attribute bits as the library stores them.
constexpr std::uint32_t kAttrReadOnly = 0x01;
constexpr std::uint32_t kAttrHidden = 0x02;
constexpr std::uint32_t kAttrSystem = 0x04;
constexpr std::uint32_t kAttrDirectory = 0x10;
constexpr std::uint32_t kAttrArchive = 0x20;
constexpr std::uint32_t kAttrNormal = 0x80;

struct FileInfo {
  std::uint32_t attributes = 0;  // kAttr* bits
  WallTime creationTime;         // birth time where kept, else modification
  WallTime accessTime;
  WallTime writeTime;
  std::uint64_t size = 0;
  bool directory = false;
  bool regular = false;
  bool ownerExecute = false;  // owner-execute permission bit
  std::uint32_t unixMode = 0;  // type and permission bits as the system keeps them (st_mode)
};

// Attributes and times of an open descriptor. Read-only when the owner
// cannot write; directory; archive for regular files; hidden when name (the
// file's path or base name, may be empty) has a base name beginning with '.'.
// Returns false when fstat fails.
bool getFileInfo(int fd, const std::string& name, FileInfo& info);

// The target of the symbolic link at path (not followed), as bytes, and the
// link's own attributes and times. False when path is not a link or cannot
// be read.
bool readLink(const std::string& path, std::string* target, FileInfo* info);
// Sets the access and modification times of an open file. Returns false on
// failure.
bool setFileTimes(int fd, const WallTime& access, const WallTime& write);

// Sets the permission bits (mode & 07777) of an open file. False on failure.
bool setFileMode(int fd, unsigned mode);

// ---- memory -----------------------------------------------------------------

// An anonymous shared read-write mapping of exactly n bytes (n > 0), zero
// filled; null on failure. Released with unmapShared and the same n.
void* mapShared(std::size_t n);
void unmapShared(void* p, std::size_t n);

}  // namespace os
}  // namespace zel

#endif  // ZELUTIL_OS_FILE_H
