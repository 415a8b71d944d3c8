// A multi-threaded first-in-first-out job queue.
//
// Callers derive from ZELJob and hand jobs to a ZELMTJobQueue with addJob().
// The queue's executers (1 at construction, at most 10) each run on a timer
// thread: every tick, an executer takes at most one job from the front of the
// queue and runs it, then pauses 100 ms. Jobs start in the order they were
// added; priorities play no part. A job that is auto-delete (the default) is
// deleted by its executer after execute() returns; any other job stays the
// caller's, who polls getComplete() and deletes it.
#ifndef ZELUTIL_MT_ZELJOBQUEUE_H
#define ZELUTIL_MT_ZELJOBQUEUE_H

#include <atomic>
#include <cstdint>
#include <deque>

#include <zelUtil/zelExport.h>
#include <zelUtil/mt/ZELException.h>
#include <zelUtil/mt/ZELMutex.h>
#include <zelUtil/mt/ZELTimerOwner.h>

namespace zel {
namespace mt {

class ZELTimer;
class ZELMTJobQueue;
class ZELExecuterRetirement;

// A unit of work. Each job takes a process-wide number at construction: 1 for
// the first job of the process, then 2, 3, ... in order of construction, on
// whatever thread.
class ZEL_API ZELJob {
 public:
  ZELJob();
  virtual ~ZELJob() noexcept(false);

  // The work, run on an executer's thread.
  virtual void execute() = 0;

  long getID();
  void setPriority(int priority);
  int getPriority();
  void setAutoDelete(bool autoDelete);
  bool isAutoDelete();
  // Set by the executer once execute() has returned; safe to read from any
  // thread.
  void setComplete(bool complete);
  bool getComplete();

  ZELJob(const ZELJob&) = delete;
  ZELJob& operator=(const ZELJob&) = delete;

 private:
  void SetJobID();

  std::int32_t priority_;
  std::int32_t id_;
  ZELMutex idMutex_;
  bool autoDelete_;
  std::atomic<bool> complete_;

  static std::atomic<std::int32_t> lastUsedID_;
};

// A worker of a ZELMTJobQueue: a timer owner that takes one job per tick.
// Once started (at construction) it runs until stop(); it then finishes its
// current tick and deletes itself on its own thread, so it must not be used
// after stop(). Once stop() has returned it takes no further job, even when
// its current tick has not ended yet.
class ZEL_API ZELJobExecuter : public ZELTimerOwner {
 public:
  explicit ZELJobExecuter(ZELMTJobQueue* queue);
  // A copy shares the timer and the queue of its source.
  ZELJobExecuter(const ZELJobExecuter& other);
  ZELJobExecuter& operator=(const ZELJobExecuter& other);
  // Neither stops nor deletes the timer.
  ~ZELJobExecuter() override;

  // Takes the front job, runs it, marks it complete and deletes it if it is
  // auto-delete. A job whose execute() raises stays incomplete and alive.
  void onTimer() override;
  // Deletes the executer.
  void endTimer() override;

  void stop();

 private:
  friend class ZELMTJobQueue;

  ZELTimer* timer_;
  ZELMTJobQueue* queue_;
  // Set by the queue when it stops this executer: told when the executer is
  // done with the queue, so the queue can outlive it. Null otherwise.
  ZELExecuterRetirement* retirement_;
  // Set by stop(), under the queue's job lock, which is where the executer
  // reads it before taking a job.
  bool stopped_;
};

// The queue and its executers. The job list may be used from any thread; the
// executer operations (construction, destruction, setMaxExecuter,
// addJobExectuer, removeAJobExectuer, close) belong to the queue's owner, one
// thread at a time.
class ZEL_API ZELMTJobQueue {
 public:
  // Starts with one executer; the bound is 5.
  ZELMTJobQueue();
  // Stops every executer and waits until those this queue stopped (now or
  // before) are done with it. Jobs still waiting are neither run nor deleted.
  // A job of this queue may destroy it: the destructor then does not wait for
  // the executer running that job, which touches the queue no more.
  ~ZELMTJobQueue() noexcept(false);

  // Appends job (null included) at the back; an executer finds it at its
  // next tick.
  void addJob(ZELJob* job);
  // Removes and returns the front job; null when the list is empty.
  ZELJob* popJob();
  // Jobs waiting; jobs being run are not counted.
  unsigned int getJobCount();

  // Stores n within 1..10; starts and stops nothing.
  void setMaxExecuter(unsigned int n);
  unsigned int getMaxExecuter();

  // Adds and starts one executer unless the bound is reached.
  void addJobExectuer();
  // Stops the newest executer, unless it is the only one.
  void removeAJobExectuer();
  // Stops every executer without waiting; the jobs stay. Once close() has
  // returned none of those executers takes a job (a job already taken may
  // still be running); an executer added later starts taking them again.
  void close();

  ZELMTJobQueue(const ZELMTJobQueue&) = delete;
  ZELMTJobQueue& operator=(const ZELMTJobQueue&) = delete;

 private:
  friend class ZELJobExecuter;
  void stopExecuter(ZELJobExecuter* executer);
  // The front job for executer, unless it has been stopped.
  ZELJob* takeJob(ZELJobExecuter* executer);
  void markStopped(ZELJobExecuter* executer);

  unsigned int maxExecuter_;
  std::deque<ZELJobExecuter*> executers_;
  ZELMutex jobsMutex_;
  std::deque<ZELJob*> jobs_;
  ZELExecuterRetirement* retirement_;
};

}  // namespace mt
}  // namespace zel

#endif  // ZELUTIL_MT_ZELJOBQUEUE_H
