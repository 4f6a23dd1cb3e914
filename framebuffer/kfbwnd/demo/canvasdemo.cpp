// The frame-buffer window on a virtual display: a small scene (three balls
// on a checker floor, ray cast here) rendered bucket by bucket into the
// frame-buffer core, shown by the window's canvas at 50 % with the stamp,
// a centred overlay text and the render region; the canvas as the display
// shows it is written to OUTDIR/kfb_canvas.png (make demo runs it under
// Xvfb).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "demosetup.h"
#include "kfbwidgets/toolbar.h"
#include "kfbwnd/chanwnd.h"
#include "kfbwnd/infodlg.h"
#include "kfbwnd/kfbwnd.h"
#include "kfbwnd/lenseffects.h"
#include "kimage/kfbcore.h"
#include "kutils/klregiondata.h"
#include "kutils/replacingfile.h"
#include "qxgui/guimetrics.h"

namespace {

struct Vars : StampVariableList {
  int getCount() override { return 2; }
  int getInfo(int i, char* record) override {
    std::memset(record, 0, 160);
    std::strcpy(record, i == 0 ? "frame" : "size");
    return 1;
  }
  void getValue(int i, char* buffer) override { std::strcpy(buffer, i == 0 ? "1" : "640 x 480"); }
};

using KFBDemo::KeptWindow;
constexpr const char* kProgram = "kalo_kfb_canvas_demo";

struct KeptDlg : InfoDlg {
  void onDetached() override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kalo_kfb_canvas_demo OUTDIR\n");
    return 2;
  }
  GUIHandler* gui = KFBDemo::startGui(kProgram);
  if (!gui) return 1;
  // The scene into the frame buffer, bucket by bucket as a render does.
  KFBDemo::SceneCore scene;
  KFBCore& core = scene.core;
  if (!scene.render(kProgram)) return 1;

  const int viewW = 360, viewH = 270;
  KeptWindow window;
  if (window.create(gui, &core, "Kalo frame buffer", 10, 10, viewW, viewH) != 0 || !window.getChannelView()) {
    std::fprintf(stderr, "kalo_kfb_canvas_demo: no window\n");
    return 1;
  }
  window.setClientSize(viewW, viewH);
  ChanWnd* view = window.getChannelView();
  view->setBackgroundColor(0x303030);
  Vars vars;
  window.setStampVariables(&vars);
  window.stamp.setText("Kalo frame %frame | %size | three balls");
  window.displayFlags |= 1 | kfbStampApplied;  // forced clamping, the stamp on
  OverlayGroup g;
  g.index = 1;
  g.value = 90;
  for (const char* line : {"Render region", "240 x 240"}) {
    OverlayTextItem item;
    item.text = KUtils::CharString(line);
    item.first = 0xFFE070;
    item.second = 3;
    g.items.push_back(item);
  }
  window.overlayTexts.setGroup(g);
  ToolBar toolbar;  // the main toolbar's place: region render needs one
  window.attachMainToolbar(&toolbar);
  window.displayFlags |= kfbRegionRender;
  view->setRegion(300, 120, 540, 360);
  window.show(0);
  QX_GUI::runHostMessageLoop(200);
  window.layout();
  view->setZoom(512, 0, 0);
  view->invalidate(nullptr, 0);
  QX_GUI::runHostMessageLoop(600);

  std::vector<std::uint32_t> px;
  int w = 0, h = 0;
  if (!KFBDemo::capture(kProgram, view, px, w, h)) return 1;
  if (!KFBDemo::writePixels(kProgram, px, w, h, argv[1], "kfb_canvas.png")) return 1;

