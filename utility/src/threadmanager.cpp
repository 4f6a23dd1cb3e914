#include "kutils/threadmanager.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <new>

#include "kutils/atomics.h"
#include "kutils/bytealloc.h"
#include "kutils/debugoutput.h"
#include "kutils/events.h"
#include "kutils/progress.h"
#include "kutils/threadname.h"

namespace KUtils {

namespace {

enum ThreadState { stateIdle = 0, stateRunning = 1, stateEnded = 2, stateReserved = 3, stateCreating = 4 };
enum Command { commandRunJob = 4096, commandEnd = 4097, commandRunProcedure = 4098 };

void sleepMs(int ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

struct CommandNode {
  int code = 0;
  CommandNode* next = nullptr;
};

// First-in first-out commands of one pool thread; nodes are recycled through
// a free list, so posting allocates nothing once the thread is warm.
class CommandList {
 public:
  CommandList() : nodes(100) {}
  void push(int code) {
    CommandNode* n = freeList;
    if (n)
      freeList = n->next;
    else
      n = nodes.newElement();
    n->code = code;
    n->next = nullptr;
    if (tail)
      tail->next = n;
    else
      first = n;
    tail = n;
    ++count;
  }
  bool pop(int* code) {
    CommandNode* n = first;
    if (!n) return false;
    first = n->next;
    if (!first) tail = nullptr;
    n->next = freeList;
    freeList = n;
    --count;
    *code = n->code;
    return true;
  }
  // Takes back the first command when it has this code and was not taken yet.
  bool retract(int code) {
    if (!first || first->code != code) return false;
    int taken = 0;
    return pop(&taken);
  }

 private:
  CommandNode* first = nullptr;
  CommandNode* tail = nullptr;
  CommandNode* freeList = nullptr;
  int count = 0;
  Sequence<CommandNode> nodes;
};

// A share of a movable job that the calling thread runs in place of the
// pool thread it was given: getThreadIndex answers the share's index on the
// calling thread meanwhile.
struct GuestShare {
  const WinThreadManager* manager = nullptr;
  int index = -1;
};
thread_local GuestShare guestShare;

// Who runs the share posted to a thread: nobody yet, the thread itself, or
// the calling thread, which took it before the thread woke.
enum ShareClaim { shareOpen = 0, shareByThread = 1, shareByCaller = 2 };

}  // namespace

struct CompletionCounter {
  std::int32_t count = 0;
  Event* event = nullptr;  // manual-reset, made on first use
  int inUse = 0;
};

struct alignas(128) PoolThread {
  MultiThreaded* job = nullptr;
  int* abortWord = nullptr;
  int progress = 0;
  int threadIndex = 0;
  // The state on a line of its own: the thread writes its progress counter
  // after every index of a loop, and a caller looking for an idle thread
  // reads the states of all busy ones.
  alignas(64) InterlockedCounter state;
  pthread_t handle{};
  bool started = false;
  CompletionCounter* counter = nullptr;
  int threadCount = 0;
  WinThreadManager* manager = nullptr;
  ThreadProcedure* procedure = nullptr;
  void* data = nullptr;
  CommandList commands;
  Event wake{0};
  CriticalSection lock;
  InterlockedCounter references;
  // Who runs the share of the current job (ShareClaim).
  std::int32_t shareClaim = shareOpen;
  // Wanted and applied scheduling priority (0 normal, -1 below normal);
  // a thread can only set its own, so it applies it when it takes a command.
  int priority = 0;
  int appliedPriority = 0;
  int baseNice = 0;

  void post(int code) {
    lock.enter();
    commands.push(code);
    lock.leave();
    wake.set();
  }

  void release() {
    if (references.decrement() == 0) {
      this->~PoolThread();
      alignedFree(this);
    }
  }

