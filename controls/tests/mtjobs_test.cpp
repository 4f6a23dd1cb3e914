// kalo-test: threads MTJobsRange MTJobsGlobal MTJobsPasses MTJobsSynchronized MTJobsLifetime MTJobsProgress MTJobsSleep
// MTJobsCaller MTJobsClaimed
#include "controls/mtjobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "controls/debuglog.h"
#include "kutils/debugoutput.h"
#include "kutils/messagesink.h"

namespace {

class Pool {
 public:
  Pool() : manager(KUtils::newThreadManager()) {}
  ~Pool() { KUtils::deleteThreadManager(manager); }
  KUtils::ThreadManager* manager;
};

// Abort asked through the progress object, counted refreshes.
class Progress final : public KUtils::MessageSink {
 public:
  int getAbort() override { return abort.load(); }
  void update() override { updates++; }
  void setProgress(int p) override { reported.store(p); }
  std::atomic<int> reported{-1};
  void received(int, const std::string&) override {}
  std::atomic<int> abort{0};
  std::atomic<int> updates{0};
};

class Summing : public MTJobs {
 public:
  using MTJobs::MTJobs;
  void execute(Job* job) override {
    std::uint64_t s = 0;
    for (std::uint64_t i = job->rangeStart; i < job->rangeEnd; i++) s += i * static_cast<std::uint64_t>(job->passValue);
    sum.fetch_add(s);
    calls.fetch_add(1);
  }
  std::atomic<std::uint64_t> sum{0};
  std::atomic<int> calls{0};
};

std::vector<Job*> jobsOf(MTJobs& r) {
  std::vector<Job*> v;
  for (Job* j = r.jobs; j; j = j->next) v.push_back(j);
  return v;
}

TEST(MTJobsRange, SplitsCoverTheTotal) {
  Pool pool;
  for (int n : {1, 4, 7}) {
    Summing r(pool.manager);
    r.splitRange(100);  // before the jobs: nothing to change
    r.createJobs(n);
    ASSERT_EQ(r.jobCount, n);
    r.createJobs(n + 3);  // a second call keeps the jobs
    ASSERT_EQ(r.jobCount, n);
    const auto jobs = jobsOf(r);
    ASSERT_EQ(static_cast<int>(jobs.size()), n);
    for (int k = 0; k < n; k++) EXPECT_EQ(jobs[static_cast<size_t>(k)]->index, n - 1 - k);
    for (std::uint64_t total : {0ull, 3ull, 4ull, 5ull, 100ull, 1ull << 40}) {
      r.splitRange(total);
      std::uint64_t at = 0;
      for (size_t k = 0; k < jobs.size(); k++) {
        const Job* j = jobs[k];
        EXPECT_EQ(j->rangeStart, at);
        EXPECT_EQ(j->rangeSize, j->rangeEnd - j->rangeStart);
        EXPECT_GE(j->rangeEnd, j->rangeStart);
        EXPECT_EQ(j->rangeEnd, total * (k + 1) / static_cast<std::uint64_t>(n));
        at = j->rangeEnd;
      }
      EXPECT_EQ(at, total) << n << " jobs, total " << total;
    }
  }
}

class DebugCapture {
 public:
  DebugCapture() {
    KUtils::setDebugOutputSink([](const char* t, void* c) { static_cast<DebugCapture*>(c)->lines.push_back(t); }, this);
  }
  ~DebugCapture() { KUtils::setDebugOutputSink(nullptr, nullptr); }
  std::vector<std::string> lines;
};

TEST(MTJobsFallback, NoThreadManagerRunsOneJobHere) {
  ASSERT_EQ(getGlobalThreadManager(), nullptr);
  for (int threads : {4, -1}) {
    DebugCapture capture;
    Summing r(nullptr);
    r.createJobs(threads);
    EXPECT_EQ(r.jobCount, 1);
    ASSERT_EQ(capture.lines.size(), threads == -1 ? 2u : 3u);
    EXPECT_EQ(capture.lines[0], "Using MTJobs without a thread manager. The code will run in single threaded mode\n");
    EXPECT_EQ(capture.lines[1], "Please check the MTJob implementation.\n");
    r.splitRange(10);
    r.run(2, nullptr);
    EXPECT_EQ(r.sum.load(), 90u);
    // One job: the barrier and the turn answer at once.
    EXPECT_FALSE(r.barrier());
    EXPECT_FALSE(r.jobs->waitTurn());
    r.jobs->passTurn();
    EXPECT_EQ(r.turn.load(), 0);
  }
  Summing none(nullptr);
  none.run(1, nullptr);  // no jobs: returns at once
  EXPECT_EQ(none.calls.load(), 0);
}

TEST(MTJobsGlobal, StackOfManagers) {
  Pool a, b;
  EXPECT_EQ(getGlobalThreadManager(), nullptr);
  setGlobalThreadManager(a.manager);
  setGlobalThreadManager(b.manager);
  EXPECT_EQ(getGlobalThreadManager(), b.manager);
  {
    Summing r(nullptr);
    r.createJobs(3);
    EXPECT_EQ(r.getThreadManager(), b.manager);
    r.splitRange(1000);
    r.run(1, nullptr);
    EXPECT_EQ(r.sum.load(), 999u * 1000u / 2);
  }
  releaseGlobalThreadManager();
  EXPECT_EQ(getGlobalThreadManager(), a.manager);
  releaseGlobalThreadManager();
  EXPECT_EQ(getGlobalThreadManager(), nullptr);
  releaseGlobalThreadManager();
  EXPECT_EQ(getGlobalThreadManager(), nullptr);
  EXPECT_EQ(liveRunnerCount(), 0);
}

// Jobs start runners of their own: runners are made and ended on many
// threads at once while the main thread pushes and pops managers, and none
// is lost from the count of live runners or counted twice.
TEST(MTJobsGlobal, RunnersMadeOnManyThreadsAtOnce) {
  Pool pool;
  std::atomic<int> wrong{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++)
    threads.emplace_back([&] {
      for (int k = 0; k < 300; k++) {
        Summing r(pool.manager);
        r.createJobs(1);
        r.splitRange(10);
        r.run(1, nullptr);
        if (r.sum.load() != 45u) wrong++;
        if (liveRunnerCount() < 1) wrong++;
      }
    });
  std::thread managers([&] {
    while (!stop) {
      setGlobalThreadManager(pool.manager);
      if (getGlobalThreadManager() == nullptr) wrong++;
      releaseGlobalThreadManager();
    }
  });
  for (auto& th : threads) th.join();
  stop = true;
  managers.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(liveRunnerCount(), 0);
  EXPECT_EQ(getGlobalThreadManager(), nullptr);
}

// Each job collects its share privately, meets the others at the barrier,
// then appends in index order by taking turns.
class Ordered : public MTJobs {
 public:
  using MTJobs::MTJobs;
  void execute(Job* job) override {
    std::vector<std::uint64_t> mine;
    for (std::uint64_t i = job->rangeStart; i < job->rangeEnd; i++) mine.push_back(i);
    // Late jobs first, so that arrival order is not index order.
    std::this_thread::sleep_for(std::chrono::microseconds(200 * (jobCount - job->index)));
    if (barrier()) return;
    if (job->waitTurn()) return;
    order.push_back(job->index);
    results.insert(results.end(), mine.begin(), mine.end());
    job->passTurn();
    if (barrier()) return;
    passed.fetch_add(1);
  }
  std::vector<int> order;
  std::vector<std::uint64_t> results;
  std::atomic<int> passed{0};
};

int manyJobs() { return std::max(40, 2 * static_cast<int>(std::thread::hardware_concurrency())); }

TEST(MTJobsPasses, RunAndRunFunctionWithOneFourAndManyJobs) {
  Pool pool;
  for (int n : {1, 4, manyJobs()}) {
    Summing r(pool.manager);
    r.createJobs(n);
    ASSERT_EQ(r.jobCount, n);
    r.splitRange(100000);
    for (int pass = 1; pass <= 3; pass++) {
      r.sum = 0;
      r.run(pass, nullptr);
      EXPECT_EQ(r.sum.load(), static_cast<std::uint64_t>(pass) * 99999ull * 100000ull / 2) << n;
    }
    EXPECT_EQ(r.calls.load(), 3 * n);
    std::atomic<int> seen{0};
    std::vector<std::atomic<int>> byIndex(static_cast<size_t>(n));
    struct Data {
      std::atomic<int>* seen;
      std::vector<std::atomic<int>>* byIndex;
    } data{&seen, &byIndex};
    r.runFunction(
        &data,
        [](void* d, Job* job) {
          auto* dd = static_cast<Data*>(d);
          dd->seen->fetch_add(1);
          (*dd->byIndex)[static_cast<size_t>(job->index)].fetch_add(1);
        },
        nullptr);
    EXPECT_EQ(seen.load(), n);
    for (auto& c : byIndex) EXPECT_EQ(c.load(), 1);
    // Back to execute after function mode.
    r.calls = 0;
    r.run(1, nullptr);
    EXPECT_EQ(r.calls.load(), n);
  }
}

TEST(MTJobsPasses, BarrierAndTurnsAppendInIndexOrder) {
  Pool pool;
  for (int n : {1, 4, manyJobs()}) {
    Ordered r(pool.manager);
    r.createJobs(n);
    r.splitRange(1000);
    for (int pass = 0; pass < 2; pass++) {
      r.order.clear();
      r.results.clear();
      r.passed = 0;
      r.run(0, nullptr);
      ASSERT_EQ(static_cast<int>(r.order.size()), n);
      for (int i = 0; i < n; i++) EXPECT_EQ(r.order[static_cast<size_t>(i)], i);
      // Index 0 holds the highest share, so index order is descending ranges.
      std::vector<std::uint64_t> want;
      const auto jobs = jobsOf(r);
      for (auto it = jobs.begin(); it != jobs.end(); ++it)
        for (std::uint64_t v = (*it)->rangeStart; v < (*it)->rangeEnd; v++) (void)v;
      for (int i = 0; i < n; i++) {
        const Job* j = jobs[static_cast<size_t>(n - 1 - i)];
        for (std::uint64_t v = j->rangeStart; v < j->rangeEnd; v++) want.push_back(v);
      }
      EXPECT_EQ(r.results, want);
      EXPECT_EQ(r.passed.load(), n);
    }
  }
}

TEST(MTJobsPasses, AbortReleasesBarrierAndTurns) {
  Pool pool;
  Progress progress;
  class Stuck : public MTJobs {
   public:
    using MTJobs::MTJobs;
    void execute(Job* job) override {
      // Job 0 aborts and leaves; the others wait at a barrier job 0 never
      // reaches, or for a turn that never comes.
      if (job->index == 0) {
        abortBy->abort = 1;
        return;
      }
      if (job->index % 2) {
        if (barrier()) released.fetch_add(1);
      } else {
        while (turn.load() == 0 && !isAborted()) std::this_thread::yield();
        turn.store(-5);
        if (job->waitTurn()) released.fetch_add(1);
      }
    }
    Progress* abortBy = nullptr;
    std::atomic<int> released{0};
  } r(pool.manager);
  r.abortBy = &progress;
  r.createJobs(5);
  r.run(0, &progress);
  EXPECT_EQ(r.released.load(), 4);
  EXPECT_TRUE(r.isAborted());
  // The next pass starts with a clean barrier.
  progress.abort = 0;
  Ordered o(pool.manager);
  o.createJobs(5);
  o.splitRange(10);
  o.run(0, &progress);
  EXPECT_EQ(o.passed.load(), 5);
}

// Every job asks the controlling thread for work a few times, then finishes.
class Serviced : public MTJobs {
 public:
  using MTJobs::MTJobs;
  void execute(Job* job) override {
    for (int k = 0; k < 3; k++) {
      requestService(job, false);
      got.fetch_add(1);
    }
    requestService(job, true);
  }
  void serviceRequest(Job*) override {
    services++;  // only ever on the controlling thread
    EXPECT_EQ(std::this_thread::get_id(), controller);
  }
  std::thread::id controller = std::this_thread::get_id();
  int services = 0;
  std::atomic<int> got{0};
};

TEST(MTJobsSynchronized, AnyNumberOfJobs) {
  Pool pool;
  for (int n : {1, 4, 33, manyJobs()}) {
    Serviced r(pool.manager);
    r.createJobs(n);
    r.runSynchronized(7, nullptr);
    EXPECT_EQ(r.services, 3 * n) << n;
    EXPECT_EQ(r.got.load(), 3 * n);
    for (Job* j = r.jobs; j; j = j->next) EXPECT_EQ(j->passValue, 7);
    // Synchronised and plain passes alternate on the same jobs.
    r.runSynchronized(8, nullptr);
    EXPECT_EQ(r.services, 6 * n);
  }
  Serviced alone(nullptr);
  alone.createJobs(-1);
  alone.runSynchronized(1, nullptr);
  EXPECT_EQ(alone.services, 3 + 1 + 1);  // three requests, the finish, and the pass's own
}

// Jobs that ask for service a number of times of their own (from none to
// seven, different in every pass), some pausing before they ask, on many
// threads and pass after pass: every request is served once, in each job's
// order, and every pass returns once all its jobs have left. An abort part
// way through ends the jobs early; the pass still returns with all of them
// gone and every request made served.
class Counted : public MTJobs {
 public:
  using MTJobs::MTJobs;
  static int wanted(int index, int pass) { return (index * 7 + pass * 3) % 8; }
  void execute(Job* job) override {
    const size_t i = static_cast<size_t>(job->index);
    for (int k = 0; k < wanted(job->index, job->passValue); k++) {
      if (isAborted()) break;
      if ((job->index + k) % 5 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      asked[i].fetch_add(1);
      requestService(job, false);
      // The service of this request ran before the job went on.
      EXPECT_EQ(served[i].load(), k + 1);
    }
    requestService(job, true);
  }
  void serviceRequest(Job* job) override {
    const size_t i = static_cast<size_t>(job->index);
    EXPECT_EQ(served[i].load() + 1, asked[i].load());
    served[i].fetch_add(1);
    if (++total == abortAfter && abortBy) abortBy->abort.store(1);
  }
  void reset(int n) {
    asked = std::vector<std::atomic<int>>(static_cast<size_t>(n));
    served = std::vector<std::atomic<int>>(static_cast<size_t>(n));
  }
  std::vector<std::atomic<int>> asked, served;
  int total = 0;
  int abortAfter = -1;
  Progress* abortBy = nullptr;
};

TEST(MTJobsSynchronized, TheControllerWakesForEveryRequestAndEveryJobsEnd) {
  Pool pool;
  const int n = manyJobs();
  Counted r(pool.manager);
  r.createJobs(n);
  ASSERT_EQ(r.jobCount, n);
  for (int pass = 0; pass < 40; pass++) {
    r.reset(n);
    r.runSynchronized(pass, nullptr);
    for (int i = 0; i < n; i++) {
      ASSERT_EQ(r.served[static_cast<size_t>(i)].load(), Counted::wanted(i, pass)) << "pass " << pass << " job " << i;
      ASSERT_EQ(r.asked[static_cast<size_t>(i)].load(), Counted::wanted(i, pass));
    }
    for (Job* j = r.jobs; j; j = j->next) ASSERT_EQ(j->finished.load(), 2) << pass;
  }
  Progress progress;
  for (int round = 0; round < 10; round++) {
    Counted a(pool.manager);
    a.createJobs(n);
    a.reset(n);
    progress.abort = 0;
    a.abortBy = &progress;
    a.abortAfter = 20 + round;
    a.runSynchronized(1, &progress);
    EXPECT_EQ(progress.abort.load(), 1);
    int asked = 0, full = 0;
    for (int i = 0; i < n; i++) {
      asked += a.asked[static_cast<size_t>(i)].load();
      full += Counted::wanted(i, 1);
      EXPECT_EQ(a.served[static_cast<size_t>(i)].load(), a.asked[static_cast<size_t>(i)].load()) << i;
    }
    EXPECT_EQ(a.total, asked);
    EXPECT_LT(asked, full);
    for (Job* j = a.jobs; j; j = j->next) EXPECT_EQ(j->finished.load(), 2);
  }
}

// A pool that starts its threads late: a job may be destroyed before its
// thread has even begun.
class LatePool final : public KUtils::ThreadManager {
 public:
  ~LatePool() {
    for (std::thread& t : threads) t.join();
  }
  void terminateThreads(int) override {}
  int setupThreads(int, KUtils::MultiThreaded*, KUtils::ProgressCallback*, int) override { return 0; }
  void setLowThreadPriority(int flag) override { low = flag; }
  int runThread(KUtils::ThreadProcedure* p, void* data) override {
    threads.emplace_back([p, data] {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      p->run(data);
    });
    return 0;
  }
  void setThreadOption(int) override {}
  int getThreadIndex() override { return -1; }
  std::vector<std::thread> threads;
  int low = 0;
};

TEST(MTJobsLifetime, JobOutlivesItsLateThread) {
  const std::string path = "/tmp/mtjobs_log_" + std::to_string(getpid()) + ".txt";
  setDebugLogPath(path.c_str(), 1);
  LatePool late;
  {
    Summing r(&late);
    r.createJobs(1);
    EXPECT_EQ(late.low, 1);
  }  // destroyed before its thread ran: reported, and waited for
  setDebugLogPath("", 0);
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "job of MTJob did not exit properly\n");
  std::remove(path.c_str());
}

// How often a thread of this process has gone to sleep so far: every wait
// that blocks is one, and so is every wake-up of a poll.
long sleepsOf(long tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
  const std::string key = "voluntary_ctxt_switches:";
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, key.size(), key) == 0) return std::stol(line.substr(key.size()));
  return -1;
}

