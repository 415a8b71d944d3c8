// Extracting a list of items to files with worker threads (UnzipItems).
//
// The caller's thread does everything that touches the reader's state or
// makes something visible: it checks each item and its path, opens its data
// stream to learn where the data lies, and later makes folders and files and
// names each file, strictly in list order. Workers read and inflate: an item
// that can be taken whole (unencrypted, at most kWholeItemLimit bytes) is
// handed to them as a description of its data, and its bytes come back
// decoded, with the outcome of the size and CRC-32 checks. Every other item
// is extracted by UnzipItem's own path on the caller's thread in its turn.
//
// The file of the next item, when it goes into the same folder, is made
// unnamed while the current one is still being written; a worker writes the
// next item's data, times and mode into it while the caller's thread names
// the current file and makes the one after. An unnamed file cannot be seen,
// so nothing of an item appears before its turn, and one left over by a stop
// vanishes when it is closed.
//
// Memory stays bounded: the items handed to the workers and not yet placed
// hold at most kAheadBytesPerWorker bytes of data per helper thread (or one item),
// the buffers kept for reuse as much again, and each worker's stream one
// item's compressed data.
#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "os/dirs.h"
#include "os/file.h"
#include "zip/ItemListRun.h"
#include "zip/WorkerPool.h"
#include "zip/ZipReaderImpl.h"

namespace zel {
namespace zip {

namespace {

// Items planned ahead of the caller's thread, per worker; and the bytes of
// data the workers may decode ahead of it, per worker (an item of any size up
// to kWholeItemLimit is always let in when nothing else is ahead).
constexpr unsigned int kPlannedPerWorker = 32;
constexpr std::size_t kAheadBytesPerWorker = 2u << 20;

// One item of the list on its way: decoded ahead, or left to its turn.
struct Job {
  bool ahead = false;  // false: extracted by unzipToFile in its turn
  bool ready = false;  // ahead: the workers are done with it (under the lock)
  ZipReader::FilePlan plan;
  ItemStream::Item item{};
  DecodedItem decoded;
  std::size_t capacity = 0;  // of decoded.data
  // A file made ahead of the item's turn (createAhead), which a worker fills
  // once the item is decoded; under the lock: created, filled.
  bool created = false;
  bool filled = false;
  int fd = -1;
  unsigned setMode = 0;
  unsigned long fillResult = ZIPRES_FLATE;
};

// Buffers of placed items, kept for the next ones: memory fresh from the
// system costs a page fault per page on its first use, which for many small
// files is as much as inflating them. Its total stays within a budget.
class BufferPool {
 public:
  explicit BufferPool(std::size_t budget) : budget_(budget) {}
  // REQUIRES: the lock held. Gives job a buffer of at least n bytes.
  void take(Job& job, std::size_t n) {
    n = ScratchBuffer::roundUp(n);
    for (std::size_t k = free_.size(); k-- > 0;) {
      if (free_[k].second >= n) {
        held_ -= free_[k].second;
        job.decoded.data = std::move(free_[k].first);
        job.capacity = free_[k].second;
        free_.erase(free_.begin() + static_cast<std::ptrdiff_t>(k));
        return;
      }
    }
    job.decoded.data.reset();  // allocated by the worker, outside the lock
    job.capacity = n;
  }
  // REQUIRES: the lock held. Takes back job's buffer, or lets it go.
  void give(Job& job) {
    if (!job.decoded.data || held_ + job.capacity > budget_) return;
    held_ += job.capacity;
    free_.emplace_back(std::move(job.decoded.data), job.capacity);
  }

