// Process start over posix_spawn and ending processes with a signal.
#include "kutils/process.h"

#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

extern char** environ;

namespace KUtils {

namespace {

// Programs started without waiting are reaped at later calls, so that they
// do not linger as zombies once they end. (A thread per child would outlive
// a plug-in module unloaded while the child still runs.)
std::mutex g_childrenLock;
std::vector<pid_t> g_children;

void reapFinishedChildren() {
  std::lock_guard<std::mutex> lock(g_childrenLock);
  for (size_t i = 0; i < g_children.size();) {
    const pid_t r = waitpid(g_children[i], nullptr, WNOHANG);
    if (r == 0) {
      i++;
      continue;
    }
    // Ended and reaped now, or already reaped by someone else.
    g_children[i] = g_children.back();
    g_children.pop_back();
  }
}

void rememberChild(pid_t pid) {
  std::lock_guard<std::mutex> lock(g_childrenLock);
  g_children.push_back(pid);
}

int mapSpawnError(int error) {
  switch (error) {
    case ENOENT:
    case ENOEXEC: return -1;
    case E2BIG: return -2;
    case ENOMEM: return -3;
    default: return -4;
  }
}

int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

struct ThreadStart {
  ThreadStartRoutine routine;
  void* argument;
  pthread_mutex_t lock;
  pthread_cond_t started;
  bool idKnown;
  unsigned id;
};

void* threadTrampoline(void* p) {
  ThreadStart* s = static_cast<ThreadStart*>(p);
  const ThreadStartRoutine routine = s->routine;
  void* argument = s->argument;
  pthread_mutex_lock(&s->lock);
  s->id = static_cast<unsigned>(syscall(SYS_gettid));
  s->idKnown = true;
  pthread_cond_signal(&s->started);
  pthread_mutex_unlock(&s->lock);
  // s belongs to the creator and may be gone from here on.
  const unsigned code = routine(argument);
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(code));
}

}  // namespace

int spawnProcess(const char* program, const Table<CharString>& args, int flags, int* outValue) {
  reapFinishedChildren();
  const int count = args.count();
  if (!program || !*program || count < 1) return -4;
  if (args[0].empty() && !(flags & SPAWN_QUOTE_ARGS)) return -4;

  // SPAWN_QUOTE_ARGS exists to keep arguments whole through a joined command
  // line. A vector keeps them whole anyway; quote characters added here would
  // reach the program as part of its arguments.
  std::vector<char*> argv(static_cast<size_t>(count) + 1, nullptr);
  std::vector<std::vector<char>> copies(static_cast<size_t>(count));
  for (int i = 0; i < count; i++) {
    const char* text = args[i].ptr();
    const size_t n = text ? std::strlen(text) : 0;
    copies[i].assign(n + 1, '\0');
    if (n) std::memcpy(copies[i].data(), text, n);
    argv[i] = copies[i].data();
  }

  pid_t pid = 0;
  const int error = posix_spawn(&pid, program, nullptr, nullptr, argv.data(), environ);
  if (error != 0) return mapSpawnError(error);

  if (flags & SPAWN_WAIT) {
    int status = 0;
    pid_t r;
    do {
      r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (outValue && r == pid) *outValue = exitCodeOf(status);
    return 0;
  }
  rememberChild(pid);
  if (outValue && (flags & SPAWN_REPORT_PID)) *outValue = static_cast<int>(pid);
  return 0;
}

int killProcess(DWORD processId) {
  reapFinishedChildren();
  // kill() reads 0 and negative ids as process groups or as every process.
  if (processId == 0 || processId > static_cast<DWORD>(INT_MAX)) return -1;
  if (kill(static_cast<pid_t>(processId), SIGKILL) == 0) return 0;
  if (errno == EPERM) return -2;
  if (errno == ESRCH) return -1;
  return -3;
}

DWORD getCurrentProcessId() { return static_cast<DWORD>(getpid()); }

std::uintptr_t beginThread(void* security, unsigned stackSize, ThreadStartRoutine start, void* argument,
                           unsigned creationFlags, unsigned* threadId) {
  (void)security;
  (void)creationFlags;
  if (!start) return 0;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return 0;
  if (stackSize) {
    size_t bytes = stackSize;
    if (bytes < static_cast<size_t>(PTHREAD_STACK_MIN)) bytes = PTHREAD_STACK_MIN;
    pthread_attr_setstacksize(&attr, bytes);
  }
  ThreadStart s{start, argument, PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, false, 0};
  pthread_t thread;
  const int r = pthread_create(&thread, &attr, threadTrampoline, &s);
  pthread_attr_destroy(&attr);
  if (r != 0) return 0;
  pthread_mutex_lock(&s.lock);
  while (!s.idKnown) pthread_cond_wait(&s.started, &s.lock);
  pthread_mutex_unlock(&s.lock);
  pthread_cond_destroy(&s.started);
  pthread_mutex_destroy(&s.lock);
  if (threadId) *threadId = s.id;
  return static_cast<std::uintptr_t>(thread);
}

}  // namespace KUtils
