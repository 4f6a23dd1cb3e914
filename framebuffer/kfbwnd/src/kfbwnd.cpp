#include "kfbwnd/kfbwnd.h"

#include <algorithm>
#include <cstring>

#include "kfbhistory/history.h"
#include "kfbwidgets/toolbar.h"
#include "kfbwnd/chanwnd.h"
#include "kfbwnd/textpaint.h"
#include "kutils/klregiondata.h"

KFBWnd::KFBWnd() {
  setClassName("KFBWnd");
  displayFlags = dockingAllowed() ? kfbDefaultDockedFlags : kfbDefaultFlags;
  setHostName("MAX");
  curveCorrection.owner = this;
  panelNotifications.setOwner(this);
  correctionStages[kfbStepCurve] = &curveCorrection;
  correctionStages[kfbStepSRGB] = &srgbCorrection;
  // The compare sides always have an image to take a history entry into.
  compareImageA = new KUtils::KLRegionData();
  compareImageB = new KUtils::KLRegionData();
}

KFBWnd::~KFBWnd() {
  clearBuckets();
  releaseChildren();
  delete compareImageA;
  delete compareImageB;
  compareImageA = compareImageB = nullptr;
}

int KFBWnd::create(GUIHandler* handler, KFBCore* c, const char* title, int x, int y, int width, int height,
                   std::uint32_t features) {
  core = c;
  hostFeatures = features;
  // A resizable captioned frame with a close box.
  return createNative(handler, nullptr, title, 0x1 | 0x4 | 0x200 | 0x1000 | 0x2000, 0, 0, x, y, width, height);
}

void KFBWnd::setCore(KFBCore* c) {
  core = c;
  if (channelView) channelView->setCore(c);
}

int KFBWnd::layout() {
  if (!channelView) return 0;
  int w = 0, h = 0;
  getClientSize(&w, &h);
  if (buildChildren) return layoutChildren(w, h);
  // Without the toolbars of its own the canvas takes the whole client area.
  channelView->setRect(0, 0, std::max(w, 1), std::max(h, 1));
  channelView->updateScrollbars();
  channelView->updateTitle();
  return 1;
}

int KFBWnd::onClose() { return sendEvent(3, 0, 0, 0); }

int KFBWnd::onMove(int, int) {
  sendEvent(2, 8, 2, 0);
  return 0;
}

int KFBWnd::onSize(int, int) {
  layout();
  sendEvent(2, 8, 2, 0);
  return 0;
}

int KFBWnd::onCommand(int code, int id) {
  if (channelList && (code == 2 || code == 3) && id == 100) {
    channelSelected();
  } else if (stampEdit && code == 3 && id == 104) {
    char text[1001] = {};
    stampEdit->getText(text, sizeof(text));
    text[sizeof(text) - 1] = 0;
    stamp.setText(text);
    if (channelView) channelView->invalidate(nullptr, 0);
    sendEvent(2, 8, 1, 0);
  } else if (code == 6) {
    sendEvent(2, 2, 0, 0);
  }
  return -1;
}

void KFBWnd::channelSelected() {
  const auto pos = channelList->controlCommand(5, 0, 0);
  if (pos < 0) return;
  onChannelListSelect(static_cast<int>(pos));
}

int KFBWnd::onKeyDown(int key) {
  if (key == 27) {
    sendEvent(2, 2, 0, 0);
    return 0;
  }
  return -1;
}

int KFBWnd::onKeyUp(int) { return -1; }

int KFBWnd::paint(QX_GUI::PaintStruct* context) { return GenWnd::paint(context); }

int KFBWnd::onKillFocus() { return -1; }

int KFBWnd::onActivate(int active) {
  if (active) {
    if (channelView) channelView->showAndFocus();
  } else {
    sendEvent(2, 3, 0, 0);
  }
  return -1;
}

void KFBWnd::setHistoryText(const char* text) { historyText = text ? text : ""; }
const char* KFBWnd::getHistoryText() { return historyText.c_str(); }
void KFBWnd::setHistoryShared(void*) {}
void KFBWnd::setHistoryFolder(const char*) {}
void KFBWnd::setOption(int value) { renderOption = value; }

int KFBWnd::sendEvent(int kind, int code, int a, int b) {
  if (kind == 2 && code == 1 && channelView) {
    int x = a, y = b;
    channelView->windowToImage(x, y, false);
    mouseImageX = x;
    mouseImageY = y;
  }
  return eventListener ? eventListener->notify(kind, code, a, b) : 1;
}

int KFBWnd::queryStoredPosition(int*, int*, int*, int*) { return 0; }
void KFBWnd::storePosition(int, int, int, int) {}

void KFBWnd::setTitlePrefix(const char* text) {
  titlePrefix = text ? text : "";
  if (channelView) channelView->updateTitle();
}

void KFBWnd::coreEvent(int event, void*, void*, std::intptr_t, std::intptr_t) {
  if (event >= 13 && event <= 16) {
    onCoreEvent(event);
    return;
  }
  if (channelView) channelView->invalidate(nullptr, 0);
}

bool KFBWnd::anyCorrectionOn() const {
  const std::uint32_t f = displayFlags;
  if (f & 0x1C000038u) return true;
  const bool lut = (f & 0x100000u) && !(f & 0x2000000u), ocio = (f & 0x2000000u) && !(f & 0x100000u);
  const bool srgb = (f & 0x40u) && !(f & 0x200000u), icc = (f & 0x200000u) && !(f & 0x40u);
  return lut || ocio || srgb || icc || (f & 0x20000000u);
}

