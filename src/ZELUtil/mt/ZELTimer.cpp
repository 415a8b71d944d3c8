// The timer and its thread; see ZELTimer.h. Also the do-nothing members of
// ZELTimerOwner.
#include "mt/ZELTimer.h"

namespace zel {
namespace mt {

// ---- ZELTimerOwner ------------------------------------------------------

ZELTimerOwner::ZELTimerOwner() {}

ZELTimerOwner::ZELTimerOwner(const ZELTimerOwner&) {}

ZELTimerOwner& ZELTimerOwner::operator=(const ZELTimerOwner&) { return *this; }

ZELTimerOwner::~ZELTimerOwner() {}

// ---- ZELTimer::TimerThread ----------------------------------------------

ZELTimer::TimerThread::TimerThread(ZELTimer* timer) : timer_(timer) {}

ZELTimer::TimerThread::~TimerThread() noexcept(false) { delete timer_; }

void ZELTimer::TimerThread::run() {
  if (timer_ == nullptr) return;
  while (timer_->running_.load()) {
    try {
      timer_->owner_->onTimer();
    } catch (...) {
      // A failing tick is dropped; the timer keeps its pace.
    }
    ZELThreadControl::sleep(timer_->interval_);
  }
  timer_->owner_->endTimer();
}

// ---- ZELTimer -----------------------------------------------------------

ZELTimer::ZELTimer(ZELTimerOwner* owner)
    : thread_(nullptr), owner_(owner), interval_(0), running_(false) {}

ZELTimer::~ZELTimer() {}

// The thread's handle is released as soon as the thread runs: nobody ever
// waits for a timer's thread, and a handle kept open would hold the ended
// thread's resources for the life of the process.
void ZELTimer::start(int interval) {
  thread_ = new TimerThread(this);
  interval_ = interval > 0 ? interval : 5;
  running_.store(true);
  ZELThreadControl control = thread_->start(0);
  control.detach();
}

void ZELTimer::stop() { running_.store(false); }

}  // namespace mt
}  // namespace zel
