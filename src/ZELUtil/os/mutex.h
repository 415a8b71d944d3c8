// A recursive lock owned by a thread, standing in for the system mutex object
// that the threading family's ZELMutex is built on.
//
// The lock is a recursive, robust pthread mutex: its owner may take it again
// and gives it back once per acquisition; a thread that ends while holding it
// hands it to the next acquirer with the Abandoned outcome (the lock is then
// held by that acquirer and usable again). A release by a thread that does not
// own the lock fails with EPERM and changes nothing. Failures leave the
// system's error code in lastError() (os/syserror.h).
#ifndef ZELUTIL_OS_MUTEX_H
#define ZELUTIL_OS_MUTEX_H

namespace zel {
namespace os {

struct SysMutex;

enum class MutexWait {
  Acquired,   // the caller now holds the lock one more time
  Abandoned,  // the previous owner ended while holding it; the caller holds it once
  Busy,       // another thread holds it (only without waiting)
  Failed,     // the wait itself failed; see lastError()
};

// Creates an unowned lock; null on failure.
SysMutex* createMutex();

// Destroys a lock that nobody holds. On failure returns false and leaves the
// lock in place.
bool destroyMutex(SysMutex* mutex);

// Takes the lock, waiting without limit when wait is true and not at all
// otherwise.
MutexWait acquireMutex(SysMutex* mutex, bool wait);

// Gives back one level of the caller's ownership; false (EPERM) when the
// caller does not own the lock.
bool releaseMutex(SysMutex* mutex);

// True when the calling thread holds the lock.
bool ownsMutex(const SysMutex* mutex);

}  // namespace os
}  // namespace zel

#endif  // ZELUTIL_OS_MUTEX_H
