// POSIX side of os/dirs.h.
#include "os/dirs.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

int openSubfolder(int dirFd, const std::string& name, bool create, bool followLinks) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
  int fd;
  do {
    fd = openat(dirFd, name.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  // A missing folder is made. A link in its place (ELOOP, or ENOTDIR for a
  // link to a file) stays refused: mkdirat never replaces anything.
  if (fd < 0 && errno == ENOENT && create && mkdirat(dirFd, name.c_str(), 0777) == 0) {
    do {
      fd = openat(dirFd, name.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
  }
  return fd;
}

int createTempFile(int dirFd, bool readOnly, std::string* name) {
  static const char kHex[] = "0123456789abcdef";
  const mode_t mode = readOnly ? 0444 : 0666;
  // Names need to be unlikely, not secret (O_EXCL makes them safe): the
  // system's generator seeds a per-thread sequence once, so that a run of
  // many small files pays no extra system call per name.
  thread_local std::uint64_t x = 0;
  if (x == 0) {
    unsigned char bytes[8] = {};
    if (getentropy(bytes, sizeof bytes) != 0) {
      x = static_cast<std::uint64_t>(getpid()) ^ static_cast<std::uint64_t>(time(nullptr));
    }
    for (unsigned char b : bytes) x = (x << 8) ^ (x >> 56) ^ b;
    x |= 1;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    std::string n = ".zel-";
    for (int i = 0; i < 12; ++i) n.push_back(kHex[(x >> (16 + 4 * i)) & 0xF]);  // the better bits
    n += ".part";
    int fd;
    do {
      fd = openat(dirFd, n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      *name = n;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

bool renameInFolder(int dirFd, const std::string& from, const std::string& to) {
  return renameat(dirFd, from.c_str(), dirFd, to.c_str()) == 0;
}

void removeFromFolder(int dirFd, const std::string& name) { unlinkat(dirFd, name.c_str(), 0); }

}  // namespace os
}  // namespace zel
