// Turning a step into light: fire emission, scattering colour, the light
// from the illuminator or the light cache, the self-illumination map and
// the render channels the illuminator asks for.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "volumegrid/fastexp.h"
#include "volumeshader/gridsamplers.h"
#include "volumeshader/volumeshader.h"

using TorvinPreview::fastExp;
using Il = VolumeShader::Illuminator;

// Picks a base colour from the texture, the gradient or the grid, in that order, then applies the
// multiplying texture and the opacity scaling. Negative channels are clamped last. Returns black
// when fire is off.
KUtils::Color VolumeShader::fireColour(const GridSample& s, float L) const {
  KUtils::Color c(0, 0, 0);
  if (!fireOn()) return c;
  VolumeShader* self = const_cast<VolumeShader*>(this);
  float t[4];
  if (mode(0, 6)) {
    self->evalTexmap(t, 0, s.colourChannels(), s.position);
    c = KUtils::Color(t[0], t[1], t[2]);
  } else if (fireGradient) {
    c = fireGradient[curveIndex(s.arg(0))];
  } else {
    c = s.colourChannels();
  }
  if (mode(1, 6)) {
    self->evalTexmap(t, 0, s.colourChannels(), s.position);
    c *= KUtils::Color(t[0], t[1], t[2]);
  }
  if (fireOpacityMode == 2) {
    if (fireExtinction) {
      // Table entries are negative for absorbing fire: -0.5 over a length of 2 scales the colour
      // by 1 - exp(-1), about 0.63. Zero and positive entries give black.
      const float e = fireExtinction[curveIndex(s.arg(0))];
      if (e == 0.0f)
        c.makeZero();
      else
        c *= (e < 0.0f ? 1.0f - fastExp(e * L) : 0.0f);
    } else {
      c = s.colourChannels();
    }
  }
  for (int k = 0; k < 3; k++) c[k] = std::max(0.0f, c[k]);
  return c;
}

// Follows the same order as fireColour but uses texture slot 1 and argument 1, and does not clamp.
// The grid's colour is used only if the shading request includes its bit; otherwise the mean
// colour stands in.
KUtils::Color VolumeShader::smokeColour(const GridSample& s) const {
  VolumeShader* self = const_cast<VolumeShader*>(this);
  float t[4];
  KUtils::Color c;
  if (mode(0, 7)) {
    self->evalTexmap(t, 1, s.colourChannels(), s.position);
    c = KUtils::Color(t[0], t[1], t[2]);
  } else if (smokeGradient) {
    c = smokeGradient[curveIndex(s.arg(1))];
  } else if (smokeColourFromGrid && (shadedRequestBits & 0x10)) {
    c = s.colourChannels();
  } else {
    c = meanSmokeColour;
  }
  if (mode(1, 7)) {
    self->evalTexmap(t, 1, s.colourChannels(), s.position);
    c *= KUtils::Color(t[0], t[1], t[2]);
  }
  return c;
}

void VolumeShader::shadeSample(VolumeSegment& s, Il& il, float time, bool probabilistic) {
  unsigned request = unsigned(shadedRequestBits);
  if (!mode(1, 0)) request |= kRequestOpacity;
  GridSample sample;
  sampleArguments(s.samplePosition, sample, request, s.time, -1);
  (void)time;
  shadeStep(s, il, s.time, probabilistic, sample);
}

