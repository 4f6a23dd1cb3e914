/*
 * Computes the bloom falloff directly and the glare kernel through a Fourier transform. For the
 * glare, one aperture per colour channel is drawn into the real parts of a zeroed plane,
 * multiplied by the obstacle if there is one, transformed, and stored as scaled squared magnitudes
 * in a centred image. A smaller aperture gives a wider pattern, so the scale of each channel sets
 * how far its colour spreads. The polygon drawing writes only the pixels its blades cover and
 * relies on the plane being zeroed beforehand.
 */
#include "lenscore/kernels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "kutils/threadmanager.h"
#include "lenscore/resample.h"

namespace KaloLens {

namespace {

inline std::size_t at(int x, int y, int width) { return std::size_t(y) * std::size_t(width) + std::size_t(x); }

struct Point {
  int x, y;
};

// The pixel value of a blade from its distance to the blade's outer edge.
inline float rampValue(double d, float edgeWidth) {
  if (d > double(edgeWidth)) return 1.0f;
  return float(std::max(d, 0.0) / double(edgeWidth));
}

void fillBlade(Complex* plane, int size, int h, Point a, Point b, float edgeWidth) {
  const Point c{h, h};
  const Point pts[3] = {c, a, b};
  const int y0 = std::min({c.y, a.y, b.y}), y1 = std::max({c.y, a.y, b.y});
  const double mx = (a.x + b.x) * 0.5, my = (a.y + b.y) * 0.5;
  // dist is the length from the centre to the middle of the outer edge a-b, and (ux, uy) its
  // direction, which for a regular polygon's blade is the edge's normal. A zero length leaves the
  // direction zero to avoid dividing by it.
  const double dist = std::sqrt((mx - h) * (mx - h) + (my - h) * (my - h));
  const double ux = dist > 0.0 ? (mx - h) / dist : 0.0, uy = dist > 0.0 ? (my - h) / dist : 0.0;
  struct Edge {
    int lo, hi;
    float x0, slope;
  } edges[3];
  int count = 0;
  for (int e = 0; e < 3; ++e) {
    const Point p = pts[e], q = pts[(e + 1) % 3];
    // A horizontal edge spans no row, and its slope would divide by zero.
    if (p.y == q.y) continue;
    const Point lo = p.y < q.y ? p : q, hi = p.y < q.y ? q : p;
    edges[count++] = {lo.y, hi.y, float(lo.x), float(hi.x - lo.x) / float(hi.y - lo.y)};
  }
  for (int y = std::max(y0, 0); y < y1 && y < size; ++y) {
    float xs[3];
    int active = 0;
    // Each edge covers lo <= y < hi, so a shared vertex is not counted twice and at most two edges
    // are active. x is taken at y + 1: an edge from (10, 4) to (14, 8) gives 11 in row 4 and 14 in
    // row 7.
    for (int e = 0; e < count; ++e)
      if (y >= edges[e].lo && y < edges[e].hi) xs[active++] = edges[e].x0 + float(y - edges[e].lo + 1) * edges[e].slope;
    if (active < 2) continue;
    const float xa = std::min(xs[0], xs[1]), xb = std::max(xs[0], xs[1]);
    const int from = std::max(int(std::floor(xa)), 0), to = std::min(int(std::ceil(xb)), size);
    for (int x = from; x < to; ++x) {
      // d is 0 on the outer edge and grows toward the centre. The value is assigned, not added, so
      // where blades overlap the later one wins.
      const double d = dist - ((x - h) * ux + (y - h) * uy);
      plane[at(x, y, size)].re = rampValue(d, edgeWidth);
    }
  }
}

}  // namespace

void makeBloomKernel(float* out, int k, float shape) {
  if (!out || k <= 0) return;
  const int r = k / 2;
  for (int i = 0; i < k; ++i)
    for (int j = 0; j < k; ++j) {
      // With k = 5 and shape 2, r is 2: the centre gets 1, a pixel at distance 1 gets 0.5^2 = 0.25
      // and one at distance 2 gets 0.
      const int dx = r - j, dy = r - i, q = dx * dx + dy * dy;
      float v = 0.0f;
      // A kernel of one pixel has no radius to fall off over.
      if (r == 0)
        v = q == 0 ? 1.0f : 0.0f;
      else if (q <= r * r)
        v = std::pow(1.0f - std::sqrt(float(q)) / float(r), shape);
      out[at(j, i, k)] = v;
    }
}

void drawPolygonAperture(Complex* plane, int size, int sides, float rotation, float radiusScale, float edgeWidth) {
  if (!plane || size <= 0 || sides < 1) return;
  const int h = size / 2;
  const float radius = radiusScale * float(h);
  std::vector<Point> v(static_cast<std::size_t>(sides));
  for (int j = 0; j < sides; ++j) {
    const float theta = float(j) * 6.2831855f / float(sides) - rotation;
    // Vertices are truncated to whole pixels: size 512, radiusScale 0.5 and rotation 0 put the
    // first at (384, 256).
    v[std::size_t(j)] = {int(std::cos(theta) * radius + float(h)), int(std::sin(theta) * radius + float(h))};
  }
  for (int k = 0; k < sides; ++k)
    fillBlade(plane, size, h, v[std::size_t(k)], v[std::size_t((k + 1) % sides)], edgeWidth);
}

void drawCircleAperture(Complex* plane, int size, float radiusScale, float edgeWidth) {
  if (!plane || size <= 0) return;
  const int h = size / 2;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const float dx = float(x - h), dy = float(y - h);
      float d = radiusScale * float(h) - std::sqrt(dx * dx + dy * dy);
      if (d < 0.0f) d = 0.0f;
      plane[at(x, y, size)].re = d > edgeWidth ? 1.0f : d / edgeWidth;
    }
}

