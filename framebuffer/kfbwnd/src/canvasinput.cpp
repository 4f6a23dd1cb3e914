// The canvas's input: zoom and pan by mouse, wheel and keys, the render
// region drag, the A/B divider drag, pixel inspection while the right button
// is held, the channel keys and the background menu.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "kfbhistory/history.h"
#include "kfbwidgets/toolbar.h"
#include "kfbwnd/chanwnd.h"
#include "kfbwnd/infodlg.h"
#include "kfbwnd/kfbwnd.h"

namespace {

// The layer's key codes.
constexpr int kPageUpChild = 0x1000016, kPageDownChild = 0x1000017;
// A top-level window gets the layer's plain codes for the same keys.
constexpr int kPageUpTop = 312, kPageDownTop = 313;
constexpr int kCursorArrow = 0, kCursorResize = 4;
constexpr int kPixelInfoButton = 302;
constexpr int kBackgroundFirst = 11110, kBackgroundCustom = 11115;
constexpr int kPixelInfoCommand = 1000;
// Menu ids are 16 bits in the layer's command messages.
constexpr int kMaxExtensionCommand = 0xFFFF;
// How close to the divider line a press grabs it.
constexpr int kDividerGrab = 5;
// How far (image pixels, both directions) a left drag goes before it is a region.
constexpr int kRegionThreshold = 5;

// An id's offset from kBackgroundFirst indexes both tables, so 11113 is entry 3, Medium Grey,
// 0x808080. The names, the colours and the id range have to stay in step.
const char* const kBackgroundNames[] = {"Default", "Black", "Dark Grey", "Medium Grey", "Light Grey", "Custom"};
// The first and last entries are placeholders: onCommand takes the default from the system colour
// and the custom one from the colour chooser.
const std::uint32_t kBackgroundColours[] = {0, 0x000000, 0x404040, 0x808080, 0xC0C0C0, 0};

}  // namespace

bool ChanWnd::regionMode() const { return owner && owner->isRegionRenderOn(); }

// The flag makes capture() and uncapture() safe to repeat: the drag, pan and pixel info code can
// each call them without counting.
void ChanWnd::capture() {
  if (mouseCaptured) return;
  captureMouse();
  mouseCaptured = true;
}

void ChanWnd::uncapture() {
  if (!mouseCaptured) return;
  releaseMouse();
  mouseCaptured = false;
}

// divider is a fraction of the view, so it is scaled by the height or width first. In a view 800
// wide with divider 0.5 the line is at 400, and x from 396 to 404 grabs it. The owner must not be
// null here.
bool ChanWnd::nearDivider(int x, int y) const {
  int w = 0, h = 0;
  const_cast<ChanWnd*>(this)->getViewSize(w, h);
  if (owner->compareVertical) return std::abs(double(y) - double(h) * divider) < kDividerGrab;
  return std::abs(double(x) - double(w) * divider) < kDividerGrab;
}

// Repaints the band between two divider positions, so one call erases the old line and shows the
// new one. Passing the same value twice repaints the line where it stands. The margin grows with
// the zoom: at 4096, k is 1 + log2(4) = 3 and the band reaches 18 pixels past each position.
void ChanWnd::invalidateDividerStrip(float from, float to) {
  if (!getNativeWindow() || !owner) return;
  int w = 0, h = 0;
  getViewSize(w, h);
  const int k = zoom >= 2048 ? 1 + int(std::floor(std::log2(zoom / 1024.0))) : 1;
  const float lo = std::min(from, to), hi = std::max(from, to);
  QX_GUI::Rect r;
  if (owner->compareVertical) {
    const int y0 = int(h * lo) - 6 * k, y1 = int(h * hi) + 6 * k;
    r = QX_GUI::Rect{-5 * k, y0, w + 10 * k, y1 - y0};
  } else {
    const int x0 = int(w * lo) - 6 * k, x1 = int(w * hi) + 6 * k;
    r = QX_GUI::Rect{x0, -5 * k, x1 - x0, h + 10 * k};
  }
  invalidate(&r, 0);
}

