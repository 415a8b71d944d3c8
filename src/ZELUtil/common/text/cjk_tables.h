// The generated tables of the double-byte code pages beside code page 936:
// GB18030, GB2312 (EUC-CN) and Big5, as the C library's iconv maps them
// (tools/gen_cjk.cpp writes gb18030_table.cpp, gb2312_table.cpp and
// big5_table.cpp).
//
// For each code page P with lead bytes L in [kPLeadFirst, 0xFE] and trail
// bytes T in [kPTrailFirst, 0xFF]:
//   kPSingle[B - 0x80] is the character byte B >= 0x80 is on its own, 0 when
//     it is none (only Big5's 0x80, U+0080, is one);
//   kPDecode[(L - kPLeadFirst) * (256 - kPTrailFirst) + T - kPTrailFirst] is
//     the BMP character of code L T, 0 when L T is no character (or one
//     beyond the BMP, listed in kPWide);
//   kPEncode[kPEncodePage[u >> 8]][u & 0xFF] is the code (L << 8 | T, or a
//     single byte below 0x100) of BMP character u, 0 when P cannot hold it;
//   kPWide lists the codes of characters beyond the BMP, sorted by code.
// GB18030's four-byte codes of BMP characters are runs of consecutive
// characters on consecutive linear indexes, sorted by index for decoding and
// by character for encoding.
#ifndef ZELUTIL_COMMON_TEXT_CJK_TABLES_H
#define ZELUTIL_COMMON_TEXT_CJK_TABLES_H

#include <cstdint>

namespace zel {
namespace text {

struct WideCode {
  std::uint16_t code;
  std::uint32_t cp;
};

struct FourByteRun {
  std::uint32_t cp;      // first character
  std::uint32_t linear;  // its linear index
  std::uint32_t length;
};

constexpr unsigned kGb18030LeadFirst = 0x81, kGb18030TrailFirst = 0x40;
constexpr unsigned kGb2312LeadFirst = 0xA1, kGb2312TrailFirst = 0xA1;
constexpr unsigned kBig5LeadFirst = 0x81, kBig5TrailFirst = 0x40;

extern const std::uint16_t kGb18030Single[128];
extern const std::uint16_t kGb18030Decode[];
extern const std::uint8_t kGb18030EncodePage[256];
extern const std::uint16_t kGb18030Encode[][256];
extern const unsigned kGb18030WideCount;
extern const WideCode kGb18030Wide[];
extern const unsigned kGb18030FourDecodeCount;
extern const FourByteRun kGb18030FourDecode[];
extern const unsigned kGb18030FourEncodeCount;
extern const FourByteRun kGb18030FourEncode[];

extern const std::uint16_t kGb2312Single[128];
extern const std::uint16_t kGb2312Decode[];
extern const std::uint8_t kGb2312EncodePage[256];
extern const std::uint16_t kGb2312Encode[][256];
extern const unsigned kGb2312WideCount;
extern const WideCode kGb2312Wide[];

extern const std::uint16_t kBig5Single[128];
extern const std::uint16_t kBig5Decode[];
extern const std::uint8_t kBig5EncodePage[256];
extern const std::uint16_t kBig5Encode[][256];
extern const unsigned kBig5WideCount;
extern const WideCode kBig5Wide[];

}  // namespace text
}  // namespace zel

#endif  // ZELUTIL_COMMON_TEXT_CJK_TABLES_H
