// Recursive robust lock over pthread mutexes; see mutex.h.
//
// Besides the pthread mutex, the record keeps the owner's thread id and the
// depth of its ownership. Only the owner changes depth (after acquiring, before
// releasing); owner is atomic because other threads read it to refuse a release
// they have no right to, before the pthread mutex is ever touched.
#include "os/mutex.h"

#include <atomic>
#include <cerrno>
#include <new>

#include <pthread.h>

#include "os/syserror.h"
#include "os/thread.h"

namespace zel {
namespace os {

struct SysMutex {
  pthread_mutex_t mutex;
  std::atomic<unsigned long> owner{0};  // kernel thread id, 0 when free
  int depth = 0;
};

namespace {

// Called right after the pthread mutex was taken. A first acquisition starts a
// new depth: owner then still names no thread or a dead one, never the caller.
void takeOwnership(SysMutex* m, bool abandoned) {
  const unsigned long self = currentThreadId();
  if (abandoned || m->owner.load(std::memory_order_relaxed) != self) m->depth = 0;
  ++m->depth;
  m->owner.store(self, std::memory_order_relaxed);
}

}  // namespace

SysMutex* createMutex() {
  SysMutex* m = new (std::nothrow) SysMutex;
  if (m == nullptr) {
    setLastError(ENOMEM);
    return nullptr;
  }
  pthread_mutexattr_t attr;
  int rc = pthread_mutexattr_init(&attr);
  if (rc == 0) {
    rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    if (rc == 0) rc = pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    if (rc == 0) rc = pthread_mutex_init(&m->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
  }
  if (rc != 0) {
    delete m;
    setLastError(rc);
    return nullptr;
  }
  return m;
}

bool destroyMutex(SysMutex* m) {
  const int rc = pthread_mutex_destroy(&m->mutex);
  if (rc != 0) {
    setLastError(rc);
    return false;
  }
  delete m;
  return true;
}

MutexWait acquireMutex(SysMutex* m, bool wait) {
  const int rc = wait ? pthread_mutex_lock(&m->mutex) : pthread_mutex_trylock(&m->mutex);
  if (rc == 0) {
    takeOwnership(m, false);
    return MutexWait::Acquired;
  }
  if (rc == EOWNERDEAD) {
    // The dead owner's state is repaired so that the lock keeps working for
    // everyone after this acquirer.
    const int repaired = pthread_mutex_consistent(&m->mutex);
    if (repaired != 0) {
      pthread_mutex_unlock(&m->mutex);
      setLastError(repaired);
      return MutexWait::Failed;
    }
    takeOwnership(m, true);
    return MutexWait::Abandoned;
  }
  if (rc == EBUSY && !wait) return MutexWait::Busy;
  setLastError(rc);
  return MutexWait::Failed;
}

bool releaseMutex(SysMutex* m) {
  if (!ownsMutex(m)) {
    setLastError(EPERM);
    return false;
  }
  if (--m->depth == 0) m->owner.store(0, std::memory_order_relaxed);
  const int rc = pthread_mutex_unlock(&m->mutex);
  if (rc != 0) {
    setLastError(rc);
    return false;
  }
  return true;
}

bool ownsMutex(const SysMutex* m) {
  return m->owner.load(std::memory_order_relaxed) == currentThreadId();
}

}  // namespace os
}  // namespace zel
