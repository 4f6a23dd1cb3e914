#include "carpaint/flakesbsdf.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "carpaint/flakemap.h"
#include "carpaint/glossybsdf.h"
#include "kalo/channelsink.h"
#include "kalo/flags.h"
#include "kalo/fragment.h"
#include "kalo/helpers.h"
#include "kalo/interface.h"
#include "kalo/settings.h"
#include "kalo/units.h"
#include "kbitmaps/bmpfloatbuf.h"
#include "kutils/minmax.h"

namespace KUtils {

namespace {

constexpr int kFlakeSamplerId = 8860193;
// Below this std::exp is +0: e^-746 is less than half the smallest
// subnormal double.
constexpr double kExpIsZero = -746.0;

float clamp01(float v) { return minOf(1.0f, maxOf(0.0f, v)); }

void writeChannelIndex(RenderChannelSink& sink, int index, const Color& c, float alpha) {
  Fragment* f = sink.fragment();
  if (!f) return;
  float v[4] = {c.r, c.g, c.b, alpha};
  f->setValueByIndex(index, v);
}

// exp(-tan^2 / b) / (2 b cos^3 |V.H|) with cos^2 = t / d (t = (H.n)^2,
// d = |H|^2) and |V.H| taken for the unit half vector.
// tangent2: t - d, the squared part of H across the flake's normal, which
// the caller takes from a cross product: t - d in float cancels to a few
// ulps of either, positive as often as not, and at grazing views over a
// flake of roughness 1e-6 their quotient by t b overflows the exponential.
float flakeDensity(float t, float d, double tangent2, float vh, float b) {
  const double e = -tangent2 / (double(t) * b);
  // Far out in the tail the exponential is +0, and so is the density
  // whatever the denominator: no need to find either.
  if (e < kExpIsZero) return 0.0f;
  const float denom = 2.0f * b * t * std::sqrt(t) * std::fabs(vh) / (d * d);
  if (!(denom > 0.0f)) return 0.0f;
  return float(std::exp(e) / double(denom));
}

// Four lanes of valueAt at once: flake normals (nx, ny, nz) with co = -V.nf,
// each lane at its own direction L with half vector H = L - V, d = |H|^2 and
// vh = V.H. Every lane goes through the same IEEE operations in the same
// order as valueAt and flakeDensity, so a lane's answer is theirs to the bit;
// only the exponential is left to the caller, for the lanes that need it.
// Returns the mask of those lanes (bit k for lane k); the others are +0.
struct LobeLanes {
  __m128 nx, ny, nz, co;
  __m128 lx, ly, lz;
  __m128 hx, hy, hz, d, vh;
};

[[gnu::always_inline]] inline int lobeLanes(const LobeLanes& in, float b, double* e, float* den) {
  const __m128 eps = _mm_set1_ps(1e-6f);
  const __m128 ci =
      _mm_add_ps(_mm_add_ps(_mm_mul_ps(in.lx, in.nx), _mm_mul_ps(in.ly, in.ny)), _mm_mul_ps(in.lz, in.nz));
  // maxOf(ci, co) < 1e-6 is both below it for numbers; a lane holding a NaN
  // has a NaN denominator and dies there, as valueAt's does.
  __m128 dead = _mm_and_ps(_mm_cmplt_ps(ci, eps), _mm_cmplt_ps(in.co, eps));
  const __m128 s = _mm_add_ps(ci, in.co);
  dead = _mm_or_ps(dead, _mm_cmplt_ps(s, eps));
  const __m128 t = _mm_mul_ps(s, s);
  dead = _mm_or_ps(dead, _mm_cmpgt_ps(_mm_mul_ps(eps, in.d), t));
  const __m128 denom =
      _mm_div_ps(_mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_set1_ps(2.0f), _mm_set1_ps(b)), t), _mm_sqrt_ps(t)),
                            _mm_andnot_ps(_mm_set1_ps(-0.0f), in.vh)),
                 _mm_mul_ps(in.d, in.d));
  dead = _mm_or_ps(dead, _mm_cmpngt_ps(denom, _mm_setzero_ps()));
  _mm_storeu_ps(den, denom);
  // The cross product H x nf and the exponent in double, two lanes at a time.
  const __m128d bd = _mm_set1_pd(double(b)), sign = _mm_set1_pd(-0.0), zero = _mm_set1_pd(kExpIsZero);
  int deadE = 0;
  for (int half = 0; half < 2; half++) {
    const auto lanes = [half](__m128 v) { return _mm_cvtps_pd(half ? _mm_movehl_ps(v, v) : v); };
    const __m128d x = lanes(in.nx), y = lanes(in.ny), z = lanes(in.nz);
    const __m128d hx = lanes(in.hx), hy = lanes(in.hy), hz = lanes(in.hz);
    const __m128d cx = _mm_sub_pd(_mm_mul_pd(hy, z), _mm_mul_pd(hz, y));
    const __m128d cy = _mm_sub_pd(_mm_mul_pd(hz, x), _mm_mul_pd(hx, z));
    const __m128d cz = _mm_sub_pd(_mm_mul_pd(hx, y), _mm_mul_pd(hy, x));
    const __m128d tangent2 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(cx, cx), _mm_mul_pd(cy, cy)), _mm_mul_pd(cz, cz));
    const __m128d ex = _mm_div_pd(_mm_xor_pd(tangent2, sign), _mm_mul_pd(lanes(t), bd));
    _mm_storeu_pd(e + 2 * half, ex);
    deadE |= _mm_movemask_pd(_mm_cmplt_pd(ex, zero)) << (2 * half);
  }
  return ~(_mm_movemask_ps(dead) | deadE) & 0xF;
}