// Expects the step's position, length and opacity to be set already. Fire emission comes first,
// then the channels, and lightSample finally adds the scattered light to s.emission.
void VolumeShader::shadeStep(VolumeSegment& s, Il& il, float time, bool probabilistic, const GridSample& sample) {
  const KUtils::Vector p = s.samplePosition;
  const float L = s.stepLength;
  if (fireOpacityMode != 1) {
    KUtils::Color e(0, 0, 0);
    if (!((il.rayFlags & Il::kRestricted) && mode(3, 1))) e = fireColour(sample, L);
    // Fire that defines the opacity is not weighted by it again. In probabilistic mode it is
    // divided by the mean opacity instead: at 0.25, inverseOpacity is 4.
    if (s.fireDefinesOpacity > 0.0f) {
      if (probabilistic) e *= s.inverseOpacity;
    } else {
      e *= s.opacity;
    }
    s.emission = e;
  }
  il.setShader(this, fireOpacityMode);
  // Must be copied before the lighting below, which adds to the same s.emission.
  if (il.wants(Il::kSelfIllumination)) il.channels[Il::kSelfIllumination] = s.emission;
  if (il.wants(Il::kNormal)) {
    const float h = samplerKind != 0 ? 0.01f : 1.0f;
    const KUtils::Vector offsets[3] = {KUtils::Vector(h, 0, 0), KUtils::Vector(0, h, 0), KUtils::Vector(0, 0, h)};
    float m[3];
    // One-sided differences along the three grid axes. The reference minus the offset opacity
    // points towards thinner smoke: 0.5 here and 0.3 at +x give g.x = 0.2.
    for (int a = 0; a < 3; a++) {
      GridSample n;
      sampleArguments(p + offsets[a], n, kRequestOpacity, time, -1);
      const KUtils::Color o = stepOpacity(n, L);
      m[a] = (o.r + o.g + o.b) / 3.0f;
    }
    const float ref = probabilistic ? 1.0f / s.inverseOpacity : (s.opacity.r + s.opacity.g + s.opacity.b) / 3.0f;
    const KUtils::Vector g(ref - m[0], ref - m[1], ref - m[2]);
    KUtils::Vector n;
    for (int i = 0; i < 3; i++)
      n[i] = transformStart.m.at(i, 0) * g.x + transformStart.m.at(i, 1) * g.y + transformStart.m.at(i, 2) * g.z;
    const float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    const float largest = std::max(std::fabs(n.x), std::max(std::fabs(n.y), std::fabs(n.z)));
    // In a uniform region the difference is zero, and the vector is left at zero rather than
    // divided.
    if (1e18f * len > largest && len > 0.0f) n /= len;
    const float u = volumetric() ? (s.opacity.r + s.opacity.g + s.opacity.b) / 3.0f : 1.0f;
    il.channels[Il::kNormal] = KUtils::Color(n.x * u, n.y * u, n.z * u);
  }
  if (!smokeOn() || s.fireDefinesOpacity > 0.0f) return;
  KUtils::Color colour = smokeColour(sample);
  // The weighting by opacity happens here once, so the diffuse filter channel and the light both
  // receive an already weighted colour.
  colour *= s.opacity;
  if (scatteringMode != 0) colour *= diffuseMultiplier;
  if (il.wants(Il::kDiffuseFilter)) il.channels[Il::kDiffuseFilter] = colour;
  if ((il.rayFlags & Il::kNoLighting) && !(visibilityFlags & 16u)) return;
  bool useCache;
  if (lightCacheOn()) {
    // While a cache entry is being computed, nested shading must light directly, or the lookup
    // would call itself again.
    useCache = !(il.rayFlags & Il::kComputingLightCache);
  } else if (volumetric()) {
    useCache = false;
  } else {
    // Geometry mode without the cache: the renderer shades camera rays
    // itself; only secondary rays are lit here.
    if (!(il.rayFlags & (Il::kSecondary | Il::kRestricted))) return;
    useCache = false;
  }
  lightSample(useCache, p, il, s, colour, s.emission);
}

