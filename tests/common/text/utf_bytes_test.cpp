// Names as bytes through UTF-16: every byte string comes back unchanged, a
// real U+FFFD stays one, and a text that names no bytes is refused, never
// replaced (the internal codec and the public ZELCommonTool pair).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <zelUtil/common/ZELCommonTool.h>

#include "common/text/utf.h"

using zel::text::U16String;

namespace {

TEST(UtfBytes, RoundTripAndRefusals) {
  struct Case {
    std::string bytes;
    bool escaped;  // holds bytes that are not UTF-8
  };
  const Case cases[] = {
      {"plain.txt", false},
      {"caf\xc3\xa9.txt", false},
      {"caf\xe9.txt", true},
      {"caf\xef\xbf\xbd.txt", false},  // a real U+FFFD stays one
      {"\xff\xfe", true},
      {"\xed\xa0\x80", true},           // an encoded surrogate is three bytes
      {"\xf0\x9f\x98\x80 \xc3", true},  // a cut sequence after a good one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const U16String u = zel::text::bytesToUtf16(c.bytes);
    std::string back;
    ASSERT_TRUE(zel::text::utf16ToBytes(u.data(), u.size(), &back));
    EXPECT_EQ(back, c.bytes);
    bool hasEscape = false;
    for (unsigned short x : u) hasEscape |= x >= 0xDC80 && x <= 0xDCFF;
    EXPECT_EQ(hasEscape, c.escaped);
  }
  // Texts that name no bytes: a high surrogate alone, a low one outside the
  // escapes, and escapes whose bytes would read as "é".
  const U16String refused[] = {{0xD800, 'a'}, {'a', 0xDC10}, {0xDCC3, 0xDCA9}};
  for (const U16String& u : refused) {
    std::string out;
    EXPECT_FALSE(zel::text::utf16ToBytes(u.data(), u.size(), &out));
    EXPECT_EQ(zel::text::nativePath(u), "");
  }
}

TEST(UtfBytes, PublicPathPairIsLossless) {
  const std::string name = "dir/caf\xe9 \xe4\xb8\xad.txt";
  std::unique_ptr<unsigned short[]> wide(zel::ZELCommonTool::PathToWCHAR(name.c_str()));
  std::unique_ptr<char[]> back(zel::ZELCommonTool::WCHAR2Path(wide.get()));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::string(back.get()), name);
  const unsigned short lone[] = {'a', 0xDBFF, 0};
  EXPECT_EQ(zel::ZELCommonTool::WCHAR2Path(lone), nullptr);
}

}  // namespace