  void applyPriority() {
    if (priority == appliedPriority) return;
    appliedPriority = priority;
    // Going back up needs a privilege on this system; without it the thread
    // keeps the lower priority.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), baseNice + (priority < 0 ? 1 : 0));
  }
};

// ---------------------------------------------------------------------------

WinThreadManager::WinThreadManager()
    : topology(nullptr), boundNodeRecords(false), boundGroupAffinity(false), boundNodeQueries(false), nodes(100),
      nonEmptyNodes(0), totalProcessors(0), nodeCount(-1), threads(10), counters(10), lowPriority(0), stackSize(0),
      baseNice(0) {
  debugPrintf("[WinThreadManager] Constructor.\n");
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, 0);
  baseNice = errno ? 0 : nice;
  bindAffinityFunctions();
}

WinThreadManager::~WinThreadManager() {
  debugPrintf("[WinThreadManager] Destructor.\n");
  terminateThreads(0);
}

void WinThreadManager::bindAffinityFunctions() {
  topology = getProcessorTopology();
  boundNodeRecords = boundGroupAffinity = boundNodeQueries = false;
  if (useThreadAffinity()) {
    boundNodeRecords = topology->hasNodeRecords();
    boundGroupAffinity = topology->hasGroupAffinity();
    boundNodeQueries = topology->hasNodeQueries();
  }
  nonEmptyNodes = 0;
  totalProcessors = 0;
  nodeCount = -1;
}

int WinThreadManager::buildNodeTable() {
  nodes.freeMem();
  nonEmptyNodes = 0;
  totalProcessors = 0;
  if (boundNodeRecords && boundGroupAffinity) {
    Table<NumaNodeRecord> records;
    if (topology->getNodeRecords(records)) {
      int running = 0;
      for (const NumaNodeRecord& r : records) {
        NumaNodeInfo& e = nodes.newElement();
        e.group = r.group;
        e.mask = r.mask;
        running += __builtin_popcountll(r.mask);
        e.runningCount = running;
        if (r.mask) ++nonEmptyNodes;
      }
      totalProcessors = running;
      return nodeCount = records.count();
    }
  }
  unsigned highest = 0;
  if (!boundNodeQueries || !topology->getHighestNodeNumber(&highest)) return nodeCount = 0;
  nodeCount = static_cast<int>(highest) + 1;
  std::uint64_t process = 0, system = 0;
  if (highest == 0 || !topology->getProcessAffinityMask(&process, &system)) return nodeCount;
  totalProcessors = __builtin_popcountll(process);
  int running = 0;
  for (int node = 0; node < nodeCount; ++node) {
    std::uint64_t mask = 0;
    if (!topology->getNodeProcessorMask(node, &mask)) {
      nodes.freeMem();
      nonEmptyNodes = 0;
      totalProcessors = 0;
      return nodeCount = 0;
    }
    mask &= process;
    running += __builtin_popcountll(mask);
    NumaNodeInfo& e = nodes.newElement();
    e.group = 0;
    e.mask = mask;
    e.runningCount = running;
    if (mask) ++nonEmptyNodes;
  }
  return nodeCount;
}

PoolThread* WinThreadManager::createThread() {
  void* block = alignedMalloc(sizeof(PoolThread));
  if (!block) return nullptr;
  PoolThread* t;
  try {
    t = new (block) PoolThread();
  } catch (...) {
    alignedFree(block);
    return nullptr;
  }
  t->manager = this;
  t->baseNice = baseNice;
  t->references.exchange(1);
  return t;
}

PoolThread* WinThreadManager::acquireThread(ProgressCallback* progress) {
  managerLock.enter();
  for (Sequence<PoolThread*>::Block* b = threads.getFirstBlock(); b; b = b->next) {
    for (int i = 0; i < b->used; ++i) {
      PoolThread* t = b->elements[i];
      // A busy thread's state is only read: an exchange would take the cache
      // line from the running thread, once for every thread taken after it.
      if (t->state.get() == stateIdle && t->state.compareExchange(stateReserved, stateIdle) == stateIdle) {
        managerLock.leave();
        return t;
      }
    }
  }
  PoolThread* t = createThread();
  if (!t) {
    managerLock.leave();
    debugPrintf("[WinThreadManager] Could not allocate a thread record\n");
    return nullptr;
  }
  try {
    *threads.newElement() = t;
  } catch (...) {
    managerLock.leave();
    t->release();
    throw;
  }
  t->state.exchange(stateCreating);
  managerLock.leave();

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stackSize > 0) {
    const long page = sysconf(_SC_PAGESIZE);
    long size = stackSize < PTHREAD_STACK_MIN ? PTHREAD_STACK_MIN : stackSize;
    size = (size + page - 1) / page * page;
    pthread_attr_setstacksize(&attr, static_cast<std::size_t>(size));
  }
  const int rc = pthread_create(&t->handle, &attr, &WinThreadManager::threadProc, t);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // The record stays in the list as an ended thread and is freed with it.
    debugPrintf("[WinThreadManager] Could not start a thread (error %i)\n", rc);
    t->state.exchange(stateEnded);
    return nullptr;
  }
  t->started = true;
  if (progress && progress->needsUpdates()) {
    while (t->state.get() == stateCreating) {
      progress->update();
      sleepMs(1);
    }
  }
  return t;
}

