// POSIX side of os/file.h: descriptors, advisory locks, creation modes, the
// atomic replacement of a file, positioned reads and writes, fstat/statx
// attributes and times, and anonymous shared mappings.
#include "os/file.h"
#include "os/posix_support.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace zel {
namespace os {

namespace {

using posix::retry;

// mode only matters when flags include O_CREAT, and then the umask is taken from it. O_CLOEXEC is
// added to every open here.
int openRetrying(const std::string& path, int flags, mode_t mode = 0) {
  return retry([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
}

// operation is a flock operation such as LOCK_EX, with or without LOCK_NB. flock locks are
// advisory and belong to the open file description, so closing the descriptor releases them.
bool lockFile(int fd, int operation) {
  return retry([&] { return ::flock(fd, operation); }) == 0;
}

// tv_nsec lies in 0..999999999, so it fits the 32-bit unsigned nanoseconds unchanged.
WallTime toWallTime(const struct timespec& ts) {
  WallTime t;
  t.seconds = static_cast<std::int64_t>(ts.tv_sec);
  t.nanoseconds = static_cast<std::uint32_t>(ts.tv_nsec);
  return t;
}

struct timespec toTimespec(const WallTime& t) {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(t.seconds);
  ts.tv_nsec = static_cast<long>(t.nanoseconds);
  return ts;
}

// Looks only at the last component: "a/.b" is hidden, "a/b" is not, and "a/" is not because base
// then equals the size.
bool hiddenName(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  return base < name.size() && name[base] == '.';
}

// Device and inode together identify a file, so this tells whether a descriptor and a later stat
// of a path reach the same one.
bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

using posix::baseOf;
using posix::folderOf;

constexpr char kTempMark[] = ".tmp";
// mkostemp requires the template to end in exactly six 'X'. removeStaleReplacements relies on the
// same count to recognise the names.
constexpr std::size_t kTempSuffix = 6;  // the characters mkostemp fills in

// Opens or creates path. For a regular file it takes a non-blocking exclusive lock and only then
// truncates. If another holder has a flock on the file, the call fails at once instead of waiting.
int createTruncating(const std::string& path, mode_t mode) {
  const int fd = openRetrying(path, O_WRONLY | O_CREAT | O_NOCTTY, mode);
  if (fd < 0) return kInvalidFd;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return kInvalidFd;
  }
  // A device or a FIFO is written through as it is (os/target.h).
  if (!S_ISREG(st.st_mode)) return fd;
  // Lock first, truncate second: a file someone else holds keeps its content.
  if (!lockFile(fd, LOCK_EX | LOCK_NB) || ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return kInvalidFd;
  }
  return fd;
}

int createReplacing(const std::string& path, bool readOnly, mode_t mode) {
  int fd = openRetrying(path, O_WRONLY | O_CREAT | O_NOFOLLOW, mode);
  if (fd < 0 && errno == ELOOP) {
    // A symbolic link in the file's place is replaced, never written through.
    if (::unlink(path.c_str()) != 0) return kInvalidFd;
    // O_EXCL makes the create fail if something reappeared at path after the unlink, instead of
    // opening or following it.
    fd = openRetrying(path, O_WRONLY | O_CREAT | O_EXCL, mode);
  }
  if (fd < 0) return kInvalidFd;
  struct stat st;
  if (!lockFile(fd, LOCK_EX | LOCK_NB) || ::fstat(fd, &st) != 0) {
    ::close(fd);
    return kInvalidFd;
  }
  // A new or empty file is kept as it is. Open ignores mode for an existing file, so for readOnly
  // the write bits are dropped with 07555 instead: 0644 becomes 0444.
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    // An existing file with content is replaced by a new one rather than
    // truncated: cutting a file whose pages are still being written back
    // waits for that writeback.
    ::close(fd);
    if (::unlink(path.c_str()) != 0) return kInvalidFd;
    fd = openRetrying(path, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (fd < 0) return kInvalidFd;
    if (!lockFile(fd, LOCK_EX | LOCK_NB)) {
      ::close(fd);
      return kInvalidFd;
    }
  } else if (readOnly && (st.st_mode & 0222) != 0 && S_ISREG(st.st_mode) && ::fchmod(fd, st.st_mode & 07555) != 0) {
    ::close(fd);
    return kInvalidFd;
  }
  return fd;
}

}  // namespace

// A handle is a descriptor stored in a pointer. Null, negative values and values above INT_MAX all
// give kInvalidFd.
int fdFromHandle(void* handle) {
  const std::intptr_t v = reinterpret_cast<std::intptr_t>(handle);
  if (handle == nullptr || v < 0 || v > INT_MAX) return kInvalidFd;
  return static_cast<int>(v);
}

// Every negative fd becomes the pointer value -1.
void* handleFromFd(int fd) {
  return reinterpret_cast<void*>(static_cast<std::intptr_t>(fd < 0 ? -1 : fd));
}

int openForRead(const std::string& path) {
  // Without blocking: a FIFO put where a file was expected must not hang the
  // open until some writer turns up; what is found is checked on the
  // descriptor, so a file swapped after an earlier look changes nothing.
  const int fd = openRetrying(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return kInvalidFd;
  struct stat st;
  // F_SETFL 0 clears O_NONBLOCK once the file is known to be regular, so later reads block
  // normally. The shared lock is not waited for, so a file that a writer holds exclusively fails
  // to open.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0 ||
      !lockFile(fd, LOCK_SH | LOCK_NB)) {
    ::close(fd);
    return kInvalidFd;
  }
  return fd;
}

// No lock and no check of the file's type, unlike openForRead.
int openUnlocked(const std::string& path) {
  const int fd = openRetrying(path, O_RDONLY);
  return fd < 0 ? kInvalidFd : fd;
}

// The umask is applied to these permissions when the file is created.
int createFile(const std::string& path, bool readOnly, CreateMode mode) {
  const mode_t perms = readOnly ? 0444 : 0666;
  return mode == CreateMode::kTruncate ? createTruncating(path, perms) : createReplacing(path, readOnly, perms);
}

void closeFile(int fd) {
  if (fd >= 0) ::close(fd);  // the descriptor is gone even when close reports EINTR
}

// ---- HeldFile ------------------------------------------------------------------

HeldFile::~HeldFile() { closeFile(fd_); }  // closing releases the lock

// The blocking lock may be granted only after the file was unlinked or replaced. The loop
// therefore keeps the descriptor only when path still names the locked file, and otherwise opens
// path again.
HeldFile::Status HeldFile::hold(const std::string& path, bool create) {
  closeFile(fd_);
  fd_ = kInvalidFd;
  for (;;) {
    created_ = false;
    int fd = openRetrying(path, O_RDWR);
    if (fd < 0 && errno == ENOENT && create) {
      fd = openRetrying(path, O_RDWR | O_CREAT | O_EXCL, 0666);
      if (fd < 0 && errno == EEXIST) continue;  // someone else created it first
      created_ = fd >= 0;
    }
    // With create set, every failure is kFailed, so kMissing arises only without it.
    if (fd < 0) return (!create && errno == ENOENT) ? kMissing : kFailed;
    fd_ = fd;
    // On failure fd_ stays set, and the destructor or the next hold closes it.
    if (!lockFile(fd_, LOCK_EX)) return kFailed;
    struct stat held, current;
    if (::fstat(fd_, &held) != 0) return kFailed;
    if (::stat(path.c_str(), &current) == 0 && sameFile(held, current)) {
      mode_ = held.st_mode & 07777;
      return kHeld;
    }
    ::close(fd_);
    fd_ = kInvalidFd;
  }
}

// Unlinks only a file this hold created, into which nothing was written (size 0), and which path
// still names. A file put there by someone else is left alone.
void HeldFile::discardCreated(const std::string& path) {
  struct stat held, current;
  if (created_ && ::fstat(fd_, &held) == 0 && held.st_size == 0 && ::stat(path.c_str(), &current) == 0 &&
      sameFile(held, current)) {
    ::unlink(path.c_str());
  }
}

// ---- replacement ------------------------------------------------------------

bool replaceFile(const std::string& path, const void* data, std::size_t n, unsigned mode) {
  // mkostemp turns the six X into unique characters and creates the file with mode 0600. For
  // example, "a.cfg" becomes "a.cfg.tmp" plus six characters.
  std::string temp = path + kTempMark + std::string(kTempSuffix, 'X');
  const int fd = retry([&] { return ::mkostemp(&temp[0], O_CLOEXEC); });
  if (fd < 0) return false;
  // Root keeps the old file's owner (before the mode: a new owner clears the set-id bits).
  struct stat old;
  // When not running as root, or when there is no old file, ok stays true and the caller owns the
  // new file.
  bool ok = ::geteuid() != 0 || ::stat(path.c_str(), &old) != 0 || ::fchown(fd, old.st_uid, old.st_gid) == 0;
  // The fsync comes before the rename, so the name never points at content that is not yet on the
  // device.
  ok = ok && writeFile(fd, data, n) == n && ::fchmod(fd, static_cast<mode_t>(mode)) == 0 && ::fsync(fd) == 0;
  // close runs even after an earlier failure, and a failing close also fails the call.
  ok = (::close(fd) == 0) && ok;
  // rename swaps the name in one step: a reader opens either the old file or the new one.
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // Syncing the folder makes the rename itself durable. A folder that cannot be opened is skipped,
  // because the replacement has already taken place.
  const int dir = openRetrying(folderOf(path), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

int removeStaleReplacements(const std::string& path) {
  const std::string folder = folderOf(path);
  const std::string prefix = baseOf(path) + kTempMark;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return 0;
  int removed = 0;
  while (const struct dirent* e = ::readdir(dir)) {
    const std::size_t len = std::strlen(e->d_name);
    // For "/d/a.cfg" the prefix is "a.cfg.tmp", and only 15-character names that begin with it
    // pass.
    if (len != prefix.size() + kTempSuffix || std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    const std::string name = folder + "/" + e->d_name;
    struct stat st;
    // Only regular files: a folder or a link of that name is nobody's copy.
    if (::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(name.c_str()) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

// ---- reading and writing -------------------------------------------------------

long long readFile(int fd, void* buf, std::size_t n) {
  // A single read: it may return fewer than n bytes. 0 means end of file, and a negative value
  // means an error.
  return retry([&] { return ::read(fd, buf, n); });
}

// Appends to out without clearing it first. On an error, what was read so far stays appended.
bool readToEnd(int fd, std::string* out) {
  char buf[65536];
  for (;;) {
    const long long n = readFile(fd, buf, sizeof buf);
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buf, static_cast<std::size_t>(n));
  }
}

// Stops at the first write that returns 0 or fails. A count below n tells the caller the write was
// short.
std::size_t writeFile(int fd, const void* buf, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(buf);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = retry([&] { return ::write(fd, p + done, n - done); });
    if (w <= 0) break;
    done += static_cast<std::size_t>(w);
  }
  return done;
}

// Reads through pread, so fd's file offset does not move. End of file returns the shorter count,
// while any error discards the bytes read and returns -1.
long long readFileAt(int fd, std::uint64_t pos, void* buf, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = retry([&] { return ::pread(fd, p + done, n - done, static_cast<off_t>(pos + done)); });
    if (r < 0) return -1;
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return static_cast<long long>(done);
}

// Same loop as writeFile, but at pos + done each time, leaving the offset untouched.
std::size_t writeFileAt(int fd, std::uint64_t pos, const void* buf, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(buf);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = retry([&] { return ::pwrite(fd, p + done, n - done, static_cast<off_t>(pos + done)); });
    if (w <= 0) break;
    done += static_cast<std::size_t>(w);
  }
  return done;
}

bool syncFile(int fd) { return retry([&] { return ::fsync(fd); }) == 0; }

std::int64_t seekFile(int fd, std::int64_t offset, SeekFrom from) {
  const int whence = from == SeekFrom::Begin ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
  const off_t r = ::lseek(fd, static_cast<off_t>(offset), whence);
  return r < 0 ? -1 : static_cast<std::int64_t>(r);
}

std::int64_t tellFile(int fd) { return seekFile(fd, 0, SeekFrom::Current); }

// lseek fails on pipes, FIFOs and sockets, which tells them apart from seekable files.
bool isSeekable(int fd) { return fd >= 0 && ::lseek(fd, 0, SEEK_CUR) >= 0; }

// With O_APPEND every write goes to the end, whatever position was set, so writing in place is
// impossible.
bool canWriteInPlace(int fd) {
  if (!isSeekable(fd)) return false;
  const int flags = ::fcntl(fd, F_GETFL);
  return flags != -1 && (flags & O_APPEND) == 0;
}

std::int64_t fileSize(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

// ---- attributes and times ------------------------------------------------------

namespace {

// Maps the mode onto DOS-style bits. Read-only comes from a missing owner write bit, archive is
// set for every regular file, and hidden for dot names; with no bit set the result is kAttrNormal.
// The creation time falls back to the write time.
void fillInfo(const struct stat& st, const std::string& name, FileInfo& info) {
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
  if (info.attributes == 0) info.attributes = kAttrNormal;
  info.accessTime = toWallTime(st.st_atim);
  info.writeTime = toWallTime(st.st_mtim);
  info.creationTime = info.writeTime;
}

}  // namespace

bool getFileInfo(int fd, const std::string& name, FileInfo& info) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  fillInfo(st, name, info);
#ifdef STATX_BTIME
  // AT_EMPTY_PATH with "" queries fd itself. A file system without birth times leaves STATX_BTIME
  // out of stx_mask, and the write time stays.
  struct statx sx;
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME) != 0) {
    info.creationTime.seconds = static_cast<std::int64_t>(sx.stx_btime.tv_sec);
    info.creationTime.nanoseconds = static_cast<std::uint32_t>(sx.stx_btime.tv_nsec);
  }
#endif
  return true;
}

bool readLink(const std::string& path, std::string* target, FileInfo* info) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  // The size lstat gives may be stale or 0 (some file systems): grow until
  // the target fits with room to spare, which proves it whole.
  std::string buf(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), &buf[0], buf.size());
    if (n < 0) return false;
    // readlink truncates silently, so only a result shorter than the buffer is complete. With
    // st_size 10 the buffer is 11: a 10-byte result fits, but 11 means grow to 22.
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      break;
    }
    // Gives up once the buffer reaches 1 MiB.
    if (buf.size() >= (1u << 20)) return false;
    buf.resize(buf.size() * 2);
  }
  *target = std::move(buf);
  // info describes the link itself, from lstat, not what it points at.
  fillInfo(st, path, *info);
  return true;
}

bool setFileTimes(int fd, const WallTime& access, const WallTime& write) {
  const struct timespec times[2] = {toTimespec(access), toTimespec(write)};
  return ::futimens(fd, times) == 0;
}

// Keeps only the permission, set-id and sticky bits.
bool setFileMode(int fd, unsigned mode) { return ::fchmod(fd, static_cast<mode_t>(mode & 07777)) == 0; }

// ---- memory ----------------------------------------------------------------------

void* mapShared(std::size_t n) {
  // mmap rejects a length of 0, so that case returns null first. MAP_SHARED keeps the pages shared
  // with children after fork.
  if (n == 0) return nullptr;
  void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void unmapShared(void* p, std::size_t n) {
  // n must be the length that was passed to mapShared.
  if (p != nullptr && n > 0) ::munmap(p, n);
}

}  // namespace os
}  // namespace zel
