#pragma once
// Shared helpers of the thread, progress and output tests.
#include <dirent.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kutils/debugoutput.h"
#include "kutils/messagesink.h"

extern char** environ;

namespace kalotest {

// Threads of this process, counted in /proc/self/task.
inline int countProcessThreads() {
  DIR* d = opendir("/proc/self/task");
  if (!d) return -1;
  int n = 0;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

// A joined thread can stay listed for a moment while the kernel reaps it:
// the count once it has stopped changing.
inline int settledThreadCount() {
  int last = countProcessThreads();
  for (int i = 0; i < 200; ++i) {
    usleep(5000);
    const int now = countProcessThreads();
    if (now == last) return now;
    last = now;
  }
  return last;
}

// Waits up to ms milliseconds for the thread count to come back to expected;
// returns the last count seen.
inline int waitForThreadCount(int expected, int ms = 3000) {
  int now = countProcessThreads();
  for (int i = 0; i < ms && now != expected; ++i) {
    usleep(1000);
    now = countProcessThreads();
  }
  return now;
}

// Polls pred every millisecond for up to ms milliseconds; its last answer.
template <class Pred>
bool waitUntil(Pred pred, int ms = 5000) {
  for (int i = 0; i < ms; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

// Tests that start threads: each must leave the process with the threads it
// found.
class NoThreadLeftTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A sanitizer starts a helper thread with the process's first thread;
    // let that happen before counting.
    std::thread([] {}).join();
    baseline = settledThreadCount();
  }
  void TearDown() override { EXPECT_EQ(waitForThreadCount(baseline), baseline) << "a thread was left behind"; }
  int baseline = 0;
};

// Collects the debugger output while it lives.
struct DebugCapture {
  DebugCapture() { KUtils::setDebugOutputSink(&DebugCapture::sink, this); }
  ~DebugCapture() { KUtils::setDebugOutputSink(nullptr, nullptr); }
  DebugCapture(const DebugCapture&) = delete;
  DebugCapture& operator=(const DebugCapture&) = delete;
  static void sink(const char* text, void* self) { static_cast<DebugCapture*>(self)->text += text; }
  std::string text;  // written under the sink's lock; read once the writers are quiet
};

// A progress callback that records what it is told and aborts on request.
class RecordingProgress : public KUtils::MessageSink {
 public:
  struct Message {
    int level;
    std::string text;
  };

  void setTotal(int t) override { total = t; }
  int getTotal() override { return total; }
  void setProgress(int p) override {
    progress = p;
    ++progressReports;
  }
  int getProgress() override { return progress; }
  int getAbort() override {
    ++abortPolls;
    return abortCode.load();
  }
  int queryAbort() override { return abortCode.load(); }
  void setAbort(int a) override { abortCode = a; }
  int needsUpdates() override { return wantUpdates; }
  void update() override { ++updates; }
  void threadsStarting() override { ++starting; }
  void threadsFinished() override { ++finished; }

  std::vector<Message> takeMessages() {
    std::lock_guard<std::mutex> lock(m);
    return std::move(messages);
  }

  std::atomic<int> abortCode{0};
  std::atomic<int> abortPolls{0};
  std::atomic<int> progress{0};
  std::atomic<int> progressReports{0};
  std::atomic<int> updates{0};
  int total = 0;
  int wantUpdates = 0;
  int starting = 0;
  int finished = 0;

 protected:
  void received(int level, const std::string& text) override {
    std::lock_guard<std::mutex> lock(m);
    messages.push_back({level, text});
  }

 private:
  std::mutex m;
  std::vector<Message> messages;
};

// The path of this test executable; empty when it cannot be found.
inline std::string selfPath() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return {};
  path[n] = 0;
  return path;
}

// Runs this test executable again with extra environment variables and
// returns what it printed on standard output (the probe at the top of
// processorcount_test.cpp answers instead of running tests).
inline std::string runSelf(const std::vector<std::string>& extraEnv) {
  std::string exe = selfPath();
  if (exe.empty()) return "";
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    bool replaced = false;
    for (const auto& x : extraEnv)
      if (std::strncmp(*e, x.c_str(), x.find('=') + 1) == 0) replaced = true;
    if (!replaced) env.push_back(*e);
  }
  for (const auto& x : extraEnv) env.push_back(x);
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(&s[0]);
  envp.push_back(nullptr);
  int pipefd[2];
  if (pipe(pipefd) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipefd[0]);
  char* argv[] = {exe.data(), nullptr};
  pid_t pid;
  const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipefd[1]);
  std::string out;
  if (rc == 0) {
    char buf[256];
    ssize_t got;
    while ((got = read(pipefd[0], buf, sizeof(buf))) > 0) out.append(buf, static_cast<std::size_t>(got));
    int status;
    waitpid(pid, &status, 0);
  }
  close(pipefd[0]);
  return out;
}

// Captures what the code under test writes to standard output.
class StdoutCapture {
 public:
  StdoutCapture() {
    std::fflush(stdout);
    file = std::tmpfile();
    saved = dup(1);
    dup2(fileno(file), 1);
  }
  std::string finish() {
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string out;
    std::rewind(file);
    char buf[512];
    std::size_t got;
    while ((got = std::fread(buf, 1, sizeof(buf), file)) > 0) out.append(buf, got);
    std::fclose(file);
    file = nullptr;
    return out;
  }
  ~StdoutCapture() {
    if (file) finish();
  }

 private:
  FILE* file;
  int saved;
};

}  // namespace kalotest
