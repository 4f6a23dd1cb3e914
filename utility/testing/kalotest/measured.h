// Work in child processes. measureInChild runs a piece of work in a child
// process of its own and answers what it took: wall time, the child's peak resident memory and a text the work
// answered. A hostile input that would take the whole machine is then
// measured without taking the test process with it, and the peak is the
// work's own, not that of whatever the test process held before.
#ifndef KALOTEST_MEASURED_H
#define KALOTEST_MEASURED_H

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KALOTEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define KALOTEST_SANITIZED 1
#endif
#endif

namespace KaloTest {

// Whether memory figures mean anything: a sanitizer's shadow and its
// quarantine of freed blocks count in the resident size.
#ifdef KALOTEST_SANITIZED
constexpr bool kMemoryMeasured = false;
#else
constexpr bool kMemoryMeasured = true;
#endif

struct Measured {
  bool finished = false;  // the child ended normally (no crash, no signal)
  double seconds = 0;     // on the wall clock, from the fork to the child's end
  // The processor time the child used: what a bound against a hang should
  // compare, as a loaded machine stretches the wall time alone.
  double cpuSeconds = 0;
  long peakKiB = 0;  // the child's peak resident size
  std::string answer;
};

// work runs in a forked child; its answer comes back through a pipe. A
// child that has not finished after limitSeconds is killed (finished stays
// false).
inline Measured measureInChild(const std::function<std::string()>& work, double limitSeconds = 30) {
  Measured m;
  int fds[2];
  if (pipe(fds) != 0) return m;
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    return m;
  }
  if (child == 0) {
    close(fds[0]);
    std::string answer;
    try {
      answer = work();
    } catch (...) {
      answer = "exception";
    }
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    const std::int64_t head[2] = {use.ru_maxrss, std::int64_t(use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1000000 +
                                                     use.ru_utime.tv_usec + use.ru_stime.tv_usec};
    ssize_t ignored = write(fds[1], head, sizeof head);
    for (std::size_t done = 0; done < answer.size();) {
      const ssize_t n = write(fds[1], answer.data() + done, answer.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    (void)ignored;
    close(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const double left = limitSeconds - std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (left <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) break;
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  for (;;) {
    const pid_t w = waitpid(child, &status, WNOHANG);
    if (w == child) break;
    if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > limitSeconds) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      break;
    }
    usleep(1000);
  }
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::int64_t head[2] = {0, 0};
  m.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0 && bytes.size() >= sizeof head;
  if (m.finished) {
    std::copy(bytes.data(), bytes.data() + sizeof head, reinterpret_cast<char*>(head));
    m.peakKiB = static_cast<long>(head[0]);
    m.cpuSeconds = double(head[1]) * 1e-6;
    m.answer = bytes.substr(sizeof head);
  }
  return m;
}

// Runs work(i) for i = 0 .. processes - 1 in child processes started
// together (two hosts writing one file at once): true when every child
// answered true and ended normally.
inline bool eachChildSucceeds(int processes, const std::function<bool(int)>& work) {
  std::vector<pid_t> children;
  for (int i = 0; i < processes; i++) {
    const pid_t child = fork();
    if (child == 0) _exit(work(i) ? 0 : 1);
    if (child > 0) children.push_back(child);
  }
  bool all = static_cast<int>(children.size()) == processes;
  for (pid_t child : children) {
    int status = 0;
    all = waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 && all;
  }
  return all;
}

// The result of work run with the file-size limit at bytes (a write past it
// fails with EFBIG instead of ending the process); the limit is put back.
template <class F>
auto withFileSizeLimit(rlim_t bytes, F&& work) {
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &small);
  auto result = work();
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  return result;
}

}  // namespace KaloTest

#endif
