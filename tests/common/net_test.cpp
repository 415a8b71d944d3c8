// getLocalIp towards loopback and without any route; rangedRand's arithmetic
// for chosen generator values and its per-second seeding.
#include <zelUtil/common/ZELCommonTool.h>

#include <gtest/gtest.h>

#include <time.h>
#ifndef _WIN32
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <climits>
#include <thread>

#include "common/ZELCommonTool_net.h"
#include "common/random/random.h"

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

TEST(RangedRand, ScalesGeneratorValue) {
  struct Case {
    long min, max;
    int r;
    long expected;
  };
  const Case cases[] = {
      {0, 10, 16384, 5},    {0, 10, 32767, 9},    {0, 10, 0, 0},
      {10, 0, 16384, 5},    {10, 0, 1, 9},        {10, 0, 32767, 0},
      {-10, 0, 1, -9},      {-10, 0, 32767, 0},   {-10, 0, 0, -10},
      {5, 5, 12345, 5},     {0, 1, 32767, 0},
      {-1073741824, 1073741823, 32767, 1073676287},  // a width of 2^31 - 1
      // Bounds near the ends of a 64-bit long, beyond a double's precision.
      {LONG_MAX, LONG_MAX, 32767, LONG_MAX},  {LONG_MIN, LONG_MIN, 32767, LONG_MIN},
      {LONG_MAX - 10, LONG_MAX, 32767, LONG_MAX - 1},  {LONG_MAX, LONG_MAX - 10, 32767, LONG_MAX - 10},
      {LONG_MIN, LONG_MIN + 10, 16384, LONG_MIN + 5},  {LONG_MIN + 10, LONG_MIN, 1, LONG_MIN + 10},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zel::detail::scaleRandom(c.min, c.max, c.r), c.expected)
        << c.min << ".." << c.max << " r=" << c.r;
  }
}

// Runs f at a moment when the second does not change around it.
template <typename F>
void withinOneSecond(F f) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    const time_t before = ::time(nullptr);
    f(before);
    if (::time(nullptr) == before) return;
  }
  FAIL() << "the clock kept crossing second boundaries";
}

TEST(RangedRand, SeedsWithCurrentSecondOnEveryCall) {
  EXPECT_EQ(ZELCommonTool::rangedRand(5, 5), 5);
  EXPECT_EQ(ZELCommonTool::rangedRand(0, 1), 0);
  withinOneSecond([](time_t now) {
    zel::rng::seedRandom(static_cast<std::uint32_t>(now));
    const int first = zel::rng::nextRandom();
    const int second = zel::rng::nextRandom();
    const long a = ZELCommonTool::rangedRand(-1000, 1000000);
    const long b = ZELCommonTool::rangedRand(-1000, 1000000);
    long other = 0;
    std::thread([&] { other = ZELCommonTool::rangedRand(-1000, 1000000); }).join();
    if (::time(nullptr) != now) return;
    EXPECT_EQ(a, zel::detail::scaleRandom(-1000, 1000000, first));
    EXPECT_EQ(b, a);
    EXPECT_EQ(other, a);
    // The thread's generator stays seeded with that second.
    EXPECT_EQ(zel::rng::nextRandom(), second);
  });
}

}  // namespace
