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
#include "zip/ZipHandleImpl.h"
#include "zip/ZipReaderImpl.h"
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
    case ZIPITEM_LINK:
      in.kind = ItemInput::Kind::Link;
      in.path = item.path;
      break;
    default:
      in.kind = ItemInput::Kind::Folder;
      in.path = item.path;
      break;
  }
  return in;
}

bool validKind(int kind) {
  return kind == ZIPITEM_FILE || kind == ZIPITEM_FOLDER || kind == ZIPITEM_MEMORY || kind == ZIPITEM_HANDLE ||
         kind == ZIPITEM_COPY || kind == ZIPITEM_LINK;
}

// Items the caller's thread adds in its turn: a handle's position and whether
// it can be read more than once are the caller's business, and a copy is
// only a transfer of bytes.
bool inTurn(int kind) { return kind == ZIPITEM_HANDLE || kind == ZIPITEM_COPY; }

}  // namespace

unsigned long ZipWriter::addItems(ZIPITEM* items, unsigned int count, unsigned int workers, ZIPADDED added,
                                  void* context) {
  if (items == nullptr && count > 0) return ZIPRES_BAD_ARGUMENTS;
  workers = listWorkers(workers, count);
  // One item added (or copied) on this thread.
  auto addNow = [this](const ZIPITEM& item) -> unsigned long {
    if (!validKind(item.kind)) return ZIPRES_BAD_ARGUMENTS;
    if (item.kind != ZIPITEM_COPY) return addItem(inputOf(item));
    HZIP from = static_cast<HZIP>(item.handle);
    const unsigned long r = checkHandle(from, kReaderKind);
    if (r != ZIPRES_SUCCESS) return r;
    if (item.length > 0x7FFFFFFFu) return ZIPRES_BAD_ARGUMENTS;
    return copyItem(*static_cast<ZipReader*>(from->object), static_cast<int>(item.length));
  };
  ListOutcome<ZIPITEM, ZIPADDED> outcome{items, added, context};
  auto single = [&](unsigned int i) { return addNow(items[i]); };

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
      if (validKind(items[i].kind) && !inTurn(items[i].kind)) {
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
    const bool prepared = validKind(items[i].kind) && !inTurn(items[i].kind);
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