// The lanes' values: exp(e) / den in double, rounded to float, where live.
[[gnu::always_inline]] inline void lobeValues(int live, const double* e, const float* den, float* out) {
  for (int k = 0; k < 4; k++) out[k] = (live >> k & 1) ? float(std::exp(e[k]) / double(den[k])) : 0.0f;
}

}  // namespace

Color FlakesBSDF::getDiffuseColor(Color& lightMult) {
  lightMult *= transparency;
  return Color(0.0f);
}

Color FlakesBSDF::getLightMult(Color& lightMult) {
  const Color r = colorSum * lightMult;
  lightMult *= transparency;
  return r;
}

// Flake normal nf's lobe at L seen along V, with co = -V.nf and the half
// vector H = L - V, its squared length d and V.H found by the caller: the
// same for every flake at one direction, so eval finds them once.
float FlakesBSDF::valueAt(const Vector& nf, const Vector& L, float co, const Vector& H, float d, float vh) const {
  const float b = roughness;
  const float ci = dot(L, nf);
  const float m = maxOf(ci, co);
  if (m < 1e-6f || ci + co < 1e-6f) return 0.0f;
  const float t = (ci + co) * (ci + co);
  if (1e-6f * d > t) return 0.0f;
  const double cx = double(H.y) * nf.z - double(H.z) * nf.y, cy = double(H.z) * nf.x - double(H.x) * nf.z,
               cz = double(H.x) * nf.y - double(H.y) * nf.x;
  return flakeDensity(t, d, cx * cx + cy * cy + cz * cz, vh, b);
}

float FlakesBSDF::flakeValue(int i, const Vector& L, const Vector& V) const {
  if (std::fabs(roughness) < 1e-6f) return kDeltaDensity;
  const Vector& nf = normal[i];
  const Vector H = L - V;
  return valueAt(nf, L, -dot(V, nf), H, H.lengthSqr(), dot(V, H));
}

