// The sampler-information element in a render: the occlusion type turns
// motion blur on with its warning, and its channel holds each sample's
// image position (u across, v down) with nothing blocking the way from the
// camera; read back from the rendered EXR.
#include <gtest/gtest.h>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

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
  const std::string input = hosttest::writeTemp("samplerinfo_occ.json", text);
  const std::string exr = hosttest::tempPath("samplerinfo_occ.exr");
  int status = 0;
  const std::string out =
      runCommand(host(KALO_TEST_HOST_YEAR) + " render " + KALO_PLUGIN_DIR + " " + input + " -o " + exr, status);
  std::remove(input.c_str());
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("Forward/Backward occlusion requires motion blur."), std::string::npos) << out;
  Imf::InputFile in(exr.c_str());
  const Imath::Box2i dw = in.header().dataWindow();
  const int w = dw.max.x - dw.min.x + 1, h = dw.max.y - dw.min.y + 1;
  std::map<std::string, std::vector<float>> ch;
  Imf::FrameBuffer fb;
  for (auto it = in.header().channels().begin(); it != in.header().channels().end(); ++it) {
    std::string name = it.name();
    if (name.rfind("Occ", 0) != 0) continue;
    std::vector<float>& v = ch[name];
    v.assign(std::size_t(w) * std::size_t(h), -1.0f);
    fb.insert(it.name(),
              Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(v.data()), sizeof(float), sizeof(float) * std::size_t(w)));
  }
  in.setFrameBuffer(fb);
  in.readPixels(dw.min.y, dw.max.y);
  std::remove(exr.c_str());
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
