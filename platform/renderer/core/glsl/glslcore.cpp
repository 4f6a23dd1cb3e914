/*
 * Holds two process-wide atomic pointers, the compiler factory that queryGlslCore calls and the
 * resolver for native names. The built-in factory binds resolveInstalled, not the resolver itself,
 * so a resolver installed later also serves compilers already made.
 */
#include "kalo/glslcore.h"

#include <atomic>

#include "glslcompiler/glslcompiler.h"

namespace KUtils {

namespace {
std::atomic<GlslNativeResolver> installedResolver{nullptr};

void* resolveInstalled(const char* name) {
  // Loaded once, so the null test and the call see the same pointer during a swap.
  const GlslNativeResolver r = installedResolver.load(std::memory_order_acquire);
  return r ? r(name) : nullptr;
}

// The core's own compiler, binding natives through the installed resolver.
GlslCore* makeCoreCompiler() {
  GlslCompilerSettings s;
  s.resolveNative = &resolveInstalled;
  return newGlslCompiler(s);
}

// The core's own compiler until another is installed.
std::atomic<GlslCoreFactory> installedFactory{makeCoreCompiler};
}  // namespace

GlslCore* queryGlslCore() {
  const GlslCoreFactory f = installedFactory.load(std::memory_order_acquire);
  return f ? f() : nullptr;
}

GlslCoreFactory setGlslCoreFactory(GlslCoreFactory factory) {
  // The previous factory is returned so the caller can restore it.
  return installedFactory.exchange(factory, std::memory_order_acq_rel);
}

GlslNativeResolver setGlslNativeResolver(GlslNativeResolver resolver) {
  return installedResolver.exchange(resolver, std::memory_order_acq_rel);
}

GlslNativeResolver glslNativeResolver() { return installedResolver.load(std::memory_order_acquire); }

}  // namespace KUtils
