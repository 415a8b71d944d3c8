// The library's UTF-8 / UTF-16 codec: well-formed text in both directions and
// the replacement of malformed sequences, one U+FFFD per maximal ill-formed
// subpart.
#include "common/text/utf.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zel::text::U16String;
namespace zp = zel::text;

// The replacement character U+FFFD; each malformed piece of UTF-8 or UTF-16 below is expected to
// become one of these.
constexpr unsigned short R = 0xFFFD;

TEST(Utf, MalformedUtf8) {
  struct Case {
    const char* name;
    std::string utf8;
    U16String utf16;
  };
  // Traced through the first case: 'a'; F1 80 80 is a four-byte start cut by 'E1', so one R; E1 80
  // is cut by C2, so one R; C2 is cut by 'b', so one R; the lone 80 and the 80 BF pair give one R
  // per byte, because a continuation byte never starts a sequence.
  const Case cases[] = {
      {"the standard's worked example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       {'a', R, R, R, 'b', R, 'c', R, R, 'd'}},
      {"overlong two-byte", "\xC0\xAF", {R, R}},
      {"overlong three-byte", "\xE0\x80\xAF", {R, R, R}},
      {"overlong four-byte", "\xF0\x80\x80\xAF", {R, R, R, R}},
      {"encoded surrogate", "\xED\xA0\x80", {R, R, R}},
      {"above U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
      {"byte never used", "\xF5\xFF" "x", {R, R, 'x'}},
      {"cut at the end", "\x41\xE4\xB8", {'A', R}},
      {"cut by ASCII", "\xF0\x9F\x98" "A", {R, 'A'}},
  };
  for (const Case& c : cases) EXPECT_EQ(zp::utf8ToUtf16(c.utf8), c.utf16) << c.name;
}

TEST(Utf, MalformedUtf16) {
  const std::string fffd = "\xEF\xBF\xBD";
  const U16String loneHighAtEnd = {'a', 0xD83D};
  const U16String loneLow = {0xDE00, 'b'};
  const U16String reversed = {0xDE00, 0xD83D};
  EXPECT_EQ(zp::utf16ToUtf8(loneHighAtEnd.data(), loneHighAtEnd.size()), "a" + fffd);
  EXPECT_EQ(zp::utf16ToUtf8(loneLow.data(), loneLow.size()), fffd + "b");
  EXPECT_EQ(zp::utf16ToUtf8(reversed.data(), reversed.size()), fffd + fffd);
  // A null pointer reads as an empty text, and u16len of null is 0, so neither call touches
  // memory.
  EXPECT_EQ(zp::utf16ToUtf8(static_cast<const unsigned short*>(nullptr)), "");
  EXPECT_EQ(zp::u16len(nullptr), 0u);
}

TEST(Utf, EveryCodePointRoundTrips) {
  // Every scalar value, in one text each way, boundaries of each length included.
  U16String wide;
  std::string utf8;
  char buf[4];
  for (unsigned cp = 1; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    if (cp >= 0x10000) {
      // Surrogate pair by hand, e.g. U+1F600: 0x1F600 - 0x10000 = 0xF600, high 0xD800 + 0x3D =
      // 0xD83D, low 0xDC00 + 0x200 = 0xDE00.
      wide.push_back(static_cast<unsigned short>(0xD800 + ((cp - 0x10000) >> 10)));
      wide.push_back(static_cast<unsigned short>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      wide.push_back(static_cast<unsigned short>(cp));
    }
    // encodeUtf8 writes one to four bytes into buf and its return value is used as the count
    // appended, so buf must hold the longest form.
    utf8.append(buf, zp::encodeUtf8(cp, buf));
  }
  EXPECT_EQ(zp::utf16ToUtf8(wide.data(), wide.size()), utf8);
  EXPECT_TRUE(zp::utf8ToUtf16(utf8) == wide);
}

}  // namespace
