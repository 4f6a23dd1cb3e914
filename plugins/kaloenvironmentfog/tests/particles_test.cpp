// The particle-system functions over the host's particle system.
#include <gtest/gtest.h>

#include "environmentfog.h"
#include "max/core/classdesc.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"
#include "max/scene/particleflow.h"
#include "particlesystems.h"

namespace {

using namespace KaloFog;

INode* nodeOf(Class_ID id) {
  ClassDesc* cd = ClassDirectory::GetInstance().FindClass(HELPER_CLASS_ID, id);
  if (!cd) return nullptr;
  return GetCOREInterface()->CreateObjectNode(static_cast<Object*>(static_cast<Animatable*>(cd->Create(FALSE))));
}

TEST(ParticleSystems, GroupsAreParticleSystemsAndNameTheirSystem) {
  INode* source = nodeOf(PF_SOURCE_CLASS_ID);
  INode* group = nodeOf(PF_GROUP_CLASS_ID);
  INode* box = nodeOf(kBoxGizmoClassId);
  ASSERT_TRUE(source && group && box);
  IParamBlock2* gp = group->GetObjectRef()->GetParamBlock(0);
  gp->SetValue(gp->GetDesc()->IndextoID(0), 0, source);

  EXPECT_EQ(isParticleSystem(nullptr), 0);
  EXPECT_EQ(isParticleSystem(group), 1);
  EXPECT_EQ(isParticleSystem(source), 0);  // a system alone is no group
  EXPECT_EQ(isParticleSystem(box), 0);

  EXPECT_EQ(setParticleSysRenderState(nullptr, 1), 0);
  EXPECT_EQ(setParticleSysRenderState(box, 1), 0);
  // Through the group, the system it names: the state before each change.
  EXPECT_EQ(setParticleSysRenderState(group, 1), 0);
  EXPECT_EQ(setParticleSysRenderState(group, 1), 1);
  EXPECT_EQ(setParticleSysRenderState(source, 0), 1);
  EXPECT_EQ(setParticleSysRenderState(source, 0), 0);

  // The fog takes a particle group as a gizmo.
  KaloEnvironmentFog* fog = new KaloEnvironmentFog();
  EXPECT_TRUE(fog->OKGizmo(group));
  fog->DeleteMe();
}

TEST(ParticleSystems, ParticlesAgeAndFlyFromTheSource) {
  INode* source = nodeOf(PF_SOURCE_CLASS_ID);
  INode* group = nodeOf(PF_GROUP_CLASS_ID);
  IParamBlock2* gp = group->GetObjectRef()->GetParamBlock(0);
  gp->SetValue(gp->GetDesc()->IndextoID(0), 0, source);
  IParticleGroup* g = getParticleGroup(group);
  ASSERT_NE(g, nullptr);
  // Defaults: 10 per second for 3 seconds at speed 10.
  struct Case {
    double seconds;
    int alive;
  } cases[] = {{0.0, 1}, {0.95, 10}, {2.95, 30}, {10.0, 30}};
  for (const Case& c : cases) {
    const TimeValue t = TimeValue(c.seconds * TIME_TICKSPERSEC);
    EXPECT_EQ(g->NumParticles(t), c.alive) << c.seconds;
    for (int i = 0; i < g->NumParticles(t); i++) {
      const PFParticle p = g->GetParticle(t, i);
      EXPECT_GE(p.age, 0.0f);
      EXPECT_LE(p.age, 3.0f);
      EXPECT_NEAR(p.position.Length(), 10.0f * p.age, 1e-3f * (1 + p.age));
    }
  }
}

}  // namespace
