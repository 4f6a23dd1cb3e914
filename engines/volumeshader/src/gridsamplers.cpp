/*
 * Samples voxel channels at a fractional grid position by nearest voxel, trilinear or quadratic
 * spline look-up. Each sampler turns the position into indexes and weights once per axis and
 * reuses them for the slots its bit masks select, leaving out the slots without a channel. In the
 * trilinear and quadratic samplers a template parameter holds one wrap bit per axis, so an axis
 * either repeats or clamps at the grid's edge. The scalar samplers share one signature, so that a
 * caller can pick one from the table by filter and wrap bits.
 */
#include "volumeshader/gridsamplers.h"

#include <cmath>
#include <cstring>

namespace {

// Clamps into [0, hi]; a NaN goes to 0.
inline float clampAxis(float v, float hi) { return !(v >= 0.0f) ? 0.0f : (v > hi ? hi : v); }

// The trilinear index pair and fraction of one axis.
struct LinearAxis {
  int i0, i1;
  float f;
};

inline LinearAxis linearClamped(float coordinate, int n) {
  const float c = clampAxis(coordinate, float(n - 1));
  LinearAxis a;
  a.i0 = int(c);
  // On the last voxel both indexes coincide and the fraction is 0, so nothing past the grid is
  // read. This also covers an axis with a single voxel.
  a.i1 = a.i0 < n - 1 ? a.i0 + 1 : a.i0;
  a.f = c - float(a.i0);
  return a;
}

// The remainder by n in [0, n); what rounds up to n (a tiny negative
// remainder plus n) or is not a number is 0.
inline float wrapCoordinate(float coordinate, int n) {
  // fmod keeps the sign of its argument, hence the correction: with n = 8, -0.25 becomes 7.75.
  float c = std::fmod(coordinate, float(n));
  if (c < 0.0f) c += float(n);
  return c >= 0.0f && c < float(n) ? c : 0.0f;
}

inline LinearAxis linearWrapped(float coordinate, int n) {
  const float c = wrapCoordinate(coordinate, n);
  LinearAxis a;
  a.i0 = int(c);
  // The voxel after the last is the first: 7.75 on an axis of 8 blends voxels 7 and 0 with
  // fraction 0.75.
  a.i1 = a.i0 < n - 1 ? a.i0 + 1 : 0;
  a.f = c - float(a.i0);
  return a;
}

template <int Wrap, int Axis>
inline LinearAxis linearAxis(float coordinate, int n) {
  // Bit 0 of Wrap stands for x, bit 1 for y and bit 2 for z, so 5 wraps x and z and clamps y.
  return (Wrap >> Axis) & 1 ? linearWrapped(coordinate, n) : linearClamped(coordinate, n);
}

// The eight corners of a trilinear look-up.
struct Corners {
  float weight[8];
  long long index[8];
};

template <int Wrap>
inline void linearCorners(int nx, int ny, int nz, const float position[3], Corners& k) {
  LinearAxis ax, ay, az;
  const float x = position[0], y = position[1], z = position[2];
  // Strictly inside the grid neither clamping nor wrapping is needed. NaN fails the comparisons
  // and goes to the general path, which turns it into 0.
  if (Wrap == 0 && x >= 0.0f && x < float(nx - 1) && y >= 0.0f && y < float(ny - 1) && z >= 0.0f && z < float(nz - 1)) {
    ax = {int(x), int(x) + 1, x - float(int(x))};
    ay = {int(y), int(y) + 1, y - float(int(y))};
    az = {int(z), int(z) + 1, z - float(int(z))};
  } else {
    ax = linearAxis<Wrap, 0>(x, nx);
    ay = linearAxis<Wrap, 1>(y, ny);
    az = linearAxis<Wrap, 2>(z, nz);
  }
  const float wx[2] = {1.0f - ax.f, ax.f}, wy[2] = {1.0f - ay.f, ay.f}, wz[2] = {1.0f - az.f, az.f};
  const long long xs[2] = {ax.i0, ax.i1}, ys[2] = {ay.i0, ay.i1}, zs[2] = {az.i0, az.i1};
  for (int c = 0; c < 8; c++) {
    // The bits of c choose the lower or upper index on x, y and z, so corner 5 is upper x, lower
    // y, upper z.
    const int a = c & 1, b = (c >> 1) & 1, d = (c >> 2) & 1;
    k.weight[c] = wx[a] * wy[b] * wz[d];
    k.index[c] = (zs[d] * ny + ys[b]) * nx + xs[a];
  }
}

// Up to three nodes and weights of one quadratic axis.
struct QuadAxis {
  int count;
  int node[3];
  float w[3];
};

// Quadratic B-spline weights for t in [0, 1]; they sum to 1. At t = 0.5 they are 0.125, 0.75 and
// 0.125.
inline void splineWeights(float t, float w[3]) {
  w[0] = 0.5f * (1.0f - t) * (1.0f - t);
  w[1] = 0.5f + t - t * t;
  w[2] = 0.5f * t * t;
}

inline QuadAxis quadClamped(float coordinate, int n) {
  QuadAxis a;
  // Only NaN differs from itself. It must go before the conversion to int below.
  if (!(coordinate == coordinate)) coordinate = 0.0f;
  if (n < 3) {
    // Too few voxels for a spline: the axis is not interpolated, and only
    // its voxel 0 is used (also when it has two).
    a.count = 1;
    a.node[0] = 0;
    a.w[0] = 1.0f;
    return a;
  }
  const float hf = std::floor(coordinate + 0.5f);
  a.count = 2;
  if (hf <= 0.0f) {
    // Near the first voxel the spline would need node -1, so the axis blends linearly between 0
    // and 1. At 0.5, where the spline takes over, both give equal halves, so there is no jump.
    const float f = coordinate > 0.0f ? coordinate : 0.0f;
    a.node[0] = 0;
    a.node[1] = 1;
    a.w[0] = 1.0f - f;
    a.w[1] = f;
  } else if (hf > float(n - 2)) {
    // The same linear blend at the far end, from n - 1.5 onwards. Capping the fraction at 1 holds
    // the last voxel's value beyond the grid.
    const float r = coordinate - float(n - 2);
    const float f = r < 1.0f ? r : 1.0f;
    a.node[0] = n - 2;
    a.node[1] = n - 1;
    a.w[0] = 1.0f - f;
    a.w[1] = f;
  } else {
    const int h = int(hf);
    a.count = 3;
    a.node[0] = h - 1;
    a.node[1] = h;
    a.node[2] = h + 1;
    // For coordinate 2.3 the middle node is 2 and t is 2.3 - 1.5 = 0.8, giving 0.02, 0.66 and 0.32
    // on nodes 1, 2 and 3.
    splineWeights(coordinate - (hf - 0.5f), a.w);
  }
  return a;
}

inline QuadAxis quadWrapped(float coordinate, int n) {
  float c = coordinate;
  // A coordinate equal to n may stay, because the node indexes are reduced modulo n below.
  if (!(c >= 0.0f && c <= float(n))) c = wrapCoordinate(c, n);
  const float hf = std::floor(c + 0.5f);
  const int h = int(hf);
  QuadAxis a;
  a.count = 3;
  for (int j = 0; j < 3; j++) {
    // C++ keeps the sign in a remainder, so node -1 must be lifted: coordinate 0.2 with n = 8 uses
    // nodes 7, 0 and 1. On an axis of one voxel the three nodes coincide.
    int m = (h - 1 + j) % n;
    if (m < 0) m += n;
    a.node[j] = m;
  }
  splineWeights(c - (hf - 0.5f), a.w);
  return a;
}

template <int Wrap, int Axis>
inline QuadAxis quadAxis(float coordinate, int n) {
  return (Wrap >> Axis) & 1 ? quadWrapped(coordinate, n) : quadClamped(coordinate, n);
}

inline bool emptyGrid(int nx, int ny, int nz) { return nx <= 0 || ny <= 0 || nz <= 0; }

}  // namespace

