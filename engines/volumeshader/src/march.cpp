// The stepping core: sampling at a grid position, the opacity of a step,
// and the two ways a segment advances (to the next non-empty step, or to a
// randomly chosen scattering event).
#include <algorithm>
#include <cmath>

#include "volumegrid/fastexp.h"
#include "volumeshader/volumeshader.h"

using TorvinPreview::fastExp;
using Il = VolumeShader::Illuminator;

namespace {

// Emptiness is judged by the largest channel, so a step that is opaque in just one colour is still
// kept.
inline float maxOf(const KUtils::Color& c) { return std::max(c.r, std::max(c.g, c.b)); }
inline float minOf(const KUtils::Color& c) { return std::min(c.r, std::min(c.g, c.b)); }

// 1 - e^x for an extinction exponent. A positive exponent (a channel value
// below its range) would make the step add light: it counts as no opacity.
inline float oneMinusExp(float x) { return x < 0.0f ? 1.0f - fastExp(x) : 0.0f; }

}  // namespace

// The order matters: displacement moves the position first, motion blur moves the displaced one,
// and the channels are read at the result. s.position returns that final point, which march needs
// for its grid and border tests. Values not requested stay 0.
GridSample& VolumeShader::sampleArguments(const KUtils::Vector& p, GridSample& s, unsigned request, float time,
                                          int kind) const {
  for (float& v : s.values) v = 0.0f;
  if (!gridPresent()) {
    s.position = KUtils::Vector(0, 0, 0);
    return s;
  }
  s.position = p;
  if (request == 0) return s;
  if (mode(0, 5) && !(request & kRequestNoDisplacement)) {
    DisplacementRecord r;
    displacementLookup(s.position, r);
    s.position += r.offset;
  }
  if (motionBlur()) motionBlurMove(s.position, time);
  if (kind < 0) kind = samplerKind;
  if (request & 0xffu) {
    request |= wrapBits;
    // The table holds eight samplers per kind, chosen by bits 10 to 12 of the request once
    // wrapBits is merged in: kind 2 with field 3 is entry 19. The index is used only after kind is
    // checked, and entry 8 (kind 1, field 0) replaces an empty slot.
    const int entry = kind * 8 + int((request >> 10) & 7u);
    GridChannelSampler fn = (kind >= 0 && kind <= 2) ? gridSamplers[entry] : nullptr;
    if (!fn) fn = gridSamplers[8];
    const float pos[3] = {s.position.x, s.position.y, s.position.z};
    const unsigned plain = ((request & 0xffu) & ~kRequestColours) | extraRequestBits;
    fn(channels, gridSize[0], gridSize[1], gridSize[2], pos, s.values, plain, request & kRequestColours, 2);
    // Remapping is value times [1] plus [0], for the requested ones among the first four values. A
    // raw request keeps the sampler's numbers.
    if (!(request & kRequestRaw))
      for (int i = 0; i < 4; i++)
        if (request & (1u << i)) s.values[i] = s.values[i] * argumentRemap[i][1] + argumentRemap[i][0];
  }
  // The texture's average replaces the sampled surface argument. It comes after the sampler
  // because the texture is given the sampled colour channels.
  if (mode(1, 1) && (request & kRequestSurface)) {
    float t[4];
    const_cast<VolumeShader*>(this)->evalTexmap(t, 3, s.colourChannels(), s.position);
    s.values[3] = ((t[0] + t[1] + t[2]) / 3.0f) * argumentRemap[3][1] + argumentRemap[3][0];
  }
  return s;
}

