// Thread queues, message-retrieval hooks and events. One lock and one
// condition guard all of them: a post or a signal wakes every waiter, each
// of which looks again at what it waits for. Waits here are for a GUI
// thread's idle loop and a caller's millisecond polls, never a hot path.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "canvas.h"
#include "win32/hooks.h"
#include "win32/sync.h"

namespace {

struct ThreadQueue {
  std::deque<MSG> messages;
};

// An event handle is the address of one of these. A manual-reset event stays signalled until
// ResetEvent; any other is cleared by the wait that takes it.
struct EventObject {
  bool manualReset = false;
  bool signalled = false;
};

struct HookRecord {
  HHOOK handle;
  DWORD thread;
  HOOKPROC proc;
};

// The lock guards every member. A handle from a caller is looked up in the events set before it is
// dereferenced, so a closed or foreign one is refused by its address alone.
struct State {
  std::mutex lock;
  std::condition_variable changed;
  std::map<DWORD, ThreadQueue> threads;
  std::set<EventObject*> events;
  std::vector<HookRecord> hooks;  // in installation order
  // Starts at 1 so that no handle is null, which stands for failure and, in nextHook, for the end
  // of the list.
  std::uintptr_t nextHook = 1;
  // Starts at 1 because SetWindowsHookExA reads thread 0 as the caller.
  DWORD nextThread = 1;
};

// Lives as long as the process: threads that end while it exits still
// unregister.
State& state() {
  static auto* s = new State();
  return *s;
}

// A thread's id, and its queue for as long as the thread lives.
struct ThreadRegistration {
  DWORD id = 0;
  ThreadRegistration() {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    id = s.nextThread++;
    s.threads[id];
  }
  // Messages still queued go with the thread, and so do the hooks aimed at it, whichever thread
  // installed them. A later post to this id then finds no queue and fails.
  ~ThreadRegistration() {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    s.threads.erase(id);
    s.hooks.erase(
        std::remove_if(s.hooks.begin(), s.hooks.end(), [this](const HookRecord& h) { return h.thread == id; }),
        s.hooks.end());
  }
};

// The first call on a thread registers it, which takes the state lock. The mutex is not recursive,
// so callers fetch their id before locking; doing it under the lock would deadlock on a new
// thread.
DWORD selfId() {
  thread_local ThreadRegistration registration;
  return registration.id;
}

// The pair 0, 0 accepts any message; otherwise both ends count, so 5 to 7 accepts 5, 6 and 7.
bool inRange(UINT message, UINT first, UINT last) {
  return (first == 0 && last == 0) || (message >= first && message <= last);
}

// Under the lock: an event of the list that is signalled (consumed when it
// resets itself), or -1.
int takeSignalled(State& s, DWORD count, const HANDLE* handles) {
  // The lowest signalled index wins and only that event is consumed; later ones keep their signal
  // for another wait.
  for (DWORD i = 0; i < count; ++i) {
    auto* e = static_cast<EventObject*>(handles[i]);
    // An event may be closed while a wait sleeps, so membership is checked again on each pass
    // before the pointer is followed.
    if (!s.events.count(e)) continue;
    if (e->signalled) {
      if (!e->manualReset) e->signalled = false;
      return static_cast<int>(i);
    }
  }
  return -1;
}

// An empty list passes, which lets a wait be for messages alone.
bool validHandles(State& s, DWORD count, const HANDLE* handles) {
  for (DWORD i = 0; i < count; ++i)
    if (!s.events.count(static_cast<EventObject*>(handles[i]))) return false;
  return true;
}

}  // namespace

DWORD GetCurrentThreadId() { return selfId(); }

namespace win32 {
void advanceDrivenClock(DWORD ms);
}

void Sleep(DWORD ms) {
  win32::advanceDrivenClock(ms);
  if (ms == 0)
    std::this_thread::yield();
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Called for the registration alone, ahead of the lock.
  selfId();
  State& s = state();
  {
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.threads.find(threadId);
    // A thread gets its queue on its first call that needs its id, so posting to one that has made
    // none fails.
    if (it == s.threads.end()) return FALSE;
    it->second.messages.push_back(MSG{nullptr, msg, wParam, lParam, 0, POINT{0, 0}});
  }
  // All are woken because waits for other queues and for events share the condition; waking a
  // single one could pick a thread with nothing to take.
  s.changed.notify_all();
  return TRUE;
}

