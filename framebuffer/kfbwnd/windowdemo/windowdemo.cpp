// The frame-buffer window's life on a virtual display: a scene rendered
// into the frame buffer with the window open (made as the renderer makes
// it: toolbars, docked corrections, docked history), its state saved, the
// window closed and a new one opened from that state; the new window as
// the display shows it is written to OUTDIR/kfb_window.png (make demo runs
// it under Xvfb). Fails unless the reopened window has the saved options.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "demosetup.h"
#include "kfbcorrections/ccwnd.h"
#include "kfbcorrections/panels.h"
#include "kfbwnd/chanwnd.h"
#include "kfbwnd/kfbwnd.h"
#include "kimage/kfbcore.h"
#include "kutils/memorystream.h"

namespace {

using KFBDemo::KeptWindow;
constexpr const char* kProgram = "kalo_kfb_window_demo";

struct Vars : StampVariableList {
  int getCount() override { return 1; }
  int getInfo(int, char* record) override {
    std::memset(record, 0, 160);
    std::strcpy(record, "frame");
    return 1;
  }
  void getValue(int, char* buffer) override { std::strcpy(buffer, "1"); }
};

constexpr std::uint32_t kFeatures = 0x27;
// Corrections and history shown and docked, the stamp bar, exposure on.
constexpr std::uint32_t kShown =
    kfbDefaultDockedFlags | kfbCorrectionsPanel | kfbHistoryPanel | kfbStampControls | kfbStampApplied | kfbExposure;

bool open(KeptWindow& w, GUIHandler* gui, KFBCore& core) {
  w.setCore(&core);
  if (w.create(gui, nullptr, "Kalo frame buffer", kFeatures) != 0 || !w.getChannelView()) return false;
  w.show(0);
  QX_GUI::runHostMessageLoop(200);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kalo_kfb_window_demo OUTDIR\n");
    return 2;
  }
  GUIHandler* gui = KFBDemo::startGui(kProgram);
  if (!gui) return 1;
  KFBDemo::SceneCore scene;
  KFBCore& core = scene.core;
  Vars vars;

  // The first window is open while the scene renders.
  auto first = std::make_unique<KeptWindow>();
  first->setStampVariables(&vars);
  if (!open(*first, gui, core)) {
    std::fprintf(stderr, "kalo_kfb_window_demo: no window\n");
    return 1;
  }
  if (!scene.render(kProgram)) return 1;
  first->onCoreEvent(14);
  first->updateChannelList();
  first->stamp.setText("Kalo frame %frame | reopened from its saved state");
  first->setDisplayFlags(kShown);
  first->getCorrectionsWindow()->exposurePanel()->setExposure(0.5f);
  first->setRect(40, 40, 1100, 700);
  QX_GUI::runHostMessageLoop(200);
  PMemStream state(1000);
  first->saveState(&state);
  first->destroyNative();
  QX_GUI::runHostMessageLoop(100);
  first.reset();

  // The second window from the saved state.
  KeptWindow second;
  second.setStampVariables(&vars);
  state.open();
  second.loadState(&state);
  state.close();
  if (!open(second, gui, core)) {
    std::fprintf(stderr, "kalo_kfb_window_demo: no second window\n");
    return 1;
  }
  const bool restored = (second.displayFlags & kShown) == kShown &&
                        second.getCorrectionsWindow()->exposurePanel()->getExposure() == 0.5f &&
                        std::strcmp(second.stamp.getText(), "Kalo frame %frame | reopened from its saved state") == 0;
  if (!restored) {
    std::fprintf(stderr, "kalo_kfb_window_demo: the reopened window lost its state (word 0x%08X)\n",
                 second.displayFlags);
    return 1;
  }
  // The reopened window has the size it was saved with: it fits where the
  // first one did.
  QX_GUI::Rect reopened{};
  second.getRect(&reopened);
  if (reopened.width != 1100 || reopened.height != 700) {
    std::fprintf(stderr, "kalo_kfb_window_demo: the reopened window is %d x %d, saved as 1100 x 700\n", reopened.width,
                 reopened.height);
    return 1;
  }
  second.layout();
  second.getChannelView()->setZoom(512, 0, 0);
  second.getChannelView()->invalidate(nullptr, 0);
  QX_GUI::runHostMessageLoop(600);
  if (!KFBDemo::writeCapture(kProgram, &second, argv[1], "kfb_window.png")) return 1;
  second.setCore(nullptr);
  second.destroyNative();
  QX_GUI::runHostMessageLoop(50);
  return 0;
}
