// Jobs, executers and the job queue; see <zelUtil/mt/ZELJobQueue.h>.
//
// A stopped executer is off the queue's list at once but still finishes its
// tick, which may take a job from the queue. So that no such executer reaches a
// queue that is being destroyed, the queue hands every executer it stops a
// retirement record; the executer reports to it as its very last act, and the
// queue's destructor waits until every executer it stopped has reported.
//
// Two more rules keep the queue's promises. An executer takes a job only under
// the queue's job lock and only while not stopped, and stopping marks it under
// that lock: so when close() returns, no executer it stopped takes another
// job. And a job may destroy its own queue: the destructor recognises the
// executer running on its thread, does not wait for it, and that executer,
// whose tick only finishes the job it holds, never reaches the queue again.
#include <zelUtil/mt/ZELJobQueue.h>

#include <condition_variable>
#include <mutex>

#include "mt/MutexLock.h"
#include "mt/ZELTimer.h"

namespace zel {
namespace mt {

namespace {
// The executer whose onTimer() is running on this thread, if any.
thread_local ZELJobExecuter* t_runningExecuter = nullptr;

struct RunningOnThisThread {
  explicit RunningOnThisThread(ZELJobExecuter* e) { t_runningExecuter = e; }
  ~RunningOnThisThread() { t_runningExecuter = nullptr; }
};
}  // namespace

// Counts the executers a queue has stopped that have not yet ended.
class ZELExecuterRetirement {
 public:
  void add() {
    std::lock_guard<std::mutex> hold(lock_);
    ++pending_;
  }

  // The executer's last act; it touches neither itself nor the queue after.
  // Notifying under the lock keeps the record alive until this call is done
  // with it: the waiter cannot see 0 and delete the record before then.
  void done() {
    std::lock_guard<std::mutex> hold(lock_);
    --pending_;
    ended_.notify_all();
  }

  void waitAll() {
    std::unique_lock<std::mutex> hold(lock_);
    ended_.wait(hold, [this] { return pending_ == 0; });
  }

