// Streaming text conversion between GBK (code page 936), GB18030, GB2312,
// Big5, UTF-8 and UTF-16, over buffers the caller owns.
//
// ZELConvertText converts a piece of input into a piece of output and tells
// how much of each it used, so that a caller can feed text of any size through
// fixed buffers: keep the input it did not use, put more behind it, call again.
// Only whole characters are consumed. Until the caller says the input has
// ended, a character cut by the end of the input (a GBK lead byte, the first
// bytes of a UTF-8 sequence, a high surrogate, half a UTF-16LE unit) is left
// for the next call; once it has ended, such a remnant is converted as one
// malformed character.
//
// Nothing is rejected. A malformed sequence becomes U+FFFD (one per maximal
// ill-formed part of UTF-8, one per GBK lead byte without its trail byte, one
// per lone surrogate, one per byte sequence that is no character of a code
// page) and a character the target code page cannot hold becomes '?'; the
// result says whether either happened. GB18030, GB2312 (EUC-CN) and Big5 map
// as the C library's iconv does; GB18030 holds every character. Zero characters are text like any other: no
// terminator is read or written.
//
// Lengths count code units: bytes for the code pages, UTF-8 and UTF-16LE, 16-bit units
// (unsigned short, host order) for UTF-16. UTF-16LE is UTF-16 as little-endian
// bytes, as a file holds it.
#ifndef ZELUTIL_COMMON_ZELTEXTCONVERT_H
#define ZELUTIL_COMMON_ZELTEXTCONVERT_H

#include <cstddef>

#include <zelUtil/zelExport.h>

namespace zel {

enum class ZELTextEncoding {
  GBK,      // code page 936 as Windows maps it (bytes)
  UTF8,     // bytes
  UTF16,    // unsigned short units in host order
  UTF16LE,  // bytes, low byte first
  GB18030,  // GB 18030-2022, one, two or four bytes a character
  GB2312,   // GB 2312-80 as EUC-CN: ASCII and two-byte codes A1A1-FEFE
  BIG5,     // Big5 (bytes)
};

struct ZELTextConvertResult {
  std::size_t inUsed = 0;   // input units consumed: whole characters only
  std::size_t outUsed = 0;  // output units written
  bool replaced = false;    // some consumed input was malformed or not representable
};

// The most output units one character can take in any encoding: an output
// buffer of at least this many units always takes the next character.
constexpr std::size_t kZELTextMaxCharUnits = 4;

// Converts in[0..inLength) from `from` into out[0..outLength) in `to`, as
// many whole characters as the output holds. inputEnds says that no input
// follows, so a cut character at the end is converted now instead of being
// left. The result's inUsed is less than inLength when the output filled up or
// a cut character was left. in and out must not overlap.
ZEL_API ZELTextConvertResult ZELConvertText(ZELTextEncoding from, const void* in, std::size_t inLength,
                                            ZELTextEncoding to, void* out, std::size_t outLength,
                                            bool inputEnds);

// An output length (in units of `to`) that always takes all of inLength units
// of `from` in one call.
ZEL_API std::size_t ZELConvertTextBound(ZELTextEncoding from, ZELTextEncoding to, std::size_t inLength);

}  // namespace zel

#endif  // ZELUTIL_COMMON_ZELTEXTCONVERT_H
