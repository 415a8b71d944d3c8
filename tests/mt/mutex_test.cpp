// ZELMutex's ownership and tryLock rules, the shared-count bases and handles.
#include <zelUtil/mt/ZELHandle.h>
#include <zelUtil/mt/ZELMutex.h>
#include <zelUtil/mt/ZELShared.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/platform.h"

namespace zel {
namespace mt {
namespace {

// tryLock from a thread other than the caller's, giving back what it took.
// That thread holds nothing before, so tryLock must never raise there.
bool otherThreadCanTake(const ZELMutex& m) {
  bool took = false;
  std::thread([&] {
    try {
      took = m.tryLock();
    } catch (const ZELThreadLockedException&) {
      ADD_FAILURE() << "tryLock raised for a thread that did not hold the mutex";
    }
    if (took) m.unlock();
  }).join();
  return took;
}

TEST(Mutex, RecursiveLockIsFreeOnlyAfterEveryUnlock) {
  ZELMutex m;
  m.lock();
  m.lock();
  m.unlock();
  EXPECT_FALSE(otherThreadCanTake(m));
  m.unlock();
  EXPECT_TRUE(otherThreadCanTake(m));
  EXPECT_TRUE(m.willUnlock());
}

TEST(Mutex, TryLockRaisesOnlyForACallerHoldingItOnce) {
  ZELMutex m;
  EXPECT_TRUE(m.tryLock());
  EXPECT_THROW(m.tryLock(), ZELThreadLockedException);
  // The extra level was given back: one unlock frees it.
  EXPECT_FALSE(otherThreadCanTake(m));
  m.unlock();
  EXPECT_TRUE(otherThreadCanTake(m));

  m.lock();
  m.lock();
  EXPECT_TRUE(m.tryLock());
  EXPECT_TRUE(m.tryLock());
  for (int i = 0; i < 4; ++i) m.unlock();
  EXPECT_TRUE(otherThreadCanTake(m));
}

TEST(Mutex, ReleaseByANonOwnerFailsAndChangesNothing) {
  ZELMutex m;
  m.lock();
  int error = -1;
  std::thread([&] {
    try {
      m.unlock();
    } catch (const ZELThreadSyscallException& e) {
      error = e.error();
    }
  }).join();
  EXPECT_EQ(error, zeltest::kErrNotOwner);
  EXPECT_FALSE(otherThreadCanTake(m));
  // Still held exactly once through this object.
  EXPECT_THROW(m.tryLock(), ZELThreadLockedException);
  m.unlock();
  EXPECT_TRUE(otherThreadCanTake(m));
}

TEST(Mutex, AnOwnerThatEndsHandsTheMutexOverAsAFailure) {
  ZELMutex m;
  std::thread([&] { m.lock(); }).join();
  try {
    m.lock();
    FAIL() << "lock() after the owner ended did not raise";
  } catch (const ZELThreadSyscallException& e) {
    EXPECT_EQ(e.error(), 0);
  }
  // The caller holds it now, uncounted, and can give it back.
  EXPECT_FALSE(otherThreadCanTake(m));
  m.unlock();
  EXPECT_TRUE(otherThreadCanTake(m));
}

// The levels a dead owner held go with it: whoever takes the mutex over holds it
// once, and once it is given back the count starts again from nothing, however
// deep the dead owner held it and whether lock() or tryLock() found it.
TEST(Mutex, LevelsOfAnOwnerThatEndedAreForgotten) {
  {
    ZELMutex m;
    std::thread([&] {
      m.lock();
      m.lock();
    }).join();
    EXPECT_THROW(m.lock(), ZELThreadSyscallException);
    EXPECT_THROW(m.tryLock(), ZELThreadLockedException);  // held exactly once
    m.unlock();
    EXPECT_TRUE(otherThreadCanTake(m));
  }
  {
    ZELMutex m;
    std::thread([&] { m.lock(); }).join();
    EXPECT_FALSE(m.tryLock());  // taken over and given back at once
    EXPECT_TRUE(otherThreadCanTake(m));
    m.lock();
    m.unlock();
    EXPECT_TRUE(otherThreadCanTake(m));
  }
}

// A shared object that reports its own deletion.
template <class Base>
struct Tracked : Base {
  explicit Tracked(bool* deleted) : deleted(deleted) {}
  ~Tracked() override { *deleted = true; }
  bool* deleted;
};

template <class Base>
void checkCounting() {
  bool deleted = false;
  auto* obj = new Tracked<Base>(&deleted);
  EXPECT_EQ(obj->__getRef(), 0);
  {
    ZELHandle<Tracked<Base>> h(obj);
    EXPECT_EQ(obj->__getRef(), 1);
    h = obj;  // the pointer it already holds
    EXPECT_EQ(obj->__getRef(), 1);
  }
  EXPECT_TRUE(deleted);

  deleted = false;
  obj = new Tracked<Base>(&deleted);
  obj->__setNoDelete(true);
  { ZELHandle<Tracked<Base>> h(obj); }
  EXPECT_FALSE(deleted);
  EXPECT_EQ(obj->__getRef(), 0);
  // A count below zero deletes nothing either.
  obj->__setNoDelete(false);
  obj->__decRef();
  EXPECT_FALSE(deleted);
  EXPECT_EQ(obj->__getRef(), -1);

  // Copies and assignments never carry a count or the flag.
  bool other = false;
  Tracked<Base> a(&other);
  a.__incRef();
  a.__incRef();
  a.__incRef();
  a.__setNoDelete(true);
  Tracked<Base> copy(a);
  EXPECT_EQ(copy.__getRef(), 0);
  Tracked<Base> target(&other);
  target.__setNoDelete(true);
  target.__incRef();
  target = a;
  EXPECT_EQ(target.__getRef(), 1);
  EXPECT_EQ(a.__getRef(), 3);
  delete obj;
}

TEST(Shared, CountsAndDeletesAtZero) {
  checkCounting<ZELShared>();
  checkCounting<ZELSimpleShared>();
}

// A node reachable only through the handle that is being reassigned.
struct Node : ZELShared {
  explicit Node(int* alive) : alive(alive) { ++*alive; }
  ~Node() override { --*alive; }
  int* alive;
  ZELHandle<Node> next;
};

TEST(Handle, ReassignmentTakesTheNewReferenceFirst) {
  int alive = 0;
  ZELHandle<Node> h(new Node(&alive));
  h->next = new Node(&alive);
  Node* second = h->next.get();
  EXPECT_EQ(second->__getRef(), 1);
  h = second;  // drops the first node, whose own handle on the second goes with it
  EXPECT_EQ(alive, 1);
  EXPECT_EQ(h.get(), second);
  EXPECT_EQ(second->__getRef(), 1);
  h = nullptr;
  EXPECT_EQ(alive, 0);
}

TEST(Handle, EmptyHandleRaisesWithTheHeadersPosition) {
  ZELHandle<Node> empty;
  try {
    empty->next = nullptr;
    FAIL() << "dereferencing an empty handle did not raise";
  } catch (const ZELNullHandleException& e) {
    const std::string file = e.getFile();
    EXPECT_NE(file.find("ZELHandle.h"), std::string::npos) << file;
    EXPECT_GT(e.getLine(), 0);
  }
}

TEST(Shared, CountsFromManyThreadsDeleteOnce) {
  int alive = 0;
  ZELHandle<Node> root(new Node(&alive));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([node = root.get()] {
      for (int i = 0; i < 20000; ++i) {
        ZELHandle<Node> h(node);
        ZELHandle<Node> copy(h);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(root->__getRef(), 1);
  root = nullptr;
  EXPECT_EQ(alive, 0);
}

}  // namespace
}  // namespace mt
}  // namespace zel
