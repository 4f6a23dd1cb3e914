#include "controls/mtjobs.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <sched.h>
#include <thread>

#include "controls/debuglog.h"
#include "kutils/cpupause.h"
#include "kutils/debugoutput.h"
#include "kutils/numa.h"
#include "kutils/progress.h"

namespace {

iArray<KUtils::ThreadManager*, int, 0>* threadManagerStack = nullptr;
iArray<MTJobs*, int, 0>* runnerList = nullptr;

// Runners are made and ended on worker threads too (a job may run a runner
// of its own), so the global stack and list are shared across threads.
std::mutex& globalsLock() {
  static std::mutex lock;
  return lock;
}

// Takes the event's signal if it comes before `until`, watching between
// pauses; false when it did not. The clock is read only every few pauses:
// a pause lasts tens of nanoseconds. Every ten microseconds or so the
// watcher offers its processor to any thread waiting for one: on a machine
// with more threads to run than processors a watch would otherwise hold
// back the very jobs it waits for (and the machine's other work); with none
// waiting the offer returns at once.
bool watchUntil(Event& e, std::chrono::steady_clock::time_point until) {
  for (unsigned round = 1;; round++) {
    for (int i = 0; i < 32; i++) {
      if (e.wait(0)) return true;
      KUtils::cpuPause();
    }
    if (std::chrono::steady_clock::now() >= until) return e.wait(0);
    if (round % 8 == 0) sched_yield();
  }
}

std::chrono::steady_clock::time_point stayAwakeUntil() {
  return std::chrono::steady_clock::now() + std::chrono::nanoseconds(MTJobs::stayAwakeNanoseconds);
}

}  // namespace

void setGlobalThreadManager(KUtils::ThreadManager* manager) {
  std::lock_guard<std::mutex> hold(globalsLock());
  if (!threadManagerStack) threadManagerStack = new iArray<KUtils::ThreadManager*, int, 0>(0, 4);
  threadManagerStack->append(manager);
}

KUtils::ThreadManager* getGlobalThreadManager() {
  std::lock_guard<std::mutex> hold(globalsLock());
  if (!threadManagerStack || threadManagerStack->count == 0) return nullptr;
  return (*threadManagerStack)[threadManagerStack->count - 1];
}

void releaseGlobalThreadManager() {
  std::lock_guard<std::mutex> hold(globalsLock());
  if (!threadManagerStack) return;
  if (threadManagerStack->count > 0) threadManagerStack->setCount(threadManagerStack->count - 1);
  if (threadManagerStack->count == 0) {
    delete threadManagerStack;
    threadManagerStack = nullptr;
  }
}

int liveRunnerCount() {
  std::lock_guard<std::mutex> hold(globalsLock());
  return runnerList ? runnerList->count : 0;
}

// --- Job -------------------------------------------------------------------

Job::Job() = default;

// The name the owner gave when it made its jobs: the pool asks from its own
// thread, while the owner may already be on its way out.
const char* Job::getName() { return owner ? owner->name : "MTJobWithoutOwner"; }

// An idle job sleeps until its start signal: the destructor stops it by the
// stop signal followed by a start, so no job wakes to look for either. A job
// that has just run a pass watches for the next start a while first.
void Job::run(void*) {
  bool ranOne = false;
  for (;;) {
    if (!ranOne || !watchUntil(startEvent, stayAwakeUntil())) startEvent.wait();
    ranOne = true;
    if (stopEvent.wait(0)) break;
    // A claimed pass closed before this thread began it: nothing more of
    // this pass is touched, not even the done signal.
    if (owner && owner->claimedPass_ && !enterClaimed()) continue;
    if (owner) {
      if (owner->functionData)
        owner->function(owner->functionData, this);
      else
        owner->execute(this);
    }
    if (synchronized) {
      // The pass is over for this job only here, past its last look at
      // the job's fields: the controlling thread waits for this mark. The
      // runner is still there for the wake-up after it: it is destroyed
      // only after this thread has left the loop.
      MTJobs* runner = owner;
      if (runner && runner->getThreadManager()) {
        finished.store(2);
        runner->serviceEvent.set();
      } else if (runner) {
        runner->serviceRequest(this);
      }
    } else {
      doneEvent.set();
    }
  }
  // Nothing of the job is touched after this signal: the destructor may
  // free it as soon as it sees it.
  exitedEvent.set();
}

