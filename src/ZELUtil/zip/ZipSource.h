// Where a reader's archive bytes come from, read by absolute position so that
// the reader, its extraction workers and the AES key helper may read at once.
#ifndef ZELUTIL_ZIP_ZIPSOURCE_H
#define ZELUTIL_ZIP_ZIPSOURCE_H

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zel {
namespace zip {

// Where the archive's bytes come from: a file the reader opened (owned), a
// caller's descriptor (borrowed) or a caller's memory block (borrowed, read in
// place). Positions given to read() are absolute in the source; start() is
// where the archive begins (a handle's position at open, otherwise 0).
class ZipSource {
 public:
  static std::unique_ptr<ZipSource> fromMemory(const void* data, std::uint64_t length);
  // start and end are absolute positions in the descriptor, start <= end.
  static std::unique_ptr<ZipSource> fromFd(int fd, bool owned, std::uint64_t start, std::uint64_t end);
  ~ZipSource();
  ZipSource(const ZipSource&) = delete;
  ZipSource& operator=(const ZipSource&) = delete;

  // Reads up to n bytes at absolute position pos. Returns the count read,
  // smaller than n only where the source ends; -1 on a read error.
  long long read(std::uint64_t pos, void* buf, std::size_t n) const;
  bool readExact(std::uint64_t pos, void* buf, std::size_t n) const {
    return read(pos, buf, n) == static_cast<long long>(n);
  }

  std::uint64_t start() const { return start_; }
  std::uint64_t size() const { return end_ - start_; }

 private:
  ZipSource() = default;

  const unsigned char* data_ = nullptr;  // memory source, else null
  int fd_ = -1;
  bool owned_ = false;
  std::uint64_t start_ = 0;
  std::uint64_t end_ = 0;
};

}  // namespace zip
}  // namespace zel

#endif  // ZELUTIL_ZIP_ZIPSOURCE_H
