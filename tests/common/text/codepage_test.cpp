// The code page 936 converter against a reference list generated once from
// ICU's windows-936 converter (tests/data/cp936/), and its fast paths against
// its plain ones.
#include "common/text/codepage.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include "support/platform.h"  // <windows.h>
#else
#include <iconv.h>
#endif

#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>

namespace {

using zel::text::U16String;
namespace zp = zel::text;

// GBK code (one byte, or lead << 8 | trail) -> UTF-16 unit, non-ASCII only.
std::map<unsigned, unsigned> loadReference() {
  std::ifstream in(ZEL_TEST_DATA_DIR "/cp936/windows-936.txt");
  std::map<unsigned, unsigned> ref;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    unsigned code = 0, unit = 0;
    fields >> std::hex >> code >> unit;
    ref[code] = unit;
  }
  return ref;
}

std::string bytesOf(unsigned code) {
  std::string s;
  if (code > 0xFF) s += static_cast<char>(code >> 8);
  s += static_cast<char>(code & 0xFF);
  return s;
}

std::string hex(const std::string& s) {
  std::string h;
  char buf[4];
  for (unsigned char c : s) {
    std::snprintf(buf, sizeof buf, "%02X ", c);
    h += buf;
  }
  return h;
}

TEST(Cp936WholeTable, EveryCodeBothWays) {
  const std::map<unsigned, unsigned> ref = loadReference();
  // 2 single bytes and 126 lead bytes times 190 trail bytes.
  ASSERT_EQ(ref.size(), 2u + 126u * 190u) << "reference list missing or damaged";

  for (unsigned b = 0; b < 0x80; ++b) {
    U16String u;
    zp::gbkToUtf16(bytesOf(b).data(), 1, u);
    ASSERT_EQ(u, U16String(1, static_cast<unsigned short>(b)));
  }
  unsigned failures = 0;
  for (const auto& [code, unit] : ref) {
    const std::string gbk = bytesOf(code);
    U16String u;
    zp::gbkToUtf16(gbk.data(), gbk.size(), u);
    std::string back;
    const unsigned short unitArray[1] = {static_cast<unsigned short>(unit)};
    zp::utf16ToGbk(unitArray, 1, back);
    if (u != U16String(1, static_cast<unsigned short>(unit)) || back != gbk) {
      ADD_FAILURE() << "code " << hex(gbk) << "expected U+" << std::hex << unit << ", decoded "
                    << (u.empty() ? 0u : u[0]) << ", encoded back as " << hex(back);
      if (++failures > 20) return;
    }
  }

  // Characters outside the list (other than ASCII) are not in the code page.
  std::map<unsigned, unsigned> inverse;
  for (const auto& [code, unit] : ref) inverse[unit] = code;
  for (unsigned ch = 0x80; ch <= 0xFFFF; ++ch) {
    if (inverse.count(ch)) continue;
    if (ch >= 0xD800 && ch <= 0xDFFF) continue;
    const unsigned short unit[1] = {static_cast<unsigned short>(ch)};
    std::string out;
    zp::utf16ToGbk(unit, 1, out);
    if (out != "?") {
      ADD_FAILURE() << "U+" << std::hex << ch << " is not in the list but encodes as " << hex(out);
      if (++failures > 20) return;
    }
  }
}

#ifdef _WIN32
// Windows' own code page 936 as an independent peer: wherever it accepts a
// code (it refuses 0xFF, which the reference maps to U+F8F5), it must agree
// with us in both directions.
TEST(Cp936WholeTable, AgreesWithWindowsWhereWindowsMapsTheCode) {
  const auto toUtf16 = [](const std::string& in) -> std::string {
    wchar_t out[8];
    const int n = MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, in.data(), static_cast<int>(in.size()), out, 8);
    std::string le;
    for (int i = 0; i < n; ++i) le += {static_cast<char>(out[i] & 0xFF), static_cast<char>(out[i] >> 8)};
    return le;
  };
  const auto fromUtf16 = [](const std::string& le) -> std::string {
    const wchar_t unit = static_cast<wchar_t>((static_cast<unsigned char>(le[1]) << 8) | static_cast<unsigned char>(le[0]));
    char out[8];
    BOOL lossy = FALSE;
    const int n = WideCharToMultiByte(936, 0, &unit, 1, out, 8, nullptr, &lossy);
    return n <= 0 || lossy ? std::string() : std::string(out, static_cast<std::size_t>(n));
  };
  const char* peerName = "Windows";
