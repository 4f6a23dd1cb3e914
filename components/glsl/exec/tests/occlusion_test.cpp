#include <gtest/gtest.h>

#include "boxscene.h"
#include "glsl_doubles.h"
#include "glslexec/hostcallbacks.h"
#include "kalo/flags.h"

using namespace GlslTesting;
using KaloMaterialsTesting::BoxSceneContext;
using KaloMaterialsTesting::TestContext;
using KUtils::Vector;
using KColor = KUtils::Color;

namespace {

// A point of a ground plane (object 1) at (x, 0, 0) facing +z; its child
// rays see a box (object 2) over [-1, 1] x [-1, 1] x [h, h + 1].
class GroundPoint : public TestContext {
 public:
  GroundPoint(double x, double h) {
    hitPoint[0] = x;
    normal = gnormal = Vector(0, 0, 1);
    rayDir = KUtils::normalize(Vector(0.2f, 0.1f, -1));
    geomId = 1;
    primId = 3;
    child.boxes.push_back({{-1, -1, h}, {1, 1, h + 1}, 2});
  }
  KUtils::KaloContext* newSpawnContext(int kind, const KColor&, std::uint32_t flags, const Vector& dir) override {
    spawns++;
    spawnKind = kind;
    spawnFlags = flags;
    spawnDir = dir;
    for (int i = 0; i < 3; ++i) child.rayOrigin[i] = hitPoint[i];
    child.rayDiffs.dDdx = Vector(1, 1, 1);
    return &child;
  }
  BoxSceneContext child;
  int spawns = 0, spawnKind = -1;
  std::uint32_t spawnFlags = 0;
  Vector spawnDir;
};

// The struct in the machine layout: float, vec3, vec4, radius, spread,
// falloff, subdivisions.
struct MachineArgs {
  float unused = 0;
  float dir[3] = {0, 0, 0};
  float unused4[4] = {};
  float radius = 2.0f, spread = 0.0f, falloff = 0.0f;
  int subdivs = 16;
};
static_assert(sizeof(MachineArgs) == 48, "packed on 4 bytes");
struct NativeArgs {
  float unused = 0;
  float pad[3] = {};
  float dir[4] = {0, 0, 0, 0};
  float unused4[4] = {};
  float radius = 2.0f, spread = 0.0f, falloff = 0.0f;
  int subdivs = 16;
};

struct Shading {
  RecordingMaterial m;
  KUtils::ShaderCallRecord rec;
  explicit Shading(KUtils::KaloContext& rc) {
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::copy(identity, identity + 9, m.camToWorldNormalMatrix);
    rec.context = &rc;
    rec.material = &m;
  }
  float slot(const MachineArgs& a) {
    return reinterpret_cast<KUtils::OcclusionSlot>(KUtils::hostCallbacks().entries[KUtils::hostslot::Occlusion])(&a,
                                                                                                                 &rec);
  }
};

}  // namespace

TEST(OcclusionBuiltin, PlaneUnderABox) {
  // Nothing within the radius.
  {
    GroundPoint p(10.0, 0.5);
    Shading s(p);
    EXPECT_EQ(s.slot(MachineArgs{}), 0.0f);
    EXPECT_EQ(p.spawnFlags, 24u);
    EXPECT_EQ(p.spawnKind, KUtils::raykind::kSpawned);
    EXPECT_EQ(p.child.rayDiffs.dDdx, Vector(0, 0, 0));
    EXPECT_EQ(p.child.finds, 256) << "subdivisions squared samples";
  }
  // Under the box, the lower the box the more is blocked, towards 1.
  float previous = 0.0f;
  for (double h : {1.5, 1.0, 0.5, 0.1, 0.01}) {
    GroundPoint p(0.0, h);
    Shading s(p);
    const float occ = s.slot(MachineArgs{});
    EXPECT_GT(occ, previous) << "box at " << h;
    EXPECT_LE(occ, 1.0f);
    previous = occ;
  }
  EXPECT_GT(previous, 0.95f);
  // The box off to the side blocks less than straight above.
  GroundPoint side(1.5, 0.1), above(0.0, 0.1);
  Shading ss(side), sa(above);
  const float o1 = ss.slot(MachineArgs{}), o2 = sa.slot(MachineArgs{});
  EXPECT_GT(o1, 0.0f);
  EXPECT_LT(o1, o2);
}

TEST(OcclusionBuiltin, NoOcclusionForSomeRays) {
  struct Case {
    const char* what;
    int depth, rayClass;
    std::uint32_t flags;
    bool computed;
  };
  const Case cases[] = {
      {"camera ray", 0, 0, 0, true},  {"depth 149", 149, 0, 0, true},   {"depth 150", 150, 0, 0, false},
      {"ray type 3", 0, 3, 0, false}, {"flag 0x20", 0, 0, 0x20, false}, {"flag 0x10", 0, 0, 0x10, true},
  };
  for (const Case& c : cases) {
    GroundPoint p(0.0, 0.1);
    p.rayDepth = c.depth;
    p.rayClass = c.rayClass;
    p.rayFlags = c.flags;
    Shading s(p);
    const float occ = s.slot(MachineArgs{});
    EXPECT_EQ(occ > 0.9f, c.computed) << c.what;
    EXPECT_EQ(p.spawns, c.computed ? 1 : 0) << c.what;
  }
}

TEST(OcclusionBuiltin, DirectionsAndBothLayouts) {
  // A given direction (camera space, through the normal matrix): sideways
  // towards a wall at x in [1, 2].
  GroundPoint p(0.0, 100.0);
  p.child.boxes.push_back({{1.0, -10, -10}, {2.0, 10, 10}, 4});
  Shading s(p);
  const float m[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};  // camera -z is world +x
  std::copy(m, m + 9, s.m.camToWorldNormalMatrix);
  MachineArgs a;
  a.dir[2] = -3.0f;
  a.spread = 50.0f;
  a.radius = 1.5f;
  const float machine = s.slot(a);
  EXPECT_NEAR(p.spawnDir.x, 1.0f, 1e-6f);
  // Every ray of the narrow lobe hits the wall within the radius, but the
  // half that dips under the ground is rejected and counts nothing.
  EXPECT_GT(machine, 0.4f);
  EXPECT_LT(machine, 0.6f);

  NativeArgs n;
  n.dir[2] = -3.0f;
  n.spread = 50.0f;
  n.radius = 1.5f;
  GroundPoint q(0.0, 100.0);
  q.child.boxes.push_back({{1.0, -10, -10}, {2.0, 10, 10}, 4});
  Shading t(q);
  std::copy(m, m + 9, t.m.camToWorldNormalMatrix);
  EXPECT_EQ(max_callback_kl_occlusion(&n, &t.rec), machine) << "the native layout reads the same values";

  // A zero direction on a back face samples about the negated normal, on
  // the other side.
  GroundPoint back(0.0, 100.0);
  back.backSide = 1;
  back.child.boxes.push_back({{-1, -1, -0.5}, {1, 1, -0.1}, 5});
  Shading b(back);
  EXPECT_GT(b.slot(MachineArgs{}), 0.9f);
  EXPECT_EQ(back.spawnDir, Vector(0, 0, -1));
}
