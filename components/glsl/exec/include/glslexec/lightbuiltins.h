// The lighting built-ins kl_evalLight and kl_irradiance. Shaders give
// positions and normals in camera space; the built-ins answer in camera
// space too.
#pragma once

#include "glslexec/hostcallbacks.h"
#include "kalo/brdf.h"
#include "kutils/color.h"
#include "kutils/vector.h"

namespace KUtils {

namespace hostslot {
enum : int { EvalLight = 32, Irradiance = 33 };
}

// The light probe kl_evalLight hands a light: it takes the light's colour
// whole (or weighted against the light's density when `weighted`) for
// diffuse samples, and keeps the mean of the sample directions.
class GLSLBRDF final : public BRDFSampler, public BSDFSampler {
 public:
  std::int32_t weighted = 0;
  std::int32_t sampleCount = 0;
  Vector directionSum{0.0f, 0.0f, 0.0f};

  Color getDiffuseColor(Color& lightMult) override {
    const Color r = lightMult;
    lightMult.makeZero();
    return r;
  }
  Color getLightMult(Color& lightMult) override { return getDiffuseColor(lightMult); }
  Color eval(const KaloContext& rc, const Vector& direction, Color& lightColor, Color& secondLightColor,
             float probability, int flags) override;
  void multiplyLight(float) override {}
  void lightFinished(int) override;
  int getUseIrradianceMap() override { return 1; }
  int getNumSamples(const KaloContext&, int) override { return 0; }
  Color getTransparency(const KaloContext&) override { return Color(0.0f); }
  KaloContext* getNewContext(const KaloContext&, int&, int) override { return nullptr; }
  float setupContext(const KaloContext&, KaloContext&, float, int) override { return 0.0f; }
  BRDFSampler* getBRDF(BSDFSide side) override { return side == 0 ? this : nullptr; }
};

// Members of the light-sample struct: (not written), direction to the
// light, (not written), cosine, light colour.
extern const int kLightSampleMembers[5];

namespace builtins {
struct LightSample {
  Vector direction{0.0f, 0.0f, 0.0f};
  float cosine = -1.0f;
  Color color{0.0f};
  bool hasDirection = false;  // false: the direction members are left as they are
};
// Light `index` of the render at `position` facing `normal` (camera space).
LightSample evalLight(int index, const float position[3], const float normal[3], ShaderCallRecord* record);
// The indirect light about `normal` (camera space) with the given weight.
Color irradiance(const float normal[3], float weight, ShaderCallRecord* record);
void writeLightSample(const LightSample& sample, void* out, StructLayout layout);
}  // namespace builtins

}  // namespace KUtils

struct GlslNativeVec3 {
  float x, y, z;
};
KALO_GLSL_NATIVE void max_callback_kl_evalLight(int index, const float* position, const float* normal, void* out,
                                                KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE GlslNativeVec3 max_callback_kl_irradiance(const float* normal, float weight,
                                                           KUtils::ShaderCallRecord* record);
