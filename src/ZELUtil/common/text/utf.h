// UTF-8 and UTF-16 codecs of the library (the stand-in for code page 65001).
//
// Both directions never fail: a malformed sequence (a bad UTF-8 byte sequence,
// an overlong form, a surrogate encoded in UTF-8, a lone UTF-16 surrogate)
// becomes U+FFFD, one replacement per maximal ill-formed subpart, as the
// Unicode standard recommends. Lengths are in code units and never include a
// terminator; the functions never read beyond the given length.
#ifndef ZELUTIL_COMMON_TEXT_UTF_H
#define ZELUTIL_COMMON_TEXT_UTF_H

#include <cstddef>
#include <string>

namespace zel {
namespace text {

using U16String = std::basic_string<unsigned short>;

constexpr unsigned kReplacementChar = 0xFFFD;

// Length of a zero-terminated UTF-16 text in units; 0 for a null pointer.
std::size_t u16len(const unsigned short* s);

// Appends the UTF-8 form of n UTF-16 units to out.
void utf16ToUtf8(const unsigned short* s, std::size_t n, std::string& out);
std::string utf16ToUtf8(const unsigned short* s, std::size_t n);
// Zero-terminated input; a null pointer gives an empty string.
std::string utf16ToUtf8(const unsigned short* s);

// Appends the UTF-16 form of n UTF-8 bytes to out.
void utf8ToUtf16(const char* s, std::size_t n, U16String& out);
U16String utf8ToUtf16(const char* s, std::size_t n);
U16String utf8ToUtf16(const std::string& s);

// Decodes one code point from s[0..n), n > 0. Stores the number of bytes used
// (at least 1) in *used. Returns kReplacementChar for a malformed sequence.
unsigned decodeUtf8(const unsigned char* s, std::size_t n, std::size_t* used);

// Encodes code point cp (<= 0x10FFFF, not a surrogate) into out[0..4);
// returns the number of bytes written.
std::size_t encodeUtf8(unsigned cp, char* out);

// ---- Surrogates ------------------------------------------------------------
//
// How a code point above U+FFFF travels in UTF-16: as a high unit
// (U+D800..U+DBFF) followed by a low one (U+DC00..U+DFFF). Every UTF-16 reader
// and writer of the library splits and joins pairs here.

constexpr bool isHighSurrogate(unsigned u) { return u >= 0xD800 && u <= 0xDBFF; }
constexpr bool isLowSurrogate(unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; }
constexpr bool isSurrogate(unsigned u) { return u >= 0xD800 && u <= 0xDFFF; }

// The code point of a high and a low unit.
constexpr unsigned joinSurrogates(unsigned high, unsigned low) { return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00); }

// Writes cp (<= 0x10FFFF) to out as one unit or a pair; returns the units.
inline std::size_t encodeUtf16(unsigned cp, unsigned short* out) {
  if (cp < 0x10000) {
    out[0] = static_cast<unsigned short>(cp);
    return 1;
  }
  out[0] = static_cast<unsigned short>(0xD800 + ((cp - 0x10000) >> 10));
  out[1] = static_cast<unsigned short>(0xDC00 + ((cp - 0x10000) & 0x3FF));
  return 2;
}

// The code point at s[0] of n > 0 units, with the units it takes in *used: a
// whole pair gives its code point and 2; any other unit, a lone surrogate
// included, gives itself and 1 (callers decide what a lone one means).
inline unsigned decodeUtf16(const unsigned short* s, std::size_t n, std::size_t* used) {
  if (isHighSurrogate(s[0]) && n > 1 && isLowSurrogate(s[1])) {
    *used = 2;
    return joinSurrogates(s[0], s[1]);
  }
  *used = 1;
  return s[0];
}

// ---- Names as bytes ------------------------------------------------------
//
// A POSIX file name is a string of bytes that need not be UTF-8. The UTF-16
// interfaces carry such a name without loss: bytes that form valid UTF-8 are
// decoded as usual, and each byte of an ill-formed sequence (0x80..0xFF)
// travels as the lone low surrogate 0xDC00 + byte (U+DC80..U+DCFF), which no
// well-formed UTF-16 text holds (Python calls this "surrogateescape"). Going
// back gives the same bytes, so two different names never become one.

constexpr unsigned kByteEscapeFirst = 0xDC80;
constexpr unsigned kByteEscapeLast = 0xDCFF;

// The UTF-16 form of n bytes, invalid UTF-8 escaped as above.
U16String bytesToUtf16(const char* s, std::size_t n);
U16String bytesToUtf16(const std::string& s);

// The bytes of a UTF-16 text, each escape giving back its byte. False (out
// then unspecified) when the text names no byte string: a lone surrogate
// other than an escape, or escapes whose bytes would read as UTF-8 (that
// text is not the form bytesToUtf16 gives for those bytes, which would let
// two texts name one file).
bool utf16ToBytes(const unsigned short* s, std::size_t n, std::string* out);

// The bytes of a zero-terminated UTF-16 file name, as utf16ToBytes gives them;
// empty when the text names no byte string (no file has an empty name).
std::string pathBytes(const unsigned short* s);
std::string pathBytes(const unsigned short* s, std::size_t n);

// The file-system path a UTF-16 path names: its bytes (see utf16ToBytes) with
// every '\' turned into '/', since both count as separators wherever the
// library joins or splits a path. Empty when the text names no path.
std::string nativePath(const U16String& path);
std::string nativePath(const unsigned short* path);

}  // namespace text
}  // namespace zel

#endif  // ZELUTIL_COMMON_TEXT_UTF_H
