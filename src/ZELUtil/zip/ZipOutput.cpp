// The writer's four output kinds: see ZipOutput.h.
#include "zip/ZipOutput.h"

#include <algorithm>
#include <cstring>

#include <zelUtil/zip/ZipHandle.h>

#include "os/file.h"

namespace zel {
namespace zip {

namespace {

// A descriptor: a file the writer created (owned) or a caller's handle.
class FdOutput final : public ArchiveOutput {
 public:
  FdOutput(int fd, bool owned, bool canSeek, std::uint64_t baseOffset) : fd_(fd), owned_(owned) {
    canSeek_ = canSeek;
    baseOffset_ = baseOffset;
  }
  ~FdOutput() override { close(); }

  std::size_t write(const void* bytes, std::size_t count) override {
    if (fd_ < 0) return 0;
    return os::writeFile(fd_, bytes, count);
  }

  bool seek(std::uint64_t p) override {
    if (!canSeek_) {
      fail(ZIPRES_UNSEEKABLE);
      return false;
    }
    return os::seekFile(fd_, static_cast<std::int64_t>(baseOffset_ + p), os::SeekFrom::Begin) >= 0;
  }

  void close() override {
    if (owned_ && fd_ >= 0) os::closeFile(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool owned_;
};

// A block of fixed capacity: the caller's, or a shared mapping made here
// (mapped true), released on close.
class MemoryOutput final : public ArchiveOutput {
 public:
  MemoryOutput(unsigned char* block, std::uint64_t capacity, bool mapped)
      : block_(block), capacity_(capacity), mapped_(mapped) {
    canSeek_ = true;
  }
  ~MemoryOutput() override { close(); }

  std::size_t write(const void* bytes, std::size_t count) override {
    // The block never fills up completely: a write that would reach its last
    // byte is refused as a whole.
    if (block_ == nullptr || position_ + count >= capacity_) {
      fail(ZIPRES_MEMORY_SIZE);
      return 0;
    }
    std::memcpy(block_ + position_, bytes, count);
    position_ += count;
    end_ = std::max(end_, position_);
    return count;
  }

  bool seek(std::uint64_t p) override {
    if (p >= capacity_) {
      fail(ZIPRES_MEMORY_SIZE);
      return false;
    }
    position_ = p;
    return true;
  }

  void close() override {
    if (mapped_ && block_ != nullptr) os::unmapShared(block_, static_cast<std::size_t>(capacity_));
    if (mapped_) block_ = nullptr;
  }

  unsigned char* block() const override { return block_; }
  std::uint64_t used() const override { return end_; }

 private:
  unsigned char* block_;
  std::uint64_t capacity_;
  bool mapped_;
  std::uint64_t position_ = 0;
  std::uint64_t end_ = 0;  // bytes of the block in use
};

}  // namespace

std::unique_ptr<ArchiveOutput> createFileOutput(const std::string& path, unsigned long* result) {
  const int fd = path.empty() ? -1 : os::createFile(path);
  if (fd < 0) {
    *result = ZIPRES_OPEN_FILE;
    return nullptr;
  }
  *result = ZIPRES_SUCCESS;
  // A FIFO named as the archive is written as a pipe is.
  return std::unique_ptr<ArchiveOutput>(new FdOutput(fd, true, os::isSeekable(fd), 0));
}

std::unique_ptr<ArchiveOutput> createHandleOutput(int fd, unsigned long* result) {
  const std::int64_t position = fd >= 0 ? os::tellFile(fd) : -1;
  bool canSeek = position >= 0;
  std::uint64_t base = canSeek ? static_cast<std::uint64_t>(position) : 0;
  if (canSeek && !os::canWriteInPlace(fd)) {
    // An append-mode handle cannot patch headers, so it is written like a
    // pipe; its writes all land at the end, where the archive then starts.
    canSeek = false;
    const std::int64_t size = os::fileSize(fd);
    base = size > 0 ? static_cast<std::uint64_t>(size) : 0;
  }
  *result = ZIPRES_SUCCESS;
  return std::unique_ptr<ArchiveOutput>(new FdOutput(fd, false, canSeek, base));
}

std::unique_ptr<ArchiveOutput> createMemoryOutput(void* block, std::uint64_t capacity, unsigned long* result) {
  if (capacity == 0) {
    *result = ZIPRES_MEMORY_SIZE;
    return nullptr;
  }
  bool mapped = false;
  auto* p = static_cast<unsigned char*>(block);
  if (p == nullptr) {
    p = static_cast<unsigned char*>(os::mapShared(static_cast<std::size_t>(capacity)));
    if (p == nullptr) {
      *result = ZIPRES_ALLOCATE;
      return nullptr;
    }
    mapped = true;
  }
  *result = ZIPRES_SUCCESS;
  return std::unique_ptr<ArchiveOutput>(new MemoryOutput(p, capacity, mapped));
}

}  // namespace zip
}  // namespace zel
