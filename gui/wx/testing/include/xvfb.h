#pragma once
// A virtual display of the test process's own: an Xvfb whose number the
// server chooses (parallel test processes never meet), put in DISPLAY. The
// server ends with the process; the answer is its process id (-1: none).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace WxTest {

inline pid_t startXvfb() {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t server = fork();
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
  return server;
}

}  // namespace WxTest
