// Trilinear sampling of several channels in one call, the weights and the
// eight cell indexes shared by every slot.
#include <cmath>

#include "volumeshader/volumeshader.h"

namespace {

// Clamps into [0, hi]; a NaN goes to 0.
inline float clampAxis(float v, float hi) { return !(v >= 0.0f) ? 0.0f : (v > hi ? hi : v); }

}  // namespace

void sampleChannelTable(const float* const* channels, int nx, int ny, int nz, const float position[3], float* out,
                        unsigned plainMask, unsigned weightedMask, int weightingSlot) {
  if (nx <= 0 || ny <= 0 || nz <= 0) return;
  float x = position[0], y = position[1], z = position[2];
  int i0, j0, k0, i1, j1, k1;
  // The strict upper bounds guarantee that the cell after each index exists, so the +1 below needs
  // no check. A NaN fails the comparisons and takes the clamping branch.
  if (x >= 0.0f && x < float(nx - 1) && y >= 0.0f && y < float(ny - 1) && z >= 0.0f && z < float(nz - 1)) {
    i0 = int(x);
    j0 = int(y);
    k0 = int(z);
    i1 = i0 + 1;
    j1 = j0 + 1;
    k1 = k0 + 1;
  } else {
    x = clampAxis(x, float(nx - 1));
    y = clampAxis(y, float(ny - 1));
    z = clampAxis(z, float(nz - 1));
    i0 = int(x);
    j0 = int(y);
    k0 = int(z);
    // On the last cell both indexes name the same voxel. The clamped fraction is 0 there, so the
    // result is that voxel's value.
    i1 = i0 < nx - 1 ? i0 + 1 : i0;
    j1 = j0 < ny - 1 ? j0 + 1 : j0;
    k1 = k0 < nz - 1 ? k0 + 1 : k0;
  }
  const float fx = x - float(i0), fy = y - float(j0), fz = z - float(k0);
  const float wx[2] = {1.0f - fx, fx}, wy[2] = {1.0f - fy, fy}, wz[2] = {1.0f - fz, fz};
  const long long xs[2] = {i0, i1};
  const long long ys[2] = {j0, j1};
  const long long zs[2] = {k0, k1};
  float weight[8];
  long long index[8];
  for (int c = 0; c < 8; c++) {
    const int a = c & 1, b = (c >> 1) & 1, d = (c >> 2) & 1;
    weight[c] = wx[a] * wy[b] * wz[d];
    // x runs fastest, then y, then z. The arithmetic is 64-bit because xs, ys and zs are, so large
    // grids do not overflow an int.
    index[c] = (zs[d] * ny + ys[b]) * nx + xs[a];
  }
  auto plain = [&](int s) {
    const float* ch = channels[s];
    float sum = 0.0f;
    for (int c = 0; c < 8; c++) sum += weight[c] * ch[index[c]];
    out[s] = sum;
  };
  for (unsigned m = plainMask & 0xffffu; m; m &= m - 1) {
    const int s = __builtin_ctz(m);
    if (channels[s]) plain(s);
  }
  if (!weightedMask) return;
  // Weighting counts only if its slot was also requested as plain and has data; otherwise the
  // weighted slots are sampled like plain ones.
  const bool weighting =
      weightingSlot >= 0 && weightingSlot < 16 && ((plainMask >> weightingSlot) & 1u) && channels[weightingSlot];
  if (!weighting) {
    for (int s = 0; s < 16; s++)
      if (((weightedMask >> s) & 1u) && channels[s]) plain(s);
    return;
  }
  float product[8];
  float total = 0.0f;
  for (int c = 0; c < 8; c++) {
    // Two corners of weight 0.5 with weighting values 1 and 3 and channel values 10 and 20 give (5
    // + 30) / 2 = 17.5, not the plain 15.
    product[c] = weight[c] * channels[weightingSlot][index[c]];
    total += product[c];
  }
  const bool enough = total > 1e-6f;
  const float inverse = enough ? 1.0f / total : 0.0f;
  for (int s = 0; s < 16; s++) {
    if (!((weightedMask >> s) & 1u) || !channels[s]) continue;
    // With almost no weight in the cell the quotient would be meaningless, so the slot reads 0.
    if (!enough) {
      out[s] = 0.0f;
      continue;
    }
    float sum = 0.0f;
    for (int c = 0; c < 8; c++) sum += product[c] * channels[s][index[c]];
    out[s] = sum * inverse;
  }
}
