// Area lights: one-sided rectangles and discs, sampled uniformly over their
// area by their light loop, and a surface in the scene through which rays
// that meet them see their radiance.
#include <immintrin.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <typeinfo>

#include "kalo/brdf.h"
#include "kalo/flags.h"
#include "kalo/geometry.h"
#include "kalo/interface.h"
#include "kalo/lights.h"
#include "kalo/lightsampler.h"
#include "kalo/scene.h"
#include "kalo/settings.h"
#include "kalo/shade.h"
#include "kalo/units.h"
#include "light_loop.h"
#include "light_shadows.h"
#include "render/frame_state.h"
#include "render/scene_impl.h"
#include "render/user_primitive.h"
#include "sampling/frame.h"
#include "sampling/turn.h"

namespace KUtils {

namespace {
constexpr float kPi = 3.14159265f;
// Whether the processor has AVX's three-operand forms of the lanes' work.
const bool kAvxLanes = (__builtin_cpu_init(), __builtin_cpu_supports("avx"));

// (Inline: every ray that comes near the light asks it.)
[[gnu::always_inline]] inline Vector unit(const Vector& v) {
  const float l = v.length();
  return l > 0.0f ? v / l : Vector(0, 0, 1);
}

// The light's sampler for one shading point: uniform points of its area.
struct AreaLightSampler final : LightSampler2 {
  explicit AreaLightSampler(KaloAreaLight& l) : light(l) {}
  KaloAreaLight& light;
  // The tracer's key of the light's surface in the scene shaded (its
  // shadow rays end short of it), 0 where it is not known.
  std::uint32_t passes = 0;
  // The light as it stands at the shading point's time: its centre, half
  // sides, unit normal and in-plane axes (discs).
  Vector centre, uh, vh;
  Vector n, su, sv;
  Color radiance;
  // The light's area, worked out once a shading point (area() > 0 there).
  float lightArea = 0.0f;
  bool shadows = false;
  // The sample being taken.
  Vector point, dir;
  float density = 0.0f;
  // The shadow rays' lengths of the batch drawBatch drew last.
  double reach[tracer::kMaxPacket];

