// Shaders compiled to native code by the real compiler and run through the
// render-time material on a grid of shading points.
#pragma once

#include <array>
#include <cstdlib>
#include <functional>
#include <string>

#include "glsl_doubles.h"
#include "glslcompiler/glslcompiler.h"
#include "glslexec/llvmbackend.h"
#include "kalotest/scopedenv.h"
#include "materials_testing.h"

namespace NativeTesting {

// The point's map channel 1 is (u, v, 0); the others (0, 0, 0).
class GridContext : public KaloMaterialsTesting::TestContext {
 public:
  using TestContext::TestContext;
  Point3 UVW(int channel) override { return channel == 1 ? Point3(u, v, 0.0f) : Point3(0, 0, 0); }
  float u = 0.0f, v = 0.0f;
};

// The core's own compiler and the backend variable as given (null: unset,
// the native default) for one test.
class CompilerScope {
 public:
  explicit CompilerScope(const char* backend = nullptr) : backendVariable("KALO_GLSL_BACKEND", backend) {
    previous = KUtils::setGlslCoreFactory(nullptr);
    KUtils::setGlslCoreFactory(previous);
  }
  ~CompilerScope() { KUtils::setGlslCoreFactory(previous); }

 private:
  KaloTest::ScopedEnv backendVariable;
  KUtils::GlslCoreFactory previous;
};

// A material with a loaded shader, begun for `threads` threads.
struct Shader {
  GlslTesting::RecordingMaterial m;
  GlslTesting::TestRenderer renderer;
  KUtils::GlslResult result;

  explicit Shader(const std::string& source, int threads = 1, int maxDepth = 2) : renderer(threads) {
    result = m.loadQuickShader(source.c_str());
    m.maxRayDepth = maxDepth;
    m.beginFrame(&renderer);
    if (m.getBackend()) m.getBackend()->frameBegin(nullptr, &renderer);
  }
  bool ok() const { return static_cast<bool>(result) && m.isShaderValid(); }
  std::array<float, 4> at(GridContext& rc, float u, float v) {
    rc.u = u;
    rc.v = v;
    m.runShader(rc, nullptr);
    std::array<float, 4> out{-99, -99, -99, -99};
    m.getThreadResult(rc, out.data());
    return out;
  }
};

// Grid coordinate i of 16 over [-2, 2).
inline float gridAt(int i) { return (float(i) + 0.5f) / 16.0f * 4.0f - 2.0f; }

}  // namespace NativeTesting