void ChanWnd::invalidateRegionRect() {
  int x0 = regionX0, y0 = regionY0, x1 = regionX1, y1 = regionY1;
  orderCorners(x0, y0, x1, y1);
  // One screen pixel past the larger corner.
  imageToWindow(x1, y1, true);
  x1 += 1, y1 += 1;
  // invalidateImageRect takes image units, so the widened corner is converted back, rounding up so
  // that the extra pixel is not lost.
  windowToImage(x1, y1, true);
  invalidateImageRect(x0, y0, x1, y1);
}

// Hooks see the move first, even without an owner, and one that returns 0 ends the handling. After
// that panning, the region drag or the event to the owner, and the divider are dealt with in turn.
int ChanWnd::onMouseMove(int x, int y, int ctrl, int shift) {
  for (ChanWndHook* h : hooks)
    if (h->mouseMove(this, x, y, ctrl, shift) == 0) return -1;
  if (!owner) return -1;
  // The anchor follows the mouse, so each move adds just the latest step. Moving left from 100 to
  // 90 raises panX by 10. updateScrollbars then limits the pan and moves the picture.
  if (panning) {
    panX += panAnchorX - x;
    panY += panAnchorY - y;
    panAnchorX = x, panAnchorY = y;
    // The divider keeps its place in the window while the image slides beneath it, so its strip
    // needs a repaint of its own.
    if (owner->compareEnabled) invalidateDividerStrip(divider, divider);
    updateScrollbars();
  } else if (pixelInfoMode) {
    showPixelInfo(x, y);
  }
  if (ctrl || shift) {
    owner->sendEvent(2, 1, x, y);
  } else if (regionMode() && leftDown && core) {
    int g = x, l = y;
    windowToImage(g, l, false);
    // The press leaves no start point if a modifier was held or region mode was off at the time.
    // The drag then starts from the first move that gets here.
    if (!regionStartValid) {
      regionStartX = g, regionStartY = l;
      regionStartValid = true;
    }
    // Both distances must exceed the threshold, so a drag of 20 by 5 image pixels is not yet a
    // region. Once the drag has begun the threshold no longer applies, and the region may shrink
    // again.
    const bool starting = !regionDragging && std::abs(g - regionStartX) > kRegionThreshold &&
                          std::abs(l - regionStartY) > kRegionThreshold;
    if (regionDragging || starting) {
      // The old rectangle must be invalidated before the corners change, or its outline would stay
      // on screen.
      if (regionShown) invalidateRegionRect();
      const int bw = getShownWidth(), bh = getShownHeight();
      if (starting) {
        // The upper limit is the size itself, not size - 1, because the corners are edges: 0 to bw
        // is the full width.
        regionX0 = std::clamp(regionStartX, 0, bw);
        regionY0 = std::clamp(regionStartY, 0, bh);
        capture();
      }
      regionX1 = std::clamp(g, 0, bw);
      regionY1 = std::clamp(l, 0, bh);
      regionDragging = true;
      regionShown = true;
      invalidateRegionRect();
    }
  } else {
    owner->sendEvent(2, 1, x, y);
  }
  if (owner->compareEnabled) {
    int w = 0, h = 0;
    getViewSize(w, h);
    const int c = owner->compareVertical ? y : x, extent = owner->compareVertical ? h : w;
    // A drag that leaves the view keeps the last divider position, so the fraction stays within 0
    // to 1. Inside, 200 in a view 800 wide gives 0.25.
    if (!draggingDivider || c < 0 || c > extent) {
      setCursor(nearDivider(x, y) ? kCursorResize : kCursorArrow);
      return -1;
    }
    const float old = divider;
    divider = extent > 0 ? float(c) / float(extent) : divider;
    invalidateDividerStrip(old, divider);
    drawnDivider = divider;
    setCursor(kCursorResize);
  }
  return -1;
}

// While comparing, the left button serves the divider: leftDown stays unset, so no region drag can
// start. Otherwise the press point is stored in image pixels, which keeps it valid if zoom or pan
// changes during the drag.
int ChanWnd::onLButtonDown(int x, int y, int ctrl, int shift) {
  if (!owner) return -1;
  if (ctrl) setZoom(zoom * 2, x, y);
  if (owner->compareEnabled) {
    if (nearDivider(x, y)) {
      draggingDivider = true;
      capture();
    }
    return -1;
  }
  leftDown = true;
  if (!ctrl && !shift && regionMode() && core) {
    regionStartX = x, regionStartY = y;
    windowToImage(regionStartX, regionStartY, false);
    regionStartValid = true;
  }
  return -1;
}

