// What the window-life tests share: the frame buffer's own GUI handler (the
// Windows stand-in, no display), a window made as the renderer's frame
// buffer makes it, and the bytes of memory streams.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kalo/channels/imagechannels.h"
#include "kfbwnd/kfbwnd.h"
#include "kimage/kfbcore.h"
#include "krender/kfbguihandler.h"
#include "kutils/klregiondata.h"
#include "kutils/memorystream.h"
#include "win32/ui.h"

namespace FBLife {

// The window stays an object of the test when its native window goes.
struct KeptWindow : KFBWnd {
  void onDetached() override {}
};

inline std::vector<unsigned char> bytesOf(PMemStream& s) {
  std::vector<unsigned char> out(static_cast<std::size_t>(s.getSize()));
  s.open();
  int n = 0;
  if (!out.empty()) s.read(out.data(), static_cast<int>(out.size()), n);
  s.close();
  return out;
}

// A reading stream over the caller's bytes (kept alive by the caller).
inline void readInto(PBufStream& in, std::vector<unsigned char>& bytes) {
  in.setBuffer(bytes.empty() ? nullptr : bytes.data(), static_cast<int>(bytes.size()));
  in.open();
}

// A core holding a black w x h image of a colour and an alpha channel.
struct BlackCore {
  KUtils::ColorChannelCallback color;
  KUtils::AlphaChannelCallback alpha;
  KUtils::Table<KUtils::RegionChannelCallback*> list;
  KFBCore core;
  BlackCore(int w, int h) {
    list.append(&color);
    list.append(&alpha);
    KFBSettings s;
    s.width = s.fileWidth = w;
    s.height = s.fileHeight = h;
    s.outputKind = 2;
    core.setupImage(kfbKeepImage, &s, &list);
    KUtils::KLRegionData r;
    r.setChannels(list);
    const KUtils::RegionRect rect{0, 0, w, h, w, h};
    r.setRegion(&rect);
    r.allocateBuffers();
    core.SetRegion(&r, 0, 0);
  }
};

// Host features of the product's window: the MAX frame-buffer copy (bit
// 0), the history (1), "Render last" (2), the messages window (5).
constexpr std::uint32_t kAllFeatures = 0x27;

class WindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    gui = KaloRenderer::createFrameBufferGuiHandler();
    window = std::make_unique<KeptWindow>();
  }
  void open(std::uint32_t features = kAllFeatures) {
    ASSERT_EQ(window->create(gui.get(), nullptr, "Kalo frame buffer", features), 0);
    kaloPumpMessages();
  }
  void TearDown() override {
    if (window && window->getNativeWindow()) window->destroyNative();
    window.reset();
  }
  std::unique_ptr<GUIHandler> gui;
  std::unique_ptr<KeptWindow> window;
};

}  // namespace FBLife
