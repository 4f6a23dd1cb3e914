/*
 * Describes to the shading system the closures a shader can build, and computes the reflectance of
 * a dielectric boundary. Each closure has a parameter table that maps its arguments to fields of a
 * record; kTable joins that table to a name, and registerClosures hands over each row with the
 * same two callbacks. The integrator registers them straight after creating the system, before a
 * shader group is built. The Fresnel function shares no state with the rest.
 */
#include "oslengine/oslclosures.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace KaloOSL {
namespace {

#define POS_VECTOR(st, f) CLOSURE_VECTOR_PARAM(st, f)
#define POS_FLOAT(st, f) CLOSURE_FLOAT_PARAM(st, f)
#define POS_COLOR(st, f) CLOSURE_COLOR_PARAM(st, f)
#define POS_INT(st, f) CLOSURE_INT_PARAM(st, f)

// Each list gives the closure's arguments in call order, with the type and offset of the field
// that receives them. The finishing entry must come last: it has a default type, which ends the
// list, and carries the record's size as its offset.
const OSL::ClosureParam kDiffuse[] = {POS_VECTOR(KLDiffuseClosure, N), CLOSURE_FINISH_PARAM(KLDiffuseClosure)};
const OSL::ClosureParam kOrenNayar[] = {POS_VECTOR(KLOrenNayarClosure, N), POS_FLOAT(KLOrenNayarClosure, sigma),
                                        CLOSURE_FINISH_PARAM(KLOrenNayarClosure)};
const OSL::ClosureParam kPhong[] = {POS_VECTOR(KLPhongClosure, N), POS_FLOAT(KLPhongClosure, exponent),
                                    CLOSURE_FINISH_PARAM(KLPhongClosure)};
const OSL::ClosureParam kBlinn[] = {POS_VECTOR(KLBlinnClosure, N), POS_FLOAT(KLBlinnClosure, glossiness),
                                    POS_FLOAT(KLBlinnClosure, anisotropy), POS_FLOAT(KLBlinnClosure, rotation),
                                    CLOSURE_FINISH_PARAM(KLBlinnClosure)};
const OSL::ClosureParam kWard[] = {POS_VECTOR(KLWardClosure, N), POS_VECTOR(KLWardClosure, T),
                                   POS_FLOAT(KLWardClosure, ax), POS_FLOAT(KLWardClosure, ay),
                                   CLOSURE_FINISH_PARAM(KLWardClosure)};
const OSL::ClosureParam kCookTorrance[] = {POS_VECTOR(KLCookTorranceClosure, N),
                                           POS_FLOAT(KLCookTorranceClosure, glossiness),
                                           CLOSURE_FINISH_PARAM(KLCookTorranceClosure)};
const OSL::ClosureParam kReflection[] = {POS_VECTOR(KLReflectionClosure, N), POS_FLOAT(KLReflectionClosure, eta),
                                         CLOSURE_FINISH_PARAM(KLReflectionClosure)};
const OSL::ClosureParam kRefraction[] = {POS_VECTOR(KLRefractionClosure, N), POS_FLOAT(KLRefractionClosure, eta),
                                         CLOSURE_FINISH_PARAM(KLRefractionClosure)};
const OSL::ClosureParam kLight[] = {POS_INT(KLLightClosure, doubleSided), POS_INT(KLLightClosure, backFace),
                                    CLOSURE_FINISH_PARAM(KLLightClosure)};
// With no parameters, the list is the finishing entry alone, which still supplies the size.
const OSL::ClosureParam kTransparent[] = {CLOSURE_FINISH_PARAM(KLTransparentClosure)};
const OSL::ClosureParam kEmission[] = {CLOSURE_FINISH_PARAM(KLEmissionClosure)};
const OSL::ClosureParam kBackground[] = {CLOSURE_FINISH_PARAM(KLBackgroundClosure)};
const OSL::ClosureParam kGGX[] = {
    POS_VECTOR(KLMicrofacetGGXReflectionClosure, N), POS_FLOAT(KLMicrofacetGGXReflectionClosure, roughness),
    POS_FLOAT(KLMicrofacetGGXReflectionClosure, eta), CLOSURE_FINISH_PARAM(KLMicrofacetGGXReflectionClosure)};
const OSL::ClosureParam kHair[] = {POS_VECTOR(KLHairClosure, N),
                                   POS_COLOR(KLHairClosure, colour),
                                   POS_COLOR(KLHairClosure, transparency),
                                   POS_COLOR(KLHairClosure, primarySpecular),
                                   POS_FLOAT(KLHairClosure, primaryGlossiness),
                                   POS_FLOAT(KLHairClosure, secondaryGlossiness),
                                   POS_COLOR(KLHairClosure, transmission),
                                   POS_FLOAT(KLHairClosure, transmissionGlossiness1),
                                   POS_FLOAT(KLHairClosure, transmissionGlossiness2),
                                   CLOSURE_FINISH_PARAM(KLHairClosure)};
const OSL::ClosureParam kSubsurface[] = {
    POS_FLOAT(KLSubsurfaceClosure, ior), POS_FLOAT(KLSubsurfaceClosure, phaseAnisotropy),
    POS_COLOR(KLSubsurfaceClosure, scatter), POS_COLOR(KLSubsurfaceClosure, surface),
    CLOSURE_FINISH_PARAM(KLSubsurfaceClosure)};

struct Entry {
  const char* name;
  const OSL::ClosureParam* params;
};
// A row's index is the closure's id, used alike by registration, prepare and closureName, so
// moving a row changes the id that code reading the closures will see.
const Entry kTable[kClosureCount] = {
    {"diffuse", kDiffuse},
    {"orennayar", kOrenNayar},
    {"phong", kPhong},
    {"kalo_blinn", kBlinn},
    {"ward", kWard},
    {"kalo_cooktorrance", kCookTorrance},
    {"reflection", kReflection},
    {"refraction", kRefraction},
    {"kalo_light", kLight},
    {"transparent", kTransparent},
    {"emission", kEmission},
    {"background", kBackground},
    {"microfacet_ggx", kGGX},
    {"kalo_hair", kHair},
    {"kalo_subsurface", kSubsurface},
};

// The shading system builds the record in closure memory it has cleared.
void prepare(OSL::RendererServices*, int id, void* data) {
  // Tested before kTable is indexed, since id is a plain int from the caller.
  if (id < 0 || id >= kClosureCount || !data) return;
  // For diffuse the walk passes the entry for N and stops at the finishing one, whose offset is
  // then the number of bytes to clear.
  const OSL::ClosureParam* p = kTable[id].params;
  while (p->type != OSL::TypeDesc()) p++;
  std::memset(data, 0, static_cast<std::size_t>(p->offset));
}
// Nothing is left to do once the arguments are stored.
void setup(OSL::RendererServices*, int, void*) {}

}  // namespace

