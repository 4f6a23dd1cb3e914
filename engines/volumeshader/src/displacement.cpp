// Displacement of a frame's grid by texture maps 4 and 5 (baked into new
// channel planes) and 6 (fields the samples follow while rendering).
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "volumeshader/spectrum.h"
#include "volumeshader/volumeshader.h"

namespace {

using KUtils::Vector;
// The smoothing reads a field's components three floats apart.
static_assert(sizeof(Vector) == 3 * sizeof(float), "Vector is three floats");

// Evaluates a texture map with the coordinates passed as a colour, and keeps the first three of
// the four results as a vector.
Vector textureAt(VolumeShader& s, int map, const Vector& uvw, const Vector& p) {
  float t[4];
  s.evalTexmap(t, map, KUtils::Color(uvw.x, uvw.y, uvw.z), p);
  return Vector(t[0], t[1], t[2]);
}

// Normalised through the reciprocal square root with one Newton step; the
// zero vector stays zero.
Vector unit(const Vector& v) {
  const float l2 = v.x * v.x + v.y * v.y + v.z * v.z;
  // Written as a negated comparison so that a NaN length also gives the zero vector.
  if (!(l2 > 0.0f)) return Vector(0, 0, 0);
  float r = 1.0f / std::sqrt(l2);
  r = r * -0.5f * (l2 * r * r - 3.0f);
  return v * r;
}

// Progress of the analysis; a cancel stops it.
struct Steps {
  VolumeShader& s;
  bool nested;
  bool step(long long done, long long total) { return s.progressStep(done, total); }
  // A nested run did not open the progress display, so it must not end it; the owner does that.
  void close() {
    if (!nested) s.progressEnd();
  }
};

}  // namespace

// Both pointers are nulled after the delete, so repeated calls do no harm and later code can test
// for missing fields.
void VolumeShader::freeDisplacement() {
  delete[] displacementPositions;
  delete[] displacementDirections;
  displacementPositions = displacementDirections = nullptr;
}

// Maps 4 and 5 are baked in turn, so the second one works on the channels the first has replaced.
// Map 6 comes afterwards because its fields must stay in memory for rendering, whereas a bake uses
// the same two arrays as scratch.
void VolumeShader::prepareDisplacement(bool nested) {
  if (!mode(1, 1))
    for (int map : {4, 5})
      if (hasTexture(map)) computeDisplacement(map, false, nested);
  // The fields of a map the analysis refused are not the ones to follow.
  if (hasTexture(6) && computeDisplacement(6, true, nested))
    setMode(0, 5, true);
  else
    freeDisplacement();
}

