// GB18030, GB2312 (EUC-CN) and Big5, one character at a time, over the
// tables of cjk_tables.h: the streaming converter's codecs for the code pages
// beside 936. Each maps exactly as the C library's iconv does.
//
// Decoding: bytes below 0x80 are ASCII. A sequence that is no character of
// the code page gives U+FFFD and sets *bad; it consumes the whole code when
// its bytes have a code's shape (GB18030: lead, digit, lead, digit; a lead
// byte and a trail byte from 0x80, or from the page's first trail byte below
// 0x7F) and only its first byte otherwise, so the next byte is read afresh.
// Encoding: a character the code page cannot hold becomes '?' and sets *bad.
#ifndef ZELUTIL_COMMON_TEXT_CJK_H
#define ZELUTIL_COMMON_TEXT_CJK_H

#include <cstddef>

namespace zel {
namespace text {

enum class CjkPage { kGb18030, kGb2312, kBig5 };

// Decodes the character at s[*i] (*i < n) and advances *i past it.
unsigned decodeCjkChar(CjkPage page, const char* s, std::size_t n, std::size_t* i, bool* bad);

// Writes the form of code point ch to out[0..4); returns its length (1, 2 or 4).
std::size_t encodeCjkChar(CjkPage page, unsigned ch, char* out, bool* bad);

// The length of s[0..n) without a character that the end cuts short.
std::size_t wholeCjk(CjkPage page, const char* s, std::size_t n);

}  // namespace text
}  // namespace zel

#endif  // ZELUTIL_COMMON_TEXT_CJK_H
