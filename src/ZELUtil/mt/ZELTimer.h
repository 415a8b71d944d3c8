// ZELTimer: calls its owner back on a thread of its own, with a fixed pause
// after each call, until it is stopped; then tells the owner it has ended.
//
// Ownership: the owner creates the timer; start() creates the timer's thread;
// the thread deletes the timer when it ends, and itself with it. So after
// stop(), or after a start() that raised, the timer must not be used again.
// A timer that was never started is deleted by its creator.
#ifndef ZELUTIL_MT_ZELTIMER_H
#define ZELUTIL_MT_ZELTIMER_H

#include <atomic>

#include <zelUtil/mt/ZELThread.h>
#include <zelUtil/mt/ZELTimerOwner.h>

namespace zel {
namespace mt {

class ZELTimer {
 public:
  // The thread that runs the loop. It owns its timer and deletes it when the
  // thread object goes.
  class TimerThread : public ZELThread {
   public:
    explicit TimerThread(ZELTimer* timer);
    ~TimerThread() noexcept(false) override;

    // Ticks while the timer runs: onTimer() (exceptions dropped), then the
    // pause; the running flag is read once per tick, before the call. Then
    // endTimer() once; an exception from it reaches the thread's entry routine.
    void run() override;

   private:
    ZELTimer* timer_;
  };

  explicit ZELTimer(ZELTimerOwner* owner);
  virtual ~ZELTimer();

  // Starts the loop with a pause of interval ms after each tick (5 ms for 0 or
  // less). Raises ZELThreadSyscallException if the thread cannot be created;
  // the timer is gone by then.
  void start(int interval);

  // Ends the loop after the tick in progress; returns at once.
  void stop();

  ZELTimer(const ZELTimer&) = delete;
  ZELTimer& operator=(const ZELTimer&) = delete;

 private:
  TimerThread* thread_;
  ZELTimerOwner* owner_;
  int interval_;
  std::atomic<bool> running_;
};

}  // namespace mt
}  // namespace zel

#endif  // ZELUTIL_MT_ZELTIMER_H
