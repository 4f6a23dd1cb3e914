// kalo-test: threads GridParticles
// The grid's particles as the host's particle system: the loaded frame's
// groups in world space and host units (ticks), the group a node names,
// the neutral answers, the channel marker other plug-ins read, the caches
// many render threads fill, and the interfaces the grid object answers.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "component.h"
#include "gtest/gtest.h"
#include "max/core/appdata.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/scene/particleflow.h"
#include "max/scene/triobject.h"
#include "render/frameloading.h"
#include "render/particles.h"
#include "render/pfdummies.h"
#include "render/shader.h"
#include "volumegrid/framedata.h"
#include "volumegridobject.h"

namespace KaloVolumeGridPlugin {
namespace {

// Hands out the test's frame on every load.
class FixedLoader : public RenderFrameLoader {
 public:
  void release() override { held = nullptr; }
  TorvinFrame::TorvinFrameData* current() override { return held; }
  void setLoopBlendFraction(float) override {}
  bool reloadIfOptionsChanged(const LoaderOptions&) override { return false; }
  int mapTimeToCacheFrame(int time, int, bool, const PlaybackSettings&) override { return time; }
  LoadFrameResult loadFrame(const FrameRequest&) override {
    LoadFrameResult r;
    r.code = available ? kLoadDone : kLoadFailed;
    held = available ? &frame : nullptr;
    return r;
  }
  int failureCode() override { return available ? 0 : 3; }
  TorvinFrame::TorvinFrameData frame;
  TorvinFrame::TorvinFrameData* held = nullptr;
  bool available = true;
};

// A group's particles, channel by channel (an empty list: no channel).
struct GroupSpec {
  std::string name;
  std::vector<Point3> positions, velocities;
  std::vector<float> sizes, ages;
  std::vector<std::int64_t> ids;
};

// A linear velocity field: the images of the three axes and the offset.
KUtils::Transform field(const KUtils::Vector& x, const KUtils::Vector& y, const KUtils::Vector& z,
                        const KUtils::Vector& offset) {
  return KUtils::Transform(KUtils::Matrix(x, y, z), offset);
}

void store(TorvinFrame::PGroup& g, int channel, const void* data, size_t bytes) {
  if (!bytes) return;
  char* out = g.allocChannel(channel);
  ASSERT_NE(out, nullptr);
  std::memcpy(out, data, bytes);
}

class GridParticles : public ::testing::Test {
 protected:
  void SetUp() override {
    wasQuiet = GetCOREInterface()->GetQuietMode();
    GetCOREInterface()->SetQuietMode(TRUE);
    grid = new KaloVolumeGrid(true);
    c = grid->component;
    node = GetCOREInterface()->CreateObjectNode(grid);
    grid->bindNode(node);
    auto l = std::make_unique<FixedLoader>();
    loader = l.get();
    loader->frame.setResolution(8, 8, 8);
    c->frameLoader = std::move(l);
    ps = c->particleSystem.get();
  }
  void TearDown() override {
    grid->bindNode(nullptr);
    node->Delete(0, 0);
    GetCOREInterface()->SetQuietMode(wasQuiet);
  }
  void addGroup(const GroupSpec& s) {
    TorvinFrame::TorvinFrameData& f = loader->frame;
    f.groups.emplace_back();
    TorvinFrame::PGroup& g = f.groups.back();
    g.owner = &f;
    g.name = s.name;
    g.count = int(s.positions.size());
    store(g, TorvinFrame::kPrtPosition, s.positions.data(), s.positions.size() * sizeof(Point3));
    store(g, TorvinFrame::kPrtVelocity, s.velocities.data(), s.velocities.size() * sizeof(Point3));
    store(g, TorvinFrame::kPrtSize, s.sizes.data(), s.sizes.size() * sizeof(float));
    store(g, TorvinFrame::kPrtAge, s.ages.data(), s.ages.size() * sizeof(float));
    store(g, TorvinFrame::kPrtId, s.ids.data(), s.ids.size() * sizeof(std::int64_t));
  }
  // The grid's cells `cell` object units wide (the frame maps object space
  // to cells).
  void setCellSize(float cell) {
    KUtils::Transform& t = loader->frame.gridTransform;
    t = KUtils::Transform::identity();
    for (int a = 0; a < 3; a++) t.m.at(a, a) = 1.0f / cell;
  }
  bool update(TimeValue t = 0) { return ps->UpdateParticles(node, t); }
  // The two marker bytes, or none.
  std::vector<int> marker() {
    AppDataChunk* chunk = GetAppDataChunk(ps, kParticleMarkerClassId, kParticleMarkerSuperClass, kParticleMarkerSubId);
    if (!chunk) return {};
    EXPECT_EQ(chunk->length, 2u);
    const auto* b = static_cast<const std::uint8_t*>(chunk->data);
    return {b[0], b[1]};
  }

