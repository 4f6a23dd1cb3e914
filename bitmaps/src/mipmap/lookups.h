// The point lookups: one level with bilinear, bicubic or quadratic B-spline
// interpolation, the isotropic blend of two levels, and the nearest texel.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>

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

// The filter weights of one neighbourhood with fractions (fx, fy): found
// once, they serve every buffer of the same shape read there.
struct NeighbourhoodWeights {
  float wx[4], wy[4], norm;  // bicubic
  float w00, w10, w01, w11;  // bilinear
};

inline NeighbourhoodWeights neighbourhoodWeights(int mode, double fx, double fy) {
  NeighbourhoodWeights w{};
  if (mode == 1) {
    const float gx = static_cast<float>(fx), gy = static_cast<float>(fy);
    w.wx[0] = keys(1.0f + gx), w.wx[1] = keys(gx), w.wx[2] = keys(1.0f - gx), w.wx[3] = keys(2.0f - gx);
    w.wy[0] = keys(1.0f + gy), w.wy[1] = keys(gy), w.wy[2] = keys(1.0f - gy), w.wy[3] = keys(2.0f - gy);
    w.norm = (((w.wx[0] + w.wx[1]) + w.wx[2]) + w.wx[3]) * (((w.wy[0] + w.wy[1]) + w.wy[2]) + w.wy[3]);
  } else if (mode != 2) {
    w.w00 = static_cast<float>((1.0 - fy) * (1.0 - fx));
    w.w10 = static_cast<float>((1.0 - fy) * fx);
    w.w01 = static_cast<float>((1.0 - fx) * fy);
    w.w11 = static_cast<float>(fx * fy);
  }
  return w;
}