void* WinThreadManager::threadProc(void* arg) {
  PoolThread* t = static_cast<PoolThread*>(arg);
  t->references.increment();
  t->manager->tls.setValue(t);
  // Unless the share it was created for has already been run elsewhere and
  // the thread given back as idle.
  t->state.compareExchange(stateReserved, stateCreating);
  for (;;) {
    int code = 0;
    t->lock.enter();
    const bool have = t->commands.pop(&code);
    if (!have) t->wake.reset();
    t->lock.leave();
    if (!have) {
      t->wake.wait(waitInfinite);
      continue;
    }
    if (code == commandRunJob) {
      t->state.exchange(stateRunning);
      if (interlockedCompareExchange32(&t->shareClaim, shareByThread, shareOpen) != shareOpen) {
        // The calling thread runs this share and counts it.
        t->state.exchange(stateIdle);
        continue;
      }
      t->applyPriority();
      CompletionCounter* counter = t->counter;
      Event* done = counter->event;
      if (interlockedLoad32(t->abortWord) == 0) {
        if (const char* name = t->job->getName()) setThreadName(name);
        t->job->run(t->abortWord, &t->progress, t->threadIndex, t->threadCount);
      }
      if (interlockedDecrement32(&counter->count) == 0) done->set();
      t->state.exchange(stateIdle);
    } else if (code == commandRunProcedure) {
      t->state.exchange(stateRunning);
      t->applyPriority();
      if (const char* name = t->procedure->getName()) setThreadName(name);
      t->procedure->run(t->data);
      t->state.exchange(stateIdle);
    } else if (code == commandEnd) {
      debugPrintf("[WinThreadManager] Terminating thread %i\n", t->threadIndex);
      t->state.exchange(stateEnded);
      t->release();
      debugPrintf("[WinThreadManager] Thread is terminating\n");
      return nullptr;
    }
  }
}

void WinThreadManager::assignPriority(PoolThread* t) { t->priority = interlockedLoad32(&lowPriority) ? -1 : 0; }

