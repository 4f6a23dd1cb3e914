/*
 * Worker jobs that fill maps over a voxel grid: which cells are fully transparent, how far
 * velocity carries the smoke, and the summed displacements along its paths, with a blur for that
 * last map. Each job takes either every jobCount-th cell or a range from rangeStart to rangeEnd,
 * and polls isAborted as it goes. Shared results are guarded by a spin lock per bit word, a mutex
 * or atomic adds, while the blur relies on disjoint ranges. Only job 0 reports progress.
 */
#include "volumeshader/transportjobs.h"

#include <atomic>
#include <cmath>
#include <new>

#include "kutils/color.h"

namespace {

void lockWord(KUtils::InterlockedCounter& flag) {
  while (flag.exchange(1) != 0) {
  }
}
void unlockWord(KUtils::InterlockedCounter& flag) { flag.exchange(0); }

// Every table entry over the normalised range [lo, hi] is 0.0 (a NaN is
// not); an empty index range counts as zero.
bool tableZero(const float* table, float lo, float hi) {
  const int a = curveIndex(lo), b = curveIndex(hi);
  for (int i = a; i <= b; i++)
    if (!(table[i] == 0.0f)) return false;
  return true;
}

bool colourTableZero(const KUtils::Color* table, float lo, float hi) {
  const int a = curveIndex(lo), b = curveIndex(hi);
  for (int i = a; i <= b; i++)
    if (!(table[i].r + table[i].g + table[i].b == 0.0f)) return false;
  return true;
}

// Paths from different jobs can land on the same map cell, and a plain += would lose additions.
inline void atomicAdd(float& target, float v) { std::atomic_ref<float>(target).fetch_add(v); }

}  // namespace

unsigned MTBuildTranspMap::channelMask() const {
  unsigned m = shader->transpChannels;
  if (shader->smokeOn() || (shader->fireOn() && shader->fireOpacityMode == 0)) m |= 0x04u;
  return m;
}

// Takes the lowest and highest value of each channel over the footprint and tests every table
// entry between them, because an interpolated sample can fall anywhere in that range. Neighbours
// of 0 and 1 are therefore not transparent under a curve that is non-zero only around 0.5.
bool MTBuildTranspMap::transparent(long long v, unsigned m) const {
  const VolumeShader& s = *shader;
  const int nx = s.gridSize[0], ny = s.gridSize[1], nz = s.gridSize[2];
  const int x = int(v % nx), y = int((v / nx) % ny), z = int(v / ((long long)nx * ny));
  const int x1 = x + 1 < nx ? x + 1 : nx - 1, y1 = y + 1 < ny ? y + 1 : ny - 1, z1 = z + 1 < nz ? z + 1 : nz - 1;
  const int x0 = x > 0 ? x - 1 : 0, y0 = y > 0 ? y - 1 : 0, z0 = z > 0 ? z - 1 : 0;
  // The footprint of the kernel that samples the grid.
  int xs[3], ys[3], zs[3], count;
  if (s.samplerKind == 2) {
    xs[0] = x0, xs[1] = x, xs[2] = x1;
    ys[0] = y0, ys[1] = y, ys[2] = y1;
    zs[0] = z0, zs[1] = z, zs[2] = z1;
    count = 3;
  } else {
    xs[0] = x, xs[1] = x1;
    ys[0] = y, ys[1] = y1;
    zs[0] = z, zs[1] = z1;
    count = 2;
  }
  float lo[7], hi[7];
  for (int k = 0; k < 7; k++) lo[k] = 3.4028235e38f, hi[k] = -3.4028235e38f;
  for (int c = 0; c < count; c++)
    for (int b = 0; b < count; b++)
      for (int a = 0; a < count; a++) {
        const long long i = ((long long)zs[c] * ny + ys[b]) * nx + xs[a];
        for (int k = 0; k < 7; k++) {
          if (k == 3) continue;
          const float value = ((m >> k) & 1u) && s.channels[k] ? s.channels[k][i] : 0.0f;
          if (value < lo[k]) lo[k] = value;
          if (value > hi[k]) hi[k] = value;
        }
      }
  if (!(m & kRequestRaw))
    for (int k = 0; k < 3; k++) {
      lo[k] = lo[k] * s.argumentRemap[k][1] + s.argumentRemap[k][0];
      hi[k] = hi[k] * s.argumentRemap[k][1] + s.argumentRemap[k][0];
    }
  const auto opacityZero = [&] {
    if (s.opacityCurve) return tableZero(s.opacityCurve, lo[2], hi[2]);
    return (lo[2] == 0.0f && hi[2] == 0.0f) || s.smokeExtinction == 0.0f;
  };
  const auto colourZero = [&] { return lo[4] + lo[5] + lo[6] == 0.0f && hi[4] + hi[5] + hi[6] == 0.0f; };
  if (s.fireOn() && s.fireOpacityMode == 2) {
    if (s.fireExtinction) return tableZero(s.fireExtinction, lo[0], hi[0]) && opacityZero();
    return colourZero();
  }
  if (s.fireOn() && s.fireOpacityMode == 1) {
    const bool emissionZero = s.fireGradient ? colourTableZero(s.fireGradient, lo[0], hi[0]) : colourZero();
    return opacityZero() && emissionZero;
  }
  return opacityZero();
}

