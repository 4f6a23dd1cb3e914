// What the window does for each button of its five toolbars, for the page
// keys that step through the channel list and for a right click on a
// panel's button.
#include <algorithm>

#include "kfbcorrections/ccwnd.h"
#include "kfbhistory/history.h"
#include "kfbwidgets/toolbar.h"
#include "kfbwnd/chanwnd.h"
#include "kfbwnd/kfbwnd.h"
#include "kfbwnd/stampvars.h"
#include "kutils/klregiondata.h"

namespace {

constexpr int kAlphaType = 125;
constexpr int kRgbType = 126;
constexpr int kPageUp = 0x1000016;
constexpr int kPageDown = 0x1000017;

}  // namespace

void KFBWnd::setFlag(std::uint32_t bit, bool on) {
  if (on)
    displayFlags |= bit;
  else
    displayFlags &= ~bit;
  stateRecord.savedFlags = displayFlags;
}

int KFBWnd::setPostCorrection(int slot, ColCor* stage) {
  if (correctionChain.size() < std::size_t(kfbChainSteps)) correctionChain.resize(kfbChainSteps, nullptr);
  if (slot < 0 || slot >= static_cast<int>(correctionChain.size())) return 0;
  correctionChain[std::size_t(slot)] = stage;
  return -1;
}

void KFBWnd::refreshAfterCorrection() {
  if (channelView) {
    channelView->showPixelInfo(channelView->lastInfoX, channelView->lastInfoY);
    channelView->invalidate(nullptr, 0);
  }
  sendEvent(2, 8, 0, 0);
}

void KFBWnd::relayout() { layout(); }

void KFBWnd::showAlphaButtons(bool alpha) {
  if (!mainToolbar || !channelView) return;
  mainToolbar->setButtonState(204, alpha ? 1 : 0);
  mainToolbar->setButtonState(201, alpha ? 2 : channelView->showRed ? 1 : 0);
  mainToolbar->setButtonState(202, alpha ? 2 : channelView->showGreen ? 1 : 0);
  mainToolbar->setButtonState(203, alpha ? 2 : channelView->showBlue ? 1 : 0);
  channelView->alphaChannelShown = alpha;
}

void KFBWnd::clearImage() {
  if (!core) return;
  if (KUtils::KLRegionData* image = core->acquireImage()) image->clearBuffers();
  core->releaseImage();
  if (history) history->clearUnsavedImage();
  if (channelView) channelView->invalidate(nullptr, 0);
  overlayTexts.clear();
}

void KFBWnd::panelCommand(std::uint32_t bit, bool on) {
  // The frame follows the word: docked or floating as its docking bit
  // says, shown while the panel's bit is on.
  setFlag(bit, on);
  setDisplayFlags(displayFlags);
  relayout();
  sendEvent(2, 8, 0, 0);
}

void KFBWnd::singleStage(std::uint32_t bit, int step, int rollout, bool on) {
  setFlag(bit, on);
  setPostCorrection(step, on ? correctionStages[step] : nullptr);
  if (ccWnd) ccWnd->setRolloutEnabled(rollout, on);
  refreshAfterCorrection();
}

void KFBWnd::twoChoiceStage(int id, bool on, int choice) {
  const bool srgbPair = id == 310;
  const std::uint32_t firstBit = srgbPair ? kfbSRGB : kfbLut, secondBit = srgbPair ? kfbIcc : kfbOcio;
  const int firstStep = srgbPair ? kfbStepSRGB : kfbStepLut, secondStep = srgbPair ? kfbStepIcc : kfbStepOcio;
  std::uint32_t bits = 0;
  if (on && choice == 0) {
    bits = firstBit;
    setPostCorrection(secondStep, nullptr);
    if (srgbPair || ccWnd) setPostCorrection(firstStep, correctionStages[firstStep]);
  } else if (on && choice == 1) {
    bits = secondBit;
    setPostCorrection(firstStep, nullptr);
    if (ccWnd) {
      if (!srgbPair && ccWnd->ocioPanel()) ccWnd->ocioPanel()->applyEnvironmentDefaults(true);
      setPostCorrection(secondStep, correctionStages[secondStep]);
    }
  } else {
    setPostCorrection(firstStep, nullptr);
    setPostCorrection(secondStep, nullptr);
    // Off remembers which choice was shown: both bits for the second.
    bits = choice != 0 ? firstBit | secondBit : 0;
  }
  displayFlags = (displayFlags & ~(firstBit | secondBit)) | bits;
  stateRecord.savedFlags = displayFlags;
  if (ccWnd) {
    if (srgbPair) {
      ccWnd->setRolloutEnabled(kPanelIcc, on && choice == 1);
    } else {
      ccWnd->setRolloutEnabled(kPanelLut, on && choice == 0);
      ccWnd->setRolloutEnabled(kPanelOcio, on && choice == 1);
    }
  }
  refreshAfterCorrection();
  if (srgbPair && choice == 0 && history) history->invalidateThumbnails();
}

