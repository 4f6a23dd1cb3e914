// Render to texture of the light reaching a surface: an intersection
// shader that answers, at the hit of a camera ray, the light arriving at
// the hit point on the side the ray came from, about the normal opposite
// the ray's direction (so a ray sent down a normal onto its surface point
// measures there): the direct light of the frame's lights, and for the
// total the indirect light the core's GI gathers as well, both as the
// core's irradiance (a point light of intensity I at distance d and angle
// theta to the normal gives I cos(theta) / d^2). Every other hit is shaded
// by the core as usual, so that bounced light is the scene's own.
#pragma once

#include "kalo/api.h"
#include "kalo/intersectionshader.h"

namespace KUtils {

enum class BakeLight { Total, Direct };

// One shader of each kind, alive for the process.
KALO_API KaloIntersectionShader* bakeLightShader(BakeLight which);

}  // namespace KUtils
