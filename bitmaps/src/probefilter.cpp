/*
 * Filters an elongated texture footprint by averaging probes spaced along its long axis, each
 * blended from two mip levels and weighted by a Gaussian. probeLine turns the two derivative
 * vectors into an ellipse, a level and a probe count; anisotropicProbeCount returns that count
 * alone, and anisotropicProbeLookup places the probes. One probe is left to the buffer's isotropic
 * lookup, and a degenerate or too large footprint reads a texel of the last level.
 */
#include "kbitmaps/probefilter.h"

#include <cmath>

#include "kbitmaps/ellipticalfilter.h"

namespace KUtils {

namespace {

struct ProbeLine {
  float major, minor, lod, thetaB, thetaAC;
  int n;
};

// Steps 2 to 10: false takes the fallback texel.
bool probeLine(float W, float H, const TexUV& duv1, const TexUV& duv2, const MipMapFilterParams& params, int levelCount,
               ProbeLine& line) {
  const float b = params.blur;
  const float pu = duv1.u * W * b, pv = duv1.v * H * b;
  const float qu = duv2.u * W * b, qv = duv2.v * H * b;
  float A = pv * pv + qv * qv;
  float B = -2.0f * (pu * pv + qu * qv);
  float C = pu * pu + qu * qu;
  const float F = A * C - 0.25f * B * B;
  if (!std::isfinite(F)) return false;
  const float inv = 1.0f / F;
  A *= inv;
  B *= inv;
  C *= inv;
  const float root = std::sqrt(B * B + (A - C) * (A - C));
  float major = std::sqrt(2.0f / (A + C - root));
  float minor = std::sqrt(2.0f / (A + C + root));
  // Zero or parallel derivatives make F zero, and the infinities and NaNs from dividing by it end
  // here. For vectors (8, 0) and (0, 2) in texels, major is 8 and minor is 2.
  if (!std::isfinite(major) || !std::isfinite(minor)) return false;
  major = major > 1.0f ? major : 1.0f;
  minor = minor > 1.0f ? minor : 1.0f;
  // The probe count follows the anisotropy limit; beyond 512 (1023
  // probes) a limit would only make a lookup unboundedly slow. A limit
  // below 1 (or none at all) is 1: the footprint's own circle, one probe.
  const float given = params.maxAnisotropy;
  const float maxAnisotropy = given > 512.0f ? 512.0f : (given > 1.0f ? given : 1.0f);
  if (major / minor > maxAnisotropy) {
    // Keeps the ellipse's area while limiting its ratio: 8 and 2 under a limit of 2 become about
    // 5.66 and 2.83, product still 16.
    major = std::sqrt(major * maxAnisotropy * minor);
    minor = major / maxAnisotropy;
  }
  const float lod = std::log(minor) / 0.6931472f;
  if (lod >= static_cast<float>(levelCount)) return false;
  line.major = major;
  line.minor = minor;
  line.lod = lod;
  line.thetaB = B;
  line.thetaAC = A - C;
  line.n = static_cast<int>(std::floor(2.0f * major / minor - 1.0f + 0.5f));
  return true;
}

}  // namespace

int anisotropicProbeCount(float W, float H, const TexUV& duv1, const TexUV& duv2, const MipMapFilterParams& params) {
  ProbeLine line;
  // The huge level count keeps the level test from rejecting anything; 0 means no usable ellipse.
  return probeLine(W, H, duv1, duv2, params, 1 << 30, line) ? line.n : 0;
}

AColor& anisotropicProbeLookup(AColor& out, MipMapBmpFloatBuf* buffer, const TexUV& uv, const TexUV& duv1,
                               const TexUV& duv2, const MipMapFilterParams& params, int wrapMode) {
  if (!buffer) {
    out = AColor(0.0f, 0.0f, 0.0f, 0.0f);
    return out;
  }
  const float W = static_cast<float>(buffer->getWidth());
  const float H = static_cast<float>(buffer->getHeight());
  const int levelCount = buffer->getLevelCount();
  ProbeLine line;
  if (!probeLine(W, H, duv1, duv2, params, levelCount, line)) {
    out = buffer->getLevelPixel(0, 0, levelCount - 1);
    return out;
  }
  const int n = line.n;
  // Handled apart because the step below divides by n - 1.
  if (n == 1) {
    const TexUV extent{std::fabs(duv1.u) + std::fabs(duv2.u), std::fabs(duv1.v) + std::fabs(duv2.v)};
    return buffer->getIsotropicColor(out, uv, extent, wrapMode);
  }
  const float theta = 0.5f * std::atan2(line.thetaB, line.thetaAC) + 1.5707964f;
  const float len = 2.0f * (line.major - line.minor);
  const float su = std::cos(theta) * len / static_cast<float>(n - 1);
  const float sv = std::sin(theta) * len / static_cast<float>(n - 1);
  const float tu = su / W, tv = sv / H;
  const float s2 = su * su + sv * sv;
  const int L = static_cast<int>(std::floor(line.lod));
  const float f = line.lod - static_cast<float>(L);
  const float invMajor = 1.0f / line.major;
  float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float wsum = 0.0f;
  auto probe = [&](float pu, float pv, float w) {
    AColor c0, c1;
    const TexUV p{pu, pv};
    buffer->getLevelColor(c0, p, L, wrapMode);
    buffer->getLevelColor(c1, p, L + 1, wrapMode);
    const AColor c = blendColors(c0, c1, f);
    sum[0] += w * c.r;
    sum[1] += w * c.g;
    sum[2] += w * c.b;
    sum[3] += w * c.a;
    wsum += w;
  };
  // Each pass adds a pair around the centre: n = 7 gives offsets 0, 1, 2 and 3 steps, seven
  // probes. The weight is exp(-sharpness * (distance / major)^2).
  for (int i = 0; i <= n; i += 2) {
    const float k = static_cast<float>(i) * 0.5f;
    const float fi = static_cast<float>(i);
    const float w = std::exp(-params.sharpness * 0.25f * (invMajor * invMajor) * s2 * (fi * fi));
    probe(uv.u + k * tu, uv.v + k * tv, w);
    if (i > 0) probe(uv.u - k * tu, uv.v - k * tv, w);
  }
  // The centre probe weighs 1, so wsum cannot be zero.
  const float inv = 1.0f / wsum;
  out = AColor(sum[0] * inv, sum[1] * inv, sum[2] * inv, sum[3] * inv);
  return out;
}

}  // namespace KUtils
