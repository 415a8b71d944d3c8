// Code page 936 (GBK, as Windows maps it) <-> UTF-16 and UTF-8: the library's
// stand-in for the system's code-page conversion.
//
// Conversions never fail: an invalid GBK sequence becomes U+FFFD, a character
// that GBK cannot hold becomes '?', invalid UTF-8 becomes U+FFFD (then '?' in
// GBK). Every valid GBK text round-trips exactly. Lengths are in code units,
// without terminators; the functions append to out.
//
// GBK decoding: bytes 00-7F are ASCII, 0x80 is U+20AC, 0xFF is U+F8F5, and a
// lead byte 81-FE with a trail byte 40-7E or 80-FE is one double-byte code
// (the user-defined areas decode to the private-use area). A lead byte without
// such a trail byte, at the end of the text or before any other byte, becomes
// one U+FFFD and the following byte is read afresh. Encoding takes round-trip
// mappings only: no best-fit look-alikes. A character outside the BMP (a
// surrogate pair) becomes a single '?', and so does a lone surrogate.
#ifndef ZELUTIL_COMMON_TEXT_CODEPAGE_H
#define ZELUTIL_COMMON_TEXT_CODEPAGE_H

#include <cstddef>
#include <string>

#include "common/text/utf.h"

namespace zel {
namespace text {

void gbkToUtf16(const char* s, std::size_t n, U16String& out);
void utf16ToGbk(const unsigned short* s, std::size_t n, std::string& out);
void gbkToUtf8(const char* s, std::size_t n, std::string& out);
void utf8ToGbk(const char* s, std::size_t n, std::string& out);

// True when s[0..n) is well-formed GBK (every lead byte has a valid trail byte).
bool isValidGbk(const char* s, std::size_t n);

// Buffer forms of the conversions, for callers that own their output memory
// (the streaming converter of ZELTextConvert.h). Each writes into dst, which
// must hold at least the stated number of units, and returns the number
// written. No terminator is written. When replaced is given, it is set to
// whether anything was replaced (a bad sequence, a character GBK lacks).
//   gbkToUtf16Buffer: dst holds n units.
//   gbkToUtf8Buffer:  dst holds gbkToUtf8Bound(s, n) bytes.
//   utf8ToGbkBuffer:  dst holds n bytes (GBK is never longer than UTF-8).
//   utf16ToGbkBuffer: dst holds 2 * n bytes.
std::size_t gbkToUtf16Buffer(const char* s, std::size_t n, unsigned short* dst, bool* replaced = nullptr);
std::size_t gbkToUtf8Buffer(const char* s, std::size_t n, char* dst, bool* replaced = nullptr);
std::size_t utf8ToGbkBuffer(const char* s, std::size_t n, char* dst, bool* replaced = nullptr);
std::size_t utf16ToGbkBuffer(const unsigned short* s, std::size_t n, char* dst, bool* replaced = nullptr);

// One character at a time, for the streaming converter's general path.
// decodeGbkChar decodes the character at s[*i] (*i < n) and advances *i past
// it; encodeGbkChar writes the GBK form of code point ch to out[0..2) and
// returns its length. Both set *bad when they replace.
unsigned decodeGbkChar(const char* s, std::size_t n, std::size_t* i, bool* bad);
std::size_t encodeGbkChar(unsigned ch, char* out, bool* bad);
// The code point of the UTF-8 character at s[*i] (*i < n), advancing *i.
unsigned decodeUtf8Char(const char* s, std::size_t n, std::size_t* i, bool* bad);

// A bound on the UTF-8 bytes gbkToUtf8Buffer writes for s[0..n), from one
// quick pass: n plus two for every byte >= 0x80 (at most 3 * n).
std::size_t gbkToUtf8Bound(const char* s, std::size_t n);

// The GBK code of one BMP character (a byte below 0x100, else lead << 8 |
// trail), or 0 when code page 936 cannot hold it. ASCII maps to itself, so
// U+0000 gives 0 as well.
unsigned gbkCodeOf(unsigned ch);

}  // namespace text
}  // namespace zel

#endif  // ZELUTIL_COMMON_TEXT_CODEPAGE_H
