#include "kutils/multithreadedfor.h"

#include <cstdint>

#include "kutils/atomics.h"

namespace KUtils {

namespace {

// Hands out the indices of one share and calls body(i) for each.
template <class Body>
int drainIndices(int* nextIndex, int indexCount, int* abortWord, int* progressCounter, int threadCount, Body body) {
  // Indices go out from the shared counter in runs that shrink as the range
  // runs out: a thread takes 1/(4n) of what is left, at least one index, so a
  // long range costs one interlocked add per run instead of per index while
  // the last indices still spread over every thread. The abort word is read
  // before every index, as it would be with single indices: after an abort a
  // thread finishes only the index it is on.
  const std::uint32_t count = static_cast<std::uint32_t>(indexCount);
  const std::uint32_t divisor = 4u * static_cast<std::uint32_t>(threadCount > 0 ? threadCount : 1);
  int done = __atomic_load_n(progressCounter, __ATOMIC_RELAXED);
  while (interlockedLoad32(abortWord) == 0) {
    // Compared unsigned: the counter may pass the count by the last runs
    // taken, and near the top of the range that may wrap to negative.
    const std::uint32_t seen = static_cast<std::uint32_t>(__atomic_load_n(nextIndex, __ATOMIC_RELAXED));
    if (seen >= count) break;
    std::uint32_t take = (count - seen) / divisor;
    if (take < 1) take = 1;
    const std::uint32_t first = static_cast<std::uint32_t>(interlockedExchangeAdd32(nextIndex, static_cast<int>(take)));
    if (first >= count) break;
    const std::uint32_t last = count - first < take ? count : first + take;
    // Two indices per round: the call is most of an index's cost, and the
    // round's own bookkeeping then falls on fewer of them.
    std::uint32_t i = first;
    for (;;) {
      body(static_cast<int>(i));
      __atomic_store_n(progressCounter, ++done, __ATOMIC_RELAXED);
      if (++i == last) break;
      if (interlockedLoad32(abortWord) != 0) return interlockedLoad32(abortWord);
      body(static_cast<int>(i));
      __atomic_store_n(progressCounter, ++done, __ATOMIC_RELAXED);
      if (++i == last) break;
      if (interlockedLoad32(abortWord) != 0) return interlockedLoad32(abortWord);
    }
  }
  return interlockedLoad32(abortWord);
}

}  // namespace

int MultiThreadedFor::run(int* abortWord, int* progressCounter, int threadIndex, int threadCount) {
#if defined(__GNUC__) && !defined(__clang__)
  // The body is called once per index; GCC can look its address up once per
  // share (its bound-member-function extension) instead of reading it from
  // the object on every call, which is a fifth of an empty body's cost.
  using Process = void (*)(MultiThreadedFor*, int, int*, int, int);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpmf-conversions"
  const Process call = reinterpret_cast<Process>(this->*(&MultiThreadedFor::process));
#pragma GCC diagnostic pop
  // The body's arguments are copied into it, so that each call reads them
  // (and the address) straight from the frame, not through references.
  return drainIndices(&nextIndex, indexCount, abortWord, progressCounter, threadCount,
                      [call, self = this, abortWord, threadIndex, threadCount](int i) {
                        call(self, i, abortWord, threadIndex, threadCount);
                      });
#else
  return drainIndices(&nextIndex, indexCount, abortWord, progressCounter, threadCount,
                      [self = this, abortWord, threadIndex, threadCount](int i) {
                        self->process(i, abortWord, threadIndex, threadCount);
                      });
#endif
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
