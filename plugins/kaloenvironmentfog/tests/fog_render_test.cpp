// The fog rendered through the renderer stand-in: a floor seen from above
// through the fog that fills everything below fog_height, lit by a point
// light straight above.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "environmentfog.h"
#include "kalo/lights.h"
#include "krender/globalcontext.h"
#include "krender/hostatmosphere.h"
#include "max/core/classdesc.h"
#include "max/core/interface.h"
#include "max/scene/control.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"
#include "render_setup.h"
#include "scene_builder.h"
#include "test_materials.h"

namespace {

using namespace KaloFog;
using KUtils::testing::RenderSetup;

constexpr int kSize = 16;
constexpr float kHeight = 0.5f;   // fog top
constexpr float kLightZ = 10.0f;  // light straight above the floor's centre
constexpr float kIntensity = 400.0f;

struct FogFloor {
  RenderSetup f{1};
  KUtils::testing::TestLambertMtl floor;
  KUtils::KaloPointLight light;
  KaloEnvironmentFog* fog = new KaloEnvironmentFog();
  KUtils::KaloHostAtmosphere atmosphere{fog};

  explicit FogFloor(float floorAlbedo) {
    floor.color = KUtils::Color(floorAlbedo);
    f.addFloorView(&floor, kSize);
    light.position = KUtils::Vector(0, 0, kLightZ);
    light.intensity = kIntensity;
    f.scene.addLight(&light);
    fog->mainBlock->SetValue(fog_height, 0, kHeight);
    fog->mainBlock->SetValue(cutoff_threshold, 0, 0.0f);
  }
  ~FogFloor() { fog->DeleteMe(); }

  // The mean colour (red channel) of the image, and its least value.
  std::vector<float> render(bool withFog) {
    return f.renderWithAtmosphere(*fog, withFog ? &atmosphere : nullptr, kSize);
  }
};

double meanRed(const std::vector<float>& img) {
  double s = 0;
  for (size_t i = 0; i < img.size(); i += 4) s += img[i];
  return s / double(img.size() / 4);
}

// The camera ray's length inside the fog: from (0, -1, 1) down to the floor's
// centre at 45 degrees.
const double kCameraPath = std::sqrt(2.0) * kHeight;

TEST(FogRender, ExtinctionOfCameraAndShadowRays) {
  // Black fog: what the floor sends is dimmed on its way to the camera and
  // the light on its way to the floor, exp(-L / fog_distance) each.
  struct Case {
    const char* what;
    bool camera, shadows;
    double expected;  // fraction of the clear image's value
  } cases[] = {
      {"camera and shadow rays", true, true, std::exp(-(kCameraPath + kHeight) / 2.0)},
      {"camera rays only", true, false, std::exp(-kCameraPath / 2.0)},
      {"shadow rays only", false, true, std::exp(-kHeight / 2.0)},
      {"neither", false, false, 1.0},
  };
  for (const Case& c : cases) {
    FogFloor s(0.8f);
    const double clear = meanRed(s.render(false));
    ASSERT_GT(clear, 0.0);
    s.fog->mainBlock->SetValue(fog_color, 0, ::Color(0.0f, 0.0f, 0.0f));
    s.fog->mainBlock->SetValue(fog_distance, 0, 2.0f);
    s.fog->mainBlock->SetValue(affect_camera, 0, c.camera ? TRUE : FALSE);
    s.fog->mainBlock->SetValue(affect_shadows, 0, c.shadows ? TRUE : FALSE);
    const std::vector<float> img = s.render(true);
    ASSERT_FALSE(img.empty());
    EXPECT_NEAR(meanRed(img) / clear, c.expected, 2e-3) << c.what;
  }
}

TEST(FogRender, CameraRaysOffLeaveTheImageAsItWas) {
  FogFloor s(0.8f);
  const std::vector<float> clear = s.render(false);
  s.fog->mainBlock->SetValue(affect_camera, 0, FALSE);
  s.fog->mainBlock->SetValue(affect_shadows, 0, FALSE);
  s.fog->mainBlock->SetValue(fog_emission, 0, ::Color(1.0f, 1.0f, 1.0f));
  EXPECT_EQ(s.render(true), clear);
}

TEST(FogRender, SingleScatteringMatchesTheIntegralAndStaysBounded) {
  // A black floor: everything the camera sees is light the fog scattered.
  // Its mean is 0.25 albedo times the integral of sigma exp(-sigma t) times
  // the light at the point (I / (pi d^2), dimmed by the fog above it) along
  // the camera ray; never more than (1 - T) of the brightest light in it.
  const double sigma = 1.0 / 0.4;
  const float albedo = 0.9f;
  FogFloor s(0.0f);
  s.fog->mainBlock->SetValue(fog_color, 0, ::Color(albedo, albedo, albedo));
  s.fog->mainBlock->SetValue(fog_distance, 0, float(1.0 / sigma));
  s.fog->mainBlock->SetValue(subdivs, 0, 16);
  const std::vector<float> img = s.render(true);
  ASSERT_FALSE(img.empty());
  for (float v : img) EXPECT_GE(v, 0.0f);

  double expected = 0;
  const int n = 20000;
  for (int i = 0; i < n; i++) {
    const double t = (i + 0.5) / n * kCameraPath;
    const double z = kHeight - t / std::sqrt(2.0);
    const double y = -(kHeight - z);  // the ray runs from (0, -h, h) to the origin
    const double d2 = y * y + (kLightZ - z) * (kLightZ - z);
    const double light = kIntensity / (M_PI * d2) * std::exp(-sigma * (kHeight - z) * std::sqrt(d2) / (kLightZ - z));
    expected += 0.25 * albedo * sigma * std::exp(-sigma * t) * light * (kCameraPath / n);
  }
  const double got = meanRed(img);
  EXPECT_NEAR(got, expected, 0.03 * expected);
  const double brightest = kIntensity / (M_PI * (kLightZ - kHeight) * (kLightZ - kHeight));
  EXPECT_LE(got, (1.0 - std::exp(-sigma * kCameraPath)) * 0.25 * albedo * brightest);
}

}  // namespace

