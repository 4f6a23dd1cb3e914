// The toolbars' command table, the page keys, the right click on the
// panels' buttons and the stamp windows, on a window made as the
// renderer's frame buffer makes it.
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "imagefiles.h"
#include "kalopdplayer/launcher.h"
#include "kalotest/runtimepaths.h"
#include "kfbcorrections/ccwnd.h"
#include "kfbwidgets/toolbar.h"
#include "kfbwnd/chanwnd.h"
#include "kfbwnd/stampvars.h"
#include "windowfixture.h"

namespace {

// Keeps what the window sends, in order, and gives back a result the test can set. With answer at
// 0 it stands for a listener that refuses, which the clear-image test uses.
struct Listener : KFBUIEvNotify {
  int answer = 1;
  std::vector<std::array<int, 4>> events;
  int notify(int kind, int code, int a, int b) override {
    events.push_back({kind, code, a, b});
    return answer;
  }
  // Compares kind, code and the first value; the second value b is stored but not looked at, so
  // events differing in b alone count together.
  int count(int kind, int code, int a) const {
    int n = 0;
    for (const auto& e : events) n += e[0] == kind && e[1] == code && e[2] == a;
    return n;
  }
};

// A window opened on a core of the fixture's own. Tests switch things through press() and then
// compare the two places a command shows: the bits of displayFlags and the slots of
// correctionChain.
class Commands : public FBLife::WindowFixture {
 protected:
  void SetUp() override {
    // A fatal failure inside the base SetUp returns from that function alone, so it is checked
    // here before the window is used.
    ASSERT_NO_FATAL_FAILURE(WindowFixture::SetUp());
    open();
    window->setCore(&core);
  }
  void TearDown() override {
    // Tests attach Listener objects that live on their own stack and are gone by now, so the
    // pointer is dropped before the teardown can send anything. The core is taken away next, while
    // the window still exists.
    window->setEventListener(nullptr);
    window->setCore(nullptr);
    WindowFixture::TearDown();
  }
  // Goes straight to the window's handler with no toolbar, so what a button shows afterwards was
  // set by the window. The wiring from a toolbar to the window is tried in the last test.
  void press(int id, int state, int choice = 0) { window->buttonPressed(nullptr, id, state, choice); }
  // The core shows the file's image (colour and alpha channels).
  void showImage(int w = 6, int h = 4) {
    // The two empty vectors leave out the stamp and overlay records. A failed ASSERT here ends
    // showImage and not the calling test.
    ASSERT_TRUE(FBFiles::writeRaw(dir.file("i.klimg"), w, h, 1.0f, 1.0f, {}, {}));
    ASSERT_TRUE(window->loadRawImage(dir.file("i.klimg").c_str()));
  }
  std::uint32_t flags() const { return window->displayFlags; }
  // What the chain runs at this step, null while the correction is off. getCorrectionStage gives
  // the stage itself even when it is not in the chain, so comparing the two tells on from off.
  ColCor* slot(int step) const { return window->correctionChain[std::size_t(step)]; }
  KFBCore core;
  FBFiles::Folder dir;
};

// Two bits hold both the state and the choice. One bit alone means on with that choice; both bits
// mean off with the second choice remembered; no bit means off with the first. So (310, 0, 1)
// leaves both bits set and (310, 0, 0) leaves none.
TEST_F(Commands, TheSRGBAndICCPairRemembersItsChoiceWhenOff) {
  ColCor* icc = window->getCorrectionStage(kfbStepIcc);
  ASSERT_NE(icc, nullptr);
  press(310, 1, 1);
  EXPECT_EQ(flags() & (kfbSRGB | kfbIcc), std::uint32_t(kfbIcc));
  EXPECT_EQ(slot(kfbStepIcc), icc);
  EXPECT_EQ(slot(kfbStepSRGB), nullptr);
  // Off while ICC is shown: both bits, both slots empty.
  press(310, 0, 1);
  // Both bits set does not mean both corrections run: neither slot may be filled.
  EXPECT_EQ(flags() & (kfbSRGB | kfbIcc), std::uint32_t(kfbSRGB | kfbIcc));
  EXPECT_EQ(slot(kfbStepIcc), nullptr);
  EXPECT_EQ(slot(kfbStepSRGB), nullptr);
  // On again with the first choice: sRGB alone and its stage.
  press(310, 1, 0);
  EXPECT_EQ(flags() & (kfbSRGB | kfbIcc), std::uint32_t(kfbSRGB));
  // The sRGB stage is a member of the window, so the slot must point at that very object.
  EXPECT_EQ(slot(kfbStepSRGB), &window->srgbCorrection);
  EXPECT_EQ(slot(kfbStepIcc), nullptr);
  press(310, 0, 0);
  EXPECT_EQ(flags() & (kfbSRGB | kfbIcc), 0u);
  // The LUT and OCIO pair follows the same rules with its own bits.
  press(311, 1, 1);
  // Choice 1 is OCIO and choice 0 the LUT, so the LUT takes the part sRGB has in the other pair.
  EXPECT_EQ(flags() & (kfbLut | kfbOcio), std::uint32_t(kfbOcio));
  EXPECT_EQ(slot(kfbStepOcio), window->getCorrectionStage(kfbStepOcio));
  press(311, 0, 1);
  EXPECT_EQ(flags() & (kfbLut | kfbOcio), std::uint32_t(kfbLut | kfbOcio));
  EXPECT_EQ(slot(kfbStepOcio), nullptr);
  EXPECT_EQ(slot(kfbStepLut), nullptr);
  press(311, 1, 0);
  EXPECT_EQ(flags() & (kfbLut | kfbOcio), std::uint32_t(kfbLut));
  EXPECT_EQ(slot(kfbStepLut), window->getCorrectionStage(kfbStepLut));
}

// On, the choice picks one bit: 1 for choice 0, 2 for choice 1. Off runs the other way round from
// the sRGB and ICC pair: choice 0 sets both bits (3) and choice 1 clears both (0).
TEST_F(Commands, ClampingBitsFollowStateAndChoice) {
  const struct {
    int state, choice;
    std::uint32_t bits;
  } cases[] = {{1, 0, 1}, {1, 1, 2}, {0, 0, 3}, {0, 1, 0}};
  for (const auto& c : cases) {
    // Starts from the opposite of the wanted bits, so both have to change. For a wanted 1 the word
    // begins with 2, and a press that did nothing would fail in each row.
    window->displayFlags = (window->displayFlags & ~std::uint32_t(kfbClampBits)) | (c.bits ^ 3u);
    press(301, c.state, c.choice);
    EXPECT_EQ(flags() & kfbClampBits, c.bits) << c.state << " " << c.choice;
  }
}

// These buttons have no choice, so one flag and one slot move together, both ways, and each row
// ends with its correction off again.
TEST_F(Commands, EverySingleStageTakesItsSlotAndFlag) {
  const struct {
    int id, step;
    std::uint32_t bit;
  } cases[] = {{303, kfbStepWhiteBalance, kfbWhiteBalance},
               {304, kfbStepHueSat, kfbHueSat},
               {305, kfbStepColorBalance, kfbColorBalance},
               {306, kfbStepLevels, kfbLevels},
               {307, kfbStepCurve, kfbCurves},
               {308, kfbStepExposure, kfbExposure},
               {309, kfbStepBackground, kfbBackground}};
  Listener events;
  window->setEventListener(&events);
  for (const auto& c : cases) {
    ASSERT_NE(window->getCorrectionStage(c.step), nullptr) << c.id;
    press(c.id, 1);
    EXPECT_TRUE(flags() & c.bit) << c.id;
    EXPECT_EQ(slot(c.step), window->getCorrectionStage(c.step)) << c.id;
    press(c.id, 0);
    EXPECT_FALSE(flags() & c.bit) << c.id;
    EXPECT_EQ(slot(c.step), nullptr) << c.id;
  }
  // Seven rows pressed on and off make 14 change events in all; one listener collects them over
  // the whole loop.
  EXPECT_EQ(events.count(2, 8, 0), 2 * int(std::size(cases)));
}

// A loaded correction file's word goes the buttons' way: each correction as
// its button would switch it, and OCIO on takes the environment's defaults
// and tells the listener (2, 7, -1, 0) as pressing the button does.
TEST_F(Commands, ALoadedWordSwitchesTheCorrectionsAsTheButtonsDo) {
  const std::string saved = dir.file("g.kccglb");
  struct Case {
    const char* name;
    std::uint32_t word;   // the correction bits the file holds
    std::uint32_t shown;  // what the window shows after the load
    bool ocioEvent;
  } cases[] = {
      {"OCIO alone", kfbOcio | kfbExposure, kfbOcio | kfbExposure, true},
      {"LUT alone", kfbLut | kfbCurves, kfbLut | kfbCurves, false},
      {"both of the pair: neither, OCIO's choice kept", kfbLut | kfbOcio, kfbLut | kfbOcio, false},
      {"ICC, levels and the background", kfbIcc | kfbLevels | kfbBackground, kfbIcc | kfbLevels | kfbBackground, false},
      {"sRGB and the white balance", kfbSRGB | kfbWhiteBalance, kfbSRGB | kfbWhiteBalance, false},
      {"nothing", 0, 0, false},
  };
  // The load is judged on these bits alone. The rest of the word, such as panels and stamp, is
  // carried over unchanged when a row sets its bits.
  constexpr std::uint32_t corrections = kfbLevels | kfbCurves | kfbExposure | kfbSRGB | kfbLut | kfbIcc | kfbOcio |
                                        kfbColorBalance | kfbHueSat | kfbWhiteBalance | kfbBackground;
  // A configuration of two displays; the environment names the second.
  const std::string config = dir.file("two.ocio");
  // The environment asks for the display listed second, so simply taking the first one of the
  // configuration would not pass.
  std::ofstream(config) << "ocio_profile_version: 1\nroles:\n  default: raw\n  scene_linear: raw\ndisplays:\n"
                           "  First:\n    - !<View> {name: Raw, colorspace: raw}\n"
                           "  Second:\n    - !<View> {name: Raw, colorspace: raw}\n"
                           "active_displays: []\nactive_views: []\ncolorspaces:\n"
                           "  - !<ColorSpace>\n    name: raw\n    family: raw\n    bitdepth: 32f\n";
  setenv("OCIO", config.c_str(), 1);
  setenv("KALO_KFB_OCIO_DISPLAY_DEVICE", "Second", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file: saved while the window shows the word.
    window->setDisplayFlags((flags() & ~corrections) | c.word);
    // Save takes the corrections from the window's present state, so the row's word has to be set
    // before it.
    ASSERT_EQ(window->saveCorrections(saved.c_str()), 1);
    // Clears the corrections between save and load, so that bits found set afterwards came from
    // the file.
    window->setDisplayFlags(flags() & ~corrections);
    char device[512] = "stored";
    window->getOcioDisplayDevice(device);
    Listener events;
    // Attached around the load alone, so the setDisplayFlags calls above are not counted, and
    // detached before this round's Listener goes out of scope.
    window->setEventListener(&events);
    ASSERT_EQ(window->loadCorrections(saved.c_str()), 1);
    window->setEventListener(nullptr);
    EXPECT_EQ(flags() & corrections, c.shown);
    // The event belongs to OCIO being switched on. With both bits of the pair set OCIO is off, so
    // that row expects none even though its bit is in the word.
    EXPECT_EQ(events.count(2, 7, -1), c.ocioEvent ? 1 : 0);
    // A stage of the pair runs when its bit stands alone. For kfbLut | kfbOcio both of these are
    // false and both slots must be null.
    const bool ocio = (c.shown & kfbOcio) && !(c.shown & kfbLut), lut = (c.shown & kfbLut) && !(c.shown & kfbOcio);
    EXPECT_EQ(slot(kfbStepOcio), ocio ? window->getCorrectionStage(kfbStepOcio) : nullptr);
    EXPECT_EQ(slot(kfbStepLut), lut ? window->getCorrectionStage(kfbStepLut) : nullptr);
    EXPECT_EQ(slot(kfbStepExposure), (c.shown & kfbExposure) ? window->getCorrectionStage(kfbStepExposure) : nullptr);
    if (c.ocioEvent) {
      window->getOcioDisplayDevice(device);
      EXPECT_STREQ(device, "Second");
    }
    // The toolbar shows what the word says.
    if (ToolBar* t = window->getCorrectionsToolbar()) {
      EXPECT_EQ(t->buttonState(311), ocio || lut ? 1 : 0);
      // The icon follows the remembered choice even while the button is out: with both bits set
      // the state is 0 but the icon is still 1, for OCIO.
      EXPECT_EQ(t->buttonIconIndex(311), (c.shown & kfbOcio) ? 1 : 0);
      EXPECT_EQ(t->buttonState(308), (c.shown & kfbExposure) ? 1 : 0);
    }
  }
  // The environment belongs to the whole process, so later tests would otherwise still see this
  // configuration and display.
  unsetenv("KALO_KFB_OCIO_DISPLAY_DEVICE");
  unsetenv("OCIO");
}

TEST_F(Commands, ClearImageAsksTheListenerUnlessThereIsNone) {
  showImage();
  // Reads the first component of the fourth pixel of channel 0. The value is copied out before the
  // release, since the buffer may be used only between acquireImage and releaseImage.
  auto lit = [&] {
    KUtils::KLRegionData* im = core.acquireImage();
    const float v = reinterpret_cast<float*>(im->getChannelBuffer(0)->element(3))[0];
    core.releaseImage();
    return v;
  };
  ASSERT_NE(lit(), 0.0f);
  // A marked overlay group shows whether clearing also drops the overlay texts, which must go or
  // stay together with the image.
  OverlayGroup g;
  g.index = 0;
  g.valid = 1;
  window->overlayTexts.setGroup(g);
  // An answer of 0 refuses: the listener is asked exactly once, and the image and the overlay both
  // stay.
  Listener no;
  no.answer = 0;
  window->setEventListener(&no);
  press(208, 0);
  EXPECT_EQ(no.count(1, 208, 0), 1);
  EXPECT_NE(lit(), 0.0f);
  EXPECT_EQ(window->overlayTexts.getGroup(0).valid, 1);
  // With nobody to ask, the same press clears at once.
  window->setEventListener(nullptr);
  press(208, 0);
  EXPECT_EQ(lit(), 0.0f);
  EXPECT_EQ(window->overlayTexts.getGroup(0).valid, 0);
}

TEST_F(Commands, AlphaWithoutAnAlphaChannelDisablesTheColourButtons) {
  // A frame buffer of colour alone.
  KUtils::ColorChannelCallback color;
  KUtils::Table<KUtils::RegionChannelCallback*> list;
  // With the colour channel alone in the list the frame buffer has no alpha for button 204 to
  // switch to.
  list.append(&color);
  KFBSettings s;
  s.width = s.fileWidth = 4;
  s.height = s.fileHeight = 3;
  core.setupImage(kfbKeepImage, &s, &list);
  // The core was set up behind the window's back, so the window has to be told to read the
  // channels again.
  window->updateChannelList();
  ChanWnd* view = window->getChannelView();
  view->setChannel(0);
  ToolBar* main = window->getMainToolbar();
  press(204, 1);
  // Button state 2 is disabled, next to 0 for out and 1 for in. The view stays on channel 0 and
  // notes the alpha request in alphaChannelShown, since there is no channel to move to.
  for (int id : {201, 202, 203}) EXPECT_EQ(main->buttonState(id), 2) << id;
  EXPECT_TRUE(view->alphaChannelShown);
  EXPECT_EQ(view->getChannel(), 0);
  press(204, 0);
  for (int id : {201, 202, 203}) EXPECT_EQ(main->buttonState(id), 1) << id;
  EXPECT_FALSE(view->alphaChannelShown);
  // With an alpha channel it is shown, and the previous one comes back.
  showImage();
  view->setChannel(0);
  press(204, 1);
  // In the loaded image channel 1 is the alpha. Releasing the button must return to the channel
  // shown before, here 0.
  EXPECT_EQ(view->getChannel(), 1);
  press(204, 0);
  EXPECT_EQ(view->getChannel(), 0);
  // The colour buttons clear their byte of the mask.
  press(202, 0);
  // Each colour owns one byte of the mask, with green in the middle: 0xFFFFFF without 0x00FF00 is
  // 0xFF00FF.
  EXPECT_EQ(view->channelMask, 0xFF00FFu);
  EXPECT_FALSE(view->showGreen);
  press(202, 1);
  EXPECT_EQ(view->channelMask, 0xFFFFFFu);
}

TEST_F(Commands, PageKeysWrapAtBothEnds) {
  showImage();
  QX_GUI::GenWnd* list = window->getChannelList();
  // As used here, list command 7 gives the number of entries, 4 selects a position, 5 reads the
  // selected position and 6 gives the channel an entry stands for.
  const int n = static_cast<int>(list->controlCommand(7, 0, 0));
  ASSERT_GE(n, 2);
  list->controlCommand(4, n - 1, 0);
  // 0x1000017 steps forward, from the last entry n - 1 round to 0; 0x1000016 below steps back,
  // from 0 to n - 1.
  EXPECT_EQ(window->keyPressed(0x1000017), 0);
  EXPECT_EQ(list->controlCommand(5, 0, 0), 0);
  // A position in the list need not equal the channel's number, so the view is compared with the
  // channel stored in the entry.
  EXPECT_EQ(window->getChannelView()->getChannel(), static_cast<int>(list->controlCommand(6, 0, 0)));
  EXPECT_EQ(window->keyPressed(0x1000016), 0);
  EXPECT_EQ(list->controlCommand(5, 0, 0), n - 1);
  EXPECT_EQ(window->getChannelView()->getChannel(), static_cast<int>(list->controlCommand(6, n - 1, 0)));
  // Onto the alpha channel: its button goes in, the colour ones disabled.
  for (int pos = 0; pos < n; ++pos) {
    // Selects the entry before pos, so that one step forward lands on it. With n = 3 and pos = 0
    // this starts at 2 and wraps. Adding n keeps the left side of % from going negative.
    list->controlCommand(4, (pos + n - 1) % n, 0);
    window->keyPressed(0x1000017);
    const bool alpha = window->getChannelView()->getChannel() == 1;
    EXPECT_EQ(window->getMainToolbar()->buttonState(204), alpha ? 1 : 0) << pos;
    EXPECT_EQ(window->getMainToolbar()->buttonState(201), alpha ? 2 : 1) << pos;
  }
  // Escape stops rendering through the window's own key handler.
  Listener events;
  window->setEventListener(&events);
  window->keyPressed(27);
  // The same event that the stop button, 600, sends.
  EXPECT_EQ(events.count(2, 2, 0), 1);
}

TEST_F(Commands, RightClicksDockOnlyThePanelButtons) {
  if (!KFBWnd::dockingAllowed()) GTEST_SKIP() << "no docking here";
  const std::uint32_t before = flags();
  const std::uint32_t panels = window->panelFlags;
  // Buttons without a dockable panel: a right click must return 0 and leave both words untouched.
  for (int id : {200, 208, 301, 310, 313, 400, 500, 600}) {
    EXPECT_EQ(window->buttonContextClicked(id), 0) << id;
    EXPECT_EQ(flags(), before) << id;
    EXPECT_EQ(window->panelFlags, panels) << id;
  }
  window->buttonContextClicked(312);
  // The XOR with the starting word shows what changed, so this also fails if another bit moved.
  // The next check is against the same start and therefore expects both bits.
  EXPECT_EQ(flags() ^ before, std::uint32_t(kfbHistoryDocked));
  window->buttonContextClicked(300);
  EXPECT_EQ(flags() ^ before, std::uint32_t(kfbHistoryDocked | kfbCorrectionsDocked));
  window->buttonContextClicked(315);
  // The panel of button 315 keeps its docking in panelFlags, not in the display word.
  EXPECT_EQ(window->panelFlags ^ panels, 1u);
}

TEST_F(Commands, EventsOfThePlainButtons) {
  Listener events;
  window->setEventListener(&events);
  const struct {
    // Each row is the press, then the expected event. Button 206 sends its choice as the value,
    // while the switches 210, 211 and 500 send their new state.
    int id, state, choice, kind, code, value;
  } cases[] = {{206, 0, 2, 1, 206, 2}, {207, 0, 0, 1, 207, 0}, {209, 0, 0, 1, 209, 0}, {399, 0, 0, 1, 399, 0},
               {601, 0, 0, 1, 601, 0}, {600, 0, 0, 2, 2, 0},   {210, 1, 0, 2, 0, 1},   {211, 1, 0, 2, 4, 1},
               {211, 0, 0, 2, 4, 0},   {500, 1, 0, 2, 8, 1}};
  for (const auto& c : cases) {
    // Cleared for each row, so that the single event counted comes from this press.
    events.events.clear();
    press(c.id, c.state, c.choice);
    EXPECT_EQ(events.count(c.kind, c.code, c.value), 1) << c.id;
  }
  EXPECT_TRUE(flags() & kfbTrackMouse);
  // Off because the table presses 211 on and then off; the checks after the loop depend on that
  // order.
  EXPECT_FALSE(flags() & kfbRegionRender);
  EXPECT_TRUE(flags() & kfbStampApplied);
  EXPECT_EQ(window->isStampApplied(), 1);
}

// stereoMode is 0 for off and otherwise the choice plus one. The word keeps the choice even when
// off: 0x20000 for choice 0, 0x40000 for choice 1, with kfbStereoOff added while it is off.
TEST_F(Commands, StereoAndStampAlignment) {
  press(314, 1, 1);
  EXPECT_EQ(window->stereoMode, 2);
  EXPECT_EQ(flags() & (kfbStereoMask | kfbStereoOff), 0x40000u);
  press(314, 0, 0);
  EXPECT_EQ(window->stereoMode, 0);
  EXPECT_EQ(flags() & (kfbStereoMask | kfbStereoOff), 0x20000u | kfbStereoOff);
  // Off with green/magenta remembered in the word.
  window->setStereoMode(0, 1);
  EXPECT_EQ(flags() & (kfbStereoMask | kfbStereoOff), 0x40000u | kfbStereoOff);
  EXPECT_EQ(window->stereoMode, 0);
  window->setStereoMode(1, 0);
  EXPECT_EQ(window->stereoMode, 1);
  // Starts both at a value no mode has, so the getter must write each of them.
  int state = -1, mode = -1;
  window->getStereoMode(state, mode);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(mode, 0);

  showImage();
  press(502, 0, 1);
  // The horizontal alignment is the button's choice plus one, so choice 1 gives 2, the centre.
  EXPECT_EQ(window->getStampAlignH(), 2);
  EXPECT_EQ(flags() & (kfbStampLeft | kfbStampCentre | kfbStampRight), std::uint32_t(kfbStampCentre));
  press(503, 0, 0);
  EXPECT_EQ(window->getStampAlignV(), 16);
  EXPECT_EQ(flags() & (kfbStampTop | kfbStampBottom), std::uint32_t(kfbStampTop));
  // The setters return the previous alignment. A value outside 1 to 3 is stored and read back as
  // it is, while the flags and the button's icon show left.
  EXPECT_EQ(window->setStampAlignH(7), 2);
  EXPECT_EQ(window->getStampAlignH(), 7);
  EXPECT_EQ(flags() & (kfbStampLeft | kfbStampCentre | kfbStampRight), std::uint32_t(kfbStampLeft));
  EXPECT_EQ(window->getStampToolbar()->buttonIconIndex(502), 0);
  EXPECT_EQ(window->setStampAlignV(32), 16);
  EXPECT_EQ(window->getStampToolbar()->buttonIconIndex(503), 1);
}

#ifdef KALOPDPLAYER_FILE
TEST_F(Commands, LinkStartsThePlayerWithTheChannels) {
  showImage(16, 4);
  // sRGB alone must reach the player as kind=1. Both bits mean the pair is off, which is kind=2.
  const struct {
    std::uint32_t pair;
    const char* kind;
  } cases[] = {{kfbSRGB, "kind=1"}, {kfbSRGB | kfbIcc, "kind=2"}};
  for (const auto& c : cases) {
    // A new folder for each row, so a report left by the row before cannot end the wait below.
    FBFiles::Folder out;
    const std::string launcher = KaloPDPlayer::writeLauncher(KALOPDPLAYER_FILE, out.path);
    ASSERT_FALSE(launcher.empty());
    core.setPlayerPath(launcher.c_str());
    window->displayFlags = (window->displayFlags & ~std::uint32_t(kfbSRGB | kfbIcc)) | c.pair;
    press(212, 1);
    ASSERT_TRUE(core.isPlayerLinked());
    const std::string report = out.file("report.txt");
    // The player is a process of its own and writes its report when it gets there, so this polls
    // for up to 200 times 50 ms, ten seconds.
    for (int i = 0; i < 200 && !std::filesystem::exists(report); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(std::filesystem::exists(report)) << c.kind;
    std::ifstream in(report);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u) << c.kind;  // the alpha travels in the colour block
    const std::string link = core.getPlayerLinkName();
    // rfind with position 0 looks at the start of the line alone, so the result 0 means the line
    // begins with this text.
    EXPECT_EQ(lines[0].rfind(link + "_00_RGB_color magic=FC7D001A size=16x4", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.kind), std::string::npos) << lines[0];
    press(212, 0);
    EXPECT_FALSE(core.isPlayerLinked());
  }
  // Without an image the link fails quietly.
  KFBCore empty;
  window->setCore(&empty);
  press(212, 1);
  EXPECT_FALSE(empty.isPlayerLinked());
  // The window must let go of the local core before it is destroyed at the end of the test.
  window->setCore(&core);
}
#endif

// Variables of the given names, values "v<i>".
struct Variables : StampVariableList {
  std::vector<std::string> names;
  int getCount() override { return int(names.size()); }
  int getInfo(int i, char* record) override {
    if (i < 0 || i >= getCount()) return 0;
    // A record is 160 bytes: the name in the first 32, the description in the 128 after it.
    // snprintf keeps room for the ending zero, so a name has at most 31 characters.
    std::memset(record, 0, 160);
    std::snprintf(record, 32, "%s", names[std::size_t(i)].c_str());
    std::snprintf(record + 32, 128, "about %d", i);
    return 1;
  }
  void getValue(int i, char* buffer) override { std::snprintf(buffer, 128, "v%d", i); }
};

TEST_F(Commands, TheVariablesWindowListsAndCopiesWithinItsRoom) {
  StampVarsWnd* vars = window->getStampVars();
  ASSERT_NE(vars, nullptr);
  // Without a variable list fill() reports -1 and the table stays empty.
  EXPECT_EQ(vars->fill(), -1);
  EXPECT_EQ(vars->getList()->rowCount(), 0);
  Variables list;
  // Forty names of the greatest length, 31, and then a short one, so the text runs out of room
  // before the last row is reached.
  list.names.assign(40, std::string(31, 'n'));
  list.names.push_back("ab");
  window->setStampVariables(&list);
  ASSERT_EQ(vars->fill(), 0);
  ASSERT_EQ(vars->getList()->rowCount(), 41);
  EXPECT_EQ(vars->getList()->cell(2, 1), "v2");
  EXPECT_EQ(vars->getList()->cell(2, 2), "about 2");
  EXPECT_EQ(vars->getList()->cell(40, 0), "ab");
  // The true keeps the rows already selected, so in the end all 41 are.
  for (int r = 0; r < 41; ++r) vars->getList()->select(r, true);
  // Before any image nothing is copied.
  window->stamp.setText("start");
  EXPECT_EQ(vars->copyToStamp(), -1);
  EXPECT_STREQ(window->stamp.getText(), "start");
  showImage();
  // Empties the stamp first, so that the text compared below is what the copy wrote.
  window->setStampText("");
  Listener events;
  window->setEventListener(&events);
  EXPECT_EQ(vars->onCommand(4, StampVarsWnd::kCopyButtonId), -1);
  const std::string text = window->stamp.getText();
  // 29 long names fit, the 30th would pass 1024; the short one still fits.
  const std::string one = "%" + std::string(31, 'n') + " | ";
  std::string want;
  for (int k = 0; k < 29; ++k) want += one;
  want += "%ab | ";
  EXPECT_EQ(text, want);
  EXPECT_LT(text.size(), 1024u);
  // Larger than the stamp's 1024, so the getter has no reason to cut the text.
  char box[1100] = {};
  window->getStampText(box, sizeof box);
  EXPECT_EQ(std::string(box), want);
  EXPECT_EQ(events.count(2, 8, 1), 1);
  // The window holds a pointer to the local list, so it is taken back before the list is
  // destroyed.
  window->setStampVariables(nullptr);
}

TEST_F(Commands, TheVariablesWindowEndsAtTheScreenEdgePlusOne) {
  Variables list;
  list.names = {"frame"};
  window->setStampVariables(&list);
  StampVarsWnd* vars = window->getStampVars();
  window->show(0);
  const int sw = window->getSystemMetric(0), sh = window->getSystemMetric(1);
  int w = 0, h = 0;
  vars->getSize(&w, &h);
  ASSERT_GT(w, 0);
  // The window opens 6 pixels right of and below the mouse, so (10, 20) gives (16, 26). Near the
  // corner it is pushed back: on a screen 1920 wide with a window 300 wide, 1918 + 6 is too far
  // and x becomes 1920 - 300 + 1 = 1621.
  const struct { int mx, my, x, y; } cases[] = {{sw - 2, sh - 2, sw - w + 1, sh - h + 1}, {10, 20, 16, 26}};
  for (const auto& c : cases) {
    // Pressing 501 places the window by the mouse, so the cursor has to be moved first.
    SetCursorPos(c.mx, c.my);
    press(501, 1);
    QX_GUI::Rect r{};
    vars->getRect(&r);
    EXPECT_EQ(r.x, c.x) << c.mx;
    EXPECT_EQ(r.y, c.y) << c.my;
    EXPECT_TRUE(vars->isShown());
    press(501, 0);
    EXPECT_FALSE(vars->isShown());
  }
  window->setStampVariables(nullptr);
}

// Every row of the command table is a button of the window's toolbars with
// the row's entries, tooltip and starting state, every button has a row,
// and pressing each through its toolbar's listener reaches the row's own
// action: each check looks for what only that action does.
TEST_F(Commands, EveryTableRowIsAButtonThatReachesItsOwnAction) {
  showImage();
  // A program that exists and exits at once: enough for button 212 to start something and count as
  // linked without the real player.
  core.setPlayerPath("/bin/true");
  Variables variables;
  variables.names = {"frame"};
  window->setStampVariables(&variables);
  window->show(0);  // the variables window shows over a shown window
  ChanWnd* view = window->getChannelView();
  ToolBar* main = window->getMainToolbar();
  const std::vector<ToolBar*> bars = {main, window->getCorrectionsToolbar(), window->getPanelToolbar(),
                                      window->getStampToolbar(), window->getRenderToolbar()};
  // Finds the toolbar that holds a command. Two buttons with one id would fall together here.
  std::map<int, ToolBar*> barOf;
  for (ToolBar* bar : bars) {
    ASSERT_NE(bar, nullptr);
    for (int i = 0; i < bar->buttonCount(); ++i) barOf[bar->button(i)->commandId()] = bar;
  }
  const std::vector<KFBWnd::ToolbarCommand>& rows = KFBWnd::toolbarCommands();
  // Equal sizes, a row for each button here and a button for each row in the loop below together
  // make the table and the toolbars match one to one.
  EXPECT_EQ(rows.size(), barOf.size());
  for (const auto& [id, bar] : barOf) EXPECT_NE(KFBWnd::findToolbarCommand(id), nullptr) << id;

  Listener events;
  window->setEventListener(&events);
  struct Press {
    int state, choice;
    std::function<void()> before;  // makes the action's effect visible
    // Gets the display flags as they were just before the press, so a check can demand a change
    // and not merely a bit that was already set.
    std::function<bool(std::uint32_t flagsBefore)> reached;
  };
  auto bitOn = [&](std::uint32_t bit) {
    // The bit is captured by value because the returned check runs long after bitOn has ended; the
    // fixture itself outlives it.
    return [&, bit](std::uint32_t was) { return !(was & bit) && (flags() & bit); };
  };
  auto stageOn = [&](std::uint32_t bit, int step) {
    return [&, bit, step](std::uint32_t was) {
      // The last slot(step) rules out a match of two null pointers, when neither the stage nor the
      // slot is there.
      return !(was & bit) && (flags() & bit) && slot(step) == window->getCorrectionStage(step) && slot(step);
    };
  };
  auto asked = [&](int code, int value) {
    return [&, code, value](std::uint32_t) { return events.count(1, code, value) == 1; };
  };
  auto none = [] {};
  // The effects add up from row to row, as nothing is undone in between. The mask goes from
  // 0x00FFFF after red to 0x0000FF after green and 0 after blue, so these values rely on the table
  // listing 201, 202 and 203 in that order.
  const std::map<int, Press> presses = {
      {200,
       {0, 0, [&] { main->setButtonState(204, 1), view->setChannel(1); },
        [&](std::uint32_t) { return main->buttonState(204) == 0 && view->getChannel() == 0; }}},
      {201, {0, 0, none, [&](std::uint32_t) { return !view->showRed && view->channelMask == 0x00FFFFu; }}},
      {202, {0, 0, none, [&](std::uint32_t) { return !view->showGreen && view->channelMask == 0x0000FFu; }}},
      {203, {0, 0, none, [&](std::uint32_t) { return !view->showBlue && view->channelMask == 0u; }}},
      {204, {1, 0, [&] { view->setChannel(0); }, [&](std::uint32_t) { return view->alphaChannelShown; }}},
      {205, {1, 0, none, [&](std::uint32_t) { return view->monochrome; }}},
      {206, {0, 2, none, asked(206, 2)}},
      {207, {0, 0, none, asked(207, 0)}},
      {208, {0, 0, none, asked(208, 0)}},
      {209, {0, 0, none, asked(209, 0)}},
      {210, {1, 0, none, [&](std::uint32_t was) { return bitOn(kfbTrackMouse)(was) && events.count(2, 0, 1) == 1; }}},
      {211, {1, 0, none, [&](std::uint32_t was) { return bitOn(kfbRegionRender)(was) && events.count(2, 4, 1) == 1; }}},
      {212, {1, 0, none, [&](std::uint32_t) { return core.isPlayerLinked(); }}},
      {213, {1, 0, none, [&](std::uint32_t) { return window->compareSwapped; }}},
      {214, {1, 1, none, [&](std::uint32_t) { return window->compareVertical && window->compareEnabled; }}},
      {300, {1, 0, none, bitOn(kfbCorrectionsPanel)}},
      {301,
       {1, 1, none, [&](std::uint32_t was) { return (was & kfbClampBits) != 2u && (flags() & kfbClampBits) == 2u; }}},
      {302, {1, 0, none, bitOn(kfbPixelInfo)}},
      {303, {1, 0, none, stageOn(kfbWhiteBalance, kfbStepWhiteBalance)}},
      {304, {1, 0, none, stageOn(kfbHueSat, kfbStepHueSat)}},
      {305, {1, 0, none, stageOn(kfbColorBalance, kfbStepColorBalance)}},
      {306, {1, 0, none, stageOn(kfbLevels, kfbStepLevels)}},
      {307, {1, 0, none, stageOn(kfbCurves, kfbStepCurve)}},
      {308, {1, 0, none, stageOn(kfbExposure, kfbStepExposure)}},
      {309, {1, 0, none, stageOn(kfbBackground, kfbStepBackground)}},
      {310, {1, 1, none, stageOn(kfbIcc, kfbStepIcc)}},
      {311, {1, 1, none, stageOn(kfbOcio, kfbStepOcio)}},
      {312, {1, 0, none, bitOn(kfbHistoryPanel)}},
      {313, {1, 0, none, [&](std::uint32_t was) { return bitOn(kfbPixelAspect)(was) && window->usePixelAspect; }}},
      {314, {1, 1, none, [&](std::uint32_t) { return window->stereoMode == 2; }}},
      {315, {1, 0, none, bitOn(kfbLensPanel)}},
      {399, {0, 0, none, asked(399, 0)}},
      {400, {1, 0, none, bitOn(kfbStampControls)}},
      {500, {1, 0, none, [&](std::uint32_t was) { return bitOn(kfbStampApplied)(was) && window->isStampApplied(); }}},
      {501, {1, 0, none, [&](std::uint32_t) { return window->getStampVars()->isShown(); }}},
      {502,
       {0, 2, none, [&](std::uint32_t was) { return bitOn(kfbStampRight)(was) && window->getStampAlignH() == 3; }}},
      {503, {0, 0, none, [&](std::uint32_t was) { return bitOn(kfbStampTop)(was) && window->getStampAlignV() == 16; }}},
      // No font chooser without a display: the press changes nothing.
      {504, {0, 0, none, [&](std::uint32_t was) { return flags() == was && events.events.empty(); }}},
      {600, {0, 0, none, [&](std::uint32_t) { return events.count(2, 2, 0) == 1; }}},
      {601, {0, 0, none, asked(601, 0)}},
  };
  for (const KFBWnd::ToolbarCommand& row : rows) {
    SCOPED_TRACE(row.id);
    ASSERT_TRUE(barOf.count(row.id));
    ToolBar* bar = barOf[row.id];
    TBButtonInfo* button = bar->find(row.id);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->entries(), row.entries());
    // A choice shows the tooltip of the entry it is on.
    EXPECT_STREQ(button->toolTip(), row.tips[std::size_t(std::max(row.startEntry, 0))]);
    if (row.startState) {
      EXPECT_EQ(bar->buttonState(row.id), row.startState);
    }
    if (row.startEntry >= 0) {
      EXPECT_EQ(bar->buttonIconIndex(row.id), row.startEntry);
    }
    // A command added to the table without an entry in presses stops the test here, so new rows
    // need a check of their own.
    const auto press = presses.find(row.id);
    ASSERT_NE(press, presses.end()) << "a command without a check";
    // Runs before the events are cleared and the flags are noted, so its own side effects are not
    // taken for the press.
    press->second.before();
    events.events.clear();
    const std::uint32_t was = flags();
    // Goes through the listener the toolbar really holds, so a bar that was never connected to the
    // window fails here.
    bar->getNotify()->buttonPressed(bar, row.id, press->second.state, press->second.choice);
    EXPECT_TRUE(press->second.reached(was));
  }
  // Ends the link and closes the variables window that the loop left open, before the listener and
  // the list, both local, are detached.
  window->buttonPressed(nullptr, 212, 0, 0);
  EXPECT_FALSE(core.isPlayerLinked());
  window->buttonPressed(nullptr, 501, 0, 0);
  window->setEventListener(nullptr);
  window->setStampVariables(nullptr);
}

}  // namespace
