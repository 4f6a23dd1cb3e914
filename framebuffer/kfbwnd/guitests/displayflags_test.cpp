// The view-options word in a real window: the chain's slots, the buttons
// and their icons, the stamp's alignment, the docking frames, the outer
// size, hiding and showing, and the answers before the window exists.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fbwindow.h"
#include "kfbcorrections/ccwnd.h"
#include "kfbwidgets/toolbar.h"
#include "kutils/colcor.h"
#include "qxgui/guimetrics.h"
#include "wxfixture.h"

namespace {

::testing::Environment* const display = WxTest::registerDisplay();

using FBTest::CoreImage;
using FBTest::KeptWindow;
using WxTest::gui;
using WxTest::pump;
using WxTest::pumpUntil;

// A stage that scales every value (so its place in the chain shows in the
// picture).
struct Scale : ColCor {
  // A factor of 1 leaves colours as they are, so the fixture can fill the whole chain with neutral
  // stages and a test changes k just for the stages it wants to see.
  float k = 1.0f;
  explicit Scale(float s) : k(s) {}
  int apply(float* rgb, const float*, int count, int, int, int) override {
    for (int i = 0; i < count * 3; ++i) rgb[i] *= k;
    return -1;
  }
};

// The tests hold these as locals and end them with destroyNative themselves. The empty onDetached
// keeps the base's reaction to losing the native window away from an object that lives on the
// stack.
struct KeptChild : QX_GUI::GenWnd {
  void onDetached() override {}
};

// Overrides onDetached for the same reason as KeptChild: a frame is a local of the test. The
// content and target passed in belong to the caller and are declared before the frame.
struct KeptFrame : QX_GUI::Dockable {
  KeptFrame(GUIHandler* h, GenWnd* content, GenWnd* target) : Dockable(h, content, target, "Panel", 200, 150) {}
  void onDetached() override {}
};

// Buttons 300 to 315 with their icon counts (301, 310, 311 two icons, 314
// three).
void correctionButtons(ToolBar& t) {
  // Entry i is the icon count of button 300 + i, and the final 0 ends the list. Entry 1 is 2, so
  // button 301 has two icons; entry 14 is 3, for button 314. The counts add up to 21, which is
  // where the strip width of 21 icons comes from, so a changed count needs a changed strip.
  const char layout[] = {1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 1, 1, 3, 1, 0};
  // 21 icons of 4 x 4 pixels at 4 bytes each. Being static, the buffer stays valid after the
  // function returns, while the toolbars go on living in the tests.
  static std::vector<unsigned char> strip(21 * 4 * 4 * 4, 255);
  t.setButtons(nullptr, layout, 20, 300, strip.data(), 21 * 4, 4, nullptr, false);
}

// SetUp prepares a window with a neutral stage for each step and three toolbars, but creates no
// native window; a test that needs one calls open(). Tests that skip open() therefore check what
// the word does to the chain and the buttons alone.
class DisplayFlags : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(gui(), nullptr);
    window = std::make_unique<KeptWindow>();
    for (int s = 0; s < kfbChainSteps; ++s) {
      // Ownership stays in stages; the window gets a plain pointer. Index and step are the same
      // number, so stages[kfbStepExposure] is the object expected in the exposure slot.
      stages.push_back(std::make_unique<Scale>(1.0f));
      window->setCorrectionStage(s, stages.back().get());
    }
    correctionButtons(corrections);
    // Buttons 500 to 503 with 1, 1, 3 and 2 icons, 7 together: 502 takes the three horizontal
    // alignments and 503 the two vertical ones.
    const char stampLayout[] = {1, 1, 3, 2, 0};
    static std::vector<unsigned char> strip(7 * 4 * 4 * 4, 255);
    stampBar.setButtons(nullptr, stampLayout, 20, 500, strip.data(), 7 * 4, 4, nullptr, false);
    const char mainLayout[] = {1, 1, 0};
    // Buttons 210 and 211 reuse the stamp strip. Their two icons need 8 pixels of width, which the
    // 28-pixel strip's buffer more than covers.
    mainBar.setButtons(nullptr, mainLayout, 20, 210, strip.data(), 8, 4, nullptr, false);
    window->attachCorrectionsToolbar(&corrections);
    window->attachStampToolbar(&stampBar);
    window->attachMainToolbar(&mainBar);
  }
  // Runs the first show as well as the creation, so a word or saved record meant to act at that
  // show must be set before this call. The ASSERT inside leaves just this helper, not the calling
  // test.
  void open(KFBCore* core = nullptr) {
    ASSERT_EQ(window->create(gui(), core, "Kalo frame buffer", 300, 40, 240, 180), 0);
    window->show(0);
    pump(20);
  }
  // One test also calls this by hand halfway through, so it has to cope with a window that was
  // never created natively and with a pointer that is already null. The native window may outlast
  // destroyNative for a while, hence the wait before the object is deleted.
  void TearDown() override {
    if (window && window->getNativeWindow()) {
      window->setCore(nullptr);
      window->destroyNative();
      pumpUntil([this] { return !window->getNativeWindow(); });
    }
    // The window holds plain pointers to the stages and toolbars. Left to the members' own order
    // it would be destroyed last, after them; resetting it here makes it go first.
    window.reset();
  }
  // Gives null for an empty slot and also for a step beyond the chain's end, so a test that needs
  // to tell the two apart checks the chain's size first.
  ColCor* slot(int step) const {
    return std::size_t(step) < window->correctionChain.size() ? window->correctionChain[std::size_t(step)] : nullptr;
  }
  std::unique_ptr<KeptWindow> window;
  std::vector<std::unique_ptr<Scale>> stages;
  ToolBar corrections, stampBar, mainBar;
};

