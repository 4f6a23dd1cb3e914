/*
 * Measures how much a surface bends around the shaded point by tracing short rays at the object
 * itself. Update caches the parameters, and EvalMono hands them with the renderer's hit record to
 * CurvatureCalc::evaluate. That runs two passes, one from just above the surface looking back and
 * one from just below looking out, and maps the mean of their angles to the output range. The
 * sample tables must be set up before a pass draws its directions.
 */
#include "curvature.h"

#include <algorithm>
#include <cmath>

#include "kalo/flags.h"
#include "kutils/sampletables.h"
#include "materialscaffold/dlgprocs.h"
#include "materialscaffold/module.h"
#include "max/params/iparamm2.h"

namespace KaloCurvature {

namespace {

using KUtils::Vector;

// Bounds how often one ray is carried on past other objects, so a ray makes at most 51 searches.
constexpr int kMaxContinuations = 50;

// Reciprocal square root refined by one Newton step.
float rsqrt(float x) {
  // The input must be above zero. Where y is already exact, x * y * y is 1 and the step leaves it
  // unchanged.
  float y = 1.0f / std::sqrt(x);
  return y * (1.5f - 0.5f * x * y * y);
}

Vector normalizeOrKeep(const Vector& v) {
  const float l = v.length();
  const float m = std::max(std::fabs(v.x), std::max(std::fabs(v.y), std::fabs(v.z)));
  // A zero vector passes the test as 0 >= 0 and is returned as it is, which avoids dividing by
  // zero.
  return m >= 1e18f * l ? v : v * (1.0f / l);
}

// The mean angle (over pi) between N and the normals the pass's rays meet
// on the shaded object, 0 when none lands there.
float pass(KUtils::KaloInterface& rc, const Vector& origin, const Vector& axis, const Vector& N, float s, float spread,
           float R, int n) {
  Vector T, B;
  // Dropping the smaller of x and y keeps the sum under the root above zero for a unit axis. For
  // the axis (0, 0, 1) the second branch gives T = (0, 1, 0) and B = (-1, 0, 0).
  if (std::fabs(axis.x) > std::fabs(axis.y)) {
    const float k = rsqrt(axis.x * axis.x + axis.z * axis.z);
    T = Vector(-axis.z * k, 0.0f, axis.x * k);
  } else {
    const float k = rsqrt(axis.y * axis.y + axis.z * axis.z);
    T = Vector(0.0f, axis.z * k, -axis.y * k);
  }
  B = cross(axis, T);
  KUtils::KaloContext* child = rc.newSpawnContext(KUtils::raykind::kEnvironment, KUtils::Color(1.0f), 0x800u, N);
  if (!child) return 0.0f;
  float sum = 0.0f;
  int hits = 0;
  for (int i = 0; i < n; i++) {
    float u = 0.0f, v = 0.0f;
    // Each camera sample takes its own run of n indices: with n = 16, camera sample 2 uses 32 to
    // 47, so samples do not repeat each other's directions.
    KUtils::scrambledSamplePair(0, std::uint32_t(rc.dmcKey), std::uint32_t(rc.cameraSample * n + i), 0, &u, &v);
    if (u >= 1.0f) u -= 1.0f;
    if (v >= 1.0f) v -= 1.0f;
    // u is the cosine to the axis and r the matching sine, so directions cover the hemisphere
    // around the axis evenly by solid angle.
    const float r = std::sqrt(std::max(0.0f, 1.0f - u * u));
    Vector d = T * (r * std::cos(6.2831853f * v)) + B * (r * std::sin(6.2831853f * v)) + axis * u;
    // The spread blends from the axis to the sampled direction: 0 sends every ray along the axis
    // and 1 leaves the direction alone, which is why that case is skipped.
    if (std::fabs(1.0f - spread) > 1e-6f) d = normalizeOrKeep(axis * s + (d - axis) * (s * spread));
    child->rayOrigin[0] = origin.x;
    child->rayOrigin[1] = origin.y;
    child->rayOrigin[2] = origin.z;
    child->rayDir = d;
    child->rayDirDiff = d;
    child->tmin = 0.0;
    child->tmax = R;
    std::int64_t skip = -1;
    KUtils::KaloHitRecord hit{};
    for (int k = 0; k <= kMaxContinuations; k++) {
      if (!child->getInterface().findNearest(skip, &hit)) break;
      if (hit.geomId == rc.geomId) {
        if (hit.dist < R) {
          // Rounding can push the dot product slightly past 1, where acos gives NaN. Divided by
          // pi, a right angle counts as 0.5 and an opposite normal as 1.
          const float c = std::clamp(dot(normalizeOrKeep(hit.normal), N), -1.0f, 1.0f);
          sum += std::acos(c) / 3.14159265f;
          hits++;
        }
        break;
      }
      if (hit.dist >= R) break;
      // Another object: the same ray goes on past it.
      child->tmin = hit.dist;
      // Packs the object into the high half and the primitive into the low half, so object 2 and
      // primitive 5 give 0x200000005. Without it the search, which restarts at this distance,
      // could meet the same primitive again.
      skip = (std::int64_t(hit.geomId) << 32) | std::uint32_t(hit.primId);
    }
  }
  child->releaseContext();
  // Divides by the rays that landed, not by n, so misses do not pull the mean towards 0.
  return hits > 0 ? sum / float(hits) : 0.0f;
}

KaloHostEntry::SkeletonClassDesc<KaloCurvatureMap> theClassDesc;

void declare(ParamBlockDesc2& d) {
  // Five spinners with two ids each, n to n + 9.
  const int n = KaloMaterials::takeControlIds(10);
  d.rollout(0, 101, 4);
  d.param<TYPE_INT>(kSubdivs, u"subdivs", 0, 6)
      .def(4)
      .range(2, 1000)
      .ui(TYPE_SPINNER, {n, n + 1})
      .spinner(EDITTYPE_INT, 1.0f);
  d.param<TYPE_FLOAT>(kSampleSpread, u"sample_spread", P_ANIMATABLE, 7)
      .def(1.0)
      .ui(TYPE_SPINNER, {n + 2, n + 3})
      .spinner(EDITTYPE_FLOAT, SPIN_AUTOSCALE);
  d.param<TYPE_FLOAT>(kOutMin, u"out_color_min", P_ANIMATABLE, 8)
      .def(0.0)
      .ui(TYPE_SPINNER, {n + 4, n + 5})
      .spinner(EDITTYPE_FLOAT, SPIN_AUTOSCALE);
  d.param<TYPE_FLOAT>(kOutMax, u"out_color_max", P_ANIMATABLE, 9)
      .def(1.0)
      .ui(TYPE_SPINNER, {n + 6, n + 7})
      .spinner(EDITTYPE_FLOAT, SPIN_AUTOSCALE);
  d.param<TYPE_FLOAT>(kScale, u"scale", P_ANIMATABLE, 10)
      .def(1.0)
      .ui(TYPE_SPINNER, {n + 8, n + 9})
      .spinner(EDITTYPE_FLOAT, SPIN_AUTOSCALE);
}

ParamBlockDesc2 theBlock(0, u"params", 0, &theClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0, declare);

}  // namespace

ClassDesc2* curvatureClassDesc() { return &theClassDesc; }

float CurvatureCalc::evaluate(float spreadValue, KUtils::KaloInterface& rc) const {
  const Vector P = rc.getHitPoint();
  const Vector N = rc.normal;
  const float s = scale;
  const float R = reach * s * spreadValue;
  // The count is squared, so 4 subdivisions trace 16 rays in each pass, 32 in all; fewer than 4
  // rays are never used.
  const int n = std::max(4, subdivs * subdivs);
  const float outside = pass(rc, P + N * s, -N, N, s, spreadValue, R, n);
  const float inside = pass(rc, P - N * s, N, N, s, spreadValue, R, n);
  // Means of 0.2 and 0.4 with an output range of 0 to 1 give 0.3. A pass without hits counts as 0
  // and still takes part in the average.
  return outMin + (outside + inside) / 2.0f * (outMax - outMin);
}

KaloCurvatureMap::KaloCurvatureMap() { Reset(); }

void KaloCurvatureMap::Reset() {
  ivalid.SetEmpty();
  theClassDesc.MakeAutoParamBlocks(this);
}

RefResult KaloCurvatureMap::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage, BOOL) {
  if (target == pblock) {
    // The block has a panel map only while its controls are shown, hence the null check; the cache
    // is emptied either way.
    if (IParamMap2* map = pblock->GetMap()) map->Invalidate(pblock->LastNotifyParamID());
    ivalid.SetEmpty();
  }
  return REF_SUCCEED;
}

