// What a user primitive learns of the ray it is asked about: the context of
// the traced ray, so that it can tell the ray's kind, depth, thread and
// path; a shadow ray walked past the surfaces it meets comes with its own
// context too, since each surface it meets is shaded for its transparency.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "kalo/context.h"
#include "kalo/dynamicprimitive.h"
#include "kalo/flags.h"
#include "kalo/lights.h"
#include "kalo/scene.h"
#include "render_setup.h"
#include "scene_builder.h"

namespace {

using KUtils::Vector;

// A unit slab at z in [0, 0.1] that records who asks and is never hit.
struct Recorder : KUtils::DynamicPrimitive<KUtils::StaticBox> {
  std::mutex m;
  int withContext = 0, without = 0, camera = 0, shadow = 0;
  std::vector<std::uint64_t> serials;
  void getBox(KUtils::StaticBox& out) override {
    out.pmin = Vector(-10, -10, 0);
    out.pmax = Vector(10, 10, 0.1f);
  }
  int intersectRay(KUtils::RayRecord& r) override {
    std::lock_guard<std::mutex> lock(m);
    if (!r.ctx) {
      without++;
      return 0;
    }
    withContext++;
    if (r.ctx->rayFlags & KUtils::rayflags::kCamera) camera++;
    if (r.ctx->rayFlags & KUtils::rayflags::kShadow) shadow++;
    serials.push_back(r.ctx->pathSerial);
    // The context's ray is the ray asked about.
    if (r.ctx->rayDir.z != r.dir.z) without += 1000;
    return 0;
  }
};

TEST(PrimitiveContext, TracedRaysAndWalkedShadowRaysComeWithTheirContext) {
  KUtils::testing::RenderSetup s;
  KUtils::testing::TestLambertMtl floor;
  s.addFloorView(&floor, 4);
  // The floor at z = 0 seen from above; the slab lies just above it, and
  // the light above both: camera rays and the floor's shadow rays cross it.
  Recorder rec;
  KUtils::KaloObjectDesc desc;
  ASSERT_GE(s.scene.addPrimitive(&rec, desc), 0);
  KUtils::KaloPointLight light;
  light.position = Vector(0, 0, 5);
  light.intensity = 10;
  s.scene.addLight(&light);
  ASSERT_FALSE(s.render(4, 4).empty());
  EXPECT_GE(rec.camera, 16) << "every camera ray of the 4 x 4 image";
  EXPECT_GT(rec.shadow, 0) << "the shadow rays from the floor";
  EXPECT_EQ(rec.without, 0) << "a ray without its context, or a context of another ray";
  for (std::uint64_t serial : rec.serials) EXPECT_NE(serial, 0u);
}

}  // namespace
