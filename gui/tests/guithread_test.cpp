// kalo-test: threads
// The cross-thread protocol over a fake GUI loop: a host thread pumping the
// stand-in's message queue (PeekMessageW, then MsgWaitForMultipleObjects),
// from whose message-retrieval hook the handler runs its posted calls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "qxgui/guithread.h"

using QX_GUI::GuiThreadHandler;

namespace {

// A latch the GUI thread may block on inside a call.
class Gate {
 public:
  void open() {
    std::lock_guard<std::mutex> g(m);
    opened = true;
    cv.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [this] { return opened; });
  }

 private:
  std::mutex m;
  std::condition_variable cv;
  bool opened = false;
};

// The host's UI thread with its message loop; the handler is started on it.
class HostLoop {
 public:
  explicit HostLoop(GuiThreadHandler& h) : handler(h) {
    thread = std::thread([this] {
      started.store(handler.start(nullptr));
      ready.store(true);
      while (!quit.load()) {
        MSG m;
        if (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
          TranslateMessage(&m);
          DispatchMessageW(&m);
        } else {
          MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
        }
      }
      handler.stop();
    });
    while (!ready.load()) std::this_thread::yield();
  }
  ~HostLoop() {
    quit.store(true);
    PostThreadMessageW(handler.guiThread(), WM_NULL, 0, 0);
    thread.join();
  }
  std::thread::id id() const { return thread.get_id(); }
  std::atomic<int> started{0};

 private:
  GuiThreadHandler& handler;
  std::thread thread;
  std::atomic<bool> ready{false}, quit{false};
};

class Fn : public ExecuteCallback {
 public:
  explicit Fn(std::function<void(GUIHandler*)> f, std::atomic<int>* deleted = nullptr)
      : f(std::move(f)), deleted(deleted) {}
  ~Fn() override {
    if (deleted) deleted->fetch_add(1);
  }
  void run(GUIHandler* h) override { f(h); }

 private:
  std::function<void(GUIHandler*)> f;
  std::atomic<int>* deleted;
};

