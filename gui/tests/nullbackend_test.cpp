/*
 * Checks what the GUI handler answers when no toolkit is behind it: fixed results, untouched
 * output arguments and callbacks run at once on the calling thread. Windows still get a
 * placeholder handle, so creation and destruction can be followed through GenWnd. The last test
 * uses GuiThreadHandler instead, for the colour overrides.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "qxgui/dllappvoid.h"
#include "qxgui/genwnd.h"
#include "qxgui/guithread.h"

namespace {

// Counts through pointers to the test's own integers, so the deletion count can still be read once
// the callback is gone.
struct Counting : ExecuteCallback {
  int* runs;
  int* deletes;
  std::thread::id* ranOn = nullptr;
  Counting(int* r, int* d) : runs(r), deletes(d) {}
  ~Counting() override { ++*deletes; }
  void run(GUIHandler*) override {
    ++*runs;
    if (ranOn) *ranOn = std::this_thread::get_id();
  }
};

TEST(NullBackend, AnswersWithoutToolkit) {
  DLLAppVoid h;
  EXPECT_EQ(h.isClosing(), 1);
  EXPECT_EQ(h.isGuiThread(), 0);
  EXPECT_EQ(h.start(nullptr), 1);
  EXPECT_EQ(h.startTimer(nullptr, 10, 0), 1);
  EXPECT_EQ(h.overrideSystemColor(4, 0xFF), -1);
  // Preset values show that the call leaves its output alone, so a caller's fallback colour
  // survives.
  std::uint32_t c = 0x123456;
  EXPECT_EQ(h.getSystemColor(4, &c), 0);
  EXPECT_EQ(c, 0x123456u);  // untouched
  QX_GUI::FontDesc f;
  f.pointSize = 33;
  EXPECT_EQ(h.getDefaultFont(0, &f), 0);
  EXPECT_EQ(f.pointSize, 33);
  EXPECT_EQ(h.loadImage("x.png", nullptr, nullptr), nullptr);
  EXPECT_EQ(h.beginOffscreenPaint(4, 4), nullptr);
  EXPECT_EQ(h.createMenu(), nullptr);
}

TEST(NullBackend, ExecuteRunsInlineEvenWhileClosing) {
  DLLAppVoid h;
  int runs = 0, deletes = 0;
  std::thread::id on;
  // Lives on the stack, so execute must not delete it.
  Counting c(&runs, &deletes);
  c.ranOn = &on;
  EXPECT_EQ(h.execute(&c, 1), 0);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(on, std::this_thread::get_id());
  EXPECT_EQ(deletes, 0);  // the caller owns a synchronous call
  // Ownership passes to the handler, which has both run and deleted the callback by the time the
  // call returns.
  h.executeAsync(new Counting(&runs, &deletes));
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(deletes, 1);
  h.executeAsync(nullptr);
}

TEST(NullBackend, CreateStoresPlaceholderAndCallsOnCreate) {
  struct W : QX_GUI::GenWnd {
    int created = 0;
    // Returns 1 on the first call, yet createNative still reports 0: this result is not passed on
    // as a failure.
    int onCreate() override { return ++created; }
  };
  DLLAppVoid h;
  W parent, w;
  ASSERT_EQ(w.createNative(&h, &parent, "t", 0, 0, 5, 0, 0, 10, 10), 0);
  EXPECT_EQ(w.created, 1);
  EXPECT_NE(w.getNativeWindow(), nullptr);
  EXPECT_EQ(w.getHandler(), &h);
  EXPECT_EQ(w.getListener(), &parent);
  // The result is -1 here, but the placeholder is cleared all the same.
  EXPECT_EQ(w.destroyNative(), -1);
  EXPECT_EQ(w.getNativeWindow(), nullptr);
}

// The colour overrides shared by the backends that support them (the
// toolkit backend and the protocol's own): the null backend has none.
TEST(NullBackend, ColourOverridesOfTheThreadedBackend) {
  QX_GUI::GuiThreadHandler h;
  struct Case {
    int index;
    std::uint32_t bgr;
    int result;
    bool stored;
    std::uint32_t rgb;
  } cases[] = {
      {4, 0x000000FF, 0, true, 0x00FF0000}, {0, 0x00112233, 0, true, 0x00332211}, {10, 0x00FF0000, 0, true, 0x000000FF},
      {11, 0x00FF0000, 1, false, 0},        {12, 0x00FF0000, 1, false, 0},        {-1, 0x00FF0000, 1, false, 0},
  };
  // Accepted colours come back with their outer bytes swapped, 0x112233 as 0x332211. The accepted
  // indexes tried reach from 0 to 10; -1, 11 and 12 are refused with 1.
  for (const Case& c : cases) {
    EXPECT_EQ(h.overrideSystemColor(c.index, c.bgr), c.result) << c.index;
    // A marker no case stores, so a refused index shows as an unwritten output.
    std::uint32_t got = 0xDEAD;
    h.getSystemColor(c.index, &got);
    EXPECT_EQ(got, c.stored ? c.rgb : 0xDEADu) << c.index;
  }
}

}  // namespace
