// The view-options word and what follows it: buttons, the rollouts' check
// boxes, the correction chain's slots, the floating and docked panels and
// the outer size of the window.
#include <algorithm>

#include "kfbcorrections/ccwnd.h"
#include "kfbwidgets/toolbar.h"
#include "kfbwnd/chanwnd.h"
#include "kfbwnd/kfbwnd.h"
#include "qxgui/guimetrics.h"

namespace {

// True when at least one bit of the mask is set, so a mask of several bits would not be tested for
// all of them.
bool has(std::uint32_t f, std::uint32_t bit) { return (f & bit) != 0; }

// Exactly one of a two-icon button's bits.
bool oneOf(std::uint32_t f, std::uint32_t a, std::uint32_t b) { return has(f, a) != has(f, b); }

void press(ToolBar* t, int id, bool on) { t->setButtonState(id, on ? 1 : 0); }

}  // namespace

bool KFBWnd::dockingAllowed() { return QX_GUI::GenWnd::canDock() != 0; }

// A null w detaches: the window pointer and the curve source are cleared and nothing else runs.
// Otherwise the owner is set first, then the size, then the callbacks. The callbacks hold a bare
// this, so w must not call them once this KFBWnd is gone.
void KFBWnd::attachCorrectionsWindow(KFBCorrections::CCWnd* w) {
  ccWnd = w;
  KFBCorrections::CurveWnd* panel = w ? w->curvePanel() : nullptr;
  curveCorrection.setSource(panel ? panel->getBezierControl() : nullptr);
  // The LUT export bakes what the window shows, sRGB left out.
  if (!w) return;
  // A root resizes only once it has its owner: stack it now.
  w->setOwner(this);
  int cw = 0, ch = 0;
  w->getClientSize(&cw, &ch);
  w->onSize(cw, ch);
  // The pass edits the caller's floats in place with the word as it stands at the time of the
  // call, not as it was when the window was attached.
  w->setCorrectionPass([this](float* rgb, int count) { applyCorrections(rgb, count, 0, 0, false); });
  // A loaded correction file switches the corrections its word names and
  // leaves every other option of the window as it is.
  w->setDisplayFlagsLink([this] { return displayFlags; }, [this](std::uint32_t f) { applyLoadedCorrectionFlags(f); });
  w->setOwnerHooks(
      [this] {
        if (channelView) channelView->invalidate(nullptr, 0);
      },
      [this] {
        // The root closed by the user: its button and bit follow, no more.
        if (correctionsToolbar) correctionsToolbar->setButtonState(300, 0);
        // The bit is cleared directly, since a call of setDisplayFlags would redo the buttons,
        // chain and frames. It goes before the event, so a listener that reads the word sees the
        // panel already off.
        displayFlags &= ~std::uint32_t(kfbCorrectionsPanel);
        sendEvent(2, 8, 0, 0);
      });
}

// Acts as if the user had pressed the correction's button: the toolbar shows the new state, then
// buttonPressed gets the same id, state and icon. The kind indexes kButtons, so the table's order
// must follow the panel kinds. Kinds 6 and 8 share button 311 and differ by icon, 0 against 1.
void KFBWnd::setCorrectionEnabled(int kind, bool on) {
  struct Button {
    int id, icon;  // icon -1: the button's icon is not set
  };
  static constexpr Button kButtons[10] = {{308, -1}, {303, -1}, {304, -1}, {305, -1}, {306, -1},
                                          {307, -1}, {311, 0},  {310, 1},  {311, 1},  {309, -1}};
  if (kind < 0 || kind > 9) return;
  const Button b = kButtons[kind];
  // A plain button reports icon 0 to buttonPressed, while its icon on the toolbar is left alone.
  const int icon = b.icon < 0 ? 0 : b.icon;
  if (ToolBar* t = correctionsToolbar) {
    if (b.icon >= 0) t->setButtonIconIndex(b.id, b.icon);
    press(t, b.id, on);
  }
  // Runs without a toolbar too, with a null pointer in its place, so the correction can be
  // switched before the toolbar exists.
  buttonPressed(correctionsToolbar, b.id, on ? 1 : 0, icon);
  if (kind == kPanelOcio) sendEvent(2, 7, -1, 0);
}

