// The pinyin family's tables: the syllable list, the readings of the three
// special GBK rows (numerals, full-width forms, Greek), and the geometry of the
// reading matrix that maps every double-byte code to a syllable index.
//
// Every reading is stored as a fixed 8-byte field, its letters followed by zero
// bytes, so a lookup copies a whole field in one move and the copy is always
// terminated (no reading is longer than 6 letters). tools/gen_pinyin.py reads
// the syllable list from this file to number the matrix it writes, so the
// list's order is part of the matrix: never reorder or edit it.
#ifndef ZELUTIL_PY_PYTABLES_H
#define ZELUTIL_PY_PYTABLES_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace zel {
namespace py {

constexpr std::size_t kFieldSize = 8;  // bytes of one stored reading
constexpr std::size_t kMaxReading = 6;  // letters of the longest reading

// Index 0 is the empty text: "no reading". Indexes 1 to 526 are the syllables
// in ascending byte order.
constexpr std::size_t kSyllableCount = 527;
inline constexpr char kSyllables[kSyllableCount][kFieldSize] = {
    "",
    // a to ao (1 to 6)
    "a", "aes", "ai", "an", "ang", "ao",
    // ba to bu (7 to 26)
    "ba", "bai", "baike", "baiwa", "ban", "bang", "bao", "be", "bei", "ben", "beng", "bi", "bia",
    "bian", "biao", "bie", "bin", "bing", "bo", "bu",
    // ca to cuo (27 to 67)
    "ca", "cai", "cal", "can", "cang", "cao", "ce", "cen", "ceng", "ceok", "ceom", "ceon", "ceor",
    "cha", "chai", "chan", "chang", "chao", "che", "chen", "cheng", "chi", "chong", "chou", "chu",
    "chua", "chuai", "chuan", "chuang", "chui", "chun", "chuo", "ci", "cis", "cong", "cou", "cu",
    "cuan", "cui", "cun", "cuo",
    // da to duo (68 to 97)
    "da", "dai", "dan", "dang", "dao", "de", "defa", "dei", "deli", "dem", "den", "deng", "deo",
    "di", "dia", "dian", "diao", "die", "dim", "ding", "diu", "dong", "dou", "du", "duan", "dug",
    "dui", "dul", "dun", "duo",
    // e to er (98 to 106)
    "e", "ei", "en", "eng", "eo", "eol", "eom", "eos", "er",
    // fa to fui (107 to 118)
    "fa", "fan", "fang", "fei", "fen", "feng", "fenwa", "fiao", "fo", "fou", "fu", "fui",
    // ga to guo (119 to 143)
    "ga", "gad", "gai", "gan", "gang", "gao", "ge", "gei", "gen", "geng", "geo", "geu", "gib", "go",
    "gong", "gongli", "gou", "gu", "gua", "guai", "guan", "guang", "gui", "gun", "guo",
    // ha to hweong (144 to 170)
    "ha", "hai", "hal", "han", "hang", "hao", "haoke", "he", "hei", "hem", "hen", "heng", "heui",
    "ho", "hol", "hong", "hou", "hu", "hua", "huai", "huan", "huang", "hui", "hun", "huo", "hwa",
    "hweong",
    // i (171)
    "i",
    // ji to jun (172 to 187)
    "ji", "jia", "jialun", "jian", "jiang", "jiao", "jie", "jin", "jing", "jiong", "jiu", "jou",
    "ju", "juan", "jue", "jun",
    // ka to kwi (188 to 218)
    "ka", "kai", "kal", "kan", "kang", "kao", "ke", "keg", "kei", "kem", "ken", "keng", "keo",
    "keol", "keop", "keos", "keum", "ki", "kong", "kos", "kou", "ku", "kua", "kuai", "kuan",
    "kuang", "kui", "kun", "kuo", "kweok", "kwi",
    // la to lv (219 to 247)
    "la", "lai", "lan", "lang", "lao", "le", "lei", "lem", "len", "leng", "li", "lia", "lian",
    "liang", "liao", "lie", "lin", "ling", "liu", "liwa", "lo", "long", "lou", "lu", "luan", "lue",
    "lun", "luo", "lv",
    // m to myeong (248 to 274)
    "m", "ma", "mai", "man", "mang", "mangmi", "mao", "mas", "me", "mei", "men", "meng", "meo",
    "mi", "mian", "miao", "mie", "min", "ming", "miu", "mo", "mol", "mou", "mu", "myeo", "myeon",
    "myeong",
    // n to nve (275 to 308)
    "n", "na", "nai", "nan", "nang", "nao", "ne", "nei", "nem", "nen", "neng", "neus", "ng", "ngag",
    "ngai", "ngam", "ni", "nian", "niang", "niao", "nie", "nin", "ning", "niu", "nong", "nou", "nu",
    "nuan", "nue", "nun", "nung", "nuo", "nv", "nve",
    // o to ou (309 to 313)
    "o", "oes", "ol", "on", "ou",
    // pa to pu (314 to 337)
    "pa", "pai", "pak", "pan", "pang", "pao", "pei", "pen", "peng", "peol", "phas", "phdeng",
    "phoi", "phos", "pi", "pian", "piao", "pie", "pin", "ping", "po", "pou", "ppun", "pu",
    // q to qun (338 to 354)
    "q", "qi", "qia", "qian", "qiang", "qianke", "qianwa", "qiao", "qie", "qin", "qing", "qiong",
    "qiu", "qu", "quan", "que", "qun",
    // ra to ruo (355 to 371)
    "ra", "ram", "ran", "rang", "rao", "re", "ren", "reng", "ri", "rong", "rou", "ru", "rua",
    "ruan", "rui", "run", "ruo",
    // sa to suo (372 to 417)
    "sa", "saeng", "sai", "sal", "san", "sang", "sao", "se", "sed", "sei", "sen", "seng", "seo",
    "seon", "sha", "shai", "shan", "shang", "shao", "she", "shei", "shen", "sheng", "shi", "shike",
    "shiwa", "shou", "shu", "shua", "shuai", "shuan", "shuang", "shui", "shun", "shuo", "shw", "si",
    "so", "sol", "song", "sou", "su", "suan", "sui", "sun", "suo",
    // ta to tuo (418 to 445)
    "ta", "tae", "tai", "tan", "tang", "tao", "tap", "te", "tei", "teng", "teo", "teul", "teun",
    "ti", "tian", "tiao", "tie", "ting", "tiu", "tol", "ton", "tong", "tou", "tu", "tuan", "tui",
    "tun", "tuo",
    // uu (446)
    "uu",
    // wa to wu (447 to 456)
    "wa", "wai", "wan", "wang", "wei", "wen", "weng", "wie", "wo", "wu",
    // xi to xun (457 to 470)
    "xi", "xia", "xian", "xiang", "xiao", "xie", "xin", "xing", "xiong", "xiu", "xu", "xuan", "xue",
    "xun",
    // ya to yun (471 to 487)
    "ya", "yan", "yang", "yao", "ye", "yen", "yi", "yin", "ying", "yo", "yong", "you", "yu", "yuan",
    "yue", "yug", "yun",
    // za to zuo (488 to 526)
    "za", "zad", "zai", "zan", "zang", "zao", "ze", "zei", "zen", "zeng", "zha", "zhai", "zhan",
    "zhang", "zhao", "zhe", "zhei", "zhen", "zheng", "zhi", "zhong", "zhou", "zhu", "zhua", "zhuai",
    "zhuan", "zhuang", "zhui", "zhun", "zhuo", "zi", "zo", "zong", "zou", "zu", "zuan", "zui",
    "zun", "zuo",
};

// Reading matrix: one signed 16-bit syllable index per double-byte code, rows
// for the lead bytes 0x81-0xFE, columns for the trail bytes 0x40-0xFE (column
// 0x7F, never a trail byte, is 0). Generated: see PYReadings_table.cpp.
constexpr unsigned kLeadFirst = 0x81, kLeadLast = 0xFE;
constexpr unsigned kTrailFirst = 0x40, kTrailLast = 0xFE;
constexpr std::size_t kMatrixRows = kLeadLast - kLeadFirst + 1;       // 126
constexpr std::size_t kMatrixColumns = kTrailLast - kTrailFirst + 1;  // 191
extern const std::int16_t kReadingMatrix[kMatrixRows * kMatrixColumns];

// Row 0xA2: enclosed and Roman numerals read as decimal digits, one entry per
// trail byte 0xA1-0xFE.
constexpr unsigned kNumeralRow = 0xA2;
inline constexpr char kNumerals[94][kFieldSize] = {
    // 0xA1-0xAA: small Roman numerals
    "1", "2", "3", "4", "5", "6", "7", "8", "9", "10",
    // 0xAB-0xB0: unassigned
    "", "", "", "", "", "",
    // 0xB1-0xC4: numbers with a full stop
    "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15", "16", "17",
    "18", "19", "20",
    // 0xC5-0xD8: parenthesised numbers
    "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15", "16", "17",
    "18", "19", "20",
    // 0xD9-0xE2: circled numbers
    "1", "2", "3", "4", "5", "6", "7", "8", "9", "10",
    // 0xE3-0xE4: unassigned
    "", "",
    // 0xE5-0xEE: parenthesised ideographic numbers
    "1", "2", "3", "4", "5", "6", "7", "8", "9", "10",
    // 0xEF-0xF0: unassigned
    "", "",
    // 0xF1-0xFC: Roman numerals
    "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12",
    // 0xFD-0xFE: unassigned
    "", "",
};

// Row 0xA3: full-width ASCII; trail byte T stands for T - 0x80. Digits,
// letters (case kept) and the brackets "()[]{}" read as themselves.
constexpr unsigned kFullWidthRow = 0xA3;

// Row 0xA6: Greek capitals at trail bytes 0xA1-0xB8 and small letters at
// 0xC1-0xD8 share one transliteration per letter, in alphabetical order.
constexpr unsigned kGreekRow = 0xA6;
inline constexpr char kGreek[24][kFieldSize] = {
    "a", "b", "g", "d", "e", "z", "e", "th", "i", "k", "l", "m",
    "n", "x", "o", "p", "r", "s", "t", "u", "ph", "kh", "ps", "o",
};

namespace detail {

template <std::size_t N>
constexpr std::array<std::uint8_t, N> fieldLengths(const char (&fields)[N][kFieldSize]) {
  std::array<std::uint8_t, N> lengths{};
  for (std::size_t i = 0; i < N; ++i) {
    std::uint8_t n = 0;
    while (n < kFieldSize && fields[i][n] != 0) ++n;
    lengths[i] = n;
  }
  return lengths;
}

constexpr bool readsAsItself(unsigned c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         c == '(' || c == ')' || c == '[' || c == ']' || c == '{' || c == '}';
}

struct FullWidthFields {
  char text[128][kFieldSize];
  std::uint8_t length[128];
};

constexpr FullWidthFields makeFullWidth() {
  FullWidthFields t{};
  for (unsigned c = 0; c < 128; ++c) {
    if (readsAsItself(c)) {
      t.text[c][0] = static_cast<char>(c);
      t.length[c] = 1;
    }
  }
  return t;
}

}  // namespace detail

inline constexpr auto kSyllableLengths = detail::fieldLengths(kSyllables);
inline constexpr auto kNumeralLengths = detail::fieldLengths(kNumerals);
inline constexpr auto kGreekLengths = detail::fieldLengths(kGreek);
// Indexed by the ASCII character a full-width code stands for.
inline constexpr detail::FullWidthFields kFullWidth = detail::makeFullWidth();

}  // namespace py
}  // namespace zel

#endif  // ZELUTIL_PY_PYTABLES_H
