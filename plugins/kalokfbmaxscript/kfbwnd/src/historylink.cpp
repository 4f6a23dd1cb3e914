// What the window passes between the host and its render history, and the
// raw images it opens for the history.
#include "kfbcorrections/ccwnd.h"
#include "kfbhistory/history.h"
#include "kfbwnd/chanwnd.h"
#include "kfbwnd/kfbwnd.h"
#include "kimage/kfbcore.h"
#include "kimage/readregiondatacb.h"
#include "kimage/rifile.h"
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

bool KFBWnd::loadRawImage(const char* path) {
  if (!core || !core->loadRawImage(path)) return false;
  // The new image may have other channels, so the list is rebuilt first; stored corrections are
  // loaded before the repaint so that the canvas is drawn with them.
  updateChannelList();
  if (history && history->isAutoLoadCorrections()) history->loadColorCorrections();
  if (channelView) channelView->invalidate(nullptr, 0);
  return true;
}

// Reads into a fresh region and replaces buffer only on success; after a failure buffer and
// pixelAspect are unchanged. The caller then owns the new region.
bool KFBWnd::readRawImageFile(const char* path, KUtils::KLRegionData*& buffer, float& pixelAspect) {
  RIFile file;
  // A non-null head in the result of Open means an error was reported.
  if (!path || file.Open(path, nullptr).getHead()) return false;
  auto* fresh = new KUtils::KLRegionData();
  RawCameraInfo camera{};
  int region[5] = {};
  TagString text;
  ReadRegionDataCb receiver(fresh, &camera, region, &text);
  const int r = file.Read(&receiver);
  file.Close();
  if (r != 0) {
    delete fresh;
    return false;
  }
  // The compare images belong to the window, so their old region is freed here. For another buffer
  // the old pointer is just overwritten, and its owner must still hold it elsewhere.
  if (&buffer == &compareImageA || &buffer == &compareImageB) delete buffer;
  buffer = fresh;
  pixelAspect = 1.0f;
  return true;
}