void KFBWnd::setStereo(int on, int mode) {
  const std::uint32_t shifted = (0x20000u << mode) & kfbStereoMask;
  if (on == 1) {
    displayFlags &= ~(kfbStereoOff | kfbStereoMask);
    displayFlags |= shifted;
    stereoMode = mode + 1;
  } else {
    displayFlags |= kfbStereoOff;
    displayFlags &= ~kfbStereoMask;
    displayFlags |= shifted;
    stereoMode = 0;
  }
  stateRecord.savedFlags = displayFlags;
  if (channelView) {
    channelView->updateScrollbars();
    redraw(nullptr);
    channelView->invalidate(nullptr, 0);
  }
}

void KFBWnd::setStereoMode(int on, int mode) {
  setStereo(on == 1 ? 1 : 0, mode);
  if (correctionsToolbar) {
    correctionsToolbar->setButtonState(314, on ? 1 : 0);
    if (on > 0) correctionsToolbar->setButtonIconIndex(314, mode);
  }
}

void KFBWnd::getStereoMode(int& state, int& mode) {
  if (!correctionsToolbar) return;
  state = correctionsToolbar->buttonState(314);
  mode = correctionsToolbar->buttonIconIndex(314);
}

void KFBWnd::placeStampVariables() {
  if (!stampVars) return;
  stampVars->fill();
  int x = 0, y = 0;
  getMousePosition(&x, &y);
  clientToScreen(&x, &y);
  x += 5;
  y += 5;
  int w = 0, h = 0;
  stampVars->getSize(&w, &h);
  const int sw = getSystemMetric(0), sh = getSystemMetric(1);
  if (x + w > sw) x = sw - w;
  if (y + h > sh) y = sh - h;
  stampVars->move(x + 1, y + 1);
  stampVars->show(0);
}

