// The colour texture: the cached colour in both modes, the multiplier and
// the colour gamma, the swatch's gamma round trip, the shared gamma chunk
// and the refresh on the host's notification.
#include <gtest/gtest.h>

#include <cmath>

#include "colortex.h"
#include "max/core/interface.h"
#include "max/core/notify.h"
#include "max/io/isave.h"
#include "max/render/gamma.h"
#include "max/shading/testshadecontext.h"
#include "max/shading/viewportshading.h"

namespace {

using namespace KaloColorTex;

// Each test gets a fresh texture and its block 0. TearDown deletes the texture with DeleteMe, so a
// test frees just the extra textures it makes itself.
class ColorTex : public ::testing::Test {
 protected:
  void SetUp() override {
    tex = new KaloColor();
    pb = tex->GetParamBlockByID(0);
    ASSERT_NE(pb, nullptr);
    // The gamma mode and value are globals that outlive the texture, and tests below overwrite
    // them; without this reset a result would depend on the order of the tests.
    gammaModeGlobal = 0;
    gammaValueGlobal = 2.2f;
  }
  void TearDown() override { tex->DeleteMe(); }
  // Update must come before EvalColor, because the colour is evaluated from what the last update
  // cached. The time is 0 and the interval starts as FOREVER, so nothing carries over from an
  // earlier call.
  AColor eval() {
    Interval v = FOREVER;
    tex->Update(0, v);
    TestShadeContext sc;
    return tex->EvalColor(sc);
  }
  KaloColor* tex = nullptr;
  IParamBlock2* pb = nullptr;
};

TEST_F(ColorTex, NewTextureIsMidGreyUnderAnyShadeContext) {
  const AColor c = eval();
  EXPECT_EQ(c, AColor(0.5f, 0.5f, 0.5f, 1.0f));
  TestShadeContext sc;
  EXPECT_FLOAT_EQ(tex->EvalMono(sc), 0.5f);
  EXPECT_EQ(tex->EvalNormalPerturb(sc), Point3(0, 0, 0));
  EXPECT_EQ(tex->ClassID(), Class_ID(0x58f82b74, 0x73b75d7f));
  EXPECT_EQ(tex->NumRefs(), 2);
  EXPECT_EQ(tex->SubAnimName(0), MSTR(u"Parameters"));
  EXPECT_EQ(tex->SubAnimName(1), MSTR(u"Gamma correction"));
  // The texture has two named sub-animations, 0 and 1; an index past them gets this placeholder.
  EXPECT_EQ(tex->SubAnimName(2), MSTR(u"???"));
}

// Pins the order of the two steps: red is (0.2 * 2)^2 = 0.16, whereas gamma before the multiplier
// would give 0.2^2 * 2 = 0.08. Blue, (0.8 * 2)^2 = 2.56, shows that results above 1 are not
// clamped.
TEST_F(ColorTex, MultiplierThenGammaOnTypedColour) {
  pb->SetValue(kRed, 0, 0.2f);
  pb->SetValue(kGreen, 0, 0.4f);
  pb->SetValue(kBlue, 0, 0.8f);
  pb->SetValue(kRgbMultiplier, 0, 2.0f);
  pb->SetValue(kColorGamma, 0, 2.0f);
  pb->SetValue(kAlpha, 0, 0.75f);
  const AColor c = eval();
  EXPECT_NEAR(c.r, 0.16f, 1e-6f);
  EXPECT_NEAR(c.g, 0.64f, 1e-6f);
  EXPECT_NEAR(c.b, 2.56f, 1e-6f);
  EXPECT_EQ(c.a, 0.75f);  // alpha is not raised
}

TEST_F(ColorTex, TemperatureColoursNormalisedToTheirLargestComponent) {
  struct Case {
    float kelvin;
    Color want;
    float tol;
  };
  // The largest component is 1 in each row: red for the warm 3000, blue for the cold 10000, all
  // three at 6500. White is checked to 1e-5, the other two to 0.01 because their wanted values are
  // rounded.
  const Case cases[] = {
      {6500.0f, Color(1.0f, 1.0f, 1.0f), 1e-5f},
      {3000.0f, Color(1.0f, 0.485f, 0.150f), 0.01f},
      {10000.0f, Color(0.593f, 0.741f, 1.0f), 0.01f},
  };
  pb->SetValue(kColorMode, 0, 1);
  pb->SetValue(kAlpha, 0, 0.5f);
  for (const Case& k : cases) {
    pb->SetValue(kTemperature, 0, k.kelvin);
    const AColor c = eval();
    EXPECT_NEAR(c.r, k.want.r, k.tol) << k.kelvin;
    EXPECT_NEAR(c.g, k.want.g, k.tol) << k.kelvin;
    EXPECT_NEAR(c.b, k.want.b, k.tol) << k.kelvin;
    EXPECT_EQ(c.a, 0.5f) << k.kelvin;  // alpha from `alpha` in both modes
  }
}

TEST_F(ColorTex, TemperatureModeShowsAndKeepsTheTemperatureColour) {
  pb->SetValue(kColorMode, 0, 1);
  pb->SetValue(kTemperature, 0, 3000.0f);
  const Color k = KaloColor::temperatureColor(3000.0f);
  EXPECT_FLOAT_EQ(pb->GetFloat(kGreen, 0), k.g);  // the spinner shows it
  // Back in colour mode the temperature no longer drives the colour, so what eval() returns must
  // come from the stored red, green and blue.
  pb->SetValue(kColorMode, 0, 0);
  // The temperature change wrote red, green and blue: colour mode keeps them.
  const AColor c = eval();
  EXPECT_FLOAT_EQ(c.g, k.g);
  EXPECT_FLOAT_EQ(c.b, k.b);
}

TEST_F(ColorTex, ColourGammaIsReadAtTimeZeroOnly) {
  pb->SetValue(kColorGamma, 0, 2.0f);
  Interval v = FOREVER;
  // An update at a time other than 0 must still apply the gamma set at time 0: 0.5^2 = 0.25.
  tex->Update(4800, v);
  TestShadeContext sc;
  EXPECT_NEAR(tex->EvalColor(sc).r, 0.25f, 1e-6f);
  EXPECT_TRUE(v.InInterval(0));  // gamma read does not narrow
  // Validity caching: a change empties it, the next update reads again.
  pb->SetValue(kRed, 0, 1.0f);
  // 1 raised to any gamma stays 1, so this checks that the new red was read, not the gamma step.
  EXPECT_FLOAT_EQ(eval().r, 1.0f);
  EXPECT_FLOAT_EQ(tex->viewportColor(0).r, 1.0f);
}

TEST_F(ColorTex, SwatchEncodesWithSwatchGammaAndDecodesPickedColour) {
  IParamBlock2* g = tex->GetParamBlockByID(1);
  ASSERT_NE(g, nullptr);
  g->SetValue(kGammaCorrection, 0, 1);
  g->SetValue(kGammaValue, 0, 2.2f);
  EXPECT_EQ(gammaModeGlobal, 1);  // the block keeps nothing itself
  EXPECT_FLOAT_EQ(gammaValueGlobal, 2.2f);
  pb->SetValue(kRed, 0, 0.5f);
  // Reading the swatch raises to 1 / 2.2, so red 0.5 shows as about 0.73. Writing it raises to
  // 2.2, so a picked 0.73 is stored as about 0.5.
  EXPECT_NEAR(pb->GetColor(kColor, 0).r, std::pow(0.5f, 1.0f / 2.2f), 1e-6f);
  pb->SetValue(kColor, 0, Color(0.73f, 0.73f, 0.73f));
  EXPECT_NEAR(pb->GetFloat(kRed, 0), std::pow(0.73f, 2.2f), 1e-6f);
  // Host mode: the display gamma only while the host's own correction is off.
  g->SetValue(kGammaCorrection, 0, 2);
  gammaMgr.Enable(FALSE);
  EXPECT_FLOAT_EQ(tex->swatchGamma(0), gammaMgr.GetDisplayGamma());
  gammaMgr.Enable(TRUE);
  EXPECT_FLOAT_EQ(tex->swatchGamma(0), 1.0f);
  // The manager is global too and SetUp does not reset it, so the correction must not stay on for
  // later tests.
  gammaMgr.Enable(FALSE);
}

TEST_F(ColorTex, GammaChunkSavesAndTruncatedChunkKeepsResetValues) {
  gammaModeGlobal = 1;
  gammaValueGlobal = 1.8f;
  MemorySave save;
  ASSERT_EQ(tex->Save(&save), IO_OK);
  // Other values go in between saving and loading, so 1 and 1.8 can come back only from the
  // stream.
  gammaModeGlobal = 2;
  gammaValueGlobal = 3.0f;
  MemoryLoad load(save.Bytes().data(), save.Bytes().size());
  ASSERT_EQ(tex->Load(&load), IO_OK);
  EXPECT_EQ(gammaModeGlobal, 1);
  EXPECT_FLOAT_EQ(gammaValueGlobal, 1.8f);

  // A chunk 0x5000 with only the mode: the value keeps its reset 2.2.
  MemorySave cut;
  cut.BeginChunk(kChunkGamma);
  ULONG nb = 0;
  const int mode = 2;
  // Four bytes fill the mode and end the chunk before the gamma value.
  cut.Write(&mode, 4, &nb);
  cut.EndChunk();
  MemoryLoad cutLoad(cut.Bytes().data(), cut.Bytes().size());
  // The globals hold 1 and 1.8 at this point. Finding 2.2 afterwards therefore shows that loading
  // resets the value first and does not just leave the old one in place.
  tex->Load(&cutLoad);
  EXPECT_EQ(gammaModeGlobal, 2);
  EXPECT_FLOAT_EQ(gammaValueGlobal, 2.2f);
}

TEST_F(ColorTex, RefreshNotificationRebuildsTemperatureColour) {
  pb->SetValue(kColorMode, 0, 1);
  pb->SetValue(kTemperature, 0, 6500.0f);
  // Fills the cache so that its interval holds time 0; otherwise the check after the broadcast
  // would pass on an interval that was empty all along.
  eval();
  EXPECT_TRUE(tex->ivalid.InInterval(0));
  BroadcastNotification(kNotifyColourRefresh);
  // No update runs after the broadcast, so the notification alone has emptied the interval.
  EXPECT_FALSE(tex->ivalid.InInterval(0));
}

TEST_F(ColorTex, CloneCopiesValues) {
  pb->SetValue(kRed, 0, 0.1f);
  auto* c = static_cast<KaloColor*>(CloneRefHierarchy(tex));
  Interval v = FOREVER;
  // The clone is updated on its own before it is evaluated, since the original's update does not
  // fill the clone's cache.
  c->Update(0, v);
  TestShadeContext sc;
  EXPECT_FLOAT_EQ(c->EvalColor(sc).r, 0.1f);
  c->DeleteMe();
}

}  // namespace

