// Threads of the threading family: ZELThreadControl names a system thread and
// can wait for it or let it go; ZELThread is the base of every thread object.
//
// A derived class supplies run(); start() runs it on a new system thread. The
// thread object is reference-counted and the running thread holds a reference
// on it, so an object that nobody else holds deletes itself, on its own
// thread, when run() has returned. Keep a ZELHandle on it (or set no-delete)
// to use it after start(). An exception escaping run() is written to standard
// error and goes no further. Each new thread seeds the library's random
// generator with the millisecond of the time of day before run().
#ifndef ZELUTIL_MT_ZELTHREAD_H
#define ZELUTIL_MT_ZELTHREAD_H

#include <zelUtil/zelExport.h>
#include <zelUtil/mt/ZELException.h>
#include <zelUtil/mt/ZELMutex.h>
#include <zelUtil/mt/ZELShared.h>

namespace zel {
namespace mt {

// A copyable value naming a system thread: its handle (null for a control that
// only names a thread) and its id. Controls compare by id alone. The handle is
// released only by join() or detach(); after either, neither this control nor
// any copy of it may be joined or detached again.
class ZEL_API ZELThreadControl {
 public:
  // Names the calling thread; it has no handle.
  ZELThreadControl();
  // On this platform, handle is the record the platform's thread creation gave
  // back, and id the kernel thread id.
  ZELThreadControl(void* handle, unsigned long id);

  bool operator==(const ZELThreadControl& other) const;
  bool operator!=(const ZELThreadControl& other) const;

  unsigned long id() const;

  // Waits until the thread has ended, then releases the handle.
  // ZELBadThreadControlException without a handle; ZELThreadSyscallException
  // if the wait or the release fails.
  void join();
  // Releases the handle without waiting; the thread runs on.
  void detach();

  static void sleep(long ms);
  static void yield();

 private:
  void* handle_;
  unsigned long id_;
};

class ZEL_API ZELThread : virtual public ZELShared {
 public:
  ZELThread();
  // Does not release the system thread's handle.
  virtual ~ZELThread() noexcept(false);

  // The body of the thread.
  virtual void run() = 0;

  // Runs run() on a new system thread with a stack of stackSize bytes (0: the
  // default) and returns its control. ZELThreadStartedException if this object
  // was started before; ZELThreadSyscallException if the system thread cannot
  // be created (the object then stays new and may be started again).
  ZELThreadControl start(unsigned int stackSize);

  // The control of the started thread; ZELThreadNotStartedException before
  // the first start.
  ZELThreadControl getThreadControl() const;

  // True from a successful start() until done() after run() has returned.
  bool isAlive() const;

  // Marks the thread finished; the thread itself calls it after run().
  void done();

  // Thread objects compare by address.
  bool operator==(const ZELThread& other) const;
  bool operator!=(const ZELThread& other) const;
  bool operator<(const ZELThread& other) const;

 private:
  ZELMutex stateMutex_;  // guards the four fields below
  bool started_;
  bool running_;
  void* handle_;
  unsigned long id_;
};

}  // namespace mt
}  // namespace zel

#endif  // ZELUTIL_MT_ZELTHREAD_H
