#include "qxgui/guithread.h"

#include <chrono>
#include <map>

#include "win32/sync.h"

namespace QX_GUI {

namespace {
// What a thread is doing inside the protocol: running its wait hooks (so a
// call it makes now could never be answered: its own wait holds the call
// lock and the hooks' read lock).
thread_local int inWaitHooks = 0;

// The handler hooked on each GUI thread, for the hook procedure.
std::mutex& registryLock() {
  static auto* m = new std::mutex();
  return *m;
}
std::map<DWORD, GuiThreadHandler*>& registry() {
  static auto* r = new std::map<DWORD, GuiThreadHandler*>();
  return *r;
}
HHOOK& hookOf(DWORD thread) {
  static auto* h = new std::map<DWORD, HHOOK>();
  return (*h)[thread];
}

LRESULT passThrough(int code, WPARAM wParam, LPARAM lParam) { return CallNextHookEx(nullptr, code, wParam, lParam); }

constexpr UINT waitMask = QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY;
}  // namespace

GuiThreadHandler::GuiThreadHandler() : callDone(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

GuiThreadHandler::~GuiThreadHandler() {
  stop();
  // Calls nobody will run any more: asynchronous ones are owned here.
  std::deque<Posted> left;
  {
    std::lock_guard<std::mutex> g(pendingLock);
    left.swap(pending);
  }
  for (const Posted& p : left) {
    if (p.block)
      release(p.block);
    else
      delete p.call;
  }
  CloseHandle(callDone);
  waitHooks.freeMem();
}

int GuiThreadHandler::start(HINSTANCE module) {
  if (hooked.load()) return 1;
  // A thread on which no hook can be installed cannot be the GUI thread.
  HHOOK probe = SetWindowsHookExA(WH_GETMESSAGE, passThrough, module, GetCurrentThreadId());
  if (!probe) return 0;
  UnhookWindowsHookEx(probe);
  const DWORD self = GetCurrentThreadId();
  {
    std::lock_guard<std::mutex> g(registryLock());
    if (registry().count(self)) return 0;
    hook = SetWindowsHookExA(WH_GETMESSAGE, hookProc, module, self);
    if (!hook) return 0;
    registry()[self] = this;
    hookOf(self) = hook;
  }
  guiThreadId.store(self);
  hooked.store(1);
  // Work posted before the start runs at the first idle.
  wakeUpGui();
  return 1;
}

void GuiThreadHandler::stop() {
  if (!hooked.exchange(0)) return;
  std::lock_guard<std::mutex> g(registryLock());
  UnhookWindowsHookEx(hook);
  registry().erase(guiThreadId.load());
  hookOf(guiThreadId.load()) = nullptr;
  hook = nullptr;
}

int GuiThreadHandler::isGuiThread() {
  const DWORD gui = guiThreadId.load();
  return gui != 0 && gui == GetCurrentThreadId();
}

int GuiThreadHandler::getSystemColor(int index, std::uint32_t* colour) {
  overrides.get(index, colour);
  return 0;
}

LRESULT GuiThreadHandler::hookProc(int code, WPARAM wParam, LPARAM lParam) {
  const DWORD self = GetCurrentThreadId();
  GuiThreadHandler* h = nullptr;
  HHOOK mine = nullptr;
  {
    std::lock_guard<std::mutex> g(registryLock());
    auto it = registry().find(self);
    if (it != registry().end()) h = it->second;
    mine = hookOf(self);
  }
  MSG* msg = reinterpret_cast<MSG*>(lParam);
  bool handled = false;
  if (code >= 0 && msg && h) handled = h->preprocessMessage(msg);
  const LRESULT r = CallNextHookEx(mine, code, wParam, lParam);
  if (handled) *msg = MSG{nullptr, WM_NULL, 0, 0, msg->time, msg->pt};
  if (code >= 0 && h &&
      HIWORD(GetQueueStatus(QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_SENDMESSAGE | QS_HOTKEY)) == 0) {
    h->toolkitIdle();
    h->dispatchPending();
  }
  return r;
}

void GuiThreadHandler::wakeUpGui() {
  if (const DWORD gui = guiThreadId.load()) PostThreadMessageW(gui, WM_NULL, 0, 0);
}

void GuiThreadHandler::post(const Posted& p) {
  std::lock_guard<std::mutex> g(pendingLock);
  pending.push_back(p);
}

void GuiThreadHandler::release(StatusBlock* b) {
  if (b->references.fetch_sub(1) == 1) delete b;
}

int GuiThreadHandler::dispatchPending() {
  int n = 0;
  for (;;) {
    Posted p;
    {
      std::lock_guard<std::mutex> g(pendingLock);
      if (pending.empty()) break;
      p = pending.front();
      pending.pop_front();
    }
    ++n;
    if (p.block) {
      std::int32_t expected = 0;
      // A cancelled call (3) is dropped without touching its call object,
      // whose caller may be gone.
      if (p.block->status.compare_exchange_strong(expected, 1)) {
        p.call->run(this);
        p.block->status.store(2);
        SetEvent(callDone);
      }
      release(p.block);
    } else if (p.call) {
      p.call->run(this);
      delete p.call;
    }
  }
  return n;
}

int GuiThreadHandler::execute(ExecuteCallback* call, int) {
  if (!call) return 0;
  if (isGuiThread()) {
    call->run(this);
    return 0;
  }
  if (closing.load()) return 1;
  // Waiting here could never end: this thread already waits inside a call
  // (its hooks run from that wait), or no GUI thread runs the hook.
  if (inWaitHooks > 0 || !hooked.load()) return -1;
  auto* block = new StatusBlock();
  int result = 0;
  callLock.enter();
  ResetEvent(callDone);
  block->references.fetch_add(1);
  post(Posted{call, block});
  wakeUpGui();
  Sleep(0);
  for (;;) {
    if (block->status.load() == 2) break;
    wakeUpGui();
    const DWORD w = MsgWaitForMultipleObjects(1, &callDone, FALSE, 1, waitMask);
    if (w == WAIT_OBJECT_0 && block->status.load() == 2) break;
    runWaitHooks();
    const bool stopped = !hooked.load();
    if (closing.load() || stopped) {
      std::int32_t expected = 0;
      if (block->status.compare_exchange_strong(expected, 3)) {
        result = stopped ? -1 : 1;
        break;
      }
      if (stopped && block->status.load() == 1) continue;  // running: it ends
    }
  }
  callLock.leave();
  release(block);
  return result;
}

void GuiThreadHandler::executeAsync(ExecuteCallback* call) {
  if (!call) return;
  if (isGuiThread()) {
    call->run(this);
    delete call;
    return;
  }
  if (closing.load()) {
    delete call;
    return;
  }
  post(Posted{call, nullptr});
  wakeUpGui();
}

void GuiThreadHandler::enterWriter() {
  const DWORD self = GetCurrentThreadId();
  waitHookLock.enter();
  if (writer == self) {
    ++writerDepth;
    return;
  }
  while (readers.load() != 0 || writer != 0) {
    waitHookLock.leave();
    Sleep(0);
    waitHookLock.enter();
  }
  writer = self;
  writerDepth = 1;
}

void GuiThreadHandler::leaveWriter() {
  if (--writerDepth == 0) writer = 0;
  waitHookLock.leave();
}

void GuiThreadHandler::addWaitHook(WaitHook* h) {
  // A hook that registers hooks while its own thread reads the table would
  // wait for itself for ever.
  if (!h || inWaitHooks > 0) return;
  enterWriter();
  waitHooks.append(WaitHookEntry{GetCurrentThreadId(), h});
  leaveWriter();
}

void GuiThreadHandler::removeWaitHook(WaitHook* h) {
  if (!h || inWaitHooks > 0) return;
  enterWriter();
  for (int i = waitHooks.count(); i-- > 0;)
    if (waitHooks[i].hook == h) {
      waitHooks[i] = waitHooks[waitHooks.count() - 1];
      waitHooks.setCount(waitHooks.count() - 1);
      break;
    }
  leaveWriter();
}

void GuiThreadHandler::runWaitHooks() {
  const DWORD self = GetCurrentThreadId();
  waitHookLock.enter();
  readers.fetch_add(1);
  waitHookLock.leave();
  ++inWaitHooks;
  for (int i = waitHooks.count(); i-- > 0;)
    if (waitHooks[i].thread == self) waitHooks[i].hook->onWait();
  --inWaitHooks;
  waitHookLock.enter();
  readers.fetch_sub(1);
  waitHookLock.leave();
}

void runHostMessageLoop(int milliseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  do {
    PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    Sleep(1);
  } while (std::chrono::steady_clock::now() < end);
}

}  // namespace QX_GUI
