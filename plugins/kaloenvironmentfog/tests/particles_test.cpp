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

// Makes a node around a new helper object with its default parameters, or gives null when the
// class is not registered.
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
  // A group's first parameter holds the node of its system. It is looked up by index and turned
  // into an ID, so the test does not depend on the ID's value.
  IParamBlock2* gp = group->GetObjectRef()->GetParamBlock(0);
  gp->SetValue(gp->GetDesc()->IndextoID(0), 0, source);

  EXPECT_EQ(isParticleSystem(nullptr), 0);
  EXPECT_EQ(isParticleSystem(group), 1);
  EXPECT_EQ(isParticleSystem(source), 0);  // a system alone is no group
  EXPECT_EQ(isParticleSystem(box), 0);

  // This 0 says that there was nothing to switch. The 0 from the first call on the group below is
  // the earlier state, so the return value alone does not tell the two apart.
  EXPECT_EQ(setParticleSysRenderState(nullptr, 1), 0);
  EXPECT_EQ(setParticleSysRenderState(box, 1), 0);
  // Through the group, the system it names: the state before each change.
  EXPECT_EQ(setParticleSysRenderState(group, 1), 0);
  EXPECT_EQ(setParticleSysRenderState(group, 1), 1);
  // Switching the source returns the 1 that was set through the group, which shows that both nodes
  // reach one shared state.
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
    // Births fall every 0.1 s from 0 on, so 0.95 s has seen those at 0 to 0.9, which makes 10.
    // Emission ends after 3 s, so 10 s still counts 30. The times 0.95 and 2.95 lie between
    // births, where rounding to a tick cannot change the count.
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
      // Distance is speed times age: a particle 0.5 s old is 5 units from the origin. The
      // tolerance grows with the age because the rounding error does too.
      EXPECT_NEAR(p.position.Length(), 10.0f * p.age, 1e-3f * (1 + p.age));
    }
  }
}

}  // namespace

namespace {

TEST(ParticleSystems, ParticlesBoundTheFogAsSpheresOfTwoUnits) {
  INode* source = nodeOf(PF_SOURCE_CLASS_ID);
  INode* group = nodeOf(PF_GROUP_CLASS_ID);
  IParamBlock2* gp = group->GetObjectRef()->GetParamBlock(0);
  gp->SetValue(gp->GetDesc()->IndextoID(0), 0, source);
  const TimeValue t = TimeValue(0.95 * TIME_TICKSPERSEC);
  IParticleGroup* g = getParticleGroup(group);
  ASSERT_NE(g, nullptr);
  const int n = g->NumParticles(t);
  ASSERT_EQ(n, 10);
  // The system's own node gives the same spheres as its group, although isParticleSystem answers 0
  // for it.
  struct Case {
    const char* what;
    INode* gizmo;
    BOOL spherical;
    int spheres;
  } cases[] = {{"group", group, TRUE, n}, {"its system", source, TRUE, n}, {"spheres off", group, FALSE, 0}};
  for (const Case& c : cases) {
    KaloEnvironmentFog* fog = new KaloEnvironmentFog();
    fog->mainBlock->SetValue(spherical_particles, 0, c.spherical);
    fog->mainBlock->SetValue(gizmo_falloff_radius, 0, 0.5f);
    // Written straight into the node table, without OKGizmo or AppendGizmo. Append adds one row
    // and returns its index, which the next call fills.
    const int k = fog->nodeBlock->Append(gizmos, 1);
    fog->nodeBlock->SetValue(gizmos, 0, c.gizmo, k);
    Interval valid = FOREVER;
    // No render runs here: this call alone builds the shapes that frameGizmos() returns, for the
    // time t at which the particles were counted.
    fog->Update(t, valid);
    const auto& shapes = fog->frameGizmos();
    if (c.spheres == 0) {
      // Nothing bounds the fog: the default region below fog_height.
      ASSERT_EQ(shapes.size(), 1u) << c.what;
      EXPECT_EQ(shapes[0]->getType(), 4) << c.what;
    } else {
      ASSERT_EQ(int(shapes.size()), c.spheres) << c.what;
      for (int i = 0; i < n; i++) {
        const auto* s = dynamic_cast<const KEFGizmoSphere*>(shapes[size_t(i)].get());
        ASSERT_NE(s, nullptr) << c.what;
        EXPECT_EQ(s->radius, 2.0f);  // whatever the particle's size
        // One gizmo is listed, so every sphere refers back to row 0, whichever particle it stands
        // for.
        EXPECT_EQ(s->nodeIndex, 0);
        EXPECT_EQ(s->falloffRadius, 0.5f);
        // Sphere i is compared with particle i, so the shapes must keep the order of the
        // particles.
        const Point3 centre = g->GetParticle(t, i).position;
        // The sphere is centred on its particle: a segment through the
        // centre crosses 4 units of fog.
        const WorldPoint a{centre.x - 10.0, centre.y + 0.0, centre.z + 0.0};
        const WorldPoint b{centre.x + 10.0, centre.y + 0.0, centre.z + 0.0};
        // The results are distances along the segment, not fractions: it starts 10 units before
        // the centre, so a radius of 2 is entered at 8 and left at 12.
        double in = 0, out = 0;
        ASSERT_EQ(s->clipSegment(a, b, in, out), 2) << c.what;
        EXPECT_NEAR(out - in, 4.0, 1e-4);
        EXPECT_NEAR(in, 8.0, 1e-4);
      }
    }
    fog->DeleteMe();
  }
}

}  // namespace
