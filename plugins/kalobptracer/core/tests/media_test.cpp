// Media held by closed glass surfaces: a walk inside several at once loses
// to each of them, on its own segments and on the connections it makes.
#include <gtest/gtest.h>

#include <cmath>

#include "render_helpers.h"

using namespace bpttest;

namespace {

// Clear glass (index 1: nothing bends, nothing reflects) of a medium.
Material fogGlass(Vec3 extinction) {
  Material m;
  m.kind = MaterialKind::kGlass;
  m.color = Vec3(1, 1, 1);
  m.ior = 1.0f;
  m.extinction = extinction;
  return m;
}

double centreMean(const RenderResult& r, const Scene& s, int k) {
  double sum = 0;
  int n = 0;
  for (int y = s.camera.height / 2 - 1; y <= s.camera.height / 2; ++y)
    for (int x = s.camera.width / 2 - 1; x <= s.camera.width / 2; ++x, ++n) sum += r.at(x, y)[k];
  return sum / n;
}

}  // namespace

// A sphere of fog inside a larger one: the line of sight through both
// centres runs 1 unit through the outer medium alone and 1 through both.
TEST(BptMedia, NestedMediaEachTakeTheirShareOfTheSegmentsInsideThem) {
  const Vec3 outer(0.3f, 0.6f, 0.1f), inner(0.5f, 0.2f, 0.9f);
  struct Case {
    const char* what;
    bool nested;
    Vec3 expected;
  } cases[] = {
      {"one sphere", false, Vec3(std::exp(-2 * outer.x), std::exp(-2 * outer.y), std::exp(-2 * outer.z))},
      {"a sphere inside another", true,
       Vec3(std::exp(-2 * outer.x - inner.x), std::exp(-2 * outer.y - inner.y), std::exp(-2 * outer.z - inner.z))}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    s.addSphere(Vec3(0, 0, 0), 1.0f, s.addMaterial(fogGlass(outer)));
    if (c.nested) s.addSphere(Vec3(0, 0, 0), 0.5f, s.addMaterial(fogGlass(inner)));
    s.addEnvironment(Vec3(1, 1, 1));
    s.camera.position = Vec3(0, 0, 5);
    s.camera.fovRadians = 0.002f;
    s.camera.width = s.camera.height = 4;
    s.prepare();
    BPTSettings st;
    st.algorithm = 0;
    st.iterationCount = 2;
    st.maxPathVertices = 10;
    RenderResult r = render(s, st);
    ASSERT_TRUE(r.ok);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(centreMean(r, s, k), c.expected[k], 2e-3 * c.expected[k] + 1e-4) << k;
  }
}

// A point light and a diffuse ball inside a sphere of fog, seen from
// outside: next-event estimation and the connections to the light's walk
// lose to the fog over the distance they bridge, and the light's walk
// starts inside the fog, as the eye's own walk loses to it, so every
// strategy still agrees (eye paths only against bidirectional, and against
// merging the light's vertices), and the fog darkens the ball.
TEST(BptMedia, ConnectionsInsideAMediumLoseToItAsWalksDo) {
  auto scene = [](float sigma) {
    Scene s;
    s.addSphere(Vec3(0, 0, 0), 2.0f, s.addMaterial(fogGlass(Vec3(sigma, sigma, sigma))));
    Material grey;
    grey.color = Vec3(0.8f, 0.8f, 0.8f);
    s.addSphere(Vec3(0, 0, 0), 0.5f, s.addMaterial(grey));
    s.addPointLight(Vec3(0, 1.2f, 1.0f), Vec3(3, 3, 3));
    s.camera.position = Vec3(0, 0, 5);
    s.camera.fovRadians = 0.25f;
    s.camera.width = s.camera.height = 16;
    s.prepare();
    return s;
  };
  auto meanOf = [](const Scene& s, int algorithm, int merge = 0) {
    BPTSettings st;
    st.algorithm = algorithm;
    st.mergeMode = merge;
    st.automaticRadius = 0;
    st.radius = 0.02f;
    st.iterationCount = 32;
    st.maxPathVertices = 6;
    RenderResult r = render(s, st);
    EXPECT_TRUE(r.ok);
    double sum = 0;
    for (int y = 0; y < s.camera.height; ++y)
      for (int x = 0; x < s.camera.width; ++x) sum += r.at(x, y).x;
    return sum / (s.camera.width * s.camera.height);
  };
  const Scene clear = scene(0.0f), fog = scene(0.4f);
  const double eye = meanOf(fog, 0), both = meanOf(fog, 1), merged = meanOf(fog, 1, 4);
  ASSERT_GT(eye, 0.0);
  EXPECT_NEAR(both / eye, 1.0, 0.03);
  EXPECT_NEAR(merged / eye, 1.0, 0.05);
  // Through about 1.5 units of fog to the eye and 1 from the light.
  const double ratio = eye / meanOf(clear, 0);
  EXPECT_LT(ratio, std::exp(-0.4 * 2.0));
  EXPECT_GT(ratio, std::exp(-0.4 * 3.5));
}

// A small light and the camera inside one sphere of fog, the light 4 units
// before the lens: every strategy that sees the light sees it through the
// fog, its own points joined to the lens (light paths alone) as the eye's
// rays meeting it do, and both weighed together.
TEST(BptMedia, ALightSeenInsideAMediumLosesToItByEveryStrategy) {
  const int size = 32;
  const float sigma = 0.2f;
  struct Mode {
    const char* name;
    int algorithm;
  } modes[] = {
      {"eye paths only", kEyePathsOnly}, {"bidirectional", kBidirectional}, {"light paths only", kLightPathsOnly}};
  for (float aperture : {0.0f, 0.3f}) {
    SCOPED_TRACE(aperture);
    for (const Mode& m : modes) {
      SCOPED_TRACE(m.name);
      Scene s;
      s.addSphere(Vec3(0, 0, -2), 10.0f, s.addMaterial(fogGlass(Vec3(sigma, sigma, sigma))));
      s.addAreaLight(Vec3(-0.05f, -0.05f, -4.0f), Vec3(0.1f, 0, 0), Vec3(0, 0.1f, 0), Vec3(50, 50, 50));
      s.camera.fovRadians = 0.3f;
      s.camera.width = s.camera.height = size;
      s.camera.aperture = aperture;
      s.camera.focusDistance = 4.0f;
      s.prepare();
      BPTSettings st;
      st.algorithm = m.algorithm;
      st.maxPathVertices = 2;
      st.iterationCount = 32;
      const RenderResult r = render(s, st);
      ASSERT_TRUE(r.ok);
      double sum = 0;
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) sum += r.at(x, y).x;
      // The light's radiance over its image (its side ipd / 4 pixels),
      // less what the fog takes over the 4 units.
      Camera cam;
      cam.fovRadians = 0.3f;
      cam.width = cam.height = size;
      cam.prepare();
      const double side = 0.1 * cam.imagePlaneDistance / 4;
      const double expected = 50.0 * side * side * std::exp(-4.0 * sigma);
      EXPECT_NEAR(sum / expected, 1.0, 0.05) << sum << " against " << expected;
    }
  }
}
