// A scope that holds a ZELMutex: locks it on entry and unlocks it on every way
// out, so code between may raise.
#ifndef ZELUTIL_MT_MUTEXLOCK_H
#define ZELUTIL_MT_MUTEXLOCK_H

#include <zelUtil/mt/ZELMutex.h>

namespace zel {
namespace mt {

class MutexLock {
 public:
  explicit MutexLock(const ZELMutex& mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() noexcept(false) { mutex_.unlock(); }

  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  const ZELMutex& mutex_;
};

}  // namespace mt
}  // namespace zel

#endif  // ZELUTIL_MT_MUTEXLOCK_H
