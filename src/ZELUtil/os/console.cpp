// POSIX side of os/console.h: argv and the environment as they are, isatty,
// termios on /dev/tty, dup.
#include "os/console.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace zel {
namespace os {

std::vector<std::string> commandArguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void prepareStandardStreams() {}

bool environmentValue(const char* name, std::string* value) {
  const char* v = ::getenv(name);
  if (v == nullptr) return false;
  *value = v;
  return true;
}

// The descriptor number itself serves as the handle, so stream 1 becomes the pointer value 1.
void* streamHandle(int stream) { return reinterpret_cast<void*>(static_cast<intptr_t>(stream)); }

bool readTypedLine(std::string* line) {
  line->clear();
  int c;
  while ((c = std::getc(stdin)) != EOF && c != '\n') line->push_back(static_cast<char>(c));
  // A last line without a line break still counts: input "ab" then end of file gives "ab" and
  // true, and the next call gives false.
  return c != EOF || !line->empty();
}

std::FILE* openForReading(const std::string& path) { return std::fopen(path.c_str(), "rb"); }

bool isTerminal(int stream) { return ::isatty(stream) == 1; }

bool readHiddenLine(const std::string& prompt, std::string* line) {
  int fd;
  do {
    // The open is retried while a signal interrupts it.
    fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  termios old{};
  // Without termios settings, the line is still read, but with echo left on.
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
    // The line ends at LF, CR, end of file or a read error; the break is not kept.
    if (r != 1 || c == '\n' || c == '\r') break;
    line->push_back(c);
  }
  (void)!::write(fd, "\n", 1);
  // Echo is restored before the descriptor is closed.
  if (haveTermios) ::tcsetattr(fd, TCSAFLUSH, &old);
  ::close(fd);
  return true;
}

int duplicateStream(int stream) { return ::fcntl(stream, F_DUPFD_CLOEXEC, 0); }

void closeDescriptor(int fd) {
  // A negative value, such as a failed duplicateStream's -1, is ignored.
  if (fd >= 0) ::close(fd);
}

}  // namespace os
}  // namespace zel
