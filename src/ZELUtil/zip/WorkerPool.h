// The threads of one arrangement of work beside a caller's thread, with the
// lock and the two signals every arrangement here needs: workers wait on wake
// for work, room or the stop; the thread that hands out work waits on done
// for what they finish. Adding a list (ZipAddItems), extracting a list
// (UnzipItems) and deriving AES keys ahead each run on one.
//
// The pool never outlives its threads: stop() (or the destructor) raises the
// stop, wakes every worker and joins them, so state the workers reach through
// their function may live in the owner's frame.
#ifndef ZELUTIL_ZIP_WORKERPOOL_H
#define ZELUTIL_ZIP_WORKERPOOL_H

#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace zel {
namespace zip {

class WorkerPool {
 public:
  WorkerPool() = default;
  ~WorkerPool() { stop(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts up to n more threads, each running work(), and returns how many
  // started: fewer when the system refuses a thread, which callers take as
  // fewer workers (or none) rather than a failure of the run.
  unsigned int start(unsigned int n, const std::function<void()>& work) {
    unsigned int started = 0;
    threads_.reserve(threads_.size() + n);
    for (; started < n; ++started) {
      try {
        threads_.emplace_back(work);
      } catch (const std::system_error&) {
        break;
      }
    }
    return started;
  }

  // How many threads run.
  std::size_t size() const { return threads_.size(); }

  // REQUIRES: mutex held. True once stop() has begun: workers return.
  bool stopping() const { return stop_; }

  // Raises the stop, wakes the workers and joins them. Must not be called
  // with mutex held.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop_ = true;
    }
    wake.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

  std::mutex mutex;
  std::condition_variable wake;  // the workers: work, room, or the stop
  std::condition_variable done;  // the caller's thread: a worker finished something

 private:
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace zip
}  // namespace zel

#endif  // ZELUTIL_ZIP_WORKERPOOL_H
