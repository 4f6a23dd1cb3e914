// kalo-test: threads JobQueueStart NumaPlacementOnManager
// Default thread count, the environment switches and NUMA placement on fake
// topologies.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kutils/jobqueue.h"
#include "kutils/multithreadedfor.h"
#include "kutils/numa.h"
#include "kutils/threadmanager.h"
#include "threadtest_support.h"

using namespace KUtils;

namespace {

// A queue whose jobs do nothing; the probe needs it just to start workers and read their number.
class IdleQueue : public JobQueue {
 public:
  void processJob(int, int, void*) override {}
};

// When run as a probe (see runSelf), this executable prints what the library
// computed at load time and exits before any test runs.
const int kProbe = [] {
  // Only probe() sets this variable. In an ordinary run the initializer yields 0 and the tests go
  // ahead.
  if (!std::getenv("KALO_UTILITY_PROBE")) return 0;
  IdleQueue queue;
  queue.setThreadManager(nullptr);
  // Zeros ask for the default numbers of workers and slots, which the JobQueueStart test checks
  // through the probe's output.
  queue.start(0, 0);
  std::printf("%d %d %d %d\n", getNumProcessors(), useThreadAffinity() ? 1 : 0, queue.getWorkerCount(),
              queue.getSlotCount());
  queue.stop();
  // _exit does not flush stdio, so without this the line would be lost whenever stdout is a pipe.
  std::fflush(stdout);
  _exit(0);
}();

// The four numbers a probe run printed. A field stays -1 when the output was missing or could not
// be parsed that far, so a failed probe cannot pass for a real count.
struct Probe {
  int processors = -1, affinity = -1, workers = -1, slots = -1;
};

// Runs this executable again with the given NAME=value settings plus the probe switch, then reads
// the one line that kProbe prints. A new process is needed because the count is computed at load
// time, before a test could change the environment.
Probe probe(const std::vector<std::string>& env) {
  std::vector<std::string> all = env;
  all.push_back("KALO_UTILITY_PROBE=1");
  Probe p;
  const std::string out = kalotest::runSelf(all);
  std::sscanf(out.c_str(), "%d %d %d %d", &p.processors, &p.affinity, &p.workers, &p.slots);
  return p;
}

// Sets a variable for one scope, or removes it when value is null, and puts the earlier state back
// at the end, including "not set". Guards on the same variable may nest, since they are destroyed
// in reverse order. The name is kept as a pointer and must outlive the guard.
class EnvGuard {
 public:
  EnvGuard(const char* name, const char* value) : name(name) {
    if (const char* old = std::getenv(name)) {
      had = true;
      // Copied, because the text getenv points to may change or vanish with the next setenv.
      saved = old;
    }
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvGuard() {
    if (had)
      setenv(name, saved.c_str(), 1);
    else
      unsetenv(name);
  }

 private:
  const char* name;
  bool had = false;
  std::string saved;
};

// A topology of our own making that records every placement call.
class FakeTopology : public ProcessorTopology {
 public:
  // One recorded placement call; grouped tells which of the two setters made it, as the mask-only
  // setter has no group and records 0.
  struct Pin {
    pthread_t thread;
    int group;
    std::uint64_t mask;
    bool grouped;
  };

  // Switches for the three families of calls; a test turns some off to send the manager down its
  // fallback path.
  bool records = true, groupAffinity = true, nodeQueries = true;
  std::vector<NumaNodeRecord> nodeRecords;
  std::vector<std::uint64_t> nodeMasks;  // for the node queries
  std::uint64_t processMask = ~std::uint64_t(0);
  // Chosen apart from the node sums in the tests, so that a count of 6 can be traced to this
  // source.
  int systemCount = 6;
  int recordQueries = 0;

