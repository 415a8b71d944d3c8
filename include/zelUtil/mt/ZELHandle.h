// ZELHandle<T>: a smart pointer that holds one reference on a reference-counted
// object (any T with __incRef and __decRef: a ZELShared or ZELSimpleShared).
//
// Reassignment takes the new reference before it drops the old one, so an
// object reachable only through the old one survives being assigned to the
// same handle. Dereferencing an empty handle raises ZELNullHandleException.
// One handle is used by one thread at a time; handles on the same ZELShared
// object may live on different threads.
#ifndef ZELUTIL_MT_ZELHANDLE_H
#define ZELUTIL_MT_ZELHANDLE_H

#include <zelUtil/mt/ZELException.h>

namespace zel {
namespace mt {

template <class T>
class ZELHandle {
 public:
  ZELHandle() : ptr_(nullptr) {}

  ZELHandle(T* p) : ptr_(p) {
    if (ptr_ != nullptr) ptr_->__incRef();
  }

  ZELHandle(const ZELHandle& other) : ptr_(other.ptr_) {
    if (ptr_ != nullptr) ptr_->__incRef();
  }

  ~ZELHandle() {
    if (ptr_ != nullptr) ptr_->__decRef();
  }

  ZELHandle& operator=(T* p) {
    if (p == ptr_) return *this;
    if (p != nullptr) p->__incRef();
    T* old = ptr_;
    ptr_ = p;
    if (old != nullptr) old->__decRef();
    return *this;
  }

  ZELHandle& operator=(const ZELHandle& other) { return *this = other.ptr_; }

  T* operator->() const {
    if (ptr_ == nullptr) throw ZELNullHandleException(__FILE__, __LINE__);
    return ptr_;
  }

  T& operator*() const {
    if (ptr_ == nullptr) throw ZELNullHandleException(__FILE__, __LINE__);
    return *ptr_;
  }

  // The raw pointer, null for an empty handle; no reference is taken.
  T* get() const { return ptr_; }

  explicit operator bool() const { return ptr_ != nullptr; }

  bool operator==(const ZELHandle& other) const { return ptr_ == other.ptr_; }
  bool operator!=(const ZELHandle& other) const { return ptr_ != other.ptr_; }

 private:
  T* ptr_;
};

}  // namespace mt
}  // namespace zel

#endif  // ZELUTIL_MT_ZELHANDLE_H
