// Crwini: a thin layer over the library's INI engine (common/ini/profile.h),
// which stands in for the system's private-profile functions.
#include <zelUtil/common/Crwini.h>

#include <cstdio>

#include "common/ini/profile.h"

namespace zel {

namespace {
// The read limit of ReadString, in UTF-16 units, terminator included.
constexpr std::uint32_t kReadLimit = 255;
}  // namespace

Crwini::Crwini() {}
Crwini::Crwini(const Crwini&) {}
Crwini::~Crwini() {}
Crwini& Crwini::operator=(const Crwini&) { return *this; }

unsigned long Crwini::ReadString(const unsigned short* section, const unsigned short* key,
                                 const unsigned short* path, unsigned short* out) {
  return ini::profileReadString(section, key, nullptr, out, kReadLimit, path);
}

unsigned long Crwini::WriteString(const unsigned short* section, const unsigned short* key,
                                  const unsigned short* path, const unsigned short* value) {
  return ini::profileWriteString(section, key, value, path) ? 1 : 0;
}

unsigned long Crwini::GetInt(const unsigned short* section, const unsigned short* key,
                             const unsigned short* path) {
  return ini::profileReadInt(section, key, -1, path);
}

unsigned long Crwini::WriteInt(const unsigned short* section, const unsigned short* key,
                               const unsigned short* path, int value) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%d", value);
  unsigned short text[16];
  std::size_t i = 0;
  for (; digits[i] != 0; ++i) text[i] = static_cast<unsigned char>(digits[i]);
  text[i] = 0;
  return WriteString(section, key, path, text);
}

}  // namespace zel
