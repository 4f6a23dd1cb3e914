// Surface properties: what the core keeps of one surface beside its
// geometry and shading, taken from its own settings for every frame and
// read again wherever a ray hits the surface. A render instance holds the
// record and has the core fill it at each frame begin
// (adjustDetailSurfaceProperties); its primitives answer a pointer to it
// from slot 15 (GenericPrimitive::getSurfaceProperties), which the scene
// asks once when the primitive is added, and a hit's context carries it
// (KaloContext::surfaceProperties). The record outlives the primitives that
// point to it.
#pragma once

#include "kalo/api.h"

namespace KUtils {

class KaloCore;

struct KaloSurfaceProperties {
  // Reflection, refraction and GI rays spawned from a hit on the surface
  // start this far along their direction (scene units); 0 starts them at
  // the hit, the surface hit skipped.
  double rayOffset = 0.0;
  // A matte surface: it holds out what stands behind it (render elements
  // that select samples may leave it out).
  int matte = 0;
};

// Fills the record from the core's settings for the current frame.
KALO_API void adjustDetailSurfaceProperties(KaloCore* core, KaloSurfaceProperties& properties);

}  // namespace KUtils
