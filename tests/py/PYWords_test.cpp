// Tests of PYWords: readings of everyday words and place names as a Chinese
// reader says them, the layouts of the conversion, the caller's buffer, and the
// list of every reading of a character.
#include <zelUtil/common/ZELCommonTool.h>
#include <zelUtil/py/PYSupport.h>
#include <zelUtil/py/PYWords.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using zel::py::PYSupport;
using zel::py::PYWords;

std::string gbk(const std::string& utf8) {
  std::unique_ptr<char[]> g(zel::ZELCommonTool::UTF8ToAnsi(utf8.c_str()));
  return std::string(g.get());
}

std::string convert(const std::string& text, const char* sep, unsigned options) {
  const std::size_t n = PYWords::Convert(nullptr, 0, text.data(), text.size(), sep, options);
  std::vector<char> out(n + 1, 'x');
  EXPECT_EQ(PYWords::Convert(out.data(), out.size(), text.data(), text.size(), sep, options), n);
  EXPECT_EQ(out[n], 0);
  return std::string(out.data(), n);
}

std::vector<std::string> allReadings(const std::string& gbkChar) {
  const char* r[16];
  const int n = PYWords::GetAllHzPy(r, 16, gbkChar.data());
  return std::vector<std::string>(r, r + n);
}

// Words and place names with the readings a Chinese reader expects, full and
// as initials (the search keys users type).
TEST(PYWordsReadings, EverydayWordsAndPlaceNames) {
  const struct {
    const char* text;
    const char* full;
    const char* initials;
  } words[] = {
      {"地图", "ditu", "dt"},           {"成都", "chengdu", "cd"},        {"重庆", "chongqing", "cq"},
      {"厦门", "xiamen", "xm"},         {"长沙", "changsha", "cs"},       {"音乐", "yinyue", "yy"},
      {"便宜", "pianyi", "py"},         {"行人", "xingren", "xr"},        {"长城", "changcheng", "cc"},
      {"银行", "yinhang", "yh"},        {"行长", "hangzhang", "hz"},      {"长大", "zhangda", "zd"},
      {"重要", "zhongyao", "zy"},       {"重新", "chongxin", "cx"},       {"快乐", "kuaile", "kl"},
      {"乐器", "yueqi", "yq"},          {"还是", "haishi", "hs"},         {"还给", "huangei", "hg"},
      {"觉得", "juede", "jd"},          {"睡觉", "shuijiao", "sj"},       {"了解", "liaojie", "lj"},
      {"什么", "shenme", "sm"},         {"调查", "diaocha", "dc"},        {"空调", "kongtiao", "kt"},
      {"出差", "chuchai", "cc"},        {"差不多", "chabuduo", "cbd"},    {"人参", "renshen", "rs"},
      {"参加", "canjia", "cj"},         {"西藏", "xizang", "xz"},         {"收藏", "shoucang", "sc"},
      {"朝阳", "chaoyang", "cy"},       {"长春", "changchun", "cc"},      {"蚌埠", "bengbu", "bb"},
      {"六安", "luan", "la"},           {"丽水", "lishui", "ls"},         {"台州", "taizhou", "tz"},
      {"大夫", "daifu", "df"},          {"曾经", "cengjing", "cj"},       {"数学", "shuxue", "sx"},
      {"中华人民共和国", "zhonghuarenmingongheguo", "zhrmghg"},
  };
  for (const auto& w : words) {
    EXPECT_EQ(PYWords::GetFullPy(gbk(w.text), nullptr), w.full) << w.text;
    EXPECT_EQ(PYWords::GetPyHead(gbk(w.text), nullptr), w.initials) << w.text;
    EXPECT_EQ(convert(w.text, nullptr, PYWords::kUtf8), w.full) << w.text;
  }
}

