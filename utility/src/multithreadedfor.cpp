#include "kutils/multithreadedfor.h"

namespace KUtils {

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
  return drainIndices(abortWord, progressCounter, threadCount,
                      [call, self = this, abortWord, threadIndex, threadCount](int i) {
                        call(self, i, abortWord, threadIndex, threadCount);
                      });
#else
  return drainIndices(abortWord, progressCounter, threadCount,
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
