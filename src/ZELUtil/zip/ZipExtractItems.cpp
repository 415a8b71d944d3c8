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
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "os/dirs.h"
#include "os/file.h"
#include "zip/ItemListRun.h"
#include "zip/ZipHandleImpl.h"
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

}  // namespace

unsigned long ZipReader::unzipItems(UNZIPITEM* items, unsigned int count, unsigned int workers, UNZIPPED done,
                                    void* context) {
  if (items == nullptr && count > 0) return ZIPRES_BAD_ARGUMENTS;
  workers = listWorkers(workers, count);
  ListOutcome<UNZIPITEM, UNZIPPED> outcome{items, done, context};
  auto single = [&](unsigned int i) {
    return items[i].path == nullptr ? ZIPRES_BAD_ARGUMENTS : unzipToFile(items[i].index, items[i].path);
  };

  if (workers <= 1) {
    for (unsigned int i = 0; i < count; ++i) {
      if (!outcome.record(i, single(i))) break;
    }
    return outcome.first;
  }

  // The caller's thread is one of the workers: it makes the files while the
  // others read and inflate.
  const unsigned int helpers = workers - 1;
  const unsigned int maxPlanned = kPlannedPerWorker * helpers;
  // Files whose mode the umask leaves whole need no second setting of it.
  runUmask_ = os::currentUmask();
  const std::size_t budget = kAheadBytesPerWorker * helpers;
  std::vector<std::unique_ptr<Job>> jobs(count);
  // Under the lock: the queue of items for the workers, how many workers
  // wait for work, whether the caller's thread waits for an item, and the
  // bytes of the items handed to the workers and not yet placed.
  std::mutex mutex;
  std::condition_variable workAvailable, jobReady;
  std::deque<Job*> queue;
  std::deque<Job*> fills;  // decoded items whose files are made: they come first
  unsigned int idle = 0;
  bool callerWaits = false;
  bool stop = false;
  std::size_t aheadBytes = 0;
  BufferPool pool(budget);
  const ZipSource* const src = src_.get();

  auto work = [&] {
    ItemStream stream;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      while (!stop && queue.empty() && fills.empty()) {
        ++idle;
        workAvailable.wait(lock);
        --idle;
      }
      if (stop) return;
      Job* job = nullptr;
      if (!fills.empty()) {
        job = fills.front();
        fills.pop_front();
      } else {
        job = queue.front();
        queue.pop_front();
        pool.take(*job, static_cast<std::size_t>(job->item.uncompressedSize));
        lock.unlock();
        decode(src, stream, *job);
        lock.lock();
        job->ready = true;
      }
      if (job->created && !job->filled) {
        lock.unlock();
        const unsigned long r = fillFile(job->fd, job->plan.entry, job->setMode, job->decoded);
        lock.lock();
        job->fillResult = r;
        job->filled = true;
      }
      if (callerWaits) jobReady.notify_one();
    }
  };

  // Plans item k on the caller's thread: an item that can be taken whole goes
  // to the workers, described by its data stream, which is closed again.
  auto plan = [&](unsigned int k) {
    std::unique_ptr<Job> job(new Job);
    if (items[k].path != nullptr && planFile(items[k].index, items[k].path, &job->plan) == ZIPRES_SUCCESS &&
        !job->plan.directory && openStream() == ZIPRES_SUCCESS) {
      job->ahead = stream_.wholeReadable();
      job->item = stream_.item();
      stream_.end();
    }
    jobs[k] = std::move(job);
  };

  unsigned int planned = 0, fed = 0;
  // Makes item k's file ahead, while a worker fills the one before: only in
  // the folder of the item just placed (see createAhead).
  auto makeAhead = [&](unsigned int k) {
    if (k >= planned) return;
    Job& next = *jobs[k];
    if (!next.ahead || next.created) return;
    unsigned setMode = 0;
    const int fd = createAhead(next.plan, &setMode);
    if (fd < 0) return;
    std::lock_guard<std::mutex> lock(mutex);
    next.fd = fd;
    next.setMode = setMode;
    next.created = true;
    if (next.ready) {
      fills.push_back(&next);
      if (idle > 0) workAvailable.notify_all();
    }
  };

  std::vector<std::thread> threads;
  threads.reserve(helpers);
  for (unsigned int t = 0; t < helpers; ++t) threads.emplace_back(work);

  // Idle workers are woken for a batch of items, not for each one: waking a
  // thread costs about as much as inflating a small file.
  const std::size_t wakeBatch = maxPlanned / 2;
  std::unique_ptr<Job> placed;  // the previous item, released under the next lock
  for (unsigned int i = 0; i < count; ++i) {
    while (planned < count && planned - i < maxPlanned) plan(planned++);
    Job& job = *jobs[i];
    {
      // Planned items go to the workers in order while their data fits the
      // budget; item i always fits once everything before it is placed.
      std::unique_lock<std::mutex> lock(mutex);
      if (placed) {
        aheadBytes -= static_cast<std::size_t>(placed->item.uncompressedSize);
        pool.give(*placed);
      }
      for (; fed < planned; ++fed) {
        Job& next = *jobs[fed];
        if (!next.ahead) continue;
        const std::size_t size = static_cast<std::size_t>(next.item.uncompressedSize);
        if (aheadBytes > 0 && aheadBytes + size > budget) break;
        aheadBytes += size;
        queue.push_back(&next);
      }
      const bool needed = job.ahead && !job.ready;
      if (idle > 0 && !queue.empty() && (needed || queue.size() >= wakeBatch)) workAvailable.notify_all();
      if (needed && !job.created) {
        callerWaits = true;
        jobReady.wait(lock, [&] { return job.ready; });
        callerWaits = false;
      }
    }
    placed.reset();
    unsigned long r;
    if (job.created) {
      // Its file was made during the last turn: make the next one while a
      // worker fills this one, then name it.
      makeAhead(i + 1);
      {
        std::unique_lock<std::mutex> lock(mutex);
        callerWaits = true;
        jobReady.wait(lock, [&] { return job.filled; });
        callerWaits = false;
      }
      r = finishAhead(job.fd, job.plan, job.fillResult);
      job.created = false;
    } else if (job.ahead) {
      r = placeFile(job.plan, &job.decoded);
      makeAhead(i + 1);
    } else {
      r = single(i);
    }
    if (job.ahead) placed = std::move(jobs[i]);
    jobs[i].reset();
    if (!outcome.record(i, r)) break;
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
    workAvailable.notify_all();
  }
  for (std::thread& t : threads) t.join();
  // Files made ahead for items a stop left out vanish with their descriptors.
  for (const std::unique_ptr<Job>& job : jobs) {
    if (job && job->created) os::closeFile(job->fd);
  }
  runUmask_ = -1;
  return outcome.first;
}

}  // namespace zip
}  // namespace zel

unsigned long UnzipItems(HZIP hz, UNZIPITEM* items, unsigned int count, unsigned int workers, UNZIPPED done,
                         void* context) {
  unsigned long r = zel::zip::checkHandle(hz, zel::zip::kReaderKind);
  if (r == ZIPRES_SUCCESS) {
    r = static_cast<zel::zip::ZipReader*>(hz->object)->unzipItems(items, count, workers, done, context);
  }
  return zel::zip::resultU(r);
}
