// Recognises executable images by their headers; see ExecutableImage.h.
#include "zip/ExecutableImage.h"

#include "common/coding.h"
#include "os/file.h"

namespace zel {
namespace zip {

namespace {

// Reads exactly n bytes at an absolute position; false when fewer are there.
bool readAt(int fd, std::uint64_t pos, void* buf, std::size_t n) {
  return os::readFileAt(fd, pos, buf, n) == static_cast<long long>(n);
}

}  // namespace

bool isExecutableImage(int fd, std::uint64_t size) {
  bool executable = false;
  unsigned char head[64];
  if (size > 40 && readAt(fd, 0, head, size >= sizeof head ? sizeof head : 4)) {
    if (head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') {
      executable = true;
    } else if (head[0] == 'M' && head[1] == 'Z' && size >= sizeof head) {
      // The MZ stub keeps the offset of the next header at 0x3C.
      const std::uint64_t pos = coding::get32(head + 0x3C);
      unsigned char sig[4];
      if (size > pos + 52 && readAt(fd, pos, sig, sizeof sig)) {
        const std::uint32_t s = coding::get32(sig);
        executable = s == 0x00004550 || s == 0x0000454E || s == 0x0000454C || s == 0x00005A4D;
      }
    }
  }
  os::seekFile(fd, 0, os::SeekFrom::Begin);
  return executable;
}

}  // namespace zip
}  // namespace zel
