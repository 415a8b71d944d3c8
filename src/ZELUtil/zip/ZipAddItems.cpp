// Adding a list of items with worker threads (ZipAddItems).
//
// Workers take items from the list in order, open and examine their sources
// and, for items whose input is at hand, read and deflate them whole into
// memory. The caller's thread writes the items strictly in list order, each as
// the single add would, so the archive does not depend on the number of
// workers or on which worker finished first. Items too large to take whole are
// only opened ahead; their data streams on the caller's thread in their turn.
//
// Invariant kept under the lock: items [written, next) are being prepared or
// wait to be written, and next - written never exceeds the window of two items
// per worker, which bounds the memory held ahead of the writer.
#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "zip/ItemListRun.h"
#include "zip/WorkerPool.h"
#include "zip/ZipWriterImpl.h"

namespace zel {
namespace zip {

namespace {

ItemInput inputOf(const ZIPITEM& item) {
  ItemInput in;
  in.name = item.name;
  switch (item.kind) {
    case ZIPITEM_FILE:
      in.kind = ItemInput::Kind::File;
      in.path = item.path;
      break;
    case ZIPITEM_MEMORY:
      in.kind = ItemInput::Kind::Memory;
      in.block = item.data;
      in.length = item.length;
      break;
    case ZIPITEM_HANDLE:
      in.kind = ItemInput::Kind::Handle;
      in.handle = item.handle;
      in.length = item.length;
      break;
    default:
      in.kind = ItemInput::Kind::Folder;
      break;
  }
  return in;
}

bool validKind(int kind) {
  return kind == ZIPITEM_FILE || kind == ZIPITEM_FOLDER || kind == ZIPITEM_MEMORY || kind == ZIPITEM_HANDLE;
}

}  // namespace

unsigned long ZipWriter::addItems(ZIPITEM* items, unsigned int count, unsigned int workers, ZIPADDED added,
                                  void* context) {
  if (items == nullptr && count > 0) return ZIPRES_BAD_ARGUMENTS;
  workers = listWorkers(workers, count);
  ListOutcome<ZIPITEM, ZIPADDED> outcome{items, added, context};
  auto single = [&](unsigned int i) {
    return validKind(items[i].kind) ? addItem(inputOf(items[i])) : ZIPRES_BAD_ARGUMENTS;
  };

  // Handle sources are left to the caller's thread: their position and
  // whether they can be read more than once are the caller's business.
  const unsigned int window = 2 * workers;
  std::vector<std::unique_ptr<PreparedItem>> ready(count);
  unsigned int next = 0, written = 0;
  WorkerPool pool;

  auto work = [&] {
    Packer packer;
    std::unique_lock<std::mutex> lock(pool.mutex);
    for (;;) {
      pool.wake.wait(lock, [&] { return pool.stopping() || next >= count || next - written < window; });
      if (pool.stopping() || next >= count) return;
      const unsigned int i = next++;
      lock.unlock();
      std::unique_ptr<PreparedItem> p(new PreparedItem);
      if (validKind(items[i].kind) && items[i].kind != ZIPITEM_HANDLE) {
        prepareItem(inputOf(items[i]), *p);
        packItem(*p, packer);
      }
      lock.lock();
      ready[i] = std::move(p);
      pool.done.notify_all();
    }
  };

  // Without a worker (one asked for, or the system gives none) the caller's
  // thread adds the items one by one.
  if (workers <= 1 || pool.start(workers, work) == 0) {
    for (unsigned int i = 0; i < count; ++i) {
      if (!outcome.record(i, single(i))) break;
    }
    return outcome.first;
  }

  for (unsigned int i = 0; i < count; ++i) {
    std::unique_ptr<PreparedItem> p;
    {
      std::unique_lock<std::mutex> lock(pool.mutex);
      pool.done.wait(lock, [&] { return ready[i] != nullptr; });
      p = std::move(ready[i]);
    }
    const bool prepared = validKind(items[i].kind) && items[i].kind != ZIPITEM_HANDLE;
    const unsigned long r = prepared ? emitItem(*p) : single(i);
    p.reset();  // frees the item's data before the next is let in
    const bool goOn = outcome.record(i, r);
    {
      std::lock_guard<std::mutex> lock(pool.mutex);
      ++written;
    }
    pool.wake.notify_all();
    if (!goOn) break;
  }
  pool.stop();
  // Items prepared past a stop hold open sources; dropping them closes those.
  ready.clear();
  return outcome.first;
}

}  // namespace zip
}  // namespace zel
