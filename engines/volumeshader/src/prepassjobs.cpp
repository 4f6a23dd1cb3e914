// The jobs of the pre-passes: light gathering, grid reduction and the
// self-illumination job's frame (its kernels are in transport.cpp).
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <new>

#include "kutils/progress.h"
#include "volumegrid/fastexp.h"
#include "volumeshader/prepass.h"
#include "volumeshader/sortrange.h"

using TorvinPreview::fastExp;

float colorSum(const KUtils::Color& c) { return c.r + c.g + c.b; }
bool colorSumBelow(const KUtils::Color& c, float v) { return c.r + c.g + c.b < v; }

// Casts one ray along +z from the point and looks only at the first triangle it meets. With no
// crossing above, nextCrossing gives a negative index and the point counts as outside.
bool clippingContains(ClippingGeometry& geometry, const KUtils::Vector& p) {
  const double origin[3] = {p.x, p.y, p.z};
  const float up[3] = {0, 0, 1};
  double distance = 0;
  int side = 0;
  // The first crossing above the point leaves the geometry when the point
  // is inside it.
  const int triangle = geometry.nextCrossing(origin, up, 0.0, 1e18, 0.0f, -1, distance, side);
  return triangle >= 0 && side == 2;
}

// Rounds up so that a partly filled last cell still gets a place: 10 fine cells at factor 4 give 3
// reduced cells, not 2.
int reducedAxis(int fine, float factor) { return int(std::ceil(float(fine) / factor)); }

// --- LightSort ---------------------------------------------------------------

bool LightSort::goesAfter(const ALight& a, const ALight& b) {
  // Puts the brightest light first. Equal sums return false both ways round, which keeps the
  // ordering strict.
  return (a.color.r + a.color.g + a.color.b) < (b.color.r + b.color.g + b.color.b);
}

// Sorts the array in place and turns a KUtils exception into false, so callers must check the
// result; other exception types still pass through.
bool LightSort::sort() {
  try {
    sortRange(data, count, static_cast<ALight*>(nullptr), goesAfter);
  } catch (const KUtils::ExceptionMsg&) {
    return false;
  }
  return true;
}

// --- MTGatherLights ------------------------------------------------------------

MTGatherLights::~MTGatherLights() = default;

void MTGatherLights::execute(Job* job) {
  const unsigned long long total =
      (unsigned long long)size[0] * (unsigned long long)size[1] * (unsigned long long)size[2];
  // A run of cells of its own per job, joined in cell order: the lights come
  // out in the same order whatever the number of jobs.
  iArray<ALight, int, 0>& list = lists[job->index];
  unsigned long long visit = 0;
  // The job's range is half open and is cut at the cell count, so a last range reaching past the
  // grid reads nothing beyond it.
  const unsigned long long end = std::min<unsigned long long>(total, job->rangeEnd);
  for (unsigned long long i = job->rangeStart; i < end; i++, visit++) {
    const KUtils::Color& c = colours[i];
    if (c.r + c.g + c.b > threshold) {
      ALight light;
      light.color = KUtils::Color(c.r * scale, c.g * scale, c.b * scale);
      // Undoes the index x + size[0] * (y + size[1] * z). In a 4 x 3 x 2 grid, cell 17 is x = 1, y
      // = 1, z = 1; scale then stretches these coordinates before the transform is applied.
      const float x = float(i % (unsigned long long)size[0]) * scale;
      const float y = float((i / (unsigned long long)size[0]) % (unsigned long long)size[1]) * scale;
      const float z = float(i / ((unsigned long long)size[0] * (unsigned long long)size[1])) * scale;
      light.position = transform.transformPoint(KUtils::Vector(x, y, z));
      light.radius = radius;
      if (!list.append(light)) {
        // The list is gone with its storage; the pass reports it.
        listFailed.store(1);
        return;
      }
    }
    // Polling once per 4096 cells keeps the cost low, and visit starts at 0, so an abort is also
    // seen on the first cell. Only job 0 reports progress, which avoids several jobs overwriting
    // each other's count.
    if (visit % 4096 == 0) {
      if (isAborted()) return;
      if (job->index == 0) doneCount.exchange(int(i));
    }
  }
}

