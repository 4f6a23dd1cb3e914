// The grid's mesh (mode 4) in a host render with motion blur: the renderer
// begins the grid for the render, asks for its mesh at the shutter's
// opening and closing, and the rays see the vertices in between. The demo
// cache moves along x at 240 cells a second, so over a frame's shutter
// (80 ticks either side of the frame) each vertex travels 8 cells. Seen
// from above through an orthographic camera, the blurred picture's edge is
// a ramp that starts inside the unblurred silhouette and ends outside it,
// by at most the travel either side.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kalotest/runtimepaths.h"
#include "scenetests/rendered.h"
#include "scenetests/scenetests.h"

namespace {
using namespace scenetests;

constexpr int kSize = 80;
// The orthographic view's width in world units: 0.05 a pixel.
constexpr float kFieldWidth = 4.0f;
// 8 cells of 2.4 / 40 world units, half of it each side of the frame time.
constexpr float kHalfTravelPixels = 4.0f * (2.4f / 40.0f) / (kFieldWidth / kSize);

std::string scene(bool blur) {
  return std::string(R"({"objects": [
    {"name": "white", "class": "KaloTestDiffuseMtl", "params": {"color": [0.9, 0.9, 0.9]}},
    {"name": "ball", "class": "KaloVolumeGrid",
     "params": {"rendinput": ")") +
         KALO_GRID_DEMO_FRAMES + R"(/ball_####.zfc", "rendMode": 4, "sarg": 2, "surflevel": 0.25}}],
  "nodes": [{"name": "ballNode", "object": "ball", "material": "white", "position": [0, 0, 1.5], "scale": [1.2, 1.2, 1.2]}],
  "render": {
    "width": 80, "height": 80, "pixelSubdivs": 4, "lightSubdivs": 1, "gi": false,)" +
         (blur ? R"("motionBlur": {"duration": 1, "center": 0.5},)" : "") + R"(
    "camera": {"type": "orthographic", "position": [0, 0, 10], "target": [0, 0, 0], "up": [0, 1, 0], "fieldWidth": 4},
    "lights": [{"type": "point", "position": [0, 0, 9], "color": [1, 1, 1], "intensity": 40}]
  }})";
}

// The alpha of every pixel, rows top to bottom, and the mean brightness
// (r + g + b) of the 5 x 5 pixels in the middle.
std::vector<float> renderAlpha(const std::string& name, const std::string& json, float& middle) {
  middle = 0.0f;
  const Rendered r = renderToExr(name, json);
  std::vector<float> alpha;
  if (!r.ok) return alpha;
  for (int y = 0; y < r.h; y++)
    for (int x = 0; x < r.w; x++) alpha.push_back(r.at(x, y, 3));
  for (int y = r.h / 2 - 2; y <= r.h / 2 + 2; y++)
    for (int x = r.w / 2 - 2; x <= r.w / 2 + 2; x++) middle += (r.at(x, y, 0) + r.at(x, y, 1) + r.at(x, y, 2)) / 25.0f;
  return alpha;
}

// The first and last column of row y whose alpha is above `level`.
std::pair<int, int> span(const std::vector<float>& a, int y, float level) {
  int first = -1, last = -1;
  for (int x = 0; x < kSize; x++)
    if (a[size_t(y) * kSize + size_t(x)] > level) {
      if (first < 0) first = x;
      last = x;
    }
  return {first, last};
}

TEST(VolumeGridMeshBlur, AMovingGridsBlurredEdgeLiesBetweenTheShutterEnds) {
  float sharpMiddle = 0, blurredMiddle = 0;
  const std::vector<float> sharp = renderAlpha("vg_meshblur_sharp", scene(false), sharpMiddle);
  const std::vector<float> blurred = renderAlpha("vg_meshblur_blurred", scene(true), blurredMiddle);
  ASSERT_EQ(sharp.size(), size_t(kSize) * kSize);
  ASSERT_EQ(blurred.size(), sharp.size());
  // Where the ball covers the pixels at every time of the shutter it is lit
  // as without blur: the moving surface does not shadow itself.
  EXPECT_GT(sharpMiddle, 0.1f);
  EXPECT_NEAR(blurredMiddle, sharpMiddle, 0.15f * sharpMiddle);
  int differing = 0;
  for (size_t i = 0; i < sharp.size(); i++) differing += sharp[i] != blurred[i];
  EXPECT_GT(differing, 20);
  // Rows through the middle of the ball, where its silhouette is widest.
  for (int y = kSize / 2 - 3; y <= kSize / 2 + 3; y++) {
    SCOPED_TRACE("row " + std::to_string(y));
    const auto edge = span(sharp, y, 0.5f);
    // The mesh is in the render (the grid's render path built it).
    ASSERT_GE(edge.first, 0);
    ASSERT_GT(edge.second - edge.first, 10);
    // Unblurred, the edge is sharp: one pixel of partial cover at most.
    int partial = 0;
    for (int x = 0; x < kSize; x++) {
      const float v = sharp[size_t(y) * kSize + size_t(x)];
      partial += v > 0.05f && v < 0.95f;
    }
    EXPECT_LE(partial, 4);
    const auto outer = span(blurred, y, 0.02f), inner = span(blurred, y, 0.98f);
    ASSERT_GE(outer.first, 0);
    ASSERT_GE(inner.first, 0);
    // Each side's ramp runs from inside the frame-time silhouette to outside
    // it, never beyond the shutter's ends.
    const float reach = kHalfTravelPixels + 1.5f;
    EXPECT_GE(outer.second, edge.second + 2);
    EXPECT_LE(outer.second, edge.second + reach);
    EXPECT_LE(inner.second, edge.second - 2);
    EXPECT_GE(inner.second, edge.second - reach);
    EXPECT_LE(outer.first, edge.first - 2);
    EXPECT_GE(outer.first, edge.first - reach);
    EXPECT_GE(inner.first, edge.first + 2);
    EXPECT_LE(inner.first, edge.first + reach);
  }
}

}  // namespace
