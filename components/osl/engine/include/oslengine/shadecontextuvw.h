// The host shade context's counterpart of the renderer context's UVW
// adapter: a copy of a host shading context that reports chosen
// coordinates from UVW and forwards every question about the shading point
// to the context it was made from.
#pragma once

#include "glslexec/uvwadjustable.h"
#include "max/shading/shadecontext.h"
#include "shadecontexts/forwarding.h"

namespace KUtils {

template <>
class UVWAdjustable<ShadeContext> final : public KaloShading::ForwardingShadeContext {
 public:
  UVWAdjustable(ShadeContext& wrapped, float u, float v, float w) : ForwardingShadeContext(wrapped), uvw(u, v, w) {}
  // With the coordinates' own footprint, reported by DUVW in place of the
  // wrapped context's.
  UVWAdjustable(ShadeContext& wrapped, float u, float v, float w, const Point3& duvw)
      : UVWAdjustable(wrapped, u, v, w) {
    footprint = duvw;
    ownFootprint = true;
  }

  Point3 UVW(int) override { return uvw; }
  Point3 DUVW(int channel) override { return ownFootprint ? footprint : inner->DUVW(channel); }

 private:
  Point3 uvw;
  Point3 footprint{0.0f, 0.0f, 0.0f};
  bool ownFootprint = false;
};

}  // namespace KUtils
