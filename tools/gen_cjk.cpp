// Generates the library's GB18030, GB2312 and Big5 tables from the C
// library's iconv converters (glibc "GB18030", "EUC-CN" and "BIG5"), so that
// zel conv reads and writes these encodings exactly as iconv does. Only this
// generator reads the converters; the library never calls iconv.
//
// Build and run by hand (any glibc-based system; the committed tables come
// from Debian 12's glibc 2.36, whose GB18030 follows GB 18030-2022):
//   g++ -O2 -std=c++17 tools/gen_cjk.cpp -o gen_cjk
//   ./gen_cjk gb18030 > src/ZELUtil/common/text/gb18030_table.cpp
//   ./gen_cjk gb2312 > src/ZELUtil/common/text/gb2312_table.cpp
//   ./gen_cjk big5 > src/ZELUtil/common/text/big5_table.cpp
//
// Each table holds, for a double-byte code page:
//   k<Name>Single: for a byte B from 0x80, the character B is on its own
//     (Big5's 0x80 is U+0080), 0 when it is not one;
//   k<Name>Decode: lead rows kLeadFirst..kLeadLast, each of 256 trail bytes
//     minus kTrailFirst (trail bytes below it are never trail bytes); the BMP
//     character of the code, 0 when it is not a character;
//   k<Name>EncodePage / k<Name>Encode: for a BMP character u,
//     Encode[EncodePage[u >> 8]][u & 0xFF] is its code (lead << 8 | trail, or
//     a single byte below 0x100), 0 when it has none; page 0 is all zeros;
//   k<Name>Wide: double-byte codes of characters beyond the BMP, {code, cp};
// and for GB18030 the four-byte codes of the BMP, as runs
// {first character, first linear index, length} in each direction (the
// linear index of b1 b2 b3 b4 is ((b1-0x81)*10 + b2-0x30)*1260 +
// (b3-0x81)*10 + b4-0x30). Characters beyond the BMP take the four-byte code
// of linear index 189000 + cp - 0x10000 (0x90308130 upwards).
#include <iconv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

struct Spec {
  const char* mode;       // argument
  const char* iconvName;  // glibc converter
  const char* name;       // table prefix
  unsigned leadFirst, leadLast, trailFirst, trailLast;
  const char* about;
};

const Spec kSpecs[] = {
    {"gb18030", "GB18030", "Gb18030", 0x81, 0xFE, 0x40, 0xFE, "GB18030 (GB 18030-2022)"},
    {"gb2312", "EUC-CN", "Gb2312", 0xA1, 0xFE, 0xA1, 0xFE, "GB2312 (EUC-CN)"},
    {"big5", "BIG5", "Big5", 0x81, 0xFE, 0x40, 0xFE, "Big5"},
};

iconv_t open(const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    std::fprintf(stderr, "gen_cjk: no iconv converter from %s to %s\n", from, to);
    std::exit(1);
  }
  return cd;
}

// The one character that bytes in[0..n) decode to as a whole, or -1.
long decode(iconv_t cd, const unsigned char* in, size_t n) {
  char* ip = reinterpret_cast<char*>(const_cast<unsigned char*>(in));
  size_t il = n;
  unsigned char out[16];
  char* op = reinterpret_cast<char*>(out);
  size_t ol = sizeof out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0) return -1;
  if (iconv(cd, nullptr, nullptr, &op, &ol) == static_cast<size_t>(-1)) return -1;
  if (op - reinterpret_cast<char*>(out) != 4) return -1;
  return static_cast<long>(out[0] | out[1] << 8 | out[2] << 16 | static_cast<unsigned>(out[3]) << 24);
}

// The bytes character cp encodes to, empty when it has none.
std::string encode(iconv_t cd, unsigned cp) {
  unsigned char in[4] = {static_cast<unsigned char>(cp), static_cast<unsigned char>(cp >> 8),
                         static_cast<unsigned char>(cp >> 16), 0};
  char* ip = reinterpret_cast<char*>(in);
  size_t il = 4;
  char out[16];
  char* op = out;
  size_t ol = sizeof out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) return {};
  return std::string(out, op);
}

unsigned linearOf(const unsigned char* b) {
  return ((b[0] - 0x81u) * 10 + (b[1] - 0x30u)) * 1260 + (b[2] - 0x81u) * 10 + (b[3] - 0x30u);
}

struct Run {
  unsigned cp, linear, length;
};

