// kalo-test: threads ElementThreads
// The matte elements in a render: the object select with object_id 1 shows
// exactly the pixels of the object with G-buffer id 1 (those the
// multi-matte's red marks), coloured as the image; in Raw mode its
// channels come out under the element's name; the multi-matte's green and
// blue mark ids 2 and 3. Read back from the rendered EXR.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "scenetests/rendered.h"
#include "scenetests/scenetests.h"

namespace {
using namespace scenetests;

std::string names(const Rendered& img) {
  std::string s;
  for (const auto& c : img.channels) s += c.first + " ";
  return s;
}

Rendered render(const std::string& name, const std::string& selectParams, const std::string& extraObjects = "",
                const std::string& extraElements = "", int threads = 4) {
  const std::string text =
      R"({"objects": [{"name": "grey", "class": "KaloTestDiffuseMtl", "params": {"color": [0.6, 0.6, 0.6]}},
    {"name": "Sel", "class": "KaloObjectSelect", "params": {"elementName": "Sel", )" +
      selectParams + R"(}},
    {"name": "Matte", "class": "ChanMatte", "params": {"elementName": "Matte"}})" +
      extraObjects + R"(],
    "render": {"width": 48, "height": 32, "pixelSubdivs": 2, "lightSubdivs": 1, "threads": )" +
      std::to_string(threads) + R"(,
      "elements": ["Sel", "Matte")" +
      extraElements + R"(],
      "camera": {"position": [0, -8, 1], "target": [0, 0, 1], "fov": 45},
      "lights": [{"type": "dome", "intensity": 0.8}],
      "geometry": [{"type": "sphere", "center": [-1.3, 0, 1], "radius": 1, "material": "grey", "gbufferId": 1},
                   {"type": "sphere", "center": [1.3, 0, 1], "radius": 1, "material": "grey", "gbufferId": 2}]}})";
  return renderToExr(name, text);
}

TEST(ChanMatteScene, ObjectIdOneShowsExactlyItsPixels) {
  const Rendered img = render("chanmatte_select", R"("object_id": 1)");
  const auto* sel = img.channel("Sel.R");
  const auto* red = img.channel("Matte.R");
  const auto* green = img.channel("Matte.G");
  const auto* blue = img.channel("Matte.B");
  const auto* beauty = img.channel("R");
  ASSERT_TRUE(sel && red && green && blue && beauty) << names(img);
  int selected = 0, others = 0;
  for (std::size_t i = 0; i < sel->size(); i++) {
    // Where the object covers the pixel, the selection holds the image's
    // colour; where it is not, nothing, the other sphere included.
    if ((*red)[i] == 0.0f) {
      EXPECT_EQ((*sel)[i], 0.0f) << "pixel " << i;
    }
    if ((*red)[i] == 1.0f) {
      EXPECT_NEAR((*sel)[i], (*beauty)[i], 1e-5f) << "pixel " << i;
    }
    EXPECT_GE((*red)[i], 0.0f);
    EXPECT_LE((*red)[i], 1.0f + 1e-6f);
    if ((*red)[i] > 0.0f) selected++;
    if ((*green)[i] > 0.0f) others++;
    EXPECT_FALSE((*red)[i] > 0.0f && (*green)[i] == 1.0f) << "one object a pixel at full coverage";
    EXPECT_EQ((*blue)[i], 0.0f) << "no object of id 3";
  }
  EXPECT_GT(selected, 50);
  EXPECT_GT(others, 50);
}

TEST(ChanMatteScene, RawModeWritesTheCoverage) {
  const Rendered img = render("chanmatte_raw", R"("object_id": 2, "mode": 1)");
  const auto* sel = img.channel("Sel.R");
  const auto* green = img.channel("Matte.G");
  ASSERT_TRUE(sel && green) << names(img);
  const std::vector<float>* alpha = nullptr;
  for (const auto& c : img.channels)
    if (c.first.rfind("Sel_alpha", 0) == 0) alpha = &c.second;
  ASSERT_NE(alpha, nullptr) << names(img);
  for (std::size_t i = 0; i < sel->size(); i++) {
    // The coverage is the object's share of the pixel: the matte's green.
    EXPECT_NEAR((*alpha)[i], (*green)[i], 1e-5f) << "pixel " << i;
    if ((*alpha)[i] == 0.0f) {
      EXPECT_EQ((*sel)[i], 0.0f);
    }
  }
}

// Sixteen render threads shade into all three elements at once (the
// thread sanitizer's build reports any race as a failed render); the
// sampler information's normals are unit vectors wherever a sphere is.
TEST(ElementThreads, SixteenThreadsWithAllThreeElements) {
  const Rendered img =
      render("chanmatte_threads", R"("object_id": 1, "mode": 1)",
             R"(, {"name": "Info", "class": "KaloSamplerInfo", "params": {"elementName": "Info", "type": 1}})",
             R"(, "Info")", 16);
  const auto* red = img.channel("Matte.R");
  const auto* green = img.channel("Matte.G");
  const std::vector<float>* nx = nullptr;
  const std::vector<float>* ny = nullptr;
  const std::vector<float>* nz = nullptr;
  for (const auto& c : img.channels) {
    if (c.first.rfind("Info", 0) != 0) continue;
    const char last = c.first.back();
    if (last == 'X' || last == 'R') nx = &c.second;
    if (last == 'Y' || last == 'G') ny = &c.second;
    if (last == 'Z' || last == 'B') nz = &c.second;
  }
  ASSERT_TRUE(red && green && nx && ny && nz) << names(img);
  int checked = 0;
  for (std::size_t i = 0; i < red->size(); i++) {
    if ((*red)[i] + (*green)[i] < 0.999f) continue;  // an edge or the background
    const float len = std::sqrt((*nx)[i] * (*nx)[i] + (*ny)[i] * (*ny)[i] + (*nz)[i] * (*nz)[i]);
    EXPECT_NEAR(len, 1.0f, 0.02f) << "pixel " << i;
    checked++;
  }
  EXPECT_GT(checked, 100);
}

}  // namespace
