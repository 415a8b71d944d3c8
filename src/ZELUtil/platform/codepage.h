// Code page 936 (GBK, as Windows maps it) <-> UTF-16 and UTF-8: the library's
// stand-in for the system's code-page conversion.
//
// Conversions never fail: an invalid GBK sequence becomes U+FFFD, a character
// that GBK cannot hold becomes '?', invalid UTF-8 becomes U+FFFD (then '?' in
// GBK). Every valid GBK text round-trips exactly. Lengths are in code units,
// without terminators; the functions append to out.
#ifndef ZELUTIL_PLATFORM_CODEPAGE_H
#define ZELUTIL_PLATFORM_CODEPAGE_H

#include <cstddef>
#include <string>

#include "platform/utf.h"

namespace zel {
namespace platform {

void gbkToUtf16(const char* s, std::size_t n, U16String& out);
void utf16ToGbk(const unsigned short* s, std::size_t n, std::string& out);
void gbkToUtf8(const char* s, std::size_t n, std::string& out);
void utf8ToGbk(const char* s, std::size_t n, std::string& out);

// True when s[0..n) is well-formed GBK (every lead byte has a valid trail byte).
bool isValidGbk(const char* s, std::size_t n);

}  // namespace platform
}  // namespace zel

#endif  // ZELUTIL_PLATFORM_CODEPAGE_H