// Tones as a Chinese reader says the words, polyphones included: marks,
// digits, and the same letters as the toneless readings.
TEST(PYWordsTones, EverydayWordsAndPolyphones) {
  const struct {
    const char* text;
    const char* marks;
    const char* numbers;
  } words[] = {
      {"银行", "yín háng", "yin2 hang2"},        {"行长", "háng zhǎng", "hang2 zhang3"},
      {"重庆", "chóng qìng", "chong2 qing4"},    {"长城", "cháng chéng", "chang2 cheng2"},
      {"长大", "zhǎng dà", "zhang3 da4"},        {"行人", "xíng rén", "xing2 ren2"},
      {"重要", "zhòng yào", "zhong4 yao4"},      {"音乐", "yīn yuè", "yin1 yue4"},
      {"快乐", "kuài lè", "kuai4 le4"},          {"地图", "dì tú", "di4 tu2"},
      {"厦门", "xià mén", "xia4 men2"},          {"绿色", "lǜ sè", "lü4 se4"},
      {"女", "nǚ", "nü3"},                       {"策略", "cè lüè", "ce4 lüe4"},
      {"的", "de", "de5"},                       {"朋友", "péng you", "peng2 you5"},
      {"中华人民共和国", "zhōng huá rén mín gòng hé guó", "zhong1 hua2 ren2 min2 gong4 he2 guo2"},
  };
  for (const auto& w : words) {
    const unsigned keep = PYWords::kKeepText;
    EXPECT_EQ(convert(w.text, " ", keep | PYWords::kUtf8 | PYWords::kToneMarks), w.marks) << w.text;
    EXPECT_EQ(convert(w.text, " ", keep | PYWords::kUtf8 | PYWords::kToneNumbers), w.numbers) << w.text;
    EXPECT_EQ(convert(gbk(w.text), " ", keep | PYWords::kToneNumbers), gbk(w.numbers)) << w.text;
  }
  // The std::string form over GBK text, in GetFullPy's layout.
  EXPECT_EQ(PYWords::GetFullPyWithTones(gbk("银行"), nullptr), gbk("yínháng"));
  EXPECT_EQ(PYWords::GetFullPyWithTones(gbk("绿"), nullptr), gbk("lǜ"));
  EXPECT_EQ(PYWords::GetFullPyWithTones(gbk("绿 色"), ",", true), gbk("lü4,se4,"));
  // Initials and text kept around toned readings.
  EXPECT_EQ(convert("银行", nullptr, PYWords::kUtf8 | PYWords::kToneMarks | PYWords::kInitials), "yh");
  EXPECT_EQ(convert("去银行。", "-", PYWords::kUtf8 | PYWords::kKeepText | PYWords::kToneMarks), "qù-yín-háng。");
}

