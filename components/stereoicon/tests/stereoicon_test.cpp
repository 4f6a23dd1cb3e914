// kalo-test: threads
// The camera icon: its counts and extent, every face pointing out of the
// part it closes, the edges a face shows exactly the edge list, and one
// icon for every caller.
#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "stereoicon/stereoicon.h"

namespace KaloStereoIcon {
namespace {

TEST(StereoIcon, SixteenVerticesTwentyFourFacesTurnedToLookDownZ) {
  const StereoIconMesh& icon = buildStereoIconMesh();
  EXPECT_EQ(icon.mesh.getNumVerts(), 16);
  EXPECT_EQ(icon.mesh.getNumFaces(), 24);
  // The body from -5 to 5, the lens reaching to -11.4 after the half turn.
  EXPECT_EQ(icon.boxMin.x, -6.4f);
  EXPECT_EQ(icon.boxMax.x, 6.4f);
  EXPECT_EQ(icon.boxMin.y, -6.4f);
  EXPECT_EQ(icon.boxMax.y, 6.4f);
  EXPECT_EQ(icon.boxMin.z, -11.4f);
  EXPECT_EQ(icon.boxMax.z, 5.0f);
  // The lens's far rim at z = -11.4 is 10.24 wide, its near rim at -5
  // 6.4 wide.
  int far = 0, nearRim = 0;
  for (int i = 0; i < 16; i++) {
    const Point3 p = icon.mesh.getVert(i);
    if (p.z == -11.4f) {
      far++;
      EXPECT_EQ(std::fabs(p.x), 5.12f);
      EXPECT_EQ(std::fabs(p.y), 5.12f);
    }
    if (p.z == -5.0f && std::fabs(p.x) == 3.2f) nearRim++;
  }
  EXPECT_EQ(far, 4);
  EXPECT_EQ(nearRim, 4);
}

TEST(StereoIcon, EveryFacePointsOutOfItsPart) {
  const StereoIconMesh& icon = buildStereoIconMesh();
  ASSERT_EQ(icon.faceNormals.size(), 24u);
  for (int f = 0; f < 24; f++) {
    const Face& face = icon.mesh.faces[f];
    // Faces 0-11 close the body (vertices 0-7), 12-23 the lens (8-15).
    const int first = f < 12 ? 0 : 8;
    Point3 centre(0, 0, 0), mid(0, 0, 0);
    for (int i = first; i < first + 8; i++) centre += icon.mesh.getVert(i) * 0.125f;
    for (int k = 0; k < 3; k++) {
      const int v = int(face.v[k]);
      ASSERT_GE(v, first);
      ASSERT_LT(v, first + 8);
      mid += icon.mesh.getVert(v) * (1.0f / 3.0f);
    }
    const Point3 n = icon.faceNormals[std::size_t(f)];
    EXPECT_NEAR(Length(n), 1.0f, 1e-6f);
    EXPECT_GT(DotProd(n, mid - centre), 0.0f) << f;
  }
}

TEST(StereoIcon, VisibleEdgesAreTheEdgeListAndDiagonalsAreHidden) {
  const StereoIconMesh& icon = buildStereoIconMesh();
  std::set<std::pair<int, int>> shown, hidden;
  for (int f = 0; f < 24; f++) {
    const Face& face = icon.mesh.faces[f];
    for (int e = 0; e < 3; e++) {
      const int a = int(face.v[e]), b = int(face.v[(e + 1) % 3]);
      const std::pair<int, int> edge(std::min(a, b), std::max(a, b));
      (face.getEdgeVis(e) == EDGE_VIS ? shown : hidden).insert(edge);
    }
  }
  std::set<std::pair<int, int>> listed;
  for (const auto& e : icon.edges) listed.insert({e[0], e[1]});
  EXPECT_EQ(listed.size(), icon.edges.size());  // no edge twice
  EXPECT_EQ(listed.size(), 24u);
  EXPECT_EQ(shown, listed);
  // A hidden edge is a quad's diagonal: its ends differ in two of the
  // three corner bits.
  EXPECT_EQ(hidden.size(), 12u);
  for (const auto& e : hidden) {
    EXPECT_EQ(listed.count(e), 0u);
    EXPECT_EQ(__builtin_popcount(unsigned((e.first ^ e.second) & 7)), 2) << e.first << "-" << e.second;
  }
}

TEST(StereoIcon, OneIconForEveryThread) {
  std::vector<const StereoIconMesh*> seen(16, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; i++) threads.emplace_back([&, i] { seen[std::size_t(i)] = &buildStereoIconMesh(); });
  for (auto& t : threads) t.join();
  for (const StereoIconMesh* p : seen) EXPECT_EQ(p, &buildStereoIconMesh());
}

}  // namespace
}  // namespace KaloStereoIcon
