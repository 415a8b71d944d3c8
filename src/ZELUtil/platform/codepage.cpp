// Code page 936 conversion over the generated tables in cp936_table.cpp.
//
// Speed matters here: the database wrapper converts every statement and every
// text column. Each converter makes one pass over its input into a buffer
// whose size is known beforehand (a bound, or for GBK -> UTF-8 an exact count
// from one counting pass), copies runs of ASCII eight bytes at a time, and
// decodes everything else with one table lookup.
#include "platform/codepage.h"

#include <cstdint>
#include <cstring>

namespace zel {
namespace platform {

// Defined in cp936_table.cpp; the layout is described there.
extern const std::uint16_t kCp936Single[256];
extern const std::uint16_t kCp936Double[126 * 256];
extern const std::uint8_t kCp936EncodePage[256];
extern const std::uint16_t kCp936Encode[][256];

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

inline std::uint64_t load8(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Decodes the non-ASCII character at p[0] (p[0] >= 0x80) of a text with
// `left` bytes remaining; stores the bytes used in *used.
inline unsigned decodeGbk(const unsigned char* p, std::size_t left, std::size_t* used) {
  const unsigned single = kCp936Single[p[0]];
  if (single != 0) {
    *used = 1;
    return single;
  }
  if (left >= 2) {
    const unsigned ch = kCp936Double[(p[0] - 0x81u) * 256u + p[1]];
    if (ch != 0) {
      *used = 2;
      return ch;
    }
  }
  // A lead byte without a trail byte: the next byte starts afresh.
  *used = 1;
  return kReplacementChar;
}

inline unsigned encodeBmp(unsigned ch) { return kCp936Encode[kCp936EncodePage[ch >> 8]][ch & 0xFF]; }

// Writes the GBK form of BMP character ch (>= 0x80) to d; returns the end.
inline char* putGbk(unsigned ch, char* d) {
  const unsigned g = encodeBmp(ch);
  if (g == 0) {
    *d++ = '?';
  } else if (g < 0x100) {
    *d++ = static_cast<char>(g);
  } else {
    d[0] = static_cast<char>(g >> 8);
    d[1] = static_cast<char>(g);
    d += 2;
  }
  return d;
}

// Writes the UTF-8 form of BMP character ch (>= 0x80) to d; returns the end.
inline char* putUtf8(unsigned ch, char* d) {
  if (ch < 0x800) {
    d[0] = static_cast<char>(0xC0 | (ch >> 6));
    d[1] = static_cast<char>(0x80 | (ch & 0x3F));
    return d + 2;
  }
  d[0] = static_cast<char>(0xE0 | (ch >> 12));
  d[1] = static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
  d[2] = static_cast<char>(0x80 | (ch & 0x3F));
  return d + 3;
}

}  // namespace

unsigned gbkCodeOf(unsigned ch) {
  if (ch < 0x80) return ch;
  if (ch > 0xFFFF) return 0;
  return encodeBmp(ch);
}

std::size_t gbkToUtf16Buffer(const char* s, std::size_t n, unsigned short* dst) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  unsigned short* d = dst;
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n && (load8(p + i) & kHighBits) == 0) {
      for (int k = 0; k < 8; ++k) d[k] = p[i + k];
      d += 8;
      i += 8;
      continue;
    }
    if (p[i] < 0x80) {
      *d++ = p[i++];
      continue;
    }
    std::size_t used;
    *d++ = static_cast<unsigned short>(decodeGbk(p + i, n - i, &used));
    i += used;
  }
  return static_cast<std::size_t>(d - dst);
}

std::size_t gbkToUtf8Length(const char* s, std::size_t n) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  std::size_t len = 0;
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n && (load8(p + i) & kHighBits) == 0) {
      len += 8;
      i += 8;
      continue;
    }
    if (p[i] < 0x80) {
      ++len;
      ++i;
      continue;
    }
    std::size_t used;
    len += decodeGbk(p + i, n - i, &used) < 0x800 ? 2 : 3;
    i += used;
  }
  return len;
}

std::size_t gbkToUtf8Buffer(const char* s, std::size_t n, char* dst) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  char* d = dst;
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n && (load8(p + i) & kHighBits) == 0) {
      std::memcpy(d, p + i, 8);
      d += 8;
      i += 8;
      continue;
    }
    if (p[i] < 0x80) {
      *d++ = static_cast<char>(p[i++]);
      continue;
    }
    std::size_t used;
    d = putUtf8(decodeGbk(p + i, n - i, &used), d);
    i += used;
  }
  return static_cast<std::size_t>(d - dst);
}

std::size_t utf8ToGbkBuffer(const char* s, std::size_t n, char* dst) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  char* d = dst;
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n && (load8(p + i) & kHighBits) == 0) {
      std::memcpy(d, p + i, 8);
      d += 8;
      i += 8;
      continue;
    }
    const unsigned b0 = p[i];
    if (b0 < 0x80) {
      *d++ = static_cast<char>(b0);
      ++i;
      continue;
    }
    // The common case, a well-formed three-byte sequence (all of CJK), is
    // checked inline; everything else goes through the full decoder.
    if ((b0 & 0xF0) == 0xE0 && i + 3 <= n) {
      const unsigned b1 = p[i + 1], b2 = p[i + 2];
      if ((b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80) {
        const unsigned ch = (b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F);
        if (ch >= 0x800 && (ch < 0xD800 || ch > 0xDFFF)) {
          d = putGbk(ch, d);
          i += 3;
          continue;
        }
      }
    }
    std::size_t used;
    const unsigned ch = decodeUtf8(p + i, n - i, &used);
    i += used;
    // Outside the BMP nothing is in code page 936.
    if (ch > 0xFFFF) {
      *d++ = '?';
    } else {
      d = putGbk(ch, d);
    }
  }
  return static_cast<std::size_t>(d - dst);
}

std::size_t utf16ToGbkBuffer(const unsigned short* s, std::size_t n, char* dst) {
  char* d = dst;
  std::size_t i = 0;
  while (i < n) {
    const unsigned ch = s[i];
    if (ch < 0x80) {
      *d++ = static_cast<char>(ch);
      ++i;
      continue;
    }
    if (ch >= 0xD800 && ch <= 0xDFFF) {
      // A surrogate pair is one character, and none is in code page 936.
      const bool pair = ch <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF;
      *d++ = '?';
      i += pair ? 2 : 1;
      continue;
    }
    d = putGbk(ch, d);
    ++i;
  }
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
  const std::size_t old = out.size();
  out.resize(old + gbkToUtf8Length(s, n));
  gbkToUtf8Buffer(s, n, &out[0] + old);
}

void utf8ToGbk(const char* s, std::size_t n, std::string& out) {
  const std::size_t old = out.size();
  out.resize(old + n);
  out.resize(old + utf8ToGbkBuffer(s, n, &out[0] + old));
}

bool isValidGbk(const char* s, std::size_t n) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n && (load8(p + i) & kHighBits) == 0) {
      i += 8;
      continue;
    }
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    std::size_t used;
    if (decodeGbk(p + i, n - i, &used) == kReplacementChar) return false;
    i += used;
  }
  return true;
}

}  // namespace platform
}  // namespace zel
