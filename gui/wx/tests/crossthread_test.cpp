// kalo-test: threads
// Other threads reach real windows only through the backend: a worker's
// synchronous call waits for the GUI thread (this test's main thread,
// pumping the host's loop), an invalidate returns before the repaint.
#include <atomic>
#include <thread>

#include "wxfixture.h"

namespace {

::testing::Environment* const display = WxTest::registerDisplay();

using QX_GUI::GenWnd;
using WxTest::gui;
using WxTest::pumpUntil;

struct Painted : GenWnd {
  std::atomic<int> paints{0};
  void onDetached() override {}
  int wantsPaint(QX_GUI::PaintStruct*) override { return 1; }
  int paint(QX_GUI::PaintStruct* ctx) override {
    paints.fetch_add(1);
    return GenWnd::paint(ctx);
  }
};

TEST(CrossThread, WorkerCallsRunOnTheGuiThread) {
  ASSERT_NE(gui(), nullptr);
  struct Keep : GenWnd {
    void onDetached() override {}
  } top, edit;
  edit.setClassName("EditBox");
  Painted panel;
  ASSERT_EQ(top.createNative(gui(), nullptr, "X", 0x1 | 0x200, 0, 0, 0, 0, 200, 120), 0);
  ASSERT_EQ(panel.createNative(gui(), &top, "", 0, 0, 0, 0, 0, 200, 60), 0);
  ASSERT_EQ(edit.createNative(gui(), &top, "", 0, 0, 3, 0, 70, 150, 26), 0);
  top.show(0);
  pumpUntil([&] { return panel.paints.load() > 0; });
  std::atomic<int> done{0}, invalidated{0};
  std::atomic<int> textLength{-1};
  std::thread worker([&] {
    // Returns at once: the repaint happens when the GUI thread gets to it.
    panel.invalidate(nullptr, 1);
    invalidated.store(1);
    edit.setText("from a worker");
    char buf[32];
    textLength.store(edit.getText(nullptr, 0));
    edit.getText(buf, sizeof buf);
    done.store(std::string(buf) == "from a worker" ? 1 : 2);
  });
  // The invalidate comes back without the GUI thread's help.
  for (int i = 0; i < 2000 && !invalidated.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(invalidated.load(), 1);
  const int before = panel.paints.load();
  EXPECT_TRUE(pumpUntil([&] { return done.load() != 0; }));
  worker.join();
  EXPECT_EQ(done.load(), 1);
  EXPECT_EQ(textLength.load(), 13);
  EXPECT_TRUE(pumpUntil([&] { return panel.paints.load() > before; }));
  top.destroyNative();
  pumpUntil([&] { return !top.getNativeWindow(); });
}

}  // namespace