  KaloContext* initPoint(KaloContext& rc, BRDFSampler& brdf, float& samplerValue, int& lightFlags) override {
    return startPoint(rc, brdf, samplerValue, lightFlags, false);
  }
  // initPoint for the light's own loop (runLightLoop): a sample reads
  // nothing of the shadow context but its sequence, and sets its ray.
  KaloContext* initLightPoint(KaloContext& rc, BRDFSampler& brdf, float& samplerValue, int& lightFlags) {
    return startPoint(rc, brdf, samplerValue, lightFlags, true);
  }
  [[gnu::always_inline]] KaloContext* startPoint(KaloContext& rc, BRDFSampler& brdf, float& samplerValue,
                                                 int& lightFlags, bool ownLoop) {
    Color white(1.0f);
    Color lm = brdf.getLightMult(white);
    if (lm.r + lm.g + lm.b < 1e-6f) return nullptr;
    lightArea = light.area();
    if (!(lightArea > 0.0f)) return nullptr;
    // (A light that stands still is where its pose at any time puts it:
    // its own fields, read without the call.)
    if (light.motion.moves()) [[unlikely]] {
      const KaloAreaLight::Pose pose = light.poseAt(lightShutterTime(rc));
      centre = pose.center;
      uh = pose.uHalf;
      vh = pose.vHalf;
      n = unit(pose.normal);
    } else {
      centre = light.center;
      uh = light.uHalf;
      vh = light.vHalf;
      n = unit(light.normal);
    }
    // (The in-plane axes place a disc's points alone.)
    if (light.shape == KaloAreaLight::kDisc) frameAbout(n, su, sv);
    radiance = light.color * light.intensity;
    shadows = lightShadowsOn(rc, light.castShadows);
    samplerValue = 0.0f;
    lightFlags = lightflags::kDiffuse | lightflags::kSpecular | (shadows ? lightflags::kShadows : 0);
    KaloContext* sc = spawnLightContext(rc, rc.getFacingNormal(), ownLoop);
    sc->samplerId = KaloAreaLight::kSeedId;
    return sc;
  }
  int getNumSamples(KaloContext& rc) override {
    const int sd = light.subdivs >= 0 ? light.subdivs : rc.getSettings().lightSubdivs;
    // Estimate rays take one sample; so do the hits of GI rays, whose own
    // number already averages the light.
    if (rc.rayClass == samplingmode::kEstimate || rc.diffuseDepth > 0) return sd > 0 ? 1 : 0;
    return sd * sd;
  }
  // The point of the light for the pair (u1, u2), the direction towards it
  // from `from`, its density and the shadow ray's length (short of the
  // light's own surface); false for a point behind the light or on it.
  [[gnu::always_inline]] bool draw(const Vector& from, float u1, float u2, Vector& p, Vector& w, float& pdf,
                                   double& length) const {
    if (light.shape == KaloAreaLight::kDisc) {
      float sn, c;
      sinCosOfTurn(u2, sn, c);
      const float r = light.radius * std::sqrt(u1);
      p = centre + su * (r * c) + sv * (r * sn);
    } else {
      p = centre + uh * (2.0f * u1 - 1.0f) + vh * (2.0f * u2 - 1.0f);
    }
    const Vector L = p - from;
    const float d2 = L.lengthSqr();
    if (!(d2 > 0.0f)) return false;
    const float d = std::sqrt(d2);
    w = L / d;
    const float cosLight = -dot(w, n);
    if (cosLight <= 0.0f) return false;  // the back, which sends nothing
    // densityFor's, with the area of the point.
    pdf = densityFromSolidAnglePdf(float(double(d) * double(d)) / (lightArea * cosLight));
    length = double(d) * (1.0 - 1e-5);
    return true;
  }
  // The shadow context aimed from the shading point along w up to length.
  static void aim(const KaloContext& rc, KaloContext& sc, const Vector& w, double length) {
    for (int k = 0; k < 3; k++) sc.rayOrigin[k] = rc.hitPoint[k];
    sc.rayDir = w;
    sc.tmin = 0.0;
    sc.tmax = length;
  }
  int generateSample(KaloContext& rc, KaloContext& sc, float u1) override {
    return generatePairSample(rc, sc, u1, sampleValueOf(sc, 1));
  }
  int generatePairSample(KaloContext& rc, KaloContext& sc, float u1, float u2) {
    double length;
    if (!draw(rc.getHitPoint(), u1, u2, point, dir, density, length)) return 0;
    aim(rc, sc, dir, length);
    return 1;
  }
  // Drawing asks no plug-in: the light's radiance is its colour.
  bool drawAsksNoPlugIn() const { return true; }
  // Samples first .. first + m - 1 of count at once, as generateSample
  // draws them one by one (and the lanes past them to the next four):
  // false, with nothing traced, where one of them has no light to give,
  // for the loop to take that batch one by one.
  bool drawBatch(KaloContext& rc, ShadingContext& sc, int first, int m, int count, int seed, tracer::RayFan& fan,
                 DrawnLights& out) {
    constexpr int kMax = tracer::kMaxPacket;
    alignas(32) float u1[kMax + 8], u2[kMax + 8];
    fan.passes = passes;
    sc.samplerId = seed;
    sc.dmcPairValues(0, first, m, u1, u2);
    const Vector from = rc.getHitPoint();
    if (light.shape != KaloAreaLight::kDisc) [[likely]]
      return drawRectangleBatch(rc, sc, first, m, count, from, u1, u2, fan, out);
    for (int t = 0; t < m; t++) {
      Vector p, w;
      float pdf;
      if (!draw(from, u1[t], u2[t], p, w, pdf, reach[t])) return false;
      fan.dirX[t] = w.x;
      fan.dirY[t] = w.y;
      fan.dirZ[t] = w.z;
      fan.tfar[t] = tracer::farOf(reach[t]);
      const Color unshadowed = radiance * lightColorScaleForDensity(pdf);
      out.r[t] = unshadowed.r;
      out.g[t] = unshadowed.g;
      out.b[t] = unshadowed.b;
      out.density[t] = pdf;
    }
    closeBatch(rc, sc, first, m, count, fan, out);
    return true;
  }
  // The lanes past a batch's m to the next four given nothing, and the
  // shadow context as the batch's last sample leaves it.
  void closeBatch(KaloContext& rc, ShadingContext& sc, int first, int m, int count, tracer::RayFan& fan,
                  DrawnLights& out) {
    for (int t = m; t < ((m + 3) & ~3); t++) {
      fan.dirX[t] = fan.dirY[t] = fan.dirZ[t] = fan.tfar[t] = 0.0f;
      out.r[t] = out.g[t] = out.b[t] = out.density[t] = 0.0f;
    }
    sc.setSampleIndex(first + m - 1, count);
    aim(rc, sc, Vector(fan.dirX[m - 1], fan.dirY[m - 1], fan.dirZ[m - 1]), reach[m - 1]);
  }
  // drawBatch of a rectangle from `from`, four samples a time in lanes: the
  // very operations of draw's, in its order, lane by lane.
  bool drawRectangleBatch(KaloContext& rc, ShadingContext& sc, int first, int m, int count, const Vector& from,
                          float* u1, float* u2, tracer::RayFan& fan, DrawnLights& out) {
    for (int t = m; t < ((m + 3) & ~3); t++) u1[t] = u2[t] = 0.0f;
    if (!(kAvxLanes ? rectangleLanesAvx(from, u1, u2, m, fan, out) : rectangleLanes(from, u1, u2, m, fan, out)))
      return false;
    closeBatch(rc, sc, first, m, count, fan, out);
    return true;
  }
  // The lanes of drawRectangleBatch: false where a sample has no light to
  // give (what the lanes before it wrote is not read then).
  [[gnu::always_inline]] bool rectangleLanes(const Vector& from, const float* u1, const float* u2, int m,
                                             tracer::RayFan& fan, DrawnLights& out) {
    const auto all = [](float x) { return _mm_set1_ps(x); };
    const __m128 one = all(1.0f), two = all(2.0f), zero = _mm_setzero_ps();
    const __m128 cx = all(centre.x), cy = all(centre.y), cz = all(centre.z);
    const __m128 ux = all(uh.x), uy = all(uh.y), uz = all(uh.z);
    const __m128 vx = all(vh.x), vy = all(vh.y), vz = all(vh.z);
    const __m128 fx = all(from.x), fy = all(from.y), fz = all(from.z);
    const __m128 nx = all(n.x), ny = all(n.y), nz = all(n.z), area = all(lightArea), twoPi = all(kTwoPi);
    const __m128 red = all(radiance.r), green = all(radiance.g), blue = all(radiance.b);
    const __m128d shorter = _mm_set1_pd(1.0 - 1e-5);
    for (int t = 0; t < m; t += 4) {
      const __m128 a = _mm_sub_ps(_mm_mul_ps(two, _mm_load_ps(u1 + t)), one);
      const __m128 b = _mm_sub_ps(_mm_mul_ps(two, _mm_load_ps(u2 + t)), one);
      // The point (centre + uHalf a, then + vHalf b) and the way to it.
      const __m128 lx = _mm_sub_ps(_mm_add_ps(_mm_add_ps(cx, _mm_mul_ps(ux, a)), _mm_mul_ps(vx, b)), fx);
      const __m128 ly = _mm_sub_ps(_mm_add_ps(_mm_add_ps(cy, _mm_mul_ps(uy, a)), _mm_mul_ps(vy, b)), fy);
      const __m128 lz = _mm_sub_ps(_mm_add_ps(_mm_add_ps(cz, _mm_mul_ps(uz, a)), _mm_mul_ps(vz, b)), fz);
      const __m128 d2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(lx, lx), _mm_mul_ps(ly, ly)), _mm_mul_ps(lz, lz));
      const __m128 len = _mm_sqrt_ps(d2);
      const __m128 wx = _mm_div_ps(lx, len), wy = _mm_div_ps(ly, len), wz = _mm_div_ps(lz, len);
      const __m128 dn = _mm_add_ps(_mm_add_ps(_mm_mul_ps(wx, nx), _mm_mul_ps(wy, ny)), _mm_mul_ps(wz, nz));
      const __m128 cosLight = _mm_xor_ps(dn, all(-0.0f));
      // A lane gives light where d2 > 0 and not cosLight <= 0.
      const int lit = _mm_movemask_ps(_mm_and_ps(_mm_cmpgt_ps(d2, zero), _mm_cmpnle_ps(cosLight, zero)));
      const int wanted = m - t >= 4 ? 15 : (1 << (m - t)) - 1;
      if ((lit & wanted) != wanted) return false;
      // float(double(d) * double(d)) / (area cosLight), times 2 pi.
      const __m128d lo = _mm_cvtps_pd(len), hi = _mm_cvtps_pd(_mm_movehl_ps(len, len));
      const __m128 dd = _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(lo, lo)), _mm_cvtpd_ps(_mm_mul_pd(hi, hi)));
      const __m128 pdf = _mm_mul_ps(_mm_div_ps(dd, _mm_mul_ps(area, cosLight)), twoPi);
      // lightColorScaleForDensity: 2 / pdf where pdf > 0, else 0.
      const __m128 scale = _mm_and_ps(_mm_div_ps(two, pdf), _mm_cmpgt_ps(pdf, zero));
      // The shadow rays' lengths, double(d) (1 - 1e-5), and their far ends:
      // tracer::farOf's float (d, a float's square root, is below 2e19 or
      // infinite, where farOf's open end is the float's infinity too).
      const __m128d reachLo = _mm_mul_pd(lo, shorter), reachHi = _mm_mul_pd(hi, shorter);
      _mm_storeu_pd(reach + t, reachLo);
      _mm_storeu_pd(reach + t + 2, reachHi);
      _mm_store_ps(fan.tfar + t, _mm_movelh_ps(_mm_cvtpd_ps(reachLo), _mm_cvtpd_ps(reachHi)));
      _mm_store_ps(fan.dirX + t, wx);
      _mm_store_ps(fan.dirY + t, wy);
      _mm_store_ps(fan.dirZ + t, wz);
      _mm_store_ps(out.density + t, pdf);
      _mm_store_ps(out.r + t, _mm_mul_ps(red, scale));
      _mm_store_ps(out.g + t, _mm_mul_ps(green, scale));
      _mm_store_ps(out.b + t, _mm_mul_ps(blue, scale));
    }
    return true;
  }
  // The same lanes in the processor's three-operand forms where it has
  // them: fewer moves, each broadcast one load (the same operations).
  [[gnu::target("avx")]] bool rectangleLanesAvx(const Vector& from, const float* u1, const float* u2, int m,
                                                tracer::RayFan& fan, DrawnLights& out) {
    return rectangleLanes(from, u1, u2, m, fan, out);
  }
  // The shadow context aimed along sample t of the batch drawn last.
  void aimSample(const KaloContext& rc, KaloContext& sc, int t, const Vector& w) const { aim(rc, sc, w, reach[t]); }
  void getSampleLight(KaloContext& sc, LightSample& s) override {
    const Color unshadowed = radiance * lightColorScaleForDensity(density);
    const Color lit = unshadowed * sc.shadowTransmission;
    setLightSample(s, lit, unshadowed, point, dir, density);
  }
  void getDensities(KaloContext& rc, float& lightDensity, float& areaDensity) override {
    light.getDensities(rc, lightDensity, areaDensity);
  }
};
}  // namespace

