/*
 * Reads the processor and NUMA node layout from Linux sysfs and uses it to count threads, pin them
 * and spread them over nodes. Processors are handled in groups of 64: processor n is bit n % 64 of
 * group n / 64. The counting code asks the current ProcessorTopology, which is the sysfs one
 * unless setProcessorTopology() has installed another. getNumProcessors() keeps the first count,
 * made at load time, so later changes to the environment or topology reach countProcessors() but
 * not it.
 */
#include "kutils/numa.h"

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace KUtils {

namespace {

const char* const kNodeRoot = "/sys/devices/system/node";

// Parses a kernel processor list such as "0-7,16-23" and calls add(cpu) for
// each processor in it. False when the text is malformed.
template <class Add>
bool parseCpuList(const char* text, Add add) {
  const char* p = text;
  while (*p && *p != '\n') {
    char* end;
    const long first = std::strtol(p, &end, 10);
    if (end == p || first < 0) return false;
    // A number without a dash is a range of one: "0-2,5" calls add with 0, 1, 2 and 5.
    long last = first;
    p = end;
    if (*p == '-') {
      ++p;
      last = std::strtol(p, &end, 10);
      if (end == p || last < first) return false;
      p = end;
    }
    // A list longer than any machine is not trusted.
    if (last > 65535) return false;
    for (long c = first; c <= last; ++c) add(static_cast<int>(c));
    if (*p == ',') ++p;
  }
  return true;
}

bool readLine(const char* path, char* buffer, int size) {
  FILE* f = std::fopen(path, "r");
  if (!f) return false;
  const bool ok = std::fgets(buffer, size, f) != nullptr;
  std::fclose(f);
  return ok;
}

// Node numbers present under /sys, in ascending order.
int listNodes(Table<int>& nodes) {
  DIR* d = opendir(kNodeRoot);
  if (!d) return 0;
  while (dirent* e = readdir(d)) {
    if (std::strncmp(e->d_name, "node", 4) != 0) continue;
    char* end;
    const long n = std::strtol(e->d_name + 4, &end, 10);
    // Skips names with no digits or with text after them, so only entries such as "node0" count.
    if (end == e->d_name + 4 || *end || n < 0 || n > 65535) continue;
    nodes.append(static_cast<int>(n));
  }
  closedir(d);
  // Insertion sort: node counts are small.
  for (int i = 1; i < nodes.count(); ++i)
    for (int j = i; j > 0 && nodes[j - 1] > nodes[j]; --j) std::swap(nodes[j - 1], nodes[j]);
  return nodes.count();
}

// The processors of one node, as 64-bit masks per group (index = group).
bool readNodeCpus(int node, Table<std::uint64_t>& groups) {
  char path[256], line[8192];
  std::snprintf(path, sizeof(path), "%s/node%d/cpulist", kNodeRoot, node);
  if (!readLine(path, line, sizeof(line))) return false;
  return parseCpuList(line, [&](int cpu) {
    // Processor 70 lands in group 1 as bit 6; the table first grows with empty masks up to that
    // group.
    const int g = cpu / 64;
    while (groups.count() <= g) groups.append(0);
    groups[g] |= std::uint64_t(1) << (cpu % 64);
  });
}

bool processCpuSet(cpu_set_t* set) {
  CPU_ZERO(set);
  // The thread whose id is the process id is the main thread, which the pool
  // never pins: its affinity is the process's.
  return sched_getaffinity(getpid(), sizeof(*set), set) == 0;
}

bool applyGroupMask(pthread_t thread, std::uint16_t group, std::uint64_t mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int b = 0; b < 64; ++b) {
    const int cpu = group * 64 + b;
    if ((mask >> b & 1) && cpu < CPU_SETSIZE) CPU_SET(cpu, &set);
  }
  // When no requested processor fits in the set, the thread keeps its present affinity and the
  // caller gets false.
  if (CPU_COUNT(&set) == 0) return false;
  return pthread_setaffinity_np(thread, sizeof(set), &set) == 0;
}

class KernelTopology : public ProcessorTopology {
 public:
  bool hasNodeRecords() override { return access(kNodeRoot, R_OK) == 0; }
  bool hasGroupAffinity() override { return true; }
  bool hasNodeQueries() override { return access(kNodeRoot, R_OK) == 0; }

  bool getNodeRecords(Table<NumaNodeRecord>& records) override {
    Table<int> nodes;
    if (listNodes(nodes) == 0) return false;
    for (int node : nodes) {
      Table<std::uint64_t> groups;
      if (!readNodeCpus(node, groups)) return false;
      bool any = false;
      for (int g = 0; g < groups.count(); ++g) {
        // A node whose processors start at 64 has an empty group 0, which gets no record.
        if (!groups[g]) continue;
        NumaNodeRecord& r = records.newElement();
        r.node = node;
        r.group = static_cast<std::uint16_t>(g);
        r.mask = groups[g];
        any = true;
      }
      if (!any) {  // a node with memory only
        NumaNodeRecord& r = records.newElement();
        r = NumaNodeRecord();
        r.node = node;
      }
    }
    return true;
  }

  bool getHighestNodeNumber(unsigned* highest) override {
    Table<int> nodes;
    if (listNodes(nodes) == 0) return false;
    *highest = static_cast<unsigned>(nodes[nodes.count() - 1]);
    return true;
  }

  bool getNodeProcessorMask(int node, std::uint64_t* mask) override {
    Table<std::uint64_t> groups;
    if (!readNodeCpus(node, groups)) {
      // Numbers between existing nodes have no processors.
      Table<int> nodes;
      listNodes(nodes);
      // A node that is listed but cannot be read is a failure; an unlisted, non-negative number
      // succeeds with an empty mask.
      if (nodes.find(node) >= 0) return false;
      *mask = 0;
      return node >= 0;
    }
    *mask = groups.count() > 0 ? groups[0] : 0;
    return true;
  }

  bool getProcessAffinityMask(std::uint64_t* process, std::uint64_t* system) override {
    cpu_set_t set;
    if (!processCpuSet(&set)) return false;
    std::uint64_t p = 0, s = 0;
    // The result is a single 64-bit mask, so only processors 0 to 63 are reported.
    for (int b = 0; b < 64; ++b)
      if (CPU_ISSET(b, &set)) p |= std::uint64_t(1) << b;
    char line[8192];
    bool parsed = readLine("/sys/devices/system/cpu/online", line, sizeof(line)) && parseCpuList(line, [&](int cpu) {
                    if (cpu < 64) s |= std::uint64_t(1) << cpu;
                  });
    if (!parsed) {
      const long n = sysconf(_SC_NPROCESSORS_ONLN);
      // Shifting a 64-bit value by 64 is undefined, hence the separate case for 64 or more. With n
      // = 8 the mask is 0xFF, and a failed query counts as one processor.
      s = n >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << (n > 0 ? n : 1)) - 1;
    }
    *process = p;
    *system = s;
    return true;
  }

  int getSystemProcessorCount() override {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
  }

  bool setThreadGroupAffinity(pthread_t thread, std::uint16_t group, std::uint64_t mask) override {
    return applyGroupMask(thread, group, mask);
  }
  bool setThreadAffinityMask(pthread_t thread, std::uint64_t mask) override { return applyGroupMask(thread, 0, mask); }
  // Gives the thread the main thread's mask rather than all processors, so a limit set on the
  // process from outside still holds.
  bool resetThreadAffinity(pthread_t thread) override {
    cpu_set_t set;
    if (!processCpuSet(&set)) return false;
    return pthread_setaffinity_np(thread, sizeof(set), &set) == 0;
  }
};

