// The archive source: a descriptor read with positional reads, or a block of
// the caller's memory read in place.
#include "zip/ZipSource.h"

#include <cstring>

#include "os/file.h"

namespace zel {
namespace zip {

std::unique_ptr<ZipSource> ZipSource::fromMemory(const void* data, std::uint64_t length) {
  std::unique_ptr<ZipSource> s(new ZipSource());
  s->data_ = static_cast<const unsigned char*>(data);
  s->end_ = length;
  return s;
}

std::unique_ptr<ZipSource> ZipSource::fromFd(int fd, bool owned, std::uint64_t start, std::uint64_t end) {
  std::unique_ptr<ZipSource> s(new ZipSource());
  s->fd_ = fd;
  s->owned_ = owned;
  s->start_ = start;
  s->end_ = end;
  return s;
}

ZipSource::~ZipSource() {
  if (owned_) os::closeFile(fd_);
}

long long ZipSource::read(std::uint64_t pos, void* buf, std::size_t n) const {
  // An empty item may come with no buffer at all; nothing is read for it.
  if (n == 0) return 0;
  if (data_ == nullptr) return os::readFileAt(fd_, pos, buf, n);
  if (pos >= end_) return 0;
  const std::uint64_t avail = end_ - pos;
  const std::size_t count = avail < n ? static_cast<std::size_t>(avail) : n;
  std::memcpy(buf, data_ + pos, count);
  return static_cast<long long>(count);
}

}  // namespace zip
}  // namespace zel