float relativeAperture(float fNumber) {
  // An f-number of 2 gives 0.5, 32 is raised from 0.03125 to 0.05, and 0.5 is cut from 2 to 0.95.
  float a = 1.0f / fNumber;
  // A NaN f-number falls to the smallest aperture.
  if (!(a >= 0.05f)) a = 0.05f;
  if (a > 0.95f) a = 0.95f;
  return a;
}

void shiftQuadrants(KernelImage& image) {
  const int hw = image.width / 2, hh = image.height / 2;
  for (int y = 0; y < hh; ++y)
    for (int x = 0; x < hw; ++x) {
      // For even sizes element (0, 0) moves to (hw, hh), and a second call undoes the first.
      std::swap_ranges(image.pixel(x, y), image.pixel(x, y) + 4, image.pixel(x + hw, y + hh));
      std::swap_ranges(image.pixel(x + hw, y), image.pixel(x + hw, y) + 4, image.pixel(x, y + hh));
    }
}

void clipToDisc(KernelImage& image) {
  // For size 512, pixel (0, 256) lies exactly 256 from the centre and stays, while (0, 255) is
  // cleared.
  const int size = std::min(image.width, image.height), n = size / 2;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x)
      if ((x - n) * (x - n) + (y - n) * (y - n) > n * n) {
        float* p = image.pixel(x, y);
        p[0] = p[1] = p[2] = 0.0f;
      }
}

KernelImage makeDiffractionKernel(const ApertureDesc& aperture, bool spectral, bool useObstacle,
                                  const KernelImage& obstacle) {
  const int size = kDiffractionSize;
  const std::size_t n = std::size_t(size) * std::size_t(size);
  std::vector<Complex> planes[3] = {std::vector<Complex>(n), std::vector<Complex>(n), std::vector<Complex>(n)};
  const float a = relativeAperture(aperture.fNumber);
  // At an f-number of 2 the spectral scales are about 0.338, 0.434 and 0.5; otherwise all three
  // channels use red's 0.338.
  const float scales[3] = {spectral ? a * kRedRatio : a * kRedRatio, spectral ? a * kGreenRatio : a * kRedRatio,
                           spectral ? a : a * kRedRatio};
  for (int c = 0; c < 3; ++c) {
    if (aperture.bladesOn)
      drawPolygonAperture(planes[c].data(), size, aperture.blades, aperture.rotation, scales[c], scales[c]);
    else
      drawCircleAperture(planes[c].data(), size, scales[c], scales[c]);
  }
  if (useObstacle && !obstacle.empty()) {
    // The obstacle grows with its channel's aperture so that their proportion stays nearly the
    // same: 512 for red, 656 for green, 756 for blue. Only the central 512 x 512 is used, at
    // offsets 0, 72 and 122.
    const int greenSize = spectral ? int(512.0f * kGreenRatio * 1.4782609f) : size;
    const int sizes[3] = {size, greenSize, spectral ? 756 : size};
    const std::size_t on = std::size_t(obstacle.width) * std::size_t(obstacle.height);
    std::vector<float> channel(on);
    for (int c = 0; c < 3; ++c) {
      for (std::size_t i = 0; i < on; ++i) channel[i] = obstacle.pixels[i * 4 + std::size_t(c)];
      const int s = sizes[c], o = (s - size) / 2;
      std::vector<float> scaled(std::size_t(s) * std::size_t(s));
      resampleChannel(channel.data(), obstacle.width, obstacle.height, scaled.data(), s, s);
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) planes[c][at(x, y, size)].re *= scaled[at(x + o, y + o, s)];
    }
  }
  KUtils::ThreadManager* pool = KUtils::newThreadManager();
  for (auto& p : planes) fft2D(p.data(), size, size, 1, pool);
  KUtils::deleteThreadManager(pool);
  const float ratios[3] = {kRedRatio, spectral ? kGreenRatio : kRedRatio, spectral ? 1.0f : kRedRatio};
  float m[3];
  // The total of |F|^2 follows the aperture's area, so a ratio r lowers it by about r^2; the
  // factor 1 / r^2, about 2.185 for red and 1.328 for green, brings the channels back to similar
  // totals.
  for (int c = 0; c < 3; ++c) m[c] = (1.0f / ratios[c]) * (1.0f / ratios[c]);
  KernelImage image(size, size);
  for (std::size_t j = 0; j < n; ++j) {
    float* p = &image.pixels[j * 4];
    for (int c = 0; c < 3; ++c) p[c] = m[c] * planes[c][j].norm2();
    p[3] = 1.0f;
  }
  // The shift must come first: the disc is cut around the centre, where the zero frequency arrives
  // only through it.
  shiftQuadrants(image);
  clipToDisc(image);
  return image;
}

}  // namespace KaloLens