// Cells are dealt out in turn, so with 4 jobs job 1 takes 1, 5, 9 and so on. Neighbouring bits of
// one 32-bit word thus belong to different jobs, and each change of a word needs its lock.
void MTBuildTranspMap::execute(Job* job) {
  VolumeShader& s = *shader;
  const long long N = (long long)s.gridSize[0] * s.gridSize[1] * s.gridSize[2];
  const unsigned m = channelMask();
  if (!s.gridPresent() || m == 0 || N <= 0) return;
  iBitArray<1>& map = s.transpMap;
  // Without a lock per word the bits cannot be shared: nothing is built.
  if (map.count == 0 || map.counters.count < map.count || (unsigned long long)(N - 1) / 32 >= map.count) return;
  const long long J = jobCount > 0 ? jobCount : 1;
  unsigned long long c = 0;
  for (long long v = job->index; v < N; v += J, c++) {
    KUtils::InterlockedCounter& lock = map.counters[(unsigned long long)v / 32];
    lockWord(lock);
    // Clearing first removes an old mark, and the lock is free while the costly test runs. After
    // an abort the cells not reached keep their former bits.
    map.clearBit((unsigned long long)v);
    unlockWord(lock);
    if (transparent(v, m)) {
      lockWord(lock);
      map.setBit((unsigned long long)v);
      unlockWord(lock);
    }
    if (c % 4096 == 0 && isAborted()) return;
    if (job->index == 0) doneCount.exchange(int(v));
  }
}

void MTVelPathReach::execute(Job* job) {
  VolumeShader& s = *shader;
  const long long nx = s.gridSize[0], ny = s.gridSize[1];
  // Displacement grows linearly with time, so its maximum lies at an end of the shutter: times
  // -0.5 and 0.25 give 0.5, and a scaled velocity of 8 then reaches 4 cells.
  const float longestTime = std::fmax(std::fabs(startTime), std::fabs(endTime));
  Longest mine;
  for (unsigned long long i = job->rangeStart; i < job->rangeEnd; i++) {
    KUtils::Vector v(0, 0, 0);
    s.velocityAt(v, KUtils::Vector(float(i % nx), float((i / nx) % ny), float(i / (nx * ny))));
    for (int a = 0; a < 3; a++) {
      const float d = std::fabs(v[a] * s.frameTime) * longestTime;
      // Not a number or beyond any grid: no reach is taken from it.
      if (d > mine.v[a] && d < 1e9f) mine.v[a] = d;
    }
    // Leaves the loop rather than the method, so the partial maximum is still handed in; after an
    // abort reach() covers the visited voxels alone.
    if (i % 4096 == 0 && isAborted()) break;
    if (job->index == 0) doneCount.exchange(int(i - job->rangeStart));
  }
  std::lock_guard<std::mutex> hold(lock_);
  longest_.push_back(mine);
}

// Reads the list without the lock, so call it after the jobs have finished. With no entries the
// reach is 0.
void MTVelPathReach::reach(float out[3]) const {
  for (int a = 0; a < 3; a++) out[a] = 0.0f;
  for (const Longest& l : longest_)
    for (int a = 0; a < 3; a++) out[a] = std::fmax(out[a], l.v[a]);
}

