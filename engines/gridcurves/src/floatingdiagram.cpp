// The floating copy's window: a layer frame holding the copy control.
#include "gridcurves/floatingdiagram.h"

#include <algorithm>

namespace QX_GUI {

// The frame tells its expand object about moves, size changes and its own end through a back
// pointer. forget cuts that link, after which each handler skips the expand object.
class FloatingDiagramWindow : public GenWnd {
 public:
  explicit FloatingDiagramWindow(TorvinCurveControlExpandLayer* e) : expand(e) {}
  // The expand object may go before the window (its source destroyed).
  void forget() { expand = nullptr; }
  int onMove(int, int) override {
    note();
    return -1;
  }
  int onSize(int, int) override {
    note();
    // copy is still null while open creates the frame, so a size event arriving then is only
    // noted.
    if (expand && expand->copy) {
      int w = 0, h = 0;
      getClientSize(&w, &h);
      if (w > 0 && h > 0) expand->copy->setRect(0, 0, w, h);
    }
    return -1;
  }
  int onClose() override {
    note();
    return -1;  // closing is collapsing: the copy hands its state back as it goes
  }
  void onNativeDestroyed() override {
    // close relies on this to clear frame, after which open accepts a new call.
    if (expand) expand->frame = nullptr;
  }

 private:
  void note() {
    if (!expand) return;
    Rect r{};
    // getRect reports success as -1; a rectangle without width is not stored, so the last good one
    // stays.
    if (getRect(&r) == -1 && r.width > 0) {
      expand->last[0] = r.x;
      expand->last[1] = r.y;
      expand->last[2] = r.width;
      expand->last[3] = r.height;
    }
    if (expand->copy) expand->copy->storeFloatingRect();
  }
  TorvinCurveControlExpandLayer* expand;
};

TorvinCurveControlExpandLayer::~TorvinCurveControlExpandLayer() {
  // Closed already (close, or its window went first): only the tie goes.
  if (frame) frame->forget();
}

bool TorvinCurveControlExpandLayer::open(GUIHandler* handler, const char* caption, int x, int y, int width, int height,
                                         int hasCurve, int hasGradient, TorvinCurveControl* source) {
  if (frame || !handler) return false;
  width = std::max(width, minimumSize);
  height = std::max(height, minimumSize);
  frame = new FloatingDiagramWindow(this);
  if (frame->createNative(handler, nullptr, caption ? caption : "", 0x1 | 0x200 | 0x4, 0, 0, x, y, width, height,
                          minimumSize, minimumSize) != 0) {
    delete frame;
    frame = nullptr;
    return false;
  }
  // These are the sizes after raising them to minimumSize, so last matches what the frame was
  // asked for.
  last[0] = x;
  last[1] = y;
  last[2] = width;
  last[3] = height;
  int cw = width, ch = height;
  // The copy must fill the client area, which can be smaller than the framed window; the outer
  // size is just the starting value.
  frame->getClientSize(&cw, &ch);
  copy = new TorvinCurveControl();
  if (copy->create(handler, caption, frame, 0, 0, cw, ch, hasCurve, hasGradient, nullptr, source) != 0) {
    delete copy;
    copy = nullptr;
    // forget comes first, so destroying the frame does not call back into this object; frame is
    // then cleared by hand.
    frame->forget();
    frame->destroyNative();
    frame = nullptr;
    return false;
  }
  frame->show(0);
  return true;
}

void TorvinCurveControlExpandLayer::close() {
  if (frame) frame->destroyNative();
}

void TorvinCurveControlExpandLayer::getRect(int* x, int* y, int* width, int* height) {
  // With the frame gone, last still gives its final rectangle.
  if (frame) {
    Rect r{};
    if (frame->getRect(&r) == -1 && r.width > 0) {
      last[0] = r.x;
      last[1] = r.y;
      last[2] = r.width;
      last[3] = r.height;
    }
  }
  if (x) *x = last[0];
  if (y) *y = last[1];
  if (width) *width = last[2];
  if (height) *height = last[3];
}

GenWnd* TorvinCurveControlExpandLayer::window() const { return frame; }

}  // namespace QX_GUI
