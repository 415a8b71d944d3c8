// POSIX side of os/target.h: links followed by hand (so a dangling link still
// names the file to create), temporary names beside the target, and the
// rename that puts a replacement in place.
#include "os/target.h"
#include "os/posix_support.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>

namespace zel {
namespace os {

namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit on a path's links

using posix::retry;

using posix::baseOf;
using posix::folderOf;

// Six characters for a temporary name, from the system's random source (a
// clock and the process id where it has none to give).
std::string randomSuffix() {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[6];
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    std::uint64_t x = static_cast<std::uint64_t>(ts.tv_nsec) ^ (static_cast<std::uint64_t>(::getpid()) << 32) ^
                      static_cast<std::uint64_t>(ts.tv_sec) * 0x9E3779B97F4A7C15ull;
    for (unsigned char& b : bytes) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      b = static_cast<unsigned char>(x >> 56);
    }
  }
  std::string s;
  for (unsigned char b : bytes) s += kAlphabet[b % (sizeof kAlphabet - 1)];
  return s;
}

}  // namespace

bool examineOutputTarget(const std::string& path, OutputTarget* target) {
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  std::string p = path;
  for (int links = 0;; ++links) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) {
      if (errno != ENOENT) return false;
      *target = OutputTarget();
      target->kind = TargetKind::kNew;
      target->path = p;
      return true;
    }
    if (S_ISLNK(st.st_mode)) {
      if (links == kMaxLinks) {
        errno = ELOOP;
        return false;
      }
      char buf[PATH_MAX];
      const ssize_t n = ::readlink(p.c_str(), buf, sizeof buf);
      if (n < 0) return false;
      if (static_cast<std::size_t>(n) >= sizeof buf) {
        errno = ENAMETOOLONG;
        return false;
      }
      const std::string to(buf, static_cast<std::size_t>(n));
      p = (to[0] == '/') ? to : folderOf(p) + "/" + to;
      continue;
    }
    *target = OutputTarget();
    target->path = p;
    if (S_ISREG(st.st_mode)) {
      target->kind = TargetKind::kRegular;
      target->mode = static_cast<unsigned>(st.st_mode & 07777);
      target->owner = static_cast<long long>(st.st_uid);
      target->group = static_cast<long long>(st.st_gid);
    } else if (S_ISDIR(st.st_mode)) {
      target->kind = TargetKind::kFolder;
    } else {
      target->kind = TargetKind::kThrough;
    }
    return true;
  }
}

int openThrough(const std::string& path) {
  const int fd = retry([&] { return ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC); });
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
    // Replaced by a file since it was examined: that is no target to write
    // into in place.
    ::close(fd);
    errno = EEXIST;
    return -1;
  }
  return fd;
}

int createReplacement(const OutputTarget& target, std::string* temp) {
  const std::string folder = folderOf(target.path);
  std::string base = baseOf(target.path);
  const std::string mark = ".zel-";
  const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  const std::size_t room = static_cast<std::size_t>(limit > 0 ? limit : 255);
  const std::size_t extra = 1 + mark.size() + 6;
  if (base.size() + extra > room) base.resize(room > extra ? room - extra : 0);
  const bool existing = target.kind == TargetKind::kRegular;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = (target.path.find('/') == std::string::npos ? std::string() : folder + "/") + "." + base +
                             mark + randomSuffix();
    // An existing file's data may be private: its copy starts owner-only and
    // takes the original's bits before anything is written.
    const mode_t mode = existing ? 0600 : 0666;
    const int fd =
        retry([&] { return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode); });
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    if (existing) {
      // Owner first: a change of owner clears the set-id bits.
      if (::geteuid() == 0 && target.owner >= 0 &&
          ::fchown(fd, static_cast<uid_t>(target.owner), static_cast<gid_t>(target.group)) != 0) {
        const int e = errno;
        ::close(fd);
        ::unlink(name.c_str());
        errno = e;
        return -1;
      }
      if (::fchmod(fd, static_cast<mode_t>(target.mode)) != 0) {
        const int e = errno;
        ::close(fd);
        ::unlink(name.c_str());
        errno = e;
        return -1;
      }
    }
    *temp = name;
    return fd;
  }
  errno = EEXIST;
  return -1;
}

bool commitReplacement(const std::string& temp, const OutputTarget& target) {
  if (::rename(temp.c_str(), target.path.c_str()) == 0) return true;
  const int e = errno;
  ::unlink(temp.c_str());
  errno = e;
  return false;
}

void removeReplacement(const std::string& temp) {
  if (!temp.empty()) ::unlink(temp.c_str());
}

std::FILE* streamOver(int fd) { return ::fdopen(fd, "wb"); }

}  // namespace os
}  // namespace zel
