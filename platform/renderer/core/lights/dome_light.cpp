// The dome light: radiance from every direction, lit through its sampler.
// A textured dome keeps a brightness map of its texture over the sphere so
// that its sampler draws the bright directions more often.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <typeinfo>
#include <vector>

#include "dome_emitter.h"
#include "dome_mixture.h"
#include "kalo/brdf.h"
#include "kalo/flags.h"
#include "kalo/interface.h"
#include "kalo/lights.h"
#include "kalo/lightsampler.h"
#include "kalo/settings.h"
#include "kalo/texture.h"
#include "kalo/units.h"
#include "light_loop.h"
#include "light_shadows.h"
#include "sampling/frame.h"
#include "sampling/positive.h"
#include "sampling/turn.h"

namespace KUtils {

// Cells of equal solid angle: columns of longitude, rows of equal bands of
// z (from z = 1 down), each cell's weight its mean brightness.
struct KaloDomeLight::Map {
  static constexpr int W = kMapWidth, H = kMapHeight;
  std::vector<float> rowCdf;   // H + 1 entries, 0 .. 1
  std::vector<float> cellCdf;  // per row W + 1 entries, 0 .. 1
  std::vector<float> weight;   // W * H, their sum is `total`
  double total = 0.0;

  static int rowOf(float z) { return std::clamp(int((1.0f - z) * 0.5f * float(H)), 0, H - 1); }
  static int columnOf(const Vector& d) {
    float phi = std::atan2(d.y, d.x);
    if (phi < 0.0f) phi += kTwoPi;
    return std::clamp(int(phi / kTwoPi * float(W)), 0, W - 1);
  }
  // Density (core units) of drawing dir from the map: the cell's share of
  // the weight over its solid angle 4 pi / (W H), times 2 pi.
  float density(const Vector& d) const {
    return float(double(weight[std::size_t(rowOf(d.z) * W + columnOf(d))]) * double(W * H) / (2.0 * total));
  }
  // Picks the entry of a cumulative table holding u and turns u into a
  // uniform number within that entry.
  static int pick(const float* cdf, int n, float& u) {
    const int i = std::clamp(int(std::upper_bound(cdf, cdf + n + 1, u) - cdf) - 1, 0, n - 1);
    // Entries of no weight are never picked: step to the last one that has.
    int k = i;
    while (k > 0 && !(cdf[k + 1] > cdf[k])) k--;
    const float span = cdf[k + 1] - cdf[k];
    u = span > 0.0f ? std::clamp((u - cdf[k]) / span, 0.0f, 0.99999994f) : 0.5f;
    return k;
  }
  Vector sample(float u1, float u2) const {
    const int row = pick(rowCdf.data(), H, u1);
    const int col = pick(&cellCdf[std::size_t(row) * (W + 1)], W, u2);
    const float z = 1.0f - 2.0f * (float(row) + u1) / float(H);
    const float r = std::sqrt(std::max(0.0f, 1.0f - z * z));
    float s, c;
    sinCosOfTurn((float(col) + u2) / float(W), s, c);
    return Vector(r * c, r * s, z);
  }
};

struct KaloDomeLight::Lazy {
  std::mutex lock;
  std::atomic<bool> built{false};
  std::unique_ptr<Map> map;
};

namespace {

// Share of the brightness map when the dome has one.
constexpr float kMapShare = 0.5f;

float domeDensity(const KaloDomeLight::Map* map, const Vector& n, const Vector& dir) {
  if (!map) return mixtureDensity(n, dir);
  return kMapShare * map->density(dir) + (1.0f - kMapShare) * mixtureDensity(n, dir);
}

// DomeLightSampler::getNumSamples.
int domeSamplesAt(const KaloDomeLight& light, const KaloContext& rc) {
  const int sd = light.subdivs >= 0 ? light.subdivs : rc.getSettings().lightSubdivs;
  // Estimate rays take one sample; so do the hits of GI rays, whose own
  // number already averages the light (the path would branch too much).
  if (rc.rayClass == samplingmode::kEstimate || rc.diffuseDepth > 0) [[likely]]
    return sd > 0 ? 1 : 0;
  return sd * sd;
}

// What every sample of an untextured dome's batch shares: the frame about
// the facing normal and the light's colour.
struct BatchFrame {
  Vector n, u, v;
  Color color;
};

// A batch's directions (into the fan's lanes), densities and lights
// (lightColorScaleForDensity's), a vector of lanes at a time.
template <class V>
[[gnu::always_inline]] inline void batchLanes(const BatchFrame& frame, const float* u1, const float* u2, int m,
                                              tracer::RayFan& fan, DrawnLights& out) {
  constexpr int W = int(sizeof(V) / sizeof(float));
  // (A copy, which the lanes' stores cannot reach: the frame stays in
  // registers through the loop.)
  const BatchFrame f = frame;
  const V far = V{} + tracer::farOf(1e18);
  const auto store = [](float* to, const V& lanes) { std::memcpy(to, &lanes, sizeof(V)); };
  for (int j = 0; j < m; j += W) {
    V a, b, x, y, z, d;
    std::memcpy(&a, u1 + j, sizeof(V));
    std::memcpy(&b, u2 + j, sizeof(V));
    mixtureSampleLanes(f.n, f.u, f.v, a, b, x, y, z, d);
    const V scale = (V)((lanes::Ints<V>)(2.0f / d) & (d > 0.0f));
    store(fan.dirX + j, x);
    store(fan.dirY + j, y);
    store(fan.dirZ + j, z);
    store(fan.tfar + j, far);
    store(out.density + j, d);
    store(out.r + j, f.color.r * scale);
    store(out.g + j, f.color.g * scale);
    store(out.b + j, f.color.b * scale);
  }
}

void drawLanes4(const BatchFrame& f, const float* u1, const float* u2, int m, tracer::RayFan& fan, DrawnLights& out) {
  batchLanes<__m128>(f, u1, u2, m, fan, out);
}
[[gnu::target("avx2")]] void drawLanes8(const BatchFrame& f, const float* u1, const float* u2, int m,
                                        tracer::RayFan& fan, DrawnLights& out) {
  batchLanes<__m256>(f, u1, u2, m, fan, out);
}
// Whether the processor takes eight lanes at a time.
const bool kWideLanes = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));

