// POSIX side of os/console.h: isatty, termios on /dev/tty, dup.
#include "os/console.h"

#include <errno.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace zel {
namespace os {

bool isTerminal(int stream) { return ::isatty(stream) == 1; }

bool readHiddenLine(const std::string& prompt, std::string* line) {
  int fd;
  do {
    fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  termios old{};
  const bool haveTermios = ::tcgetattr(fd, &old) == 0;
  if (haveTermios) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  (void)!::write(fd, prompt.data(), prompt.size());
  line->clear();
  char c;
  for (;;) {
    const ssize_t r = ::read(fd, &c, 1);
    if (r < 0 && errno == EINTR) continue;
    if (r != 1 || c == '\n' || c == '\r') break;
    line->push_back(c);
  }
  (void)!::write(fd, "\n", 1);
  if (haveTermios) ::tcsetattr(fd, TCSAFLUSH, &old);
  ::close(fd);
  return true;
}

int duplicateStream(int stream) { return ::fcntl(stream, F_DUPFD_CLOEXEC, 0); }

void closeDescriptor(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace os
}  // namespace zel