  bool hasNodeRecords() override { return records; }
  bool hasGroupAffinity() override { return groupAffinity; }
  bool hasNodeQueries() override { return nodeQueries; }
  bool getNodeRecords(Table<NumaNodeRecord>& out) override {
    ++recordQueries;
    for (const auto& r : nodeRecords) out.append(r);
    // An empty list stands for a failed query.
    return !nodeRecords.empty();
  }
  bool getHighestNodeNumber(unsigned* highest) override {
    // Without this check size() - 1 would wrap around on an empty list.
    if (nodeMasks.empty()) return false;
    *highest = static_cast<unsigned>(nodeMasks.size() - 1);
    return true;
  }
  bool getNodeProcessorMask(int node, std::uint64_t* mask) override {
    if (node < 0 || node >= static_cast<int>(nodeMasks.size())) return false;
    *mask = nodeMasks[static_cast<std::size_t>(node)];
    return true;
  }
  bool getProcessAffinityMask(std::uint64_t* process, std::uint64_t* system) override {
    *process = processMask;
    *system = ~std::uint64_t(0);
    return true;
  }
  int getSystemProcessorCount() override { return systemCount; }
  bool setThreadGroupAffinity(pthread_t t, std::uint16_t group, std::uint64_t mask) override {
    // pins and resets change under m. The tests read them without the lock, after the manager call
    // that places the threads has returned.
    std::lock_guard<std::mutex> lock(m);
    pins.push_back({t, group, mask, true});
    return true;
  }
  bool setThreadAffinityMask(pthread_t t, std::uint64_t mask) override {
    std::lock_guard<std::mutex> lock(m);
    pins.push_back({t, 0, mask, false});
    return true;
  }
  bool resetThreadAffinity(pthread_t) override {
    std::lock_guard<std::mutex> lock(m);
    ++resets;
    return true;
  }