// Rows a, b, c, d of eight samples each (per half: samples 0 .. 3 and
// 4 .. 7) into four floats of each sample's term from `at` on.
[[gnu::target("avx2"), gnu::always_inline]] inline void termRows(float* to, __m256 a, __m256 b, __m256 c, __m256 d,
                                                                 int at) {
  const __m256 ab0 = _mm256_unpacklo_ps(a, b), ab1 = _mm256_unpackhi_ps(a, b);
  const __m256 cd0 = _mm256_unpacklo_ps(c, d), cd1 = _mm256_unpackhi_ps(c, d);
  const __m256 row0 = _mm256_shuffle_ps(ab0, cd0, 0x44), row1 = _mm256_shuffle_ps(ab0, cd0, 0xee);
  const __m256 row2 = _mm256_shuffle_ps(ab1, cd1, 0x44), row3 = _mm256_shuffle_ps(ab1, cd1, 0xee);
  _mm_store_ps(to + at, _mm256_castps256_ps128(row0));
  _mm_store_ps(to + 12 + at, _mm256_castps256_ps128(row1));
  _mm_store_ps(to + 24 + at, _mm256_castps256_ps128(row2));
  _mm_store_ps(to + 36 + at, _mm256_castps256_ps128(row3));
  _mm_store_ps(to + 48 + at, _mm256_extractf128_ps(row0, 1));
  _mm_store_ps(to + 60 + at, _mm256_extractf128_ps(row1, 1));
  _mm_store_ps(to + 72 + at, _mm256_extractf128_ps(row2, 1));
  _mm_store_ps(to + 84 + at, _mm256_extractf128_ps(row3, 1));
}

