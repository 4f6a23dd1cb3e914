#pragma once
// The GUI thread and the cross-thread calls, independent of the toolkit.
// The layer starts no thread: the thread that starts the handler (the
// host's user-interface thread) becomes the GUI thread, and the handler
// runs from a message-retrieval hook (WH_GETMESSAGE) on it, so that its
// pending calls and the toolkit's idle work happen while the host pumps
// messages. Other threads hand it work with execute (the caller waits,
// waking every millisecond, one call in flight at a time) or executeAsync
// (the GUI thread runs and deletes the call).
//
// A call's fate is decided by one status word that both sides change only
// atomically: 0 posted, 1 running, 2 done, 3 cancelled. The GUI thread runs
// a call only by moving it 0 -> 1; a caller that gives up moves it 0 -> 3,
// so a call never runs after its caller has gone.
#include <atomic>
#include <deque>
#include <mutex>

#include "kutils/locks.h"
#include "kutils/table.h"
#include "qxgui/dllappvoid.h"
#include "win32/hooks.h"

namespace QX_GUI {

class GuiThreadHandler : public DLLAppVoid {
 public:
  GuiThreadHandler();
  ~GuiThreadHandler() override;

  // Makes the calling thread the GUI thread and installs the hook on it;
  // 0 when no hook can be installed there.
  int start(HINSTANCE module) override;
  // Removes the hook; calls still waiting for it are cancelled.
  void stop() override;
  int execute(ExecuteCallback* call, int flag) override;
  void executeAsync(ExecuteCallback* call) override;
  void addWaitHook(WaitHook* hook) override;
  void removeWaitHook(WaitHook* hook) override;
  int setClosing(int flag) override { return closing.exchange(flag ? 1 : 0); }
  int isClosing() override { return closing.load(); }
  int isGuiThread() override;
  int overrideSystemColor(int index, std::uint32_t bgr) override { return overrides.set(index, bgr); }
  int getSystemColor(int index, std::uint32_t* colour) override;
  void processPendingEvents() override { dispatchPending(); }
  void processPendingEvents2() override { dispatchPending(); }

  // Runs the posted calls (the GUI thread's idle work); how many ran or
  // were dropped.
  int dispatchPending();
  DWORD guiThread() const { return guiThreadId.load(); }
  int running() const { return hooked.load(); }

 protected:
  // The toolkit's share of the hook: pre-processing a message (true: it
  // was handled, the host must not see it) and its idle work.
  virtual bool preprocessMessage(MSG*) { return false; }
  virtual void toolkitIdle() {}
  // Wakes the GUI thread up (a message to its queue).
  virtual void wakeUpGui();
  ColourOverrides overrides;

 private:
  struct StatusBlock {
    std::atomic<std::int32_t> status{0};
    std::atomic<std::int32_t> references{1};
  };
  struct Posted {
    ExecuteCallback* call;
    StatusBlock* block;  // null for an asynchronous call
  };
  struct WaitHookEntry {
    DWORD thread;
    WaitHook* hook;
  };
  static void release(StatusBlock* b);
  static LRESULT hookProc(int code, WPARAM wParam, LPARAM lParam);
  void post(const Posted& p);
  void runWaitHooks();
  void enterWriter();
  void leaveWriter();

  std::atomic<DWORD> guiThreadId{0};
  std::atomic<int> hooked{0};
  std::atomic<int> closing{0};
  HHOOK hook = nullptr;
  HANDLE callDone;
  KUtils::CriticalSection callLock;
  std::mutex pendingLock;
  std::deque<Posted> pending;
  // The wait hooks: writers (add, remove) wait until no reader is active.
  KUtils::Table<WaitHookEntry> waitHooks{100};
  KUtils::CriticalSection waitHookLock;
  std::atomic<int> readers{0};
  DWORD writer = 0;
  int writerDepth = 0;
};

// A host's message loop on the calling thread for `milliseconds`, as a
// headless host runs it (the demo, tests): a message arrives every
// millisecond or so, every queued one is dispatched, and so the GUI
// thread's hook runs.
void runHostMessageLoop(int milliseconds);

}  // namespace QX_GUI