ProcessorTopology* g_topology = nullptr;

int defaultThreadCount() {
  static const int count = [] {
    int n = 0;
    countProcessors(&n);
    return n;
  }();
  return count;
}

// Computed while the library is loaded, as the suite's callers expect.
const int g_loadTimeCount = defaultThreadCount();

}  // namespace

ProcessorTopology* getSystemTopology() {
  // Built on first use, so the load-time count can reach it whatever the order in which
  // namespace-scope objects are initialized.
  static KernelTopology kernel;
  return &kernel;
}

ProcessorTopology* getProcessorTopology() { return g_topology ? g_topology : getSystemTopology(); }

// Passing null brings back the system topology.
void setProcessorTopology(ProcessorTopology* topology) { g_topology = topology; }

bool useThreadAffinity() {
  const char* v = std::getenv("KALO_USE_THREAD_AFFINITY");
  // Affinity is on when the variable is unset; "0" or text that does not start with a number turns
  // it off.
  return !v || std::atol(v) != 0;
}

// Tries the environment override, then the sum of the node masks, then the system's processor
// count, and stores at least 1.
int* countProcessors(int* out) {
  if (const char* v = std::getenv("KALO_NUM_THREADS")) {
    const int n = std::atoi(v);
    // Zero, negative or non-numeric text is ignored and detection goes on.
    if (n >= 1) {
      *out = n;
      return out;
    }
  }
  ProcessorTopology* topology = getProcessorTopology();
  if (useThreadAffinity() && topology->hasNodeRecords()) {
    Table<NumaNodeRecord> records;
    if (topology->getNodeRecords(records)) {
      int sum = 0;
      for (const NumaNodeRecord& r : records) sum += __builtin_popcountll(r.mask);
      // Records that hold no processors at all fall through to the system count.
      if (sum >= 1) {
        *out = sum;
        return out;
      }
    }
  }
  const int n = topology->getSystemProcessorCount();
  *out = n >= 1 ? n : 1;
  return out;
}

int getNumProcessors() {
  (void)g_loadTimeCount;
  return defaultThreadCount();
}

int getNumProcessorsInProcess() {
  const int n = getNumProcessors();
  std::uint64_t process = 0, system = 0;
  // Without a usable process mask the full count stands.
  if (!getProcessorTopology()->getProcessAffinityMask(&process, &system) || !process || !system) return n;
  const int inProcess = __builtin_popcountll(process);
  // The mask can only lower the count: with KALO_NUM_THREADS=4 at load time and 8 processors
  // allowed, the result is 4.
  return inProcess < n ? inProcess : n;
}

// Deals out node indices in runs, comparing the counter with cumulative counts. With running
// counts 4 and 8 and a total of 8, the first four calls return 0, the next four return 1, and the
// ninth starts again at 0.
int NumaPlacement::next() {
  // The walk stops at the last node, which takes whatever lies beyond its running count.
  const int last = nodes.count() - 1;
  while (node < last && counter >= nodes[node].runningCount) ++node;
  const int chosen = node;
  if (++counter >= total) {
    counter = 0;
    node = 0;
  }
  return chosen;
}

}  // namespace KUtils