// Goes button by button instead of storing f, because f may carry bits for options that a
// correction file must not touch. The seven single-bit corrections come first, then the two
// buttons that stand for a pair.
void KFBWnd::applyLoadedCorrectionFlags(std::uint32_t f) {
  setCorrectionEnabled(kPanelExposure, has(f, kfbExposure));
  setCorrectionEnabled(kPanelWhiteBalance, has(f, kfbWhiteBalance));
  setCorrectionEnabled(kPanelHueSat, has(f, kfbHueSat));
  setCorrectionEnabled(kPanelColorBalance, has(f, kfbColorBalance));
  setCorrectionEnabled(kPanelLevels, has(f, kfbLevels));
  setCorrectionEnabled(kPanelCurve, has(f, kfbCurves));
  setCorrectionEnabled(kPanelBackground, has(f, kfbBackground));
  // The two-way buttons: the icon names the choice, the state is on when
  // exactly one of the pair's bits is set.
  struct Pair {
    int id;
    std::uint32_t first, second;
  };
  // With kfbOcio alone, button 311 gets icon 1 and is on. With both kfbLut and kfbOcio the icon is
  // still 1 but the button is off, and with neither it is icon 0 and off.
  for (const Pair p : {Pair{311, kfbLut, kfbOcio}, Pair{310, kfbSRGB, kfbIcc}}) {
    const int icon = has(f, p.second) ? 1 : 0;
    const bool on = oneOf(f, p.first, p.second);
    if (ToolBar* t = correctionsToolbar) {
      t->setButtonIconIndex(p.id, icon);
      press(t, p.id, on);
    }
    // OCIO on takes the environment's defaults, which the OCIO panel's
    // listener reports as (2, 7, -1, 0).
    buttonPressed(correctionsToolbar, p.id, on ? 1 : 0, icon);
  }
}

// Runs count pixels, count x 3 floats, in place through the chain in slot order, each stage
// working on the result of the one before. Null rgb or a count of zero or less does nothing. With
// withSRGB false the sRGB step is left out even when its option is on.
void KFBWnd::applyCorrections(float* rgb, int count, int x, int y, bool withSRGB) {
  if (!rgb || count <= 0) return;
  const std::uint32_t f = displayFlags;
  // The positions here are the chain's slot numbers and must match the table in setDisplayFlags.
  // LUT and OCIO exclude each other, as do sRGB and ICC: when both bits of a pair are set, neither
  // stage runs.
  const bool on[kfbChainSteps] = {has(f, kfbLevels),
                                  has(f, kfbCurves),
                                  has(f, kfbExposure),
                                  has(f, kfbWhiteBalance),
                                  has(f, kfbHueSat),
                                  has(f, kfbColorBalance),
                                  has(f, kfbBackground),
                                  has(f, kfbLut) && !has(f, kfbOcio),
                                  withSRGB && has(f, kfbSRGB) && !has(f, kfbIcc),
                                  has(f, kfbIcc) && !has(f, kfbSRGB),
                                  has(f, kfbOcio) && !has(f, kfbLut)};
  // setDisplayFlags grows the chain to kfbChainSteps, but not while there is no corrections
  // toolbar, so the chain can be shorter than the table here.
  const std::size_t n = std::min(correctionChain.size(), std::size_t(kfbChainSteps));
  for (std::size_t step = 0; step < n; ++step) {
    ColCor* c = correctionChain[step];
    // Both tests are needed: a slot may be empty although its bit is set, and the levels slot or a
    // bit cleared outside setDisplayFlags can leave a stage in place that should not run.
    if (!c || !on[step]) continue;
    // The three calls belong together on the same path number. A CCNotify stage enters its lock in
    // beginApply and leaves it in endApply, so returning between them would keep the lock held.
    c->beginApply(0);
    c->apply(rgb, nullptr, count, x, y, 0);
    c->endApply(0);
  }
}

// Registers the stage without touching the chain; it takes effect when setDisplayFlags next fills
// the slots. A step out of range is ignored.
void KFBWnd::setCorrectionStage(int step, ColCor* stage) {
  if (step >= 0 && step < kfbChainSteps) correctionStages[step] = stage;
}

