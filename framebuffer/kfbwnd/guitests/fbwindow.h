// What the window tests and the demo share: a frame-buffer core holding an
// image painted by a function, and a window whose objects the test keeps.
#pragma once
#include <functional>
#include <memory>

#include "kalo/channels/imagechannels.h"
#include "kfbwnd/chanwnd.h"
#include "kfbwnd/kfbwnd.h"
#include "kimage/kfbcore.h"
#include "kutils/klregiondata.h"

namespace FBTest {

// Colour (and alpha 1) of every pixel from `colour`.
struct CoreImage {
  KUtils::ColorChannelCallback color;
  KUtils::AlphaChannelCallback alpha;
  KUtils::Table<KUtils::RegionChannelCallback*> list;
  KFBCore core;
  CoreImage(int w, int h, const std::function<void(int, int, float*)>& colour, float pixelAspect = 1.0f,
            bool preview = false) {
    list.append(&color);
    list.append(&alpha);
    KFBSettings s;
    s.width = s.fileWidth = w;
    s.height = s.fileHeight = h;
    s.outputKind = 2;
    s.pixelAspect = pixelAspect;
    if (preview) {
      s.displayWidth = w;
      s.displayHeight = h;
      core.setupImage(kfbKeepDisplayCopy, &s, &list);
      return;
    }
    core.setupImage(kfbKeepImage, &s, &list);
    KUtils::KLRegionData* r = region(w, h, colour);
    core.SetRegion(r, 0, 0);
    delete r;
  }
  // A w x h image of these channels (the caller owns it).
  KUtils::KLRegionData* region(int w, int h, const std::function<void(int, int, float*)>& colour) {
    auto* r = new KUtils::KLRegionData();
    r->setChannels(list);
    const KUtils::RegionRect rect{0, 0, w, h, w, h};
    r->setRegion(&rect);
    r->allocateBuffers();
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        float* c = reinterpret_cast<float*>(r->getChannelBuffer(0)->element(x + y * w));
        colour(x, y, c);
        float* a = reinterpret_cast<float*>(r->getChannelBuffer(1)->element(x + y * w));
        a[0] = a[1] = a[2] = 1;
      }
    return r;
  }
};

// The window and its canvas stay objects of the test when their native
// windows go.
struct KeptWindow : KFBWnd {
  void onDetached() override {}
};

}  // namespace FBTest
