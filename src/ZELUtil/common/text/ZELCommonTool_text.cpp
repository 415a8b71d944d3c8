// ZELCommonTool's text and number members: the strlen helpers, int <-> text,
// and the GBK / UTF-16 / UTF-8 conversions that hand back heap buffers.
//
// Every buffer returned here comes from new[] and is terminated; the caller
// releases it with delete[]. The conversions are single calls of the
// streaming converter (ZELTextConvert.h) over the whole text, which never
// fails, so the only exception is std::bad_alloc. GBK <-> UTF-8 converts
// directly instead of through a UTF-16 copy: the result is the same, since
// code page 936 holds no character outside the BMP and decodes to no lone
// surrogate.
#include <zelUtil/common/ZELCommonTool.h>
#include <zelUtil/common/ZELTextConvert.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "common/text/codepage.h"
#include "common/text/utf.h"

namespace zel {

ZELCommonTool::ZELCommonTool() = default;
ZELCommonTool::~ZELCommonTool() = default;
ZELCommonTool& ZELCommonTool::operator=(const ZELCommonTool&) { return *this; }

namespace {

constexpr unsigned int kNpos = 0xFFFFFFFFu;

// atoi / _wtoi over any code unit type: blanks, one sign, decimal digits.
// A value beyond int's range saturates at INT_MAX or INT_MIN, as the Windows
// runtime's atoi does, instead of overflowing.
template <typename Unit>
int parseDecimal(const Unit* s, std::size_t n) {
  std::size_t i = 0;
  // The C locale's white space: space, \t \n \v \f \r.
  while (i < n && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const long long limit = negative ? 2147483648LL : 2147483647LL;
  long long value = 0;
  for (; i < n && s[i] >= '0' && s[i] <= '9'; ++i) {
    value = value * 10 + (s[i] - '0');
    if (value > limit) value = limit;
  }
  return static_cast<int>(negative ? -value : value);
}

}  // namespace

unsigned int ZELCommonTool::strlen(const char* text, unsigned int length) {
  if (text == nullptr) return 0;
  if (length != kNpos) return length;
  return static_cast<unsigned int>(std::strlen(text));
}

unsigned int ZELCommonTool::strlen(const unsigned short* text, unsigned int length) {
  if (text == nullptr) return 0;
  if (length != kNpos) return length;
  return static_cast<unsigned int>(text::u16len(text));
}

std::string ZELCommonTool::intToStr(int value) {
  std::stringstream ss;
  ss << value;
  return ss.str();
}

int ZELCommonTool::strToInt(const std::string& text) {
  // Like atoi, the text ends at its first zero byte.
  return parseDecimal(text.c_str(), std::strlen(text.c_str()));
}

int ZELCommonTool::stringToInt(const std::basic_string<unsigned short>& text) {
  return parseDecimal(text.c_str(), text::u16len(text.c_str()));
}

namespace {

// Converts n units of a complete text into a new[] buffer of `to` units sized
// by the converter's bound, terminated.
template <typename Out>
Out* convertNew(ZELTextEncoding from, const void* in, std::size_t n, ZELTextEncoding to, std::size_t capacity) {
  Out* buf = new Out[capacity + 1];
  const ZELTextConvertResult r = ZELConvertText(from, in, n, to, buf, capacity, true);
  buf[r.outUsed] = 0;
  return buf;
}

}  // namespace

unsigned short* ZELCommonTool::String2WCHAR(const std::string& text) {
  // The text runs to its first zero byte, as a terminated string would.
  const char* s = text.c_str();
  const std::size_t n = std::strlen(s);
  return convertNew<unsigned short>(ZELTextEncoding::GBK, s, n, ZELTextEncoding::UTF16, n);
}

char* ZELCommonTool::WCHAR2String(const unsigned short* text) {
  const std::size_t n = text::u16len(text);
  return convertNew<char>(ZELTextEncoding::UTF16, text, n, ZELTextEncoding::GBK, 2 * n);
}

char* ZELCommonTool::AnsiToUTF8(const char* text) {
  const std::size_t n = text == nullptr ? 0 : std::strlen(text);
  // Tighter than the converter's general bound: two more bytes per byte >= 0x80.
  return convertNew<char>(ZELTextEncoding::GBK, text, n, ZELTextEncoding::UTF8, text::gbkToUtf8Bound(text, n));
}

char* ZELCommonTool::UTF8ToAnsi(const char* text) {
  const std::size_t n = text == nullptr ? 0 : std::strlen(text);
  return convertNew<char>(ZELTextEncoding::UTF8, text, n, ZELTextEncoding::GBK, n);
}

unsigned short* ZELCommonTool::UTF8ToWCHAR(const char* text) {
  const std::size_t n = text == nullptr ? 0 : std::strlen(text);
  return convertNew<unsigned short>(ZELTextEncoding::UTF8, text, n, ZELTextEncoding::UTF16, n);
}

char* ZELCommonTool::WCHAR2UTF8(const unsigned short* text) {
  const std::size_t n = text::u16len(text);
  return convertNew<char>(ZELTextEncoding::UTF16, text, n, ZELTextEncoding::UTF8, 3 * n);
}

unsigned short* ZELCommonTool::PathToWCHAR(const char* path) {
  const text::U16String s = text::bytesToUtf16(path == nullptr ? "" : path, path == nullptr ? 0 : std::strlen(path));
  auto* out = new unsigned short[s.size() + 1];
  std::copy(s.begin(), s.end(), out);
  out[s.size()] = 0;
  return out;
}

char* ZELCommonTool::WCHAR2Path(const unsigned short* path) {
  std::string bytes;
  if (!text::utf16ToBytes(path, text::u16len(path), &bytes)) return nullptr;
  auto* out = new char[bytes.size() + 1];
  std::memcpy(out, bytes.data(), bytes.size());
  out[bytes.size()] = 0;
  return out;
}

}  // namespace zel
