// The scene's geometry server as the hair primitives use it: the trees it
// builds hit as trees built directly and go with the tree primitive that
// owns them; ids; the global hair tree's entries come with an owner object
// and leave with it.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "hairtree/hairtree.h"
#include "kalo/geometryserver.h"
#include "kalo/scene.h"
#include "kalotest/heapbytes.h"
#include "khair/hairtreeprimitive.h"
#include "render_setup.h"
// After the host's headers: its names open the core's namespace.
#include "randomhair.h"

using KUtils::testing::RenderSetup;

using KaloTest::heapBytes;

namespace {

std::vector<RayRecord> rays(int side, float time) {
  std::vector<RayRecord> out;
  for (int y = 0; y < side; y++)
    for (int x = 0; x < side; x++) {
      RayRecord r;
      r.origin[0] = -1.2 + 2.4 * (x + 0.5) / side;
      r.origin[1] = -1.2 + 2.4 * (y + 0.5) / side;
      r.origin[2] = -3.0;
      r.dir = Vector(0.05f, -0.03f, 1.0f);
      r.time = time;
      out.push_back(r);
    }
  return out;
}

// A primitive that is only a face: no geometry of its own.
struct Face : GenericPrimitive {
  int intersectRay(RayRecord&) override { return 0; }
  void getBounds(KaloBBox&) override {}
};

}  // namespace

TEST(GeometryServer, TreesItBuildsHitAsTreesBuiltDirectlyAndGoWithTheirOwner) {
  RenderSetup f;
  GeometryServer& server = f.scene.geometryServer();
  const RandomHair hair(2000, 31, 0.3f);
  const int base = server.newPrimitiveId(hair.table.numStrands());
  ASSERT_GE(base, 0);
  // Static: the same hits as the core's tree over the same sample.
  {
    std::unique_ptr<StaticHairTreePrimitive> prim(new StaticHairTreePrimitive(
        base, const_cast<StrandSample*>(&hair.sample), nullptr, server.buildStaticHairTree(&hair.sample, 2, nullptr)));
    ASSERT_NE(prim->tree, nullptr);
    const StaticHairTree direct(hair.sample);
    int hits = 0;
    for (const RayRecord& r : rays(32, 0.0f)) {
      RayRecord a = r, b = r;
      const int got = prim->intersectRay(a);
      ASSERT_EQ(got, direct.treeIntersectRay(b, base, 0, prim.get()));
      if (!got) continue;
      hits++;
      EXPECT_EQ(a.hitId, b.hitId);
      EXPECT_EQ(a.hitDist, b.hitDist);
      EXPECT_EQ(a.v, b.v);
    }
    EXPECT_GT(hits, 50);
  }
  // Moving: over the interval given, whatever times the samples carry (0
  // and 1 here); the end sample directly follows the start.
  {
    std::unique_ptr<StrandSample[]> pair(new StrandSample[2]);
    pair[0] = hair.sample;
    pair[1] = hair.end;
    std::unique_ptr<MovingHairTreePrimitive> prim(
        new MovingHairTreePrimitive(base, &pair[0], &pair[1], server.buildMovingHairTree(pair.get(), 0.25f, 0.75f, 2)));
    ASSERT_NE(prim->tree, nullptr);
    StrandSample s0 = hair.sample, s1 = hair.end;
    s0.time = 0.25f;
    s1.time = 0.75f;
    const MovingHairTree direct(s0, s1);
    int hits = 0;
    for (float time : {0.25f, 0.5f, 0.75f}) {
      for (const RayRecord& r : rays(24, time)) {
        RayRecord a = r, b = r;
        const int got = prim->intersectRay(a);
        ASSERT_EQ(got, direct.treeIntersectRay(b, base, 0, prim.get())) << time;
        if (!got) continue;
        hits++;
        EXPECT_EQ(a.hitId, b.hitId);
        EXPECT_EQ(a.hitDist, b.hitDist);
      }
    }
    EXPECT_GT(hits, 50);
    // Outside the interval given nothing is seen.
    for (float time : {0.1f, 0.9f})
      for (RayRecord r : rays(24, time)) EXPECT_EQ(prim->intersectRay(r), 0) << time;
  }
  // Nothing to build over: no tree.
  StrandSample bare;
  EXPECT_EQ(server.buildStaticHairTree(nullptr, 2, nullptr), nullptr);
  EXPECT_EQ(server.buildStaticHairTree(&bare, 2, nullptr), nullptr);
  EXPECT_EQ(server.buildMovingHairTree(nullptr, 0.0f, 1.0f, 2), nullptr);
}

