// How deep the build lets a hair tree grow, which sizes the walks' stacks.
#pragma once

namespace KUtils {

// Surface-area splits down to this depth, medians below it: with at most
// 2^31 segments the tree is then at most kSahDepth + 31 deep, and the
// traversal holds at most one entry per level and one more.
constexpr int kSahDepth = 64;

}  // namespace KUtils