// Joins pairs sorted by the first member into runs where both grow by one.
std::vector<Run> runsOf(const std::vector<std::pair<unsigned, unsigned>>& pairs, bool byLinear) {
  std::vector<Run> runs;
  for (const auto& [a, b] : pairs) {
    const unsigned cp = byLinear ? b : a, linear = byLinear ? a : b;
    if (!runs.empty()) {
      Run& r = runs.back();
      if (r.cp + r.length == cp && r.linear + r.length == linear) {
        ++r.length;
        continue;
      }
    }
    runs.push_back({cp, linear, 1});
  }
  return runs;
}

void printNumbers(const std::vector<unsigned>& v, int perLine, const char* format) {
  for (size_t i = 0; i < v.size(); ++i) {
    std::printf(i % perLine == 0 ? "    " : " ");
    std::printf(format, v[i]);
    std::printf(",%s", (i % perLine == static_cast<size_t>(perLine - 1) || i + 1 == v.size()) ? "\n" : "");
  }
}

void printRuns(const char* name, const std::vector<Run>& runs) {
  std::printf("extern const unsigned k%sCount = %zu;\n", name, runs.size());
  std::printf("extern const FourByteRun k%s[] = {\n", name);
  for (const Run& r : runs) std::printf("    {0x%04X, %u, %u},\n", r.cp, r.linear, r.length);
  std::printf("};\n\n");
}

}  // namespace

