// The two backend classes the owner chooses between. The bytecode machine
// and the native-code generator are not part of this build yet: both
// backends prepare their per-thread state and results, and a run leaves the
// initial colour as the thread's result.
#pragma once

#include "glslexec/executionbackend.h"
#include "glslexec/glvmbackend.h"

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

class LLVMBackend : public backend_detail::PlainBackend {
 public:
  LLVMBackend(GlslOwner* owner, std::int32_t kind, std::int32_t option) : PlainBackend(owner, kind, option) {}
};

}  // namespace KUtils
