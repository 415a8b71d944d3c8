// Internal pieces of ZELCommonTool's address and random-number members, kept
// apart so that the range arithmetic can be checked with chosen draws.
#ifndef ZELUTIL_COMMON_ZELCOMMONTOOL_NET_H
#define ZELUTIL_COMMON_ZELCOMMONTOOL_NET_H

#include <cstdint>

namespace zel {
namespace detail {

// How many values rangedRand(min, max) returns: |max - min|, or 1 when the
// bounds are equal (never 0: the widest range of a 64-bit long is 2^64 - 1).
std::uint64_t rangeSpan(long min, long max);

// The value `step` places from min towards max, step < rangeSpan(min, max):
// min + step for min < max, min - step for the reversed range.
long rangeValue(long min, long max, std::uint64_t step);

// A uniform draw from 0 .. span - 1 (span >= 1) out of the 64-bit words that
// next(context) gives: words from the short last stretch of 2^64 that a span
// does not fill evenly are drawn again, so no value is favoured.
std::uint64_t uniformBelow(std::uint64_t span, std::uint64_t (*next)(void*), void* context);

}  // namespace detail
}  // namespace zel

#endif  // ZELUTIL_COMMON_ZELCOMMONTOOL_NET_H
