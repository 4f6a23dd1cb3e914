// kalo-test: threads InstancerParentTMThreads
// The instancer's parent transform: the linear blend of the calling
// thread's slot, slot 0 for threads outside the pool, and the instancer's
// map coordinates in its node's object space.
#include <gtest/gtest.h>

#include <atomic>

#include "blank_context.h"
#include "instancerinstance.h"
#include "kalo/ids.h"
#include "kutils/multithreadedfor.h"
#include "kutils/threadmanager.h"
#include "parenttm.h"

namespace {
using KaloInstancerPlugin::InstancerObjectSpace;
using KaloInstancerPlugin::KaloInstancerParentTM;
using KUtils::KaloTransform;

KaloTransform filled(float base) {
  KaloTransform t;
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 3; c++) t.m[r][c] = base + float(3 * r + c);
  return t;
}

TEST(InstancerParentTM, TheBlendGivesStartEndAndTheEntryWiseMean) {
  KaloInstancerParentTM p;
  p.setup(4, nullptr);
  const KaloTransform a = filled(0.0f), b = filled(10.0f);
  p.setTransforms(a, b, 1, -1);
  struct Case {
    float time, offset;
  };
  for (Case c : {Case{0.0f, 0.0f}, Case{1.0f, 10.0f}, Case{0.5f, 5.0f}, Case{0.25f, 2.5f}}) {
    const KaloTransform t = p.getTransform(c.time);
    for (int r = 0; r < 4; r++)
      for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(t.m[r][k], c.offset + float(3 * r + k)) << c.time;
  }
  EXPECT_EQ(p.getNumTransforms(), 2);
  // A static slot has equal ends: every time answers its start.
  p.setTransforms(a, a, 0, 0);
  EXPECT_EQ(p.getNumTransforms(), 1);
  EXPECT_TRUE(p.getTransform(0.7f) == a);
  EXPECT_EQ(p.getInterfaceID(), 0x2016020123ull);
  EXPECT_STREQ(p.getInterfaceName(), "KRENDER_PARENT_TRANSFORM2_EXT");
  EXPECT_EQ(p.getPlugin(), nullptr);
  EXPECT_EQ(p.overridesNodeProperties(), 0);
  p.setOverrideNodeProperties(5);
  EXPECT_EQ(p.overridesNodeProperties(), 1);
}

TEST(InstancerParentTM, SetupKeepsTheSlotsThatAreThereAndAlwaysHasSlotZero) {
  KaloInstancerParentTM p;
  p.setup(0, nullptr);
  EXPECT_EQ(p.slotCount(), 1);
  p.setTransforms(filled(1.0f), filled(1.0f), 0, 0);
  p.setup(8, nullptr);
  EXPECT_EQ(p.slotCount(), 8);
  EXPECT_TRUE(p.getTransform(0.0f) == filled(1.0f));
  // A thread outside the pool (no pool here) reads and writes slot 0.
  p.setTransforms(filled(2.0f), filled(2.0f), 0, -1);
  EXPECT_TRUE(p.getTransform(1.0f) == filled(2.0f));
}

// Each pool thread writes its own slot and reads it back, as the instances
// a worker creates take their placement.
class SlotJob final : public KUtils::MultiThreadedFor {
 public:
  explicit SlotJob(KaloInstancerParentTM& p) : parent(p) {}
  void process(int index, int*, int, int) override {
    const KaloTransform mine = filled(float(index));
    parent.setTransforms(mine, mine, index & 1, parent.currentSlot());
    if (!(parent.getTransform(0.5f) == mine) || parent.getNumTransforms() != 1 + (index & 1)) wrong++;
  }
  KaloInstancerParentTM& parent;
  std::atomic<int> wrong{0};
};

TEST(InstancerParentTMThreads, EveryWorkerReadsBackItsOwnSlot) {
  KUtils::ThreadManager* pool = KUtils::newThreadManager();
  KaloInstancerParentTM p;
  p.setup(15, pool);
  SlotJob job(p);
  KUtils::runMultiThreadedFor(&job, pool, 20000, 15, nullptr, 0);
  EXPECT_EQ(job.wrong.load(), 0);
  KUtils::deleteThreadManager(pool);
}

TEST(InstancerShading, MapCoordinatesAreObjectSpacePositionsOverAHundred) {
  InstancerObjectSpace s;
  s.objectToWorld.m[3][0] = 100.0f;
  s.objectToWorld.m[3][1] = -20.0f;
  ASSERT_TRUE(s.objectToWorld.inverse(s.worldToObject));
  // 250 units along the node's local x.
  const KUtils::Vector uvw = s.getUVWcoords(KUtils::Vector(350.0f, -20.0f, 0.0f));
  EXPECT_FLOAT_EQ(uvw.x, 2.5f);
  EXPECT_FLOAT_EQ(uvw.y, 0.0f);
  EXPECT_FLOAT_EQ(uvw.z, 0.0f);
  KUtils::Vector d[2];
  s.getUVWderivs(KUtils::Vector(10, 0, 0), KUtils::Vector(0, 0, 30), d);
  EXPECT_FLOAT_EQ(d[0].x, 0.1f);
  EXPECT_FLOAT_EQ(d[1].z, 0.3f);
  // A scaled, turned node: the bases are its axes, of unit length.
  s.objectToWorld = KaloTransform();
  s.objectToWorld.m[0][0] = 0.0f;
  s.objectToWorld.m[0][1] = 3.0f;
  s.objectToWorld.m[1][0] = -3.0f;
  s.objectToWorld.m[1][1] = 0.0f;
  s.objectToWorld.m[2][2] = 5.0f;
  KUtils::Vector b[3];
  s.getUVWbases(b);
  EXPECT_FLOAT_EQ(b[0].y, 1.0f);
  EXPECT_FLOAT_EQ(b[1].x, -1.0f);
  EXPECT_FLOAT_EQ(b[2].z, 1.0f);
  EXPECT_FLOAT_EQ(s.getUVWnormal().z, 1.0f);
}