// The light's surface in the scene: the primitive the ray server traces and
// the shading of its hits.
struct KaloAreaLight::Surface : GenericPrimitive, LightSurfaceShadeable {
  explicit Surface(KaloAreaLight& l) : light(l) {}
  KaloAreaLight& light;

  int intersectRay(RayRecord& ray) override {
    const double t = light.intersectAt(ray.origin, ray.dir, ray.tmin, ray.tmax, ray.time);
    if (!(t > 0.0)) return 0;
    ray.hitDist = t;
    ray.hitId = 0;
    ray.u = ray.v = 0.0f;
    return 1;
  }
  void getBounds(KaloBBox& box) override {
    Vector a = light.shape == kDisc ? Vector(light.radius, light.radius, light.radius)
                                    : Vector(std::fabs(light.uHalf.x) + std::fabs(light.vHalf.x),
                                             std::fabs(light.uHalf.y) + std::fabs(light.vHalf.y),
                                             std::fabs(light.uHalf.z) + std::fabs(light.vHalf.z));
    // A turning light keeps within the ball about its centre through its
    // corners (its rim).
    if (light.motion.turns()) {
      const float reach = light.shape == kDisc
                              ? light.radius
                              : std::fmax((light.uHalf + light.vHalf).length(), (light.uHalf - light.vHalf).length());
      a = Vector(reach, reach, reach);
    }
    // A travelling one sweeps the box from its place at the opening to
    // its place at the close.
    const Vector go = light.motion.travel;
    for (int i = 0; i < 3; i++) {
      const double lo = std::fmin(0.0, double(go[i])), hi = std::fmax(0.0, double(go[i]));
      const double pad = 1e-4 * (1.0 + std::fabs(double(light.center[i])) + (hi - lo));
      box.lo[i] = double(light.center[i]) + lo - double(a[i]) - pad;
      box.hi[i] = double(light.center[i]) + hi + double(a[i]) + pad;
    }
  }
  Vector geometricNormal(const RayRecord& ray) override {
    return unit(light.motion.moves() ? light.poseAt(ray.time).normal : light.normal);
  }
  Shadeable* getShadeable(const RayRecord&) override { return this; }