// The cases run one after another on the same window, so each also checks that the slots of the
// case before are emptied. LUT with OCIO, and sRGB with ICC, exclude each other: with both bits of
// a pair set, neither stage goes in, while a bit outside the pair, such as exposure, still works.
TEST_F(DisplayFlags, EachOptionPutsItsStageInItsSlotAndTheExclusivePairsNeither) {
  struct Case {
    const char* name;
    std::uint32_t word;
    std::vector<int> steps;  // the slots holding their stage; all others empty
  };
  const Case cases[] = {
      {"curve", kfbCurves, {kfbStepCurve}},
      {"exposure", kfbExposure, {kfbStepExposure}},
      {"white balance", kfbWhiteBalance, {kfbStepWhiteBalance}},
      {"hue/saturation", kfbHueSat, {kfbStepHueSat}},
      {"colour balance", kfbColorBalance, {kfbStepColorBalance}},
      {"background", kfbBackground, {kfbStepBackground}},
      {"LUT", kfbLut, {kfbStepLut}},
      {"OCIO", kfbOcio, {kfbStepOcio}},
      {"sRGB", kfbSRGB, {kfbStepSRGB}},
      {"ICC", kfbIcc, {kfbStepIcc}},
      {"LUT and OCIO", kfbLut | kfbOcio, {}},
      {"sRGB and ICC", kfbSRGB | kfbIcc, {}},
      {"both pairs and exposure", kfbLut | kfbOcio | kfbSRGB | kfbIcc | kfbExposure, {kfbStepExposure}},
      {"all toggles",
       kfbCurves | kfbExposure | kfbWhiteBalance | kfbHueSat | kfbColorBalance | kfbBackground | kfbLut | kfbSRGB,
       {kfbStepCurve, kfbStepExposure, kfbStepWhiteBalance, kfbStepHueSat, kfbStepColorBalance, kfbStepBackground,
        kfbStepLut, kfbStepSRGB}},
      {"nothing", 0, {}},
  };
  for (const Case& c : cases) {
    window->setDisplayFlags(c.word);
    // With the full length asserted, a null from slot() below means an empty slot and not a short
    // chain.
    ASSERT_EQ(window->correctionChain.size(), std::size_t(kfbChainSteps)) << c.name;
    for (int s = 0; s < kfbChainSteps; ++s) {
      const bool expected = std::find(c.steps.begin(), c.steps.end(), s) != c.steps.end();
      EXPECT_EQ(slot(s), expected ? stages[std::size_t(s)].get() : nullptr) << c.name << ", step " << s;
    }
  }
  // Levels come from the corrections window: without it the slot keeps
  // what it held, and the level bit's clearing still empties it.
  window->correctionChain[kfbStepLevels] = stages[kfbStepLevels].get();
  window->setDisplayFlags(kfbLevels);
  EXPECT_EQ(slot(kfbStepLevels), stages[kfbStepLevels].get());
  window->setDisplayFlags(0);
  EXPECT_EQ(slot(kfbStepLevels), nullptr);
}