// Handles one map according to displacementMode: 0 needs no fields, 2 derives them from the
// texture, 3 builds none here, and other values run the four-pass surface analysis below. With
// apply the mode flag is set so that samples follow the displacement; otherwise the result is
// baked into channels. Returns false if the analysis lacks input, memory or a surface, or is
// cancelled.
bool VolumeShader::computeDisplacement(int map, bool apply, bool nested) {
  switch (displacementMode) {
    case 0:
      freeDisplacement();
      if (!apply) bakeDisplacedChannels(map);
      return true;
    case 2:
      displacementFromTexture(map);
      if (apply) {
        setMode(0, 5, true);
      } else {
        bakeDisplacedChannels(map);
        freeDisplacement();
      }
      return true;
    case 3:
      if (apply)
        setMode(0, 5, true);
      else
        bakeDisplacedChannels(map);
      return true;
    default: break;
  }
  const int nx = gridSize[0], ny = gridSize[1], nz = gridSize[2];
  const long long N = (long long)cellCount();
  const int level = map - 4;
  char caption[80];
  std::snprintf(caption, sizeof caption, "Calculating displacement (level %d), pass 1", level);
  progressText(caption);
  if (!nested) progressBegin();
  Steps progress{*this, nested};
  // Cleared up front, so that each early return below leaves it off; it is set again only after
  // the last pass.
  setMode(0, 5, false);
  if (N <= 0 || (!mode(1, 1) && !channels[3])) {
    progress.close();
    return false;
  }
  std::vector<float> value;
  std::vector<unsigned char> above;
  try {
    value.resize(size_t(N));
    above.resize(size_t(N));
  } catch (const std::bad_alloc&) {
    progress.close();
    return false;
  }
  // Index distance to the next cell along x, y and z. In a grid 4 wide and 3 high the steps are 1,
  // 4 and 12, and cell 17 splits into (1, 1, 1).
  const long long step[3] = {1, nx, (long long)nx * ny};
  const int size[3] = {nx, ny, nz};
  bool any = false;
  for (long long i = 0; i < N; i++) {
    const int c[3] = {int(i % nx), int((i / nx) % ny), int(i / ((long long)nx * ny))};
    if (mode(1, 1)) {
      const Vector at = Vector(float(c[0]), float(c[1]), float(c[2]));
      const Vector t = textureAt(*this, 3, at, at);
      value[size_t(i)] = (t.x + t.y + t.z) / 3.0f;
    } else {
      value[size_t(i)] = channels[3][i];
    }
    above[size_t(i)] = value[size_t(i)] > surfaceLevel;
    any = any || above[size_t(i)];
    // Each pass owns a quarter of the progress range: this one reports 0 to N/4, the next N/4 to
    // N/2, and so on.
    if (i % 10000 == 0 && progress.step(i / 4, N)) {
      progress.close();
      return false;
    }
  }
  // No cell above the surface level means no surface to displace from.
  if (!any) {
    progress.close();
    return false;
  }
  // The neighbour in direction k (-x, -y, -z, +x, +y, +z), or the cell
  // itself where it lies outside the grid.
  const auto neighbour = [&](long long i, const int c[3], int k) {
    // k % 3 picks the axis and k < 3 the negative side, so k = 4 is +y.
    const int a = k % 3, d = k < 3 ? -1 : 1;
    const int q = c[a] + d;
    return q < 0 || q >= size[a] ? i : i + d * step[a];
  };

  std::snprintf(caption, sizeof caption, "Calculating displacement (level %d), pass 2", level);
  progressText(caption);
  // The old fields are dropped only after pass 1 has succeeded and before the new arrays overwrite
  // the pointers, which would otherwise leak.
  freeDisplacement();
  std::vector<float> fraction;
  try {
    fraction.assign(size_t(N), 0.0f);
  } catch (const std::bad_alloc&) {
    progress.close();
    return false;
  }
  displacementPositions = new (std::nothrow) Vector[size_t(N)];
  displacementDirections = new (std::nothrow) Vector[size_t(N)];
  if (!displacementPositions || !displacementDirections) {
    freeDisplacement();
    progress.close();
    return false;
  }
  for (long long i = 0; i < N; i++) {
    displacementPositions[i] = displacementDirections[i] = Vector(0, 0, 0);
    const int c[3] = {int(i % nx), int((i / nx) % ny), int(i / ((long long)nx * ny))};
    bool boundary = false;
    // A boundary cell has at least one neighbour on the other side of the surface level. Beyond
    // the grid's edge the neighbour is the cell itself, so the edge alone never makes a boundary.
    for (int k = 0; k < 6 && !boundary; k++) boundary = above[size_t(neighbour(i, c, k))] != above[size_t(i)];
    if (boundary) {
      float f = 0.0f;
      Vector acc(0, 0, 0);
      const float v = value[size_t(i)];
      for (int k = 0; k < 6; k++) {
        const long long n = neighbour(i, c, k);
        const float vn = value[size_t(n)];
        if (above[size_t(n)] != above[size_t(i)]) {
          // Grows towards 1 as this cell gets closer to the surface. With level 0.5 and neighbour
          // 0.8, a cell at 0.2 gives 0.3 / 0.6 = 0.5 and a cell at 0.4 gives 0.3 / 0.4 = 0.75. The
          // divisor cannot be zero, since the two values lie on opposite sides of the level.
          const float cross = (vn - surfaceLevel) / (vn - v);
          if (cross > f) f = cross;
        }
        // Sums the lower neighbour minus the upper one on each axis, so the vector points towards
        // falling values.
        acc[k % 3] += k < 3 ? vn : -vn;
      }
      if (acc.x != 0.0f || acc.y != 0.0f || acc.z != 0.0f) {
        // Both vectors are stored multiplied by f, and f is kept in fraction. Pass 4 divides by
        // the smoothed f, which turns the smoothing into a weighted average over boundary cells.
        displacementDirections[i] = unit(acc) * f;
        displacementPositions[i] = Vector(float(c[0]), float(c[1]), float(c[2])) * f;
      }
      fraction[size_t(i)] = f;
    }
    if (i % 10000 == 0 && progress.step(N / 4 + i / 4, N)) {
      freeDisplacement();
      progress.close();
      return false;
    }
  }

  // Smoothed in the frequency domain: each configuration has its own
  // transform, so two grids displacing at once share nothing.
  CosSpectrum<3> spectrum;
  // The vector components and the fraction must go through the same filter, or the division in
  // pass 4 would no longer cancel the weights.
  const auto smooth = [&](float* data, int stride) {
    spectrum.load(data, size, stride);
    if (map == 6)
      spectrum.lowPass(2.0f);
    else
      spectrum.radialFalloff();
    spectrum.store(data, size, stride);
  };
  std::snprintf(caption, sizeof caption, "Calculating displacement (level %d), pass 3", level);
  progressText(caption);
  Vector* fields[2] = {displacementPositions, displacementDirections};
  for (int field = 0; field < 2; field++)
    for (int component = 0; component < 3; component++) {
      // The vectors' components lie three floats apart.
      smooth(&fields[field][0][component], 3);
      // The six component transforms share this pass's quarter: the last one reports 6N/24 + N/2 =
      // 3N/4.
      if (progress.step((long long)(component + 3 * field + 1) * N / 24 + N / 2, N)) {
        freeDisplacement();
        progress.close();
        return false;
      }
    }

  std::snprintf(caption, sizeof caption, "Calculating displacement (level %d), pass 4", level);
  progressText(caption);
  smooth(fraction.data(), 1);
  for (long long i = 0; i < N; i++) {
    const float w = fraction[size_t(i)];
    // Suppose the smoothing scales a lone boundary cell at x = 8 with f = 0.5 by 0.1: the position
    // holds 0.4 and w is 0.05, so the quotient is 8 again. Where w is tiny no boundary is near
    // enough, and both vectors become zero.
    if (w > 1e-6f) {
      displacementDirections[i] = unit(displacementDirections[i] * (1.0f / w));
      displacementPositions[i] = displacementPositions[i] * (1.0f / w);
    } else {
      displacementDirections[i] = displacementPositions[i] = Vector(0, 0, 0);
    }
    if (i % 10000 == 0 && progress.step(3 * N / 4 + i / 4, N)) {
      freeDisplacement();
      progress.close();
      return false;
    }
  }
  progress.close();
  if (apply)
    setMode(0, 5, true);
  else
    bakeDisplacedChannels(map);
  return true;
}