int ChanWnd::onLButtonUp(int, int, int ctrl, int shift) {
  if (owner && !ctrl && !shift && regionMode() && regionDragging && core) {
    regionDragging = false;
    regionShown = true;
    uncapture();
    int x0 = regionX0, y0 = regionY0, x1 = regionX1, y1 = regionY1;
    orderCorners(x0, y0, x1, y1);
    const double bw = getShownWidth(), bh = getShownHeight();
    // The region goes to the owner as x, y, width and height in fractions of the full size. For a
    // width of 1920, corners 480 and 1440 give 0.25 and 0.5. They are written before the two
    // events so that a receiver reads the new values.
    if (bw > 0 && bh > 0) {
      owner->renderRegion[0] = x0 / bw;
      owner->renderRegion[1] = y0 / bh;
      owner->renderRegion[2] = (x1 - x0) / bw;
      owner->renderRegion[3] = (y1 - y0) / bh;
    }
    owner->sendEvent(2, 6, 0, 0);
    owner->sendEvent(2, 8, 0, 0);
    invalidateImageRect(x0, y0, x1, y1);
  }
  // This runs for every release, whether or not a region was finished; the second uncapture() then
  // does nothing.
  leftDown = false;
  regionStartValid = false;
  draggingDivider = false;
  uncapture();
  return -1;
}

int ChanWnd::onMButtonDown(int x, int y, int, int) {
  panning = true;
  capture();
  panAnchorX = x, panAnchorY = y;
  return -1;
}

int ChanWnd::onMButtonUp(int, int, int, int) {
  panning = false;
  uncapture();
  return -1;
}

int ChanWnd::onMouseWheel(int rotation, int x, int y) {
  // While comparing, the zoom is anchored on the divider instead of the pointer, so the image
  // point under the line stays there on both sides.
  if (owner && owner->compareEnabled) {
    int w = 0, h = 0;
    getViewSize(w, h);
    if (owner->compareVertical)
      y = int(h * divider);
    else
      x = int(w * divider);
  }
  setZoom(rotation < 1 ? zoom / 2 : zoom * 2, x, y);
  return -1;
}

int ChanWnd::onLButtonDblClk(int x, int y, int ctrl, int shift) {
  // With a modifier the second click counts as another press, so quick Ctrl clicks keep doubling
  // the zoom.
  if (ctrl || shift) return onLButtonDown(x, y, ctrl, shift);
  setZoom(1024, x, y);
  return -1;
}

int ChanWnd::onRButtonDblClk(int x, int y, int ctrl, int shift) {
  if (ctrl || shift) return onRButtonDown(x, y, ctrl, shift);
  return -1;
}

void ChanWnd::startPixelInfo(bool probe, int x, int y) {
  // The mode must be set before the call, because setPixelInfoTracking chooses its branch by it.
  pixelInfoMode = true;
  setPixelInfoTracking(true);
  if (probe) showPixelInfo(x, y);
}

void ChanWnd::endPixelInfo() {
  pixelInfoMode = false;
  setPixelInfoTracking(true);
}

// Entering saves the owner's flags and opens the info dialog if it is hidden. Leaving puts back
// just the kfbPixelInfo bit, so other flags changed meanwhile survive, and a dialog that was open
// before stays open. withCapture matters on entering alone.
void ChanWnd::setPixelInfoTracking(bool withCapture) {
  if (!owner) return;
  if (pixelInfoMode) {
    if (withCapture) capture();
    savedOwnerFlags = owner->displayFlags;
    InfoDlg* dlg = owner->getInfoDlg();
    if (dlg && !dlg->isShown()) {
      if (ToolBar* t = owner->getCorrectionsToolbar()) t->setButtonState(kPixelInfoButton, 1);
      owner->displayFlags |= kfbPixelInfo;
      dlg->show(0);
    }
    return;
  }
  uncapture();
  const bool shown = (savedOwnerFlags & kfbPixelInfo) != 0;
  if (ToolBar* t = owner->getCorrectionsToolbar()) t->setButtonState(kPixelInfoButton, shown ? 1 : 0);
  owner->displayFlags = (owner->displayFlags & ~std::uint32_t(kfbPixelInfo)) | (savedOwnerFlags & kfbPixelInfo);
  if (InfoDlg* dlg = owner->getInfoDlg()) shown ? dlg->show(0) : dlg->hide();
}

