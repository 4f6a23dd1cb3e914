// The common interface of the ways a compiled shader is run (bytecode
// interpreter, native code, GPU code text), the per-render-thread state the
// concrete backends add, and the copy of parameter values into the
// program's uniforms at frame begin.
#pragma once

#include <cstdint>
#include <memory>

#include "kalo/glslcore.h"

namespace KUtils {

class GlslOwner;
class KaloRenderer;
class ValueIteratorInterface;
struct ShaderCallRecord;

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
  // failure) replaces the one held.
  GlslResult compile(const char* source, bool sourceIsText);
  const char* backendName() const;

  GlslProgram* getProgram() const { return program; }
  GlslOwner* getOwner() const { return owner; }
  int getPreparedThreads() const { return preparedThreads; }
  int getThreadCapacity() const { return threadCapacity; }
  std::int32_t getKind() const { return kind; }
  std::int32_t getOption() const { return option; }

 protected:
  void setProgram(GlslProgram* p);

  GlslProgram* program = nullptr;
  GlslOwner* owner;
  int preparedThreads = 0;
  int threadCapacity = 0;
  std::int32_t kind = 0;
  std::int32_t option = 0;
  GlslCore* compiler = nullptr;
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
