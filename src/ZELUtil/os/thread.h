// System threads for the threading family: creation with a chosen stack size,
// a handle that can be waited on and released, the kernel thread id, sleeping
// and yielding.
//
// A handle (SysThread*) stays valid until closeThread(). Waiting on it does not
// release it, and releasing it without waiting lets the thread run on to its
// end. Every created thread's handle must be closed exactly once, or the
// thread's resources are kept after it ends. Failures leave the system's error
// code in lastError() (os/syserror.h).
#ifndef ZELUTIL_OS_THREAD_H
#define ZELUTIL_OS_THREAD_H

#include <cstddef>
#include <cstdint>

namespace zel {
namespace os {

struct SysThread;

using ThreadEntry = void (*)(void* arg);

// Starts entry(arg) on a new thread with a stack of stackSize bytes (0: the
// process default; small sizes are raised to the system's minimum). On success
// stores the new thread's id in *id before returning; the thread may already
// be running. Returns null on failure, with *id set to 0.
SysThread* createThread(std::size_t stackSize, ThreadEntry entry, void* arg, unsigned long* id);

// Waits without limit until the thread has ended; the handle stays open.
bool waitThread(SysThread* thread);

// Releases the handle; a thread still running goes on running.
bool closeThread(SysThread* thread);

// The kernel thread id of the calling thread.
unsigned long currentThreadId();

// Suspends the calling thread for ms milliseconds; 0 or less only yields.
void sleepMillis(long ms);

// Gives up the rest of the calling thread's time slice.
void yieldThread();

// The process id; with tickCount (os/clock.h) it makes a seed that differs
// between processes started in the same millisecond.
std::uint32_t currentProcessId();

}  // namespace os
}  // namespace zel

#endif  // ZELUTIL_OS_THREAD_H
