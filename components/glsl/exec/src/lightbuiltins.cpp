// The lighting built-ins: one scene light at a point (through a probe that
// collects the light's samples) and the renderer's indirect light about a
// normal.
#include <cmath>

#include "glslexec/hostcallbacks.h"
#include "glslexec/lightbuiltins.h"
#include "glslexec/structlayout.h"
#include "kalo/brdf.h"
#include "kalo/context.h"
#include "kalo/lightlist.h"
#include "kalo/lights.h"
#include "kutils/glsltypes.h"

namespace KUtils {

// Member types in declaration order, from which memberOffsets works out the byte offsets.
// writeLightSample picks members by index: 1 is the direction, 3 the cosine, 4 the colour. A
// change of order here must be made there too.
const int kLightSampleMembers[5] = {glsltype::Vec3, glsltype::Vec3, glsltype::Float, glsltype::Float, glsltype::Vec3};

void GLSLBRDF::lightFinished(int) {
  // A light that handed no sample leaves the sum as it is (a zero count
  // would make it NaN).
  if (sampleCount > 0) directionSum = directionSum * (1.0f / float(sampleCount));
}

// Takes one light sample: its direction joins the sum that lightFinished later turns into a mean,
// and the diffuse part of its colour is returned. Both colour arguments are cleared for the
// caller, so the result has to be computed before they are zeroed.
Color GLSLBRDF::eval(const KaloContext&, const Vector& direction, Color& lightColor, Color& secondLightColor,
                     float probability, int flags) {
  Color result(0.0f);
  if (flags & kEvalDiffuse) {
    float w = 1.0f;
    // The weight rises from 0 towards 1 with the probability: 2 gives 4 / (4 + 4) = 0.5, and 0
    // gives 0.
    if (weighted) w = probability * probability / (4.0f + probability * probability);
    result = lightColor * w;
  }
  lightColor.makeZero();
  secondLightColor.makeZero();
  directionSum += direction;
  ++sampleCount;
  return result;
}

namespace {

// The matrix is stored by columns, so m[3] to m[5] is the image of the y axis. No translation is
// applied; callers that transform points add the offset themselves.
Vector mul3(const float m[9], const Vector& v) {
  return Vector(m[0] * v.x + m[3] * v.y + m[6] * v.z, m[1] * v.x + m[4] * v.y + m[7] * v.z,
                m[2] * v.x + m[5] * v.y + m[8] * v.z);
}
// Divides by the length only where that is safe.
Vector normalizeIfNotTiny(const Vector& v) {
  // A zero vector fails the test (0 > 0) and comes back unchanged, as does one so small that its
  // squared length underflows to zero.
  const float l = v.length();
  const float big = std::fmax(std::fabs(v.x), std::fmax(std::fabs(v.y), std::fabs(v.z)));
  return 1e18f * l > big ? v * (1.0f / l) : v;
}

}  // namespace

namespace builtins {

LightSample evalLight(int index, const float position[3], const float normal[3], ShaderCallRecord* r) {
  LightSample out;
  // An early return hands back this state: black, with a cosine of -1.
  out.cosine = -1.0f;
  out.color = Color(0.0f);
  if (!r || !r->context || !r->material) return out;
  KaloContext& rc = *r->context;
  const int count = kl_NumLights(rc);
  if (index < 0 || index >= count) return out;
  LightInterface* light = kl_getLight(rc, index);
  if (!light) return out;
  const MtlGLSL::FrameState& f = r->material->frameState;
  GLSLBRDF probe;
  const Vector N(normal[0], normal[1], normal[2]);
  const Vector worldN = mul3(f.camToWorld, N);
  // The context's normal is turned to the side of the shader's normal while the light is
  // evaluated. The flag is kept so that the second flipNormal below runs only if the first did.
  const bool flip =
      double(rc.normal.x) * worldN.x + double(rc.normal.y) * worldN.y + double(rc.normal.z) * worldN.z < 0.0;
  if (flip) rc.flipNormal();
  double saved[3];
  const Vector P = mul3(f.camToWorld, Vector(position[0], position[1], position[2]));
  for (int i = 0; i < 3; ++i) {
    saved[i] = rc.hitPoint[i];
    // Camera space goes to world space and then to the renderer's shifted scene space: a rotated
    // coordinate of 1 with a camera offset of 10 and a scene offset of 4 gives 7. The old hit
    // point is saved first because the context is shared with the rest of the shading.
    rc.hitPoint[i] = double(P[i] + float(f.camToWorldOffset[i])) - f.sceneOffset[i];
  }
  const Color c = light->illuminate(rc, probe, nullptr, 1);
  // Must run before directionSum is read below, since until then it is a sum and not a mean.
  probe.lightFinished(1);
  for (int i = 0; i < 3; ++i) rc.hitPoint[i] = saved[i];
  if (flip) rc.flipNormal();
  out.color = c;
  out.direction = normalizeIfNotTiny(mul3(f.worldToCam, probe.directionSum));
  // The normal is used as given, so this is a true cosine only for a normal of unit length.
  out.cosine =
      static_cast<float>(double(N.x) * out.direction.x + double(N.y) * out.direction.y + double(N.z) * out.direction.z);
  out.hasDirection = true;
  return out;
}

Color irradiance(const float normal[3], float weight, ShaderCallRecord* r) {
  if (!r || !r->context || !r->material) return Color(0.0f);
  KaloContext& rc = *r->context;
  KaloGlobalLightManager* gi = rc.getLightManager();
  if (!gi) return Color(0.0f);
  // Written as a negated test so that NaN is replaced by 1 too, along with zero and negative
  // weights.
  if (!(weight > 0.0f)) weight = 1.0f;
  // Keeps the division by the weight below from blowing up.
  if (weight < 1e-6f) return Color(0.0f);
  const Vector saved = rc.normal;
  const Vector n = mul3(r->material->camToWorldNormalMatrix, Vector(normal[0], normal[1], normal[2]));
  // The normal matrix is not scaled to keep lengths, so the transformed normal is brought back to
  // unit length here.
  rc.normal = n * (1.0f / n.length());
  const Color c = gi->getIndirect(rc, Color(weight, weight, weight), 0) * (1.0f / weight);
  rc.normal = saved;
  return c;
}

void writeLightSample(const LightSample& s, void* out, StructLayout layout) {
  const std::vector<int> at = memberOffsets(kLightSampleMembers, 5, layout);
  unsigned char* b = static_cast<unsigned char*>(out);
  auto put = [&](int member, int component, float v) { std::memcpy(b + at[member] + 4 * component, &v, 4); };
  // Without a direction the caller's bytes for that member stay as they were, while cosine and
  // colour are still written. Members 0 and 2 are not written in either case.
  if (s.hasDirection)
    for (int k = 0; k < 3; ++k) put(1, k, s.direction[k]);
  put(3, 0, s.cosine);
  put(4, 0, s.color.r);
  put(4, 1, s.color.g);
  put(4, 2, s.color.b);
}

}  // namespace builtins
}  // namespace KUtils

void max_callback_kl_evalLight(int index, const float* position, const float* normal, void* out,
                               KUtils::ShaderCallRecord* record) {
  KUtils::builtins::writeLightSample(KUtils::builtins::evalLight(index, position, normal, record), out,
                                     KUtils::StructLayout::Native);
}

GlslNativeVec3 max_callback_kl_irradiance(const float* normal, float weight, KUtils::ShaderCallRecord* record) {
  const KUtils::Color c = KUtils::builtins::irradiance(normal, weight, record);
  return GlslNativeVec3{c.r, c.g, c.b};
}
