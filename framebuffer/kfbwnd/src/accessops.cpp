// The flat operations through which a holder of the window reads and
// changes the correction rollouts without touching the panels: each
// forwards to one rollout and answers a fixed default when the
// corrections panel or that rollout is missing.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "kfbcorrections/ccwnd.h"
#include "kfbcorrections/curvepanel.h"
#include "kfbcorrections/panels.h"
#include "kfbcurves/beziercontrol.h"
#include "kfbwnd/chanwnd.h"
#include "kfbwnd/kfbwnd.h"
#include "kimage/filestream.h"
#include "kutils/memorystream.h"
#include "kutils/replacingfile.h"

namespace {

// Looks up the wanted rollout through the corrections root on every call, so no panel pointer is
// kept between calls and a missing root and a missing rollout take the same branch. Setters then
// do nothing, and getters answer a neutral value or -1 where 0 is a real choice. Texts leave
// through copyOut, which cuts them to size - 1 characters plus the terminator and still answers 1;
// a null or empty buffer gives 0. LUT, corrections and preset loads record their outcome in
// loadError, and OCIO selections end with fillSelectors so that the boxes follow the stage.
int copyOut(const std::string& s, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  std::snprintf(buffer, std::size_t(size), "%s", s.c_str());
  return 1;
}

}  // namespace

// The 0 given without a panel cannot be told from an exposure that is really 0.
float KFBWnd::getExposure() {
  auto* p = ccWnd ? ccWnd->exposurePanel() : nullptr;
  return p ? p->getExposure() : 0.0f;
}
float KFBWnd::getContrast() {
  auto* p = ccWnd ? ccWnd->exposurePanel() : nullptr;
  return p ? p->getContrast() : 0.0f;
}
// showValues comes second because it has to show the value just stored.
void KFBWnd::setExposure(float v) {
  if (auto* p = ccWnd ? ccWnd->exposurePanel() : nullptr) {
    p->setExposure(v);
    p->showValues();
  }
}
void KFBWnd::setContrast(float v) {
  if (auto* p = ccWnd ? ccWnd->exposurePanel() : nullptr) {
    p->setContrast(v);
    p->showValues();
  }
}

// getLevels fills both ends by reference; without a panel the presets stay, so the pair reads as
// the full range 0 to 1.
float KFBWnd::getLevelsBlack() {
  float b = 0.0f, w = 1.0f;
  if (auto* p = ccWnd ? ccWnd->levelsPanel() : nullptr) p->getLevels(b, w);
  return b;
}
float KFBWnd::getLevelsWhite() {
  float b = 0.0f, w = 1.0f;
  if (auto* p = ccWnd ? ccWnd->levelsPanel() : nullptr) p->getLevels(b, w);
  return w;
}
// The panel takes both ends at once, so the current white is read first and handed back unchanged.
// With levels 0.1 to 0.9, a new black of 0.2 ends as setLevels(0.2, 0.9).
void KFBWnd::setLevelsBlack(float black) {
  auto* p = ccWnd ? ccWnd->levelsPanel() : nullptr;
  if (!p) return;
  float b = 0.0f, w = 1.0f;
  p->getLevels(b, w);
  p->setLevels(black, w);
}
// The counterpart of setLevelsBlack, keeping the black end. Neither compares the two ends; the
// pair reaches the panel as given.
void KFBWnd::setLevelsWhite(float white) {
  auto* p = ccWnd ? ccWnd->levelsPanel() : nullptr;
  if (!p) return;
  float b = 0.0f, w = 1.0f;
  p->getLevels(b, w);
  p->setLevels(b, white);
}

float KFBWnd::getWhiteBalanceTemperature() {
  auto* p = ccWnd ? ccWnd->whiteBalancePanel() : nullptr;
  return p ? p->getTemperature() : 0.0f;
}
void KFBWnd::setWhiteBalanceTemperature(float kelvin) {
  if (auto* p = ccWnd ? ccWnd->whiteBalancePanel() : nullptr) p->setTemperature(kelvin);
}