  BOOL wasQuiet = TRUE;
  KaloVolumeGrid* grid = nullptr;
  RendComponentMax* c = nullptr;
  INode* node = nullptr;
  FixedLoader* loader = nullptr;
  RendComponentMax::ZFCparticleSystem* ps = nullptr;
};

// Speeds are world units per tick: 4800 grid units a second along x is one
// unit a tick under a unit transform; the node's scale and rotation turn
// it, its translation does not; a linear velocity field takes away what it
// carries the particle with, a zero field nothing.
TEST_F(GridParticles, VelocitiesAreWorldUnitsPerTickWithoutTheLinearField) {
  const KUtils::Vector o(0, 0, 0);
  Matrix3 quarterTurn(true);
  quarterTurn.SetRow(0, Point3(0, 1, 0));
  quarterTurn.SetRow(1, Point3(-1, 0, 0));
  const struct {
    const char* name;
    Matrix3 nodeTM;
    KUtils::Transform field;
    bool hasField;
    Point3 expected;
  } cases[] = {
      {"unit transform", Matrix3(true), field(o, o, o, o), false, Point3(1, 0, 0)},
      {"translated node", TransMatrix(Point3(10, -3, 7)), field(o, o, o, o), false, Point3(1, 0, 0)},
      {"scaled node", ScaleMatrix(Point3(2, 2, 2)), field(o, o, o, o), false, Point3(2, 0, 0)},
      {"rotated node", quarterTurn, field(o, o, o, o), false, Point3(0, 1, 0)},
      // A uniform drift of 2400 along x everywhere (the offset row).
      {"drift", Matrix3(true), field(o, o, o, KUtils::Vector(2400, 0, 0)), true, Point3(0.5f, 0.0f, 0.0f)},
      // A field that grows with y: at the particle's y = 2, 1200 * 2 along x.
      {"shear", Matrix3(true), field(o, KUtils::Vector(1200, 0, 0), o, o), true, Point3(0.5f, 0.0f, 0.0f)},
      // Rows no longer than 1e-4 are no field.
      {"negligible", Matrix3(true), field(KUtils::Vector(5e-5f, 0, 0), o, o, KUtils::Vector(0, 9e-5f, 0)), false,
       Point3(1, 0, 0)},
  };
  addGroup({"liquid", {Point3(1, 2, 3)}, {Point3(4800, 0, 0)}, {}, {}, {}});
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    node->SetNodeTM(0, k.nodeTM);
    loader->frame.extraTransforms[0] = k.field;
    ASSERT_TRUE(update());
    EXPECT_EQ(ps->hasLinearVelocity, k.hasField);
    const Point3 v = ps->ParticleVelocity(0, 0);
    EXPECT_NEAR(v.x, k.expected.x, 1e-6f);
    EXPECT_NEAR(v.y, k.expected.y, 1e-6f);
    EXPECT_NEAR(v.z, k.expected.z, 1e-6f);
    EXPECT_EQ(*ps->GetParticleSpeedByIndex(0), v) << "the cached speed is the query's";
  }
  // Exactly one unit a tick under the unit transform.
  node->SetNodeTM(0, Matrix3(true));
  loader->frame.extraTransforms[0] = field(o, o, o, o);
  ASSERT_TRUE(update());
  EXPECT_EQ(ps->ParticleVelocity(0, 0), Point3(1.0f, 0.0f, 0.0f));
  int g = -5;
  Point3 raw;
  ASSERT_TRUE(ps->particleVelocityRaw(0, g, raw));
  EXPECT_EQ(g, 0);
  EXPECT_EQ(raw, Point3(4800, 0, 0)) << "the raw velocity is as stored";
}

// Positions are the grid's points in the world: through the frame's grid
// transform and the node's.
TEST_F(GridParticles, PositionsAreThroughTheGridAndNodeTransforms) {
  setCellSize(0.5f);
  node->SetNodeTM(0, TransMatrix(Point3(10, 0, 0)));
  addGroup({"liquid", {Point3(2, 4, 6), Point3(0, 0, 0)}, {}, {}, {}, {}});
  ASSERT_TRUE(update());
  EXPECT_EQ(ps->ParticlePosition(0, 0), Point3(11, 2, 3));
  EXPECT_EQ(ps->ParticlePosition(0, 1), Point3(10, 0, 0));
  EXPECT_EQ(*ps->GetParticlePositionByIndex(0), Point3(11, 2, 3));
  EXPECT_FLOAT_EQ(ps->voxelSize, 0.5f);
}

// Ages are ticks, truncated; a particle without an age, or one no tick
// count can hold, is 0.
TEST_F(GridParticles, AgesAreTruncatedTicks) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  addGroup({"aged",
            {Point3(), Point3(), Point3(), Point3(), Point3()},
            {},
            {},
            {0.5f, 1.0f / 4800.0f * 2.5f, 0.0f, nan, 1e30f},
            {}});
  addGroup({"ageless", {Point3()}, {}, {}, {}, {}});
  ASSERT_TRUE(update());
  EXPECT_EQ(ps->ParticleAge(0, 0), 2400);
  EXPECT_EQ(ps->GetParticleAgeByIndex(0), 2400);
  EXPECT_EQ(ps->ParticleAge(0, 1), 2) << "truncated, not rounded";
  EXPECT_EQ(ps->ParticleAge(0, 2), 0);
  EXPECT_EQ(ps->ParticleAge(0, 3), 0) << "not a number";
  EXPECT_EQ(ps->ParticleAge(0, 4), 0) << "beyond any tick count";
  EXPECT_EQ(ps->ParticleAge(0, 5), 0) << "the second group keeps no ages";
  EXPECT_EQ(ps->GetParticleLifeSpanByIndex(0), 0x7fffffff);
  EXPECT_EQ(ps->GetParticleLifeSpanByBornIndex(7), 0x7fffffff);
}