 private:
  std::size_t budget_;
  std::size_t held_ = 0;
  std::vector<std::pair<std::unique_ptr<unsigned char[]>, std::size_t>> free_;
};

// Reads and inflates job's item whole with the worker's own stream into the
// buffer it was given (made here when it has none).
void decode(const ZipSource* src, ItemStream& stream, Job& job) {
  DecodedItem& d = job.decoded;
  d.status = StreamStatus::Failed;
  d.size = 0;
  if (!d.data) d.data.reset(new unsigned char[job.capacity]);
  if (!stream.begin(src, job.item, nullptr)) return;
  // One read takes the whole item, or stops at what is wrong with it.
  d.size = stream.read(d.data.get(), static_cast<std::size_t>(job.item.uncompressedSize), &d.status);
  if (d.status == StreamStatus::More) d.status = StreamStatus::Failed;
  stream.end();
}

// An item that is not decoded ahead: UnzipItem's own path, in its turn.
unsigned long extractInTurn(ZipReader& reader, const UNZIPITEM& item) {
  return item.path == nullptr ? ZIPRES_BAD_ARGUMENTS : reader.unzipToFile(item.index, item.path);
}

}  // namespace

// One run of UnzipItems with helper threads. The caller's thread plans items
// ahead (plan), hands those taken whole to the workers within the budget
// (feed), and places each in list order (place); the workers decode and fill
// files made ahead (work). The pool's lock guards the queues, the flags of
// each Job marked "under the lock", and aheadBytes_.
class UnzipRun {
 public:
  UnzipRun(ZipReader& reader, UNZIPITEM* items, unsigned int count, unsigned int helpers)
      : reader_(reader),
        items_(items),
        count_(count),
        maxPlanned_(kPlannedPerWorker * helpers),
        budget_(kAheadBytesPerWorker * helpers),
        pool_(budget_),
        jobs_(count) {}
  ~UnzipRun() {
    workers_.stop();
    // Files made ahead for items a stop left out vanish with their descriptors.
    for (const std::unique_ptr<Job>& job : jobs_) {
      if (job && job->created) os::closeFile(job->fd);
    }
  }

  // Starts up to helpers workers; false when none could be started.
  bool start(unsigned int helpers) { return workers_.start(helpers, [this] { work(); }) > 0; }

  // Places every item in list order, recording each outcome, until the
  // callback asks to stop.
  template <typename Outcome>
  void run(Outcome& outcome) {
    std::unique_ptr<Job> placed;  // the previous item, released under the next lock
    for (unsigned int i = 0; i < count_; ++i) {
      while (planned_ < count_ && planned_ - i < maxPlanned_) plan(planned_++);
      feed(i, std::move(placed));
      Job& job = *jobs_[i];
      const unsigned long r = place(i);
      if (job.ahead) placed = std::move(jobs_[i]);
      jobs_[i].reset();
      if (!outcome.record(i, r)) break;
    }
  }

 private:
  // The worker loop: files to fill come first, then items to decode.
  void work() {
    ItemStream stream;
    const ZipSource* const src = reader_.src_.get();
    std::unique_lock<std::mutex> lock(workers_.mutex);
    for (;;) {
      while (!workers_.stopping() && queue_.empty() && fills_.empty()) {
        ++idle_;
        workers_.wake.wait(lock);
        --idle_;
      }
      if (workers_.stopping()) return;
      Job* job = nullptr;
      if (!fills_.empty()) {
        job = fills_.front();
        fills_.pop_front();
      } else {
        job = queue_.front();
        queue_.pop_front();
        pool_.take(*job, static_cast<std::size_t>(job->item.uncompressedSize));
        lock.unlock();
        decode(src, stream, *job);
        lock.lock();
        job->ready = true;
      }
      if (job->created && !job->filled) {
        lock.unlock();
        const unsigned long r = ZipReader::fillFile(job->fd, job->plan.entry, job->setMode, job->decoded);
        lock.lock();
        job->fillResult = r;
        job->filled = true;
      }
      if (callerWaits_) workers_.done.notify_one();
    }
  }

  // Plans item k: an item that can be taken whole goes to the workers,
  // described by its data stream, which is closed again.
  void plan(unsigned int k) {
    std::unique_ptr<Job> job(new Job);
    if (items_[k].path != nullptr &&
        reader_.planFile(items_[k].index, items_[k].path, &job->plan) == ZIPRES_SUCCESS && !job->plan.directory &&
        !job->plan.link && reader_.openStream() == ZIPRES_SUCCESS) {
      job->ahead = reader_.stream_.wholeReadable();
      job->item = reader_.stream_.item();
      reader_.stream_.end();
    }
    jobs_[k] = std::move(job);
  }

