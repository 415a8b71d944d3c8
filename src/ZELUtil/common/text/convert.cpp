// The streaming converter of <zelUtil/common/ZELTextConvert.h>.
//
// A call first finds the whole characters of its input (all of it once the
// input has ended). When the output is known to hold all of them, the
// one-pass buffer conversions of codepage.cpp do the work; otherwise, or for
// pairs without such a conversion, characters go one at a time, each written
// only when all of it fits, so a call never leaves half a character behind.
#include <zelUtil/common/ZELTextConvert.h>

#include <cstdint>
#include <cstring>

#include "common/coding.h"
#include "common/text/cjk.h"
#include "common/text/codepage.h"
#include "common/text/utf.h"

namespace zel {

namespace {

using Enc = ZELTextEncoding;
using Byte = unsigned char;

bool isCjk(Enc e) { return e == Enc::GB18030 || e == Enc::GB2312 || e == Enc::BIG5; }

text::CjkPage cjkPage(Enc e) {
  return e == Enc::GB18030 ? text::CjkPage::kGb18030 : e == Enc::GB2312 ? text::CjkPage::kGb2312 : text::CjkPage::kBig5;
}

// The length of the UTF-8 input without a sequence that the end cuts short:
// a lead byte in the last three bytes whose continuation bytes so far are
// valid but too few.
std::size_t wholeUtf8(const Byte* p, std::size_t n) {
  for (std::size_t k = 1; k <= 3 && k <= n; ++k) {
    const unsigned b = p[n - k];
    if (b < 0x80) return n;
    if (b < 0xC0) continue;  // a continuation byte: look further back
    const std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    if (b < 0xC2 || b > 0xF4 || need <= k) return n;
    // The second byte's range depends on the lead (no overlong form, no
    // surrogate, nothing past U+10FFFF); later bytes are plain continuations.
    for (std::size_t j = 1; j < k; ++j) {
      const unsigned c = p[n - k + j];
      unsigned lo = 0x80, hi = 0xBF;
      if (j == 1) {
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
      }
      if (c < lo || c > hi) return n;  // already malformed: nothing to wait for
    }
    return n - k;
  }
  return n;
}

// The length of the GBK input without a lead byte that ends it, pairing bytes
// as the decoder does.
std::size_t wholeGbk(const char* s, std::size_t n) {
  const Byte* p = reinterpret_cast<const Byte*>(s);
  std::size_t i = 0;
  bool bad = false;
  while (i < n) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    if (i + 1 == n) {
      // A byte that is a character on its own (0x80, 0xFF) is whole; a lead
      // byte waits for its trail byte.
      std::size_t j = i;
      bad = false;
      text::decodeGbkChar(s, n, &j, &bad);
      return bad ? i : n;
    }
    text::decodeGbkChar(s, n, &i, &bad);
  }
  return n;
}

std::size_t wholeInput(Enc from, const void* in, std::size_t n) {
  if (isCjk(from)) return text::wholeCjk(cjkPage(from), static_cast<const char*>(in), n);
  switch (from) {
    case Enc::GBK:
      return wholeGbk(static_cast<const char*>(in), n);
    case Enc::UTF8:
      return wholeUtf8(static_cast<const Byte*>(in), n);
    case Enc::UTF16: {
      const auto* u = static_cast<const unsigned short*>(in);
      return n > 0 && text::isHighSurrogate(u[n - 1]) ? n - 1 : n;
    }
    case Enc::UTF16LE: {
      const auto* p = static_cast<const Byte*>(in);
      const std::size_t even = n & ~std::size_t{1};
      return even >= 2 && text::isHighSurrogate(coding::get16(p + even - 2)) ? even - 2 : even;
    }
    default:
      break;
  }
  return n;
}

// Output units per input unit, at most. For UTF-16LE input the unit is a
// byte: two bytes give what one UTF-16 unit gives, a final odd byte one
// replacement. A GB18030 character takes up to four bytes, which one byte of
// any input can give (a malformed byte becomes U+FFFD, four bytes in
// GB18030); a single-byte character of GBK or Big5 (0x80, 0xFF) can take two
// bytes in another code page.
std::size_t factor(Enc from, Enc to) {
  if (to == Enc::UTF8) return 3;
  if (to == Enc::UTF16) return 1;
  if (to == Enc::UTF16LE) return from == Enc::UTF16LE ? 1 : 2;
  if (to == Enc::GB18030) return 4;
  if (from == Enc::UTF16) return 2;
  if ((from == Enc::GBK || from == Enc::BIG5) && from != to) return 2;
  return 1;
}

// Decodes the character at unit *i of the input and advances *i past it.
unsigned decodeChar(Enc from, const void* in, std::size_t n, std::size_t* i, bool* bad) {
  if (isCjk(from)) return text::decodeCjkChar(cjkPage(from), static_cast<const char*>(in), n, i, bad);
  switch (from) {
    case Enc::GBK:
      return text::decodeGbkChar(static_cast<const char*>(in), n, i, bad);
    case Enc::UTF8:
      return text::decodeUtf8Char(static_cast<const char*>(in), n, i, bad);
    case Enc::UTF16: {
      std::size_t used = 1;
      const unsigned cp = text::decodeUtf16(static_cast<const unsigned short*>(in) + *i, n - *i, &used);
      *i += used;
      if (!text::isSurrogate(cp)) return cp;
      *bad = true;
      return text::kReplacementChar;
    }
    case Enc::UTF16LE: {
      const auto* p = static_cast<const Byte*>(in);
      if (*i + 1 >= n) {  // half a unit
        ++*i;
        *bad = true;
        return text::kReplacementChar;
      }
      // The unit and, when whole, the one after it, as native units.
      const unsigned short units[2] = {static_cast<unsigned short>(coding::get16(p + *i)),
                                       static_cast<unsigned short>(*i + 3 < n ? coding::get16(p + *i + 2) : 0)};
      std::size_t used = 1;
      const unsigned cp = text::decodeUtf16(units, *i + 3 < n ? 2 : 1, &used);
      *i += 2 * used;
      if (!text::isSurrogate(cp)) return cp;
      *bad = true;
      return text::kReplacementChar;
    }
    default:
      break;
  }
  return 0;
}

// Encodes ch into out (at most kZELTextMaxCharUnits units); returns the units.
std::size_t encodeChar(Enc to, unsigned ch, Byte* bytes, unsigned short* units, bool* bad) {
  if (isCjk(to)) return text::encodeCjkChar(cjkPage(to), ch, reinterpret_cast<char*>(bytes), bad);
  switch (to) {
    case Enc::GBK:
      return text::encodeGbkChar(ch, reinterpret_cast<char*>(bytes), bad);
    case Enc::UTF8:
      return text::encodeUtf8(ch, reinterpret_cast<char*>(bytes));
    case Enc::UTF16:
    case Enc::UTF16LE: {
      const std::size_t k = text::encodeUtf16(ch, units);
      if (to == Enc::UTF16) return k;
      for (std::size_t j = 0; j < k; ++j) {
        bytes[2 * j] = static_cast<Byte>(units[j] & 0xFF);
        bytes[2 * j + 1] = static_cast<Byte>(units[j] >> 8);
      }
      return 2 * k;
    }
    default:
      break;
  }
  return 0;
}

// The one-pass conversions, for output that holds everything; false for pairs
// that have none.
bool convertAll(Enc from, const void* in, std::size_t n, Enc to, void* out, std::size_t cap,
                ZELTextConvertResult* r) {
  const auto* s = static_cast<const char*>(in);
  std::size_t written = 0;
  if (from == Enc::GBK && to == Enc::UTF16 && cap >= n) {
    written = text::gbkToUtf16Buffer(s, n, static_cast<unsigned short*>(out), &r->replaced);
  } else if (from == Enc::GBK && to == Enc::UTF8 && (cap >= 3 * n || cap >= text::gbkToUtf8Bound(s, n))) {
    written = text::gbkToUtf8Buffer(s, n, static_cast<char*>(out), &r->replaced);
  } else if (from == Enc::UTF8 && to == Enc::GBK && cap >= n) {
    written = text::utf8ToGbkBuffer(s, n, static_cast<char*>(out), &r->replaced);
  } else if (from == Enc::UTF16 && to == Enc::GBK && cap >= 2 * n) {
    written = text::utf16ToGbkBuffer(static_cast<const unsigned short*>(in), n, static_cast<char*>(out), &r->replaced);
  } else {
    return false;
  }
  r->inUsed = n;
  r->outUsed = written;
  return true;
}

bool byteAscii(Enc e) { return e == Enc::GBK || e == Enc::UTF8 || isCjk(e); }

}  // namespace