// An id outside the table yields an empty string, not null, so the result can be printed or
// compared directly.
const char* closureName(int id) { return id >= 0 && id < kClosureCount ? kTable[id].name : ""; }

void registerClosures(OSL::ShadingSystem& ss) {
  for (int id = 0; id < kClosureCount; id++)
    ss.register_closure(kTable[id].name, id, kTable[id].params, prepare, setup);
}

// Unpolarised reflectance for unit vectors d and n. The absolute cosine makes the side n points to
// irrelevant; eta is the relative index and is not inverted here. At normal incidence with eta
// 1.5, c = 1 and g = 1.5, so A = 0.2, B = 1 and the result is 0.04.
float fresnelDielectric(const OSL::Vec3& d, const OSL::Vec3& n, float eta) {
  const double c =
      std::fabs(static_cast<double>(d.x) * n.x + static_cast<double>(d.y) * n.y + static_cast<double>(d.z) * n.z);
  const double g2 = static_cast<double>(eta) * eta - 1.0 + c * c;
  // Total internal reflection: eta 0.5 with c = 0.5 gives g2 = -0.5, hence 1. Written as a negated
  // test so that a NaN also returns here instead of reaching the square root.
  if (!(g2 > 0.0)) return 1.0f;
  const double g = std::sqrt(g2);
  const double A = (g - c) / (g + c);
  const double B = (c * (g + c) - 1.0) / (c * (g - c) + 1.0);
  return static_cast<float>(0.5 * A * A * (1.0 + B * B));
}

}  // namespace KaloOSL