// Buttons that serve two options show which one is on by their icon, and are released when both
// bits or neither are set. The released icon differs: 301 shows 0 for both clamp bits and 1 for
// none, while 310 and 311 show 1 when both bits of their pair are set.
TEST_F(DisplayFlags, ButtonsAndIconsFollowTheWord) {
  struct Case {
    const char* name;
    std::uint32_t word;
    int id, state, icon;  // icon -1: not checked
  };
  // The stereo mode is a number stored from kfbStereoShift upwards, not a single bit. Mode 2 gives
  // icon 1; kfbStereoOff releases the button but keeps that icon, and mode 0 goes back to icon 0.
  // The last row sets another option to see that button 308 is released again.
  const Case cases[] = {
      {"force clamping alone", kfbForceClamp, 301, 1, 0},
      {"view clamped alone", kfbViewClamped, 301, 1, 1},
      {"both clamp bits", kfbClampBits, 301, 0, 0},
      {"neither clamp bit", 0, 301, 0, 1},
      {"LUT", kfbLut, 311, 1, 0},
      {"OCIO", kfbOcio, 311, 1, 1},
      {"LUT and OCIO", kfbLut | kfbOcio, 311, 0, 1},
      {"sRGB", kfbSRGB, 310, 1, 0},
      {"ICC", kfbIcc, 310, 1, 1},
      {"sRGB and ICC", kfbSRGB | kfbIcc, 310, 0, 1},
      {"stereo green/magenta", 2u << kfbStereoShift, 314, 1, 1},
      {"stereo turned off", 2u << kfbStereoShift | kfbStereoOff, 314, 0, 1},
      {"no stereo", 0, 314, 0, 0},
      {"exposure", kfbExposure, 308, 1, -1},
      {"pixel information", kfbPixelInfo, 302, 1, -1},
      {"levels", kfbLevels, 306, 1, -1},
      {"curves", kfbCurves, 307, 1, -1},
      {"white balance", kfbWhiteBalance, 303, 1, -1},
      {"hue/saturation", kfbHueSat, 304, 1, -1},
      {"colour balance", kfbColorBalance, 305, 1, -1},
      {"background", kfbBackground, 309, 1, -1},
      {"lens effects", kfbLensPanel, 315, 1, -1},
      {"history", kfbHistoryPanel, 312, 1, -1},
      {"corrections panel", kfbCorrectionsPanel, 300, 1, -1},
      {"pixel aspect", kfbPixelAspect, 313, 1, -1},
      {"exposure off", kfbLut, 308, 0, -1},
  };
  for (const Case& c : cases) {
    window->setDisplayFlags(c.word);
    EXPECT_EQ(corrections.buttonState(c.id), c.state) << c.name;
    if (c.icon >= 0) {
      EXPECT_EQ(corrections.buttonIconIndex(c.id), c.icon) << c.name;
    }
  }
  // The word still carries mode 2 here, but the off bit makes the window's effective mode 0.
  // Without that bit the same number comes through as 2.
  window->setDisplayFlags(2u << kfbStereoShift | kfbStereoOff);
  EXPECT_EQ(window->stereoMode, 0);
  window->setDisplayFlags(2u << kfbStereoShift);
  EXPECT_EQ(window->stereoMode, 2);
  window->setDisplayFlags(kfbPixelAspect | kfbRegionRender | kfbTrackMouse);
  EXPECT_TRUE(window->usePixelAspect);
  EXPECT_EQ(mainBar.buttonState(211), 1);
  EXPECT_EQ(mainBar.buttonState(210), 1);
  window->setDisplayFlags(0);
  EXPECT_FALSE(window->usePixelAspect);
  EXPECT_EQ(mainBar.buttonState(211), 0);
  EXPECT_EQ(mainBar.buttonState(210), 0);
}

// Horizontal alignment is the icon index plus one: left 0 and 1, centre 1 and 2, right 2 and 3.
// Vertical placement is 16 with icon 0 for top and 32 with icon 1 for bottom.
TEST_F(DisplayFlags, StampAlignmentFromTheWord) {
  struct Case {
    std::uint32_t word;
    int hIcon, hAlign, vIcon, vPlacement;
  };
  // The last two rows hold the fallbacks: a word with no vertical bit is treated as top, and
  // centre wins when centre and right are both set.
  const Case cases[] = {
      {kfbStampLeft | kfbStampBottom, 0, 1, 1, 32},
      {kfbStampCentre | kfbStampTop, 1, 2, 0, 16},
      {kfbStampRight, 2, 3, 0, 16},
      {kfbStampCentre | kfbStampRight, 1, 2, 0, 16},
  };
  for (const Case& c : cases) {
    window->setDisplayFlags(c.word | kfbStampApplied);
    EXPECT_EQ(stampBar.buttonState(500), 1) << c.word;
    EXPECT_EQ(stampBar.buttonIconIndex(502), c.hIcon) << c.word;
    EXPECT_EQ(window->stamp.getHAlign(), c.hAlign) << c.word;
    EXPECT_EQ(stampBar.buttonIconIndex(503), c.vIcon) << c.word;
    EXPECT_EQ(window->stamp.getVPlacement(), c.vPlacement) << c.word;
  }
  window->setDisplayFlags(0);
  EXPECT_EQ(stampBar.buttonState(500), 0);
}

