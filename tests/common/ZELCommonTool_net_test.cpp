// getLocalIp towards loopback and without any route; rangedRand's range
// rules for chosen draws, and its draws: even, independent, apart per thread
// and per process.
#include <zelUtil/common/ZELCommonTool.h>

#include <gtest/gtest.h>

#include <time.h>
#ifndef _WIN32
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "common/ZELCommonTool_net.h"

namespace {

using zel::ZELCommonTool;

TEST(GetLocalIp, LoopbackAndRejectedText) {
  EXPECT_EQ(ZELCommonTool::getLocalIp("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(ZELCommonTool::getLocalIp("127.9.8.7"), "127.0.0.1");
  // Text inet_addr rejects becomes the broadcast address, which has no route.
  EXPECT_EQ(ZELCommonTool::getLocalIp("not an address"), "");
}

TEST(GetLocalIp, NoRouteGivesEmptyString) {
  // A fresh network namespace has no route at all, not even loopback (it is
  // down), so nothing depends on the host's own routing table.
#ifndef __linux__
  GTEST_SKIP() << "network namespaces are Linux's";
#else
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) ::_exit(77);
    const bool ok = ZELCommonTool::getLocalIp("192.0.2.1").empty() &&
                    ZELCommonTool::getLocalIp("127.0.0.1").empty();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot create a network namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

// The range rules with chosen draws: the half-open range from min towards
// max, at the ends of a 64-bit long too.
TEST(RangedRand, RangeRules) {
  constexpr std::uint64_t kLongSpan = static_cast<std::uint64_t>(LONG_MAX) * 2 + 1;
  struct Case {
    long min, max;
    std::uint64_t span;
    std::uint64_t step;
    long value;
  };
  const Case cases[] = {
      {0, 10, 10, 0, 0},     {0, 10, 10, 9, 9},      // max itself is never reached
      {10, 0, 10, 0, 10},    {10, 0, 10, 9, 1},      // reversed: 10 down to 1
      {-10, 0, 10, 0, -10},  {-10, 0, 10, 9, -1},    // below zero as above it
      {5, 5, 1, 0, 5},       {0, 1, 1, 0, 0},
      // the whole of long (64 bits on Linux, 32 on Windows)
      {LONG_MIN, LONG_MAX, kLongSpan, kLongSpan - 1, LONG_MAX - 1},
      {LONG_MAX, LONG_MIN, kLongSpan, kLongSpan - 1, LONG_MIN + 1},
      {LONG_MAX, LONG_MAX, 1, 0, LONG_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zel::detail::rangeSpan(c.min, c.max), c.span) << c.min << ".." << c.max;
    EXPECT_EQ(zel::detail::rangeValue(c.min, c.max, c.step), c.value) << c.min << ".." << c.max << " +" << c.step;
  }
}

// A word from the uneven last stretch of 2^64 is drawn again, not folded in.
TEST(RangedRand, UnevenWordsAreDrawnAgain) {
  struct Words {
    std::uint64_t w[3];
    int next = 0;
  } words{{0, 1, 6}};  // span 6: 2^64 mod 6 = 4, so 0 and 1 are refused
  auto next = [](void* c) {
    Words& w = *static_cast<Words*>(c);
    return w.w[w.next++];
  };
  EXPECT_EQ(zel::detail::uniformBelow(6, next, &words), 0u);  // 6 % 6
  EXPECT_EQ(words.next, 3);
}

TEST(RangedRand, EdgesOfTheRange) {
  EXPECT_EQ(ZELCommonTool::rangedRand(5, 5), 5);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ZELCommonTool::rangedRand(0, 1), 0);
  bool seen[2] = {false, false};
  for (int i = 0; i < 200 && !(seen[0] && seen[1]); ++i) {
    const long v = ZELCommonTool::rangedRand(0, 2);
    ASSERT_TRUE(v == 0 || v == 1) << v;
    seen[v] = true;
  }
  EXPECT_TRUE(seen[0] && seen[1]) << "rangedRand(0, 2) returned one value only";
  for (int i = 0; i < 200; ++i) {
    const long v = ZELCommonTool::rangedRand(10, 0);
    ASSERT_TRUE(v >= 1 && v <= 10) << v;
  }
}

// 1,000 calls, all within a second, spread evenly over 1..6: a chi-square
// test at a threshold (5 degrees of freedom, p < 1e-6) that a fair draw
// never fails in practice, and that the old per-second seeding (one value
// for all of them) fails by thousands.
TEST(RangedRand, CallsAreIndependentAndEven) {
  long counts[6] = {0, 0, 0, 0, 0, 0};
  const int n = 1000;
  for (int i = 0; i < n; ++i) {
    const long v = ZELCommonTool::rangedRand(1, 7);
    ASSERT_TRUE(v >= 1 && v <= 6) << v;
    ++counts[v - 1];
  }
  const double expected = n / 6.0;
  double chi2 = 0;
  for (long c : counts) chi2 += (c - expected) * (c - expected) / expected;
  EXPECT_LT(chi2, 37.0) << counts[0] << " " << counts[1] << " " << counts[2] << " " << counts[3] << " "
                        << counts[4] << " " << counts[5];
}

// Threads and processes draw apart; the runtime's generator is not touched.
TEST(RangedRand, ThreadsAndForksDrawApart) {
  auto draws = [] {
    std::vector<long> v;
    for (int i = 0; i < 8; ++i) v.push_back(ZELCommonTool::rangedRand(0, 1000000000));
    return v;
  };
  std::srand(42);
  const int expectedRand = std::rand();
  std::srand(42);
  const std::vector<long> mine = draws();
  EXPECT_EQ(std::rand(), expectedRand);
  std::vector<long> other;
  std::thread([&] { other = draws(); }).join();
  EXPECT_NE(mine, other);
#ifndef _WIN32
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const long v = ZELCommonTool::rangedRand(0, 1000000000);
    const ssize_t w = ::write(pipeFds[1], &v, sizeof v);
    ::_exit(w == sizeof v ? 0 : 1);
  }
  long fromChild = -1;
  ASSERT_EQ(::read(pipeFds[0], &fromChild, sizeof fromChild), static_cast<ssize_t>(sizeof fromChild));
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  const long parentNext = ZELCommonTool::rangedRand(0, 1000000000);
  EXPECT_NE(fromChild, parentNext) << "a child repeats its parent's next draw";
#endif
}

}  // namespace
