// A smoke grid rendered through the grids' atmospheric with GI and its GI
// and shadow render elements: the elements hold the indirect light the
// grid's samples scatter and the light their own smoke keeps from them,
// seen through the smoke in front, where the grid is, and the surfaces'
// own where the rays do not cross it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kalotest/runtimepaths.h"
#include "scenetests/rendered.h"
#include "scenetests/scenetests.h"

namespace {
using namespace scenetests;

const char* const kScene = R"({"objects": [
    {"name": "floor", "class": "KaloTestDiffuseMtl", "params": {"color": [0.6, 0.6, 0.58]}},
    {"name": "smoke", "class": "KaloVolumeGrid",
     "params": {"rendinput": ")" KALO_GRID_DEMO_FRAMES R"(/ball_####.zfc", "rendMode": @MODE@, "earg": 1,
                "subdivs": 1, "lightcache": 0}}],
  "nodes": [{"name": "smokeNode", "object": "smoke", "position": [0, 0, 1.5], "scale": [1.2, 1.2, 1.2]}],
  "render": {
    "width": 40, "height": 40, "pixelSubdivs": 1, "lightSubdivs": 2, "gi": true,
    "background": [0.05, 0.06, 0.08], "elements": ["GI", "shadow"],
    "camera": {"position": [0, -6.5, 5.5], "target": [0, 0, 1.2], "up": [0, 0, 1], "fov": 40},
    "lights": [{"type": "point", "position": [-4, -5, 7], "color": [1, 1, 1], "intensity": 25}],
    "geometry": [{"type": "quad", "corner": [-8, -8, 0], "edge1": [16, 0, 0], "edge2": [0, 16, 0], "material": "floor"}]
  }})";

// The channels of each layer of the render summed a pixel, by the layer's
// name ("" the beauty).
std::map<std::string, std::vector<float>> layers(const Rendered& r) {
  std::map<std::string, std::vector<float>> out;
  for (const auto& [name, p] : r.channels) {
    const size_t dot = name.rfind('.');
    const std::string layer = dot == std::string::npos ? "" : name.substr(0, dot);
    std::vector<float>& sum = out[layer];
    if (sum.empty()) sum.assign(p.size(), 0.0f);
    for (size_t i = 0; i < p.size(); i++) sum[i] += p[i];
  }
  return out;
}

// Through the atmospheric (mode 0) the march lays the steps' channels
// itself; in geometry mode (1) each step is a layer of its own, and the
// layers behind the front one add theirs (thin smoke's front step alone
// holds almost no shadow).
class VolumeGridElements : public ::testing::TestWithParam<int> {};

TEST_P(VolumeGridElements, TheGridsGiAndShadowElementsAreFilledWhereItsRaysCrossTheGrid) {
  std::string scene = kScene;
  scene.replace(scene.find("@MODE@"), 6, std::to_string(GetParam()));
  const Rendered r = renderToExr("vg_elements_" + std::to_string(GetParam()), scene);
  ASSERT_TRUE(r.ok);
  const int w = r.w, h = r.h;
  const std::map<std::string, std::vector<float>> got = layers(r);
  std::string names;
  for (auto& [name, p] : got) names += "[" + name + "] ";
  auto find = [&](const char* part) -> const std::vector<float>* {
    for (auto& [name, p] : got)
      if (name.find(part) != std::string::npos) return &p;
    return nullptr;
  };
  const std::vector<float>* gi = find("GI");
  const std::vector<float>* shadow = find("hadow");
  ASSERT_TRUE(gi && shadow) << names;
  size_t giPixels = 0, shadowPixels = 0;
  for (size_t i = 0; i < gi->size(); i++) {
    EXPECT_GE((*gi)[i], 0.0f);
    EXPECT_GE((*shadow)[i], 0.0f);
    giPixels += (*gi)[i] > 0.0f;
    shadowPixels += (*shadow)[i] > 0.0f;
  }
  EXPECT_GT(giPixels, 20u) << names;
  EXPECT_GT(shadowPixels, 20u) << names;
  // The corners' rays pass beside the grid: the upper ones meet the
  // background, nothing; the lower ones the floor, whose GI is its own, the
  // background's light (0.05 + 0.06 + 0.08) times its albedo 0.6, in both
  // modes (the atmospheric's segment in front of the floor leaves what the
  // floor wrote, as the geometry mode's layers do).
  for (int corner : {0, w - 1}) EXPECT_EQ((*gi)[size_t(corner)], 0.0f) << corner;
  for (int corner : {w * (h - 1), w * h - 1}) EXPECT_NEAR((*gi)[size_t(corner)], 0.6f * 0.19f, 0.015f) << corner;
  for (int corner : {0, w - 1, w * (h - 1), w * h - 1}) EXPECT_EQ((*shadow)[size_t(corner)], 0.0f) << corner;
}

INSTANTIATE_TEST_SUITE_P(Modes, VolumeGridElements, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return i.param == 0 ? std::string("ThroughTheAtmospheric") : std::string("GeometryMode");
                         });

}  // namespace