Job::~Job() {
  delete next;
  next = nullptr;
  if (owner && owner->getThreadManager()) {
    stopEvent.set();
    startEvent.set();
    if (!exitedEvent.wait(100)) {
      logPrintf("#job of %s did not exit properly\n", owner->name);
      // The thread still runs this job: it is freed only once it has left.
      exitedEvent.wait();
    }
  }
  turnEvent.close();
  exitedEvent.close();
  stopEvent.close();
  doneEvent.close();
  startEvent.close();
}

// No done signal is left from an earlier pass: it resets itself as the
// controlling thread takes it, and every pass takes each one it was given.
bool Job::enterClaimed() {
  int expected = claimStarted;
  if (claim.compare_exchange_strong(expected, claimEntered)) return true;
  // Closed: the controlling thread waits for this mark before it goes on.
  claim.store(claimSkipped);
  return false;
}

// The turn is set before the next job's signal, and the signal stays until
// that job takes it, so a turn that comes between the job's look and its
// sleep wakes it at once. A stale signal (its turn came while it looked)
// only makes it look again.
bool Job::waitTurn() {
  if (!owner) return false;
  while (owner->turn.load() != index) {
    if (stopEvent.wait(0) || owner->isAborted()) return true;
    turnEvent.wait(10);
  }
  return false;
}

void Job::passTurn() {
  if (!owner) return;
  if (owner->turn.fetch_add(1) + 1 == owner->jobCount) owner->turn.store(0);
  // Only the job that holds the turn passes it, so the next is after.
  if (after) after->turnEvent.set();
}

// --- MTJobs ----------------------------------------------------------------

MTJobs::MTJobs(KUtils::ThreadManager* manager) : threadManager(manager) {
  std::lock_guard<std::mutex> hold(globalsLock());
  if (!runnerList) runnerList = new iArray<MTJobs*, int, 0>(0, 4);
  runnerList->append(this);
}

MTJobs::~MTJobs() {
  deleteJobs();
  std::lock_guard<std::mutex> hold(globalsLock());
  if (runnerList) {
    const int at = runnerList->find(this);
    if (at >= 0) runnerList->removeAt(at, 1, true);
    if (runnerList->count == 0) {
      delete runnerList;
      runnerList = nullptr;
    }
  }
  serviceEvent.close();
  barrierLeaveEvent.close();
  barrierEnterEvent.close();
}

void MTJobs::execute(Job*) {}
const char* MTJobs::getName() { return "MTJob"; }
bool MTJobs::isAborted() { return progress && progress->getAbort() != 0; }
Job* MTJobs::newJob() { return new Job(); }
void MTJobs::serviceRequest(Job*) {}
int MTJobs::getDefaultThreadCount() { return KUtils::getNumProcessors(); }

void MTJobs::deleteJobs() {
  delete jobs;
  jobs = nullptr;
  jobCount = 0;
  threadManager = nullptr;
}

void MTJobs::createJobs(int threads) {
  if (jobs) return;
  if (!threadManager) threadManager = getGlobalThreadManager();
  name = getName();
  if (threadManager) {
    threadManager->setLowThreadPriority(1);
    if (threads == -1) threads = getDefaultThreadCount();
  } else {
    KUtils::debugPrintf("Using MTJobs without a thread manager. The code will run in single threaded mode\n");
    KUtils::debugPrintf("Please check the %s implementation.\n", name);
    if (threads != -1)
      KUtils::debugPrintf(
          "Using MTJobs without threadmanager with 'threads' != -1!When the thread manager is missing 'threads' "
          "value is FORCED to 1.This may BREAK YOUR code!\n");
    threads = 1;
  }
  jobCount = threads;
  if (jobCount < 1) {
    jobCount = 0;
    return;
  }
  for (int i = 0; i < jobCount; i++) {
    Job* job = newJob();
    job->owner = this;
    job->index = i;
    job->next = jobs;
    if (jobs) jobs->after = job;
    jobs = job;
    if (threadManager && threadManager->runThread(job, nullptr) != 0) {
      // No thread for this job: it has never run, so it must not be waited
      // for; the runner goes on without it.
      jobs = job->next;
      if (jobs) jobs->after = nullptr;
      job->next = nullptr;
      job->owner = nullptr;
      delete job;
      jobCount = i;
      break;
    }
  }
  // The turn goes round: the last job's next is the first.
  Job* first = jobs;
  while (first && first->next) first = first->next;
  if (jobs) jobs->after = first;
}

