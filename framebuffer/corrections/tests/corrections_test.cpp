// The numeric correction stages: one table of pixel cases over every stage,
// the derived contrast curve, the colour balance's range weights, and the
// preset streams of every panel (round trips, empty and older versions).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kfbcorrections/exposure.h"
#include "kfbcorrections/huesat.h"
#include "kfbcorrections/levels.h"
#include "kfbwidgets/listeners.h"
#include "kutils/memorystream.h"

namespace {

using namespace KFBCorrections;

// The one changed() overrides the function of all four listener interfaces, so a single counter
// can be attached to any of these panels.
struct Counter : ExpoNotify, WhiteBalanceNotify, HueSatNotify, ColorBalanceNotify {
  int calls = 0;
  void changed() override { calls++; }
};

// Returns the whole stream whatever its current position, and moves that position; a caller that
// wants to load from the same stream afterwards has to seek back to 0.
std::vector<unsigned char> bytesOf(PMemStream& s) {
  std::vector<unsigned char> out(static_cast<size_t>(s.getSize()));
  s.seek(0);
  int n = 0;
  if (!out.empty()) s.read(out.data(), int(out.size()), n);
  return out;
}

// Rewinds after writing, so that a following load starts at the first byte.
void fill(PMemStream& s, const std::vector<unsigned char>& bytes) {
  int n = 0;
  s.write(bytes.data(), int(bytes.size()), n);
  s.seek(0);
}

// One row of the table: make() sets up a stage and hands out a pointer to it, and in and out hold
// three floats per pixel, so six values are two pixels. A tolerance of 0 asks for exact equality.
struct PixelCase {
  const char* name;
  std::function<ColCor*()> make;
  std::vector<float> in, out;
  float tolerance;
};

// The stages live outside the test because make() returns a pointer to them that is used after the
// lambda has ended. Each lambda first assigns a default-built stage, otherwise settings of an
// earlier row would leak into the next.
ExposureCorrection expo;
WhiteBalanceCorrection balance;
HueSatCorrection hsl;
ColorBalanceCorrection cb;
std::unique_ptr<LevelsModel> levels;

TEST(Corrections, PixelCaseTable) {
  const PixelCase cases[] = {
      {"exposure 1 doubles, negatives are 0",
       [] {
         expo = ExposureCorrection();
         expo.setExposure(1.0f);
         return &expo;
       },
       {0.25f, 1.0f, -0.5f, 3.0f, 0.0f, 0.125f},
       {0.5f, 2.0f, 0.0f, 6.0f, 0.0f, 0.25f},
       0.0f},
      {"burn 0 maps 1 to 0.5 and 3 to 0.75",
       [] {
         // Burn 0 gives v / (1 + v): 1 becomes 1/2 and 3 becomes 3/4.
         expo = ExposureCorrection();
         expo.setHighlightBurn(0.0f);
         return &expo;
       },
       {1.0f, 3.0f, 0.0f},
       {0.5f, 0.75f, 0.0f},
       0.0f},
      {"burn 0.5 scales by the square of the burn: 1 to 0.625, 3 to 1.3125",
       [] {
         // The curve is v * (1 + v * burn^2) / (1 + v). For 3 that is 3 * (1 + 3 * 0.25) / 4 =
         // 1.3125. At burn 1 the fraction cancels and v comes back, which is why 1 is the neutral
         // value.
         expo = ExposureCorrection();
         expo.setHighlightBurn(0.5f);
         return &expo;
       },
       {1.0f, 3.0f, 0.5f},
       {0.625f, 1.3125f, 0.375f},
       1e-6f},
      {"contrast 0.5 bends both halves and continues with slope s",
       [] {
         // With a = (1 - contrast) / 2 = 0.25 the slope value is s = 1/a - 2 = 2. Below one half v
         // becomes v / (s * (1 - 2v) + 1), so 0.25 / 2 = 0.125, and the upper half mirrors it.
         // Above 1 the line goes on with slope a / (1 - a) = 1/3, so 2 becomes 1 + 1/3.
         expo = ExposureCorrection();
         expo.setContrast(0.5f);
         return &expo;
       },
       {0.25f, 0.75f, 2.0f, 0.5f, 1.0f, 0.0f},
       {0.125f, 0.875f, 1.0f + 1.0f / 3.0f, 0.5f, 1.0f, 0.0f},
       1e-6f},
      {"6500 K leaves colours alone",
       [] {
         balance = WhiteBalanceCorrection();
         return &balance;
       },
       {0.2f, 0.5f, 4.0f},
       {0.2f, 0.5f, 4.0f},
       1e-5f},
      {"hue 180 turns red into cyan",
       [] {
         hsl = HueSatCorrection();
         hsl.setHue(180.0f);
         return &hsl;
       },
       {1.0f, 0.0f, 0.0f},
       {0.0f, 1.0f, 1.0f},
       1e-6f},
      {"saturation -1 greys at the pixel's lightness",
       [] {
         // Lightness is the mean of the largest and smallest channel, (0.8 + 0.2) / 2 = 0.5, not
         // the mean of all three.
         hsl = HueSatCorrection();
         hsl.setSaturation(-1.0f);
         return &hsl;
       },
       {0.8f, 0.2f, 0.4f},
       {0.5f, 0.5f, 0.5f},
       1e-6f},
      {"pixels above 1 come back unchanged with no change",
       [] {
         hsl = HueSatCorrection();
         return &hsl;
       },
       {2.0f, 1.0f, 1.0f, 0.2f, 0.7f, 0.4f},
       {2.0f, 1.0f, 1.0f, 0.2f, 0.7f, 0.4f},
       1e-6f},
      {"above 1 the hue turns at the pixel's scale",
       [] {
         // The 4 moves from red to green at full size; clipping to 1 on the way would lose it.
         hsl = HueSatCorrection();
         hsl.setHue(120.0f);
         return &hsl;
       },
       {4.0f, 0.0f, 0.0f},
       {0.0f, 4.0f, 0.0f},
       1e-5f},
      {"grey keeps no hue: only the lightness moves it",
       [] {
         // Hue and saturation are set to show that they have no effect on a pixel without colour;
         // 0.3 + 0.2 = 0.5 is the lightness shift alone.
         hsl = HueSatCorrection();
         hsl.setHue(90.0f);
         hsl.setSaturation(0.5f);
         hsl.setLightness(0.2f);
         return &hsl;
       },
       {0.3f, 0.3f, 0.3f},
       {0.5f, 0.5f, 0.5f},
       1e-6f},
      {"lightness saturates at white",
       [] {
         // The pixel's lightness of 0.5 plus 1 would be 1.5; it stops at 1, where every channel is
         // 1.
         hsl = HueSatCorrection();
         hsl.setLightness(1.0f);
         return &hsl;
       },
       {0.9f, 0.1f, 0.3f},
       {1.0f, 1.0f, 1.0f},
       1e-6f},
      {"black stays black under any balance",
       [] {
         // The push is added even to black, but the result is then scaled back to the pixel's old
         // sum, which is 0 here.
         cb = ColorBalanceCorrection();
         for (int r = 0; r < 4; r++) {
           cb.selectRange(r);
           cb.setComponent(0, 1.0f);
           cb.setComponent(1, -1.0f);
           cb.setComponent(2, 1.0f);
         }
         return &cb;
       },
       {0.0f, 0.0f, 0.0f},
       {0.0f, 0.0f, 0.0f},
       0.0f},
      {"levels map (v - b) / (w - b) clamped",
       [] {
         // The stage belongs to the model, so the model must outlive the apply() call; the
         // file-level pointer holds it until the next levels row replaces it.
         levels = std::make_unique<LevelsModel>();
         levels->setLevels(0.2f, 0.6f);
         return &levels->nodes();
       },
       {0.1f, 0.4f, 0.8f, 0.2f, 0.6f, 0.5f},
       {0.0f, 0.5f, 1.0f, 0.0f, 1.0f, 0.75f},
       1e-6f},
      {"default levels are the identity on [0, 1] and clamp outside",
       [] {
         levels = std::make_unique<LevelsModel>();
         return &levels->nodes();
       },
       {-0.5f, 0.3f, 1.5f},
       {0.0f, 0.3f, 1.0f},
       1e-7f},
  };
  for (const PixelCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Must run directly before apply(): rows share stage objects, so building all stages first
    // would leave only the last settings in each.
    ColCor* stage = c.make();
    std::vector<float> px = c.in;
    stage->apply(px.data(), nullptr, int(px.size() / 3), 0, 0, 0);
    for (size_t i = 0; i < px.size(); i++) EXPECT_NEAR(px[i], c.out[i], c.tolerance) << "component " << i;
  }
}

// Both numbers come from a = (1 - contrast) / 2, kept within 0.001 and 0.999 so that neither 1/a
// nor a / (1 - a) divides by zero. The first is 1/a - 2, the second a / (1 - a). Contrast 1
// reaches the lower bound and contrast -1 the upper.
TEST(Corrections, ContrastDerivesSlopesAtItsEnds) {
  ExposureCorrection e;
  e.setContrast(1.0f);
  EXPECT_FLOAT_EQ(e.contrastSlope(), 1.0f / 0.001f - 2.0f);
  EXPECT_FLOAT_EQ(e.contrastEndSlope(), 0.001f / 0.999f);
  e.setContrast(-1.0f);
  EXPECT_FLOAT_EQ(e.contrastSlope(), 1.0f / 0.999f - 2.0f);
  // In float, 1 - 0.999 is not exactly 0.001, so the quotient lies slightly off 999. The exact
  // check repeats the stage's expression, and the next one bounds the rounding.
  EXPECT_EQ(e.contrastEndSlope(), 0.999f / (1.0f - 0.999f));
  EXPECT_NEAR(e.contrastEndSlope(), 999.0f, 0.02f);
  // Here a is 0.5, which gives slope value 0 and end slope 1: the curve is the identity.
  e.setContrast(0.0f);
  EXPECT_EQ(e.contrastSlope(), 0.0f);
  EXPECT_EQ(e.contrastEndSlope(), 1.0f);
  // Contrast -1 steepens the line below 0 too, which then stores 0.
  e.setContrast(-1.0f);
  // The end slope is about 999, so -0.001 lands near -1 and is stored as 0, while 1.001 lands near
  // 2. One half is a fixed point for any contrast, because 1 - 2v is 0 there.
  float px[3] = {-0.001f, 1.001f, 0.5f};
  e.apply(px, nullptr, 1, 0, 0, 0);
  EXPECT_EQ(px[0], 0.0f);
  EXPECT_NEAR(px[1], 1.0f + 0.001f * e.contrastEndSlope(), 1e-3f);
  EXPECT_NEAR(px[2], 0.5f, 1e-6f);
}

// A component of 1 pushes its channel by 0.2 times the range's weight, then all channels are
// scaled to restore the sum. For shadows red is 0.3 + 0.2 * 0.7 = 0.44, the new sum is 1.04, and
// the factor is 0.9 / 1.04. The weights are 1 - t, 4t(1 - t) and t; the range for all adds the
// three up to 1.84.
TEST(Corrections, ColorBalanceWeightsEachRangeAndKeepsTheSum) {
  // A 0.3 grey pixel: t = 0.3, shadows 0.7, midtones 0.84, highlights 0.3.
  struct Case {
    int range;
    float expectedRed;
  } cases[] = {{ColorBalanceCorrection::kShadows, 0.44f * 0.9f / 1.04f},
               {ColorBalanceCorrection::kMidtones, 0.468f * 0.9f / 1.068f},
               {ColorBalanceCorrection::kHighlights, 0.36f * 0.9f / 0.96f},
               {ColorBalanceCorrection::kAll, 0.668f * 0.9f / 1.268f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    ColorBalanceCorrection b;
    b.selectRange(c.range);
    b.setComponent(0, 1.0f);
    float px[3] = {0.3f, 0.3f, 0.3f};
    b.apply(px, nullptr, 1, 0, 0, 0);
    EXPECT_NEAR(px[0], c.expectedRed, 1e-6f);
    // Green and blue receive no push and share one scale factor, so they must stay equal.
    EXPECT_NEAR(px[1], px[2], 1e-7f);
    EXPECT_NEAR(px[0] + px[1] + px[2], 0.9f, 1e-6f);
  }
  // A negative sum is rescaled by a negative factor once the push makes the
  // corrected sum positive.
  ColorBalanceCorrection b;
  b.setComponent(0, 1.0f);
  float px[3] = {-0.1f, -0.1f, 0.1f};
  b.apply(px, nullptr, 1, 0, 0, 0);
  // The push lifts red above 0, and the negative factor then turns it below 0 while the sum
  // returns to -0.1.
  EXPECT_LT(px[0], 0.0f);
  EXPECT_NEAR(px[0] + px[1] + px[2], -0.1f, 1e-6f);
}

TEST(Corrections, ColorBalanceRangesAreSeparate) {
  Counter n;
  ColorBalanceCorrection b;
  b.setListener(&n);
  b.selectRange(ColorBalanceCorrection::kMidtones);
  EXPECT_EQ(b.getRange(), ColorBalanceCorrection::kMidtones);
  b.setComponent(2, -0.5f);
  b.selectRange(ColorBalanceCorrection::kShadows);
  b.setComponent(1, 0.25f);
  // The shadows stay selected after the bad index, which is why getBalance() below still reads
  // 0.25.
  b.selectRange(7);  // ignored
  float v[3];
  b.getBalance(v);
  EXPECT_EQ(v[1], 0.25f);
  EXPECT_EQ(b.rangeValues(ColorBalanceCorrection::kMidtones)[2], -0.5f);
  EXPECT_EQ(b.rangeValues(ColorBalanceCorrection::kAll)[2], 0.0f);
  // With nothing selected getBalance() gives zeros, though the stored values of the ranges remain.
  b.clearSelection();
  b.getBalance(v);
  EXPECT_EQ(v[0] + v[1] + v[2], 0.0f);
  // The setters above have already told the listener, so only the difference from here counts.
  const int before = n.calls;
  b.setComponent(0, 0.9f);  // dropped, but told
  EXPECT_EQ(n.calls, before + 1);
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 3; c++) EXPECT_NE(b.rangeValues(r)[c], 0.9f);
  // Clears the values of the ranges and also selects the range for all again, even after
  // clearSelection().
  b.reset();
  EXPECT_EQ(b.getRange(), ColorBalanceCorrection::kAll);
  EXPECT_EQ(b.rangeValues(ColorBalanceCorrection::kMidtones)[2], 0.0f);
}

TEST(Corrections, WhiteBalanceGainsFollowTheTemperature) {
  float g[3];
  whiteBalanceGains(6500.0f, g);
  for (float x : g) EXPECT_NEAR(x, 1.0f, 1e-5f);
  // Warm light is cooled and cold light warmed.
  whiteBalanceGains(3000.0f, g);
  EXPECT_LT(g[0], 1.0f);
  EXPECT_GT(g[2], 1.0f);
  whiteBalanceGains(10000.0f, g);
  EXPECT_GT(g[0], 1.0f);
  EXPECT_LT(g[2], 1.0f);
  Counter n;
  WhiteBalanceCorrection w;
  w.setListener(&n);
  w.setTemperature(3000.0f);
  EXPECT_EQ(n.calls, 1);
  // A white pixel turns into the gains themselves, so the stage can be compared exactly with the
  // free function for the same temperature.
  float px[3] = {1.0f, 1.0f, 1.0f};
  w.apply(px, nullptr, 1, 0, 0, 0);
  whiteBalanceGains(3000.0f, g);
  for (int c = 0; c < 3; c++) EXPECT_EQ(px[c], g[c]);
  w.reset();
  EXPECT_EQ(w.getTemperature(), 6500.0f);
}

TEST(Corrections, ExposureResetTellsThreeTimes) {
  Counter n;
  ExposureCorrection e;
  e.setListener(&n);
  e.setExposure(2.0f);
  e.setHighlightBurn(0.1f);
  e.setContrast(0.7f);
  // Drops the notifications of the setters above, so that the count holds those of the reset
  // alone.
  n.calls = 0;
  e.resetValues();
  EXPECT_EQ(n.calls, 3);
  EXPECT_EQ(e.getExposure(), 0.0f);
  // Neutral burn is 1, not 0: at 0 the curve would compress every positive value.
  EXPECT_EQ(e.getHighlightBurn(), 1.0f);
  EXPECT_EQ(e.getContrast(), 0.0f);
  EXPECT_EQ(e.contrastSlope(), 0.0f);
  EXPECT_EQ(e.contrastEndSlope(), 1.0f);
}

// One panel under the preset tests: give it odd values, save, load.
struct Panel {
  const char* name;
  std::function<void(PStream*)> setAndSave;
  std::function<int(PStream*, Counter&)> load;  // into a fresh panel, then save it again to the stream
  std::function<void(PStream*)> saveLoaded;
  // Notifications that one load must send. Exposure sends three, as its reset does; levels gets no
  // listener in this table, so its count is 0.
  int callsOnLoad;
};

TEST(Corrections, PresetStreamsRoundTripByteForByte) {
  // The loaded panels stand outside the table because load and saveLoaded are separate lambdas
  // that must reach the same object, and the checks after the loop read them again.
  ExposureCorrection e2;
  WhiteBalanceCorrection w2;
  HueSatCorrection h2;
  ColorBalanceCorrection c2;
  LevelsModel l2;
  const Panel panels[] = {
      {"exposure",
       [](PStream* s) {
         ExposureCorrection e;
         e.setExposure(-2.5f);
         e.setHighlightBurn(0.3f);
         e.setContrast(0.4f);
         e.save(s);
       },
       [&](PStream* s, Counter& n) {
         e2.setListener(&n);
         return e2.load(s);
       },
       [&](PStream* s) { e2.save(s); }, 3},
      {"white balance",
       [](PStream* s) {
         WhiteBalanceCorrection w;
         w.setTemperature(4321.5f);
         w.save(s);
       },
       [&](PStream* s, Counter& n) {
         w2.setListener(&n);
         return w2.load(s);
       },
       [&](PStream* s) { w2.save(s); }, 2},
      {"hue/saturation",
       [](PStream* s) {
         HueSatCorrection h;
         h.setHue(-33.0f);
         h.setSaturation(0.25f);
         h.setLightness(-0.125f);
         h.save(s);
       },
       [&](PStream* s, Counter& n) {
         h2.setListener(&n);
         return h2.load(s);
       },
       [&](PStream* s) { h2.save(s); }, 4},
      {"colour balance",
       [](PStream* s) {
         ColorBalanceCorrection c;
         for (int r = 0; r < 4; r++) {
           c.selectRange(r);
           // Gives twelve different values from -0.5 to 0.6, so a swapped range or component
           // changes the bytes. Range 3, component 2 is index 11, the 0.6 checked after the loop.
           for (int k = 0; k < 3; k++) c.setComponent(k, 0.1f * float(r * 3 + k) - 0.5f);
         }
         c.save(s);
       },
       [&](PStream* s, Counter& n) {
         c2.setListener(&n);
         return c2.load(s);
       },
       [&](PStream* s) { c2.save(s); }, 4},
      {"levels",
       [](PStream* s) {
         LevelsModel l;
         l.setLevels(-0.25f, 1.75f);
         l.save(s);
       },
       [&](PStream* s, Counter&) { return l2.load(s); }, [&](PStream* s) { l2.save(s); }, 0},
  };
  for (const Panel& p : panels) {
    SCOPED_TRACE(p.name);
    PMemStream first(64), second(64);
    first.open();
    second.open();
    p.setAndSave(&first);
    const std::vector<unsigned char> bytes = bytesOf(first);
    ASSERT_FALSE(bytes.empty());
    first.seek(0);
    Counter n;
    // A load returns the version it read, and 0 when it refuses the stream.
    EXPECT_GE(p.load(&first, n), 1);
    EXPECT_EQ(first.tell(), first.getSize()) << "the load reads its whole block";
    EXPECT_EQ(n.calls, p.callsOnLoad);
    p.saveLoaded(&second);
    // Comparing bytes rather than getters also covers fields that have no getter in use here.
    EXPECT_EQ(bytesOf(second), bytes);
  }
  EXPECT_EQ(h2.getHue(), -33.0f);
  EXPECT_EQ(c2.rangeValues(ColorBalanceCorrection::kHighlights)[2], 0.1f * 11.0f - 0.5f);
  float lo, hi;
  l2.getViewRange(lo, hi);
  EXPECT_EQ(lo, -0.25f);
  EXPECT_EQ(hi, 1.75f);
}

// The stream is three blocks of 44 bytes, one per value, with the value at offset 8 of its block.
// The first word of the stream is the version, 3.
TEST(Corrections, ExposureStreamLayout) {
  PMemStream s(64);
  s.open();
  ExposureCorrection e;
  e.setExposure(1.5f);
  e.save(&s);
  const std::vector<unsigned char> b = bytesOf(s);
  ASSERT_EQ(b.size(), 3u * 44u);
  auto word = [&](size_t at) {
    std::uint32_t v;
    // Copying the bytes avoids reading the buffer through a pointer of another type; the value
    // comes out in the machine's own byte order.
    std::memcpy(&v, &b[at], 4);
    return v;
  };
  auto real = [&](size_t at) {
    float v;
    std::memcpy(&v, &b[at], 4);
    return v;
  };
  EXPECT_EQ(word(0), 3u);
  EXPECT_EQ(word(4), 1u);
  EXPECT_EQ(real(8), 1.5f);
  EXPECT_EQ(word(24), 1u);
  EXPECT_EQ(word(28), 0u);
  EXPECT_EQ(word(32), 5u);
  EXPECT_EQ(real(36), 0.0f);
  EXPECT_EQ(real(40), 1.0f);
  EXPECT_EQ(real(44 + 8), 0.0f);  // contrast second
  EXPECT_EQ(real(88 + 8), 1.0f);  // highlight burn last
}

TEST(Corrections, VersionZeroChangesNothingAndTellsNoOne) {
  Counter n;
  ExposureCorrection e;
  e.setHighlightBurn(0.5f);
  WhiteBalanceCorrection w;
  w.setTemperature(5000.0f);
  HueSatCorrection h;
  h.setHue(12.0f);
  ColorBalanceCorrection c;
  c.setComponent(1, 0.5f);
  LevelsModel l;
  l.setLevels(0.1f, 0.9f);
  // Attached after the setters, so that the count stays 0 unless a load tells someone.
  e.setListener(&n);
  w.setListener(&n);
  h.setListener(&n);
  c.setListener(&n);
  // An empty stream, a bare version 0, version 0 followed by four floats of 1.0 that must not be
  // taken over, and a version word cut after two bytes.
  const std::vector<std::vector<unsigned char>> streams = {
      {}, {0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0x80, 0x3f, 0, 0, 0x80, 0x3f, 0, 0, 0x80, 0x3f, 0, 0, 0x80, 0x3f}, {1, 0}};
  for (const auto& bytes : streams) {
    SCOPED_TRACE(bytes.size());
    // Builds a new stream for each panel, because a load moves the read position and the next
    // panel would start in the wrong place.
    auto run = [&](auto&& load) {
      PMemStream s(64);
      s.open();
      if (!bytes.empty()) fill(s, bytes);
      EXPECT_EQ(load(&s), 0);
    };
    run([&](PStream* s) { return e.load(s); });
    run([&](PStream* s) { return w.load(s); });
    run([&](PStream* s) { return h.load(s); });
    run([&](PStream* s) { return c.load(s); });
    run([&](PStream* s) { return l.load(s); });
  }
  EXPECT_EQ(n.calls, 0);
  EXPECT_EQ(e.getHighlightBurn(), 0.5f);
  EXPECT_EQ(w.getTemperature(), 5000.0f);
  EXPECT_EQ(h.getHue(), 12.0f);
  EXPECT_EQ(c.rangeValues(ColorBalanceCorrection::kAll)[1], 0.5f);
  float b, wp;
  l.getLevels(b, wp);
  EXPECT_EQ(b, 0.1f);
  EXPECT_EQ(wp, 0.9f);
}

TEST(Corrections, OlderExposurePresetsKeepWhatTheyDoNotHold) {
  // Version 2 holds exposure and contrast; version 1 the exposure alone.
  for (int version : {1, 2}) {
    SCOPED_TRACE(version);
    PMemStream s(64);
    s.open();
    ExposureCorrection source;
    source.setExposure(2.0f);
    source.setContrast(-0.5f);
    source.save(&s);
    std::vector<unsigned char> b = bytesOf(s);
    // The version is stored low byte first, so changing this byte alone turns 3 into 1 or 2.
    b[0] = static_cast<unsigned char>(version);
    // Each value fills 44 bytes and the burn comes last, so cutting at 88 drops the burn and
    // cutting at 44 drops the contrast as well.
    b.resize(version == 1 ? 44 : 88);
    PMemStream in(64);
    in.open();
    fill(in, b);
    ExposureCorrection e;
    // These differ from what the source saved, so a kept value can be told from a loaded one.
    e.setHighlightBurn(0.3f);
    e.setContrast(0.2f);
    EXPECT_EQ(e.load(&in), version);
    EXPECT_EQ(e.getExposure(), 2.0f);
    EXPECT_EQ(e.getContrast(), version == 2 ? -0.5f : 0.2f);
    EXPECT_EQ(e.getHighlightBurn(), 0.3f);
  }
}

TEST(Corrections, ColorBalancePresetWithoutSelectionStoresOnly) {
  PMemStream s(64);
  s.open();
  ColorBalanceCorrection source;
  source.setComponent(0, 0.75f);
  source.save(&s);
  s.seek(0);
  Counter n;
  ColorBalanceCorrection c;
  c.clearSelection();
  c.setListener(&n);
  EXPECT_EQ(c.load(&s), 1);
  // One notification, against four in the round trip, where a range is selected; the values are
  // stored all the same and the selection stays empty.
  EXPECT_EQ(n.calls, 1);
  EXPECT_EQ(c.rangeValues(ColorBalanceCorrection::kAll)[0], 0.75f);
  EXPECT_EQ(c.getRange(), -1);
}

}  // namespace