TEST_F(DisplayFlags, TheChainShowsInThePicture) {
  CoreImage img(32, 16, [](int, int, float* c) { c[0] = c[1] = c[2] = 0.25f; });
  open(&img.core);
  ChanWnd* view = window->getChannelView();
  ASSERT_NE(view, nullptr);
  // Makes the view match the 32 x 16 offscreen surface whatever size the real window has, so the
  // sampled pixel lies inside the picture.
  view->setViewSizeOverride(32, 16);
  view->updateScrollbars();
  stages[kfbStepExposure]->k = 2.0f;
  stages[kfbStepHueSat]->k = 0.5f;
  // Paints the view offscreen and returns the first byte of the pixel at column 16, row 8. The
  // surface is filled with 0x123456 first: its bytes are 18, 52 and 86, so a view that painted
  // nothing could not be mistaken for the expected 64 or 128. Without a paint context the result
  // is 0, which fails too.
  auto centre = [&] {
    QX_GUI::PaintStruct* ctx = gui()->beginOffscreenPaint(32, 16);
    std::vector<unsigned char> px(32 * 16 * 3);
    if (ctx) {
      ctx->setBrush(0x123456);
      ctx->setPen(0x123456, 1);
      ctx->drawRect(0, 0, 32, 16);
      view->paintRect(*ctx, QX_GUI::Rect{0, 0, 32, 16});
      ctx->readPixels(px.data(), 32, 16);
      gui()->endPaint(ctx);
    }
    return int(px[(8 * 32 + 16) * 3]);
  };
  window->setDisplayFlags(kfbForceClamp);
  const int plain = centre();
  window->setDisplayFlags(kfbForceClamp | kfbExposure);
  const int doubled = centre();
  window->setDisplayFlags(kfbForceClamp | kfbExposure | kfbHueSat);
  const int both = centre();
  // The image is 0.25, and 0.25 x 255 = 63.75, about 64. Exposure with k = 2 gives 127.5, about
  // 128. Adding hue/saturation with k = 0.5 brings the value back to 0.25, so the last picture
  // must equal the first exactly.
  EXPECT_NEAR(plain, 64, 1);
  EXPECT_NEAR(doubled, 128, 1);
  EXPECT_EQ(both, plain);
}

// Sizes are compared with the start and not with the step before, so a growth applied twice, or
// not fully given back, shows up at once. The start is measured after open() and the differences
// come from GuiMetrics, which keeps the test free of fixed pixel sizes.
TEST_F(DisplayFlags, TheSameWordTwiceLeavesTheOuterSizeAndGivesTheSpaceBackOnce) {
  open();
  const QX_GUI::GuiMetrics& m = QX_GUI::GuiMetrics::instance();
  QX_GUI::Rect start{};
  window->getRect(&start);
  int w0 = 0, h0 = 0;
  window->getSize(&w0, &h0);
  struct Step {
    const char* name;
    std::uint32_t word;
    int dx, dw, dh;  // against the start
  };
  // Corrections dock on the right: the width grows by sizeForKind(2) and x stays. History and lens
  // effects dock on the left, so x moves back by the same amount as the width grows. The stamp bar
  // adds itemSize() to the height. Floating the corrections takes back just their part of the
  // width.
  const Step steps[] = {
      {"corrections docked", kfbCorrectionsDocked | kfbCorrectionsPanel, 0, m.sizeForKind(2), 0},
      {"again", kfbCorrectionsDocked | kfbCorrectionsPanel, 0, m.sizeForKind(2), 0},
      {"and history docked", kfbCorrectionsDocked | kfbCorrectionsPanel | kfbHistoryDocked | kfbHistoryPanel,
       -m.sizeForKind(1), m.sizeForKind(2) + m.sizeForKind(1), 0},
      {"and the stamp bar",
       kfbCorrectionsDocked | kfbCorrectionsPanel | kfbHistoryDocked | kfbHistoryPanel | kfbStampControls,
       -m.sizeForKind(1), m.sizeForKind(2) + m.sizeForKind(1), m.itemSize()},
      {"again", kfbCorrectionsDocked | kfbCorrectionsPanel | kfbHistoryDocked | kfbHistoryPanel | kfbStampControls,
       -m.sizeForKind(1), m.sizeForKind(2) + m.sizeForKind(1), m.itemSize()},
      {"corrections floating", kfbCorrectionsPanel | kfbHistoryDocked | kfbHistoryPanel | kfbStampControls,
       -m.sizeForKind(1), m.sizeForKind(1), m.itemSize()},
      {"lens effects docked", kfbHistoryDocked | kfbHistoryPanel | kfbStampControls | kfbLensPanel,
       -m.sizeForKind(1) - m.sizeForKind(0), m.sizeForKind(1) + m.sizeForKind(0), m.itemSize()},
      {"all hidden", 0, 0, 0, 0},
      {"again", 0, 0, 0, 0},
  };
  for (const Step& s : steps) {
    window->setDisplayFlags(s.word);
    pump(10);
    int w = 0, h = 0;
    window->getSize(&w, &h);
    QX_GUI::Rect r{};
    window->getRect(&r);
    EXPECT_EQ(w, w0 + s.dw) << s.name;
    EXPECT_EQ(h, h0 + s.dh) << s.name;
    EXPECT_EQ(r.x, start.x + s.dx) << s.name;
  }
  EXPECT_EQ(window->dockedPanels, 0u);
}