void MTJobs::splitRange(std::uint64_t total) {
  std::uint64_t start = 0;
  int k = 1;
  for (Job* j = jobs; j; j = j->next, k++) {
    j->rangeStart = start;
    j->rangeEnd = k == jobCount ? total : total * static_cast<std::uint64_t>(k) / static_cast<std::uint64_t>(jobCount);
    j->rangeSize = j->rangeEnd - j->rangeStart;
    start = j->rangeEnd;
  }
}

void MTJobs::startPass(KUtils::ProgressCallback* p) {
  progress = p;
  turn.store(0);
  for (Job* j = jobs; j; j = j->next) j->turnEvent.reset();
  doneCount.store(0);
  // A barrier that an aborted pass left behind starts clean.
  barrierCount.store(0);
  barrierEnterEvent.reset();
  barrierLeaveEvent.reset();
}

void MTJobs::run(int passValue, KUtils::ProgressCallback* p) {
  startPass(p);
  functionData = nullptr;
  function = nullptr;
  for (Job* j = jobs; j; j = j->next) {
    j->passValue = passValue;
    j->synchronized = false;
  }
  if (!threadManager) {
    for (Job* j = jobs; j; j = j->next) execute(j);
    return;
  }
  finishPass(startJobs());
}

void MTJobs::runFunction(void* data, Function f, KUtils::ProgressCallback* p) {
  if (!data || !f) return;
  startPass(p);
  functionData = data;
  function = f;
  for (Job* j = jobs; j; j = j->next) j->synchronized = false;
  if (threadManager) {
    finishPass(startJobs());
  } else {
    for (Job* j = jobs; j; j = j->next) f(data, j);
  }
  functionData = nullptr;
  function = nullptr;
}

Job* MTJobs::startJobs() {
  Job* own = nullptr;
  for (Job* j = jobs; j; j = j->next) {
    j->doneEvent.reset();
    if (callerRunsAJob && !j->next)
      own = j;
    else
      j->startEvent.set();
  }
  return own;
}

