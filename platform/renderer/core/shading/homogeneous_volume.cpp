#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kalo/brdf.h"
#include "kalo/context.h"
#include "kalo/flags.h"
#include "kalo/interface.h"
#include "kalo/lightlist.h"
#include "kalo/settings.h"
#include "kalo/units.h"
#include "kalo/volume.h"

namespace KUtils {

namespace {

// The medium's own random numbers, one stream per render thread (the
// segments a thread samples follow one another).
double uniform01() {
  thread_local std::uint64_t state = 0x9e3779b97f4a7c15ull;
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  z ^= z >> 31;
  return double(z >> 11) * (1.0 / 9007199254740992.0);
}

// A direction about w at the Henyey-Greenstein angle for asymmetry g (the
// density the phase function itself: its weight is 1).
Vector phaseDirection(const Vector& w, float g, double u1, double u2) {
  double c;
  if (std::fabs(g) < 1e-3f) {
    c = 1.0 - 2.0 * u1;
  } else {
    const double s = (1.0 - double(g) * g) / (1.0 - g + 2.0 * g * u1);
    c = (1.0 + double(g) * g - s * s) / (2.0 * g);
  }
  c = c < -1.0 ? -1.0 : (c > 1.0 ? 1.0 : c);
  const double sn = std::sqrt(1.0 - c * c), phi = 2.0 * 3.14159265358979323846 * u2;
  Vector a = std::fabs(w.x) > 0.9f ? Vector(0.0f, 1.0f, 0.0f) : Vector(1.0f, 0.0f, 0.0f);
  Vector u = normalize(cross(a, w));
  Vector v = cross(w, u);
  return normalize(u * float(sn * std::cos(phi)) + v * float(sn * std::sin(phi)) + w * float(c));
}

// Henyey-Greenstein in the lobes' units: 4 pi times the density per
// steradian of turning by the angle whose cosine is c.
float phaseValue(float g, float c) {
  const float base = 1.0f + g * g - 2.0f * g * c;
  if (base < 1e-6f) return 0.0f;
  return (1.0f - g * g) / (base * std::sqrt(base));
}

// The medium's scattering at a point of the walk, handed to the light loop
// as a BRDF: the phase function towards the walk's direction, no cosine.
// A light sample is weighed against the phase-sampled direction that could
// have met the same light (the power heuristic, densities in the core's
// units: the phase density is phaseValue / 2), as a walk ray that meets
// an emitter weighs itself against the light.
struct PhaseLobe final : BRDFSampler {
  float g = 0.0f;
  Color getDiffuseColor(Color& lightColor) override { return getLightMult(lightColor); }
  Color getLightMult(Color& lightColor) override {
    const Color r = lightColor;
    lightColor = Color(0.0f);
    return r;
  }
  Color eval(const KaloContext& rc, const Vector& direction, Color& lightColor, Color& secondLightColor,
             float lightProbability, int flags) override {
    Color r(0.0f);
    if (flags & kEvalDiffuse) {
      const float p = phaseValue(g, dot(direction, rc.rayDir));
      const float k = p * 0.25f * powerHeuristic(lightProbability, p * 0.5f);
      r = lightColor * k;
    }
    lightColor = Color(0.0f);
    secondLightColor = Color(0.0f);
    return r;
  }
  int getNumSamples(const KaloContext&, int) override { return 0; }
  Color getTransparency(const KaloContext&) override { return Color(0.0f); }
  KaloContext* getNewContext(const KaloContext&, int&, int) override { return nullptr; }
  float setupContext(const KaloContext&, KaloContext&, float, int) override { return 0.0f; }
};

// What the medium lets through along a shadow ray from a point of the walk:
// exp(-sigma_t w) up to the light or to the first surface on the way, where
// the medium ends (the light loop itself sees to what that surface stops).
struct WalkShadowMedium final : MediumTransmittance {
  const HomogeneousVolume* medium = nullptr;
  KaloContext* probe = nullptr;
  Color transmittance(const double from[3], const Vector& dir, double dist) override {
    for (int k = 0; k < 3; k++) probe->rayOrigin[k] = from[k];
    probe->rayDir = dir;
    probe->rayDirDiff = dir;
    probe->tmin = 0.0;
    probe->tmax = dist;
    KaloHitRecord hit{};
    if (probe->getInterface().findNearest(-1, &hit) && hit.dist < dist) dist = hit.dist;
    return medium->transmittance(dist);
  }
};

}  // namespace

namespace {

// The lights' direct light scattered at the point `at` of a walk going
// along `along`: a context placed there as on a hit that faces back along
// the walk, its lights sampled through the phase function.
Color lightAt(KaloContext& rc, const double at[3], const Vector& along, PhaseLobe& phase, const HomogeneousVolume& m) {
  KaloContext* point = rc.newSpawnContext(raykind::kSpawned, Color(1.0f), 0, along);
  if (!point) return Color(0.0f);
  KaloContext* probe = rc.newSpawnContext(raykind::kSpawned, Color(1.0f), 0, along);
  if (!probe) {
    point->releaseContext();
    return Color(0.0f);
  }
  point->volumes = nullptr;
  KaloHitRecord h{};
  h.dist = 0.0;
  for (int k = 0; k < 3; k++) h.point[k] = at[k];
  h.normal = -along;
  h.gnormal = -along;
  h.backSide = 0;
  h.geomId = -1;
  h.primId = -1;
  point->setRayResult(point->rayKind, &h, 0);
  point->rayDir = along;
  point->rayDirDiff = along;
  probe->skipTag = -1;
  probe->volumes = nullptr;
  WalkShadowMedium shadow;
  shadow.medium = &m;
  shadow.probe = probe;
  const Color c = evalMediumLight(*point, phase, &shadow);
  probe->releaseContext();
  point->releaseContext();
  return c;
}

}  // namespace

Color HomogeneousVolume::transmittance(double w) const {
  const Color t = sigmaA + sigmaS;
  return Color(float(std::exp(-double(t.r) * w)), float(std::exp(-double(t.g) * w)), float(std::exp(-double(t.b) * w)));
}

float HomogeneousVolume::getUnitTransmittance() {
  const Color t = transmittance(1.0);
  return std::fmax(t.r, std::fmax(t.g, t.b));
}

void HomogeneousVolume::sample(KaloContext& rc) {
  const double w = rc.hitState == 2 ? 1e18 : rc.hitDist;
  const Color T = transmittance(w);
  rc.result.color.makeZero();
  rc.result.transparency = T;
  rc.result.followingTransparency = T;
  rc.result.alphaTransparency = T;
  rc.result.alpha = Color(1.0f - T.r, 1.0f - T.g, 1.0f - T.b);
  if (rc.rayFlags & rayflags::kShadow) return;
  const Color st = sigmaA + sigmaS;
  if (!(sigmaS.maxComponent() > 0.0f)) return;
  // The light scattered into the segment, by a random walk through the
  // medium. At each step a channel is chosen by what each still carries
  // (channels that scatter nothing never), a distance on the current
  // segment is drawn from that channel's extinction (truncated to the
  // segment), and every channel weighs it by the mixture of all channels'
  // densities: each channel converges, however far apart their
  // coefficients. At the point the lights are sampled through the phase
  // function (their shadow rays dimmed by the medium); then a
  // phase-sampled direction is traced to the surface it meets, whose light,
  // through the medium, is taken, and the walk goes on from a scattering
  // point on that new segment. The walk stays at one ray depth: dense
  // media scatter hundreds of times.
  //
  // A segment that meets no surface is open: nothing encloses the medium
  // there, and a medium that absorbs nothing would walk on for ever,
  // however little light is left to find (every step traced, every light
  // sampled). Scattering on open segments counts against the path's depth,
  // as every bounce of a path does: at most the depth the renderer has
  // left for this ray (at least one, the single scattering), then the walk
  // ends. Walks inside an enclosing surface are not bounded so, and keep
  // all their light.
  const float sc[3] = {sigmaS.r, sigmaS.g, sigmaS.b}, tc[3] = {st.r, st.g, st.b};
  double throughput[3] = {1.0, 1.0, 1.0};
  double sum[3] = {0.0, 0.0, 0.0};
  double segment = w;
  double at[3] = {rc.rayOrigin[0], rc.rayOrigin[1], rc.rayOrigin[2]};
  Vector along = rc.rayDir;
  const bool lit = kl_getLight(rc, 0) != nullptr;
  PhaseLobe phase;
  phase.g = g;
  int openLeft = std::max(1, rc.getSettings().maxRayDepth - rc.rayDepth);
  for (int step = 0; step < 1000000; step++) {
    if (!(segment < 1e18) && openLeft-- <= 0) break;
    // The chance of each channel, and the density of the truncated
    // exponential of each on this segment.
    double choice[3], total = 0.0;
    for (int c = 0; c < 3; c++) {
      choice[c] = sc[c] > 0.0f ? throughput[c] : 0.0;
      total += choice[c];
    }
    if (!(total > 0.0)) break;
    const double pick = uniform01() * total;
    int hero = 0;
    for (double acc = choice[0]; hero < 2 && !(pick < acc); acc += choice[++hero]) {
    }
    while (choice[hero] <= 0.0) hero = (hero + 1) % 3;
    const double sh = tc[hero];
    double s;
    const double u = uniform01();
    if (sh * segment > 1e-9)
      s = -std::log1p(-u * -std::expm1(-sh * segment)) / sh;
    else
      s = u * segment;
    if (!(s >= 0.0) || !(s <= segment) || !(s < 1e17)) break;
    double density = 0.0;
    for (int c = 0; c < 3; c++) {
      if (!(choice[c] > 0.0)) continue;
      const double sig = tc[c];
      const double dc = sig * segment > 1e-9 ? sig * std::exp(-sig * s) / -std::expm1(-sig * segment) : 1.0 / segment;
      density += choice[c] / total * dc;
    }
    if (!(density > 0.0)) break;
    double largest = 0.0;
    for (int c = 0; c < 3; c++) {
      throughput[c] *= double(sc[c]) * std::exp(-double(tc[c]) * s) / density;
      largest = std::fmax(largest, throughput[c]);
    }
    // What is left carries less than 1e-4 of the light: the walk ends
    // there (a little light is lost, none is ever made).
    if (largest < 1e-4 || !std::isfinite(largest)) break;
    for (int k = 0; k < 3; k++) at[k] += double(along[k]) * s;
    if (lit) {
      const Color direct = lightAt(rc, at, along, phase, *this);
      const float d[3] = {direct.r, direct.g, direct.b};
      for (int k = 0; k < 3; k++) sum[k] += throughput[k] * double(d[k]);
    }
    const Vector next = phaseDirection(along, g, uniform01(), uniform01());
    const float cosTurn = dot(next, along);
    along = next;
    KaloContext* c = rc.newSpawnContext(raykind::kSpawned, Color(1.0f), 0, along);
    if (!c) break;
    // It starts inside the medium, on no surface, and the medium is this
    // walk's: the ray itself sees the surfaces only.
    c->skipTag = -1;
    c->volumes = nullptr;
    for (int k = 0; k < 3; k++) c->rayOrigin[k] = at[k];
    c->rayDir = along;
    c->rayDirDiff = along;
    c->tmin = 0.0;
    c->tmax = 1e18;
    // An emitter the ray meets weighs itself against the lights' samples
    // at the density of the phase function; with no lights to sample it
    // counts whole.
    c->sampleWeight = lit ? phaseValue(g, cosTurn) * 0.5f : kDeltaDensity;
    c->getInterface().traceAndShade();
    const Color L = c->result.color;
    segment = c->hitState == 2 ? 1e18 : c->hitDist;
    c->releaseContext();
    const Color Tn = transmittance(segment);
    const float tn[3] = {Tn.r, Tn.g, Tn.b}, l[3] = {L.r, L.g, L.b};
    for (int k = 0; k < 3; k++) sum[k] += throughput[k] * double(tn[k]) * double(l[k]);
  }
  rc.result.color = Color(float(std::fmax(0.0, sum[0])), float(std::fmax(0.0, sum[1])), float(std::fmax(0.0, sum[2])));
}

}  // namespace KUtils
