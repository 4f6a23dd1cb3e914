/*
 * Starts real programs and a thread through KUtils and compares return codes, the out value and
 * the way the children ended with fixed expectations. argsOf builds the argument tables, whose
 * first entry is the name the program sees as its own. The out value receives an exit code when
 * the call waits and a process id when one is asked for; otherwise it keeps what the caller put
 * there. The kill and fork tests collect their child with waitpid, since its status is the
 * evidence they need.
 */
#include "kutils/process.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>

namespace {

using KUtils::CharString;
using KUtils::spawnProcess;
using KUtils::Table;

Table<CharString> argsOf(std::initializer_list<const char*> items) {
  Table<CharString> t;
  for (const char* s : items) t.append(CharString(s));
  return t;
}

TEST(SpawnProcess, WaitsAndReportsTheExitCode) {
  int code = -1;
  EXPECT_EQ(spawnProcess("/bin/sh", argsOf({"sh", "-c", "exit 3"}), KUtils::SPAWN_WAIT, &code), 0);
  EXPECT_EQ(code, 3);
}

TEST(SpawnProcess, ArgumentsReachTheProgramWhole) {
  // The script exits with its argument count, or 9 when an argument changed.
  const char* script = "[ \"$1\" = 'two words' ] && [ \"$2\" = 'say \"hi\"' ] && [ \"$3\" = '' ] || exit 9; exit $#";
  // The cast makes both entries plain int, because a braced list in a range-for needs a single
  // type.
  for (int flags : {int(KUtils::SPAWN_WAIT), KUtils::SPAWN_WAIT | KUtils::SPAWN_QUOTE_ARGS}) {
    int code = -1;
    EXPECT_EQ(spawnProcess("/bin/sh", argsOf({"sh", "-c", script, "sh", "two words", "say \"hi\"", ""}), flags, &code),
              0);
    // The fourth table entry becomes $0, so $# counts the three after it. A dropped empty argument
    // would still pass the $3 test, but the script would then exit with 2.
    EXPECT_EQ(code, 3) << "flags " << flags;
  }
}

TEST(SpawnProcess, RefusedCallsAndStartFailuresLeaveTheOutValue) {
  struct Case {
    const char* program;
    Table<CharString> args;
    int flags;
    int expected;
  };
  char junk[] = "/tmp/kalo_spawn_junkXXXXXX";
  const int fd = mkstemp(junk);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "not a program\n", 14), 14);
  // Closed before the spawn, because Linux refuses to execute a file that is still open for
  // writing, and that would be another failure than the one meant here.
  close(fd);
  chmod(junk, 0700);
  char plain[] = "/tmp/kalo_spawn_plainXXXXXX";
  // mkstemp creates the file with mode 0600, so without a chmod it has no execute bit, which stops
  // even root.
  const int fd2 = mkstemp(plain);
  ASSERT_GE(fd2, 0);
  close(fd2);

  const Case cases[] = {
      {"/nonexistent/kalo/program", argsOf({"program"}), KUtils::SPAWN_WAIT, -1},
      {junk, argsOf({"junk"}), KUtils::SPAWN_WAIT, -1},    // executable bit, not an executable
      {plain, argsOf({"plain"}), KUtils::SPAWN_WAIT, -4},  // no execute right
      {nullptr, argsOf({"x"}), KUtils::SPAWN_WAIT, -4},
      {"", argsOf({"x"}), KUtils::SPAWN_WAIT, -4},
      {"/bin/true", argsOf({}), KUtils::SPAWN_WAIT, -4},
      {"/bin/true", argsOf({""}), KUtils::SPAWN_WAIT, -4},
  };
  for (const Case& c : cases) {
    // A marker that differs from the error codes, so a refused call that stores anything shows up.
    int out = 12345;
    EXPECT_EQ(spawnProcess(c.program, c.args, c.flags, &out), c.expected) << (c.program ? c.program : "(null)");
    EXPECT_EQ(out, 12345);
  }
  unlink(junk);
  unlink(plain);
}

TEST(SpawnProcess, ProcessIdOnlyWhenAskedAndKillEndsTheProgram) {
  int out = 12345;
  ASSERT_EQ(spawnProcess("/bin/true", argsOf({"true"}), 0, &out), 0);
  EXPECT_EQ(out, 12345);
  ASSERT_EQ(spawnProcess("/bin/sleep", argsOf({"sleep", "30"}), KUtils::SPAWN_REPORT_PID, &out), 0);
  ASSERT_GT(out, 0);
  EXPECT_EQ(KUtils::killProcess(static_cast<DWORD>(out)), 0);
  int status = 0;
  // Works because the program is a direct child; it blocks until the kill has taken effect and
  // removes the zombie.
  ASSERT_EQ(waitpid(out, &status, 0), out);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST(KillProcess, UnknownAndSpecialIds) {
  int pidMax = 4194304;
  // Linux hands out ids below pid_max, so the limit itself belongs to no process. If the file
  // cannot be opened, the preset value stays.
  std::ifstream("/proc/sys/kernel/pid_max") >> pidMax;
  EXPECT_EQ(KUtils::killProcess(static_cast<DWORD>(pidMax)), -1);
  // 0 and ids that read as negative would reach process groups or every
  // process; they are refused.
  EXPECT_EQ(KUtils::killProcess(0), -1);
  EXPECT_EQ(KUtils::killProcess(0xFFFFFFFFu), -1);
  EXPECT_EQ(KUtils::killProcess(static_cast<DWORD>(INT_MAX) + 1u), -1);
}

TEST(KillProcess, AnotherAccountsProcessIsAccessDenied) {
  const pid_t parent = getpid();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // As an unprivileged account the parent is another user's process.
    if (geteuid() == 0 && setuid(65534) != 0) _exit(2);
    // _exit keeps the forked copy from running the test framework's exit work. The status carries
    // the verdict: 0 for access denied, 1 for another result, 2 when root could not be given up.
    _exit(KUtils::killProcess(static_cast<DWORD>(geteuid() == 0 ? parent : 1)) == -2 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ProcessIds, CurrentProcessId) { EXPECT_EQ(KUtils::getCurrentProcessId(), static_cast<DWORD>(getpid())); }

unsigned threadBody(void* p) {
  *static_cast<int*>(p) = 1;
  return 42;
}

TEST(BeginThread, RunsTheRoutineAndReportsItsId) {
  int ran = 0;
  unsigned id = 0;
  const std::uintptr_t handle = KUtils::beginThread(nullptr, 256 * 1024, threadBody, &ran, 0, &id);
  ASSERT_NE(handle, 0u);
  void* code = nullptr;
  // The join comes before the read of ran: it makes the thread's write visible and keeps ran alive
  // long enough.
  ASSERT_EQ(pthread_join(static_cast<pthread_t>(handle), &code), 0);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(code), 42u);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, static_cast<unsigned>(getpid()));
}

}  // namespace