// layOutTerms (light_loop.h) eight samples at a time, for a batch drawn
// eight at a time (drawLanes8): the same values moved into the same places.
[[gnu::target("avx2")]] void layOutTerms8(const tracer::RayFan& fan, const DrawnLights& lights, std::uint64_t blocked,
                                          int n, LightTerm* terms) {
  const __m256i bit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  const __m256 one = _mm256_set1_ps(1.0f);
  for (int t = 0; t < n; t += 8) {
    const __m256i set = _mm256_and_si256(_mm256_set1_epi32(int(blocked >> t & 255u)), bit);
    const __m256 through = _mm256_and_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(set, _mm256_setzero_si256())), one);
    const __m256 r = _mm256_load_ps(lights.r + t), g = _mm256_load_ps(lights.g + t), b = _mm256_load_ps(lights.b + t);
    float* to = reinterpret_cast<float*>(terms + t);
    // The direction and unshadowed red; the unshadowed green and blue and
    // lit red and green; the lit blue and density.
    termRows(to, _mm256_load_ps(fan.dirX + t), _mm256_load_ps(fan.dirY + t), _mm256_load_ps(fan.dirZ + t), r, 0);
    termRows(to, g, b, _mm256_mul_ps(r, through), _mm256_mul_ps(g, through), 4);
    const __m256 litB = _mm256_mul_ps(b, through), density = _mm256_load_ps(lights.density + t);
    const __m256 low = _mm256_unpacklo_ps(litB, density), high = _mm256_unpackhi_ps(litB, density);
    const __m128 half[4] = {_mm256_castps256_ps128(low), _mm256_castps256_ps128(high), _mm256_extractf128_ps(low, 1),
                            _mm256_extractf128_ps(high, 1)};
    for (int k = 0; k < 4; k++) {
      _mm_storel_pi(reinterpret_cast<__m64*>(to + 24 * k + 8), half[k]);
      _mm_storeh_pi(reinterpret_cast<__m64*>(to + 24 * k + 20), half[k]);
    }
  }
}

struct DomeLightSampler final : LightSampler2 {
  explicit DomeLightSampler(KaloDomeLight& l) : light(l) {}
  KaloDomeLight& light;
  const KaloDomeLight::Map* map = nullptr;
  Vector n, u, v;
  // The sample being taken.
  Vector point, dir;
  Color unshadowed{0.0f};
  float density = 0.0f;

