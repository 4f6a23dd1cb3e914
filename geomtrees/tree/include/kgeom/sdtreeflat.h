#pragma once
// The triangle tree's traversal copy: its nodes in depth-first order, 8 bytes
// each with the two children side by side, and every leaf's faces copied
// into it in groups of four, corners and edges lane by lane, so that a ray
// walks one array and tests four faces at once instead of following three
// pointers per face. Built from the node store after each build; the face
// test is the tree's own, lane for lane.
#include <cstddef>
#include <cstdint>

namespace KUtils {

// The deepest level a build splits to, whatever its maxDepth: a walk keeps
// at most one pending far child a level, and its stack is sized for this.
constexpr int kSDTreeDeepestSplit = 120;

struct SDFlatNode {
  union {
    float split;          // interior node
    std::uint32_t count;  // leaf: its number of faces
  };
  // Low two bits: the axis (3 for a leaf); the rest: the index of the
  // children's pair, or of the leaf's first face group.
  std::uint32_t ref;
  bool isLeaf() const { return (ref & 3) == 3; }
  int axis() const { return int(ref & 3); }
  std::uint32_t index() const { return ref >> 2; }
};
static_assert(sizeof(SDFlatNode) == 8, "a traversal node is a 32-bit value and a 32-bit reference");

// Four faces of a leaf, in the order the leaf tests them; lanes past the
// leaf's count hold an empty face (all zero, which no ray meets). The face
// records themselves are in a separate array, group for group, read only
// for a hit: the walk reads nothing but what the test needs.
struct alignas(16) SDFaceGroup {
  float p0[3][4], e1[3][4], e2[3][4];
};
struct SDGroupFaces {
  const void* face[4];
};

// What a leaf's walk has found so far: the nearest face and its distance
// and weights.
struct SDLeafHit {
  std::uint64_t face;  // 0: none
  double t;
  float w[3];
};

// The traversal copy as the walk reads it: the nodes, the face groups, the
// tree's bounds and its interval factors.
struct SDFlatTree {
  const SDFlatNode* nodes;
  const SDFaceGroup* groups;
  float lo[3], hi[3];
  float shrink, growth;
};
// Called for each leaf as the walk tests it, with the index of its first
// face group and its face count (empty leaves included).
using SDLeafVisit = void (*)(void* context, std::uint32_t firstGroup, int count);

// The nearest face of the copy hit by the ray strictly inside (tmin, tmax):
// down the nodes from the root, the near child first and the far one kept
// for later where the interval reaches it; each leaf's faces (lanes of its
// groups) each as intersectTreeFace tests it, in the leaf's order, against
// the interval (lo, min(nearest hit so far, hi)) of the leaf, and accepted
// when nearer than the nearest hit so far and beyond tmin: the walk of the
// tree's node store, face by face, leaf for leaf and bit for bit.
// `found.face` is left as the nearest face's lane position (group index
// times 4 plus the lane, plus one; 0 for none), with its distance and
// weights; `visit`, when not null, is told of each leaf.
void intersectFlat(const SDFlatTree& tree, const double org[3], const double dir[3], double tmin, double tmax,
                   SDLeafHit& found, SDLeafVisit visit, void* context);

// The builds of the walk (leaves and nodes): the processor's best (what
// every tree uses unless told otherwise), the one for any x86-64 processor,
// and the one for processors with AVX2.
enum class SDLeafWalk { best, plain, avx2 };
// Makes intersectFlat use that build from now on, in every tree; false,
// and nothing changed, when this processor cannot run it. For tests that
// hold each build to the same answers.
bool useLeafWalk(SDLeafWalk which);

// Asks the system to back the whole 2 MiB pages inside [p, p + bytes) with
// large pages; a hint only, and nothing for a smaller range.
void adviseLargePages(void* p, std::size_t bytes);

}  // namespace KUtils