// Inverts the texture's displacement: each cell is pushed to its target, and the grid cell nearest
// to that target records where its content comes from. Cells that nothing lands on are then filled
// from their surroundings. If memory runs out, the fields stay null.
void VolumeShader::displacementFromTexture(int map) {
  freeDisplacement();
  const int nx = gridSize[0], ny = gridSize[1], nz = gridSize[2];
  const long long N = (long long)cellCount();
  if (N <= 0) return;
  displacementPositions = new (std::nothrow) Vector[size_t(N)];
  float* distance = new (std::nothrow) float[size_t(N)];
  if (!displacementPositions || !distance) {
    delete[] distance;
    freeDisplacement();
    return;
  }
  const auto coords = [&](long long i) {
    return Vector(float(i % nx), float((i / nx) % ny), float(i / ((long long)nx * ny)));
  };
  for (long long i = 0; i < N; i++) {
    // A marker for cells not hit yet. Real squared distances here stay far below it, which the 1e6
    // test at the end relies on.
    distance[i] = 2000000.0f;
    displacementPositions[i] = Vector(0, 0, 0);
  }
  for (long long i = 0; i < N; i++) {
    const Vector c = coords(i);
    const Vector target = c + textureAt(*this, map, c, c) * displacementMultiplier;
    const float j[3] = {std::floor(target.x + 0.5f), std::floor(target.y + 0.5f), std::floor(target.z + 0.5f)};
    // Comparisons written so that NaN lands nowhere.
    if (!(j[0] >= 0.0f && j[0] < float(nx) && j[1] >= 0.0f && j[1] < float(ny) && j[2] >= 0.0f && j[2] < float(nz)))
      continue;
    const long long k = (long long)j[0] + nx * ((long long)j[1] + (long long)ny * (long long)j[2]);
    const Vector off = target - Vector(j[0], j[1], j[2]);
    const float d2 = off.x * off.x + off.y * off.y + off.z * off.z;
    if (d2 < distance[k]) {
      // The offset from the cell centre is taken off the source as well. A cell at x = 3 displaced
      // by 2.3 reaches 5.3, so cell 5 has offset 0.3 and records 2.7, from where the same
      // displacement arrives exactly at 5.
      distance[k] = d2;
      displacementPositions[k] = c - off;
    }
  }
  for (long long i = 0; i < N; i++) {
    // A hit lies at most half a cell away on each axis, a squared distance of 0.75 or less, so
    // only cells without a hit get past this test.
    if (!(distance[i] > 1.0f)) continue;
    const int c[3] = {int(i % nx), int((i / nx) % ny), int(i / ((long long)nx * ny))};
    for (int dz = -2; dz <= 2; dz++)
      for (int dy = -2; dy <= 2; dy++)
        for (int dx = -2; dx <= 2; dx++) {
          const int q[3] = {c[0] + dx, c[1] + dy, c[2] + dz};
          if (q[0] < 0 || q[0] >= nx || q[1] < 0 || q[1] >= ny || q[2] < 0 || q[2] >= nz) continue;
          const long long n = q[0] + nx * ((long long)q[1] + (long long)ny * q[2]);
          // Only direct hits serve as sources. A filled cell has a squared distance of at least 1
          // and fails here, so fills do not spread and the visiting order does not alter them.
          if (!(distance[n] < 1.0f)) continue;
          const float d2 = float(dx * dx + dy * dy + dz * dz);
          if (d2 < distance[i]) {
            distance[i] = d2;
            // Assumes the neighbour's displacement holds here too: its source point is shifted by
            // the step from the neighbour back to this cell.
            displacementPositions[i] = displacementPositions[n] + Vector(float(-dx), float(-dy), float(-dz));
          }
        }
    // Nothing landed within two cells, so the cell maps to itself.
    if (distance[i] > 1e6f) displacementPositions[i] = coords(i);
  }
  delete[] distance;
}

