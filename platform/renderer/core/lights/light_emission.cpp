// The rays the built-in lights emit, for engines that trace light from the
// lights.
#include <cmath>

#include "kalo/context.h"
#include "kalo/lightlist.h"
#include "kalo/lights.h"
#include "kalo/units.h"
#include "sampling/frame.h"
#include "sampling/turn.h"

namespace KUtils {

namespace {
constexpr float kPi = 3.14159265f;

// Equal steps of z cut the sphere into bands of equal area, so a uniform u0 gives a constant
// density of 1 / (4 pi), the value the dome's sampleEmission reports. For u0 = 0.25, z is 0.5 and
// r about 0.866.
Vector uniformSphere(float u0, float u1) {
  const float z = 1.0f - 2.0f * u0;
  const float r = std::sqrt(std::fmax(0.0f, 1.0f - z * z));
  float s, c;
  sinCosOfTurn(u1, s, c);
  return Vector(r * c, r * s, z);
}

// A start on the disc of radius r across the bounding sphere, facing dir.
Vector discStart(const Vector& centre, float r, const Vector& dir, float u0, float u1) {
  Vector a, b;
  frameAbout(dir, a, b);
  // The square root spreads the points evenly by area: u0 = 0.25 lands at half the radius, inside
  // which a quarter of the disc lies. Both callers report the matching density, one over the
  // disc's area.
  const float rr = r * std::sqrt(u0);
  float s, c;
  sinCosOfTurn(u1, s, c);
  // Stepping back by r sets the disc tangent to the sphere, so a ray along dir starts no later
  // than where it enters the sphere. This needs dir to be of unit length.
  return centre - dir * r + a * (rr * c) + b * (rr * s);
}
}  // namespace

void LightEmitter::setSceneBounds(const Vector&, float) {}

LightEmitter* getLightEmitter(LightInterface* light) { return dynamic_cast<LightEmitter*>(light); }

int KaloPointLight::emissionFlags() { return kDeltaPosition; }

bool KaloPointLight::sampleEmission(KaloContext* rc, const float u[4], EmissionSample& s) {
  const float time = rc && motion.moves() ? lightShutterTime(*rc) : 0.0f;
  // A spot draws within its fall-off cone only, a point light everywhere.
  const auto* spot = dynamic_cast<const KaloSpotLight*>(this);
  // A cosine of -1 opens the cone to the whole sphere, so a light that is no spot goes through the
  // same formulas: cosT runs from 1 down to -1 and the density comes out as 1 / (4 pi).
  float cosMax = -1.0f;
  Vector axis(0, 0, 1), a(1, 0, 0), b(0, 1, 0);
  if (spot) {
    const float len = spot->direction.length();
    if (!(len > 0.0f)) return false;
    axis = spot->direction / len;
    frameAbout(axis, a, b);
    // fallAngle spans the full cone, hence the half: 90 degrees gives the cosine of 45, about
    // 0.707, and u[0] then spreads cosT evenly between 1 and that.
    cosMax = std::cos(0.5f * spot->fallAngle);
  }
  const float cosT = 1.0f - u[0] * (1.0f - cosMax);
  const float sinT = std::sqrt(std::fmax(0.0f, 1.0f - cosT * cosT));
  float sp, cp;
  sinCosOfTurn(u[1], sp, cp);
  const Vector own = a * (sinT * cp) + b * (sinT * sp) + axis * cosT;
  // Drawn about the cone as it stands at the opening, then turned with it.
  s.dir = motion.turn(own, time);
  s.origin = positionAt(time);
  s.dirDensity = 1.0f / (2.0f * kPi * (1.0f - cosMax));
  s.areaDensity = kDeltaDensity;
  // The intensity is looked up for the direction before the turn, in the frame the cone was drawn
  // in. Only the direction's density divides it, the position being a single point.
  s.power = color * (intensityTowards(own) / s.dirDensity);
  return s.power.maxComponent() > 0.0f;
}

int KaloDistantLight::emissionFlags() { return kInfinite; }

void KaloDistantLight::setSceneBounds(const Vector& centre, float radius) {
  boundsCentre = centre;
  boundsRadius = radius;
}

bool KaloDistantLight::sampleEmission(KaloContext*, const float u[4], EmissionSample& s) {
  const float len = direction.length();
  if (!(len > 0.0f) || !(boundsRadius > 0.0f)) return false;
  // The light's direction points towards its source, so the emitted rays travel against it.
  s.dir = -(direction / len);
  s.origin = discStart(boundsCentre, boundsRadius, s.dir, u[0], u[1]);
  s.areaDensity = 1.0f / (kPi * boundsRadius * boundsRadius);
  s.dirDensity = kDeltaDensity;
  // Irradiance E over the disc.
  s.power = color * (intensity / s.areaDensity);
  return s.power.maxComponent() > 0.0f;
}

int KaloDomeLight::emissionFlags() { return kInfinite; }

void KaloDomeLight::setSceneBounds(const Vector& centre, float radius) {
  boundsCentre = centre;
  boundsRadius = radius;
}

bool KaloDomeLight::sampleEmission(KaloContext* rc, const float u[4], EmissionSample& s) {
  if (!(boundsRadius > 0.0f)) return false;
  // Towards the dome along w, so the light travels along -w.
  const Vector w = uniformSphere(u[0], u[1]);
  s.dir = -w;
  s.origin = discStart(boundsCentre, boundsRadius, s.dir, u[2], u[3]);
  s.dirDensity = 1.0f / (4.0f * kPi);
  s.areaDensity = 1.0f / (kPi * boundsRadius * boundsRadius);
  Color L = color * intensity;
  // Without a texture or a context, L stays the plain colour. The lookup ray points along w,
  // towards the dome, not along the emitted s.dir.
  if (texture && rc) {
    KaloContext* c = rc->newSameContext(0);
    c->rayDir = w;
    c->rayDirDiff = w;
    L = emittedRadiance(*c, w);
    c->releaseContext();
  }
  s.power = L * (1.0f / (s.dirDensity * s.areaDensity));
  return s.power.maxComponent() > 0.0f;
}

int KaloAreaLight::emissionFlags() { return 0; }

bool KaloAreaLight::sampleEmission(KaloContext* rc, const float u[4], EmissionSample& s) {
  const float a = area();
  if (!(a > 0.0f)) return false;
  const Pose pose = poseAt(rc && motion.moves() ? lightShutterTime(*rc) : 0.0f);
  const Vector &center = pose.center, &uHalf = pose.uHalf, &vHalf = pose.vHalf, &normal = pose.normal;
  const float nl = normal.length();
  if (!(nl > 0.0f)) return false;
  const Vector n = normal / nl;
  Vector su, sv;
  frameAbout(n, su, sv);
  if (shape == kDisc) {
    float sn, c;
    sinCosOfTurn(u[1], sn, c);
    const float r = radius * std::sqrt(u[0]);
    s.origin = center + su * (r * c) + sv * (r * sn);
  } else {
    s.origin = center + uHalf * (2.0f * u[0] - 1.0f) + vHalf * (2.0f * u[1] - 1.0f);
  }
  // Cosine-weighted about the emitting side.
  const float cosT = std::sqrt(u[2]), sinT = std::sqrt(1.0f - u[2]);
  float sp, cp;
  sinCosOfTurn(u[3], sp, cp);
  s.dir = su * (sinT * cp) + sv * (sinT * sp) + n * cosT;
  s.areaDensity = 1.0f / a;
  s.dirDensity = cosT * (1.0f / kPi);
  // u[2] = 0 gives a grazing direction of zero density; it is dropped here because the power
  // below, its cosine cancelled, would not show it.
  if (!(s.dirDensity > 0.0f)) return false;
  // L cos / (pdfA pdfW) = pi L A.
  s.power = color * (intensity * kPi * a);
  return s.power.maxComponent() > 0.0f;
}

}  // namespace KUtils
