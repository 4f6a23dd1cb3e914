// The filters: point and bilinear lookups and six separable kernels over
// the footprint, all inside one face at level 0 (a footprint that reaches
// past the face's edge uses the face's own texels only).
#include <algorithm>
#include <cmath>
#include <vector>

#include "ptex/ptexture.h"

namespace Ptex {

namespace {

// The Mitchell-Netravali cubics, B and C as the kind asks; support 2.
float cubic(float x, float B, float C) {
  // The curve is even, so only the distance matters. With B 0 and C 0.5 it gives 1 at 0 and 0 at
  // 1, so it interpolates; with B 1 and C 0 it gives 4/6 at 0 and so blurs even at a texel's
  // centre.
  x = std::fabs(x);
  if (x < 1.0f)
    return ((12.0f - 9.0f * B - 6.0f * C) * x * x * x + (-18.0f + 12.0f * B + 6.0f * C) * x * x + (6.0f - 2.0f * B)) /
           6.0f;
  if (x < 2.0f)
    return ((-B - 6.0f * C) * x * x * x + (6.0f * B + 30.0f * C) * x * x + (-12.0f * B - 48.0f * C) * x +
            (8.0f * B + 24.0f * C)) /
           6.0f;
  return 0.0f;
}

// Holds the texture by plain pointer and does not free it, so the texture has to outlive the
// filter. eval writes the scratch member, so one filter cannot run two evals at the same time.
class Filter final : public PtexFilter {
 public:
  Filter(PtexTexture* t, const Options& o) : tex(t), opts(o) {
    switch (o.filter) {
      case f_bicubic:
        // Sharpness 0 gives B 1, C 0 (the B-spline) and sharpness 1 gives B 0, C 0.5
        // (Catmull-Rom); between them B + 2C stays 1.
        B = 1.0f - std::clamp(o.sharpness, 0.0f, 1.0f);
        C = (1.0f - B) / 2.0f;
        break;
      case f_bspline: B = 1.0f, C = 0.0f; break;
      case f_catmullrom: B = 0.0f, C = 0.5f; break;
      case f_mitchell: B = C = 1.0f / 3.0f; break;
      default: break;
    }
  }

