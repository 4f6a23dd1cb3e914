#include "lenscore/resample.h"

#include <cmath>
#include <cstddef>
#include <mutex>
#include <vector>

namespace KaloLens {

namespace {

float lanczos(int i) {
  if (i == 3000) return std::sin(3.0f * 3.1415927f) * std::sin(3.1415927f) / 29.608814f;
  const float a = float(i) / 1000.0f * 3.1415927f;
  if (std::fabs(a) < 1e-16f) return 1.0f;
  const float b = a * 0.33333334f;
  return std::sin(a) * std::sin(b) / (a * b);
}

// One axis from n values (stride `in` apart) to m values (stride `out`):
// `channels` interleaved floats per value.
void resampleLine(const float* src, int n, float* dst, int m, int channels, int stride) {
  if (m <= 0 || n <= 0) return;
  auto s = [&](int i, int c) { return src[std::size_t(i) * std::size_t(stride) + std::size_t(c)]; };
  auto d = [&](int j, int c) -> float& { return dst[std::size_t(j) * std::size_t(stride) + std::size_t(c)]; };
  if (m >= n) {
    const float step = m > 1 ? float(n - 1) / float(m - 1) : 0.0f;
    for (int j = 0; j + 1 < m; ++j) {
      const float x = float(j) * step;
      const int i = int(x);
      const float f = x - float(i);
      for (int c = 0; c < channels; ++c) d(j, c) = i + 1 < n ? s(i, c) * (1.0f - f) + s(i + 1, c) * f : s(i, c);
    }
    for (int c = 0; c < channels; ++c) d(m - 1, c) = s(n - 1, c);
    return;
  }
  // The filter spans three target pixels on each side, measured between
  // pixel centres. Narrower (in source pixels) it would pass detail the target
  // cannot hold: a diffraction pattern's fringes came out as beads, and a
  // peak that falls between two target centres landed on the filter's zeros
  // and left a hollow core.
  const float* table = lanczosTable();
  const float scale = float(n) / float(m);
  const int radius = int(std::ceil(3.0 * double(scale))) + 1;
  const float toTable = 1.0f / scale;
  for (int j = 0; j < m; ++j) {
    const float t = (float(j) + 0.5f) * scale;
    const int base = int(std::floor(t));
    float sum[4] = {0, 0, 0, 0}, weights = 0.0f;
    for (int si = base - radius; si <= base + radius; ++si) {
      if (si < 0 || si >= n) continue;
      const float u = std::fabs(float(si) + 0.5f - t) * toTable;
      if (u > 3.0f) continue;
      const float w = table[int(u * 1000.0f)];
      weights += w;
      for (int c = 0; c < channels; ++c) sum[c] += w * s(si, c);
    }
    // Weights that cancel would make a pole of a plain pixel: nothing.
    const float inv = weights != 0.0f ? 1.0f / weights : 0.0f;
    for (int c = 0; c < channels; ++c) d(j, c) = sum[c] * inv;
  }
}

void resample(const float* src, int sw, int sh, float* dst, int dw, int dh, int channels, int stride) {
  if (!src || !dst || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  const std::size_t px = std::size_t(stride);
  std::vector<float> mid(std::size_t(sh) * std::size_t(dw) * px, 0.0f);
  for (int y = 0; y < sh; ++y)
    resampleLine(src + std::size_t(y) * std::size_t(sw) * px, sw, &mid[std::size_t(y) * std::size_t(dw) * px], dw,
                 channels, stride);
  std::vector<float> column(std::size_t(sh) * px), result(std::size_t(dh) * px, 0.0f);
  for (int x = 0; x < dw; ++x) {
    for (int y = 0; y < sh; ++y)
      for (std::size_t c = 0; c < px; ++c)
        column[std::size_t(y) * px + c] = mid[(std::size_t(y) * std::size_t(dw) + std::size_t(x)) * px + c];
    resampleLine(column.data(), sh, result.data(), dh, channels, stride);
    for (int y = 0; y < dh; ++y)
      for (std::size_t c = 0; c < px; ++c)
        dst[(std::size_t(y) * std::size_t(dw) + std::size_t(x)) * px + c] = result[std::size_t(y) * px + c];
  }
}

}  // namespace

const float* lanczosTable() {
  // Two threads resizing at once would otherwise both fill it.
  static std::once_flag once;
  static float table[kLanczosEntries];
  std::call_once(once, [] {
    for (int i = 0; i < kLanczosEntries; ++i) table[i] = lanczos(i);
  });
  return table;
}

void resampleChannel(const float* src, int sw, int sh, float* dst, int dw, int dh) {
  resample(src, sw, sh, dst, dw, dh, 1, 1);
}

void resampleRGBA(const float* src, int sw, int sh, float* dst, int dw, int dh) {
  resample(src, sw, sh, dst, dw, dh, 3, 4);
}

}  // namespace KaloLens
