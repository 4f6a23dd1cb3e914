/*
 * Paints a control that lives in another window and passes input on to it. parts lists the
 * control's gradient strip and curve area afresh on each use; paint draws each into an offscreen
 * context and copies the pixels across, while the mouse handlers go through route, which picks a
 * part, shifts the point into its coordinates and repaints. A left press stores the part in
 * grabbed, and until the release the mouse events go to it.
 */
#include "gridcurves/diagramsurface.h"

#include "win32/ui.h"

namespace QX_GUI {

namespace {
// A part without area counts as having no place: it is neither painted nor hit.
bool placeOf(GenWnd* part, Rect& r) {
  part->getRect(&r);
  return r.width > 0 && r.height > 0;
}
}  // namespace

std::vector<GenWnd*> TorvinDiagramSurface::parts() const {
  std::vector<GenWnd*> v;
  if (TorvinCurveControl* c = shownControl()) {
    if (c->gradientStrip()) v.push_back(c->gradientStrip());
    if (c->curveArea()) v.push_back(c->curveArea());
  }
  return v;
}

GenWnd* TorvinDiagramSurface::partAt(int x, int y) const {
  for (GenWnd* part : parts()) {
    Rect r;
    if (placeOf(part, r) && x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height) return part;
  }
  return nullptr;
}

template <class F>
int TorvinDiagramSurface::route(int x, int y, F&& f) {
  // A grabbed part keeps the input even when the pointer leaves it, so local coordinates may be
  // negative: a part at x 50 gets -10 for x 40.
  GenWnd* part = grabbed ? grabbed : partAt(x, y);
  Rect r;
  if (part && placeOf(part, r)) {
    f(part, x - r.x, y - r.y);
    repaint();
  }
  return 0;
}

int TorvinDiagramSurface::paint(PaintStruct* ctx) {
  GUIHandler* h = getHandler();
  if (!shownControl() || !h || !ctx) return 0;
  int w = 0, ht = 0;
  getClientSize(&w, &ht);
  ctx->setBrush(background);
  ctx->setPen(background, 1);
  ctx->drawRect(0, 0, w, ht);
  for (GenWnd* part : parts()) {
    Rect r;
    if (!placeOf(part, r)) continue;
    PaintStruct* off = h->beginOffscreenPaint(r.width, r.height);
    if (!off) continue;
    part->paint(off);
    std::vector<unsigned char> rgb(size_t(r.width) * size_t(r.height) * 3);
    if (off->readPixels(rgb.data(), r.width, r.height)) ctx->drawImageRGB(r.x, r.y, r.width, r.height, rgb.data());
    h->endPaint(off);
  }
  return 0;
}

int TorvinDiagramSurface::onMouseMove(int x, int y, int c, int s) {
  return route(x, y, [&](GenWnd* w, int lx, int ly) { w->onMouseMove(lx, ly, c, s); });
}
int TorvinDiagramSurface::onLButtonDown(int x, int y, int c, int s) {
  grabbed = partAt(x, y);
  return route(x, y, [&](GenWnd* w, int lx, int ly) { w->onLButtonDown(lx, ly, c, s); });
}
int TorvinDiagramSurface::onLButtonUp(int x, int y, int c, int s) {
  // Routed before grabbed is cleared, so the release reaches the part that took the press.
  const int r = route(x, y, [&](GenWnd* w, int lx, int ly) { w->onLButtonUp(lx, ly, c, s); });
  grabbed = nullptr;
  return r;
}
int TorvinDiagramSurface::onLButtonDblClk(int x, int y, int c, int s) {
  return route(x, y, [&](GenWnd* w, int lx, int ly) { w->onLButtonDblClk(lx, ly, c, s); });
}
int TorvinDiagramSurface::onRButtonDown(int x, int y, int c, int s) {
  return route(x, y, [&](GenWnd* w, int lx, int ly) { w->onRButtonDown(lx, ly, c, s); });
}
int TorvinDiagramSurface::onMouseWheel(int rotation, int x, int y) {
  return route(x, y, [&](GenWnd* w, int lx, int ly) { w->onMouseWheel(rotation, lx, ly); });
}
int TorvinDiagramSurface::onKeyUp(int key) {
  // Keys carry no position, so they go to the curve area.
  TorvinCurveControl* c = shownControl();
  if (c && c->curveArea()) c->curveArea()->onKeyUp(key);
  repaint();
  return 0;
}

void TorvinDiagramSurface::repaint() {
  if (getNativeWindow()) InvalidateRect(static_cast<HWND>(getNativeHandle()), nullptr, FALSE);
}

}  // namespace QX_GUI
