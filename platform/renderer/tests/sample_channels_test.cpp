// The built-in values every camera sample leaves in its fragment, read back
// through render channels of their aliases: depth, facing normal, render id
// and background on a hit and on a miss.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "kalo/channels/imagechannels.h"
#include "kalo/channelsink.h"
#include "kalo/core.h"
#include "kalo/regionchannelcallback.h"
#include "kalo/scene.h"
#include "kutils/klregiondata.h"
#include "render_setup.h"
#include "scene_builder.h"
#include "test_materials.h"

namespace KUtils {
using namespace testing;

TEST(SampleChannels, HitsAndMissesLeaveTheirDepthNormalIdAndBackground) {
  RenderSetup f(1);
  f.core.getSettings().giOn = 0;
  TestLambertMtl mtl;
  // A quad over the left half of the view, facing the camera 5 away; the
  // right half sees the background.
  KaloMeshDesc quad = makeQuad(Vector(-50, -50, 0), Vector(50, 0, 0), Vector(0, 100, 0));
  quad.renderId = 7;
  f.addMesh(quad, &mtl);
  f.scene.setBackground(Color(0.2f, 0.3f, 0.4f));
  f.scene.camera.setup(Vector(0, 0, 5), Vector(0, 0, -1), Vector(0, 1, 0), 0.4f, 8, 4);
  f.addChannel(channel::kDepth, kChannelTypeFloat);
  f.addChannel(channel::kNormal, kChannelTypeVector);
  f.addChannel(channel::kRenderId, kChannelTypeInt);
  f.addChannel(channel::kBackground, kChannelTypeColor);
  ASSERT_FALSE(f.render(8, 4).empty());
  // The channels' pixels as they hold them, before any conversion on read.
  KLRegionData* image = f.core.getImage();
  ASSERT_NE(image, nullptr);
  auto pixel = [&](int alias, int x, int y) -> const unsigned char* {
    ChunkedBuffer* b = image->getChannelBuffer(image->findChannelByAlias(alias));
    return b ? b->element(x + y * image->getWidth()) : nullptr;
  };
  auto floats = [&](int alias, int x, int y) {
    Color c(0.0f);
    if (const unsigned char* p = pixel(alias, x, y))
      std::memcpy(&c, p, alias == channel::kDepth ? sizeof(float) : sizeof(Color));
    return c;
  };
  auto integer = [&](int alias, int x, int y) {
    std::int32_t v = -99;
    if (const unsigned char* p = pixel(alias, x, y)) std::memcpy(&v, p, sizeof(v));
    return v;
  };

  struct Row {
    int x;
    bool hit;
  };
  for (const Row& r : {Row{0, true}, Row{2, true}, Row{5, false}, Row{7, false}}) {
    SCOPED_TRACE(r.x);
    const int y = 1;
    if (r.hit) {
      EXPECT_NEAR(floats(channel::kDepth, r.x, y).r, 5.0f, 1e-4f);
      const Color n = floats(channel::kNormal, r.x, y);
      EXPECT_FLOAT_EQ(n.r, 0.0f);
      EXPECT_FLOAT_EQ(n.g, 0.0f);
      EXPECT_FLOAT_EQ(n.b, 1.0f);
      EXPECT_EQ(integer(channel::kRenderId, r.x, y), 7);
      const Color b = floats(channel::kBackground, r.x, y);
      EXPECT_EQ(b.r + b.g + b.b, 0.0f);
    } else {
      EXPECT_EQ(floats(channel::kDepth, r.x, y).r, -1e18f);
      EXPECT_EQ(integer(channel::kRenderId, r.x, y), -1);
      const Color b = floats(channel::kBackground, r.x, y);
      EXPECT_FLOAT_EQ(b.r, 0.2f);
      EXPECT_FLOAT_EQ(b.g, 0.3f);
      EXPECT_FLOAT_EQ(b.b, 0.4f);
    }
  }
}

// A channel of one built-in alias, alone in the region, is told every
// sample's value: the alias's hit and miss values, as the image holds them.
// (Where no channel listens to a built-in alias the values are only stored:
// each alias must count as listened to on its own.)
TEST(SampleChannels, AChannelOfAnyOneBuiltinAliasAloneIsTold) {
  struct Row {
    int alias;
    // The value in the channel's first component at a hit and a miss; a
    // negative hit value asks for the image's red.
    float hit, miss;
  };
  for (const Row& r :
       {Row{channel::kColor, -1.0f, 0.0f}, Row{channel::kAlpha, 1.0f, 0.0f}, Row{channel::kTransparency, 0.0f, 1.0f},
        Row{channel::kAlphaTransparency, 0.0f, 1.0f}, Row{channel::kWeight, 1.0f, 1.0f}}) {
    SCOPED_TRACE(r.alias);
    RenderSetup f(1);
    f.core.getSettings().giOn = 0;
    TestLambertMtl mtl;
    f.addMesh(makeQuad(Vector(-50, -50, 0), Vector(50, 0, 0), Vector(0, 100, 0)), &mtl);
    f.scene.camera.setup(Vector(0, 0, 5), Vector(0, 0, -1), Vector(0, 1, 0), 0.4f, 8, 4);
    KaloPointLight light;
    light.position = Vector(-1, 0, 3);
    light.intensity = 10.0f;
    f.scene.addLight(&light);
    f.addChannel(r.alias, r.alias == channel::kWeight ? kChannelTypeFloat : kChannelTypeColor);
    const std::vector<float> image = f.render(8, 4);
    ASSERT_FALSE(image.empty());
    const std::vector<float> values = f.channel(r.alias);
    ASSERT_EQ(values.size(), image.size());
    const int hitAt = (1 * 8 + 1) * 4, missAt = (1 * 8 + 6) * 4;
    ASSERT_GT(image[std::size_t(hitAt)], 0.0f);
    EXPECT_FLOAT_EQ(values[std::size_t(hitAt)], r.hit < 0.0f ? image[std::size_t(hitAt)] : r.hit);
    EXPECT_FLOAT_EQ(values[std::size_t(missAt)], r.miss);
  }
}

// A pixel's samples are gathered by the render id they return, one surface
// fragment per id, and the pixel's front is the surface that most of its
// samples see: a pixel that an edge cuts into a quarter on a near quad and
// the rest on a far one takes the far one's depth alone, a pixel wholly on
// the near quad the near one's.
TEST(SampleChannels, APixelsFrontIsTheSurfaceMostOfItsSamplesSee) {
  RenderSetup f(1);
  f.core.getSettings().giOn = 0;
  f.core.getSettings().pixelSubdivs = 4;
  TestLambertMtl mtl;
  // The near quad, 5 away, ends a little way into pixel 4 (3 of its 16
  // samples see it); the far one, 6 away, fills the view.
  KaloMeshDesc nearQuad = makeQuad(Vector(-50, -50, 0), Vector(50.06f, 0, 0), Vector(0, 100, 0));
  nearQuad.renderId = 3;
  KaloMeshDesc farQuad = makeQuad(Vector(-50, -50, -1), Vector(100, 0, 0), Vector(0, 100, 0));
  farQuad.renderId = 4;
  f.addMesh(nearQuad, &mtl);
  f.addMesh(farQuad, &mtl);
  f.scene.camera.setup(Vector(0, 0, 5), Vector(0, 0, -1), Vector(0, 1, 0), 0.4f, 8, 4);
  DepthChannelCallback depth;
  f.core.addRenderChannel(&depth);
  ASSERT_FALSE(f.render(8, 4).empty());
  KLRegionData* image = f.core.getImage();
  ASSERT_NE(image, nullptr);
  auto depthAt = [&](int x) {
    ChunkedBuffer* b = image->getChannelBuffer(image->findChannelByAlias(kAliasDepth));
    float d = 0.0f;
    if (b) std::memcpy(&d, b->element(x + 1 * image->getWidth()), sizeof(d));
    return d;
  };
  EXPECT_NEAR(depthAt(3), 5.0f, 1e-4f);
  EXPECT_NEAR(depthAt(4), 6.0f, 1e-4f);
}

}  // namespace KUtils