// Resamples the first four channels at each cell's displaced source point and makes the new planes
// the current channels. If the planes cannot be allocated, the channels stay as they were.
void VolumeShader::bakeDisplacedChannels(int map) {
  const int nx = gridSize[0], ny = gridSize[1];
  const long long N = (long long)cellCount();
  if (N <= 0) return;
  float* planes = new (std::nothrow) float[size_t(N) * 4];
  if (!planes) return;
  const float m = displacementMultiplier;
  for (long long i = 0; i < N; i++) {
    const int c[3] = {int(i % nx), int((i / nx) % ny), int(i / ((long long)nx * ny))};
    const Vector cell = Vector(float(c[0]), float(c[1]), float(c[2]));
    const bool fields = (displacementMode == 1 || displacementMode == 2) && displacementPositions;
    // The texture is evaluated where the cell's content comes from if the fields exist, and
    // otherwise at the cell itself.
    const Vector at = fields ? displacementPositions[i] : cell;
    const Vector v = textureAt(*this, map, Vector(0, 0, 0), at);
    const float mean = (v.x + v.y + v.z) / 3.0f;
    Vector p;
    if (displacementMode == 1) {
      // Looks back against the direction: with direction (1, 0, 0), multiplier 2 and mean 0.5,
      // cell x = 10 reads from x = 9.
      p = displacementDirections ? cell - displacementDirections[i] * (m * mean) : cell;
    } else if (displacementMode == 0) {
      Vector g(0, 0, 0);
      if (channels[3]) {
        const long long step[3] = {1, nx, (long long)nx * ny};
        for (int a = 0; a < 3; a++)
          if (c[a] > 0) g[a] = channels[3][i - step[a]] - channels[3][i];
      }
      const float big = std::fmax(std::fabs(g.x), std::fmax(std::fabs(g.y), std::fabs(g.z)));
      const float len = std::sqrt(g.x * g.x + g.y * g.y + g.z * g.z);
      // Skips the division when the length is zero, which also happens when the squares of tiny
      // components underflow.
      if (1e18f * len > big && len > 0.0f) g = g * (1.0f / len);
      p = cell - g * (m * mean);
    } else {
      p = cell - v * m;
    }
    GridSample sample;
    sampleArguments(p, sample, 0x0fu | kRequestRaw | kRequestNoDisplacement, 0.0f, samplerKind);
    for (int k = 0; k < 4; k++) planes[size_t(k) * size_t(N) + size_t(i)] = sample.values[k];
  }
  // The pointers move only after the whole loop, because the sampling above still reads the old
  // channels. The old planes are deleted after that, since the channels may have pointed into them
  // from an earlier bake.
  for (int k = 0; k < 4; k++) channels[k] = planes + size_t(k) * size_t(N);
  delete[] displacedChannels;
  displacedChannels = planes;
}
