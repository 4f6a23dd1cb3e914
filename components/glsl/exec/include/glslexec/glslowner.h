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
  // A failure the user must see (a shader refused, runs stopped by the
  // budget): the log's error level, where a plain log() line is information.
  virtual void logError(const char* /*format*/, ...) __attribute__((format(printf, 2, 3))) {}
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
  // The frame as the shading-state built-ins read it, also written at every
  // frame begin.
  struct FrameState {
    // The frame transforms: columns M0..M2 and the translation in doubles.
    float worldToCam[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, camToWorld[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double worldToCamOffset[3] = {0, 0, 0}, camToWorldOffset[3] = {0, 0, 0};
    double sceneOffset[3] = {0, 0, 0};
    float nearClip = 0.0f, farClip = 1.0f;
    int width = 0, height = 0;
    // The members of kl_FrameData not taken from the above.
    std::int32_t frameWord = 0;  // the frame number's bits
    double time = 0.0, shutterOpen = 0.0, shutterClose = 0.0;
    int cameraMode = 0;
    float focalLength = 40.0f, horizontalShift = 0.0f, verticalShift = 0.0f;
    float apertureDiameter = 0.0f, focusDistance = 0.0f, pixelAspect = 1.0f;
    int regionLeft = 0, regionRight = 0, regionTop = 0, regionBottom = 0, regionWidth = 0, regionHeight = 0;
    float regionFLeft = 0, regionFRight = 0, regionFTop = 0, regionFBottom = 0;
  } frameState;

 protected:
  // Declared before the pools: the pools go first.
  std::unique_ptr<ExecutionBackend> backend;
  GLSLBSDFPools pools;
};

// KALO_GLSL_BACKEND read with atoi; the native-code kind when it is unset.
std::int32_t readBackendKind();

}  // namespace KUtils
