#pragma once
// What the frame-buffer demos share around their windows: the toolkit
// started on a display, a core holding the demo scene, a window that stays
// the demo's object when its native window goes, and a window's client
// area written as a PNG. Each reports its failure on stderr under the
// program's name.
#include <cstdio>
#include <string>
#include <vector>

#include "demoscene.h"
#include "kalo/channels/imagechannels.h"
#include "kfbwnd/kfbwnd.h"
#include "kimage/kfbcore.h"
#include "qxgui/guithread.h"
#include "qxgui/wxbackend.h"

namespace KFBDemo {

struct KeptWindow : KFBWnd {
  void onDetached() override {}
};

// The toolkit on its own thread; null without a display.
inline GUIHandler* startGui(const char* program) {
  GUIHandler* gui = QX_GUI::startGuiInHostThread(nullptr, nullptr);
  if (!gui)
    std::fprintf(stderr,
                 "%s: the toolkit did not start: no X display (DISPLAY unset or not reachable); run it on a display or "
                 "under xvfb-run -a\n",
                 program);
  return gui;
}

// A frame-buffer core with a colour and an alpha channel.
struct SceneCore {
  KUtils::ColorChannelCallback color;
  KUtils::AlphaChannelCallback alpha;
  KUtils::Table<KUtils::RegionChannelCallback*> channels;
  KFBCore core;
  SceneCore() {
    channels.append(&color);
    channels.append(&alpha);
  }
  // The demo scene into the core, bucket by bucket.
  bool render(const char* program) {
    if (renderScene(core, channels)) return true;
    std::fprintf(stderr, "%s: the frame buffer refused a bucket\n", program);
    return false;
  }
};

// Pixels (0xRRGGBB) to OUTDIR/name as a PNG; the path and size printed.
inline bool writePixels(const char* program, const std::vector<std::uint32_t>& pixels, int width, int height,
                        const std::string& outDir, const char* name) {
  const std::string path = outDir + "/" + name;
  const std::string error = QX_GUI::savePixelsPNG(pixels, width, height, path);
  if (!error.empty()) {
    std::fprintf(stderr, "%s: %s\n", program, error.c_str());
    return false;
  }
  std::printf("%s (%d x %d)\n", path.c_str(), width, height);
  return true;
}

// A window's client area as the display shows it; false (reported) when it
// cannot be read back.
inline bool capture(const char* program, QX_GUI::GenWnd* window, std::vector<std::uint32_t>& pixels, int& width,
                    int& height) {
  if (QX_GUI::captureClientArea(window, pixels, width, height) && width > 0 && height > 0) return true;
  std::fprintf(stderr, "%s: the window could not be read back\n", program);
  return false;
}

// A window's client area straight to OUTDIR/name; the path and size printed.
inline bool writeCapture(const char* program, QX_GUI::GenWnd* window, const std::string& outDir, const char* name) {
  const std::string path = outDir + "/" + name;
  int width = 0, height = 0;
  const std::string error = QX_GUI::saveClientAreaPNG(window, path, &width, &height);
  if (!error.empty()) {
    std::fprintf(stderr, "%s: %s\n", program, error.c_str());
    return false;
  }
  std::printf("%s (%d x %d)\n", path.c_str(), width, height);
  return true;
}

}  // namespace KFBDemo