// Gives the opacity per colour channel for a step of length L. A texture under mode(1, 0) decides
// alone; otherwise the curve or the plain extinction gives one grey value, which mode(2, 0) may
// then tint.
KUtils::Color VolumeShader::stepOpacity(const GridSample& s, float L) const {
  KUtils::Color o(0, 0, 0);
  VolumeShader* self = const_cast<VolumeShader*>(this);
  if (mode(1, 0)) {
    float t[4];
    self->evalTexmap(t, 2, s.colourChannels(), s.position);
    for (int c = 0; c < 3; c++) {
      const float a = std::clamp(t[c], 0.0f, 1.0f);
      // The texture value is opacity per unit length, so it compounds with distance: 0.5 over L =
      // 2 gives 1 - 0.25 = 0.75.
      o[c] = 1.0f - std::pow(1.0f - a, L);
    }
    return o;
  }
  const float a = s.arg(2);
  float v;
  if (opacityCurve) {
    // Curve entries are extinction exponents and must be negative to absorb: -0.5 over L = 2 gives
    // 1 - e^-1, about 0.63. A zero entry skips the exponential.
    const float e = opacityCurve[curveIndex(a)];
    v = e == 0.0f ? 0.0f : oneMinusExp(e * L);
  } else {
    v = a == 0.0f ? 0.0f : oneMinusExp(a * smokeExtinction * L);
  }
  o = KUtils::Color(v, v, v);
  if (mode(2, 0)) {
    float t[4];
    self->evalTexmap(t, 2, s.colourChannels(), s.position);
    for (int c = 0; c < 3; c++) o[c] *= t[c];
  }
  return o;
}

// On false, out is untouched and the caller keeps the smoke's opacity; on true it is overwritten,
// not blended. Entries from -0.001 upwards count as no fire, and so does NaN.
bool VolumeShader::fireStepOpacity(float fireArgument, float L, KUtils::Color& out) const {
  if (!fireExtinction) return false;
  const float e = fireExtinction[curveIndex(fireArgument)];
  if (!(e < -0.001f)) return false;
  const float v = 1.0f - fastExp(e * L);
  out = KUtils::Color(v, v, v);
  return true;
}

// Returns the linear index, x running fastest, and clamps positions beyond the grid. Bit a of
// edgeBits marks an axis at or past its last cell, where there is no upper neighbour. With 10
// cells, 3.25 gives cell 3 and fraction 0.25, while 9.4 gives cell 9, fraction 0 and the edge bit.
long long VolumeShader::cellOf(const KUtils::Vector& p, float fraction[3], float oneMinus[3], int cell[3],
                               int& edgeBits) const {
  edgeBits = 0;
  int c[3];
  for (int a = 0; a < 3; a++) {
    const int n = gridSize[a];
    const float v = p[a];
    // Truncation toward zero; values beyond the int range and NaN clamp.
    const int i = !(v > -2147483520.0f) ? -1 : (v >= 2147483520.0f ? 2147483647 : int(v));
    if (i >= n - 1) {
      c[a] = n > 0 ? n - 1 : 0;
      fraction[a] = 0.0f;
      edgeBits |= 1 << a;
    } else if (i < 0 || v < 0.0f) {
      // Truncation turns -0.3 into cell 0, so the sign of v is tested as well; without that the
      // fraction would be negative.
      c[a] = 0;
      fraction[a] = 0.0f;
    } else {
      c[a] = i;
      fraction[a] = v - float(i);
    }
    oneMinus[a] = 1.0f - fraction[a];
    if (cell) cell[a] = c[a];
  }
  return (long long)c[0] + (long long)gridSize[0] * ((long long)c[1] + (long long)gridSize[1] * c[2]);
}

