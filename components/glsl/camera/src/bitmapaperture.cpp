// The bitmap aperture's table and its sampling.
#include "physcamera/bitmapaperture.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "kbitmaps/bitmapfactory.h"

namespace KUtils {

namespace {

// The cell of a cumulative table c[0..L] (c[0] = 0, c[L] = 1) that holds
// rho, with the fraction inside it and its width.
int findCell(const float* c, int L, float rho, float& fraction, float& width) {
  rho = rho > 0.0f ? rho : 0.0f;
  // The last cell whose start is at most rho; cells of zero width are
  // passed over by taking the first cell whose end is above rho.
  int i = int(std::upper_bound(c + 1, c + L, rho) - (c + 1));
  if (i > L - 1) i = L - 1;
  width = c[i + 1] - c[i];
  fraction = width > 0.0f ? (rho - c[i]) / width : 0.0f;
  if (fraction < 0.0f) fraction = 0.0f;
  if (fraction > 1.0f) fraction = 1.0f;
  return i;
}

}  // namespace

float BitmapAperture::build(BmpFloatBuf& image, int resolution) {
  n = resolution < 1 ? 1 : (resolution > kMaxResolution ? kMaxResolution : resolution);
  const std::size_t cells = std::size_t(n) * std::size_t(n);
  colours.assign(cells, Color(0.0f));
  columnCdf.assign(std::size_t(n) * std::size_t(n + 1), 0.0f);
  rowStart.assign(std::size_t(n) + 1, 0.0f);
  std::vector<double> rowSum(std::size_t(n), 0.0);
  std::vector<double> running(std::size_t(n) + 1);
  for (int i = 0; i < n; i++) {
    double sum = 0.0;
    for (int j = 0; j < n; j++) {
      AColor c;
      image.getColor(c, TexUV{(float(j) + 0.5f) / float(n), (float(i) + 0.5f) / float(n)}, 1);
      Color col(c.r > 0.0f ? c.r : (c.r == c.r ? 0.0f : c.r), c.g > 0.0f ? c.g : (c.g == c.g ? 0.0f : c.g),
                c.b > 0.0f ? c.b : (c.b == c.b ? 0.0f : c.b));
      running[std::size_t(j)] = sum;
      const float l = (col.r + col.g + col.b) * 0.33333334f;
      if (std::isfinite(l)) {
        sum += l;
      } else {
        col = Color(0.0f);  // never chosen; its colour is never read
      }
      colours[std::size_t(i) * std::size_t(n) + std::size_t(j)] = col;
    }
    running[std::size_t(n)] = sum;
    rowSum[std::size_t(i)] = sum;
    float* cdf = &columnCdf[std::size_t(i) * std::size_t(n + 1)];
    for (int j = 0; j <= n; j++) cdf[j] = sum > 0.0 ? float(running[std::size_t(j)] / sum) : 0.0f;
    cdf[n] = 1.0f;
  }
  double total = 0.0;
  for (int i = 0; i < n; i++) {
    rowStart[std::size_t(i)] = float(total);
    total += rowSum[std::size_t(i)];
  }
  for (int i = 0; i < n; i++) rowStart[std::size_t(i)] = total > 0.0 ? float(rowStart[std::size_t(i)] / total) : 0.0f;
  rowStart[std::size_t(n)] = 1.0f;
  average = float(total / double(cells));
  return average;
}

ErrorCode BitmapAperture::load(const char* path, int res) {
  if (res < 1 || res > kMaxResolution)
    return ErrorCode("KUtils::BitmapAperture::load", 1, "Aperture resolution %d is outside 1 to %d", res,
                     kMaxResolution);
  std::unique_ptr<MipMapBmpFloatBuf> image(createBitmapBuffer(nullptr, nullptr, path));
  if (!image) return ErrorCode("KUtils::BitmapAperture::load", 2, "Cannot read aperture image `%s'", path ? path : "");
  ErrorCode e = image->load(path, nullptr, nullptr, 0);
  if (e.getHead()) return e;
  build(*image, res);
  return ErrorCode();
}

void BitmapAperture::sampleSquare(float a, float b, float& x, float& y, float& reciprocal, Color& colour) const {
  float g, rowWidth, phi, columnWidth;
  const int d = findCell(rowStart.data(), n, b, g, rowWidth);
  const float* cdf = &columnCdf[std::size_t(d) * std::size_t(n + 1)];
  const int c = findCell(cdf, n, a, phi, columnWidth);
  x = (float(c) + phi) / float(n);
  y = (float(d) + g) / float(n);
  const float density = rowWidth * float(n) * columnWidth * float(n);
  reciprocal = density >= 1e-12f ? 1.0f / density : 0.0f;
  colour = colours[std::size_t(d) * std::size_t(n) + std::size_t(c)];
}

void BitmapAperture::sample(float, float, float u, float v, float& lensX, float& lensY, float& intensity,
                            Color& colour) {
  if (!usable() || n == 0) {
    lensX = lensY = 0.0f;
    intensity = 1.0f;
    colour = Color(1.0f);
    return;
  }
  float x, y, s;
  sampleSquare(u, v, x, y, s, colour);
  lensX = std::min(1.0f, std::max(-1.0f, 2.0f * x - 1.0f));
  lensY = std::min(1.0f, std::max(-1.0f, 2.0f * y - 1.0f));
  intensity = affectsExposure ? s * 1.2732395f : s / average;
}

}  // namespace KUtils