  // The pixel information dialog over the canvas, probing a pixel of the top right
  // with the right button held, composed over the canvas's picture.
  KeptDlg dlg;
  dlg.setOwner(&window);
  if (dlg.createNative(gui, &window, "Pixel information", 0x1 | 0x4, 0, 0, 20, 20, 300, 170) != 0) {
    std::fprintf(stderr, "kalo_kfb_canvas_demo: no pixel information dialog\n");
    return 1;
  }
  window.attachInfoDlg(&dlg);
  const int cx = w - 40, cy = 40;
  view->onRButtonDown(cx, cy, 0, 0);
  QX_GUI::runHostMessageLoop(300);
  dlg.invalidate(nullptr, 1);
  QX_GUI::runHostMessageLoop(300);
  std::vector<std::uint32_t> dpx;
  int dw = 0, dh = 0;
  if (!KFBDemo::capture(kProgram, &dlg, dpx, dw, dh)) return 1;
  std::vector<std::uint32_t> probe = px;
  const int ox = 8, oy = std::max(8, h - dh - 24);
  for (int y = -1; y <= dh; ++y)
    for (int x = -1; x <= dw; ++x) {
      const int tx = ox + x, ty = oy + y;
      if (tx < 0 || ty < 0 || tx >= w || ty >= h) continue;
      const bool border = x < 0 || y < 0 || x == dw || y == dh;
      probe[size_t(ty) * size_t(w) + size_t(tx)] = border ? 0xFFE070u : dpx[size_t(y) * size_t(dw) + size_t(x)];
    }
  // The probed pixel's mark: a small cross.
  for (int d = -4; d <= 4; ++d) {
    if (cx + d >= 0 && cx + d < w) probe[size_t(cy) * size_t(w) + size_t(cx + d)] = 0xFF2020u;
    if (cy + d >= 0 && cy + d < h) probe[size_t(cy + d) * size_t(w) + size_t(cx)] = 0xFF2020u;
  }
  view->onRButtonUp(cx, cy, 0, 0);
  window.attachInfoDlg(nullptr);
  dlg.destroyNative();
  QX_GUI::runHostMessageLoop(50);
  // The lens-effects panel docked at the canvas's left, bloom and glare on.
  struct KeptLens : LensEffectsWnd {
    void onDetached() override {}
  } lens;
  lens.setFrameBufferWindow(&window);
  const int lw = QX_GUI::GuiMetrics::instance().sizeForKind(0);
  if (lens.createNative(gui, &window, "Lens Effects", 256, 0, 0, 0, 0, lw, h) != 0) {
    std::fprintf(stderr, "kalo_kfb_canvas_demo: no lens-effects panel\n");
    return 1;
  }
  KFBLensSettings effects;
  effects.bloomOn = effects.glareOn = 1;
  effects.bloomWeight = 35.0f;
  lens.setSettings(effects);
  lens.setRect(0, 0, lw, h);
  lens.show(0);
  QX_GUI::runHostMessageLoop(300);
  lens.invalidate(nullptr, 1);
  QX_GUI::runHostMessageLoop(300);
  std::vector<std::uint32_t> lpx;
  int pw = 0, ph = 0;
  if (!KFBDemo::capture(kProgram, &lens, lpx, pw, ph)) return 1;
  const int tw = pw + w, th = std::max(ph, h);
  std::vector<std::uint32_t> docked(size_t(tw) * size_t(th), 0x303030u);
  for (int y = 0; y < ph; ++y)
    for (int x = 0; x < pw; ++x) docked[size_t(y) * size_t(tw) + size_t(x)] = lpx[size_t(y) * size_t(pw) + size_t(x)];
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      docked[size_t(y) * size_t(tw) + size_t(pw + x)] = probe[size_t(y) * size_t(w) + size_t(x)];
  lens.destroyNative();
  QX_GUI::runHostMessageLoop(50);
  if (!KFBDemo::writePixels(kProgram, docked, tw, th, argv[1], "kfb_probe.png")) return 1;
  window.attachMainToolbar(nullptr);
  window.destroyNative();
  QX_GUI::runHostMessageLoop(50);
  return 0;
}
