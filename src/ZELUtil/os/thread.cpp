// System threads over pthreads; see thread.h.
//
// A pthread must be joined or detached exactly once, while a handle here can be
// waited on any number of times and closed once. The record therefore keeps
// whether the thread was joined: the first wait joins it, later waits return at
// once, and closing detaches a thread that was never joined.
//
// The thread id is the kernel's, which only the new thread can read; creation
// waits until the new thread has published it, so that the creator gets the id
// back together with the handle, as callers expect of thread creation.
#include "os/thread.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>

#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include "os/syserror.h"

namespace zel {
namespace os {

struct SysThread {
  pthread_t thread;
  std::mutex waitLock;  // serialises waits and the close
  bool joined = false;
};

namespace {

// Lives on the creator's stack until the new thread has published its id;
// the new thread touches it no more after that.
struct StartBlock {
  ThreadEntry entry;
  void* arg;
  std::mutex lock;
  std::condition_variable published;
  bool ready = false;
  unsigned long id = 0;
};

void* trampoline(void* p) {
  StartBlock* block = static_cast<StartBlock*>(p);
  const ThreadEntry entry = block->entry;
  void* const arg = block->arg;
  {
    std::lock_guard<std::mutex> hold(block->lock);
    block->id = currentThreadId();
    block->ready = true;
    block->published.notify_one();
  }
  entry(arg);
  return nullptr;
}

std::size_t usableStackSize(std::size_t requested) {
  const std::size_t minimum = static_cast<std::size_t>(PTHREAD_STACK_MIN);
  std::size_t size = requested < minimum ? minimum : requested;
  const long page = sysconf(_SC_PAGESIZE);
  if (page > 0) {
    const std::size_t p = static_cast<std::size_t>(page);
    size = (size + p - 1) / p * p;
  }
  return size;
}

}  // namespace

SysThread* createThread(std::size_t stackSize, ThreadEntry entry, void* arg, unsigned long* id) {
  *id = 0;
  SysThread* t = new (std::nothrow) SysThread;
  if (t == nullptr) {
    setLastError(ENOMEM);
    return nullptr;
  }
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) {
    delete t;
    setLastError(rc);
    return nullptr;
  }
  if (stackSize != 0) rc = pthread_attr_setstacksize(&attr, usableStackSize(stackSize));
  StartBlock block;
  block.entry = entry;
  block.arg = arg;
  if (rc == 0) rc = pthread_create(&t->thread, &attr, trampoline, &block);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete t;
    setLastError(rc);
    return nullptr;
  }
  std::unique_lock<std::mutex> hold(block.lock);
  block.published.wait(hold, [&] { return block.ready; });
  *id = block.id;
  return t;
}

bool waitThread(SysThread* t) {
  std::lock_guard<std::mutex> hold(t->waitLock);
  if (t->joined) return true;
  const int rc = pthread_join(t->thread, nullptr);
  if (rc != 0) {
    setLastError(rc);
    return false;
  }
  t->joined = true;
  return true;
}

bool closeThread(SysThread* t) {
  {
    std::lock_guard<std::mutex> hold(t->waitLock);
    if (!t->joined) {
      const int rc = pthread_detach(t->thread);
      if (rc != 0) {
        setLastError(rc);
        return false;
      }
    }
  }
  delete t;
  return true;
}

unsigned long currentThreadId() {
  thread_local const unsigned long id = static_cast<unsigned long>(gettid());
  return id;
}

void sleepMillis(long ms) {
  if (ms <= 0) {
    sched_yield();
    return;
  }
  struct timespec left;
  left.tv_sec = ms / 1000;
  left.tv_nsec = (ms % 1000) * 1000000L;
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void yieldThread() { sched_yield(); }

std::uint32_t currentProcessId() { return static_cast<std::uint32_t>(getpid()); }

}  // namespace os
}  // namespace zel