// The blend of a neighbourhood's texels with its weights: rowOf(j) gives a
// reader of row slot j whose call (i) answers the raw channels of column
// slot i. Always inlined: where it is called per buffer of a set, the call
// returns its colour through memory that the level blend reads back at
// once, a stall that costs a tenth of the lookup.
template <class T, class RowOf>
__attribute__((always_inline)) inline AColor blendWeightedInline(int mode, const Neighbourhood& nb,
                                                                 const NeighbourhoodWeights& w, RowOf&& rowOf) {
  float res[4];
  if (mode == 1) {
    float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int j = 0; j < 4; ++j) {
      const auto row = rowOf(j);
      float R[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      for (int i = 0; i < 4; ++i) {
        const Raw4 c = row(i);
        for (int k = 0; k < 4; ++k) R[k] = i == 0 ? w.wx[0] * c.v[k] : R[k] + w.wx[i] * c.v[k];
      }
      for (int k = 0; k < 4; ++k) acc[k] = j == 0 ? w.wy[0] * R[k] : acc[k] + w.wy[j] * R[k];
    }
    for (int k = 0; k < 4; ++k) res[k] = acc[k] / w.norm;
  } else if (mode == 2) {
    Raw4 rq[3];
    for (int j = 0; j < 3; ++j) {
      const auto row = rowOf(j);
      rq[j] = quadratic(row(0), row(1), row(2), nb.tx);
    }
    const Raw4 q = quadratic(rq[0], rq[1], rq[2], nb.ty);
    for (int k = 0; k < 4; ++k) res[k] = q.v[k];
  } else {
    const auto row0 = rowOf(0);
    const auto row1 = rowOf(1);
    const Raw4 t00 = row0(0), t10 = row0(1), t01 = row1(0), t11 = row1(1);
    for (int k = 0; k < 4; ++k) res[k] = t11.v[k] * w.w11 + (t01.v[k] * w.w01 + (t10.v[k] * w.w10 + t00.v[k] * w.w00));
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

template <class T, class RowOf>
AColor blendWeighted(int mode, const Neighbourhood& nb, const NeighbourhoodWeights& w, RowOf&& rowOf) {
  return blendWeightedInline<T>(mode, nb, w, rowOf);
}

// The same with the weights found for this one blend.
template <class T, class RowOf>
AColor blendNeighbourhood(int mode, const Neighbourhood& nb, double fx, double fy, RowOf&& rowOf) {
  return blendWeighted<T>(mode, nb, neighbourhoodWeights(mode, fx, fy), rowOf);
}

// Whether a neighbourhood of texels that are all zero bytes blends to
// (+0, +0, +0, +0) for the pixel type: its zero texel must read as +0
// channels (types that make up an alpha do not), and the bicubic weights,
// some negative, leave a -0 that only the clamp turns into +0. Bilinear
// weights and quadratic fractions are never negative.
template <class T>
bool zeroTexelsBlendToZero(int mode) {
  static const bool readsZero = [] {
    T t;
    std::memset(static_cast<void*>(&t), 0, sizeof t);
    float o[4];
    T::raw(t, o);
    for (float v : o) {
      std::uint32_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      if (bits != 0) return false;
    }
    return true;
  }();
  return readsZero && (mode != 1 || T::kClamp);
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

// Whether a texel is zero bytes.
template <class T>
bool texelIsZero(const T& texel) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&texel);
  unsigned char any = 0;
  for (std::size_t b = 0; b < sizeof(T); ++b) any |= bytes[b];
  return any == 0;
}

// Whether every texel of the neighbourhood, its rows at hand, is zero bytes.
template <class T>
bool texelsAllZero(const T* const* rows, const Neighbourhood& nb) {
  if constexpr (sizeof(T) == 4) {
    std::uint32_t any = 0;
    for (int j = 0; j < nb.n; ++j)
      for (int x = 0; x < nb.n; ++x) {
        std::uint32_t word;
        std::memcpy(&word, rows[j] + nb.cols[x], sizeof word);
        any |= word;
      }
    return any == 0;
  } else {
    unsigned char any = 0;
    for (int j = 0; j < nb.n; ++j)
      for (int x = 0; x < nb.n; ++x) {
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(rows[j] + nb.cols[x]);
        for (std::size_t b = 0; b < sizeof(T); ++b) any |= bytes[b];
      }
    return any == 0;
  }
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
  if (!hasLevel0()) return out = noImageColor();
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
  if (L == 0 && indexBytes) {
    auto indexedRowOf = [&](int r) {
      const std::uint8_t* row = indexBytes + static_cast<std::size_t>(r) * static_cast<std::size_t>(W);
      const T* table = indexColours.get();
      return [row, table](int x) {
        Raw4 c;
        T::raw(table[row[x]], c.v);
        return c;
      };
    };
    return out = interpolateLevel<T>(mode, ix, iy, fx, fy, Axis{W, wrapU}, Axis{H, wrapV}, indexedRowOf);
  }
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
  if (!hasLevel0() || levelCount < 2) return out = noImageColor();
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
bool MipMapBmpBuf<T>::sameLookupShape(const MipMapBmpBuf& o) const {
  if (width != o.width || height != o.height || levelCount != o.levelCount ||
      interpolationType != o.interpolationType || hasLevel0() != o.hasLevel0())
    return false;
  const PlacementWindow &p = placement, &q = o.placement;
  if (p.offsetX != q.offsetX || p.offsetY != q.offsetY || p.fullWidth != q.fullWidth || p.fullHeight != q.fullHeight ||
      p.dataX != q.dataX || p.dataY != q.dataY || p.dataWidth != q.dataWidth || p.dataHeight != q.dataHeight)
    return false;
  for (int i = 0; i < levelCount; ++i)
    if (levelWidths[i] != o.levelWidths[i] || levelHeights[i] != o.levelHeights[i]) return false;
  return true;
}

template <class T>
void MipMapBmpBuf<T>::getIsotropicColors(MipMapBmpBuf* const* buffers, int count, AColor* out, const TexUV& uv,
                                         const TexUV& duv, int wrapMode) {
  if (!sameLookupShapes(buffers, count)) {
    for (int i = 0; i < count; ++i) buffers[i]->getIsotropicColor(out[i], uv, duv, wrapMode);
    return;
  }
  getIsotropicColorsOfOneShape(buffers, count, out, uv, duv, wrapMode);
}

template <class T>
bool MipMapBmpBuf<T>::sameLookupShapes(MipMapBmpBuf* const* buffers, int count) {
  if (count <= 0) return false;
  const MipMapBmpBuf& first = *buffers[0];
  if (!first.hasLevel0() || first.levelCount < 2) return false;
  for (int i = 1; i < count; ++i)
    if (!first.sameLookupShape(*buffers[i])) return false;
  return true;
}

template <class T>
void MipMapBmpBuf<T>::getIsotropicColorsOfOneShape(MipMapBmpBuf* const* buffers, int count, AColor* out,
                                                   const TexUV& uv, const TexUV& duv, int wrapMode) {
  isotropicColorsOfOneShape(buffers, count, out, uv, duv, wrapMode, nullptr);
}

template <class T>
void MipMapBmpBuf<T>::getIsotropicColorsOfOneShape(MipMapBmpBuf* const* buffers, int count, AColor* out,
                                                   const TexUV& uv, const TexUV& duv, int wrapMode,
                                                   MipMapSetSummary& summary) {
  isotropicColorsOfOneShape(buffers, count, out, uv, duv, wrapMode, &summary);
}

template <class T>
const MipMapSetSummary::Mask* MipMapBmpBuf<T>::summariseLevel(MipMapBmpBuf* const* buffers, int count, int L,
                                                              MipMapSetSummary& summary) {
  using Mask = MipMapSetSummary::Mask;
  constexpr int S = MipMapSetSummary::kBlockShift, B = MipMapSetSummary::kBlockSize;
  constexpr int span = B + MipMapSetSummary::kHalo;
  if (count <= 0 || count > MipMapSetSummary::kMaxBuffers) return nullptr;
  const MipMapBmpBuf& first = *buffers[0];
  if (summary.getLevelCount() != first.levelCount || L < 0 || L >= first.levelCount) return nullptr;
  if (const Mask* done = summary.levelMasks(L)) return done;
  // Each buffer's level is built under its own lock, as a lookup of the
  // buffer alone would build it.
  for (int i = 0; i < count; ++i) {
    if (!buffers[i]->isLevelBuilt(L)) buffers[i]->buildLevel(L);
    if (!buffers[i]->isLevelBuilt(L)) return nullptr;
  }
  summary.buildLock().enter();
  const Mask* done = summary.levelMasks(L);
  if (!done) {
    const int W = first.levelWidths[L], H = first.levelHeights[L];
    const int across = (W + B - 1) >> S, down = (H + B - 1) >> S;
    Mask* masks = new (std::nothrow) Mask[static_cast<std::size_t>(across) * static_cast<std::size_t>(down)]();
    // Per row of the level: the buffers with something in each block's
    // columns and their halo.
    Mask* rowMasks = new (std::nothrow) Mask[static_cast<std::size_t>(across) * static_cast<std::size_t>(H)]();
    if (masks && rowMasks) {
      for (int i = 0; i < count; ++i) {
        const Mask bit = static_cast<Mask>(1u << i);
        const MipMapBmpBuf& buffer = *buffers[i];
        // Which texels are zero bytes: for an indexed level, which bytes
        // index a zero texel.
        const bool indexed = L == 0 && buffer.indexBytes;
        bool zeroIndex[256];
        if (indexed)
          for (int v = 0; v < 256; ++v) zeroIndex[v] = LookupDetail::texelIsZero(buffer.indexColours[v]);
        for (int y = 0; y < H; ++y) {
          const T* row = indexed ? nullptr : buffer.levels[L]->row(y);
          const std::uint8_t* irow =
              indexed ? buffer.indexBytes + static_cast<std::size_t>(y) * static_cast<std::size_t>(W) : nullptr;
          Mask* rm = rowMasks + static_cast<std::size_t>(y) * static_cast<std::size_t>(across);
          for (int bx = 0; bx < across; ++bx) {
            int x = bx << S;
            for (int k = 0; k < span; ++k) {
              if (indexed ? !zeroIndex[irow[x]] : !LookupDetail::texelIsZero(row[x])) {
                rm[bx] |= bit;
                break;
              }
              if (++x == W) x = 0;
            }
          }
        }
      }
      for (int by = 0; by < down; ++by) {
        Mask* m = masks + static_cast<std::size_t>(by) * static_cast<std::size_t>(across);
        int y = by << S;
        for (int k = 0; k < span; ++k) {
          const Mask* rm = rowMasks + static_cast<std::size_t>(y) * static_cast<std::size_t>(across);
          for (int bx = 0; bx < across; ++bx) m[bx] |= rm[bx];
          if (++y == H) y = 0;
        }
      }
      summary.publish(L, across, masks,
                      static_cast<std::int64_t>(across) * static_cast<std::int64_t>(down) *
                          static_cast<std::int64_t>(sizeof(Mask)));
      done = masks;
    } else {
      delete[] masks;
    }
    delete[] rowMasks;
  }
  summary.buildLock().leave();
  return done;
}

template <class T>
void MipMapBmpBuf<T>::isotropicColorsOfOneShape(MipMapBmpBuf* const* buffers, int count, AColor* out, const TexUV& uv,
                                                const TexUV& duv, int wrapMode, MipMapSetSummary* summary) {
  using namespace LookupDetail;
  const MipMapBmpBuf& first = *buffers[0];
  // The steps of getIsotropicColor and getLevelColor, each taken once.
  const float a = static_cast<float>(first.width) * duv.u;
  const float b = static_cast<float>(first.height) * duv.v;
  const double d = std::sqrt(static_cast<double>(a * b));
  float lambda = 0.0f;
  if (d > static_cast<double>(1e-12f)) lambda = std::log(static_cast<float>(d)) / 0.6931472f - 0.5f;
  int lv[2];
  int levelsRead = 1;
  float f = 0.0f;
  if (lambda <= 0.0f) {
    lv[0] = 0;
  } else if (lambda >= static_cast<float>(first.levelCount)) {
    lv[0] = first.levelCount - 1;
  } else {
    const int n = static_cast<int>(std::floor(lambda));
    f = lambda - static_cast<float>(n);
    lv[0] = n, lv[1] = n + 1, levelsRead = 2;
  }
  double s, t;
  const bool inside = first.mapToData(uv, wrapMode, s, t);
  const bool wrapU = wrapMode == 1 || wrapMode == 2;
  const bool wrapV = wrapMode == 1 || wrapMode == 3;
  const TextureFilteringOverride& env = textureFilteringOverride();
  const int mode = env.present ? env.mode : first.interpolationType;
  const bool zeroShortcut = zeroTexelsBlendToZero<T>(mode);
  // The summary's zeros are those of the all-zero shortcut, so it serves
  // only where that does.
  const bool summarised =
      summary && zeroShortcut && count <= MipMapSetSummary::kMaxBuffers && summary->getLevelCount() == first.levelCount;
  struct Site {
    int level;
    bool found;
    // With masked set, only the buffers of mask hold anything here.
    bool masked;
    MipMapSetSummary::Mask mask;
    Neighbourhood nb;
    NeighbourhoodWeights w;
  } sites[2];
  for (int k = 0; k < levelsRead; ++k) {
    Site& st = sites[k];
    int L = lv[k] > 0 ? lv[k] : 0;
    if (L > first.levelCount - 1) L = first.levelCount - 1;
    st.level = L;
    const int W = first.levelWidths[L], H = first.levelHeights[L];
    int ix = 0, iy = 0;
    double fx = 0.0, fy = 0.0;
    st.found = inside && levelPosition(s, t, W, H, wrapU, wrapV, ix, iy, fx, fy);
    if (!st.found) continue;
    st.nb = neighbourhood(mode, ix, iy, fx, fy, Axis{W, wrapU}, Axis{H, wrapV});
    st.masked = false;
    st.mask = 0;
    if (summarised) {
      const MipMapSetSummary::Mask* masks = summary->levelMasks(L);
      if (!masks) masks = summariseLevel(buffers, count, L, *summary);
      if (masks) {
        // Every texel of the neighbourhood lies within the halo of the
        // block of its first column and row.
        constexpr int S = MipMapSetSummary::kBlockShift;
        st.masked = true;
        st.mask =
            masks[static_cast<std::size_t>(st.nb.rows[0] >> S) * static_cast<std::size_t>(summary->blocksAcross(L)) +
                  static_cast<std::size_t>(st.nb.cols[0] >> S)];
        if (st.mask == 0) continue;
      }
    }
    st.w = neighbourhoodWeights(mode, fx, fy);
  }
  for (int i = 0; i < count; ++i) {
    MipMapBmpBuf& buffer = *buffers[i];
    AColor c[2];
    for (int k = 0; k < levelsRead; ++k) {
      const Site& st = sites[k];
      if (!st.found || (st.masked && ((st.mask >> i) & 1u) == 0)) {
        c[k] = AColor(0.0f, 0.0f, 0.0f, 0.0f);
        continue;
      }
      if (!buffer.isLevelBuilt(st.level)) buffer.buildLevel(st.level);
      // A level whose memory could not be had holds nothing to read.
      if (!buffer.isLevelBuilt(st.level)) {
        c[k] = noImageColor();
        continue;
      }
      const T* rows[4];
      // An indexed level's neighbourhood is gathered through the table, its
      // columns renumbered in the gathered rows: the blend sees the same
      // texels in the same order.
      T gathered[4][4];
      Neighbourhood local;
      const Neighbourhood* at = &st.nb;
      if (st.level == 0 && buffer.indexBytes) {
        local = st.nb;
        const int W = first.levelWidths[0];
        for (int j = 0; j < local.n; ++j) {
          const std::uint8_t* irow =
              buffer.indexBytes + static_cast<std::size_t>(local.rows[j]) * static_cast<std::size_t>(W);
          for (int x = 0; x < local.n; ++x) gathered[j][x] = buffer.indexColours[irow[st.nb.cols[x]]];
          rows[j] = gathered[j];
        }
        for (int x = 0; x < local.n; ++x) local.cols[x] = x;
        at = &local;
      } else {
        const Level& level = *buffer.levels[st.level];
        for (int j = 0; j < st.nb.n; ++j) rows[j] = level.row(st.nb.rows[j]);
      }
      const Neighbourhood& nb = *at;
      // Most maps of a sparse set hold nothing around the point: their
      // blend is known without its arithmetic.
      if (zeroShortcut && texelsAllZero(rows, nb)) {
        c[k] = AColor(0.0f, 0.0f, 0.0f, 0.0f);
        continue;
      }
      c[k] = blendWeightedInline<T>(mode, nb, st.w, [&](int j) {
        const T* row = rows[j];
        return [row, &nb](int x) {
          Raw4 r;
          T::raw(row[nb.cols[x]], r.v);
          return r;
        };
      });
    }
    out[i] = levelsRead == 2 ? blendColors(c[0], c[1], f) : c[0];
  }
}

template <class T>
AColor& MipMapBmpBuf<T>::getNearestColor(AColor& out, const TexUV& uv, int wrapMode) {
  if (!hasLevel0()) return out = noImageColor();
  double x, y;
  if (!LookupDetail::nearestPoint(placement, uv, wrapMode, x, y)) return out = AColor(0.0f, 0.0f, 0.0f, 0.0f);
  AColor c(0.0f, 0.0f, 0.0f, 0.0f);
  if (levelCount >= 1) {
    int col, row;
    LookupDetail::nearestIndex(x, y, levelWidths[0], levelHeights[0], wrapMode, col, row);
    if (!isLevelBuilt(0)) buildLevel(0);
    c = T::toColor(level0Texel(col, row));
  }
  const float d = colorDivisor;
  return out = AColor(c.r / d, c.g / d, c.b / d, c.a / d);
}

}  // namespace KUtils
