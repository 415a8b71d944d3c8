// The BZip2, LZMA, Zstandard and XZ decoders on their own: streams made by
// each library's own encoder come back whole however the input and output
// are cut into pieces; damaged streams and streams that ask for too much
// memory fail.
#include <gtest/gtest.h>

#if __has_include(<bzlib.h>) && __has_include(<lzma.h>) && __has_include(<zstd.h>)
#include <bzlib.h>
#include <lzma.h>
#include <zstd.h>

#include <string>

#include "reader_support.h"
#include "zip/ZipMethods.h"

using namespace zel::zip;

namespace {

std::string bzip2Of(const std::string& data) {
  std::string out(data.size() + data.size() / 100 + 700, '\0');
  unsigned int n = static_cast<unsigned int>(out.size());
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &n, const_cast<char*>(data.data()),
                                     static_cast<unsigned int>(data.size()), 9, 0, 0),
            BZ_OK);
  out.resize(n);
  return out;
}

std::string xzOf(const std::string& data) {
  std::string out(lzma_stream_buffer_bound(data.size()), '\0');
  std::size_t n = 0;
  EXPECT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(data.data()),
                                    data.size(), reinterpret_cast<uint8_t*>(out.data()), &n, out.size()),
            LZMA_OK);
  out.resize(n);
  return out;
}

// LZMA as ZIP stores it: version 9.20, the 5 property bytes, the raw stream.
// endMarker: the stream ends with LZMA's end marker (liblzma's raw encoder
// always writes one; without it the marker's bytes are cut off, which is
// what writers that rely on the size do).
std::string lzmaOf(const std::string& data, bool endMarker = true) {
  lzma_options_lzma opt{};
  lzma_lzma_preset(&opt, 6);
  opt.dict_size = 1u << 20;
  // The extended filter, told the size, leaves the marker out.
  if (!endMarker) {
    opt.ext_flags = 0;
    opt.ext_size_low = static_cast<std::uint32_t>(data.size());
    opt.ext_size_high = 0;
  }
  lzma_filter filters[2] = {{endMarker ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA1EXT, &opt},
                            {LZMA_VLI_UNKNOWN, nullptr}};
  std::string out(data.size() + data.size() / 2 + 1024, '\0');
  std::size_t n = 0;
  EXPECT_EQ(lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                                   reinterpret_cast<uint8_t*>(out.data()), &n, out.size()),
            LZMA_OK);
  out.resize(n);
  std::uint32_t propsSize = 0;
  EXPECT_EQ(lzma_properties_size(&propsSize, &filters[0]), LZMA_OK);
  std::string props(propsSize, '\0');
  filters[0].id = LZMA_FILTER_LZMA1;  // the same properties either way
  EXPECT_EQ(lzma_properties_encode(&filters[0], reinterpret_cast<uint8_t*>(props.data())), LZMA_OK);
  return std::string("\x09\x14\x05\x00", 4) + props + out;
}

std::string zstdOf(const std::string& data, int level = 3) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

// Runs a whole item through a decoder in input pieces of inStep and output
// pieces of outStep bytes, as the item stream does. Returns the output and
// whether the decoder reported the end; *failed when it reported an error.
std::string decodeAll(MethodDecoder& d, const std::string& packed, std::size_t size, std::uint16_t flags,
                      std::size_t inStep, std::size_t outStep, bool* ended, bool* failed) {
  EXPECT_TRUE(d.reset(size, flags));
  std::string out;
  std::string piece(outStep, '\0');
  std::size_t at = 0;
  *ended = *failed = false;
  for (int idle = 0; idle < 4;) {
    const std::size_t n = std::min(inStep, packed.size() - at);
    std::size_t used = 0, made = 0;
    const DecodeStep s = d.decode(reinterpret_cast<const unsigned char*>(packed.data()) + at, n, &used,
                                  reinterpret_cast<unsigned char*>(&piece[0]), outStep, &made,
                                  at + n == packed.size());
    at += used;
    out.append(piece, 0, made);
    if (s == DecodeStep::End) {
      *ended = true;
      break;
    }
    if (s == DecodeStep::Error) {
      *failed = true;
      break;
    }
    idle = used == 0 && made == 0 ? idle + 1 : 0;
  }
  return out;
}

struct MethodCase {
  const char* label;
  unsigned method;
  std::string (*pack)(const std::string&);
  std::uint16_t flags;
};
void PrintTo(const MethodCase& c, std::ostream* os) { *os << c.label; }

std::string lzmaDefault(const std::string& d) { return lzmaOf(d); }
std::string zstdDefault(const std::string& d) { return zstdOf(d); }
// Two Zstandard frames one after the other, as concatenating writers make.
std::string zstdTwoFrames(const std::string& d) {
  return zstdOf(d.substr(0, d.size() / 3)) + zstdOf(d.substr(d.size() / 3));
}

class Methods : public ::testing::TestWithParam<MethodCase> {};