  // Lets go of the item placed last, hands planned items to the workers in
  // order while their data fits the budget (item i always fits once
  // everything before it is placed) and waits until item i is decoded when it
  // goes to a worker. Idle workers are woken for a batch of items, not for
  // each one: waking a thread costs about as much as inflating a small file.
  void feed(unsigned int i, std::unique_ptr<Job> placed) {
    Job& job = *jobs_[i];
    std::unique_lock<std::mutex> lock(workers_.mutex);
    if (placed) {
      aheadBytes_ -= static_cast<std::size_t>(placed->item.uncompressedSize);
      pool_.give(*placed);
    }
    for (; fed_ < planned_; ++fed_) {
      Job& next = *jobs_[fed_];
      if (!next.ahead) continue;
      const std::size_t size = static_cast<std::size_t>(next.item.uncompressedSize);
      if (aheadBytes_ > 0 && aheadBytes_ + size > budget_) break;
      aheadBytes_ += size;
      queue_.push_back(&next);
    }
    const bool needed = job.ahead && !job.ready;
    if (idle_ > 0 && !queue_.empty() && (needed || queue_.size() >= maxPlanned_ / 2)) workers_.wake.notify_all();
    if (needed && !job.created) waitFor(lock, [&] { return job.ready; });
  }

  // REQUIRES: lock holds the pool's mutex.
  template <typename Done>
  void waitFor(std::unique_lock<std::mutex>& lock, Done isDone) {
    callerWaits_ = true;
    workers_.done.wait(lock, isDone);
    callerWaits_ = false;
  }

  // Places item i (decoded ahead, filled ahead, or extracted now) and makes
  // the next item's file ahead while a worker can fill it.
  unsigned long place(unsigned int i) {
    Job& job = *jobs_[i];
    if (job.created) {
      // Its file was made during the last turn: make the next one while a
      // worker fills this one, then name it.
      makeAhead(i + 1);
      {
        std::unique_lock<std::mutex> lock(workers_.mutex);
        waitFor(lock, [&] { return job.filled; });
      }
      job.created = false;
      return reader_.finishAhead(job.fd, job.plan, job.fillResult);
    }
    if (job.ahead) {
      const unsigned long r = reader_.placeFile(job.plan, &job.decoded);
      makeAhead(i + 1);
      return r;
    }
    return extractInTurn(reader_, items_[i]);
  }

  // Makes item k's file ahead, while a worker fills the one before: only in
  // the folder of the item just placed (see createAhead).
  void makeAhead(unsigned int k) {
    if (k >= planned_) return;
    Job& next = *jobs_[k];
    if (!next.ahead || next.created) return;
    unsigned setMode = 0;
    const int fd = reader_.createAhead(next.plan, &setMode);
    if (fd < 0) return;
    std::lock_guard<std::mutex> lock(workers_.mutex);
    next.fd = fd;
    next.setMode = setMode;
    next.created = true;
    if (next.ready) {
      fills_.push_back(&next);
      if (idle_ > 0) workers_.wake.notify_all();
    }
  }

  ZipReader& reader_;
  UNZIPITEM* const items_;
  const unsigned int count_;
  const unsigned int maxPlanned_;  // items planned ahead of the caller's thread
  const std::size_t budget_;       // bytes of data decoded ahead of it
  BufferPool pool_;
  std::vector<std::unique_ptr<Job>> jobs_;
  unsigned int planned_ = 0, fed_ = 0;  // the caller's thread only
  std::deque<Job*> queue_;  // items for the workers to decode
  std::deque<Job*> fills_;  // decoded items whose files are made: they come first
  unsigned int idle_ = 0;   // workers waiting for work
  bool callerWaits_ = false;
  std::size_t aheadBytes_ = 0;  // of the items handed to the workers and not yet placed
  WorkerPool workers_;  // last: its threads stop before the state they use goes
};

unsigned long ZipReader::unzipItems(UNZIPITEM* items, unsigned int count, unsigned int workers, UNZIPPED done,
                                    void* context) {
  if (items == nullptr && count > 0) return ZIPRES_BAD_ARGUMENTS;
  workers = listWorkers(workers, count);
  ListOutcome<UNZIPITEM, UNZIPPED> outcome{items, done, context};
  if (workers > 1) {
    // The caller's thread is one of the workers: it makes the files while the
    // others read and inflate. Files whose mode the umask leaves whole need
    // no second setting of it.
    runUmask_ = os::currentUmask();
    UnzipRun run(*this, items, count, workers - 1);
    if (run.start(workers - 1)) {
      run.run(outcome);
      runUmask_ = -1;
      return outcome.first;
    }
    runUmask_ = -1;
  }
  for (unsigned int i = 0; i < count; ++i) {
    if (!outcome.record(i, extractInTurn(*this, items[i]))) break;
  }
  return outcome.first;
}

}  // namespace zip
}  // namespace zel
