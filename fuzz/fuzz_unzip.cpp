// Fuzz target for the ZIP reader: opens the input as an archive in memory
// (keyed with a fixed password so that encrypted items are decrypted too),
// lists every item, finds it again by name and extracts it into memory in
// small pieces. Output per input is capped, so a small input that claims
// gigabytes cannot stall the run.
#include <zelUtil/zip/ZipReader.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {
constexpr int kMaxItems = 64;
constexpr std::size_t kMaxOutput = 4u << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<std::uint8_t> archive(data, data + size);
  HZIP hz = OpenZip(archive.data(), static_cast<unsigned int>(archive.size()), "pw");
  if (hz == nullptr) return 0;
  ZIPENTRY e;
  GetZipItem(hz, -1, &e);
  const int count = e.index < kMaxItems ? e.index : kMaxItems;
  std::size_t produced = 0;
  std::vector<unsigned char> piece(4096);
  for (int i = 0; i < count && produced < kMaxOutput; ++i) {
    if (GetZipItem(hz, i, &e) != ZIPRES_SUCCESS) continue;
    int found = -1;
    FindZipItem(hz, e.name, (i & 1) != 0, &found, nullptr);
    unsigned long r = ZIPRES_MORE_DATA;
    while (r == ZIPRES_MORE_DATA && produced < kMaxOutput) {
      r = UnzipItem(hz, i, piece.data(), static_cast<unsigned int>(piece.size()));
      produced += piece.size();
    }
  }
  CloseZipU(hz);
  return 0;
}