int main(int argc, char** argv) {
  const Spec* spec = nullptr;
  for (const Spec& s : kSpecs) {
    if (argc == 2 && std::strcmp(argv[1], s.mode) == 0) spec = &s;
  }
  if (spec == nullptr) {
    std::fprintf(stderr, "usage: gen_cjk gb18030|gb2312|big5\n");
    return 2;
  }
  iconv_t toU = open("UTF-32LE", spec->iconvName);
  iconv_t fromU = open(spec->iconvName, "UTF-32LE");
  const bool gb18030 = std::strcmp(spec->mode, "gb18030") == 0;

  const unsigned rows = spec->leadLast - spec->leadFirst + 1;
  const unsigned columns = 256 - spec->trailFirst;
  std::vector<unsigned> decodeTable(rows * columns, 0);
  std::map<unsigned, unsigned> wide;  // code -> cp beyond the BMP
  for (unsigned lead = spec->leadFirst; lead <= spec->leadLast; ++lead) {
    for (unsigned trail = spec->trailFirst; trail <= spec->trailLast; ++trail) {
      const unsigned char in[2] = {static_cast<unsigned char>(lead), static_cast<unsigned char>(trail)};
      const long cp = decode(toU, in, 2);
      if (cp <= 0) continue;
      if (cp > 0xFFFF) {
        wide[lead << 8 | trail] = static_cast<unsigned>(cp);
      } else {
        decodeTable[(lead - spec->leadFirst) * columns + (trail - spec->trailFirst)] = static_cast<unsigned>(cp);
      }
    }
  }

  // Bytes from 0x80 that are characters on their own (Big5's 0x80).
  std::vector<unsigned> single(128, 0);
  for (unsigned b = 0x80; b <= 0xFF; ++b) {
    const unsigned char in[1] = {static_cast<unsigned char>(b)};
    const long cp = decode(toU, in, 1);
    if (cp > 0) single[b - 0x80] = static_cast<unsigned>(cp);
  }

  std::vector<unsigned> encodeTable(0x10000, 0);
  std::vector<std::pair<unsigned, unsigned>> encodeFour;  // cp -> linear
  for (unsigned cp = 0x80; cp < 0x10000; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::string b = encode(fromU, cp);
    const auto* u = reinterpret_cast<const unsigned char*>(b.data());
    if (b.size() == 2) {
      encodeTable[cp] = u[0] << 8 | u[1];
    } else if (b.size() == 1 && u[0] >= 0x80 && single[u[0] - 0x80] == cp) {
      encodeTable[cp] = u[0];
    } else if (b.size() == 4 && gb18030) {
      encodeFour.push_back({cp, linearOf(u)});
    } else if (!b.empty()) {
      std::fprintf(stderr, "gen_cjk: U+%04X encodes to %zu bytes\n", cp, b.size());
      return 1;
    }
  }
  // Characters beyond the BMP: the double-byte ones must be those decoded;
  // for GB18030 every other one must follow the linear rule.
  for (unsigned cp = 0x10000; cp < 0x110000; ++cp) {
    const std::string b = encode(fromU, cp);
    const auto* u = reinterpret_cast<const unsigned char*>(b.data());
    if (b.size() == 2) {
      auto it = wide.find(u[0] << 8 | u[1]);
      if (it == wide.end() || it->second != cp) {
        std::fprintf(stderr, "gen_cjk: U+%X has a one-way double-byte code\n", cp);
        return 1;
      }
    } else if (gb18030 && (b.size() != 4 || linearOf(u) != 189000 + cp - 0x10000)) {
      std::fprintf(stderr, "gen_cjk: U+%X breaks the linear rule\n", cp);
      return 1;
    } else if (!gb18030 && !b.empty()) {
      std::fprintf(stderr, "gen_cjk: U+%X encodes to %zu bytes\n", cp, b.size());
      return 1;
    }
  }

  std::vector<std::pair<unsigned, unsigned>> decodeFour;  // linear -> cp
  if (gb18030) {
    for (unsigned linear = 0; linear < 39420; ++linear) {
      const unsigned char in[4] = {static_cast<unsigned char>(0x81 + linear / 12600),
                                   static_cast<unsigned char>(0x30 + linear / 1260 % 10),
                                   static_cast<unsigned char>(0x81 + linear / 10 % 126),
                                   static_cast<unsigned char>(0x30 + linear % 10)};
      const long cp = decode(toU, in, 4);
      if (cp > 0 && cp <= 0xFFFF) decodeFour.push_back({linear, static_cast<unsigned>(cp)});
      if (cp > 0xFFFF) {
        std::fprintf(stderr, "gen_cjk: a four-byte BMP code decodes beyond the BMP\n");
        return 1;
      }
    }
  }

  std::printf(
      "// %s tables, generated by tools/gen_cjk.cpp (\"gen_cjk %s\") from the C\n"
      "// library's iconv converter \"%s\" (glibc 2.36, Debian 12). Do not edit by\n"
      "// hand: rerun the generator. The layout is described in cjk_tables.h.\n"
      "#include \"common/text/cjk_tables.h\"\n\n"
      "namespace zel {\nnamespace text {\n\n",
      spec->about, spec->mode, spec->iconvName);

  std::printf("extern const std::uint16_t k%sSingle[128] = {\n", spec->name);
  printNumbers(single, 12, "0x%04X");
  std::printf("};\n\n");

  std::printf("extern const std::uint16_t k%sDecode[%u * %u] = {\n", spec->name, rows, columns);
  for (unsigned r = 0; r < rows; ++r) {
    std::printf("    // lead 0x%02X\n", spec->leadFirst + r);
    printNumbers(std::vector<unsigned>(decodeTable.begin() + r * columns, decodeTable.begin() + (r + 1) * columns),
                 12, "0x%04X");
  }
  std::printf("};\n\n");

  std::vector<int> pageOf(256, 0);
  int pages = 1;
  for (unsigned hi = 0; hi < 256; ++hi) {
    for (unsigned lo = 0; lo < 256; ++lo) {
      if (encodeTable[hi << 8 | lo] != 0) {
        pageOf[hi] = pages++;
        break;
      }
    }
  }
  std::printf("extern const std::uint8_t k%sEncodePage[256] = {\n", spec->name);
  std::vector<unsigned> pageList(pageOf.begin(), pageOf.end());
  printNumbers(pageList, 16, "%u");
  std::printf("};\n\n");
  std::printf("extern const std::uint16_t k%sEncode[%d][256] = {\n    {},\n", spec->name, pages);
  for (unsigned hi = 0; hi < 256; ++hi) {
    if (pageOf[hi] == 0) continue;
    std::printf("    {  // U+%02X00\n", hi);
    printNumbers(std::vector<unsigned>(encodeTable.begin() + (hi << 8), encodeTable.begin() + (hi << 8) + 256), 12,
                 "0x%04X");
    std::printf("    },\n");
  }
  std::printf("};\n\n");

  std::printf("extern const unsigned k%sWideCount = %zu;\n", spec->name, wide.size());
  std::printf("extern const WideCode k%sWide[] = {\n", spec->name);
  for (const auto& [code, cp] : wide) std::printf("    {0x%04X, 0x%05X},\n", code, cp);
  if (wide.empty()) std::printf("    {0, 0},\n");
  std::printf("};\n\n");

  if (gb18030) {
    printRuns("Gb18030FourDecode", runsOf(decodeFour, true));
    printRuns("Gb18030FourEncode", runsOf(encodeFour, false));
  }
  std::printf("}  // namespace text\n}  // namespace zel\n");
  iconv_close(toU);
  iconv_close(fromU);
  return 0;
}
