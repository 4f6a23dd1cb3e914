// The displacement fade over a grid 100 voxels high of 1-unit voxels: the
// level band, the velocity difference, the fade object's distance grid and
// its cache, and a zero fade width.
#include <array>
#include <cmath>
#include <vector>

#include "component.h"
#include "gtest/gtest.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/scene/mesh.h"
#include "max/scene/triobject.h"
#include "render/displfade.h"
#include "volumegrid/framedata.h"
#include "volumegridobject.h"

namespace KaloVolumeGridPlugin {
namespace {

// A closed box [lo, hi]^3 as a triangle mesh node, faces outward.
INode* boxNode(float lo, float hi) {
  TriObject* tri = CreateNewTriObject();
  Mesh& m = tri->GetMesh();
  m.setNumVerts(8);
  for (int i = 0; i < 8; i++) m.setVert(i, Point3(i & 1 ? hi : lo, i & 2 ? hi : lo, i & 4 ? hi : lo));
  const int faces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                            {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  m.setNumFaces(12);
  for (int f = 0; f < 12; f++) m.faces[f].setVerts(const_cast<int*>(faces[f]));
  return GetCOREInterface()->CreateObjectNode(tri);
}

class Fade : public ::testing::Test {
 protected:
  void SetUp() override {
    frame.setResolution(4, 4, 100);
    frame.gridTransform = KUtils::Transform::identity();
    grid = new KaloVolumeGrid(true);
    c = grid->component;
    node = GetCOREInterface()->CreateObjectNode(grid);
    grid->bindNode(node);
    c->frame = &frame;
    c->setValue("oceanlevel", 0, 50.0f);
    c->setValue("displfade", 0, 10.0f);
  }
  void TearDown() override {
    c->frame = nullptr;
    grid->bindNode(nullptr);
    node->Delete(0, 0);
    if (fadeNode) fadeNode->Delete(0, 0);
  }
  void addVelocity(float vx) {
    const size_t n = size_t(4) * 4 * 100;
    ASSERT_TRUE(frame.storeChannel(4, std::vector<float>(n, vx)));
    ASSERT_TRUE(frame.storeChannel(5, std::vector<float>(n, 0.0f)));
    ASSERT_TRUE(frame.storeChannel(6, std::vector<float>(n, 0.0f)));
  }
  TorvinFrame::TorvinFrameData frame;
  KaloVolumeGrid* grid = nullptr;
  RendComponentMax* c = nullptr;
  INode* node = nullptr;
  INode* fadeNode = nullptr;
  DisplFadeMax fade;
};

TEST_F(Fade, TheLevelBandFadesFromTheLevelToItsWidthAbove) {
  fade.update(c, 0);
  ASSERT_EQ(fade.mode, 2);
  EXPECT_FLOAT_EQ(fade.levelHeight, 50.0f);
  EXPECT_FLOAT_EQ(fade.width, 10.0f);
  const struct {
    float h, factor;
  } cases[] = {{0, 1}, {30, 1}, {50, 1}, {52.5f, 0.75f}, {55, 0.5f}, {59, 0.1f}, {60, 0}, {80, 0}, {-20, 1}};
  for (const auto& k : cases) EXPECT_NEAR(fade.factor(Point3(2.0f, 2.0f, k.h)), k.factor, 1e-5f) << k.h;
  // Level and width are shares of the grid's height: a grid twice as tall
  // in the world (its node scaled) fades at twice the height.
  Matrix3 tall(true);
  tall.SetRow(2, Point3(0.0f, 0.0f, 2.0f));
  node->SetNodeTM(0, tall);
  fade.update(c, 0);
  EXPECT_NEAR(fade.factor(Point3(2.0f, 2.0f, 100.0f)), 1.0f, 1e-5f);
  EXPECT_NEAR(fade.factor(Point3(2.0f, 2.0f, 110.0f)), 0.5f, 1e-5f);
  EXPECT_NEAR(fade.factor(Point3(2.0f, 2.0f, 120.0f)), 0.0f, 1e-5f);
}

TEST_F(Fade, AZeroWidthIsAStepAtTheLevelWithoutNaN) {
  c->setValue("displfade", 0, 0.0f);
  fade.update(c, 0);
  EXPECT_TRUE(std::isfinite(fade.invWidth));
  const struct { float h, factor; } cases[] = {{0, 1}, {50, 1}, {50.001f, 0}, {90, 0}};
  for (const auto& k : cases) {
    const float f = fade.factor(Point3(2.0f, 2.0f, k.h));
    EXPECT_FALSE(std::isnan(f)) << k.h;
    EXPECT_EQ(f, k.factor) << k.h;
  }
  // The velocity fade without a width does not fade.
  addVelocity(3.0f);
  c->setValue("fadebyvel", 0, 1);
  fade.update(c, 0);
  EXPECT_EQ(fade.factor(Point3(2.0f, 2.0f, 10.0f)), 1.0f);
}

TEST_F(Fade, TheVelocityFadeFollowsTheDifferenceFromTheFramesMotion) {
  c->setValue("fadebyvel", 0, 1);
  // Without velocity channels: no fade at all.
  fade.update(c, 0);
  EXPECT_EQ(fade.mode, 0);
  for (float h : {0.0f, 55.0f, 99.0f}) EXPECT_EQ(fade.factor(Point3(2.0f, 2.0f, h)), 1.0f) << h;
  const struct { float vx, factor; } cases[] = {{0, 1}, {2.5f, 0.75f}, {5, 0.5f}, {10, 0}, {30, 0}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.vx);
    addVelocity(k.vx);
    fade.update(c, 0);
    ASSERT_EQ(fade.mode, 1);
    EXPECT_NEAR(fade.factor(Point3(1.5f, 1.5f, 20.5f)), k.factor, 1e-5f);
    // Outside the grid nothing fades.
    EXPECT_EQ(fade.factor(Point3(1.5f, 1.5f, 100.5f)), 1.0f);
    EXPECT_EQ(fade.factor(Point3(-0.5f, 1.5f, 20.5f)), 1.0f);
  }
}

TEST_F(Fade, AFadeObjectZeroesInsideAndIsBuiltOncePerValidity) {
  fadeNode = boxNode(-1.0f, 5.0f);
  c->setValue("fadeobj", 0, fadeNode);
  c->setValue("usefadeobj", 0, 1);
  c->setValue("displfade", 0, 20.0f);  // 20 voxels wide
  fade.update(c, 0);
  ASSERT_NE(fade.fadeGrid, nullptr);
  EXPECT_EQ(fade.distanceGridBuilds, 1);
  // Inside the box: 0. Well below the level and far from the box: 1.
  EXPECT_EQ(fade.factor(Point3(2.0f, 2.0f, 2.0f)), 0.0f);
  EXPECT_NEAR(fade.factor(Point3(2.0f, 2.0f, 40.0f)), 1.0f, 1e-5f);
  // Nearer than the width: scaled by the distance's share of it.
  const float near = fade.factor(Point3(2.0f, 2.0f, 15.0f));
  EXPECT_GT(near, 0.0f);
  EXPECT_LT(near, 1.0f);
  fade.update(c, 0);
  EXPECT_EQ(fade.distanceGridBuilds, 1) << "two updates within the validity build once";
  // Off: the grid is dropped and the box no longer fades.
  c->setValue("usefadeobj", 0, 0);
  fade.update(c, 0);
  EXPECT_EQ(fade.fadeGrid, nullptr);
  EXPECT_NEAR(fade.factor(Point3(2.0f, 2.0f, 2.0f)), 1.0f, 1e-5f);
  c->setValue("usefadeobj", 0, 1);
  fade.update(c, 0);
  EXPECT_EQ(fade.distanceGridBuilds, 2);
}

TEST_F(Fade, NoFrameChangesNothing) {
  c->frame = nullptr;
  fade.update(c, 0);
  EXPECT_EQ(fade.mode, 0);
  EXPECT_EQ(fade.factor(Point3(0.0f, 0.0f, 1000.0f)), 1.0f);
  fade.update(nullptr, 0);
  EXPECT_EQ(fade.frame, nullptr);
}

}  // namespace
}  // namespace KaloVolumeGridPlugin
