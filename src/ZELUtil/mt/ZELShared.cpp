// Reference-counted bases; see <zelUtil/mt/ZELShared.h>.
#include <zelUtil/mt/ZELShared.h>

namespace zel {
namespace mt {

// ---- ZELSimpleShared ----------------------------------------------------

ZELSimpleShared::ZELSimpleShared() : ref_(0), noDelete_(false) {}

ZELSimpleShared::ZELSimpleShared(const ZELSimpleShared&) : ref_(0), noDelete_(false) {}

ZELSimpleShared& ZELSimpleShared::operator=(const ZELSimpleShared&) { return *this; }

ZELSimpleShared::~ZELSimpleShared() noexcept(false) {}

void ZELSimpleShared::__incRef() { ++ref_; }

void ZELSimpleShared::__decRef() {
  if (--ref_ == 0 && !noDelete_) {
    noDelete_ = true;
    delete this;
  }
}

int ZELSimpleShared::__getRef() const { return ref_; }

void ZELSimpleShared::__setNoDelete(bool noDelete) { noDelete_ = noDelete; }

// ---- ZELShared ----------------------------------------------------------

ZELShared::ZELShared() : ref_(0), noDelete_(false) {}

ZELShared::ZELShared(const ZELShared&) : ref_(0), noDelete_(false) {}

ZELShared& ZELShared::operator=(const ZELShared&) { return *this; }

ZELShared::~ZELShared() noexcept(false) {}

void ZELShared::__incRef() { ref_.fetch_add(1, std::memory_order_relaxed); }

// The decrement that reaches 0 decides alone; its acquire-release order makes
// every earlier use of the object on other threads finish before the deletion.
void ZELShared::__decRef() {
  if (ref_.fetch_sub(1, std::memory_order_acq_rel) - 1 == 0 && !noDelete_) {
    noDelete_ = true;
    delete this;
  }
}

int ZELShared::__getRef() const { return ref_.load(std::memory_order_acquire); }

void ZELShared::__setNoDelete(bool noDelete) { noDelete_ = noDelete; }

}  // namespace mt
}  // namespace zel
