// Windows side of the seam only: UTF-8 paths and texts turned into the wide
// strings the system's W calls take, and back; FILETIME and the Unix time
// scale; a HANDLE carried in the seam's int descriptor.
//
// Windows keeps kernel handles within 32 bits (a 64-bit process may pass them
// to a 32-bit one), so a HANDLE fits the int the seam calls a descriptor, and
// INVALID_HANDLE_VALUE is -1 like kInvalidFd.
#ifndef ZELUTIL_OS_WINPATH_H
#define ZELUTIL_OS_WINPATH_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <string>

#include "os/clock.h"

namespace zel {
namespace os {
namespace win {

inline HANDLE toHandle(int fd) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd)); }
inline int toFd(HANDLE h) {
  return h == INVALID_HANDLE_VALUE || h == nullptr ? -1 : static_cast<int>(reinterpret_cast<std::intptr_t>(h));
}

// UTF-8 to UTF-16; false for text that is not UTF-8 (a path is never guessed
// at: two different byte strings must not name one file).
bool toWide(const std::string& text, std::wstring* out);
// UTF-16 to UTF-8 (unpaired surrogates become U+FFFD).
std::string toUtf8(const wchar_t* text, std::size_t n);
inline std::string toUtf8(const std::wstring& text) { return toUtf8(text.data(), text.size()); }

// A path for the W file calls: toWide, and a path too long for the classic
// limit gets the \\?\ form (absolute, backslashes). False for text that is not
// UTF-8 or an empty path.
bool widePath(const std::string& path, std::wstring* out);

// 100-nanosecond intervals since 1601 and seconds since 1970.
constexpr std::int64_t kEpochDiff100ns = 116444736000000000LL;
std::int64_t fileTimeValue(const FILETIME& ft);
FILETIME fileTimeOf(std::int64_t value100ns);
WallTime wallTimeOf(const FILETIME& ft);
FILETIME fileTimeOf(const WallTime& t);

}  // namespace win
}  // namespace os
}  // namespace zel

#endif  // ZELUTIL_OS_WINPATH_H
