// Windows side of os/console.h: console modes on the standard handles, and
// a hidden line read from the console (CONIN$) as UTF-16.
#include "os/console.h"

#include "os/winpath.h"

namespace zel {
namespace os {

namespace {

HANDLE standardHandle(int stream) {
  const DWORD which = stream == 0 ? STD_INPUT_HANDLE : stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
  return stream < 0 || stream > 2 ? INVALID_HANDLE_VALUE : GetStdHandle(which);
}

}  // namespace

bool isTerminal(int stream) {
  const HANDLE h = standardHandle(stream);
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode) != 0;
}

bool readHiddenLine(const std::string& prompt, std::string* line) {
  const HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return false;
  const HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD old = 0;
  const bool haveMode = GetConsoleMode(in, &old) != 0;
  if (!haveMode) {
    CloseHandle(in);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    return false;
  }
  SetConsoleMode(in, (old | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  std::wstring wprompt;
  DWORD n = 0;
  if (out != INVALID_HANDLE_VALUE && win::toWide(prompt, &wprompt)) {
    WriteConsoleW(out, wprompt.data(), static_cast<DWORD>(wprompt.size()), &n, nullptr);
  }
  std::wstring text;
  wchar_t c;
  for (;;) {
    DWORD got = 0;
    if (!ReadConsoleW(in, &c, 1, &got, nullptr) || got != 1 || c == L'\n' || c == L'\r') break;
    text.push_back(c);
  }
  if (out != INVALID_HANDLE_VALUE) {
    WriteConsoleW(out, L"\r\n", 2, &n, nullptr);
    CloseHandle(out);
  }
  SetConsoleMode(in, old);
  CloseHandle(in);
  *line = win::toUtf8(text);
  return true;
}

int duplicateStream(int stream) {
  const HANDLE h = standardHandle(stream);
  HANDLE copy = nullptr;
  if (h == INVALID_HANDLE_VALUE || h == nullptr ||
      !DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return -1;
  }
  return win::toFd(copy);
}

void closeDescriptor(int fd) {
  if (fd >= 0) CloseHandle(win::toHandle(fd));
}

}  // namespace os
}  // namespace zel
