// Windows side of os/mutex.h: a kernel mutex, which is recursive, reports an
// owner that ended while holding it (WAIT_ABANDONED) and refuses a release by
// a thread that does not own it (ERROR_NOT_OWNER) on its own. The record
// keeps the owner and its depth only to answer ownsMutex.
#include "os/mutex.h"

#include <atomic>
#include <new>

#include "os/syserror.h"
#include "os/winpath.h"

namespace zel {
namespace os {

struct SysMutex {
  HANDLE handle = nullptr;
  std::atomic<unsigned long> owner{0};  // thread id, 0 when free
  int depth = 0;
};

namespace {

void takeOwnership(SysMutex* m, bool abandoned) {
  const unsigned long self = GetCurrentThreadId();
  if (abandoned || m->owner.load(std::memory_order_relaxed) != self) m->depth = 0;
  ++m->depth;
  m->owner.store(self, std::memory_order_relaxed);
}

}  // namespace

SysMutex* createMutex() {
  SysMutex* m = new (std::nothrow) SysMutex;
  if (m == nullptr) {
    setLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  m->handle = CreateMutexW(nullptr, FALSE, nullptr);
  if (m->handle == nullptr) {
    const DWORD error = GetLastError();
    delete m;
    SetLastError(error);
    return nullptr;
  }
  return m;
}

bool destroyMutex(SysMutex* m) {
  if (m->owner.load(std::memory_order_relaxed) != 0) {
    // Held (by a live thread, or by one that ended holding it): a kernel
    // mutex would close anyway, the seam's contract keeps it.
    setLastError(ERROR_BUSY);
    return false;
  }
  if (!CloseHandle(m->handle)) return false;
  delete m;
  return true;
}

MutexWait acquireMutex(SysMutex* m, bool wait) {
  const DWORD rc = WaitForSingleObject(m->handle, wait ? INFINITE : 0);
  switch (rc) {
    case WAIT_OBJECT_0:
      takeOwnership(m, false);
      return MutexWait::Acquired;
    case WAIT_ABANDONED:
      takeOwnership(m, true);
      return MutexWait::Abandoned;
    case WAIT_TIMEOUT:
      return MutexWait::Busy;
    default:
      return MutexWait::Failed;
  }
}

bool releaseMutex(SysMutex* m) {
  if (!ownsMutex(m)) {
    setLastError(ERROR_NOT_OWNER);
    return false;
  }
  if (--m->depth == 0) m->owner.store(0, std::memory_order_relaxed);
  if (!ReleaseMutex(m->handle)) return false;
  return true;
}

bool ownsMutex(const SysMutex* m) { return m->owner.load(std::memory_order_relaxed) == GetCurrentThreadId(); }

}  // namespace os
}  // namespace zel
