// Shade data reaches the shading points of the object that carries it,
// with the hit's primitive index to look a particle's colour up by.
#include <gtest/gtest.h>

#include <set>

#include "kalo/context.h"
#include "kalo/scene.h"
#include "kalo/shadedata.h"
#include "render_setup.h"
#include "scene_builder.h"
#include "test_materials.h"

namespace KUtils {
using namespace testing;

namespace {

TEST(ShadeData, ParticleRecordReachesTheHit) {
  RenderSetup f;
  TestLambertMtl withData, without;
  // A quad of two triangles (two particles) and, beside it, one without.
  KaloMeshDesc quad = makeQuad(Vector(-1, -1, 0), Vector(2, 0, 0), Vector(0, 2, 0));
  const Color colours[2] = {Color(1, 0, 0), Color(0, 1, 0)};
  ParticleShadeData particles(shadedatakind::kMovingParticles);
  particles.particles = {2, 2, colours};
  quad.shadeData = &particles;
  f.addMesh(quad, &withData);
  f.addMesh(makeQuad(Vector(2, -1, 0), Vector(2, 0, 0), Vector(0, 2, 0)), &without);
  f.core.getSettings().giOn = 0;
  f.scene.camera.setup(Vector(0, -0.001f, 5), Vector(0, 0.001f, -5), Vector(0, 1, 0), 0.5f, 8, 8);
  std::set<int> prims;
  const ShadeData* seen = nullptr;
  int kind = 0;
  for (int x : {1, 6})
    ASSERT_TRUE(f.renderAtCameraHit(withData, x, x, 8, 8, [&](KaloContext& ctx) {
      seen = shadeDataOf(ctx);
      kind = seen ? seen->getShadeDataKind() : 0;
      prims.insert(ctx.primId);
    }));
  EXPECT_EQ(seen, &particles);
  EXPECT_EQ(kind, 4915);
  EXPECT_EQ(prims, (std::set<int>{0, 1})) << "the two corners lie on the two triangles";
  // The other object's points carry none.
  f.scene.camera.setup(Vector(3, -0.001f, 5), Vector(0, 0.001f, -5), Vector(0, 1, 0), 0.5f, 8, 8);
  bool none = false;
  ASSERT_TRUE(f.renderAtCameraHit(without, 4, 4, 8, 8, [&](KaloContext& ctx) { none = shadeDataOf(ctx) == nullptr; }));
  EXPECT_TRUE(none);
}

}  // namespace
}  // namespace KUtils
