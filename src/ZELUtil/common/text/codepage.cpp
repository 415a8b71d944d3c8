// Code page 936 conversion over the generated tables in cp936_table.cpp.
//
// Speed matters here: the database wrapper converts every statement and every
// text column. Each converter makes one pass over its input into a buffer
// sized beforehand (from the input length, or for GBK -> UTF-8 from a quick
// count of the bytes >= 0x80), alternating between two tight loops: one copies
// a run of ASCII eight bytes at a time, the other converts a run of non-ASCII
// characters with one table lookup each and leaves rare cases (single-byte
// codes, bad sequences, the end of the text) to a slow path.
#include "common/text/codepage.h"

#include <cstdint>
#include <cstring>

namespace zel {
namespace text {

// Defined in cp936_table.cpp; the layout is described there.
extern const std::uint16_t kCp936Single[256];
extern const std::uint16_t kCp936Double[128 * 256];
extern const std::uint8_t kCp936EncodePage[256];
extern const std::uint16_t kCp936Encode[][256];

namespace {

using Byte = unsigned char;

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

inline std::uint64_t load8(const Byte* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Copies the ASCII run at p (stopping at the first byte >= 0x80 or at end) to
// d; advances both.
template <typename Unit>
inline void copyAscii(const Byte*& p, const Byte* end, Unit*& d) {
  while (end - p >= 8 && (load8(p) & kHighBits) == 0) {
    if constexpr (sizeof(Unit) == 1) {
      std::memcpy(d, p, 8);
    } else {
      for (int k = 0; k < 8; ++k) d[k] = p[k];
    }
    p += 8;
    d += 8;
  }
  while (p < end && *p < 0x80) *d++ = *p++;
}

// Decodes the GBK character at p (*p >= 0x80, p < end) and advances p past it.
// A lead byte without a valid trail byte gives U+FFFD and consumes only
// itself: the next byte is read afresh.
inline unsigned nextGbk(const Byte*& p, const Byte* end) {
  if (end - p >= 2) {
    const unsigned ch = kCp936Double[(p[0] - 0x80u) << 8 | p[1]];
    if (ch != 0) {
      p += 2;
      return ch;
    }
  }
  const unsigned single = kCp936Single[*p++];
  return single != 0 ? single : kReplacementChar;
}

inline unsigned encodeBmp(unsigned ch) { return kCp936Encode[kCp936EncodePage[ch >> 8]][ch & 0xFF]; }

// Writes the GBK form of BMP character ch (>= 0x80) to d; returns the end.
// A character code page 936 cannot hold becomes '?' and sets bad.
inline char* putGbk(unsigned ch, char* d, bool& bad) {
  const unsigned g = encodeBmp(ch);
  if (g > 0xFF) {
    d[0] = static_cast<char>(g >> 8);
    d[1] = static_cast<char>(g);
    return d + 2;
  }
  if (g == 0) bad = true;
  *d = g != 0 ? static_cast<char>(g) : '?';
  return d + 1;
}

// Writes the UTF-8 form of BMP character ch (>= 0x80) to d; returns the end.
inline char* putUtf8(unsigned ch, char* d) {
  if (ch >= 0x800) {
    d[0] = static_cast<char>(0xE0 | (ch >> 12));
    d[1] = static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    d[2] = static_cast<char>(0x80 | (ch & 0x3F));
    return d + 3;
  }
  d[0] = static_cast<char>(0xC0 | (ch >> 6));
  d[1] = static_cast<char>(0x80 | (ch & 0x3F));
  return d + 2;
}

// Decodes the UTF-8 character at p (*p >= 0x80, p < end) and advances p past
// it; a malformed sequence gives U+FFFD for its maximal ill-formed part.
inline unsigned nextUtf8(const Byte*& p, const Byte* end, bool& bad) {
  // A well-formed three-byte sequence (all of CJK) is checked inline.
  if ((p[0] & 0xF0) == 0xE0 && end - p >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
    const unsigned ch = (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
    if (ch >= 0x800 && !isSurrogate(ch)) {
      p += 3;
      return ch;
    }
  }
  // A spelt-out U+FFFD took the inline path, so one from here is a replacement.
  std::size_t used;
  const unsigned ch = decodeUtf8(p, static_cast<std::size_t>(end - p), &used);
  p += used;
  if (ch == kReplacementChar) bad = true;
  return ch;
}

}  // namespace

unsigned gbkCodeOf(unsigned ch) {
  if (ch < 0x80) return ch;
  if (ch > 0xFFFF) return 0;
  return encodeBmp(ch);
}

std::size_t gbkToUtf16Buffer(const char* s, std::size_t n, unsigned short* dst, bool* replaced) {
  const Byte* p = reinterpret_cast<const Byte*>(s);
  const Byte* const end = p + n;
  unsigned short* d = dst;
  bool bad = false;
  while (p < end) {
    copyAscii(p, end, d);
    while (p < end && *p >= 0x80) {
      // No code decodes to U+FFFD, so one here stands for a bad sequence.
      const unsigned ch = nextGbk(p, end);
      if (ch == kReplacementChar) bad = true;
      *d++ = static_cast<unsigned short>(ch);
    }
  }
  if (replaced != nullptr) *replaced = bad;
  return static_cast<std::size_t>(d - dst);
}

std::size_t gbkToUtf8Bound(const char* s, std::size_t n) {
  // Every byte gives at most one byte of UTF-8 plus two more when it is
  // >= 0x80: a pair gives at most 3, a lone byte >= 0x80 at most 3 (U+FFFD).
  const Byte* p = reinterpret_cast<const Byte*>(s);
  std::size_t high = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    // One bit per byte, summed into the top byte by the multiplication.
    high += (((load8(p + i) & kHighBits) >> 7) * 0x0101010101010101ull) >> 56;
  }
  for (; i < n; ++i) high += p[i] >> 7;
  return n + 2 * high;
}

namespace {

// Converts the GBK characters that start in [p, stop) to UTF-8 at d and
// returns the end of the output; p ends at stop, or one byte past it when the
// last pair straddles stop. end is the end of the whole text, which decides
// whether a lead byte has its trail. Writes at most 3 bytes per input byte
// consumed, plus one scratch byte beyond (see below).
char* gbkToUtf8Run(const Byte*& p, const Byte* stop, const Byte* end, char* d, bool& bad) {
  while (p < stop) {
    copyAscii(p, stop, d);
    // Double-byte codes that map at or above U+0800 (nearly all of them) are
    // written with one four-byte store, the fourth byte to be overwritten.
    // That stays inside gbkToUtf8Bound: a pair counts for at least four bytes
    // there, and everything written before it for no more than its own share.
    while (p < stop && end - p >= 2 && *p >= 0x80) {
      const unsigned ch = kCp936Double[(p[0] - 0x80u) << 8 | p[1]];
      if (ch < 0x800) break;
      const std::uint32_t utf8 = (0xE0u | ch >> 12) | (0x80u | ((ch >> 6) & 0x3F)) << 8 | (0x80u | (ch & 0x3F)) << 16;
      std::memcpy(d, &utf8, 4);
      d += 3;
      p += 2;
    }
    if (p < stop && *p >= 0x80) {
      const unsigned ch = nextGbk(p, end);
      if (ch == kReplacementChar) bad = true;
      d = putUtf8(ch, d);
    }
  }
  return d;
}

}  // namespace

std::size_t gbkToUtf8Buffer(const char* s, std::size_t n, char* dst, bool* replaced) {
  const Byte* p = reinterpret_cast<const Byte*>(s);
  const Byte* const end = p + n;
  bool bad = false;
  const std::size_t written = static_cast<std::size_t>(gbkToUtf8Run(p, end, end, dst, bad) - dst);
  if (replaced != nullptr) *replaced = bad;
  return written;
}

std::size_t utf8ToGbkBuffer(const char* s, std::size_t n, char* dst, bool* replaced) {
  const Byte* p = reinterpret_cast<const Byte*>(s);
  const Byte* const end = p + n;
  char* d = dst;
  bool bad = false;
  while (p < end) {
    copyAscii(p, end, d);
    while (p < end && *p >= 0x80) {
      const unsigned ch = nextUtf8(p, end, bad);
      // Outside the BMP nothing is in code page 936.
      if (ch > 0xFFFF) {
        *d++ = '?';
        bad = true;
      } else {
        d = putGbk(ch, d, bad);
      }
    }
  }
  if (replaced != nullptr) *replaced = bad;
  return static_cast<std::size_t>(d - dst);
}

std::size_t utf16ToGbkBuffer(const unsigned short* s, std::size_t n, char* dst, bool* replaced) {
  char* d = dst;
  bool bad = false;
  std::size_t i = 0;
  while (i < n) {
    const unsigned ch = s[i];
    if (ch < 0x80) {
      *d++ = static_cast<char>(ch);
      ++i;
    } else if (isSurrogate(ch)) {
      // A surrogate pair is one character, and none is in code page 936.
      std::size_t used = 1;
      decodeUtf16(s + i, n - i, &used);
      *d++ = '?';
      bad = true;
      i += used;
    } else {
      d = putGbk(ch, d, bad);
      ++i;
    }
  }
  if (replaced != nullptr) *replaced = bad;
  return static_cast<std::size_t>(d - dst);
}

void gbkToUtf16(const char* s, std::size_t n, U16String& out) {
  const std::size_t old = out.size();
  out.resize(old + n);
  out.resize(old + gbkToUtf16Buffer(s, n, &out[0] + old));
}

void utf16ToGbk(const unsigned short* s, std::size_t n, std::string& out) {
  const std::size_t old = out.size();
  out.resize(old + 2 * n);
  out.resize(old + utf16ToGbkBuffer(s, n, &out[0] + old));
}

void gbkToUtf8(const char* s, std::size_t n, std::string& out) {
  // The bound is up to twice the real size for Chinese text, so the string
  // only reserves it (untouched pages cost nothing) and takes the output in
  // pieces from a small buffer, instead of zero-filling the whole bound.
  constexpr std::size_t kPiece = 4096;
  if (n <= kPiece) {
    const std::size_t old = out.size();
    out.resize(old + gbkToUtf8Bound(s, n));
    out.resize(old + gbkToUtf8Buffer(s, n, &out[0] + old));
    return;
  }
  out.reserve(out.size() + gbkToUtf8Bound(s, n));
  char buf[3 * (kPiece + 1) + 1];
  const Byte* p = reinterpret_cast<const Byte*>(s);
  const Byte* const end = p + n;
  while (p < end) {
    const Byte* stop = end - p > static_cast<std::ptrdiff_t>(kPiece) ? p + kPiece : end;
    bool bad = false;
    const char* d = gbkToUtf8Run(p, stop, end, buf, bad);
    out.append(buf, static_cast<std::size_t>(d - buf));
  }
}

void utf8ToGbk(const char* s, std::size_t n, std::string& out) {
  const std::size_t old = out.size();
  out.resize(old + n);
  out.resize(old + utf8ToGbkBuffer(s, n, &out[0] + old));
}

unsigned decodeGbkChar(const char* s, std::size_t n, std::size_t* i, bool* bad) {
  const Byte* const start = reinterpret_cast<const Byte*>(s);
  const Byte* p = start + *i;
  if (*p < 0x80) {
    ++*i;
    return *p;
  }
  const unsigned ch = nextGbk(p, start + n);
  if (ch == kReplacementChar) *bad = true;
  *i = static_cast<std::size_t>(p - start);
  return ch;
}

std::size_t encodeGbkChar(unsigned ch, char* out, bool* bad) {
  if (ch < 0x80) {
    out[0] = static_cast<char>(ch);
    return 1;
  }
  if (ch > 0xFFFF) {
    out[0] = '?';
    *bad = true;
    return 1;
  }
  return static_cast<std::size_t>(putGbk(ch, out, *bad) - out);
}

unsigned decodeUtf8Char(const char* s, std::size_t n, std::size_t* i, bool* bad) {
  const Byte* const start = reinterpret_cast<const Byte*>(s);
  const Byte* p = start + *i;
  if (*p < 0x80) {
    ++*i;
    return *p;
  }
  const unsigned ch = nextUtf8(p, start + n, *bad);
  *i = static_cast<std::size_t>(p - start);
  return ch;
}

bool isValidGbk(const char* s, std::size_t n) {
  const Byte* p = reinterpret_cast<const Byte*>(s);
  const Byte* const end = p + n;
  while (p < end) {
    while (end - p >= 8 && (load8(p) & kHighBits) == 0) p += 8;
    if (*p < 0x80) {
      ++p;
    } else if (nextGbk(p, end) == kReplacementChar) {
      // No code decodes to U+FFFD, so this is a bad sequence.
      return false;
    }
  }
  return true;
}

}  // namespace text
}  // namespace zel