// Makes the whole window follow a new word. Buttons, rollout ticks, stereo mode, chain and
// floating windows are handled while the corrections toolbar exists; the docked frames, stamp,
// main toolbar and saved record are handled either way. The outer size comes last, once the frames
// have their new state.
void KFBWnd::setDisplayFlags(std::uint32_t flags) {
  const std::uint32_t f = flags;
  displayFlags = f;
  if (ToolBar* t = correctionsToolbar) {
    auto tick = [this](int kind, bool on) {
      if (ccWnd) ccWnd->setRolloutEnabled(kind, on);
    };
    press(t, 308, has(f, kfbExposure));
    tick(kPanelExposure, has(f, kfbExposure));
    press(t, 302, has(f, kfbPixelInfo));
    press(t, 306, has(f, kfbLevels));
    tick(kPanelLevels, has(f, kfbLevels));
    press(t, 307, has(f, kfbCurves));
    tick(kPanelCurve, has(f, kfbCurves));
    press(t, 303, has(f, kfbWhiteBalance));
    tick(kPanelWhiteBalance, has(f, kfbWhiteBalance));
    press(t, 304, has(f, kfbHueSat));
    tick(kPanelHueSat, has(f, kfbHueSat));
    press(t, 305, has(f, kfbColorBalance));
    tick(kPanelColorBalance, has(f, kfbColorBalance));
    press(t, 309, has(f, kfbBackground));
    tick(kPanelBackground, has(f, kfbBackground));
    // Clamping shows as on when exactly one of its two bits is set; the icon follows kfbForceClamp
    // alone.
    press(t, 301, oneOf(f, kfbForceClamp, kfbViewClamped));
    t->setButtonIconIndex(301, has(f, kfbForceClamp) ? 0 : 1);
    const bool lut = has(f, kfbLut) && !has(f, kfbOcio), ocio = has(f, kfbOcio) && !has(f, kfbLut);
    press(t, 311, lut || ocio);
    t->setButtonIconIndex(311, has(f, kfbOcio) ? 1 : 0);
    tick(kPanelOcio, ocio);
    tick(kPanelLut, lut);
    press(t, 315, has(f, kfbLensPanel));
    const bool srgb = has(f, kfbSRGB) && !has(f, kfbIcc), icc = has(f, kfbIcc) && !has(f, kfbSRGB);
    press(t, 310, srgb || icc);
    t->setButtonIconIndex(310, has(f, kfbIcc) ? 1 : 0);
    tick(kPanelIcc, icc);
    press(t, 312, has(f, kfbHistoryPanel));
    press(t, 300, has(f, kfbCorrectionsPanel));
    press(t, 313, has(f, kfbPixelAspect));
    // The field holds 0 for no mode, else the mode plus nothing to subtract but the icon's offset:
    // m = 3 gives icon 2. With kfbStereoOff also set the icon stays 2, so the choice is
    // remembered, while the button is up and stereoMode is 0.
    const int m = int((f & kfbStereoMask) >> kfbStereoShift);
    const bool stereo = m != 0 && !has(f, kfbStereoOff);
    press(t, 314, stereo);
    t->setButtonIconIndex(314, m > 0 ? m - 1 : 0);
    stereoMode = stereo ? m : 0;

    // The chain: a slot holds its stage while the stage's option is on.
    if (correctionChain.size() < std::size_t(kfbChainSteps)) correctionChain.resize(kfbChainSteps, nullptr);
    const bool on[kfbChainSteps] = {has(f, kfbLevels),
                                    has(f, kfbCurves),
                                    has(f, kfbExposure),
                                    has(f, kfbWhiteBalance),
                                    has(f, kfbHueSat),
                                    has(f, kfbColorBalance),
                                    has(f, kfbBackground),
                                    lut,
                                    srgb,
                                    icc,
                                    ocio};
    for (int step = 0; step < kfbChainSteps; ++step) {
      // Levels come from the corrections window; without it the slot keeps
      // what it holds.
      if (step == kfbStepLevels && on[step] && !ccWnd) continue;
      ColCor* stage = on[step] ? correctionStages[step] : nullptr;
      // The environment's defaults are applied when the OCIO stage enters its slot. A later call
      // with OCIO still on finds the stage already there and leaves the panel's settings alone,
      // which is why the test comes before the slot is written.
      if (step == kfbStepOcio && stage && correctionChain[std::size_t(step)] != stage && ccWnd && ccWnd->ocioPanel())
        ccWnd->ocioPanel()->applyEnvironmentDefaults(true);
      correctionChain[std::size_t(step)] = stage;
    }

    // While suspended the pixel-info and lens windows are hidden whatever the word says; the word
    // itself is not changed.
    const std::uint32_t v = suspended ? 0 : f;
    if (pixelInfo) has(v, kfbPixelInfo) ? pixelInfo->show(0) : pixelInfo->hide();
    if (lensWindow) has(v, kfbLensPanel) ? lensWindow->show(0) : lensWindow->hide();
  }
  // Without docking the panels count as docked whatever the caller asked. The bits go into
  // displayFlags, not into f, so the record saved below keeps the caller's own word.
  if (!dockingAllowed()) {
    displayFlags |= kfbHistoryDocked | kfbCorrectionsDocked;
    panelFlags |= 1;
  }
  // Read after the forced bits went in, so the frames see them.
  const std::uint32_t d = displayFlags;
  auto frame = [](QX_GUI::Dockable* w, bool docked, bool shown) {
    if (!w) return;
    w->setDocked(docked ? 1 : 0);
    w->showContent(shown ? 1 : 0);
  };
  frame(historyFrame, has(d, kfbHistoryDocked), has(d, kfbHistoryPanel));
  frame(ccFrame, has(d, kfbCorrectionsDocked), has(d, kfbCorrectionsPanel));
  frame(lensFrame, has(panelFlags, 1), has(d, kfbLensPanel));
  if (panelToolbar) press(panelToolbar, 400, has(f, kfbStampControls));
  if (stampToolbar) {
    press(stampToolbar, 500, has(f, kfbStampApplied));
    // Centre wins when both bits are set. Centre gives icon 1 and alignment 2, right alone icon 2
    // and alignment 3, neither icon 0 and alignment 1.
    const int a = has(f, kfbStampCentre) ? 1 : has(f, kfbStampRight) ? 2 : 0;
    stampToolbar->setButtonIconIndex(502, a);
    stampToolbar->setButtonIconIndex(503, has(f, kfbStampBottom) ? 1 : 0);
    stamp.setAlignment(a == 1 ? 2 : a == 2 ? 3 : 1, has(f, kfbStampBottom) ? 32 : 16);
  }
  if (stampEdit) stampEdit->enable(has(f, kfbStampApplied) ? 1 : 0);
  if (mainToolbar) {
    press(mainToolbar, 211, has(f, kfbRegionRender));
    press(mainToolbar, 210, has(f, kfbTrackMouse));
  }
  usePixelAspect = has(f, kfbPixelAspect);
  // canShow applies this word again after a hide; wordKept tells it that there is one, even if the
  // record's version is 0.
  stateRecord.savedFlags = f;
  wordKept = true;

  if (!dockingAllowed() || QX_GUI::GuiMetrics::instance().sizeMode() != 0) return;
  const QX_GUI::GuiMetrics& metrics = QX_GUI::GuiMetrics::instance();
  adjustForDockedPanel(has(d, kfbCorrectionsDocked), has(d, kfbCorrectionsPanel), metrics.sizeForKind(2),
                       kfbGrownCorrections, 0);
  adjustForDockedPanel(has(d, kfbHistoryDocked), has(d, kfbHistoryPanel), metrics.sizeForKind(1), kfbGrownHistory, 1);
  adjustForDockedPanel(has(panelFlags, 1), has(d, kfbLensPanel), metrics.sizeForKind(0), kfbGrownLens, 1);
  adjustForDockedPanel(true, has(d, kfbStampControls), metrics.itemSize(), kfbGrownStampBar, 3);
}

