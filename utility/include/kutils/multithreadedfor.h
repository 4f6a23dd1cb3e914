#pragma once
// Parallel loops: an index range split over n pool threads that all draw
// their next indices from one shared counter, in runs that shrink as the
// range runs out.
#include "kutils/threadmanager.h"

namespace KUtils {

class MultiThreadedFor : public MultiThreaded {
 public:
  MultiThreadedFor() : nextIndex(0), indexCount(0) {}

  // Takes indices until the range is done or the abort word is set; returns
  // the abort word.
  int run(int* abortWord, int* progressCounter, int threadIndex, int threadCount) override;
  // The loop body for one index; runs concurrently for different indices.
  virtual void process(int index, int* abortWord, int threadIndex, int threadCount) = 0;
  // The calling thread takes part in its loops: every share draws from the
  // same counter, so it does not matter which thread runs it.
  bool sharesMayMove() const override { return true; }

  // On a cache line of their own: every hand-out writes the next index, and
  // the abort word that each thread reads before every index must not be
  // knocked out of the readers' caches by it.
  alignas(64) int nextIndex;
  int indexCount;

 protected:
  ~MultiThreadedFor() {}
};

// Runs indices 0 to count - 1 of the job on threadCount threads of the
// manager; returns the abort code, 0 when not aborted. Without a manager the
// loop runs on the calling thread.
int runMultiThreadedFor(MultiThreadedFor* job, ThreadManager* manager, int count, int threadCount,
                        ProgressCallback* progress, int reportProgress);
// The same for any job, without touching its fields.
int runMultiThreaded(MultiThreaded* job, ThreadManager* manager, int threadCount, ProgressCallback* progress,
                     int reportProgress);

}  // namespace KUtils
