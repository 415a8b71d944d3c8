// ZELCommonTool's text and number members: the strlen helpers, int <-> text,
// and the GBK / UTF-16 / UTF-8 conversions that hand back heap buffers.
//
// Every buffer returned here comes from new[] and is terminated; the caller
// releases it with delete[]. Conversion never fails (see common/text/codepage.h
// for what replaces bad input), so the only exception is std::bad_alloc.
// The GBK <-> UTF-8 members convert directly instead of through a UTF-16
// copy: the result is the same, since code page 936 holds no character
// outside the BMP and decodes to no lone surrogate.
#include <zelUtil/common/ZELCommonTool.h>

#include <cstring>
#include <sstream>

#include "common/text/codepage.h"

namespace zel {

ZELCommonTool::ZELCommonTool() = default;
ZELCommonTool::~ZELCommonTool() = default;
ZELCommonTool& ZELCommonTool::operator=(const ZELCommonTool&) { return *this; }

namespace {

constexpr unsigned int kNpos = 0xFFFFFFFFu;

// A new[] buffer of n + 1 elements whose element n is zero.
template <typename T>
T* newTerminated(std::size_t n) {
  T* buf = new T[n + 1];
  buf[n] = 0;
  return buf;
}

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

unsigned short* ZELCommonTool::String2WCHAR(const std::string& text) {
  // The text runs to its first zero byte, as a terminated string would.
  const char* s = text.c_str();
  const std::size_t n = std::strlen(s);
  unsigned short* buf = new unsigned short[n + 1];
  const std::size_t len = text::gbkToUtf16Buffer(s, n, buf);
  buf[len] = 0;
  return buf;
}

char* ZELCommonTool::WCHAR2String(const unsigned short* text) {
  if (text == nullptr) return newTerminated<char>(0);
  const std::size_t n = text::u16len(text);
  char* buf = new char[2 * n + 1];
  const std::size_t len = text::utf16ToGbkBuffer(text, n, buf);
  buf[len] = 0;
  return buf;
}

char* ZELCommonTool::AnsiToUTF8(const char* text) {
  if (text == nullptr) return newTerminated<char>(0);
  const std::size_t n = std::strlen(text);
  char* buf = new char[text::gbkToUtf8Bound(text, n) + 1];
  buf[text::gbkToUtf8Buffer(text, n, buf)] = 0;
  return buf;
}

char* ZELCommonTool::UTF8ToAnsi(const char* text) {
  if (text == nullptr) return newTerminated<char>(0);
  const std::size_t n = std::strlen(text);
  char* buf = new char[n + 1];
  const std::size_t len = text::utf8ToGbkBuffer(text, n, buf);
  buf[len] = 0;
  return buf;
}

unsigned short* ZELCommonTool::UTF8ToWCHAR(const char* text) {
  if (text == nullptr) return newTerminated<unsigned short>(0);
  const text::U16String wide = text::utf8ToUtf16(text, std::strlen(text));
  unsigned short* buf = new unsigned short[wide.size() + 1];
  std::memcpy(buf, wide.c_str(), (wide.size() + 1) * sizeof(unsigned short));
  return buf;
}

char* ZELCommonTool::WCHAR2UTF8(const unsigned short* text) {
  if (text == nullptr) return newTerminated<char>(0);
  const std::string utf8 = text::utf16ToUtf8(text);
  char* buf = new char[utf8.size() + 1];
  std::memcpy(buf, utf8.c_str(), utf8.size() + 1);
  return buf;
}

}  // namespace zel
