#include <cmath>
#include <cstdint>

#include "kalo/context.h"
#include "kalo/flags.h"
#include "kalo/interface.h"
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
  const double mean = (double(st.r) + st.g + st.b) / 3.0;
  if (!(sigmaS.maxComponent() > 0.0f) || !(mean > 0.0)) return;
  // The light scattered into the segment, by a random walk through the
  // medium: at each step a distance on the current segment (density
  // mean * exp(-mean s) / (1 - e), e = exp(-mean w), each channel weighing it
  // by its own coefficients) and a phase-sampled direction, from where the
  // next segment is traced to the surface it meets. That surface's light,
  // through the medium, is taken at each step; the walk goes on from a
  // scattering point on the new segment. The walk stays at one ray depth:
  // dense media scatter hundreds of times.
  const float sc[3] = {sigmaS.r, sigmaS.g, sigmaS.b}, tc[3] = {st.r, st.g, st.b};
  double throughput[3] = {1.0, 1.0, 1.0};
  double sum[3] = {0.0, 0.0, 0.0};
  double segment = w;
  double at[3] = {rc.rayOrigin[0], rc.rayOrigin[1], rc.rayOrigin[2]};
  Vector along = rc.rayDir;
  for (int step = 0; step < 1000000; step++) {
    const double e = std::exp(-mean * segment);
    const double s = -std::log1p(-uniform01() * (1.0 - e)) / mean;
    if (!(s >= 0.0) || !(s <= segment)) break;
    const double density = mean * std::exp(-mean * s) / (1.0 - e);
    double largest = 0.0;
    for (int c = 0; c < 3; c++) {
      throughput[c] *= double(sc[c]) * std::exp(-double(tc[c]) * s) / density;
      largest = std::fmax(largest, throughput[c]);
    }
    // What is left carries less than 1e-4 of the light: the walk ends
    // there (a little light is lost, none is ever made).
    if (largest < 1e-4) break;
    for (int k = 0; k < 3; k++) at[k] += double(along[k]) * s;
    along = phaseDirection(along, g, uniform01(), uniform01());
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
    // The medium samples no lights: what its ray meets counts whole.
    c->sampleWeight = kDeltaDensity;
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