bool eventually(const std::function<bool()>& p) {
  for (int i = 0; i < 5000; ++i) {
    if (p()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return p();
}

TEST(GuiThread, CallsRunOnTheGuiThread) {
  GuiThreadHandler h;
  HostLoop loop(h);
  ASSERT_EQ(loop.started.load(), 1);
  std::thread::id ranOn;
  int guiAnswer = -1;
  Fn f([&](GUIHandler* g) {
    ranOn = std::this_thread::get_id();
    guiAnswer = g->isGuiThread();
  });
  EXPECT_EQ(h.execute(&f, 1), 0);
  EXPECT_EQ(ranOn, loop.id());
  EXPECT_EQ(guiAnswer, 1);
  EXPECT_EQ(h.isGuiThread(), 0);
}

// The inner call on the GUI thread runs at once although the outer caller
// holds the call lock: taking the lock there would never return.
TEST(GuiThread, InlineOnGuiThreadWhileAnotherWaits) {
  GuiThreadHandler h;
  HostLoop loop(h);
  std::vector<int> order;
  Fn outer([&](GUIHandler* g) {
    order.push_back(1);
    Fn inner([&](GUIHandler*) { order.push_back(2); });
    EXPECT_EQ(g->execute(&inner, 1), 0);
    order.push_back(3);
  });
  EXPECT_EQ(h.execute(&outer, 1), 0);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(GuiThread, SecondCallerWaitsOnTheCallLock) {
  GuiThreadHandler h;
  HostLoop loop(h);
  Gate gate;
  std::atomic<int> firstRunning{0}, firstDone{0}, secondRan{0}, secondSawFirstDone{0};
  std::thread a([&] {
    Fn f([&](GUIHandler*) {
      firstRunning.store(1);
      gate.wait();
      firstDone.store(1);
    });
    h.execute(&f, 1);
  });
  ASSERT_TRUE(eventually([&] { return firstRunning.load() == 1; }));
  std::thread b([&] {
    Fn f([&](GUIHandler*) {
      secondSawFirstDone.store(firstDone.load());
      secondRan.store(1);
    });
    h.execute(&f, 1);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(secondRan.load(), 0);
  gate.open();
  a.join();
  b.join();
  EXPECT_EQ(secondRan.load(), 1);
  EXPECT_EQ(secondSawFirstDone.load(), 1);
}

// The GUI thread is held in an asynchronous call, so a synchronous one
// stays posted: setting the closing flag lets its caller go without the GUI
// thread's help, and the call never runs.
TEST(GuiThread, ClosingWhileQueuedCancelsTheCall) {
  GuiThreadHandler h;
  HostLoop loop(h);
  Gate hold;
  std::atomic<int> holding{0}, ran{0}, returned{0}, result{-5};
  h.executeAsync(new Fn([&](GUIHandler*) {
    holding.store(1);
    hold.wait();
  }));
  ASSERT_TRUE(eventually([&] { return holding.load() == 1; }));
  std::thread caller([&] {
    Fn f([&](GUIHandler*) { ran.store(1); });
    result.store(h.execute(&f, 1));
    returned.store(1);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(returned.load(), 0);
  h.setClosing(1);
  EXPECT_TRUE(eventually([&] { return returned.load() == 1; }));  // while the GUI thread is still held
  caller.join();
  EXPECT_EQ(result.load(), 1);
  hold.open();
  // The GUI thread dispatches the cancelled event later: dropped.
  std::atomic<int> after{0};
  h.setClosing(0);
  Fn probe([&](GUIHandler*) { after.store(1); });
  EXPECT_EQ(h.execute(&probe, 1), 0);
  EXPECT_EQ(after.load(), 1);
  EXPECT_EQ(ran.load(), 0);
}

TEST(GuiThread, ClosingWhileRunningWaitsForTheCall) {
  GuiThreadHandler h;
  HostLoop loop(h);
  Gate gate;
  std::atomic<int> running{0}, finished{0}, returned{0}, result{-5};
  std::thread caller([&] {
    Fn f([&](GUIHandler*) {
      running.store(1);
      gate.wait();
      finished.store(1);
    });
    result.store(h.execute(&f, 1));
    returned.store(1);
  });
  ASSERT_TRUE(eventually([&] { return running.load() == 1; }));
  h.setClosing(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(returned.load(), 0);
  gate.open();
  caller.join();
  EXPECT_EQ(finished.load(), 1);
  EXPECT_EQ(result.load(), 0);
}

TEST(GuiThread, ClosedHandlerDropsWork) {
  GuiThreadHandler h;
  HostLoop loop(h);
  EXPECT_EQ(h.setClosing(1), 0);
  EXPECT_EQ(h.setClosing(1), 1);  // the previous flag
  std::atomic<int> ran{0}, deleted{0};
  h.executeAsync(new Fn([&](GUIHandler*) { ran.fetch_add(1); }, &deleted));
  EXPECT_EQ(deleted.load(), 1);
  Fn f([&](GUIHandler*) { ran.fetch_add(1); });
  EXPECT_EQ(h.execute(&f, 1), 1);
  EXPECT_EQ(ran.load(), 0);
  // On the GUI thread itself the inline run stays.
  std::atomic<int> inline_{0};
  h.setClosing(0);
  Fn outer([&](GUIHandler* g) {
    g->setClosing(1);
    Fn inner([&](GUIHandler*) { inline_.store(1); });
    g->execute(&inner, 1);
  });
  h.execute(&outer, 1);
  EXPECT_EQ(inline_.load(), 1);
}

TEST(GuiThread, AsyncCallsRunAndAreDeletedOnTheGuiThread) {
  GuiThreadHandler h;
  HostLoop loop(h);
  std::atomic<int> ran{0}, deleted{0};
  std::thread::id on;
  h.executeAsync(new Fn(
      [&](GUIHandler*) {
        on = std::this_thread::get_id();
        ran.store(1);
      },
      &deleted));
  ASSERT_TRUE(eventually([&] { return deleted.load() == 1; }));
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(on, loop.id());
}

struct CountingHook : QX_GUI::WaitHook {
  std::atomic<int> calls{0};
  void onWait() override { calls.fetch_add(1); }
};

// A call slow enough that its caller's wait loop turns many times.
void slowCall(GUIHandler& h) {
  class Slow : public ExecuteCallback {
    void run(GUIHandler*) override { std::this_thread::sleep_for(std::chrono::milliseconds(15)); }
  } s;
  h.execute(&s, 1);
}

// A call on the GUI thread that lasts until `done` holds (5 s at most): the
// caller's wait, and so its hooks, cannot be over before they ran, however
// late the loaded machine lets the caller run.
void callUntil(GUIHandler& h, const std::function<bool()>& done) {
  class Lasting : public ExecuteCallback {
   public:
    explicit Lasting(const std::function<bool()>& d) : done(d) {}
    void run(GUIHandler*) override {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!done() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::function<bool()>& done;
  } s(done);
  h.execute(&s, 1);
}

TEST(GuiThread, WaitHookFiresOnlyForItsOwnThread) {
  GuiThreadHandler h;
  HostLoop loop(h);
  CountingHook hook;
  std::thread a([&] {
    h.addWaitHook(&hook);
    std::thread b([&] { slowCall(h); });
    b.join();
    EXPECT_EQ(hook.calls.load(), 0);  // b waited, a did not
    callUntil(h, [&] { return hook.calls.load() > 0; });
    EXPECT_GT(hook.calls.load(), 0);
    h.removeWaitHook(&hook);
    const int before = hook.calls.load();
    slowCall(h);
    EXPECT_EQ(hook.calls.load(), before);
  });
  a.join();
}

// One thread's hooks run from the last registered to the first.
TEST(GuiThread, WaitHooksRunLastRegisteredFirst) {
  GuiThreadHandler h;
  HostLoop loop(h);
  std::vector<int> order;
  std::atomic<int> marked{0};
  struct Marking : QX_GUI::WaitHook {
    std::vector<int>* order;
    std::atomic<int>* marked;
    int mark;
    void onWait() override {
      if (order->size() < 2) {
        order->push_back(mark);
        marked->fetch_add(1);
      }
    }
  } first, second;
  first.order = second.order = &order;
  first.marked = second.marked = &marked;
  first.mark = 1;
  second.mark = 2;
  h.addWaitHook(&first);
  h.addWaitHook(&second);
  callUntil(h, [&] { return marked.load() >= 2; });
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
  h.removeWaitHook(&first);
  h.removeWaitHook(&second);
}

TEST(GuiThread, RemovingATwiceRegisteredHookRemovesTheLaterEntry) {
  GuiThreadHandler h;
  HostLoop loop(h);
  CountingHook hook;
  std::atomic<int> step{0};
  std::atomic<int> aCalls{-1};
  std::thread a([&] {
    h.addWaitHook(&hook);  // the earlier entry: thread a's
    step.store(1);
    while (step.load() != 2) std::this_thread::yield();
    const int before = hook.calls.load();
    callUntil(h, [&] { return hook.calls.load() > before; });
    aCalls.store(hook.calls.load() - before);
  });
  while (step.load() != 1) std::this_thread::yield();
  h.addWaitHook(&hook);     // the later entry: this thread's
  h.removeWaitHook(&hook);  // removes this thread's
  const int before = hook.calls.load();
  slowCall(h);
  EXPECT_EQ(hook.calls.load(), before);
  step.store(2);
  a.join();
  EXPECT_GT(aCalls.load(), 0);
}

// A wait hook that itself calls execute: its thread already waits inside a
// call, so the nested call fails at once instead of waiting for ever; so
// does a hook's registration, which would wait for its own read.
TEST(GuiThread, CallFromAWaitHookFailsInsteadOfDeadlocking) {
  GuiThreadHandler h;
  HostLoop loop(h);
  struct Nested : QX_GUI::WaitHook {
    GuiThreadHandler* h;
    std::atomic<int> result{-5};
    std::atomic<int> ran{0};
    void onWait() override {
      if (result.load() != -5) return;
      class Mark : public ExecuteCallback {
       public:
        std::atomic<int>* r;
        void run(GUIHandler*) override { r->store(1); }
      } m;
      m.r = &ran;
      result.store(h->execute(&m, 1));
      h->addWaitHook(this);  // refused: would wait for itself
    }
  } hook;
  hook.h = &h;
  h.addWaitHook(&hook);
  callUntil(h, [&] { return hook.result.load() != -5; });
  EXPECT_EQ(hook.result.load(), -1);
  EXPECT_EQ(hook.ran.load(), 0);
  h.removeWaitHook(&hook);
  const int r = hook.result.load();
  slowCall(h);  // the hook is gone: the second registration was refused
  EXPECT_EQ(hook.result.load(), r);
}

TEST(GuiThread, NoGuiThreadMeansNoWait) {
  GuiThreadHandler h;
  std::atomic<int> ran{0};
  Fn f([&](GUIHandler*) { ran.store(1); });
  EXPECT_EQ(h.execute(&f, 1), -1);  // never started
  EXPECT_EQ(ran.load(), 0);
  // Posted asynchronous work waits for a start, and the handler frees it.
  std::atomic<int> deleted{0};
  h.executeAsync(new Fn([&](GUIHandler*) { ran.store(2); }, &deleted));
  EXPECT_EQ(deleted.load(), 0);
  {
    HostLoop loop(h);
    EXPECT_TRUE(eventually([&] { return deleted.load() == 1; }));
    EXPECT_EQ(ran.load(), 2);
  }
  EXPECT_EQ(h.execute(&f, 1), -1);  // stopped
}

TEST(GuiThread, StartFailsWhereAHandlerAlreadyRuns) {
  GuiThreadHandler a, b;
  std::thread t([&] {
    EXPECT_EQ(a.start(nullptr), 1);
    EXPECT_EQ(a.start(nullptr), 1);  // again: already started
    EXPECT_EQ(b.start(nullptr), 0);  // one handler's hook per thread
    a.stop();
    EXPECT_EQ(b.start(nullptr), 1);
    b.stop();
  });
  t.join();
}

// Eight callers mixing synchronous and asynchronous calls: every call runs
// once, on the GUI thread, never two at once.
TEST(GuiThread, EightCallers) {
  GuiThreadHandler h;
  HostLoop loop(h);
  std::atomic<int> syncRuns{0}, asyncRuns{0}, asyncDeleted{0}, inside{0}, overlap{0}, offThread{0};
  const std::thread::id gui = loop.id();
  auto body = [&](std::atomic<int>& counter) {
    return [&, gui](GUIHandler*) {
      if (inside.fetch_add(1) != 0) overlap.fetch_add(1);
      if (std::this_thread::get_id() != gui) offThread.fetch_add(1);
      counter.fetch_add(1);
      inside.fetch_sub(1);
    };
  };
  constexpr int perThread = 150;
  std::vector<std::thread> callers;
  CountingHook hooks[8];
  for (int t = 0; t < 8; ++t)
    callers.emplace_back([&, t] {
      h.addWaitHook(&hooks[t]);
      for (int i = 0; i < perThread; ++i) {
        if (i % 3 == 0) {
          h.executeAsync(new Fn(body(asyncRuns), &asyncDeleted));
        } else {
          Fn f(body(syncRuns));
          EXPECT_EQ(h.execute(&f, 1), 0);
        }
      }
      h.removeWaitHook(&hooks[t]);
    });
  for (auto& c : callers) c.join();
  ASSERT_TRUE(eventually([&] { return asyncDeleted.load() == 8 * (perThread / 3); }));
  EXPECT_EQ(syncRuns.load(), 8 * (perThread - perThread / 3));
  EXPECT_EQ(asyncRuns.load(), 8 * (perThread / 3));
  EXPECT_EQ(overlap.load(), 0);
  EXPECT_EQ(offThread.load(), 0);
}

}  // namespace
