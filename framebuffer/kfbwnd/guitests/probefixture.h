// What the pixel-information and canvas-input tests share: a listener that
// logs the window's events, and a real window whose canvas is w x h at zoom
// 100 % with its "Pixel information" dialog attached.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "fbwindow.h"
#include "kfbwnd/infodlg.h"
#include "wxfixture.h"

namespace FBTest {

using WxTest::gui;
using WxTest::pump;
using WxTest::pumpUntil;

struct Events : KFBUIEvNotify {
  std::vector<std::vector<int>> log;
  int answer = 1;
  int notify(int kind, int code, int a, int b) override {
    log.push_back({kind, code, a, b});
    return answer;
  }
  int count(std::vector<int> e) const {
    int n = 0;
    for (const auto& l : log) n += l == e;
    return n;
  }
};

struct KeptDlg : InfoDlg {
  void onDetached() override {}
};

class WindowWithDialog : public ::testing::Test {
 protected:
  void open(KFBCore* core, int w, int h) {
    ASSERT_NE(gui(), nullptr);
    window = std::make_unique<KeptWindow>();
    window->setEventListener(&events);
    window->displayFlags = 1;
    ASSERT_EQ(window->create(gui(), core, "Kalo frame buffer", 20, 20, w + 40, h + 40), 0);
    window->show(0);
    pump(20);
    view = window->getChannelView();
    ASSERT_NE(view, nullptr);
    view->setViewSizeOverride(w, h);
    // Image pixel = view pixel: no centring offset.
    view->setZoom(1024, 0, 0);
    view->setPan(0, 0);
    dlg = std::make_unique<KeptDlg>();
    dlg->setOwner(window.get());
    ASSERT_EQ(dlg->createNative(gui(), window.get(), "Pixel information", 0x1 | 0x4, 0, 0, 40, 40, 300, 170), 0);
    window->attachInfoDlg(dlg.get());
    pump(10);
  }
  void TearDown() override {
    // The tests' cores end with their bodies: no paint may reach them.
    if (window) window->setCore(nullptr);
    if (dlg && dlg->getNativeWindow()) {
      dlg->destroyNative();
      pumpUntil([this] { return !dlg->getNativeWindow(); });
    }
    if (window) {
      window->attachInfoDlg(nullptr);
      window->setCore(nullptr);
      window->destroyNative();
      pumpUntil([this] { return !window->getNativeWindow(); });
    }
    dlg.reset();
    window.reset();
  }
  std::vector<std::string> values() const {
    std::vector<std::string> out;
    for (const InfoDlg::Row& r : dlg->rows()) out.push_back(r.label + " " + r.value);
    return out;
  }
  std::unique_ptr<KeptWindow> window;
  std::unique_ptr<KeptDlg> dlg;
  ChanWnd* view = nullptr;
  Events events;
};

}  // namespace FBTest
