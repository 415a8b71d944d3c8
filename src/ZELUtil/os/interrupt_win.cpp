// Windows side of os/interrupt.h: a console control handler (Ctrl-C,
// Ctrl-Break, the console closing) removes the registered files and lets the
// default handler end the process. The handler runs on a thread of its own,
// so holding interrupts back is not needed around a registration.
#include "os/interrupt.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "os/winpath.h"

namespace zel {
namespace os {

namespace {

constexpr int kSlots = 64;
std::atomic<wchar_t*> g_slots[kSlots];
std::atomic<int> g_handlers{0};

BOOL WINAPI onControl(DWORD) {
  g_handlers.fetch_add(1);
  for (std::atomic<wchar_t*>& slot : g_slots) {
    if (const wchar_t* path = slot.load()) DeleteFileW(path);
  }
  return FALSE;  // the default handler ends the process
}

}  // namespace

void installInterruptCleanup() { SetConsoleCtrlHandler(onControl, TRUE); }

int registerTemporary(const std::string& path) {
  std::wstring w;
  if (!win::widePath(path, &w)) return -1;
  auto* copy = static_cast<wchar_t*>(std::malloc((w.size() + 1) * sizeof(wchar_t)));
  if (copy == nullptr) return -1;
  std::memcpy(copy, w.c_str(), (w.size() + 1) * sizeof(wchar_t));
  for (int i = 0; i < kSlots; ++i) {
    wchar_t* expected = nullptr;
    if (g_slots[i].compare_exchange_strong(expected, copy)) return i;
  }
  std::free(copy);
  return -1;
}

void unregisterTemporary(int ticket) {
  if (ticket < 0 || ticket >= kSlots) return;
  wchar_t* path = g_slots[ticket].exchange(nullptr);
  if (g_handlers.load() == 0) std::free(path);
}

void holdInterrupts() {}
void releaseInterrupts() {}

}  // namespace os
}  // namespace zel
