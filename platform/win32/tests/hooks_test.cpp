// kalo-test: threads
// Thread queues, message-retrieval hooks, events and waits.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "win32/hooks.h"
#include "win32/sync.h"

namespace {

// Drives message queues, retrieval hooks and events, partly from the test's own thread and partly
// from helper threads. The hook procedures take no context argument, so they record their calls
// through hookTrail, which has to point at a live vector for as long as either of them is
// installed. Retrieving a message starts the chain, and each procedure passes it on with
// CallNextHookEx. Helper threads report through atomics, since EXPECT values are compared on the
// main thread.
std::vector<int>* hookTrail = nullptr;
// Kept at file scope because each procedure has to hand its own handle to CallNextHookEx.
HHOOK firstHook = nullptr, secondHook = nullptr;

LRESULT first(int code, WPARAM w, LPARAM l) {
  hookTrail->push_back(1);
  return CallNextHookEx(firstHook, code, w, l);
}

// Swallows WM_USER + 1 (the caller sees WM_NULL), and notes PM_REMOVE.
LRESULT second(int code, WPARAM w, LPARAM l) {
  // For this hook w carries the remove flag of the retrieval, so a peek that leaves the message
  // queued records 21 and a removing call 20.
  hookTrail->push_back(w == PM_REMOVE ? 20 : 21);
  auto* m = reinterpret_cast<MSG*>(l);
  // Editing the MSG in place changes what the retrieving call returns. Only the message number is
  // replaced, so wParam still arrives as 7.
  if (code == HC_ACTION && m->message == WM_USER + 1) m->message = WM_NULL;
  return CallNextHookEx(secondHook, code, w, l);
}

TEST(MessageHooks, RetrievalCallsTheThreadsHooksLastInstalledFirst) {
  std::vector<int> trail;
  hookTrail = &trail;
  const DWORD self = GetCurrentThreadId();
  firstHook = SetWindowsHookExA(WH_GETMESSAGE, first, nullptr, self);
  secondHook = SetWindowsHookExA(WH_GETMESSAGE, second, nullptr, 0);
  ASSERT_NE(firstHook, nullptr);
  ASSERT_NE(secondHook, nullptr);
  EXPECT_EQ(SetWindowsHookExA(4, first, nullptr, 0), nullptr);  // only WH_GETMESSAGE
  ASSERT_TRUE(PostThreadMessageW(self, WM_USER + 1, 7, 8));
  MSG m{};
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, WM_NULL);
  // The hook installed last runs first: second notes 21, then its CallNextHookEx reaches first,
  // which notes 1.
  EXPECT_EQ(trail, (std::vector<int>{21, 1}));
  trail.clear();
  ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, WM_NULL);
  EXPECT_EQ(m.wParam, 7u);
  EXPECT_EQ(trail, (std::vector<int>{20, 1}));
  trail.clear();
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));  // it was removed
  EXPECT_TRUE(trail.empty());                                // no message: no hook
  EXPECT_TRUE(UnhookWindowsHookEx(secondHook));
  EXPECT_FALSE(UnhookWindowsHookEx(secondHook));
  // With second unhooked nothing rewrites the message, so it arrives as WM_USER + 1 and the trail
  // holds only first's 1.
  PostThreadMessageW(self, WM_USER + 1, 0, 0);
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER + 1u);
  EXPECT_EQ(trail, (std::vector<int>{1}));
  EXPECT_TRUE(UnhookWindowsHookEx(firstHook));
  // The trail vector dies with this test, so the pointer must not outlive it.
  hookTrail = nullptr;
}

std::atomic<int> otherThreadHookCalls{0};
LRESULT counting(int code, WPARAM w, LPARAM l) {
  otherThreadHookCalls.fetch_add(1);
  return CallNextHookEx(nullptr, code, w, l);
}

TEST(MessageHooks, AHookBelongsToItsThread) {
  otherThreadHookCalls.store(0);
  // Thread id 0 stands for the calling thread here, so the helper's retrieval below must leave the
  // counter at 0.
  HHOOK mine = SetWindowsHookExA(WH_GETMESSAGE, counting, nullptr, 0);
  std::thread t([] {
    const DWORD self = GetCurrentThreadId();
    PostThreadMessageW(self, WM_USER, 0, 0);
    MSG m;
    EXPECT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_USER);
  });
  t.join();
  EXPECT_EQ(otherThreadHookCalls.load(), 0);
  UnhookWindowsHookEx(mine);
}