void KFBWnd::buttonPressed(ToolBar*, int id, int state, int choice) {
  const bool on = state == 1;
  auto invalidateView = [this] {
    if (channelView) channelView->invalidate(nullptr, 0);
  };
  switch (id) {
    case 200: {
      if (!core || !channelView) return;
      KUtils::KLRegionData* image = core->acquireImage();
      if (mainToolbar) {
        mainToolbar->setButtonState(201, channelView->showRed ? 1 : 0);
        mainToolbar->setButtonState(202, channelView->showGreen ? 1 : 0);
        mainToolbar->setButtonState(203, channelView->showBlue ? 1 : 0);
        mainToolbar->setButtonState(204, 0);
      }
      channelView->alphaChannelShown = false;
      const int rgb = image ? image->findChannelByAlias(kRgbType) : -1;
      if (rgb >= 0) {
        selectChannelInList(rgb);
        channelView->setChannel(rgb);
        rememberChannel(image, rgb);
      }
      core->releaseImage();
      invalidateView();
      return;
    }
    case 201:
    case 202:
    case 203: {
      if (!channelView) return;
      const int k = id - 201;
      bool* toggle[3] = {&channelView->showRed, &channelView->showGreen, &channelView->showBlue};
      *toggle[k] = on;
      const std::uint32_t byte = 0xFF0000u >> (8 * k);
      channelView->channelMask = on ? channelView->channelMask | byte : channelView->channelMask & ~byte;
      invalidateView();
      return;
    }
    case 204: {
      if (!core || !channelView) return;
      KUtils::KLRegionData* image = core->acquireImage();
      if (on) {
        channelView->setPreviousChannel(channelView->getChannel());
        showAlphaButtons(true);
        const int alpha = image ? image->findChannelByAlias(kAlphaType) : -1;
        if (alpha >= 0) {
          selectChannelInList(alpha);
          channelView->setChannel(alpha);
        }
      } else {
        showAlphaButtons(false);
        const int back = channelView->getPreviousChannel();
        selectChannelInList(back);
        channelView->setChannel(back);
      }
      core->releaseImage();
      invalidateView();
      return;
    }
    case 205:
      if (channelView) channelView->monochrome = on;
      invalidateView();
      return;
    case 206: sendEvent(1, 206, choice, 0); return;
    case 207: sendEvent(1, 207, 0, 0); return;
    case 208: {
      if (!core) return;
      enable(0);
      const int answer = sendEvent(1, 208, 0, 0);
      enable(1);
      if (answer) clearImage();
      return;
    }
    case 209: sendEvent(1, 209, 0, 0); return;
    case 210:
      setFlag(kfbTrackMouse, on);
      sendEvent(2, 0, on ? 1 : 0, 0);
      sendEvent(2, 8, 0, 0);
      return;
    case 211:
      setFlag(kfbRegionRender, on);
      sendEvent(2, 4, on ? 1 : 0, 0);
      if (channelView) channelView->invalidateRegion(false);
      sendEvent(2, 8, 0, 0);
      return;
    case 212:
      if (!core) return;
      // A player that cannot start is no fault of the window's.
      if (on)
        core->linkPDPlayer((displayFlags & kfbSRGB) && !(displayFlags & kfbIcc) ? 1 : 0);
      else
        core->unlinkPDPlayer();
      return;
    case 213:
      compareSwapped = on;
      updateChannelList();
      invalidateView();
      return;
    case 214:
      compareVertical = choice == 1;
      compareEnabled = on;
      updateChannelList();
      invalidateView();
      return;
    case 600: sendEvent(2, 2, 0, 0); return;
    case 601: sendEvent(1, 601, 0, 0); return;
    case 399: sendEvent(1, 399, 0, 0); return;
    case 400:
      setFlag(kfbStampControls, on);
      for (QX_GUI::GenWnd* w : {static_cast<QX_GUI::GenWnd*>(stampEdit), static_cast<QX_GUI::GenWnd*>(stampToolbar)})
        if (w) on ? w->show(0) : w->hide();
      setDisplayFlags(displayFlags);
      relayout();
      sendEvent(2, 8, 0, 0);
      return;
    case 300: panelCommand(kfbCorrectionsPanel, on); return;
    case 312: panelCommand(kfbHistoryPanel, on); return;
    case 315: panelCommand(kfbLensPanel, on); return;
    case 301: {
      const std::uint32_t bits = on ? (choice == 0 ? 1u : 2u) : (choice == 0 ? 3u : 0u);
      displayFlags = (displayFlags & ~std::uint32_t(kfbClampBits)) | bits;
      stateRecord.savedFlags = displayFlags;
      invalidateView();
      sendEvent(2, 8, 0, 0);
      return;
    }
    case 302:
      setFlag(kfbPixelInfo, on);
      if (pixelInfo) {
        if (on) {
          pixelInfo->show(0);
          // With entries in its right-click menu the right button opens the
          // menu: tracking then follows this button instead, without a
          // capture.
          if (channelView && channelView->menuExtensionCount() > 0) {
            channelView->pixelInfoMode = !channelView->pixelInfoMode;
            channelView->setPixelInfoTracking(false);
          }
        } else {
          pixelInfo->hide();
        }
      }
      sendEvent(2, 8, 0, 0);
      return;
    case 303: singleStage(kfbWhiteBalance, kfbStepWhiteBalance, kPanelWhiteBalance, on); return;
    case 304: singleStage(kfbHueSat, kfbStepHueSat, kPanelHueSat, on); return;
    case 305: singleStage(kfbColorBalance, kfbStepColorBalance, kPanelColorBalance, on); return;
    case 306: singleStage(kfbLevels, kfbStepLevels, kPanelLevels, on); return;
    case 307: singleStage(kfbCurves, kfbStepCurve, kPanelCurve, on); return;
    case 308: singleStage(kfbExposure, kfbStepExposure, kPanelExposure, on); return;
    case 309: singleStage(kfbBackground, kfbStepBackground, kPanelBackground, on); return;
    case 310:
    case 311: twoChoiceStage(id, on, choice); return;
    case 313:
      setFlag(kfbPixelAspect, on);
      usePixelAspect = on;
      if (channelView) channelView->updateScrollbars();
      redraw(nullptr);
      invalidateView();
      sendEvent(2, 8, 0, 0);
      return;
    case 314:
      setStereo(on ? 1 : 0, choice);
      sendEvent(2, 8, 0, 0);
      return;
    case 500:
      setFlag(kfbStampApplied, on);
      if (stampEdit) stampEdit->enable(on ? 1 : 0);
      invalidateView();
      sendEvent(2, 8, 1, 0);
      return;
    case 501:
      if (!stampVars) return;
      if (on)
        placeStampVariables();
      else
        stampVars->hide();
      return;
    case 502: {
      if (!core) return;
      const int a = choice == 0 ? 1 : choice == 1 ? 2 : 3;
      displayFlags &= ~std::uint32_t(kfbStampLeft | kfbStampCentre | kfbStampRight);
      displayFlags |= a == 1 ? kfbStampLeft : a == 2 ? kfbStampCentre : kfbStampRight;
      stateRecord.savedFlags = displayFlags;
      stamp.setAlignment(a, stamp.getVPlacement());
      invalidateView();
      sendEvent(2, 8, 1, 0);
      return;
    }
    case 503: {
      if (!core) return;
      const bool bottom = choice == 1;
      displayFlags &= ~std::uint32_t(kfbStampTop | kfbStampBottom);
      displayFlags |= bottom ? kfbStampBottom : kfbStampTop;
      stateRecord.savedFlags = displayFlags;
      stamp.setAlignment(stamp.getHAlign(), bottom ? 32 : 16);
      invalidateView();
      sendEvent(2, 8, 1, 0);
      return;
    }
    case 504: {
      QX_GUI::FontDesc font = stamp.getFont();
      if (chooseFont(&font, 0)) {
        stamp.setFont(font);
        invalidateView();
        sendEvent(2, 8, 1, 0);
      }
      return;
    }
    default: return;
  }
}

