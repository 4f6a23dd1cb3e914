// A shader filled from a parameter set and an in-memory frame renders the
// frame's smoke; without a frame it renders nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "gridcache_testing.h"
#include "shaderfixture.h"
#include "volumegrid/framedata.h"
#include "volumegrid/torvinparams.h"
#include "volumeshader/configure.h"

namespace {

class Params : public TorvinParams {
 public:
  std::map<std::string, float> v;
  // Goes through getFloat and drops the fraction, so both getters share one map.
  int getInt(const char* n, double t, int i) override { return int(getFloat(n, t, i)); }
  // A name absent from the map reads as 0, so a test can leave out settings that should be 0. The
  // other two arguments are ignored.
  float getFloat(const char* n, double, int) override {
    auto it = v.find(n);
    return it == v.end() ? 0.0f : it->second;
  }
  float cellFactor() override { return 1.0f; }
};

TEST(ConfigureShader, BindsTheFramesSmokeAndStartsTheGrid) {
  GridCacheTest::LogCapture log;
  TorvinFrame::TorvinFrameData frame;
  frame.setResolution(8, 8, 8);
  ASSERT_TRUE(frame.storeChannel(2, std::vector<float>(512, 1.0f)));
  Params p;
  p.v = {{"darg", 1},           {"targ", 0},           {"rendstep", 50},     {"rendshadstep", 100},
         {"smoketransp", 0.5f}, {"skiptransp", 0.99f}, {"stoptransp", 0.0f}, {"lightcache", 1},
         {"sampler", 1},        {"noscatter", 1},      {"shad_strength", 1}};
  VolumeShader s;
  KUtils::Transform place = KUtils::Transform::identity();
  place.offs = KUtils::Vector(4, 4, 4);  // the grid's centre at the origin
  configureShader(p, s, &frame, place, 0, false, false);
  EXPECT_TRUE(s.gridPresent());
  EXPECT_TRUE(s.smokeOn());
  EXPECT_TRUE(s.mode(2, 4));
  // The shader points at the frame's own memory, so the frame must outlive its use here.
  EXPECT_EQ(s.channels[2], frame.channelData(2));
  // The light cache has one entry per cell: 8 * 8 * 8 = 512.
  EXPECT_EQ(s.lightCache.count, 512u);
  EXPECT_EQ(s.scatteringMode, 1);
  // rendstep is a percentage, 50 giving 0.5. Below, a transparency of 0.5 turns into the negative
  // extinction ln 0.5 = -0.693.
  EXPECT_FLOAT_EQ(s.stepFraction, 0.5f);
  EXPECT_NEAR(s.smokeExtinction, std::log(0.5f), 1e-6f);
  EXPECT_NEAR(s.skipTransparency, 0.01f, 1e-6f) << "stored as 1 - skiptransp";
  EXPECT_TRUE(log.has("VolumeShader::InitVolume: 8 8 8\n"));

  ShaderTest::Illuminator il;
  VolumeShader* list[1] = {&s};
  SegmentList segs(&il, false, false);
  ASSERT_EQ(BuildSegments(segs, list, 1, KUtils::Vector(-6, 0.5f, 0.5f), KUtils::Vector(6, 0.5f, 0.5f), 0), 0);
  // The offset of 4 puts the 8-cell grid at -4 to 4, so a ray from x = -6 enters it after 2 units.
  EXPECT_DOUBLE_EQ(segs.head->t, 2.0);
  KUtils::Color o(0, 0, 0);
  segs.Shade(o, il, 0, false);
  // Eight cells of density 1 at ln 0.5 per cell would give 1 - 0.5^8 = 0.996; the bound leaves
  // room for the march's approximation.
  EXPECT_GT(o.r, 0.9f);

  // Configuring the same shader again without a frame must drop the earlier binding, or
  // channels[2] would still point into the old frame.
  configureShader(p, s, nullptr, place, 0, false, false);
  EXPECT_FALSE(s.gridPresent());
  EXPECT_EQ(s.channels[2], nullptr);
  EXPECT_EQ(s.lightCache.count, 0u);
}

// Texture map 4 present: the bake of a frame with displacement on.
class BakingShader : public VolumeShader {
 public:
  bool hasTexture(int index) override { return index == 4; }
  // The same vector (1, 0, 0) at any position, so with a multiplier of 1 the shift is one whole
  // cell along x.
  void evalTexmap(float out[4], int, const KUtils::Color&, const KUtils::Vector&) override {
    out[0] = 1.0f, out[1] = out[2] = out[3] = 0.0f;
  }
};

TEST(ConfigureShader, DisplacesTheFrameWhenAskedAndNotSuppressed) {
  TorvinFrame::TorvinFrameData frame;
  frame.setResolution(8, 8, 8);
  std::vector<float> ramp(512);
  // x runs fastest in the channel, so i % 8 is the cell's x and a baked value tells directly where
  // it was sampled.
  for (int i = 0; i < 512; i++) ramp[size_t(i)] = float(i % 8);
  ASSERT_TRUE(frame.storeChannel(2, ramp));
  struct Case {
    float displacement, multiplier;
    bool suppressed, baked;
  } cases[] = {{1, 1, false, true}, {1, 1, true, false}, {0, 1, false, false}, {1, 0, false, false}};
  // Baking needs a non-zero displacement, a non-zero multiplier and no suppression; the last three
  // cases each break one of these.
  for (const Case& c : cases) {
    Params p;
    p.v = {{"darg", 1},
           {"rendstep", 50},
           {"smoketransp", 0.5f},
           {"displacement", c.displacement},
           {"displmul", c.multiplier},
           {"displ2d", 3},
           {"sampler", 1}};
    BakingShader s;
    configureShader(p, s, &frame, KUtils::Transform::identity(), 0, c.suppressed, false);
    EXPECT_EQ(s.displacedChannels != nullptr, c.baked) << c.displacement << c.multiplier << c.suppressed;
    if (!c.baked) {
      // Without a bake the channel is still the frame's memory, not a copy.
      EXPECT_EQ(s.channels[2], frame.channelData(2));
      continue;
    }
    // The cell checked next is (5, 3, 3), which takes the ramp's value from x = 4.
    EXPECT_EQ(s.displacementMode, 3);
    // Mode 3 samples at c - v m: one cell back along x.
    EXPECT_FLOAT_EQ(s.channels[2][5 + 8 * (3 + 8 * 3)], 4.0f);
  }
}

}  // namespace