// --- MTDownsampleGrid ----------------------------------------------------------

MTDownsampleGrid::~MTDownsampleGrid() = default;

namespace {

inline KUtils::Color mapColour(VolumeShader& s, int map, int i, int j, int k) {
  float t[4] = {0, 0, 0, 0};
  s.evalTexmap(t, map, KUtils::Color(0, 0, 0), KUtils::Vector(float(i), float(j), float(k)));
  return KUtils::Color(t[0], t[1], t[2]);
}

// Slot [1] is the factor and slot [0] the offset: a channel value of 0.5 with factor 2 and offset
// 0.1 gives 1.1. A missing channel gives plain 0, without the offset.
inline float argumentAt(const VolumeShader& s, int slot, long long J) {
  const float* ch = s.channels[slot];
  if (!ch) return 0.0f;
  return ch[J] * s.argumentRemap[slot][1] + s.argumentRemap[slot][0];
}

}  // namespace

// Returns false for a cell that adds no light, and then leaves out untouched. The cell is filtered
// by the gizmo, then by opacity, and last by the brightness of its finished colour.
bool MTDownsampleGrid::emittedColour(int i, int j, int k, long long J, KUtils::Color& out) const {
  VolumeShader& s = *shader;
  if (!s.gridPresent()) return false;
  if (s.gizmo) {
    const KUtils::Vector p = gizmoTransform.transformPoint(KUtils::Vector(float(i), float(j), float(k)));
    // With mode(2, 3) off, points outside the gizmo are dropped; with it on, points inside are
    // dropped.
    if (clippingContains(*s.gizmo, p) == s.mode(2, 3)) return false;
  }
  float u = 1.0f;
  if (s.fireOpacityMode != 1) {
    KUtils::Color o;
    if (s.mode(1, 0)) {
      o = mapColour(s, 2, i, j, k);
      for (int c = 0; c < 3; c++) o[c] = std::clamp(o[c], 0.0f, 1.0f);
    } else {
      const float t = argumentAt(s, 2, J);
      float v;
      if (s.opacityCurve) {
        const float x = s.opacityCurve[curveIndex(t)];
        // The curve holds the logarithm of the transmittance, so opacity is 1 - exp(x): -0.693
        // gives about 0.5. A zero entry gives exactly 0 without going through fastExp.
        v = x == 0.0f ? 0.0f : 1.0f - fastExp(x);
      } else {
        v = t == 0.0f ? 0.0f : 1.0f - fastExp(t * s.smokeExtinction);
      }
      o = KUtils::Color(v, v, v);
      if (s.mode(2, 0)) o *= mapColour(s, 2, i, j, k);
    }
    u = (o.r + o.g + o.b) * 0.33333334f;
    // The cut-off applies in opacity mode 0 only; in the other modes a nearly transparent cell can
    // still emit.
    if (s.skipTransparency > u && s.fireOpacityMode == 0) return false;
  }
  KUtils::Color c(0, 0, 0);
  if (s.fireOn()) {
    const float e = argumentAt(s, 0, J);
    if (s.mode(0, 6)) {
      c = mapColour(s, 0, i, j, k);
    } else {
      if (s.fireGradient) c = s.fireGradient[curveIndex(e)];
      if (s.mode(1, 6)) c *= mapColour(s, 0, i, j, k);
    }
    // Mode 2 takes the fire's opacity from its own extinction curve instead of u, which is why the
    // multiplication by u further down leaves this mode out.
    if (s.fireOpacityMode == 2) {
      if (!s.fireExtinction) {
        c.makeZero();
      } else {
        const float x = s.fireExtinction[curveIndex(e)];
        if (x == 0.0f)
          c.makeZero();
        else
          c *= 1.0f - fastExp(x);
      }
    }
  }
  // Negative channels would cancel light from others in the sum. With 0.0f as the first argument,
  // a NaN channel becomes 0 as well, because the comparison with it fails.
  for (int q = 0; q < 3; q++) c[q] = std::max(0.0f, c[q]);
  if (s.fireOpacityMode != 2) c *= u;
  // The test leaves weight out, so the choice of cells does not depend on it. With multiplier 2
  // and threshold 0.5, a sum of 0.3 passes as 0.6. The negated form also rejects NaN.
  if (!((c.r + c.g + c.b) * multiplier > threshold)) return false;
  out = KUtils::Color(c.r * multiplier * weight, c.g * multiplier * weight, c.b * multiplier * weight);
  return true;
}

