// ZELMutex over the platform's recursive lock; see <zelUtil/mt/ZELMutex.h>.
#include <zelUtil/mt/ZELMutex.h>

#include "os/mutex.h"
#include "os/syserror.h"

namespace zel {
namespace mt {

namespace {

os::SysMutex* sys(void* handle) { return static_cast<os::SysMutex*>(handle); }

}  // namespace

ZELMutex::ZELMutex() : handle_(nullptr), count_(0) {
  handle_ = os::createMutex();
  if (handle_ == nullptr) throw ZELThreadSyscallException(__FILE__, __LINE__, os::lastError());
}

ZELMutex::~ZELMutex() noexcept(false) {
  if (!os::destroyMutex(sys(handle_))) {
    throw ZELThreadSyscallException(__FILE__, __LINE__, os::lastError());
  }
}

void ZELMutex::lock() const {
  switch (os::acquireMutex(sys(handle_), true)) {
    case os::MutexWait::Acquired:
      ++count_;
      return;
    case os::MutexWait::Failed:
      throw ZELThreadSyscallException(__FILE__, __LINE__, os::lastError());
    default:
      // The previous owner ended while holding it: the caller holds it now,
      // reported as a failure rather than counted as its acquisition. The dead
      // owner's levels went with it; what remains is the caller's one level,
      // which its unlock() gives back, so the count is left at exactly that.
      count_ = 1;
      throw ZELThreadSyscallException(__FILE__, __LINE__, 0);
  }
}

// count_ belongs to the owner alone; a caller that does not own the mutex
// leaves it untouched, and the system refuses its release.
void ZELMutex::unlock() const {
  if (os::ownsMutex(sys(handle_))) --count_;
  if (!os::releaseMutex(sys(handle_))) {
    throw ZELThreadSyscallException(__FILE__, __LINE__, os::lastError());
  }
}

bool ZELMutex::tryLock() const {
  switch (os::acquireMutex(sys(handle_), false)) {
    case os::MutexWait::Acquired:
      break;
    case os::MutexWait::Abandoned:
      // Not an acquisition for the caller: the level the system handed over is
      // given back at once, so the mutex is not left held behind a false. The
      // dead owner's levels went with it, and so does its count.
      count_ = 0;
      os::releaseMutex(sys(handle_));
      return false;
    default:
      return false;
  }
  if (count_ == 1) {
    count_ = 2;
    unlock();
    throw ZELThreadLockedException(__FILE__, __LINE__);
  }
  ++count_;
  return true;
}

bool ZELMutex::willUnlock() const { return true; }

void ZELMutex::lock(LockState&) const { lock(); }

void ZELMutex::unlock(LockState&) const { unlock(); }

}  // namespace mt
}  // namespace zel