// Sizes are in voxels: without a size channel every particle is one voxel.
TEST_F(GridParticles, SizesAreVoxelsAndOneVoxelWithoutASizeChannel) {
  setCellSize(2.0f);
  addGroup({"sized", {Point3(), Point3()}, {}, {0.5f, 3.0f}, {}, {}});
  addGroup({"unsized", {Point3(), Point3()}, {}, {}, {}, {}});
  ASSERT_TRUE(update());
  EXPECT_FLOAT_EQ(ps->ParticleSize(0, 0), 1.0f);
  EXPECT_FLOAT_EQ(ps->ParticleSize(0, 1), 6.0f);
  EXPECT_FLOAT_EQ(ps->ParticleSize(0, 2), 2.0f) << "one voxel";
  EXPECT_FLOAT_EQ(ps->ParticleSize(0, 3), 2.0f) << "one voxel";
  node->SetUserPropString(MSTR(u"trxgroupname"), MSTR(u"unsized"));
  ASSERT_TRUE(update());
  EXPECT_FLOAT_EQ(ps->ParticleSize(0, 0), 2.0f) << "one voxel";
  EXPECT_FLOAT_EQ(ps->GetParticleScaleByIndex(0), 1.0f);
}

// Particle i of all groups is counted through the groups in order; a named
// group answers alone; ids are the first word of the id channel.
TEST_F(GridParticles, IndexesCountThroughTheGroupsOrTheNamedOne) {
  addGroup({"foam", {Point3(1, 0, 0), Point3(2, 0, 0)}, {}, {}, {}, {11, 12}});
  addGroup({"mist", {Point3(3, 0, 0), Point3(4, 0, 0), Point3(5, 0, 0)}, {}, {}, {}, {0x100000015ll, 22, 23}});
  addGroup({"spray", {}, {}, {}, {}, {}});
  ASSERT_TRUE(update());
  EXPECT_EQ(ps->group, -1);
  EXPECT_EQ(ps->NumParticles(), 5);
  EXPECT_EQ(ps->NumParticlesGenerated(), 5);
  const float xs[5] = {1, 2, 3, 4, 5};
  const int born[5] = {11, 12, 0x15, 22, 23};
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(ps->ParticlePosition(0, i).x, xs[i]) << i;
    EXPECT_EQ(ps->GetParticlePositionByIndex(i)->x, xs[i]) << i;
    EXPECT_EQ(ps->GetParticleBornIndex(i), born[i]) << i;
    EXPECT_EQ(ps->GetParticleIndex(born[i]), i) << i;
    EXPECT_EQ(ps->GetParticleGroup(i), node);
  }
  EXPECT_EQ(ps->GetParticleIndex(99), -1);
  EXPECT_EQ(ps->GetParticlePositionByIndex(5), ps->GetParticleOrientationByIndex(0))
      << "past the count: the zero point";
  EXPECT_EQ(ps->GetParticlePositionByIndex(-1), ps->GetParticleOrientationByIndex(0));
  EXPECT_EQ(ps->ParticlePosition(0, 5), Point3(0, 0, 0));
  node->SetUserPropString(MSTR(u"trxgroupname"), MSTR(u"mist"));
  ASSERT_TRUE(update());
  EXPECT_EQ(ps->group, 1);
  EXPECT_EQ(ps->NumParticles(), 3);
  EXPECT_EQ(ps->GetParticlePositionByIndex(0)->x, 3.0f);
  EXPECT_EQ(ps->GetParticlePositionByIndex(2)->x, 5.0f);
  EXPECT_EQ(ps->GetParticlePositionByIndex(3), ps->GetParticleOrientationByIndex(0));
  EXPECT_EQ(ps->GetParticleBornIndex(0), 0x15) << "the id's first word";
  // A group without ids answers -1.
  node->SetUserPropString(MSTR(u"trxgroupname"), MSTR(u"spray"));
  ASSERT_TRUE(update());
  EXPECT_EQ(ps->NumParticles(), 0);
  EXPECT_EQ(ps->GetParticleBornIndex(0), -1);
}