int WinThreadManager::setupThreads(int threadCount, MultiThreaded* job, ProgressCallback* progress,
                                   int reportProgress) {
  if (!job) return 0;
  interlockedStore32(&job->resultCode, 0);
  job->progressOffset = 0;
  if (threadCount == 0) threadCount = getNumProcessors();
  if (threadCount < 0) return 0;
  if (progress) {
    progress->message(0, levelThreads, "Setting up %i thread(s)\n", threadCount);
    progress->threadsStarting();
  }

  managerLock.enter();
  if (nodeCount == -1) buildNodeTable();
  CompletionCounter* counter = nullptr;
  for (Sequence<CompletionCounter>::Block* b = counters.getFirstBlock(); b && !counter; b = b->next)
    for (int i = 0; i < b->used && !counter; ++i)
      if (!b->elements[i].inUse) counter = &b->elements[i];
  if (!counter) {
    try {
      counter = counters.newElement();
    } catch (...) {
      managerLock.leave();
      throw;
    }
  }
  counter->inUse = 1;
  if (!counter->event) counter->event = new Event(1);
  interlockedStore32(&counter->count, threadCount);
  counter->event->reset();
  managerLock.leave();

  // The calling thread would only wait, so where shares may move it runs
  // the last share itself, without a pool thread, and afterwards the shares
  // whose threads have not begun yet, latest posted first (those threads are
  // the least likely to be awake). A loop's shares draw from one counter, so
  // a thread that is slow to wake then holds nothing up. Not where a share's
  // thread must be placed on a node or run at low priority, nor while a
  // progress callback wants its updates, nor on a pool thread of this
  // manager (its own index must stay what it is).
  const bool callerJoins =
      job->sharesMayMove() && !progress && !interlockedLoad32(&lowPriority) && nonEmptyNodes <= 1 && !tls.getValue();
  const int posted = callerJoins ? threadCount - 1 : threadCount;

  // The threads of this call with their shares, for the progress sum and for
  // the shares the calling thread may take over.
  struct Share {
    PoolThread* thread;
    int index;
  };
  Table<Share> used(threadCount > 0 ? threadCount : 1);
  NumaPlacement placement(nodes, totalProcessors);
  for (int j = 0; j < posted; ++j) {
    PoolThread* t = acquireThread(progress);
    if (!t) {
      // A share without a thread counts as done; the others still run.
      if (interlockedDecrement32(&counter->count) == 0) counter->event->set();
      continue;
    }
    t->job = job;
    t->abortWord = &job->resultCode;
    __atomic_store_n(&t->progress, 0, __ATOMIC_RELAXED);
    t->counter = counter;
    t->threadCount = threadCount;
    t->threadIndex = j;
    t->procedure = nullptr;
    __atomic_store_n(&t->shareClaim, shareOpen, __ATOMIC_RELAXED);
    assignPriority(t);
    if (nonEmptyNodes > 1) {
      const NumaNodeInfo& node = nodes[placement.next()];
      if (boundGroupAffinity)
        topology->setThreadGroupAffinity(t->handle, node.group, node.mask);
      else
        topology->setThreadAffinityMask(t->handle, node.mask);
    }
    used.append(Share{t, j});
    t->post(commandRunJob);
  }

  if (callerJoins) {
    const GuestShare outer = guestShare;
    // As on a pool thread, an exception out of a share ends the process
    // instead of leaving this call while other shares still run.
    const auto runShare = [&](int index) noexcept {
      if (interlockedLoad32(&job->resultCode) == 0) {
        guestShare = GuestShare{this, index};
        int done = 0;
        job->run(&job->resultCode, &done, index, threadCount);
      }
      interlockedDecrement32(&counter->count);
    };
    if (threadCount > 0) runShare(threadCount - 1);
    for (int k = used.count() - 1; k >= 0; --k) {
      PoolThread* t = used[k].thread;
      if (interlockedCompareExchange32(&t->shareClaim, shareByCaller, shareOpen) != shareOpen) continue;
      // Not woken yet: take the command back, so that the thread is idle at
      // once for the next caller (it is not touched after that).
      t->lock.enter();
      const bool retracted = t->commands.retract(commandRunJob);
      t->lock.leave();
      if (retracted) t->state.exchange(stateIdle);
      runShare(used[k].index);
    }
    guestShare = outer;
  }

  while (interlockedLoad32(&counter->count) > 0) {
    if (counter->event->wait(200)) {
      // A signal left over from the record's previous job; only the count
      // tells that this job is done.
      if (interlockedLoad32(&counter->count) > 0) counter->event->reset();
      continue;
    }
    if (!progress) continue;
    if (progress->needsUpdates()) progress->update();
    if (reportProgress) {
      int sum = job->progressOffset;
      for (const Share& s : used) sum += __atomic_load_n(&s.thread->progress, __ATOMIC_RELAXED);
      progress->setProgress(sum);
    }
    if (const int abortCode = progress->getAbort()) interlockedStore32(&job->resultCode, abortCode);
  }

  managerLock.enter();
  counter->inUse = 0;
  managerLock.leave();
  if (progress) {
    progress->threadsFinished();
    progress->message(0, levelThreads, "Threads completed\n");
    if (progress->needsUpdates()) progress->update();
  }
  return interlockedLoad32(&job->resultCode);
}