// Docked and shown are separate states: a hidden panel keeps its docked state. Corrections and
// history take theirs from bits in the word, lens effects from panelFlags, as the last row shows
// with 1 there and the other two panels floating.
TEST_F(DisplayFlags, DockingFramesDockAndFloatTheirPanels) {
  open();
  KeptChild ccContent, historyContent, lensContent;
  ASSERT_EQ(ccContent.createNative(gui(), window.get(), "", 0, 0, 0, 0, 0, 50, 50), 0);
  ASSERT_EQ(historyContent.createNative(gui(), window.get(), "", 0, 0, 0, 0, 0, 50, 50), 0);
  ASSERT_EQ(lensContent.createNative(gui(), window.get(), "", 0, 0, 0, 0, 0, 50, 50), 0);
  KeptFrame cc(gui(), &ccContent, window.get()), history(gui(), &historyContent, window.get()),
      lens(gui(), &lensContent, window.get());
  window->attachDockFrames(&cc, &history, &lens);
  struct Case {
    const char* name;
    std::uint32_t word, panelFlags;
    int ccDocked, historyDocked, lensDocked;
    int ccShown, historyShown, lensShown;  // the panel's content
  };
  const Case cases[] = {
      {"all docked and shown",
       kfbCorrectionsDocked | kfbCorrectionsPanel | kfbHistoryDocked | kfbHistoryPanel | kfbLensPanel, 1, 1, 1, 1, 1, 1,
       1},
      {"all floating and shown", kfbCorrectionsPanel | kfbHistoryPanel | kfbLensPanel, 0, 0, 0, 0, 1, 1, 1},
      {"docked, hidden", kfbCorrectionsDocked | kfbHistoryDocked, 1, 1, 1, 1, 0, 0, 0},
      {"corrections floating alone", kfbCorrectionsPanel, 1, 0, 0, 1, 1, 0, 0},
  };
  for (const Case& c : cases) {
    // Must come before setDisplayFlags, which reads it when it places the lens panel.
    window->panelFlags = c.panelFlags;
    window->setDisplayFlags(c.word);
    pump(10);
    EXPECT_EQ(cc.isDocked(), c.ccDocked) << c.name;
    EXPECT_EQ(history.isDocked(), c.historyDocked) << c.name;
    EXPECT_EQ(lens.isDocked(), c.lensDocked) << c.name;
    EXPECT_EQ(ccContent.isShown() != 0, c.ccShown != 0) << c.name;
    EXPECT_EQ(historyContent.isShown() != 0, c.historyShown != 0) << c.name;
    EXPECT_EQ(lensContent.isShown() != 0, c.lensShown != 0) << c.name;
    // A floating panel that is shown has its frame on screen.
    EXPECT_EQ(cc.isShown() != 0, c.ccShown && !c.ccDocked) << c.name;
  }
  // Hiding the window hides a floating panel's frame; showing it again
  // brings the frame back with the kept word.
  window->canShow(0);
  window->panelFlags = 1;
  window->setDisplayFlags(kfbCorrectionsPanel);
  pump(10);
  ASSERT_TRUE(cc.isShown());
  window->hide();
  pump(10);
  EXPECT_FALSE(cc.isShown());
  window->show(0);
  pump(10);
  EXPECT_TRUE(cc.isShown());
  // Closing the lens-effects frame releases its bit and its button together.
  window->setDisplayFlags(kfbLensPanel);
  ASSERT_EQ(corrections.buttonState(315), 1);
  window->lensFrameClosed();
  EXPECT_EQ(window->displayFlags & kfbLensPanel, 0u);
  EXPECT_EQ(corrections.buttonState(315), 0);
  // Feeds the window's own word back in. Had the lens bit survived the closing, this would press
  // button 315 again.
  window->setDisplayFlags(window->getDisplayFlags(false));
  EXPECT_EQ(corrections.buttonState(315), 0);
  // The window belongs to the fixture and outlives these locals, so it has to let go of the frames
  // before they are destroyed.
  window->attachDockFrames(nullptr, nullptr, nullptr);
  cc.destroyNative();
  history.destroyNative();
  lens.destroyNative();
  ccContent.destroyNative();
  historyContent.destroyNative();
  lensContent.destroyNative();
  pump(10);
}