// Moves s.t forward until a step has something to show and returns true with the sample filled in,
// or false at the end of the segment. The state between calls is in s and il, so first must be
// true exactly on a segment's first call: the random numbers are drawn there.
bool VolumeShader::march(VolumeSegment& s, Il& il, float time, bool first) {
  const KUtils::Vector& d = s.direction;
  const float big = std::max(std::fabs(d.x), std::max(std::fabs(d.y), std::fabs(d.z)));
  const bool shaded = s.shaded();
  if (!(big > 0.0f) || !(s.dirLength > 0.0f)) {
    s.flags |= VolumeSegment::kEnded;
    s.clearSample();
    return false;
  }
  // One step moves f cells along the direction's dominant axis. For direction (3,4,0) with
  // dirLength 5 and f = 1, k is 1.25 and dt 0.25, which is one cell in y; L is the same step as a
  // length, 1.25 times scaleLength.
  const float k = s.dirLength / big;
  const float f = shaded ? stepFraction : shadowStepFraction;
  const double dt = double(k * f / s.dirLength);
  const float L = k * f * s.scaleLength;
  const bool jitter = mode(1, 3);
  const bool probabilistic = (mode(2, 7) && (shaded || !lightCacheOn())) ||
                             (mode(2, 1) && (il.rayFlags & (Il::kRestricted | Il::kSimpleSampler)));
  if (first) {
    if (jitter) il.jitter = il.nextRandom();
    if (probabilistic) {
      s.threshold = il.nextRandom();
      s.transmittance = KUtils::Color(1, 1, 1);
    }
  }
  const bool sampled = (s.flags & VolumeSegment::kSampled) != 0;
  // A kSampled segment asks for fire only where fire opacity needs it, because it returns before
  // shading. Shadow segments start from no request at all; the smoke opacity is added below for
  // every kind.
  unsigned request =
      sampled ? ((fireOpacityMode != 0 && fireOn()) ? kRequestFire : 0u) : (shaded ? unsigned(shadedRequestBits) : 0u);
  if (!mode(1, 0) && (smokeOn() || (fireOn() && fireOpacityMode == 0))) request |= kRequestOpacity;
  int kind = samplerKind;
  if (il.rayFlags & (Il::kRestricted | Il::kSimpleSampler))
    kind = 0;
  else if (il.rayFlags & Il::kTransparencyOnly)
    kind = std::min(samplerKind, 1);
  // The map tells the grid's own empty cells: under motion blur a sample
  // in one may show smoke moved into it.
  const bool emptyBits = transpMap.count > 0 && !motionBlur();
  const bool fireMode2Shaded = shaded && fireOn() && fireOpacityMode == 2;
  auto endOfSegment = [&]() {
    if (!volumetric()) s.clearSample();
    return false;
  };
  GridSample sample;
  // Bounded by the step count the segment can hold; a segment too long to
  // step through in floats still ends.
  for (;;) {
    // The step that reaches the end is cut to tEnd and still sampled, and kEnded makes the
    // following step return false. From t = 0.9 with dt = 0.25 and tEnd = 1, the last sample is at
    // 1.
    const double next = s.t + dt;
    // A step that lands on the end exactly is the last: the end is not
    // sampled twice.
    if (next >= s.tEnd || !(next > s.t)) {
      if (s.ended()) {
        s.t = next;
        return endOfSegment();
      }
      s.flags |= VolumeSegment::kEnded;
      s.t = s.tEnd;
    } else {
      s.t = next;
    }
    // Jitter pulls the sample back by a fraction of a step while s.t itself stays on the regular
    // steps, so the shift does not add up.
    const double dist = jitter ? s.t - double(il.jitter) * dt : s.t;
    if (dist > s.tEnd) return endOfSegment();
    const float fd = float(dist);
    const KUtils::Vector p(float(s.origin[0]) + d.x * fd, float(s.origin[1]) + d.y * fd, float(s.origin[2]) + d.z * fd);
    bool fireOnly = false;
    float phi = 1.0f;
    bool fireApplied = false;
    if (emptyBits) {
      // Sampler kind 2 looks its cell up by rounding to nearest, the other kinds by rounding down:
      // x = 3.6 tests cell 4 for kind 2 and cell 3 otherwise.
      const float off = samplerKind == 2 ? 0.5f : 0.0f;
      const float cx = std::floor(p.x + off), cy = std::floor(p.y + off), cz = std::floor(p.z + off);
      if (cx >= 0.0f && cy >= 0.0f && cz >= 0.0f && cx < float(gridSize[0]) && cy < float(gridSize[1]) &&
          cz < float(gridSize[2])) {
        const unsigned long long cell =
            (unsigned long long)cx +
            (unsigned long long)gridSize[0] *
                ((unsigned long long)cy + (unsigned long long)gridSize[1] * (unsigned long long)cz);
        // The map stores 32 cells per word, so the word index is checked against its count before
        // the bit is read.
        if (cell / 32 < transpMap.count && transpMap.testBit(cell)) goto emptyStep;
      }
    }
    if (channels[2]) {
      // The next step's cells are fetched while this one is sampled: a
      // dense grid's planes lie far apart in memory.
      const float nd = float(dist + dt);
      const float q[3] = {float(s.origin[0]) + d.x * nd, float(s.origin[1]) + d.y * nd, float(s.origin[2]) + d.z * nd};
      // The bound is one cell short of each side so that the neighbours at +nx, +nxy and both
      // together still lie in the channel.
      if (q[0] >= 0.0f && q[1] >= 0.0f && q[2] >= 0.0f && q[0] < float(gridSize[0] - 1) &&
          q[1] < float(gridSize[1] - 1) && q[2] < float(gridSize[2] - 1)) {
        const long long nx = gridSize[0], nxy = nx * gridSize[1];
        const float* c = channels[2] + (long long)q[0] + nx * (long long)q[1] + nxy * (long long)q[2];
        __builtin_prefetch(c);
        __builtin_prefetch(c + nx);
        __builtin_prefetch(c + nxy);
        __builtin_prefetch(c + nxy + nx);
      }
    }
    sampleArguments(p, sample, request, time, kind);
    // Under motion blur the marched box is wider than the grid: a sample
    // that stays beyond the grid after its move shows nothing (the
    // sampler's border values would smear the grid's faces outwards).
    if (motionBlur() && !insideGrid(sample.position)) {
      s.opacity.makeZero();
      if (shaded) s.emission.makeZero();
      goto emptyStep;
    }
    s.opacity = stepOpacity(sample, L);
    if (!shaded) s.opacity *= shadowDensityScale;
    // The limit scales with L, so a finer step does not skip more smoke: 0.01 at L = 0.5 compares
    // with 0.005. Shaded fire in opacity mode 2 is exempt, as its opacity is only known later. In
    // mode 1 a step without smoke may still glow, hence fireOnly.
    if (!fireMode2Shaded && maxOf(s.opacity) <= skipTransparency * L) {
      s.opacity.makeZero();
      if (shaded) s.emission.makeZero();
      if (fireOn() && fireOpacityMode == 1)
        fireOnly = true;
      else
        goto emptyStep;
    }
    // Within softBorder cells of a face the step counts as a fraction phi of its length. One cell
    // from the face with a border of 4, phi is 0.25 and an opacity of 0.5 falls to 1 - 0.5^0.25,
    // about 0.16; at the face it is 0.
    if (softBorder > 0.5f) {
      // The border is the grid's where the sample was taken: a blurred
      // sample beyond the grid was moved into it.
      const KUtils::Vector& q = motionBlur() ? sample.position : p;
      const float b =
          std::max(0.0f, std::min({q.x, q.y, q.z, float(gridSize[0] - 1) - q.x, float(gridSize[1] - 1) - q.y,
                                   float(gridSize[2] - 1) - q.z, softBorder}));
      phi = b >= softBorder ? 1.0f : b / softBorder;
      if (!fireOnly && phi < 1.0f)
        for (int c = 0; c < 3; c++) s.opacity[c] = 1.0f - std::pow(std::max(0.0f, 1.0f - s.opacity[c]), phi);
    }
    for (int c = 0; c < 3; c++) s.opacity[c] = std::min(s.opacity[c], 1.0f);
    if (probabilistic) {
      if (fireOpacityMode == 2 && fireOn() && fireExtinction && shaded)
        fireApplied = fireStepOpacity(sample.arg(0), L, s.opacity);
      // Keeps the red opacity above zero, so the division on the next line is finite and a step
      // with fire but no smoke can still be chosen.
      if (fireOpacityMode == 1) s.opacity.r += 0.001f;
      s.inverseOpacity = 1.0f / s.opacity.r;
      // Transmittance builds up across steps and calls until it falls to the threshold; that step
      // becomes the single, fully opaque event. With threshold 0.4 and opacity 0.3 per step it
      // runs 0.7, 0.49, 0.343, so the third step is chosen.
      for (int c = 0; c < 3; c++) s.transmittance[c] *= std::max(0.0f, 1.0f - s.opacity[c]);
      if (s.transmittance.r > s.threshold) {
        s.opacity.makeZero();
        if (shaded) s.emission.makeZero();
        goto emptyStep;
      }
      s.opacity = KUtils::Color(1, 1, 1);
    } else {
      if (sampled && fireOpacityMode == 2 && fireOn() && fireExtinction && shaded)
        fireApplied = fireStepOpacity(sample.arg(0), L, s.opacity);
      s.inverseOpacity = 1.0f / s.opacity.r;
    }
    s.samplePosition = p;
    s.stepLength = L;
    s.time = time;
    if (!shaded) {
      // Fire without opacity casts no shadow, so a shadow segment passes it by.
      if (fireOnly) goto emptyStep;
      return true;
    }
    // The skip test that was put off for fire mode 2 happens here, once it is known whether the
    // fire supplied an opacity.
    if (!probabilistic && fireOpacityMode == 2) {
      if (fireOn() && fireExtinction && fireStepOpacity(sample.arg(0), L, s.opacity)) fireApplied = true;
      if (!fireApplied && maxOf(s.opacity) <= skipTransparency * L) goto emptyStep;
    }
    if (fireOpacityMode == 1) {
      KUtils::Color e(0, 0, 0);
      if (!((il.rayFlags & Il::kRestricted) && mode(3, 1)) && fireOn()) {
        e = fireColour(sample, L);
        // A step is reached at random in proportion to its opacity, so the emission is divided by
        // that opacity to keep the average brightness.
        if (probabilistic) e *= s.inverseOpacity;
        if (softBorder > 0.5f) e *= phi;
      }
      if (fireOnly && e.r + e.g + e.b < skipTransparency) goto emptyStep;
      e *= L;
      s.emission = e;
    }
    s.fireDefinesOpacity = fireApplied ? 1.0f : 0.0f;
    if (sampled) return true;
    shadeStep(s, il, time, probabilistic, sample);
    return true;
  emptyStep:
    // Without mode(0, 2) empty steps are passed inside this call. With it the caller gets every
    // one, as a sample of zero opacity and emission.
    if (!mode(0, 2)) continue;
    s.emission.makeZero();
    s.opacity.makeZero();
    return true;
  }
}

