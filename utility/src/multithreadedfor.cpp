#include "kutils/multithreadedfor.h"

#include <cstdint>

#include "kutils/atomics.h"

namespace KUtils {

int MultiThreadedFor::run(int* abortWord, int* progressCounter, int threadIndex, int threadCount) {
  while (interlockedLoad32(abortWord) == 0) {
    // Compared unsigned: the counter passes the count by at most one per
    // thread, and near the top of the range that may wrap to negative.
    const std::uint32_t i = static_cast<std::uint32_t>(interlockedExchangeAdd32(&nextIndex, 1));
    if (i >= static_cast<std::uint32_t>(indexCount)) break;
    process(static_cast<int>(i), abortWord, threadIndex, threadCount);
    __atomic_store_n(progressCounter, __atomic_load_n(progressCounter, __ATOMIC_RELAXED) + 1, __ATOMIC_RELAXED);
  }
  return interlockedLoad32(abortWord);
}

int runMultiThreadedFor(MultiThreadedFor* job, ThreadManager* manager, int count, int threadCount,
                        ProgressCallback* progress, int reportProgress) {
  if (!job) return 0;
  job->indexCount = count < 0 ? 0 : count;
  interlockedExchange32(&job->nextIndex, 0);
  return runMultiThreaded(job, manager, threadCount, progress, reportProgress);
}

int runMultiThreaded(MultiThreaded* job, ThreadManager* manager, int threadCount, ProgressCallback* progress,
                     int reportProgress) {
  if (!job) return 0;
  if (manager) return manager->setupThreads(threadCount, job, progress, reportProgress);
  job->progressOffset = 0;
  interlockedStore32(&job->resultCode, 0);
  int progressCounter = 0;
  job->run(&job->resultCode, &progressCounter, 0, 1);
  return interlockedLoad32(&job->resultCode);
}

}  // namespace KUtils