// Changes the window's size when a panel starts or stops being docked and shown. stateBit in
// dockedPanels remembers that room was made, so repeated calls change nothing. With size 200 a
// width of 800 becomes 1000, then 800 again, provided size is the same both times.
void KFBWnd::adjustForDockedPanel(bool docked, bool shown, int size, std::uint32_t stateBit, int side) {
  // Returns before stateBit is touched, so a call made too early does not count as growth and a
  // later one can still make the room.
  if (!getNativeWindow()) return;
  const bool grown = (dockedPanels & stateBit) != 0;
  int sign = 0;
  if (docked && shown && !grown)
    sign = 1;
  else if (grown && !(docked && shown))
    sign = -1;
  if (!sign) return;
  if (side == 1) {
    // The panel sits on the left, so the origin moves against the change in width and the right
    // edge stays put: x = 300 with size 200 moves to 100.
    QX_GUI::Rect r{};
    getRect(&r);
    move(r.x - sign * size, r.y);
  }
  // The outer size is the measure: growing and shrinking by the same
  // amount returns the window to the size it had, decorations or not.
  int w = 0, h = 0;
  getSize(&w, &h);
  if (side == 2 || side == 3)
    h += sign * size;
  else
    w += sign * size;
  setSize(w, h);
  if (sign > 0)
    dockedPanels |= stateBit;
  else
    dockedPanels &= ~stateBit;
}

