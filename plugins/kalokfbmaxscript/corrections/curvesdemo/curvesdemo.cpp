// The curve panel with an S curve, the LUT and OCIO rollouts on a virtual
// display beside a picture graded through the curve and a warm LUT; read
// back from the display into OUTDIR/kfb_curves.png (make demo runs it under
// Xvfb).
#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "kfbcorrections/curvepanel.h"
#include "kfbcorrections/panels.h"
#include "kutils/replacingfile.h"
#include "qxgui/guithread.h"
#include "qxgui/wxbackend.h"

namespace {

using namespace KFBCorrections;

// For windows that are locals of main: onDetached does nothing, so detaching one leaves its
// lifetime to the scope.
struct Kept : QX_GUI::GenWnd {
  void onDetached() override {}
};

// Paints one RGB picture.
struct Picture : QX_GUI::GenWnd {
  // Rows of w * h pixels, three bytes each and without padding. The drawing call gets only a
  // pointer, so w and h must agree with the vector's size.
  std::vector<unsigned char> rgb;
  int w = 0, h = 0;
  int paint(QX_GUI::PaintStruct* ps) override {
    GenWnd::paint(ps);
    if (ps && !rgb.empty()) ps->drawImageRGB(0, 0, w, h, rgb.data());
    return 0;
  }
};

// One object can listen to both corrections, since its single changed() overrides that of both
// bases. The picture is computed once in main, so there is nothing to update.
struct Quiet : LutNotify, OcioNotify {
  void changed() override {}
};

// A 9^3 table that warms the shadows and cools nothing: out = in with red
// lifted and blue lowered towards black.
std::string warmCube() {
  std::string text = "TITLE \"warm\"\nLUT_3D_SIZE 9\n";
  char line[96];
  // The cube format wants red to run fastest, so r is the innermost loop. Swapping the loops would
  // exchange the channels.
  for (int b = 0; b < 9; b++)
    for (int g = 0; g < 9; g++)
      for (int r = 0; r < 9; r++) {
        const float R = float(r) / 8.0f, G = float(g) / 8.0f, B = float(b) / 8.0f;
        // Red 0 becomes 0.02, and red 1 would become 1.1 and is held at 1. Blue 1 becomes 0.9, and
        // green passes unchanged.
        std::snprintf(line, sizeof line, "%.6f %.6f %.6f\n", std::min(1.0f, R * 1.08f + 0.02f), G, B * 0.9f);
        text += line;
      }
  return text;
}

// The sRGB decoding, with its straight piece near black: 255 gives 1, and 128 gives about 0.216.
float toLinear(unsigned char v) {
  const float c = float(v) / 255.0f;
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

unsigned char toDisplay(float c) {
  c = std::min(std::max(c, 0.0f), 1.0f);
  const float s = c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
  // Scaling by 256 and truncating gives each code an equal share of the range, and only 1.0 needs
  // the cap. A byte v sent through toLinear comes back as v, because v * 256 / 255 = v + v / 255
  // truncates to v.
  return static_cast<unsigned char>(std::min(255.0f, s * 256.0f));
}

// A picture to correct when none is given: a lit grey ball on a gradient.
void synthetic(std::vector<float>& lin, int w, int h) {
  lin.resize(size_t(w) * size_t(h) * 3);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      float* p = &lin[(size_t(y) * size_t(w) + size_t(x)) * 3];
      // Both axes are divided by the height, so the ball stays round in any format. At a height of
      // 300 its radius is 105 pixels.
      const float u = (float(x) - w * 0.5f) / (h * 0.35f), v = (float(y) - h * 0.5f) / (h * 0.35f);
      const float r2 = u * u + v * v;
      if (r2 < 1.0f) {
        // On the unit sphere (u, v, z) is also the normal, and light is its product with a
        // direction of nearly unit length. As v grows downwards, the light comes from the upper
        // left. The side turned away is held at 0.
        const float z = std::sqrt(1.0f - r2), light = std::max(0.0f, -0.5f * u - 0.6f * v + 0.62f * z);
        p[0] = 0.9f * light + 0.02f, p[1] = 0.55f * light + 0.02f, p[2] = 0.3f * light + 0.02f;
      } else {
        const float t = float(y) / float(h);
        p[0] = 0.05f + 0.1f * t, p[1] = 0.08f + 0.15f * t, p[2] = 0.2f + 0.3f * t;
      }
    }
}

}  // namespace

