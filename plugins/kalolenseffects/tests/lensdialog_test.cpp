// The effect's rollout: which controls the switches enable (a table over
// the bloom and glare switches, the glare type, the obstacle and the mask
// check boxes), and the dialog itself: opened from the effect, its lists
// filled and read back, its controls following a click and a script.
#include <gtest/gtest.h>

#include <map>

#include "lensdialog.h"
#include "lenseffects.h"
#include "max/max.h"
#include "win32/driver.h"

namespace {

using namespace KaloLensEffects;

std::map<int, bool> statesOf(const LensDialogState& s) {
  std::map<int, bool> m;
  for (const auto& c : lensControlStates(s)) m[c.first] = c.second;
  return m;
}

TEST(LensDialog, ControlsFollowTheSwitches) {
  struct Case {
    const char* what;
    int bloom, glare, type, obstacle, bloomMask0, glareMask1;
    // weight slider, bloom mask intensity, glare bitmap, diffraction,
    // obstacle button, f-number, glare mask object id, glare mode list
    bool bloomWeight, bloomIntensity, glareBitmap, diffraction, obstacleButton, fNumber, glareObject, glareMode;
  } cases[] = {
      {"all off", 0, 0, 1, 1, 1, 1, false, false, false, false, false, false, false, false},
      {"bloom, its mask", 1, 0, 1, 0, 1, 0, true, true, false, false, false, false, false, false},
      {"bloom, mask box off", 1, 0, 1, 0, 0, 0, true, false, false, false, false, false, false, false},
      {"glare from an image", 0, 1, 0, 1, 0, 0, false, false, true, false, false, false, false, true},
      {"glare from the camera", 0, 1, 1, 0, 0, 1, false, false, false, true, false, false, true, true},
      {"with the obstacle", 0, 1, 1, 1, 0, 0, false, false, false, true, true, false, false, true},
      {"own camera parameters", 0, 1, 2, 0, 0, 0, false, false, false, true, false, true, false, true},
      {"mask box on, glare off", 0, 0, 2, 0, 0, 1, false, false, false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    LensDialogState s;
    s.bloom = c.bloom;
    s.glare = c.glare;
    s.type = c.type;
    s.useObstacle = c.obstacle;
    s.bloomMask[0] = c.bloomMask0;
    s.glareMask[1] = c.glareMask1;
    std::map<int, bool> m = statesOf(s);
    EXPECT_EQ(m[600], c.bloomWeight) << c.what;
    EXPECT_EQ(m[500], c.bloomWeight) << c.what;
    EXPECT_EQ(m[1787], c.bloomIntensity) << c.what;
    EXPECT_EQ(m[1743], c.glareBitmap) << c.what;
    EXPECT_EQ(m[1758], c.diffraction) << c.what;
    EXPECT_EQ(m[1754], c.obstacleButton) << c.what;
    EXPECT_EQ(m[1018], c.fNumber) << c.what;
    EXPECT_EQ(m[1780], c.glareObject) << c.what;
    EXPECT_EQ(m[1753], c.glareMode) << c.what;
    EXPECT_EQ(m.count(800) + m.count(801), 0u) << "the On boxes are always there";
  }
}

struct Rollout : ::testing::Test {
  Rollout() {
    effect = static_cast<KaloLensEffectsMax*>(static_cast<Animatable*>(lensEffectsClassDesc()->Create(FALSE)));
    pb = effect->GetParamBlock(0);
  }
  ~Rollout() override {
    if (dlg) dlg->DeleteThis();
    effect->DeleteMe();
  }
  HWND item(int id) { return GetDlgItem(static_cast<LensEffectsParamDlg*>(dlg)->getMap()->GetHWnd(), id); }
  KaloLensEffectsMax* effect;
  IParamBlock2* pb;
  SFXParamDlg* dlg = nullptr;
};

TEST_F(Rollout, OpensFromTheEffectAndFollowsClicksAndScripts) {
  dlg = effect->CreateParamDialog(nullptr);
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(dlg->GetThing(), effect);
  ASSERT_NE(item(801), nullptr);
  // Defaults: both off, everything but the switches disabled.
  EXPECT_TRUE(IsWindowEnabled(item(801)));
  EXPECT_FALSE(IsWindowEnabled(item(500)));
  EXPECT_FALSE(IsWindowEnabled(item(1750)));
  // The user turns bloom on: its controls come on, the mask values stay
  // off until their box is ticked.
  win32::Click(item(801));
  EXPECT_EQ(pb->GetInt(kBloomOn, 0), 1);
  EXPECT_TRUE(IsWindowEnabled(item(500)));
  EXPECT_TRUE(IsWindowEnabled(item(1751)));
  EXPECT_FALSE(IsWindowEnabled(item(1787)));
  win32::Click(item(1784));
  EXPECT_TRUE(IsWindowEnabled(item(1787)));
  // A script turns glare on with its own camera parameters.
  pb->SetValue(kGlareOn, 0, TRUE);
  pb->SetValue(kGlareType, 0, 2);
  EXPECT_TRUE(IsWindowEnabled(item(1018)));
  EXPECT_FALSE(IsWindowEnabled(item(1743)));
  EXPECT_EQ(SendMessageW(item(1750), CB_GETCURSEL, 0, 0), 2) << "the list shows the script's type";
  // The lists hold their three entries; a pick sets the parameter.
  EXPECT_EQ(SendMessageW(item(1751), CB_GETCOUNT, 0, 0), 3);
  EXPECT_EQ(SendMessageW(item(1750), CB_GETCOUNT, 0, 0), 3);
  win32::PickComboEntry(item(1750), 0);
  EXPECT_EQ(pb->GetInt(kGlareType, 0), 0);
  EXPECT_TRUE(IsWindowEnabled(item(1743)));
  EXPECT_FALSE(IsWindowEnabled(item(1018)));
  win32::PickComboEntry(item(1753), 2);
  EXPECT_EQ(pb->GetInt(kGlareBuffer, 0), 2);
}

TEST_F(Rollout, PointedAtAnotherEffect) {
  dlg = effect->CreateParamDialog(nullptr);
  ASSERT_NE(dlg, nullptr);
  auto* other = static_cast<KaloLensEffectsMax*>(static_cast<Animatable*>(lensEffectsClassDesc()->Create(FALSE)));
  other->GetParamBlock(0)->SetValue(kBloomOn, 0, TRUE);
  dlg->SetThing(other);
  EXPECT_EQ(dlg->GetThing(), other);
  EXPECT_TRUE(IsWindowEnabled(item(500))) << "the other effect's bloom is on";
  dlg->DeleteThis();
  dlg = nullptr;
  other->DeleteMe();
}

}  // namespace
