// Surface properties: the record a user primitive answers from slot 15 is
// filled from the core's settings, carried by the hits on that primitive
// and read where the core spawns rays from them.
#include "kalo/surfaceproperties.h"

#include <gtest/gtest.h>

#include <cmath>

#include "kalo/camera.h"
#include "kalo/flags.h"
#include "kalo/geometry.h"
#include "kalo/interface.h"
#include "kalo/shade.h"
#include "render_setup.h"
#include "scene_builder.h"
#include "test_materials.h"

using namespace KUtils;
using namespace KUtils::testing;

namespace {

// The square |x|, |y| <= 1 in the plane z = 0, facing +z, with surface
// properties of its own.
struct Square : GenericPrimitive {
  KaloSurfaceProperties* properties = nullptr;
  int intersectRay(RayRecord& ray) override {
    if (std::fabs(ray.dir.z) < 1e-12f) return 0;
    const double t = -ray.origin[2] / double(ray.dir.z);
    if (!(t > ray.tmin) || !(t <= ray.tmax)) return 0;
    const double x = ray.origin[0] + t * ray.dir.x, y = ray.origin[1] + t * ray.dir.y;
    if (std::fabs(x) > 1.0 || std::fabs(y) > 1.0) return 0;
    ray.hitDist = t;
    ray.hitId = 0;
    return 1;
  }
  Vector geometricNormal(const RayRecord&) override { return Vector(0, 0, 1); }
  void getBounds(KaloBBox& b) override {
    b.lo[0] = b.lo[1] = -1.0;
    b.hi[0] = b.hi[1] = 1.0;
    b.lo[2] = -1e-6;
    b.hi[2] = 1e-6;
  }
  KaloSurfaceProperties* getSurfaceProperties() override { return properties; }
};

// At the square's hits: what the context carries, and a ray spawned
// straight down from it (where a floor lies 0.2 below).
struct SpawnDown : Shadeable {
  int hits = 0, withProperties = 0, floorHits = 0, staleAfterHandOver = 0;
  double worstTmin = 0.0, tmin = -1.0;
  const KaloSurfaceProperties* seen = nullptr;
  void shade(KaloInterface& ctx) override {
    hits++;
    if (ctx.surfaceProperties) withProperties++;
    seen = ctx.surfaceProperties;
    KaloContext* child = ctx.newSpawnContext(raykind::kSpawned, KUtils::Color(1.0f), 0x8002, Vector(0, 0, -1));
    tmin = child->tmin;
    child->getInterface().traceAndShade();
    if (child->hitState == 1) floorHits++;
    child->releaseContext();
    // A hit handed over as a record, or a cleared hit, carries none.
    for (int clear = 0; clear < 2; clear++) {
      KaloContext* other = ctx.newSpawnContext(raykind::kSpawned, KUtils::Color(1.0f), 0x8002, Vector(0, 0, -1));
      other->surfaceProperties = ctx.surfaceProperties;
      KaloHitRecord record{};
      if (clear)
        other->clear(0, 1, 0, 0, 0);
      else
        other->setRayResult(raykind::kSpawned, &record, 0);
      if (other->surfaceProperties) staleAfterHandOver++;
      other->releaseContext();
    }
    ctx.result.setOpaqueBlack();
  }
};

}  // namespace

TEST(SurfaceProperties, SpawnedRaysStartAtTheOffsetOfTheSurfaceTheyLeave) {
  struct Case {
    double setting;
    double offset;   // what the record takes
    bool floorSeen;  // the floor lies 0.2 below the square
  } const cases[] = {{0.0, 0.0, true}, {0.1, 0.1, true}, {0.3, 0.3, false}, {-1.0, 0.0, true}, {1e30, 0.0, true}};
  for (const Case& c : cases) {
    RenderSetup f(1);
    f.core.getSettings().giOn = 0;
    f.core.getSettings().surfaceRayOffset = c.setting;
    KaloSurfaceProperties props;
    props.rayOffset = 5.0;  // the last frame's
    adjustDetailSurfaceProperties(&f.core, props);
    EXPECT_EQ(props.rayOffset, c.offset) << c.setting;
    Square square;
    square.properties = &props;
    SpawnDown down;
    KaloObjectDesc d;
    d.shadeable = &down;
    ASSERT_GE(f.scene.addPrimitive(&square, d), 0);
    TestLambertMtl floorMtl;
    bool floorCarried = false;
    floorMtl.onGetBSDF = [&](KaloContext& ctx) { floorCarried = floorCarried || ctx.surfaceProperties != nullptr; };
    f.addMesh(makeQuad(Vector(-5, -5, -0.2f), Vector(10, 0, 0), Vector(0, 10, 0)), &floorMtl);
    KaloOrthoCamera cam;
    cam.setFrame(Vector(0, 0, 5), Vector(0, 0, -1), Vector(0, 1, 0));
    cam.fieldWidth = 1.0f;
    f.core.getSequenceData()->camera = &cam;
    ASSERT_FALSE(f.render(4, 4).empty());
    f.core.getSequenceData()->camera = nullptr;
    ASSERT_GT(down.hits, 0);
    EXPECT_EQ(down.withProperties, down.hits);
    EXPECT_EQ(down.seen, &props);
    EXPECT_EQ(down.tmin, c.offset) << c.setting;
    EXPECT_EQ(down.floorHits, c.floorSeen ? down.hits : 0) << c.setting;
    // A mesh keeps none: its hits carry no record.
    EXPECT_FALSE(floorCarried);
    EXPECT_EQ(down.staleAfterHandOver, 0);
  }
}