 private:
  std::mutex lock_;
  std::condition_variable ended_;
  int pending_ = 0;
};

// ---- ZELJob -------------------------------------------------------------

std::atomic<std::int32_t> ZELJob::lastUsedID_(0);

ZELJob::ZELJob() : priority_(0), id_(0), autoDelete_(true), complete_(false) { SetJobID(); }

ZELJob::~ZELJob() noexcept(false) {}

void ZELJob::SetJobID() {
  MutexLock hold(idMutex_);
  // The counter wraps like any 32-bit counter; the increment of the value it
  // returned is done unsigned so that the job after 2147483647 gets -2147483648.
  id_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(lastUsedID_.fetch_add(1)) + 1u);
}

long ZELJob::getID() { return id_; }

void ZELJob::setPriority(int priority) { priority_ = priority; }

int ZELJob::getPriority() { return priority_; }

void ZELJob::setAutoDelete(bool autoDelete) { autoDelete_ = autoDelete; }

bool ZELJob::isAutoDelete() { return autoDelete_; }

void ZELJob::setComplete(bool complete) { complete_.store(complete); }

bool ZELJob::getComplete() { return complete_.load(); }

// ---- ZELJobExecuter -----------------------------------------------------

// queue_ is set before the timer's thread exists, which reads it from then on.
ZELJobExecuter::ZELJobExecuter(ZELMTJobQueue* queue)
    : timer_(nullptr), queue_(queue), retirement_(nullptr), stopped_(false) {
  timer_ = new ZELTimer(this);
  timer_->start(100);
}

ZELJobExecuter::ZELJobExecuter(const ZELJobExecuter& other)
    : ZELTimerOwner(other), timer_(other.timer_), queue_(other.queue_), retirement_(nullptr), stopped_(false) {}

ZELJobExecuter& ZELJobExecuter::operator=(const ZELJobExecuter& other) {
  ZELTimerOwner::operator=(other);
  timer_ = other.timer_;
  queue_ = other.queue_;
  return *this;
}

ZELJobExecuter::~ZELJobExecuter() {}

// The auto-delete flag is read after execute() returns (the job may change it
// while it runs) and before complete is set: from then on a caller-owned job
// may already be deleted by its owner.
// After execute() nothing here touches the queue: the job may have destroyed it.
void ZELJobExecuter::onTimer() {
  RunningOnThisThread running(this);
  ZELJob* job = queue_->takeJob(this);
  if (job == nullptr) return;
  job->execute();
  const bool autoDelete = job->isAutoDelete();
  job->setComplete(true);
  if (autoDelete) delete job;
}

void ZELJobExecuter::endTimer() {
  ZELExecuterRetirement* retirement = retirement_;
  delete this;
  if (retirement != nullptr) retirement->done();
}

void ZELJobExecuter::stop() {
  queue_->markStopped(this);
  timer_->stop();
}

// ---- ZELMTJobQueue ------------------------------------------------------

ZELMTJobQueue::ZELMTJobQueue() : maxExecuter_(5), retirement_(new ZELExecuterRetirement) {
  try {
    addJobExectuer();
  } catch (...) {
    delete retirement_;
    throw;
  }
}

ZELMTJobQueue::~ZELMTJobQueue() noexcept(false) {
  // A job of this queue destroying it: its executer is stopped but not waited
  // for (it is this thread), and whatever it owed the retirement record is
  // settled now, since it never touches the queue again.
  ZELJobExecuter* self = t_runningExecuter != nullptr && t_runningExecuter->queue_ == this ? t_runningExecuter : nullptr;
  while (!executers_.empty()) {
    ZELJobExecuter* executer = executers_.back();
    executers_.pop_back();
    if (executer != self) stopExecuter(executer);
  }
  if (self != nullptr) {
    self->stop();
    if (self->retirement_ == retirement_) {
      self->retirement_ = nullptr;
      retirement_->done();
    }
  }
  retirement_->waitAll();
  delete retirement_;
  jobs_.clear();
}

void ZELMTJobQueue::addJob(ZELJob* job) {
  MutexLock hold(jobsMutex_);
  jobs_.push_back(job);
}

ZELJob* ZELMTJobQueue::takeJob(ZELJobExecuter* executer) {
  MutexLock hold(jobsMutex_);
  if (executer->stopped_ || jobs_.empty()) return nullptr;
  ZELJob* job = jobs_.front();
  jobs_.pop_front();
  return job;
}

void ZELMTJobQueue::markStopped(ZELJobExecuter* executer) {
  MutexLock hold(jobsMutex_);
  executer->stopped_ = true;
}

ZELJob* ZELMTJobQueue::popJob() {
  MutexLock hold(jobsMutex_);
  if (jobs_.empty()) return nullptr;
  ZELJob* job = jobs_.front();
  jobs_.pop_front();
  return job;
}

unsigned int ZELMTJobQueue::getJobCount() {
  MutexLock hold(jobsMutex_);
  return static_cast<unsigned int>(jobs_.size());
}

void ZELMTJobQueue::setMaxExecuter(unsigned int n) {
  if (n == 0) {
    maxExecuter_ = 1;
  } else if (n > 10) {
    maxExecuter_ = 10;
  } else {
    maxExecuter_ = n;
  }
}

unsigned int ZELMTJobQueue::getMaxExecuter() { return maxExecuter_; }

void ZELMTJobQueue::addJobExectuer() {
  if (executers_.size() >= maxExecuter_) return;
  executers_.push_back(nullptr);  // room first, so a started executer is never lost
  try {
    executers_.back() = new ZELJobExecuter(this);
  } catch (...) {
    executers_.pop_back();
    throw;
  }
}

void ZELMTJobQueue::removeAJobExectuer() {
  if (executers_.size() <= 1) return;
  ZELJobExecuter* executer = executers_.back();
  executers_.pop_back();
  stopExecuter(executer);
}

void ZELMTJobQueue::close() {
  while (!executers_.empty()) {
    ZELJobExecuter* executer = executers_.back();
    executers_.pop_back();
    stopExecuter(executer);
  }
}

// The record is handed over before the stop: the executer's thread reads it
// only after it has seen the stop.
void ZELMTJobQueue::stopExecuter(ZELJobExecuter* executer) {
  retirement_->add();
  executer->retirement_ = retirement_;
  executer->stop();
}

}  // namespace mt
}  // namespace zel