// A group name no group has: no particles, every position query the fixed
// zero point, both channel tests false.
TEST_F(GridParticles, AnUnknownGroupHasNoParticlesAndAnswersTheZeroPoint) {
  addGroup({"liquid", {Point3(1, 2, 3)}, {Point3(1, 1, 1)}, {1.0f}, {1.0f}, {5}});
  ASSERT_TRUE(update());
  ASSERT_EQ(ps->NumParticles(), 1);
  ASSERT_TRUE(ps->hasPositions());
  node->SetUserPropString(MSTR(u"trxgroupname"), MSTR(u"splashes"));
  ASSERT_TRUE(update());
  EXPECT_EQ(ps->group, -2);
  EXPECT_EQ(ps->NumParticles(), 0);
  EXPECT_FALSE(ps->hasPositions());
  EXPECT_FALSE(ps->hasVelocities());
  Point3* zero = ps->GetParticleOrientationByIndex(0);
  for (int i : {0, 1, 100}) {
    EXPECT_EQ(ps->GetParticlePositionByIndex(i), zero) << i;
    EXPECT_EQ(ps->GetParticleSpeedByIndex(i), zero) << i;
    EXPECT_EQ(ps->ParticlePosition(0, i), Point3(0, 0, 0)) << i;
    EXPECT_EQ(ps->ParticleVelocity(0, i), Point3(0, 0, 0)) << i;
  }
  EXPECT_EQ(*zero, Point3(0, 0, 0));
  EXPECT_EQ(marker(), (std::vector<int>{1, 1}));
}

