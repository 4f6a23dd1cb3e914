/*
 * Prints a report on the host, its memory and its processors, then exercises the worker pool with
 * a short timed loop. Each line goes through line(), to the progress callback if there is one and
 * otherwise to standard output. The thread manager is created midway, runs the loop, supplies the
 * node figures and is deleted last; without it the report stops early.
 */
#include "kutils/systemreport.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kutils/atomics.h"
#include "kutils/multithreadedfor.h"
#include "kutils/numa.h"
#include "kutils/progress.h"
#include "kutils/sysinfo.h"
#include "kutils/threadmanager.h"

namespace KUtils {

namespace {

// The attribute lets the compiler check the arguments against the format.
void line(ProgressCallback* progress, const char* format, ...) __attribute__((format(printf, 2, 3)));
void line(ProgressCallback* progress, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  // Longer lines are cut to 511 characters.
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (progress)
    progress->info("%s", text);
  else
    std::printf("%s\n", text);
}

// A small loop body that the compiler cannot drop: a hash per index, summed
// per thread.
class HashLoop : public MultiThreadedFor {
 public:
  void process(int index, int*, int threadIndex, int) override {
    // Unsigned arithmetic wraps by definition, so the hash is the same on each run. The checksum
    // depends on the indices alone, not on how threads share them.
    std::uint32_t h = static_cast<std::uint32_t>(index) * 2654435761u;
    for (int k = 0; k < 16; ++k) h = (h ^ (h >> 13)) * 0x5bd1e995u;
    // More than 64 threads share sums, hence the atomic add.
    __atomic_fetch_add(&sums[threadIndex % 64].value, h & 0xFF, __ATOMIC_RELAXED);
  }
  // Reads the sums without atomics, so call it only after the loop has finished.
  unsigned long long total() const {
    unsigned long long t = 0;
    for (const auto& s : sums) t += s.value;
    return t;
  }

 private:
  // The alignment gives each sum its own cache lines, so threads do not slow each other down by
  // writing to neighbours.
  struct alignas(128) Sum {
    unsigned long long value = 0;
  };
  Sum sums[64];
};

}  // namespace

void printSystemInfo(ProgressCallback* progress) {
  line(progress, "System: %s", getOSVersion());
  char name[256];
  unsigned size = sizeof(name);
  if (getComputerName(name, &size) != 0) std::strcpy(name, "(unknown)");
  char workingSet[64];
  if (!getWorkingSetText(workingSet, sizeof(workingSet))) std::strcpy(workingSet, "Working set: unknown");
  line(progress, "Computer: %s, %d MB physical memory, %d MB available, %s", name, getTotalPhysicalMemoryMB(),
       getAvailableMemoryMB(), workingSet);
  const int workers = getNumProcessors();
  line(progress, "Worker threads: %d (%d usable by this process), thread affinity %s", workers,
       getNumProcessorsInProcess(), useThreadAffinity() ? "on" : "off");

  // The cast relies on newThreadManager creating a WinThreadManager; a null pointer stays null
  // through it.
  WinThreadManager* manager = static_cast<WinThreadManager*>(newThreadManager());
  if (!manager) {
    line(progress, "Worker pool: could not be created");
    return;
  }
  HashLoop loop;
  const int indices = 1 << 20;
  Timer timer;
  const int result = runMultiThreadedFor(&loop, manager, indices, workers, nullptr, 0);
  // Read before anything is printed, so output does not count towards the loop's time.
  const std::int64_t us = timer.elapsed(timerMicroseconds);

  const int nodes = manager->getNodeCount();
  line(progress, "NUMA nodes: %d (%d with processors, %d processors)", nodes, manager->getNonEmptyNodeCount(),
       manager->getTotalProcessors());
  // A reference obtained from the manager, which therefore has to outlive the loop below.
  const Table<NumaNodeInfo>& table = manager->getNodeTable();
  for (int i = 0; i < table.count(); ++i) {
    const NumaNodeInfo& n = table[i];
    // Each set bit in the mask is one processor.
    line(progress, "  node %d: group %u, mask 0x%016llx, %d processor(s)", i, static_cast<unsigned>(n.group),
         static_cast<unsigned long long>(n.mask), __builtin_popcountll(n.mask));
  }
  line(progress, "Parallel loop: %d indices on %d threads in %.3f ms (checksum %llu%s)", indices, workers,
       static_cast<double>(us) / 1000.0, loop.total(), result ? ", aborted" : "");
  deleteThreadManager(manager);
}

}  // namespace KUtils
