// A smoke grid rendered through the grids' atmospheric with GI and its GI
// and shadow render elements: the elements hold the indirect light the
// grid's samples scatter and the light their own smoke keeps from them,
// seen through the smoke in front, where the grid is, and the surfaces'
// own where the rays do not cross it.
#include <gtest/gtest.h>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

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

// Each colour channel triple of the EXR by its layer name ("" the beauty).
std::map<std::string, std::vector<float>> layers(const std::string& exr, int& width) {
  std::map<std::string, std::vector<float>> out;
  Imf::InputFile in(exr.c_str());
  const Imath::Box2i dw = in.header().dataWindow();
  width = dw.max.x - dw.min.x + 1;
  const int h = dw.max.y - dw.min.y + 1;
  std::map<std::string, std::vector<float>> planes;
  Imf::FrameBuffer fb;
  for (auto c = in.header().channels().begin(); c != in.header().channels().end(); ++c) {
    std::vector<float>& p = planes[c.name()];
    p.resize(size_t(width) * size_t(h));
    fb.insert(c.name(), Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(p.data() - dw.min.x - dw.min.y * width),
                                   sizeof(float), sizeof(float) * size_t(width)));
  }
  in.setFrameBuffer(fb);
  in.readPixels(dw.min.y, dw.max.y);
  for (auto& [name, p] : planes) {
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
  const std::string input = hosttest::writeTemp("vg_elements_" + std::to_string(GetParam()) + ".json", scene);
  const std::string exr = hosttest::tempPath("vg_elements_" + std::to_string(GetParam()) + ".exr");
  int status = 0;
  const std::string out =
      runCommand(host(KALO_TEST_HOST_YEAR) + " render " + KALO_PLUGIN_DIR + " " + input + " -o " + exr, status);
  std::remove(input.c_str());
  ASSERT_EQ(status, 0) << out;
  int w = 0;
  std::map<std::string, std::vector<float>> got = layers(exr, w);
  std::remove(exr.c_str());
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
  for (int corner : {w * (w - 1), w * w - 1}) EXPECT_NEAR((*gi)[size_t(corner)], 0.6f * 0.19f, 0.015f) << corner;
  for (int corner : {0, w - 1, w * (w - 1), w * w - 1}) EXPECT_EQ((*shadow)[size_t(corner)], 0.0f) << corner;
}

INSTANTIATE_TEST_SUITE_P(Modes, VolumeGridElements, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return i.param == 0 ? std::string("ThroughTheAtmospheric") : std::string("GeometryMode");
                         });

}  // namespace
