// The curve panel with an S curve, the LUT and OCIO rollouts on a virtual
// display beside a picture graded through the curve and a warm LUT; read
// back from the display into OUTDIR/kfb_curves.png (make demo runs it under
// Xvfb).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "demopicture.h"
#include "demosetup.h"
#include "kfbcorrections/curvepanel.h"
#include "kfbcorrections/panels.h"
#include "kutils/replacingfile.h"
#include "qxgui/guimetrics.h"
#include "qxgui/guithread.h"
#include "qxgui/wxbackend.h"

namespace {

using namespace KFBCorrections;
using namespace KfbDemo;

struct Quiet : LutNotify, OcioNotify {
  void changed() override {}
};

// A 9^3 table that warms the shadows and cools nothing: out = in with red
// lifted and blue lowered towards black.
std::string warmCube() {
  std::string text = "TITLE \"warm\"\nLUT_3D_SIZE 9\n";
  char line[96];
  for (int b = 0; b < 9; b++)
    for (int g = 0; g < 9; g++)
      for (int r = 0; r < 9; r++) {
        const float R = float(r) / 8.0f, G = float(g) / 8.0f, B = float(b) / 8.0f;
        std::snprintf(line, sizeof line, "%.6f %.6f %.6f\n", std::min(1.0f, R * 1.08f + 0.02f), G, B * 0.9f);
        text += line;
      }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: kalo_kfb_curves_demo OUTDIR [PICTURE.png]\n");
    return 2;
  }
  GUIHandler* gui = KFBDemo::startGui("kalo_kfb_curves_demo");
  if (!gui) return 1;
  int pw = 0, ph = 0;
  std::vector<float> linear;
  loadPicture(argc == 3 ? argv[2] : nullptr, linear, pw, ph);

  // The width the corrections root gives its rollouts.
  const QX_GUI::GuiMetrics& metrics = QX_GUI::GuiMetrics::instance();
  const int panelW = metrics.sizeForKind(2) - 2 * int(5.0f * metrics.uiScale()), titleH = 20, gap = 4;
  const int heights[3] = {320, 60, 120};
  Kept frame, back;
  const int frameW = pw + panelW + 3 * gap, frameH = std::max(ph, 560 + 3 * gap) + 2 * gap;
  if (frame.createNative(gui, nullptr, "Kalo frame buffer curves", 0x1 | 0x200 | 0x4, 0, 0, 10, 10, frameW, frameH) !=
          0 ||
      back.createNative(gui, &frame, "", 0x20, 0, 0, 0, 0, frameW, frameH) != 0) {
    std::fprintf(stderr, "kalo_kfb_curves_demo: no window\n");
    return 1;
  }
  back.setBackgroundColour(0x404040);

  Quiet quiet;
  auto* curve = new CurveWnd;
  auto* lut = new LutWnd;
  auto* ocio = new OcioWnd;
  lut->LutCorrection::setListener(&quiet);
  ocio->OcioCorrection::setListener(&quiet);
  RolloutWnd* column[3] = {curve, lut, ocio};
  const int kinds[3] = {kPanelCurve, kPanelLut, kPanelOcio};
  int y = gap;
  for (int i = 0; i < 3; i++) {
    RolloutWnd* r = column[i];
    r->setBackgroundColour(0x404040);
    r->setKind(kinds[i]);
    r->setContentHeight(heights[i]);
    r->createNative(gui, &back, "", 24, 0, 0, pw + 2 * gap, y, panelW, titleH + heights[i]);
    r->setTitleHeight(titleH);
    r->setExpanded(true);
    r->setChecked(i < 2);
    r->onSize(panelW, r->getHeight());
    y += r->getHeight() + gap;
  }

  // The S curve: shadows down, highlights up, smooth keys.
  BezierControl* editor = curve->getBezierControl();
  if (editor && editor->curve(0)) {
    editor->curve(0)->insertPoint(0.25f, 0.15f, 2, true, true);
    editor->curve(0)->insertPoint(0.75f, 0.85f, 2, true, true);
    // The menu's "Reset Tangents" on every key lets the smooth tangents settle.
    editor->onCommand(BezierControl::cmdSelectAll, 0);
    editor->onCommand(BezierControl::cmdResetTangents, 0);
    editor->curve(0)->deselectAll();
    editor->invalidate(nullptr, 0);
  }
  // The warm table, from a file beside the picture that goes again at the
  // end (its name is shown, so it is always the same).
  const std::string cubePath = std::string(argv[1]) + "/kfb_curves_warm.cube";
  const std::string cube = warmCube();
  lut->setLogSpace(false);
  if (KUtils::replaceFileContents(cubePath, cube.data(), cube.size()).empty()) lut->loadFile(cubePath.c_str());

  // The picture: display-referred through the curve, then the LUT.
  std::vector<unsigned char> rgb(linear.size());
  for (size_t i = 0; i < linear.size(); i++) {
    const unsigned char d = toDisplay(linear[i]);
    float v = float(d) / 255.0f;
    if (editor && editor->curve(0)) v = std::min(1.0f, std::max(0.0f, editor->curve(0)->eval(v)));
    linear[i] = v;
  }
  for (int row = 0; row < ph; row++) lut->apply(linear.data() + size_t(row) * size_t(pw) * 3, nullptr, pw, 0, row, 0);
  for (size_t i = 0; i < linear.size(); i++)
    rgb[i] = static_cast<unsigned char>(std::min(255.0f, std::max(0.0f, linear[i]) * 255.0f + 0.5f));
  auto* picture = new Picture;
  picture->w = pw, picture->h = ph;
  picture->rgb = rgb;
  picture->createNative(gui, &back, "", 24, 0, 0, gap, gap, pw, ph);

  frame.show(0);
  back.show(0);
  QX_GUI::runHostMessageLoop(800);
  const bool written = KFBDemo::writeCapture("kalo_kfb_curves_demo", &back, argv[1], "kfb_curves.png");
  unlink(cubePath.c_str());
  if (!written) return 1;
  frame.destroyNative();
  QX_GUI::runHostMessageLoop(50);
  return 0;
}