void ChanWnd::showExtensionMenu(int x, int y) {
  QX_GUI::Menu* menu = createMenu();
  if (!menu) return;
  // Each extension's ids follow the previous one's; one that claims fewer
  // than none, or more than are left, is held to its own range.
  int next = kFirstExtensionCommand;
  for (std::size_t i = 0; i < menuExtensions.size(); ++i) {
    // Each extension owns the ids from next up to, but not including, last. One that starts at N
    // and adds three items returns N + 3, where the next one starts.
    int last = next;
    menuExtensions[i].extension->addItems(this, menu, next, &last);
    if (last < next || last > kMaxExtensionCommand) last = next;
    menuExtensions[i].lastId = last;
    next = last;
  }
  menu->appendSeparator();
  menu->appendItem(kPixelInfoCommand, "Pixel info", 1, 1);
  menu->checkItem(kPixelInfoCommand, pixelInfoMode ? 1 : 0);
  // onCommand sets this while the popup is open; it is cleared first so that an earlier choice
  // cannot count again. The toggle waits until the menu is destroyed.
  pixelInfoChosen = false;
  popupMenu(menu, x, y);
  // An extension may take itself (or another) out when told: walk a copy,
  // telling only those still registered.
  const std::vector<MenuExtensionEntry> told = menuExtensions;
  for (const MenuExtensionEntry& e : told) {
    // Entries are matched by pointer, so an extension that has been removed is not called through
    // the copy.
    const bool registered = std::any_of(menuExtensions.begin(), menuExtensions.end(),
                                        [&](const MenuExtensionEntry& m) { return m.extension == e.extension; });
    if (registered) e.extension->menuClosed(this, menu);
  }
  destroyMenu(menu);
  if (pixelInfoChosen) {
    pixelInfoChosen = false;
    pixelInfoMode = !pixelInfoMode;
    setPixelInfoTracking(true);
  }
}

void ChanWnd::fillBackgroundMenu(QX_GUI::Menu* menu) const {
  if (!menu) return;
  for (int i = 0; i < 6; i++) {
    menu->appendItem(kBackgroundFirst + i, kBackgroundNames[i], 1, 1);
    menu->checkItem(kBackgroundFirst + i, backgroundChoice == kBackgroundFirst + i);
  }
}

int ChanWnd::onRButtonDown(int x, int y, int ctrl, int) {
  if (!owner) return -1;
  if (ctrl) {
    setZoom(zoom / 2, x, y);
    return -1;
  }
  // The image covers -panX to W - panX in the view. A zoomed width of 400 centred in a view of 800
  // has panX -200 and covers 200 to 600. A press there inspects pixels or opens the extension
  // menu; one outside opens the background menu.
  const long long W = static_cast<long long>(getDisplayWidth()) * zoom / 1024;
  const long long H = static_cast<long long>(getDisplayHeight()) * zoom / 1024;
  if (core && x >= -panX && y >= -panY && x <= W - panX && y <= H - panY) {
    if (menuExtensions.empty())
      startPixelInfo(true, x, y);
    else
      showExtensionMenu(x, y);
    return -1;
  }
  QX_GUI::Menu* menu = createMenu();
  if (!menu) return -1;
  fillBackgroundMenu(menu);
  popupMenu(menu, x, y);
  destroyMenu(menu);
  return -1;
}

int ChanWnd::onRButtonUp(int, int, int, int) {
  // With extensions the menu's "Pixel info" toggles inspection instead.
  if (pixelInfoMode && owner && menuExtensions.empty()) endPixelInfo();
  return -1;
}