  // Shadow rays pass; other rays see the radiance, weighted against the
  // light loop, and go on behind the light.
  void shade(KaloInterface& ctx) override {
    ctx.result.setTransparentBlack();
    if (ctx.rayFlags & rayflags::kShadow) return;
    const Vector n = unit(light.motion.moves() ? light.poseAt(lightShutterTime(ctx)).normal : light.normal);
    const Vector dir = unit(ctx.rayDir);
    const float cosLight = -dot(dir, n);
    if (cosLight <= 0.0f) return;
    float w = 1.0f;
    if (light.sampled) {
      float lightDensity = 0.0f, areaDensity = 0.0f;
      light.getDensities(ctx, lightDensity, areaDensity);
      w = emitterHitWeight(ctx, lightDensity);
    }
    ctx.result.color = light.color * (light.intensity * w);
  }
};

namespace {

// KaloAreaLight::intersect of light l standing as `pose`, whose unit
// normal is n.
[[gnu::always_inline]] inline double meetLight(const KaloAreaLight& l, const KaloAreaLight::Pose& pose, const Vector& n,
                                               const double from[3], const Vector& dir, double tmin, double tmax) {
  const Vector &center = pose.center, &uHalf = pose.uHalf, &vHalf = pose.vHalf;
  const float radius = l.radius;
  const double dn = double(dot(dir, n));
  // Only the emitting side is met, from in front of it.
  if (!(dn < 0.0)) return -1.0;
  const double off[3] = {double(center.x) - from[0], double(center.y) - from[1], double(center.z) - from[2]};
  // The start's height in front of the plane: a ray that starts on it (one
  // that goes on behind the light) never meets it again.
  const double height = -(off[0] * n.x + off[1] * n.y + off[2] * n.z);
  // The range first: it turns away most rays that come near (the light's
  // own shadow rays end short of it), and either test alone misses.
  const double t = -height / dn;
  if (!(t > tmin) || !(t <= tmax)) return -1.0;
  const double scale = 1.0 + std::fabs(double(center.x)) + std::fabs(double(center.y)) + std::fabs(double(center.z)) +
                       double(radius) + double(uHalf.length()) + double(vHalf.length());
  if (!(height > 1e-5 * scale)) return -1.0;
  const Vector q(float(from[0] + t * dir.x - center.x), float(from[1] + t * dir.y - center.y),
                 float(from[2] + t * dir.z - center.z));
  if (l.shape == KaloAreaLight::kDisc) return q.lengthSqr() <= radius * radius ? t : -1.0;
  const float uu = uHalf.lengthSqr(), vv = vHalf.lengthSqr();
  if (!(uu > 0.0f) || !(vv > 0.0f)) return -1.0;
  return std::fabs(dot(q, uHalf)) <= uu && std::fabs(dot(q, vHalf)) <= vv ? t : -1.0;
}

// The tracer's face of the light's surface: the ray server's bridge
// (render/scene.cpp) with the surface's calls made here, without a ray
// record between. Every shadow ray of the light comes this near.
struct SurfaceBridge final : tracer::UserPrimitive {
  SurfaceBridge(const KaloAreaLight& l, GenericPrimitive& s)
      : light(l), surface(s), normalGiven(l.normal), normal(unit(l.normal)) {}
  const KaloAreaLight& light;
  GenericPrimitive& surface;
  // The light's normal when the bridge was made and its unit vector: the
  // unit normal of every ray's test while the light keeps that normal.
  const Vector normalGiven, normal;
  [[gnu::always_inline]] Vector unitNormal() const {
    return std::memcmp(&light.normal, &normalGiven, sizeof(Vector)) == 0 ? normal : unit(light.normal);
  }
  void bounds(double lo[3], double hi[3]) const override {
    KaloBBox b;
    surface.getBounds(b);
    toTracerBounds(b, lo, hi);
  }
  bool intersect(const tracer::TraceRay& r, tracer::TraceHit& h) const override {
    // (intersect keeps to the ray's range, which the bridge asks again.)
    const Vector dir(r.dir[0], r.dir[1], r.dir[2]);
    double t;
    Vector n;
    if (light.motion.moves()) [[unlikely]] {
      const KaloAreaLight::Pose pose = light.poseAt(r.time);
      n = unit(pose.normal);
      t = meetLight(light, pose, n, r.org, dir, r.tmin, r.tmax);
    } else {
      n = unitNormal();
      t = meetLight(light, {light.center, light.uHalf, light.vHalf, light.normal}, n, r.org, dir, r.tmin, r.tmax);
    }
    if (!(t > 0.0)) return false;
    h.t = t;
    h.u = h.v = 0.0f;
    h.primId = 0;
    h.ng[0] = n.x;
    h.ng[1] = n.y;
    h.ng[2] = n.z;
    return true;
  }
  bool answersByRayAlone() const override { return true; }
};

}  // namespace

