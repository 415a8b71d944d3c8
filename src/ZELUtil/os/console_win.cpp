// Windows side of os/console.h: the wide command line and environment,
// binary CRT streams, console modes on the standard handles, and lines read
// from the console as UTF-16.
#include "os/console.h"

#include "os/winpath.h"  // <windows.h> first, then the headers that need it

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cerrno>
#include <cstdlib>

namespace zel {
namespace os {

namespace {

HANDLE standardHandle(int stream) {
  const DWORD which = stream == 0 ? STD_INPUT_HANDLE : stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
  return stream < 0 || stream > 2 ? INVALID_HANDLE_VALUE : GetStdHandle(which);
}

constexpr DWORD kVirtualTerminal = 0x0004;  // ENABLE_VIRTUAL_TERMINAL_PROCESSING

UINT g_outputCodePage = 0;  // the console's own, put back at exit

void restoreCodePage() { SetConsoleOutputCP(g_outputCodePage); }

// Reads a line from a console as UTF-16 (the console's line editing applies);
// false when nothing came before the end.
bool readConsoleLine(HANDLE in, std::wstring* text) {
  text->clear();
  for (;;) {
    wchar_t c;
    DWORD got = 0;
    if (!ReadConsoleW(in, &c, 1, &got, nullptr) || got != 1) return !text->empty();
    if (c == L'\n') break;
    text->push_back(c);
  }
  if (!text->empty() && text->back() == L'\r') text->pop_back();
  return true;
}

}  // namespace

std::vector<std::string> commandArguments(int argc, char** argv) {
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) args.push_back(win::toUtf8(std::wstring(wide[i])));
  LocalFree(wide);
  return args;
}

void prepareStandardStreams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  bool console = false;
  for (int stream = 1; stream <= 2; ++stream) {
    const HANDLE h = standardHandle(stream);
    DWORD mode = 0;
    if (h == INVALID_HANDLE_VALUE || h == nullptr || !GetConsoleMode(h, &mode)) continue;
    console = true;
    // The progress line clears itself with an escape sequence.
    SetConsoleMode(h, mode | kVirtualTerminal);
    // Unbuffered, the runtime hands a console one byte at a time, and no
    // byte of a UTF-8 sequence is a character on its own: the stream gets a
    // buffer, emptied where the tool flushes (std::cerr after every
    // message) and at exit.
    std::setvbuf(stream == 1 ? stdout : stderr, nullptr, _IOFBF, 1 << 14);
  }
  if (console) {
    g_outputCodePage = GetConsoleOutputCP();
    if (g_outputCodePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) std::atexit(restoreCodePage);
  }
}

bool environmentValue(const char* name, std::string* value) {
  std::wstring wname;
  if (!win::toWide(name, &wname)) return false;
  std::wstring buf(64, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(wname.c_str(), &buf[0], static_cast<DWORD>(buf.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
      value->clear();  // set and empty
      return true;
    }
    if (n < buf.size()) {
      buf.resize(n);
      *value = win::toUtf8(buf);
      return true;
    }
    buf.assign(n, L'\0');  // n counts the terminating null then
  }
}

void* streamHandle(int stream) { return standardHandle(stream); }

bool readTypedLine(std::string* line) {
  line->clear();
  if (isTerminal(0)) {
    std::wstring text;
    if (!readConsoleLine(standardHandle(0), &text)) return false;
    *line = win::toUtf8(text);
    return true;
  }
  int c;
  while ((c = std::getc(stdin)) != EOF && c != '\n') line->push_back(static_cast<char>(c));
  const bool got = c != EOF || !line->empty();
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return got;
}

std::FILE* openForReading(const std::string& path) {
  std::wstring w;
  if (!win::widePath(path, &w)) {
    errno = path.empty() ? ENOENT : EILSEQ;
    return nullptr;
  }
  return _wfopen(w.c_str(), L"rb");
}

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
