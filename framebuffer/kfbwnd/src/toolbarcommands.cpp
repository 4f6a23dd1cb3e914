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

// The word and its saved copy change together here. Actions that swap several bits at once edit
// displayFlags themselves and must repeat the copy.
void KFBWnd::setFlag(std::uint32_t bit, bool on) {
  if (on)
    displayFlags |= bit;
  else
    displayFlags &= ~bit;
  stateRecord.savedFlags = displayFlags;
}

// Returns -1 when the stage is stored and 0 for a slot out of range. The chain is grown with null
// entries first, and a null stage empties a slot.
int KFBWnd::setPostCorrection(int slot, ColCor* stage) {
  if (correctionChain.size() < std::size_t(kfbChainSteps)) correctionChain.resize(kfbChainSteps, nullptr);
  if (slot < 0 || slot >= static_cast<int>(correctionChain.size())) return 0;
  correctionChain[std::size_t(slot)] = stage;
  return -1;
}

void KFBWnd::refreshAfterCorrection() {
  if (channelView) {
    // The pixel readout is repeated at its last position, because the correction chain has changed
    // although the mouse has not moved.
    channelView->showPixelInfo(channelView->lastInfoX, channelView->lastInfoY);
    channelView->invalidate(nullptr, 0);
  }
  sendEvent(2, 8, 0, 0);
}

void KFBWnd::relayout() { layout(); }

// In alpha mode the three colour buttons take state 2. Their own on or off settings stay in
// channelView, so leaving alpha restores them: with red on and green off, 201 gets 1 and 202 gets
// 0.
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
  // The release is made even when acquireImage() gave null, as in the other actions here that
  // acquire the image.
  core->releaseImage();
  if (history) history->clearUnsavedImage();
  if (channelView) channelView->invalidate(nullptr, 0);
  overlayTexts.clear();
}

void KFBWnd::panelCommand(std::uint32_t bit, bool on) {
  // The frame follows the word: docked or floating as its docking bit
  // says, shown while the panel's bit is on.
  setFlag(bit, on);
  // The bit has to be set before this call, which is handed the complete word.
  setDisplayFlags(displayFlags);
  relayout();
  sendEvent(2, 8, 0, 0);
}

// Keeps three things in step: the flag, the slot in the correction chain and the panel's rollout.
// Switching off only empties the slot; the stage stays in correctionStages for the next time.
void KFBWnd::singleStage(std::uint32_t bit, int step, int rollout, bool on) {
  setFlag(bit, on);
  setPostCorrection(step, on ? correctionStages[step] : nullptr);
  if (ccWnd) ccWnd->setRolloutEnabled(rollout, on);
  refreshAfterCorrection();
}

// Handles buttons 310 and 311, where two stages share a button and exclude each other. The two
// bits store both state and choice: on gives the first or the second bit alone, off with choice 0
// gives none, and off with choice 1 gives both.
void KFBWnd::twoChoiceStage(int id, bool on, int choice) {
  const bool srgbPair = id == 310;
  const std::uint32_t firstBit = srgbPair ? kfbSRGB : kfbLut, secondBit = srgbPair ? kfbIcc : kfbOcio;
  const int firstStep = srgbPair ? kfbStepSRGB : kfbStepLut, secondStep = srgbPair ? kfbStepIcc : kfbStepOcio;
  std::uint32_t bits = 0;
  if (on && choice == 0) {
    bits = firstBit;
    // The rival stage leaves the chain before the chosen one enters, so the pair is not applied
    // together.
    setPostCorrection(secondStep, nullptr);
    // The sRGB stage goes in even without the corrections window, whereas the LUT stage needs that
    // window to exist.
    if (srgbPair || ccWnd) setPostCorrection(firstStep, correctionStages[firstStep]);
  } else if (on && choice == 1) {
    bits = secondBit;
    setPostCorrection(firstStep, nullptr);
    if (ccWnd) {
      // The environment defaults are applied before the OCIO stage joins the chain.
      if (!srgbPair && ccWnd->ocioPanel()) ccWnd->ocioPanel()->applyEnvironmentDefaults(true);
      setPostCorrection(secondStep, correctionStages[secondStep]);
    }
  } else {
    setPostCorrection(firstStep, nullptr);
    setPostCorrection(secondStep, nullptr);
    // Off remembers which choice was shown: both bits for the second.
    bits = choice != 0 ? firstBit | secondBit : 0;
  }
  // Both bits are cleared first, so nothing of the former choice survives.
  displayFlags = (displayFlags & ~(firstBit | secondBit)) | bits;
  stateRecord.savedFlags = displayFlags;
  if (ccWnd) {
    if (srgbPair) {
      // Only the ICC choice of this pair has a rollout; for the other pair both choices have one.
      ccWnd->setRolloutEnabled(kPanelIcc, on && choice == 1);
    } else {
      ccWnd->setRolloutEnabled(kPanelLut, on && choice == 0);
      ccWnd->setRolloutEnabled(kPanelOcio, on && choice == 1);
    }
  }
  refreshAfterCorrection();
  // Runs when the sRGB choice is switched on and also when it is switched off.
  if (srgbPair && choice == 0 && history) history->invalidateThumbnails();
}