// A record whose version is 0 counts as nothing saved, and the first show then keeps the word set
// beforehand. With version 14 the record's word replaces it: hue/saturation takes the place of
// exposure.
TEST_F(DisplayFlags, AFirstShowWithoutAKeptWordLeavesTheWord) {
  window->displayFlags = kfbForceClamp | kfbExposure;
  open();
  EXPECT_EQ(window->displayFlags, std::uint32_t(kfbForceClamp | kfbExposure));
  EXPECT_FALSE(window->isSuspended());
  // A saved record's word is applied at the first show.
  TearDown();
  // SetUp does not run again, so this second window has no stages or toolbars attached; the test
  // looks at the word alone.
  window = std::make_unique<KeptWindow>();
  window->stateRecord.version = 14;
  window->stateRecord.savedFlags = kfbHueSat;
  window->displayFlags = kfbExposure;
  open();
  EXPECT_EQ(window->displayFlags, std::uint32_t(kfbHueSat));
}

TEST_F(DisplayFlags, HidingKeepsTheWordAndShowingAppliesItWithTheFloatingDialogHidden) {
  open();
  KeptChild info;
  ASSERT_EQ(info.createNative(gui(), nullptr, "Pixel info", 0x1, 0, 0, 20, 20, 80, 60), 0);
  window->attachPixelInfo(&info);
  const std::uint32_t word = kfbPixelInfo | kfbExposure;
  window->canShow(0);  // the first show resumes the window
  EXPECT_FALSE(window->isSuspended());
  window->setDisplayFlags(word);
  pump(10);
  EXPECT_TRUE(info.isShown());
  window->hide();
  pump(10);
  EXPECT_TRUE(window->isSuspended());
  EXPECT_FALSE(info.isShown());
  EXPECT_EQ(window->stateRecord.savedFlags, word);
  // Whatever the word became while hidden, the show brings back the kept one.
  window->displayFlags = kfbLut;
  // Both fields are written directly, because setDisplayFlags would do more than change the word.
  // With the chain really emptied, finding the exposure stage afterwards proves that show applied
  // the kept word and did not merely restore the number.
  window->correctionChain.assign(kfbChainSteps, nullptr);
  window->show(0);
  pump(10);
  EXPECT_FALSE(window->isSuspended());
  EXPECT_EQ(window->getDisplayFlags(false), word);
  EXPECT_EQ(slot(kfbStepExposure), stages[kfbStepExposure].get());
  EXPECT_EQ(slot(kfbStepLut), nullptr);
  // The kept word still has kfbPixelInfo set, yet the dialog stays hidden after the show: here the
  // bit and the dialog differ by design of the test.
  EXPECT_FALSE(info.isShown());
  window->attachPixelInfo(nullptr);
  info.destroyNative();
  pump(10);
}

// Tells its step into a shared log when it runs.
struct Tell : ColCor {
  int step = 0;
  std::vector<int>* log = nullptr;
  // Calls of beginApply not yet matched by endApply, counted for path 0 alone. The test expects 0
  // at the end, so an unbalanced pair on that path is noticed.
  int open = 0;
  int beginApply(int path) override {
    open += path == 0;
    return 0;
  }
  int endApply(int path) override {
    open -= path == 0;
    return 0;
  }
  int apply(float* rgb, const float*, int, int, int, int path) override {
    // A step is logged just when it runs between its own begin and end, so a skipped beginApply
    // leaves a gap in the log. The addition below happens regardless, which makes rgb[0] an
    // independent count of the runs.
    if (path == 0 && open == 1) log->push_back(step);
    rgb[0] += 1.0f;
    return -1;
  }
};

