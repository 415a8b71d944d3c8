// Item names as text: see ZipNames.h for the order of the rules.
#include "zip/ZipNames.h"

#include "common/text/codepage.h"
#include "zip/Crc32.h"
#include "zip/ZipFormat.h"

namespace zel {
namespace zip {

extern const std::uint16_t kCp437[256];  // cp437_table.cpp

bool isValidUtf8(const char* s, std::size_t n) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  std::size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    std::size_t used = 0;
    const unsigned cp = text::decodeUtf8(p + i, n - i, &used);
    // The decoder stands U+FFFD in for a bad sequence; the character itself
    // is three bytes EF BF BD.
    if (cp == text::kReplacementChar && !(used == 3 && p[i] == 0xEF && p[i + 1] == 0xBF && p[i + 2] == 0xBD)) {
      return false;
    }
    i += used;
  }
  return true;
}

void cp437ToUtf16(const char* s, std::size_t n, text::U16String& out) {
  out.reserve(out.size() + n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(kCp437[static_cast<unsigned char>(s[i])]);
}

namespace {

// The name in the Unicode Path block of extra, when there is one made for
// stored (version 1, CRC-32 of the stored name) and valid UTF-8.
bool unicodePath(const std::string& stored, const unsigned char* extra, std::size_t extraLength,
                 text::U16String* out) {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  if (extra == nullptr || !findExtraBlock(extra, extraLength, kExtraUnicodePath, &data, &size)) return false;
  if (size < 5 || data[0] != 1) return false;
  if (get32(data + 1) != crc32Update(0, stored.data(), stored.size())) return false;
  const char* name = reinterpret_cast<const char*>(data + 5);
  if (!isValidUtf8(name, size - 5)) return false;
  out->clear();
  text::utf8ToUtf16(name, size - 5, *out);
  return true;
}

}  // namespace

bool decodeItemName(const std::string& stored, std::uint16_t flags, unsigned codePage, const unsigned char* extra,
                    std::size_t extraLength, text::U16String* out) {
  out->clear();
  const bool utf8Flag = (flags & kFlagUtf8Name) != 0;
  if (!utf8Flag && unicodePath(stored, extra, extraLength, out)) return true;
  const bool validUtf8 = isValidUtf8(stored.data(), stored.size());
  if (utf8Flag || (codePage == kNamesAuto && validUtf8)) {
    if (!validUtf8) return false;
    text::utf8ToUtf16(stored.data(), stored.size(), *out);
    return true;
  }
  if (codePage == kNamesGbk) {
    if (text::isValidGbk(stored.data(), stored.size())) {
      text::gbkToUtf16(stored.data(), stored.size(), *out);
    } else if (validUtf8) {
      text::utf8ToUtf16(stored.data(), stored.size(), *out);
    } else {
      return false;
    }
    return true;
  }
  cp437ToUtf16(stored.data(), stored.size(), *out);
  return true;
}

}  // namespace zip
}  // namespace zel
