// POSIX side of os/interrupt.h.
//
// The handler may run on any thread while another registers or unregisters.
// A slot holds a path it owns (malloc'd). The handler counts itself in before
// it reads any slot; unregisterTemporary empties the slot first and frees the
// path only when no handler has counted itself in, so a handler never reads
// freed memory (with sequentially consistent atomics, a handler that counted
// in after the check sees the slot already empty).
#include "os/interrupt.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace zel {
namespace os {

namespace {

constexpr int kSlots = 64;
std::atomic<char*> g_slots[kSlots];
std::atomic<int> g_handlers{0};
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

thread_local sigset_t t_held;

void onInterrupt(int sig) {
  g_handlers.fetch_add(1);
  for (std::atomic<char*>& slot : g_slots) {
    if (const char* path = slot.load()) ::unlink(path);
  }
  // End by the signal itself, with its default action.
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);  // not reached unless the signal could not end the process
}

}  // namespace

void installInterruptCleanup() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  for (int s : kSignals) sigaddset(&sa.sa_mask, s);  // one cleanup at a time
  for (int s : kSignals) {
    struct sigaction old;
    if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(s, &sa, nullptr);
  }
}

int registerTemporary(const std::string& path) {
  char* copy = static_cast<char*>(std::malloc(path.size() + 1));
  if (copy == nullptr) return -1;
  std::memcpy(copy, path.c_str(), path.size() + 1);
  for (int i = 0; i < kSlots; ++i) {
    char* expected = nullptr;
    if (g_slots[i].compare_exchange_strong(expected, copy)) return i;
  }
  std::free(copy);
  return -1;
}

void unregisterTemporary(int ticket) {
  if (ticket < 0 || ticket >= kSlots) return;
  char* path = g_slots[ticket].exchange(nullptr);
  // A handler already running may still be reading it: the process is
  // ending then, and the copy is left to it.
  if (g_handlers.load() == 0) std::free(path);
}

void holdInterrupts() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kSignals) sigaddset(&set, s);
  ::pthread_sigmask(SIG_BLOCK, &set, &t_held);
}

void releaseInterrupts() { ::pthread_sigmask(SIG_SETMASK, &t_held, nullptr); }

}  // namespace os
}  // namespace zel