// Returns 2 for wrong arguments and 1 when a later step fails. A picture that cannot be loaded is
// no failure: the synthetic one takes its place.
int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: kalo_kfb_curves_demo OUTDIR [PICTURE.png]\n");
    return 2;
  }
  GUIHandler* gui = QX_GUI::startGuiInHostThread(nullptr, nullptr);
  if (!gui) {
    std::fprintf(stderr, "kalo_kfb_curves_demo: the toolkit did not start (no display?)\n");
    return 1;
  }
  int pw = 400, ph = 300;
  std::vector<float> linear;
  wxImage source;
  bool loaded = false;
  {
    // Silences the toolkit's messages until the end of this block.
    wxLogNull quiet;
    // The handler is also needed to encode the result at the end, so it is added even when no
    // picture is given. The toolkit owns it from then on.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    loaded = argc == 3 && source.LoadFile(wxString::FromUTF8(argv[2]), wxBITMAP_TYPE_PNG) && source.IsOk();
  }
  if (loaded) {
    // Wide pictures shrink to 400 and narrow ones keep their size: 800 x 500 becomes 400 x 250.
    // The lower bound of 1 keeps a very flat picture from losing its last row.
    if (source.GetWidth() > 400) source.Rescale(400, std::max(1, source.GetHeight() * 400 / source.GetWidth()));
    pw = source.GetWidth(), ph = source.GetHeight();
    linear.resize(size_t(pw) * size_t(ph) * 3);
    const unsigned char* d = source.GetData();
    for (size_t i = 0; i < linear.size(); i++) linear[i] = toLinear(d[i]);
  } else {
    synthetic(linear, pw, ph);
  }

  const int panelW = 300, titleH = 20, gap = 4;
  const int heights[3] = {320, 60, 120};
  Kept frame, back;
  // The 560 is the three title bars and contents, 3 * 20 + 320 + 60 + 120, and has to follow a
  // change of heights. With the synthetic picture the frame is 712 x 580.
  const int frameW = pw + panelW + 3 * gap, frameH = std::max(ph, 560 + 3 * gap) + 2 * gap;
  // createNative answers 0 on success. The frame has to exist first, as it is the parent of back.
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
  // column, kinds and heights are read with the same index, so their orders must agree.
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
    // The curve and the LUT are switched on and OCIO is off, matching what is applied to the
    // picture below.
    r->setChecked(i < 2);
    r->onSize(panelW, r->getHeight());
    // The height is asked for after the rollout is expanded, so the next one starts below its full
    // content.
    y += r->getHeight() + gap;
  }

  // The S curve: shadows down, highlights up, smooth keys.
  BezierControl* editor = curve->getBezierControl();
  if (editor && editor->curve(0)) {
    // The keys lie below and above the diagonal: 0.25 goes to 0.15 and 0.75 to 0.85.
    editor->curve(0)->insertPoint(0.25f, 0.15f, 2, true, true);
    editor->curve(0)->insertPoint(0.75f, 0.85f, 2, true, true);
    // The menu's "Reset Tangents" on every key lets the smooth tangents settle.
    editor->onCommand(BezierControl::cmdSelectAll, 0);
    // The command works on the selected keys, hence the selection before it and the deselection
    // after it.
    editor->onCommand(BezierControl::cmdResetTangents, 0);
    editor->curve(0)->deselectAll();
    editor->invalidate(nullptr, 0);
  }
  // The warm table, from a file beside the picture that goes again at the
  // end (its name is shown, so it is always the same).
  const std::string cubePath = std::string(argv[1]) + "/kfb_curves_warm.cube";
  const std::string cube = warmCube();
  lut->setLogSpace(false);
  // An empty string means the file was written. After an error the LUT is left without a table and
  // the demo goes on.
  if (KUtils::replaceFileContents(cubePath, cube.data(), cube.size()).empty()) lut->loadFile(cubePath.c_str());

  // The picture: display-referred through the curve, then the LUT.
  std::vector<unsigned char> rgb(linear.size());
  // From here on linear holds display values, overwritten in place. The clamp keeps a curve that
  // overshoots within 0 to 1.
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
  std::vector<std::uint32_t> px;
  int w = 0, h = 0;
  // back covers the frame's whole client area, so reading it takes in the picture and the
  // rollouts. It has to come after the message loop, which gives the windows time to paint.
  const bool read = QX_GUI::captureClientArea(&back, px, w, h);
  // Removed before the result is tested, so the table also goes when reading back failed.
  unlink(cubePath.c_str());
  if (!read) {
    std::fprintf(stderr, "kalo_kfb_curves_demo: the window could not be read back\n");
    return 1;
  }
  wxImage img(w, h);
  for (int yy = 0; yy < h; ++yy)
    for (int x = 0; x < w; ++x) {
      const std::uint32_t v = px[size_t(yy) * size_t(w) + size_t(x)];
      img.SetRGB(x, yy, static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
                 static_cast<unsigned char>(v));
    }
  // Encoding goes to memory first, so a failure there leaves an existing picture file untouched.
  wxMemoryOutputStream out;
  if (!img.SaveFile(out, wxBITMAP_TYPE_PNG)) {
    std::fprintf(stderr, "kalo_kfb_curves_demo: PNG encoding failed\n");
    return 1;
  }
  std::vector<char> bytes(out.GetSize());
  out.CopyTo(bytes.data(), bytes.size());
  const std::string path = std::string(argv[1]) + "/kfb_curves.png";
  const std::string error = KUtils::replaceFileContents(path, bytes.data(), bytes.size());
  if (!error.empty()) {
    std::fprintf(stderr, "kalo_kfb_curves_demo: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s (%d x %d)\n", path.c_str(), w, h);
  // The windows go while frame and back still exist, and the short loop lets the remaining
  // messages be handled before main's locals are destroyed.
  frame.destroyNative();
  QX_GUI::runHostMessageLoop(50);
  return 0;
}
