// The lens-effects panel in a window of the toolkit backend: its combo
// boxes hold their entries there too, and a record read back equals the
// one given.
#include <memory>

#include "fbwindow.h"
#include "kfbwnd/kfbwnd.h"
#include "kfbwnd/lenseffects.h"
#include "wxfixture.h"

namespace {

::testing::Environment* const display = WxTest::registerDisplay();

using FBTest::KeptWindow;
using WxTest::gui;
using WxTest::pumpUntil;

TEST(LensEffectsInToolkit, CombosHoldTheirEntriesAndARecordReadsBack) {
  ASSERT_NE(gui(), nullptr);
  auto window = std::make_unique<KeptWindow>();
  ASSERT_EQ(window->create(gui(), nullptr, "Kalo frame buffer", 0x27), 0);
  LensEffectsWnd* panel = window->getLensPanel();
  ASSERT_NE(panel, nullptr);
  for (LensEffectsWnd::Control c : {LensEffectsWnd::bloomMode, LensEffectsWnd::glareType, LensEffectsWnd::glareMode})
    EXPECT_EQ(panel->control(c)->controlCommand(7, 0, 0), 3) << c;
  KFBLensSettings r;
  r.bloomOn = r.glareOn = 1, r.glareType = 2, r.bloomMode = 1, r.glareMode = 2, r.glareImage = "glare.png";
  r.bloomShape = 150.0f, r.glareBlades = 8, r.glareMaterialId = 42;
  panel->setSettings(r);
  KFBLensSettings back;
  ASSERT_EQ(panel->getSettings(back), 1);
  EXPECT_EQ(back, r);
  window->destroyNative();
  pumpUntil([&] { return !window->getNativeWindow(); });
}

}  // namespace