// The fixed records are the same whatever is asked, also past the count,
// and stay as they were.
TEST_F(GridParticles, TheFixedRecordsAnswerEveryIndex) {
  addGroup({"liquid", {Point3(1, 2, 3)}, {}, {}, {}, {}});
  ASSERT_TRUE(update());
  for (int i : {0, 1, 1000, -3}) {
    EXPECT_EQ(ps->GetParticleOrientationByIndex(i), ps->GetParticleOrientationByIndex(0)) << i;
    EXPECT_EQ(*ps->GetParticleOrientationByIndex(i), Point3(0, 0, 0)) << i;
    EXPECT_EQ(*ps->GetParticleScaleXYZByIndex(i), Point3(1, 1, 1)) << i;
    EXPECT_EQ(ps->GetParticleScaleXYZByIndex(i), ps->GetParticleScaleXYZByIndex(0)) << i;
    const AngAxis* spin = ps->GetParticleSpinByIndex(i);
    EXPECT_EQ(spin, ps->GetParticleSpinByIndex(0)) << i;
    EXPECT_EQ(spin->axis, Point3(0, 0, 0)) << i;
    EXPECT_EQ(spin->angle, 0.0f) << i;
    EXPECT_EQ(ps->GetParticleScaleByBornIndex(i), 1.0f) << i;
  }
}

// Without a frame (none loaded, or a node without a grid) every query gives
// its neutral answer, and the last update's particles are gone.
TEST_F(GridParticles, WithoutAFrameEveryAnswerIsNeutral) {
  addGroup({"liquid", {Point3(1, 2, 3)}, {Point3(4800, 0, 0)}, {2.0f}, {1.0f}, {5}});
  ASSERT_TRUE(update());
  ASSERT_EQ(ps->GetParticlePositionByIndex(0)->x, 1.0f);
  auto neutral = [&](const char* why) {
    SCOPED_TRACE(why);
    EXPECT_EQ(ps->NumParticles(), 0);
    EXPECT_EQ(ps->ParticlePosition(0, 0), Point3(0, 0, 0));
    EXPECT_EQ(ps->ParticleVelocity(0, 0), Point3(0, 0, 0));
    EXPECT_EQ(ps->ParticleSize(0, 0), 0.0f);
    EXPECT_EQ(ps->ParticleAge(0, 0), 0);
    EXPECT_EQ(ps->GetParticleBornIndex(0), -1);
    EXPECT_FALSE(ps->hasPositions());
    EXPECT_FALSE(ps->hasVelocities());
    EXPECT_EQ(ps->GetParticlePositionByIndex(0), ps->GetParticleOrientationByIndex(0));
    EXPECT_EQ(ps->GetParticleSpeedByIndex(0), ps->GetParticleOrientationByIndex(0));
    int g = 0;
    Point3 v;
    EXPECT_FALSE(ps->particleVelocityRaw(0, g, v));
  };
  // The component let the frame go since the update (another load).
  loader->available = false;
  c->loadFrameAtTime(0, 0);
  ASSERT_EQ(c->frame, nullptr);
  neutral("the frame let go");
  EXPECT_FALSE(update());
  EXPECT_EQ(ps->frame, nullptr);
  neutral("no frame loaded");
  loader->available = true;
  INode* empty = GetCOREInterface()->CreateObjectNode(CreateNewTriObject());
  EXPECT_FALSE(ps->UpdateParticles(empty, 0));
  neutral("a node without a grid");
  EXPECT_FALSE(ps->UpdateParticles(nullptr, 0));
  neutral("no node");
  empty->Delete(0, 0);
}