// Gives the logarithm of the cell's transmittance, a value that can be summed and averaged over
// cells. Uses the same gizmo rule as emittedColour, and sets out only when it returns true.
bool MTDownsampleGrid::logTransmittance(int i, int j, int k, long long J, float& out) const {
  VolumeShader& s = *shader;
  if (!s.gridPresent()) return false;
  if (s.gizmo) {
    const KUtils::Vector p = gizmoTransform.transformPoint(KUtils::Vector(float(i), float(j), float(k)));
    if (clippingContains(*s.gizmo, p) == s.mode(2, 3)) return false;
  }
  float E;
  if (s.mode(1, 0)) {
    const KUtils::Color m = mapColour(s, 2, i, j, k);
    float a[3];
    // A fully opaque map value is kept just below 1: ln(0) would make the
    // reduced grid infinite and its zero-weight corners NaN.
    for (int c = 0; c < 3; c++) a[c] = std::max(std::min(m[c], 1.0f - 1e-6f), 1e-6f);
    // Averages the logarithms of the three channels, not their opacities. A map value of 0.5 in
    // each channel gives about -0.693.
    E = (std::log(1.0f - a[0]) + std::log(1.0f - a[1]) + std::log(1.0f - a[2])) / 3.0f;
  } else {
    const float t = argumentAt(s, 2, J);
    E = s.opacityCurve ? s.opacityCurve[curveIndex(t)] : t * s.smokeExtinction;
    if (s.mode(2, 0)) {
      const KUtils::Color m = mapColour(s, 2, i, j, k);
      E *= (m.r + m.g + m.b) * 0.33333334f;
    }
  }
  // Denser cells have a more negative E, so those at or above logSkip are too thin to count and
  // are skipped; NaN is skipped too.
  if (!(E < logSkip)) return false;
  out = E * weight;
  return true;
}

// Spreads one fine cell over the eight reduced cells around it with trilinear weights that add up
// to 1. At coordinateScale 0.25, i = 5 lands at 1.25, so column 1 gets 0.75 and column 2 gets
// 0.25.
template <class Add>
void MTDownsampleGrid::splat(int i, int j, int k, int ownFirst, int ownEnd, Add add) const {
  const float x = float(i) * coordinateScale, y = float(j) * coordinateScale, z = float(k) * coordinateScale;
  const int x0 = int(x), y0 = int(y), z0 = int(z);
  const float fx = x - float(x0), fy = y - float(y0), fz = z - float(z0);
  for (int n = 0; n < 8; n++) {
    const int cx = x0 + (n & 1), cy = y0 + ((n >> 1) & 1), cz = z0 + ((n >> 2) & 1);
    // Corners past the grid's edge are dropped and their weight is not shared out again. Corners
    // in slices outside ownFirst to ownEnd are left to the job that owns them, which is what lets
    // add write without a lock.
    if (cx < 0 || cy < 0 || cz < ownFirst || cx >= reducedSize[0] || cy >= reducedSize[1] || cz >= ownEnd) continue;
    const float w = ((n & 1) ? fx : 1.0f - fx) * ((n & 2) ? fy : 1.0f - fy) * ((n & 4) ? fz : 1.0f - fz);
    add(((long long)cz * reducedSize[1] + cy) * reducedSize[0] + cx, w);
  }
}