void KFBWnd::setHSL(float hue, float saturation, float lightness) {
  auto* p = ccWnd ? ccWnd->hueSatPanel() : nullptr;
  if (!p) return;
  // The three values and the slider positions are set separately, so a change here has to keep
  // both in step.
  p->setHue(hue);
  p->setSaturation(saturation);
  p->setLightness(lightness);
  p->setSliders(hue, saturation, lightness);
}
// All three results are written even without a panel, so the caller need not preset them.
void KFBWnd::getHSL(float& hue, float& saturation, float& lightness) {
  auto* p = ccWnd ? ccWnd->hueSatPanel() : nullptr;
  hue = p ? p->getHue() : 0.0f;
  saturation = p ? p->getSaturation() : 0.0f;
  lightness = p ? p->getLightness() : 0.0f;
}

// A 0 means no panel or no usable buffer, and the buffer is then left untouched. An empty file
// name still answers 1.
int KFBWnd::getLutFileName(char* buffer, int size) {
  auto* p = ccWnd ? ccWnd->lutPanel() : nullptr;
  return p ? copyOut(p->getFileName(), buffer, size) : 0;
}
// A null path is treated like a missing panel, with the same message.
int KFBWnd::loadLutFile(const char* path) {
  auto* p = ccWnd ? ccWnd->lutPanel() : nullptr;
  if (!p || !path) {
    loadError = "no LUT panel";
    return 0;
  }
  const int r = p->loadFile(path);
  // Success clears the text of an earlier failure, so loadError describes the latest load.
  loadError = r ? "" : p->loadError();
  return r;
}
int KFBWnd::getLutLogSpace() {
  auto* p = ccWnd ? ccWnd->lutPanel() : nullptr;
  return p && p->getLogSpace() ? 1 : 0;
}
void KFBWnd::setLutLogSpace(int on) {
  if (auto* p = ccWnd ? ccWnd->lutPanel() : nullptr) p->setLogSpace(on != 0);
}

int KFBWnd::getIccProfilePath(char* buffer, int size) {
  auto* p = ccWnd ? ccWnd->iccPanel() : nullptr;
  return p ? copyOut(p->getProfilePath(), buffer, size) : 0;
}
// Does not touch loadError; after this call it still holds the outcome of an earlier load.
int KFBWnd::loadIccProfile(const char* path) {
  auto* p = ccWnd ? ccWnd->iccPanel() : nullptr;
  return p && path ? p->loadProfile(path) : 0;
}
void KFBWnd::setIccBlackPointCompensation(int on) {
  if (auto* p = ccWnd ? ccWnd->iccPanel() : nullptr) p->setBlackPointCompensation(on != 0);
}
int KFBWnd::getIccBlackPointCompensation() {
  auto* p = ccWnd ? ccWnd->iccPanel() : nullptr;
  return p && p->getBlackPointCompensation() ? 1 : 0;
}
void KFBWnd::setIccIntent(int intent) {
  if (auto* p = ccWnd ? ccWnd->iccPanel() : nullptr) p->setIntent(intent);
}
// Answers -1 without a panel because 0 is a real intent, the perceptual one.
int KFBWnd::getIccIntent() {
  auto* p = ccWnd ? ccWnd->iccPanel() : nullptr;
  return p ? p->getIntent() : -1;
}

int KFBWnd::getOcioConfigPath(char* buffer, int size) {
  auto* p = ccWnd ? ccWnd->ocioPanel() : nullptr;
  return p ? copyOut(p->getConfigPath(), buffer, size) : 0;
}

int KFBWnd::getBackgroundImagePath(char* buffer, int size) {
  auto* p = ccWnd ? ccWnd->backgroundPanel() : nullptr;
  return p ? copyOut(p->getImagePath(), buffer, size) : 0;
}
// The 1 says that the path was handed over, not that a picture exists there: nothing is opened in
// this call.
int KFBWnd::setBackgroundImagePath(const char* path) {
  auto* p = ccWnd ? ccWnd->backgroundPanel() : nullptr;
  if (!p || !path) return 0;
  // The stage's own path, not only the field's text: the next pass loads
  // the picture named, and the path is what the window answers.
  p->setImagePath(path);
  // Drops the picture held for the former path; otherwise it could stay in use under the new name.
  p->dropPicture();
  p->setPathText(path);
  return 1;
}
int KFBWnd::getBackgroundAsForeground() {
  auto* p = ccWnd ? ccWnd->backgroundPanel() : nullptr;
  return p && p->getAsForeground() ? 1 : 0;
}
void KFBWnd::setBackgroundAsForeground(int on) {
  if (auto* p = ccWnd ? ccWnd->backgroundPanel() : nullptr) p->setAsForeground(on != 0);
}

