// The camera kind "physical": made from a description's numbers, refused
// out of range, present while the library is loaded, and rendering through
// the core with its depth of field and vignetting.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "factorycamera.h"
#include "gtest/gtest.h"
#include "kalo/factory.h"
#include "kalo/render.h"
#include "render_setup.h"

extern "C" int LibInitialize();
extern "C" int LibShutdown();

namespace KaloPhysicalCamera {
namespace {

using KUtils::KaloParamList;
using KUtils::Vector;

KaloParamList view() {
  KaloParamList p;
  p.set("position", Vector(0, -6, 1));
  p.set("target", Vector(0, 0, 1));
  return p;
}

TEST(PhysicalCameraKind, TakesItsLensFromTheDescription) {
  KaloParamList p = view();
  p.set("filmWidth", 24.0);
  p.set("focalLength", 50.0);
  p.set("fNumber", 2.0);
  p.set("metresPerUnit", 0.01);  // centimetres
  p.set("blades", 7.0);
  p.set("bladeRotation", 90.0);
  p.set("distortionType", 1.0);
  p.set("distortion", 0.1);
  p.set("near", 2.0);
  p.set("far", 50.0);
  std::string why;
  std::unique_ptr<KUtils::KaloCamera3> made = makePhysicalCamera(p, why);
  ASSERT_TRUE(made) << why;
  auto& c = static_cast<FactoryCamera&>(*made);
  KUtils::PhysicalCameraParams r;
  c.computeParams(0, r, nullptr, 0.0f);
  EXPECT_FLOAT_EQ(r.filmWidth, 2.4f);
  EXPECT_FLOAT_EQ(r.focalLength, 5.0f);
  EXPECT_FLOAT_EQ(r.focalLengthMm, 50.0f);
  EXPECT_FLOAT_EQ(r.apertureDiameter, 2.5f);
  EXPECT_FLOAT_EQ(r.focusDistance, 6.0f);  // the target's distance by default
  EXPECT_FLOAT_EQ(r.imageDistance, 5.0f * 6.0f / (6.0f - 5.0f));
  EXPECT_EQ(r.bladeCount, 7);
  EXPECT_NEAR(r.bladeRotation, 1.5707964f, 1e-6);
  EXPECT_EQ(r.distortionType, 1);
  EXPECT_EQ(c.clipMode(), 1);
  EXPECT_EQ(c.clipNearAt(0), 2.0f);
  // A focal override in scene units is told in millimetres too.
  c.computeParams(0, r, nullptr, 3.0f);
  EXPECT_FLOAT_EQ(r.focalLengthMm, 30.0f);
}

TEST(PhysicalCameraKind, RefusesValuesOutOfRange) {
  struct Case {
    const char* name;
    double value;
  } const cases[] = {{"fNumber", 0.0},        {"focalLength", -5.0},    {"anisotropy", 1.0}, {"blades", 2.0},
                     {"distortionType", 3.0}, {"vignetting", 2.0},      {"fov", 179.5},      {"focusDistance", 0.03},
                     {"zoom", 0.0},           {"shutterPlacement", 3.0}};
  for (const Case& k : cases) {
    KaloParamList p = view();
    p.set(k.name, k.value);
    std::string why;
    EXPECT_FALSE(makePhysicalCamera(p, why)) << k.name;
    EXPECT_FALSE(why.empty()) << k.name;
  }
  KaloParamList same = view();
  same.set("target", Vector(0, -6, 1));
  std::string why;
  EXPECT_FALSE(makePhysicalCamera(same, why));
}

TEST(PhysicalCameraKind, IsAKindOfTheFactoryWhileTheLibraryIsLoaded) {
  std::string why;
  ASSERT_EQ(LibInitialize(), 1);
  EXPECT_TRUE(KUtils::KaloCameraFactory::create("physical", view(), why)) << why;
  ASSERT_EQ(LibShutdown(), 1);
  EXPECT_FALSE(KUtils::KaloCameraFactory::create("physical", view(), why));
}

// Renders the ball on the ground through a physical camera of these
// numbers; the image's RGBA floats.
std::vector<float> render(KaloParamList p, int w, int h) {
  KUtils::testing::RenderSetup f(4);
  KUtils::testing::BallOnGround scene(f);
  std::string why;
  std::unique_ptr<KUtils::KaloCamera3> camera = makePhysicalCamera(p, why);
  EXPECT_TRUE(camera) << why;
  if (!camera) return {};
  f.core.getSequenceData()->camera = camera.get();
  return f.render(w, h);
}

double difference(const std::vector<float>& a, const std::vector<float>& b, int x0, int x1, int y0, int y1, int w) {
  double d = 0.0;
  int n = 0;
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1; x++)
      for (int c = 0; c < 3; c++, n++)
        d += std::fabs(a[std::size_t((y * w + x) * 4 + c)] - b[std::size_t((y * w + x) * 4 + c)]);
  return d / n;
}

TEST(PhysicalCameraKind, RendersDepthOfFieldAndVignettingThroughTheCore) {
  const int W = 48, H = 32;
  KaloParamList sharp = view();
  sharp.set("focalLength", 35.0);
  sharp.set("metresPerUnit", 0.01);  // a lens of a few scene units: a shallow field
  sharp.set("fNumber", 1000.0);
  KaloParamList open = sharp;
  open.set("fNumber", 1.4);
  const std::vector<float> a = render(sharp, W, H), b = render(open, W, H);
  ASSERT_EQ(a.size(), std::size_t(W * H * 4));
  ASSERT_EQ(b.size(), a.size());
  // The ball's centre is in focus in both; the far ground behind it blurs.
  EXPECT_LT(difference(a, b, W / 2 - 2, W / 2 + 2, H / 2 - 2, H / 2 + 2, W), 0.02);
  EXPECT_GT(difference(a, b, 0, W, 0, H, W), 0.005);
  // Natural vignetting darkens the corners (of the ground) against the
  // centre.
  KaloParamList vignetted = sharp;
  vignetted.set("vignetting", 1.0);
  vignetted.set("filmWidth", 60.0);
  KaloParamList wide = sharp;
  wide.set("filmWidth", 60.0);
  const std::vector<float> v = render(vignetted, W, H), plain = render(wide, W, H);
  ASSERT_EQ(v.size(), a.size());
  const std::size_t corner = std::size_t(((H - 2) * W + 1) * 4), centre = std::size_t((H / 2 * W + W / 2) * 4);
  EXPECT_LT(v[corner] / plain[corner], 0.9f * v[centre] / plain[centre]);
}

}  // namespace
}  // namespace KaloPhysicalCamera
