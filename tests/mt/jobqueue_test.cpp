// The job queue: executer bounds, first-in-first-out order and pacing, job
// ownership, failing jobs, job numbers, destruction while executers are busy
// and from a job of the queue, and the promise of close().
#include <zelUtil/mt/ZELJobQueue.h>
#include <zelUtil/mt/ZELThread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zel {
namespace mt {
namespace {

using Clock = std::chrono::steady_clock;

void waitUntil(const std::function<bool()>& done) {
  while (!done()) ZELThreadControl::sleep(2);
}

// A job whose work is a function; it raises *deleted when it goes.
class FnJob : public ZELJob {
 public:
  explicit FnJob(std::function<void(FnJob&)> work, std::atomic<bool>* deleted = nullptr)
      : work_(std::move(work)), deleted_(deleted) {}
  ~FnJob() override {
    if (deleted_ != nullptr) deleted_->store(true);
  }
  void execute() override { work_(*this); }

 private:
  std::function<void(FnJob&)> work_;
  std::atomic<bool>* deleted_;
};

// How many executers a queue runs: k+1 jobs that hold their executer until
// released; exactly k of them start. (Waiting for a k+1th start that must not
// come only lengthens the test, it cannot fail a sound queue.)
int runningExecuters(ZELMTJobQueue& q, int expected) {
  std::atomic<int> started{0};
  std::atomic<bool> open{false};
  std::atomic<int> finished{0};
  for (int i = 0; i <= expected; ++i) {
    q.addJob(new FnJob([&](FnJob&) {
      ++started;
      waitUntil([&] { return open.load(); });
      ++finished;
    }));
  }
  waitUntil([&] { return started.load() >= expected; });
  ZELThreadControl::sleep(250);
  const int seen = started.load();
  open = true;
  waitUntil([&] { return finished.load() == expected + 1; });
  return seen;
}

TEST(JobQueue, ExecuterBounds) {
  const struct {
    unsigned int set;
    unsigned int got;
  } bounds[] = {{0, 1}, {11, 10}, {7, 7}, {1, 1}, {10, 10}};
  {
    ZELMTJobQueue q;
    EXPECT_EQ(q.getMaxExecuter(), 5u);
    for (const auto& b : bounds) {
      q.setMaxExecuter(b.set);
      EXPECT_EQ(q.getMaxExecuter(), b.got) << b.set;
    }
  }

  ZELMTJobQueue q;
  for (int i = 0; i < 5; ++i) q.addJobExectuer();  // the fifth finds the bound
  EXPECT_EQ(runningExecuters(q, 5), 5);

  q.setMaxExecuter(1);  // a lower bound stops nobody
  q.removeAJobExectuer();
  q.removeAJobExectuer();
  ZELThreadControl::sleep(150);  // let the stopped ones finish their tick
  EXPECT_EQ(runningExecuters(q, 3), 3);

  q.removeAJobExectuer();
  q.removeAJobExectuer();
  q.removeAJobExectuer();  // the last one stays
  ZELThreadControl::sleep(150);
  EXPECT_EQ(runningExecuters(q, 1), 1);
}

struct JobRun {
  int tag;
  Clock::time_point start;
  Clock::time_point end;
};

TEST(JobQueue, FirstInFirstOutWithAPauseBetweenJobs) {
  std::mutex lock;
  std::vector<JobRun> runs;
  std::vector<FnJob*> jobs;
  ZELMTJobQueue q;
  const int priorities[] = {3, 1, 2};
  for (int tag = 0; tag < 3; ++tag) {
    FnJob* job = new FnJob([&, tag](FnJob&) {
      const Clock::time_point start = Clock::now();
      ZELThreadControl::sleep(10);
      std::lock_guard<std::mutex> hold(lock);
      runs.push_back({tag, start, Clock::now()});
    });
    job->setPriority(priorities[tag]);
    job->setAutoDelete(false);
    jobs.push_back(job);
  }
  for (FnJob* job : jobs) q.addJob(job);
  waitUntil([&] { return jobs.back()->getComplete(); });

  std::lock_guard<std::mutex> hold(lock);
  ASSERT_EQ(runs.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(runs[i].tag, i);
  for (int i = 1; i < 3; ++i) {
    EXPECT_GE(runs[i].start - runs[i - 1].end, std::chrono::milliseconds(100)) << i;
  }
  for (FnJob* job : jobs) {
    EXPECT_TRUE(job->getComplete());
    delete job;
  }
}

TEST(JobQueue, CountsOnlyWaitingJobs) {
  ZELMTJobQueue q;
  std::atomic<bool> firstStarted{false};
  std::atomic<bool> open{false};
  q.addJob(new FnJob([&](FnJob&) {
    firstStarted = true;
    waitUntil([&] { return open.load(); });
  }));
  waitUntil([&] { return firstStarted.load(); });
  EXPECT_EQ(q.getJobCount(), 0u);

  std::atomic<int> countSeenBySecond{-1};
  FnJob* second = new FnJob([&](FnJob&) { countSeenBySecond = static_cast<int>(q.getJobCount()); });
  second->setAutoDelete(false);
  FnJob* third = new FnJob([](FnJob&) {});
  third->setAutoDelete(false);
  q.addJob(second);
  q.addJob(nullptr);  // queued and counted; its tick does nothing
  q.addJob(third);
  EXPECT_EQ(q.getJobCount(), 3u);
  open = true;
  waitUntil([&] { return third->getComplete(); });
  EXPECT_EQ(countSeenBySecond.load(), 2);  // taken off the list before it ran
  EXPECT_EQ(q.getJobCount(), 0u);
  delete second;
  delete third;
}

TEST(JobQueue, OwnershipAndFailingJobs) {
  ZELMTJobQueue q;
  std::atomic<bool> autoGone{false};
  std::atomic<bool> ownedGone{false};
  std::atomic<bool> flippedGone{false};
  std::atomic<bool> failedGone{false};

  FnJob* owned = new FnJob([](FnJob&) {}, &ownedGone);
  owned->setAutoDelete(false);
  FnJob* flipped = new FnJob([](FnJob& self) { self.setAutoDelete(false); }, &flippedGone);
  FnJob* failing = new FnJob([](FnJob&) { throw ZELIllegalArgumentException(__FILE__, __LINE__); },
                             &failedGone);
  FnJob* last = new FnJob([](FnJob&) {});
  last->setAutoDelete(false);

  q.addJob(new FnJob([](FnJob&) {}, &autoGone));
  q.addJob(owned);
  q.addJob(flipped);
  q.addJob(failing);
  q.addJob(last);
  waitUntil([&] { return last->getComplete(); });

  EXPECT_TRUE(autoGone.load());
  EXPECT_FALSE(ownedGone.load());
  EXPECT_TRUE(owned->getComplete());
  EXPECT_FALSE(flippedGone.load());  // the flag is read after execute()
  EXPECT_TRUE(flipped->getComplete());
  EXPECT_FALSE(failedGone.load());  // left incomplete and alive; the next job still ran
  EXPECT_FALSE(failing->getComplete());
  delete owned;
  delete flipped;
  delete failing;
  delete last;
}

TEST(JobQueue, ClosedQueueKeepsItsJobsUntilAnExecuterComes) {
  ZELMTJobQueue q;
  q.close();
  q.close();  // nothing left to stop
  FnJob* a = new FnJob([](FnJob&) {});
  FnJob* b = new FnJob([](FnJob&) {});
  a->setAutoDelete(false);
  b->setAutoDelete(false);
  q.addJob(a);
  q.addJob(b);
  ZELThreadControl::sleep(250);
  EXPECT_EQ(q.getJobCount(), 2u);
  EXPECT_FALSE(a->getComplete());
  q.addJobExectuer();
  waitUntil([&] { return b->getComplete(); });
  EXPECT_TRUE(a->getComplete());
  delete a;
  delete b;

  // A job nobody ran is still the caller's to take back.
  q.close();
  FnJob* c = new FnJob([](FnJob&) {});
  q.addJob(c);
  EXPECT_EQ(q.popJob(), c);
  EXPECT_EQ(q.popJob(), nullptr);
  delete c;
}

TEST(JobQueue, CallerBuiltExecuterTakesJobsUntilStopped) {
  ZELMTJobQueue q;
  q.close();
  ZELJobExecuter* own = new ZELJobExecuter(&q);
  FnJob* job = new FnJob([](FnJob&) {});
  job->setAutoDelete(false);
  q.addJob(job);
  waitUntil([&] { return job->getComplete(); });
  own->stop();
  ZELThreadControl::sleep(250);  // it is not the queue's: the queue cannot wait for it
  delete job;
}

class NoJob : public ZELJob {
 public:
  void execute() override {}
};

TEST(JobQueue, JobNumbersAreConsecutiveAndUniqueAcrossThreads) {
  NoJob a;
  NoJob b;
  EXPECT_GT(a.getID(), 0);
  EXPECT_EQ(b.getID(), a.getID() + 1);

  std::mutex lock;
  std::set<long> ids;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      std::vector<long> mine;
      for (int i = 0; i < 300; ++i) {
        NoJob j;
        mine.push_back(j.getID());
      }
      std::lock_guard<std::mutex> hold(lock);
      ids.insert(mine.begin(), mine.end());
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_EQ(ids.size(), 1200u);
  EXPECT_EQ(*ids.begin(), b.getID() + 1);
  EXPECT_EQ(*ids.rbegin(), b.getID() + 1200);
}

// Jobs that know whether they are still alive, so that the jobs a destroyed
// queue left behind can be found and released.
class Registry {
 public:
  void add(ZELJob* job) {
    std::lock_guard<std::mutex> hold(lock_);
    live_.insert(job);
  }
  void remove(ZELJob* job) {
    std::lock_guard<std::mutex> hold(lock_);
    live_.erase(job);
  }
  std::set<ZELJob*> live() {
    std::lock_guard<std::mutex> hold(lock_);
    return live_;
  }

 private:
  std::mutex lock_;
  std::set<ZELJob*> live_;
};

class CountedJob : public ZELJob {
 public:
  CountedJob(Registry* registry, std::atomic<int>* ran) : registry_(registry), ran_(ran) {
    registry_->add(this);
  }
  ~CountedJob() override { registry_->remove(this); }
  void execute() override {
    ZELThreadControl::sleep(getID() % 3);
    ++*ran_;
  }

 private:
  Registry* registry_;
  std::atomic<int>* ran_;
};

// Executers come and go, another thread feeds jobs, and each queue is destroyed
// while its executers may be in the middle of a tick. Once the destructor has
// returned, no executer may touch the queue or its jobs again: whatever did
// not run is still alive and untouched.
TEST(JobQueue, DestroyedWhileExecutersComeAndGo) {
  Registry registry;
  std::atomic<int> ran{0};
  int created = 0;
  int untouched = 0;
  for (int round = 0; round < 12; ++round) {
    const bool busy = round % 2 == 0;
    {
      ZELMTJobQueue q;
      q.setMaxExecuter(10);
      for (int i = 0; i < 3; ++i) q.addJobExectuer();
      std::thread feeder([&] {
        for (int i = 0; i < 30; ++i) q.addJob(new CountedJob(&registry, &ran));
      });
      if (busy) {
        for (int i = 0; i < 12; ++i) {
          if (i % 3 == 2) {
            q.removeAJobExectuer();
          } else {
            q.addJobExectuer();
          }
          ZELThreadControl::sleep(4);
        }
        q.close();
        q.addJobExectuer();
      }
      feeder.join();
      created += 30;
    }
    // Whatever is left was never taken: it is neither running nor deleted.
    for (ZELJob* left : registry.live()) {
      EXPECT_FALSE(left->getComplete());
      delete left;
      ++untouched;
    }
  }
  EXPECT_GT(ran.load(), 0);
  EXPECT_EQ(ran.load() + untouched, created);
}

// A job may destroy its own queue: the destructor stops every executer but
// does not wait for the one it runs on, which finishes the job and then
// touches the queue no more. Covers an executer the queue already stopped
// (removeAJobExectuer) as well as one still on its list.
TEST(JobQueue, DestroyedFromItsOwnJob) {
  for (const bool retiredFirst : {false, true}) {
    ZELMTJobQueue* q = new ZELMTJobQueue;
    q->setMaxExecuter(3);
    q->addJobExectuer();
    q->addJobExectuer();
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    std::atomic<bool> destroyed{false};
    std::atomic<bool> deleted{false};
    q->addJob(new FnJob(
        [&](FnJob&) {
          started = true;
          waitUntil([&] { return release.load(); });
          delete q;
          destroyed = true;
        },
        &deleted));
    waitUntil([&] { return started.load(); });
    // The job's executer may be the newest one, which this stops before it returns.
    if (retiredFirst) q->removeAJobExectuer();
    release = true;
    waitUntil([&] { return destroyed.load() && deleted.load(); });
  }
}

// close() is a promise: once it returns, the executers it stopped take no job,
// however late their current tick runs. Many executers make it likely that
// some are in the middle of a tick when close() comes.
TEST(JobQueue, NoExecuterTakesAJobAfterClose) {
  for (int round = 0; round < 20; ++round) {
    ZELMTJobQueue q;
    q.setMaxExecuter(10);
    for (int i = 0; i < 9; ++i) q.addJobExectuer();
    ZELThreadControl::sleep(round % 5);
    q.close();
    std::atomic<bool> ran{false};
    FnJob* job = new FnJob([&](FnJob&) { ran = true; });
    job->setAutoDelete(false);
    q.addJob(job);
    ZELThreadControl::sleep(150);
    EXPECT_FALSE(ran.load()) << "round " << round;
    EXPECT_EQ(q.popJob(), job);
    delete job;
  }
}

}  // namespace
}  // namespace mt
}  // namespace zel
