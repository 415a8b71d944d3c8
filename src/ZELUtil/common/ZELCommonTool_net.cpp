// The local IPv4 address used towards a remote address, and a ranged
// pseudo-random number drawn from the calling thread's generator.
#include <zelUtil/common/ZELCommonTool.h>

#include <cstdint>

#include "common/ZELCommonTool_net.h"
#include "os/netroute.h"
#include "common/random/random.h"
#include "os/clock.h"

namespace zel {

namespace detail {

long scaleRandom(long min, long max, int r) {
  // The result is min + r * (max - min) / 32768 truncated toward zero (not
  // downward), computed exactly as (min * 32768 + r * d) / 32768 in 128 bits.
  // For 32-bit bounds that is what double arithmetic in the order r times d,
  // times 1/32768, plus min gives, since every step there is exact; a 64-bit
  // long near its ends is beyond a double's precision, and max - min there
  // beyond long itself. The result lies between min and max, so it fits.
  const __int128 d = static_cast<__int128>(max) - min;
  const __int128 scaled = static_cast<__int128>(min) * 32768 + static_cast<__int128>(r) * d;
  return static_cast<long>(scaled / 32768);
}

}  // namespace detail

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

// Seeds the calling thread's generator with the current second on every call,
// so calls within one second with the same bounds agree on every thread.
long ZELCommonTool::rangedRand(long min, long max) {
  rng::seedRandom(static_cast<std::uint32_t>(os::currentTime()));
  return detail::scaleRandom(min, max, rng::nextRandom());
}

}  // namespace zel
