#pragma once
// The hair tree tests' runs of one check under each build of the walks.
#include <gtest/gtest.h>

#include "hairtree/hairtree.h"

namespace KaloHairTreeTesting {

// Runs body once with each build of the trees' walks this processor can
// run, then leaves the best one chosen.
template <class F>
void forEachHairWalk(F&& body) {
  using KUtils::HairWalk;
  const struct {
    HairWalk walk;
    const char* name;
  } walks[] = {{HairWalk::plain, "plain walk"}, {HairWalk::avx2, "AVX2 walk"}};
  for (const auto& w : walks) {
    // Every processor runs the plain build.
    if (!KUtils::useHairWalk(w.walk)) {
      EXPECT_NE(w.walk, HairWalk::plain);
      continue;
    }
    SCOPED_TRACE(w.name);
    body();
  }
  EXPECT_TRUE(KUtils::useHairWalk(HairWalk::best));
}

}  // namespace KaloHairTreeTesting
