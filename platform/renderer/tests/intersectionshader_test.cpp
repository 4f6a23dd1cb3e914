// The hooks around a hit's shading: the pre-shades of the sequence's
// registry (0x780F2EA5) run before the hit is shaded and may take it over,
// the after-shade callbacks run after it, the slot's shader shades in
// place of the core, and none of them sees the surfaces a shadow ray walks
// past.
// kalo-test: threads
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "kalo/flags.h"
#include "kalo/ids.h"
#include "kalo/intersectionshader.h"
#include "kalo/lights.h"
#include "kalo/render.h"
#include "render_setup.h"
#include "scene_builder.h"
#include "test_materials.h"

namespace KUtils {
using namespace testing;

namespace {

// Takes over the hits with x < 0 (writing red), lets the others through.
struct LeftHalf final : KaloIntersectionShader2 {
  std::atomic<int> calls{0}, shadowRays{0};
  int preShade(KaloContext& rc) override {
    calls++;
    if (rc.rayFlags & rayflags::kShadow) shadowRays++;
    if (rc.hitPoint[0] >= 0.0) return 1;
    rc.result.setOpaqueBlack();
    rc.result.color = Color(1.0f, 0.0f, 0.0f);
    return 0;
  }
};

// Halves the green of every hit it sees, and checks the hit was shaded.
struct HalveGreen final : KaloAfterShadeCallback {
  std::atomic<int> calls{0}, unshaded{0};
  void afterShade(KaloContext& rc) override {
    calls++;
    if (rc.hitPoint[0] < 0.0) unshaded++;
    rc.result.color.g *= 0.5f;
  }
};

// Shades every hit as the core does, counting.
struct Counting final : KaloIntersectionShader {
  std::atomic<int> calls{0};
  void shade(KaloContext& rc) override {
    calls++;
    KaloIntersectionShader::shade(rc);
  }
};

struct Floor {
  RenderSetup f{1};
  TestLambertMtl floor, wall;
  KaloPointLight light;
  std::atomic<int> cameraLeft{0}, cameraRight{0}, walked{0};
  Floor() {
    floor.color = Color(0.2f, 0.8f, 0.4f);
    floor.onGetBSDF = [this](KaloContext& rc) {
      if (rc.rayDepth > 0) return;
      (rc.hitPoint[0] < 0.0 ? cameraLeft : cameraRight)++;
    };
    // A half-transparent sheet between the floor and the light: the
    // shadow rays walk past it and shade it.
    wall.color = Color(0.5f);
    wall.transparency = Color(0.5f);
    wall.onGetBSDF = [this](KaloContext& rc) {
      if (rc.rayFlags & rayflags::kShadow) walked++;
    };
    f.addMesh(makeQuad(Vector(-5, -5, 0), Vector(10, 0, 0), Vector(0, 10, 0)), &floor);
    f.addMesh(makeQuad(Vector(-5, -5, 3), Vector(10, 0, 0), Vector(0, 10, 0)), &wall);
    light.position = Vector(0, 0, 5);
    light.intensity = 50.0f;
    f.scene.addLight(&light);
    f.core.getSettings().giOn = 0;
    // Below the sheet, looking down at the floor.
    f.scene.camera.setup(Vector(0, -2, 2), Vector(0, 2, -2), Vector(0, 0, 1), 1.2f, 16, 16);
    f.core.setNumThreads(4);
  }
  KaloSequenceData& seq() { return *f.core.getSequenceData(); }
  std::vector<float> render() {
    cameraLeft = cameraRight = walked = 0;
    return f.render(16, 16);
  }
};

TEST(IntersectionShaders, PreShadesTakeHitsOverAndAfterShadesFollowTheShading) {
  Floor s;
  const std::vector<float> plain = s.render();
  ASSERT_FALSE(plain.empty());
  ASSERT_GT(s.cameraLeft.load(), 0);
  ASSERT_GT(s.cameraRight.load(), 0);
  ASSERT_GT(s.walked.load(), 0);

  auto* lists =
      static_cast<KaloIntersectionShaderRegistry*>(s.seq().getInterface(int(ids::kIntersectionShaderRegistry)));
  ASSERT_NE(lists, nullptr);
  LeftHalf left;
  HalveGreen green;
  lists->shaders.push_back(&left);
  lists->afterShade.push_back(&green);
  const std::vector<float> hooked = s.render();
  ASSERT_EQ(hooked.size(), plain.size());
  // Hits the pre-shade took over are never shaded nor handed on.
  EXPECT_EQ(s.cameraLeft.load(), 0);
  EXPECT_GT(s.cameraRight.load(), 0);
  EXPECT_GT(left.calls.load(), 0);
  EXPECT_GT(green.calls.load(), 0);
  EXPECT_EQ(green.unshaded.load(), 0);
  // Shadow rays walk past the sheet and shade it, the hooks unasked there.
  EXPECT_GT(s.walked.load(), 0);
  EXPECT_EQ(left.shadowRays.load(), 0);
  int red = 0, halved = 0;
  for (size_t i = 0; i < hooked.size(); i += 4) {
    if (hooked[i] == 1.0f && hooked[i + 1] == 0.0f && hooked[i + 2] == 0.0f) {
      red++;
    } else {
      EXPECT_FLOAT_EQ(hooked[i], plain[i]) << i;
      EXPECT_FLOAT_EQ(hooked[i + 1], 0.5f * plain[i + 1]) << i;
      halved++;
    }
  }
  EXPECT_GT(red, 0);
  EXPECT_GT(halved, 0);

  // The slot's shader shades in place of the core, between the lists.
  Counting slot;
  s.seq().intersectionShader = &slot;
  EXPECT_EQ(s.render(), hooked);
  EXPECT_GT(slot.calls.load(), 0);
  EXPECT_EQ(s.cameraLeft.load(), 0);

  // Emptied, the lists and the slot leave the core's own shading.
  s.seq().intersectionShader = nullptr;
  *lists = {};
  EXPECT_EQ(s.render(), plain);
}

// Cuts away the surfaces above z = 0 in front of y = 2 (the card below):
// the hit becomes transparent black and the ray goes on. With shadows on,
// the cut side lets light through.
struct CutAbove final : KaloIntersectionShader2 {
  int judgeShadows = 0;
  std::atomic<int> shadowCalls{0};
  int seesShadowRays() override { return judgeShadows; }
  int preShade(KaloContext& rc) override {
    if (rc.rayFlags & rayflags::kShadow) shadowCalls++;
    if (rc.hitPoint[2] <= 0.0 || rc.hitPoint[1] > 2.0) return 1;
    rc.result.setTransparentBlack();
    return 0;
  }
};

// A card in front of a lit wall, the light on the camera's side: the card
// shades the whole wall.
struct CardAndWall {
  RenderSetup f{1};
  TestLambertMtl card, wall;
  KaloPointLight light;
  std::mutex seen;
  std::vector<int> cardAbove;  // pixels whose camera ray meets the card above z = 0
  static constexpr int kSize = 16;
  CardAndWall(bool withCard) : cardAbove(kSize * kSize, 0) {
    card.color = Color(0.9f, 0.3f, 0.1f);
    card.onGetBSDF = [this](KaloContext& rc) {
      if (rc.rayDepth > 0 || (rc.rayFlags & rayflags::kShadow) || rc.hitPoint[2] <= 0.0) return;
      std::lock_guard<std::mutex> hold(seen);
      cardAbove[size_t(rc.pixelY * kSize + rc.pixelX)] = 1;
    };
    wall.color = Color(0.2f, 0.6f, 0.9f);
    if (withCard) f.addMesh(makeQuad(Vector(-40, 0, -40), Vector(80, 0, 0), Vector(0, 0, 80)), &card);
    f.addMesh(makeQuad(Vector(-40, 4, -40), Vector(80, 0, 0), Vector(0, 0, 80)), &wall);
    light.position = Vector(0, -6, 0.3f);
    light.intensity = 80.0f;
    f.scene.addLight(&light);
    f.core.getSettings().giOn = 0;
    f.scene.camera.setup(Vector(0, -10, 0), Vector(0, 1, 0), Vector(0, 0, 1), 1.2f, kSize, kSize);
    f.core.setNumThreads(4);
  }
  KaloIntersectionShaderRegistry& lists() {
    return *static_cast<KaloIntersectionShaderRegistry*>(
        f.core.getSequenceData()->getInterface(int(ids::kIntersectionShaderRegistry)));
  }
};

TEST(IntersectionShaders, ACutRenderLosesExactlyTheCutPixelsAndItsShadows) {
  CardAndWall bare(false);
  const std::vector<float> wallOnly = bare.f.render(CardAndWall::kSize, CardAndWall::kSize);
  CardAndWall s(true);
  const std::vector<float> plain = s.f.render(CardAndWall::kSize, CardAndWall::kSize);
  const std::vector<int> above = s.cardAbove;
  ASSERT_EQ(plain.size(), wallOnly.size());
  int cut = 0;
  for (int a : above) cut += a;
  ASSERT_GT(cut, 0);
  ASSERT_LT(cut, CardAndWall::kSize * CardAndWall::kSize);

  struct Case {
    const char* what;
    int judgeShadows;
  } cases[] = {{"cut for shadow rays too", 1}, {"cut for camera rays only", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CutAbove cutter;
    cutter.judgeShadows = c.judgeShadows;
    s.lists().shaders = {&cutter};
    const std::vector<float> clipped = s.f.render(CardAndWall::kSize, CardAndWall::kSize);
    s.lists() = {};
    ASSERT_EQ(clipped.size(), plain.size());
    int darker = 0;
    for (size_t px = 0; px < above.size(); px++) {
      for (int k = 0; k < 4; k++) {
        const size_t i = 4 * px + size_t(k);
        if (!above[px]) {
          // The card below the cut is untouched, colour and alpha.
          EXPECT_EQ(clipped[i], plain[i]) << px << " " << k;
        } else if (c.judgeShadows) {
          // Through the cut the wall is seen, lit as if the card were gone
          // (the continued ray meets it at a point a rounding away).
          EXPECT_NEAR(clipped[i], wallOnly[i], 1e-5f) << px << " " << k;
        }
      }
      if (above[px] && !c.judgeShadows) {
        // The wall is seen, but the card left whole for shadow rays still
        // shades it.
        EXPECT_EQ(clipped[4 * px + 3], wallOnly[4 * px + 3]) << px;
        if (clipped[4 * px + 2] < 0.5f * wallOnly[4 * px + 2]) darker++;
      }
    }
    if (c.judgeShadows) {
      EXPECT_GT(cutter.shadowCalls.load(), 0);
    } else {
      EXPECT_EQ(cutter.shadowCalls.load(), 0);
      EXPECT_EQ(darker, cut);
    }
  }
  // Taken off, the render is as before.
  EXPECT_EQ(s.f.render(CardAndWall::kSize, CardAndWall::kSize), plain);
}

}  // namespace
}  // namespace KUtils