// Uses il.jitter twice: as the fraction of the first step and as the transmittance at which the
// event happens. Here s.threshold is a distance, the end of the clear stretch seen so far, and not
// a transmittance as in march.
bool VolumeShader::marchToEvent(VolumeSegment& s, Il& il, float time, bool first) {
  const KUtils::Vector& d = s.direction;
  const bool shaded = s.shaded();
  if (!(s.dirLength > 0.0f)) {
    s.clearSample();
    return false;
  }
  const float f = shaded ? stepFraction : shadowStepFraction;
  float advance = f;
  if (first) {
    if (mode(1, 3)) advance = f * il.jitter;
    s.threshold = 0.0f;
  }
  s.t += double(advance / s.dirLength);
  if (s.t > s.tEnd) {
    s.clearSample();
    return false;
  }
  // A later call jumps over the stretch already found clear. T starts again at 1, so each call
  // looks for a new event.
  if (!first) s.t = std::max(double(s.threshold), s.t);
  unsigned request = shaded ? unsigned(shadedRequestBits) : 0u;
  if (!mode(1, 0)) request |= kRequestOpacity;
  KUtils::Color T(1, 1, 1);
  GridSample sample;
  const double step = double(f / s.dirLength);
  while (s.t < s.tEnd && step > 0.0) {
    const float ft = float(s.t);
    const KUtils::Vector p(float(s.origin[0]) + d.x * ft, float(s.origin[1]) + d.y * ft, float(s.origin[2]) + d.z * ft);
    sampleArguments(p, sample, request, time, samplerKind);
    float L = advance * s.scaleLength;
    if (!shaded) L *= shadowDensityScale;
    s.opacity = stepOpacity(sample, L);
    // (Beyond the grid after its move: nothing, as in march.)
    if (motionBlur() && !insideGrid(sample.position)) s.opacity.makeZero();
    if (maxOf(s.opacity) > L * skipTransparency && softBorder > 0.5f) {
      const KUtils::Vector& q = motionBlur() ? sample.position : p;
      const float b = std::max(0.0f, std::min({q.x, q.y, q.z, float(gridSize[0] - 1) - q.x,
                                               float(gridSize[1] - 1) - q.y, float(gridSize[2] - 1) - q.z}));
      if (b < softBorder)
        for (int c = 0; c < 3; c++) s.opacity[c] = 1.0f - std::pow(std::max(0.0f, 1.0f - s.opacity[c]), b / softBorder);
    }
    // T is the light left after the steps so far. With il.jitter at 0.5 and opacity 0.2 per step
    // it runs 0.8, 0.64, 0.512, 0.41, and the fourth step is the event.
    for (int c = 0; c < 3; c++) T[c] *= std::max(0.0f, 1.0f - std::min(s.opacity[c], 1.0f));
    if (minOf(T) >= 1.0f - skipTransparency && s.t > double(s.threshold)) s.threshold = float(s.t);
    if (minOf(T) <= il.jitter) {
      s.opacity = KUtils::Color(1, 1, 1);
      s.samplePosition = p;
      s.stepLength = L;
      s.time = time;
      if (!shaded) return true;
      KUtils::Color e = fireColour(sample, L);
      il.setShader(this, fireOpacityMode);
      if (il.wants(Il::kSelfIllumination)) il.channels[Il::kSelfIllumination] = e;
      if (smokeOn()) {
        KUtils::Color colour = smokeColour(sample);
        if (scatteringMode != 0) colour *= diffuseMultiplier;
        if (il.wants(Il::kDiffuseFilter)) il.channels[Il::kDiffuseFilter] = colour;
        if (!((il.rayFlags & Il::kNoLighting) && !(visibilityFlags & 16u))) {
          KUtils::Color light, raw;
          // While the light cache is being computed, light must be gathered directly, not read
          // from the cache being filled. Direct light already contains the smoke colour, so the
          // raw value is divided back out, with 0 for a black channel; cached light is raw and is
          // multiplied by it.
          if (!lightCacheOn() || (il.rayFlags & Il::kComputingLightCache)) {
            light = il.illuminate(p, colour, nullptr);
            for (int c = 0; c < 3; c++) raw[c] = colour[c] != 0.0f ? light[c] / colour[c] : 0.0f;
          } else {
            raw = lightCacheLookup(p, il);
            light = raw;
            light *= colour;
          }
          e += light;
          il.channels[Il::kTotalLighting] = light;
          il.channels[Il::kRawTotalLighting] = raw;
        }
      }
      s.emission = e;
      return true;
    }
    // Only the first step is shortened by the jitter; from here on L covers a full step.
    advance = f;
    s.t += step;
  }
  s.opacity.makeZero();
  return false;
}
