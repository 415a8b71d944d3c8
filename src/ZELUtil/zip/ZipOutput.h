// Where a writer's archive goes: a file the writer created, a caller's handle,
// a caller's memory block, or a shared block the writer mapped. All four sit
// behind one interface, so the writer never asks which one it has.
//
// Positions given to seek() are archive-relative; baseOffset() is where the
// archive starts in a caller's handle, and every offset recorded in the
// archive is baseOffset() + an archive position. error() is sticky: the first
// failure that leaves the output unusable for the rest of the archive (a full
// memory block, a seek on an unseekable output) is kept and never cleared.
// A short write to a file or handle is only reported by the count returned.
#ifndef ZELUTIL_ZIP_ZIPOUTPUT_H
#define ZELUTIL_ZIP_ZIPOUTPUT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zel {
namespace zip {

class ArchiveOutput {
 public:
  virtual ~ArchiveOutput() = default;

  // Writes count bytes at the current position; returns the count accepted.
  virtual std::size_t write(const void* bytes, std::size_t count) = 0;
  // Moves to archive position p. False (and error() set where the output
  // can never seek) on failure.
  virtual bool seek(std::uint64_t p) = 0;
  // Releases what the output owns (file, mapping); later writes fail.
  virtual void close() {}

  // The archive's bytes when it lives in memory (null otherwise) and how
  // many of them are in use.
  virtual unsigned char* block() const { return nullptr; }
  virtual std::uint64_t used() const { return 0; }

  bool canSeek() const { return canSeek_; }
  std::uint64_t baseOffset() const { return baseOffset_; }
  unsigned long error() const { return error_; }

 protected:
  void fail(unsigned long code) {
    if (error_ == 0) error_ = code;
  }

  bool canSeek_ = false;
  std::uint64_t baseOffset_ = 0;

 private:
  unsigned long error_ = 0;
};

// Each returns the output, or null with *result set to the failure.
// A new file (an existing one is truncated), held exclusively.
std::unique_ptr<ArchiveOutput> createFileOutput(const std::string& path, unsigned long* result);
// A caller's descriptor, written from its current position; never closed.
std::unique_ptr<ArchiveOutput> createHandleOutput(int fd, unsigned long* result);
// A caller's block of capacity bytes, or with block null a shared mapping of
// that size made here. The archive never grows past capacity - 1 bytes.
std::unique_ptr<ArchiveOutput> createMemoryOutput(void* block, std::uint64_t capacity, unsigned long* result);

}  // namespace zip
}  // namespace zel

#endif  // ZELUTIL_ZIP_ZIPOUTPUT_H
