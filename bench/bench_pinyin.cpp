// Throughput of the pinyin conversions in MB/s of GBK input, beside a plain
// copy of the same bytes for scale: the per-character table conversions and
// the word-aware ones, which choose each reading from the words around it. The input is 4 MB of GB2312 ideographs
// drawn with a fixed seed, with an ASCII comma and blank about every 20
// characters, like running Chinese prose.
#include <zelUtil/py/PYSupport.h>
#include <zelUtil/py/PYWords.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace {

const std::string& chineseText() {
  static const std::string text = [] {
    std::string s;
    const std::size_t size = 4u << 20;
    s.reserve(size + 4);
    std::uint32_t state = 2463534242u;  // xorshift32, fixed for repeatable runs
    auto next = [&state] {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      return state;
    };
    while (s.size() < size) {
      const std::uint32_t r = next();
      if (r % 20 == 0) {
        s += ", ";
        continue;
      }
      // Level 1 (0xB0-0xD7) three times as often as level 2 (0xD8-0xF7).
      const unsigned lead = (r >> 8) % 4 != 0 ? 0xB0 + (r >> 12) % 39 : 0xD8 + (r >> 12) % 32;
      const unsigned trail = 0xA1 + (r >> 20) % 94;
      s.push_back(static_cast<char>(lead));
      s.push_back(static_cast<char>(trail));
    }
    return s;
  }();
  return text;
}

void BM_Copy(benchmark::State& state) {
  const std::string& text = chineseText();
  for (auto _ : state) {
    std::string copy(text);
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Copy)->Unit(benchmark::kMillisecond);

using Conversion = std::string (*)(const std::string&, const char*);

void BM_Convert(benchmark::State& state, Conversion convert, const char* separator) {
  const std::string& text = chineseText();
  for (auto _ : state) {
    std::string out = convert(text, separator);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK_CAPTURE(BM_Convert, GetFullPy_NoSeparator, zel::py::PYSupport::GetFullPy, nullptr)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, GetFullPy_Blank, zel::py::PYSupport::GetFullPy, " ")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, GetPyHead_NoSeparator, zel::py::PYSupport::GetPyHead, nullptr)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, GetPyHead_Blank, zel::py::PYSupport::GetPyHead, " ")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, Words_GetFullPy_NoSeparator, zel::py::PYWords::GetFullPy, nullptr)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, Words_GetPyHead_NoSeparator, zel::py::PYWords::GetPyHead, nullptr)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