// Takes the closest voxel, clamped to the grid. Both masks are treated alike, since a single voxel
// leaves nothing to weight.
void sampleNearest(const float* const* channels, int nx, int ny, int nz, const float position[3], float* out,
                   unsigned plainMask, unsigned weightedMask, int weightingSlot) {
  (void)weightingSlot;
  if (emptyGrid(nx, ny, nz)) return;
  const int n[3] = {nx, ny, nz};
  long long i[3];
  for (int a = 0; a < 3; a++) i[a] = (long long)clampAxis(std::floor(position[a] + 0.5f), float(n[a] - 1));
  const long long index = (i[2] * ny + i[1]) * nx + i[0];
  for (unsigned m = (plainMask | weightedMask) & 0xffffu; m; m &= m - 1) {
    const int s = __builtin_ctz(m);
    // Copies the bits as they are, without any arithmetic on the value.
    if (channels[s]) std::memcpy(&out[s], &channels[s][index], sizeof(float));
  }
}

// Plain slots get the trilinear blend. Weighted slots are averaged with the weighting channel's
// corner values as extra weights, or blended plainly if that channel is unavailable. A slot in
// both masks ends with the weighted result, because it is written last.
template <int Wrap>
void sampleLinear(const float* const* channels, int nx, int ny, int nz, const float position[3], float* out,
                  unsigned plainMask, unsigned weightedMask, int weightingSlot) {
  if (emptyGrid(nx, ny, nz)) return;
  Corners k;
  linearCorners<Wrap>(nx, ny, nz, position, k);
  auto plain = [&](int s) {
    const float* ch = channels[s];
    float sum = 0.0f;
    for (int c = 0; c < 8; c++) sum += k.weight[c] * ch[k.index[c]];
    out[s] = sum;
  };
  for (unsigned m = plainMask & 0xffffu; m; m &= m - 1) {
    const int s = __builtin_ctz(m);
    if (channels[s]) plain(s);
  }
  weightedMask &= 0xffffu;
  if (!weightedMask) return;
  const bool weighting =
      weightingSlot >= 0 && weightingSlot < 16 && ((plainMask >> weightingSlot) & 1u) && channels[weightingSlot];
  if (!weighting) {
    for (unsigned m = weightedMask; m; m &= m - 1) {
      const int s = __builtin_ctz(m);
      if (channels[s]) plain(s);
    }
    return;
  }
  float product[8];
  float total = 0.0f;
  for (int c = 0; c < 8; c++) {
    product[c] = k.weight[c] * channels[weightingSlot][k.index[c]];
    total += product[c];
  }
  const bool enough = total > 1e-6f;
  for (unsigned m = weightedMask; m; m &= m - 1) {
    const int s = __builtin_ctz(m);
    if (!channels[s]) continue;
    // Too little weight in the cell gives 0 instead of a division by nearly nothing.
    if (!enough) {
      out[s] = 0.0f;
      continue;
    }
    float sum = 0.0f;
    for (int c = 0; c < 8; c++) sum += product[c] * channels[s][k.index[c]];
    out[s] = sum / total;
  }
}

