// What a medium spread through the scene (fog, haze) does to the rays the
// core traces. The frame's atmospheres (KaloFrameData::atmospheres) are
// asked for every traced segment: camera, reflection, refraction and GI rays
// from their start to their hit (or out of the scene), and shadow rays from
// their start to the light, unless the ray says its caller applies them
// (rayflags::kShadowAtmosByCaller).
#pragma once

#include "kalo/api.h"
#include "kutils/color.h"

namespace KUtils {

class KaloInterface;

class KALO_API KaloAtmosphere {
 public:
  // The segment from -> to of rc's ray (isBG: the ray left the scene).
  // color receives the light added along the segment, trans what passes
  // through it; both are written whole. For shadow rays only trans is read.
  virtual void shadeSegment(KaloInterface& rc, const double from[3], const double to[3], Color& color, Color& trans,
                            int isBG) = 0;

 protected:
  ~KaloAtmosphere() = default;
};

}  // namespace KUtils