long thisThread() { return static_cast<long>(syscall(SYS_gettid)); }

// Idle jobs and a controlling thread that has no progress to show sleep
// until there is work or the pass ends: a poll every few milliseconds would
// go to sleep hundreds of times in the 300 ms each side is watched here.
TEST(MTJobsSleep, IdleJobsAndAWaitingControllerSleepUntilWoken) {
  Pool pool;
  class Noting : public MTJobs {
   public:
    using MTJobs::MTJobs;
    void execute(Job* job) override {
      threads[static_cast<size_t>(job->index)] = thisThread();
      if (job->passValue) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    std::vector<long> threads = std::vector<long>(4, 0);
  } r(pool.manager);
  r.createJobs(4);
  ASSERT_EQ(r.jobCount, 4);
  r.run(0, nullptr);
  std::vector<long> before;
  for (long t : r.threads) {
    ASSERT_NE(t, 0);
    before.push_back(sleepsOf(t));
    ASSERT_GE(before.back(), 0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (size_t i = 0; i < before.size(); i++) EXPECT_LE(sleepsOf(r.threads[i]) - before[i], 3) << "job " << i;
  // One job's pass lasts 300 ms; the controlling thread waits for it.
  Noting one(pool.manager);
  one.createJobs(1);
  const long me = thisThread(), mine = sleepsOf(me);
  one.run(1, nullptr);
  EXPECT_LE(sleepsOf(me) - mine, 3) << "the controlling thread";
  // The runners end with their jobs asleep: each is stopped and waited for.
}

double threadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// The controlling thread of a synchronised pass sleeps between requests:
// its jobs take 300 ms, asking twice on the way, and it spends a few
// milliseconds of processor time where spinning would take nearly all 300.
TEST(MTJobsSleep, ASynchronisedControllerSleepsBetweenRequests) {
  Pool pool;
  class Slow : public MTJobs {
   public:
    using MTJobs::MTJobs;
    void execute(Job* job) override {
      for (int k = 0; k < 2; k++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        requestService(job, false);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      requestService(job, true);
    }
    void serviceRequest(Job*) override { services++; }
    int services = 0;
  } r(pool.manager);
  r.createJobs(4);
  const double cpu = threadSeconds();
  const auto wall = std::chrono::steady_clock::now();
  r.runSynchronized(0, nullptr);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
  const double spent = threadSeconds() - cpu;
  EXPECT_EQ(r.services, 8);
  EXPECT_GE(took, 0.29);
  EXPECT_LT(spent, 0.03) << "processor seconds of the controlling thread over " << took << " s";
}

// Jobs waiting for their turn sleep: job 0 works 300 ms before it passes
// the turn on, and each job after it spends a few milliseconds of processor
// time waiting where spinning would take nearly all of its wait.
TEST(MTJobsSleep, AJobWaitingForItsTurnSleeps) {
  Pool pool;
  class Turns : public MTJobs {
   public:
    using MTJobs::MTJobs;
    void execute(Job* job) override {
      const double cpu = threadSeconds();
      const auto wall = std::chrono::steady_clock::now();
      if (job->waitTurn()) return;
      if (job->index == 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const std::size_t i = static_cast<std::size_t>(job->index);
      spent[i] = threadSeconds() - cpu;
      waited[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
      order.push_back(job->index);
      job->passTurn();
    }
    std::vector<double> spent = std::vector<double>(4, -1.0), waited = std::vector<double>(4, -1.0);
    std::vector<int> order;
  } r(pool.manager);
  r.createJobs(4);
  ASSERT_EQ(r.jobCount, 4);
  r.run(0, nullptr);
  EXPECT_EQ(r.order, (std::vector<int>{0, 1, 2, 3}));
  for (std::size_t i = 1; i < 4; i++) {
    EXPECT_GE(r.waited[i], 0.29) << "job " << i;
    EXPECT_LT(r.spent[i], 0.03) << "processor seconds of job " << i << " over " << r.waited[i] << " s";
  }
}

// A passed turn wakes the job it goes to, round after round (from the last
// job back to the first too): 1,600 turns passed without work take far less
// than the 400 rounds' looks at the clock that a wake-up missed once a round
// would cost (the waiter's 10 ms poll each: 4 s).
TEST(MTJobsSleep, APassedTurnWakesTheNextJobRoundAfterRound) {
  Pool pool;
  class Rounds : public MTJobs {
   public:
    using MTJobs::MTJobs;
    void execute(Job* job) override {
      for (int round = 0; round < 400; round++) {
        if (job->waitTurn()) return;
        order.push_back(job->index);
        job->passTurn();
      }
    }
    std::vector<int> order;
  } r(pool.manager);
  r.createJobs(4);
  ASSERT_EQ(r.jobCount, 4);
  const auto wall = std::chrono::steady_clock::now();
  r.run(0, nullptr);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
  ASSERT_EQ(r.order.size(), 1600u);
  for (std::size_t i = 0; i < r.order.size(); i++) ASSERT_EQ(r.order[i], int(i % 4)) << i;
  // (Well above what the turns take on a loaded machine or under a
  // sanitizer, well below what missed wakes take.)
  EXPECT_LT(took, 1.5) << "seconds for 1,600 turns";
}

TEST(MTJobsProgress, WaitingRefreshesTheProgress) {
  Pool pool;
  Progress progress;
  // Each job counts itself done, then holds on until the waiting thread
  // has refreshed the progress twice more: the first of those may have read
  // the count before this job added to it, the second cannot.
  class Slow : public MTJobs {
   public:
    using MTJobs::MTJobs;
    void execute(Job*) override {
      doneCount.fetch_add(1);
      const int start = seen->updates.load();
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (seen->updates.load() < start + 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Progress* seen = nullptr;
  } r(pool.manager);
  r.seen = &progress;
  r.createJobs(2);
  r.run(0, &progress);
  EXPECT_GE(progress.updates.load(), 2);
  EXPECT_GE(progress.reported.load(), 1);
  EXPECT_LE(progress.reported.load(), 2);
  EXPECT_EQ(r.doneCount.load(), 2);
}

// The processor time a thread of this process has had so far, in clock
// ticks (user and system).
long ticksOf(long tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the name (which may hold spaces) in parentheses.
  const std::size_t close = all.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(all.substr(close + 2));
  std::string field;
  long utime = -1, stime = -1;
  for (int k = 3; rest >> field; k++) {
    if (k == 14) utime = std::stol(field);
    if (k == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return utime < 0 || stime < 0 ? -1 : utime + stime;
}

// Records which thread ran each job of a pass and how often.
class Where : public MTJobs {
 public:
  using MTJobs::MTJobs;
  void execute(Job* job) override { note(job); }
  void note(Job* job) {
    std::lock_guard<std::mutex> hold(lock);
    ran[static_cast<size_t>(job->index)]++;
    threads[static_cast<size_t>(job->index)] = thisThread();
    values[static_cast<size_t>(job->index)] = job->passValue;
  }
  void resize(int n) {
    ran.assign(static_cast<size_t>(n), 0);
    threads.assign(static_cast<size_t>(n), 0);
    values.assign(static_cast<size_t>(n), -1);
  }
  std::mutex lock;
  std::vector<int> ran, values;
  std::vector<long> threads;
};

// With callerRunsAJob the calling thread runs job 0 (the last in list
// order) itself, in execute and in function passes; every job runs once and
// only job 0 on the calling thread.
TEST(MTJobsCaller, TheCallingThreadRunsJobZeroAndEveryJobRunsOnce) {
  Pool pool;
  const long me = thisThread();
  for (int n : {1, 4, manyJobs()}) {
    Where r(pool.manager);
    r.callerRunsAJob = true;
    r.createJobs(n);
    ASSERT_EQ(r.jobCount, n);
    for (int pass = 0; pass < 20; pass++) {
      r.resize(n);
      if (pass % 2) {
        r.runFunction(
            &r, [](void* d, Job* job) { static_cast<Where*>(d)->note(job); }, nullptr);
      } else {
        r.run(pass, nullptr);
      }
      for (int i = 0; i < n; i++) {
        const size_t k = static_cast<size_t>(i);
        ASSERT_EQ(r.ran[k], 1) << "job " << i << " of " << n << ", pass " << pass;
        EXPECT_EQ(r.threads[k] == me, i == 0) << "job " << i << " of " << n;
        if (pass % 2 == 0) EXPECT_EQ(r.values[k], pass);
      }
    }
  }
}

// What the calling thread's own job throws reaches the caller, but only
// once the other jobs are done with the runner.
TEST(MTJobsCaller, WhatTheOwnJobThrowsWaitsForTheOthers) {
  Pool pool;
  class Throwing : public MTJobs {
   public:
    using MTJobs::MTJobs;
    void execute(Job* job) override {
      if (job->index == 0) throw std::runtime_error("own job");
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      finished.fetch_add(1);
    }
    std::atomic<int> finished{0};
  };
  for (bool claimed : {false, true}) {
    Throwing r(pool.manager);
    r.callerRunsAJob = true;
    r.createJobs(4);
    bool caught = false;
    try {
      if (claimed)
        r.runClaimed(0, nullptr);
      else
        r.run(0, nullptr);
    } catch (const std::runtime_error&) {
      caught = true;
    }
    EXPECT_TRUE(caught);
    // In a claimed pass a job slow to wake may have left it out; those that
    // began are done.
    if (!claimed) EXPECT_EQ(r.finished.load(), 3);
    const int seen = r.finished.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(r.finished.load(), seen) << "a job still ran after the pass";
  }
}

// A claimed pass: the jobs take items from one counter until none is left.
// Every item is done once, the calling thread runs job 0, no job is still
// in the pass once it has returned, and none begins it late. Passes of every
// kind follow one another, so a job left out of a claimed pass must neither
// run it late nor carry a start into the next pass: each job runs each
// ordinary pass once, with its value.
class Claiming : public MTJobs {
 public:
  using MTJobs::MTJobs;
  void execute(Job* job) override {
    if (!job->synchronized && job->passValue < 0) {
      inside.fetch_add(1);
      if (job->passValue != current.load()) stale.fetch_add(1);
      if (!open.load()) late.fetch_add(1);
      if (job->index == 0 && thisThread() != caller) wrongThread.fetch_add(1);
      for (int k = next.fetch_add(1); k < items; k = next.fetch_add(1)) {
        done[static_cast<size_t>(k)].fetch_add(1);
        if (k % 7 == 0) std::this_thread::yield();
      }
      // The other jobs stay a moment after the work runs out, so a pass
      // closed without waiting for them (a done signal left from the last
      // pass taken for this one's) leaves one inside.
      if (job->index != 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      entered.fetch_add(1);
      inside.fetch_sub(1);
      return;
    }
    ran[static_cast<size_t>(job->index)].fetch_add(1);
    values[static_cast<size_t>(job->index)].store(job->passValue);
    if (job->synchronized) requestService(job, true);
  }
  void serviceRequest(Job*) override {}
  static constexpr int items = 3000;
  std::vector<std::atomic<int>> done = std::vector<std::atomic<int>>(items);
  std::vector<std::atomic<int>> ran, values;
  std::atomic<int> next{0}, inside{0}, late{0}, wrongThread{0}, entered{0}, stale{0};
  // The value of the claimed pass that runs: a job started before its own
  // fields were set would see the last pass's.
  std::atomic<int> current{0};
  std::atomic<bool> open{false};
  long caller = 0;
};

TEST(MTJobsClaimed, EveryItemOnceNoJobLateAndThePassesAfterClean) {
  Pool pool;
  for (int n : {1, 4, manyJobs()}) {
    Claiming r(pool.manager);
    r.caller = thisThread();
    r.createJobs(n);
    ASSERT_EQ(r.jobCount, n);
    r.ran = std::vector<std::atomic<int>>(static_cast<size_t>(n));
    r.values = std::vector<std::atomic<int>>(static_cast<size_t>(n));
    int entered = 0;
    for (int round = 0; round < 150; round++) {
      for (auto& d : r.done) d.store(0);
      r.next = 0;
      r.entered = 0;
      r.open = true;
      r.current = -1 - round;
      r.runClaimed(-1 - round, nullptr);
      r.open = false;
      EXPECT_EQ(r.inside.load(), 0) << n << " jobs, round " << round;
      for (int k = 0; k < Claiming::items; k++)
        ASSERT_EQ(r.done[static_cast<size_t>(k)].load(), 1) << "item " << k << ", round " << round;
      entered += r.entered.load();
      ASSERT_GE(r.entered.load(), 1);
      ASSERT_LE(r.entered.load(), n);
      // Then an ordinary pass of some kind, right away.
      for (auto& c : r.ran) c.store(0);
      const int kind = round % 3;
      if (kind == 0) r.run(round, nullptr);
      if (kind == 1) r.runSynchronized(round, nullptr);
      if (kind == 2) {
        r.open = true;
        r.current = -1000 - round;
        r.runClaimed(-1000 - round, nullptr);
        r.open = false;
        continue;
      }
      for (int i = 0; i < n; i++) {
        ASSERT_EQ(r.ran[static_cast<size_t>(i)].load(), 1) << "job " << i << " of " << n << ", round " << round;
        ASSERT_EQ(r.values[static_cast<size_t>(i)].load(), round);
      }
    }
    // A late start would be seen once the last pass is over too.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(r.late.load(), 0) << n << " jobs";
    EXPECT_EQ(r.wrongThread.load(), 0);
    EXPECT_EQ(r.stale.load(), 0) << n << " jobs";
    if (n == 1) EXPECT_EQ(entered, 150);
  }
}

// Without a thread manager a claimed pass is an ordinary one on this thread.
TEST(MTJobsClaimed, WithoutAThreadManagerItRunsHere) {
  ASSERT_EQ(getGlobalThreadManager(), nullptr);
  Summing r(nullptr);
  r.createJobs(1);
  r.splitRange(10);
  r.runClaimed(3, nullptr);
  EXPECT_EQ(r.sum.load(), 135u);
  Summing none(nullptr);
  none.runClaimed(1, nullptr);
  EXPECT_EQ(none.calls.load(), 0);
}

// Passes that follow one another within the watch find the jobs awake and
// the controlling thread does not sleep waiting for short jobs: 200 passes
// 15 us apart with jobs of 15 us (both over the event's own 10 us watch, and
// well under the runner's, which leaves room for a loaded machine) cost each
// side few sleeps. Left idle, the jobs then go to sleep: over 300 ms they
// take almost no processor time. Not among the thread suites: under
// ThreadSanitizer threads watching one atomic sleep in the sanitizer's own
// locks, so the counts say nothing there.
TEST(MTJobsWatch, BackToBackPassesFindTheJobsAwakeAndIdleJobsSleep) {
  Pool pool;
  class Short : public MTJobs {
   public:
    using MTJobs::MTJobs;
    void execute(Job* job) override {
      threads[static_cast<size_t>(job->index)] = thisThread();
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(15);
      while (std::chrono::steady_clock::now() < until) {
      }
    }
    std::vector<long> threads = std::vector<long>(3, 0);
  } r(pool.manager);
  r.createJobs(3);
  ASSERT_EQ(r.jobCount, 3);
  r.run(0, nullptr);
  const long me = thisThread();
  const int passes = 200;
  // A loaded machine can hold a thread off past the watch now and then:
  // a few tries, the best one judged. Without a watch every try sleeps
  // at every pass.
  std::vector<long> slept(r.threads.size(), passes);
  long mineSlept = passes;
  bool quiet = false;
  for (int attempt = 0; attempt < 10 && !quiet; attempt++) {
    std::vector<long> before;
    for (long t : r.threads) before.push_back(sleepsOf(t));
    const long mine = sleepsOf(me);
    for (int pass = 0; pass < passes; pass++) {
      r.run(0, nullptr);
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(15);
      while (std::chrono::steady_clock::now() < until) {
      }
    }
    quiet = sleepsOf(me) - mine < passes / 2;
    mineSlept = std::min(mineSlept, sleepsOf(me) - mine);
    for (size_t i = 0; i < before.size(); i++) {
      slept[i] = std::min(slept[i], sleepsOf(r.threads[i]) - before[i]);
      quiet = quiet && sleepsOf(r.threads[i]) - before[i] < passes / 2;
    }
  }
  std::vector<long> ticks;
  for (long t : r.threads) ticks.push_back(ticksOf(t));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long perSecond = sysconf(_SC_CLK_TCK);
  for (size_t i = 0; i < ticks.size(); i++) {
    ASSERT_GE(ticks[i], 0);
    EXPECT_LE(ticksOf(r.threads[i]) - ticks[i], perSecond / 20) << "ticks of idle job " << i << " over 300 ms";
  }
  // More runnable threads than processors hold a watcher off for longer
  // than it watches however well it works: nothing to judge then.
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  if (!quiet && load > double(std::thread::hardware_concurrency()))
    GTEST_SKIP() << "load " << load << " on " << std::thread::hardware_concurrency() << " processors";
  for (size_t i = 0; i < slept.size(); i++) EXPECT_LT(slept[i], passes / 2) << "job " << i;
  EXPECT_LT(mineSlept, passes / 2) << "the controlling thread";
}

}  // namespace
