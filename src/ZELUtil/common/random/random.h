// The library's pseudo-random generator, standing in for the C runtime's
// srand/rand pair.
//
// Every thread has its own state, so seeding and drawing on one thread is never
// disturbed by another. The recurrence is the classic runtime one:
//   state = state * 214013 + 2531011 (mod 2^32), value = (state >> 16) & 0x7FFF
// which yields values 0..32767 and the same sequence for the same seed. A thread
// that never seeds starts from seed 1, as the runtime does.
#ifndef ZELUTIL_COMMON_RANDOM_RANDOM_H
#define ZELUTIL_COMMON_RANDOM_RANDOM_H

#include <cstdint>

namespace zel {
namespace rng {

constexpr int kRandMax = 0x7FFF;

// Seeds the calling thread's generator.
void seedRandom(std::uint32_t seed);

// Draws the next value, 0..kRandMax, from the calling thread's generator.
int nextRandom();

}  // namespace rng
}  // namespace zel

#endif  // ZELUTIL_COMMON_RANDOM_RANDOM_H