// Before the window is created, withDefaults returns the word it would start with: the saved one
// if the record has a version, else a default chosen by whether docking is allowed.
std::uint32_t KFBWnd::getDisplayFlags(bool withDefaults) const {
  if (!withDefaults || created) return displayFlags;
  if (stateRecord.version != 0) return stateRecord.savedFlags;
  return dockingAllowed() ? kfbDefaultDockedFlags : kfbDefaultFlags;
}

std::uint32_t KFBWnd::getOpenCorrections(bool withDefaults) {
  if (withDefaults && !created) return stateRecord.version != 0 ? stateRecord.openCorrections : 0;
  // Without the corrections window there is no open rollout.
  if (!ccWnd) return 0;
  // The corrections window numbers its bits by panel kind, so they are moved one at a time: an
  // expanded levels rollout, at bit kPanelLevels, becomes bit 1 of the result.
  const std::uint32_t byKind = ccWnd->getExpandedMask();
  std::uint32_t mask = 0;
  for (int bit = 0; bit < 10; ++bit)
    if (byKind >> openCorrectionKind(bit) & 1u) mask |= 1u << bit;
  return mask;
}

// Returns -1 for a bit outside 0 to 9; the caller above shifts by the result, so it must stay
// within that range.
int KFBWnd::openCorrectionKind(int bit) {
  // The mask's own order, not the panels' kinds.
  static constexpr int kindOfBit[10] = {kPanelExposure,     kPanelLevels,    kPanelCurve,  kPanelLut,
                                        kPanelIcc,          kPanelOcio,      kPanelHueSat, kPanelColorBalance,
                                        kPanelWhiteBalance, kPanelBackground};
  return bit >= 0 && bit < 10 ? kindOfBit[bit] : -1;
}

// Keeps the word before hiding, so canShow can restore it. The frames are hidden without clearing
// their option bits, which is what lets them come back.
int KFBWnd::canHide() {
  if (getNativeWindow()) {
    stateRecord.savedFlags = displayFlags;
    wordKept = true;
  }
  if (pixelInfo) pixelInfo->hide();
  for (QX_GUI::Dockable* frame : {ccFrame, historyFrame, lensFrame})
    if (frame) frame->hide();
  suspended = 1;
  return -1;
}

int KFBWnd::canShow(int) {
  // A window shown before any word was applied or saved keeps the one it
  // has (the record's empty word would turn everything off).
  if (suspended && (wordKept || stateRecord.version != 0)) setDisplayFlags(stateRecord.savedFlags);
  suspended = 0;
  return -1;
}

// The saved word is updated along with the live one; otherwise the next canShow would bring the
// lens panel back.
void KFBWnd::lensFrameClosed() {
  displayFlags &= ~std::uint32_t(kfbLensPanel);
  stateRecord.savedFlags = displayFlags;
  if (correctionsToolbar) correctionsToolbar->setButtonState(315, 0);
  if (lensWindow) lensWindow->hide();
}