void KaloCurvatureMap::Update(TimeValue t, Interval& valid) {
  if (!ivalid.InInterval(t)) {
    // Starts at FOREVER and is narrowed by each animated parameter; the texture reads no other map
    // here, so nothing else limits it.
    ivalid = FOREVER;
    pblock->GetValue(kSubdivs, t, calc.subdivs, ivalid);
    pblock->GetValue(kSampleSpread, t, spread, ivalid);
    pblock->GetValue(kOutMin, t, calc.outMin, ivalid);
    pblock->GetValue(kOutMax, t, calc.outMax, ivalid);
    pblock->GetValue(kScale, t, calc.scale, ivalid);
  }
  valid &= ivalid;
}

int KaloCurvatureMap::RenderBegin(TimeValue, ULONG) {
  KUtils::initSampleTables();
  return 1;
}

ParamDlg* KaloCurvatureMap::CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) {
  return new KaloMaterials::SkelMtlParamDlg(this, hwMtlEdit, imp, u"KaloCurvature");
}

float KaloCurvatureMap::EvalMono(ShadeContext& sc) {
  KUtils::KaloInterface* rc = KaloMaps::rendererContext(sc);
  // Without a renderer record there is nothing to trace, and the result is 0 whatever the output
  // range says.
  if (!rc) return 0.0f;
  KUtils::initSampleTables();  // a render that skipped RenderBegin
  return calc.evaluate(spread, *rc);
}

AColor KaloCurvatureMap::EvalColor(ShadeContext& sc) {
  const float m = EvalMono(sc);
  return AColor(m, m, m, 1.0f);
}

}  // namespace KaloCurvature

KALO_HOST_LIBRARY(u"KaloCurvature", KaloCurvature::curvatureClassDesc())

KALO_PLUGIN_EXPORT int LibInitialize() { return 1; }
KALO_PLUGIN_EXPORT int LibShutdown() { return 1; }