TEST(DisplayFlagsWithoutWindow, ApplyCorrectionsRunsTheStepsThatAreOnInChainOrder) {
  KeptWindow w;
  std::vector<int> log;
  Tell tells[kfbChainSteps];
  for (int s = 0; s < kfbChainSteps; ++s) {
    tells[s].step = s;
    tells[s].log = &log;
    w.setCorrectionStage(s, &tells[s]);
  }
  ToolBar bar;
  correctionButtons(bar);
  w.attachCorrectionsToolbar(&bar);
  struct Case {
    const char* name;
    std::uint32_t word;
    bool withSRGB;
    std::vector<int> ran;
  };
  const std::uint32_t everyToggle =
      kfbCurves | kfbExposure | kfbWhiteBalance | kfbHueSat | kfbColorBalance | kfbBackground;
  // The expected lists follow the slots, not the order in which the bits are written: OCIO with
  // ICC runs ICC first. The first case runs eight stages, so rgb[0] must end at 8. With withSRGB
  // false the sRGB stage is left out although its bit is on.
  const Case cases[] = {
      {"every toggle, LUT, sRGB",
       everyToggle | kfbLut | kfbSRGB,
       true,
       {kfbStepCurve, kfbStepExposure, kfbStepWhiteBalance, kfbStepHueSat, kfbStepColorBalance, kfbStepBackground,
        kfbStepLut, kfbStepSRGB}},
      {"sRGB held back", kfbSRGB | kfbExposure, false, {kfbStepExposure}},
      {"OCIO and ICC", kfbOcio | kfbIcc, true, {kfbStepIcc, kfbStepOcio}},
      {"both pairs", kfbOcio | kfbLut | kfbIcc | kfbSRGB, true, {}},
      {"nothing", 0, true, {}},
  };
  for (const Case& c : cases) {
    w.setDisplayFlags(c.word);
    log.clear();
    float rgb[3] = {0, 0, 0};
    w.applyCorrections(rgb, 1, 0, 0, c.withSRGB);
    EXPECT_EQ(log, c.ran) << c.name;
    EXPECT_EQ(rgb[0], float(c.ran.size())) << c.name;
    // The word is read at the call: a slot whose bit went off is skipped.
    if (!c.ran.empty()) {
      // Written directly so that the chain keeps its pointers; setDisplayFlags(0) would empty the
      // slots and the check would no longer show that applyCorrections looks at the word itself.
      w.displayFlags = 0;
      log.clear();
      w.applyCorrections(rgb, 1, 0, 0, c.withSRGB);
      EXPECT_TRUE(log.empty()) << c.name;
    }
  }
  for (const Tell& t : tells) EXPECT_EQ(t.open, 0);
}

TEST_F(DisplayFlags, WithTheCorrectionsRootTheWordTicksItsRolloutsAndItsFilesCarryTheWord) {
  open();
  auto* root = new KFBCorrections::CCWnd;
  root->setExpandedMask(1u << kPanelCurve | 1u << kPanelExposure | 1u << kPanelOcio);
  ASSERT_EQ(root->createNative(gui(), window.get(), "Color corrections", 24, 0, 0, 0, 0, 300, 600), 0);
  window->attachCorrectionsWindow(root);
  // Puts the root's real exposure panel in place of the fixture's scaling stage, so the table
  // export and the file loading below work on the panel's own setting.
  window->setCorrectionStage(kfbStepExposure, root->exposurePanel());
  // Open rollouts in the mask's own order: exposure 0, curves 2, OCIO 5.
  EXPECT_EQ(window->getOpenCorrections(false), (1u << 0) | (1u << 2) | (1u << 5));
  // The tick marks obey the same pair rule as the chain: LUT and OCIO together leave both rollouts
  // unticked, while ICC without sRGB is ticked.
  window->setDisplayFlags(kfbExposure | kfbLut | kfbOcio | kfbIcc);
  EXPECT_TRUE(root->getRollout(kPanelExposure)->isChecked());
  EXPECT_FALSE(root->getRollout(kPanelLut)->isChecked());
  EXPECT_FALSE(root->getRollout(kPanelOcio)->isChecked());
  EXPECT_TRUE(root->getRollout(kPanelIcc)->isChecked());
  window->setDisplayFlags(kfbOcio);
  EXPECT_TRUE(root->getRollout(kPanelOcio)->isChecked());
  EXPECT_FALSE(root->getRollout(kPanelExposure)->isChecked());

  // The table is baked through the window's chain: exposure +1 on, and the
  // curve's slot ignored while its bit is off.
  root->exposurePanel()->setExposure(1.0f);
  window->setDisplayFlags(kfbExposure | kfbSRGB);
  const std::string text = root->exportCube(32);
  // The table has 32 points a side, so neighbours are 1/31 apart, and the second entry is the
  // input (1/31, 0, 0): red runs fastest. Applying the panel directly gives the value the exported
  // line must show.
  float c[3] = {1.0f / 31.0f, 0.0f, 0.0f};
  root->exposurePanel()->apply(c, nullptr, 1, 0, 0, 0);
  char line[64];
  std::snprintf(line, sizeof line, "\n%f %f %f\n", double(c[0]), double(c[1]), double(c[2]));
  // Finds the third line break, innermost call first, so two header lines and the first entry come
  // before it. The expected line starts with a line break too, which ties the comparison to the
  // start of a line.
  const std::size_t second = text.find('\n', text.find('\n', text.find('\n') + 1) + 1);
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(text.compare(second, std::strlen(line), line), 0) << text.substr(second, 40);
  // 1/31 prints as 0.032258. If exposure had changed nothing, the comparison above would pass
  // without proving anything; this rules that out.
  EXPECT_NE(std::string(line), "\n0.032258 0.000000 0.000000\n");

  // A loaded file switches the corrections of its word, nothing else.
  char dir[] = "/tmp/kfbflagsXXXXXX";
  // mkdtemp writes the final name over the X characters, so dir has to be a writable array.
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/w.kccglb";
  window->setDisplayFlags(kfbExposure | kfbCurves | kfbStampApplied);
  ASSERT_EQ(root->saveCorrectionsFile(path.c_str()), 1);
  window->setDisplayFlags(kfbHueSat | kfbRegionRender);
  ASSERT_EQ(root->loadCorrectionsFile(path.c_str()), 1);
  // Exposure and curves come from the file and hue/saturation is dropped, since the file's word
  // lacks it. Region rendering stays from the current word, and the file's stamp bit is ignored,
  // because neither is a correction.
  EXPECT_EQ(window->displayFlags, std::uint32_t(kfbExposure | kfbCurves | kfbRegionRender));
  EXPECT_EQ(slot(kfbStepExposure), root->exposurePanel());
  EXPECT_EQ(slot(kfbStepHueSat), nullptr);
  unlink(path.c_str());
  rmdir(dir);
  // Closing the root releases its button and its shown bit together.
  window->setDisplayFlags(kfbCorrectionsPanel | kfbExposure);
  ASSERT_EQ(corrections.buttonState(300), 1);
  EXPECT_EQ(root->onClose(), 0);
  EXPECT_EQ(window->displayFlags, std::uint32_t(kfbExposure));
  EXPECT_EQ(corrections.buttonState(300), 0);
  window->attachCorrectionsWindow(nullptr);
  root->destroyNative();
  pump(10);
}