int KFBWnd::loadCorrections(const char* path) {
  // r is 0 for a missing root, a null path and a failed load alike. The next statement tells them
  // apart only by whether a root exists: its own message, or the fixed text.
  const int r = ccWnd && path ? ccWnd->loadCorrectionsFile(path) : 0;
  loadError = r ? "" : ccWnd ? ccWnd->loadError() : "no corrections window";
  return r;
}
int KFBWnd::saveCorrections(const char* path) { return ccWnd && path ? ccWnd->saveCorrectionsFile(path) : 0; }
// Unlike loadCorrections, this does not stop a null path here but passes it to the root along with
// the kind.
int KFBWnd::loadCorrectionPreset(int kind, const char* path) {
  const int r = ccWnd ? ccWnd->loadPreset(kind, path) : 0;
  loadError = r ? "" : ccWnd ? ccWnd->loadError() : "no corrections window";
  return r;
}
int KFBWnd::saveCorrectionPreset(int kind, const char* path) { return ccWnd ? ccWnd->savePreset(kind, path) : 0; }

void KFBWnd::resetCorrection(int kind, int a, int b) {
  // The root resets the panel and repaints the view (its reset hook).
  if (ccWnd) ccWnd->resetPanel(kind, a, b);
}

// Opens the file, lets the curve control read it, then redraws the editor and, when the curves
// take part in the view, the canvas. A null path answers 0 and leaves loadError as it was.
int KFBWnd::loadCurveFile(const char* path) {
  if (!path) return 0;
  PFileStream s;
  // Only an existing file: a load never makes one.
  if (s.openFile(path, KImage::kGenericRead, KImage::kFileShareRead, KImage::kOpenExisting) != 0) {
    loadError = "the file does not open";
    return 0;
  }
  // The panel is looked up after the file is opened, so a file that does not open is reported as
  // such even when there is no curve panel.
  KFBCorrections::CurveWnd* panel = ccWnd ? ccWnd->curvePanel() : nullptr;
  BezierControl* control = panel ? panel->getBezierControl() : nullptr;
  // The set is read whole before the curves change: a damaged file keeps them.
  const bool read = control && control->readBezierFile(s);
  // Closed before the result is tested, so the stream is released on both outcomes.
  s.close();
  if (!read) {
    loadError =
        control ? "not a curve file (no curve-set header, or a curve record damaged or cut short)" : "no curve panel";
    return 0;
  }
  loadError.clear();
  control->invalidate(nullptr, 0);
  // The canvas needs work only while the toolbar is attached and the curves are switched on. The
  // pixel last probed is then shown again, since its corrected values may have changed without any
  // mouse movement.
  if (correctionsToolbar && (displayFlags & kfbCurves) && channelView) {
    channelView->showPixelInfo(channelView->lastInfoX, channelView->lastInfoY);
    invalidate(nullptr, 0);
  }
  return 1;
}

// The curves are written to memory first, so a problem while collecting the bytes cannot touch an
// existing file.
int KFBWnd::saveCurveFile(const char* path) {
  if (!path || !*path) return 0;
  PMemStream mem(4096);
  mem.open();
  KFBCorrections::CurveWnd* panel = ccWnd ? ccWnd->curvePanel() : nullptr;
  if (BezierControl* control = panel ? panel->getBezierControl() : nullptr) control->writeBezierFile(mem);
  // The lower bound keeps a negative size from turning into a huge unsigned length.
  std::vector<char> bytes(static_cast<std::size_t>(std::max<std::int64_t>(mem.getSize(), 0)));
  // Writing left the position at the end, so the read has to start from the beginning again.
  mem.seek(0);
  int got = 0;
  // A short read counts as a failure: with 300 bytes expected and 200 delivered, the function
  // returns before the target is replaced.
  if (!bytes.empty() && (mem.read(bytes.data(), static_cast<int>(bytes.size()), got) != 0 || got != int(bytes.size())))
    return 0;
  // The file is replaced whole or not at all.
  return KUtils::replaceFileContents(path, bytes.data(), bytes.size()).empty() ? 1 : 0;
}

