#include "glslexec/glslowner.h"

#include <cstdlib>

#include "glslexec/backends.h"

namespace KUtils {

GlslOwner::GlslOwner() = default;

// The pools go before the backend (member order).
GlslOwner::~GlslOwner() = default;

bool GlslOwner::isShaderValid() const {
  return backend && backend->getProgram() && backend->getProgram()->image() != nullptr;
}

void GlslOwner::chooseBackend(std::int32_t kind, std::int32_t option) {
  if (kind != backendkind::GLVM)
    backend = std::make_unique<LLVMBackend>(this, kind, option);
  else
    backend = std::make_unique<GLVMBackend>(this);
  log("%s backend selected\n", backend->backendName());
}

GlslResult GlslOwner::compile(const char* source, bool sourceIsText) {
  if (!backend) chooseBackend(readBackendKind(), 0);
  GlslResult result = backend->compile(source ? source : "", sourceIsText);
  const char* name = sourceIsText ? "Quick Shader" : (source ? source : "");
  if (result) {
    log("%s loaded.", name);
    shaderLoaded(sourceIsText ? nullptr : source);
  } else {
    log("Could not load '%s'(%s)\n", name, result.what());
  }
  return result;
}

std::int32_t readBackendKind() {
  const char* v = std::getenv("KALO_GLSL_BACKEND");
  if (!v) return backendkind::NativeCode;
  return static_cast<std::int32_t>(std::atoi(v));
}

}  // namespace KUtils
