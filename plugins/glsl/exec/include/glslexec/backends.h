// The bytecode backend the owner chooses for kind 0 (the native and GPU
// kinds are in llvmbackend.h). The bytecode machine is not part of this
// build yet: the backend prepares its per-thread state and results, and a
// run leaves the initial colour as the thread's result.
#pragma once

#include "glslexec/executionbackend.h"
#include "glslexec/llvmbackend.h"

namespace KUtils {

namespace backend_detail {
struct ThreadData {
  float result[4] = {0.0f, 0.0f, 0.0f, 1.0f};
};
// prepareThreads, run, threadResult and frameBegin, common to both.
class PlainBackend : public ExecutionBackendImpl<ThreadData> {
 public:
  using ExecutionBackendImpl<ThreadData>::ExecutionBackendImpl;
  void prepareThreads(int threadCount, int maxRayDepth) override;
  void run(int threadIndex, ShaderCallRecord& record, const float initialResult[4]) override;
  float* threadResult(int threadIndex) override;
  void frameBegin(ValueIteratorInterface* source, KaloRenderer* renderContext) override;
};
}  // namespace backend_detail

class GLVMBackend : public backend_detail::PlainBackend {
 public:
  explicit GLVMBackend(GlslOwner* owner) : PlainBackend(owner, backendkind::GLVM, 0) {}
};

}  // namespace KUtils
