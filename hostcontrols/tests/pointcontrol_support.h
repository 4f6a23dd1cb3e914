/*
 * Drives control windows through messages and records what they send back. The fixture creates a
 * parent window whose procedure appends the code and value of each WM_NOTIFY to one list; make()
 * creates a control below it and returns the C++ object behind the handle. A test then sends
 * messages or calls the object and compares notes() with the sequence it expects. The list and the
 * colour answer are static and outlive a test, so SetUp resets both. TearDown restores the debug
 * log path and releases keys and queued actions that would otherwise reach the next test.
 */
#pragma once
// What the point-control tests share: a parent window that records every
// notification its controls send (and answers the colour requests as told),
// the control windows themselves, and the debug log where messages land.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "controls/debuglog.h"
#include "hostcontrols/diagramcontrol.h"
#include "hostcontrols/gradientcontrol.h"
#include "max/max.h"
#include "win32/driver.h"

namespace pointtest {

struct Note {
  UINT code;
  std::int64_t value;
  bool operator==(const Note& o) const { return code == o.code && value == o.value; }
};
inline std::ostream& operator<<(std::ostream& os, const Note& n) {
  return os << "{" << n.code << ", " << n.value << "}";
}

inline std::vector<Note>& notes() {
  static std::vector<Note> n;
  return n;
}
// What the parent answers to MPN_EDITMARKCOLOR and MPN_PICKCOLOR.
inline std::uint64_t& colourAnswer() {
  static std::uint64_t a = 1;
  return a;
}

inline LRESULT parentProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_NOTIFY) {
    auto* n = reinterpret_cast<MPNotify*>(l);
    // Recorded before the answer overwrites the value below, so a colour request is noted with the
    // value the control sent, not with the parent's reply.
    notes().push_back({n->hdr.code, static_cast<std::int64_t>(n->value)});
    if (n->hdr.code == MPN_EDITMARKCOLOR || n->hdr.code == MPN_PICKCOLOR) n->value = colourAnswer();
    return 0;
  }
  return DefWindowProcW(h, msg, w, l);
}

// A window anywhere below `root` (or top-level) with that title.
inline HWND findTitled(HWND root, const char16_t* title) {
  if (HWND top = FindWindowW(u"CIWndInstantable", title)) return top;
  for (HWND c : win32::Children(root)) {
    WCHAR text[128] = {};
    GetWindowTextW(c, text, 128);
    if (std::u16string(text) == title) return c;
    if (HWND below = findTitled(c, title)) return below;
  }
  return nullptr;
}

// The user types `text` into the prompt titled `title` and confirms.
inline void answerPrompt(HWND root, const char16_t* title, std::u16string text) {
  // The text is copied into the action, but the title is captured as a bare pointer and must still
  // be valid when the action runs. The prompt is looked up inside the action because it need not
  // exist yet when this is called.
  win32::QueueUserAction([root, title, text] {
    HWND prompt = findTitled(root, title);
    // A failed assertion leaves only this lambda, so the typing is skipped but the calling test
    // goes on.
    ASSERT_NE(prompt, nullptr);
    win32::TypeText(GetDlgItem(prompt, 254), text);
    win32::PressKey(VK_RETURN, GetDlgItem(prompt, 254));
  });
}

inline void registerClasses() {
  // RegisterClassW refuses a name that is already registered, and SetUp comes here for each test,
  // so only the first call in the process registers.
  static bool done = false;
  if (done) return;
  done = true;
  WNDCLASSW wc;
  wc.lpfnWndProc = parentProc;
  wc.lpszClassName = u"KaloPointTestParent";
  RegisterClassW(&wc);
  const auto brush = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_WINDOW + 1));
  CIWnd::registerClass(nullptr, u"ColorGradientControl", createGradientControl, brush);
  CIWnd::registerClass(nullptr, u"DiagramControl", createDiagramControl, brush);
}

class PointControls : public ::testing::Test {
 protected:
  HWND parent = nullptr;
  std::string log, previousLog, dir;

  void SetUp() override {
    registerClasses();
    win32::ResetRegistry();
    notes().clear();
    colourAnswer() = 1;
    parent = CreateWindowExW(0, u"KaloPointTestParent", u"parent", WS_OVERLAPPED, 0, 0, 640, 480, nullptr, nullptr,
                             nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
    dir = std::string(::testing::TempDir()) + "/kalo_points" + std::to_string(getpid());
    ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
    log = dir + "/debug.log";
    // The first call hands back the path in force, kept for TearDown; the second points the log
    // into this test's directory.
    previousLog = setDebugLogPath(nullptr, 0);
    setDebugLogPath(log.c_str(), 1);
  }
  void TearDown() override {
    DestroyWindow(parent);
    setDebugLogPath(previousLog.c_str(), 0);
    (void)system(("rm -rf '" + dir + "'").c_str());
    for (int k : {VK_MENU, VK_CONTROL, VK_LBUTTON, VK_RBUTTON}) win32::SetKeyDown(k, false);
    win32::ClearUserActions();
  }
  std::string logText() {
    std::ifstream in(log);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  template <class T>
  T* make(const WCHAR* cls, DWORD style, int w, int h, int id = 100) {
    HWND c = CreateWindowExW(0, cls, u"", WS_CHILD | WS_VISIBLE | style, 0, 0, w, h, parent,
                             reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(id)), nullptr, nullptr);
    EXPECT_NE(c, nullptr);
    auto* t = dynamic_cast<T*>(CIWnd::fromHandle(c));
    EXPECT_NE(t, nullptr);
    // Creation may already have notified the parent; dropping that leaves a test only what it
    // causes itself.
    notes().clear();
    return t;
  }
  GradientControl* gradient(DWORD style = 0, int w = 200, int h = 30, int id = 100) {
    return make<GradientControl>(u"ColorGradientControl", style, w, h, id);
  }
  CDiagramControl* diagram(DWORD style = DCS_SPLINE, int w = 200, int h = 100, int id = 101) {
    return make<CDiagramControl>(u"DiagramControl", style, w, h, id);
  }
  std::string path(const char* name) const { return dir + "/" + name; }
  static std::vector<unsigned char> fileBytes(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), {});
  }
  static void writeBytes(const std::string& p, const std::vector<unsigned char>& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
};

}  // namespace pointtest
