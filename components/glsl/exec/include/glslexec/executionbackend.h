// The common interface of the ways a compiled shader is run (bytecode
// interpreter, native code, GPU code text), the per-render-thread state the
// concrete backends add, and the copy of parameter values into the
// program's uniforms at frame begin.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "kalo/glslcore.h"

namespace KUtils {

class GlslOwner;
class KaloRenderer;
class ValueIteratorInterface;
struct ShaderCallRecord;

// What one shading call may take before it ends as timed out: instructions
// on the bytecode machine, loop turns in native code. Far more than a
// shading point needs; a shader that never ends costs a fraction of a
// second per point and the render goes on.
constexpr std::uint64_t kDefaultExecutionBudget = std::uint64_t(1) << 24;

// KALO_GLSL_BUDGET, a positive decimal number, else the default.
std::uint64_t readExecutionBudget();

// How a run ended: 0, or the machine's code (11 timed out, 12 index out of
// range, 13 discarded, ...), the same on every backend.
namespace runcode {
enum : int { Ended = 0, TimedOut = 11, IndexOutOfBounds = 12, Discarded = 13 };
}

namespace backendkind {
enum : std::int32_t { GLVM = 0, NativeCode = INT32_MIN, PtxText = -1073741824 };
}

class ExecutionBackend {
 public:
  explicit ExecutionBackend(GlslOwner* owner);
  ExecutionBackend(const ExecutionBackend&) = delete;
  ExecutionBackend& operator=(const ExecutionBackend&) = delete;
  virtual ~ExecutionBackend();

  // Drops the program; the per-thread state stays.
  virtual void reset();
  virtual void prepareThreads(int threadCount, int maxRayDepth) = 0;
  virtual void run(int threadIndex, ShaderCallRecord& record, const float initialResult[4]) = 0;
  // The colour the last run on the thread wrote; null for an index outside
  // the prepared threads.
  virtual float* threadResult(int threadIndex) = 0;
  virtual void frameBegin(ValueIteratorInterface* source, KaloRenderer* renderContext) = 0;
  virtual void applyParameters(ValueIteratorInterface* source) = 0;
  virtual bool isReady() = 0;

  // Compiles through the core; the program returned (also none, on
  // failure) replaces the one held. A compiler that throws fails the
  // compilation and leaves the program held as it was.
  GlslResult compile(const char* source, bool sourceIsText);

  // The budget of every later run (at least 1).
  void setExecutionBudget(std::uint64_t budget) { executionBudget = budget ? budget : 1; }
  std::uint64_t getExecutionBudget() const { return executionBudget; }
  // Runs that ended timed out since the last call; render threads count
  // them, the frame's end reads them.
  std::uint64_t takeTimedOutRuns() { return timedOutRuns.exchange(0, std::memory_order_relaxed); }
  const char* backendName() const;

  GlslProgram* getProgram() const { return program; }
  GlslOwner* getOwner() const { return owner; }
  int getPreparedThreads() const { return preparedThreads; }
  int getThreadCapacity() const { return threadCapacity; }
  std::int32_t getKind() const { return kind; }
  std::int32_t getOption() const { return option; }

 protected:
  void setProgram(GlslProgram* p);
  void noteRunCode(int code) {
    if (code == runcode::TimedOut && timedOutRuns.fetch_add(1, std::memory_order_relaxed) == 0) reportTimeout();
  }
  // The first run of a frame the budget stopped, told to the owner's log
  // as an error at once (the frame's end tells how many followed).
  void reportTimeout();

  GlslProgram* program = nullptr;
  GlslOwner* owner;
  int preparedThreads = 0;
  int threadCapacity = 0;
  std::int32_t kind = 0;
  std::int32_t option = 0;
  GlslCore* compiler = nullptr;
  std::uint64_t executionBudget = readExecutionBudget();
  std::atomic<std::uint64_t> timedOutRuns{0};
};

// Copies the values of the iterator's selected variable from the source;
// false when the source ran out or the type cannot be fed.
bool readValues(ValueIteratorInterface& source, GlslUniformIterator& uniform);

// Feeds every host-parameter uniform of the program from the source.
void applyProgramParameters(GlslProgram* program, ValueIteratorInterface* source);

// Adds the per-thread records of a concrete backend.
template <class ThreadData>
class ExecutionBackendImpl : public ExecutionBackend {
 public:
  ExecutionBackendImpl(GlslOwner* owner, std::int32_t backendKind, std::int32_t backendOption)
      : ExecutionBackend(owner) {
    kind = backendKind;
    option = backendOption;
  }
  // The threads' code and machines go before the program they were made
  // from.
  ~ExecutionBackendImpl() override {
    threads.reset();
    reset();
  }

  void applyParameters(ValueIteratorInterface* source) override { applyProgramParameters(program, source); }
  bool isReady() override { return threads != nullptr && program != nullptr && program->image() != nullptr; }

 protected:
  // Grows the per-thread array to at least n records; kept between
  // renders. Answers the records, valid for indices 0 .. n - 1.
  ThreadData* ensureThreads(int n) {
    if (n < 0) n = 0;
    if (!threads || n > threadCapacity) {
      std::unique_ptr<ThreadData[]> grown(new ThreadData[n > 0 ? n : 1]);
      threads = std::move(grown);
      if (n > threadCapacity) threadCapacity = n;
    }
    preparedThreads = n;
    return threads.get();
  }
  ThreadData* thread(int i) { return (threads && i >= 0 && i < preparedThreads) ? &threads[i] : nullptr; }

  std::unique_ptr<ThreadData[]> threads;
};

}  // namespace KUtils
