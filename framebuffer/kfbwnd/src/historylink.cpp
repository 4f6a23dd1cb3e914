// What the window passes between the host and its render history, and the
// raw images it opens for the history.
#include "kfbcorrections/ccwnd.h"
#include "kfbhistory/history.h"
#include "kfbwnd/chanwnd.h"
#include "kfbwnd/kfbwnd.h"
#include "kimage/kfbcore.h"
#include "kutils/klregiondata.h"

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
