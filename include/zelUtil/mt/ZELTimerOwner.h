// ZELTimerOwner: what a timer calls back.
//
// A timer calls onTimer() on its own thread once per tick, then, after it has
// been stopped, endTimer() once on the same thread. endTimer() is the last call
// the timer makes to its owner, so the owner may delete itself there.
#ifndef ZELUTIL_MT_ZELTIMEROWNER_H
#define ZELUTIL_MT_ZELTIMEROWNER_H

#include <zelUtil/zelExport.h>

namespace zel {
namespace mt {

class ZEL_API ZELTimerOwner {
 public:
  ZELTimerOwner();
  ZELTimerOwner(const ZELTimerOwner& other);
  ZELTimerOwner& operator=(const ZELTimerOwner& other);
  virtual ~ZELTimerOwner();

  // One tick. An exception raised here is dropped and the timer goes on.
  virtual void onTimer() = 0;
  // After the last tick.
  virtual void endTimer() = 0;
};

}  // namespace mt
}  // namespace zel

#endif  // ZELUTIL_MT_ZELTIMEROWNER_H