namespace {

int copyNames(const std::vector<std::string>& from, std::vector<std::string>& names) {
  names = from;
  return int(names.size());
}

// No size comes with the buffer, so callers must provide 512 bytes. A name of 600 characters
// arrives as its first 511 plus the terminator; a null buffer is skipped.
void copyName(const std::string& name, char* buffer) {
  if (buffer) copyOut(name.substr(0, 511), buffer, 512);
}

}  // namespace

int KFBWnd::setOcioConfigPath(const char* path) {
  auto* p = ccWnd ? ccWnd->ocioPanel() : nullptr;
  if (!p || !path) return 0;
  // The order matters: the source is chosen with the new path in place, and the selectors are
  // filled from the result. The 1 returned does not say that the configuration could be loaded.
  p->setConfigPath(path);
  p->chooseSource();
  p->fillSelectors();
  return 1;
}

int KFBWnd::getOcioInputColorSpaceNames(std::vector<std::string>& names) {
  auto* p = ccWnd ? ccWnd->ocioPanel() : nullptr;
  // Cleared before the panel is tested, so a caller never keeps names from an earlier call.
  names.clear();
  return p ? copyNames(p->inputColorSpaceNames(), names) : 0;
}
int KFBWnd::getOcioDisplayNames(std::vector<std::string>& names) {
  auto* p = ccWnd ? ccWnd->ocioPanel() : nullptr;
  names.clear();
  return p ? copyNames(p->displayNames(), names) : 0;
}
// Answers 0 with or without a panel, unlike the two functions above; the number of views is
// names.size().
int KFBWnd::getOcioViewNames(std::vector<std::string>& names) {
  auto* p = ccWnd ? ccWnd->ocioPanel() : nullptr;
  names.clear();
  if (p) copyNames(p->viewNames(), names);
  return 0;
}

// A selection outside the lists is refused rather than stored: the stage
// would otherwise name a space the configuration does not have.
void KFBWnd::selectOcioInputColorSpaceIndex(int index) {
  auto* p = ccWnd ? ccWnd->ocioPanel() : nullptr;
  // Valid indices run from 0 to size - 1: with three spaces, -1 and 3 are both ignored, and an
  // empty list accepts nothing.
  if (!p || index < 0 || index >= int(p->inputColorSpaceNames().size())) return;
  p->inputSelected(index);
  p->fillSelectors();
}
void KFBWnd::selectOcioDisplayIndex(int index) {
  auto* p = ccWnd ? ccWnd->ocioPanel() : nullptr;
  if (!p || index < 0 || index >= int(p->displayNames().size())) return;
  p->displaySelected(index);
  p->fillSelectors();
}
// The index counts within the panel's view list of the moment. In OpenColorIO views belong to a
// display, so choose the display before the view.
void KFBWnd::selectOcioViewIndex(int index) {
  auto* p = ccWnd ? ccWnd->ocioPanel() : nullptr;
  if (!p || index < 0 || index >= int(p->viewNames().size())) return;
  p->viewSelected(index);
  p->fillSelectors();
}
// -1 marks a missing panel, since 0 is the first entry of the list.
int KFBWnd::getOcioInputColorSpaceIndex() {
  auto* p = ccWnd ? ccWnd->ocioPanel() : nullptr;
  return p ? p->getInputColorSpaceIndex() : -1;
}
int KFBWnd::getOcioDisplayIndex() {
  auto* p = ccWnd ? ccWnd->ocioPanel() : nullptr;
  return p ? p->getDisplayIndex() : -1;
}
int KFBWnd::getOcioViewIndex() {
  auto* p = ccWnd ? ccWnd->ocioPanel() : nullptr;
  return p ? p->getViewIndex() : -1;
}

