#include "kalo/glslcore.h"

#include <atomic>

#include "kalo/glslcompiler.h"

namespace KUtils {

namespace {
// The core's own compiler until another is installed.
std::atomic<GlslCoreFactory> installedFactory{makeGlslCompiler};
}  // namespace

GlslCore* queryGlslCore() {
  const GlslCoreFactory f = installedFactory.load(std::memory_order_acquire);
  return f ? f() : nullptr;
}

GlslCoreFactory setGlslCoreFactory(GlslCoreFactory factory) {
  return installedFactory.exchange(factory, std::memory_order_acq_rel);
}

}  // namespace KUtils
