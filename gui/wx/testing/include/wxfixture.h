// The wx backend's tests run on a real display: the one in DISPLAY, or an
// Xvfb of their own started for the process (its number chosen by the
// server, so parallel test processes never meet). The toolkit is started
// once per process on the main thread, which is the GUI thread; the tests
// pump the stand-in's message queue as the host would.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/wx.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "qxgui/wxbackend.h"
#include "win32/hooks.h"
#include "xvfb.h"

namespace WxTest {

// The host's side of the keyboard hand-over, counted.
struct FocusLog : QX_GUI::HostFocusCallback {
  int taken = 0, released = 0;
  void keyboardTaken() override { ++taken; }
  void keyboardReleased() override { ++released; }
};
inline FocusLog focusLog;

class Display : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) server = startXvfb();
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    handler = QX_GUI::startGuiInHostThread(nullptr, &focusLog);
  }
  // The toolkit stays up until the process ends; the server ends with it.
  ~Display() override {
    if (server > 0) {
      kill(server, SIGTERM);
      waitpid(server, nullptr, 0);
    }
  }
  static inline GUIHandler* handler = nullptr;

 private:
  pid_t server = -1;
};

inline GUIHandler* gui() { return Display::handler; }

// Every test source registers the one display of the process.
inline ::testing::Environment* registerDisplay() {
  static ::testing::Environment* const e = ::testing::AddGlobalTestEnvironment(new Display);
  return e;
}

inline void pump(int ms) { QX_GUI::runHostMessageLoop(ms); }

inline bool pumpUntil(const std::function<bool()>& p, int ms = 3000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (p()) return true;
    pump(2);
  }
  return p();
}

}  // namespace WxTest
