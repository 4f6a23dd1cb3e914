// kalo_gui_demo OUTDIR: a GUI-layer panel on the display (DISPLAY; the demo
// runs it under Xvfb) with a label, a check box, an edit box and a grid,
// read back from the X server and written as OUTDIR/gui_panel.png.
#include <wx/wx.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "kutils/replacingfile.h"
#include "qxgui/controlrecords.h"
#include "qxgui/widgets.h"
#include "qxgui/wxbackend.h"
#include "win32/hooks.h"

namespace {

using QX_GUI::GenWnd;

// For windows that live on main's stack: detaching does nothing, and their lifetime ends with
// main's scope.
struct Kept : GenWnd {
  void onDetached() override {}
};

// Builds a 16 by 16 image in one colour, three bytes per pixel in red, green, blue order without
// row padding: 768 bytes. The size must agree with the 16, 16 in the row records below.
std::vector<unsigned char> swatch(unsigned char r, unsigned char g, unsigned char b) {
  std::vector<unsigned char> px(16 * 16 * 3);
  for (size_t i = 0; i < px.size(); i += 3) px[i] = r, px[i + 1] = g, px[i + 2] = b;
  return px;
}

}  // namespace

// Exits with 2 for wrong usage, 1 when the toolkit, a window or the image fails, and 0 once the
// picture is written.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kalo_gui_demo OUTDIR\n");
    return 2;
  }
  GUIHandler* gui = QX_GUI::startGuiInHostThread(nullptr, nullptr);
  if (!gui) {
    std::fprintf(stderr,
                 "kalo_gui_demo: the toolkit did not start: no X display (DISPLAY unset or not reachable); run it on a "
                 "display or under xvfb-run -a\n");
    return 1;
  }
  Kept frame, panel;
  // The frame comes first because the panel names it as parent; if the frame fails, the panel is
  // not attempted.
  if (frame.createNative(gui, nullptr, "GUI layer", 0x1 | 0x200 | 0x4, 0, 0, 20, 20, 360, 250) != 0 ||
      panel.createNative(gui, &frame, "", 0x20, 0, 0, 0, 0, 360, 250) != 0) {
    std::fprintf(stderr, "kalo_gui_demo: no window\n");
    return 1;
  }
  // All three bytes are equal, so the grey is the same in either byte order.
  panel.setBackgroundColour(0x404040);
  auto* label = new QX_GUI::LabelWnd(&panel, "Smoke density");
  label->createNative(gui, &panel, "", 0, 0, 0, 10, 10, 200, 20);
  label->setLabelColor(0xE0E0E0);
  auto* box = new QX_GUI::CheckboxWnd(&panel, "Cast shadows", 11);
  box->createNative(gui, &panel, "", 0, 0, 0, 10, 36, 200, 20);
  box->onSize(200, 20);
  box->setCheck(1);
  GenWnd* edit = new GenWnd();
  // The class name is set before createNative so that it is known when the native control is made.
  edit->setClassName("EditBox");
  edit->createNative(gui, &panel, "", 0, 0, 12, 10, 64, 200, 26);
  edit->setText("0.75");
  GenWnd* grid = new GenWnd();
  grid->setClassName("GridView");
  grid->createNative(gui, &panel, "", 0, 0, 13, 10, 98, 330, 140);
  grid->controlCommand(1, 0, 0);
  // Both columns are added before the rows. The commands take a record's address as an integer, so
  // the record must be alive during the call.
  QX_GUI::GridColumnRecord c0{0, 24, ""}, c1{1, 200, "Channel"};
  grid->controlCommand(2, reinterpret_cast<std::intptr_t>(&c0), 0);
  grid->controlCommand(2, reinterpret_cast<std::intptr_t>(&c1), 0);
  // Named vectors in main's scope, because the row records carry only pointers to them; they
  // outlive the message loop and the capture.
  const std::vector<unsigned char> red = swatch(220, 60, 40), green = swatch(60, 200, 80), blue = swatch(50, 90, 230);
  const std::pair<const std::vector<unsigned char>*, const char*> rows[] = {
      {&red, "Temperature"}, {&green, "Density"}, {&blue, "Velocity"}};
  for (int r = 0; r < 3; ++r) {
    // The record lasts for one pass of the loop, while the pixels and text it points to last until
    // main ends.
    QX_GUI::GridRowRecord rec{r, 22, 16, 16, rows[r].first, rows[r].second};
    grid->controlCommand(3, reinterpret_cast<std::intptr_t>(&rec), 0);
  }
  grid->controlCommand(12, 1, 0);
  frame.show(0);
  panel.show(0);
  // Events are handled only while this loop runs, so the windows need it to get painted before the
  // panel is captured.
  QX_GUI::runHostMessageLoop(600);
  const std::string path = std::string(argv[1]) + "/gui_panel.png";
  int w = 0, h = 0;
  // An empty string means success; otherwise it holds the message to print.
  const std::string error = QX_GUI::saveClientAreaPNG(&panel, path, &w, &h);
  if (!error.empty()) {
    std::fprintf(stderr, "kalo_gui_demo: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s (%d x %d)\n", path.c_str(), w, h);
  frame.destroyNative();
  // Gives the toolkit a turn to process the frame's destruction while the window objects still
  // exist.
  QX_GUI::runHostMessageLoop(50);
  return 0;
}
