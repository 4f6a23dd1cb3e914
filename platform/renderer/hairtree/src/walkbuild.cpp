/*
 * Keeps the one setting that picks the plain or AVX2 walks; relaxed order is enough, since no
 * other data is published through it.
 */
#include "walkbuild.h"

#include "hairtree/hairtree.h"

namespace KUtils {
namespace hairwalk {

std::atomic<int> walkBuild{0};

}  // namespace hairwalk

bool useHairWalk(HairWalk which) {
  switch (which) {
    case HairWalk::plain: hairwalk::walkBuild.store(1, std::memory_order_relaxed); return true;
    case HairWalk::avx2:
      // A refused request leaves the earlier choice standing.
      if (!hairwalk::hasAvx2()) return false;
      hairwalk::walkBuild.store(2, std::memory_order_relaxed);
      return true;
    default: hairwalk::walkBuild.store(hairwalk::hasAvx2() ? 2 : 1, std::memory_order_relaxed); return true;
  }
}

}  // namespace KUtils
