// Placeholder GBK conversion covering ASCII only, until the code page 936
// tables are generated. Non-ASCII input maps to U+FFFD / '?'.
#include "platform/codepage.h"

namespace zel {
namespace platform {

void gbkToUtf16(const char* s, std::size_t n, U16String& out) {
  for (std::size_t i = 0; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    out.push_back(b < 0x80 ? b : static_cast<unsigned short>(kReplacementChar));
  }
}

void utf16ToGbk(const unsigned short* s, std::size_t n, std::string& out) {
  for (std::size_t i = 0; i < n; ++i) out.push_back(s[i] < 0x80 ? static_cast<char>(s[i]) : '?');
}

void gbkToUtf8(const char* s, std::size_t n, std::string& out) {
  U16String u;
  gbkToUtf16(s, n, u);
  utf16ToUtf8(u.data(), u.size(), out);
}

void utf8ToGbk(const char* s, std::size_t n, std::string& out) {
  U16String u;
  utf8ToUtf16(s, n, u);
  utf16ToGbk(u.data(), u.size(), out);
}

bool isValidGbk(const char* s, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  }
  return true;
}

}  // namespace platform
}  // namespace zel
