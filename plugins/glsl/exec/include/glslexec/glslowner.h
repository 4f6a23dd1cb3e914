// Every object that holds a compiled shader: it compiles a shader file or
// quick-shader text through the renderer core, picks the execution backend
// once (at its first compilation, from KALO_GLSL_BACKEND), reports through
// its log, and keeps the closure pools and the built-in camera matrices of
// the render-time material.
#pragma once

#include <cstdint>
#include <memory>

#include "glslclosures/bsdfpools.h"
#include "glslexec/executionbackend.h"
#include "kalo/glslcore.h"

namespace KUtils {

class GlslOwner {
 public:
  GlslOwner();
  GlslOwner(const GlslOwner&) = delete;
  GlslOwner& operator=(const GlslOwner&) = delete;
  virtual ~GlslOwner();

  virtual void* hairQuery() { return nullptr; }
  virtual const char* nativePrefix() { return nullptr; }
  virtual void log(const char* /*format*/, ...) __attribute__((format(printf, 2, 3))) {}
  // sourcePath is null for quick-shader text.
  virtual void shaderLoaded(const char* /*sourcePath*/) {}

  GlslResult loadShaderFile(const char* path) { return compile(path, false); }
  GlslResult loadQuickShader(const char* source) { return compile(source, true); }
  bool isShaderValid() const;
  GlslResult compile(const char* source, bool sourceIsText);
  void chooseBackend(std::int32_t kind, std::int32_t option);
  // Puts a backend made elsewhere in place of the owner's (null: none).
  void setBackend(std::unique_ptr<ExecutionBackend> b) { backend = std::move(b); }

  ExecutionBackend* getBackend() const { return backend.get(); }
  GLSLBSDFPools& getPools() { return pools; }

  // Written at every frame begin; column-major, as the shaders read them.
  float worldToCamMatrix[16] = {};
  float camToWorldMatrix[16] = {};
  float camToWorldNormalMatrix[9] = {};
  float worldToCamNormalMatrix[9] = {};

 protected:
  // Declared before the pools: the pools go first.
  std::unique_ptr<ExecutionBackend> backend;
  GLSLBSDFPools pools;
};

// KALO_GLSL_BACKEND read with atoi; the native-code kind when it is unset.
std::int32_t readBackendKind();

}  // namespace KUtils
