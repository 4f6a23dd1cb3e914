#include "glslexec/backends.h"

#include "glslexec/valueiterator.h"

namespace KUtils {
namespace backend_detail {

void PlainBackend::prepareThreads(int threadCount, int) { ensureThreads(threadCount); }

void PlainBackend::run(int threadIndex, ShaderCallRecord&, const float initialResult[4]) {
  ThreadData* t = thread(threadIndex);
  if (!t) return;
  for (int i = 0; i < 4; ++i) t->result[i] = initialResult[i];
}

float* PlainBackend::threadResult(int threadIndex) {
  ThreadData* t = thread(threadIndex);
  return t ? t->result : nullptr;
}

void PlainBackend::frameBegin(ValueIteratorInterface* source, KaloRenderer*) { applyParameters(source); }

}  // namespace backend_detail
}  // namespace KUtils
