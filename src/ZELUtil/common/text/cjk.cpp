// The GB18030, GB2312 and Big5 codecs of cjk.h over the generated tables.
//
// GB18030 has three shapes of code: a byte below 0x80; a lead byte 81-FE with
// a trail byte 40-7E or 80-FE (the two-byte table); and lead, digit 30-39,
// lead, digit, the four-byte codes, numbered linearly. Four-byte codes of BMP
// characters go through runs of consecutive characters; those of the other
// planes are U+10000 upwards from linear index 189000 (0x90308130).
#include "common/text/cjk.h"

#include <algorithm>
#include <cstdint>

#include "common/text/cjk_tables.h"
#include "common/text/utf.h"

namespace zel {
namespace text {

namespace {

using Byte = unsigned char;

struct Page {
  const std::uint16_t* single;
  const std::uint16_t* decode;
  const std::uint8_t* encodePage;
  const std::uint16_t (*encode)[256];
  const WideCode* wide;
  unsigned wideCount;
  unsigned leadFirst, trailFirst;
};

const Page& pageOf(CjkPage p) {
  static const Page kPages[] = {
      {kGb18030Single, kGb18030Decode, kGb18030EncodePage, kGb18030Encode, kGb18030Wide, kGb18030WideCount,
       kGb18030LeadFirst, kGb18030TrailFirst},
      {kGb2312Single, kGb2312Decode, kGb2312EncodePage, kGb2312Encode, kGb2312Wide, kGb2312WideCount,
       kGb2312LeadFirst, kGb2312TrailFirst},
      {kBig5Single, kBig5Decode, kBig5EncodePage, kBig5Encode, kBig5Wide, kBig5WideCount, kBig5LeadFirst,
       kBig5TrailFirst},
  };
  return kPages[static_cast<int>(p)];
}

constexpr unsigned kFourByteBmpCodes = 39420;  // 81308130 .. 8431A439
constexpr unsigned kFourByteSupplementary = 189000;  // 90308130: U+10000

bool isLead(unsigned b) { return b >= 0x81 && b <= 0xFE; }
bool isDigit(unsigned b) { return b >= 0x30 && b <= 0x39; }

// The character of two-byte code lead trail, 0 when there is none.
unsigned twoByte(const Page& pg, unsigned lead, unsigned trail) {
  if (lead < pg.leadFirst || lead > 0xFE || trail < pg.trailFirst) return 0;
  const unsigned ch = pg.decode[(lead - pg.leadFirst) * (256 - pg.trailFirst) + (trail - pg.trailFirst)];
  if (ch != 0) return ch;
  const unsigned code = lead << 8 | trail;
  const WideCode* end = pg.wide + pg.wideCount;
  const WideCode* w = std::lower_bound(pg.wide, end, code, [](const WideCode& a, unsigned c) { return a.code < c; });
  return w != end && w->code == code ? w->cp : 0;
}

// Whether trail may follow a lead byte of the page, for how far a bad code reaches.
bool hasTrailShape(const Page& pg, unsigned trail) {
  return trail >= 0x80 ? trail != 0xFF : trail >= pg.trailFirst && trail <= 0x7E;
}

unsigned fourByteBmp(unsigned linear) {
  const FourByteRun* end = kGb18030FourDecode + kGb18030FourDecodeCount;
  const FourByteRun* r = std::upper_bound(kGb18030FourDecode, end, linear,
                                          [](unsigned l, const FourByteRun& run) { return l < run.linear; });
  if (r == kGb18030FourDecode) return 0;
  --r;
  return linear - r->linear < r->length ? r->cp + (linear - r->linear) : 0;
}

unsigned decodeGb18030(const Byte* p, std::size_t left, std::size_t* used) {
  *used = 1;
  if (!isLead(p[0]) || left < 2) return 0;
  if (isDigit(p[1])) {
    if (left < 4 || !isLead(p[2]) || !isDigit(p[3])) return 0;
    *used = 4;
    const unsigned linear = ((p[0] - 0x81u) * 10 + (p[1] - 0x30u)) * 1260 + (p[2] - 0x81u) * 10 + (p[3] - 0x30u);
    if (linear < kFourByteBmpCodes) return fourByteBmp(linear);
    if (linear >= kFourByteSupplementary && linear - kFourByteSupplementary < 0x100000) {
      return 0x10000 + (linear - kFourByteSupplementary);
    }
    return 0;
  }
  const Page& pg = pageOf(CjkPage::kGb18030);
  if (hasTrailShape(pg, p[1])) *used = 2;
  return twoByte(pg, p[0], p[1]);
}

}  // namespace

unsigned decodeCjkChar(CjkPage page, const char* s, std::size_t n, std::size_t* i, bool* bad) {
  const Byte* p = reinterpret_cast<const Byte*>(s) + *i;
  const std::size_t left = n - *i;
  if (*p < 0x80) {
    ++*i;
    return *p;
  }
  const Page& pg = pageOf(page);
  std::size_t used = 1;
  unsigned ch = pg.single[*p - 0x80];
  if (ch == 0) {
    if (page == CjkPage::kGb18030) {
      ch = decodeGb18030(p, left, &used);
    } else if (left >= 2) {
      ch = twoByte(pg, p[0], p[1]);
      if (ch != 0 || (p[0] >= pg.leadFirst && hasTrailShape(pg, p[1]))) used = 2;
    }
  }
  *i += used;
  if (ch == 0) {
    *bad = true;
    return kReplacementChar;
  }
  return ch;
}

std::size_t encodeCjkChar(CjkPage page, unsigned ch, char* out, bool* bad) {
  if (ch < 0x80) {
    out[0] = static_cast<char>(ch);
    return 1;
  }
  const Page& pg = pageOf(page);
  unsigned code = 0;
  if (ch <= 0xFFFF) {
    code = pg.encode[pg.encodePage[ch >> 8]][ch & 0xFF];
  } else {
    for (unsigned k = 0; k < pg.wideCount && code == 0; ++k) {
      if (pg.wide[k].cp == ch) code = pg.wide[k].code;
    }
  }
  if (code > 0xFF) {
    out[0] = static_cast<char>(code >> 8);
    out[1] = static_cast<char>(code);
    return 2;
  }
  if (code != 0) {
    out[0] = static_cast<char>(code);
    return 1;
  }
  if (page == CjkPage::kGb18030 && ch <= 0x10FFFF && !isSurrogate(ch)) {
    unsigned linear = 0;
    bool found = false;
    if (ch > 0xFFFF) {
      linear = kFourByteSupplementary + (ch - 0x10000);
      found = true;
    } else {
      const FourByteRun* end = kGb18030FourEncode + kGb18030FourEncodeCount;
      const FourByteRun* r = std::upper_bound(kGb18030FourEncode, end, ch,
                                              [](unsigned c, const FourByteRun& run) { return c < run.cp; });
      if (r != kGb18030FourEncode && ch - (r - 1)->cp < (r - 1)->length) {
        linear = (r - 1)->linear + (ch - (r - 1)->cp);
        found = true;
      }
    }
    if (found) {
      out[3] = static_cast<char>(0x30 + linear % 10);
      linear /= 10;
      out[2] = static_cast<char>(0x81 + linear % 126);
      linear /= 126;
      out[1] = static_cast<char>(0x30 + linear % 10);
      out[0] = static_cast<char>(0x81 + linear / 10);
      return 4;
    }
  }
  out[0] = '?';
  *bad = true;
  return 1;
}

std::size_t wholeCjk(CjkPage page, const char* s, std::size_t n) {
  const Byte* p = reinterpret_cast<const Byte*>(s);
  const Page& pg = pageOf(page);
  // Walk back over the last few bytes: the text is whole unless a lead byte
  // there starts a code the end cuts. Lead bytes are found by decoding from
  // a point at least four bytes back that a character starts at.
  std::size_t i = 0;
  if (n > 8) {
    // Any byte below 0x80 that is not a GB18030 digit ends a character, so
    // decoding may start after it.
    for (std::size_t k = n - 8; k > 0 && i == 0; --k) {
      if (p[k - 1] < 0x30 || (p[k - 1] > 0x39 && p[k - 1] < 0x40)) i = k;
      if (n - k > 64) break;
    }
  }
  while (i < n) {
    const std::size_t left = n - i;
    if (p[i] < 0x80 || pg.single[p[i] - 0x80] != 0) {
      ++i;
      continue;
    }
    if (page == CjkPage::kGb18030 && isLead(p[i])) {
      if (left == 1) return i;
      if (isDigit(p[i + 1]) && (left == 2 || (left == 3 && isLead(p[i + 2])))) return i;
    } else if (left == 1 && p[i] >= pg.leadFirst) {
      return i;
    }
    bool bad = false;
    decodeCjkChar(page, s, n, &i, &bad);
  }
  return n;
}

}  // namespace text
}  // namespace zel