// The panel reports whether it knows the name; the selectors are refilled only if it does, and the
// same answer goes to the caller.
int KFBWnd::setOcioInputColorSpace(const char* name) {
  auto* p = ccWnd ? ccWnd->ocioPanel() : nullptr;
  if (!p || !name) return 0;
  const int found = p->setInputColorSpace(name);
  if (found) p->fillSelectors();
  return found;
}
int KFBWnd::setOcioDisplayDevice(const char* name) {
  auto* p = ccWnd ? ccWnd->ocioPanel() : nullptr;
  if (!p || !name) return 0;
  const int found = p->setDisplayDevice(name);
  if (found) p->fillSelectors();
  return found;
}
int KFBWnd::setOcioViewTransform(const char* name) {
  auto* p = ccWnd ? ccWnd->ocioPanel() : nullptr;
  if (!p || !name) return 0;
  const int found = p->setViewTransform(name);
  if (found) p->fillSelectors();
  return found;
}
// Without a panel the buffer is not written at all, so a caller should preset it. The copy needs
// room for 512 bytes, as copyName assumes.
void KFBWnd::getOcioInputColorSpace(char* buffer) {
  if (auto* p = ccWnd ? ccWnd->ocioPanel() : nullptr) copyName(p->getInputColorSpace(), buffer);
}
void KFBWnd::getOcioDisplayDevice(char* buffer) {
  if (auto* p = ccWnd ? ccWnd->ocioPanel() : nullptr) copyName(p->getDisplayDevice(), buffer);
}
void KFBWnd::getOcioViewTransform(char* buffer) {
  if (auto* p = ccWnd ? ccWnd->ocioPanel() : nullptr) copyName(p->getViewTransform(), buffer);
}

int KFBWnd::getIccIntentNames(std::vector<std::string>& names) {
  // The order is that of the ICC rendering intent numbers, 0 to 3, so a position in this list can
  // serve as an intent.
  static const char* const kIntents[] = {"Perceptual", "Relative colorimetric", "Saturation", "Absolute colorimetric"};
  names.clear();
  // Without an ICC panel the list stays empty; the return value is 0 either way, so callers look
  // at the size.
  if (ccWnd && ccWnd->iccPanel()) names.assign(std::begin(kIntents), std::end(kIntents));
  return 0;
}

// The last two arguments are ignored; they change nothing about which range is chosen.
void KFBWnd::selectColorBalanceRange(int range, int, int) {
  if (auto* p = ccWnd ? ccWnd->colorBalancePanel() : nullptr) p->selectRangeBox(range);
}
int KFBWnd::getColorBalanceRange(int, int) {
  auto* p = ccWnd ? ccWnd->colorBalancePanel() : nullptr;
  return p ? p->getRange() : -1;
}
void KFBWnd::setColorBalance(float cyanRed, float magentaGreen, float yellowBlue, int, int) {
  auto* p = ccWnd ? ccWnd->colorBalancePanel() : nullptr;
  if (!p) return;
  const float v[3] = {cyanRed, magentaGreen, yellowBlue};
  // Component 0 is cyan to red, 1 magenta to green and 2 yellow to blue. No range is passed along,
  // and the two trailing arguments of the call are not used.
  for (int c = 0; c < 3; c++) p->setComponent(c, v[c]);
  // The sliders show the range's values again.
  if (p->getRange() >= 0) p->selectRangeBox(p->getRange());
}
// out must have room for three floats. Without a panel all three are set to 0, a neutral balance.
void KFBWnd::getColorBalance(float out[3], int) {
  auto* p = ccWnd ? ccWnd->colorBalancePanel() : nullptr;
  if (p) {
    p->getBalance(out);
    return;
  }
  out[0] = out[1] = out[2] = 0.0f;
}

// Acts as if the button had been pressed on the histogram bar, by calling the rollout's own
// handler. Without a panel or a bar the press is dropped.
void KFBWnd::pressLevelsButton(int id, int state, int choice) {
  auto* p = ccWnd ? ccWnd->levelsPanel() : nullptr;
  ToolBar* bar = p ? p->getHistogramBar() : nullptr;
  // The rollout heeds only its own bar's presses.
  if (bar) p->buttonPressed(bar, id, state, choice);
}
// A 0 can also mean that there is no bar to ask.
int KFBWnd::getLevelsButtonState(int id) {
  auto* p = ccWnd ? ccWnd->levelsPanel() : nullptr;
  ToolBar* bar = p ? p->getHistogramBar() : nullptr;
  return bar ? bar->buttonState(id) : 0;
}
