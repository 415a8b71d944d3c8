// Internal pieces of ZELCommonTool's address and random-number members, kept
// apart so that the arithmetic can be checked with chosen generator values.
#ifndef ZELUTIL_COMMON_ZELCOMMONTOOL_NET_H
#define ZELUTIL_COMMON_ZELCOMMONTOOL_NET_H

namespace zel {
namespace detail {

// min + r * (max - min) / 32768, exact, truncated toward zero.
// r is a generator value, 0..32767.
long scaleRandom(long min, long max, int r);

}  // namespace detail
}  // namespace zel

#endif  // ZELUTIL_COMMON_ZELCOMMONTOOL_NET_H
