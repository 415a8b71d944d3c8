// Tests of PYSupport: the reading table's documented rows and regions, the
// special rows, and the separator and white-space rules of the string walks.
#include <zelUtil/py/PYSupport.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "py/PYTables.h"

namespace {

using zel::py::PYSupport;

std::string gbk(std::initializer_list<unsigned> bytes) {
  std::string s;
  for (unsigned b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// GetHzPy on a two-byte code; the reading or "" (with its length checked).
std::string hz(unsigned lead, unsigned trail) {
  char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
  char out[8];
  std::memset(out, 0x55, sizeof out);
  const int n = PYSupport::GetHzPy(out, in);
  if (n == 0) return "";
  EXPECT_EQ(std::strlen(out), static_cast<std::size_t>(n));
  return std::string(out, static_cast<std::size_t>(n));
}

TEST(PYSupportTable, SyllableListKeepsItsNumbering) {
  using zel::py::kSyllables;
  // First syllable of each initial's group at the index the list is known by:
  // a dropped or added entry anywhere shifts one of them.
  const struct {
    int index;
    const char* syllable;
  } anchors[] = {{1, "a"},   {7, "ba"},  {27, "ca"},  {68, "da"},  {98, "e"},    {107, "fa"},
                 {119, "ga"}, {144, "ha"}, {171, "i"},  {172, "ji"}, {188, "ka"},  {219, "la"},
                 {248, "m"},  {275, "n"},  {309, "o"},  {314, "pa"}, {338, "q"},   {355, "ra"},
                 {372, "sa"}, {418, "ta"}, {446, "uu"}, {447, "wa"}, {457, "xi"},  {471, "ya"},
                 {488, "za"}, {526, "zuo"}, {270, "mou"}, {308, "nve"}};
  for (const auto& a : anchors) EXPECT_STREQ(kSyllables[a.index], a.syllable) << a.index;

  EXPECT_STREQ(kSyllables[0], "");
  for (std::size_t i = 1; i < zel::py::kSyllableCount; ++i) {
    const std::string s = kSyllables[i];
    ASSERT_GE(s.size(), 1u) << i;
    ASSERT_LE(s.size(), 6u) << i;
    ASSERT_EQ(s.find_first_not_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << i;
    if (i > 1) {
      ASSERT_LT(std::string(kSyllables[i - 1]), s) << i;
    }
    for (std::size_t k = s.size(); k < zel::py::kFieldSize; ++k) {
      ASSERT_EQ(kSyllables[i][k], 0);
    }
  }
}

TEST(PYSupportTable, DocumentedReadings) {
  const struct {
    unsigned code;
    const char* reading;
  } rows[] = {
      {0xB0A1, "a"},     {0xD6D0, "zhong"},  {0xB9FA, "guo"},    {0xC8CB, "ren"},  {0xB5C4, "de"},
      {0xD0D0, "hang"},  {0xB3A4, "zhang"},  {0xC0D6, "le"},     {0xD6D8, "zhong"}, {0xBACD, "he"},
      {0xB8F8, "gei"},   {0xC2D4, "lue"},    {0xC5B0, "nue"},    {0xC2C0, "lv"},   {0xC5AE, "nv"},
      {0xD7F9, "zuo"},   {0xD8A1, "chu"},    {0xF7FE, "zha"},    {0x8140, "yu"},   {0xA040, "xun"},
      {0xAA40, "ku"},    {0xFD9B, "yue"},    {0xAD99, "qianwa"}, {0x83BF, "qianke"},
      {0x97D2, "myeong"}, {0x8161, "hal"},   {0xD285, "fiao"},   {0x8760, "m"},
  };
  for (const auto& r : rows) EXPECT_EQ(hz(r.code >> 8, r.code & 0xFF), r.reading) << std::hex << r.code;
}

// Which codes read, counted over every double-byte code the matrix covers.
TEST(PYSupportTable, ReadingsFillExactlyTheIdeographRegions) {
  auto inRegion = [](unsigned lead, unsigned trail) {
    if (trail == 0x7F) return false;
    if (lead >= 0x81 && lead <= 0xA0) return true;
    if (lead >= 0xB0 && lead <= 0xF7 && trail >= 0xA1) return !(lead == 0xD7 && trail >= 0xFA);
    if (lead >= 0xAA && lead <= 0xFD && trail <= 0xA0) return !(lead == 0xFD && trail >= 0x9C);
    return false;
  };
  int readings = 0;
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
      const int entry = zel::py::kReadingMatrix[(lead - 0x81) * 191 + (trail - 0x40)];
      ASSERT_GE(entry, 0);
      ASSERT_LT(entry, 527);
      if (lead == 0xA2 || lead == 0xA3 || lead == 0xA6) continue;  // special rows
      ASSERT_EQ(entry > 0, inRegion(lead, trail)) << std::hex << lead << ' ' << trail;
      const std::string r = hz(lead, trail);
      ASSERT_EQ(!r.empty(), entry > 0);
      readings += entry > 0;
    }
  }
  EXPECT_EQ(readings, 20902);
}

TEST(PYSupportHz, SpecialRowsAndCodesWithoutReading) {
  const struct {
    unsigned lead, trail;
    const char* reading;
  } rows[] = {
      // Full-width: digits, letters with their case, brackets; nothing else.
      {0xA3, 0xC1, "A"}, {0xA3, 0xE2, "b"}, {0xA3, 0xB0, "0"}, {0xA3, 0xA8, "("}, {0xA3, 0xFD, "}"},
      {0xA3, 0xA1, ""}, {0xA3, 0xA0, ""}, {0xA3, 0x41, ""},
      // Numerals.
      {0xA2, 0xA1, "1"}, {0xA2, 0xAA, "10"}, {0xA2, 0xD0, "12"}, {0xA2, 0xD9, "1"}, {0xA2, 0xC4, "20"},
      {0xA2, 0xFC, "12"}, {0xA2, 0xAB, ""}, {0xA2, 0xFE, ""}, {0xA2, 0xA0, ""}, {0xA2, 0xFF, ""},
      // Greek, capitals and small letters alike.
      {0xA6, 0xC1, "a"}, {0xA6, 0xA1, "a"}, {0xA6, 0xB8, "o"}, {0xA6, 0xC8, "th"}, {0xA6, 0xD7, "ps"},
      {0xA6, 0xB9, ""}, {0xA6, 0xD9, ""},
      // No reading: gaps, row FE, trail 0x7F, bytes outside GBK, ASCII.
      {0xD7, 0xFA, ""}, {0xD7, 0xFE, ""}, {0xFE, 0x40, ""}, {0xFD, 0x9C, ""}, {0xB0, 0x7F, ""},
      {0xA1, 0xA1, ""}, {0xB0, 0x3F, ""}, {0xB0, 0xFF, ""}, {0x80, 0xA1, ""}, {0xFF, 0xA1, ""},
      {'a', 'b', ""},
  };
  for (const auto& r : rows) EXPECT_EQ(hz(r.lead, r.trail), r.reading) << std::hex << r.lead << ' ' << r.trail;
  char out[8] = {};
  EXPECT_EQ(PYSupport::GetHzPy(out, nullptr), 0);
}

// How many bytes of the caller's buffer GetHzPy writes.
TEST(PYSupportHz, WritesAFixedFieldOrOnlyTheSecondByte) {
  auto written = [](unsigned lead, unsigned trail) {
    const char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
    char out[16];
    std::memset(out, 0x55, sizeof out);
    PYSupport::GetHzPy(out, in);
    int last = -1;
    for (int i = 0; i < 16; ++i)
      if (out[i] != 0x55) last = i;
    return std::make_pair(last + 1, std::string(out, 16));
  };
  auto table = written(0xD6, 0xD0);  // "zhong" and three zero bytes
  EXPECT_EQ(table.first, 8);
  EXPECT_EQ(table.second.substr(0, 8), std::string("zhong\0\0\0", 8));
  EXPECT_EQ(written(0xA2, 0xD0).first, 8);  // numeral
  EXPECT_EQ(written(0xA6, 0xC8).first, 8);  // Greek
  auto fullWidth = written(0xA3, 0xC1);
  EXPECT_EQ(fullWidth.first, 2);
  EXPECT_EQ(fullWidth.second.substr(0, 2), std::string("A\0", 2));
  auto none = written(0xD7, 0xFA);
  EXPECT_EQ(none.first, 2);
  EXPECT_EQ(none.second[0], 0x55);
  EXPECT_EQ(none.second[1], 0);
}

TEST(PYSupportWalk, FullReadingsAndInitials) {
  const std::string zhongguo = gbk({0xD6, 0xD0, 0xB9, 0xFA});
  const struct {
    std::string text;
    const char* sep;
    const char* full;
    const char* head;
  } cases[] = {
      {zhongguo, nullptr, "zhongguo", "zg"},
      {zhongguo, " ", "zhong guo ", "z g "},
      {zhongguo, ",", "zhong,guo,", "z,g,"},
      {zhongguo, "", "zhongguo", "zg"},
      {zhongguo, "<->", "zhong<->guo<->", "z<->g<->"},
      {"a b\td", "-", "a-b-d-", "a-b-d-"},
      {std::string("x\r\n\0y", 5), "|", "x|y|", "x|y|"},  // zero byte dropped too
      {"Hi" + gbk({0xD6, 0xD0}), nullptr, "Hizhong", "Hiz"},
      {gbk({0xA3, 0xC1, 0xA3, 0xE2, 0xA3, 0xB1}), nullptr, "Ab1", "Ab1"},
      {gbk({0xA3, 0xA1}), ",", ",", ","},                   // no reading: separator only
      {gbk({0xA2, 0xD0, 0xA2, 0xD9}), nullptr, "121", "11"},
      {gbk({0xA6, 0xC8, 0xA6, 0xD7}), ".", "th.ps.", "t.p."},
      {gbk({0xAD, 0x99}), nullptr, "qianwa", "q"},
      {"ab" + gbk({0xB0}), "-", "a-b--", "a-b--"},          // lone lead byte at the end
      {gbk({0xB0, 0x00, 0xD6, 0xD0}), "-", "-zhong-", "-z-"},  // zero trail byte
      {"", ",", "", ""},
      {"   ", ",", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PYSupport::GetFullPy(c.text, c.sep), c.full) << c.full;
    EXPECT_EQ(PYSupport::GetPyHead(c.text, c.sep), c.head) << c.head;
  }
}

// Output far larger than the internal buffer, with short and very long
// separators, is the plain concatenation of each character's output.
TEST(PYSupportWalk, LongInputsAndSeparators) {
  const std::string unit = gbk({0xD6, 0xD0, 'x', ' ', 0xA3, 0xC1, 0xB9, 0xFA});
  const struct {
    std::string sep;
    int units;
  } cases[] = {{",", 20000}, {std::string(7, '#'), 5000}, {std::string(3000, '='), 100}};
  for (const auto& c : cases) {
    std::string text, full, head;
    for (int i = 0; i < c.units; ++i) {
      text += unit;
      full += "zhong" + c.sep + "x" + c.sep + "A" + c.sep + "guo" + c.sep;
      head += "z" + c.sep + "x" + c.sep + "A" + c.sep + "g" + c.sep;
    }
    EXPECT_EQ(PYSupport::GetFullPy(text, c.sep.c_str()), full) << c.sep.size();
    EXPECT_EQ(PYSupport::GetPyHead(text, c.sep.c_str()), head) << c.sep.size();
  }
}

// The committed table is what the generator makes of its inputs today.
TEST(PYSupportTable, MatchesItsGenerator) {
  const char* unihan = "/usr/share/unicode/Unihan_Readings.txt.bz2";
  if (!std::ifstream(unihan)) GTEST_SKIP() << "unicode-data is not installed";
  if (std::system("python3 -c '' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  const std::string cmd = std::string("python3 ") + ZEL_SOURCE_DIR + "/tools/gen_pinyin.py --check";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
