// The sampler-information element in a render: the occlusion type turns
// motion blur on with its warning, and its channel holds each sample's
// image position (u across, v down) with nothing blocking the way from the
// camera; read back from the rendered EXR.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "scenetests/rendered.h"
#include "scenetests/scenetests.h"

namespace {
using namespace scenetests;

TEST(SamplerInfoScene, OcclusionGivesTheImagePositionAndTurnsMotionBlurOn) {
  const std::string text =
      R"({"objects": [{"name": "grey", "class": "KaloTestDiffuseMtl", "params": {"color": [0.6, 0.6, 0.6]}},
    {"name": "Occ", "class": "KaloSamplerInfo", "params": {"elementName": "Occ", "type": 6, "occlusion_bias": 0.01}}],
    "render": {"width": 40, "height": 30, "pixelSubdivs": 1, "lightSubdivs": 1, "elements": ["Occ"],
      "camera": {"position": [0, -8, 0], "target": [0, 0, 0], "fov": 50},
      "lights": [{"type": "dome", "intensity": 0.8}],
      "geometry": [{"type": "quad", "corner": [-20, 5, -20], "edge1": [40, 0, 0], "edge2": [0, 0, 40],
                    "material": "grey"}]}})";
  const Rendered r = renderToExr("samplerinfo_occ", text);
  ASSERT_TRUE(r.ok);
  EXPECT_NE(r.log.find("Forward/Backward occlusion requires motion blur."), std::string::npos) << r.log;
  std::map<std::string, std::vector<float>> ch;
  for (const auto& [name, values] : r.channels)
    if (name.rfind("Occ", 0) == 0) ch[name] = values;
  const int w = r.w, h = r.h;
  ASSERT_EQ(ch.size(), 3u);
  ASSERT_TRUE(ch.count("Occ.R") && ch.count("Occ.G") && ch.count("Occ.B"));
  const std::vector<float>& u = ch["Occ.R"];
  const std::vector<float>& v = ch["Occ.G"];
  const std::vector<float>& o = ch["Occ.B"];
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const std::size_t i = std::size_t(y) * std::size_t(w) + std::size_t(x);
      // The wall fills the view: every pixel has its own position.
      EXPECT_NEAR(u[i], (x + 0.5f) / float(w), 1.0f / float(w)) << x << "," << y;
      EXPECT_NEAR(v[i], (y + 0.5f) / float(h), 1.0f / float(h)) << x << "," << y;
      EXPECT_EQ(o[i], 0.0f) << "nothing between the camera and the wall";
    }
}

}  // namespace
