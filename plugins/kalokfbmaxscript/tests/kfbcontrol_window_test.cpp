// kfbControl against the renderer's frame buffer with its real window: a
// keyword's effect is visible in the window's own state and its query
// answers what the window holds.
#include <functional>

#include "kfbtesting.h"
#include "kfbwnd/kfbwnd.h"
#include "krender/kalokfb.h"

namespace kfbtesting {
namespace {

class KfbControlWindow : public ScriptFixture {
 protected:
  void SetUp() override {
    ScriptFixture::SetUp();
    ASSERT_EQ(fb.createWindow(0), 1);
    w = fb.getWindow();
    ASSERT_NE(w, nullptr);
    renderer.access.kfb = &fb;
  }
  void TearDown() override {
    renderer.access.kfb = &kfb;
    ScriptFixture::TearDown();
  }
  KUtils::DefaultKaloKFB fb;
  KFBWnd* w = nullptr;
};

TEST_F(KfbControlWindow, KeywordsChangeTheWindowAndQueriesReadIt) {
  const struct {
    const char* set;
    const char* get;
    const char* answer;
    std::function<bool(KFBWnd&)> visible;
  } rows[] = {
      {"#setexposure 2", "#getexposure", "#(2.0)", [](KFBWnd& x) { return x.getExposure() == 2.0f; }},
      {"#setcontrast 0.5", "#getcontrast", "#(0.5)", [](KFBWnd& x) { return x.getContrast() == 0.5f; }},
      {"#setlevelsmax 0.75", "#getlevelsmax", "#(0.75)", [](KFBWnd& x) { return x.getLevelsWhite() == 0.75f; }},
      {"#setwhitebalanceval 5000", "#getwhitebalanceval", "#(5000.0)",
       [](KFBWnd& x) { return x.getWhiteBalanceTemperature() == 5000.0f && (x.displayFlags & kfbWhiteBalance); }},
      {"#exposure false", "#exposure", "#(0)", [](KFBWnd& x) { return !(x.displayFlags & kfbExposure); }},
      {"#icc true", "#srgb", "#(0)",
       [](KFBWnd& x) { return (x.displayFlags & kfbIcc) && !(x.displayFlags & kfbSRGB); }},
      {"#stamp true", "#stamp", "#(1)", [](KFBWnd& x) { return (x.displayFlags & kfbStampApplied) != 0; }},
      {"#levels true", "#levels", "#(1)",
       [](KFBWnd& x) { return x.correctionChain[kfbStepLevels] == x.getCorrectionStage(kfbStepLevels); }},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(kfbControl(r.set), "OK") << r.set;
    EXPECT_TRUE(r.visible(*w)) << r.set;
    EXPECT_EQ(kfbControl(r.get), r.answer) << r.get;
  }
  // The setters turned their correction on in the window's word.
  EXPECT_TRUE(w->displayFlags & kfbLevels);
}

}  // namespace
}  // namespace kfbtesting