// Scans from the oldest message; those outside the range keep their place. Without PM_REMOVE the
// message is copied and stays queued, so the same call finds it again.
bool win32::model::TakeThreadMessage(MSG* msg, HWND hwnd, UINT first, UINT last, UINT remove) {
  const DWORD self = selfId();
  // Thread messages have no window: a retrieval for one window never sees them.
  if (hwnd) return false;
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  auto& q = s.threads[self].messages;
  for (auto it = q.begin(); it != q.end(); ++it)
    if (inRange(it->message, first, last)) {
      *msg = *it;
      if (remove & PM_REMOVE) q.erase(it);
      return true;
    }
  return false;
}

HHOOK SetWindowsHookExA(int idHook, HOOKPROC proc, HINSTANCE, DWORD threadId) {
  const DWORD self = selfId();
  if (idHook != WH_GETMESSAGE || !proc) return nullptr;
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  // Zero means the calling thread here, not every thread.
  const DWORD thread = threadId ? threadId : self;
  if (!s.threads.count(thread)) return nullptr;
  HHOOK h = reinterpret_cast<HHOOK>(s.nextHook++);
  s.hooks.push_back(HookRecord{h, thread, proc});
  return h;
}

HHOOK SetWindowsHookExW(int idHook, HOOKPROC proc, HINSTANCE module, DWORD threadId) {
  return SetWindowsHookExA(idHook, proc, module, threadId);
}

BOOL UnhookWindowsHookEx(HHOOK hook) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  auto it = std::find_if(s.hooks.begin(), s.hooks.end(), [hook](const HookRecord& h) { return h.handle == hook; });
  if (it == s.hooks.end()) return FALSE;
  s.hooks.erase(it);
  return TRUE;
}

namespace {
// The hook of the calling thread installed before `after` (null: the last
// installed), or none.
HOOKPROC nextHook(HHOOK after, HHOOK& which) {
  // The procedure is returned rather than called here, so that it runs with the lock released and
  // can itself post, hook or call CallNextHookEx.
  const DWORD self = selfId();
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  auto& hs = s.hooks;
  size_t end = hs.size();
  if (after) {
    auto it = std::find_if(hs.begin(), hs.end(), [after](const HookRecord& h) { return h.handle == after; });
    // A hook removed while its procedure runs has no position left, so the chain ends there.
    if (it == hs.end()) return nullptr;
    end = static_cast<size_t>(it - hs.begin());
  }
  // With hooks A, B, C of this thread at 0, 1, 2: a null start gives end 3 and finds C, after C
  // end is 2 and finds B, after A end is 0 and nothing is left.
  for (size_t i = end; i-- > 0;)
    if (hs[i].thread == self) {
      which = hs[i].handle;
      return hs[i].proc;
    }
  return nullptr;
}
}  // namespace

LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam) {
  HHOOK which = nullptr;
  // Passed on, a null handle would make nextHook start over at the last installed hook, and a
  // procedure calling from there would recurse without end.
  if (!hook) return 0;
  HOOKPROC proc = nextHook(hook, which);
  return proc ? proc(code, wParam, lParam) : 0;
}

// Runs one procedure only; older hooks get the message if that procedure calls CallNextHookEx.
void win32::model::CallMessageHooks(MSG* msg, UINT remove) {
  HHOOK which = nullptr;
  if (HOOKPROC proc = nextHook(nullptr, which))
    proc(HC_ACTION, (remove & PM_REMOVE) ? PM_REMOVE : PM_NOREMOVE, reinterpret_cast<LPARAM>(msg));
}