Vector FlakesBSDF::sampleFlake(int i, float u, float uphi, const Vector& V, float& density) const {
  const Vector& nf = normal[i];
  const Vector t1 = isotropicTangent(nf);
  const Vector t2 = cross(nf, t1);
  const float phi = kTwoPi * uphi;
  const float b = roughness;
  const float e = maxOf(0.0f, -std::log(1.0f - u)) * b;
  const float cos2 = 1.0f / (1.0f + e);
  // sin^2 as tan^2 cos^2: 1 - cos^2 in float keeps a few steps of 6e-8 of
  // a lobe of roughness 1e-6, and draws it too wide.
  const float cosH = std::sqrt(cos2), sinH = std::sqrt(e < 1.0f ? e * cos2 : 1.0f - cos2);
  const Vector H = safeNormalize(t1 * (sinH * std::cos(phi)) + t2 * (sinH * std::sin(phi)) + nf * cosH);
  const float vh = dot(V, H);
  const Vector R = V - H * (2.0f * vh);
  const float s = b * cos2 * cosH * std::fabs(vh);
  // A half vector facing away from the viewer reflects nothing.
  density = !(vh < 0.0f) ? 0.0f : s < 1e-6f ? kDeltaDensity : (1.0f - u) / (2.0f * s);
  return R;
}

float FlakesBSDF::samplingDensity(int i, const Vector& L, const Vector& V, const Vector& g) const {
  return samplingDensity(i, L, V, g, flakeValue(i, L, V));
}

float FlakesBSDF::samplingDensity(int i, const Vector& L, const Vector& V, const Vector& g, float direct) const {
  const float d = dot(L, g);
  if (!(d > 0.0f)) return direct;
  const Vector twin = L - g * (2.0f * d);
  return dot(twin, g) < 0.0f ? direct + flakeValue(i, twin, V) : direct;
}

void FlakesBSDF::addFlakeLight(int i, float v, float density, float p, const Color& lightColor, Color& result) const {
  const float q = weight[i] * density / totalWeight;
  const float w = v * (p * p / (q * q + p * p)) * 0.5f;
  result += lightColor * color[i] * w;
}

