#pragma once
// The worker-thread pool. Long-lived threads are created on demand, kept idle
// between jobs, reused, placed node by node on machines with several NUMA
// nodes, and ended only when the manager is terminated or destroyed.
#include "kutils/locks.h"
#include "kutils/numa.h"
#include "kutils/sequence.h"
#include "kutils/table.h"
#include "kutils/tls.h"

namespace KUtils {

class ProgressCallback;

// A procedure handed to one pool thread (runThread).
class ThreadProcedure {
 public:
  virtual void run(void* data) = 0;
  // A name for the thread that runs it, or null.
  virtual const char* getName() { return nullptr; }

 protected:
  ~ThreadProcedure() {}
};

// A job that setupThreads runs on n threads at once. Its result code is the
// abort word that every thread of a run reads (read it with
// interlockedLoad32); the progress offset is added to the threads' progress
// counters when progress is reported. Both are 0 when a run starts.
class MultiThreaded {
 public:
  MultiThreaded() : progressOffset(0), resultCode(0) {}
  virtual int run(int* abortWord, int* progressCounter, int threadIndex, int threadCount) = 0;
  virtual const char* getName() { return nullptr; }
  // Whether a share that its pool thread has not begun yet may run on the
  // thread that called setupThreads instead, with the same thread index
  // (getThreadIndex answers that index there while it runs). Only jobs whose
  // shares depend on nothing but their arguments say yes: a share then never
  // waits for a sleeping or descheduled thread to wake up.
  virtual bool sharesMayMove() const { return false; }

  int progressOffset;
  int resultCode;

 protected:
  ~MultiThreaded() {}
};

class ThreadManager {
 public:
  // Ends every pool thread. A thread that has not ended within 2000 ms is
  // reported and left to end by itself (it cannot safely be killed here);
  // force only skips the waiting caller's message handling.
  virtual void terminateThreads(int force) = 0;
  // Runs the job on threadCount pool threads (0: getNumProcessors) and
  // returns when all have finished, with the job's result code.
  virtual int setupThreads(int threadCount, MultiThreaded* job, ProgressCallback* progress, int reportProgress) = 0;
  virtual void setLowThreadPriority(int flag) = 0;
  // Hands the procedure to one pool thread and returns 0 at once (-1 when no
  // thread could be started).
  virtual int runThread(ThreadProcedure* procedure, void* data) = 0;
  // Stack size in bytes for threads created from now on (0: the default).
  virtual void setThreadOption(int stackSize) = 0;
  // The calling pool thread's index in its current or last job; -1 for a
  // thread that is not a pool thread of this manager.
  virtual int getThreadIndex() = 0;

 protected:
  // Deleted only through deleteThreadManager, which knows the concrete type.
  ~ThreadManager() {}
};

struct PoolThread;
struct CompletionCounter;

class WinThreadManager final : public ThreadManager {
 public:
  WinThreadManager();
  ~WinThreadManager();
  WinThreadManager(const WinThreadManager&) = delete;
  WinThreadManager& operator=(const WinThreadManager&) = delete;

  void terminateThreads(int force) override;
  int setupThreads(int threadCount, MultiThreaded* job, ProgressCallback* progress, int reportProgress) override;
  void setLowThreadPriority(int flag) override;
  int runThread(ThreadProcedure* procedure, void* data) override;
  void setThreadOption(int stackSize) override;
  int getThreadIndex() override;

  void bindAffinityFunctions();
  int buildNodeTable();

  // Diagnostics.
  int getPoolThreadCount();
  int getIdleThreadCount();
  int getNodeCount() const { return nodeCount; }
  int getNonEmptyNodeCount() const { return nonEmptyNodes; }
  int getTotalProcessors() const { return totalProcessors; }
  const Table<NumaNodeInfo>& getNodeTable() const { return nodes; }
  bool isPlacementBound() const { return boundNodeRecords || boundGroupAffinity || boundNodeQueries; }

 private:
  PoolThread* acquireThread(ProgressCallback* progress);
  PoolThread* createThread();
  static void* threadProc(void* arg);
  void assignPriority(PoolThread* t);

  // Topology: which optional queries are bound, and the node table.
  ProcessorTopology* topology;
  bool boundNodeRecords;
  bool boundGroupAffinity;
  bool boundNodeQueries;
  Table<NumaNodeInfo> nodes;
  int nonEmptyNodes;
  int totalProcessors;
  int nodeCount;

  Sequence<PoolThread*> threads;
  Sequence<CompletionCounter> counters;
  SimpleCriticalSection managerLock;
  int lowPriority;
  int stackSize;
  TlsSlot tls;
  int baseNice;
};

// Creates a pool; null when it cannot be allocated.
ThreadManager* newThreadManager();
// Destroys a pool made by newThreadManager; null is ignored.
void deleteThreadManager(ThreadManager* manager);

}  // namespace KUtils
