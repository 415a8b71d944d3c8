// ZELCommonTool's text and number members, as callers use them: heap buffers
// from new[], terminated, released with delete[].
#include <zelUtil/common/ZELCommonTool.h>

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

namespace {

using zel::ZELCommonTool;
using U16 = std::basic_string<unsigned short>;

// All bits of a 32-bit unsigned. Passed as the length, it makes strlen count up to the terminator
// instead of returning the caller's length.
constexpr unsigned int kNpos = 4294967295u;

// Takes ownership of a returned buffer and gives back its contents up to the
// terminator.
std::string take(char* p) {
  // The unique_ptr frees the buffer with delete[] on every path, including when the check below
  // fails, and it also accepts null.
  std::unique_ptr<char[]> owner(p);
  EXPECT_NE(p, nullptr);
  return p ? std::string(p) : std::string();
}

U16 take(unsigned short* p) {
  std::unique_ptr<unsigned short[]> owner(p);
  EXPECT_NE(p, nullptr);
  return p ? U16(p) : U16();
}

// Builds UTF-16 text unit by unit, since strings of unsigned short have no literal form.
U16 u16(std::initializer_list<unsigned short> units) { return U16(units); }

TEST(TextLength, NullKnownAndCounted) {
  const unsigned short wide[] = {'a', 'b', 0x4E2D, 0};
  // A null pointer counts as empty whatever length is passed, even a nonzero one.
  EXPECT_EQ(ZELCommonTool::strlen(static_cast<const char*>(nullptr), kNpos), 0u);
  EXPECT_EQ(ZELCommonTool::strlen(static_cast<const char*>(nullptr), 7), 0u);
  EXPECT_EQ(ZELCommonTool::strlen(static_cast<const unsigned short*>(nullptr), kNpos), 0u);
  EXPECT_EQ(ZELCommonTool::strlen("abc", kNpos), 3u);
  EXPECT_EQ(ZELCommonTool::strlen("abc", 10), 10u);  // the caller's length, unread
  EXPECT_EQ(ZELCommonTool::strlen("abc", 0), 0u);
  EXPECT_EQ(ZELCommonTool::strlen("\xD6\xD0", kNpos), 2u);  // bytes, not characters
  EXPECT_EQ(ZELCommonTool::strlen(wide, kNpos), 3u);
  // A length given with wide text wins as well: 1, though the text holds 3 units.
  EXPECT_EQ(ZELCommonTool::strlen(wide, 1), 1u);
}

TEST(TextNumbers, IntToStr) {
  EXPECT_EQ(ZELCommonTool::intToStr(0), "0");
  EXPECT_EQ(ZELCommonTool::intToStr(-1), "-1");
  EXPECT_EQ(ZELCommonTool::intToStr(1234567), "1234567");
  // The extremes of a 32-bit int, INT_MIN included, whose magnitude no positive int can hold.
  EXPECT_EQ(ZELCommonTool::intToStr(INT_MIN), "-2147483648");
  EXPECT_EQ(ZELCommonTool::intToStr(INT_MAX), "2147483647");
}

TEST(TextNumbers, StrToIntNarrowAndWide) {
  struct Case {
    const char* text;
    int value;
  };
  // Leading whitespace and one sign are skipped, and digits are read up to the first non-digit. A
  // sign not directly followed by a digit gives 0, and values beyond int clamp to INT_MAX or
  // INT_MIN.
  const Case cases[] = {
      {"  42abc", 42},      {"-7", -7},           {"+15", 15},        {"abc", 0},
      {"", 0},              {"\t\n 9", 9},        {"- 5", 0},         {"--5", 0},
      {"007", 7},           {"2147483647", INT_MAX}, {"-2147483648", INT_MIN},
      {"99999999999", INT_MAX}, {"-99999999999", INT_MIN}, {"12 34", 12},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZELCommonTool::strToInt(c.text), c.value) << '"' << c.text << '"';
    U16 wide;
    // Each byte widens to one UTF-16 unit of the same value. All the texts are ASCII, so the wide
    // parser must give the same results as the narrow one.
    for (const char* p = c.text; *p; ++p) wide.push_back(static_cast<unsigned char>(*p));
    EXPECT_EQ(ZELCommonTool::stringToInt(wide), c.value) << '"' << c.text << "\" as UTF-16";
  }
  // Full-width digits are not digits; the text ends at an embedded zero.
  EXPECT_EQ(ZELCommonTool::stringToInt(u16({0xFF11, '2'})), 0);
  EXPECT_EQ(ZELCommonTool::strToInt(std::string("1\0" "2", 3)), 1);
}

// One row per text: its GBK, UTF-16 and UTF-8 forms, which must convert into
// each other in every direction.
struct Triple {
  const char* name;
  std::string gbk;
  U16 utf16;
  std::string utf8;
};

