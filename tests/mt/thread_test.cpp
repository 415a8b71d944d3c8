// Thread objects and controls: lifecycle, self-deletion, what escapes run(),
// joining and comparing.
#include <zelUtil/mt/ZELHandle.h>
#include <zelUtil/mt/ZELThread.h>

#include <atomic>
#include <functional>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "os/clock.h"
#include "common/random/random.h"

namespace zel {
namespace mt {
namespace {

// A thread whose body is a function; it raises *deleted when it goes.
class Probe : public ZELThread {
 public:
  // With no flag given, the destructor records nothing; the flag lets a test see when the thread
  // deletes its own object.
  explicit Probe(std::function<void()> body, std::atomic<bool>* deleted = nullptr)
      : body_(std::move(body)), deleted_(deleted) {}
  ~Probe() override {
    if (deleted_ != nullptr) deleted_->store(true);
  }
  void run() override { body_(); }

 private:
  std::function<void()> body_;
  std::atomic<bool>* deleted_;
};

TEST(Thread, LifecycleAndControls) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ZELThreadControl inside;
  // The body blocks on released, so the thread stays alive through the checks until
  // release.set_value(); it also records the default control as seen from inside run().
  ZELHandle<Probe> t(new Probe([&] {
    inside = ZELThreadControl();
    released.wait();
  }));
  EXPECT_FALSE(t->isAlive());
  EXPECT_THROW(t->getThreadControl(), ZELThreadNotStartedException);

  ZELThreadControl control = t->start(256 * 1024);
  EXPECT_TRUE(t->isAlive());
  EXPECT_TRUE(t->getThreadControl() == control);
  // A thread object starts only once: a second start() raises both while it runs and after it has
  // ended.
  EXPECT_THROW(t->start(0), ZELThreadStartedException);
  EXPECT_NE(control, ZELThreadControl());  // not the calling thread

  // This must come before join(), or join() would wait on a body that never returns.
  release.set_value();
  control.join();
  EXPECT_FALSE(t->isAlive());
  // Inside run(), a default-constructed control equals the control that start() returned.
  EXPECT_TRUE(inside == control);
  EXPECT_THROW(t->start(0), ZELThreadStartedException);
}

TEST(Thread, UnheldObjectDeletesItselfHeldOneSurvives) {
  std::atomic<bool> deleted{false};
  // Nothing holds this object, so it deletes itself once run() ends; join() returns only after
  // that.
  ZELThreadControl c = (new Probe([] {}, &deleted))->start(0);
  c.join();
  EXPECT_TRUE(deleted.load());

  deleted = false;
  {
    // The handle keeps the object past its thread's end; it goes only when the handle leaves
    // scope.
    ZELHandle<Probe> held(new Probe([] {}, &deleted));
    held->start(0).join();
    EXPECT_FALSE(deleted.load());
    EXPECT_FALSE(held->isAlive());
  }
  EXPECT_TRUE(deleted.load());
}

TEST(Thread, EscapingExceptionsGoToStandardError) {
  const struct {
    std::function<void()> body;
    std::string line;
  } cases[] = {
      {[] { throw ZELThreadStartedException("thread_site.cpp", 77); },
       "ZELThread::run(): uncaught exception: zel::mt::ZELThreadStartedException:thread_site.cpp:77\n"},
      {[] { throw ZELException(); }, "ZELThread::run(): uncaught exception: \n"},
      {[] { throw 42; }, "ZELThread::run(): uncaught exception\n"},
      {[] { ZELException("r.cpp", 5).ZELThrow(); }, "ZELThread::run(): uncaught exception\n"},
  };
  for (const auto& c : cases) {
    ZELHandle<Probe> t(new Probe(c.body));
    // The message is written on the new thread, so capture starts before start(), and join()
    // ensures it is written before the read.
    testing::internal::CaptureStderr();
    t->start(0).join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    EXPECT_FALSE(t->isAlive());
  }
}

TEST(Thread, JoinWaitsForRunAndBadControlsRefuse) {
  std::atomic<bool> finished{false};
  ZELThreadControl c = (new Probe([&] {
                          ZELThreadControl::sleep(50);
                          ZELThreadControl::yield();
                          finished = true;
                        }))->start(0);
  c.join();
  EXPECT_TRUE(finished.load());

  // A default-constructed control cannot be joined or detached here; both raise.
  ZELThreadControl none;
  EXPECT_THROW(none.join(), ZELBadThreadControlException);
  EXPECT_THROW(none.detach(), ZELBadThreadControlException);
}

TEST(Thread, DetachedThreadRunsOn) {
  std::atomic<bool> ran{false};
  (new Probe([&] { ran = true; }))->start(0).detach();
  while (!ran.load()) ZELThreadControl::sleep(1);
}

TEST(Thread, ControlsCompareByIdThreadsByAddress) {
  int a = 0;
  int b = 0;
  // Controls compare only by id; the pointer plays no part.
  EXPECT_TRUE(ZELThreadControl(&a, 5) == ZELThreadControl(&b, 5));
  EXPECT_TRUE(ZELThreadControl(&a, 5) != ZELThreadControl(&a, 6));
  EXPECT_EQ(ZELThreadControl(nullptr, 9).id(), 9ul);

  Probe first([] {});
  Probe second([] {});
  EXPECT_TRUE(first == first);
  EXPECT_TRUE(first != second);
  // Thread objects order and compare by their addresses.
  EXPECT_EQ(first < second, &first < &second);
  EXPECT_NE(first < second, second < first);
}

// The first value a thread draws comes from a seed taken between the caller's
// two clock readings.
TEST(Thread, NewThreadSeedsTheGeneratorFromTheClock) {
  const int before = os::timeOfDayMillis();
  int drawn = -1;
  int after = -1;
  (new Probe([&] {
    drawn = rng::nextRandom();
    after = os::timeOfDayMillis();
  }))->start(0).join();
  bool matched = false;
  // The loop wraps at 1000, so before 998 and after 2 try seeds 998, 999, 0, 1 and 2; each seed is
  // checked against the first draw on this thread.
  for (int ms = before;; ms = (ms + 1) % 1000) {
    rng::seedRandom(static_cast<std::uint32_t>(ms));
    if (rng::nextRandom() == drawn) matched = true;
    if (ms == after) break;
  }
  EXPECT_TRUE(matched) << "drew " << drawn << " between ms " << before << " and " << after;
}

}  // namespace
}  // namespace mt
}  // namespace zel
