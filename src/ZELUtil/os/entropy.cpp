// POSIX side of os/entropy.h.
#include "os/entropy.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace zel {
namespace os {

// getrandom fills as much as it gives, and /dev/urandom only the rest. done carries over, so bytes
// from a partial first pass are kept and only the remainder is read from the device.
bool systemEntropy(void* out, std::size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::getrandom(p + done, n - done, 0);
    if (got > 0) {
      done += static_cast<std::size_t>(got);
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  if (done == n) return true;
  // Reached when getrandom returned 0 or failed with an error other than EINTR, which leaves the
  // loop above.
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  while (done < n) {
    const ssize_t got = ::read(fd, p + done, n - done);
    if (got > 0) {
      done += static_cast<std::size_t>(got);
    } else if (!(got < 0 && errno == EINTR)) {
      break;
    }
  }
  ::close(fd);
  return done == n;
}

}  // namespace os
}  // namespace zel