TEST_P(Methods, DecodeWholeInAnyPieces) {
  const MethodCase& c = GetParam();
  ASSERT_TRUE(isExtraMethod(c.method));
  auto d = makeDecoder(c.method);
  ASSERT_NE(d, nullptr);
  const std::string data = readertest::sampleBytes(300000, 5) + std::string(50000, 'z');
  const std::string packed = c.pack(data);
  // The same decoder serves item after item: a reset clears the last one.
  for (const auto& steps : {std::make_pair(16384, 16384), std::make_pair(1, 7), std::make_pair(4096, 1 << 20)}) {
    bool ended = false, failed = false;
    const std::string out = decodeAll(*d, packed, data.size(), c.flags, steps.first, steps.second, &ended, &failed);
    EXPECT_FALSE(failed) << steps.first << "/" << steps.second;
    EXPECT_TRUE(ended) << steps.first << "/" << steps.second;
    EXPECT_TRUE(out == data) << steps.first << "/" << steps.second << ": " << out.size() << " bytes";
  }
  // An empty item.
  bool ended = false, failed = false;
  EXPECT_EQ(decodeAll(*d, c.pack(""), 0, c.flags, 16384, 16384, &ended, &failed), "");
  EXPECT_TRUE(ended);

  // A flipped byte in the middle never passes as the data; a cut stream
  // never ends.
  std::string bad = packed;
  bad[bad.size() / 2] = static_cast<char>(bad[bad.size() / 2] ^ 0x55);
  const std::string out = decodeAll(*d, bad, data.size(), c.flags, 16384, 16384, &ended, &failed);
  EXPECT_TRUE(failed || out != data);
  decodeAll(*d, packed.substr(0, packed.size() / 2), data.size(), c.flags, 16384, 16384, &ended, &failed);
  EXPECT_FALSE(ended);
}

INSTANTIATE_TEST_SUITE_P(All, Methods,
                         ::testing::Values(MethodCase{"bzip2", kMethodBzip2, bzip2Of, 0},
                                           MethodCase{"lzma_end_marker", kMethodLzma, lzmaDefault, 0x0002},
                                           MethodCase{"xz", kMethodXz, xzOf, 0},
                                           MethodCase{"zstd", kMethodZstd, zstdDefault, 0},
                                           MethodCase{"zstd_two_frames", kMethodZstd, zstdTwoFrames, 0}),
                         [](const ::testing::TestParamInfo<MethodCase>& i) { return std::string(i.param.label); });

TEST(Methods, LzmaEndsAtTheSizeWithOrWithoutItsMarker) {
  const std::string data = readertest::sampleBytes(100000, 3);
  auto d = makeDecoder(kMethodLzma);
  // Flag bit 1 (the marker ends the stream) clear without a marker, clear
  // with one, set with one.
  for (const auto& c : {std::make_pair(false, 0), std::make_pair(true, 0), std::make_pair(true, 2)}) {
    bool ended = false, failed = false;
    const auto flags = static_cast<std::uint16_t>(c.second);
    EXPECT_EQ(decodeAll(*d, lzmaOf(data, c.first), data.size(), flags, 1000, 1000, &ended, &failed), data);
    EXPECT_TRUE(ended) << c.first << flags;
    EXPECT_FALSE(failed) << c.first << flags;
  }
}

TEST(Methods, OversizedDictionariesAreRefused) {
  const std::string data = "small";
  bool ended = false, failed = false;
  // An LZMA header asking for a 1 GiB dictionary.
  auto lzma = makeDecoder(kMethodLzma);
  std::string forged = lzmaOf(data);
  forged[4 + 4] = 0x40;  // dictionary size 0x40000000, little-endian in bytes 5..8 of the properties
  forged[4 + 1] = forged[4 + 2] = forged[4 + 3] = 0;
  decodeAll(*lzma, forged, data.size(), 0x0002, 16384, 16384, &ended, &failed);
  EXPECT_TRUE(failed);
  // A Zstandard frame whose window is larger than allowed.
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, 30);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
  std::string big = readertest::sampleBytes(1 << 20, 1);
  std::string packed(ZSTD_compressBound(big.size()), '\0');
  // Input given before the end is asked for leaves the size unknown to the
  // encoder, so it keeps the window it was told.
  ZSTD_inBuffer in{big.data(), big.size(), 0};
  ZSTD_outBuffer out{packed.data(), packed.size(), 0};
  ZSTD_compressStream2(cctx, &out, &in, ZSTD_e_continue);
  while (ZSTD_compressStream2(cctx, &out, &in, ZSTD_e_end) != 0) {
  }
  ZSTD_freeCCtx(cctx);
  packed.resize(out.pos);
  auto zstd = makeDecoder(kMethodZstd);
  decodeAll(*zstd, packed, big.size(), 0, 16384, 16384, &ended, &failed);
  EXPECT_TRUE(failed);
  EXPECT_EQ(makeDecoder(9), nullptr);  // Deflate64 has no decoder
  EXPECT_FALSE(isExtraMethod(98));
}

}  // namespace

#endif  // the libraries are there