// Adds the light to emission and fills the requested channels. The request bits are 1 for direct,
// 2 for total, 4 for raw direct and 8 for raw total. The cache holds one light value per corner,
// so on that path direct and total are the same.
void VolumeShader::lightSample(bool useCache, const KUtils::Vector& p, Il& il, VolumeSegment& s,
                               const KUtils::Color& colour, KUtils::Color& emission) {
  const unsigned r = il.channelRequest & 0xffu;
  if (useCache) {
    KUtils::Color l = lightCacheLookup(p, il);
    KUtils::Color raw = s.opacity;
    raw *= l;
    if (r & 4u) il.channels[Il::kRawDirectLighting] = raw;
    if (r & 8u) il.channels[Il::kRawTotalLighting] = raw;
    // The raw channels are taken before this line, since they must not contain the smoke colour.
    l *= colour;
    if (r & 1u) il.channels[Il::kDirectLighting] = l;
    if (r & 2u) il.channels[Il::kTotalLighting] = l;
    emission += l;
    return;
  }
  KUtils::Color l = il.illuminate(p, colour, nullptr);
  // Only the uncached path adds the map here; cache entries already include it. It is tinted first
  // because l already carries the colour.
  if (selfShadowMap && selfIllumMap.count > 0) {
    KUtils::Color si = selfIllumAt(p);
    si *= colour;
    l += si;
  }
  emission += l;
  // Scaled by opacity to match the raw total, from which it is subtracted below.
  il.channels[Il::kRawGi] *= s.opacity;
  if (r & 1u) {
    KUtils::Color direct = l;
    direct -= il.channels[Il::kGiLighting];
    il.channels[Il::kDirectLighting] = direct;
  }
  if (r & 2u) il.channels[Il::kTotalLighting] = l;
  if (r & 12u) {
    KUtils::Color raw;
    // Divides the colour back out: light 0.2, colour 0.4 and opacity 0.5 give 0.25. A black
    // channel gives 0 instead of a division by zero.
    for (int c = 0; c < 3; c++) raw[c] = colour[c] != 0.0f ? l[c] / colour[c] * s.opacity[c] : 0.0f;
    il.channels[Il::kRawTotalLighting] = raw;
    KUtils::Color rawDirect = raw;
    rawDirect -= il.channels[Il::kRawGi];
    il.channels[Il::kRawDirectLighting] = rawDirect;
  }
}

// The seed depends on the corner index alone, so an entry starts from the same seed whichever
// thread or ray computes it first. The arithmetic wraps at 32 bits.
std::uint32_t VolumeShader::cornerSeed(unsigned long long n) {
  const std::uint32_t s = std::uint32_t(n * n);
  const std::uint32_t h = s ^ (s << 10) ^ (s << 13) ^ (s >> 7) ^ (s >> 23);
  const std::uint32_t q = h * 1103515245u - 865315532u;
  return (q >> 16) + ((q * 1103515245u + 12345u) & 0xffff0000u);
}

// A red value of -1 marks an entry not yet computed. The acquire pairs with the release in
// lightCacheLookup, so green and blue are visible once this returns true. The index is not range
// checked.
bool VolumeShader::lightCacheEntryReady(long long index) const {
  float& marker = const_cast<float&>(lightCache.data[index].r);
  return std::atomic_ref<float>(marker).load(std::memory_order_acquire) != -1.0f;
}