// Every runner that starts its jobs sets it, from whichever thread it is on.
void WinThreadManager::setLowThreadPriority(int flag) { interlockedStore32(&lowPriority, flag); }

int WinThreadManager::runThread(ThreadProcedure* procedure, void* data) {
  if (!procedure) return -1;
  PoolThread* t = acquireThread(nullptr);
  if (!t) return -1;
  t->job = nullptr;
  t->abortWord = nullptr;
  t->counter = nullptr;
  t->threadIndex = 0;
  t->threadCount = 1;
  __atomic_store_n(&t->progress, 0, __ATOMIC_RELAXED);
  t->procedure = procedure;
  t->data = data;
  assignPriority(t);
  // Undo the node pinning of an earlier job.
  topology->resetThreadAffinity(t->handle);
  t->post(commandRunProcedure);
  return 0;
}

void WinThreadManager::setThreadOption(int size) { stackSize = size; }

int WinThreadManager::getThreadIndex() {
  if (PoolThread* t = static_cast<PoolThread*>(tls.getValue())) return t->threadIndex;
  return guestShare.manager == this ? guestShare.index : -1;
}

int WinThreadManager::getPoolThreadCount() {
  managerLock.enter();
  const int n = threads.getCount();
  managerLock.leave();
  return n;
}

int WinThreadManager::getIdleThreadCount() {
  managerLock.enter();
  int n = 0;
  for (Sequence<PoolThread*>::Block* b = threads.getFirstBlock(); b; b = b->next)
    for (int i = 0; i < b->used; ++i)
      if (b->elements[i]->state.get() == stateIdle) ++n;
  managerLock.leave();
  return n;
}

void WinThreadManager::terminateThreads(int /*force*/) {
  debugPrintf("[WinThreadManager] Terminating %i threads\n", threads.getCount());
  // Every thread is told first and they end together; each is then joined
  // by one deadline for them all.
  for (Sequence<PoolThread*>::Block* b = threads.getFirstBlock(); b; b = b->next)
    for (int i = 0; i < b->used; ++i)
      if (b->elements[i]->started) b->elements[i]->post(commandEnd);
  // (The real-time clock: the sanitizers know this join, not the one by
  // any clock.)
  timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += 2;
  for (Sequence<PoolThread*>::Block* b = threads.getFirstBlock(); b; b = b->next) {
    for (int i = 0; i < b->used; ++i) {
      PoolThread* t = b->elements[i];
      if (t->started) debugPrintf("[WinThreadManager] Waiting for KGL thread to finish...\n");
      if (t->started && pthread_timedjoin_np(t->handle, nullptr, &deadline) != 0) {
        // A thread cannot be killed safely here: it ends by itself when its
        // command returns, and frees its record then.
        debugPrintf("[WinThreadManager] Thread did not terminate for the timeout interval\n");
        pthread_detach(t->handle);
      }
      t->release();
    }
  }
  threads.freeAll();
  for (Sequence<CompletionCounter>::Block* b = counters.getFirstBlock(); b; b = b->next) {
    for (int i = 0; i < b->used; ++i) {
      delete b->elements[i].event;
      b->elements[i].event = nullptr;
    }
  }
  counters.freeAll();
  debugPrintf("[WinThreadManager] All threads terminated\n");
}

ThreadManager* newThreadManager() { return new (std::nothrow) WinThreadManager(); }

void deleteThreadManager(ThreadManager* manager) { delete static_cast<WinThreadManager*>(manager); }

}  // namespace KUtils
