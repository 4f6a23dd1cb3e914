// The softbox on a glowing card in the dark: the card shows the softbox's
// own values times the glow (what makes a softbox card read as a light),
// twice the glow twice as bright, and no glow nothing at all.
#include <gtest/gtest.h>

#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>

#include <cstdio>
#include <string>
#include <vector>

#include "scenetests/scenetests.h"

namespace {
using namespace scenetests;

constexpr int kSize = 32;

// The red channel at the middle of a card that fills the view, with no
// light in the scene.
float middleRed(const std::string& stem, float glow) {
  const std::string text = R"({"objects": [
      {"name": "box", "class": "KaloSoftbox"},
      {"name": "card", "class": "KaloTestMapMtl", "params": {"texmap": "box", "glow": )" +
                           std::to_string(glow) + R"(}}],
    "render": {"width": 32, "height": 32, "pixelSubdivs": 1, "lightSubdivs": 1, "gi": false,
      "camera": {"type": "pinhole", "position": [0.5, 0.5, 2], "target": [0.5, 0.5, 0], "up": [0, 1, 0], "fov": 20},
      "geometry": [{"type": "quad", "corner": [0, 0, 0], "edge1": [1, 0, 0], "edge2": [0, 1, 0], "material": "card"}]}})";
  const std::string input = hosttest::writeTemp(stem + ".json", text);
  const std::string exr = hosttest::tempPath(stem + ".exr");
  int status = 0;
  const std::string out = runCommand(host(2017) + " render " + KALO_PLUGIN_DIR + " " + input + " -o " + exr, status);
  std::remove(input.c_str());
  EXPECT_EQ(status, 0) << out;
  if (status != 0) return -1.0f;
  Imf::InputFile in(exr.c_str());
  const Imath::Box2i dw = in.header().dataWindow();
  const int w = dw.max.x - dw.min.x + 1, h = dw.max.y - dw.min.y + 1;
  std::vector<float> red(std::size_t(w) * std::size_t(h), -1.0f);
  Imf::FrameBuffer fb;
  fb.insert("R",
            Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(red.data()), sizeof(float), sizeof(float) * std::size_t(w)));
  in.setFrameBuffer(fb);
  in.readPixels(dw.min.y, dw.max.y);
  std::remove(exr.c_str());
  EXPECT_EQ(w, kSize);
  EXPECT_EQ(h, kSize);
  return red.empty() ? -1.0f : red[std::size_t(h / 2) * std::size_t(w) + std::size_t(w / 2)];
}

TEST(SoftboxCard, GlowsByItsGlowInTheDark) {
  const float none = middleRed("softbox_glow0", 0.0f);
  const float one = middleRed("softbox_glow1", 1.0f);
  const float two = middleRed("softbox_glow2", 2.0f);
  EXPECT_EQ(none, 0.0f);
  EXPECT_GT(one, 0.2f);
  EXPECT_NEAR(two, 2.0f * one, 1e-4f * one);
}

}  // namespace
