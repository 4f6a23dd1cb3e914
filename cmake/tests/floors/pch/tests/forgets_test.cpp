/*
 * Compiles only when something ahead of this line has already declared std::vector and TEST.
 */
#include "forgets.h"

TEST(Forgets, First) { EXPECT_EQ(ruleForgetsFirst({7}), 7); }
