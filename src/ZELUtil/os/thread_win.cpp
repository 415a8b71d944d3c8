// Windows side of os/thread.h: CreateThread handles, which may be waited on
// any number of times and are closed once, as the seam's contract says.
#include "os/thread.h"

#include <new>

#include "os/syserror.h"
#include "os/winpath.h"

namespace zel {
namespace os {

struct SysThread {
  HANDLE handle;
};

namespace {

struct StartBlock {
  ThreadEntry entry;
  void* arg;
};

DWORD WINAPI trampoline(void* p) {
  StartBlock* block = static_cast<StartBlock*>(p);
  const ThreadEntry entry = block->entry;
  void* const arg = block->arg;
  delete block;
  entry(arg);
  return 0;
}

}  // namespace

SysThread* createThread(std::size_t stackSize, ThreadEntry entry, void* arg, unsigned long* id) {
  *id = 0;
  SysThread* t = new (std::nothrow) SysThread;
  StartBlock* block = new (std::nothrow) StartBlock{entry, arg};
  if (t == nullptr || block == nullptr) {
    delete t;
    delete block;
    setLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  DWORD tid = 0;
  // The size is the stack's reservation; Windows rounds it up to its
  // allocation granularity and raises a small one to its minimum.
  t->handle = CreateThread(nullptr, stackSize, trampoline, block,
                           stackSize != 0 ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, &tid);
  if (t->handle == nullptr) {
    const DWORD error = GetLastError();
    delete t;
    delete block;
    SetLastError(error);
    return nullptr;
  }
  *id = tid;
  return t;
}

bool waitThread(SysThread* t) { return WaitForSingleObject(t->handle, INFINITE) == WAIT_OBJECT_0; }

bool closeThread(SysThread* t) {
  if (!CloseHandle(t->handle)) return false;
  delete t;
  return true;
}

unsigned long currentThreadId() { return GetCurrentThreadId(); }

void sleepMillis(long ms) {
  if (ms <= 0) {
    SwitchToThread();
    return;
  }
  Sleep(static_cast<DWORD>(ms));
}

void yieldThread() { SwitchToThread(); }

std::uint32_t currentProcessId() { return GetCurrentProcessId(); }

}  // namespace os
}  // namespace zel