KaloAreaLight::KaloAreaLight() = default;
KaloAreaLight::~KaloAreaLight() = default;

float KaloAreaLight::area() const {
  if (shape == kDisc) return kPi * radius * radius;
  return 4.0f * cross(uHalf, vHalf).length();
}

float KaloAreaLight::radianceForPower(float power, float area) { return area > 0.0f ? power / (kPi * area) : 0.0f; }

float KaloAreaLight::densityFor(double dist, float cosLight) const {
  const float a = area();
  if (!(a > 0.0f) || !(cosLight > 0.0f)) return 0.0f;
  // Uniform over the area: pdf per steradian d^2 / (A cos).
  return densityFromSolidAnglePdf(float(dist * dist) / (a * cosLight));
}

double KaloAreaLight::intersect(const double from[3], const Vector& dir, double tmin, double tmax) const {
  return intersectAt(from, dir, tmin, tmax, 0.0f);
}

double KaloAreaLight::intersectAt(const double from[3], const Vector& dir, double tmin, double tmax, float time) const {
  const Pose pose = poseAt(time);
  return meetLight(*this, pose, unit(pose.normal), from, dir, tmin, tmax);
}

int KaloAreaLight::addToScene(KaloScene& scene) {
  if (!surface) surface = std::make_unique<Surface>(*this);
  KaloObjectDesc desc;
  desc.shadeable = surface.get();
  return scene.impl().addBridgedPrimitive(surface.get(), std::make_unique<SurfaceBridge>(*this, *surface), desc);
}