#else
// glibc's iconv as an independent peer: wherever it accepts a code (it
// rejects the user-defined areas, 0x80 and 0xFF), it must agree with us in
// both directions.
TEST(Cp936WholeTable, AgreesWithIconvWhereIconvMapsTheCode) {
  iconv_t toUtf16Cd = iconv_open("UTF-16LE", "CP936");
  iconv_t fromUtf16Cd = iconv_open("CP936", "UTF-16LE");
  if (toUtf16Cd == reinterpret_cast<iconv_t>(-1) || fromUtf16Cd == reinterpret_cast<iconv_t>(-1)) {
    GTEST_SKIP() << "glibc iconv without CP936";
  }
  auto run = [](iconv_t cd, std::string in) -> std::string {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char out[16];
    char* src = &in[0];
    char* dst = out;
    std::size_t srcLeft = in.size(), dstLeft = sizeof out;
    if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<std::size_t>(-1) || srcLeft != 0) return "";
    return std::string(out, sizeof out - dstLeft);
  };
  const auto toUtf16 = [&](const std::string& in) { return run(toUtf16Cd, in); };
  const auto fromUtf16 = [&](const std::string& in) { return run(fromUtf16Cd, in); };
  const char* peerName = "iconv";
#endif
  unsigned accepted = 0, failures = 0;
  for (const auto& [code, unit] : loadReference()) {
    const std::string gbk = bytesOf(code);
    const std::string peer = toUtf16(gbk);
    if (peer.empty()) continue;
    ++accepted;
    U16String ours;
    zp::gbkToUtf16(gbk.data(), gbk.size(), ours);
    const std::string oursLe = {static_cast<char>(ours[0] & 0xFF), static_cast<char>(ours[0] >> 8)};
    const std::string peerBack = fromUtf16(oursLe);
    if (ours.size() != 1 || peer != oursLe || peerBack != gbk) {
      ADD_FAILURE() << "code " << hex(gbk) << ": " << peerName << " gives " << hex(peer) << ", we give U+" << std::hex << ours[0];
      if (++failures > 20) break;
    }
  }
#ifndef _WIN32
  iconv_close(toUtf16Cd);
  iconv_close(fromUtf16Cd);
#endif
  EXPECT_GE(accepted, 21000u);  // GB2312 and the GBK extensions, at least
}

TEST(Cp936, BadTrailBytesAreNotSwallowed) {
  // A lead byte followed by a byte that cannot be a trail: one U+FFFD for the
  // lead, then the byte on its own.
  for (unsigned lead = 0x81; lead <= 0xFE; lead += 0x3D) {
    for (unsigned next : {0x00u, 0x30u, 0x3Fu, 0x7Fu, 0xFFu}) {
      const std::string s = {static_cast<char>(lead), static_cast<char>(next)};
      U16String u;
      zp::gbkToUtf16(s.data(), s.size(), u);
      ASSERT_EQ(u.size(), 2u) << hex(s);
      EXPECT_EQ(u[0], zp::kReplacementChar) << hex(s);
      EXPECT_EQ(u[1], next == 0xFF ? 0xF8F5u : next) << hex(s);
      EXPECT_FALSE(zp::isValidGbk(s.data(), s.size())) << hex(s);
    }
  }
}

TEST(Cp936, ValidityCheck) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ASCII text, longer than eight bytes", true},
      {"\xD6\xD0\xCE\xC4\x80\xFF", true},
      {"abcdefgh\xD6\xD0", true},
      {"abcdefg\xD6", false},                // lone lead at the end, after a fast run
      {"\xE4\xB8\xAD\xE6\x96\x87", true},    // UTF-8 for two characters: three GBK pairs
      {"\xE4\xB8\xAD ", false},                 // UTF-8 for one character and a blank
  };
  for (const Case& c : cases) EXPECT_EQ(zp::isValidGbk(c.text.data(), c.text.size()), c.valid) << hex(c.text);
}

