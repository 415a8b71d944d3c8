// The local IPv4 address used towards a remote address, and a ranged
// pseudo-random number drawn from the calling thread's own generator.
#include <zelUtil/common/ZELCommonTool.h>

#include <cstdint>

#include "common/ZELCommonTool_net.h"
#include "os/netroute.h"
#include "os/clock.h"
#include "os/entropy.h"
#include "os/thread.h"

namespace zel {

namespace detail {

std::uint64_t rangeSpan(long min, long max) {
  if (min == max) return 1;
  // The difference in unsigned arithmetic: exact for any two longs.
  return min < max ? static_cast<std::uint64_t>(max) - static_cast<std::uint64_t>(min)
                   : static_cast<std::uint64_t>(min) - static_cast<std::uint64_t>(max);
}

long rangeValue(long min, long max, std::uint64_t step) {
  const std::uint64_t base = static_cast<std::uint64_t>(min);
  // Wrapping unsigned arithmetic, then back: the result lies between the
  // bounds, so it is a long again.
  return static_cast<long>(min <= max ? base + step : base - step);
}

std::uint64_t uniformBelow(std::uint64_t span, std::uint64_t (*next)(void*), void* context) {
  // 2^64 mod span words at the bottom are the ones a span does not fill evenly.
  const std::uint64_t reject = (0 - span) % span;
  for (;;) {
    const std::uint64_t word = next(context);
    if (word >= reject) return word % span;
  }
}

}  // namespace detail

namespace {

// The calling thread's generator (xoshiro256**), seeded once from the
// system's entropy, and again in a child process after a fork, so that
// parent and child never repeat each other's draws.
struct ThreadGenerator {
  std::uint64_t s[4] = {0, 0, 0, 0};
  std::uint32_t owner = 0;  // process that seeded it; 0 before seeding
};
thread_local ThreadGenerator t_generator;

std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// splitmix64: spreads a seed over the state when no entropy is to be had.
std::uint64_t splitmix(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::uint64_t nextWord(void* context) {
  ThreadGenerator& g = *static_cast<ThreadGenerator*>(context);
  const std::uint32_t pid = os::currentProcessId();
  if (g.owner != pid) {
    if (!os::systemEntropy(g.s, sizeof g.s) || (g.s[0] | g.s[1] | g.s[2] | g.s[3]) == 0) {
      const os::WallTime now = os::wallClock();
      std::uint64_t x = static_cast<std::uint64_t>(now.seconds) * 1000000000ull + now.nanoseconds;
      x ^= (static_cast<std::uint64_t>(pid) << 32) ^ os::currentThreadId() ^ reinterpret_cast<std::uintptr_t>(&g);
      for (std::uint64_t& w : g.s) w = splitmix(x);
    }
    g.owner = pid;
  }
  std::uint64_t* s = g.s;
  const std::uint64_t result = rotl(s[1] * 5, 7) * 9;
  const std::uint64_t t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = rotl(s[3], 45);
  return result;
}

}  // namespace

// The remote text is read as inet_addr reads it, unchecked and without name
// lookup. "" when the kernel has no route there; "0.0.0.0" when it has one but
// no source address could be read; otherwise the source address it would use.
std::string ZELCommonTool::getLocalIp(const std::string& remoteIp) {
  const std::uint32_t remote = os::parseIpv4(remoteIp.c_str());
  std::uint32_t local = 0;
  switch (os::sourceAddressFor(remote, &local)) {
    case os::RouteResult::kNoRoute:
      return std::string();
    case os::RouteResult::kNoAddress:
      local = 0;
      break;
    case os::RouteResult::kFound:
      break;
  }
  char text[16];
  os::formatIpv4(local, text);
  return text;
}

// A uniform draw from the half-open range that runs from min towards max:
// min .. max - 1, min alone when they are equal, and min down to max + 1 for
// the reversed range. The generator is the calling thread's own, seeded once
// from the system's entropy, so successive calls are independent and no
// other generator's state (the runtime's rand()) is touched.
long ZELCommonTool::rangedRand(long min, long max) {
  const std::uint64_t span = detail::rangeSpan(min, max);
  return detail::rangeValue(min, max, detail::uniformBelow(span, nextWord, &t_generator));
}

}  // namespace zel
