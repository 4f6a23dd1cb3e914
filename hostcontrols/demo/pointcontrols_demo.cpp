// Draws the gradient and diagram controls as a rollout shows them and
// writes what each window shows to a PNG: kalo_controls_demo<year> FOLDER.
#include <cmath>
#include <cstdio>
#include <string>

#include "hostcontrols/dgmanager.h"
#include "win32/driver.h"

namespace {
LRESULT parentProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  // Colour requests of the controls are declined: nothing to ask here.
  return msg == WM_NOTIFY ? 0 : DefWindowProcW(h, msg, w, l);
}

// A null result covers a window whose object is not a T, so callers must test the pointer before
// using it.
template <class T>
T* control(HWND parent, const WCHAR* cls, DWORD style, int y, int w, int h, int id) {
  // For a child window the menu argument carries the control id, hence the cast through an integer
  // of pointer width.
  HWND c = CreateWindowExW(0, cls, u"", WS_CHILD | WS_VISIBLE | style, 8, y, w, h, parent,
                           reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(id)), nullptr, nullptr);
  return dynamic_cast<T*>(CIWnd::fromHandle(c));
}

bool save(CIWnd* c, const std::string& path) {
  // The order matters: the dirty mark and the invalidated area come first, because UpdateWindow
  // sends WM_PAINT at once and only if something is invalid. The capture below then reads the new
  // state.
  c->backBuffer.flags |= CIWnd::BackBuffer::kDirty;
  InvalidateRect(c->hwnd, nullptr, FALSE);
  UpdateWindow(c->hwnd);
  std::string error;
  if (!win32::WriteWindowPng(c->hwnd, path, error)) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  std::printf("  wrote %s\n", path.c_str());
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  const std::string out = argc > 1 ? argv[1] : "out";
  // The classes must exist before control() asks for them by name.
  DGManager::registerControlClasses(nullptr);
  WNDCLASSW wc;
  wc.lpfnWndProc = parentProc;
  wc.lpszClassName = u"KaloControlsDemo";
  RegisterClassW(&wc);
  HWND parent = CreateWindowExW(0, u"KaloControlsDemo", u"Curves", WS_OVERLAPPED, 0, 0, 800, 800, nullptr, nullptr,
                                nullptr, nullptr);
  bool ok = parent != nullptr;

  // A sunset ramp of five marks, the third selected, a highlighted band.
  auto* g = control<GradientControl>(parent, u"ColorGradientControl", 0, 8, 480, 48, 100);
  ok = ok && g;
  if (g) {
    const float marks[5][4] = {{0.0f, 0.05f, 0.02f, 0.2f},
                               {0.3f, 0.55f, 0.1f, 0.45f},
                               {0.55f, 0.95f, 0.35f, 0.1f},
                               {0.8f, 1.0f, 0.8f, 0.3f},
                               {1.0f, 1.0f, 1.0f, 0.9f}};
    g->setNumMarks(5);
    // setNumMarks leaves the marks unset, so the loop fills all five. marks[i] + 1 skips the
    // position and points at the three colour components.
    for (int i = 0; i < 5; ++i) g->setKeyValue(i, marks[i][0], marks[i] + 1);
    // The view reaches 0.05 past both ends, so the outer marks at 0 and 1 lie inside it.
    g->setRange(0, -0.05f, 1.05f, 0, 0);
    g->resetPointFlags();
    g->selection[2] = 1;
    g->setHighlight(0.62f, 0.7f);
    // setKeyValue recomputes nothing; the splines follow the new marks only from here.
    g->updateCurves();
    // save stands before && so that the picture is still written after an earlier failure.
    ok = save(g, out + "/gradient.png") && ok;
  }

  // A spline curve over a linear grid, and a Bezier curve with one knot's
  // handles showing.
  auto* d = control<CDiagramControl>(parent, u"DiagramControl", DCS_SPLINE | DCS_CLAMPED, 70, 480, 240, 101);
  ok = ok && d;
  if (d) {
    d->setNumPoints(6);
    const float pts[6][2] = {{0.0f, 0.1f}, {1.5f, 0.35f}, {3.0f, 0.3f}, {4.5f, 0.8f}, {6.0f, 0.95f}, {8.0f, 0.6f}};
    for (int i = 0; i < 6; ++i) d->setPoint(i, pts[i][0], pts[i][1], false);
    // The points were set with sync off, leaving one refresh for all six.
    d->refresh(0);
    d->setRange(0, -0.5f, 8.5f, 0, 0);
    d->setRange(1, -0.1f, 1.1f, 0, 0);
    d->resetPointFlags();
    d->selection[3] = 1;
    d->setHighlight(2.0f, 3.5f);
    ok = save(d, out + "/diagram.png") && ok;
  }
  // Without DCS_SPLINE the control works in Bezier mode.
  auto* b = control<CDiagramControl>(parent, u"DiagramControl", 0, 320, 480, 240, 102);
  ok = ok && b;
  if (b) {
    b->resetToDefault();
    b->setRange(0, 0.0f, 4.0f, 0, 0);
    b->setRange(1, 0.0f, 1.0f, 0, 0);
    const int w = b->backBuffer.width, h = b->backBuffer.height;
    // Positions are pixels with y growing downwards, so h / 5 is near the top. The third point, at
    // 5/16 of the width, falls between the first two at 1/8 and 3/4.
    b->addPointAt(POINT{w / 8, h / 5}, false);
    b->addPointAt(POINT{3 * w / 4, 4 * h / 5}, false);
    b->addPointAt(POINT{5 * w / 16, 3 * h / 10}, false);
    ok = save(b, out + "/diagram_bezier.png") && ok;
  }
  // This destroys the child controls too; g, d and b must not be used afterwards.
  DestroyWindow(parent);
  return ok ? 0 : 1;
}
