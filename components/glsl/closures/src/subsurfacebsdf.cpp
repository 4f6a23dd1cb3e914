#include "glslclosures/subsurfacebsdf.h"

#include <algorithm>
#include <cmath>

namespace KUtils {
namespace {

float clamp01(float x) { return std::fmin(1.0f, std::fmax(0.0f, x)); }
// NaN radii become 0 (no scattering in that channel).
float nonNegative(float x) { return std::fmax(0.0f, x); }

}  // namespace

void GLSLFastSSS2BSDF::setupClosure(KaloContext& rc, float ior, float phaseG, const Color& radius, const Color& color) {
  // A reused object keeps nothing of the closure it served before.
  record = FastSSS2Params();
  // An index that is not positive (or not a number) would divide the
  // boundary term by zero; such a boundary is taken as none.
  record.ior = (ior > 0.0f && std::isfinite(ior)) ? ior : 1.0f;
  record.phaseG = phaseG;
  record.singleScatterMode = 0;
  record.multipleScatteringMode = 2;
  record.tableValid = 0;
  record.boundaryA = boundaryTerm(record.ior);
  record.singleScatterCoefficient = singleScatterCoefficient(record.ior, record.phaseG);
  source = nullptr;
  const Color c(clamp01(color.r), clamp01(color.g), clamp01(color.b));
  const Color r(nonNegative(radius.r), nonNegative(radius.g), nonNegative(radius.b));
  setup(rc, &record, c, r, 1.0f, 0, 0, nullptr);
}

}  // namespace KUtils