TEST(DisplayFlagsWithoutWindow, TheSavedRecordStartsEmpty) {
  KeptWindow w;
  const KFBStateRecord& r = w.stateRecord;
  struct Field {
    const char* name;
    // One type for integers and floats keeps the table simple; a double holds the integers listed
    // here exactly, so EXPECT_EQ is sound.
    double value, expected;
  };
  const Field fields[] = {
      {"version", double(r.version), 0.0},
      {"flags", double(r.savedFlags), 0.0},
      {"region on", double(r.regionOn), 0.0},
      {"region x", double(r.regionX), 0.0},
      {"region y", double(r.regionY), 0.0},
      {"region width", double(r.regionWidth), 0.0},
      {"region height", double(r.regionHeight), 0.0},
      {"open corrections", double(r.openCorrections), double(0x00FFFFFF)},
      {"region left", r.regionLeft, -1.0},
      {"region top", r.regionTop, -1.0},
      {"region width part", r.regionWidthRel, -1.0},
      {"region height part", r.regionHeightRel, -1.0},
  };
  for (const Field& f : fields) EXPECT_EQ(f.value, f.expected) << f.name;
  EXPECT_EQ(w.panelFlags, 1u);
  EXPECT_EQ(w.dockedPanels, 0u);
}

// The argument chooses the source: true asks for the saved record, false for the live state. While
// the record's version is 0, asking for it gives the defaults: 0xC0004441 for the word, which is
// kfbDefaultFlags with the two top bits added, and 0 for the open corrections even though that
// field starts as 0x00FFFFFF.
TEST(DisplayFlagsWithoutWindow, GettersAnswerTheirDefaults) {
  KeptWindow w;
  EXPECT_EQ(w.getDisplayFlags(true), 0xC0004441u);
  EXPECT_EQ(std::uint32_t(kfbDefaultFlags), 0x4441u);
  // A new window's own word is the default one.
  EXPECT_EQ(w.getDisplayFlags(false), 0xC0004441u);
  EXPECT_EQ(w.getOpenCorrections(true), 0u);
  EXPECT_EQ(w.getOpenCorrections(false), 0u);
  // From here the record counts as saved, and its values come back unchanged.
  w.stateRecord.version = 14;
  w.stateRecord.savedFlags = 0x1234;
  w.stateRecord.openCorrections = 0x21;
  EXPECT_EQ(w.getDisplayFlags(true), 0x1234u);
  EXPECT_EQ(w.getOpenCorrections(true), 0x21u);
  EXPECT_TRUE(w.isSuspended());
  // Before the window exists the word still goes into the saved record.
  w.setDisplayFlags(kfbExposure);
  EXPECT_EQ(w.stateRecord.savedFlags, std::uint32_t(kfbExposure));
  EXPECT_EQ(w.dockedPanels, 0u);
}

}  // namespace