// Off keeps the mode bit too, so the last mode is remembered. The mode is a shift count and must
// not be negative.
void KFBWnd::setStereo(int on, int mode) {
  // Mode 0 gives 0x20000 and mode 1 gives 0x40000, as far as the mask admits them.
  const std::uint32_t shifted = (0x20000u << mode) & kfbStereoMask;
  if (on == 1) {
    displayFlags &= ~(kfbStereoOff | kfbStereoMask);
    displayFlags |= shifted;
    // Stored one higher than the mode, because 0 stands for stereo off.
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

// For callers other than the button: besides changing the view it brings button 314 into line. The
// icon changes only when stereo goes on.
void KFBWnd::setStereoMode(int on, int mode) {
  setStereo(on == 1 ? 1 : 0, mode);
  if (correctionsToolbar) {
    correctionsToolbar->setButtonState(314, on ? 1 : 0);
    if (on > 0) correctionsToolbar->setButtonIconIndex(314, mode);
  }
}

// Without a corrections toolbar both outputs keep the values the caller gave them.
void KFBWnd::getStereoMode(int& state, int& mode) {
  if (!correctionsToolbar) return;
  state = correctionsToolbar->buttonState(314);
  mode = correctionsToolbar->buttonIconIndex(314);
}

void KFBWnd::placeStampVariables() {
  if (!stampVars) return;
  // Refilled each time the window is placed, so the values shown are current.
  stampVars->fill();
  int x = 0, y = 0;
  getMousePosition(&x, &y);
  clientToScreen(&x, &y);
  x += 5;
  y += 5;
  int w = 0, h = 0;
  stampVars->getSize(&w, &h);
  const int sw = getSystemMetric(0), sh = getSystemMetric(1);
  // Pulls the window back from the right edge: at x 1700, with a width of 400 on a screen of 1920,
  // x becomes 1520.
  if (x + w > sw) x = sw - w;
  if (y + h > sh) y = sh - h;
  stampVars->move(x + 1, y + 1);
  stampVars->show(0);
}

void KFBWnd::buttonPressed(ToolBar*, int id, int state, int choice) {
  // Unknown ids are ignored. Only state 1 counts as on, so the state 2 used in alpha mode reaches
  // an action as off.
  if (const ToolbarCommand* command = findToolbarCommand(id)) command->action(*this, id, state == 1, choice);
}

// The returned pointer stays valid, since the table is a static constant that is never rebuilt.
const KFBWnd::ToolbarCommand* KFBWnd::findToolbarCommand(int id) {
  const std::vector<ToolbarCommand>& rows = toolbarCommands();
  const auto row = std::find_if(rows.begin(), rows.end(), [id](const ToolbarCommand& c) { return c.id == id; });
  return row == rows.end() ? nullptr : &*row;
}

// Holds one row per button, built on the first call. The actions capture nothing and work on the
// window passed to them. Where a row has several texts, choice counts them from 0, so for 503 the
// value 1 is "Align bottom".
const std::vector<KFBWnd::ToolbarCommand>& KFBWnd::toolbarCommands() {
  // The actions are written here, inside a member, to reach the window's
  // own parts.
  using W = KFBWnd;
  static const ToolbarCommand::Action colourChannel = [](W& w, int id, bool on, int) {
    if (!w.channelView) return;
    // Usable only for ids 201 to 203, since the result indexes an array of three.
    const int k = id - 201;
    bool* toggle[3] = {&w.channelView->showRed, &w.channelView->showGreen, &w.channelView->showBlue};
    *toggle[k] = on;
    // For 202, k is 1 and the byte is 0xFF00; switching on adds it to the mask and switching off
    // removes it.
    const std::uint32_t byte = 0xFF0000u >> (8 * k);
    w.channelView->channelMask = on ? w.channelView->channelMask | byte : w.channelView->channelMask & ~byte;
    w.channelView->invalidate(nullptr, 0);
  };
  // The window does nothing itself for these buttons; the event carries the button's id to the
  // listener.
  static const ToolbarCommand::Action askListener = [](W& w, int id, bool, int) { w.sendEvent(1, id, 0, 0); };
  static const ToolbarCommand::Action pairStage = [](W& w, int id, bool on, int choice) {
    w.twoChoiceStage(id, on, choice);
  };
  static const std::vector<ToolbarCommand> rows = {
      // The main toolbar.
      {200,
       0,
       {"Switch to RGB channel"},
       0,
       -1,
       0,
       [](W& w, int, bool, int) {
         if (!w.core || !w.channelView) return;
         KUtils::KLRegionData* image = w.core->acquireImage();
         if (w.mainToolbar) {
           // Alpha mode had put these buttons in state 2, so their states are rebuilt from the
           // view's own settings.
           w.mainToolbar->setButtonState(201, w.channelView->showRed ? 1 : 0);
           w.mainToolbar->setButtonState(202, w.channelView->showGreen ? 1 : 0);
           w.mainToolbar->setButtonState(203, w.channelView->showBlue ? 1 : 0);
           w.mainToolbar->setButtonState(204, 0);
         }
         w.channelView->alphaChannelShown = false;
         // With no image or no RGB channel this is -1; the buttons have then changed but the view
         // keeps its channel.
         const int rgb = image ? image->findChannelByAlias(kRgbType) : -1;
         if (rgb >= 0) {
           w.selectChannelInList(rgb);
           w.channelView->setChannel(rgb);
           w.rememberChannel(image, rgb);
         }
         w.core->releaseImage();
         w.channelView->invalidate(nullptr, 0);
       }},
      {201, 1, {"View red channel"}, 1, -1, 0, colourChannel},
      {202, 1, {"View green channel"}, 1, -1, 0, colourChannel},
      {203, 1, {"View blue channel"}, 1, -1, 0, colourChannel},
      {204,
       1,
       {"Switch to alpha channel"},
       0,
       -1,
       0,
       [](W& w, int, bool on, int) {
         if (!w.core || !w.channelView) return;
         KUtils::KLRegionData* image = w.core->acquireImage();
         if (on) {
           // Must precede setChannel(), or the way back would lead to alpha itself. It is stored
           // even if no alpha channel is found.
           w.channelView->setPreviousChannel(w.channelView->getChannel());
           w.showAlphaButtons(true);
           const int alpha = image ? image->findChannelByAlias(kAlphaType) : -1;
           if (alpha >= 0) {
             w.selectChannelInList(alpha);
             w.channelView->setChannel(alpha);
           }
         } else {
           w.showAlphaButtons(false);
           // Returns to the channel stored when alpha was switched on, or by a later page key.
           const int back = w.channelView->getPreviousChannel();
           w.selectChannelInList(back);
           w.channelView->setChannel(back);
         }
         w.core->releaseImage();
         w.channelView->invalidate(nullptr, 0);
       }},
      {205,
       1,
       {"Monochromatic mode"},
       0,
       -1,
       0,
       [](W& w, int, bool on, int) {
         if (w.channelView) w.channelView->monochrome = on;
         if (w.channelView) w.channelView->invalidate(nullptr, 0);
       }},
      {206,
       0,
       {"Save current channel", "Save all image channels to separate files", "Save all image channels to single file"},
       0,
       -1,
       0,
       [](W& w, int, bool, int choice) { w.sendEvent(1, 206, choice, 0); }},
      {207, 0, {"Load image"}, 0, -1, 0, askListener},
      {208,
       0,
       {"Clear image"},
       0,
       -1,
       0,
       [](W& w, int, bool, int) {
         if (!w.core) return;
         // The window is disabled while the listener decides and enabled again before anything is
         // cleared. An answer of 0 keeps the image.
         w.enable(0);
         const int answer = w.sendEvent(1, 208, 0, 0);
         w.enable(1);
         if (answer) w.clearImage();
       }},
      {209, 0, {"Duplicate to MAX frame buffer"}, 0, -1, 0x1, askListener},
      {210,
       1,
       {"Track mouse while rendering"},
       0,
       -1,
       0,
       [](W& w, int, bool on, int) {
         w.setFlag(kfbTrackMouse, on);
         w.sendEvent(2, 0, on ? 1 : 0, 0);
         w.sendEvent(2, 8, 0, 0);
       }},
      {211,
       1,
       {"Region render"},
       0,
       -1,
       0,
       [](W& w, int, bool on, int) {
         w.setFlag(kfbRegionRender, on);
         w.sendEvent(2, 4, on ? 1 : 0, 0);
         if (w.channelView) w.channelView->invalidateRegion(false);
         w.sendEvent(2, 8, 0, 0);
       }},
      {212,
       1,
       {"Link KFB to PDPlayer"},
       0,
       -1,
       0,
       [](W& w, int, bool on, int) {
         // The player is told 1 only for sRGB without ICC. Testing kfbSRGB alone would not do,
         // because both bits together mean that the pair is off with ICC remembered.
         if (!w.core) return;
         // A player that cannot start is no fault of the window's.
         if (on)
           w.core->linkPDPlayer((w.displayFlags & kfbSRGB) && !(w.displayFlags & kfbIcc) ? 1 : 0);
         else
           w.core->unlinkPDPlayer();
       }},
      {213,
       1,
       {"Swap A/B"},
       0,
       -1,
       0,
       [](W& w, int, bool on, int) {
         w.compareSwapped = on;
         // The swap flag is set first, so the rebuilt channel list already sees it.
         w.updateChannelList();
         if (w.channelView) w.channelView->invalidate(nullptr, 0);
       }},
      {214,
       1,
       {"Compare horizontal", "Compare vertical"},
       0,
       0,
       0,
       [](W& w, int, bool on, int choice) {
         // The direction is stored even when comparing is switched off.
         w.compareVertical = choice == 1;
         w.compareEnabled = on;
         w.updateChannelList();
         if (w.channelView) w.channelView->invalidate(nullptr, 0);
       }},
      // The corrections toolbar.
      {300,
       1,
       {"Show corrections control"},
       0,
       -1,
       0,
       [](W& w, int, bool on, int) { w.panelCommand(kfbCorrectionsPanel, on); }},
      {301,
       1,
       {"Force color clamping", "View clamped colors"},
       1,
       0,
       0,
       [](W& w, int, bool on, int choice) {
         // Two bits hold state and choice: on gives 1 or 2, off gives 3 for choice 0 and 0 for
         // choice 1. The off values are the reverse of those in twoChoiceStage().
         const std::uint32_t bits = on ? (choice == 0 ? 1u : 2u) : (choice == 0 ? 3u : 0u);
         w.displayFlags = (w.displayFlags & ~std::uint32_t(kfbClampBits)) | bits;
         w.stateRecord.savedFlags = w.displayFlags;
         if (w.channelView) w.channelView->invalidate(nullptr, 0);
         w.sendEvent(2, 8, 0, 0);
       }},
      {302,
       1,
       {"Show Pixel information"},
       0,
       -1,
       0,
       [](W& w, int, bool on, int) {
         // The flag is recorded even if there is no pixel information window to show.
         w.setFlag(kfbPixelInfo, on);
         if (w.pixelInfo) {
           if (on) {
             w.pixelInfo->show(0);
             // With entries in its right-click menu the right button opens
             // the menu: tracking then follows this button instead, without
             // a capture.
             if (w.channelView && w.channelView->menuExtensionCount() > 0) {
               w.channelView->pixelInfoMode = !w.channelView->pixelInfoMode;
               w.channelView->setPixelInfoTracking(false);
             }
           } else {
             w.pixelInfo->hide();
           }
         }
         w.sendEvent(2, 8, 0, 0);
       }},
      {303,
       1,
       {"Use White Balance correction"},
       0,
       -1,
       0,
       [](W& w, int, bool on, int) { w.singleStage(kfbWhiteBalance, kfbStepWhiteBalance, kPanelWhiteBalance, on); }},
      {304,
       1,
       {"Use HSL color correction"},
       0,
       -1,
       0,
       [](W& w, int, bool on, int) { w.singleStage(kfbHueSat, kfbStepHueSat, kPanelHueSat, on); }},
      {305,
       1,
       {"Use Color Balance correction"},
       0,
       -1,
       0,
       [](W& w, int, bool on, int) { w.singleStage(kfbColorBalance, kfbStepColorBalance, kPanelColorBalance, on); }},
      {306,
       1,
       {"Use colors level correction"},
       0,
       -1,
       0,
       [](W& w, int, bool on, int) { w.singleStage(kfbLevels, kfbStepLevels, kPanelLevels, on); }},
      {307,
       1,
       {"Use colors curve correction"},
       0,
       -1,
       0,
       [](W& w, int, bool on, int) { w.singleStage(kfbCurves, kfbStepCurve, kPanelCurve, on); }},
      {308,
       1,
       {"Use exposure correction"},
       0,
       -1,
       0,
       [](W& w, int, bool on, int) { w.singleStage(kfbExposure, kfbStepExposure, kPanelExposure, on); }},
      {309,
       1,
       {"Use Background Image"},
       0,
       -1,
       0,
       [](W& w, int, bool on, int) { w.singleStage(kfbBackground, kfbStepBackground, kPanelBackground, on); }},
      {310, 1, {"Display colors in sRGB space", "Use ICC correction"}, 0, -1, 0, pairStage},
      {311, 1, {"Use LUT correction", "Use OCIO correction"}, 0, -1, 0, pairStage},
      {312,
       1,
       {"Show KFB history window"},
       0,
       -1,
       0x2,
       [](W& w, int, bool on, int) { w.panelCommand(kfbHistoryPanel, on); }},
      {313,
       1,
       {"Use pixel aspect"},
       0,
       -1,
       0,
       [](W& w, int, bool on, int) {
         w.setFlag(kfbPixelAspect, on);
         // Set ahead of updateScrollbars(), so that the scrollbars are worked out with the new
         // setting.
         w.usePixelAspect = on;
         if (w.channelView) w.channelView->updateScrollbars();
         w.redraw(nullptr);
         if (w.channelView) w.channelView->invalidate(nullptr, 0);
         w.sendEvent(2, 8, 0, 0);
       }},
      {314,
       1,
       {"Stereo red/cyan", "Stereo green/magenta"},
       0,
       -1,
       0,
       [](W& w, int, bool on, int choice) {
         // Calls setStereo() rather than setStereoMode(), as the button already shows its new
         // state. setStereo() sends no event, so it is sent here.
         w.setStereo(on ? 1 : 0, choice);
         w.sendEvent(2, 8, 0, 0);
       }},
      {315,
       1,
       {"Open lens effects settings"},
       0,
       -1,
       0,
       [](W& w, int, bool on, int) { w.panelCommand(kfbLensPanel, on); }},
      // The panel toolbar.
      {399, 0, {"Show the Kalo messages window"}, 0, -1, 0x20, askListener},
      {400,
       1,
       {"Show stamp controls"},
       0,
       -1,
       0,
       [](W& w, int, bool on, int) {
         // The flag and the two controls change before the frame is updated and laid out again.
         w.setFlag(kfbStampControls, on);
         for (QX_GUI::GenWnd* c :
              {static_cast<QX_GUI::GenWnd*>(w.stampEdit), static_cast<QX_GUI::GenWnd*>(w.stampToolbar)})
           if (c) on ? c->show(0) : c->hide();
         w.setDisplayFlags(w.displayFlags);
         w.relayout();
         w.sendEvent(2, 8, 0, 0);
       }},
      // The stamp toolbar.
      {500,
       1,
       {"Apply stamp"},
       0,
       -1,
       0,
       [](W& w, int, bool on, int) {
         // Does the work of setStampApplied() without setting button 500, which the press has
         // already changed.
         w.setFlag(kfbStampApplied, on);
         if (w.stampEdit) w.stampEdit->enable(on ? 1 : 0);
         if (w.channelView) w.channelView->invalidate(nullptr, 0);
         w.sendEvent(2, 8, 1, 0);
       }},
      {501,
       1,
       {"Insert variables"},
       0,
       -1,
       0,
       [](W& w, int, bool on, int) {
         if (!w.stampVars) return;
         if (on)
           w.placeStampVariables();
         else
           w.stampVars->hide();
       }},
      {502,
       2,
       {"Align left", "Center", "Align right"},
       0,
       0,
       0,
       [](W& w, int, bool, int choice) {
         if (!w.core) return;
         // Choices count from 0 but alignments from 1: "Align right" is choice 2 and alignment 3.
         const int a = choice == 0 ? 1 : choice == 1 ? 2 : 3;
         w.displayFlags &= ~std::uint32_t(kfbStampLeft | kfbStampCentre | kfbStampRight);
         w.displayFlags |= a == 1 ? kfbStampLeft : a == 2 ? kfbStampCentre : kfbStampRight;
         w.stateRecord.savedFlags = w.displayFlags;
         w.stamp.setAlignment(a, w.stamp.getVPlacement());
         if (w.channelView) w.channelView->invalidate(nullptr, 0);
         w.sendEvent(2, 8, 1, 0);
       }},
      {503,
       2,
       {"Align top", "Align bottom"},
       0,
       1,
       0,
       [](W& w, int, bool, int choice) {
         if (!w.core) return;
         const bool bottom = choice == 1;
         w.displayFlags &= ~std::uint32_t(kfbStampTop | kfbStampBottom);
         w.displayFlags |= bottom ? kfbStampBottom : kfbStampTop;
         w.stateRecord.savedFlags = w.displayFlags;
         // The stamp uses 16 for top and 32 for bottom, matching the test for 16 in
         // setStampAlignV().
         w.stamp.setAlignment(w.stamp.getHAlign(), bottom ? 32 : 16);
         if (w.channelView) w.channelView->invalidate(nullptr, 0);
         w.sendEvent(2, 8, 1, 0);
       }},
      {504,
       0,
       {"Choose font"},
       0,
       -1,
       0,
       [](W& w, int, bool, int) {
         // The dialog works on a copy, so the stamp keeps its font unless chooseFont() reports a
         // choice.
         QX_GUI::FontDesc font = w.stamp.getFont();
         if (w.chooseFont(&font, 0)) {
           w.stamp.setFont(font);
           if (w.channelView) w.channelView->invalidate(nullptr, 0);
           w.sendEvent(2, 8, 1, 0);
         }
       }},
      // The render toolbar.
      {600, 0, {"Stop rendering"}, 2, -1, 0, [](W& w, int, bool, int) { w.sendEvent(2, 2, 0, 0); }},
      {601, 0, {"Render last"}, 0, -1, 0x4, askListener},
  };
  return rows;
}

// A visible history window sees each key first, and 0 from its onKeyDown() means taken. The page
// keys step through the channels even then; other keys go on to onKeyDown() only if not taken.
int KFBWnd::keyPressed(int key) {
  bool taken = false;
  if (history && history->getNativeWindow() && history->isShown()) taken = history->onKeyDown(key) == 0;
  if (key != kPageUp && key != kPageDown) return taken ? 0 : onKeyDown(key);
  if (!channelList || !channelView) return 0;
  // As used here, list command 7 gives the number of entries, 5 the current position, 6 the
  // channel of an entry, and 4 moves the selection.
  const int n = static_cast<int>(channelList->controlCommand(7, 0, 0));
  if (n <= 0) return 0;
  const int p = static_cast<int>(channelList->controlCommand(5, 0, 0));
  // Stepping wraps round: with five entries, up from 0 goes to 4 and down from 4 goes to 0. With
  // nothing selected, a position of -1, up gives 4 and down gives 0.
  int next = 0;
  if (key == kPageUp)
    next = p <= 0 ? n - 1 : p - 1;
  else
    next = p >= n - 1 ? 0 : p + 1;
  // A list position is not a channel number, so it is translated before it is compared or set.
  const int c = static_cast<int>(channelList->controlCommand(6, next, 0));
  channelList->controlCommand(4, next, 0);
  if (c == channelView->getChannel()) return 0;
  // Stored before the change, so that switching alpha off can return to this channel.
  channelView->setPreviousChannel(channelView->getChannel());
  channelView->setChannel(c);
  KUtils::KLRegionData* image = core ? core->acquireImage() : nullptr;
  if (image) {
    rememberChannel(image, c);
    const int alpha = image->findChannelByAlias(kAlphaType);
    // Stepping onto the alpha channel puts the buttons in alpha mode, and stepping to another
    // channel ends it. The test for alpha >= 0 rules out a match on "not found".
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
    // This panel's docking bit lives in panelFlags, not in the display word, and it flips without
    // asking dockingAllowed().
    panelFlags ^= 1u;
    setDisplayFlags(displayFlags);
    relayout();
    return 0;
  }
  // Ids other than 300 and 312 arrive here with no bit and change nothing.
  if (!dockBit || !dockingAllowed()) return 0;
  displayFlags ^= dockBit;
  setDisplayFlags(displayFlags);
  relayout();
  return 0;
}
