// Sampler information: geometric facts of the shading point as a colour
// (position, normal, reflection and refraction direction, texture
// coordinates, the bump-mapped normal, motion occlusion) or a user
// attribute of the shaded node, shared by the texture "KaloSamplerInfoTex"
// (class 0) and the render element "KaloSamplerInfo" (class 1).
//
// Threads: evalSamplerInfo and userAttribute run on every render thread at
// once and only read the record; update runs outside the parallel part.
#pragma once

#include "krender/nodeattrcache.h"
#include "kutils/color.h"
#include "max/core/maths.h"
#include "max/params/iparamb2.h"
#include "max/shading/shadecontext.h"

namespace KUtils {
class KaloInterface;
}

namespace KaloSamplerInfo {

enum SamplerType : int {
  kPoint = 0,
  kNormal = 1,
  kReflection = 2,
  kRefraction = 3,
  kUVW = 4,
  kBumpNormal = 5,
  kBackwardOcclusion = 6,
  kForwardOcclusion = 7,
  kIntegerAttribute = 8,
  kFloatAttribute = 9,
};

enum SamplerParam : ParamID {
  kType = 100,
  kCoordSystem = 101,
  kRefractIOR = 102,
  kOutput = 103,
  kPointMultiplier = 104,
  kRelativeNode = 105,
  kUVWChannel = 106,
  kUVWMode = 107,
  kOcclusionBias = 108,
  kUserAttribute = 109,
};

// Declares the shared parameters in the blocks' order: type (of the given
// range top), point multiplier, IOR, UVW channel and mode, coordinate
// system, relative node, output, user attribute, and the occlusion bias
// when asked.
void declareSamplerParams(ParamBlockDesc2& d, bool withOcclusionBias);

struct SamplerInfoParams {
  int type = 0;
  int coordSystem = 0;
  float refractIOR = 1.6f;
  int output = 0;
  float pointMultiplier = 1.0f;
  Matrix3 relative;  // inverse of the relative node's transform
  int uvwChannel = 1;
  int uvwMode = 0;
  float occlusionBias = 0.0f;
  int hasUserAttribute = 0;
  KUtils::NodeAttrCache attributes;

  SamplerInfoParams() { relative.IdentityMatrix(); }
  // The record from the block (values at time 0, the relative node's
  // transform and the attribute name at t); valid is narrowed.
  void update(TimeValue t, IParamBlock2* block, Interval& valid, bool withOcclusionBias);
};

// UVW modes on one component: Clamp to [0, 1]; Tile wraps into (0, 1]
// from above and [0, 1) from below, leaving [0, 1] as it is.
float clampComponent(float c);
float tileComponent(float c);
// The refraction of view direction v through normal n at relative IOR eta
// (the mirror direction on total internal reflection when leaving).
Point3 refractDirection(const Point3& v, const Point3& n, float eta);

// Types 0 to 7: (r, g, b, 1). extra is the world-space vector of type 5;
// rc the renderer's context behind sc, or null.
AColor evalSamplerInfo(const SamplerInfoParams& p, ShadeContext& sc, const Point3& extra, KUtils::KaloInterface* rc);
// Types 8 and 9: the shaded node's attribute as a number; 0 in the
// material editor or without one.
float userAttribute(const SamplerInfoParams& p, ShadeContext& sc);
int userAttributeId(const SamplerInfoParams& p, ShadeContext& sc);

// Whether a rollout control is enabled for this type and coordinate system.
bool controlEnabled(ParamID id, int type, int coordSystem);

}  // namespace KaloSamplerInfo
