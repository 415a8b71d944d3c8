// What ZipAddItems and UnzipItems share: how many threads a run of a list
// uses, and how each item's outcome is recorded and reported in list order.
#ifndef ZELUTIL_ZIP_ITEMLISTRUN_H
#define ZELUTIL_ZIP_ITEMLISTRUN_H

#include <zelUtil/zip/ZipHandle.h>

#include <algorithm>
#include <thread>

namespace zel {
namespace zip {

// The threads a run of count items takes: 0 asks for one per processor
// core, and never more than there are items.
inline unsigned int listWorkers(unsigned int requested, unsigned int count) {
  if (requested == 0) requested = std::max(1u, std::thread::hardware_concurrency());
  return std::min(requested, count);
}

// The outcome of a run over items[]: each item's result is stored in it and
// handed to the caller's callback (if any), on the caller's thread in list
// order; first is the first failure, or ZIPRES_SUCCESS.
template <typename Item, typename Callback>
struct ListOutcome {
  Item* items;
  Callback callback;
  void* context;
  unsigned long first = ZIPRES_SUCCESS;

  // Records item i's result r; false when the callback asks to stop.
  bool record(unsigned int i, unsigned long r) {
    items[i].result = r;
    if (r != ZIPRES_SUCCESS && first == ZIPRES_SUCCESS) first = r;
    return callback == nullptr || callback(context, &items[i]) == 0;
  }
};

}  // namespace zip
}  // namespace zel

#endif  // ZELUTIL_ZIP_ITEMLISTRUN_H
