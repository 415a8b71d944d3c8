// The internal timer: pause after each tick, dropped tick failures, and the
// single endTimer call after stop().
#include "mt/ZELTimer.h"

#include <chrono>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "os/thread.h"

namespace zel {
namespace mt {
namespace {

using Clock = std::chrono::steady_clock;

// Polls flag: a timer's thread is never joined, and a plain atomic store is the
// one signal after which it touches nothing of the test's.
void waitFor(const std::atomic<bool>& flag) {
  while (!flag.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Records the start of every tick and the end; can be told to raise in onTimer.
class Recorder : public ZELTimerOwner {
 public:
  explicit Recorder(bool raise = false) : raise_(raise) {}

  void onTimer() override {
    {
      std::lock_guard<std::mutex> hold(lock_);
      ticks_.push_back(Clock::now());
      if (ticks_.size() == 3) third_ = true;
    }
    if (raise_) throw 1;
  }

  void endTimer() override {
    {
      std::lock_guard<std::mutex> hold(lock_);
      ++ends_;
      endThread_ = os::currentThreadId();
    }
    ended_ = true;
  }

  void waitForThirdTick() { waitFor(third_); }
  void waitForEnd() { waitFor(ended_); }

  std::vector<Clock::time_point> ticks() {
    std::lock_guard<std::mutex> hold(lock_);
    return ticks_;
  }
  int ends() {
    std::lock_guard<std::mutex> hold(lock_);
    return ends_;
  }
  unsigned long endThread() {
    std::lock_guard<std::mutex> hold(lock_);
    return endThread_;
  }

 private:
  bool raise_;
  std::mutex lock_;
  std::vector<Clock::time_point> ticks_;
  int ends_ = 0;
  unsigned long endThread_ = 0;
  std::atomic<bool> third_{false};
  std::atomic<bool> ended_{false};
};

TEST(Timer, PausesAfterEveryTick) {
  const struct {
    int interval;
    int pause;
  } cases[] = {{0, 5}, {-20, 5}, {100, 100}};
  for (const auto& c : cases) {
    Recorder owner;
    ZELTimer* timer = new ZELTimer(&owner);
    timer->start(c.interval);
    owner.waitForThirdTick();
    timer->stop();
    owner.waitForEnd();
    const std::vector<Clock::time_point> ticks = owner.ticks();
    for (size_t i = 1; i < ticks.size(); ++i) {
      EXPECT_GE(ticks[i] - ticks[i - 1], std::chrono::milliseconds(c.pause))
          << "interval " << c.interval << ", tick " << i;
    }
  }
}

TEST(Timer, StopEndsOnceOnTheTimersThreadEvenWhenTicksRaise) {
  Recorder owner(/*raise=*/true);
  ZELTimer* timer = new ZELTimer(&owner);
  timer->start(1);
  owner.waitForThirdTick();  // raising ticks did not stop it
  timer->stop();
  const size_t atStop = owner.ticks().size();
  owner.waitForEnd();
  EXPECT_LE(owner.ticks().size(), atStop + 1);
  EXPECT_EQ(owner.ends(), 1);
  EXPECT_NE(owner.endThread(), os::currentThreadId());
}

// An owner that ends itself in endTimer, as the job executers do.
class SelfEnding : public ZELTimerOwner {
 public:
  explicit SelfEnding(std::atomic<bool>* gone) : gone_(gone) {}
  ~SelfEnding() override { gone_->store(true); }
  void onTimer() override {}
  void endTimer() override { delete this; }

 private:
  std::atomic<bool>* gone_;
};

TEST(Timer, OwnerMayDeleteItselfInEndTimer) {
  std::atomic<bool> gone{false};
  SelfEnding* owner = new SelfEnding(&gone);
  ZELTimer* timer = new ZELTimer(owner);
  timer->start(5);
  timer->stop();
  waitFor(gone);
}

TEST(Timer, NeverStartedTimerBelongsToItsCreator) {
  Recorder owner;
  delete new ZELTimer(&owner);
  EXPECT_EQ(owner.ends(), 0);
}

}  // namespace
}  // namespace mt
}  // namespace zel
