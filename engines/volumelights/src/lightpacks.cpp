/*
 * Groups lights into spatial packs, then uses the packs to collect the lights that matter at one
 * point and to draw one in proportion to its weight. The build sorts the light array in place and
 * halves it, recording each piece as an index range with its box, brightest mean and largest
 * radius. Gathering rejects whole packs before testing single lights and leaves running weight
 * sums that the pick searches. Packs hold indices, so the lights must keep their order after the
 * build, and a gather must precede a pick.
 */
#include <cfloat>
#include <cmath>
#include <new>

#include "kalo/context.h"
#include "kalo/settings.h"
#include "kutils/exception.h"
#include "volumelights/emlights.h"

namespace {
constexpr float kThird = 0.33333334f;
}

void BuildLightPacks::build(int index, int n, int depth) {
  for (;;) {
    axis = depth % 3;
    // Zero selects the whole array. If that is empty too, one pack with first 0 and last -1 comes
    // out, and the light loop in gather runs no step for it.
    if (n == 0) n = count;
    sortRange(lights + index, n, static_cast<ALight*>(nullptr),
              [this](const ALight& a, const ALight& b) { return goesAfter(a, b); });
    const int half = n / 2;
    // The limit is held against half the range, so a pack may exceed it: with a limit of 50, 101
    // lights stay together and 102 become 51 and 51.
    if (half <= leafLimit) {
      emit(index, n);
      return;
    }
    build(index, half, depth + 1);
    index += half;
    n -= half;
    depth++;
  }
}

void BuildLightPacks::emit(int index, int n) {
  ALightPack pack;
  pack.first = index;
  pack.last = index + n - 1;
  float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
  for (int i = index; i < index + n; i++) {
    const ALight& l = lights[i];
    const float mean = (l.color.r + l.color.g + l.color.b) * kThird;
    if (mean > pack.maxIntensity) pack.maxIntensity = mean;
    if (l.radius > pack.maxRadius) pack.maxRadius = l.radius;
    for (int k = 0; k < 3; k++) {
      if (l.position[k] < lo[k]) lo[k] = l.position[k];
      if (l.position[k] > hi[k]) hi[k] = l.position[k];
    }
  }
  // Bit 2 of the corner number picks x, bit 1 y and bit 0 z, so corner 5 is (hi, lo, hi). gather
  // reads corners 0 and 7 as minimum and maximum.
  for (int c = 0; c < 8; c++) {
    pack.corners[c][0] = c >= 4 ? hi[0] : lo[0];
    pack.corners[c][1] = (c % 4) >= 2 ? hi[1] : lo[1];
    pack.corners[c][2] = (c & 1) ? hi[2] : lo[2];
  }
  if (!packs.append(pack)) throw KUtils::ExceptionMsg("[TorvinEmLights] Could not allocate memory for the light packs");
}

// Uses the radius member, which the caller must set first. Radius 1 at distance 4 gives 1/16 in
// mode 2, and inside the radius the result stays 1.
float TorvinEmLights::PointSampler::falloff(float distance) const {
  if (falloffMode == 0 || distance < 1e-6f) return 1.0f;
  const float q = radius / distance;
  if (q >= 1.0f) return 1.0f;
  return falloffMode == 2 ? q * q : q;
}

void TorvinEmLights::PointSampler::gather(const KUtils::KaloContext& rc) {
  const float s = rc.settings ? rc.settings->lightScale : 1.0f;
  const bool self = owner->shadesEmitter(rc);
  const float m = self ? owner->selfMult : owner->mult;
  const float cutoff = owner->cutoff;
  const KUtils::Vector cull = rc.gnormal;
  total = 0;
  try {
    candidates.setCount(owner->lights.count, true);
  } catch (const std::bad_alloc&) {
    candidates.setCount(0);
    throw KUtils::ExceptionMsg("[TorvinEmLights] Could not allocate the candidates of %d lights", owner->lights.count);
  }
  candidates.setCount(0);
  const ALight* lights = owner->lights.data;
  for (int p = 0; p < owner->packs.count; p++) {
    const ALightPack& pack = owner->packs[p];
    bool inside = true;
    for (int k = 0; k < 3; k++)
      if (!(double(pack.corners[0][k]) <= position[k] && position[k] <= double(pack.corners[7][k]))) inside = false;
    if (!inside) {
      float v[8][3];
      int below = 0;
      for (int c = 0; c < 8; c++) {
        for (int k = 0; k < 3; k++) v[c][k] = float(double(pack.corners[c][k]) - position[k]);
        if (double(v[c][0]) * cull.x + double(v[c][1]) * cull.y + double(v[c][2]) * cull.z < 1e-6) below++;
      }
      // A box with its eight corners under the plane has no point above it, so its lights need no
      // test of their own.
      if (!self && below == 8) continue;
      radius = pack.maxRadius;
      bool bright = false;
      for (int c = 0; c < 8 && !bright; c++) {
        const float d2 = v[c][0] * v[c][0] + v[c][1] * v[c][1] + v[c][2] * v[c][2];
        const float d = d2 < FLT_MIN ? 0.0f : std::sqrt(d2);
        if (!(pack.maxIntensity * s * falloff(d) * m < cutoff)) bright = true;
      }
      if (!bright) continue;
    }
    for (int i = pack.first; i <= pack.last; i++) {
      const ALight& l = lights[i];
      const float d[3] = {float(double(l.position.x) - position[0]), float(double(l.position.y) - position[1]),
                          float(double(l.position.z) - position[2])};
      if (!self && double(d[0]) * cull.x + double(d[1]) * cull.y + double(d[2]) * cull.z < 1e-6) continue;
      const float dist = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      if (dist < 1e-6f) continue;
      radius = l.radius;
      const float scale = falloff(dist) * m;
      const float weight = (kThird * scale) * (l.color.r + l.color.g + l.color.b);
      // The light scale s takes part in this comparison but not in the stored weight, so it
      // changes which lights are kept, not their shares.
      if (cutoff > s * weight) continue;
      Candidate& c = candidates.newElement();
      c.light = &l;
      for (int k = 0; k < 3; k++) c.dir[k] = d[k] / dist;
      c.dist = dist;
      c.scale = scale;
      c.weight = weight;
      total += double(weight);
      c.cdf = float(total);
    }
  }
}

const TorvinEmLights::PointSampler::Candidate* TorvinEmLights::PointSampler::pickCandidate(float u) const {
  const int n = candidates.count();
  if (n == 0 || total < 1e-10) return nullptr;
  const float x = float(double(u) * total);
  // Finds the first cdf that reaches x. With cdfs 1 and 4, u = 0.25 gives x = 1 and the first
  // candidate; hi starts at the last index, so rounding cannot run past the end.
  int lo = 0, hi = n - 1;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (candidates[mid].cdf >= x)
      hi = mid;
    else
      lo = mid + 1;
  }
  return &candidates[lo];
}
