// The render history on a virtual display: two renders saved into
// OUTDIR/kfb_history/, the history panel docked beside the frame buffer's
// place with both rows, the first marked A and the second B; the panel as
// the display shows it is written to OUTDIR/kfb_history.png (make demo
// runs it under Xvfb). The clock is the stand-in's, so the names are the
// same on every run.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "demosetup.h"
#include "scene.h"
#include "win32/systime.h"

namespace {
constexpr const char* kProgram = "kalo_kfb_history_demo";
struct Panel : KFBHistory::HistoryWnd {
  void onDetached() override {}
};
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kalo_kfb_history_demo OUTDIR\n");
    return 2;
  }
  GUIHandler* gui = KFBDemo::startGui(kProgram);
  if (!gui) return 1;
  const std::string folder = std::string(argv[1]) + "/kfb_history";
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::filesystem::create_directories(folder, ec);
  win32::SetLocalClock({2026, 12, 0, 30, 2, 0, 0, 0});

  HistoryScene::Scene scene;
  Panel panel;
  HistoryScene::Frame frame;
  scene.window.attachHistory(&panel);
  panel.setFrameBufferWindow(&scene.window);
  panel.setFolder(folder.c_str());
  if (frame.createNative(gui, nullptr, "Render history", 0x1 | 0x200 | 0x4, 0, 0, 20, 20, 330, 260) != 0 ||
      panel.createNative(gui, &frame, "", 0x20, 0, 0, 0, 0, 330, 260) != 0) {
    std::fprintf(stderr, "kalo_kfb_history_demo: no window\n");
    return 1;
  }
  frame.panel = &panel;
  frame.show(0);
  panel.show(0);
  QX_GUI::runHostMessageLoop(100);
  panel.onSize(330, 260);
  // A warm render of 42 s, then a cool one of 1 h 2 m 3.5 s.
  scene.render(640, 480, 0.9f, 0.45f, 0.15f, 42000, "Teapot, 640 x 480");
  panel.saveCurrentImage();
  win32::SetLocalClock({2026, 12, 0, 30, 3, 2, 3, 500});
  scene.render(640, 480, 0.15f, 0.4f, 0.85f, 3723500, "Teapot, more samples");
  panel.saveCurrentImage();
  win32::UseMachineClock();
  if (panel.rowCount() != 2) {
    std::fprintf(stderr, "kalo_kfb_history_demo: %d rows saved, not 2\n", panel.rowCount());
    return 1;
  }
  panel.selectRow(1);
  panel.setA();
  panel.selectRow(0);
  panel.setB();
  panel.getGrid()->controlCommand(15, 0, 0);
  QX_GUI::runHostMessageLoop(600);
  if (!KFBDemo::writeCapture(kProgram, &panel, argv[1], "kfb_history.png")) return 1;
  frame.panel = nullptr;
  panel.destroyNative();
  frame.destroyNative();
  QX_GUI::runHostMessageLoop(50);
  return 0;
}