Color KaloAreaLight::illuminate(KaloContext& rc, BRDFSampler& brdf, IrradSample*, int) {
  if (!sampled) return Color(0.0f);
  AreaLightSampler sampler(*this);
  if (surface && typeid(rc) == typeid(ShadingContext))
    sampler.passes = static_cast<const ShadingContext&>(rc).frame->scene->impl().shadowKeyOf(surface.get());
  return runLightLoop(sampler, rc, brdf, 0);
}

LightSampler* KaloAreaLight::newLightSampler(KaloContext&) { return sampled ? new AreaLightSampler(*this) : nullptr; }
void KaloAreaLight::releaseLightSampler(KaloContext&, LightSampler* s) { delete s; }

void KaloAreaLight::getDensities(const KaloContext& ray, float& lightDensity, float& areaDensity) const {
  const float a = area();
  const Vector n = motion.moves() ? poseAt(lightShutterTime(ray)).normal : normal;
  const float cosLight = -dot(unit(ray.rayDir), unit(n));
  lightDensity = densityFor(ray.hitDist, cosLight);
  areaDensity = a > 0.0f ? 1.0f / a : 0.0f;
}

void KaloAreaLight::addRenderChannel(int id) { channelIds.push_back(id); }
int KaloAreaLight::getRenderChannelsCount() { return int(channelIds.size()); }
int KaloAreaLight::getRenderChannel(int i) {
  return i >= 0 && i < int(channelIds.size()) ? channelIds[std::size_t(i)] : -1;
}

}  // namespace KUtils
