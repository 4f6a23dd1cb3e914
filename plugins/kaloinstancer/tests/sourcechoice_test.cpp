// The choice of a particle's source: the modes, the dropping of particles
// by percentage, the seed's mixing by the Microsoft runtime's first random
// value, and the selection generator's own outputs.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sourcechoice.h"

namespace {
using namespace KaloInstancerPlugin;

// The runtime's step is seed * 214013 + 2531011, of which bits 16 to 30 are the value. Seed 0
// gives 2531011 >> 16 = 38, and seed -1 gives 2316998 >> 16 = 35. Seed 99999 is the one whose
// product passes 2^32.
TEST(SourceChoice, TheRuntimesFirstRandomValueIsComputedInThirtyTwoBits) {
  struct Case {
    int seed, value;
  };
  // 41 is the first value of that runtime after srand(1); 12345 and a seed
  // whose product wraps past 2^32 fix the arithmetic.
  for (Case c : {Case{1, 41}, Case{12345, 7584}, Case{0, 38}, Case{99999, 31681}, Case{-1, 35}})
    EXPECT_EQ(msvcrtFirstRand(c.seed), c.value) << c.seed;
}

TEST(SourceChoice, TheGeneratorStepsFromItsStateToAFractionBelowOne) {
  std::uint64_t state = 0;
  // From state 0: m = 0, k = 0, sin 0 = +0 (upper bits 0).
  EXPECT_EQ(nextSelectionRandom(state), 0.0);
  // The state is advanced through the reference. It moves from 0 to 11, so a zero start does not
  // stay stuck at zero.
  EXPECT_EQ(state, 11u);
  EXPECT_DOUBLE_EQ(nextSelectionRandom(state), 0.0009891996160149574);
  EXPECT_EQ(state, 278435061892u);
  EXPECT_DOUBLE_EQ(nextSelectionRandom(state), 0.29213330801576376);
  EXPECT_EQ(state, 82228216262461u);
  // Over many steps the state stays in 48 bits and the output in [0, 1).
  for (int i = 0; i < 10000; i++) {
    const double x = nextSelectionRandom(state);
    ASSERT_GE(x, 0.0);
    // An output of 1 would turn into the index n, one past the last source.
    ASSERT_LT(x, 1.0);
    ASSERT_LT(state, std::uint64_t(1) << 48);
  }
}

TEST(SourceChoice, CycleTakesTheIdModuloTheSourcesAndOneSourceTakesEveryParticle) {
  struct Case {
    int id, n, mode;
    float percent;
    int seed, expected;
  };
  // A negative ID still lands in range: -7 % 3 is -1 in C++, and adding 3 gives 2. With one source
  // or none the answer is 0 even at 0 percent, so 0 does not prove that a source exists. The
  // unknown mode 5 acts as cycle.
  const Case cases[] = {
      {7, 3, kCycle, 100.0f, 0, 1},  {-1, 3, kCycle, 100.0f, 0, 2},
      {-7, 3, kCycle, 100.0f, 0, 2}, {6, 3, kCycle, 100.0f, 0, 0},
      {5, 1, kCycle, 0.0f, 0, 0},    {5, 1, kRandom, 0.0f, 3, 0},
      {5, 0, kRandom, 0.0f, 3, 0},   {123, 1, kCycle, 1.0f, 77, 0},
      {7, 3, 5, 100.0f, 0, 1},       {1000000, 7, kCycle, 100.0f, 9, 1000000 % 7},
  };
  for (const Case& c : cases)
    EXPECT_EQ(chooseSourceIndex(c.id, c.n, c.mode, c.seed, c.percent), c.expected)
        << c.id << " " << c.n << " " << c.mode << " " << c.percent;
}

// A -1 marks a dropped particle. Where half keeps a particle it names the same source as all, so
// lowering the percentage removes particles without changing the source of those that stay.
TEST(SourceChoice, RandomModeGivesTheGoldenSelectionsForSeedsOneAnd12345) {
  struct Golden {
    int seed;
    std::vector<int> all, half;
  };
  const Golden golden[] = {
      {1, {3, 0, 0, 1, 0, 3, 2, 0, 1, 2, 2, 1, 3, 1, 0, 2}, {-1, 0, 0, 1, 0, 3, 2, 0, -1, -1, 2, 1, 3, -1, -1, -1}},
      {12345,
       {3, 1, 0, 3, 2, 2, 2, 1, 1, 0, 0, 0, 2, 2, 3, 1},
       {3, 1, 0, 3, -1, 2, -1, -1, -1, 0, -1, -1, 2, 2, 3, -1}},
  };
  for (const Golden& g : golden)
    for (int id = 0; id < 16; id++) {
      EXPECT_EQ(chooseSourceIndex(id, 4, kRandom, g.seed, 100.0f), g.all[std::size_t(id)]) << g.seed << " " << id;
      EXPECT_EQ(chooseSourceIndex(id, 4, kRandom, g.seed, 50.0f), g.half[std::size_t(id)]) << g.seed << " " << id;
    }
}

TEST(SourceChoice, SeedZeroIsNoMixingAndOtherSeedsShiftTheStartByTheRuntimesValue) {
  for (int id = -20; id < 200; id++) {
    // Seed 0: the state starts at the ID itself.
    std::uint64_t state = std::uint64_t(std::int64_t(id));
    // The first output is thrown away and the second makes the choice. The product is taken in
    // float, as a double could truncate to another index near a boundary.
    nextSelectionRandom(state);
    const int expected = int(float(nextSelectionRandom(state)) * 5.0f);
    // The runtime's value is simply added to the ID: with seed 1, particle 0 chooses as particle
    // 41 does with seed 0.
    ASSERT_EQ(chooseSourceIndex(id, 5, kRandom, 0, 100.0f), expected) << id;
    // Seed 1 mixes in 41: the choice of ID id + 41 without mixing.
    ASSERT_EQ(chooseSourceIndex(id, 5, kRandom, 1, 100.0f), chooseSourceIndex(id + 41, 5, kRandom, 0, 100.0f)) << id;
  }
}

TEST(SourceChoice, FullPercentDrawsNoDecisionAndBothModesDropTheSameParticles) {
  int droppedCount = 0;
  for (int seed : {0, 1, 12345, 99999})
    for (float percent : {0.0f, 10.0f, 50.0f, 99.9f, 100.0f, 150.0f})
      for (int id = -50; id < 500; id++) {
        const int cycle = chooseSourceIndex(id, 3, kCycle, seed, percent);
        const int random = chooseSourceIndex(id, 3, kRandom, seed, percent);
        // The decision to drop does not depend on the mode, so switching modes keeps the same set
        // of particles.
        ASSERT_EQ(cycle < 0, random < 0) << seed << " " << percent << " " << id;
        // Values above 100, such as 150, act exactly as 100.
        if (percent >= 100.0f) {
          ASSERT_GE(cycle, 0);
          ASSERT_EQ(random, chooseSourceIndex(id, 3, kRandom, seed, 100.0f));
        }
        if (percent == 0.0f) {
          ASSERT_LT(cycle, 0) << "every third output is above 0";
        }
        if (cycle < 0) droppedCount++;
        ASSERT_LT(random, 3);
      }
  EXPECT_GT(droppedCount, 0);
}

// The seed and IDs are fixed, so the shares come out the same on every run and the tolerances
// cannot fail now and then.
TEST(SourceChoice, ThePercentageKeepsAboutThatShareAndRandomSpreadsOverEverySource) {
  for (float percent : {10.0f, 50.0f, 90.0f}) {
    int kept = 0;
    int per[4] = {0, 0, 0, 0};
    const int n = 20000;
    for (int id = 0; id < n; id++) {
      const int r = chooseSourceIndex(id, 4, kRandom, 12345, percent);
      // Dropped particles answer -1 and must not be used as an index into per.
      if (r >= 0) {
        kept++;
        per[r]++;
      }
    }
    EXPECT_NEAR(double(kept) / n, percent / 100.0, 0.02) << percent;
    for (int s = 0; s < 4; s++) EXPECT_NEAR(double(per[s]) / kept, 0.25, 0.03) << percent << " " << s;
  }
}

}  // namespace
