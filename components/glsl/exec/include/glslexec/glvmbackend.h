// Running compiled shaders on the bytecode machine: every render thread
// owns a row of machines, one per ray depth, so that a shader tracing a ray
// shades the nested point on a machine of its own while the outer one
// waits in its host callback.
#pragma once

#include "glslexec/executionbackend.h"

namespace KUtils {

struct GlvmCallbacks;
struct GlvmMachineSet;

namespace glvm_detail {
struct ThreadData {
  ThreadData() = default;
  ThreadData(const ThreadData&) = delete;
  ThreadData& operator=(const ThreadData&) = delete;
  ~ThreadData();

  // Makes n machines when fewer were ever made for this thread (the old
  // ones go), else keeps them; the count becomes n. False for n below 1
  // (nothing changes) and when the record holds no machines.
  bool ensureMachines(int n, const GlvmCallbacks* const* callbacks);

  GlvmMachineSet* machines = nullptr;
  int machineCount = 0;
  int machineCapacity = 0;
  float result[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  // The code of the thread's last run (glvmRun's).
  int lastCode = 0;
};
}  // namespace glvm_detail

class GLVMBackend : public ExecutionBackendImpl<glvm_detail::ThreadData> {
 public:
  explicit GLVMBackend(GlslOwner* owner) : ExecutionBackendImpl(owner, backendkind::GLVM, 0) {}
  void prepareThreads(int threadCount, int maxRayDepth) override;
  void run(int threadIndex, ShaderCallRecord& record, const float initialResult[4]) override;
  float* threadResult(int threadIndex) override;
  void frameBegin(ValueIteratorInterface* source, KaloRenderer* renderContext) override;

  // The machine row of a prepared thread (tests look at it); null outside.
  const glvm_detail::ThreadData* threadData(int threadIndex) const {
    return threads && threadIndex >= 0 && threadIndex < preparedThreads ? &threads[threadIndex] : nullptr;
  }
};

}  // namespace KUtils
