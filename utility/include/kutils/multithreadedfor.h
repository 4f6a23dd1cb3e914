#pragma once
// Parallel loops: an index range split over n pool threads that all draw
// their next indices from one shared counter, in runs that shrink as the
// range runs out.
#include <cstdint>

#include "kutils/atomics.h"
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

  // Hands out the indices of one share and calls body(i) for each; returns
  // the abort word. Every run of a loop, whichever way its body is called,
  // goes through here.
  template <class Body>
  int drainIndices(int* abortWord, int* progressCounter, int threadCount, Body body);
};

// A loop whose body the hand-out calls directly: a loop class derives from
// MultiThreadedForOf<itself> and overrides process as usual; run then calls
// Derived::process without the virtual dispatch, so a small body inlines
// into the hand-out loop. Indices, abort and progress are those of
// MultiThreadedFor::run.
template <class Derived>
class MultiThreadedForOf : public MultiThreadedFor {
 public:
  int run(int* abortWord, int* progressCounter, int threadIndex, int threadCount) override {
    Derived* self = static_cast<Derived*>(this);
    // The body's arguments are copied into it, so that each call reads them
    // straight from the frame, not through references.
    return drainIndices(abortWord, progressCounter, threadCount, [self, abortWord, threadIndex, threadCount](int i) {
      self->Derived::process(i, abortWord, threadIndex, threadCount);
    });
  }

 protected:
  ~MultiThreadedForOf() {}
};

// A loop whose every share keeps state of its own over all the indices it
// takes (a row buffer, a running count): Derived derives from
// MultiThreadedForWithState<Derived, State> and defines
//   void processIndex(int index, State& state);
// and, where the defaults (a value-initialised State, nothing at the end)
// will not do, `State startShare(int threadIndex)`, called as a share
// starts, and `void endShare(State& state)`, called once the share has taken
// its last index, after an abort too. No two shares see one state, so the
// body needs no lock for it. Indices, abort and progress are those of
// MultiThreadedFor::run.
template <class Derived, class State>
class MultiThreadedForWithState : public MultiThreadedFor {
 public:
  int run(int* abortWord, int* progressCounter, int threadIndex, int threadCount) override {
    Derived* self = static_cast<Derived*>(this);
    State state = self->startShare(threadIndex);
    const int code = drainIndices(abortWord, progressCounter, threadCount,
                                  [self, &state](int i) { self->Derived::processIndex(i, state); });
    self->endShare(state);
    return code;
  }
  // An index runs only with its share's state, which run hands it.
  void process(int, int*, int, int) final {}

  State startShare(int) { return State(); }
  void endShare(State&) {}

 protected:
  ~MultiThreadedForWithState() {}
};

template <class Body>
inline int MultiThreadedFor::drainIndices(int* abortWord, int* progressCounter, int threadCount, Body body) {
  // Indices go out from the shared counter in runs that shrink as the range
  // runs out: a thread takes 1/(4n) of what is left, at least one index, so a
  // long range costs one interlocked add per run instead of per index while
  // the last indices still spread over every thread. The abort word is read
  // before every index, as it would be with single indices: after an abort a
  // thread finishes only the index it is on. Progress moves with every index,
  // so that it is seen while a body blocks.
  const std::uint32_t count = static_cast<std::uint32_t>(indexCount);
  const std::uint32_t divisor = 4u * static_cast<std::uint32_t>(threadCount > 0 ? threadCount : 1);
  int done = __atomic_load_n(progressCounter, __ATOMIC_RELAXED);
  while (interlockedLoad32(abortWord) == 0) {
    // Compared unsigned: the counter may pass the count by the last runs
    // taken, and near the top of the range that may wrap to negative.
    const std::uint32_t seen = static_cast<std::uint32_t>(__atomic_load_n(&nextIndex, __ATOMIC_RELAXED));
    if (seen >= count) break;
    std::uint32_t take = (count - seen) / divisor;
    if (take < 1) take = 1;
    const std::uint32_t first =
        static_cast<std::uint32_t>(interlockedExchangeAdd32(&nextIndex, static_cast<int>(take)));
    if (first >= count) break;
    const std::uint32_t last = count - first < take ? count : first + take;
    // Two indices per round: with a called body the call is most of an
    // index's cost, and the round's own bookkeeping then falls on fewer of
    // them.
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

// Runs indices 0 to count - 1 of the job on threadCount threads of the
// manager; returns the abort code, 0 when not aborted. Without a manager the
// loop runs on the calling thread.
int runMultiThreadedFor(MultiThreadedFor* job, ThreadManager* manager, int count, int threadCount,
                        ProgressCallback* progress, int reportProgress);
// The same for any job, without touching its fields.
int runMultiThreaded(MultiThreaded* job, ThreadManager* manager, int threadCount, ProgressCallback* progress,
                     int reportProgress);

}  // namespace KUtils
