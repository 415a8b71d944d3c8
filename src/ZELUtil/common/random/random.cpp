// Per-thread linear congruential generator; see random.h.
#include "common/random/random.h"

namespace zel {
namespace rng {

namespace {
thread_local std::uint32_t t_state = 1;
}  // namespace

void seedRandom(std::uint32_t seed) { t_state = seed; }

int nextRandom() {
  t_state = t_state * 214013u + 2531011u;
  return static_cast<int>((t_state >> 16) & 0x7FFFu);
}

}  // namespace rng
}  // namespace zel
