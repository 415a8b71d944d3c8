// Fuzz target for the ZIP reader: opens the input as an archive in memory
// (keyed with a fixed password so that encrypted items are decrypted too),
// lists every item (its name decoded in one of the code pages, whatever its
// method: stored, deflated, BZip2, LZMA, Zstandard, XZ), finds it again by
// name, checks it as a tester would, extracts it into memory in small pieces
// and to a file (or a link) under a scratch folder, and checks that nothing
// appears outside that folder's base. Output per input is capped, so a small
// input that claims gigabytes cannot stall the run.
#include <zelUtil/zip/ZipReader.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kMaxItems = 64;
constexpr std::size_t kMaxOutput = 4u << 20;

// The scratch folder of this process: base/ receives the items, and the
// folder itself must hold nothing else afterwards.
struct Scratch {
  fs::path root;
  fs::path base;
  std::u16string baseUtf16;
  Scratch() {
    std::random_device random;
    root = fs::temp_directory_path() / ("zel-fuzz-unzip-" + std::to_string(random()));
    base = root / "base";
    for (char c : base.string()) baseUtf16.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

const unsigned short* u16(const std::u16string& s) { return reinterpret_cast<const unsigned short*>(s.c_str()); }

// True when something other than the base folder sits in the scratch root.
bool strayOutput(const Scratch& s) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(s.root, ec)) {
    if (entry.path() != s.base) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  Scratch& s = scratch();
  std::error_code ec;
  fs::create_directories(s.base, ec);

  std::vector<std::uint8_t> archive(data, data + size);
  HZIP hz = OpenZip(archive.data(), static_cast<unsigned int>(archive.size()), "pw");
  if (hz == nullptr) return 0;
  SetUnzipBaseDir(hz, u16(s.baseUtf16));
  // Names are read in each code page in turn (UTF-8 or 437, 437, GBK), and
  // stored links are restored where they stay inside.
  static const unsigned kCodePages[3] = {65001, 437, 936};
  SetUnzipNameCodePage(hz, kCodePages[size % 3]);
  SetUnzipLinks(hz, true);
  ZIPENTRY e;
  GetZipItem(hz, -1, &e);
  const int count = e.index < kMaxItems ? e.index : kMaxItems;
  std::size_t produced = 0;
  std::vector<unsigned char> piece(4096);
  for (int i = 0; i < count && produced < kMaxOutput; ++i) {
    ZIPITEMINFO info;
    GetZipItemInfo(hz, i, &info);
    CheckUnzipItem(hz, i, info.name);
    if (GetZipItem(hz, i, &e) != ZIPRES_SUCCESS) continue;
    int found = -1;
    FindZipItem(hz, e.name, (i & 1) != 0, &found, nullptr);
    unsigned long r = ZIPRES_MORE_DATA;
    while (r == ZIPRES_MORE_DATA && produced < kMaxOutput) {
      r = UnzipItem(hz, i, piece.data(), static_cast<unsigned int>(piece.size()));
      produced += piece.size();
    }
    // To a file as well, within what is left of the cap (the directory's
    // size bounds what extraction writes).
    if (static_cast<std::size_t>(e.uncompressedSize) <= kMaxOutput - std::min(produced, kMaxOutput)) {
      produced += e.uncompressedSize;
      UnzipItem(hz, i, e.name);
    }
  }
  CloseZipU(hz);
  if (strayOutput(s)) std::abort();
  fs::remove_all(s.base, ec);
  return 0;
}