  KaloContext* initPoint(KaloContext& rc, BRDFSampler& brdf, float& samplerValue, int& lightFlags) override {
    return startPoint(rc, brdf, samplerValue, lightFlags, false);
  }
  // initPoint for the light's own loop (runLightLoop). Its samples read the
  // shadow context only for the radiance of a texture, or of a class of
  // dome with radiance of its own.
  KaloContext* initLightPoint(KaloContext& rc, BRDFSampler& brdf, float& samplerValue, int& lightFlags) {
    const bool ownLoop = !light.texture && typeid(light) == typeid(KaloDomeLight);
    return startPoint(rc, brdf, samplerValue, lightFlags, ownLoop);
  }
  [[gnu::always_inline]] KaloContext* startPoint(KaloContext& rc, BRDFSampler& brdf, float& samplerValue,
                                                 int& lightFlags, bool ownLoop) {
    Color white(1.0f);
    Color lm = brdf.getLightMult(white);
    if (lm.r + lm.g + lm.b < 1e-6f || !light.sampled) [[unlikely]]
      return nullptr;
    n = rc.getFacingNormal();
    frameAbout(n, u, v);
    map = light.texture ? light.brightnessMap(rc) : nullptr;
    const bool shadows = lightShadowsOn(rc, light.castShadows);
    samplerValue = 0.0f;
    lightFlags = lightflags::kDiffuse | lightflags::kSpecular | (shadows ? lightflags::kShadows : 0);
    KaloContext* sc = spawnLightContext(rc, n, ownLoop);
    sc->samplerId = KaloDomeLight::kSeedId;
    return sc;
  }
  int getNumSamples(KaloContext& rc) override { return domeSamplesAt(light, rc); }
  // The shadow ray of a drawn sample, set up in sc: from the shading point
  // along w up to reach.
  static void aimShadow(const KaloContext& rc, KaloContext& sc, const Vector& w, double reach) {
    for (int k = 0; k < 3; k++) sc.rayOrigin[k] = rc.hitPoint[k];
    sc.rayDir = w;
    sc.rayDirDiff = w;
    sc.tmin = 0.0;
    sc.tmax = reach;
  }
  // Whether drawing a sample asks no plug-in: the radiance is the light's
  // colour alone (a dome of this class without a texture).
  bool drawAsksNoPlugIn() const { return !light.texture && typeid(light) == typeid(KaloDomeLight); }
  // Samples first .. first + m - 1 of count at once, for a dome whose draw
  // asks no plug-in (its radiance its colour alone, no brightness map): the
  // values of the whole batch at once, the directions (straight into the
  // fan's lanes), densities and lights eight or four at a time.
  void drawBatch(KaloContext& rc, ShadingContext& sc, int first, int m, int count, int seed, tracer::RayFan& fan,
                 DrawnLights& out) {
    constexpr int kMax = tracer::kMaxPacket;
    static_assert(kMax % dmc::kUnitLanes == 0);
    // (Eight more, for the lanes past the batch.)
    alignas(32) float u1[kMax + 8], u2[kMax + 8];
    sc.samplerId = seed;
    sc.dmcPairValues(0, first, m, u1, u2);
    // The lanes past the batch to the next eight make finite directions.
    const __m128 zero = _mm_setzero_ps();
    for (float* past : {u1 + m, u2 + m}) {
      _mm_storeu_ps(past, zero);
      _mm_storeu_ps(past + 4, zero);
    }
    const BatchFrame f{n, u, v, light.color * light.intensity};
    if (kWideLanes)
      drawLanes8(f, u1, u2, m, fan, out);
    else
      drawLanes4(f, u1, u2, m, fan, out);
    // The shadow context as the last sample leaves it.
    sc.setSampleIndex(first + m - 1, count);
    aimShadow(rc, sc, Vector(fan.dirX[m - 1], fan.dirY[m - 1], fan.dirZ[m - 1]), 1e18);
  }
  // The BRDF's arguments of a batch's samples: eight at a time where
  // drawBatch drew eight at a time.
  static void layOutTerms(const tracer::RayFan& fan, const DrawnLights& lights, std::uint64_t blocked, int n,
                          LightTerm* terms) {
    if (kWideLanes)
      layOutTerms8(fan, lights, blocked, n, terms);
    else
      KUtils::layOutTerms(fan, lights, blocked, n, terms);
  }
  int generateSample(KaloContext& rc, KaloContext& sc, float u1) override {
    return generatePairSample(rc, sc, u1, sampleValueOf(sc, 1));
  }
  // generateSample for u1 and the context's next value u2: the sample in
  // the sampler, its shadow ray set up in sc.
  int generatePairSample(KaloContext& rc, KaloContext& sc, float u1, float u2) {
    Vector w;
    if (map && u1 < kMapShare)
      w = map->sample(u1 / kMapShare, u2);
    else
      w = mixtureSample(n, u, v, map ? (u1 - kMapShare) / (1.0f - kMapShare) : u1, u2);
    dir = w;
    density = domeDensity(map, n, w);
    aimShadow(rc, sc, w, 1e18);
    point = rc.getHitPoint() + w * 1e18f;
    unshadowed = light.emittedRadiance(sc, w) * lightColorScaleForDensity(density);
    return 1;
  }
  void getSampleLight(KaloContext& sc, LightSample& s) override {
    const Color lit = unshadowed * sc.shadowTransmission;
    setLightSample(s, lit, unshadowed, point, dir, density);
  }
  // For a ray that left the scene: the density of its direction from the
  // context that spawned it. A dome has no area.
  void getDensities(KaloContext& rc, float& lightDensity, float& areaDensity) override {
    lightDensity = rc.parent ? light.sampleDensity(*rc.parent, rc.rayDir) : kDeltaDensity;
    areaDensity = 0.0f;
  }
};

