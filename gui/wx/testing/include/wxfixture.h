// The wx backend's tests run on a real display: the one in DISPLAY, or an
// Xvfb of their own started for the process (its number chosen by the
// server, so parallel test processes never meet). The toolkit is started
// once per process on the main thread, which is the GUI thread; the tests
// pump the stand-in's message queue as the host would.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/wx.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "qxgui/wxbackend.h"
#include "win32/hooks.h"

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
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) startXvfb();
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
  void startXvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    server = fork();
    if (server == 0) {
      close(fds[0]);
      // The server ends with this process, and keeps off its output.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int null = open("/dev/null", O_RDWR);
      if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
      }
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (poll(&p, 1, 100) <= 0) continue;
      char c = 0;
      if (read(fds[0], &c, 1) != 1) break;
      if (c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (!number.empty()) setenv("DISPLAY", (":" + number).c_str(), 1);
  }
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