namespace {

// Renders the fog over the floor with the render's lights named to the fog
// as the host's light nodes stand for them.
std::vector<float> renderWithLights(FogFloor& s, const std::vector<KUtils::KaloRenderLight>& lights) {
  if (s.f.session.begin(s.f.scene, 0) != 1) return {};
  KUtils::getRenderGlobalContext()->lights = lights;
  KUtils::KaloFrameData data;
  data.width = data.height = kSize;
  Interval valid = FOREVER;
  s.fog->Update(0, valid);
  data.atmospheres.push_back(&s.atmosphere);
  const int ok = s.f.session.frame(s.f.scene, data);
  s.f.session.end();
  return ok == 1 ? KUtils::testing::imageRGBA(s.f.core) : std::vector<float>{};
}

INode* lightNode() { return GetCOREInterface()->CreateObjectNode(nullptr); }

TEST(FogRender, ListedLightsAloneLightTheFog) {
  // Over a black floor all the camera sees is the fog's scattered light.
  // A second light to one side; with use_all_lights off only the lights
  // of the listed nodes scatter, however the render orders them.
  INode* overhead = lightNode();
  INode* side = lightNode();
  const auto scattered = [&](bool all, std::vector<INode*> listed, bool withSide) {
    FogFloor s(0.0f);
    // (Both ways of lighting take the render's light scale.)
    s.f.core.getSettings().lightScale = 2.0f;
    KUtils::KaloPointLight sideLight;
    sideLight.position = KUtils::Vector(5, 0, 3);
    sideLight.intensity = 200.0f;
    if (withSide) s.f.scene.addLight(&sideLight);
    s.fog->mainBlock->SetValue(fog_distance, 0, 0.4f);
    s.fog->nodeBlock->SetValue(use_all_lights, 0, all ? TRUE : FALSE);
    for (INode* n : listed) {
      const int k = s.fog->nodeBlock->Append(lights, 1);
      s.fog->nodeBlock->SetValue(lights, 0, n, k);
    }
    // (The side light first: the render's first light is no light of the
    // fog's unless it is listed.)
    std::vector<KUtils::KaloRenderLight> render;
    if (withSide) render.push_back({&sideLight, side});
    render.push_back({&s.light, overhead});
    return meanRed(renderWithLights(s, render));
  };
  const double overheadAlone = scattered(true, {}, false);
  const double both = scattered(true, {}, true);
  ASSERT_GT(overheadAlone, 0.0);
  ASSERT_GT(both, overheadAlone * 1.05);
  EXPECT_NEAR(scattered(false, {overhead}, true), overheadAlone, 1e-6 * overheadAlone);
  EXPECT_NEAR(scattered(false, {overhead, side}, true), both, 1e-6 * both);
  EXPECT_NEAR(scattered(false, {side, overhead}, true), both, 1e-6 * both);
  EXPECT_EQ(scattered(false, {}, true), 0.0);
  EXPECT_EQ(scattered(false, {lightNode()}, true), 0.0);
}

TEST(FogRender, ScatterPointsGatherTheGIOfAWhiteSky) {
  // A camera inside fog that reaches far beyond it, under a white sky of
  // radiance 1, no lights: all it sees is the sky's light the fog scatters
  // through its GI, albedo times the sky where the fog is thick. GI rays
  // themselves cross no fog. An albedo of 1 is a white furnace: never more
  // than the sky.
  struct Case {
    float albedo;
    bool gi;
    double expected;
  } cases[] = {{1.0f, true, 1.0}, {0.5f, true, 0.5}, {0.5f, false, 0.0}};
  for (const Case& c : cases) {
    RenderSetup f{1};
    f.core.getSettings().giOn = c.gi ? 1 : 0;
    f.core.getSettings().giRays = 16;
    f.scene.setBackground(KUtils::Color(1.0f));
    f.scene.camera.setup(KUtils::Vector(0, 0, 0), KUtils::Vector(0, 1, 0), KUtils::Vector(0, 0, 1), 0.5f, 4, 4);
    KaloEnvironmentFog* fog = new KaloEnvironmentFog();
    KUtils::KaloHostAtmosphere atmosphere{fog};
    fog->mainBlock->SetValue(fog_height, 0, 1e6f);
    fog->mainBlock->SetValue(fog_distance, 0, 10.0f);
    fog->mainBlock->SetValue(fog_color, 0, ::Color(c.albedo, c.albedo, c.albedo));
    fog->mainBlock->SetValue(subdivs, 0, 6);
    fog->mainBlock->SetValue(affect_GI, 0, FALSE);
    fog->mainBlock->SetValue(cutoff_threshold, 0, 0.0f);
    const std::vector<float> img = f.renderWithAtmosphere(*fog, &atmosphere, 4);
    fog->DeleteMe();
    ASSERT_FALSE(img.empty());
    double sum = 0;
    for (size_t i = 0; i < img.size(); i += 4) {
      for (int k = 0; k < 3; k++) EXPECT_GE(img[i + k], 0.0f);
      EXPECT_LE(img[i], 1.0f + 1e-4f);
      sum += img[i];
    }
    EXPECT_NEAR(sum / double(img.size() / 4), c.expected, 0.02) << c.albedo << " gi " << c.gi;
  }
}

}  // namespace