// runLightLoop on a DomeLightSampler where the loop takes one sample at a
// core context and the dome is of this class without a texture (its
// radiance its colour alone): the same calls to the BRDF and the same
// arithmetic in the same order, with no sampler and no sample record in
// between, the frame about the normal built only where the sample reads
// it, and the shadow context written only where something reads it (a
// shadow ray that ends at the first surface reads none of it). Inline in
// illuminate, whose common case it is: the test and the loop lie together.
[[gnu::always_inline]] inline Color illuminateOnce(KaloDomeLight& light, ShadingContext& rc, BRDFSampler& brdf) {
  Color white(1.0f);
  const Color lm = brdf.getLightMult(white);
  if (lm.r + lm.g + lm.b < 1e-6f || !light.sampled) [[unlikely]]
    return Color(0.0f);
  const Vector n = rc.getFacingNormal();
  const bool shadows = lightShadowsOn(rc, light.castShadows);
  float u1, u2;
  ShadingContext& sc = *rc.newSampledLightContext(KaloDomeLight::kSeedId, u1, u2);
  Vector dir = mixtureSampleAbout(n, u1, u2);
  const float density = mixtureDensity(n, dir);
  constexpr double reach = 1e18;
  Color unshadowed = domeRadianceOf(light, sc) * lightColorScaleForDensity(density);
  Color through(1.0f);
  if (shadows) [[likely]] {
    through = rc.sampledLightShadow(sc, KaloDomeLight::kSeedId, n, dir, reach);
  } else if (MediumTransmittance* m = rc.getShadowMedium()) {
    through = m->transmittance(rc.hitPoint, dir, reach);
  }
  Color lit = unshadowed * through;
  Color sum(0.0f);
  sum += brdf.eval(rc, dir, lit, unshadowed, density, kEvalDiffuse | kEvalSpecular);
  brdf.multiplyLight(1.0f);
  sc.releaseContext();
  return sum * 1.0f;
}

}  // namespace

KaloDomeLight::KaloDomeLight() : lazy(std::make_unique<Lazy>()) {}
KaloDomeLight::~KaloDomeLight() = default;

void KaloDomeLight::textureChanged() {
  std::lock_guard<std::mutex> g(lazy->lock);
  lazy->map.reset();
  lazy->built.store(false, std::memory_order_release);
}

