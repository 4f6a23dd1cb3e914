// Helper functions of the core that BSDFs call.
#pragma once

#include "kalo/api.h"
#include "kalo/brdf.h"
#include "kutils/color.h"
#include "kutils/vector.h"

namespace KUtils {

class KaloContext;

// The perturbation p with N + p pointing along the bumped normal Nb.
KALO_API Vector getBumpVector(const Vector& N, const Vector& Nb);

// Zeroes a transparency when the path has gone through the settings'
// maximum number of transparent surfaces, or when the light the path still
// carries through it (path weight times transparency) is below the
// settings' transparency cut-off. Returns 1 when it changed the value.
KALO_API int adjustTransparency(const KaloContext& ctx, Color& transparency);
KALO_API int adjustTransparency(const KaloContext& ctx, float& transparency);

// For GI rays (0x10) when the settings' secondary reflections are off: gi =
// refl and 1 (the caller then treats its lobe as diffuse GI). Otherwise gi =
// black and 0.
KALO_API int adjustReflectColorForGI(const KaloContext& ctx, const Color& refl, Color& gi);

// Ray differentials of a spawned context nc leaving ctx's hit along dir: the
// origin differentials are ctx's dP/dx and dP/dy; mode 0 reflects ctx's
// direction differentials about the shading normal, modes 1 and 2 (light
// and shadow rays) zero them. maxDist becomes nc's maximum distance.
KALO_API void setReflectDerivs(const KaloContext& ctx, KaloContext& nc, const Vector& dir, int mode, double maxDist);

// The channel ids of the current render's reflection and refraction
// channels (result, filter, raw; -1 when absent).
KALO_API RenderChannelsInfo* getReflectRefractChannels();

}  // namespace KUtils