int ChanWnd::onCommand(int code, int id) {
  // A popup menu's choice comes as (command, -1) from both backends.
  if (id == -1) id = code;
  if (id == kPixelInfoCommand) {
    pixelInfoChosen = true;
    return -1;
  }
  // Extension ids are tested before the background range, so kFirstExtensionCommand has to lie
  // above kBackgroundCustom.
  if (id >= kFirstExtensionCommand) {
    // lastId is exclusive and rises along the list as showExtensionMenu dealt it out, so the first
    // entry above id is the owner. An extension that claimed nothing shares its predecessor's
    // lastId and is passed over.
    for (std::size_t i = 0; i < menuExtensions.size(); ++i)
      if (menuExtensions[i].lastId > id) {
        menuExtensions[i].extension->onCommand(this, id, static_cast<int>(i));
        break;
      }
    return -1;
  }
  if (id < kBackgroundFirst || id > kBackgroundCustom) return -1;
  if (id == kBackgroundFirst) {
    backgroundColor = getSystemColor(8);
  } else if (id == kBackgroundCustom) {
    customColor = chooseColor(customColor);
    backgroundColor = customColor;
  } else {
    backgroundColor = kBackgroundColours[id - kBackgroundFirst];
  }
  backgroundChoice = id;
  invalidate(nullptr, 0);
  return -1;
}

void ChanWnd::stepChannel(int direction) {
  QX_GUI::GenWnd* list = owner ? owner->getChannelList() : nullptr;
  if (!list) return;
  const int n = static_cast<int>(list->controlCommand(7, 0, 0));
  if (n <= 0) return;
  const int current = static_cast<int>(list->controlCommand(5, 0, 0));
  // Adding n keeps the sum from going negative, so stepping back from entry 0 of 4 gives 3. With
  // no selection the step counts from entry 0.
  const int next = ((current < 0 ? 0 : current) + direction + n) % n;
  list->controlCommand(4, next, 0);
  owner->onChannelListSelect(next);
}

int ChanWnd::onKeyDown(int key) {
  if (!owner) return forwardToListener(key);
  int w = 0, h = 0;
  getViewSize(w, h);
  const int step = 8 * (zoom / 1024);
  const long long W = static_cast<long long>(getDisplayWidth()) * zoom / 1024;
  const long long H = static_cast<long long>(getDisplayHeight()) * zoom / 1024;
  switch (key) {
    case 42:
    case 56:
    case 336:
    case 391: setZoom(1024, w / 2, h / 2); return 0;
    case 43:
    case 61:
    case 337:
    case 392: setZoom(zoom * 2, w / 2, h / 2); return 0;
    case 45:
    case 95:
    case 339:
    case 394: setZoom(zoom / 2, w / 2, h / 2); return 0;
    case 316:
    case 379: panX = std::max(panX - step, 0); break;
    case 317:
    case 380: panY = std::max(panY - step, 0); break;
    case 318:
    // The outer max wins when the image is narrower than the view and W - w is negative: the pan
    // becomes 0, and updateScrollbars centres the image again.
    case 381: panX = int(std::max<long long>(std::min<long long>(panX + step, W - w), 0)); break;
    case 319:
    case 382: panY = int(std::max<long long>(std::min<long long>(panY + step, H - h), 0)); break;
    case kPageUpChild:
    case kPageUpTop: stepChannel(-1); return 0;
    case kPageDownChild:
    case kPageDownTop: stepChannel(1); return 0;
    default: {
      // The history window gets the key first, but only while it exists and is shown; what it does
      // not use goes on to the owner.
      KFBHistory::HistoryWnd* history = owner->getHistory();
      if (history && history->getNativeWindow() && history->isShown() && history->onDigitKey(key)) return 0;
      return owner->onKeyDown(key);
    }
  }
  updateScrollbars();
  return 0;
}

int ChanWnd::onKeyUp(int) { return 0; }

int ChanWnd::onChar(int code) {
  if (code == 3 && owner) owner->sendEvent(1, 5, 0, 0);
  return -1;
}

int ChanWnd::onCaptureLost() {
  // The capture is already gone, so only the flag is cleared. Without this the next capture()
  // would return early and take nothing.
  mouseCaptured = false;
  return -1;
}