const std::vector<Triple>& triples() {
  // A function-local static builds the rows once, on first use. The empty row checks that every
  // conversion still returns a terminated buffer.
  static const std::vector<Triple> rows = {
      {"empty", "", {}, ""},
      {"ascii", "Hello, world! 0123 ~\x7F", u16({'H', 'e', 'l', 'l', 'o', ',', ' ', 'w', 'o', 'r', 'l', 'd', '!', ' ',
                                                 '0', '1', '2', '3', ' ', '~', 0x7F}),
       "Hello, world! 0123 ~\x7F"},
      {"zhong", "\xD6\xD0", u16({0x4E2D}), "\xE4\xB8\xAD"},
      {"mixed", "a\xD6\xD0\xCE\xC4" "b", u16({'a', 0x4E2D, 0x6587, 'b'}), "a\xE4\xB8\xAD\xE6\x96\x87" "b"},
      {"euro and 0xFF", "\x80\xFF", u16({0x20AC, 0xF8F5}), "\xE2\x82\xAC\xEF\xA3\xB5"},
      {"two-byte UTF-8", "\xA6\xC1\xA7\xA1\xA8\xA4", u16({0x03B1, 0x0410, 0x00E0}), "\xCE\xB1\xD0\x90\xC3\xA0"},
      {"trail below 0x80", "\x81\x40\xFE\x4F", u16({0x4E02, 0xFA29}), "\xE4\xB8\x82\xEF\xA8\xA9"},
      {"user-defined area", "\xAA\xA1\xF8\xFE\xA1\x40", u16({0xE000, 0xE291, 0xE4C6}),
       "\xEE\x80\x80\xEE\x8A\x91\xEE\x93\x86"},
  };
  return rows;
}

TEST(TextConversion, EveryDirectionOfKnownTexts) {
  for (const Triple& t : triples()) {
    SCOPED_TRACE(t.name);
    // Each call returns a fresh new[] buffer that take frees, and the comparison runs up to its
    // terminator.
    EXPECT_EQ(take(ZELCommonTool::String2WCHAR(t.gbk)), t.utf16);
    EXPECT_EQ(take(ZELCommonTool::WCHAR2String(t.utf16.c_str())), t.gbk);
    EXPECT_EQ(take(ZELCommonTool::AnsiToUTF8(t.gbk.c_str())), t.utf8);
    EXPECT_EQ(take(ZELCommonTool::UTF8ToAnsi(t.utf8.c_str())), t.gbk);
    EXPECT_EQ(take(ZELCommonTool::UTF8ToWCHAR(t.utf8.c_str())), t.utf16);
    EXPECT_EQ(take(ZELCommonTool::WCHAR2UTF8(t.utf16.c_str())), t.utf8);
  }
  // UTF-8 <-> UTF-16 keeps what GBK cannot hold.
  EXPECT_EQ(take(ZELCommonTool::UTF8ToWCHAR("\xF0\x9F\x98\x80\xE2\x98\x83")), u16({0xD83D, 0xDE00, 0x2603}));
  EXPECT_EQ(take(ZELCommonTool::WCHAR2UTF8(u16({0xD83D, 0xDE00, 0x2603}).c_str())), "\xF0\x9F\x98\x80\xE2\x98\x83");
}

TEST(TextConversion, ExactBuffers) {
  // The buffers the callers know: terminator included, nothing after it needed.
  std::unique_ptr<unsigned short[]> w(ZELCommonTool::String2WCHAR(""));
  // For empty input, index 0 must already be the terminator, so the buffer holds at least one
  // unit.
  EXPECT_EQ(w[0], 0);
  w.reset(ZELCommonTool::String2WCHAR("\xD6\xD0"));
  EXPECT_EQ(w[0], 0x4E2D);
  EXPECT_EQ(w[1], 0);
  std::unique_ptr<char[]> u(ZELCommonTool::AnsiToUTF8("\xD6\xD0"));
  // Four bytes are read, the character's three plus the terminator, so the terminator must
  // actually be written there.
  EXPECT_EQ(std::string(u.get(), 4), std::string("\xE4\xB8\xAD\0", 4));
  u.reset(ZELCommonTool::UTF8ToAnsi("\xE4\xB8\xAD"));
  EXPECT_EQ(std::string(u.get(), 3), std::string("\xD6\xD0\0", 3));
}

TEST(TextConversion, NullInputsGiveEmptyBuffers) {
  // Null input gives an allocated empty buffer, not null; take reports a null result as a failure.
  EXPECT_EQ(take(ZELCommonTool::WCHAR2String(nullptr)), "");
  EXPECT_EQ(take(ZELCommonTool::AnsiToUTF8(nullptr)), "");
  EXPECT_EQ(take(ZELCommonTool::UTF8ToAnsi(nullptr)), "");
  EXPECT_EQ(take(ZELCommonTool::WCHAR2UTF8(nullptr)), "");
  EXPECT_EQ(take(ZELCommonTool::UTF8ToWCHAR(nullptr)), U16());
}

