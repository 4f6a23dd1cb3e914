// The host's Particle Flow stand-in through its particle interfaces: the
// extension's born indices, ages, positions and speeds, the ids interface,
// the group's colour and container.
#include <gtest/gtest.h>

#include <cmath>

#include "max/core/classdesc.h"
#include "max/core/interface.h"
#include "max/params/iparamb2.h"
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

}  // namespace
