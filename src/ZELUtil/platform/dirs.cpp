// POSIX side of platform/dirs.h.
#include "platform/dirs.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace zel {
namespace platform {

U16String currentDirectory() {
  std::vector<char> buf(4096);
  for (;;) {
    if (getcwd(buf.data(), buf.size()) != nullptr) return utf8ToUtf16(std::string(buf.data()));
    if (errno != ERANGE || buf.size() >= (1u << 20)) return U16String();
    buf.resize(buf.size() * 2);
  }
}

std::string nativePath(const U16String& path) {
  std::string out = utf16ToUtf8(path.data(), path.size());
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

bool pathExists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

bool makeDirectory(const std::string& path) { return !path.empty() && mkdir(path.c_str(), 0777) == 0; }

namespace {

int openRetrying(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

int createOutputFile(const std::string& path, bool readOnly) {
  const mode_t mode = readOnly ? 0444 : 0666;
  int fd = openRetrying(path, O_WRONLY | O_CREAT | O_NOFOLLOW, mode);
  if (fd < 0 && errno == ELOOP) {
    // A symbolic link in the file's place is replaced, never written through.
    if (unlink(path.c_str()) != 0) return -1;
    fd = openRetrying(path, O_WRONLY | O_CREAT | O_EXCL, mode);
  }
  if (fd < 0) return -1;
  struct stat st;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &st) != 0) {
    close(fd);
    return -1;
  }
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    // An existing file with content is replaced by a new one rather than
    // truncated: cutting a file whose pages are still being written back
    // waits for that writeback.
    close(fd);
    if (unlink(path.c_str()) != 0) return -1;
    fd = openRetrying(path, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      return -1;
    }
  } else if (readOnly && (st.st_mode & 0222) != 0 && S_ISREG(st.st_mode) && fchmod(fd, st.st_mode & 07555) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

long long readFileAt(int fd, std::uint64_t pos, void* buf, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = pread(fd, p + done, n - done, static_cast<off_t>(pos + done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return static_cast<long long>(done);
}

}  // namespace platform
}  // namespace zel
