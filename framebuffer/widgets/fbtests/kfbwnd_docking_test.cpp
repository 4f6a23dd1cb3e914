// The frame-buffer window over the frame buffer's own GUI handler, whose
// windows have a caption and borders: docking a panel and taking it away
// again returns the window to its outer size exactly, however often the
// same view-options word is applied.
#include <gtest/gtest.h>

#include <memory>

#include "kfbwnd/kfbwnd.h"
#include "krender/kfbguihandler.h"
#include "qxgui/guimetrics.h"
#include "win32/driver.h"
#include "win32/ui.h"

namespace {

struct KeptWindow : KFBWnd {
  void onDetached() override {}
};

TEST(FrameBufferDocking, DecorationsNeverMakeTheWindowDrift) {
  std::unique_ptr<GUIHandler> gui = KaloRenderer::createFrameBufferGuiHandler();
  KeptWindow window;
  ASSERT_EQ(window.create(gui.get(), nullptr, "Kalo frame buffer", 400, 50, 500, 400), 0);
  // A captioned frame with sizing borders, as a window manager gives it.
  HWND h = static_cast<HWND>(window.getNativeWindow());
  SetWindowLongPtrW(h, GWL_STYLE, LONG_PTR(WS_POPUP | WS_CAPTION | WS_THICKFRAME | WS_VISIBLE));
  int w0 = 0, h0 = 0, cw = 0, ch = 0;
  window.getSize(&w0, &h0);
  window.getClientSize(&cw, &ch);
  // The fixture is only worth its name while the frame has decorations.
  ASSERT_GT(w0, cw);
  ASSERT_GT(h0, ch);
  QX_GUI::Rect start{};
  window.getRect(&start);
  const QX_GUI::GuiMetrics& m = QX_GUI::GuiMetrics::instance();
  const std::uint32_t all =
      kfbCorrectionsDocked | kfbCorrectionsPanel | kfbHistoryDocked | kfbHistoryPanel | kfbStampControls;
  for (int round = 0; round < 3; ++round) {
    for (int again = 0; again < 2; ++again) {
      window.setDisplayFlags(all);
      int w = 0, h = 0;
      window.getSize(&w, &h);
      EXPECT_EQ(w, w0 + m.sizeForKind(2) + m.sizeForKind(1)) << round;
      EXPECT_EQ(h, h0 + m.itemSize()) << round;
    }
    for (int again = 0; again < 2; ++again) {
      window.setDisplayFlags(0);
      int w = 0, h = 0;
      window.getSize(&w, &h);
      QX_GUI::Rect r{};
      window.getRect(&r);
      EXPECT_EQ(w, w0) << round;
      EXPECT_EQ(h, h0) << round;
      EXPECT_EQ(r.x, start.x) << round;
    }
  }
  window.destroyNative();
}

}  // namespace
