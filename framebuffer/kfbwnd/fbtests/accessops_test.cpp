// The correction access operations: their defaults without panels, and
// presets and resets reaching the rollout of their kind.
#include <string>
#include <vector>

#include "imagefiles.h"
#include "kfbcorrections/ccwnd.h"
#include "kfbcorrections/panels.h"
#include "windowfixture.h"

namespace {

// The window is constructed but never opened, so no correction panel exists behind the operations.
// Numeric getters must then give a fixed default, loads and saves must return 0, and caller
// buffers must stay as they were.
TEST(AccessOperations, WithoutPanelsEveryGetterAnswersItsDefault) {
  FBLife::KeptWindow w;
  EXPECT_EQ(w.getExposure(), 0.0f);
  EXPECT_EQ(w.getContrast(), 0.0f);
  EXPECT_EQ(w.getLevelsBlack(), 0.0f);
  EXPECT_EQ(w.getLevelsWhite(), 1.0f);
  EXPECT_EQ(w.getWhiteBalanceTemperature(), 0.0f);
  float h = 9, s = 9, l = 9;
  // The outputs start at 9, so a getter that left them alone would be noticed.
  w.getHSL(h, s, l);
  EXPECT_EQ(h + s + l, 0.0f);
  char buffer[16] = "kept";
  EXPECT_EQ(w.getLutFileName(buffer, 16), 0);
  EXPECT_EQ(w.getIccProfilePath(buffer, 16), 0);
  EXPECT_EQ(w.getOcioConfigPath(buffer, 16), 0);
  EXPECT_EQ(w.getBackgroundImagePath(buffer, 16), 0);
  // The text set before the four path getters survives them: a result of 0 comes with an untouched
  // buffer, not an emptied one.
  EXPECT_STREQ(buffer, "kept");
  EXPECT_EQ(w.loadLutFile("/nonexistent.cube"), 0);
  EXPECT_EQ(w.loadIccProfile("/nonexistent.icc"), 0);
  EXPECT_EQ(w.setBackgroundImagePath("/x.png"), 0);
  EXPECT_EQ(w.getLutLogSpace(), 0);
  EXPECT_EQ(w.getIccBlackPointCompensation(), 0);
  // -1 stands for no selection, since 0 is the index of a real intent when the panels exist.
  EXPECT_EQ(w.getIccIntent(), -1);
  EXPECT_EQ(w.getBackgroundAsForeground(), 0);
  EXPECT_EQ(w.loadCorrections("/x"), 0);
  EXPECT_EQ(w.saveCorrections("/x"), 0);
  EXPECT_EQ(w.loadCorrectionPreset(0, "/x"), 0);
  EXPECT_EQ(w.saveCorrectionPreset(0, "/x"), 0);
  // Setters and resets change nothing and do not fail.
  w.setExposure(3.0f);
  w.setLevelsWhite(0.5f);
  w.resetCorrection(0, 0, 0);
  EXPECT_EQ(w.getExposure(), 0.0f);
  // The OCIO, colour-balance and levels-button operations.
  std::vector<std::string> names = {"stale"};
  EXPECT_EQ(w.getOcioInputColorSpaceNames(names), 0);
  // The list getters clear the vector even when they have nothing to put in it, which the stale
  // entry proves. It is put back before each call for that reason.
  EXPECT_TRUE(names.empty());
  names = {"stale"};
  EXPECT_EQ(w.getOcioDisplayNames(names), 0);
  EXPECT_TRUE(names.empty());
  names = {"stale"};
  EXPECT_EQ(w.getOcioViewNames(names), 0);
  EXPECT_TRUE(names.empty());
  names = {"stale"};
  EXPECT_EQ(w.getIccIntentNames(names), 0);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(w.getOcioInputColorSpaceIndex(), -1);
  EXPECT_EQ(w.getOcioDisplayIndex(), -1);
  EXPECT_EQ(w.getOcioViewIndex(), -1);
  EXPECT_EQ(w.setOcioInputColorSpace("raw"), 0);
  EXPECT_EQ(w.setOcioDisplayDevice("sRGB"), 0);
  EXPECT_EQ(w.setOcioViewTransform("Raw"), 0);
  EXPECT_EQ(w.setOcioConfigPath("/x.ocio"), 0);
  char name[512] = "kept";
  // These three getters take no buffer length, so the caller has to bring enough room.
  w.getOcioInputColorSpace(name);
  w.getOcioDisplayDevice(name);
  w.getOcioViewTransform(name);
  EXPECT_STREQ(name, "kept");
  w.selectColorBalanceRange(2, 0, 0);
  EXPECT_EQ(w.getColorBalanceRange(0, 0), -1);
  float balance[3] = {9, 9, 9};
  w.setColorBalance(1, 2, 3, 0, 0);
  w.getColorBalance(balance, 0);
  EXPECT_EQ(balance[0] + balance[1] + balance[2], 0.0f);
  w.pressLevelsButton(151, 0, 0);
  EXPECT_EQ(w.getLevelsButtonState(151), 0);
  // Without the corrections toolbar the stereo query leaves its outputs.
  int state = 7, mode = 7;
  w.getStereoMode(state, mode);
  // Both variables were set to 7, so the sum of 14 stands for two outputs left alone.
  EXPECT_EQ(state + mode, 14);
}

// Runs each test on an opened window, with a folder for the files it writes. The test framework
// builds a new fixture per test, so no correction value carries over from one to the next.
class Access : public FBLife::WindowFixture {
 protected:
  void SetUp() override {
    // A fatal failure inside the base SetUp only leaves that function. The macro makes this one
    // return as well, before open() would work on a half-built fixture.
    ASSERT_NO_FATAL_FAILURE(WindowFixture::SetUp());
    open();
  }
  FBFiles::Folder dir;
};

TEST_F(Access, ColourBalanceIsPerRangeAndOcioSelectionsStayInTheLists) {
  window->selectColorBalanceRange(1, 0, 0);
  window->setColorBalance(0.5f, -0.5f, 0.25f, 0, 0);
  window->selectColorBalanceRange(3, 0, 0);
  EXPECT_EQ(window->getColorBalanceRange(0, 0), 3);
  float v[3] = {9, 9, 9};
  window->getColorBalance(v, 0);
  // Range 3 was never given values. If the ranges shared one set, the sum here would be 0.5 - 0.5
  // + 0.25 = 0.25.
  EXPECT_EQ(v[0] + v[1] + v[2], 0.0f);
  window->selectColorBalanceRange(1, 0, 0);
  window->getColorBalance(v, 0);
  EXPECT_EQ(v[0], 0.5f);
  EXPECT_EQ(v[1], -0.5f);
  EXPECT_EQ(v[2], 0.25f);
  // A range outside 0..3 keeps the one selected.
  window->selectColorBalanceRange(4, 0, 0);
  EXPECT_EQ(window->getColorBalanceRange(0, 0), 1);
  // The reset clears every range and selects "All".
  window->resetCorrection(kPanelColorBalance, 0, 0);
  EXPECT_EQ(window->getColorBalanceRange(0, 0), 0);
  window->selectColorBalanceRange(1, 0, 0);
  window->getColorBalance(v, 0);
  EXPECT_EQ(v[0], 0.0f);

  std::vector<std::string> intents;
  // The result is not the number of names: it is 0 here while the list receives four.
  EXPECT_EQ(window->getIccIntentNames(intents), 0);
  ASSERT_EQ(intents.size(), 4u);
  EXPECT_EQ(intents[1], "Relative colorimetric");
  // An index beyond the lists changes no selection.
  std::vector<std::string> spaces;
  const int before = window->getOcioInputColorSpaceIndex();
  window->getOcioInputColorSpaceNames(spaces);
  // The size is the first index past the end and -1 lies just below the start, so both edges are
  // tried. The selection is compared with the one found before, because the test does not fix
  // which space is selected at the start.
  window->selectOcioInputColorSpaceIndex(int(spaces.size()));
  window->selectOcioInputColorSpaceIndex(-1);
  EXPECT_EQ(window->getOcioInputColorSpaceIndex(), before);
  EXPECT_EQ(window->setOcioInputColorSpace("no such space"), 0);
  EXPECT_EQ(window->getOcioInputColorSpaceIndex(), before);
}

TEST_F(Access, TheLevelsHistogramButtonsAreTheRolloutsOwn) {
  window->pressLevelsButton(152, 0, 0);
  // Only the button pressed with state 0 goes off, and 151 keeps its 1. Pressing 150 with state 1
  // afterwards brings 152 back to 1.
  EXPECT_EQ(window->getLevelsButtonState(152), 0);
  EXPECT_EQ(window->getLevelsButtonState(151), 1);
  window->pressLevelsButton(150, 1, 0);
  EXPECT_EQ(window->getLevelsButtonState(152), 1);
}

TEST_F(Access, ValuesReachTheirRollouts) {
  KFBCorrections::CCWnd* cc = window->getCorrectionsWindow();
  ASSERT_NE(cc, nullptr);
  window->setExposure(2.0f);
  EXPECT_EQ(window->getExposure(), 2.0f);
  // Reading the panel directly shows that the value reached it, rather than a copy held by the
  // window. The numbers in this test are exact in binary floating point, so plain equality is
  // enough.
  EXPECT_EQ(cc->exposurePanel()->getExposure(), 2.0f);
  window->setContrast(0.25f);
  EXPECT_EQ(window->getContrast(), 0.25f);
  window->setLevelsBlack(0.125f);
  window->setLevelsWhite(0.75f);
  EXPECT_EQ(window->getLevelsBlack(), 0.125f);
  EXPECT_EQ(window->getLevelsWhite(), 0.75f);
  window->setWhiteBalanceTemperature(5000.0f);
  EXPECT_EQ(window->getWhiteBalanceTemperature(), 5000.0f);
  window->setHSL(30.0f, 0.5f, -0.25f);
  float h = 0, s = 0, l = 0;
  window->getHSL(h, s, l);
  EXPECT_EQ(h, 30.0f);
  EXPECT_EQ(s, 0.5f);
  EXPECT_EQ(l, -0.25f);
  window->setIccIntent(2);
  EXPECT_EQ(window->getIccIntent(), 2);
  window->setLutLogSpace(1);
  EXPECT_EQ(window->getLutLogSpace(), 1);
  window->setBackgroundAsForeground(1);
  EXPECT_EQ(window->getBackgroundAsForeground(), 1);
}

TEST_F(Access, PresetsAndResetsReachTheRolloutOfTheirKind) {
  window->setExposure(1.5f);
  window->setWhiteBalanceTemperature(4000.0f);
  const std::string preset = dir.file("exposure.kccexp");
  // The preset has to be saved while the exposure is still 1.5, because the resets below wipe that
  // value and the later load must bring it back.
  ASSERT_NE(window->saveCorrectionPreset(kPanelExposure, preset.c_str()), 0);
  // A reset of one kind leaves the others.
  window->resetCorrection(kPanelExposure, 0, 0);
  EXPECT_EQ(window->getExposure(), 0.0f);
  EXPECT_EQ(window->getWhiteBalanceTemperature(), 4000.0f);
  window->resetCorrection(kPanelWhiteBalance, 0, 0);
  // The neutral temperature with panels is 6500, unlike the 0 that the getter answers without
  // them.
  EXPECT_EQ(window->getWhiteBalanceTemperature(), 6500.0f);
  // Kind 10 resets nothing.
  window->setExposure(0.5f);
  window->resetCorrection(10, 0, 0);
  EXPECT_EQ(window->getExposure(), 0.5f);
  // The preset comes back into the exposure rollout only.
  window->setWhiteBalanceTemperature(3000.0f);
  // The temperature was moved to 3000 after the preset was saved at 4000, so a preset that also
  // carried the white balance would show up as 4000 below.
  ASSERT_NE(window->loadCorrectionPreset(kPanelExposure, preset.c_str()), 0);
  EXPECT_EQ(window->getExposure(), 1.5f);
  EXPECT_EQ(window->getWhiteBalanceTemperature(), 3000.0f);
  // A missing preset changes nothing.
  EXPECT_EQ(window->loadCorrectionPreset(kPanelExposure, dir.file("none.kccexp").c_str()), 0);
  EXPECT_EQ(window->getExposure(), 1.5f);
}

TEST_F(Access, CurveFilesOpenOnlyWhatExists) {
  const std::string missing = dir.file("none.bcurve");
  EXPECT_EQ(window->loadCurveFile(missing.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(missing));  // never made by a load
  // A file without curve data opens but loads nothing: 0 with the reason,
  // the curves kept.
  const std::string empty = dir.file("empty.bcurve");
  FBFiles::writeBytes(empty, {});
  // An empty file gives the same 0 as a missing one, so the reason has to be read from
  // getLoadError.
  EXPECT_EQ(window->loadCurveFile(empty.c_str()), 0);
  EXPECT_NE(window->getLoadError().find("not a curve file"), std::string::npos) << window->getLoadError();
  // Saved and read back whole; a save into a missing folder fails.
  const std::string saved = dir.file("saved.bcurve");
  ASSERT_EQ(window->saveCurveFile(saved.c_str()), 1);
  EXPECT_GT(std::filesystem::file_size(saved), 0u);
  // Loading the file just written ties the two directions together: the loader must accept what
  // the saver produces, where it rejected the empty file above.
  EXPECT_EQ(window->loadCurveFile(saved.c_str()), 1);
  EXPECT_EQ(window->saveCurveFile(dir.file("no/such/folder.bcurve").c_str()), 0);
  // A null path counts as a failed load and must not be dereferenced.
  EXPECT_EQ(window->loadCurveFile(nullptr), 0);
}

}  // namespace