const KaloDomeLight::Map* KaloDomeLight::brightnessMap(const KaloContext& rc) {
  if (!texture) return nullptr;
  if (lazy->built.load(std::memory_order_acquire)) return lazy->map.get();
  std::lock_guard<std::mutex> g(lazy->lock);
  if (lazy->built.load(std::memory_order_relaxed)) return lazy->map.get();
  auto map = std::make_unique<Map>();
  const int W = Map::W, H = Map::H;
  map->weight.assign(std::size_t(W * H), 0.0f);
  // The texture is asked at a scratch copy of the context, its ray turned
  // to each direction: four directions per cell.
  KaloContext* c = const_cast<KaloContext&>(rc).newSameContext(0);
  double total = 0.0;
  for (int row = 0; row < H; row++)
    for (int col = 0; col < W; col++) {
      float sum = 0.0f;
      for (int k = 0; k < 4; k++) {
        const float z = 1.0f - 2.0f * (float(row) + 0.25f + 0.5f * float(k >> 1)) / float(H);
        const float r = std::sqrt(std::max(0.0f, 1.0f - z * z));
        float s, co;
        sinCosOfTurn((float(col) + 0.25f + 0.5f * float(k & 1)) / float(W), s, co);
        const Vector d(r * co, r * s, z);
        c->rayDir = d;
        c->rayDirDiff = d;
        const Color e = emittedRadiance(*c, d);
        const float lum = (e.r + e.g + e.b) / 3.0f;
        if (lum > 0.0f && std::isfinite(lum)) sum += lum;
      }
      map->weight[std::size_t(row * W + col)] = sum * 0.25f;
      total += double(sum) * 0.25;
    }
  c->releaseContext();
  if (total > 0.0 && std::isfinite(total)) {
    map->total = total;
    map->rowCdf.assign(std::size_t(H + 1), 0.0f);
    map->cellCdf.assign(std::size_t(H * (W + 1)), 0.0f);
    double acc = 0.0;
    for (int row = 0; row < H; row++) {
      double rowSum = 0.0;
      for (int col = 0; col < W; col++) rowSum += map->weight[std::size_t(row * W + col)];
      float* cdf = &map->cellCdf[std::size_t(row) * (W + 1)];
      double inRow = 0.0;
      for (int col = 0; col < W; col++) {
        inRow += map->weight[std::size_t(row * W + col)];
        cdf[col + 1] = rowSum > 0.0 ? float(inRow / rowSum) : float(col + 1) / float(W);
      }
      cdf[W] = 1.0f;
      acc += rowSum;
      map->rowCdf[std::size_t(row + 1)] = float(acc / total);
    }
    map->rowCdf[std::size_t(H)] = 1.0f;
    lazy->map = std::move(map);
  }
  lazy->built.store(true, std::memory_order_release);
  return lazy->map.get();
}

namespace {

// The loop of the dome's sampler (runLightLoop) for every other dome and
// point: out of line, so that illuminate holds the one-sample loop alone.
[[gnu::noinline]] Color illuminateBySampler(KaloDomeLight& light, KaloContext& rc, BRDFSampler& brdf) {
  DomeLightSampler sampler(light);
  return runLightLoop(sampler, rc, brdf, 0);
}

}  // namespace

Color KaloDomeLight::illuminate(KaloContext& rc, BRDFSampler& brdf, IrradSample*, int) {
  if (!texture && typeid(*this) == typeid(KaloDomeLight) && typeid(rc) == typeid(ShadingContext) &&
      domeSamplesAt(*this, rc) == 1) [[likely]]
    return illuminateOnce(*this, static_cast<ShadingContext&>(rc), brdf);
  return illuminateBySampler(*this, rc, brdf);
}

LightSampler* KaloDomeLight::newLightSampler(KaloContext&) { return sampled ? new DomeLightSampler(*this) : nullptr; }
void KaloDomeLight::releaseLightSampler(KaloContext&, LightSampler* s) { delete s; }

Color KaloDomeLight::emittedRadiance(const KaloContext& ray, const Vector&) { return domeRadianceOf(*this, ray); }

float mappedDomeDensity(KaloDomeLight& dome, const KaloContext& from, const Vector& dir) {
  return domeDensity(dome.brightnessMap(from), from.getFacingNormal(), dir);
}

float KaloDomeLight::sampleDensity(const KaloContext& from, const Vector& dir) {
  return domeDensityOf(*this, from, dir);
}

void KaloDomeLight::addRenderChannel(int id) { channelIds.push_back(id); }
int KaloDomeLight::getRenderChannelsCount() { return int(channelIds.size()); }
int KaloDomeLight::getRenderChannel(int i) {
  return i >= 0 && i < int(channelIds.size()) ? channelIds[std::size_t(i)] : -1;
}

}  // namespace KUtils
