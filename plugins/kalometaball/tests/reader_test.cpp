// The particle data reader over the host's Particle Flow: counting, then
// filling arrays sized by the count, for an event and for a whole system.
#include <gtest/gtest.h>

#include <vector>

#include "max/core/classdesc.h"
#include "max/core/interface.h"
#include "max/params/iparamb2.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"
#include "max/scene/particleflow.h"
#include "max/scene/particleobjects.h"
#include "max/scene/simpleparticle.h"
#include "particlereader.h"
#include "particlesources.h"

namespace KaloMetaballPlugin {
namespace {

// Checks readParticleData() on flow events and systems, loader nodes, a grouped simulator and two
// particle classes defined here. Most tests call it twice: with empty outputs and capacity 0 it
// returns the count, then arrays sized by that count are handed over and it fills those whose
// pointers are set. Shuffled and Spray hold known values in known slots, so order, dead slots and
// the sign of sizes can be checked exactly. The threaded test has nine threads read the same 40
// nodes at once and compares each result with its node's radius.
INode* helperNode(Class_ID id) {
  ClassDesc* cd = ClassDirectory::GetInstance().FindClass(HELPER_CLASS_ID, id);
  // Create() gives an untyped pointer, so it goes back to Animatable first and only then down to
  // Object; a direct cast to Object would rely on both sharing one address.
  return GetCOREInterface()->CreateObjectNode(static_cast<Object*>(static_cast<Animatable*>(cd->Create(FALSE))));
}

// For 0x804020 the low byte 0x20 is red, 32 / 256 = 0.125, then green is 64 / 256 = 0.25 and blue
// 128 / 256 = 0.5. A full byte gives 255 / 256 = 0.99609375 and so never reaches 1. These
// fractions are exact in a float, which is why plain equality works.
TEST(ParticleReader, PackedColoursDivideBy256RedLow) {
  struct Case {
    DWORD packed;
    Point3 rgb;
  } cases[] = {
      {0x0000FF, Point3(0.99609375f, 0.0f, 0.0f)}, {0x00FF00, Point3(0.0f, 0.99609375f, 0.0f)},
      {0xFF0000, Point3(0.0f, 0.0f, 0.99609375f)}, {0x804020, Point3(0.125f, 0.25f, 0.5f)},
      {0xFF000000, Point3(0.0f, 0.0f, 0.0f)},  // the top byte is no colour
  };
  for (const Case& c : cases) EXPECT_EQ(packedColor(c.packed), c.rgb) << std::hex << c.packed;
}

TEST(ParticleReader, CountThenFillEventsAndSystems) {
  INode* sys = helperNode(PF_SOURCE_CLASS_ID);
  INode* ev1 = helperNode(PF_GROUP_CLASS_ID);
  INode* ev2 = helperNode(PF_GROUP_CLASS_ID);
  for (INode* e : {ev1, ev2}) {
    IParamBlock2* b = e->GetObjectRef()->GetParamBlock(0);
    b->SetValue(b->GetDesc()->IndextoID(0), 0, sys);
  }
  // At 4800 ticks a second this is tick 7440.
  const TimeValue t = TimeValue(1.55 * TIME_TICKSPERSEC);
  IParticleGroup* g = dynamic_cast<IParticleGroup*>(ev1->GetObjectRef()->GetInterface(PARTICLEGROUP_INTERFACE));
  ASSERT_NE(g, nullptr);
  const int perEvent = g->NumParticles(t);
  ASSERT_GT(perEvent, 1);
  EXPECT_EQ(readParticleData(ev1, t, false, {}, 0), perEvent);
  // Both events point at the same flow, yet the system must report one event's count and not the
  // sum over the two.
  EXPECT_EQ(readParticleData(sys, t, false, {}, 0), perEvent) << "the system: every particle once";
  EXPECT_EQ(readParticleData(nullptr, t, false, {}, 0), 0);
  INode* plain = GetCOREInterface()->CreateObjectNode(nullptr);
  EXPECT_EQ(readParticleData(plain, t, false, {}, 0), 0);

  const int n = readParticleData(sys, t, true, {}, 0);
  // The start value -7 makes a slot left unwritten after the first break the strictly rising order
  // checked below.
  std::vector<int> ids(size_t(n), -7);
  const size_t count = size_t(n);
  std::vector<Point3> pos(count), disp(count), col(count);
  std::vector<float> sizes(count);
  ParticleOutputs out;
  out.ids = ids.data();
  out.positions = pos.data();
  out.sizes = sizes.data();
  out.displayColors = disp.data();
  out.particleColors = col.data();
  ASSERT_EQ(readParticleData(sys, t, true, out, n), n);
  auto* ext = dynamic_cast<IParticleObjectExt*>(sys->GetObjectRef()->GetInterface(PARTICLEOBJECTEXT_INTERFACE));
  ASSERT_NE(ext, nullptr);
  for (int i = 0; i < n; i++) {
    if (i > 0) {
      EXPECT_LT(ids[size_t(i - 1)], ids[size_t(i)]) << "in born-index order";
    }
    EXPECT_LT(sizes[size_t(i)], 0.0f) << "negative sizes asked for";
    EXPECT_EQ(col[size_t(i)], Point3(1.0f, 1.0f, 1.0f)) << "no colour operator: white";
    // The particle of that id sits where the system puts it.
    const int index = ext->GetParticleIndex(ids[size_t(i)]);
    // A negative index would mean the system does not know the id, so this stops the test before
    // the index is used for a lookup.
    ASSERT_GE(index, 0);
    // Exact equality holds only if the reader passes the position on without any arithmetic that
    // rounds.
    EXPECT_EQ(pos[size_t(i)], *ext->GetParticlePositionByIndex(index));
  }
  EXPECT_EQ(pos[0], g->GetParticle(t, 0).position);
  // Arrays smaller than the count are filled to their end and no further.
  std::vector<int> few(3, -1);
  ParticleOutputs small;
  small.ids = few.data();
  // The array has three slots but the capacity says 2, so the last one must keep its -1.
  EXPECT_EQ(readParticleData(sys, t, false, small, 2), 2);
  EXPECT_EQ(few[2], -1);
  // A negative capacity fills nothing and returns 0, not the negative number.
  EXPECT_EQ(readParticleData(sys, t, false, small, -5), 0);
  for (INode* x : {ev1, ev2, sys, plain}) x->Delete(0);
}

}  // namespace
}  // namespace KaloMetaballPlugin

