#pragma once
// Threads and their message queues as the Windows calls name them: thread
// ids, messages posted to a thread, message-retrieval hooks (WH_GETMESSAGE)
// that GetMessageW and PeekMessageW call with every message they hand out,
// and waits for events or a thread's queue (MsgWaitForMultipleObjects).
// Unlike the window model these may be used from any thread: a message
// posted to a thread wakes that thread's wait.
#include "win32/ui.h"

using HHOOK = struct HHOOK__*;
using HOOKPROC = LRESULT (*)(int code, WPARAM wParam, LPARAM lParam);

constexpr int WH_GETMESSAGE = 3;
constexpr int HC_ACTION = 0;

// What GetQueueStatus and MsgWaitForMultipleObjects look for.
constexpr UINT QS_KEY = 0x0001;
constexpr UINT QS_MOUSEMOVE = 0x0002;
constexpr UINT QS_MOUSEBUTTON = 0x0004;
constexpr UINT QS_POSTMESSAGE = 0x0008;
constexpr UINT QS_TIMER = 0x0010;
constexpr UINT QS_PAINT = 0x0020;
constexpr UINT QS_SENDMESSAGE = 0x0040;
constexpr UINT QS_HOTKEY = 0x0080;
constexpr UINT QS_MOUSE = QS_MOUSEMOVE | QS_MOUSEBUTTON;
constexpr UINT QS_INPUT = QS_MOUSE | QS_KEY;
constexpr UINT QS_ALLEVENTS = QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY;
constexpr UINT QS_ALLINPUT = QS_ALLEVENTS | QS_SENDMESSAGE;

constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
constexpr DWORD INFINITE = 0xFFFFFFFF;

extern "C++" {
KWIN_API DWORD GetCurrentThreadId();
KWIN_API void Sleep(DWORD ms);
// A message for the thread's own queue (hwnd null); FALSE for a thread id
// that has never asked for its queue (any call of this header or a
// message retrieval on that thread makes it).
KWIN_API BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam);
// Only WH_GETMESSAGE, on one thread (0: the calling thread). The procedure
// gets (HC_ACTION, PM_REMOVE or PM_NOREMOVE, MSG*) and may change the
// message; the last installed runs first, each passing on by CallNextHookEx.
KWIN_API HHOOK SetWindowsHookExA(int idHook, HOOKPROC proc, HINSTANCE module, DWORD threadId);
KWIN_API HHOOK SetWindowsHookExW(int idHook, HOOKPROC proc, HINSTANCE module, DWORD threadId);
KWIN_API LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam);
KWIN_API BOOL UnhookWindowsHookEx(HHOOK hook);
// The high word: kinds of message in the calling thread's queue; the low
// word the same (nothing tells new from old here).
KWIN_API DWORD GetQueueStatus(UINT flags);
// Waits until one of the events is signalled (an auto-reset event is reset
// by the wait that it ends): WAIT_OBJECT_0 + its index; until the calling
// thread's queue holds a message of the kinds in `wakeMask`: WAIT_OBJECT_0 +
// count; or for `ms`: WAIT_TIMEOUT. Only `waitAll` FALSE.
KWIN_API DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms, DWORD wakeMask);
}