int KFBWnd::keyPressed(int key) {
  bool taken = false;
  if (history && history->getNativeWindow() && history->isShown()) taken = history->onKeyDown(key) == 0;
  if (key != kPageUp && key != kPageDown) return taken ? 0 : onKeyDown(key);
  if (!channelList || !channelView) return 0;
  const int n = static_cast<int>(channelList->controlCommand(7, 0, 0));
  if (n <= 0) return 0;
  const int p = static_cast<int>(channelList->controlCommand(5, 0, 0));
  int next = 0;
  if (key == kPageUp)
    next = p <= 0 ? n - 1 : p - 1;
  else
    next = p >= n - 1 ? 0 : p + 1;
  const int c = static_cast<int>(channelList->controlCommand(6, next, 0));
  channelList->controlCommand(4, next, 0);
  if (c == channelView->getChannel()) return 0;
  channelView->setPreviousChannel(channelView->getChannel());
  channelView->setChannel(c);
  KUtils::KLRegionData* image = core ? core->acquireImage() : nullptr;
  if (image) {
    rememberChannel(image, c);
    const int alpha = image->findChannelByAlias(kAlphaType);
    showAlphaButtons(alpha >= 0 && c == alpha);
  }
  if (core) core->releaseImage();
  channelView->invalidate(nullptr, 0);
  return 0;
}

int KFBWnd::buttonContextClicked(int id) {
  // The panel's docking bit flips; the frame then docks or floats.
  std::uint32_t dockBit = 0;
  if (id == 312) dockBit = kfbHistoryDocked;
  if (id == 300) dockBit = kfbCorrectionsDocked;
  if (id == 315) {
    panelFlags ^= 1u;
    setDisplayFlags(displayFlags);
    relayout();
    return 0;
  }
  if (!dockBit || !dockingAllowed()) return 0;
  displayFlags ^= dockBit;
  setDisplayFlags(displayFlags);
  relayout();
  return 0;
}
