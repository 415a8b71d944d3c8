// Windows side of os/syserror.h: the thread's last-error slot and
// FormatMessageW texts.
#include "os/syserror.h"

#include "os/winpath.h"

namespace zel {
namespace os {

int lastError() { return static_cast<int>(GetLastError()); }

void setLastError(int code) { SetLastError(static_cast<DWORD>(code)); }

std::string errorText(int code) {
  const DWORD saved = GetLastError();
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n != 0 && buffer != nullptr) {
    DWORD len = n;
    // The system's texts end with a line break (and mostly a full stop).
    while (len > 0 && (buffer[len - 1] == L'\r' || buffer[len - 1] == L'\n' || buffer[len - 1] == L' ')) --len;
    text = win::toUtf8(buffer, len);
  }
  if (buffer != nullptr) LocalFree(buffer);
  SetLastError(saved);
  return text;
}

}  // namespace os
}  // namespace zel