// Where u-umlaut is written: as it always was by default, then consistently
// "ü" or 'v' on request, also with tone digits.
TEST(PYWordsTones, UmlautSpellings) {
  const struct {
    unsigned options;
    const char* want;
  } cases[] = {
      {0, "lv lue nv nue"},
      {PYWords::kUmlautU, "lü lüe nü nüe"},
      {PYWords::kUmlautV, "lv lve nv nve"},
      {PYWords::kToneNumbers, "lü4 lüe4 nü3 nüe4"},
      {PYWords::kToneNumbers | PYWords::kUmlautV, "lv4 lve4 nv3 nve4"},
      {PYWords::kToneMarks | PYWords::kUmlautV, "lǜ lüè nǚ nüè"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(convert("绿 略 女 虐", "", PYWords::kUtf8 | PYWords::kKeepText | c.options), c.want) << c.options;
  }
}

// With a separator, Latin text next to a reading is set off by a blank.
TEST(PYWordsLayout, BlankBetweenChineseAndLatin) {
  const unsigned o = PYWords::kUtf8 | PYWords::kKeepText | PYWords::kSpaceLatin;
  EXPECT_EQ(convert("Hello中国", " ", o), "Hello zhong guo");
  EXPECT_EQ(convert("中国abc 1中", "-", o), "zhong-guo abc 1 zhong");
  EXPECT_EQ(convert("中国，abc", " ", o), "zhong guo，abc");
  EXPECT_EQ(convert("Hello中国", " ", PYWords::kUtf8 | PYWords::kKeepText), "Hellozhong guo");
}

TEST(PYWordsReadings, APoemLine) {
  const std::string line = "床前明月光，疑是地上霜";
  EXPECT_EQ(convert(line, " ", PYWords::kUtf8 | PYWords::kKeepText),
            "chuang qian ming yue guang，yi shi di shang shuang");
  // GetFullPy's layout: the comma has no reading and keeps only its separator.
  EXPECT_EQ(PYWords::GetFullPy(gbk(line), " "), "chuang qian ming yue guang  yi shi di shang shuang ");
  EXPECT_EQ(PYWords::GetPyHead(gbk(line), nullptr), "cqmyg" "ysdss");
  // The table readings are still there on request.
  EXPECT_EQ(convert(gbk("地上"), nullptr, PYWords::kTableReadings), PYSupport::GetFullPy(gbk("地上"), nullptr));
}

// Without ideographs the word-aware walk is PYSupport's walk, byte for byte.
TEST(PYWordsLayout, SameWalkAsTheTable) {
  const std::string cases[] = {
      "a b\td", std::string("x\r\n\0y", 5), "Hi", "ab\xB0", std::string("\xB0\0\xA3\xC1", 4),
      "\xA3\xC1\xA3\xE2\xA3\xB1\xA3\xA1", "\xA2\xD0\xA2\xD9\xA2\xAB", "\xA6\xC8\xA6\xD7\xA6\xB9",
      "\xD7\xFA\xFE\x40\xB0\x7F", "", "   ",
  };
  for (const std::string& text : cases) {
    for (const char* sep : {static_cast<const char*>(nullptr), "", ",", "<->"}) {
      EXPECT_EQ(PYWords::GetFullPy(text, sep), PYSupport::GetFullPy(text, sep)) << text;
      EXPECT_EQ(PYWords::GetPyHead(text, sep), PYSupport::GetPyHead(text, sep)) << text;
      EXPECT_EQ(convert(text, sep, 0), PYSupport::GetFullPy(text, sep)) << text;
    }
  }
  // Table readings through Convert are GetFullPy's on any text.
  const std::string text = gbk("银行行长说：长城很长, ok!") + "\xB0";
  EXPECT_EQ(convert(text, "-", PYWords::kTableReadings), PYSupport::GetFullPy(text, "-"));
  EXPECT_EQ(convert(text, "-", PYWords::kTableReadings | PYWords::kInitials), PYSupport::GetPyHead(text, "-"));
  // Long outputs and a separator too long for the internal buffer.
  const std::string sep(20000, '=');
  std::string many, expected;
  for (int i = 0; i < 3; ++i) {
    many += gbk("长城");
    expected += "chang" + sep + "cheng" + sep;
  }
  EXPECT_EQ(PYWords::GetFullPy(many, sep.c_str()), expected);
}

TEST(PYWordsLayout, KeepingText) {
  const unsigned keep = PYWords::kUtf8 | PYWords::kKeepText;
  const struct {
    const char* text;
    const char* sep;
    unsigned options;
    const char* out;
  } cases[] = {
      {"Hello world 你好", nullptr, keep, "Hello world nihao"},
      {"Hello world 你好", "-", keep, "Hello world ni-hao"},
      {"ok 长城, 重庆!", "-", keep, "ok chang-cheng, chong-qing!"},
      {"ok 长城, 重庆!", "-", keep | PYWords::kInitials, "ok c-c, c-q!"},
      {"你好，世界！", " ", keep, "ni hao，shi jie！"},
      {"  长城\t\n", "'", keep, "  chang'cheng\t\n"},
      {"€ 😀 长", ",", keep, "€ 😀 chang"},             // no GBK double-byte code: kept
      {"\xE4\xB8 长\xFF", ",", keep, "\xE4\xB8 chang\xFF"},  // malformed UTF-8: kept as it is
      {"ＡＢ⑿", "-", keep, "A-B-12"},
      {"行", "|", keep | PYWords::kAllReadings, "hang/xing/heng"},
      {"长城", " ", keep | PYWords::kAllReadings | PYWords::kInitials, "z/c c"},
  };
  for (const auto& c : cases) EXPECT_EQ(convert(c.text, c.sep, c.options), c.out) << c.text;
  // GBK text is kept as GBK.
  EXPECT_EQ(convert(gbk("长城，ok"), " ", PYWords::kKeepText), "chang cheng" + gbk("，") + "ok");
}

TEST(PYWordsBuffer, ReportsABufferTooSmall) {
  const std::string text = gbk("重庆长城");
  const std::string full = "chongqingchangcheng";
  for (std::size_t size = 0; size <= full.size() + 2; ++size) {
    std::vector<char> out(size + 8, '#');
    const std::size_t n = PYWords::Convert(out.data(), size, text.data(), text.size(), nullptr, 0);
    EXPECT_EQ(n, full.size());
    if (size > 0) {
      const std::size_t kept = std::min(size - 1, full.size());
      EXPECT_EQ(std::string(out.data()), full.substr(0, kept)) << size;
    }
    for (std::size_t k = size; k < out.size(); ++k) ASSERT_EQ(out[k], '#') << size;  // never past outSize
  }
  char one[1] = {'#'};
  EXPECT_EQ(PYWords::Convert(one, 1, nullptr, 5, ",", 0), 0u);
  EXPECT_EQ(one[0], 0);
}

TEST(PYWordsAll, EveryReadingOfACharacter) {
  EXPECT_EQ(allReadings(gbk("长")), (std::vector<std::string>{"zhang", "chang"}));
  EXPECT_EQ(allReadings(gbk("行")), (std::vector<std::string>{"hang", "xing", "heng"}));
  EXPECT_EQ(allReadings(gbk("乐"))[0], "le");
  const std::vector<std::string> yue = allReadings(gbk("乐"));
  EXPECT_NE(std::find(yue.begin(), yue.end(), "yue"), yue.end());
  EXPECT_EQ(allReadings("\xA3\xC1"), std::vector<std::string>{"A"});
  EXPECT_EQ(allReadings("\xA2\xD0"), std::vector<std::string>{"12"});
  EXPECT_TRUE(allReadings("\xA1\xA1").empty());
  EXPECT_TRUE(allReadings("\xD7\xFA").empty());
  EXPECT_EQ(PYWords::GetAllHzPy(nullptr, 0, nullptr), 0);
  const char* one[1];
  EXPECT_EQ(PYWords::GetAllHzPy(one, 1, gbk("行").data()), 3);  // too small: the count, one stored
  EXPECT_STREQ(one[0], "hang");
}

// Over every double-byte code: the list starts with the table reading and holds
// the reading the character takes alone in running text.
TEST(PYWordsAll, ListsAgreeWithBothConversions) {
  int codes = 0;
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
      const char in[3] = {static_cast<char>(lead), static_cast<char>(trail), 0};
      char table[8];
      const int n = PYSupport::GetHzPy(table, in);
      const char* r[16];
      const int count = PYWords::GetAllHzPy(r, 16, in);
      ASSERT_EQ(count > 0, n > 0) << std::hex << lead << ' ' << trail;
      ASSERT_LE(count, 15);
      if (count == 0) continue;
      ++codes;
      ASSERT_EQ(std::string(r[0]), std::string(table, static_cast<std::size_t>(n)));
      const std::string alone = PYWords::GetFullPy(std::string(in, 2), nullptr);
      bool listed = false;
      for (int k = 0; k < count; ++k) listed |= alone == r[k];
      ASSERT_TRUE(listed) << std::hex << lead << ' ' << trail << ' ' << alone;
    }
  }
  EXPECT_GT(codes, 20902);  // the ideographs and the special rows' readings
}

// The committed word tables are what the generator makes of its pinned inputs.
TEST(PYWordsTable, MatchesItsGenerator) {
  const std::string words = std::string(ZEL_SOURCE_DIR) +
                            "/build/gen/node_modules/@pinyin-pro/data/json/complete.json";
  if (!std::ifstream("/usr/share/unicode/Unihan_Readings.txt.bz2") || !std::ifstream(words)) {
    GTEST_SKIP() << "generator inputs not installed (scripts/deps gen)";
  }
  for (const char* generator : {"gen_pinyin_words.py", "gen_pinyin_tones.py"}) {
    const std::string cmd = std::string("python3 ") + ZEL_SOURCE_DIR + "/tools/" + generator + " --check";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << generator;
  }
}

}  // namespace