Color FlakesBSDF::eval(const KaloContext& rc, const Vector& L, Color& lightColor, Color& secondLightColor, float p,
                       int flags) {
  Color result(0.0f);
  // Light from below the geometric surface reaches no flake: setupContext
  // folds every draw above it.
  const Vector g = rc.backSide ? -rc.gnormal : rc.gnormal;
  if (dot(L, g) > 0.0f && (flags & 2) && !(rc.rayFlags & rayflags::kNoTraceReflect) && totalWeight > 0.0f) {
    const Vector& V = rc.rayDir;
    if (std::fabs(roughness) < 1e-6f) {
      for (int i = 0; i < flakeCount; i++)
        addFlakeLight(i, kDeltaDensity, samplingDensity(i, L, V, g, kDeltaDensity), p, lightColor, result);
    } else {
      // What every flake's lobe reads of L and of its mirror image below g
      // (the fold's second way there), found once for all of them.
      const Vector H = L - V;
      const float d = H.lengthSqr(), vh = dot(V, H);
      const Vector twin = L - g * (2.0f * dot(L, g));
      const bool folds = dot(twin, g) < 0.0f;
      const Vector Ht = twin - V;
      const float dt = Ht.lengthSqr(), vht = dot(V, Ht);
      // Four flakes a step: their lobes at L, then at its twin where the
      // flake is lit at L, then each one's share of the light, lane by lane
      // as addFlakeLight finds it; the light is summed in the flakes' order.
      const int n = std::clamp(flakeCount, 0, int(kMaxFlakes));
      alignas(16) float nx[kMaxFlakes], ny[kMaxFlakes], nz[kMaxFlakes], co[kMaxFlakes];
      alignas(16) float value[kMaxFlakes], share[kMaxFlakes];
      const int padded = n <= 4 ? 4 : (n + 3) & ~3;
      for (int i = 0; i < n; i++) {
        nx[i] = normal[i].x;
        ny[i] = normal[i].y;
        nz[i] = normal[i].z;
        co[i] = -dot(V, normal[i]);
      }
      // Lanes past the last flake face nothing and die.
      for (int i = n; i < padded; i++) nx[i] = ny[i] = nz[i] = co[i] = 0.0f;
      LobeLanes at{}, below{};
      at.lx = _mm_set1_ps(L.x), at.ly = _mm_set1_ps(L.y), at.lz = _mm_set1_ps(L.z);
      at.hx = _mm_set1_ps(H.x), at.hy = _mm_set1_ps(H.y), at.hz = _mm_set1_ps(H.z);
      at.d = _mm_set1_ps(d), at.vh = _mm_set1_ps(vh);
      below.lx = _mm_set1_ps(twin.x), below.ly = _mm_set1_ps(twin.y), below.lz = _mm_set1_ps(twin.z);
      below.hx = _mm_set1_ps(Ht.x), below.hy = _mm_set1_ps(Ht.y), below.hz = _mm_set1_ps(Ht.z);
      below.d = _mm_set1_ps(dt), below.vh = _mm_set1_ps(vht);
      const float b = roughness;
      const __m128 pp = _mm_set1_ps(p * p), total = _mm_set1_ps(totalWeight), zero = _mm_setzero_ps();
      std::uint64_t lit = 0;
      // Flakes i..i+3 lit by v, weighed against the density their reflection
      // rays have here (v + +0 is v where the light does not fold).
      const auto shares = [&](int i, __m128 v, __m128 twinValue) {
        lit |= std::uint64_t(_mm_movemask_ps(_mm_cmpgt_ps(v, zero))) << i;
        const __m128 density = _mm_add_ps(v, twinValue);
        const __m128 q = _mm_div_ps(_mm_mul_ps(_mm_loadu_ps(weight + i), density), total);
        const __m128 w = _mm_mul_ps(_mm_mul_ps(v, _mm_div_ps(pp, _mm_add_ps(_mm_mul_ps(q, q), pp))), _mm_set1_ps(0.5f));
        _mm_store_ps(share + i, w);
      };
      if (n <= 2) {
        // Most footprints hold one or two flakes: one step takes them at L
        // (lanes 0 and 1) and at its twin (lanes 2 and 3).
        LobeLanes both;
        both.nx = _mm_movelh_ps(_mm_load_ps(nx), _mm_load_ps(nx));
        both.ny = _mm_movelh_ps(_mm_load_ps(ny), _mm_load_ps(ny));
        both.nz = _mm_movelh_ps(_mm_load_ps(nz), _mm_load_ps(nz));
        both.co = _mm_movelh_ps(_mm_load_ps(co), _mm_load_ps(co));
        both.lx = _mm_movelh_ps(at.lx, below.lx), both.ly = _mm_movelh_ps(at.ly, below.ly);
        both.lz = _mm_movelh_ps(at.lz, below.lz);
        both.hx = _mm_movelh_ps(at.hx, below.hx), both.hy = _mm_movelh_ps(at.hy, below.hy);
        both.hz = _mm_movelh_ps(at.hz, below.hz);
        both.d = _mm_movelh_ps(at.d, below.d), both.vh = _mm_movelh_ps(at.vh, below.vh);
        alignas(16) double e[4];
        alignas(16) float den[4], values[4];
        const int live = lobeLanes(both, b, e, den);
        const int liveAt = live & 3, liveBelow = folds ? live >> 2 & liveAt : 0;
        lobeValues(liveAt | liveBelow << 2, e, den, values);
        const __m128 all = _mm_load_ps(values);
        shares(0, _mm_movelh_ps(all, zero), _mm_movehl_ps(zero, all));
      } else {
        for (int i = 0; i < padded; i += 4) {
          at.nx = below.nx = _mm_load_ps(nx + i);
          at.ny = below.ny = _mm_load_ps(ny + i);
          at.nz = below.nz = _mm_load_ps(nz + i);
          at.co = below.co = _mm_load_ps(co + i);
          // Both ways at once, so that neither waits on the other's
          // divisions; the twin of a flake found unlit at L is never used.
          alignas(16) double e[8];
          alignas(16) float den[8], twinValue[4];
          const int liveAt = lobeLanes(at, b, e, den);
          const int liveBelow = folds ? lobeLanes(below, b, e + 4, den + 4) & liveAt : 0;
          lobeValues(liveAt, e, den, value + i);
          lobeValues(liveBelow, e + 4, den + 4, twinValue);
          shares(i, _mm_load_ps(value + i), _mm_load_ps(twinValue));
        }
      }
      for (int i = 0; i < n; i++)
        if (lit >> i & 1) result += lightColor * color[i] * share[i];
    }
  }
  if (coverageNormalised) {
    lightColor.makeZero();
    secondLightColor.makeZero();
  } else {
    lightColor *= transparency;
    secondLightColor *= transparency;
  }
  lightAccumulator = result;
  return result;
}