// The other jobs use the runner until they are done, so whatever the own
// job throws waits for them before it leaves.
std::exception_ptr MTJobs::runOwn(Job* own) {
  try {
    if (functionData)
      function(functionData, own);
    else
      execute(own);
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

void MTJobs::finishPass(Job* own) {
  std::exception_ptr failure;
  if (own) {
    failure = runOwn(own);
    own->doneEvent.set();
  }
  waitForJobs();
  if (failure) std::rethrow_exception(failure);
}

void MTJobs::runClaimed(int passValue, KUtils::ProgressCallback* p) {
  if (!threadManager || !jobs) {
    run(passValue, p);
    return;
  }
  startPass(p);
  functionData = nullptr;
  function = nullptr;
  // Each job is started as soon as its own fields are set: a job's thread
  // reads only its own job and the runner, and every field of a job lies on
  // another processor's cache lines, so a separate loop of signals after
  // the loop of fields held the first job back by all the others' misses.
  // The claim is published by the start signal, which the job's thread
  // takes before it looks: a plain store, so that its miss overlaps the
  // signal's instead of being waited for first.
  claimedPass_ = true;
  Job* own = jobs;
  for (Job* j = jobs; j; j = j->next) {
    j->passValue = passValue;
    j->synchronized = false;
    j->claim.store(Job::claimStarted, std::memory_order_release);
    if (!j->next)
      own = j;
    else
      j->startEvent.set();
  }
  const std::exception_ptr failure = runOwn(own);
  closeClaimed(own);
  claimedPass_ = false;
  if (failure) std::rethrow_exception(failure);
}

// For each job: a start signal still there is taken back (its thread never
// woke for the pass, and no stale signal is left for a later one); a thread
// that took it but has not entered is shut out and waited for until it
// has seen so (it is awake: a moment); one that entered is waited for.
// After this no job's thread is between its wake and its look at the pass,
// so the next pass of any kind starts clean.
void MTJobs::closeClaimed(Job* own) {
  const auto until = stayAwakeUntil();
  for (Job* j = jobs; j; j = j->next) {
    if (j == own || j->startEvent.wait(0)) continue;
    int expected = Job::claimStarted;
    if (j->claim.compare_exchange_strong(expected, Job::claimClosed)) {
      for (int k = 0; j->claim.load() != Job::claimSkipped; k++) {
        KUtils::cpuPause();
        if (k >= 1024) std::this_thread::yield();
      }
      continue;
    }
    if (!watchUntil(j->doneEvent, until)) j->doneEvent.wait();
  }
}

// Without progress to refresh the controlling thread watches its jobs a
// while, then sleeps until each is done; with it, it wakes every 10 ms to
// show the count.
void MTJobs::waitForJobs() {
  const auto until = stayAwakeUntil();
  for (Job* j = jobs; j; j = j->next) {
    if (!progress) {
      if (!watchUntil(j->doneEvent, until)) j->doneEvent.wait();
      continue;
    }
    while (!j->doneEvent.wait(10)) {
      progress->setProgress(doneCount.load());
      progress->update();
    }
  }
}

void MTJobs::runSynchronized(int passValue, KUtils::ProgressCallback* p) {
  startPass(p);
  functionData = nullptr;
  function = nullptr;
  for (Job* j = jobs; j; j = j->next) {
    j->requested.store(0);
    j->finished.store(0);
  }
  for (Job* j = jobs; j; j = j->next) {
    j->passValue = passValue;
    j->synchronized = true;
    if (j->owner != this) j->owner = this;
    if (threadManager) {
      j->startEvent.set();
    } else {
      execute(j);
      serviceRequest(j);
    }
  }
  if (!threadManager) return;
  // Sleeps until a job asks or leaves: every request and every departure
  // signals the event after its mark, and the event keeps a signal that
  // comes while the jobs are being looked at, so none is missed.
  for (;;) {
    bool all = true;
    for (Job* j = jobs; j; j = j->next) {
      if (j->requested.load()) {
        serviceRequest(j);
        j->requested.store(0);
        j->startEvent.set();
      }
      if (j->finished.load() != 2) all = false;
    }
    if (all) break;
    serviceEvent.wait();
  }
  for (Job* j = jobs; j; j = j->next) j->synchronized = false;
}

void MTJobs::requestService(Job* job, bool isFinished) {
  if (!threadManager) {
    serviceRequest(job);
    return;
  }
  if (isFinished) {
    job->finished.store(1);
    return;
  }
  job->startEvent.reset();
  job->requested.store(1);
  serviceEvent.set();
  job->startEvent.wait();
}

// Waits for a barrier event, giving up when the work is aborted meanwhile
// (the other jobs may then never arrive).
bool MTJobs::waitAbortable(Event& e) {
  while (!e.wait(10))
    if (isAborted()) return false;
  return true;
}

bool MTJobs::barrier() {
  if (isAborted()) return true;
  if (barrierCount.fetch_add(1) + 1 == jobCount) {
    barrierLeaveEvent.reset();
    barrierEnterEvent.set();
  }
  if (isAborted()) return true;
  if (!waitAbortable(barrierEnterEvent) || isAborted()) return true;
  if (barrierCount.fetch_sub(1) - 1 == 0) {
    barrierEnterEvent.reset();
    barrierLeaveEvent.set();
  }
  if (isAborted()) return true;
  if (!waitAbortable(barrierLeaveEvent)) return true;
  return isAborted();
}