  void eval(float* result, int firstchan, int nchannels, int faceid, float u, float v, float uw1, float vw1, float uw2,
            float vw2, float width, float blur) override {
    if (nchannels <= 0) return;
    // Zeroed before the checks that follow, so a bad face or a non-finite position yields zeros,
    // and the loops below can add into it.
    for (int c = 0; c < nchannels; c++) result[c] = 0.0f;
    if (faceid < 0 || faceid >= tex->numFaces()) return;
    const Res res = tex->getFaceInfo(faceid).res;
    const int ru = res.u(), rv = res.v();
    if (!std::isfinite(u) || !std::isfinite(v)) return;
    u = std::clamp(u, 0.0f, 1.0f);
    v = std::clamp(v, 0.0f, 1.0f);
    scratch.resize(std::size_t(nchannels));
    if (opts.filter == f_point) {
      // u = 1 on a face 4 texels wide gives index 4, which the minimum brings back to 3.
      const int iu = std::min(int(u * float(ru)), ru - 1), iv = std::min(int(v * float(rv)), rv - 1);
      tex->getPixel(faceid, iu, iv, result, firstchan, nchannels);
      return;
    }
    if (opts.filter == f_bilinear) {
      // Texel centres lie at half positions, hence the shift by 0.5. With u = 0, x is -0.5, x0 is
      // -1 and fx is 0.5; both columns clamp to 0 and the edge texel gets the whole weight.
      const float x = u * float(ru) - 0.5f, y = v * float(rv) - 0.5f;
      const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
      const float fx = x - float(x0), fy = y - float(y0);
      for (int dy = 0; dy < 2; dy++)
        for (int dx = 0; dx < 2; dx++) {
          const int px = std::clamp(x0 + dx, 0, ru - 1), py = std::clamp(y0 + dy, 0, rv - 1);
          const float w = (dx ? fx : 1.0f - fx) * (dy ? fy : 1.0f - fy);
          tex->getPixel(faceid, px, py, scratch.data(), firstchan, nchannels);
          for (int c = 0; c < nchannels; c++) result[c] += w * scratch[std::size_t(c)];
        }
      return;
    }
    // The footprint's extent along u and v in texels, never below one texel.
    auto extent = [&](float a, float b, int r) {
      // Width scales the footprint while blur is added after it, both in units of the face. Widths
      // 0.1 and 0.05 with width 1 and blur 0.05 make 0.2, or 12.8 texels of 64.
      float w = (std::fabs(a) + std::fabs(b)) * (std::isfinite(width) ? std::max(width, 0.0f) : 1.0f);
      if (std::isfinite(blur) && blur > 0.0f) w += blur;
      if (!std::isfinite(w)) w = 1.0f;
      return std::clamp(w * float(r), 1.0f, float(r) * 2.0f);
    };
    const float wu = extent(uw1, uw2, ru), wv = extent(vw1, vw2, rv);
    const float cu = u * float(ru), cv = v * float(rv);
    const float support = (opts.filter == f_box) ? 0.5f : 1.0f;  // in footprints
    // The range is rounded outwards and cut to the face; texels it takes in beyond the kernel's
    // support get weight 0 and are skipped before they are fetched.
    const int u0 = std::max(0, int(std::floor(cu - wu * support))),
              u1 = std::min(ru - 1, int(std::ceil(cu + wu * support)));
    const int v0 = std::max(0, int(std::floor(cv - wv * support))),
              v1 = std::min(rv - 1, int(std::ceil(cv + wv * support)));
    float total = 0.0f;
    for (int y = v0; y <= v1; y++) {
      const float ky = kernel((float(y) + 0.5f - cv) / wv);
      if (ky == 0.0f) continue;
      for (int x = u0; x <= u1; x++) {
        const float k = ky * kernel((float(x) + 0.5f - cu) / wu);
        if (k == 0.0f) continue;
        tex->getPixel(faceid, x, y, scratch.data(), firstchan, nchannels);
        for (int c = 0; c < nchannels; c++) result[c] += k * scratch[std::size_t(c)];
        total += k;
      }
    }
    // Dividing by the summed weight makes up for the part of the kernel cut off at the face's
    // edge. The sum can vanish: Catmull-Rom with a one-texel footprint centred on a texel border
    // samples its zeros at distance 1, and the nearest texel is taken instead.
    if (std::fabs(total) > 1e-12f) {
      for (int c = 0; c < nchannels; c++) result[c] /= total;
    } else {
      const int iu = std::min(int(cu), ru - 1), iv = std::min(int(cv), rv - 1);
      tex->getPixel(faceid, iu, iv, result, firstchan, nchannels);
    }
  }
  // Requires that the filter came from new, as getFilter makes it; it must not be used afterwards.
  void release() override { delete this; }

 private:
  // The kernel at x footprints from the centre.
  float kernel(float x) const {
    switch (opts.filter) {
      case f_box: return std::fabs(x) <= 0.5f ? 1.0f : 0.0f;
      case f_gaussian: return std::fabs(x) <= 1.0f ? std::exp(-8.0f * x * x) : 0.0f;
      // The cubics reach 2 units, so doubling x makes them end one footprint from the centre, in
      // step with the support eval uses.
      default: return cubic(2.0f * x, B, C);
    }
  }

  PtexTexture* tex;
  Options opts;
  float B = 0.0f, C = 0.0f;
  std::vector<float> scratch;
};

}  // namespace

PtexFilter* PtexFilter::getFilter(PtexTexture* tex, const Options& opts) {
  // The caller must be ready for null, which answers a missing texture or a filter kind outside
  // the range.
  if (!tex || opts.filter < f_point || opts.filter > f_mitchell) return nullptr;
  return new Filter(tex, opts);
}

}  // namespace Ptex