void FlakesBSDF::lightFinished(int flag) {
  lightTotal = lightAccumulator;
  lightAccumulator.makeZero();
  if (flag && context && context->channels && channelList)
    for (int i = 0; i < channelList->count(); i++)
      writeChannelIndex(*context->channels, (*channelList)[i], lightTotal, 0.0f);
}

void FlakesBSDF::traceForward(KaloContext& rc, int doDiffuse) {
  BRDFSampler::traceForward(rc, doDiffuse);
  if (rc.channels && channelList) {
    const Color& t = rc.result.transparency;
    const float alpha = 1.0f - (t.r + t.g + t.b) / 3.0f;
    for (int i = 0; i < channelList->count(); i++)
      writeChannelIndex(*rc.channels, (*channelList)[i], rc.result.color, alpha);
  }
}

Color FlakesBSDF::getTransparency(const KaloContext&) { return coverageNormalised ? Color(0.0f) : transparency; }

KaloContext* FlakesBSDF::getNewContext(const KaloContext& rc, int& samplerId, int doDiffuse) {
  if (doDiffuse == 2 || flakeCount == 0 || traceReflections != 1) return nullptr;
  const Color& w = rc.pathWeight;
  if (cutoff >= (flakeColor.r * w.r + flakeColor.g * w.g + flakeColor.b * w.b) * 0.33333334f) return nullptr;
  std::uint32_t f = rayflags::kRefill | rayflags::kSampled | rayflags::kReflect;
  if (rc.diffuseDepth > 0) f |= rayflags::kGI;
  if (!rc.getSettings().secondaryReflections) f |= rayflags::kNoTraceReflect;
  KaloContext* nc = const_cast<KaloContext&>(rc).newSpawnContext(raykind::kSpawned, flakeColor, f, rc.normal);
  if (!nc) return nullptr;
  nc->tmin = 0.0;
  nc->tmax = 1e18;
  for (int i = 0; i < 3; i++) nc->rayOrigin[i] = rc.hitPoint[i];
  nc->samplerId = kFlakeSamplerId;
  samplerId = kFlakeSamplerId;
  return nc;
}

