// POSIX side of platform/dirs.h.
#include "platform/dirs.h"

#include <errno.h>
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
