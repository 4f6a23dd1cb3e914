/*
 * Owns the backend that compiles and runs a shader. The first compile chooses a backend from the
 * environment; later ones reuse it, and the outcome is logged and returned.
 */
#include "glslexec/glslowner.h"

#include <cstdlib>
#include <exception>

#include "glslexec/backends.h"

namespace KUtils {

GlslOwner::GlslOwner() = default;

// The pools go before the backend (member order).
GlslOwner::~GlslOwner() = default;

// A program without an image counts as not valid.
bool GlslOwner::isShaderValid() const {
  return backend && backend->getProgram() && backend->getProgram()->image() != nullptr;
}

// Every kind other than GLVM goes to the LLVM backend, which also gets the number itself.
void GlslOwner::chooseBackend(std::int32_t kind, std::int32_t option) {
  if (kind != backendkind::GLVM)
    backend = std::make_unique<LLVMBackend>(this, kind, option);
  else
    backend = std::make_unique<GLVMBackend>(this);
  log("%s backend selected\n", backend->backendName());
}

GlslResult GlslOwner::compile(const char* source, bool sourceIsText) {
  const char* name = sourceIsText ? "Quick Shader" : (source ? source : "");
  GlslResult result(0, nullptr);
  // Nothing thrown below leaves: it fails the load, and the program the
  // backend held stays.
  try {
    if (!backend) chooseBackend(readBackendKind(), 0);
    result = backend->compile(source ? source : "", sourceIsText);
    if (result) {
      log("%s loaded.", name);
      // Called after a successful load only; null stands for source given as text.
      shaderLoaded(sourceIsText ? nullptr : source);
      return result;
    }
  } catch (const std::exception& e) {
    result.set(1, e.what());
  } catch (...) {
    result.set(1, "the shader could not be loaded");
  }
  log("Could not load '%s'(%s)\n", name, result.what());
  return result;
}

std::int32_t readBackendKind() {
  const char* v = std::getenv("KALO_GLSL_BACKEND");
  if (!v) return backendkind::NativeCode;
  // atoi turns text that is not a number into 0.
  return static_cast<std::int32_t>(std::atoi(v));
}

}  // namespace KUtils