float FlakesBSDF::setupContext(const KaloContext& rc, KaloContext& nc, float x, int) {
  if (flakeCount == 0 || !(totalWeight > 0.0f)) return 0.0f;
  // Every flake's share at once; the scan then adds them up in order.
  const int n = std::clamp(flakeCount, 0, int(kMaxFlakes));
  alignas(16) float share[kMaxFlakes];
  const __m128 total = _mm_set1_ps(totalWeight);
  for (int i = 0; i < n; i += 4) _mm_store_ps(share + i, _mm_div_ps(_mm_loadu_ps(weight + i), total));
  int chosen = -1;
  float F = 0.0f, pi = 0.0f;
  for (int i = 0; i < n; i++) {
    const float p = share[i];
    if (F <= x && x < F + p) {
      chosen = i;
      pi = p;
      break;
    }
    F += p;
  }
  if (chosen < 0) return 0.0f;
  float u = (x - F) / pi;
  if (u >= 1.0f) u -= 1.0f;
  const Vector& V = rc.rayDir;
  float density = 0.0f;
  Vector R = sampleFlake(chosen, u, getDMCParam(nc, 1), V, density);
  if (!(density > 0.0f)) return 0.0f;
  const Vector g = rc.backSide ? -rc.gnormal : rc.gnormal;
  const double below = double(R.x) * g.x + double(R.y) * g.y + double(R.z) * g.z;
  if (below < 0.0) R = R - g * float(2.0 * below);
  if (!(dot(R, g) > 0.0f)) return 0.0f;
  // The fold reaches a direction above both straight and from its mirror
  // image below: the ray carries the flake's value there over the density
  // of both ways, or the folded draws would add light the lobe never sends.
  // Near grazing the sampler's own density overflows to the delta mark
  // although the lobe is finite; a finite lobe's rays keep its finite
  // density, which eval's light weighs against, or both would count them.
  float weightOfRay = 1.0f;
  if (std::fabs(roughness) >= 1e-6f) {
    // flakeValue at R and at its twin below g (samplingDensity's second way
    // there) in two lanes of one step.
    const Vector& nf = normal[chosen];
    const float co = -dot(V, nf);
    const Vector H = R - V;
    const Vector twin = R - g * (2.0f * dot(R, g));
    const Vector Ht = twin - V;
    LobeLanes lanes;
    lanes.nx = _mm_setr_ps(nf.x, nf.x, 0.0f, 0.0f);
    lanes.ny = _mm_setr_ps(nf.y, nf.y, 0.0f, 0.0f);
    lanes.nz = _mm_setr_ps(nf.z, nf.z, 0.0f, 0.0f);
    lanes.co = _mm_setr_ps(co, co, 0.0f, 0.0f);
    lanes.lx = _mm_setr_ps(R.x, twin.x, 0.0f, 0.0f);
    lanes.ly = _mm_setr_ps(R.y, twin.y, 0.0f, 0.0f);
    lanes.lz = _mm_setr_ps(R.z, twin.z, 0.0f, 0.0f);
    lanes.hx = _mm_setr_ps(H.x, Ht.x, 0.0f, 0.0f);
    lanes.hy = _mm_setr_ps(H.y, Ht.y, 0.0f, 0.0f);
    lanes.hz = _mm_setr_ps(H.z, Ht.z, 0.0f, 0.0f);
    lanes.d = _mm_setr_ps(H.lengthSqr(), Ht.lengthSqr(), 0.0f, 0.0f);
    lanes.vh = _mm_setr_ps(dot(V, H), dot(V, Ht), 0.0f, 0.0f);
    alignas(16) double e[4];
    alignas(16) float den[4], values[4];
    const bool folds = dot(twin, g) < 0.0f;
    lobeValues(lobeLanes(lanes, roughness, e, den) & (folds ? 3 : 1), e, den, values);
    const float value = values[0];
    if (!(value > 0.0f)) return 0.0f;
    density = folds ? value + values[1] : value;
    if (!(density > 0.0f)) return 0.0f;
    weightOfRay = value / density;
  }
  nc.rayWeight = color[chosen] * (weightOfRay / pi);
  nc.sampleWeight = pi * density;
  setReflectDerivs(rc, nc, R, 0, 1e18);
  nc.rayDir = R;
  nc.rayDirDiff = R;
  return 1.0f;
}

RenderChannelsInfo* FlakesBSDF::getRenderChannels() { return getReflectRefractChannels(); }

BRDFSampler* FlakesBSDF::chooseRandomSubBRDF(float&, float& pdf, Color& w, int) {
  pdf = 1.0f;
  w = Color(1.0f);
  return this;
}

BRDFSampler* FlakesBSDF::getBRDF(BSDFSide side) {
  if (!doubleSided) return side ? nullptr : static_cast<BRDFSampler*>(this);
  if (side == 0) return setupSide == 0 ? static_cast<BRDFSampler*>(this) : nullptr;
  return setupSide != 0 ? static_cast<BRDFSampler*>(this) : nullptr;
}

