// GBK <-> UTF-8 conversion speed of the library beside glibc's iconv, on the
// same mixed Chinese/ASCII text in the same run, plus a plain copy as the
// ceiling. Throughput is reported as MB/s of input.
//
// The text is about 20 MB of pseudo-random "prose": runs of common Chinese
// characters (GB2312 level 1, B0A1-D7F9) with full-width punctuation, broken
// by ASCII words, digits and blanks, roughly half of the bytes each way.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

#include "common/text/codepage.h"

namespace {

constexpr std::size_t kTextBytes = 20u << 20;

const std::string& mixedGbk() {
  static const std::string text = [] {
    std::mt19937 rng(20240);
    auto pick = [&](unsigned lo, unsigned hi) { return std::uniform_int_distribution<unsigned>(lo, hi)(rng); };
    std::string s;
    s.reserve(kTextBytes + 64);
    while (s.size() < kTextBytes) {
      for (unsigned n = pick(2, 24); n > 0; --n) {
        s += static_cast<char>(pick(0xB0, 0xD7));
        s += static_cast<char>(pick(0xA1, 0xF9));
        if (pick(0, 15) == 0) s += "\xA3\xAC";  // full-width comma
      }
      for (unsigned n = pick(1, 4); n > 0; --n) {
        s += ' ';
        for (unsigned k = pick(1, 9); k > 0; --k) s += static_cast<char>(pick(0, 3) ? pick('a', 'z') : pick('0', '9'));
      }
      s += ' ';
    }
    return s;
  }();
  return text;
}

const std::string& mixedUtf8() {
  static const std::string text = [] {
    std::string s;
    zel::text::gbkToUtf8(mixedGbk().data(), mixedGbk().size(), s);
    return s;
  }();
  return text;
}

// iconv into a caller's buffer large enough for the whole output.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open failed");
  }
  ~Iconv() { iconv_close(cd_); }
  std::size_t convert(const std::string& in, char* out, std::size_t room) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char* dst = out;
    std::size_t dstLeft = room;
    if (iconv(cd_, &src, &srcLeft, &dst, &dstLeft) == static_cast<std::size_t>(-1)) {
      throw std::runtime_error("iconv rejected the text");
    }
    return room - dstLeft;
  }

 private:
  iconv_t cd_;
};

void report(benchmark::State& state, std::size_t inputBytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * inputBytes));
}

// The first four pairs convert into a buffer the caller keeps between
// iterations, so that they compare conversion work and not the cost of
// faulting in fresh pages; the library's figure includes its sizing pass.
void BM_GbkToUtf8_Library(benchmark::State& state) {
  const std::string& in = mixedGbk();
  std::string out(3 * in.size(), '\0');
  for (auto _ : state) {
    const std::size_t room = zel::text::gbkToUtf8Bound(in.data(), in.size());
    benchmark::DoNotOptimize(room);
    benchmark::DoNotOptimize(zel::text::gbkToUtf8Buffer(in.data(), in.size(), &out[0]));
  }
  report(state, in.size());
}

void BM_GbkToUtf8_Iconv(benchmark::State& state) {
  const std::string& in = mixedGbk();
  std::string out(3 * in.size(), '\0');
  Iconv cd("UTF-8", "GBK");
  for (auto _ : state) benchmark::DoNotOptimize(cd.convert(in, &out[0], out.size()));
  report(state, in.size());
}

void BM_Utf8ToGbk_Library(benchmark::State& state) {
  const std::string& in = mixedUtf8();
  std::string out(in.size(), '\0');
  for (auto _ : state) {
    benchmark::DoNotOptimize(zel::text::utf8ToGbkBuffer(in.data(), in.size(), &out[0]));
  }
  report(state, in.size());
}

void BM_Utf8ToGbk_Iconv(benchmark::State& state) {
  const std::string& in = mixedUtf8();
  std::string out(in.size(), '\0');
  Iconv cd("GBK", "UTF-8");
  for (auto _ : state) benchmark::DoNotOptimize(cd.convert(in, &out[0], out.size()));
  report(state, in.size());
}

void BM_PlainCopy(benchmark::State& state) {
  const std::string& in = mixedGbk();
  std::string out(in.size(), '\0');
  for (auto _ : state) {
    std::memcpy(&out[0], in.data(), in.size());
    benchmark::DoNotOptimize(out.data());
  }
  report(state, in.size());
}

// The std::string forms callers use, each call allocating its result: with
// 20 MB of input this mostly measures fresh pages.
void BM_GbkToUtf8_LibraryString(benchmark::State& state) {
  const std::string& in = mixedGbk();
  for (auto _ : state) {
    std::string out;
    zel::text::gbkToUtf8(in.data(), in.size(), out);
    benchmark::DoNotOptimize(out.data());
  }
  report(state, in.size());
}

void BM_Utf8ToGbk_LibraryString(benchmark::State& state) {
  const std::string& in = mixedUtf8();
  for (auto _ : state) {
    std::string out;
    zel::text::utf8ToGbk(in.data(), in.size(), out);
    benchmark::DoNotOptimize(out.data());
  }
  report(state, in.size());
}

BENCHMARK(BM_GbkToUtf8_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GbkToUtf8_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8ToGbk_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8ToGbk_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GbkToUtf8_LibraryString)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8ToGbk_LibraryString)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
