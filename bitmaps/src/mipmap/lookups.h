// The point lookups: one level with bilinear, bicubic or quadratic B-spline
// interpolation, the isotropic blend of two levels, and the nearest texel.
#pragma once
#include <cmath>

#include "kbitmaps/mipmapbmpbuf.h"

namespace KUtils {

namespace LookupDetail {

// Neighbour indices on one axis of n texels around a base index k.
struct Axis {
  int n;
  bool wrap;
  int centre(int k) const {
    if (wrap) return wrapIndex(k, n);
    return k < 0 ? 0 : (k > n - 1 ? n - 1 : k);
  }
  int before(int c) const { return wrap ? (c == 0 ? n - 1 : c - 1) : (c - 1 > 0 ? c - 1 : 0); }
  int after(int j) const { return j + 1 == n ? (wrap ? 0 : j) : j + 1; }
};

inline float keys(float d) {
  if (d < 1.0f) return (1.5f * d - 2.5f) * d * d + 1.0f;
  if (d < 2.0f) return ((-0.5f * d + 2.5f) * d - 4.0f) * d + 2.0f;
  return 0.0f;
}

struct Raw4 {
  float v[4];
};

inline Raw4 quadratic(const Raw4& a, const Raw4& b, const Raw4& c, float t) {
  Raw4 q;
  for (int i = 0; i < 4; ++i)
    q.v[i] = (a.v[i] + b.v[i]) * 0.5f + (((c.v[i] + a.v[i]) * 0.5f - b.v[i]) * t * t + (b.v[i] - a.v[i]) * t);
  return q;
}

// The texels one interpolation of a level reads around texel (ix, iy)
// with fractions (fx, fy): n columns and n rows (2 bilinear, 4 bicubic,
// 3 quadratic), and the quadratic's fractions.
struct Neighbourhood {
  int n;
  int cols[4], rows[4];
  float tx = 0.0f, ty = 0.0f;
};

inline Neighbourhood neighbourhood(int mode, int ix, int iy, double fx, double fy, const Axis& ax, const Axis& ay) {
  Neighbourhood nb;
  if (mode == 1) {
    nb.n = 4;
    const int c1 = ax.centre(ix), r1 = ay.centre(iy);
    nb.cols[0] = ax.before(c1), nb.cols[1] = c1, nb.cols[2] = ax.after(c1), nb.cols[3] = ax.after(nb.cols[2]);
    nb.rows[0] = ay.before(r1), nb.rows[1] = r1, nb.rows[2] = ay.after(r1), nb.rows[3] = ay.after(nb.rows[2]);
  } else if (mode == 2) {
    nb.n = 3;
    float ipx, ipy;
    nb.tx = std::modf(static_cast<float>(fx + 0.5), &ipx);
    nb.ty = std::modf(static_cast<float>(fy + 0.5), &ipy);
    const int c1 = ax.centre(ix + static_cast<int>(ipx)), r1 = ay.centre(iy + static_cast<int>(ipy));
    nb.cols[0] = ax.before(c1), nb.cols[1] = c1, nb.cols[2] = ax.after(c1);
    nb.rows[0] = ay.before(r1), nb.rows[1] = r1, nb.rows[2] = ay.after(r1);
  } else {
    nb.n = 2;
    nb.cols[0] = ax.centre(ix), nb.cols[1] = ax.after(nb.cols[0]);
    nb.rows[0] = ay.centre(iy), nb.rows[1] = ay.after(nb.rows[0]);
  }
  return nb;
}

// The blend of a neighbourhood's texels: rowOf(j) gives a reader of row
// slot j whose call (i) answers the raw channels of column slot i.
template <class T, class RowOf>
AColor blendNeighbourhood(int mode, const Neighbourhood& nb, double fx, double fy, RowOf&& rowOf) {
  float res[4];
  if (mode == 1) {
    const float gx = static_cast<float>(fx), gy = static_cast<float>(fy);
    const float wx[4] = {keys(1.0f + gx), keys(gx), keys(1.0f - gx), keys(2.0f - gx)};
    const float wy[4] = {keys(1.0f + gy), keys(gy), keys(1.0f - gy), keys(2.0f - gy)};
    float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int j = 0; j < 4; ++j) {
      const auto row = rowOf(j);
      float R[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      for (int i = 0; i < 4; ++i) {
        const Raw4 c = row(i);
        for (int k = 0; k < 4; ++k) R[k] = i == 0 ? wx[0] * c.v[k] : R[k] + wx[i] * c.v[k];
      }
      for (int k = 0; k < 4; ++k) acc[k] = j == 0 ? wy[0] * R[k] : acc[k] + wy[j] * R[k];
    }
    const float norm = (((wx[0] + wx[1]) + wx[2]) + wx[3]) * (((wy[0] + wy[1]) + wy[2]) + wy[3]);
    for (int k = 0; k < 4; ++k) res[k] = acc[k] / norm;
  } else if (mode == 2) {
    Raw4 rq[3];
    for (int j = 0; j < 3; ++j) {
      const auto row = rowOf(j);
      rq[j] = quadratic(row(0), row(1), row(2), nb.tx);
    }
    const Raw4 q = quadratic(rq[0], rq[1], rq[2], nb.ty);
    for (int k = 0; k < 4; ++k) res[k] = q.v[k];
  } else {
    const float w00 = static_cast<float>((1.0 - fy) * (1.0 - fx));
    const float w10 = static_cast<float>((1.0 - fy) * fx);
    const float w01 = static_cast<float>((1.0 - fx) * fy);
    const float w11 = static_cast<float>(fx * fy);
    const auto row0 = rowOf(0);
    const auto row1 = rowOf(1);
    const Raw4 t00 = row0(0), t10 = row0(1), t01 = row1(0), t11 = row1(1);
    for (int k = 0; k < 4; ++k) res[k] = t11.v[k] * w11 + (t01.v[k] * w01 + (t10.v[k] * w10 + t00.v[k] * w00));
  }
  for (int k = 0; k < 4; ++k) res[k] *= T::kRawScale[k];
  if (T::kClamp && (mode == 1 || mode == 2)) {
    for (int k = 0; k < 4; ++k) {
      const float m = res[k] < 1.0f ? res[k] : 1.0f;
      res[k] = m > 0.0f ? m : 0.0f;
    }
  }
  return AColor(res[0], res[1], res[2], res[3]);
}

// The interpolation of one level around texel (ix, iy) with fractions
// (fx, fy): rowOf(r) gives a reader of row r whose call (x) answers the raw
// channels of texel x. The in-memory and the tiled buffers blend through
// the same code, so both give the same colours bit for bit.
template <class T, class RowOf>
AColor interpolateLevel(int mode, int ix, int iy, double fx, double fy, const Axis& ax, const Axis& ay, RowOf&& rowOf) {
  const Neighbourhood nb = neighbourhood(mode, ix, iy, fx, fy, ax, ay);
  return blendNeighbourhood<T>(mode, nb, fx, fy, [&](int j) {
    const auto row = rowOf(nb.rows[j]);
    return [row, &nb](int i) { return row(nb.cols[i]); };
  });
}

// Where uv falls in texels of the data window, for the nearest lookup;
// false outside it.
inline bool nearestPoint(const PlacementWindow& p, const TexUV& uv, int wrapMode, double& x, double& y) {
  x = static_cast<float>(p.fullWidth) * uv.u + static_cast<float>(p.offsetX);
  y = (1.0f - uv.v) * static_cast<float>(p.fullHeight) + static_cast<float>(p.offsetY);
  if (wrapMode != 0) {
    x = std::fmod(x, static_cast<double>(p.fullWidth));
    if (x < 0.0) x += p.fullWidth;
    y = std::fmod(y, static_cast<double>(p.fullHeight));
    if (y < 0.0) y += p.fullHeight;
  }
  x -= p.dataX;
  y -= p.dataY;
  return x >= 0.0 && x < p.dataWidth && y >= 0.0 && y < p.dataHeight;
}

// The texel at (x, y) of a W x H level, wrapped or clamped on each axis as
// the wrap mode says.
inline void nearestIndex(double x, double y, int W, int H, int wrapMode, int& col, int& row) {
  col = static_cast<int>(std::floor(x)), row = static_cast<int>(std::floor(y));
  col = (wrapMode == 1 || wrapMode == 2) ? wrapIndex(col, W) : (col < 0 ? 0 : (col > W - 1 ? W - 1 : col));
  row = (wrapMode == 1 || wrapMode == 3) ? wrapIndex(row, H) : (row < 0 ? 0 : (row > H - 1 ? H - 1 : row));
}

// Where uv falls in the data window, as fractions (s, t); false outside.
inline bool mapToWindow(const PlacementWindow& p, const TexUV& uv, int wrapMode, double& s, double& t) {
  double x = static_cast<float>(p.offsetX) + static_cast<float>(p.fullWidth) * uv.u;
  double y = static_cast<float>(p.offsetY) + (1.0f - uv.v) * static_cast<float>(p.fullHeight);
  if (wrapMode != 0) {
    x = std::fmod(x, static_cast<double>(p.fullWidth));
    if (x < 0.0) x += p.fullWidth;
    y = std::fmod(y, static_cast<double>(p.fullHeight));
    if (y < 0.0) y += p.fullHeight;
  }
  s = (x - p.dataX) / static_cast<double>(static_cast<float>(p.dataWidth));
  t = (y - p.dataY) / static_cast<double>(static_cast<float>(p.dataHeight));
  if (wrapMode != 0) return s >= 0.0 && s < 1.0 && t >= 0.0 && t < 1.0;
  return s >= 0.0 && s <= 1.0 && t >= 0.0 && t <= 1.0;
}

// The texel below and left of (s, t) in a W x H level and the fractions
// towards the next one; false where a clamped lookup finds nothing.
inline bool levelPosition(double s, double t, int W, int H, bool wrapU, bool wrapV, int& ix, int& iy, double& fx,
                          double& fy) {
  const double px = s * W - 0.5, py = t * H - 0.5;
  ix = static_cast<int>(std::floor(px)), iy = static_cast<int>(std::floor(py));
  fx = px - ix, fy = py - iy;
  if (!wrapU) {
    if (ix == -1)
      ix = 0, fx = 0.0;
    else if (ix == W)
      ix = W - 1, fx = 0.0;
    if (ix < 0 || ix >= W) return false;
  }
  if (!wrapV) {
    if (iy == -1)
      iy = 0, fy = 0.0;
    else if (iy == H)
      iy = H - 1, fy = 0.0;
    if (iy < 0 || iy >= H) return false;
  }
  return true;
}

}  // namespace LookupDetail

template <class T>
bool MipMapBmpBuf<T>::mapToData(const TexUV& uv, int wrapMode, double& s, double& t) const {
  return LookupDetail::mapToWindow(placement, uv, wrapMode, s, t);
}

template <class T>
AColor& MipMapBmpBuf<T>::getLevelColor(AColor& out, const TexUV& uv, int level, int wrapMode) {
  using namespace LookupDetail;
  int L = level > 0 ? level : 0;
  if (L > levelCount - 1) L = levelCount - 1;
  if (baseLevel.isEmpty()) return out = noImageColor();
  double s, t;
  if (!mapToData(uv, wrapMode, s, t)) return out = AColor(0.0f, 0.0f, 0.0f, 0.0f);
  const bool wrapU = wrapMode == 1 || wrapMode == 2;
  const bool wrapV = wrapMode == 1 || wrapMode == 3;
  const int W = levelWidths[L], H = levelHeights[L];
  int ix, iy;
  double fx, fy;
  if (!levelPosition(s, t, W, H, wrapU, wrapV, ix, iy, fx, fy)) return out = AColor(0.0f, 0.0f, 0.0f, 0.0f);
  const TextureFilteringOverride& env = textureFilteringOverride();
  const int mode = env.present ? env.mode : interpolationType;
  if (!isLevelBuilt(L)) buildLevel(L);
  // A level whose memory could not be had holds nothing to read.
  if (!isLevelBuilt(L)) return out = noImageColor();
  const Level& lv = *levels[L];
  auto rowOf = [&](int r) {
    const T* row = lv.row(r);
    return [row](int x) {
      Raw4 c;
      T::raw(row[x], c.v);
      return c;
    };
  };
  return out = interpolateLevel<T>(mode, ix, iy, fx, fy, Axis{W, wrapU}, Axis{H, wrapV}, rowOf);
}

template <class T>
AColor& MipMapBmpBuf<T>::getIsotropicColor(AColor& out, const TexUV& uv, const TexUV& duv, int wrapMode) {
  if (baseLevel.isEmpty() || levelCount < 2) return out = noImageColor();
  const float a = static_cast<float>(width) * duv.u;
  const float b = static_cast<float>(height) * duv.v;
  const double d = std::sqrt(static_cast<double>(a * b));
  float lambda = 0.0f;
  if (d > static_cast<double>(1e-12f)) lambda = std::log(static_cast<float>(d)) / 0.6931472f - 0.5f;
  if (lambda <= 0.0f) return getLevelColor(out, uv, 0, wrapMode);
  if (lambda >= static_cast<float>(levelCount)) return getLevelColor(out, uv, levelCount - 1, wrapMode);
  const int n = static_cast<int>(std::floor(lambda));
  const float f = lambda - static_cast<float>(n);
  AColor c0, c1;
  getLevelColor(c0, uv, n, wrapMode);
  getLevelColor(c1, uv, n + 1, wrapMode);
  return out = blendColors(c0, c1, f);
}

template <class T>
AColor& MipMapBmpBuf<T>::getNearestColor(AColor& out, const TexUV& uv, int wrapMode) {
  if (baseLevel.isEmpty()) return out = noImageColor();
  double x, y;
  if (!LookupDetail::nearestPoint(placement, uv, wrapMode, x, y)) return out = AColor(0.0f, 0.0f, 0.0f, 0.0f);
  AColor c(0.0f, 0.0f, 0.0f, 0.0f);
  if (levelCount >= 1) {
    int col, row;
    LookupDetail::nearestIndex(x, y, levelWidths[0], levelHeights[0], wrapMode, col, row);
    if (!isLevelBuilt(0)) buildLevel(0);
    c = T::toColor(*levels[0]->texel(col, row));
  }
  const float d = colorDivisor;
  return out = AColor(c.r / d, c.g / d, c.b / d, c.a / d);
}

}  // namespace KUtils