// Turns a boundary between fine slices into one between reduced slices. Jobs with adjoining ranges
// pass the same k for their shared boundary, so their slices meet without gap or overlap. With 10
// fine slices, scale 0.25 and 3 reduced slices, ranges 0-5 and 5-10 own slices 0 and 1-2.
int MTDownsampleGrid::reducedSliceAt(unsigned long long k) const {
  if (k == 0) return 0;
  if (k >= (unsigned long long)fineSize[2]) return reducedSize[2];
  return std::clamp(int(float(k) * coordinateScale), 0, reducedSize[2]);
}

void MTDownsampleGrid::execute(Job* job) {
  // Every job adds into reduced slices of its own only, visiting the fine
  // slices that reach them in ascending order: each reduced cell then sums
  // its fine cells in the same order whatever the number of jobs and
  // whichever finishes first, so the map (and the lights and light made
  // from it) does not change with the thread count or the schedule.
  const int m = job->passValue;
  // Pass 0 adds emitted colour into colourOut and pass 2 adds log transmittance into densityOut;
  // other pass values do nothing. Both outputs are added to, so their starting values must be in
  // place beforehand.
  if (m != 0 && m != 2) return;
  const unsigned long long s = job->rangeStart, n = job->rangeSize;
  const int ownFirst = reducedSliceAt(s), ownEnd = reducedSliceAt(s + n);
  // A short range can fall within one reduced slice and own nothing; the job whose range covers
  // that slice does the work.
  if (ownFirst >= ownEnd) return;
  int visited = 0;
  for (int k = 0; k < fineSize[2]; k++) {
    const int z0 = int(float(k) * coordinateScale);
    // A fine slice reaches reduced slices z0 and z0 + 1, so one starting just below ownFirst still
    // counts. Slices at such a border are evaluated by both neighbouring jobs, each keeping its
    // own share.
    if (z0 + 1 < ownFirst) continue;
    if (z0 >= ownEnd) break;
    const long long J0 = (long long)k * fineSize[0] * fineSize[1];
    for (int j = 0; j < fineSize[1]; j++)
      for (int i = 0; i < fineSize[0]; i++) {
        const long long J = J0 + (long long)j * fineSize[0] + i;
        if (m == 0) {
          KUtils::Color c;
          if (emittedColour(i, j, k, J, c))
            splat(i, j, k, ownFirst, ownEnd, [&](long long at, float w) {
              colourOut[at].r += c.r * w;
              colourOut[at].g += c.g * w;
              colourOut[at].b += c.b * w;
            });
        } else {
          float e;
          if (logTransmittance(i, j, k, J, e))
            splat(i, j, k, ownFirst, ownEnd, [&](long long at, float w) { densityOut[at] += e * w; });
        }
      }
    visited++;
    if (isAborted()) return;
    if (job->index == 0)
      doneCount.exchange(int(std::min<long long>(INT_MAX, (long long)visited * fineSize[0] * fineSize[1])));
  }
}

// --- MTCalcSelfIllumMap ----------------------------------------------------------

MTCalcSelfIllumMap::~MTCalcSelfIllumMap() { sliceLocks.freeMem(); }

// Frees the cache on every way out of execute, including a failed allocation or an abort.
MTCalcSelfIllumMap::Scratch::~Scratch() { iArray<float, unsigned long long, 0>::deleteArrayAndNull(cache); }

void MTCalcSelfIllumMap::prepare() {
  sliceSize = size[0] * size[1];
  // Index steps to the next cell along x, y and z: 1, 4 and 12 for a 4 x 3 x 2 grid.
  strides[0] = 1;
  strides[1] = size[0];
  strides[2] = size[0] * size[1];
}

