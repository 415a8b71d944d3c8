// The streaming converter: any way of cutting the input and any output size
// give the one-shot result; cut characters wait for more input; the result
// says when something was replaced.
#include <zelUtil/common/ZELTextConvert.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using zel::ZELConvertText;
using zel::ZELConvertTextBound;
using zel::ZELTextConvertResult;
using Enc = zel::ZELTextEncoding;

// Tests ZELConvertText, whose sizes count units: UTF-16 units for UTF16, and bytes for every other
// encoding, UTF16LE included, which is what unitSize supplies to turn byte strings into unit
// counts and back. oneShot converts a whole input in one final call into a buffer sized by
// ZELConvertTextBound, and its output is the expected result. streamed feeds the same input in
// small pieces through a small output buffer, keeping unused input for the next call. The tests
// compare the two across encodings, and check that a cut trailing character waits for the final
// call, that a full output stops before a character that does not fit, and that zero bytes are
// kept as text.
std::size_t unitSize(Enc e) { return e == Enc::UTF16 ? 2 : 1; }

// Text as bytes in memory; UTF-16 keeps host-order units.
struct Sample {
  const char* name;
  Enc encoding;
  std::string bytes;
};

// Copies the units' in-memory bytes, two per unit, so the result is in host byte order like
// Enc::UTF16 input.
std::string u16(std::initializer_list<unsigned short> units) {
  return std::string(reinterpret_cast<const char*>(units.begin()), units.size() * 2);
}

