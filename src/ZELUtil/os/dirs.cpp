// POSIX side of os/dirs.h.
#include "os/dirs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

namespace zel {
namespace os {

std::string currentDirectory() {
  std::vector<char> buf(4096);
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) return std::string(buf.data());
    if (errno != ERANGE || buf.size() >= (1u << 20)) return std::string();
    buf.resize(buf.size() * 2);
  }
}

bool pathExists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool makeDirectory(const std::string& path) { return !path.empty() && ::mkdir(path.c_str(), 0777) == 0; }

namespace {

int openRetrying(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

int openFolder(const std::string& path, bool create) {
  const std::string p = path.empty() ? std::string(".") : path;
  int fd = openRetrying(p, O_RDONLY | O_DIRECTORY);
  if (fd < 0 && errno == ENOENT && create && mkdir(p.c_str(), 0777) == 0) {
    fd = openRetrying(p, O_RDONLY | O_DIRECTORY);
  }
  return fd;
}

int openDriveRoot(const std::string& drive) {
  (void)drive;
  return openFolder(std::string(), false);
}

int duplicateFolder(int dirFd) { return ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0); }

int openSubfolder(int dirFd, const std::string& name, bool create, bool followLinks, bool* created) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
  int fd;
  do {
    fd = openat(dirFd, name.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  // A missing folder is made. A link in its place (ELOOP, or ENOTDIR for a
  // link to a file) stays refused: mkdirat never replaces anything.
  if (fd < 0 && errno == ENOENT && create && mkdirat(dirFd, name.c_str(), 0777) == 0) {
    if (created != nullptr) *created = true;
    do {
      fd = openat(dirFd, name.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
  }
  return fd;
}

namespace {

// Names of temporary files: ".zel-" and 12 hex digits, ".part". They need to
// be unlikely, not secret (the calls that use them never replace anything):
// the system's generator seeds a per-thread sequence once, so that a run of
// many small files pays no extra system call per name.
std::string nextTempName() {
  static const char kHex[] = "0123456789abcdef";
  thread_local std::uint64_t x = 0;
  if (x == 0) {
    unsigned char bytes[8] = {};
    if (getentropy(bytes, sizeof bytes) != 0) {
      x = static_cast<std::uint64_t>(getpid()) ^ static_cast<std::uint64_t>(time(nullptr));
    }
    for (unsigned char b : bytes) x = (x << 8) ^ (x >> 56) ^ b;
    x |= 1;
  }
  x = x * 6364136223846793005ull + 1442695040888963407ull;
  std::string n = ".zel-";
  for (int i = 0; i < 12; ++i) n.push_back(kHex[(x >> (16 + 4 * i)) & 0xF]);  // the better bits
  n += ".part";
  return n;
}

// How an unnamed file is given a name: linkat on the descriptor itself
// (AT_EMPTY_PATH, which older kernels allow only to privileged callers), or
// through its /proc/self/fd entry. Found out once per process.
enum LinkWay { kWayUnknown = 0, kWayEmptyPath, kWayProc, kWayNone };
std::atomic<int> linkWay{kWayUnknown};

int linkByWay(int way, int fd, int dirFd, const char* name) {
  int r;
  if (way == kWayEmptyPath) {
    do {
      r = linkat(fd, "", dirFd, name, AT_EMPTY_PATH);
    } while (r != 0 && errno == EINTR);
  } else {
    char proc[40];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    do {
      r = linkat(AT_FDCWD, proc, dirFd, name, AT_SYMLINK_FOLLOW);
    } while (r != 0 && errno == EINTR);
  }
  return r;
}

int openUnnamed(int dirFd, mode_t mode) {
#ifdef O_TMPFILE
  int fd;
  do {
    fd = openat(dirFd, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
#else
  (void)dirFd;
  (void)mode;
  errno = EOPNOTSUPP;
  return -1;
#endif
}

// Finds a way to name an unnamed file by naming a throwaway one in dirFd
// under a temporary name and removing that name again.
int probeLinkWay(int dirFd) {
  const int probe = openUnnamed(dirFd, 0600);
  if (probe < 0) return kWayUnknown;  // the folder's file system may still say no
  int found = kWayNone;
  for (int way : {kWayEmptyPath, kWayProc}) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string n = nextTempName();
      if (linkByWay(way, probe, dirFd, n.c_str()) == 0) {
        unlinkat(dirFd, n.c_str(), 0);
        found = way;
        break;
      }
      if (errno != EEXIST) break;
    }
    if (found != kWayNone) break;
  }
  close(probe);
  return found;
}

}  // namespace

int createTempFile(int dirFd, unsigned mode, std::string* name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string n = nextTempName();
    int fd;
    do {
      fd = openat(dirFd, n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      *name = std::move(n);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

bool createTempLink(int dirFd, const std::string& target, std::string* name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string n = nextTempName();
    if (symlinkat(target.c_str(), dirFd, n.c_str()) == 0) {
      *name = std::move(n);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

namespace {

// Replaces what is at to (a file or a link; never a folder) with from in one
// step. The two names are exchanged and the old file is then removed under
// from: on ext4 a rename over an existing file first starts writeback of the
// new file's data (its auto_da_alloc safeguard) and so waits on the device,
// an exchange does not.
NameResult replaceName(int dirFd, const char* from, const char* to) {
  if (renameat2(dirFd, from, dirFd, to, RENAME_EXCHANGE) == 0) {
    struct stat st;
    if (fstatat(dirFd, from, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      // A folder is not replaced by a file: both names go back.
      renameat2(dirFd, from, dirFd, to, RENAME_EXCHANGE);
      return NameResult::kFailed;
    }
    unlinkat(dirFd, from, 0);
    return NameResult::kNamed;
  }
  // Nothing at to, or no exchange on this file system: a plain rename.
  if (errno != ENOENT && errno != EINVAL && errno != ENOSYS) return NameResult::kFailed;
  return renameat(dirFd, from, dirFd, to) == 0 ? NameResult::kNamed : NameResult::kFailed;
}

}  // namespace

NameResult renameInFolder(int dirFd, const std::string& from, const std::string& to, bool replace) {
  if (replace) return replaceName(dirFd, from.c_str(), to.c_str());
  if (renameat2(dirFd, from.c_str(), dirFd, to.c_str(), RENAME_NOREPLACE) == 0) return NameResult::kNamed;
  if (errno == EEXIST) return NameResult::kExists;
  if (errno != EINVAL && errno != ENOSYS) return NameResult::kFailed;
  // A file system without RENAME_NOREPLACE: a second link never replaces
  // anything either, and the temporary name goes after it.
  if (linkat(dirFd, from.c_str(), dirFd, to.c_str(), 0) != 0) {
    return errno == EEXIST ? NameResult::kExists : NameResult::kFailed;
  }
  unlinkat(dirFd, from.c_str(), 0);
  return NameResult::kNamed;
}

int createUnnamedFile(int dirFd, unsigned mode, bool* unsupported) {
  *unsupported = false;
  int way = linkWay.load(std::memory_order_relaxed);
  if (way == kWayUnknown) {
    way = probeLinkWay(dirFd);
    if (way != kWayUnknown) linkWay.store(way, std::memory_order_relaxed);
  }
  if (way == kWayNone) {
    *unsupported = true;
    return -1;
  }
  const int fd = openUnnamed(dirFd, static_cast<mode_t>(mode));
  // EOPNOTSUPP: the file system has no unnamed files; EISDIR: the kernel
  // does not know the flag; EINVAL: either.
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) *unsupported = true;
  if (fd >= 0 && way == kWayUnknown) {
    // Unnamed files work here only when the probe could make one: this
    // cannot happen, but a file we cannot name is of no use.
    close(fd);
    *unsupported = true;
    return -1;
  }
  return fd;
}

NameResult linkUnnamedFile(int fd, int dirFd, const std::string& name) {
  if (linkByWay(linkWay.load(std::memory_order_relaxed), fd, dirFd, name.c_str()) == 0) return NameResult::kNamed;
  return errno == EEXIST ? NameResult::kExists : NameResult::kFailed;
}

bool linkUnnamedFileAsTemp(int fd, int dirFd, std::string* name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string n = nextTempName();
    if (linkByWay(linkWay.load(std::memory_order_relaxed), fd, dirFd, n.c_str()) == 0) {
      *name = std::move(n);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

int currentUmask() {
  // Linux shows it in /proc/self/status ("Umask:\t0022") since 4.7.
  FILE* f = std::fopen("/proc/self/status", "re");
  if (f == nullptr) return -1;
  char line[256];
  int mask = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    unsigned m = 0;
    if (std::sscanf(line, "Umask: %o", &m) == 1) {
      mask = static_cast<int>(m & 0777);
      break;
    }
  }
  std::fclose(f);
  return mask;
}

void removeFromFolder(int dirFd, const std::string& name) { unlinkat(dirFd, name.c_str(), 0); }

int removeStaleTempFiles(int dirFd, int minAgeSeconds) {
  // A descriptor of its own: the listing moves its position.
  const int fd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return 0;
  }
  const time_t now = time(nullptr);
  int removed = 0;
  while (const dirent* e = readdir(dir)) {
    if (!isTempFileName(e->d_name)) continue;
    struct stat st;
    if (fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    // A file whose status changed lately may belong to a run under way.
    if (now - st.st_ctime < minAgeSeconds) continue;
    if (unlinkat(dirFd, e->d_name, 0) == 0) ++removed;
  }
  closedir(dir);
  return removed;
}

}  // namespace os
}  // namespace zel
