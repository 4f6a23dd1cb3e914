/*
 * Holds the threaded passes that blend two frames, search for blend sources and smooth the edges
 * of a channel. Each job class splits its cells or slices among jobs, and a job writes only its
 * own share of the results, so the loops need no locks. For a velocity blend, MTCalcBlendSource
 * first fills three floats per voxel with a position in frame A, and MTInterpUsingVelocity then
 * samples A between the voxel and that position. For smoothing, Sobel must have its magnitudes
 * ready before MTSmooth runs, because they decide which voxels are changed.
 */
#include "volumegrid/interpjobs.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>

#include "kutils/progress.h"

namespace TorvinFrame {

using KUtils::lengthSqr;

namespace {

bool inside(const int v[3], const int n[3]) {
  return v[0] >= 0 && v[0] < n[0] && v[1] >= 0 && v[1] < n[1] && v[2] >= 0 && v[2] < n[2];
}

// x runs fastest, then y, then z. In a 4x3x2 grid voxel (1,2,1) is 1 + 4 * (2 + 3 * 1) = 21, and
// voxelOf turns 21 back into (1,2,1). The products are widened to 64 bits before they are formed.
std::int64_t linear(const int v[3], const int n[3]) {
  return v[0] + std::int64_t(n[0]) * (v[1] + std::int64_t(n[1]) * v[2]);
}

void voxelOf(std::int64_t index, const int n[3], int v[3]) {
  v[0] = int(index % n[0]);
  v[1] = int((index / n[0]) % n[1]);
  v[2] = int(index / (std::int64_t(n[0]) * n[1]));
}

// Zero for a grid with an empty or negative side, which runOver and the callers treat as nothing
// to do.
std::int64_t cells(const int n[3]) { return n[0] > 0 && n[1] > 0 && n[2] > 0 ? std::int64_t(n[0]) * n[1] * n[2] : 0; }

float sample(TorvinFrameData& frame, int channel, const float p[3]) {
  float v = 0.0f;
  frame.sampleGridChannels(p, channel, 1, &v);
  return v;
}

// The jobs must exist before the range can be split among them. The early return also keeps a
// negative total from becoming a huge unsigned one.
void runOver(MTJobs& runner, int threads, std::int64_t total) {
  if (total <= 0) return;
  runner.createJobs(threads);
  runner.splitRange(std::uint64_t(total));
  runner.run(0, nullptr);
}

// A float's integer part as the seed takes it: wrapped into 32 bits, 0 for
// a value that is not a number (a plain conversion would be undefined).
int seedOf(float f) {
  if (!std::isfinite(f)) return 0;
  const double t = std::trunc(double(f));
  // The remainder is below 2^32 in size, so the 64-bit conversion is defined. 4294967808 becomes
  // 512, and -5 stays -5 through the unsigned step.
  const double wrapped = std::fmod(t, 4294967296.0);
  return int(std::uint32_t(std::int64_t(wrapped)));
}

}  // namespace

// The weights add up to 32, the constant in the divisor of MTSmooth::execute; change the two
// together.
const float kSmoothKernel[27] = {0.5f, 1, 0.5f, 1, 2,    1, 0.5f, 1, 0.5f, 1, 2,    1, 2,   4,
                                 2,    1, 2,    1, 0.5f, 1, 0.5f, 1, 2,    1, 0.5f, 1, 0.5f};
// One kernel each for x, y and z, laid out as applyKernel indexes them. The weights of each sum to
// 0, so a constant neighbourhood gives no gradient.
const float kSobelKernels[3][27] = {
    {-1, 0, 1, -2, 0, 2, -1, 0, 1, -2, 0, 2, -4, 0, 4, -2, 0, 2, -1, 0, 1, -2, 0, 2, -1, 0, 1},
    {-1, -2, -1, 0, 0, 0, 1, 2, 1, -2, -4, -2, 0, 0, 0, 2, 4, 2, -1, -2, -1, 0, 0, 0, 1, 2, 1},
    {-1, -2, -1, -2, -4, -2, -1, -2, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 1, 2, 4, 2, 1, 2, 1}};

// The index must be an interior voxel, since all 26 neighbours are read without a bounds check. A
// neighbour whose size is not above the threshold, or that is not a number, is replaced by the
// centre value, so empty space next to a voxel neither counts as an edge nor pulls the value down.
float applyKernel(std::int64_t index, const float* values, const float* kernel, const int size[3], float threshold) {
  const std::int64_t sx = 1, sy = size[0], sz = std::int64_t(size[0]) * size[1];
  const float centre = values[index];
  float sum = 0.0f;
  for (int dz = -1; dz <= 1; dz++)
    for (int dy = -1; dy <= 1; dy++)
      for (int dx = -1; dx <= 1; dx++) {
        const int k = 9 * (dz + 1) + 3 * (dy + 1) + (dx + 1);
        // 13 = 9 + 3 + 1 is the centre itself; it is added at the end, without the threshold test.
        if (k == 13) continue;
        const float v = values[index + dx * sx + dy * sy + dz * sz];
        sum += kernel[k] * (std::fabs(v) > threshold ? v : centre);
      }
  return sum + kernel[13] * centre;
}

// ---- noise ----

namespace {
constexpr std::uint64_t kMultiplier = 25214903917ull;
constexpr std::uint64_t kMask48 = (std::uint64_t(1) << 48) - 1;
}  // namespace

// The new state mixes the upper 32 bits of the sine's double with x. The sequence is repeatable
// for a seed, but only as long as std::sin returns the same bits.
void HashRandom::step(std::uint64_t x) {
  const std::int64_t shifted = std::int64_t(x + 11) >> 16;
  lastSine = std::sin(double(shifted));
  std::uint64_t bits;
  std::memcpy(&bits, &lastSine, 8);
  state = ((bits >> 32) + x + 11) & kMask48;
}

void HashRandom::seed(int n) { step(std::uint64_t(std::int64_t(n)) * kMultiplier); }
void HashRandom::next() { step(state * kMultiplier); }
// The state has 48 bits, so the shift leaves 30, and the factor is 2^-30: a state of 2^47 gives
// 0.5. Rounding to float can turn the largest states into exactly 1.
float HashRandom::getFloat() const { return float(double(state >> 18) * (1.0 / 1073741824.0)); }

// ---- linear blend ----

MTLinInterpCache::MTLinInterpCache(TorvinFrameData* a, TorvinFrameData* b, TorvinFrameData* d)
    : frameA(a), frameB(b), destination(d) {}

void MTLinInterpCache::runBlend() { runOver(*this, threads, destination->cellCount()); }

void MTLinInterpCache::execute(Job* job) {
  const float* a = frameA->getChannel(channel);
  const float* b = frameB->getChannel(channel);
  float* out = destination->getChannel(channel);
  if (!a || !b || !out) return;
  const bool colour = channel >= kRedChannel && channel <= kBlueChannel;
  const float* smokeA = colour && destination->getChannel(2) ? frameA->getChannel(2) : nullptr;
  const float* smokeB = colour && destination->getChannel(2) ? frameB->getChannel(2) : nullptr;
  // Colours are weighted by smoke only when the destination has channel 2. A source without that
  // channel then counts as having no smoke.
  const bool bySmoke = colour && destination->getChannel(2);
  const int* n = destination->res;
  for (std::uint64_t i = job->rangeStart; i < job->rangeEnd; i++) {
    int v[3];
    voxelOf(std::int64_t(i), n, v);
    // The offsets carry a destination voxel into each source's own grid; a place outside that grid
    // reads as 0.
    const int pa[3] = {v[0] + offsetA[0], v[1] + offsetA[1], v[2] + offsetA[2]};
    const int pb[3] = {v[0] + offsetB[0], v[1] + offsetB[1], v[2] + offsetB[2]};
    const bool inA = inside(pa, frameA->res), inB = inside(pb, frameB->res);
    const std::int64_t ia = inA ? linear(pa, frameA->res) : 0, ib = inB ? linear(pb, frameB->res) : 0;
    const float va = inA ? a[ia] : 0.0f, vb = inB ? b[ib] : 0.0f;
    float wA = weightA, wB = weightB;
    if (bySmoke) {
      const float sA = (inA && smokeA ? smokeA[ia] : 0.0f) * wA;
      const float sB = (inB && smokeB ? smokeB[ib] : 0.0f) * wB;
      // With both weights 0.5 and smoke 0.8 and 0.2, sA is 0.4 and sB 0.1, so the colour weights
      // become 0.8 and 0.2. With next to no smoke on either side the colour is 0, which also
      // avoids a division by almost nothing.
      if (sA + sB > 1e-4f) {
        wB = sB / (sA + sB);
        wA = sA / (sA + sB);
      } else {
        wA = wB = 0.0f;
      }
    }
    out[i] = vb * wB + va * wA;
  }
}

// ---- the blend-source search ----

void MTCalcBlendSource::runSearch() { runOver(*this, threads, cells(size)); }

// For each voxel, searches frame A for the position whose value comes closest to B's value at that
// voxel. The output needs three floats per cell of size, in A's voxel coordinates.
void MTCalcBlendSource::execute(Job* job) {
  float* out = blendSources ? blendSources[channel] : nullptr;
  if (!out) return;
  const float* b = frameB->getChannel(channel);
  const float* values = frameA->getChannel(channel);
  const float* vel[3] = {frameA->getChannel(kVelocityX), frameA->getChannel(kVelocityY),
                         frameA->getChannel(kVelocityZ)};
  const int* na = frameA->res;
  // The box never reaches past A's grid (the gradient covers A only).
  int lo[3], hi[3];
  for (int a = 0; a < 3; a++) {
    lo[a] = std::max(boxMin[a], 0);
    hi[a] = std::min(boxMax[a], na[a]);
  }
  for (std::uint64_t i = job->rangeStart; i < job->rangeEnd; i++) {
    int v[3];
    voxelOf(std::int64_t(i), size, v);
    const int pb[3] = {v[0] + offsetB[0], v[1] + offsetB[1], v[2] + offsetB[2]};
    const float target = b && inside(pb, frameB->res) ? b[linear(pb, frameB->res)] : 0.0f;
    const int va[3] = {v[0] + offsetA[0], v[1] + offsetA[1], v[2] + offsetA[2]};
    const KUtils::Vector base{float(va[0]), float(va[1]), float(va[2])};
    KUtils::Vector velocity(0, 0, 0);
    if (inside(va, na) && vel[0] && vel[1] && vel[2]) {
      const std::int64_t k = linear(va, na);
      velocity = KUtils::Vector(vel[0][k], vel[1][k], vel[2][k]);
    }
    // The way back along the flow over one time step. The search starts half of it away from the
    // voxel.
    const KUtils::Vector D = velocity * -frameA->timeStep;
    const float D2 = lengthSqr(D);
    KUtils::Vector p = base + D * 0.5f;
    // No velocity: no direction to walk (and no division by zero).
    const KUtils::Vector dir = D2 > 0.0f ? D / std::sqrt(D2) : KUtils::Vector(0, 0, 0);
    // Stays at the starting point when A lacks the channel. Otherwise the position with the
    // smallest error is kept, not the last one visited.
    KUtils::Vector best = p;
    if (values) {
      float bestError = FLT_MAX;
      for (int round = 0; round < 20; round++) {
        const float pos[3] = {p.x, p.y, p.z};
        const float value = sample(*frameA, channel, pos);
        const float error = std::fabs(value - target);
        if (error < bestError) {
          bestError = error;
          best = p;
        }
        // Outside the gradient box (a position that is not a number
        // included) the search ends; inside it the integer part exists.
        bool in = true;
        for (int a = 0; a < 3; a++) in = in && p[a] > float(lo[a]) - 1.0f && p[a] < float(hi[a]);
        if (!in || !gradient) break;
        const int c[3] = {int(p.x), int(p.y), int(p.z)};
        // The test above lets positions up to one voxel below lo through. With lo 0, -0.5
        // truncates to 0 and is kept; with lo 2, 1.5 truncates to 1 and ends the search here.
        if (c[0] < lo[0] || c[1] < lo[1] || c[2] < lo[2]) break;
        const float* g = gradient + 3 * linear(c, na);
        const KUtils::Vector grad(g[0], g[1], g[2]);
        const float g2 = lengthSqr(grad);
        // Where the field is flat the gradient gives no direction, so the walk goes on one voxel
        // at a time along the flow until it is the full length of D away from base. Without
        // velocity D2 is 0 and it stops at once.
        if (g2 < 1e-4f) {
          if (lengthSqr(p - base) >= D2) break;
          p += dir;
        } else {
          // A damped step towards the target: value 3, target 1 and gradient (2,0,0) give 2 / 4 *
          // 0.7 = 0.35 and a step of 0.7 in x. The cap below holds it to one voxel, so a weak
          // gradient cannot throw the search far away.
          KUtils::Vector stepBy = grad * ((value - target) / g2 * 0.7f);
          const float s2 = lengthSqr(stepBy);
          if (s2 > 1.0f) stepBy = stepBy / std::sqrt(s2);
          p -= stepBy;
        }
      }
    }
    out[3 * i] = best.x;
    out[3 * i + 1] = best.y;
    out[3 * i + 2] = best.z;
  }
}

// ---- the blend along the sources ----

void MTInterpUsingVelocity::runBlend() { runOver(*this, threads, cells(size)); }

// Reads frame A only. A channel that A lacks is filled with 0, while one skipped for its number
// leaves its destination untouched.
void MTInterpUsingVelocity::execute(Job* job) {
  if (!blendSources || !destination) return;
  for (int c = 0; c < kChannelCount; c++) {
    float* out = destination[c];
    const float* source = blendSources[c];
    if (!out || !source) continue;
    const bool has = frameA->getChannel(c) != nullptr;
    // Only the first 16 channels are sampled.
    if (has && c >= 16) continue;
    for (std::uint64_t i = job->rangeStart; i < job->rangeEnd; i++) {
      if (!has) {
        out[i] = 0.0f;
        continue;
      }
      int v[3];
      voxelOf(std::int64_t(i), size, v);
      // With t 0.25, oneMinusT 0.75, a voxel at 10 and its source at 6, the sample is taken at 1.5
      // + 7.5 = 9.
      const float p[3] = {t * source[3 * i] + oneMinusT * float(v[0] + offsetA[0]),
                          t * source[3 * i + 1] + oneMinusT * float(v[1] + offsetA[1]),
                          t * source[3 * i + 2] + oneMinusT * float(v[2] + offsetA[2])};
      out[i] = sample(*frameA, c, p);
    }
  }
}

// ---- edges ----

Sobel::Sobel(float* v, const int n[3], float bg, int threads) : values(v), background(bg) {
  for (int a = 0; a < 3; a++) size[a] = n[a];
  voxelCount = cells(size);
  if (voxelCount > 0 && voxelCount <= kMaxCells) {
    try {
      // Border voxels are never computed and keep this 0. A failed allocation leaves the vector
      // empty instead of throwing, so callers check valid() before using the object.
      magnitudes.assign(std::size_t(voxelCount), 0.0f);
    } catch (const std::bad_alloc&) {
      magnitudes.clear();
    }
  }
  createJobs(threads);
}

// Length of the three kernel sums, scaled. A ramp of 10, 11, 12 along x, with a background below
// 10, gives gx = 2 * 16 = 32 and a magnitude of about 6.16. The voxel must be interior, as for
// applyKernel.
float Sobel::magnitude(std::int64_t index, const float* from) const {
  const float gx = applyKernel(index, from, kSobelKernels[0], size, background);
  const float gy = applyKernel(index, from, kSobelKernels[1], size, background);
  const float gz = applyKernel(index, from, kSobelKernels[2], size, background);
  return std::sqrt(gx * gx + gy * gy + gz * gz) * 0.19245009f;
}

// Pass 0 computes the magnitudes and, if asked for, adds noise to the caller's values at the
// edges. Pass 1 then recomputes the edge magnitudes from the changed values; without noise it is
// not needed.
void Sobel::runPasses(float threshold, float edge, const KUtils::Transform& t) {
  edgeThreshold = threshold;
  edgeValue = edge;
  transform = t;
  if (!valid() || !values || !jobs) return;
  const bool noise = edgeValue >= 1e-5f;
  if (noise) {
    try {
      // The jobs change values while others still read neighbouring slices, so pass 0 reads from
      // this copy. Without it the result would depend on thread timing.
      original_.assign(values, values + voxelCount);
    } catch (const std::bad_alloc&) {
      return;
    }
  }
  run(0, nullptr);
  if (noise) {
    run(1, nullptr);
    std::vector<float>().swap(original_);
  }
}

void Sobel::execute(Job* job) {
  const int J = jobCount > 0 ? jobCount : 1;
  // Must be the same test as in runPasses, or pass 0 would read from a copy that was never made.
  const bool noise = edgeValue >= 1e-5f;
  const float* from = noise && job->passValue == 0 ? original_.data() : values;
  // Slices are dealt out in turn, without a split range: with three jobs, job 0 takes 1, 4, 7 and
  // job 1 takes 2, 5, 8.
  for (int z = job->index + 1; z < size[2] - 1; z += J)
    for (int y = 1; y < size[1] - 1; y++)
      for (int x = 1; x < size[0] - 1; x++) {
        const int v[3] = {x, y, z};
        const std::int64_t i = linear(v, size);
        if (job->passValue == 1) {
          // Only magnitudes is written in this pass; values is final by now, so it can be read
          // directly.
          if (magnitudes[std::size_t(i)] >= edgeThreshold) magnitudes[std::size_t(i)] = magnitude(i, values);
          continue;
        }
        const float m = magnitude(i, from);
        magnitudes[std::size_t(i)] = m;
        if (m >= edgeThreshold && noise) {
          const KUtils::Vector w = transform.transformPoint(KUtils::Vector(float(x), float(y), float(z)));
          HashRandom h;
          // The seed comes from the transformed position alone, so the noise at a voxel does not
          // depend on the number of jobs or the order of visits.
          h.seed(seedOf(w.x * 79367.0f + w.y * 13757.0f + w.z * 609221.0f));
          h.next();
          h.next();
          h.next();
          const float r = h.getFloat();
          // The random factor is centred on 0: an edge value of 0.2 changes the voxel by at most
          // 10 percent either way.
          values[i] += (r - 0.5f) * values[i] * edgeValue;
        }
      }
}

// ---- smoothing ----

SmoothParams::SmoothParams(Sobel* s, float* v, const int n[3], float c, float bg, float smooth)
    : values(v), edgeThreshold(c), background(bg), smoothing(smooth), sobel(s) {
  for (int a = 0; a < 3; a++) size[a] = n[a];
}

// Writes the smoothed edge voxels of the job's slices, packed in z, y, x order, to p.output. The
// values themselves stay unchanged during the run, so every job smooths from the same input.
void MTSmooth::execute(Job* job) {
  SmoothParams& p = *params;
  const float c = p.edgeThreshold, s = p.smoothing;
  std::int64_t out = startIndex[std::size_t(job->index)];
  for (std::uint64_t zz = job->rangeStart; zz < job->rangeEnd; zz++) {
    if (isAborted()) return;
    // The range counts interior slices from 0, while the grid's first interior slice is 1.
    const int z = int(zz) + 1;
    for (int y = 1; y < p.size[1] - 1; y++)
      for (int x = 1; x < p.size[0] - 1; x++) {
        const int v[3] = {x, y, z};
        const std::int64_t i = linear(v, p.size);
        const float e = p.sobel->magnitudeAt(i);
        // Must select exactly the voxels that runPass counted, or the packed output would shift
        // into the next job's part.
        if (!(e >= c)) continue;
        const float f = p.values[i];
        const float threshold = std::max(p.background, std::fabs(s * f));
        const float g = applyKernel(i, p.values, kSmoothKernel, p.size, threshold) / (32.0f + s);
        float value = g;
        // Fades smoothing in with edge strength: for c = 2 a magnitude of 3 mixes half and half,
        // and from 4 on the smoothed value is used alone. A threshold near 0 skips this, as it
        // would divide by it.
        if (!(c < 1e-4f)) {
          const float k = std::min(1.0f, (e - c) / c);
          value = f * (1.0f - k) + g * k;
        }
        p.output[std::size_t(out++)] = value;
      }
    // Only job 0 reports, so slicesDone has a single writer; it counts that job's slices, not the
    // whole grid's.
    if (job->index == 0 && progress) progress->setProgress(++slicesDone);
  }
}

// Counts the edge voxels per slice, lets the jobs fill the packed output, then copies it back.
// Returns true when the grid has no interior, and false on a missing edge result, no jobs, no
// memory or an abort; in those cases the values are left as they were.
bool MTSmooth::runPass(KUtils::ProgressCallback* progressCallback) {
  SmoothParams& p = *params;
  if (!p.sobel || !p.sobel->valid()) return false;
  const int slices = std::max(0, p.size[2] - 2);
  if (slices == 0 || p.size[0] < 3 || p.size[1] < 3) return true;
  createJobs(threads_);
  if (!jobs) return false;
  splitRange(std::uint64_t(slices));
  // Each job starts where the voxels of the slices before its own end.
  std::vector<std::int64_t> perSlice(std::size_t(slices), 0);
  for (int z = 1; z <= slices; z++)
    for (int y = 1; y < p.size[1] - 1; y++)
      for (int x = 1; x < p.size[0] - 1; x++) {
        const int v[3] = {x, y, z};
        if (p.sobel->magnitudeAt(linear(v, p.size)) >= p.edgeThreshold) perSlice[std::size_t(z - 1)]++;
      }
  std::vector<std::int64_t> before(std::size_t(slices) + 1, 0);
  // Running totals: counts of 3, 0 and 5 give 0, 3, 3, 8, so a job that begins at slice index 2
  // writes from position 3. The extra last entry is the output size.
  for (int z = 0; z < slices; z++) before[std::size_t(z) + 1] = before[std::size_t(z)] + perSlice[std::size_t(z)];
  startIndex.assign(std::size_t(std::max(jobCount, 1)), 0);
  for (Job* j = jobs; j; j = j->next) startIndex[std::size_t(j->index)] = before[std::size_t(j->rangeStart)];
  try {
    p.output.assign(std::size_t(before.back()), 0.0f);
  } catch (const std::bad_alloc&) {
    return false;
  }
  slicesDone = 0;
  run(0, progressCallback);
  // Has to come before the copy, since an aborted run leaves part of the output at 0.
  if (isAborted()) return false;
  // Back in the same interior order.
  std::size_t k = 0;
  for (int z = 1; z <= slices; z++)
    for (int y = 1; y < p.size[1] - 1; y++)
      for (int x = 1; x < p.size[0] - 1; x++) {
        const int v[3] = {x, y, z};
        const std::int64_t i = linear(v, p.size);
        if (p.sobel->magnitudeAt(i) >= p.edgeThreshold) p.values[i] = p.output[k++];
      }
  return true;
}

// Smooths a channel in place in three passes. The edge magnitudes are computed once, before the
// first pass, and are not refreshed between passes.
void smoothChannel(float* values, const int size[3], float edgeThreshold, float smoothing, float edgeValue,
                   const KUtils::Transform& voxelToObject, int threads) {
  const std::int64_t n = cells(size);
  if (!values || n <= 0) return;
  // Averages the first voxel of the first and of the last slice to choose the background level,
  // below which neighbours count as empty.
  const float mean = 0.5f * (values[0] + values[std::int64_t(size[0]) * size[1] * (size[2] - 1)]);
  const float background = std::fabs(mean) < 5.0f ? 0.01f : 300.1f;
  Sobel sobel(values, size, background, threads);
  if (!sobel.valid()) return;
  sobel.runPasses(edgeThreshold, edgeValue, voxelToObject);
  SmoothParams params(&sobel, values, size, edgeThreshold, background, smoothing);
  for (int pass = 0; pass < 3; pass++) {
    MTSmooth smooth(&params, threads);
    if (!smooth.runPass()) return;
    // The threshold grows from c to 1.2c and 1.44c, so with a positive c each later pass touches
    // only the stronger edges. A pass that fails ends the loop but keeps what earlier ones wrote.
    params.edgeThreshold *= 1.2f;
  }
}

}  // namespace TorvinFrame
