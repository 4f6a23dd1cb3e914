// The window made as the renderer makes it, in real windows of the toolkit
// backend: its frame and the panel frames that float take the Kalo icon,
// unless the host's features ask for the GUI layer's defaults (bit 4).
#include <wx/frame.h>
#include <wx/toplevel.h>

#include <memory>

#include "fbwindow.h"
#include "kfbwnd/kfbwnd.h"
#include "qxgui/wxbackend.h"
#include "wxfixture.h"

namespace {

::testing::Environment* const display = WxTest::registerDisplay();

using FBTest::KeptWindow;
using WxTest::gui;
using WxTest::pumpUntil;

// The top-level window a window sits in (itself when it is one).
wxTopLevelWindow* topOf(QX_GUI::GenWnd* w) {
  wxWindow* n = w ? QX_GUI::toolkitWindow(w) : nullptr;
  while (n && !n->IsTopLevel()) n = n->GetParent();
  return static_cast<wxTopLevelWindow*>(n);
}

TEST(WindowIcons, TheWindowAndItsFloatingFramesTakeTheIcon) {
  ASSERT_NE(gui(), nullptr);
  auto window = std::make_unique<KeptWindow>();
  ASSERT_EQ(window->create(gui(), nullptr, "Kalo frame buffer", 0x27), 0);
  // The corrections float: their frame is a top-level window of its own.
  window->setDisplayFlags((window->displayFlags | kfbCorrectionsPanel) & ~std::uint32_t(kfbCorrectionsDocked));
  ASSERT_NE(topOf(window->getCorrectionsFrame()), topOf(window.get()));
  for (QX_GUI::GenWnd* w :
       {static_cast<QX_GUI::GenWnd*>(window.get()), static_cast<QX_GUI::GenWnd*>(window->getCorrectionsFrame()),
        static_cast<QX_GUI::GenWnd*>(window->getHistoryFrame())}) {
    ASSERT_NE(topOf(w), nullptr);
    EXPECT_FALSE(topOf(w)->GetIcons().IsEmpty()) << w->getClassName();
  }
  window->destroyNative();
  pumpUntil([&] { return !window->getNativeWindow(); });
}

TEST(WindowIcons, HostFeatureBit4LeavesTheIconsToTheHost) {
  ASSERT_NE(gui(), nullptr);
  struct Keep : QX_GUI::GenWnd {
    void onDetached() override {}
  } host;
  ASSERT_EQ(host.createNative(gui(), nullptr, "Host", 0x1 | 0x200, 0, 0, 0, 0, 400, 300), 0);
  auto window = std::make_unique<KeptWindow>();
  ASSERT_EQ(window->create(gui(), &host, "Kalo frame buffer", 0x37), 0);
  ASSERT_EQ(topOf(window.get()), topOf(&host));
  EXPECT_TRUE(topOf(&host)->GetIcons().IsEmpty());
  window->setWindowIcons();  // asked by hand, the host's frame takes it
  EXPECT_FALSE(topOf(&host)->GetIcons().IsEmpty());
  window->destroyNative();
  host.destroyNative();
  pumpUntil([&] { return !window->getNativeWindow() && !host.getNativeWindow(); });
}

}  // namespace
