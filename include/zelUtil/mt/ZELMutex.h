// ZELMutex: a recursive lock owned by a thread.
//
// The owning thread may lock it again and must unlock it once per lock. The
// object counts the acquisitions made through it; that count decides tryLock's
// one special rule: a thread that already holds the mutex exactly once gets a
// ZELThreadLockedException from tryLock instead of a second level. All
// operations are const, so a const object can guard the state it sits beside.
// Failed system calls raise ZELThreadSyscallException; so can the destructor.
#ifndef ZELUTIL_MT_ZELMUTEX_H
#define ZELUTIL_MT_ZELMUTEX_H

#include <zelUtil/zelExport.h>
#include <zelUtil/mt/ZELException.h>

namespace zel {
namespace mt {

class ZEL_API ZELMutex {
 public:
  // Record type of the private lock(LockState&)/unlock(LockState&) pair.
  struct LockState {};

  ZELMutex();
  // Must not run while any thread holds the mutex.
  ~ZELMutex() noexcept(false);

  // Waits without limit. Raises ZELThreadSyscallException with the system
  // error if the wait fails, and with error 0 if the previous owner ended
  // while holding the mutex; the caller then holds it once (whatever levels
  // the dead owner held are forgotten) and gives it back with one unlock().
  void lock() const;

  // Gives back one level. Raises ZELThreadSyscallException with the system's
  // code when the caller does not own the mutex.
  void unlock() const;

  // Takes the mutex without waiting if it is free or the caller holds it
  // already: false if another thread holds it; true after taking it, except
  // that a caller holding it exactly once gets ZELThreadLockedException (and
  // still holds it once).
  bool tryLock() const;

  // Always true.
  bool willUnlock() const;

  ZELMutex(const ZELMutex&) = delete;
  ZELMutex& operator=(const ZELMutex&) = delete;

 private:
  void lock(LockState& state) const;
  void unlock(LockState& state) const;

  mutable void* handle_;
  // Acquisitions through this object not yet released; changed only by the
  // owning thread, after acquiring and before releasing.
  mutable int count_;
};

}  // namespace mt
}  // namespace zel

#endif  // ZELUTIL_MT_ZELMUTEX_H