bool KFBWnd::isRegionRenderOn() const { return mainToolbar && (displayFlags & kfbRegionRender); }

void KFBWnd::getRegion(int& x0, int& y0, int& x1, int& y1, bool& set) const {
  if (channelView && (!mainToolbar || (displayFlags & kfbRegionRender))) {
    x0 = channelView->regionX0, y0 = channelView->regionY0;
    x1 = channelView->regionX1, y1 = channelView->regionY1;
    ChanWnd::orderCorners(x0, y0, x1, y1);
    set = channelView->regionShown;
    return;
  }
  if (!channelView && stateRecord.version != 0) {
    set = stateRecord.regionOn != 0 && (stateRecord.savedFlags & kfbRegionRender);
    x0 = stateRecord.regionX;
    y0 = stateRecord.regionY;
    x1 = stateRecord.regionX + stateRecord.regionWidth;
    y1 = stateRecord.regionY + stateRecord.regionHeight;
    return;
  }
  x0 = y0 = x1 = y1 = 0;
  set = false;
}

void KFBWnd::invalidateImageRect(int x0, int y0, int x1, int y1) {
  if (!channelView || !channelView->getNativeWindow() || !core) return;
  if (!stereoMode) {
    channelView->invalidateImageRect(x0, y0, x1, y1);
    return;
  }
  const int h = core->getImageWidth() / 2;
  if (std::min(x1, h) > x0) channelView->invalidateImageRect(x0, y0, std::min(x1, h), y1);
  if (x1 > std::max(x0, h)) channelView->invalidateImageRect(std::max(x0, h) - h, y0, x1 - h, y1);
}

void KFBWnd::setCompareImages(KUtils::KLRegionData* a, KUtils::KLRegionData* b) {
  if (a != compareImageA) delete compareImageA;
  if (b != compareImageB) delete compareImageB;
  compareImageA = a;
  compareImageB = b;
}

void KFBWnd::enableCompareButtons(bool enable) {
  compareEnabled = enable;
  if (!mainToolbar) return;
  mainToolbar->setButtonState(213, !enable ? 2 : compareSwapped ? 1 : 0);
  mainToolbar->setButtonState(214, enable ? 1 : 2);
  mainToolbar->setButtonIconIndex(214, compareVertical ? 1 : 0);
}

int KFBWnd::addBucket(int x0, int y0, int x1, int y1, int state, const char* name) {
  if (!channelView) return -1;
  bucketLock.enter();
  bool known = false;
  for (std::size_t k = bucketTable.size(); k-- > 0 && !known;) {
    const KFBBucket& b = bucketTable[k];
    known = b.x0 == x0 && b.y0 == y0 && b.x1 == x1 && b.y1 == y1;
  }
  if (!known) {
    std::string label = name ? name : "";
    if (label.size() > std::size_t(kBucketLabelMax)) label.resize(std::size_t(kBucketLabelMax));
    bucketTable.push_back(KFBBucket{x0, y0, x1, y1, state, std::move(label)});
  }
  bucketLock.leave();
  repaintRegion(x0, y0, x1, y1);
  return 0;
}

int KFBWnd::removeBucket(int x0, int y0, int x1, int y1) {
  if (!channelView) return -1;
  bucketLock.enter();
  for (std::size_t k = bucketTable.size(); k-- > 0;) {
    const KFBBucket& b = bucketTable[k];
    if (b.x0 == x0 && b.y0 == y0 && b.x1 == x1 && b.y1 == y1) {
      bucketTable.erase(bucketTable.begin() + std::ptrdiff_t(k));
      break;
    }
  }
  bucketLock.leave();
  repaintRegion(x0, y0, x1, y1);
  return 0;
}

int KFBWnd::repaintRegion(int x0, int y0, int x1, int y1) {
  if (!channelView) return -1;
  KFBCore* c = channelView->getCore();
  if (!channelView->getNativeWindow() || !c || y1 <= y0) return 0;
  if (!stereoMode) {
    if (x0 < x1) invalidateImageArea(x0, y0, x1 - x0, y1 - y0);
    return 0;
  }
  // Both halves of the picture show in the same columns.
  const int h = c->getImageWidth() / 2;
  const int r = std::min(x1, h);
  if (r > x0) invalidateImageArea(x0, y0, r - x0, y1 - y0);
  const int l = std::max(x0, h) - h, rr = x1 - h;
  if (rr > l) invalidateImageArea(l, y0, rr - l, y1 - y0);
  return 0;
}

void KFBWnd::invalidateImageArea(int x, int y, int width, int height) {
  if (channelView) channelView->invalidateImageRect(x, y, x + width, y + height);
}

void KFBWnd::beginFrame() {
  if (mainToolbar) mainToolbar->setButtonState(208, 2);
  clearBuckets();
}

void KFBWnd::endFrame() {
  clearBuckets();
  if (channelView) channelView->invalidate(nullptr, 1);
  if (mainToolbar) mainToolbar->setButtonState(208, 0);
}

void KFBWnd::renderStarted() {
  clearBuckets();
  if (history) history->renderStarted();
}

void KFBWnd::renderFinished() {
  clearBuckets();
  if (history) history->renderFinished(renderOption != 0);
}

void KFBWnd::setBucketState(int index, int state) {
  bucketLock.enter();
  if (index >= 0 && index < static_cast<int>(bucketTable.size())) bucketTable[std::size_t(index)].state = state;
  bucketLock.leave();
}

void KFBWnd::clearBuckets() {
  bucketLock.enter();
  bucketTable.clear();
  bucketLock.leave();
}
