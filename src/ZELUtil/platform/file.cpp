// POSIX side of platform/file.h: descriptors, advisory locks for the sharing
// rules, fstat/statx attributes and times, and anonymous shared mappings.
#include "platform/file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>

namespace zel {
namespace platform {

namespace {

// Hands the timespec to unixToFileTime; tv_nsec is always below one billion, so the cast to uint32
// keeps it whole.
FileTime toFileTime(const struct timespec& ts) {
  return unixToFileTime(ts.tv_sec, static_cast<std::uint32_t>(ts.tv_nsec));
}

// The inverse of toFileTime: FileTime ticks are shifted to count from the Unix epoch, then split
// with floor division so tv_nsec is never negative. For example, ticks −1 (one tick before the
// epoch) gives sec −1 and rem kFileTimeTicksPerSecond−1 rather than sec 0 and rem −1; rem*100 then
// gives the nanoseconds.
struct timespec toTimespec(FileTime ft) {
  struct timespec ts;
  const std::int64_t ticks = static_cast<std::int64_t>(ft) - static_cast<std::int64_t>(kUnixEpochFileTime);
  std::int64_t sec = ticks / static_cast<std::int64_t>(kFileTimeTicksPerSecond);
  std::int64_t rem = ticks % static_cast<std::int64_t>(kFileTimeTicksPerSecond);
  if (rem < 0) {
    rem += static_cast<std::int64_t>(kFileTimeTicksPerSecond);
    --sec;
  }
  ts.tv_sec = static_cast<time_t>(sec);
  ts.tv_nsec = static_cast<long>(rem * 100);
  return ts;
}

// Reads exactly n bytes at an absolute position; false when fewer are there.
bool readAt(int fd, std::uint64_t pos, void* buf, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    const ssize_t r = pread(fd, p, n, static_cast<off_t>(pos));
    if (r < 0 && errno == EINTR) continue;
    // A zero return means the file ended before n bytes arrived, so the read counts as failed, as
    // an error does.
    if (r <= 0) return false;
    p += r;
    pos += static_cast<std::uint64_t>(r);
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

std::uint32_t le32(const unsigned char* p) {
  // Little-endian; the top byte is widened to uint32 first so that shifting it by 24 cannot run
  // into the sign bit of an int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The base name starts after the last '/'. "a/.b" gives base 2 and true; "" or "dir/" leave base
// at the end and give false.
bool hiddenName(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  return base < name.size() && name[base] == '.';
}

}  // namespace

int fdFromHandle(void* handle) {
  const std::intptr_t v = reinterpret_cast<std::intptr_t>(handle);
  if (handle == nullptr || v < 0 || v > INT_MAX) return kInvalidFd;
  return static_cast<int>(v);
}

void* handleFromFd(int fd) {
  // Every negative fd maps to the single invalid handle, (void*)-1.
  return reinterpret_cast<void*>(static_cast<std::intptr_t>(fd < 0 ? -1 : fd));
}

int openForRead(const std::string& path) {
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return kInvalidFd;
  struct stat st;
  // Opening a directory read-only succeeds, so it is rejected after the open. LOCK_NB makes a file
  // held exclusively fail at once instead of blocking.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || flock(fd, LOCK_SH | LOCK_NB) != 0) {
    close(fd);
    return kInvalidFd;
  }
  return fd;
}

int createFile(const std::string& path, bool readOnly) {
  int fd;
  do {
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, readOnly ? 0444 : 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return kInvalidFd;
  // Lock first, truncate second: a file someone else holds keeps its content.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ftruncate(fd, 0) != 0) {
    close(fd);
    return kInvalidFd;
  }
  return fd;
}

void closeFile(int fd) {
  if (fd >= 0) close(fd);  // the descriptor is gone even when close reports EINTR
}

long long readFile(int fd, void* buf, std::size_t n) {
  for (;;) {
    const ssize_t r = read(fd, buf, n);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

std::size_t writeFile(int fd, const void* buf, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(buf);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = write(fd, p + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    // A zero-byte write is treated as a refusal, so the loop cannot spin without progress.
    if (w <= 0) break;
    done += static_cast<std::size_t>(w);
  }
  return done;
}

std::int64_t seekFile(int fd, std::int64_t offset, SeekFrom from) {
  const int whence = from == SeekFrom::Begin ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
  const off_t r = lseek(fd, static_cast<off_t>(offset), whence);
  return r < 0 ? -1 : static_cast<std::int64_t>(r);
}

std::int64_t tellFile(int fd) { return seekFile(fd, 0, SeekFrom::Current); }

bool isSeekable(int fd) { return fd >= 0 && lseek(fd, 0, SEEK_CUR) >= 0; }

bool canWriteInPlace(int fd) {
  if (!isSeekable(fd)) return false;
  const int flags = fcntl(fd, F_GETFL);
  return flags != -1 && (flags & O_APPEND) == 0;
}

std::int64_t fileSize(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

bool getFileInfo(int fd, const std::string& name, FileInfo& info) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  // Reset first so no field from an earlier use of info survives.
  info = FileInfo();
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.directory = S_ISDIR(st.st_mode);
  info.regular = S_ISREG(st.st_mode);
  info.ownerExecute = (st.st_mode & S_IXUSR) != 0;
  info.unixMode = static_cast<std::uint32_t>(st.st_mode);
  if ((st.st_mode & S_IWUSR) == 0) info.attributes |= kAttrReadOnly;
  if (info.directory) info.attributes |= kAttrDirectory;
  if (info.regular) info.attributes |= kAttrArchive;
  if (hiddenName(name)) info.attributes |= kAttrHidden;
  // kAttrNormal only when no other bit was set, e.g. a writable, non-hidden FIFO.
  if (info.attributes == 0) info.attributes = kAttrNormal;
  info.accessTime = toFileTime(st.st_atim);
  info.writeTime = toFileTime(st.st_mtim);
  // Modification time stands in for creation time and is replaced only when statx reports a birth
  // time in its mask.
  info.creationTime = info.writeTime;
#ifdef STATX_BTIME
  struct statx sx;
  // An empty path with AT_EMPTY_PATH queries the descriptor itself.
  if (statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME) != 0) {
    struct timespec bt;
    bt.tv_sec = static_cast<time_t>(sx.stx_btime.tv_sec);
    bt.tv_nsec = static_cast<long>(sx.stx_btime.tv_nsec);
    info.creationTime = toFileTime(bt);
  }
#endif
  return true;
}

bool setFileTimes(int fd, FileTime /*creation*/, FileTime access, FileTime write) {
  // futimens takes access time first, then modification time.
  const struct timespec times[2] = {toTimespec(access), toTimespec(write)};
  return futimens(fd, times) == 0;
}

bool isExecutableImage(int fd, std::uint64_t size) {
  bool executable = false;
  unsigned char head[64];
  // Files of 40 bytes or less are never images. A file under 64 bytes has only its first 4 bytes
  // read, which is enough for the ELF check; the MZ branch also needs the full 64-byte head to
  // reach offset 0x3C. For example, a 50-byte file gets only the ELF test.
  if (size > 40 && readAt(fd, 0, head, size >= sizeof head ? sizeof head : 4)) {
    if (head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') {
      executable = true;
    } else if (head[0] == 'M' && head[1] == 'Z' && size >= sizeof head) {
      // The MZ stub keeps the offset of the next header at 0x3C.
      const std::uint64_t pos = le32(head + 0x3C);
      unsigned char sig[4];
      // pos comes from the file itself; requiring size > pos + 52 keeps the signature read within
      // the file.
      if (size > pos + 52 && readAt(fd, pos, sig, sizeof sig)) {
        const std::uint32_t s = le32(sig);
        executable = s == 0x00004550 || s == 0x0000454E || s == 0x0000454C || s == 0x00005A4D;
      }
    }
  }
  // Runs whether or not the checks succeeded, so the caller always finds the position at 0.
  lseek(fd, 0, SEEK_SET);
  return executable;
}

void* mapShared(std::size_t n) {
  // mmap rejects a zero length, so a request for 0 bytes returns null before any call is made.
  if (n == 0) return nullptr;
  void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void unmapShared(void* p, std::size_t n) {
  // Null or zero is ignored, matching what mapShared returns for a zero-length or failed request.
  if (p != nullptr && n > 0) munmap(p, n);
}

}  // namespace platform
}  // namespace zel