namespace {

TEST_F(ColorTex, ViewportShaderAndItsColourParameter) {
  using namespace MaxSDK::Graphics;
  auto* creator = static_cast<IShaderManagerCreator*>(GetCOREInterface(ISHADER_MANAGER_CREATOR_INTERFACE_ID));
  ASSERT_NE(creator, nullptr);
  // Taken before the first request for the manager, because that request creates it and raises the
  // count by one.
  const int live = creator->LiveCount();
  auto* m = static_cast<IShaderManager*>(tex->GetInterface(ISHADER_MANAGER_INTERFACE_ID));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(tex->GetInterface(ISHADER_MANAGER_INTERFACE_ID), m);  // made once
  EXPECT_EQ(m->className, MSTR(u"KaloColor"));
  EXPECT_EQ(m->kind, 0);
  const std::u16string file = m->shaderFile.data();
  // Compares the last 51 characters, the length of the expected ending, so the directory in front
  // may differ.
  EXPECT_EQ(file.substr(file.size() - 51), u"/NVIDIA/shaders_3rdparty/metaSL/XMSL/kalocolor.xmsl");
  EXPECT_EQ(creator->LiveCount(), live + 1);
  // The viewport's colour has no colour gamma.
  pb->SetValue(kRed, 0, 0.5f);
  pb->SetValue(kColorGamma, 0, 2.0f);
  float v[4] = {0, 0, 0, 0};
  EXPECT_TRUE(tex->GetParameterValue(0, "color", v, 4));
  // The stored 0.5 comes back as it is; with the colour gamma of 2 applied it would be 0.25.
  EXPECT_EQ(v[0], 0.5f);
  EXPECT_EQ(v[3], 1.0f);
  // A colour needs room for its components, so a count of 1 is refused; so is the parameter name
  // "alpha", even with room for four.
  EXPECT_FALSE(tex->GetParameterValue(0, "color", v, 1));
  EXPECT_FALSE(tex->GetParameterValue(0, "alpha", v, 4));
  KaloColor* other = new KaloColor();
  other->GetInterface(ISHADER_MANAGER_INTERFACE_ID);
  other->DeleteMe();  // its manager goes with it
  // While both textures had managers the count stood at live + 2; deleting the second leaves the
  // one that belongs to `tex`.
  EXPECT_EQ(creator->LiveCount(), live + 1);
}

}  // namespace
