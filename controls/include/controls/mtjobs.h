#pragma once
// MTJobs runs one piece of work in parallel on a fixed set of jobs, one job
// per thread of the worker pool. A runner creates its jobs once; each job
// keeps its pool thread for the runner's whole life and sleeps between
// passes. The controlling thread starts a pass and waits for every job;
// jobs can meet at a barrier, take turns in index order, or (synchronised
// mode) ask the controlling thread to do work for them. Without a thread
// manager the runner falls back to one job run on the calling thread.
//
// A job is never freed while its thread may still run it, and synchronised
// passes work for any number of jobs.
#include <atomic>
#include <cstdint>

#include "controls/iarray.h"
#include "kutils/events.h"
#include "kutils/threadmanager.h"

namespace KUtils {
class ProgressCallback;
}
class MTJobs;

class Job : public KUtils::ThreadProcedure {
 public:
  Job();
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  // The thread loop.
  void run(void* data) override;
  // The owner's name, or "MTJobWithoutOwner".
  const char* getName() override;
  // Destroys `next` first, stops the job's thread and waits for it.
  virtual ~Job();

  // Waits until it is this job's turn, asleep (it looks at the stop signal
  // and the abort every 10 ms); true when the job must stop instead.
  bool waitTurn();
  // Gives the turn to the next index (after the last, back to 0) and wakes
  // that job.
  void passTurn();

  std::uint64_t rangeStart = 0, rangeSize = 1, rangeEnd = 0;
  int passValue = 0;
  int index = 0;
  MTJobs* owner = nullptr;
  Job* next = nullptr;
  // The job of the next index (the last job's is the first one's): the one
  // passTurn wakes.
  Job* after = nullptr;
  bool synchronized = false;
  Event startEvent{0};
  Event doneEvent{0};
  Event stopEvent{0};
  Event exitedEvent{0};
  // Set as the turn comes to this job (auto-reset).
  Event turnEvent{0};

  // Synchronised mode: set by the job, cleared by the controlling thread.
  // finished is 1 once the job said so, 2 once its thread left the pass.
  std::atomic<int> requested{0};
  std::atomic<int> finished{0};
};

class MTJobs {
 public:
  explicit MTJobs(KUtils::ThreadManager* threadManager = nullptr);
  MTJobs(const MTJobs&) = delete;
  MTJobs& operator=(const MTJobs&) = delete;
  virtual ~MTJobs();

  // The work of one job in one pass.
  virtual void execute(Job* job);
  virtual const char* getName();
  virtual bool isAborted();
  virtual Job* newJob();
  // Work a synchronised job needs done on the controlling thread.
  virtual void serviceRequest(Job* job);
  virtual int getDefaultThreadCount();

  // -1: the default count. Does nothing when the runner has jobs.
  void createJobs(int threads);
  void deleteJobs();
  // Divides [0, total) among the jobs; the head job (highest index) gets
  // the lowest share and the last job in list order ends at total.
  void splitRange(std::uint64_t total);
  void run(int passValue, KUtils::ProgressCallback* progress);
  using Function = void (*)(void* data, Job* job);
  // data must not be null (it selects function mode).
  void runFunction(void* data, Function function, KUtils::ProgressCallback* progress);
  void runSynchronized(int passValue, KUtils::ProgressCallback* progress);
  void waitForJobs();
  // From a job's execute in synchronised mode.
  void requestService(Job* job, bool finished);
  // Every job of a pass calls it; true when the work is aborted.
  bool barrier();
  KUtils::ThreadManager* getThreadManager() const { return threadManager; }

  std::atomic<int> barrierCount{0};
  Event barrierEnterEvent{1};
  Event barrierLeaveEvent{1};
  std::atomic<int> doneCount{0};
  int jobCount = 0;
  Function function = nullptr;
  void* functionData = nullptr;
  KUtils::ProgressCallback* progress = nullptr;
  const char* name = "";
  Job* jobs = nullptr;
  std::atomic<int> turn{0};
  KUtils::ThreadManager* threadManager = nullptr;
  // Signalled by a synchronised job after it asked for service or left its
  // pass: the controlling thread sleeps on it between its looks at the jobs.
  Event serviceEvent{0};

 private:
  void startPass(KUtils::ProgressCallback* p);
  bool waitAbortable(Event& e);
};

// The process-wide stack of thread managers for runners made without one.
void setGlobalThreadManager(KUtils::ThreadManager* manager);
KUtils::ThreadManager* getGlobalThreadManager();
void releaseGlobalThreadManager();
// Runners alive (for diagnostics).
int liveRunnerCount();