// The instance's own parts, found through its interface lookup: the map of
// its node's object space from the context's hit, the object space itself
// and the material's BSDF part; nothing for ids it does not know.
TEST(InstancerShading, TheInstancesLookupFindsItsMapObjectSpaceAndBSDFParts) {
  KaloInstancerPlugin::KaloInstancerInstance inst(nullptr, nullptr, nullptr, 0);
  // A node at (1e7, -20, 0), turned a quarter about Z.
  inst.space.objectToWorld = KaloTransform();
  inst.space.objectToWorld.m[0][0] = 0.0f;
  inst.space.objectToWorld.m[0][1] = 1.0f;
  inst.space.objectToWorld.m[1][0] = -1.0f;
  inst.space.objectToWorld.m[1][1] = 0.0f;
  inst.space.objectToWorld.m[3][0] = 1e7f;
  inst.space.objectToWorld.m[3][1] = -20.0f;
  ASSERT_TRUE(inst.space.objectToWorld.inverse(inst.space.worldToObject));

  PluginInterface* bsdf = inst.getInterface(KUtils::ids::kBSDFInterface);
  ASSERT_EQ(bsdf, static_cast<PluginInterface*>(&inst.bsdfPart));
  EXPECT_STREQ(bsdf->getInterfaceName(), "EXT_BSDF");
  EXPECT_EQ(bsdf->getPlugin(), nullptr);
  KUtils::testing::BlankInterface ctx;
  EXPECT_EQ(inst.bsdfPart.getBSDF(ctx, 0), nullptr) << "no node, no material";

  auto* space = dynamic_cast<KUtils::ObjectSpaceInterface*>(inst.getInterface(KUtils::ids::kObjectShadeInstance));
  ASSERT_NE(space, nullptr);
  EXPECT_EQ(space->getPlugin(), nullptr);
  // 250 units along the node's local x is world +y.
  ctx.hitPoint[0] = 1e7;
  ctx.hitPoint[1] = 230.0;
  const KUtils::Vector local = space->pointToObject(ctx, ctx.getHitPoint());
  EXPECT_NEAR(local.x, 250.0f, 1e-3f);
  EXPECT_NEAR(local.y, 0.0f, 1e-3f);
  const KUtils::Vector back = space->pointFromObject(ctx, KUtils::Vector(250, 0, 0));
  EXPECT_FLOAT_EQ(back.y, 230.0f);
  EXPECT_FLOAT_EQ(space->vectorFromObject(ctx, KUtils::Vector(1, 0, 0)).y, 1.0f);
  EXPECT_FLOAT_EQ(space->vectorToObject(ctx, KUtils::Vector(0, 1, 0)).x, 1.0f);
  EXPECT_FLOAT_EQ(space->normalToObject(ctx, KUtils::Vector(0, 1, 0)).x, 1.0f);
  // The object point is taken there in double precision: a third of a unit
  // off a position of 10^7 survives it.
  ctx.hitPoint[0] = 1e7 - 0.3;
  EXPECT_NEAR(inst.shadeInstance.objectPoint(ctx).y, 0.3f, 1e-4f);

  ctx.hitPoint[0] = 1e7;
  const KUtils::Vector uvw = inst.shadeData.getUVWcoords(ctx);
  EXPECT_NEAR(uvw.x, 2.5f, 1e-5f);
  EXPECT_NEAR(uvw.y, 0.0f, 1e-5f);
  ctx.dPdx = KUtils::Vector(0, 10, 0);
  ctx.dPdy = KUtils::Vector(0, 0, 30);
  KUtils::Vector d[2];
  inst.shadeData.getUVWderivs(ctx, d);
  EXPECT_FLOAT_EQ(d[0].x, 0.1f);
  EXPECT_FLOAT_EQ(d[1].z, 0.3f);
  KUtils::Vector b[3];
  inst.shadeData.getUVWbases(ctx, b);
  EXPECT_FLOAT_EQ(b[0].y, 1.0f);
  EXPECT_FLOAT_EQ(inst.shadeData.getUVWnormal(ctx).z, 1.0f);

  EXPECT_EQ(inst.getInterface(KUtils::ids::kClipperShadable), nullptr);
  EXPECT_EQ(inst.getInterface(KUtils::ids::kLightInterface), nullptr);
}

}  // namespace
