// What the panel's window tests and the demo share: a frame buffer whose
// image is one colour, a window that answers the history's questions, and
// the history panel made as a real window.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "kalo/channels/imagechannels.h"
#include "kfbhistory/history.h"
#include "kfbwnd/kfbwnd.h"
#include "kimage/kfbcore.h"
#include "kutils/klregiondata.h"

namespace HistoryScene {

struct Listener : KFBUIEvNotify {
  KFBWnd* window = nullptr;
  std::string settings = "Width=640\nHeight=480\n";
  std::vector<std::pair<int, int>> events;
  int notify(int kind, int code, int, int) override {
    events.push_back({kind, code});
    if (window && kind == 2 && code == 9) window->setRenderSettings(settings.c_str());
    return 1;
  }
};

struct Kept : KFBWnd {
  void onDetached() override {}
};

struct Frame : QX_GUI::GenWnd {
  void onDetached() override {}
  KFBHistory::HistoryWnd* panel = nullptr;
};

struct Scene {
  KUtils::ColorChannelCallback color;
  KUtils::AlphaChannelCallback alpha;
  KUtils::Table<KUtils::RegionChannelCallback*> list;
  KFBCore core;
  Kept window;
  Listener listener;
  Scene() {
    list.append(&color);
    list.append(&alpha);
    window.setCore(&core);
    listener.window = &window;
    window.setEventListener(&listener);
  }
  // A w x h image of one colour, the render's time and scene text.
  void render(int w, int h, float r, float g, float b, int ms, const char* text) {
    KFBSettings s;
    s.width = s.fileWidth = w;
    s.height = s.fileHeight = h;
    s.outputKind = 2;
    core.setupImage(kfbKeepImage, &s, &list);
    KUtils::KLRegionData region;
    region.setChannels(list);
    const KUtils::RegionRect rect{0, 0, w, h, w, h};
    region.setRegion(&rect);
    region.allocateBuffers();
    for (int i = 0; i < w * h; ++i) {
      float* c = reinterpret_cast<float*>(region.getChannelBuffer(0)->element(i));
      c[0] = r, c[1] = g, c[2] = b;
      float* a = reinterpret_cast<float*>(region.getChannelBuffer(1)->element(i));
      a[0] = a[1] = a[2] = 1.0f;
    }
    core.SetRegion(&region, 0, 0);
    core.getTextBuffer()->kind = ms;
    core.getTextBuffer()->setText(text);
  }
};

}  // namespace HistoryScene
