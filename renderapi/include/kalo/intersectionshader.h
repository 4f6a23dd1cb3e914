// Hooks around the shading of a ray's hit, for effects that decide per hit
// whether (and how) it is shaded: an intersection shader in the sequence's
// slot shades every hit in place of the core, and the lists of the
// sequence's interface kIntersectionShaderRegistry (0x780F2EA5) are asked
// before (pre-shades) and after (after-shade callbacks) the core shades a
// hit. They run for the hits of camera, reflection, refraction and GI rays
// (the surfaces a shadow ray walks past only for the pre-shades that ask
// for them), on every render thread at once: they only read their own state
// and write the context they are given.
#pragma once

#include <vector>

#include "kalo/api.h"

namespace KUtils {

class KaloContext;

class KALO_API KaloIntersectionShader {
 public:
  virtual ~KaloIntersectionShader() = default;
  // Shades rc's hit. The core's own: rc's result opaque black, then the hit
  // object's shading, as the core does without a shader.
  virtual void shade(KaloContext& rc);
};

class KALO_API KaloIntersectionShader2 : public KaloIntersectionShader {
 public:
  // Before the hit is shaded: 1 to have it shaded, 0 when this shader wrote
  // rc's result itself (the hit is then neither shaded nor handed to the
  // after-shade callbacks).
  virtual int preShade(KaloContext& rc) = 0;
  // Non-zero to be asked about the surfaces shadow rays meet as well (a
  // cutting effect, whose cut-away side must let light through): preShade
  // then sees each such surface set up as a hit of the shadow ray (its
  // flags carry rayflags::kShadow); 0 writes the surface's transparency into
  // rc's result itself (transparent black: the light goes on unchanged),
  // 1 leaves it to the surface's own shading. Asked once, at frame start.
  virtual int seesShadowRays() { return 0; }
};

class KALO_API KaloAfterShadeCallback {
 public:
  virtual ~KaloAfterShadeCallback() = default;
  // After the hit was shaded; may change rc's result.
  virtual void afterShade(KaloContext& rc) = 0;
};

// Interface kIntersectionShaderRegistry of the sequence data: pre-shades in
// the order they run, then the after-shade callbacks in theirs. Not owned;
// the render's end empties both.
struct KaloIntersectionShaderRegistry {
  std::vector<KaloIntersectionShader2*> shaders;
  std::vector<KaloAfterShadeCallback*> afterShade;
  bool empty() const { return shaders.empty() && afterShade.empty(); }
};

}  // namespace KUtils
