/*
 * Runs compiled shaders on the GLVM interpreter. prepareThreads gives each render thread a row of
 * machines, one per ray depth, because a shader can trace a ray that runs another shader before
 * the first one ends. run then picks the machine by depth, fills the startup info and leaves the
 * colour in the thread's result.
 */
#include "glslexec/glvmbackend.h"

#include <mutex>

#include "glslexec/hostcallbacks.h"
#include "glslexec/mtlglsl.h"
#include "glvm/machine.h"
#include "kalo/context.h"
#include "kalo/lightlist.h"

namespace KUtils {

// machineCallbacks casts one table type to the other, which needs equal sizes.
static_assert(sizeof(HostCallbackTable) == sizeof(GlvmCallbacks), "the machine copies the host's 65 slots");

namespace glvm_detail {

ThreadData::~ThreadData() {
  glvmDestroyMachine(machines);
  machines = nullptr;
  machineCount = 0;
}

// The row only grows: after 4, a call with 2 keeps the machines but sets machineCount to 2, the
// limit run checks.
bool ThreadData::ensureMachines(int n, const GlvmCallbacks* const* callbacks) {
  if (n <= 0) return false;
  if (machineCapacity < n) {
    GlvmMachineSet* made = glvmCreateMachine(callbacks, n);
    if (made != machines) {
      glvmDestroyMachine(machines);
      machines = made;
    }
  }
  machineCount = n;
  if (n > machineCapacity) machineCapacity = n;
  return machines != nullptr;
}

}  // namespace glvm_detail

namespace {

const GlvmCallbacks* machineCallbacks() { return reinterpret_cast<const GlvmCallbacks*>(&hostCallbacks()); }

}  // namespace

void GLVMBackend::prepareThreads(int threadCount, int maxRayDepth) {
  // Texture maps prepare lazily on render threads: the shared noise tables
  // are built once, before the first machine exists.
  static std::once_flag initialised;
  std::call_once(initialised, [] { glvmInitialize(); });
  glvm_detail::ThreadData* t = ensureThreads(threadCount);
  const GlvmCallbacks* callbacks = machineCallbacks();
  // Depths 0 to maxRayDepth need one machine more than the maximum.
  for (int i = 0; i < threadCount; ++i) t[i].ensureMachines(maxRayDepth + 1, &callbacks);
}

void GLVMBackend::run(int threadIndex, ShaderCallRecord& record, const float initialResult[4]) {
  glvm_detail::ThreadData* t = thread(threadIndex);
  if (!t) return;
  // Set before the checks, so each later early return leaves the initial colour as the result.
  for (int i = 0; i < 4; ++i) t->result[i] = initialResult[i];
  const auto* image = program ? static_cast<const GlvmProgram*>(program->image()) : nullptr;
  KaloContext* context = record.context;
  if (!image || !context) return;
  const int depth = context->rayDepth;
  // Points deeper than the prepared row are not shaded; a row whose set
  // could not be made shades nothing.
  if (depth < 0 || depth >= t->machineCount || !t->machines || depth >= t->machines->count) return;
  GlvmStartupInfo s{};
  s.userData = &record;
  s.numLights = kl_NumLights(*context);
  s.unused = -1;
  s.flags = 0;
  s.totalRayDepth = context->rayDepth;
  s.diffuseRayDepth = context->diffuseDepth;
  s.rayFlags = std::int32_t(context->rayFlags);
  s.natives.entries = nullptr;
  s.natives.count = 0;
  s.natives.context = context;
  s.uniformGeneration = 0;
  GlvmMachine* m = t->machines->machines[depth];
  // Set anew for each run, ahead of glvmRun.
  glvmSetInstructionBudget(m, executionBudget);
  t->lastCode = glvmRun(m, image, &s);
  noteRunCode(t->lastCode);
  // Sample state made during this run must not carry over to the next use of the record.
  if (record.sampleStateReady) record.sampleStateReady = 0;
}

float* GLVMBackend::threadResult(int threadIndex) {
  glvm_detail::ThreadData* t = thread(threadIndex);
  return t ? t->result : nullptr;
}

void GLVMBackend::frameBegin(ValueIteratorInterface* source, KaloRenderer*) {
  if (program) applyParameters(source);
}

}  // namespace KUtils