TEST(TextConversion, BadInputIsReplacedNotRejected) {
  struct Case {
    const char* name;
    std::string gbk;
    std::string utf8;  // what AnsiToUTF8 makes of it
  };
  const std::string fffd = "\xEF\xBF\xBD";
  // A lead byte pairs with the next byte only when that byte can be a trail. Before a digit, 0x7F
  // or 0xFF, the lead becomes a replacement and the next byte converts on its own, while a letter
  // forms a pair. In the last case, 0x81 0x81 pair and the third 0x81 is left alone at the end.
  const Case gbkCases[] = {
      {"lone lead at end", "ab\xB0", "ab" + fffd},
      {"lead before a digit", "\xB0" "0", fffd + "0"},
      {"lead before a letter is a pair", "\xB0" "A", "\xE7\x99\x86"},
      {"lead before 0x7F", "\xB0\x7F", fffd + "\x7F"},
      {"lead before 0xFF", "\x81\xFF", fffd + "\xEF\xA3\xB5"},
      {"lead before lead pair", "\x81\x81\x81", "\xE4\xBA\x96" + fffd},
  };
  for (const Case& c : gbkCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(take(ZELCommonTool::AnsiToUTF8(c.gbk.c_str())), c.utf8);
  }

  struct Back {
    const char* name;
    std::string utf8;
    std::string gbk;  // what UTF8ToAnsi makes of it
  };
  // The exact number of '?' is checked. A truncated sequence gives one, an overlong form and an
  // encoded surrogate give one per byte, and a character outside the BMP gives one.
  const Back utf8Cases[] = {
      {"not in GBK", "x\xE2\x98\x83y", "x?y"},                 // U+2603 snowman
      {"outside the BMP", "\xF0\x9F\x98\x80", "?"},              // one character, one '?'
      {"stray continuation", "\x80" "a", "?a"},
      {"truncated sequence", "\xE4\xB8", "?"},
      {"overlong slash", "\xC0\xAF", "??"},
      {"encoded surrogate", "\xED\xA0\x80", "???"},
      {"no best-fit look-alikes", "\xC3\x80\xC2\xB2", "??"},    // U+00C0, U+00B2
      {"default-ignorable", "a\xE2\x80\x8B" "b", "a?b"},         // U+200B
  };
  for (const Back& c : utf8Cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(take(ZELCommonTool::UTF8ToAnsi(c.utf8.c_str())), c.gbk);
  }

  // Lone surrogates and pairs in UTF-16.
  EXPECT_EQ(take(ZELCommonTool::WCHAR2String(u16({'a', 0xD800, 'b', 0xDC00, 0}).c_str())), "a?b?");
  EXPECT_EQ(take(ZELCommonTool::WCHAR2String(u16({0xD83D, 0xDE00, 'z', 0}).c_str())), "?z");
  // In the other direction, a lone lead byte becomes one replacement unit instead of being
  // dropped.
  EXPECT_EQ(take(ZELCommonTool::String2WCHAR("\xB0")), u16({0xFFFD}));
}

TEST(TextConversion, ValidGbkRoundTripsThroughBothForms) {
  // Every double-byte code of a few rows, plus ASCII between them.
  std::string gbk;
  // Seven lead bytes, each followed by every trail from 0x40 to 0xFE except 0x7F.
  for (unsigned lead : {0x81u, 0xA1u, 0xA2u, 0xB0u, 0xD7u, 0xF7u, 0xFEu}) {
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      gbk += static_cast<char>(lead);
      gbk += static_cast<char>(trail);
      // ASCII placed after every sixteenth pair checks that single bytes between pairs do not
      // shift the pairing that follows.
      if (trail % 16 == 0) gbk += " x";
    }
  }
  // 0x80 and 0xFF are single bytes with characters of their own (see the "euro and 0xFF" row), so
  // they must round-trip as well.
  gbk += "\x80\xFF";
  std::unique_ptr<char[]> utf8(ZELCommonTool::AnsiToUTF8(gbk.c_str()));
  // utf8 stays owned by its unique_ptr; only the buffer converted back goes to take.
  EXPECT_EQ(take(ZELCommonTool::UTF8ToAnsi(utf8.get())), gbk);
  std::unique_ptr<unsigned short[]> wide(ZELCommonTool::String2WCHAR(gbk));
  EXPECT_EQ(take(ZELCommonTool::WCHAR2String(wide.get())), gbk);
}

}  // namespace
