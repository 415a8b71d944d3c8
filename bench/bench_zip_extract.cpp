// Extraction throughput of the ZIP reader against Info-ZIP unzip on the same
// archive: a mixed corpus of about 51 MB (many small text files, compressible
// and incompressible binaries, one large text), zipped once by Info-ZIP zip.
// Throughput is counted in bytes of extracted output. Both write into a
// scratch folder that is overwritten on every iteration; a third run decodes
// into memory only, to separate decoding from file creation.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <zelUtil/zip/ZipReader.h>

#include "common/text/utf.h"

namespace fs = std::filesystem;

namespace {

// Holds the scratch folder, the archive path and the total byte count of the generated files,
// which every benchmark uses as its bytes per iteration. ok is set only after zip has run and
// succeeded.
struct Corpus {
  std::string root;     // scratch folder
  std::string archive;  // the zipped corpus
  std::uint64_t bytes = 0;
  bool ok = false;
};

// Builds whitespace-separated pseudo-prose from a fixed 20-word list, using a linear congruential
// step seeded by the caller, so the same seed always yields the same text.
std::string words(std::size_t n, std::uint32_t seed) {
  static const char* const kWords[] = {"archive", "reader", "stream", "inflate", "window", "header", "central",
                                       "entry",   "local",  "folder", "buffer",  "piece",  "result", "the",
                                       "of",      "and",    "data",   "time",    "name",   "size"};
  std::string out;
  out.reserve(n + 16);
  std::uint32_t x = seed;
  while (out.size() < n) {
    x = x * 1103515245u + 12345u;
    out += kWords[(x >> 16) % 20];
    // About one word in 13 ends its line rather than being followed by a blank.
    out += ((x >> 8) % 13 == 0) ? '\n' : ' ';
  }
  // Cuts the result to exactly n bytes, so the last word may be cut short.
  out.resize(n);
  return out;
}

std::string binary(std::size_t n, std::uint32_t seed, bool compressible) {
  std::string out(n, '\0');
  std::uint32_t x = seed;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    // The compressible form keeps only the top 4 bits, times 3, so only 16 byte values occur. For
    // a top byte of 0xAB it stores 0xB * 3 = 33. The other form keeps the full top byte.
    out[i] = static_cast<char>(compressible ? ((x >> 24) & 0x0F) * 3 : (x >> 24));
  }
  return out;
}

// Creates any missing parent folders, then adds the data's size to total, which becomes
// Corpus::bytes.
void put(const std::string& path, const std::string& data, std::uint64_t& total) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
  total += data.size();
}

// Built once; never destroyed, so the clean-up at exit can still read it.
const Corpus& corpus() {
  static const Corpus* const c = new Corpus([] {
    Corpus k;
    // Without zip or unzip, the corpus is returned with ok false and no root, and every benchmark
    // skips.
    if (std::system("command -v zip >/dev/null && command -v unzip >/dev/null") != 0) return k;
    std::string tmpl = (fs::temp_directory_path() / "zel-bench-extract-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer itself, so tmpl then holds the created folder's
    // name.
    if (mkdtemp(tmpl.data()) == nullptr) return k;
    k.root = tmpl;
    const std::string src = k.root + "/src";
    // 2000 text files spread over 40 folders, each 2048 to 8191 bytes long. For example, i = 200
    // gives 2048 + 7400 % 6144 = 3304 bytes.
    for (int i = 0; i < 2000; ++i) {
      put(src + "/text/d" + std::to_string(i % 40) + "/f" + std::to_string(i) + ".txt",
          words(2048 + (i * 37) % 6144, static_cast<std::uint32_t>(i)), k.bytes);
    }
    for (int i = 0; i < 20; ++i) put(src + "/bin/c" + std::to_string(i) + ".dat", binary(1 << 20, i, true), k.bytes);
    for (int i = 0; i < 10; ++i) put(src + "/bin/r" + std::to_string(i) + ".dat", binary(1 << 20, i, false), k.bytes);
    put(src + "/large.txt", words(11 << 20, 99), k.bytes);
    k.archive = k.root + "/corpus.zip";
    // zip runs from inside src, so the archive's entries have relative names and extract beneath
    // each output folder.
    k.ok = std::system(("cd '" + src + "' && zip -qr '" + k.archive + "' .").c_str()) == 0;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(corpus().root, ec);
    });
    return k;
  }());
  return *c;
}

void BM_ZelExtractToFiles(benchmark::State& state) {
  const Corpus& c = corpus();
  if (!c.ok) {
    state.SkipWithError("zip and unzip are needed");
    return;
  }
  const auto name = zel::text::utf8ToUtf16(c.archive);
  const auto out = zel::text::utf8ToUtf16(c.root + "/out-zel");
  for (auto _ : state) {
    // GetZipItem with index -1 reports the number of items in e.index. The items are then
    // extracted one by one into out-zel.
    HZIP hz = OpenZip(name.c_str(), nullptr);
    SetUnzipBaseDir(hz, out.c_str());
    ZIPENTRY e;
    GetZipItem(hz, -1, &e);
    const int n = e.index;
    for (int i = 0; i < n; ++i) {
      if (GetZipItem(hz, i, &e) != ZIPRES_SUCCESS || UnzipItem(hz, i, e.name) != ZIPRES_SUCCESS) {
        state.SkipWithError("extraction failed");
        // This break leaves only the item loop; the handle is still closed.
        break;
      }
    }
    CloseZipU(hz);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
}

void BM_UnzipExtractToFiles(benchmark::State& state) {
  const Corpus& c = corpus();
  if (!c.ok) {
    state.SkipWithError("zip and unzip are needed");
    return;
  }
  // -o overwrites files from the previous iteration without asking, and -q keeps unzip's listing
  // off the output.
  const std::string cmd = "unzip -qo '" + c.archive + "' -d '" + c.root + "/out-unzip'";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("unzip failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
}

void BM_ZelExtractToMemory(benchmark::State& state) {
  const Corpus& c = corpus();
  if (!c.ok) {
    state.SkipWithError("zip and unzip are needed");
    return;
  }
  const auto name = zel::text::utf8ToUtf16(c.archive);
  std::vector<char> buf(1 << 16);
  for (auto _ : state) {
    HZIP hz = OpenZip(name.c_str(), nullptr);
    ZIPENTRY e;
    GetZipItem(hz, -1, &e);
    const int n = e.index;
    for (int i = 0; i < n; ++i) {
      unsigned long r = ZIPRES_MORE_DATA;
      while (r == ZIPRES_MORE_DATA) r = UnzipItem(hz, i, buf.data(), static_cast<unsigned int>(buf.size()));
      if (r != ZIPRES_SUCCESS) {
        state.SkipWithError("extraction failed");
        break;
      }
    }
    CloseZipU(hz);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
}

}  // namespace

// Real time is needed because the unzip run does its work in a child process, which this process's
// CPU time would not count.
BENCHMARK(BM_ZelExtractToFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_UnzipExtractToFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_ZelExtractToMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

BENCHMARK_MAIN();