namespace KaloMetaballPlugin {
namespace {

TEST(ParticleReader, DisplayColoursComeFromTheEvent) {
  INode* sys = helperNode(PF_SOURCE_CLASS_ID);
  INode* ev = helperNode(PF_GROUP_CLASS_ID);
  IParamBlock2* b = ev->GetObjectRef()->GetParamBlock(0);
  b->SetValue(b->GetDesc()->IndextoID(0), 0, sys);
  // Packed red, which the reader must turn into 255 / 256 in the first channel.
  b->SetValue(b->GetDesc()->IndextoID(1), 0, 0x0000FF);
  const TimeValue t = TimeValue(0.8 * TIME_TICKSPERSEC);
  // The colour is set on the event only, so reading through the system has to look it up there.
  for (INode* read : {ev, sys}) {
    const int n = readParticleData(read, t, false, {}, 0);
    ASSERT_GT(n, 0);
    std::vector<Point3> disp(size_t(n), Point3(-1.0f, -1.0f, -1.0f));
    std::vector<Point3> vel(static_cast<size_t>(n), Point3(0.0f, 0.0f, 0.0f));
    ParticleOutputs out;
    out.displayColors = disp.data();
    // Velocities come back per tick: 10 units a second is about 0.00208 a tick, hence the scaling
    // by ticks per second in the check below.
    out.velocities = vel.data();
    ASSERT_EQ(readParticleData(read, t, false, out, n), n);
    for (const Point3& c : disp) EXPECT_EQ(c, Point3(0.99609375f, 0.0f, 0.0f));
    // Particles fly from the source at its speed (10 units a second).
    EXPECT_NEAR(Length(vel[0]) * TIME_TICKSPERSEC, 10.0f, 1e-3f);
  }
  ev->Delete(0);
  sys->Delete(0);
}

}  // namespace
}  // namespace KaloMetaballPlugin