std::size_t ZELConvertTextBound(ZELTextEncoding from, ZELTextEncoding to, std::size_t inLength) {
  // A final odd byte of UTF-16LE becomes a whole unit of two bytes.
  return factor(from, to) * inLength + (from == Enc::UTF16LE && to == Enc::UTF16LE ? 1 : 0);
}

ZELTextConvertResult ZELConvertText(ZELTextEncoding from, const void* in, std::size_t inLength, ZELTextEncoding to,
                                    void* out, std::size_t outLength, bool inputEnds) {
  ZELTextConvertResult r;
  if (in == nullptr || inLength == 0 || out == nullptr) return r;
  const std::size_t n = inputEnds ? inLength : wholeInput(from, in, inLength);
  if (convertAll(from, in, n, to, out, outLength, &r)) return r;

  const auto* src = static_cast<const Byte*>(in);
  auto* dstBytes = static_cast<Byte*>(out);
  auto* dstUnits = static_cast<unsigned short*>(out);
  std::size_t i = 0, o = 0;
  bool bad = false;
  Byte bytes[kZELTextMaxCharUnits];
  unsigned short units[2];
  while (i < n) {
    if (byteAscii(from) && byteAscii(to)) {
      // ASCII means itself in both: copy the run as it stands.
      std::size_t run = 0;
      while (i + run < n && o + run < outLength && src[i + run] < 0x80) ++run;
      std::memcpy(dstBytes + o, src + i, run);
      i += run;
      o += run;
      if (i == n || o == outLength) break;
    }
    std::size_t next = i;
    bool charBad = false;
    const unsigned ch = decodeChar(from, in, n, &next, &charBad);
    const std::size_t k = encodeChar(to, ch, bytes, units, &charBad);
    if (o + k > outLength) break;
    if (to == Enc::UTF16) {
      std::memcpy(dstUnits + o, units, k * sizeof(unsigned short));
    } else {
      std::memcpy(dstBytes + o, bytes, k);
    }
    o += k;
    i = next;
    bad = bad || charBad;
  }
  r.inUsed = i;
  r.outUsed = o;
  r.replaced = bad;
  return r;
}

}  // namespace zel
