// Wide paths and FILETIME values for the Windows side of the seam; see winpath.h.
#include "os/winpath.h"

#include <vector>

namespace zel {
namespace os {
namespace win {

bool toWide(const std::string& text, std::wstring* out) {
  out->clear();
  if (text.empty()) return true;
  // The length must fit the int that MultiByteToWideChar takes.
  if (text.size() > 0x7FFFFFFF) return false;
  // The first pass only counts UTF-16 units. The error flag makes any invalid UTF-8 fail with 0
  // instead of being replaced.
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0);
  if (n <= 0) return false;
  out->resize(static_cast<std::size_t>(n));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), &(*out)[0],
                             n) == n;
}

std::string toUtf8(const wchar_t* text, std::size_t n) {
  // An empty string serves both for empty input and for failure.
  if (n == 0 || n > 0x7FFFFFFF) return std::string();
  const int len = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  if (len <= 0) return std::string();
  std::string out(static_cast<std::size_t>(len), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), &out[0], len, nullptr, nullptr);
  return out;
}

bool widePath(const std::string& path, std::wstring* out) {
  if (path.empty() || !toWide(path, out)) return false;
  // Below the classic limit (less room for a file name in a folder) the path
  // goes as it is, relative paths and forward slashes included.
  if (out->size() < 240 || out->compare(0, 4, L"\\\\?\\") == 0) return true;
  // Called with no buffer, GetFullPathNameW returns the size needed including the terminator.
  // Filled, it returns the length without the terminator; a larger result means the path changed
  // between the two calls.
  DWORD n = GetFullPathNameW(out->c_str(), 0, nullptr, nullptr);
  if (n == 0) return false;
  std::vector<wchar_t> full(n + 1);
  n = GetFullPathNameW(out->c_str(), n + 1, full.data(), nullptr);
  if (n == 0 || n > full.size()) return false;
  std::wstring abs(full.data(), n);
  for (wchar_t& c : abs) {
    if (c == L'/') c = L'\\';
  }
  if (abs.compare(0, 2, L"\\\\") == 0) {
    *out = L"\\\\?\\UNC\\" + abs.substr(2);  // \\server\share\...
  } else {
    *out = L"\\\\?\\" + abs;
  }
  return true;
}

std::int64_t fileTimeValue(const FILETIME& ft) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

FILETIME fileTimeOf(std::int64_t value100ns) {
  FILETIME ft;
  const std::uint64_t v = static_cast<std::uint64_t>(value100ns);
  ft.dwLowDateTime = static_cast<DWORD>(v & 0xFFFFFFFFu);
  ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
  return ft;
}

WallTime wallTimeOf(const FILETIME& ft) {
  const std::int64_t v = fileTimeValue(ft) - kEpochDiff100ns;
  WallTime t;
  // Division truncates towards zero, so a time before 1970 is pulled down. For v = -1, s becomes
  // -1 and rest 9999999, giving 999999900 ns.
  std::int64_t s = v / 10000000;
  std::int64_t rest = v % 10000000;
  if (rest < 0) {
    rest += 10000000;
    --s;
  }
  t.seconds = s;
  t.nanoseconds = static_cast<std::uint32_t>(rest * 100);
  return t;
}

FILETIME fileTimeOf(const WallTime& t) {
  // Nanoseconds are cut to whole 100 ns units, so 150 ns becomes 1 unit.
  return fileTimeOf(t.seconds * 10000000 + static_cast<std::int64_t>(t.nanoseconds / 100) + kEpochDiff100ns);
}

}  // namespace win
}  // namespace os
}  // namespace zel
