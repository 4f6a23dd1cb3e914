/*
 * Estimates the occlusion around a shaded point and returns it to GLSL shaders as one float. Both
 * entry points unpack the same argument struct, differing only in its layout, and pass the values
 * to one routine. That routine spawns a child context, lets a dirt sampler integrate over it and
 * returns the sampler's result.
 */
#include <cmath>

#include "dirtsampler/dirtsampler.h"
#include "glslexec/hostcallbacks.h"
#include "glslexec/structlayout.h"
#include "kalo/context.h"
#include "kalo/flags.h"

namespace KUtils::builtins {

namespace {
// Rays deeper than this get no occlusion.
constexpr int kMaxOcclusionDepth = 150;
}  // namespace

float occlusion(const float direction[3], float radius, float spread, float falloff, int subdivisions,
                ShaderCallRecord* rec) {
  if (!rec || !rec->context || !rec->material) return 0.0f;
  KaloContext& rc = *rec->context;
  // These rays get 0 before a child is spawned. The depth test is inclusive: 149 still samples,
  // 150 does not.
  if (rc.rayDepth >= kMaxOcclusionDepth || rc.rayClass == 3 || (rc.rayFlags & rayflags::kWeightRecord)) return 0.0f;
  Vector d;
  // The limit is on the squared length: (0.03, 0, 0) gives 0.0009 and falls back to the normal,
  // (0.04, 0, 0) gives 0.0016 and is used.
  if (direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2] < 0.001f) {
    d = rc.backSide ? -rc.normal : rc.normal;
  } else {
    const float* m = rec->material->camToWorldNormalMatrix;
    const Vector w(m[0] * direction[0] + m[3] * direction[1] + m[6] * direction[2],
                   m[1] * direction[0] + m[4] * direction[1] + m[7] * direction[2],
                   m[2] * direction[0] + m[5] * direction[1] + m[8] * direction[2]);
    d = w * (1.0f / w.length());
  }
  KaloContext* child = rc.newSpawnContext(raykind::kSpawned, Color(1.0f), 24u, d);
  if (!child) return 0.0f;
  child->rayDiffs.dDdx = Vector(0, 0, 0);
  child->rayDiffs.dDdy = Vector(0, 0, 0);
  DirtSampler sampler(nullptr, nullptr, 0);
  const Vector position(float(child->rayOrigin[0]), float(child->rayOrigin[1]), float(child->rayOrigin[2]));
  sampler.init(rc, d, radius, spread, 0, falloff, rc.backSide ? -1.0f : 1.0f, 0, position, Color(0.0f), Color(1.0f),
               true, 0, 0, 0, 0);
  // Subdivisions are squared, so 8 passes 64. The result stays in the sampler, so the child can be
  // released before it is read.
  integrateAdaptive(sampler, rc, *child, subdivisions * subdivisions, kOcclusionSeedId);
  child->releaseContext();
  return sampler.getOcclusion();
}

}  // namespace KUtils::builtins

namespace {
namespace T = KUtils::glsltype;
// Members 0 and 2 are not read, but they must stay listed so that the later ones keep their
// offsets.
const int kOcclusionMembers[] = {T::Float, T::Vec3, T::Vec4, T::Float, T::Float, T::Float, T::Int};

float occlusionFrom(const void* args, KUtils::StructLayout layout, KUtils::ShaderCallRecord* rec) {
  const KUtils::StructReader s(args, kOcclusionMembers, 7, layout);
  const float dir[3] = {s.getFloat(1, 0), s.getFloat(1, 1), s.getFloat(1, 2)};
  return KUtils::builtins::occlusion(dir, s.getFloat(3), s.getFloat(4), s.getFloat(5), s.getInt(6), rec);
}
}  // namespace

namespace KUtils {
float occlusionSlot(const void* args, ShaderCallRecord* rec) { return occlusionFrom(args, StructLayout::Machine, rec); }
}  // namespace KUtils

float max_callback_kl_occlusion(const void* args, KUtils::ShaderCallRecord* rec) {
  return occlusionFrom(args, KUtils::StructLayout::Native, rec);
}
