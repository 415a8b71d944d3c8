// UTF-8 <-> UTF-16 conversion; see utf.h for the replacement rules.
#include "common/text/utf.h"

namespace zel {
namespace text {

std::size_t u16len(const unsigned short* s) {
  if (s == nullptr) return 0;
  std::size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// Picks the byte count from the code point's range and spreads its bits over a lead byte and 6-bit
// continuation bytes; for example, cp 0xE9 gives 0xC0 | 0x03 = 0xC3 and 0x80 | 0x29 = 0xA9. The cp
// is not range-checked, so callers must pass at most 0x10FFFF and no surrogate, and out must have
// room for 4 bytes.
std::size_t encodeUtf8(unsigned cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

unsigned decodeUtf8(const unsigned char* s, std::size_t n, std::size_t* used) {
  // s[0] is read before n is looked at, so n must be at least 1.
  const unsigned b0 = s[0];
  if (b0 < 0x80) {
    *used = 1;
    return b0;
  }
  // Lead byte classes and the valid range of the second byte (Unicode table 3-7).
  unsigned need;
  unsigned cp;
  unsigned lo = 0x80, hi = 0xBF;
  // Continuation bytes 0x80..0xBF, the overlong leads 0xC0 and 0xC1, and 0xF5..0xFF all fall to
  // the last branch and become one U+FFFD each.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    // Narrowing the second byte's range rejects overlong forms after 0xE0 and 0xF0. After 0xF4,
    // the ceiling of 0x8F keeps the result at or below 0x10FFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no encoded surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    *used = 1;
    return kReplacementChar;
  }
  std::size_t i = 1;
  // Stops at the end of input or at the first byte outside its allowed range, so i counts the lead
  // byte plus the good continuation bytes. For E2 82 41, the loop stops at i == 2, one U+FFFD
  // covers E2 82, and 0x41 is decoded on the next call.
  for (; i <= need; ++i) {
    if (i >= n) break;
    const unsigned b = s[i];
    const unsigned l = (i == 1) ? lo : 0x80;
    const unsigned h = (i == 1) ? hi : 0xBF;
    if (b < l || b > h) break;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (i <= need) {
    *used = i;  // the maximal ill-formed subpart
    return kReplacementChar;
  }
  *used = need + 1;
  return cp;
}

void utf16ToUtf8(const unsigned short* s, std::size_t n, std::string& out) {
  // Three bytes per unit is enough: a BMP unit needs at most 3 bytes, and a pair needs 4 bytes for
  // its 2 units.
  out.reserve(out.size() + n * 3);
  char buf[4];
  for (std::size_t i = 0; i < n; ++i) {
    unsigned cp = s[i];
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
      continue;
    }
    std::size_t used = 1;
    cp = decodeUtf16(s + i, n - i, &used);
    // The loop's own ++i steps past the last unit used, so only used - 1 is added here.
    i += used - 1;
    // A lone surrogate, byte escapes included, becomes U+FFFD, since encodeUtf8 must not be given
    // a surrogate.
    if (isSurrogate(cp)) cp = kReplacementChar;
    out.append(buf, encodeUtf8(cp, buf));
  }
}

std::string utf16ToUtf8(const unsigned short* s, std::size_t n) {
  std::string out;
  utf16ToUtf8(s, n, out);
  return out;
}

// A null pointer has u16len 0 and so gives an empty string.
std::string utf16ToUtf8(const unsigned short* s) { return utf16ToUtf8(s, u16len(s)); }

namespace {

// Appends the UTF-16 form of n UTF-8 bytes to out. Each ill-formed subpart
// becomes one U+FFFD or, with escapeBytes, each of its bytes as the lone
// surrogate 0xDC00 + byte (a spelt-out U+FFFD stays itself).
void appendUtf16(const char* s, std::size_t n, U16String& out, bool escapeBytes) {
  // Each input byte gives at most one unit: even a 4-byte sequence yields only a 2-unit pair.
  out.reserve(out.size() + n);
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  std::size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      out.push_back(p[i++]);
      continue;
    }
    std::size_t used = 1;
    const unsigned cp = decodeUtf8(p + i, n - i, &used);
    // used == 3 guarantees that p[i + 1] and p[i + 2] exist. For example, a lone 0xFF becomes
    // 0xDCFF, while the bytes EF BF BD keep their decoded U+FFFD.
    if (escapeBytes && cp == kReplacementChar &&
        !(used == 3 && p[i] == 0xEF && p[i + 1] == 0xBF && p[i + 2] == 0xBD)) {
      for (std::size_t k = 0; k < used; ++k) out.push_back(static_cast<unsigned short>(0xDC00 + p[i + k]));
    } else {
      unsigned short units[2];
      out.append(units, encodeUtf16(cp, units));
    }
    i += used;
  }
}

}  // namespace

void utf8ToUtf16(const char* s, std::size_t n, U16String& out) { appendUtf16(s, n, out, false); }

U16String utf8ToUtf16(const char* s, std::size_t n) {
  U16String out;
  utf8ToUtf16(s, n, out);
  return out;
}

U16String utf8ToUtf16(const std::string& s) { return utf8ToUtf16(s.data(), s.size()); }

U16String bytesToUtf16(const char* s, std::size_t n) {
  U16String out;
  appendUtf16(s, n, out, true);
  return out;
}

U16String bytesToUtf16(const std::string& s) { return bytesToUtf16(s.data(), s.size()); }

bool utf16ToBytes(const unsigned short* s, std::size_t n, std::string* out) {
  out->clear();
  out->reserve(n * 3);
  bool escaped = false;
  char buf[4];
  for (std::size_t i = 0; i < n; ++i) {
    // ASCII units are copied straight through. Any other unit, an escape included, goes through
    // decodeUtf16 so that pairs are joined first.
    unsigned cp = s[i];
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
      continue;
    }
    std::size_t used = 1;
    cp = decodeUtf16(s + i, n - i, &used);
    i += used - 1;
    // Each escape gives back its byte: 0xDC80 becomes 0x80, and 0xDCFF becomes 0xFF.
    if (cp >= kByteEscapeFirst && cp <= kByteEscapeLast) {
      out->push_back(static_cast<char>(cp - 0xDC00));
      // This triggers the round-trip check at the end. For example, the escapes DCC3 DCA9 give the
      // bytes C3 A9, which bytesToUtf16 reads back as U+00E9, so the text is rejected.
      escaped = true;
      continue;
    }
    if (isSurrogate(cp)) return false;
    out->append(buf, encodeUtf8(cp, buf));
  }
  // Escaped bytes that joined into valid UTF-8 (or a neighbour's sequence)
  // would come back as other text: only the canonical form is a name.
  return !escaped || bytesToUtf16(*out) == U16String(s, n);
}

std::string pathBytes(const unsigned short* s, std::size_t n) {
  std::string out;
  // On failure the partial output is cleared, so an empty string means "names no byte string".
  if (!utf16ToBytes(s, n, &out)) out.clear();
  return out;
}

std::string pathBytes(const unsigned short* s) { return pathBytes(s, u16len(s)); }

std::string nativePath(const U16String& path) {
  std::string out = pathBytes(path.data(), path.size());
  for (char& c : out) {
    // Only an ASCII '\' can yield the byte 0x5C. UTF-8 sequences use bytes of 0x80 and above after
    // the lead, and escapes only give 0x80..0xFF.
    if (c == '\\') c = '/';
  }
  return out;
}

std::string nativePath(const unsigned short* path) { return nativePath(U16String(path, u16len(path))); }

}  // namespace text
}  // namespace zel