template <int Wrap>
void sampleQuadratic(const float* const* channels, int nx, int ny, int nz, const float position[3], float* out,
                     unsigned plainMask, unsigned weightedMask, int weightingSlot) {
  (void)weightingSlot;
  if (emptyGrid(nx, ny, nz)) return;
  const QuadAxis ax = quadAxis<Wrap, 0>(position[0], nx);
  const QuadAxis ay = quadAxis<Wrap, 1>(position[1], ny);
  const QuadAxis az = quadAxis<Wrap, 2>(position[2], nz);
  for (unsigned m = (plainMask | weightedMask) & 0xffffu; m; m &= m - 1) {
    const int s = __builtin_ctz(m);
    const float* ch = channels[s];
    if (!ch) continue;
    // Rows along x first, then along y, then along z.
    float zsum = 0.0f;
    // The counts vary by axis: one node on a clamped axis too short for the spline, two at a
    // clamped edge, three elsewhere. A look-up thus reads between 1 and 27 voxels.
    for (int c = 0; c < az.count; c++) {
      float ysum = 0.0f;
      for (int b = 0; b < ay.count; b++) {
        const long long row = ((long long)az.node[c] * ny + ay.node[b]) * nx;
        float xsum = 0.0f;
        for (int a = 0; a < ax.count; a++) xsum += ax.w[a] * ch[row + ax.node[a]];
        ysum += ay.w[b] * xsum;
      }
      zsum += az.w[c] * ysum;
    }
    out[s] = zsum;
  }
}

