// The infinite plane in the host: a checker on map channel 1 lies on the
// ground plane exactly as on a quad whose coordinates run 0 to 1 over 100
// units (the plane's UVW are its object position times 0.01), and the
// clipper's caps carry the same checker.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "scenetests/rendered.h"
#include "scenetests/scenetests.h"

namespace {
using namespace scenetests;

constexpr int kSize = 48;

// The rendered red channel of a scene, rendered by the 2014 host (the
// only version the plane is built for).
std::vector<float> renderRed(const std::string& stem, const std::string& text) {
  const Rendered r = renderToExr(stem, text, "", 0, 2014);
  const std::vector<float>* red = r.channel("R");
  if (!r.ok) return {};
  EXPECT_TRUE(red) << "no red channel in the picture";
  EXPECT_EQ(r.w, kSize);
  EXPECT_EQ(r.h, kSize);
  return red ? *red : std::vector<float>{};
}

// Checker squares of 5 units (frequency 20 per UVW unit), seen from above
// over the middle of the first 100 x 100 units, under a light that leaves
// no noise.
std::string scene(const std::string& objects, const std::string& nodes, const std::string& geometry) {
  return R"({"objects": [
      {"name": "checker", "class": "KaloTestWaveTex",
       "params": {"frequency": 20.0, "onUVW": 1, "color1": [0.9, 0.9, 0.9], "color2": [0.1, 0.1, 0.1]}},
      {"name": "checkered", "class": "KaloTestMapMtl", "params": {"texmap": "checker"}},
      {"name": "grey", "class": "KaloTestDiffuseMtl", "params": {"color": [0.5, 0.5, 0.5]}})" +
         objects + R"(],
    "nodes": [)" +
         nodes +
         R"(],
    "render": {"width": 48, "height": 48, "pixelSubdivs": 1, "lightSubdivs": 1, "gi": false,
      "camera": {"type": "pinhole", "position": [52, 47, 40], "target": [52, 47, 0], "up": [0, 1, 0], "fov": 40},
      "lights": [{"type": "point", "position": [52, 47, 200], "intensity": 40000, "shadows": false}],
      "geometry": [)" +
         geometry + R"(]}})";
}

// How many pixels the checker makes bright and dark (against the
// brightest), and how many of two pictures' pixels differ by more than a
// fiftieth of the brightest.
struct Counts {
  int bright = 0, dark = 0;
};
float brightest(const std::vector<float>& red) {
  float m = 0.0f;
  for (float r : red) m = std::fmax(m, r);
  return m;
}
Counts count(const std::vector<float>& red) {
  Counts c;
  const float m = brightest(red);
  for (float r : red) {
    if (r > 0.6f * m) c.bright++;
    if (r < 0.2f * m) c.dark++;
  }
  return c;
}
int differing(const std::vector<float>& a, const std::vector<float>& b) {
  const float tolerance = 0.02f * brightest(a);
  int n = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); i++)
    if (!(std::fabs(a[i] - b[i]) <= tolerance)) n++;
  return n;
}

TEST(InfinitePlaneScene, ACheckerOnMapChannelOneRendersAsOnAQuad) {
  const std::string quad =
      R"({"type": "quad", "corner": [0, 0, 0], "edge1": [100, 0, 0], "edge2": [0, 100, 0], "material": "checkered"})";
  const std::vector<float> onQuad = renderRed("plane_checker_quad", scene("", "", quad));
  const std::vector<float> onPlane =
      renderRed("plane_checker_plane",
                scene(R"(, {"name": "plane", "class": "KaloPlane"})",
                      R"({"name": "ground", "object": "plane", "position": [0, 0, 0], "material": "checkered"})", ""));
  ASSERT_EQ(onQuad.size(), std::size_t(kSize * kSize));
  ASSERT_EQ(onPlane.size(), onQuad.size());
  ASSERT_GT(brightest(onQuad), 0.0f);
  const Counts q = count(onQuad);
  EXPECT_GT(q.bright, kSize * kSize / 4) << "the quad shows its checker";
  EXPECT_GT(q.dark, kSize * kSize / 4);
  // Pixels on a square's edge may fall either side.
  EXPECT_LE(differing(onQuad, onPlane), kSize * kSize / 50);
}

TEST(InfinitePlaneScene, TheClippersCapCarriesTheChecker) {
  // A box from z = -10 to 10 cut at z = 0 by the clipper: seen from above,
  // the cut is capped in the clipper's material, the checker of the
  // plane's own coordinates, as the quad at the cut's height shows it.
  const std::string box = R"({"type": "box", "min": [10, 10, -10], "max": [95, 95, 10], "material": "grey"})";
  const std::vector<float> capped =
      renderRed("plane_checker_cap", scene(R"(, {"name": "clip", "class": "KaloClipper"})",
                                           R"({"name": "clipper", "object": "clip", "position": [0, 0, 0],
                                               "material": "checkered"})",
                                           box));
  const std::string quad =
      R"({"type": "quad", "corner": [0, 0, 0], "edge1": [100, 0, 0], "edge2": [0, 100, 0], "material": "checkered"})";
  const std::vector<float> onQuad = renderRed("plane_checker_capquad", scene("", "", quad));
  ASSERT_EQ(capped.size(), std::size_t(kSize * kSize));
  ASSERT_EQ(onQuad.size(), capped.size());
  const Counts c = count(capped);
  EXPECT_GT(c.bright, kSize * kSize / 4) << "the cap shows the checker";
  EXPECT_GT(c.dark, kSize * kSize / 4);
  EXPECT_LE(differing(onQuad, capped), kSize * kSize / 50);
}

}  // namespace
