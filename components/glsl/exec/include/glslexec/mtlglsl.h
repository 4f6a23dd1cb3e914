// The render-time half of the GLSL texture map and material: prepares the
// backend and the closure pools per render, the camera matrices per frame,
// runs the shader once per shading point on the calling render thread and
// receives its colour output.
#pragma once

#include <cstdint>

#include "glslexec/glslowner.h"

namespace KUtils {

class BSDFSampler;
class GLSLBSDFList;
class KaloContext;
class KaloRenderer;

// Handed to every built-in of one run as its user data.
struct ShaderCallRecord {
  KaloContext* context = nullptr;
  unsigned char sampleState[32] = {};
  std::int32_t sampleStateReady = 0;
  class MtlGLSL* material = nullptr;
  void* target = nullptr;  // the closure list being filled, or the caller's
};

class MtlGLSL : public GlslOwner {
 public:
  MtlGLSL() = default;
  ~MtlGLSL() override = default;

  const char* nativePrefix() override { return "max_"; }

  void beginFrame(KaloRenderer* renderContext);
  void endFrame();
  void updateBuiltinMatrices(KaloRenderer* renderContext);
  void runShader(KaloContext& rc, void* target);
  BSDFSampler* buildBSDFList(KaloContext& rc, int flags);
  void freeBSDF(KaloContext& rc, BSDFSampler* bsdf);
  void writeFragColor(const KaloContext& rc, float r, float g, float b, float a);
  void resetThreadResult(const KaloContext& rc);
  void getThreadResult(const KaloContext& rc, float out[4]);
  void storeThreadResult(KaloContext& rc);

  int maxRayDepth = -1;
  int hiddenParamIds[3] = {-1, -1, -1};
  int threadCount = 0;
  bool clamp = false;
  float clampLimit = 1.0f;

 private:
  // The thread's result, or null outside the prepared threads.
  float* resultOf(const KaloContext& rc);
};

// The normal matrix (cofactors, negated for a mirroring transform) of a 3x3
// matrix stored as three vectors; out in the same order.
void normalMatrixOf(const float m[9], float out[9]);

}  // namespace KUtils
