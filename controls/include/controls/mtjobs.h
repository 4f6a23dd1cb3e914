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
//
// A job's thread that has just finished a pass watches for the next one a
// short while before it sleeps, and a controlling thread that waits for its
// jobs watches them as long before it sleeps: on a virtual machine a
// sleeping processor takes tens of microseconds to wake, and a runner
// whose passes follow one another (the phases of one build, or builds in a
// row) would pay that at every pass. A runner may also let the controlling
// thread run one job of each pass itself (callerRunsAJob).
#include <atomic>
#include <cstdint>
#include <exception>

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

  // A claimed pass (MTJobs::runClaimed): started as the pass begins; the
  // job's thread enters it or, once the controlling thread has closed the
  // pass without it, marks it skipped.
  enum ClaimState : int { claimStarted, claimEntered, claimClosed, claimSkipped };
  std::atomic<int> claim{claimStarted};
  // True when the thread is to run the pass (entered), false when it was
  // closed without it.
  bool enterClaimed();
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
  // A pass whose jobs claim pieces of one pool of work until none is left,
  // so that any of them finishes it alone. The calling thread runs one job
  // itself (whatever callerRunsAJob says); the pass ends once that job has
  // returned and every job whose thread had begun the pass by then has
  // finished it. A job whose thread has not begun by then leaves the pass
  // out, so a pass is never held up by a thread slow to wake. Not for jobs
  // that meet at the barrier or take turns, nor for work split by job.
  // Without a thread manager it is run.
  void runClaimed(int passValue, KUtils::ProgressCallback* progress);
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

  // How long a job's thread watches for the next pass, and the controlling
  // thread for its jobs' ends, before each sleeps: about what a wake costs
  // here, so that a runner left idle spends little more than that.
  static constexpr long stayAwakeNanoseconds = 50000;

  // When set, run and runFunction start every job but the last in list
  // order (index 0), then run that one on the calling thread, whose work
  // then starts without waiting for a wake. Only for runners whose jobs do
  // not care which thread runs them (no thread-local state, no
  // getThreadIndex) and that show no progress: a caller busy with a job
  // refreshes none.
  bool callerRunsAJob = false;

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
  friend class Job;
  void startPass(KUtils::ProgressCallback* p);
  // Starts the pass's jobs; returns the one the caller is to run (null when
  // none).
  Job* startJobs();
  // The caller's own job, if any, then the wait for the others.
  void finishPass(Job* own);
  // Runs the caller's job (a function's or execute); what it throws is
  // rethrown once the other jobs are done.
  std::exception_ptr runOwn(Job* own);
  // Closes a claimed pass: every job but the caller's has either not woken
  // for it, or finished it, or seen it closed.
  void closeClaimed(Job* own);
  // The pass that runs is claimed: jobs enter it through enterClaimed.
  // Written only while no job's thread looks at it (between passes).
  bool claimedPass_ = false;
  bool waitAbortable(Event& e);
};

// The process-wide stack of thread managers for runners made without one.
void setGlobalThreadManager(KUtils::ThreadManager* manager);
KUtils::ThreadManager* getGlobalThreadManager();
void releaseGlobalThreadManager();
// Runners alive (for diagnostics).
int liveRunnerCount();
