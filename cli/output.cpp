// The named outputs of the zel commands; see output.h.
#include "output.h"

#include <cerrno>
#include <cstring>

#include "os/console.h"
#include "os/interrupt.h"
#include "os/target.h"

namespace zelcli {

// When open was never called or commit succeeded, fd_ and ticket_ are already -1 and temp_ is
// empty.
OutputFile::~OutputFile() { discard(); }

// Always returns false, so callers can write return fail(...).
bool OutputFile::fail(const std::string& what, int err) {
  error_ = what + " " + path_ + ": " + std::strerror(err);
  return false;
}

bool OutputFile::open(const std::string& path) {
  // A second open first drops whatever the previous one left.
  discard();
  path_ = path;
  error_.clear();
  through_ = false;
  zel::os::OutputTarget target;
  if (!zel::os::examineOutputTarget(path, &target)) return fail("cannot write", errno);
  target_ = target.path;
  switch (target.kind) {
    case zel::os::TargetKind::kFolder:
      return fail("cannot write", EISDIR);
    case zel::os::TargetKind::kThrough:
      fd_ = zel::os::openThrough(target.path);
      if (fd_ < 0) return fail("cannot write", errno);
      through_ = true;
      return true;
    case zel::os::TargetKind::kNew:
    case zel::os::TargetKind::kRegular: {
      // Created and registered with interrupts held back: an interrupt
      // removes the file, whenever it comes.
      zel::os::holdInterrupts();
      fd_ = zel::os::createReplacement(target, &temp_);
      // errno is saved before registerTemporary and releaseInterrupts can change it.
      const int e = errno;
      if (fd_ >= 0) ticket_ = zel::os::registerTemporary(temp_);
      zel::os::releaseInterrupts();
      if (fd_ < 0) return fail("cannot create a file beside", e);
      return true;
    }
  }
  // Reached only for a kind the switch does not list.
  return false;
}

std::FILE* OutputFile::stream() {
  // Once made, the stream owns fd_; commit and discard then close it through fclose, not
  // closeDescriptor.
  if (stream_ == nullptr && fd_ >= 0) stream_ = zel::os::streamOver(fd_);
  return stream_;
}

bool OutputFile::commit() {
  // Without a descriptor, an error left by open is kept; otherwise EBADF is reported.
  if (fd_ < 0) return error_.empty() ? fail("cannot write", EBADF) : false;
  if (stream_ != nullptr) {
    int e = 0;
    // The first error from fflush or fclose is the one reported.
    if (std::fflush(stream_) != 0) e = errno;
    if (std::fclose(stream_) != 0 && e == 0) e = errno;
    stream_ = nullptr;
    fd_ = -1;
    if (e != 0) {
      discard();
      return fail("cannot write", e);
    }
  } else {
    zel::os::closeDescriptor(fd_);
    fd_ = -1;
  }
  // Written through: there is no temporary to rename.
  if (temp_.empty()) return true;
  zel::os::OutputTarget target;
  target.path = target_;
  const bool renamed = zel::os::commitReplacement(temp_, target);
  // Saved before unregisterTemporary can change errno.
  const int e = errno;
  zel::os::unregisterTemporary(ticket_);
  ticket_ = -1;
  temp_.clear();
  return renamed || fail("cannot write", e);
}

void OutputFile::discard() {
  if (stream_ != nullptr) {
    std::fclose(stream_);  // what it still buffers is not wanted
    stream_ = nullptr;
    // fclose has already closed fd_, so it is only marked here and not closed again below.
    fd_ = -1;
  }
  if (fd_ >= 0) zel::os::closeDescriptor(fd_);
  fd_ = -1;
  zel::os::removeReplacement(temp_);
  zel::os::unregisterTemporary(ticket_);
  ticket_ = -1;
  temp_.clear();
}

}  // namespace zelcli
