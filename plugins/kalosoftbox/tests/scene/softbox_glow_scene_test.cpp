// The softbox on a glowing card in the dark: the card shows the softbox's
// own values times the glow (what makes a softbox card read as a light),
// twice the glow twice as bright, and no glow nothing at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scenetests/rendered.h"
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
  const Rendered r = renderToExr(stem, text);
  const std::vector<float>* red = r.channel("R");
  if (!r.ok) return -1.0f;
  EXPECT_TRUE(red) << "no red channel in the picture";
  EXPECT_EQ(r.w, kSize);
  EXPECT_EQ(r.h, kSize);
  return red ? (*red)[std::size_t(r.h / 2) * std::size_t(r.w) + std::size_t(r.w / 2)] : -1.0f;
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
