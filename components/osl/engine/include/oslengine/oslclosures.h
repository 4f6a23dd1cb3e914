// The closures the OSL objects register with the shading system: their ids,
// names and the records their positional arguments are written into.
#pragma once

#include "OSL/oslexec.h"

namespace KaloOSL {

enum ClosureId : int {
  kDiffuseId = 0,
  kOrenNayarId = 1,
  kPhongId = 2,
  kBlinnId = 3,
  kWardId = 4,
  kCookTorranceId = 5,
  kReflectionId = 6,
  kRefractionId = 7,
  kLightId = 8,
  kTransparentId = 9,
  kEmissionId = 10,
  kBackgroundId = 11,
  kGGXId = 12,
  kHairId = 13,
  kSubsurfaceId = 14,
  kClosureCount = 15
};

struct KLDiffuseClosure {
  OSL::Vec3 N;
};
struct KLOrenNayarClosure {
  OSL::Vec3 N;
  float sigma;
};
struct KLPhongClosure {
  OSL::Vec3 N;
  float exponent;
};
struct KLBlinnClosure {
  OSL::Vec3 N;
  float glossiness, anisotropy, rotation;
};
struct KLWardClosure {
  OSL::Vec3 N, T;
  float ax, ay;
};
struct KLCookTorranceClosure {
  OSL::Vec3 N;
  float glossiness;
};
struct KLReflectionClosure {
  OSL::Vec3 N;
  float eta;
};
struct KLRefractionClosure {
  OSL::Vec3 N;
  float eta;
};
struct KLLightClosure {
  int doubleSided, backFace;
};
struct KLTransparentClosure {};
struct KLEmissionClosure {};
struct KLBackgroundClosure {};
struct KLMicrofacetGGXReflectionClosure {
  OSL::Vec3 N;
  float roughness, eta;
};
struct KLHairClosure {
  OSL::Vec3 N;
  OSL::Color3 colour, transparency, primarySpecular;
  float primaryGlossiness, secondaryGlossiness;
  OSL::Color3 transmission;
  float transmissionGlossiness1, transmissionGlossiness2;
};
struct KLSubsurfaceClosure {
  float ior, phaseAnisotropy;
  OSL::Color3 scatter, surface;
};

// The name of a closure id ("" outside the table).
const char* closureName(int id);
// Registers the fifteen closures in id order.
void registerClosures(OSL::ShadingSystem& ss);

// The share of light a dielectric of relative index eta reflects at the
// angle between direction and normal; 1 under total internal reflection.
float fresnelDielectric(const OSL::Vec3& direction, const OSL::Vec3& normal, float eta);

}  // namespace KaloOSL