TEST(Cp936, ConvertersAppend) {
  std::string out = "x";
  zp::gbkToUtf8("\xD6\xD0", 2, out);
  zp::utf8ToGbk("\xE4\xB8\xAD", 3, out);
  EXPECT_EQ(out, "x\xE4\xB8\xAD\xD6\xD0");
  U16String u(1, 'y');
  zp::gbkToUtf16("\xD6\xD0", 2, u);
  EXPECT_EQ(u, (U16String{'y', 0x4E2D}));
  zp::utf16ToGbk(u.data(), u.size(), out);
  EXPECT_EQ(out, "x\xE4\xB8\xAD\xD6\xD0y\xD6\xD0");
  EXPECT_EQ(zp::gbkCodeOf('A'), unsigned('A'));
  EXPECT_EQ(zp::gbkCodeOf(0x4E2D), 0xD6D0u);
  EXPECT_EQ(zp::gbkCodeOf(0x20AC), 0x80u);
  EXPECT_EQ(zp::gbkCodeOf(0x2603), 0u);
  EXPECT_EQ(zp::gbkCodeOf(0x1F600), 0u);
}

// Random texts built from ASCII runs of every length around the eight-byte
// fast path, double-byte codes, stray bytes and UTF-8 sequences of every
// length: the direct converters must agree with going through UTF-16, whose
// code is the plain byte-at-a-time path.
TEST(Cp936, DirectConversionsMatchTheUtf16Route) {
  std::mt19937 rng(936);
  auto pick = [&](unsigned lo, unsigned hi) { return std::uniform_int_distribution<unsigned>(lo, hi)(rng); };
  // Long texts go through the converters in pieces: the rounds' texts joined,
  // and one whose double-byte codes all sit at odd offsets, so that they
  // straddle every even piece boundary.
  std::string joined;
  std::string odd = "a";
  for (int k = 0; k < 6000; ++k) odd += k % 2 ? "\xD6\xD0" : "\x81\x40";
  odd += "\xB0";
  auto checkBothRoutes = [](const std::string& text) {
    U16String wide;
    zp::gbkToUtf16(text.data(), text.size(), wide);
    std::string viaWide;
    zp::utf16ToUtf8(wide.data(), wide.size(), viaWide);
    std::string direct;
    zp::gbkToUtf8(text.data(), text.size(), direct);
    EXPECT_EQ(direct, viaWide);
  };
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const unsigned pieces = pick(1, 40);
    for (unsigned p = 0; p < pieces; ++p) {
      switch (pick(0, 5)) {
        case 0:
        case 1:
          text.append(pick(0, 17), static_cast<char>(pick(0x20, 0x7E)));
          break;
        case 2:  // a double-byte code, maybe with a bad trail byte
          text += static_cast<char>(pick(0x81, 0xFE));
          text += static_cast<char>(pick(0, 0xFF));
          break;
        case 3:  // any byte at all, often one that stands alone in GBK
          text += static_cast<char>(pick(0, 1) ? pick(0, 0xFF) : (pick(0, 1) ? 0x80 : 0xFF));
          break;
        default: {  // a UTF-8 character, sometimes cut short
          char buf[4];
          unsigned cp = pick(0x80, 0x10FFFF);
          if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0x4E2D;
          if (pick(0, 1)) cp = pick(0x4E00, 0x9FA5);
          std::size_t len = zp::encodeUtf8(cp, buf);
          if (pick(0, 7) == 0) len = pick(1, static_cast<unsigned>(len));
          text.append(buf, len);
        }
      }
    }
    SCOPED_TRACE(hex(text));

    U16String wide;
    zp::gbkToUtf16(text.data(), text.size(), wide);
    std::string viaWide;
    zp::utf16ToUtf8(wide.data(), wide.size(), viaWide);
    std::string direct;
    zp::gbkToUtf8(text.data(), text.size(), direct);
    ASSERT_EQ(direct, viaWide);
    // The buffer form stays inside its bound (a heap block of exactly that
    // size, so that AddressSanitizer sees any byte beyond it).
    const std::size_t bound = zp::gbkToUtf8Bound(text.data(), text.size());
    std::unique_ptr<char[]> exact(new char[bound == 0 ? 1 : bound]);
    const std::size_t written = zp::gbkToUtf8Buffer(text.data(), text.size(), exact.get());
    ASSERT_EQ(std::string(exact.get(), written), viaWide);

    const U16String wide8 = zp::utf8ToUtf16(text);
    std::string gbkViaWide;
    zp::utf16ToGbk(wide8.data(), wide8.size(), gbkViaWide);
    std::string gbkDirect;
    zp::utf8ToGbk(text.data(), text.size(), gbkDirect);
    ASSERT_EQ(gbkDirect, gbkViaWide);
    joined += text;
  }
  ASSERT_GT(joined.size(), 3 * 4096u);
  checkBothRoutes(joined);
  checkBothRoutes(odd);
}

}  // namespace