#include <thread>

#include "particleparties/particleparties.h"

namespace KaloMetaballPlugin {
namespace {

TEST(ParticleReader, KrakatoaLoadersReadTheirOwnParticlesPast512) {
  Interface* ip = GetCOREInterface();
  std::vector<INode*> nodes;
  // Radius i + 1 is different for each loader, so data taken from another node's record shows up
  // as a wrong length.
  for (int i = 0; i < 600; i++) nodes.push_back(ip->CreateObjectNode(ParticleParties::makePRTLoader(3, float(i + 1))));
  // Twice over: the second round finds records bound to other nodes.
  for (int round = 0; round < 2; round++)
    for (int i = 0; i < 600; i++) {
      SCOPED_TRACE(i);
      ASSERT_EQ(readParticleData(nodes[size_t(i)], 0, true, {}, 0), 3);
      Point3 pos[3];
      float sizes[3];
      int ids[3];
      ParticleOutputs out;
      out.positions = pos;
      out.sizes = sizes;
      out.ids = ids;
      ASSERT_EQ(readParticleData(nodes[size_t(i)], 0, true, out, 3), 3);
      // The tolerance grows with the radius but stays under the gap of 1 between neighbours: at
      // radius 600 it is 0.6.
      EXPECT_NEAR(Length(pos[1]), float(i + 1), 1e-3f * float(i + 1)) << "the node's own radius";
      // Negative because the reads above pass true for negated sizes.
      EXPECT_EQ(sizes[0], -0.01f);
      EXPECT_EQ(ids[2], 2);
    }
  for (INode* n : nodes) n->Delete(0);
}

TEST(ParticleReader, TorvinGroupsByName) {
  Interface* ip = GetCOREInterface();
  INode* sim = ip->CreateObjectNode(ParticleParties::makeTorvin(9));
  struct Case {
    const char16_t* property;  // null: none
    // count is what the first call returns and filled what the second one writes; a group name can
    // make the second smaller, as with 9 and 5 for "Even".
    int count, filled;
    std::vector<int> ids;
  } cases[] = {
      {nullptr, 9, 9, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {u"Even", 9, 5, {0, 2, 4, 6, 8}},  // the count is the simulator's whole
      {u"Odd", 9, 4, {1, 3, 5, 7}},
      {u"even", 0, 0, {}},  // names compare exactly; no other path reads it
  };
  for (const Case& c : cases) {
    // The property stays on the node from one case to the next, so the case without a name has to
    // come first.
    if (c.property) sim->SetUserPropString(MSTR(u"trxgroupname"), MSTR(c.property));
    const int count = readParticleData(sim, 0, false, {}, 0);
    EXPECT_EQ(count, c.count);
    // At least one slot keeps ids.data() from being null when the count is 0; a null pointer would
    // mean that ids are not wanted.
    std::vector<int> ids(size_t(std::max(count, 1)), -1);
    ParticleOutputs out;
    out.ids = ids.data();
    const int filled = readParticleData(sim, 0, false, out, count);
    EXPECT_EQ(filled, c.filled);
    // Cuts off the unused tail, four slots of -1 for "Even", before the lists are compared.
    ids.resize(size_t(std::max(filled, 0)));
    EXPECT_EQ(ids, c.ids);
  }
  sim->Delete(0);
}

// kalo-test: threads ParticleReaderThreads
TEST(ParticleReaderThreads, LoadersReadAtOnceEachGetItsOwn) {
  Interface* ip = GetCOREInterface();
  std::vector<INode*> nodes;
  for (int i = 0; i < 40; i++) nodes.push_back(ip->CreateObjectNode(ParticleParties::makePRTLoader(5, float(i + 1))));
  std::vector<std::thread> threads;
  // Each thread writes only its own counter, so no lock is needed.
  std::vector<int> wrong(9, 0);
  for (int th = 0; th < 9; th++)
    threads.emplace_back([&, th] {
      // 50 rounds over 40 nodes make 2000 reads in each thread.
      for (int r = 0; r < 50; r++)
        for (int i = 0; i < 40; i++) {
          Point3 pos[5];
          ParticleOutputs out;
          out.positions = pos;
          if (readParticleData(nodes[size_t(i)], 0, false, out, 5) != 5 ||
              std::abs(Length(pos[3]) - float(i + 1)) > 1e-3f * float(i + 1))
            wrong[size_t(th)]++;
        }
    });
  // The counters are read only after the joins, when no thread can still be writing them.
  for (auto& t : threads) t.join();
  for (int th = 0; th < 9; th++) EXPECT_EQ(wrong[size_t(th)], 0) << th;
  for (INode* n : nodes) n->Delete(0);
}

}  // namespace
}  // namespace KaloMetaballPlugin

namespace KaloMetaballPlugin {
namespace {

// A particle object whose particles are not stored in the order of birth,
// and one of which is not alive (age -1).
class Shuffled final : public GeomObject, public ParticleObject, public IParticleObjectExt {
 public:
  void DeleteThis() override { delete this; }
  Class_ID ClassID() override { return Class_ID(0x7e57, 0x5bf1); }
  void* GetInterface(ULONG id) override {
    // The result travels as void*, so the cast must pick the ParticleObject base here; a bare this
    // could carry the address of another base.
    return id == I_PARTICLEOBJ ? static_cast<ParticleObject*>(this) : GeomObject::GetInterface(id);
  }
  BaseInterface* GetInterface(Interface_ID id) override {
    return id == PARTICLEOBJECTEXT_INTERFACE ? static_cast<IParticleObjectExt*>(this) : GeomObject::GetInterface(id);
  }
  ObjectState Eval(TimeValue) override { return ObjectState(this); }
  int CanConvertToType(Class_ID) override { return 0; }
  Object* ConvertToType(TimeValue, Class_ID) override { return nullptr; }
  // Position, velocity and size are all derived from the born number, so a value that ends up
  // beside the wrong id is noticed.
  Point3 ParticlePosition(TimeValue, int i) override { return Point3(float(born[i]), 0.0f, 0.0f); }
  Point3 ParticleVelocity(TimeValue, int i) override { return Point3(0.0f, float(born[i]), 0.0f); }
  float ParticleSize(TimeValue, int i) override { return float(born[i]) + 0.5f; }
  bool UpdateParticles(INode*, TimeValue) override { return true; }
  int NumParticles() override { return 5; }
  int GetParticleBornIndex(int i) override { return born[i]; }
  // The reverse of GetParticleBornIndex(): 9 gives slot 3, and a number not in the table, such as
  // 2, gives -1.
  int GetParticleIndex(int b) override {
    for (int i = 0; i < 5; i++)
      if (born[i] == b) return i;
    return -1;
  }
  // Slot 2, born number 5, is the dead one.
  TimeValue GetParticleAgeByIndex(int i) override { return i == 2 ? -1 : 10; }
  // Null here and for the speed, so the values the test expects can come only from
  // ParticlePosition() and ParticleVelocity().
  Point3* GetParticlePositionByIndex(int) override { return nullptr; }
  Point3* GetParticleSpeedByIndex(int) override { return nullptr; }
  float GetParticleScaleByIndex(int) override { return 1.0f; }
  INode* GetParticleGroup(int) override { return nullptr; }
  int born[5] = {7, 3, 5, 9, 1};
};

TEST(ParticleReader, IdsComeInBornOrderWithTheirParticlesDeadOnesLeftOut) {
  INode* node = GetCOREInterface()->CreateObjectNode(new Shuffled());
  ASSERT_EQ(readParticleData(node, 0, false, {}, 0), 4);
  int ids[4];
  Point3 pos[4], vel[4];
  float sizes[4];
  ParticleOutputs out;
  out.ids = ids;
  out.positions = pos;
  out.velocities = vel;
  out.sizes = sizes;
  ASSERT_EQ(readParticleData(node, 0, false, out, 4), 4);
  // The stored order 7, 3, 5, 9, 1 sorted, without the dead particle.
  const int want[4] = {1, 3, 7, 9};  // 5 is dead
  for (int k = 0; k < 4; k++) {
    EXPECT_EQ(ids[k], want[k]);
    EXPECT_EQ(pos[k].x, float(want[k])) << "positions in the ids' order";
    EXPECT_EQ(vel[k].y, float(want[k]));
    EXPECT_EQ(sizes[k], float(want[k]) + 0.5f);
  }
  // Without ids the source's own order stands.
  out.ids = nullptr;
  ASSERT_EQ(readParticleData(node, 0, false, out, 4), 4);
  EXPECT_EQ(pos[0].x, 7.0f);
  // Dropping slot 2 from the stored order leaves 7, 3, 9, 1, so the third entry is 9.
  EXPECT_EQ(pos[2].x, 9.0f);
  node->Delete(0);
}

// A host simple particle system of four slots, the third one empty; the
// particles drift along x with time.
class Spray final : public SimpleParticle {
 public:
  void DeleteThis() override { delete this; }
  Class_ID ClassID() override { return Class_ID(0x9bd61aa0, 0x4d2c27a6); }
  void GetClassName(MSTR& s) override { s = u"Spray"; }
  const MCHAR* GetObjectName() override { return u"Spray"; }
  void UpdateParticles(TimeValue t, INode*) override {
    // Sizes the arrays before the loop writes into them by index.
    parts.SetCount(4);
    for (int i = 0; i < 4; i++) {
      // At time 1000 the drift is 1, so slot 3 stands at x = 4; a read at time 0 would give 3.
      parts.points[size_t(i)] = Point3(float(i) + 0.001f * float(t), 0.0f, 1.0f);
      parts.vels[size_t(i)] = Point3(0.001f, 0.0f, 0.0f);
      parts.ages[size_t(i)] = i == 2 ? -1 : 10;
      // Radii are 0.25, 0.5, 0.75 and 1.0; the 0.75 belongs to the empty slot and must not appear
      // in the results.
      parts.radius[size_t(i)] = 0.25f * float(i + 1);
    }
  }
};

TEST(ParticleReader, HostSimpleParticlesReadTheirLiveSlots) {
  INode* node = GetCOREInterface()->CreateObjectNode(new Spray());
  node->SetWireColor(0x0000FF);
  EXPECT_TRUE(isParticleSource(node));
  EXPECT_EQ(readParticleData(node, 1000, false, {}, 0), 3) << "the empty slot is no particle";
  std::vector<int> ids(3, -1);
  std::vector<Point3> pos(3), vel(3), disp(3);
  std::vector<float> sizes(3);
  ParticleOutputs out;
  out.ids = ids.data();
  out.positions = pos.data();
  out.velocities = vel.data();
  out.sizes = sizes.data();
  out.displayColors = disp.data();
  ASSERT_EQ(readParticleData(node, 1000, true, out, 3), 3);
  // Ids are slot numbers and keep the gap left by the empty slot; they are not renumbered to 0, 1,
  // 2.
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 3}));
  EXPECT_EQ(pos[2], Point3(4.0f, 0.0f, 1.0f)) << "at the asked time";
  EXPECT_EQ(vel[0], Point3(0.001f, 0.0f, 0.0f));
  EXPECT_EQ(sizes, (std::vector<float>{-0.25f, -0.5f, -1.0f})) << "negated for a negative source";
  EXPECT_EQ(disp[1], Point3(0.99609375f, 0.0f, 0.0f)) << "the node's wire colour";
  // The arrays still have room for three, so only the capacity argument stops the reader here.
  EXPECT_EQ(readParticleData(node, 1000, false, out, 1), 1) << "never past the capacity";
}

}  // namespace
}  // namespace KaloMetaballPlugin
