#include "kalo/glslcore.h"

#include <atomic>

namespace KUtils {

namespace {
std::atomic<GlslCoreFactory> installedFactory{nullptr};
}

GlslCore* queryGlslCore() {
  const GlslCoreFactory f = installedFactory.load(std::memory_order_acquire);
  return f ? f() : nullptr;
}

GlslCoreFactory setGlslCoreFactory(GlslCoreFactory factory) {
  return installedFactory.exchange(factory, std::memory_order_acq_rel);
}

}  // namespace KUtils