DWORD GetQueueStatus(UINT flags) {
  const DWORD self = selfId();
  UINT kinds = win32::model::ModelQueueStatus();
  {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.threads[self].messages.empty()) kinds |= QS_POSTMESSAGE;
  }
  kinds &= flags;
  // Both words carry the same kinds: a waiting post alone, asked for with QS_POSTMESSAGE (0x0008),
  // gives 0x00080008.
  return (static_cast<DWORD>(kinds) << 16) | kinds;
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms, DWORD wakeMask) {
  const DWORD self = selfId();
  if (waitAll || (count && !handles)) return WAIT_FAILED;
  // The window model belongs to this thread: what it holds cannot change
  // while this thread waits.
  const bool modelReady = (win32::model::ModelQueueStatus() & wakeMask) != 0;
  State& s = state();
  std::unique_lock<std::mutex> g(s.lock);
  // Checked once at entry; a handle closed later is skipped, not reported.
  if (!validHandles(s, count, handles)) return WAIT_FAILED;
  // A fixed end time, so that wakes meant for other waiters do not stretch the wait. It is not
  // used when ms is INFINITE.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // Events come before messages. With two handles, the second one signalled returns
    // WAIT_OBJECT_0 + 1 and a message returns WAIT_OBJECT_0 + 2.
    const int i = takeSignalled(s, count, handles);
    if (i >= 0) return WAIT_OBJECT_0 + static_cast<DWORD>(i);
    if (modelReady || ((wakeMask & QS_POSTMESSAGE) && !s.threads[self].messages.empty())) return WAIT_OBJECT_0 + count;
    if (ms == INFINITE)
      s.changed.wait(g);
    else if (s.changed.wait_until(g, deadline) == std::cv_status::timeout) {
      // A signal or post may land just as the time runs out, so both are looked at once more
      // before the timeout is reported.
      const int last = takeSignalled(s, count, handles);
      if (last >= 0) return WAIT_OBJECT_0 + static_cast<DWORD>(last);
      if ((wakeMask & QS_POSTMESSAGE) && !s.threads[self].messages.empty()) return WAIT_OBJECT_0 + count;
      return WAIT_TIMEOUT;
    }
  }
}

// The name and the attributes are ignored: each call makes a separate event, owned by the set
// until CloseHandle.
HANDLE CreateEventW(SECURITY_ATTRIBUTES*, BOOL manualReset, BOOL initialState, LPCWSTR) {
  auto* e = new EventObject();
  e->manualReset = manualReset != 0;
  e->signalled = initialState != 0;
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.events.insert(e);
  return e;
}

HANDLE CreateEventA(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, LPCSTR) {
  return CreateEventW(attributes, manualReset, initialState, nullptr);
}

// Signals do not add up: setting an event twice before a wait releases one waiter if it resets
// itself. All waiters wake, the first to get the lock consumes it and the rest sleep again.
BOOL SetEvent(HANDLE event) {
  State& s = state();
  {
    std::lock_guard<std::mutex> g(s.lock);
    auto* e = static_cast<EventObject*>(event);
    if (!s.events.count(e)) return FALSE;
    e->signalled = true;
  }
  s.changed.notify_all();
  return TRUE;
}

// Nobody is notified, since clearing an event cannot end a wait.
BOOL ResetEvent(HANDLE event) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  auto* e = static_cast<EventObject*>(event);
  if (!s.events.count(e)) return FALSE;
  e->signalled = false;
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD ms) {
  State& s = state();
  std::unique_lock<std::mutex> g(s.lock);
  if (!s.events.count(static_cast<EventObject*>(handle))) return WAIT_FAILED;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (takeSignalled(s, 1, &handle) == 0) return WAIT_OBJECT_0;
    if (ms == INFINITE)
      s.changed.wait(g);
    else if (s.changed.wait_until(g, deadline) == std::cv_status::timeout)
      return takeSignalled(s, 1, &handle) == 0 ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
  }
}

BOOL CloseHandle(HANDLE handle) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  auto* e = static_cast<EventObject*>(handle);
  // Erasing compares the address without following it, so a second close returns FALSE instead of
  // deleting twice.
  if (!s.events.erase(e)) return FALSE;
  delete e;
  return TRUE;
}
