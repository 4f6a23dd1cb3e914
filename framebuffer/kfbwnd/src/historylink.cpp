// What the window passes between the host and its render history, and the
// raw images it opens for the history.
#include "kfbcorrections/ccwnd.h"
#include "kfbhistory/history.h"
#include "kfbwidgets/toolbar.h"
#include "kfbwnd/chanwnd.h"
#include "kfbwnd/kfbwnd.h"
#include "kimage/kfbcore.h"
#include "kutils/klregiondata.h"

void KFBWnd::toggleHistoryDocked() { setDisplayFlags(displayFlags ^ kfbHistoryDocked); }

// The panel closed itself: its toolbar button and its option go off
// without a round through setDisplayFlags (the panel is already going).
void KFBWnd::historyPanelClosed() {
  if (mainToolbar) mainToolbar->setButtonState(312, 0);
  displayFlags &= ~std::uint32_t(kfbHistoryPanel);
  sendEvent(2, 8, 0, 0);
}

void KFBWnd::repaintWindow() { invalidate(nullptr, 0); }

void KFBWnd::setRenderSettings(const char* text) {
  if (history) history->setRenderSettings(text ? text : "");
}

std::string KFBWnd::getRenderSettings() const {
  if (!history) return {};
  auto s = history->getRenderSettings();
  return s ? *s : std::string();
}

void KFBWnd::setSettingsComparison(const char* text) {
  if (history) history->setSettingsComparison(text ? text : "");
}

void KFBWnd::setProjectPath(const char* path) {
  if (history) history->setProjectPath(path);
}
