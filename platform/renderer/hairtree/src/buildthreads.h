// The threads of a hair tree's build: a job queue's workers beside the
// building thread, and passes over ranges cut into chunks for them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "kutils/jobqueue.h"
#include "kutils/numa.h"

namespace KUtils {

namespace {

// Below this many segments a tree is built on the calling thread alone.
constexpr int kParallelSegments = 1 << 15;
// Items a job of a threaded pass takes at a time: at most kChunk, fewer
// over a short range so that each thread gets a few, but not fewer than
// kMinChunk.
constexpr int kChunk = 1 << 13;
constexpr int kMinChunk = 1 << 10;

// The workers of a threaded build; a job is a task that runs itself.
class BuildQueue final : public JobQueue {
 public:
  struct Task {
    virtual void run() noexcept = 0;

   protected:
    ~Task() = default;
  };
  ~BuildQueue() override { stop(); }
  void processJob(int, int, void* job) override { static_cast<Task*>(job)->run(); }
  // Queues the task on the counter, or runs it here when no slot is to be
  // had.
  void add(JobCounter& counter, Task& task) {
    const int slot = acquireSlot();
    if (slot < 0) {
      task.run();
      return;
    }
    addJob(&counter, slot, &task);
  }
};

// The items of a chunk of [begin, end) on the queue. No pass depends on
// how its range is cut: scans and bins merge to the same values, and a
// partition's exchanges pair the same items.
int chunkSize(const BuildQueue& q, int begin, int end) {
  const int spread = (end - begin) / (4 * (q.getWorkerCount() + 1));
  return std::max(kMinChunk, std::min(kChunk, spread));
}

// body(chunk, first, last) for every chunk of [begin, end) on the queue's
// workers and this thread; returns when all are done. The body must not
// throw.
template <class Body>
void forChunks(BuildQueue& q, int begin, int end, const Body& body) {
  struct ChunkTask final : BuildQueue::Task {
    const Body* body = nullptr;
    int chunk = 0, first = 0, last = 0;
    void run() noexcept override { (*body)(chunk, first, last); }
  };
  const int size = chunkSize(q, begin, end);
  const int chunks = (end - begin + size - 1) / size;
  if (chunks <= 1) {
    if (chunks == 1) body(0, begin, end);
    return;
  }
  std::vector<ChunkTask> tasks(static_cast<std::size_t>(chunks));
  JobCounter counter;
  for (int c = 0; c < chunks; c++) {
    ChunkTask& t = tasks[std::size_t(c)];
    t.body = &body;
    t.chunk = c;
    t.first = begin + c * size;
    t.last = std::min(end, t.first + size);
    q.add(counter, t);
  }
  q.waitForJobs(&counter);
}

// forChunks' jobs queued to run beside what this thread does next, while
// its own jobs wait for the workers behind them: waited for by wait(), or
// when the object goes. Without a queue, the body is run at once. The body
// must not throw.
template <class Body>
class ChunksBeside {
 public:
  ChunksBeside(BuildQueue* q, int begin, int end, Body body) : queue(q), body(std::move(body)) {
    if (!queue) {
      if (begin < end) this->body(0, begin, end);
      return;
    }
    const int size = chunkSize(*queue, begin, end);
    const int chunks = (end - begin + size - 1) / size;
    tasks.resize(std::size_t(std::max(0, chunks)));
    for (int c = 0; c < chunks; c++) {
      ChunkTask& t = tasks[std::size_t(c)];
      t.body = &this->body;
      t.chunk = c;
      t.first = begin + c * size;
      t.last = std::min(end, t.first + size);
      queue->add(counter, t);
    }
  }
  ChunksBeside(const ChunksBeside&) = delete;
  ChunksBeside& operator=(const ChunksBeside&) = delete;
  ~ChunksBeside() { wait(); }
  void wait() {
    if (queue) queue->waitForJobs(&counter);
  }

 private:
  struct ChunkTask final : BuildQueue::Task {
    const Body* body = nullptr;
    int chunk = 0, first = 0, last = 0;
    void run() noexcept override { (*body)(chunk, first, last); }
  };
  BuildQueue* queue;
  Body body;
  std::vector<ChunkTask> tasks;
  JobCounter counter;
};

// Workers a build of at most `threads` threads (0: one a processor the
// process may run on) starts beside its own thread.
int buildWorkers(int threads) {
  const int n = threads > 0 ? threads : getNumProcessorsInProcess();
  return n > 16 ? 15 : (n > 1 ? n - 1 : 0);
}

// The threads of one build: the job queue's workers beside this thread
// when the tree is large enough and more than one thread is allowed.
class BuildThreads {
 public:
  BuildThreads(int threads, std::int64_t segments) {
    const int n = buildWorkers(threads);
    if (n > 0 && segments >= kParallelSegments) {
      queue.setThreadManager(nullptr);
      if (queue.start(n, 4 * (n + 1) + 64)) workers = n;
    }
  }
  BuildQueue* get() { return workers > 0 ? &queue : nullptr; }
  // body(i) for every i < count: each a job of its own on the workers, or
  // one after another here. The body must not throw.
  template <class Body>
  void forEach(int count, const Body& body) {
    if (workers == 0 || count < 2) {
      for (int i = 0; i < count; i++) body(i);
      return;
    }
    struct EachTask final : BuildQueue::Task {
      const Body* body = nullptr;
      int i = 0;
      void run() noexcept override { (*body)(i); }
    };
    std::vector<EachTask> tasks(static_cast<std::size_t>(count));
    JobCounter counter;
    for (int i = 0; i < count; i++) {
      tasks[std::size_t(i)].body = &body;
      tasks[std::size_t(i)].i = i;
      queue.add(counter, tasks[std::size_t(i)]);
    }
    queue.waitForJobs(&counter);
  }
  // forEach as a function the trees' members take.
  std::function<void(int, const std::function<void(int)>&)> jobs() {
    return [this](int count, const std::function<void(int)>& body) { forEach(count, body); };
  }
  int workerCount() const { return workers; }
  // body(chunk, first, last) over [begin, end): in chunks on the workers, or
  // at once here. The body must not throw.
  template <class Body>
  void forRange(int begin, int end, const Body& body) {
    if (workers > 0)
      forChunks(queue, begin, end, body);
    else if (begin < end)
      body(0, begin, end);
  }

 private:
  BuildQueue queue;
  int workers = 0;
};

}  // namespace

}  // namespace KUtils
