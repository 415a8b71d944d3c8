// ZELThread and ZELThreadControl over the platform's threads; see
// <zelUtil/mt/ZELThread.h>.
//
// References on a thread object during a start: start() holds one for its own
// duration and takes a second one for the new thread. The new thread's entry
// routine takes its own reference first and then drops the one start() took
// for it, so the object lives as long as either side needs it; whichever side
// drops the last reference deletes it.
#include <zelUtil/mt/ZELThread.h>

#include <functional>
#include <iostream>
#include <sstream>

#include <zelUtil/mt/ZELHandle.h>

#include "mt/MutexLock.h"
#include "os/clock.h"
#include "common/random/random.h"
#include "os/syserror.h"
#include "os/thread.h"

namespace zel {
namespace mt {

namespace {

os::SysThread* sys(void* handle) { return static_cast<os::SysThread*>(handle); }

// The routine every started thread runs; arg is the thread object.
void threadEntry(void* arg) {
  ZELThread* thread = static_cast<ZELThread*>(arg);
  ZELHandle<ZELThread> self(thread);
  rng::seedRandom(static_cast<std::uint32_t>(os::timeOfDayMillis()));
  thread->__decRef();  // the reference start() took for this thread
  try {
    self->run();
  } catch (const ZELException& e) {
    // The line is put together first and written in one piece, so that lines
    // of threads failing at the same moment do not interleave.
    std::ostringstream line;
    line << "ZELThread::run(): uncaught exception: " << e << '\n';
    std::cerr << line.str() << std::flush;
  } catch (...) {
    std::cerr << "ZELThread::run(): uncaught exception\n" << std::flush;
  }
  self->done();
}

}  // namespace

// ---- ZELThreadControl ---------------------------------------------------

ZELThreadControl::ZELThreadControl() : handle_(nullptr), id_(os::currentThreadId()) {}

ZELThreadControl::ZELThreadControl(void* handle, unsigned long id) : handle_(handle), id_(id) {}

bool ZELThreadControl::operator==(const ZELThreadControl& other) const { return id_ == other.id_; }

bool ZELThreadControl::operator!=(const ZELThreadControl& other) const { return id_ != other.id_; }

unsigned long ZELThreadControl::id() const { return id_; }

void ZELThreadControl::join() {
  if (handle_ == nullptr) throw ZELBadThreadControlException(__FILE__, __LINE__);
  if (!os::waitThread(sys(handle_))) {
    throw ZELThreadSyscallException(__FILE__, __LINE__, os::lastError());
  }
  detach();
}

void ZELThreadControl::detach() {
  if (handle_ == nullptr) throw ZELBadThreadControlException(__FILE__, __LINE__);
  if (!os::closeThread(sys(handle_))) {
    throw ZELThreadSyscallException(__FILE__, __LINE__, os::lastError());
  }
}

void ZELThreadControl::sleep(long ms) { os::sleepMillis(ms); }

void ZELThreadControl::yield() { os::yieldThread(); }

// ---- ZELThread ----------------------------------------------------------

ZELThread::ZELThread() : started_(false), running_(false), handle_(nullptr), id_(0) {}

ZELThread::~ZELThread() noexcept(false) {}

// stateMutex_ is held from before the system thread exists until both flags
// are set, so the new thread's final done() cannot clear running_ first.
ZELThreadControl ZELThread::start(unsigned int stackSize) {
  ZELHandle<ZELThread> keep(this);
  MutexLock hold(stateMutex_);
  if (started_) throw ZELThreadStartedException(__FILE__, __LINE__);
  __incRef();  // owned by the new thread from here on
  unsigned long id = 0;
  os::SysThread* created = os::createThread(stackSize, &threadEntry, this, &id);
  const int error = os::lastError();
  handle_ = created;
  id_ = id;
  if (created == nullptr) {
    __decRef();
    throw ZELThreadSyscallException(__FILE__, __LINE__, error);
  }
  started_ = true;
  running_ = true;
  return ZELThreadControl(handle_, id_);
}

ZELThreadControl ZELThread::getThreadControl() const {
  MutexLock hold(stateMutex_);
  if (!started_) throw ZELThreadNotStartedException(__FILE__, __LINE__);
  return ZELThreadControl(handle_, id_);
}

bool ZELThread::isAlive() const {
  MutexLock hold(stateMutex_);
  return running_;
}

void ZELThread::done() {
  MutexLock hold(stateMutex_);
  running_ = false;
}

bool ZELThread::operator==(const ZELThread& other) const { return this == &other; }

bool ZELThread::operator!=(const ZELThread& other) const { return this != &other; }

bool ZELThread::operator<(const ZELThread& other) const {
  return std::less<const ZELThread*>()(this, &other);
}

}  // namespace mt
}  // namespace zel
