#pragma once
// The anisotropic probe filter: a short line of trilinear probes laid along
// the major axis of the footprint ellipse and weighted by a Gaussian of
// their distance from the centre (the probe placement of FELINE, fast
// elliptical lines). The level comes from the minor axis, so each probe
// stays sharp across the narrow direction. Reaches the buffer only through
// its interface, so one body serves every pixel type and buffer kind.
#include "kbitmaps/bmpfloatbuf.h"

namespace KUtils {

AColor& anisotropicProbeLookup(AColor& out, MipMapBmpFloatBuf* buffer, const TexUV& uv, const TexUV& duv1,
                               const TexUV& duv2, const MipMapFilterParams& params, int wrapMode);

// The probe count for a footprint in level-0 texels, 0 when the footprint
// takes the fallback; exposed for the tests of the probe placement.
int anisotropicProbeCount(float W, float H, const TexUV& duv1, const TexUV& duv2, const MipMapFilterParams& params);

}  // namespace KUtils
