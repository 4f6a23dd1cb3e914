// Reading particles: a system as a whole (full transforms, else position
// with orientation and scale; nonexistent particles and ones without a
// position skipped), a Particle Flow event's container and its channels,
// the end transform by spin and speed over the shutter, and the object
// offset.
#include <gtest/gtest.h>

#include <cmath>

#include "instancerfixture.h"
#include "particlereading.h"

namespace {
using namespace insttest;
using KaloInstancerPlugin::getObjectOffsetTM;
using KaloInstancerPlugin::InstancerParticleReader;

constexpr float kPi = 3.14159265358979f;

// Each component may be off by 1e-4 in absolute terms, since turned axes come out of sines and
// cosines and miss whole numbers slightly. The label tells which vector of a test failed.
void expectNear(const Point3& a, const Point3& b, const char* what) {
  EXPECT_NEAR(a.x, b.x, 1e-4f) << what;
  EXPECT_NEAR(a.y, b.y, 1e-4f) << what;
  EXPECT_NEAR(a.z, b.z, 1e-4f) << what;
}

// Each of the five particles takes a different route through getParticle: a full matrix, a
// position with orientation and scale, one that does not exist, one without a position, and a bare
// position with its own born index.
TEST(InstancerReader, ASystemGivesTransformsOrPositionsWithOrientationAndScaleAndSkipsTheRest) {
  std::vector<Particle> ps(5);
  Matrix3 full = RotAngleAxisMatrix(Point3(1, 0, 0), 0.5f);
  full.SetTrans(Point3(1, 2, 3));
  ps[0].tm = full;
  ps[1].p = Point3(4, 5, 6);
  ps[1].euler = Point3(0, 0, 90);
  ps[1].scale = Point3(2, 3, 4);
  ps[2].exists = false;
  ps[3].hasPosition = false;
  ps[4].p = Point3(-1, 0, 0);
  ps[4].born = 77;
  INode* n = sprayNode(ps);
  InstancerParticleReader r;
  // The third argument turns motion blur on and the last is the shutter's length in frames. With
  // blur off the end transform is a copy of the start.
  r.begin(0, n, 0, 1.0f);
  // The count includes particles 2 and 3, which are then refused one by one, so a caller must test
  // getParticle's result for each index and not rely on the count.
  ASSERT_EQ(r.getCount(), 5);
  Matrix3 a, b;
  int id = -1;
  ASSERT_EQ(r.getParticle(0, a, b, id), 1);
  EXPECT_TRUE(a == full);
  EXPECT_EQ(id, 0);
  ASSERT_EQ(r.getParticle(1, a, b, id), 1);
  // Scale after the quarter turn about z: x goes to y (scaled by 3 there).
  expectNear(a.GetRow(0), Point3(0, 3, 0), "x axis");
  // The y axis turns to -x and takes the x scale there: (0, 1, 0) to (-1, 0, 0) to (-2, 0, 0).
  // Scaling before the turn would give a length of 3 here.
  expectNear(a.GetRow(1), Point3(-2, 0, 0), "y axis");
  expectNear(a.GetRow(2), Point3(0, 0, 4), "z axis");
  // The scale leaves the position alone, so the translation can be compared exactly.
  EXPECT_EQ(a.GetTrans(), Point3(4, 5, 6));
  EXPECT_EQ(r.getParticle(2, a, b, id), 0) << "age -1: no particle";
  EXPECT_EQ(r.getParticle(3, a, b, id), 0) << "neither a transform nor a position";
  ASSERT_EQ(r.getParticle(4, a, b, id), 1);
  EXPECT_EQ(id, 77) << "the born index";
  EXPECT_TRUE(a == b) << "without motion blur the end is the start";
  // Valid indices run from 0 to count - 1. The count itself and -1 answer 0 like a skipped
  // particle.
  EXPECT_EQ(r.getParticle(5, a, b, id), 0);
  EXPECT_EQ(r.getParticle(-1, a, b, id), 0);
}

// Spin and speed are both per tick, so the same step of 80 ticks serves both: the turn is 80 times
// the spin angle, and x moves by 0.5 * 80 = 40, from 1 to 41.
TEST(InstancerReader, WithMotionBlurTheEndTurnsBySpinAndMovesBySpeedOverTheShutter) {
  std::vector<Particle> ps(1);
  ps[0].p = Point3(1, 1, 1);
  ps[0].v = Point3(0.5f, 0.0f, 0.0f);
  // A quarter turn about z over the shutter of half a frame (80 ticks).
  ps[0].spin = AngAxis(Point3(0, 0, 1), kPi / 2.0f / 80.0f);
  InstancerParticleReader r;
  r.begin(0, sprayNode(ps), 1, 0.5f);
  // Half a frame of 160 ticks.
  EXPECT_FLOAT_EQ(r.timeStep, 80.0f);
  Matrix3 a, b;
  int id;
  ASSERT_EQ(r.getParticle(0, a, b, id), 1);
  // The start transform is taken at the shutter's opening and has no spin in it yet.
  EXPECT_TRUE(a.GetRow(0) == Point3(1, 0, 0));
  const Point3 x = b.GetRow(0);
  EXPECT_NEAR(std::fabs(x.y), 1.0f, 1e-4f) << "x turned a quarter about z";
  EXPECT_NEAR(x.x, 0.0f, 1e-4f);
  expectNear(b.GetTrans(), Point3(41, 1, 1), "moved by speed x 80 ticks");
}

// A particle system, an event on it and the event's node. The members depend on each other and are
// initialised in the order they are declared, so system must stay before event, and event before
// node and c.
struct EventSetup {
  INode* system = sprayNode(row(3));
  Event* event = new Event(system);
  INode* node = GetCOREInterface()->CreateObjectNode(event);
  ParticleContainer& c = event->container;
  EventSetup(int count, bool required) {
    c.SetCount(count);
    // The channel holds no values: its presence alone lets the event have particles.
    if (required)
      c.AddChannel(std::make_unique<ParticleChannelOf<Point3>>(PARTICLECHANNELSHAPER_INTERFACE, std::vector<Point3>{}));
  }
};

TEST(InstancerReader, AnEventWithoutItsRequiredChannelOrWhollyHiddenHasNoParticles) {
  struct Case {
    bool required;
    int hide;  // 0 none, 1 global true, 2 global false
    int count;
  };
  for (Case k : {Case{false, 0, 0}, Case{true, 0, 4}, Case{true, 1, 0}, Case{true, 2, 4}}) {
    EventSetup e(4, k.required);
    // A hide of 0 adds no channel at all. Otherwise the final true makes the single value hold for
    // every particle, so true hides all four and false none.
    if (k.hide)
      e.c.AddChannel(std::make_unique<ParticleChannelOf<bool>>(PARTICLECHANNELHIDER_INTERFACE,
                                                               std::vector<bool>{k.hide == 1}, true));
    InstancerParticleReader r;
    r.begin(0, e.node, 0, 1.0f);
    EXPECT_EQ(r.getCount(), k.count) << k.required << " " << k.hide;
    // The container is found even when the count is 0, so a container alone does not mean there
    // are particles.
    EXPECT_NE(r.container, nullptr);
  }
}

// Position, orientation and hiding have one value per particle, while scale and speed have one
// value for all. No spin channel is given.
TEST(InstancerReader, AnEventsParticlesComeFromItsChannelsWithDefaultsWhereOneIsMissing) {
  EventSetup e(3, true);
  e.c.AddChannel(std::make_unique<ParticleChannelOf<Point3>>(
      PARTICLECHANNELPOSITIONR_INTERFACE, std::vector<Point3>{Point3(1, 0, 0), Point3(2, 0, 0), Point3(3, 0, 0)}));
  e.c.AddChannel(std::make_unique<ParticleChannelOf<Point3>>(PARTICLECHANNELSCALER_INTERFACE,
                                                             std::vector<Point3>{Point3(2, 2, 2)}, true));
  e.c.AddChannel(std::make_unique<ParticleChannelOf<Quat>>(
      PARTICLECHANNELORIENTATIONR_INTERFACE,
      std::vector<Quat>{Quat(), QFromAngAxis(kPi / 2.0f, Point3(0, 0, 1)), Quat()}));
  e.c.AddChannel(
      std::make_unique<ParticleChannelOf<bool>>(PARTICLECHANNELHIDER_INTERFACE, std::vector<bool>{false, false, true}));
  e.c.AddChannel(std::make_unique<ParticleChannelOf<Point3>>(PARTICLECHANNELSPEEDR_INTERFACE,
                                                             std::vector<Point3>{Point3(0, 0, 1)}, true));
  InstancerParticleReader r;
  r.begin(0, e.node, 1, 1.0f);
  ASSERT_EQ(r.getCount(), 3);
  Matrix3 a, b;
  int id = -1;
  ASSERT_EQ(r.getParticle(0, a, b, id), 1);
  EXPECT_EQ(id, 0);
  expectNear(a.GetRow(0), Point3(2, 0, 0), "scaled");
  EXPECT_EQ(a.GetTrans(), Point3(1, 0, 0));
  expectNear(b.GetTrans(), Point3(1, 0, 160), "a frame of 160 ticks at speed 1");
  ASSERT_EQ(r.getParticle(1, a, b, id), 1);
  EXPECT_EQ(id, 1) << "an event's IDs are its indices";
  const Point3 x = a.GetRow(0);
  EXPECT_NEAR(std::fabs(x.y), 2.0f, 1e-4f) << "scaled, then turned";
  EXPECT_EQ(r.getParticle(2, a, b, id), 0) << "hidden";
}

TEST(InstancerReader, NodesThatAreNoParticleSourceGiveNothing) {
  // One reader goes through all three sources, and each begin has to leave it with a count of 0.
  InstancerParticleReader r;
  r.begin(0, nullptr, 0, 1.0f);
  EXPECT_EQ(r.getCount(), 0);
  r.begin(0, boxNode(), 0, 1.0f);
  EXPECT_EQ(r.getCount(), 0);
  EXPECT_EQ(r.particles, nullptr);
  Matrix3 a, b;
  int id;
  EXPECT_EQ(r.getParticle(0, a, b, id), 0);
  // An event whose system is gone.
  auto* orphan = new Event(nullptr);
  r.begin(0, GetCOREInterface()->CreateObjectNode(orphan), 0, 1.0f);
  EXPECT_EQ(r.getCount(), 0);
}

// The order shows in y. Scaling first gives a length of 2, so y is 2 + 2 or 2 - 2. Turning first
// would leave a length of 1, as only x is scaled, and y would be 3 or 1.
TEST(InstancerReader, TheObjectOffsetScalesThenTurnsThenMoves) {
  INode* n = boxNode();
  n->SetObjOffsetPos(Point3(1, 2, 3));
  n->SetObjOffsetRot(QFromAngAxis(kPi / 2.0f, Point3(0, 0, 1)));
  n->SetObjOffsetScale(Point3(2, 1, 1));
  const Matrix3 o = getObjectOffsetTM(n);
  // (1, 0, 0): scaled to (2, 0, 0), turned to (0, +-2, 0), moved.
  const Point3 p = Point3(1, 0, 0) * o;
  EXPECT_NEAR(p.x, 1.0f, 1e-4f);
  EXPECT_NEAR(std::fabs(p.y - 2.0f), 2.0f, 1e-4f);
  EXPECT_NEAR(p.z, 3.0f, 1e-4f);
  // A null node has no offset and gives the identity.
  EXPECT_TRUE(getObjectOffsetTM(nullptr).IsIdentity());
}

}  // namespace