// The channel marker, written when the node names a group: velocities and
// ages of the group's first particle; both 1 without particles.
TEST_F(GridParticles, TheChannelMarkerTellsVelocitiesAndAges) {
  addGroup({"both", {Point3()}, {Point3(1, 0, 0)}, {}, {0.1f}, {}});
  addGroup({"velocities", {Point3()}, {Point3(1, 0, 0)}, {}, {}, {}});
  addGroup({"ages", {Point3()}, {}, {}, {0.1f}, {}});
  addGroup({"neither", {Point3()}, {}, {}, {}, {}});
  addGroup({"empty", {}, {}, {}, {}, {}});
  ASSERT_TRUE(update());
  EXPECT_TRUE(marker().empty()) << "without a named group the marker is not written";
  const struct {
    const char* group;
    std::vector<int> bytes;
  } cases[] = {{"both", {1, 1}},    {"velocities", {1, 0}}, {"ages", {0, 1}},
               {"neither", {0, 0}}, {"empty", {1, 1}},      {"missing", {1, 1}}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.group);
    node->SetUserPropString(MSTR(u"trxgroupname"), MSTR::FromUTF8(k.group));
    ASSERT_TRUE(update());
    EXPECT_EQ(marker(), k.bytes);
  }
  // One chunk of that identity, replaced each time.
  EXPECT_TRUE(RemoveAppDataChunk(ps, kParticleMarkerClassId, kParticleMarkerSuperClass, kParticleMarkerSubId));
  EXPECT_FALSE(RemoveAppDataChunk(ps, kParticleMarkerClassId, kParticleMarkerSuperClass, kParticleMarkerSubId));
  // A frame with no groups at all is a system without particles.
  loader->frame.groups.clear();
  ASSERT_TRUE(update());
  EXPECT_EQ(marker(), (std::vector<int>{1, 1}));
  setParticleChannelMarker(ps, 3, false, true);
  EXPECT_EQ(marker(), (std::vector<int>{0, 1}));
  setParticleChannelMarker(ps, 0, false, false);
  EXPECT_EQ(marker(), (std::vector<int>{1, 1}));
}

// The channel tests look at particle 0 of the selected group (for all
// groups: the group that holds it).
TEST_F(GridParticles, TheChannelTestsLookAtTheFirstParticle) {
  addGroup({"none", {}, {}, {}, {}, {}});
  addGroup({"still", {Point3(1, 1, 1)}, {}, {}, {}, {}});
  addGroup({"moving", {Point3(1, 1, 1)}, {Point3(1, 0, 0)}, {}, {}, {}});
  const struct {
    const char* group;
    bool positions, velocities;
  } cases[] = {{nullptr, true, false}, {"still", true, false}, {"moving", true, true}, {"none", false, false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.group ? k.group : "all");
    if (k.group) node->SetUserPropString(MSTR(u"trxgroupname"), MSTR::FromUTF8(k.group));
    ASSERT_TRUE(update());
    EXPECT_EQ(ps->hasPositions(), k.positions);
    EXPECT_EQ(ps->hasVelocities(), k.velocities);
  }
}

// A particle system that counts what the caches were filled from.
class CountingSystem : public RendComponentMax::ZFCparticleSystem {
 public:
  using ZFCparticleSystem::ZFCparticleSystem;
  Point3 ParticlePosition(TimeValue t, int i) override {
    positions++;
    return ZFCparticleSystem::ParticlePosition(t, i);
  }
  Point3 ParticleVelocity(TimeValue t, int i) override {
    velocities++;
    return ZFCparticleSystem::ParticleVelocity(t, i);
  }
  std::atomic<int> positions{0}, velocities{0};
};

// Many render threads asking at once fill each cache once and all read the
// same values; the next update empties them for the new frame.
TEST_F(GridParticles, ConcurrentQueriesFillEachCacheOnce) {
  constexpr int kParticles = 2000, kThreads = 8;
  GroupSpec s{"liquid", {}, {}, {}, {}, {}};
  for (int i = 0; i < kParticles; i++) {
    s.positions.push_back(Point3(float(i), 0.0f, 0.0f));
    s.velocities.push_back(Point3(0.0f, float(i) * 4800.0f, 0.0f));
  }
  addGroup(s);
  const KUtils::Vector o(0, 0, 0);
  loader->frame.extraTransforms[0] = field(o, o, o, o);
  CountingSystem counting(c);
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(counting.UpdateParticles(node, 0));
    counting.positions = 0;
    counting.velocities = 0;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
      threads.emplace_back([&, t] {
        for (int k = 0; k < kParticles; k++) {
          const int i = (k * 7 + t * 131) % kParticles;
          if (counting.GetParticlePositionByIndex(i)->x != float(i)) wrong++;
          if (counting.GetParticleSpeedByIndex(i)->y != float(i) * 4800.0f * (1.0f / 4800.0f)) wrong++;
        }
      });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(counting.positions.load(), kParticles) << "filled once";
    EXPECT_EQ(counting.velocities.load(), kParticles) << "filled once";
  }
}

