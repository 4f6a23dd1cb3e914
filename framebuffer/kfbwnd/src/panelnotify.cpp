/*
 * Turns changes in the correction panels and their menu into updates of the image window. Most
 * handlers end in react, which can refresh the pixel readout, repaint the view and send an event,
 * as its flags ask. Handlers reach the view and the corrections window through an owner pointer
 * that setOwner gives them; with a null owner they do nothing. The on/off state of a correction
 * lives in the window's display flags, not here.
 */
#include "kfbwnd/panelnotify.h"

#include <algorithm>

#include "kfbcorrections/ccwnd.h"
#include "kfbcorrections/panels.h"
#include "kfbwnd/chanwnd.h"
#include "kfbwnd/kfbwnd.h"

namespace KFBNotify {

// The readout is probed again at the last position because a changed correction can alter the
// values there without the mouse moving. Without a view only the event is sent.
void react(KFBWnd* owner, bool probe, bool invalidate, bool event) {
  if (!owner) return;
  ChanWnd* view = owner->getChannelView();
  if (probe && view) owner->probePixel(view->lastInfoX, view->lastInfoY);
  if (invalidate && view) view->invalidate(nullptr, 0);
  if (event) owner->sendEvent(2, 8, 0, 0);
}

// With ocio set, an event of its own goes out before the common reaction; the test on owner is
// needed because react checks it only later.
template <class Interface, bool ocio>
void Changed<Interface, ocio>::changed() {
  if (ocio && owner) owner->sendEvent(2, 7, -1, 0);
  react(owner, true, true, true);
}

// The body of changed is defined in this source file, so each notifier type used elsewhere needs
// its instantiation here, or linking fails.
template struct Changed<ExpoNotify>;
template struct Changed<WhiteBalanceNotify>;
template struct Changed<HueSatNotify>;
template struct Changed<ColorBalanceNotify>;
template struct Changed<LutNotify>;
template struct Changed<IccNotify>;
template struct Changed<OcioNotify, true>;
template struct Changed<CCBkgNotify>;

int Nodes::nodeAdded(int, float, float) {
  react(owner, false, true, false);
  return -1;
}

int Nodes::nodeRemoved(int) {
  react(owner, true, true, false);
  return -1;
}

int Nodes::nodeMoved(int, float position, float, int dragging) {
  KFBCorrections::CCWnd* cc = owner ? owner->getCorrectionsWindow() : nullptr;
  KFBCorrections::LevelsWnd* levels = cc ? cc->levelsPanel() : nullptr;
  // The range grows only once the drag is over: with 0..1, a node dropped at 1.5 gives 0..1.5 and
  // one at -0.25 gives -0.25..1. The comparison of position with itself is false for NaN, which
  // therefore cannot become a limit.
  if (!dragging && levels && position == position) {
    float lo = 0.0f, hi = 0.0f;
    levels->getRange(lo, hi);
    if (position < lo || position > hi) {
      levels->setRange(std::min(lo, position), std::max(hi, position));
      levels->redraw(nullptr);
    }
  }
  react(owner, true, true, true);
  return -1;
}

namespace {

// The view-options bit of each panel kind's correction.
std::uint32_t correctionBit(int kind) {
  // Indexed by panel kind, so the order must match the kind numbers. Other kinds yield 0, which
  // enableChanged takes as nothing to switch.
  static const std::uint32_t bits[] = {kfbExposure, kfbWhiteBalance, kfbHueSat, kfbColorBalance, kfbLevels,
                                       kfbCurves,   kfbLut,          kfbIcc,    kfbOcio,         kfbBackground};
  return kind >= 0 && kind < 10 ? bits[kind] : 0u;
}

}  // namespace

void Rollouts::layoutChanged() {
  if (!owner) return;
  if (KFBCorrections::CCWnd* cc = owner->getCorrectionsWindow()) {
    int w = 0, h = 0;
    cc->getClientSize(&w, &h);
    cc->layoutRollouts(w);
  }
  owner->sendEvent(2, 8, 0, 0);
}

void Rollouts::enableChanged(int kind, bool on) {
  const std::uint32_t bit = correctionBit(kind);
  if (!owner || !bit) return;
  // Only this correction's bit changes, and it must be stored before the probe and repaint below,
  // which should show the new state.
  owner->setDisplayFlags(on ? owner->displayFlags | bit : owner->displayFlags & ~bit);
  react(owner, true, true, false);
  if (kind == kPanelOcio) owner->sendEvent(2, 7, -1, 0);
}

void Rollouts::reset(int kind) {
  KFBCorrections::CCWnd* cc = owner ? owner->getCorrectionsWindow() : nullptr;
  if (cc) cc->resetPanel(kind);
  react(owner, false, true, false);
}

bool Rollouts::savePreset(int kind) {
  KFBCorrections::CCWnd* cc = owner ? owner->getCorrectionsWindow() : nullptr;
  return cc && cc->savePreset(kind, nullptr) != 0;
}

bool Rollouts::loadPreset(int kind) {
  KFBCorrections::CCWnd* cc = owner ? owner->getCorrectionsWindow() : nullptr;
  const bool loaded = cc && cc->loadPreset(kind, nullptr) != 0;
  if (loaded) react(owner, false, true, false);
  return loaded;
}

namespace {
// A null ends each label and each pattern, and one more closes the list, so string functions would
// see only the first label.
const char kLoadFilter[] = "Global Color Correction File (*.kccglb)\0*.kccglb\0\0";
// Saving may also bake the whole chain into a table.
const char kSaveFilter[] = "Global Color Correction File (*.kccglb)\0*.kccglb\0LUT file (*.cube)\0*.cube\0\0";
constexpr int kPathLength = 512;
}  // namespace

int Menu::saveCorrections() {
  KFBCorrections::CCWnd* cc = owner ? owner->getCorrectionsWindow() : nullptr;
  char path[kPathLength] = {};
  if (!cc || !cc->saveFileDialog(path, sizeof path, "Choose file to save", kSaveFilter, 0, "kccglb", nullptr, "") ||
      !path[0])
    return 0;
  // Keeps the path terminated even if the dialog filled the whole buffer.
  path[sizeof path - 1] = 0;
  return cc->saveCorrectionsFile(path);
}

int Menu::loadCorrections() {
  KFBCorrections::CCWnd* cc = owner ? owner->getCorrectionsWindow() : nullptr;
  char path[kPathLength] = {};
  if (!cc || !cc->openFileDialog(path, sizeof path, "Choose file to load", kLoadFilter, 1, "kccglb", nullptr, "") ||
      !path[0])
    return 0;
  path[sizeof path - 1] = 0;
  const int loaded = cc->loadCorrectionsFile(path);
  // The panels tell their own changes as they are read; the menu adds none.
  if (loaded) react(owner, true, true, false);
  return loaded;
}

// Returns the docked state after the call. Without toggle it is a plain query, and it stays one
// when the corrections window or its frame is absent. Where docking is not possible the bit is
// left as it is.
bool Menu::dockCorrections(bool toggle) {
  if (!owner) return false;
  const bool shown = (owner->displayFlags & kfbCorrectionsDocked) != 0;
  if (!toggle || !owner->getCorrectionsWindow() || !owner->getCorrectionsFrame()) return shown;
  if (QX_GUI::GenWnd::canDock()) {
    // The word's docking bit drives the frame and the outer size.
    owner->setDisplayFlags(owner->displayFlags ^ std::uint32_t(kfbCorrectionsDocked));
    owner->layout();
  }
  return (owner->displayFlags & kfbCorrectionsDocked) != 0;
}

// Each handler holds its own copy of the pointer, so a new one must be added here too. The window
// is not owned, and passing null detaches them all.
void PanelNotifications::setOwner(KFBWnd* w) {
  nodes.owner = w, exposure.owner = w, whiteBalance.owner = w, hueSat.owner = w, colorBalance.owner = w, lut.owner = w,
  icc.owner = w, ocio.owner = w;
  background.owner = w, rollouts.owner = w, menu.owner = w;
}

}  // namespace KFBNotify