bool MTCalcSelfIllumMap::allocScratch(Scratch& s) const {
  s.cache = iArray<float, unsigned long long, 0>::allocRaw(cellCount);
  if (!s.cache) return false;
  const float sentinel = scattering ? -1.0f : 0.0f;
  std::fill(s.cache, s.cache + cellCount, sentinel);
  for (int d = 0; d < 6; d++) {
    // Directions d and d + 3 share an axis, and each buffer has one entry per cell of the face
    // across it. A 4 x 3 x 2 grid gives 6, 8 and 12 entries for d = 0, 1 and 2.
    const unsigned long long area = (unsigned long long)size[(d + 1) % 3] * (unsigned long long)size[(d + 2) % 3];
    const int zero = 0;
    if (!s.reach[d].setCount(area, &zero, true) || !s.fill[d].setCount(area, &zero, true)) return false;
  }
  return true;
}

// Locks are chosen by x, so x must be the column that index lies in; otherwise two jobs could
// update one cell under different locks. Jobs writing to different x do not wait for each other.
void MTCalcSelfIllumMap::deposit(long long index, int x, const KUtils::Color& light) {
  KUtils::CriticalSection& lock = sliceLocks[x];
  lock.enter();
  KUtils::Color& o = output[index];
  o.r += light.r;
  o.g += light.g;
  o.b += light.b;
  lock.leave();
}

void MTCalcSelfIllumMap::execute(Job* job) {
  Scratch scratch;
  const bool mine = allocScratch(scratch);
  // A job that failed to allocate still goes on to the barrier, so the others are not left waiting
  // for it.
  if (!mine) ready.store(false);
  // No job starts before every job has its buffers.
  if (barrier() || !mine) return;
  int visit = 0;
  // Emitters are dealt out in turn: with 3 jobs, job 1 takes 1, 4, 7 and so on. The scratch
  // buffers carry over from one emitter to the next and are not refilled here.
  for (int e = job->index; e < emitterCount; e += jobCount, visit++) {
    sampleSelfIllumCell(*this, scratch.cache, scratch.reach, scratch.fill, emitterColours[e], emitterCells[e]);
    if (visit % 256 == 0) {
      if (isAborted()) return;
      if (job->index == 0) doneCount.exchange(e);
    }
  }
}

// --- Small helpers of the passes ------------------------------------------------

void fillStepTable(const KUtils::Color& mean, KUtils::Color table[100], KUtils::Color diff[100]) {
  for (int t = 0; t < 100; t++) {
    if (float(t) < 1e-12f) {
      table[t] = KUtils::Color(1, 1, 1);
      continue;
    }
    for (int c = 0; c < 3; c++) {
      const float a = mean[c];
      // As a approaches 1 the general formula tends to 0 / 0, so its limit 1 / (t + 1) is used
      // instead: t = 4 gives 0.2.
      if (a > 0.99f) {
        table[t][c] = 1.0f / (float(t) + 1.0f);
      } else {
        const float x = (1.0f - a) * float(t);
        // For a = 0.5 and t = 2, x is 1 and the entry is 0.5 / (2.718 - 0.5), about 0.225. From x
        // = 12 on the value is below 0.00001 and is stored as 0.
        table[t][c] = x < 12.0f ? (1.0f - a) / (fastExp(x) - a) : 0.0f;
      }
    }
  }
  // Each difference leads to the next entry, so table[t] + f * diff[t] interpolates between steps.
  // The last entry has no successor, and its zero difference holds the value constant.
  for (int t = 0; t < 99; t++) diff[t] = table[t + 1] - table[t];
  diff[99] = KUtils::Color(0, 0, 0);
}

// Units change at half of the next one, so 499 prints as a plain count, 500 as 0.5K and 500000 as
// 0.5M. Text longer than size is cut off by snprintf.
void selfIllumCaption(int n, char* out, int size) {
  if (n >= 500000)
    std::snprintf(out, size_t(size), "Calculating self-illumination from %.1fM cells", double(float(n) / 1000000.0f));
  else if (n >= 500)
    std::snprintf(out, size_t(size), "Calculating self-illumination from %.1fK cells", double(float(n) / 1000.0f));
  else
    std::snprintf(out, size_t(size), "Calculating self-illumination from %d cells", n);
}
