// Deep output: fragments of a pixel along its camera ray (a medium's steps,
// each with its own depth), handed to the frame's deep-output target, the
// frame-data item ids::kDeepOutputTarget. Render threads write at once: a
// target takes fragments from any thread.
#pragma once

#include "kalo/api.h"
#include "kutils/color.h"
#include "kutils/vector.h"

namespace KUtils {

class KaloContext;

struct KaloDeepFragment {
  int pixelX = 0, pixelY = 0;   // of the camera sample
  int cameraSample = 0;         // its index within the pixel
  double point[3] = {0, 0, 0};  // world space
  double depth = 0;             // distance from the ray's start
  Color color{0.0f};            // the light the fragment sends along the ray
  Color transmittance{1.0f};    // what it lets through
  Vector velocity{0, 0, 0};
  Vector normal{0, 0, 1};
  Color before{1.0f};  // the transmittance in front of it along the ray
  int index = 0;       // its place among the fragments of the ray, from 1
};

class KALO_API KaloDeepOutput {
 public:
  virtual void addFragment(const KaloDeepFragment& f) = 0;

 protected:
  ~KaloDeepOutput() = default;
};

// The deep-output target of the frame the context renders, or null.
KALO_API KaloDeepOutput* getDeepOutput(const KaloContext& rc);

// Hands a fragment at world point p to the frame's target (nothing without
// one): colour c, transmittance t, velocity, normal, the transmittance in
// front of it and its index.
KALO_API void writeDeepFragment(const KaloContext& rc, const double p[3], const Color& c, const Color& t,
                                const Vector& velocity, const Vector& normal, const Color& before, int index);

}  // namespace KUtils
