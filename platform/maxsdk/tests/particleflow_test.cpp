// The host's Particle Flow stand-in through its particle interfaces: the
// extension's born indices, ages, positions and speeds, the ids interface,
// the group's colour and container.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "max/core/classdesc.h"
#include "max/core/interface.h"
#include "max/params/iparamb2.h"
#include "max/scene/control.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"
#include "max/scene/particlechannels.h"
#include "max/scene/particleflow.h"
#include "max/scene/particleids.h"
#include "max/scene/particleobjects.h"

namespace {

INode* helperNode(Class_ID id) {
  ClassDesc* cd = ClassDirectory::GetInstance().FindClass(HELPER_CLASS_ID, id);
  return GetCOREInterface()->CreateObjectNode(static_cast<Object*>(static_cast<Animatable*>(cd->Create(FALSE))));
}

TEST(ParticleFlowStandIn, ExtensionIdsAndGroupsAgree) {
  INode* sys = helperNode(PF_SOURCE_CLASS_ID);
  INode* ev = helperNode(PF_GROUP_CLASS_ID);
  IParamBlock2* b = ev->GetObjectRef()->GetParamBlock(0);
  b->SetValue(b->GetDesc()->IndextoID(0), 0, sys);
  b->SetValue(b->GetDesc()->IndextoID(1), 0, 0x123456);
  // Defaults: 10 a second for 3 seconds; at 4.05 s particles 11..40 live.
  const TimeValue t = TimeValue(4.05 * TIME_TICKSPERSEC);
  auto* ext = dynamic_cast<IParticleObjectExt*>(sys->GetObjectRef()->GetInterface(PARTICLEOBJECTEXT_INTERFACE));
  auto* g = dynamic_cast<IParticleGroup*>(ev->GetObjectRef()->GetInterface(PARTICLEGROUP_INTERFACE));
  auto* ids = static_cast<IParticleIds*>(sys->GetObjectRef()->GetInterface(kParticleIdsInterface));
  ASSERT_TRUE(ext && g && ids);
  ASSERT_TRUE(ext->UpdateParticles(sys, t));
  ASSERT_EQ(ext->NumParticles(), g->NumParticles(t));
  ASSERT_EQ(ext->NumParticles(), 30);
  EXPECT_EQ(ext->GetParticleBornIndex(0), 11);
  EXPECT_EQ(ids->ParticleId(29), 40);
  EXPECT_EQ(ext->GetParticleIndex(40), 29);
  EXPECT_EQ(ext->GetParticleIndex(10), -1) << "dead";
  EXPECT_EQ(ext->GetParticleBornIndex(30), -1);
  EXPECT_EQ(ext->GetParticlePositionByIndex(30), nullptr);
  EXPECT_EQ(ext->GetParticleGroup(0), ev);
  for (int i = 0; i < 30; i++) {
    const PFParticle p = g->GetParticle(t, i);
    EXPECT_EQ(*ext->GetParticlePositionByIndex(i), p.position) << i;
    EXPECT_NEAR(ext->GetParticleAgeByIndex(i), p.age * TIME_TICKSPERSEC, 1.0f);
    EXPECT_NEAR(ext->GetParticleSpeedByIndex(i)->Length() * TIME_TICKSPERSEC, 10.0f, 1e-3f);
  }
  EXPECT_EQ(g->GetDisplayColor(), 0x123456u);
  ASSERT_NE(g->GetParticleContainer(), nullptr);
  EXPECT_EQ(g->GetParticleContainer()->Count(), 30) << "the count of the last NumParticles";
  ev->Delete(0);
  sys->Delete(0);
}

// Position and velocity at a time other than the update's: the particle's
// state there, interpolated between the update and the states at the edges
// of the integration step (one frame) around it. The speed is animated, so
// both change within the frame.
TEST(ParticleFlowStandIn, PositionAndVelocityAtTwoTimesWithinAFrame) {
  INode* sys = helperNode(PF_SOURCE_CLASS_ID);
  IParamBlock2* b = sys->GetObjectRef()->GetParamBlock(0);
  const ParamID speed = b->GetDesc()->IndextoID(1);
  AnimateOn();
  b->SetValue(speed, 0, 10.0f);
  b->SetValue(speed, 10 * TIME_TICKSPERSEC, 60.0f);
  AnimateOff();
  auto* ext = dynamic_cast<IParticleObjectExt*>(sys->GetObjectRef()->GetInterface(PARTICLEOBJECTEXT_INTERFACE));
  auto* part = static_cast<ParticleObject*>(sys->GetObjectRef()->GetInterface(I_PARTICLEOBJ));
  ASSERT_TRUE(ext && part);
  // The frame of 4.05 s: ticks 19360 .. 19520; the same particles (11..40)
  // live throughout.
  const TimeValue start = 19360, update = 19440, end = 19520;
  struct State {
    std::vector<Point3> pos, vel;
  };
  auto stateAt = [&](TimeValue t) {
    State st;
    EXPECT_TRUE(ext->UpdateParticles(sys, t));
    EXPECT_EQ(ext->NumParticles(), 30);
    EXPECT_EQ(ext->GetParticleBornIndex(0), 11);
    for (int i = 0; i < ext->NumParticles(); i++) {
      st.pos.push_back(*ext->GetParticlePositionByIndex(i));
      st.vel.push_back(*ext->GetParticleSpeedByIndex(i));
    }
    return st;
  };
  const State a = stateAt(start), c = stateAt(end), u = stateAt(update);
  // Within a part in 10^5: the velocity changes by about a part in 10^3
  // over the frame.
  auto near = [](const Point3& x, const Point3& y) { return (x - y).Length() <= 1e-5f * y.Length() + 1e-9f; };
  for (const TimeValue t : {TimeValue(19400), TimeValue(19500)}) {
    SCOPED_TRACE(t);
    const State& edge = t < update ? a : c;
    const float f = float(t - update) / float((t < update ? start : end) - update);
    for (int i = 0; i < 30; i++) {
      const Point3 wantPos = u.pos[size_t(i)] + (edge.pos[size_t(i)] - u.pos[size_t(i)]) * f;
      const Point3 wantVel = u.vel[size_t(i)] + (edge.vel[size_t(i)] - u.vel[size_t(i)]) * f;
      EXPECT_TRUE(near(part->ParticlePosition(t, i), wantPos)) << i;
      EXPECT_TRUE(near(part->ParticleVelocity(t, i), wantVel)) << i;
      EXPECT_FALSE(near(part->ParticlePosition(t, i), u.pos[size_t(i)])) << "not the update's state";
      EXPECT_FALSE(near(part->ParticleVelocity(t, i), u.vel[size_t(i)])) << "not the update's state";
    }
  }
  // At the update's own time, its state; at a step's edge, the state there.
  EXPECT_EQ(part->ParticlePosition(update, 5), u.pos[5]);
  EXPECT_TRUE(near(part->ParticlePosition(end, 5), c.pos[5]));
  EXPECT_TRUE(near(part->ParticleVelocity(start, 5), a.vel[5]));
  EXPECT_EQ(part->ParticlePosition(update, 30), Point3()) << "past the count";
  sys->Delete(0);
}

}  // namespace