  std::mutex m;
  std::vector<Pin> pins;
  int resets = 0;
};

// Installs a topology for one scope and passes null at the end, so the library is not left with a
// pointer to a dead fake. Declare it after the fake and before the manager: the manager then goes
// first, while its topology is still installed.
class TopologyScope {
 public:
  explicit TopologyScope(ProcessorTopology* t) { setProcessorTopology(t); }
  ~TopologyScope() { setProcessorTopology(nullptr); }
};

// Records which pool thread ran which share. Every share waits until all
// have started, so that no thread finishes early and takes a second share.
class WhoRuns : public MultiThreaded {
 public:
  explicit WhoRuns(int n) : handles(static_cast<std::size_t>(n)), total(n) {}
  int run(int*, int*, int threadIndex, int) override {
    // Each share writes its own element, so the vector needs no lock.
    handles[static_cast<std::size_t>(threadIndex)] = pthread_self();
    ++arrived;
    // Gives up after 10000 waits of 100 microseconds, about a second, so a share that never starts
    // makes the test fail rather than hang.
    for (int i = 0; i < 10000 && arrived.load() < total; ++i) usleep(100);
    return 0;
  }
  std::vector<pthread_t> handles;
  std::atomic<int> arrived{0};
  int total;
};

// Runs a job of n threads on a fresh manager over the fake topology and
// returns the node mask each thread index was pinned to (0: not pinned).
std::vector<std::uint64_t> placeThreads(FakeTopology& fake, int n, WinThreadManager& manager) {
  // The manager belongs to the caller and outlives this function, so its pool threads are not yet
  // joined when their handles are compared below. If a thread was pinned more than once, the last
  // pin counts.
  WhoRuns job(n);
  EXPECT_EQ(manager.setupThreads(n, &job, nullptr, 0), 0);
  std::vector<std::uint64_t> masks(static_cast<std::size_t>(n), 0);
  for (const auto& pin : fake.pins)
    for (int j = 0; j < n; ++j)
      if (pthread_equal(pin.thread, job.handles[static_cast<std::size_t>(j)]))
        masks[static_cast<std::size_t>(j)] = pin.mask;
  return masks;
}

}  // namespace

TEST(ProcessorCount, EnvironmentSetsTheLoadTimeCount) {
  // An empty value gives the machine's own count, the baseline that the ignored values below must
  // reproduce.
  const Probe plain = probe({"KALO_NUM_THREADS="});
  ASSERT_GE(plain.processors, 1) << "probe did not answer";
  EXPECT_EQ(probe({"KALO_NUM_THREADS=3"}).processors, 3);
  // An explicit count holds with affinity switched off too.
  EXPECT_EQ(probe({"KALO_NUM_THREADS=3", "KALO_USE_THREAD_AFFINITY=0"}).processors, 3);
  EXPECT_EQ(probe({"KALO_NUM_THREADS=200"}).processors, 200) << "even beyond the machine";
  for (const char* ignored : {"KALO_NUM_THREADS=0", "KALO_NUM_THREADS=-4", "KALO_NUM_THREADS=many"})
    EXPECT_EQ(probe({ignored}).processors, plain.processors) << ignored;
}

TEST(ProcessorCount, AffinitySwitchIsSeenAtLoadTime) {
  EXPECT_EQ(probe({"KALO_USE_THREAD_AFFINITY=0"}).affinity, 0);
  EXPECT_EQ(probe({"KALO_USE_THREAD_AFFINITY=1"}).affinity, 1);
}

TEST(JobQueueStart, DefaultsGiveOneWorkerPerProcessorAndOneSlotMore) {
  const Probe p = probe({"KALO_NUM_THREADS=4"});
  EXPECT_EQ(p.processors, 4);
  EXPECT_EQ(p.workers, 4);
  // Four workers and one slot more.
  EXPECT_EQ(p.slots, 5);
}

TEST(ProcessorCount, UseThreadAffinityReadsTheVariableAsANumber) {
  struct Case {
    const char* value;
    // The value counts as a number: "00" is zero and switches affinity off, while "-1" is not zero
    // and leaves it on, as does an unset variable.
    bool expected;
  } cases[] = {{nullptr, true}, {"0", false}, {"00", false}, {"1", true}, {"2", true}, {"-1", true}};
  for (const auto& c : cases) {
    EnvGuard env("KALO_USE_THREAD_AFFINITY", c.value);
    EXPECT_EQ(useThreadAffinity(), c.expected) << (c.value ? c.value : "(unset)");
  }
}

TEST(ProcessorCount, CountComesFromNodeRecordsUnlessAffinityIsOff) {
  FakeTopology fake;
  // The masks hold 4, 4 and 2 processors, 10 together; the first two nodes share group 0.
  fake.nodeRecords = {{0, 0, 0x0F}, {1, 0, 0xF0}, {2, 1, 0x3}};
  TopologyScope scope(&fake);
  EnvGuard noCount("KALO_NUM_THREADS", nullptr);
  int n = 0;
  {
    EnvGuard on("KALO_USE_THREAD_AFFINITY", nullptr);
    EXPECT_EQ(*countProcessors(&n), 10);
    EXPECT_EQ(fake.recordQueries, 1);
  }
  {
    EnvGuard off("KALO_USE_THREAD_AFFINITY", "0");
    EXPECT_EQ(*countProcessors(&n), 6) << "the system's own count";
    EXPECT_EQ(fake.recordQueries, 1) << "no NUMA query with affinity off";
  }
  fake.nodeRecords.clear();  // the query fails
  EXPECT_EQ(*countProcessors(&n), 6);
  {
    EnvGuard three("KALO_NUM_THREADS", "3");
    EXPECT_EQ(*countProcessors(&n), 3);
  }
}

TEST(ProcessorCount, InProcessCountIsBoundByTheAffinityMask) {
  FakeTopology fake;
  TopologyScope scope(&fake);
  fake.processMask = 0x3;
  // The mask 0x3 allows two processors, but a machine with a single one must still report 1, hence
  // the min.
  EXPECT_EQ(getNumProcessorsInProcess(), std::min(2, getNumProcessors()));
  fake.processMask = 0;  // unreadable: the default count
  EXPECT_EQ(getNumProcessorsInProcess(), getNumProcessors());
}

TEST(NumaPlacement, FillsNodesInOrderAndWrapsAtTheTotal) {
  Table<NumaNodeInfo> nodes(100);
  nodes.append({0, 0x0F, 4});
  nodes.append({0, 0, 4});  // a node without processors is skipped
  nodes.append({0, 0xF0, 8});
  // The last number of each node is a running total: 4, 4, 8. Calls 0 to 3 fall below 4 and get
  // node 0; calls 4 to 7 fall below 8 and get node 2, since node 1 adds nothing. Call 8 reaches
  // the total of 8 and starts again at node 0.
  NumaPlacement placement(nodes, 8);
  std::vector<int> got;
  for (int i = 0; i < 10; ++i) got.push_back(placement.next());
  EXPECT_EQ(got, (std::vector<int>{0, 0, 0, 0, 2, 2, 2, 2, 0, 0}));
}

TEST(NumaPlacementOnManager, TwoNodesOfFourAndTenThreads) {
  FakeTopology fake;
  fake.nodeRecords = {{0, 0, 0x0F}, {1, 1, 0xF0}};
  TopologyScope scope(&fake);
  // Made before the manager, so that it outlives the pool thread that runs
  // it: the manager's destructor joins its threads.
  struct Ran : ThreadProcedure {
    std::atomic<bool> done{false};
    void run(void*) override { done.store(true); }
  } ran;
  WinThreadManager manager;
  const auto masks = placeThreads(fake, 10, manager);
  EXPECT_EQ(manager.getNodeCount(), 2);
  EXPECT_EQ(manager.getNonEmptyNodeCount(), 2);
  EXPECT_EQ(manager.getTotalProcessors(), 8);
  const std::uint64_t a = 0x0F, b = 0xF0;
  // Eight processors for ten threads: 0 to 3 go to the first node, 4 to 7 to the second, and 8 and
  // 9 wrap back to the first.
  EXPECT_EQ(masks, (std::vector<std::uint64_t>{a, a, a, a, b, b, b, b, a, a}));
  ASSERT_EQ(fake.pins.size(), 10u);
  for (const auto& pin : fake.pins) {
    EXPECT_TRUE(pin.grouped);
    EXPECT_EQ(pin.group, pin.mask == b ? 1 : 0) << "the node's processor group goes with its mask";
  }
  // runThread gives a thread the whole process back.
  ASSERT_EQ(manager.runThread(&ran, nullptr), 0);
  EXPECT_EQ(fake.resets, 1);
  // runThread may return before the procedure has run, so this polls for at least ten seconds
  // before giving up.
  for (int i = 0; i < 10000 && !ran.done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(ran.done.load());
}

// A loop's shares stay on the threads pinned for them when there are
// several nodes: the calling thread, which is pinned nowhere, takes none.
TEST(NumaPlacementOnManager, LoopSharesStayOnTheirPinnedThreads) {
  FakeTopology fake;
  fake.nodeRecords = {{0, 0, 0x0F}, {1, 1, 0xF0}};
  TopologyScope scope(&fake);
  WinThreadManager manager;
  // Every index waits until all shares hold one, so each share runs one.
  struct Loop : MultiThreadedFor {
    void process(int, int*, int threadIndex, int) override {
      handles[threadIndex] = pthread_self();
      ++arrived;
      // The 6 matches the thread and item counts passed to runMultiThreadedFor; with fewer shares
      // the wait would run to its limit of about a second.
      for (int i = 0; i < 10000 && arrived.load() < 6; ++i) usleep(100);
    }
    pthread_t handles[6] = {};
    std::atomic<int> arrived{0};
  } loop;
  EXPECT_EQ(runMultiThreadedFor(&loop, &manager, 6, 6, nullptr, 0), 0);
  ASSERT_EQ(fake.pins.size(), 6u);
  for (int j = 0; j < 6; ++j) {
    EXPECT_FALSE(pthread_equal(loop.handles[j], pthread_self())) << "share " << j;
    bool pinned = false;
    // The handles can be compared because the manager, and with it the pool, lives to the end of
    // the test.
    for (const auto& pin : fake.pins) pinned = pinned || pthread_equal(pin.thread, loop.handles[j]);
    EXPECT_TRUE(pinned) << "share " << j;
  }
}

TEST(NumaPlacementOnManager, FallbackPathKeepsOnlyProcessesProcessors) {
  FakeTopology fake;
  fake.records = false;
  fake.groupAffinity = false;
  fake.nodeMasks = {0x0F, 0xF0, 0xF00};
  // Cut down by this mask, node 0 keeps 0x0F, node 1 keeps 0xF0 & 0x3F = 0x30, and node 2 keeps
  // nothing. That makes three nodes, two of them not empty, with 4 + 2 = 6 processors.
  fake.processMask = 0x3F;  // two processors of node 1, none of node 2
  TopologyScope scope(&fake);
  WinThreadManager manager;
  const auto masks = placeThreads(fake, 8, manager);
  EXPECT_EQ(manager.getNodeCount(), 3);
  EXPECT_EQ(manager.getNonEmptyNodeCount(), 2);
  EXPECT_EQ(manager.getTotalProcessors(), 6);
  const std::uint64_t a = 0x0F, b = 0x30;
  // Threads 4 and 5 use up the two processors left on node 1; 6 and 7 wrap to node 0.
  EXPECT_EQ(masks, (std::vector<std::uint64_t>{a, a, a, a, b, b, a, a}));
  for (const auto& pin : fake.pins) EXPECT_FALSE(pin.grouped) << "no group affinity bound";
}

TEST(NumaPlacementOnManager, OneNodeOrAffinityOffPinsNothing) {
  FakeTopology fake;
  fake.nodeRecords = {{0, 0, 0xFF}};
  {
    TopologyScope scope(&fake);
    WinThreadManager manager;
    placeThreads(fake, 4, manager);
    EXPECT_EQ(manager.getNodeCount(), 1);
    EXPECT_TRUE(fake.pins.empty());
  }
  // Now both the records and the node masks describe two nodes, so an empty pin list can only come
  // from the affinity switch.
  fake.nodeRecords = {{0, 0, 0x0F}, {1, 0, 0xF0}};
  fake.nodeMasks = {0x0F, 0xF0};
  // The first half may have queried the records; the count has to start at 0 for the last check to
  // mean anything.
  fake.recordQueries = 0;
  // Set before the manager is made, because isPlacementBound is checked before any thread is
  // placed.
  EnvGuard off("KALO_USE_THREAD_AFFINITY", "0");
  TopologyScope scope(&fake);
  WinThreadManager manager;
  EXPECT_FALSE(manager.isPlacementBound());
  placeThreads(fake, 6, manager);
  EXPECT_EQ(manager.getNodeCount(), 0);
  EXPECT_TRUE(fake.pins.empty());
  EXPECT_EQ(fake.recordQueries, 0);
}

TEST(NumaPlacementOnManager, FailingNodeMaskQueryEmptiesTheTable) {
  FakeTopology fake;
  fake.records = false;
  fake.nodeMasks = {0x0F, 0xF0};
  struct Failing : FakeTopology {
    bool getNodeProcessorMask(int node, std::uint64_t* mask) override {
      // Node 0 has already answered by now. The test expects its entry to be dropped as well, so a
      // half-read table is not used for placement.
      if (node == 1) return false;
      return FakeTopology::getNodeProcessorMask(node, mask);
    }
  } failing;
  failing.records = false;
  failing.nodeMasks = fake.nodeMasks;
  TopologyScope scope(&failing);
  WinThreadManager manager;
  placeThreads(failing, 4, manager);
  EXPECT_EQ(manager.getNodeCount(), 0);
  EXPECT_EQ(manager.getNodeTable().count(), 0);
  EXPECT_TRUE(failing.pins.empty());
}

TEST(KernelTopology, NodeRecordsCoverTheOnlineProcessors) {
  ProcessorTopology* kernel = getSystemTopology();
  if (!kernel->hasNodeRecords()) GTEST_SKIP() << "no NUMA description in /sys";
  Table<NumaNodeRecord> records;
  ASSERT_TRUE(kernel->getNodeRecords(records));
  ASSERT_GE(records.count(), 1);
  int sum = 0;
  for (const auto& r : records) sum += __builtin_popcountll(r.mask);
  // Holds when each online processor appears in exactly one record: a processor missing or listed
  // twice would change the sum.
  EXPECT_EQ(sum, kernel->getSystemProcessorCount());
  unsigned highest = 99;
  ASSERT_TRUE(kernel->getHighestNodeNumber(&highest));
  // Not an equality: the highest node number may lie above the last node that has a record.
  EXPECT_GE(static_cast<int>(highest), records[records.count() - 1].node);
  std::uint64_t process = 0, system = 0;
  ASSERT_TRUE(kernel->getProcessAffinityMask(&process, &system));
  EXPECT_NE(process, 0u);
  // No bit may be set for the process that the system mask lacks.
  EXPECT_EQ(process & ~system, 0u);
}
