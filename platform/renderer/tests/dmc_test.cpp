// The quasi-random numbers: stratified and decorrelated. That they never
// depend on the thread is checked on live contexts (context_test).
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "sampling/dmc.h"

using namespace KUtils;

TEST(DMC, PrefixesOfPowersOfTwoAreStratifiedPerPair) {
	for (std::uint64_t key : {0ull, 1ull, 0x123456789abcdefull}) {
		for (int pair = 0; pair < 4; pair++) {
			for (int n : {4, 16, 64}) {
				int side = n == 4 ? 2 : (n == 16 ? 4 : 8);
				std::set<int> cells, rows, cols;
				for (int i = 0; i < n; i++) {
					float x = dmc::sample(key, std::uint32_t(i), 2 * pair);
					float y = dmc::sample(key, std::uint32_t(i), 2 * pair + 1);
					ASSERT_GE(x, 0.0f);
					ASSERT_LT(x, 1.0f);
					ASSERT_GE(y, 0.0f);
					ASSERT_LT(y, 1.0f);
					cells.insert(int(x * side) * side + int(y * side));
					rows.insert(int(x * n));
					cols.insert(int(y * n));
				}
				// One point in every square cell and in every 1/n strip of each axis.
				EXPECT_EQ(int(cells.size()), n) << key << " pair " << pair;
				EXPECT_EQ(int(rows.size()), n);
				EXPECT_EQ(int(cols.size()), n);
			}
		}
	}
}

TEST(DMC, KeysAndPairsAreDecorrelated) {
	// Dimension 0 of two keys, and dimensions 0 and 2 of one key, must not
	// repeat each other.
	int same = 0, sameDim = 0;
	for (int i = 0; i < 256; i++) {
		if (dmc::sampleBits(1, std::uint32_t(i), 0) == dmc::sampleBits(2, std::uint32_t(i), 0)) same++;
		if (dmc::sampleBits(1, std::uint32_t(i), 0) == dmc::sampleBits(1, std::uint32_t(i), 2)) sameDim++;
	}
	EXPECT_LT(same, 3);
	EXPECT_LT(sameDim, 3);
	// Mean of many values near 1/2, correlation of two pairs near 0.
	double sx = 0, sxy = 0;
	const int n = 4096;
	for (int i = 0; i < n; i++) {
		double x = dmc::sample(99, std::uint32_t(i), 0), y = dmc::sample(99, std::uint32_t(i), 2);
		sx += x;
		sxy += (x - 0.5) * (y - 0.5);
	}
	EXPECT_NEAR(sx / n, 0.5, 0.01);
	EXPECT_NEAR(sxy / n, 0.0, 0.01);
}
