/*
 * Seed 1 must give the classic runtime's first values, and another thread's seeding and draws must
 * leave this thread's sequence alone.
 */
#include "common/random/random.h"

#include <thread>

#include <gtest/gtest.h>

using zel::rng::nextRandom;
using zel::rng::seedRandom;

TEST(Random, ClassicRuntimeSequence) {
  seedRandom(1);
  // The classic runtime's first values for seed 1.
  EXPECT_EQ(nextRandom(), 41);
  EXPECT_EQ(nextRandom(), 18467);
  EXPECT_EQ(nextRandom(), 6334);
}

TEST(Random, StateIsPerThread) {
  seedRandom(7);
  const int first = nextRandom();
  seedRandom(7);
  int other = -1;
  std::thread([&] {
    seedRandom(99);
    nextRandom();
    other = nextRandom();
  }).join();
  // Seeded with 7 just before the thread ran, so this repeats first.
  EXPECT_EQ(nextRandom(), first);
  EXPECT_NE(other, -1);
}
