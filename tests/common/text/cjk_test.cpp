// GB18030, GB2312 and Big5 against the C library's iconv, the converter the
// tables were taken from: every code point through GB18030 and back, every
// character of GB2312 and Big5 both ways, and what each refuses.
#include <zelUtil/common/ZELTextConvert.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using zel::ZELConvertText;
using zel::ZELConvertTextBound;
using Enc = zel::ZELTextEncoding;

struct Converted {
  std::string bytes;
  bool replaced = false;
};

Converted convert(Enc from, const std::string& in, Enc to) {
  Converted c;
  c.bytes.resize(ZELConvertTextBound(from, to, in.size()));
  const zel::ZELTextConvertResult r = ZELConvertText(from, in.data(), in.size(), to, &c.bytes[0], c.bytes.size(), true);
  EXPECT_EQ(r.inUsed, in.size());
  c.bytes.resize(r.outUsed);
  c.replaced = r.replaced;
  return c;
}

std::string utf8(unsigned cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | cp >> 6);
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | cp >> 12);
    s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | cp >> 18);
    s += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

class Iconv : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("iconv --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "iconv is not installed";
    dir_ = ::testing::TempDir() + "/zel_cjk_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed());
    ASSERT_EQ(std::system(("mkdir -p '" + dir_ + "'").c_str()), 0);
  }
  void TearDown() override {
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // iconv's conversion of text; ok says whether iconv accepted all of it.
  std::string iconv(const std::string& from, const std::string& text, const std::string& to, bool* ok) {
    const std::string in = dir_ + "/in", out = dir_ + "/out";
    std::ofstream(in, std::ios::binary) << text;
    const std::string cmd = "iconv -f " + from + " -t " + to + " '" + in + "' > '" + out + "' 2>/dev/null";
    *ok = std::system(cmd.c_str()) == 0;
    std::ifstream f(out, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  std::string dir_;
};

// Every code point but the surrogates, to GB18030 and back: byte for byte what
// iconv writes, and back to the same text, which also decodes every code
// GB18030 assigns, four-byte ranges and planes 1-16 included. The few private-
// use code points iconv cannot write (GB 18030-2022 gave their codes to
// standard characters) are refused alike.
TEST_F(Iconv, Gb18030EveryCodePointBothWays) {
  std::string text, ours;
  unsigned refused = 0;
  for (unsigned cp = 1; cp < 0x110000; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const Converted c = convert(Enc::UTF8, utf8(cp), Enc::GB18030);
    if (c.replaced) {
      ++refused;
      bool ok = true;
      iconv("UTF-8", utf8(cp), "GB18030", &ok);
      EXPECT_FALSE(ok) << std::hex << "U+" << cp << " is refused, iconv writes it";
      continue;
    }
    text += utf8(cp);
    ours += c.bytes;
  }
  bool ok = false;
  const std::string theirs = iconv("UTF-8", text, "GB18030", &ok);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ours == theirs);
  EXPECT_LT(refused, 64u);
  const Converted back = convert(Enc::GB18030, ours, Enc::UTF8);
  EXPECT_FALSE(back.replaced);
  EXPECT_TRUE(back.bytes == text);
}

// Every double-byte code either decodes as iconv decodes it or is refused by both.
TEST_F(Iconv, Gb2312AndBig5EveryCodeBothWays) {
  const struct {
    Enc encoding;
    const char* name;
  } pages[] = {{Enc::GB2312, "EUC-CN"}, {Enc::BIG5, "BIG5"}};
  for (const auto& page : pages) {
    std::string valid, decoded;
    unsigned refused = 0, spotChecks = 0;
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
      for (unsigned trail = 0x40; trail <= 0xFF; ++trail) {
        const std::string code = {static_cast<char>(lead), static_cast<char>(trail)};
        const Converted c = convert(page.encoding, code, Enc::UTF8);
        if (!c.replaced) {
          valid += code;
          decoded += c.bytes;
        } else if (++refused % 97 == 0 && trail >= 0xA1) {
          // A sample of the refused codes: iconv refuses them too.
          bool ok = true;
          iconv(page.name, code, "UTF-8", &ok);
          EXPECT_FALSE(ok) << page.name << " " << std::hex << lead << trail;
          ++spotChecks;
        }
      }
    }
    bool ok = false;
    EXPECT_EQ(iconv(page.name, valid, "UTF-8", &ok), decoded) << page.name;
    EXPECT_TRUE(ok) << page.name;
    EXPECT_GT(valid.size(), 2 * 7000u) << page.name;
    // And back: every decoded character encodes to its code.
    const Converted back = convert(Enc::UTF8, decoded, page.encoding);
    EXPECT_FALSE(back.replaced) << page.name;
    EXPECT_TRUE(back.bytes == iconv("UTF-8", decoded, page.name, &ok)) << page.name;
  }
}

// GB2312 is GB 2312 only: what GBK adds is refused, and its punctuation maps
// as GB 2312 has it (A1AA is U+2015, where code page 936 has U+2014).
TEST(Gb2312, StrictAndItsOwnPunctuation) {
  EXPECT_EQ(convert(Enc::GB2312, "\xA1\xAA", Enc::UTF8).bytes, "\xE2\x80\x95");
  EXPECT_EQ(convert(Enc::GBK, "\xA1\xAA", Enc::UTF8).bytes, "\xE2\x80\x94");
  const Converted c = convert(Enc::UTF8, "\xE4\xB8\x82", Enc::GB2312);  // U+4E02, GBK 8140
  EXPECT_TRUE(c.replaced);
  EXPECT_EQ(c.bytes, "?");
  EXPECT_TRUE(convert(Enc::GB2312, "\x81\x40", Enc::UTF8).replaced);
}

}  // namespace
