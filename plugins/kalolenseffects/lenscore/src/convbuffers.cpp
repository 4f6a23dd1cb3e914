/*
 * Adds to packed arrays that already hold the image the wrapped kernel, its scaling and the filled
 * border. Kernel values go into imaginary parts only, and the edge fill leaves those parts alone,
 * so the two can run in either order, but both must precede the forward transform. Placing comes
 * before normalizing, which sums whatever the imaginary parts hold. The border widths derive from
 * the kernel size, so the fill needs the same size as the placement.
 */
#include "lenscore/convbuffers.h"

#include <algorithm>
#include <cstddef>

namespace KaloLens {

namespace {

inline std::size_t at(int x, int y, int width) { return std::size_t(y) * std::size_t(width) + std::size_t(x); }

// The four wrapped quadrants of a kernel of kw x kh around element (0, 0):
// put(kernelX, kernelY, element).
template <class Put>
void wrapKernel(int kw, int kh, int width, int height, Put put) {
  // With kw = 5, hw is 2: kernel columns 2 and 3 go to elements 0 and 1, columns 0 and 1 to width
  // - 2 and width - 1, and column 4 is dropped. The array must be at least 2 * hw by 2 * hh, or
  // the quadrants overwrite each other.
  const int hw = kw / 2, hh = kh / 2;
  for (int i = 0; i < hh; ++i)
    for (int j = 0; j < hw; ++j) {
      put(hw + j, hh + i, at(j, i, width));
      put(j, hh + i, at(width - hw + j, i, width));
      put(hw + j, i, at(j, height - hh + i, width));
      put(j, i, at(width - hw + j, height - hh + i, width));
    }
}

double sumIm(const Complex* a, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += a[i].im;
  return s;
}

void limits(const float exposure[3], float out[3]) {
  // An exposure of 4 gives a limit of 0.25; a NaN fails the comparison and gives 1.
  for (int c = 0; c < 3; ++c) out[c] = exposure[c] > 1e-12f ? 1.0f / exposure[c] : 1.0f;
}

// Every border element of the padded layout from the image pixel nearest
// to it: copy(destination element, source element).
template <class Copy>
void fillBorder(int imgW, int imgH, int kw, int kh, int width, Copy copy) {
  if (imgW <= 0 || imgH <= 0) return;
  const int hw = kw / 2, hh = kh / 2;
  // The left border has hw columns and the right one kw - hw, so kw = 5 gives 2 and 3. The array
  // must be at least imgW + kw by imgH + kh.
  const int right0 = hw + imgW, right1 = imgW + kw;  // columns [right0, right1)
  const int bottom0 = hh + imgH, bottom1 = imgH + kh;
  for (int y = 0; y < imgH; ++y) {
    const std::size_t first = at(hw, y + hh, width), last = at(hw + imgW - 1, y + hh, width);
    for (int x = 0; x < hw; ++x) copy(at(x, y + hh, width), first);
    for (int x = right0; x < right1; ++x) copy(at(x, y + hh, width), last);
  }
  for (int x = 0; x < imgW; ++x) {
    const std::size_t top = at(x + hw, hh, width), bottom = at(x + hw, hh + imgH - 1, width);
    for (int y = 0; y < hh; ++y) copy(at(x + hw, y, width), top);
    for (int y = bottom0; y < bottom1; ++y) copy(at(x + hw, y, width), bottom);
  }
  const std::size_t tl = at(hw, hh, width), tr = at(hw + imgW - 1, hh, width);
  const std::size_t bl = at(hw, hh + imgH - 1, width), br = at(hw + imgW - 1, hh + imgH - 1, width);
  for (int y = 0; y < hh; ++y) {
    for (int x = 0; x < hw; ++x) copy(at(x, y, width), tl);
    for (int x = right0; x < right1; ++x) copy(at(x, y, width), tr);
  }
  for (int y = bottom0; y < bottom1; ++y) {
    for (int x = 0; x < hw; ++x) copy(at(x, y, width), bl);
    for (int x = right0; x < right1; ++x) copy(at(x, y, width), br);
  }
}

}  // namespace

void placeKernel(const float* kernel, int k, Complex* b, int width, int height) {
  if (!kernel || !b) return;
  wrapKernel(k, k, width, height, [&](int kx, int ky, std::size_t e) { b[e].im = kernel[at(kx, ky, k)]; });
}

void placeKernelRGB(const KernelImage& kernel, Complex* r, Complex* g, Complex* b, int width, int height) {
  if (kernel.empty() || !r || !g || !b) return;
  wrapKernel(kernel.width, kernel.height, width, height, [&](int kx, int ky, std::size_t e) {
    const float* p = kernel.pixel(kx, ky);
    r[e].im = p[0];
    g[e].im = p[1];
    b[e].im = p[2];
  });
}

void normalizeKernel(Complex* b, int n) {
  if (!b) return;
  // The sum covers all n elements, so those without a kernel value must have a zero imaginary
  // part. A sum of 2 with n = 16 gives the factor 8.
  const float s = float(sumIm(b, n));
  if (!(s > 1e-6f)) return;
  const float f = float(n) / s;
  for (int i = 0; i < n; ++i) b[i].im *= f;
}

void normalizeKernelRGB(Complex* r, Complex* g, Complex* b, int n) {
  if (!r || !g || !b) return;
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += 0.3333 * (double(r[i].im) + double(g[i].im)) + 0.3334 * double(b[i].im);
  const float sf = float(s);
  if (!(sf > 1e-6f)) return;
  // One shared factor keeps the colour ratios between the three kernels.
  const float f = float(n) / sf;
  for (int i = 0; i < n; ++i) {
    r[i].im *= f;
    g[i].im *= f;
    b[i].im *= f;
  }
}

void fillEdges(Complex* a, Complex* b, int imgW, int imgH, int kw, int kh, int width, const float exposure[3]) {
  if (!a || !b) return;
  float lim[3];
  limits(exposure, lim);
  fillBorder(imgW, imgH, kw, kh, width, [&](std::size_t d, std::size_t s) {
    // std::min returns its first argument when the second is NaN, so a NaN edge pixel spreads the
    // limit and not itself.
    a[d].re = std::min(lim[0], a[s].re);
    a[d].im = std::min(lim[1], a[s].im);
    b[d].re = std::min(lim[2], b[s].re);
  });
}

void fillEdgesRGB(Complex* r, Complex* g, Complex* b, int imgW, int imgH, int kw, int kh, int width,
                  const float exposure[3]) {
  if (!r || !g || !b) return;
  float lim[3];
  limits(exposure, lim);
  fillBorder(imgW, imgH, kw, kh, width, [&](std::size_t d, std::size_t s) {
    r[d].re = std::min(lim[0], r[s].re);
    g[d].re = std::min(lim[1], g[s].re);
    b[d].re = std::min(lim[2], b[s].re);
  });
}

void balanceKernelChannels(KernelImage& kernel) {
  double sum[3] = {0.0, 0.0, 0.0};
  const std::size_t count = std::size_t(std::max(kernel.width, 0)) * std::size_t(std::max(kernel.height, 0));
  for (std::size_t i = 0; i < count; ++i)
    for (int c = 0; c < 3; ++c) sum[c] += kernel.pixels[i * 4 + std::size_t(c)];
  for (int c = 1; c < 3; ++c) {
    if (sum[c] == 0.0) continue;
    // A red sum of 6 and a green sum of 3 give green the factor 2.
    const float f = float(sum[0] / sum[c]);
    for (std::size_t i = 0; i < count; ++i) kernel.pixels[i * 4 + std::size_t(c)] *= f;
  }
}

}  // namespace KaloLens