void fillFlakes(FlakesBSDF& f, KaloContext& ctx, const FlakeFillParams& p, const FlakesMap* map) {
  f.coverageNormalised = p.coverageNormalised;
  f.lightAccumulator.makeZero();
  f.lightTotal.makeZero();
  f.channelList = p.channelList;
  f.context = &ctx;
  f.setupSide = ctx.backSide;
  f.doubleSided = p.doubleSided;
  f.cutoff = p.cutoff;
  f.flakeColor = p.flakeColor;
  f.colorSum.makeZero();
  f.traceReflections = p.traceReflections;
  f.flakeCount = 0;
  f.totalWeight = 0.0f;
  f.roughness = maxOf((1.0f - p.glossiness) * (1.0f - p.glossiness), 1e-6f);
  f.samples = ctx.rayClass == 3 || (ctx.rayFlags & rayflags::kWeightRecord) ? 0 : p.subdivs * p.subdivs;
  if (p.blackPoint) {
    f.transparency.makeZero();
    return;
  }
  if (!map || !map->hasMaps() || map->cellsPerSide() <= 0) {
    f.transparency = Color(1.0f);
    return;
  }
  const float s = 1.0f / (float(map->cellsPerSide()) * p.flakeScale);
  const float sf = ctx.isFilteringRequired() ? s : 0.0f;
  const TexUV uv{p.u * s, p.v * s};
  const TexUV duv{p.du * sf, p.dv * sf};
  float coverage = 0.0f;
  struct Found {
    float w;
    int k;
    Vector o;
  } found[FlakesBSDF::kMaxFlakes];
  int n = 0;
  AColor c;
  if (map->isFiltered()) {
    AColor looked[FlakesMap::kOrientations / 4 + 1];
    const int masks = map->orientationChannels() / 4;
    map->lookupFiltered(looked, uv, duv);
    // The orientations present, four channels a compare, in their order.
    const __m128 present = _mm_set1_ps(1e-6f);
    for (int i = 0; i < masks; i++) {
      alignas(16) float ch[4] = {looked[i].r, looked[i].g, looked[i].b, looked[i].a};
      for (int bits = _mm_movemask_ps(_mm_cmpgt_ps(_mm_load_ps(ch), present)); bits; bits &= bits - 1) {
        const int j = __builtin_ctz(unsigned(bits)), k = 4 * i + j;
        found[n++] = {ch[j], k, map->orientationNormal(k)};
      }
    }
    coverage = looked[masks].r;
  } else {
    map->map(0)->getIsotropicColor(c, uv, duv, 1);
    if (c.a > 1e-6f) found[n++] = {c.a, 0, Vector((c.r - 0.5f) * 2.0f, (c.g - 0.5f) * 2.0f, c.b)};
    coverage = c.a;
  }
  const Vector& N = ctx.normal;
  float total = 0.0f;
  for (int i = 0; i < n; i++) total += found[i].w;
  // The share of the footprint the flakes cover; never below the sum of the
  // orientation shares, which 8-bit levels filtered apart can round above it.
  const float norm = maxOf(coverage, total);
  Color sum(0.0f);
  for (int i = 0; i < n; i++) {
    const Vector& o = found[i].o;
    f.orientationIndex[i] = found[i].k;
    f.weight[i] = found[i].w;
    f.normal[i] = safeNormalize(N + (p.frameT * o.x + p.frameB * o.y + p.frameF * (o.z - 1.0f)) * p.orientation);
    f.color[i] = p.coverageNormalised ? p.flakeColor * (found[i].w / norm) : p.flakeColor * found[i].w;
    sum += f.color[i];
  }
  f.flakeCount = n;
  f.totalWeight = total;
  f.colorSum = Color(clamp01(sum.r), clamp01(sum.g), clamp01(sum.b));
  const float t = maxOf(0.0f, 1.0f - coverage);
  f.transparency = Color(t);
}

}  // namespace KUtils
