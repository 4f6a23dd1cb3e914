// One hit judged by a plane clipper at the origin (normal +z) outside any
// render: which contexts count as camera rays, which hold a surface hit at
// all, and when the visible geometry of a light is cut.
#include <gtest/gtest.h>

#include "blank_context.h"
#include "clippershader.h"
#include "kalo/flags.h"
#include "kalo/ids.h"
#include "kalo/shade.h"

namespace KaloClipperPlugin {
namespace {
using namespace KUtils;

constexpr int kPlaneId = 9, kObjectId = 3;

// A surface whose shading parts answer the renderer's light interface: the
// visible shape of a light.
struct LightShape final : Shadeable {
  struct Part final : PluginInterface {
    InterfaceID getInterfaceID() override { return InterfaceID(ids::kLightInterface); }
    PluginBase* getPlugin() override { return nullptr; }
  } part;
  PluginInterface* getInterface(InterfaceID id) override {
    return id == InterfaceID(ids::kLightInterface) ? &part : nullptr;
  }
  void shade(KaloInterface& ctx) override { ctx.result.setOpaqueBlack(); }
};

struct Plain final : Shadeable {
  void shade(KaloInterface& ctx) override { ctx.result.setOpaqueBlack(); }
};

// A ray from (0, 0, 5) straight down that hit an object at z = 1, on the
// side the plane cuts away, before crossing the plane.
struct Hit {
  KUtils::testing::BlankInterface rc;
  explicit Hit(std::uint32_t flags, int kind = raykind::kSpawned) {
    rc.rayFlags = flags;
    rc.rayKind = kind;
    rc.rayOrigin[2] = 5.0;
    rc.rayDir = Vector(0, 0, -1);
    rc.hitState = 1;
    rc.hitDist = 4.0;
    rc.hitPoint[2] = 1.0;
    rc.gnormal = rc.normal = Vector(0, 0, 1);
    rc.renderId = kObjectId;
    rc.result.setOpaqueBlack();
  }
};

ClipperShader planeClipper() {
  ClipperShader s;
  s.planeRenderId = kPlaneId;
  s.active = 1;
  return s;
}

TEST(ClipperFilterHit, CameraRaysAreFlaggedOnesOrFlaglessTransmittedOnes) {
  struct Case {
    const char* what;
    std::uint32_t flags;
    int kind;
    bool camera;
  } cases[] = {
      {"camera flag", rayflags::kCamera, raykind::kEnvironment, true},
      {"camera flag, transmitted", rayflags::kCamera, raykind::kTransmit, true},
      {"no flags, transmitted", 0, raykind::kTransmit, true},
      {"no flags, spawned", 0, raykind::kSpawned, false},
      {"no flags, environment kind", 0, raykind::kEnvironment, false},
      {"reflection, transmitted", rayflags::kReflect, raykind::kTransmit, false},
  };
  for (const Case& c : cases) {
    // With onlyCameraRays only camera rays are cut; without it every one is.
    for (int only = 0; only < 2; only++) {
      ClipperShader s = planeClipper();
      s.onlyCameraRays = only;
      Hit h(c.flags, c.kind);
      const bool removed = s.filterHit(h.rc) == 0;
      EXPECT_EQ(removed, !only || c.camera) << c.what << ", onlyCameraRays " << only;
      if (removed) {
        EXPECT_EQ(h.rc.result.transparency.r, 1.0f) << c.what;
        EXPECT_EQ(h.rc.result.color.r, 0.0f) << c.what;
      }
    }
  }
}

TEST(ClipperFilterHit, OnlyContextsHoldingASurfaceHitOnEitherSideAreJudged) {
  struct Case {
    const char* what;
    int hitState, backSide;
    bool removed;
  } cases[] = {
      {"front of its surface", 1, 0, true},
      {"back of its surface", 1, 1, true},
      {"no hit yet", 0, 0, false},
      {"missed", 2, 0, false},
      {"missed, back flag left over", 2, 1, false},
  };
  for (const Case& c : cases) {
    ClipperShader s = planeClipper();
    Hit h(rayflags::kCamera);
    h.rc.hitState = c.hitState;
    h.rc.backSide = c.backSide;
    EXPECT_EQ(s.filterHit(h.rc) == 0, c.removed) << c.what;
  }
}

TEST(ClipperFilterHit, ClipLightsDecidesWhetherALightsShapeIsCut) {
  LightShape light;
  Plain plain;
  struct Case {
    const char* what;
    Shadeable* surface;
    int clipLights;
    std::uint32_t flags;
    bool removed;
  } cases[] = {
      {"light, clipped", &light, 1, rayflags::kCamera, true},
      {"light, not clipped", &light, 0, rayflags::kCamera, false},
      {"light, not clipped, shadow ray", &light, 0, rayflags::kShadow, false},
      {"object, clip_Lights off", &plain, 0, rayflags::kCamera, true},
      {"no shading parts, clip_Lights off", nullptr, 0, rayflags::kCamera, true},
  };
  for (const Case& c : cases) {
    ClipperShader s = planeClipper();
    s.clipLights = c.clipLights;
    Hit h(c.flags);
    h.rc.shadeable = c.surface;
    EXPECT_EQ(s.filterHit(h.rc) == 0, c.removed) << c.what;
  }
}

}  // namespace
}  // namespace KaloClipperPlugin