namespace {

TEST(FogRender, UnderMotionBlurOnlyGizmosThatMoveAreMoving) {
  ClassDesc* cd = ClassDirectory::GetInstance().FindClass(HELPER_CLASS_ID, kSphereGizmoClassId);
  ASSERT_NE(cd, nullptr);
  const auto gizmo = [&] {
    auto* obj = static_cast<Object*>(static_cast<Animatable*>(cd->Create(FALSE)));
    IParamBlock2* pb = obj->GetParamBlock(0);
    pb->SetValue(pb->GetDesc()->IndextoID(0), 0, 3.0f);
    return GetCOREInterface()->CreateObjectNode(obj);
  };
  INode* still = gizmo();
  INode* mover = gizmo();
  Matrix3 later;
  later.SetTrans(Point3(10.0f, 0.0f, 0.0f));
  AnimateOn();
  mover->SetNodeTM(160, later);
  AnimateOff();
  ASSERT_FALSE(mover->GetObjectTM(0).GetRow(3) == mover->GetObjectTM(160).GetRow(3));
  struct Case {
    bool blur;
    bool stillMoves, moverMoves;
  } cases[] = {{true, false, true}, {false, false, false}};
  for (const Case& c : cases) {
    RenderSetup f{1};
    KaloEnvironmentFog* fog = new KaloEnvironmentFog();
    fog->AppendGizmo(still);
    fog->AppendGizmo(mover);
    ASSERT_EQ(fog->NumGizmos(), 2);
    ASSERT_EQ(f.session.begin(f.scene, 0), 1);
    KUtils::KaloFrameInfo& info = KUtils::getRenderGlobalContext()->frame;
    info.motionBlurOn = c.blur ? 1 : 0;
    info.shutterOpen = 0;
    info.shutterClose = c.blur ? 160 : 0;
    Interval valid = FOREVER;
    fog->Update(0, valid);
    f.session.end();
    const auto& shapes = fog->frameGizmos();
    ASSERT_EQ(shapes.size(), 2u);
    EXPECT_EQ(shapes[0]->moving != 0, c.stillMoves) << c.blur;
    EXPECT_EQ(shapes[1]->moving != 0, c.moverMoves) << c.blur;
    if (c.moverMoves) {
      // Where the shutter closes the sphere stands 10 further on.
      double d[2];
      ASSERT_EQ(intersectAt(*shapes[1], 1.0, {-20, 0, 0}, {40, 0, 0}, d, 2), 2);
      EXPECT_NEAR(d[0], 27.0, 1e-3);
      ASSERT_EQ(intersectAt(*shapes[1], 0.0, {-20, 0, 0}, {40, 0, 0}, d, 2), 2);
      EXPECT_NEAR(d[0], 17.0, 1e-3);
    }
    fog->DeleteMe();
  }
}

}  // namespace
