// Last system error and error texts over errno and strerror_r; see syserror.h.
#include "os/syserror.h"

#include <cerrno>
#include <cstring>

namespace zel {
namespace os {

namespace {

// strerror_r comes in two shapes: the GNU one returns the text (which may or
// may not be in the buffer), the XSI one returns a status. These overloads take
// whichever the C library declares.
[[maybe_unused]] const char* pickText(const char* gnuResult, const char*) { return gnuResult; }
[[maybe_unused]] const char* pickText(int xsiResult, const char* buffer) {
  return xsiResult == 0 ? buffer : nullptr;
}

}  // namespace

int lastError() { return errno; }

void setLastError(int code) { errno = code; }

std::string errorText(int code) {
  char buffer[256];
  buffer[0] = '\0';
  const int saved = errno;
  const char* text = pickText(strerror_r(code, buffer, sizeof buffer), buffer);
  errno = saved;
  if (text == nullptr || *text == '\0') return std::string();
  // The C library invents "Unknown error N" for codes it has no message for;
  // that is no text of the system's own.
  static const char kUnknown[] = "Unknown error";
  if (std::strncmp(text, kUnknown, sizeof kUnknown - 1) == 0) return std::string();
  return std::string(text);
}

}  // namespace os
}  // namespace zel