void MTSplatVelPaths::execute(Job* job) {
  VolumeShader& s = *shader;
  // Voxels are the grid's; where their paths land, the map's (velPad
  // beyond the grid on each side).
  const long long nx = s.gridSize[0], ny = s.gridSize[1];
  const int pad[3] = {s.velPad[0], s.velPad[1], s.velPad[2]};
  const int n[3] = {s.velMapSize(0), s.velMapSize(1), s.velMapSize(2)};
  const long long mx = n[0], my = n[1];
  const float scale = s.frameTime;
  const float t0 = startTime, t1 = endTime;
  for (unsigned long long i = job->rangeStart; i < job->rangeEnd; i++) {
    const int p[3] = {int(i % nx), int((i / nx) % ny), int(i / (nx * ny))};
    KUtils::Vector v(0, 0, 0);
    s.velocityAt(v, KUtils::Vector(float(p[0]), float(p[1]), float(p[2])));
    v *= scale;
    const float g = v.length();
    if (g > 1e-6f) {
      // One step moves the smoke by about one voxel, but stays just under the shutter length so
      // that a slow voxel is sampled near both ends. Over times 0 to 1, speed 4 splats five times,
      // 0.25 apart; speed 0.5 splats at 0 and 0.999999.
      float h = std::fmin(1.0f / g, (t1 - 1e-6f) - t0);
      // A shutter of 1e-6 or less leaves no positive step: the path is
      // splatted once, at its start.
      const bool once = !(h > 0.0f);
      for (float t = t0; t <= t1;) {
        // The smoke of the cell is at cell + v t at time t; the sample that
        // meets it there is moved back by the path, as the host-velocity
        // fallback moves it (-v t'). Splatted the other way round the blur
        // would trail against the motion and stop at the face it leaves by.
        const KUtils::Vector d = v * -t;
        float f[3];
        long long lower[3];
        bool inside = true;
        for (int a = 0; a < 3; a++) {
          const float q = float(p[a] + pad[a]) - d[a];  // cell + v t, in the map
          // Beyond the map by a voxel or more nothing lands; so does a
          // point that is not a number.
          if (!(q > -1.0f && q < float(n[a]))) {
            inside = false;
            break;
          }
          const float fl = std::floor(q);
          lower[a] = (long long)fl;
          f[a] = q - fl;
        }
        if (inside)
          for (int corner = 0; corner < 8; corner++) {
            float w = 1.0f;
            long long c[3];
            bool in = true;
            for (int a = 0; a < 3; a++) {
              const int up = (corner >> a) & 1;
              c[a] = lower[a] + up;
              w *= up ? f[a] : 1.0f - f[a];
              if (c[a] < 0 || c[a] >= n[a]) in = false;
            }
            if (!in) continue;
            const long long index = (c[2] * my + c[1]) * mx + c[0];
            KUtils::Vector& path = paths[index];
            atomicAdd(path.x, d.x * w);
            atomicAdd(path.y, d.y * w);
            atomicAdd(path.z, d.z * w);
            if (weights) atomicAdd(weights[index], w);
          }
        if (once) break;
        const float next = t + h;
        // A step too small to change t in float precision, such as 1e-8 at t = 1, would loop
        // forever.
        if (next == t) break;
        t = next;
      }
    } else if (weights) {
      // A still voxel, or one whose speed is not a number, adds weight without displacement.
      atomicAdd(weights[((p[2] + pad[2]) * my + (p[1] + pad[1])) * mx + (p[0] + pad[0])], 1.0f);
    }
    if (i % 4096 == 0 && isAborted()) return;
    if (job->index == 0) doneCount.exchange(int(i - job->rangeStart));
  }
}

void MTGaussBlurVelAxis::execute(Job* job) {
  VolumeShader& s = *shader;
  // The field is the velocity map, beyond the grid by velPad.
  const long long stride[3] = {1, s.velMapSize(0), (long long)s.velMapSize(0) * s.velMapSize(1)};
  // axis, axis2 and axis3 must be a permutation of 0, 1 and 2. Ranges count slices along axis3, so
  // disjoint ranges never touch the same line; passes along different axes must not overlap in
  // time.
  const long long sA = stride[axis], sB = stride[axis2], sC = stride[axis3];
  const int nA = s.velMapSize(axis), nB = s.velMapSize(axis2);
  const int r = radius;
  if (r < 0 || !kernel || !field) return;
  KUtils::Vector* history = new (std::nothrow) KUtils::Vector[size_t(r) + 1];
  if (!history) return;
  for (unsigned long long c = job->rangeStart; c < job->rangeEnd; c++) {
    for (int b = 0; b < nB; b++)
      for (int a = 0; a < nA; a++) {
        const long long i = a * sA + b * sB + (long long)c * sC;
        // The blur works in place, so history keeps the unblurred values of the r cells before
        // this one, plus its own. With r = 2 at a = 5 it holds cells 3 to 5, while 6 and 7 are
        // still original in field. Leftovers from the previous line are never read, as their t is
        // negative.
        for (int k = 0; k < r; k++) history[k] = history[k + 1];
        history[r] = field[i];
        KUtils::Vector sum(0, 0, 0);
        for (int j = 0; j <= 2 * r; j++) {
          const int t = a - r + j;
          // Taps off the line are dropped without rescaling: with three weights of 1/3 the end
          // cell of a constant field keeps 2/3.
          if (t < 0 || t >= nA) continue;
          const KUtils::Vector& value = t <= a ? history[t - (a - r)] : field[i + (long long)(t - a) * sA];
          sum += value * kernel[j];
        }
        field[i] = sum;
        if ((i + (long long)(r + 1) * sA) % 4096 == 0 && isAborted()) {
          delete[] history;
          return;
        }
        if (job->index == 0) doneCount.exchange(int(c - job->rangeStart));
      }
  }
  delete[] history;
}

// Needs room for 2 * radius + 1 weights. Stacks boxes three wide over growing spans, then scales
// the sum to 1: radius 2 gives 1, 3, 4, 3, 1 over 12. A radius of 0 or less gives a single 1,
// which changes nothing.
void velocityBlurKernel(int radius, float* out) {
  if (radius <= 0) {
    out[0] = 1.0f;
    return;
  }
  for (int j = 0; j <= 2 * radius; j++) out[j] = 0.0f;
  for (int k = 0; k < radius; k++)
    for (int j = -k; j <= k; j++)
      for (int l = -1; l <= 1; l++) out[radius + j + l] += 1.0f;
  float sum = 0.0f;
  for (int j = 0; j <= 2 * radius; j++) sum += out[j];
  for (int j = 0; j <= 2 * radius; j++) out[j] /= sum;
}