TEST(GeometryServer, IdsAndBoxPrimitives) {
  RenderSetup f;
  GeometryServer& server = f.scene.geometryServer();
  EXPECT_EQ(&server, &f.scene.geometryServer()) << "one server for the scene's life";
  const int a = server.newPrimitiveId(5), b = server.newPrimitiveId(), c = server.newPrimitiveId(3);
  EXPECT_EQ(b, a + 5);
  EXPECT_EQ(c, b + 1);
  EXPECT_EQ(server.newPrimitiveId(0), -1);
  EXPECT_EQ(server.newPrimitiveId(-4), -1);
  EXPECT_EQ(f.scene.reserveIds(1), c + 3) << "the scene's ids are the server's";
  Face face;
  const int objects = f.scene.numObjects();
  EXPECT_GE(server.addStaticPrimitive(&face, nullptr, 0), 0);
  EXPECT_GE(server.addMovingPrimitive(&face, nullptr, 0), 0);
  EXPECT_EQ(server.addStaticPrimitive(nullptr, nullptr, 0), -1);
  EXPECT_EQ(f.scene.numObjects(), objects + 2);
}

TEST(GeometryServer, GlobalTreeEntriesComeWithAnOwnerObjectAndLeaveWithIt) {
  RenderSetup f;
  GeometryServer& server = f.scene.geometryServer();
  const RandomHair a(800, 41), b(800, 42);
  Face faceA, faceB;
  StaticHairTreePrimitive treeA(1000, const_cast<StrandSample*>(&a.sample), nullptr, nullptr);
  StaticHairTreePrimitive treeB(5000, const_cast<StrandSample*>(&b.sample), nullptr, nullptr);
  // Without an owner object the strands are refused: nothing would take
  // them out again.
  EXPECT_EQ(server.addStaticHairTree(&treeA, &faceA, 1000, &a.sample), 0);
  const int ownerA = server.addHairTreeOwner(&faceA, &treeA, KaloObjectDesc());
  const int ownerB = server.addHairTreeOwner(&faceB, &treeB, KaloObjectDesc());
  ASSERT_GE(ownerA, 0);
  ASSERT_GE(ownerB, 0);
  EXPECT_EQ(server.addHairTreeOwner(&faceA, &treeA, KaloObjectDesc()), -1) << "one owner a tree primitive";
  EXPECT_EQ(server.addStaticHairTree(&treeA, &faceA, 1000, &a.sample), 1);
  EXPECT_EQ(server.addStaticHairTree(&treeB, &faceB, 5000, &b.sample), 1);
  EXPECT_EQ(server.addStaticHairTree(&treeB, &faceB, 0, nullptr), 0);

  // Built when the frame is traced; hits name the owner's tree primitive.
  auto seen = [&](const GenericPrimitive* who) {
    int n = 0;
    for (RayRecord r : rays(32, 0.0f)) n += server.globalHairTree()->intersectRay(r) && r.hitPrim == who ? 1 : 0;
    return n;
  };
  EXPECT_EQ(seen(&treeA), 0) << "no tree before the frame";
  ASSERT_FALSE(f.render(4, 4).empty());
  EXPECT_GT(seen(&treeA), 20);
  EXPECT_GT(seen(&treeB), 20);

  // B's object leaves: B's strands leave the tree at the next frame.
  ASSERT_TRUE(f.scene.removeObject(ownerB));
  ASSERT_FALSE(f.render(4, 4).empty());
  EXPECT_GT(seen(&treeA), 20);
  EXPECT_EQ(seen(&treeB), 0);
  EXPECT_EQ(server.addStaticHairTree(&treeB, &faceB, 5000, &b.sample), 0) << "its owner is gone";
  // And the last one: no tree at all.
  ASSERT_TRUE(f.scene.removeObject(ownerA));
  ASSERT_FALSE(f.render(4, 4).empty());
  EXPECT_EQ(seen(&treeA), 0);
}

TEST(GeometryServer, ATreeItBuiltIsFreedWithTheTreePrimitiveThatOwnsIt) {
  RenderSetup f;
  GeometryServer& server = f.scene.geometryServer();
  const RandomHair hair(20000, 51, 0.2f);
  std::unique_ptr<StrandSample[]> pair(new StrandSample[2]);
  pair[0] = hair.sample;
  pair[1] = hair.end;
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    const std::size_t before = heapBytes();
    std::unique_ptr<StaticHairTreePrimitive> still(
        new StaticHairTreePrimitive(0, &pair[0], nullptr, server.buildStaticHairTree(&pair[0], 2, nullptr)));
    std::unique_ptr<MovingHairTreePrimitive> moving(
        new MovingHairTreePrimitive(0, &pair[0], &pair[1], server.buildMovingHairTree(pair.get(), 0.0f, 1.0f, 2)));
    const std::size_t trees = std::size_t(still->tree->memoryBytes() + moving->tree->memoryBytes());
    ASSERT_GT(trees, std::size_t(1) << 20);
    EXPECT_GE(heapBytes() - before, trees / 2);
    still.reset();
    moving.reset();
    // Back to where it was, but for the allocator's slack.
    const std::size_t after = heapBytes();
    EXPECT_LT(after > before ? after - before : 0, trees / 64);
  }
}
