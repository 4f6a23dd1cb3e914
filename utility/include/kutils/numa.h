#pragma once
// Processor count and NUMA placement. The default thread count is computed
// once when the library is loaded; the environment can set it
// (KALO_NUM_THREADS) and turn placement off (KALO_USE_THREAD_AFFINITY=0).
//
// Processors are numbered as the kernel numbers them; like the system this
// was designed for, they are grouped into processor groups of 64, and a node
// contributes one record per group it has processors in.
#include <pthread.h>

#include <cstdint>

#include "kutils/table.h"

namespace KUtils {

// One NUMA node of a manager's node table.
struct NumaNodeInfo {
  std::uint16_t group = 0;
  std::uint64_t mask = 0;
  int runningCount = 0;  // processors of this node and of every node before it
};

// One record of the processor-information query: a node's processors within
// one processor group.
struct NumaNodeRecord {
  int node = 0;
  std::uint16_t group = 0;
  std::uint64_t mask = 0;
};

// Where topology and placement come from. The library's own reads the
// kernel's description of nodes and processors under /sys; tests install a
// fake with setProcessorTopology.
class ProcessorTopology {
 public:
  virtual ~ProcessorTopology() {}

  // Which of the optional queries exist on this system.
  virtual bool hasNodeRecords() = 0;    // processor information by node
  virtual bool hasGroupAffinity() = 0;  // pinning to a group and mask
  virtual bool hasNodeQueries() = 0;    // highest node number, node mask

  virtual bool getNodeRecords(Table<NumaNodeRecord>& records) = 0;
  virtual bool getHighestNodeNumber(unsigned* highest) = 0;
  virtual bool getNodeProcessorMask(int node, std::uint64_t* mask) = 0;
  // Masks of processor group 0: the processors the process may use and the
  // processors of the system.
  virtual bool getProcessAffinityMask(std::uint64_t* process, std::uint64_t* system) = 0;
  // The number of processors the system reports without any topology query.
  virtual int getSystemProcessorCount() = 0;

  virtual bool setThreadGroupAffinity(pthread_t thread, std::uint16_t group, std::uint64_t mask) = 0;
  virtual bool setThreadAffinityMask(pthread_t thread, std::uint64_t mask) = 0;
  // Gives the thread every processor the process may use.
  virtual bool resetThreadAffinity(pthread_t thread) = 0;
};

// The kernel's topology.
ProcessorTopology* getSystemTopology();
// The topology in use: the kernel's unless replaced.
ProcessorTopology* getProcessorTopology();
// Replaces the topology for managers created afterwards and for
// countProcessors; null restores the kernel's. Not thread-safe: for tests.
void setProcessorTopology(ProcessorTopology* topology);

// The default thread count, fixed when the library was loaded.
int getNumProcessors();
// The smaller of the default count and the processors of the process
// affinity mask (when both masks can be read and are non-zero).
int getNumProcessorsInProcess();
// False only when KALO_USE_THREAD_AFFINITY reads (atol) as 0.
bool useThreadAffinity();
// Computes the default thread count into out and returns out.
int* countProcessors(int* out);

// Node-by-node placement of one parallel job's threads: the first threads fill
// node 0 with as many threads as it has processors, the next ones node 1, and
// so on; past the total processor count it starts again at node 0.
class NumaPlacement {
 public:
  NumaPlacement(const Table<NumaNodeInfo>& nodes, int totalProcessors)
      : nodes(nodes), total(totalProcessors), node(0), counter(0) {}
  // The node table index for the next thread.
  int next();

 private:
  const Table<NumaNodeInfo>& nodes;
  int total;
  int node;
  int counter;
};

}  // namespace KUtils
