// Extracting a list of items to files with worker threads (UnzipItems).
//
// The caller's thread does everything that touches the reader's state or the
// file system: it checks each item and its path, opens its data stream to
// learn where the data lies, and later creates, fills and names its file,
// strictly in list order. Workers only read and inflate: an item that can be
// taken whole (unencrypted, at most kWholeItemLimit bytes) is handed to them
// as a description of its data, and its bytes come back decoded, with the
// outcome of the size and CRC-32 checks. Every other item is extracted by
// UnzipItem's own path on the caller's thread in its turn.
//
// Invariant kept under the lock: items [placed, planned) are planned, and
// planned - placed never exceeds the window of two items per worker, which
// bounds the memory held ahead of the caller's thread.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "zip/ZipHandleImpl.h"
#include "zip/ZipReaderImpl.h"

namespace zel {
namespace zip {

namespace {

// One item of the list on its way: decoded ahead, or left to its turn.
struct Job {
  bool ahead = false;  // false: extracted by unzipToFile in its turn
  bool ready = false;  // ahead: the workers are done with it (under the lock)
  ZipReader::FilePlan plan;
  ItemStream::Item item{};
  DecodedItem decoded;
};

// Reads and inflates job's item whole with the worker's own stream.
void decode(const ZipSource* src, ItemStream& stream, Job& job) {
  DecodedItem& d = job.decoded;
  d.status = StreamStatus::Failed;
  d.size = 0;
  if (!stream.begin(src, job.item, nullptr)) return;
  const std::size_t size = static_cast<std::size_t>(job.item.uncompressedSize);
  d.data.reset(new unsigned char[std::max<std::size_t>(size, 1)]);
  // One read takes the whole item, or stops at what is wrong with it.
  d.size = stream.read(d.data.get(), size, &d.status);
  if (d.status == StreamStatus::More) d.status = StreamStatus::Failed;
  stream.end();
}

}  // namespace

unsigned long ZipReader::unzipItems(UNZIPITEM* items, unsigned int count, unsigned int workers, UNZIPPED done,
                                    void* context) {
  if (items == nullptr && count > 0) return ZIPRES_BAD_ARGUMENTS;
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  if (workers > count) workers = count;

  unsigned long first = ZIPRES_SUCCESS;
  auto record = [&](unsigned int i, unsigned long r) {
    items[i].result = r;
    if (r != ZIPRES_SUCCESS && first == ZIPRES_SUCCESS) first = r;
    return done == nullptr || done(context, &items[i]) == 0;
  };
  auto single = [&](unsigned int i) {
    return items[i].path == nullptr ? ZIPRES_BAD_ARGUMENTS : unzipToFile(items[i].index, items[i].path);
  };

  if (workers <= 1) {
    for (unsigned int i = 0; i < count; ++i) {
      if (!record(i, single(i))) break;
    }
    return first;
  }

  const unsigned int window = 2 * workers;
  std::vector<std::unique_ptr<Job>> jobs(count);
  std::deque<Job*> queue;
  std::mutex mutex;
  std::condition_variable workAvailable, jobReady;
  bool stop = false;
  const ZipSource* const src = src_.get();

  auto work = [&] {
    ItemStream stream;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      workAvailable.wait(lock, [&] { return stop || !queue.empty(); });
      if (stop) return;
      Job* job = queue.front();
      queue.pop_front();
      lock.unlock();
      decode(src, stream, *job);
      lock.lock();
      job->ready = true;
      jobReady.notify_all();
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
    Job* queued = job->ahead ? job.get() : nullptr;
    jobs[k] = std::move(job);
    if (queued != nullptr) {
      std::lock_guard<std::mutex> lock(mutex);
      queue.push_back(queued);
      workAvailable.notify_one();
    }
  };

  std::vector<std::thread> threads;
  threads.reserve(workers);
  for (unsigned int t = 0; t < workers; ++t) threads.emplace_back(work);

  unsigned int planned = 0;
  for (unsigned int i = 0; i < count; ++i) {
    while (planned < count && planned - i < window) plan(planned++);
    Job& job = *jobs[i];
    unsigned long r;
    if (job.ahead) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        jobReady.wait(lock, [&] { return job.ready; });
      }
      r = placeFile(job.plan, &job.decoded);
    } else {
      r = single(i);
    }
    jobs[i].reset();  // frees the item's data before the next is let in
    if (!record(i, r)) break;
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
    workAvailable.notify_all();
  }
  for (std::thread& t : threads) t.join();
  return first;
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
