/*
 * Evaluates and samples the measured surface at one shading point. Lights go through eval, which
 * reads the data in the local frame, adds the coat highlight and weights the sum against the
 * sampling density. traceForward continues a ray unshaded, takes a diffuse shortcut, or leaves the
 * sampling to the base class and then adds the coat's mirror ray. setupContext gives a sampled ray
 * its direction, density and weight. Densities are relative to a uniform hemisphere, which counts
 * as 1; eval and setupContext must agree on this or the weighting no longer balances.
 */
#include "scannedbsdf.h"

#include <algorithm>
#include <cmath>

#include "kalo/channelsink.h"
#include "kalo/flags.h"
#include "kalo/helpers.h"
#include "kalo/interface.h"
#include "kalo/lights.h"
#include "kalo/settings.h"

namespace KUtils {
namespace KaloScannedMtl {

using MatScanned::DataHolder;
using MatScanned::ScannedRenderSettings;

Color applyColorCorrection(const ScannedRenderSettings& st, Color c) {
  const float s = st.saturation;
  // Scales the distance of each channel from the mean: at saturation 0.5, (0.9, 0.3, 0.3) has mean
  // 0.5 and becomes (0.7, 0.4, 0.4). Above 1 the channels spread and can fall below zero, so they
  // are clamped before pow, which gives NaN for a negative base with a fractional exponent.
  if (s <= 0.999f || s >= 1.001f) {
    const float m = (c.r + c.g + c.b) / 3.0f * (1.0f - s);
    c = Color(c.r * s + m, c.g * s + m, c.b * s + m);
    c = Color(std::max(c.r, 0.0f), std::max(c.g, 0.0f), std::max(c.b, 0.0f));
  }
  const float p = st.colorPower;
  if (p <= 0.999f || p >= 1.001f) c = Color(std::pow(c.r, p), std::pow(c.g, p), std::pow(c.b, p));
  c = c * st.filterColor;
  return Color(std::max(c.r, 0.0f), std::max(c.g, 0.0f), std::max(c.b, 0.0f));
}

float coatLobe(const Vector& a, const Vector& b, float k) {
  const float c = dot(a, b);
  if (c < 0.0f) return 0.0f;
  // x is the squared sine times k squared. The peak t * t ends at a sine of 1 / k, about one
  // degree for the 60 that eval passes; beyond it just the faint 0.001 tail is left. Aligned
  // vectors give 1.001.
  const float x = (1.0f - c * c) * k * k;
  const float t = std::max(0.0f, 1.0f - x);
  return 0.001f / (1.0f + x) + t * t;
}

float lightShotPdf(const DataHolder& h, int cell, const float* shotCdf) {
  int first, end;
  h.lightTable.cellRange(cell, first, end);
  const int n = h.shots.count - 1;
  float sum = 0.0f;
  for (int e = first; e < end; e++) {
    const MatScanned::WTBL w = h.lightTable.entries[e];
    const int i = int(w.index());
    if (i >= n) continue;  // the base shot has no distribution
    // The values are cumulative, so a shot's own probability is the difference to its predecessor.
    const float p = shotCdf[i] - (i > 0 ? shotCdf[i - 1] : 0.0f);
    sum += float(w.weight()) * h.shots[i].pairsNorm * p;
  }
  return sum;
}

namespace {
// The first index i of the cumulative values c[0 .. n-1] with u <= c[i].
int bisect(float u, int n, const float* c, int stride) {
  // Gives n when u exceeds all the values, so callers clamp the result. For {0.2, 0.5, 1.0} a u of
  // 0.5 gives 1. The stride counts floats, which lets the search walk a weight field inside an
  // array of structs.
  int lo = 0, hi = n;
  auto at = [&](int i) { return c[std::size_t(i) * std::size_t(stride)]; };
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (u <= at(mid))
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}
}  // namespace

Vector sampleShotDirection(const DataHolder& h, const float* shotCdf, float u1, float u2, float& pdf) {
  const int S = h.shots.count;
  if (S == 0 || h.viewDirections.count == 0) {
    pdf = 1.0f;
    return Vector(0, 0, 1);
  }
  int i = bisect(u1, S - 1, shotCdf, 1);
  // The base shot comes last and is outside the distribution, so the top index is S - 2. With one
  // shot that is -1, which selects the branch below.
  if (i >= S - 1) i = S - 2;
  if (i < 0) {
    // A single shot has no distribution to follow: uniform over the hemisphere.
    pdf = 1.0f;
    const float r = std::sqrt(std::max(0.0f, 1.0f - u1 * u1));
    return Vector(std::cos(6.2831853f * u2) * r, std::sin(6.2831853f * u2) * r, u1);
  }
  const auto& pairs = h.shots[i].pairs;
  // A density of 0 makes setupContext drop the ray.
  if (pairs.count == 0) {
    pdf = 0.0f;
    return Vector(0, 0, 1);
  }
  int k = bisect(u2, pairs.count, &pairs[0].weight, int(sizeof(MatScanned::PAIR) / sizeof(float)));
  if (k >= pairs.count) k = pairs.count - 1;
  const int cell = pairs[k].cell;
  const float w = 3.14159265358979f / 512.0f;
  // The cell number is elevation row * 1024 + azimuth column, both in steps of pi / 512. Cell
  // 131328 is row 128, column 256: elevation 45 degrees, azimuth 90, so the direction is (0,
  // 0.707, 0.707).
  const float e = float(cell / 1024) * w, a = float(cell % 1024) * w;
  // Several shots can list the same cell, so the density is summed over the cell's table entries
  // and not taken from shot i alone.
  pdf = lightShotPdf(h, cell, shotCdf);
  return Vector(std::cos(a) * std::cos(e), std::sin(a) * std::cos(e), std::sin(e));
}

Color ScannedBSDF::measured(const Vector& light, const Vector& view, int flags) {
  Color out;
  const DataHolder& h = *holder();
  if (stochastic) return h.sampleBTF(out, uvw[0], uvw[1], light, view, flags, nextUnitRandom());
  return h.evalBTF(out, uvw[0], uvw[1], light, view, flags);
}

Color ScannedBSDF::getDiffuseColor(Color& lightColor) {
  const DataHolder* h = holder();
  const Color d = h ? h->diffuse * settings->giMult * lightColor : Color(0.0f);
  lightColor = Color(0.0f);
  return d;
}

Color ScannedBSDF::eval(const KaloContext&, const Vector& direction, Color& lightColor, Color& origLightColor,
                        float probLight, int flags) {
  if (passThrough || !settings || !settings->usable()) return Color(0.0f);
  if (!settings->twoSided && dot(direction, shadingNormal) < 0.0f) return Color(0.0f);
  if ((flags & 2) && !(flags & 1)) {
    lightColor = Color(0.0f);
    origLightColor = Color(0.0f);
    return Color(0.0f);
  }
  const DataHolder& h = *holder();
  Color C(0.0f);
  float o = 1.0f;
  if (lightColor.r * lightColor.r + lightColor.g * lightColor.g + lightColor.b * lightColor.b > 1e-12f &&
      settings->directMult > 0.000001f) {
    const Vector l = localOf(direction);
    if (l.z > 0.0f) {
      Vector ln = normalize(l);
      if (diffuseOnly) {
        C = h.diffuse * l.z;
      } else {
        Vector view = viewLocal;
        // In this mode just the azimuth between light and view counts: both are turned about z
        // until the light lies in the xz plane. With the light at 90 degrees (c = 0, s = 1), a
        // view along y turns to x. The test on r skips a light along the normal, which has no
        // azimuth and would divide by zero.
        if (settings->mappingMode == 2) {
          const float r = std::sqrt(ln.x * ln.x + ln.y * ln.y);
          if (1e18f * r > std::max(std::fabs(ln.x), std::fabs(ln.y))) {
            const float c = ln.x / r, s = ln.y / r;
            ln = Vector(std::sqrt(std::max(0.0f, 1.000001f - ln.z * ln.z)), 0.0f, ln.z);
            view = Vector(c * view.x + s * view.y, c * view.y - s * view.x, view.z);
          }
        }
        C = measured(ln, view, evalFlags);
        if (useShotCdf) o = lightShotPdf(h, MatScanned::directionToCell(ln), shotCdf);
      }
      C = applyColorCorrection(*settings, C) * lightColor * settings->directMult;
    }
  }
  if (coatWeight > 0.0f && settings->coatHighlight && !diffuseOnly) {
    // The cap also holds for the weighting at the end, where 1000 against a density of 1 gives a
    // weight of nearly 1.
    if (probLight > 1e16f) probLight = 1000.0f;
    const float hl = coatLobe(coatDirection, direction, 60.0f) * coatWeight * probLight;
    C += hl * lightColor;
  }
  // Cleared only now, since the measured part and the highlight both multiply by lightColor.
  lightColor = Color(0.0f);
  origLightColor = Color(0.0f);
  const float p2 = probLight * probLight;
  // Power heuristic between the light's density and that of the sampled rays: o = 1 and probLight
  // = 3 give 9 / 10. Two zero densities give black instead of a division by zero.
  const float denom = o * o + p2;
  return denom > 0.0f ? C * (p2 / denom) : Color(0.0f);
}

void ScannedBSDF::traceForward(KaloContext& rc, int doDiffuse) {
  rc.result.setOpaqueBlack();
  if (passThrough) {
    // The ray goes on in the same direction, starting just past probeDistance so that it does not
    // meet this surface again.
    KaloContext* nc = rc.newSameContext(1);
    if (!nc) return;
    nc->tmin = probeDistance + 0.000001;
    nc->result.setTransparentBlack();
    nc->getInterface().traceAndShade();
    rc.result.color = nc->result.color;
    nc->releaseContext();
    return;
  }
  if (!settings || !settings->usable()) return;
  const DataHolder& h = *holder();
  // Replaces sampling by irradiance times a single colour; getNumSamples returns 0 in this case.
  // Indirect rays make do with the file's average diffuse colour and spare the lookup.
  if (diffuseShortcut && doDiffuse) {
    const Color E = rc.getLightManager() ? rc.getLightManager()->getIrradiance(rc, doDiffuse) : Color(0.0f);
    const Color D =
        indirectRay ? h.diffuse : measured(Vector(0, 0, 1), viewLocal, evalFlags | MatScanned::BTF_BASE_SHOT);
    rc.result.color = applyColorCorrection(*settings, D) * E * settings->giMult;
    return;
  }
  if (noSampling) return;
  BRDFSampler::traceForward(rc, doDiffuse);
  rc.result.transparency = Color(0.0f);
  if (coatWeight > 0.0f && settings->samples != 0) {
    KaloContext* nc = rc.newSpawnContext(raykind::kSpawned, Color(coatWeight), 0x8002u, coatDirection);
    if (!nc) return;
    // setupContext stores a sampled ray's density here. A mirror ray has one possible direction,
    // hence a huge value.
    nc->sampleWeight = 1e17f;
    setReflectDerivs(rc, *nc, coatDirection, 0, 1e18);
    nc->rayDir = coatDirection;
    nc->rayDirDiff = coatDirection;
    for (int i = 0; i < 3; i++) nc->rayOrigin[i] = rc.hitPoint[i];
    nc->tmin = 0.0;
    nc->tmax = 1e18;
    nc->getInterface().traceAndShade();
    Color R = nc->result.color * coatWeight;
    if (rc.channels) rc.channels->write(102, R);
    rc.result.color += R;
    nc->releaseContext();
  }
}

int ScannedBSDF::getNumSamples(const KaloContext&, int) {
  if (diffuseShortcut || noSampling || !settings) return 0;
  return settings->samples;
}

KaloContext* ScannedBSDF::getNewContext(const KaloContext& rc, int& samplerId, int doDiffuse) {
  if (!settings || !settings->usable() || settings->reflMult < 1e-12f || noSampling || settings->samples == 0 ||
      doDiffuse == 2)
    return nullptr;
  const Color& t = rc.pathWeight;
  // Ends the path once its mean weight is down to the cutoff: (0.02, 0.005, 0.002) averages 0.009
  // and stops at a cutoff of 0.01.
  if (settings->cutoff >= (t.r + t.g + t.b) / 3.0f) return nullptr;
  std::uint32_t flags = settings->giAvailable ? 0x1010u : 0x1000u;
  if (!settings->dome) flags |= 0x8002u;
  if (!rc.getSettings().weightRecordReflections) flags |= 0x200u;
  // The shading normal is a provisional direction; setupContext writes the real one.
  KaloContext* nc = const_cast<KaloContext&>(rc).newSpawnContext(raykind::kSpawned, Color(1.0f), flags, shadingNormal);
  if (!nc) return nullptr;
  nc->tmin = 0.0;
  nc->tmax = 1e18;
  for (int i = 0; i < 3; i++) nc->rayOrigin[i] = rc.hitPoint[i];
  samplerId = settings->samplerId;
  return nc;
}

float ScannedBSDF::setupContext(const KaloContext& rc, KaloContext& nc, float uc, int) {
  if (!settings || !settings->usable()) return 0.0f;
  const DataHolder& h = *holder();
  const float u2 = getDMCParam(nc, 1);
  Vector d;
  float pdf = 1.0f;
  if (useShotCdf) {
    d = sampleShotDirection(h, shotCdf, uc, u2, pdf);
  } else {
    const float r = std::sqrt(std::max(0.0f, 1.0f - uc * uc));
    d = Vector(std::cos(6.2831853f * u2) * r, std::sin(6.2831853f * u2) * r, uc);
  }
  nc.sampleWeight = pdf;
  Vector w = d.x * frameU + d.y * frameV + d.z * frameN;
  const Vector n = geometricNormal;
  // A direction below the geometric surface is mirrored to the upper side instead of being lost.
  // The lookup below still uses the unmirrored local direction d.
  if (dot(w, n) <= 0.0f) w = w - n * (2.0f * dot(w, n));
  Color T(0.0f);
  if (pdf >= 1e-12f) {
    Color out;
    T = stochastic
            ? h.sampleBTF(out, uvw[0], uvw[1], d, viewLocal, evalFlags, std::min(getDMCParam(nc, 2), 0.99999994f))
            : h.evalBTF(out, uvw[0], uvw[1], d, viewLocal, evalFlags);
    // Dividing by the density offsets how often a direction is drawn: a pdf of 1 gives the factor
    // 2, a pdf of 4 gives 0.5.
    T = applyColorCorrection(*settings, T) * (settings->reflMult * 2.0f / pdf);
  }
  nc.rayWeight = T;
  // Mirroring at the geometric normal can still leave the ray behind the shading normal, so both
  // are tested. Returning 0 leaves the ray without a direction.
  if (dot(w, shadingNormal) < 0.0f || dot(w, n) < 0.0f || pdf < 1e-12f) return 0.0f;
  w = normalize(w);
  setReflectDerivs(rc, nc, w, 0, 1e18);
  nc.rayDir = w;
  nc.rayDirDiff = w;
  for (int i = 0; i < 3; i++) nc.rayOrigin[i] = rc.hitPoint[i];
  nc.tmin = 0.0;
  nc.tmax = 1e18;
  return 1.0f;
}

// Points into this object, so it must not be used after the BSDF goes back to its pool.
RenderChannelsInfo* ScannedBSDF::getRenderChannels() { return &channels; }

}  // namespace KaloScannedMtl
}  // namespace KUtils
