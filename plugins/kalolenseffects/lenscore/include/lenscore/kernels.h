#pragma once
// The kernels the lens effects convolve with: the bloom's radial falloff,
// and the glare's diffraction pattern, the far-field intensity |F|^2 of a
// polygon of blades or a disc sized by the f-number, optionally times an
// obstacle image; with diffraction on at three scales (red widest).
#include <vector>

#include "lenscore/convbuffers.h"

namespace KaloLens {

struct ApertureDesc {
  int bladesOn = 0;
  int blades = 0;
  float rotation = 0.0f;  // radians
  float centerBias = 0.0f;
  float anisotropy = 0.0f;
  float fNumber = 0.0f;
};

constexpr int kDiffractionSize = 512;
// Scales of red and green relative to blue: 460/680 and 460/530.
constexpr float kRedRatio = 0.6764706f;
constexpr float kGreenRatio = 0.8679245f;

// k x k values, row-major: (1 - d / R)^shape within R = k / 2 of the centre
// pixel (R, R), 0 beyond; 1 at the centre.
void makeBloomKernel(float* out, int k, float shape);

// A regular polygon of `sides` blades into the real parts of a size x size
// plane, its vertices at radiusScale * size/2 from the centre, the first at
// angle -rotation; the outer edge of each blade ramps over edgeWidth pixels.
// Any count is drawn from a vertex list of its own size; below 1 nothing.
void drawPolygonAperture(Complex* plane, int size, int sides, float rotation, float radiusScale, float edgeWidth);
void drawCircleAperture(Complex* plane, int size, float radiusScale, float edgeWidth);

// The relative aperture 1 / f-number within [0.05, 0.95].
float relativeAperture(float fNumber);

// The 512 x 512 diffraction kernel (alpha 1), its zero frequency at the
// centre, cut to the inscribed disc. The obstacle is used when useObstacle
// is set and the image is not empty.
KernelImage makeDiffractionKernel(const ApertureDesc& aperture, bool spectral, bool useObstacle,
                                  const KernelImage& obstacle);

// Exchanges the quadrants of a four-float-per-pixel image.
void shiftQuadrants(KernelImage& image);
// Red, green and blue 0 outside the inscribed disc.
void clipToDisc(KernelImage& image);

}  // namespace KaloLens