// Trilinear look-up for channels that store three interleaved floats per voxel. Slot s writes
// out[3s] to out[3s + 2], so the output needs three floats for each slot up to the highest one
// requested.
template <int Wrap>
void sampleVectorLinear(const float* const* channels, int nx, int ny, int nz, const float position[3], float* out,
                        unsigned maskA, unsigned maskB, int weightingSlot) {
  (void)weightingSlot;
  if (emptyGrid(nx, ny, nz)) return;
  Corners k;
  linearCorners<Wrap>(nx, ny, nz, position, k);
  for (unsigned m = (maskA | maskB) & 0xffffu; m; m &= m - 1) {
    const int s = __builtin_ctz(m);
    const float* ch = channels[s];
    if (!ch) continue;
    float sum[3] = {0.0f, 0.0f, 0.0f};
    for (int c = 0; c < 8; c++)
      for (int e = 0; e < 3; e++) sum[e] += k.weight[c] * ch[k.index[c] * 3 + e];
    for (int e = 0; e < 3; e++) out[3 * s + e] = sum[e];
  }
}

void sampleChannelTable(const float* const* channels, int nx, int ny, int nz, const float position[3], float* out,
                        unsigned plainMask, unsigned weightedMask, int weightingSlot) {
  sampleLinear<0>(channels, nx, ny, nz, position, out, plainMask, weightedMask, weightingSlot);
}

// Entries 0 to 7 are nearest, 8 to 15 linear and 16 to 23 quadratic, with the wrap bits as the
// offset in each group: entry 13 is linear wrapping x and z. The nearest entries are identical
// because that sampler ignores wrapping.
void fillGridSamplers(GridChannelSampler table[24]) {
  for (int i = 0; i < 8; i++) table[i] = sampleNearest;
  const GridChannelSampler linear[8] = {sampleChannelTable, sampleLinear<1>, sampleLinear<2>, sampleLinear<3>,
                                        sampleLinear<4>,    sampleLinear<5>, sampleLinear<6>, sampleLinear<7>};
  const GridChannelSampler quadratic[8] = {sampleQuadratic<0>, sampleQuadratic<1>, sampleQuadratic<2>,
                                           sampleQuadratic<3>, sampleQuadratic<4>, sampleQuadratic<5>,
                                           sampleQuadratic<6>, sampleQuadratic<7>};
  for (int i = 0; i < 8; i++) {
    table[8 + i] = linear[i];
    table[16 + i] = quadratic[i];
  }
}

// Indexed by the same wrap bits as each group of the table above.
const GridChannelSampler vectorSamplers[8] = {sampleVectorLinear<0>, sampleVectorLinear<1>, sampleVectorLinear<2>,
                                              sampleVectorLinear<3>, sampleVectorLinear<4>, sampleVectorLinear<5>,
                                              sampleVectorLinear<6>, sampleVectorLinear<7>};

// Instantiated explicitly so that other source files can link against these two without seeing the
// template bodies.
template void sampleLinear<0>(const float* const*, int, int, int, const float*, float*, unsigned, unsigned, int);
template void sampleQuadratic<0>(const float* const*, int, int, int, const float*, float*, unsigned, unsigned, int);