// Blends the eight corners around p, computing missing entries on the way. Returns black when the
// cache has fewer entries than the grid has cells.
KUtils::Color VolumeShader::lightCacheLookup(const KUtils::Vector& p, Il& il) {
  KUtils::Color result(0, 0, 0);
  const unsigned long long total =
      (unsigned long long)gridSize[0] * (unsigned long long)gridSize[1] * (unsigned long long)gridSize[2];
  if (total == 0 || lightCache.count < total) return result;
  float f[3], g[3];
  int edge = 0;
  const long long base = cellOf(p, f, g, nullptr, edge);
  // Corners are lit with a grey of this value and the result is divided by it, so the stored light
  // is independent of the smoke colour.
  const float a = 1.0f - scatterReduction;
  const std::uint8_t saved = il.rayFlags & Il::kComputingLightCache;
  il.rayFlags |= Il::kComputingLightCache;
  const long long nx = gridSize[0], nxy = (long long)gridSize[0] * gridSize[1];
  for (int c = 0; c < 8; c++) {
    // Skips neighbours past the grid's end: with edge bit 1 set, the corners with c odd are left
    // out.
    if (((c & 1) && (edge & 1)) || ((c & 2) && (edge & 2)) || ((c & 4) && (edge & 4))) continue;
    const float w = ((c & 1) ? f[0] : g[0]) * ((c & 2) ? f[1] : g[1]) * ((c & 4) ? f[2] : g[2]);
    // A corner without weight adds nothing: its entry is not computed.
    if (w == 0.0f) continue;
    const long long index = base + ((c & 1) ? 1 : 0) + ((c & 2) ? nx : 0) + ((c & 4) ? nxy : 0);
    KUtils::Color& entry = lightCache.data[index];
    std::atomic_ref<float> marker(entry.r), green(entry.g), blue(entry.b);
    KUtils::Color value;
    if (marker.load(std::memory_order_acquire) != -1.0f) {
      value = KUtils::Color(marker.load(std::memory_order_relaxed), green.load(std::memory_order_relaxed),
                            blue.load(std::memory_order_relaxed));
    } else {
      // Inverts the flat index: in a 10 x 10 x 10 grid, 234 becomes (4, 3, 2).
      const KUtils::Vector corner(float(index % nx), float((index / nx) % gridSize[1]), float(index / nxy));
      il.rayFlags |= Il::kComputingCacheEntry;
      const std::uint32_t seed = il.sampleSeed;
      il.sampleSeed = cornerSeed((unsigned long long)index);
      value = il.illuminate(corner, KUtils::Color(a, a, a), nullptr);
      if (a > 0.0f) value /= a;
      // Restoring the seed keeps the caller's sampling the same whether or not an entry had to be
      // computed.
      il.sampleSeed = seed;
      il.rayFlags &= std::uint8_t(~Il::kComputingCacheEntry);
      if (selfShadowMap && selfIllumMap.count > 0) value += selfIllumAt(corner);
      // A light equal to the marker would never count as computed.
      if (value.r == -1.0f) value.r = std::nextafter(-1.0f, 0.0f);
      // Green and blue are written before red is published, because readers take any red other
      // than -1 as a complete entry. If another thread published first, its red arrives in
      // expected.
      green.store(value.g, std::memory_order_relaxed);
      blue.store(value.b, std::memory_order_relaxed);
      float expected = -1.0f;
      if (!marker.compare_exchange_strong(expected, value.r, std::memory_order_release, std::memory_order_acquire))
        value = KUtils::Color(expected, green.load(std::memory_order_relaxed), blue.load(std::memory_order_relaxed));
    }
    value *= w;
    result += value;
  }
  // Restores only the cache flag, which stays set if the caller had it set.
  il.rayFlags = std::uint8_t((il.rayFlags & ~Il::kComputingLightCache) | saved);
  return result;
}

// Reads the map at p divided by its cell size, so 10 with cells of 4 becomes 2.5. Returns black
// for an empty or undersized map and for positions outside it.
KUtils::Color VolumeShader::selfIllumAt(const KUtils::Vector& p) const {
  KUtils::Color out(0, 0, 0);
  const int* n = selfIllumMapSize;
  const unsigned long long cells = (unsigned long long)std::max(0, n[0]) * std::max(0, n[1]) * std::max(0, n[2]);
  if (cells == 0 || selfIllumMap.count < cells || !(selfIllumMapCellSize > 0.0f)) return out;
  const float q[3] = {p.x / selfIllumMapCellSize, p.y / selfIllumMapCellSize, p.z / selfIllumMapCellSize};
  // The negated comparisons also turn away NaN coordinates.
  for (int a = 0; a < 3; a++)
    if (!(q[a] > -1.0f) || !(q[a] < float(n[a]))) return out;  // truncates outside the map
  static_assert(sizeof(KUtils::Color) == 3 * sizeof(float), "a map cell is three floats");
  const float* table[16] = {reinterpret_cast<const float*>(selfIllumMap.data)};
  float result[48];
  // Three bits of wrapBits choose the sampler, so the index stays within 0 to 7. Only table slot 0
  // is filled, and only the first three results are read.
  vectorSamplers[(wrapBits >> 10) & 7u](table, n[0], n[1], n[2], q, result, 1u, 0u, -1);
  out = KUtils::Color(result[0], result[1], result[2]);
  return out;
}
