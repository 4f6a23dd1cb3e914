// The correction panels on a virtual display: a rendered picture, corrected
// through the exposure, white-balance, hue/saturation, colour-balance and
// levels stages, beside their five rollouts expanded; read back from the
// display into OUTDIR/kfb_panels.png (make demo runs it under Xvfb).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "demopicture.h"
#include "demosetup.h"
#include "kfbcorrections/panels.h"
#include "kutils/replacingfile.h"
#include "qxgui/guimetrics.h"
#include "qxgui/guithread.h"
#include "qxgui/wxbackend.h"

namespace {

using namespace KFBCorrections;
using namespace KfbDemo;

// All four interfaces share the one changed(), so this single override answers them all; main
// applies the grade itself further down and needs no notice.
struct Quiet : ExpoNotify, WhiteBalanceNotify, HueSatNotify, ColorBalanceNotify {
  void changed() override {}
};

}  // namespace

// Returns 2 for a wrong argument count, 1 when the GUI, a window or the capture fails, and 0 once
// the picture is written.
int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: kalo_kfb_panels_demo OUTDIR [PICTURE.png]\n");
    return 2;
  }
  GUIHandler* gui = KFBDemo::startGui("kalo_kfb_panels_demo");
  if (!gui) return 1;
  int pw = 0, ph = 0;
  std::vector<float> linear;
  loadPicture(argc == 3 ? argv[2] : nullptr, linear, pw, ph);

  // The width the corrections root gives its rollouts.
  const QX_GUI::GuiMetrics& metrics = QX_GUI::GuiMetrics::instance();
  const int panelW = metrics.sizeForKind(2) - 2 * int(5.0f * metrics.uiScale()), titleH = 20, gap = 4;
  Kept frame, back;
  // 815 is the five content heights below, 715, plus five title bars of 20; a change to heights
  // has to be made here too. The gaps bring it to 843 at least, more for a tall picture.
  const int frameW = pw + panelW + 3 * gap, frameH = std::max(ph, 815 + 5 * gap) + 2 * gap;
  if (frame.createNative(gui, nullptr, "Kalo frame buffer corrections", 0x1 | 0x200 | 0x4, 0, 0, 10, 10, frameW,
                         frameH) != 0 ||
      back.createNative(gui, &frame, "", 0x20, 0, 0, 0, 0, frameW, frameH) != 0) {
    std::fprintf(stderr, "kalo_kfb_panels_demo: no window\n");
    return 1;
  }
  back.setBackgroundColour(0x404040);

  Quiet quiet;
  auto* exposure = new ExposureWnd;
  exposure->setListener(&quiet);
  auto* balance = new WhiteBalanceWnd;
  auto* hsl = new HSLWnd;
  auto* colour = new ColorBalanceWnd;
  auto* levels = new LevelsWnd;
  RolloutWnd* column[5] = {exposure, balance, hsl, colour, levels};
  const int heights[5] = {120, 50, 130, 155, 260};
  int y = gap;
  for (int i = 0; i < 5; i++) {
    RolloutWnd* r = column[i];
    r->setBackgroundColour(0x404040);
    // The kind is the place in column, so a new order there also changes the kinds.
    r->setKind(i);
    r->setContentHeight(heights[i]);
    r->createNative(gui, &back, "", 24, 0, 0, pw + 2 * gap, y, panelW, titleH + heights[i]);
    r->setTitleHeight(titleH);
    r->setExpanded(true);
    r->setChecked(true);
    r->onSize(panelW, r->getHeight());
    y += r->getHeight() + gap;
  }
  balance->setListener(&quiet);
  hsl->setListener(&quiet);
  colour->setListener(&quiet);

  // A grade a user might make.
  exposure->setExposure(0.6f);
  exposure->setContrast(0.25f);
  exposure->setHighlightBurn(0.7f);
  exposure->showValues();
  balance->setTemperature(5200.0f);
  balance->showValues();
  hsl->setHue(-8.0f);
  hsl->setSaturation(0.25f);
  // Repeats the hue and saturation set just above; keep the two in step.
  hsl->setSliders(-8.0f, 0.25f, 0.0f);
  // setComponent acts on the range selected last, so each selection has to come before its value.
  colour->selectRangeBox(ColorBalanceCorrection::kShadows);
  colour->setComponent(2, 0.4f);
  colour->selectRangeBox(ColorBalanceCorrection::kHighlights);
  colour->setComponent(0, 0.2f);
  colour->selectRangeBox(ColorBalanceCorrection::kHighlights);
  // Taken from the ungraded picture, which is what levels receives as the first stage.
  levels->getHistogramView()->histogram().compute(pw, ph, 0, linear.data());
  float lo, hi;
  levels->getHistogramView()->histogram().getDataRange(lo, hi);
  // The range covers at least 0..1: data from 0.1 to 0.8 still gives 0..1, while a peak of 3.5
  // widens it to 0..3.5.
  levels->setRange(std::min(lo, 0.0f), std::max(hi, 1.0f));
  levels->setLevels(0.02f, 0.95f);

  // The corrected picture, stage by stage in the window's order.
  std::vector<float> corrected = linear;
  for (int row = 0; row < ph; row++) {
    float* line = corrected.data() + size_t(row) * size_t(pw) * 3;
    // Each stage works in place on the result of the one before, so this order, which is not that
    // of the column, shapes the picture.
    for (RolloutWnd* r :
         {static_cast<RolloutWnd*>(levels), static_cast<RolloutWnd*>(exposure), static_cast<RolloutWnd*>(balance),
          static_cast<RolloutWnd*>(hsl), static_cast<RolloutWnd*>(colour)})
      r->getColCor()->apply(line, nullptr, pw, 0, row, 0);
  }
  auto* picture = new Picture;
  picture->w = pw, picture->h = ph;
  picture->rgb.resize(corrected.size());
  for (size_t i = 0; i < corrected.size(); i++) picture->rgb[i] = toDisplay(corrected[i]);
  picture->createNative(gui, &back, "", 24, 0, 0, gap, gap, pw, ph);

  frame.show(0);
  back.show(0);
  // The loop has to run before the capture, which reads back what has been drawn by then.
  QX_GUI::runHostMessageLoop(800);
  const bool written = KFBDemo::writeCapture("kalo_kfb_panels_demo", &back, argv[1], "kfb_panels.png");
  if (!written) return 1;
  frame.destroyNative();
  QX_GUI::runHostMessageLoop(50);
  return 0;
}
