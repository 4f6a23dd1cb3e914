/*
 * Builds an empty RIFile and checks that it has no tags.
 */
#include <gtest/gtest.h>
#include "kimage/rifile.h"
TEST(Smoke, Builds) { RIFile f; EXPECT_EQ(f.getTagCount(), 0); }
