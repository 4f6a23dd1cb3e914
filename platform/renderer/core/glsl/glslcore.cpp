#include "kalo/glslcore.h"

#include <atomic>

namespace KUtils {

namespace {
std::atomic<GlslCoreFactory> installedFactory{nullptr};
std::atomic<GlslNativeResolver> installedResolver{nullptr};
}  // namespace

GlslCore* queryGlslCore() {
  const GlslCoreFactory f = installedFactory.load(std::memory_order_acquire);
  return f ? f() : nullptr;
}

GlslCoreFactory setGlslCoreFactory(GlslCoreFactory factory) {
  return installedFactory.exchange(factory, std::memory_order_acq_rel);
}

GlslNativeResolver setGlslNativeResolver(GlslNativeResolver resolver) {
  return installedResolver.exchange(resolver, std::memory_order_acq_rel);
}

GlslNativeResolver glslNativeResolver() { return installedResolver.load(std::memory_order_acquire); }

}  // namespace KUtils
