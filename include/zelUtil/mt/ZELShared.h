// Bases for objects that delete themselves when their last reference goes.
//
// ZELSimpleShared counts with plain arithmetic, for objects used by one thread;
// ZELShared counts with atomic operations, so references may be taken and
// dropped on any threads at once. In both, the object deletes itself (through
// its virtual destructor) when __decRef brings the count to exactly 0, unless
// its no-delete flag is set; the flag is set just before the deletion, so the
// object is deleted at most once. Objects that may delete themselves live on
// the heap. Copies start with their own count of 0 and the flag clear.
#ifndef ZELUTIL_MT_ZELSHARED_H
#define ZELUTIL_MT_ZELSHARED_H

#include <atomic>

#include <zelUtil/zelExport.h>

namespace zel {
namespace mt {

class ZEL_API ZELSimpleShared {
 public:
  ZELSimpleShared();
  ZELSimpleShared(const ZELSimpleShared& other);
  ZELSimpleShared& operator=(const ZELSimpleShared& other);
  virtual ~ZELSimpleShared() noexcept(false);

  void __incRef();
  void __decRef();
  int __getRef() const;
  void __setNoDelete(bool noDelete);

 private:
  int ref_;
  bool noDelete_;
};

class ZEL_API ZELShared {
 public:
  ZELShared();
  ZELShared(const ZELShared& other);
  ZELShared& operator=(const ZELShared& other);
  // May raise where a derived destructor does (a ZELMutex member, for one).
  virtual ~ZELShared() noexcept(false);

  void __incRef();
  void __decRef();
  int __getRef() const;
  void __setNoDelete(bool noDelete);

 private:
  std::atomic<int> ref_;
  bool noDelete_;
};

}  // namespace mt
}  // namespace zel

#endif  // ZELUTIL_MT_ZELSHARED_H