// "中文 abc" with a euro sign and a supplementary character (U+1F600), in each encoding.
const std::vector<Sample>& samples() {
  // Built once on first use; the first test reaches the gbk and utf8 entries by index 0 and 1. The
  // utf16le entry gives its length, 18 bytes for 9 units, because it holds zero bytes.
  static const std::vector<Sample> all = {
      {"gbk", Enc::GBK, "\xD6\xD0\xCE\xC4 abc\x80"},
      {"utf8", Enc::UTF8, "\xE4\xB8\xAD\xE6\x96\x87 abc\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"utf16", Enc::UTF16, u16({0x4E2D, 0x6587, ' ', 'a', 'b', 'c', 0x20AC, 0xD83D, 0xDE00})},
      {"utf16le", Enc::UTF16LE, std::string("\x2D\x4E\x87\x65 \0a\0b\0c\0\xAC\x20\x3D\xD8\x00\xDE", 18)},
      {"gb18030", Enc::GB18030, "\xD6\xD0\xCE\xC4 abc\xA2\xE3\x94\x39\xFC\x36"},
  };
  return all;
}

std::string oneShot(Enc from, const std::string& in, Enc to, bool* replaced = nullptr) {
  // For the utf16 sample, 18 bytes give n = 9 units.
  const std::size_t n = in.size() / unitSize(from);
  std::string out(ZELConvertTextBound(from, to, n) * unitSize(to), '\0');
  const ZELTextConvertResult r = ZELConvertText(from, in.data(), n, to, &out[0], out.size() / unitSize(to), true);
  // A final call must consume all input, with any cut tail replaced rather than left over.
  EXPECT_EQ(r.inUsed, n);
  if (replaced != nullptr) *replaced = r.replaced;
  out.resize(r.outUsed * unitSize(to));
  return out;
}

// Feeds the input in pieces of `step` units through an output of `room` units,
// as a caller streaming a file would: what was not used is kept for the next call.
std::string streamed(Enc from, const std::string& in, Enc to, std::size_t step, std::size_t room, bool* replaced) {
  const std::size_t iu = unitSize(from), ou = unitSize(to);
  std::string pending, out;
  std::vector<char> buf(room * ou);
  std::size_t pos = 0;
  *replaced = false;
  for (;;) {
    // Takes up to step units' worth of bytes, fewer at the end; for empty input, take is 0 and
    // ends is true on the first pass.
    const std::size_t take = std::min(step * iu, in.size() - pos);
    pending.append(in, pos, take);
    pos += take;
    const bool ends = pos == in.size();
    // Calls again as long as the converter uses input, since a full buffer or leftover input can
    // stop it early. A call that uses nothing means what remains is a cut character waiting for
    // more, or nothing at all.
    for (;;) {
      const ZELTextConvertResult r =
          ZELConvertText(from, pending.data(), pending.size() / iu, to, buf.data(), room, ends);
      out.append(buf.data(), r.outUsed * ou);
      // Drops only the consumed units, so a cut character stays at the front and is completed by
      // the next piece.
      pending.erase(0, r.inUsed * iu);
      *replaced = *replaced || r.replaced;
      if (r.inUsed == 0) break;
    }
    if (ends) break;
  }
  // After the final call nothing may be held back.
  EXPECT_EQ(pending.size(), 0u);
  return out;
}

TEST(TextConvert, EveryPairMatchesTheOtherEncodingsSamples) {
  for (const Sample& from : samples()) {
    for (const Sample& to : samples()) {
      // GBK lacks U+1F600: it becomes '?', and GBK input has none to give.
      if (from.encoding == Enc::GBK || to.encoding == Enc::GBK) continue;
      bool replaced = true;
      EXPECT_EQ(oneShot(from.encoding, from.bytes, to.encoding, &replaced), to.bytes) << from.name << " -> " << to.name;
      EXPECT_FALSE(replaced) << from.name << " -> " << to.name;
    }
  }
  bool replaced = false;
  // U+1F600 has no GBK code, so the GBK sample gains a '?' and replaced is set.
  EXPECT_EQ(oneShot(Enc::UTF8, samples()[1].bytes, Enc::GBK, &replaced), samples()[0].bytes + "?");
  EXPECT_TRUE(replaced);
  // The GBK \x80 byte decodes as the euro sign; the supplementary character is absent from this
  // output.
  EXPECT_EQ(oneShot(Enc::GBK, samples()[0].bytes, Enc::UTF8, &replaced), "\xE4\xB8\xAD\xE6\x96\x87 abc\xE2\x82\xAC");
  EXPECT_FALSE(replaced);
}

TEST(TextConvert, AnyCutAndAnyRoomGiveTheOneShotResult) {
  // Valid text, malformed text and cut characters at the very end.
  std::vector<Sample> inputs = samples();
  inputs.push_back({"bad-gbk", Enc::GBK, "a\x81\x20\xD6\xD0\xFF\x81"});
  inputs.push_back({"bad-utf8", Enc::UTF8, "\xE4\xB8 \xC0\xAF\xED\xA0\x80\xF0\x9F\x98"});
  inputs.push_back({"bad-utf16", Enc::UTF16, u16({0xDC00, 'x', 0xD800, 'y', 0xD83D})});
  inputs.push_back({"bad-utf16le", Enc::UTF16LE, std::string("\x00\xDC" "x\x00\x3D\xD8y", 7)});
  inputs.push_back({"bad-gb18030", Enc::GB18030, "a\x81\x30\x81 \x81\x30\xD6\xD0\x80\xFF\x84\x31\xA5\x30\x81\x30"});
  inputs.push_back({"gb2312", Enc::GB2312, "\xD6\xD0\xCE\xC4 \xA1\xAA\xD6\x41\x81\x40\xD6"});
  inputs.push_back({"big5", Enc::BIG5, "\xA4\xA4\xA4\xE5 \x80\xA1\x20\xFF\xA4"});
  std::mt19937 rng(7);
  for (const Sample& in : inputs) {
    for (Enc to : {Enc::GBK, Enc::UTF8, Enc::UTF16, Enc::UTF16LE, Enc::GB18030, Enc::GB2312, Enc::BIG5}) {
      bool wholeReplaced = false;
      const std::string want = oneShot(in.encoding, in.bytes, to, &wholeReplaced);
      for (int round = 0; round < 20; ++round) {
        // Pieces of 1 to 5 units; the fixed seed makes every run use the same cuts.
        const std::size_t step = 1 + rng() % 5;
        // Never less than kZELTextMaxCharUnits, so an empty buffer can take any single character
        // and each call can make progress.
        const std::size_t room = zel::kZELTextMaxCharUnits + rng() % 6;
        bool replaced = false;
        EXPECT_EQ(streamed(in.encoding, in.bytes, to, step, room, &replaced), want)
            << in.name << " to " << static_cast<int>(to) << ", step " << step << ", room " << room;
        // Cutting must not change whether anything was replaced.
        EXPECT_EQ(replaced, wholeReplaced) << in.name;
      }
    }
  }
}

TEST(TextConvert, ACutCharacterWaitsUntilTheInputEnds) {
  struct Case {
    const char* name;
    Enc from;
    std::string bytes;
    std::size_t whole;  // units that form whole characters
  };
  const Case cases[] = {
      {"gbk lead byte", Enc::GBK, "ab\xD6", 2},
      {"gbk euro byte is whole", Enc::GBK, "ab\x80", 3},
      {"gbk pair then lead", Enc::GBK, "\xD6\xD0\xD6", 2},
      {"utf8 two of three", Enc::UTF8, "a\xE4\xB8", 1},
      {"utf8 one of four", Enc::UTF8, "a\xF0", 1},
      {"utf8 bad continuation is not waited for", Enc::UTF8, "a\xE0\x80", 3},
      {"utf16 high surrogate", Enc::UTF16, u16({'a', 0xD83D}), 1},
      {"utf16le odd byte", Enc::UTF16LE, std::string("a\0b", 3), 2},
      {"utf16le high surrogate", Enc::UTF16LE, std::string("a\0\x3D\xD8", 4), 2},
      {"gb18030 lead byte", Enc::GB18030, "ab\x81", 2},
      {"gb18030 two of four", Enc::GB18030, "ab\x81\x30", 2},
      {"gb18030 three of four", Enc::GB18030, "\xD6\xD0\x94\x39\xFC", 2},
      {"gb18030 bad digit pair is not waited for", Enc::GB18030, "a\x81\x30\x41", 4},
      {"gb2312 lead byte", Enc::GB2312, "\xD6\xD0\xD6", 2},
      {"big5 lead byte", Enc::BIG5, "a\xA4", 1},
  };
  for (const Case& c : cases) {
    char out[64];
    const std::size_t n = c.bytes.size() / unitSize(c.from);
    // With final false, conversion stops before an incomplete tail: "ab\xD6" uses 2 units.
    ZELTextConvertResult r = ZELConvertText(c.from, c.bytes.data(), n, Enc::UTF8, out, sizeof out, false);
    EXPECT_EQ(r.inUsed, c.whole) << c.name;
    // Only malformed sequences are replaced at once instead of awaited, which every case named
    // "bad" has: "a\xE0\x80" uses all 3 bytes.
    EXPECT_EQ(r.replaced, std::strstr(c.name, "bad") != nullptr) << c.name;
    // The same input with final true is consumed entirely.
    r = ZELConvertText(c.from, c.bytes.data(), n, Enc::UTF8, out, sizeof out, true);
    EXPECT_EQ(r.inUsed, n) << c.name;
  }
}

TEST(TextConvert, FullOutputStopsBeforeACharacterThatDoesNotFit) {
  const std::string text = "a\xE4\xB8\xAD";  // 'a' and a three-byte character
  char out[3];
  // 'a' fits, but the three-byte character would need 4 bytes in all, so both counts stop at 1.
  ZELTextConvertResult r = ZELConvertText(Enc::UTF8, text.data(), text.size(), Enc::UTF8, out, 3, true);
  EXPECT_EQ(r.inUsed, 1u);
  EXPECT_EQ(r.outUsed, 1u);
  // The remaining 3 bytes fill the 3-byte buffer exactly.
  r = ZELConvertText(Enc::UTF8, text.data() + 1, 3, Enc::UTF8, out, 3, true);
  EXPECT_EQ(r.inUsed, 3u);
  EXPECT_EQ(std::string(out, r.outUsed), "\xE4\xB8\xAD");
  // Nothing at all: no input, no output buffer.
  EXPECT_EQ(ZELConvertText(Enc::GBK, "", 0, Enc::UTF8, out, 3, true).inUsed, 0u);
  // With no room, even a one-byte character is not consumed.
  EXPECT_EQ(ZELConvertText(Enc::GBK, "a", 1, Enc::UTF8, out, 0, true).inUsed, 0u);
}

TEST(TextConvert, ZeroCharactersAreText) {
  // The explicit length keeps the embedded zero byte in the string.
  const std::string gbk("a\0\xD6\xD0", 4);
  const std::string utf8 = oneShot(Enc::GBK, gbk, Enc::UTF8);
  EXPECT_EQ(utf8, std::string("a\0\xE4\xB8\xAD", 5));
  EXPECT_EQ(oneShot(Enc::UTF8, utf8, Enc::GBK), gbk);
}

}  // namespace
