// Strand tessellation: every strand of a sample as a smooth cubic curve
// through its knots, sampled again by the angle each knot span subtends at
// the camera (spans too small on screen merge, large ones are cut), for one
// sample or several that hold the same strands at different times (all cut
// at the same knots). Also resampling to given knot counts, and widening
// to a minimum width on screen. Whole samples, on the calling thread.
#pragma once

#include "hairtree/strandsample.h"
#include "kutils/vector.h"

namespace KUtils {

// A factor for a knot position: 0 keeps the detail, 1 or more quarters it.
class StrandDetailCallback {
 public:
  virtual float detailFactor(const Vector& p) = 0;

 protected:
  ~StrandDetailCallback() = default;
};

struct TessellationSettings {
  Vector camera{0, 0, 0};
  float fov = 0.0f;    // not read here
  int imageWidth = 0;  // not read here
  // Uniform mode (uniform nonzero): every knot span is cut into
  // uniformPieces pieces (rounded, 1 to 1000) whatever its size on screen.
  float uniformPieces = 1.0f;
  int uniform = 0;
  float reserved0 = 0.0f;
  float scale1 = 1.0f, scale2 = 1.0f;  // multiply the span measure
  int endTangentMode = 0;              // 0: end tangents reflected about the end chord
  StrandDetailCallback* detail = nullptr;
  int reserved1 = 0;
};

// Tessellates every strand of `sample` (and of `end`, the same strands at
// the interval's end, when given) into the output tables, which the samples
// are linked to afterwards. The source tables are left as they were.
void tessellateSamples(StrandSample& sample, HairStrandTable& out, StrandSample* end, HairStrandTable* endOut,
                       const TessellationSettings& settings);
// The same for `count` samples: every one is cut at the same knots, by the
// mean of their span measures.
void tessellateManySamples(StrandSample** samples, HairStrandTable** outs, int count,
                           const TessellationSettings& settings);

// 1 when any knot count differs, 0 when all agree or `a` is empty.
int knotCountsDiffer(const PtrArray<int>& a, const PtrArray<int>& b);

// Strand s of `strands` goes from srcCounts[s] to dstCounts[s] knots (at
// least 2), positions and widths taken linearly along the source knots;
// `affine` (rows x, y, z axes and the offset), when given, moves the
// positions.
void resampleStrands(const Vector* srcPositions, const float* srcWidths, const int* srcCounts, const int* dstCounts,
                     int strands, Vector* dstPositions, float* dstWidths, const float affine[12]);

// Width vectors shorter than `minPixels` pixels at their knot's distance
// from the camera are lengthened to it.
void widenToMinimum(int knots, const Vector* positions, Vector* widths, float minPixels, const Vector& camera,
                    float fov, int imageWidth);

}  // namespace KUtils