// The grid answers the extension always, the particle object and the three
// Particle Flow stand-ins only while it exports as particles.
TEST_F(GridParticles, TheGridAnswersTheParticleInterfacesByExportMode) {
  for (int exportAs : {0, 1, 2}) {
    SCOPED_TRACE(exportAs);
    c->setValue("exportas", 0, exportAs);
    const bool exported = exportAs == 1;
    EXPECT_EQ(grid->GetInterface(PARTICLEOBJECTEXT_INTERFACE), static_cast<IParticleObjectExt*>(ps));
    EXPECT_EQ(grid->GetInterface(ULONG(I_PARTICLEOBJ)), exported ? static_cast<ParticleObject*>(ps) : nullptr);
    EXPECT_EQ(grid->GetInterface(PFSYSTEM_INTERFACE), exported ? c->pfSystem.get() : nullptr);
    EXPECT_EQ(grid->GetInterface(PARTICLEGROUP_INTERFACE), exported ? c->pfGroup.get() : nullptr);
    EXPECT_EQ(grid->GetInterface(PFACTIONLIST_INTERFACE), exported ? c->pfActionList.get() : nullptr);
  }
  // The particle object answers its own interfaces.
  EXPECT_EQ(ps->GetInterface(PARTICLEOBJECTEXT_INTERFACE), static_cast<IParticleObjectExt*>(ps));
  EXPECT_EQ(ps->GetInterface(ULONG(I_PARTICLEOBJ)), static_cast<ParticleObject*>(ps));
  EXPECT_EQ(ps->Eval(0).obj, static_cast<Object*>(ps));
  EXPECT_EQ(ps->GetCreateMouseCallBack(), nullptr);
  EXPECT_FALSE(ps->ApplyCollisionObject(nullptr));
}

// The stand-ins answer nothing: no rate, limit or step, never valid, no
// actions.
TEST_F(GridParticles, TheParticleFlowStandInsAnswerNothing) {
  RendComponentMax::DummyPFSystem& system = *c->pfSystem;
  EXPECT_EQ(system.GetInterface(PFSYSTEM_INTERFACE), static_cast<BaseInterface*>(&system));
  EXPECT_EQ(system.GetInterface(PARTICLEGROUP_INTERFACE), nullptr);
  EXPECT_EQ(system.GetMultiplier(0), 0.0f);
  EXPECT_EQ(system.GetMultiplier(4800), 0.0f);
  EXPECT_EQ(system.GetBornAllowance(), 0);
  EXPECT_EQ(system.GetIntegrationStep(), 0);
  system.SetRenderState(true);
  EXPECT_FALSE(system.IsRenderState());
  EXPECT_EQ(system.GetUpdateType(), IPFSystem::GetPFUpdateType());

  RendComponentMax::DummyPFParticleGroup& group = *c->pfGroup;
  EXPECT_EQ(group.GetInterface(PARTICLEGROUP_INTERFACE), static_cast<BaseInterface*>(&group));
  EXPECT_EQ(group.NumParticles(0), 0);
  EXPECT_EQ(group.GetParticleSystem(), nullptr);
  const Interval v = group.GetValidityInterval();
  EXPECT_EQ(v.Start(), TIME_NegInfinity);
  EXPECT_EQ(v.End(), TIME_NegInfinity);
  EXPECT_FALSE(v.InInterval(0));
  ASSERT_NE(group.GetParticleContainer(), nullptr);
  EXPECT_EQ(group.GetParticleContainer()->Count(), 0);
  EXPECT_EQ(group.GetParticleContainer()->NumChannels(), 0);

  RendComponentMax::DummyPFActionList& list = *c->pfActionList;
  EXPECT_EQ(list.GetInterface(PFACTIONLIST_INTERFACE), static_cast<BaseInterface*>(&list));
  EXPECT_FALSE(list.AppendAction(node));
  EXPECT_EQ(list.NumActions(), 0);
  EXPECT_EQ(list.GetAction(0), nullptr);
  int at = 7;
  EXPECT_FALSE(list.HasAction(node, at));
  list.ActivateActions(true);
  EXPECT_FALSE(list.IsActivated());
  EXPECT_FALSE(list.HasUpStream());
}

}  // namespace
}  // namespace KaloVolumeGridPlugin