TEST(ThreadQueues, PostWakesTheThreadsWait) {
  std::atomic<DWORD> id{0};
  // Starts at a value other than WAIT_OBJECT_0, so a wait that never reported cannot pass for a
  // successful one.
  std::atomic<DWORD> waited{12345};
  std::atomic<UINT> got{0};
  std::thread t([&] {
    // Publishing the id releases the main thread's loop. The post may then land before or after
    // the wait begins, and has to end it in both cases.
    id.store(GetCurrentThreadId());
    waited.store(MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT));
    MSG m;
    if (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) got.store(m.message);
  });
  while (id.load() == 0) std::this_thread::yield();
  EXPECT_TRUE(PostThreadMessageW(id.load(), WM_USER + 5, 0, 0));
  t.join();
  EXPECT_EQ(waited.load(), WAIT_OBJECT_0);  // count 0: the queue's index
  EXPECT_EQ(got.load(), WM_USER + 5u);
  EXPECT_FALSE(PostThreadMessageW(id.load(), WM_USER, 0, 0));  // the thread has gone
  EXPECT_FALSE(PostThreadMessageW(0xFFFFFF, WM_USER, 0, 0));
}

TEST(ThreadQueues, QueueStatusAndWindowFilter) {
  const DWORD self = GetCurrentThreadId();
  MSG m;
  // Earlier tests may have left messages on this thread; the status checks below need an empty
  // queue.
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
  }
  EXPECT_EQ(HIWORD(GetQueueStatus(QS_ALLINPUT)), 0);
  PostThreadMessageW(self, WM_USER, 0, 0);
  EXPECT_EQ(HIWORD(GetQueueStatus(QS_ALLINPUT)), QS_POSTMESSAGE);
  EXPECT_EQ(HIWORD(GetQueueStatus(QS_KEY)), 0);
  // The filter excludes WM_USER, so the message stays queued for the waits and the last peek.
  EXPECT_FALSE(PeekMessageW(&m, nullptr, WM_USER + 1, WM_USER + 9, PM_REMOVE));  // out of the range
  // The mask decides which input ends a wait: a posted message does not count as a key, but
  // satisfies QS_POSTMESSAGE on the next line.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_KEY), WAIT_TIMEOUT);
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_POSTMESSAGE), WAIT_OBJECT_0);
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST(Events, AutoResetWakesOneWaitManualStays) {
  // The second argument selects manual reset and the third the initial state: autoE starts clear,
  // manual starts set.
  HANDLE autoE = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE manual = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(autoE, 0), WAIT_TIMEOUT);
  SetEvent(autoE);
  EXPECT_EQ(WaitForSingleObject(autoE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(autoE, 0), WAIT_TIMEOUT);  // reset by the wait it ended
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  ResetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  HANDLE both[2] = {manual, autoE};
  SetEvent(autoE);
  // manual was reset, so index 1 ends the wait. That wait also clears autoE, which is why the next
  // one times out.
  EXPECT_EQ(MsgWaitForMultipleObjects(2, both, FALSE, 0, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(MsgWaitForMultipleObjects(2, both, FALSE, 1, 0), WAIT_TIMEOUT);
  EXPECT_EQ(MsgWaitForMultipleObjects(2, both, TRUE, 1, 0), WAIT_FAILED);
  // The array both keeps the closed handle, so the later wait on it fails as a whole although
  // manual is still open.
  EXPECT_TRUE(CloseHandle(autoE));
  EXPECT_FALSE(CloseHandle(autoE));
  EXPECT_EQ(WaitForSingleObject(autoE, 0), WAIT_FAILED);
  EXPECT_EQ(MsgWaitForMultipleObjects(2, both, FALSE, 0, 0), WAIT_FAILED);
  EXPECT_FALSE(SetEvent(nullptr));
  CloseHandle(manual);
}

TEST(Events, SignalFromAnotherThreadEndsTheWait) {
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::thread t([e] {
    // The pause makes it likely that the main thread is already waiting. A signal that came first
    // would also do, as the event stays set until a wait takes it.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    SetEvent(e);
  });
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &e, FALSE, INFINITE, 0), WAIT_OBJECT_0);
  t.join();
  // Many waiters on one auto-reset event: each signal ends one wait.
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&] {
      if (WaitForSingleObject(e, INFINITE) == WAIT_OBJECT_0) woken.fetch_add(1);
    });
  for (int i = 0; i < 4; ++i) {
    // Setting an event that is already set adds nothing. Without waiting for the count to rise,
    // two signals could merge into one and leave a waiter blocked for ever, so the joins would
    // hang.
    SetEvent(e);
    while (woken.load() != i + 1) std::this_thread::yield();
  }
  for (auto& w : waiters) w.join();
  EXPECT_EQ(woken.load(), 4);
  // Four signals ended four waits, so none may be left over.
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  CloseHandle(e);
}

}  // namespace
