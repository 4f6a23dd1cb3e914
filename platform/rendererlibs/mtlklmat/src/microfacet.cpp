/*
 * Evaluates, weighs and samples rough reflection and refraction. The free functions supply the
 * factors (normal distribution, shadowing, Fresnel, a sampled facet normal), and each lobe
 * combines them in value, pdf and sample. These three must stay in step: a sampled weight is
 * written as the already simplified value / pdf, so changing a factor in one means reworking the
 * others. Rough lobes go through sampleVisibleNormal, while smooth ones take a single direction
 * with pdf 0, and value and pdf return 0 for them. The coat table averages Fresnel over the same
 * sampled normals, and must be built before it is read.
 */
#include "mtlklmat/microfacet.h"

#include <algorithm>
#include <cmath>

namespace KLmatLobes {

namespace {

constexpr double kPi = 3.14159265358979323846;

// A relative index this close to 1 bends nothing: the boundary is taken as
// smooth, so that the refracted half vector (v + eta l, about 0) is never
// asked for.
bool bendsNothing(float eta) { return std::fabs(eta - 1.0f) < 1e-3f; }

// NaN fails the first comparison and becomes 0.
float clamp01(float x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }

// A vector of zero or NaN length comes back as zero, which the callers' tests on dot products then
// reject.
Vector normalized(const Vector& w) {
  const double len = std::sqrt(double(w.x) * w.x + double(w.y) * w.y + double(w.z) * w.z);
  if (!(len > 0.0)) return Vector(0, 0, 0);
  return Vector(float(w.x / len), float(w.y / len), float(w.z / len));
}

Vector mirrorOf(const Vector& v) { return Vector(-v.x, -v.y, v.z); }

// The refraction of the incoming -v through a facet of normal h (v.h > 0)
// into the side of relative index eta; false at total internal reflection.
bool refractThrough(const Vector& v, const Vector& h, float eta, Vector& l) {
  // Snell's law in vector form. Straight on with eta 1.5, vh is 1, cos2 is 1 and k is 1/1.5 - 1 =
  // -0.333, so l.z = -0.667 - 0.333 = -1: the ray goes straight through.
  const double vh = dot(v, h);
  const double cos2 = 1.0 - (1.0 - vh * vh) / (double(eta) * eta);
  if (cos2 <= 0.0) return false;
  const double k = vh / eta - std::sqrt(cos2);
  l = normalized(Vector(float(-v.x / eta + h.x * k), float(-v.y / eta + h.y * k), float(-v.z / eta + h.z * k)));
  return true;
}

// The half vector of a refracted pair, turned to the outside (+z).
Vector refractedHalf(const Vector& v, const Vector& l, float eta) {
  // The sum points inwards when eta is above 1: v = +z, l = -z and eta 1.5 give z = 1 - 1.5 =
  // -0.5. Without the flip ggxD would return 0 for such pairs.
  Vector h = normalized(Vector(v.x + eta * l.x, v.y + eta * l.y, v.z + eta * l.z));
  return h.z < 0.0f ? -h : h;
}

// The share of the visible normals' density that carries a refracted
// direction: d(omega_h) / d(omega_l).
double refractionJacobian(double vh, double lh, double eta) {
  // lh is negative for a refracted pair, so the two terms partly cancel: vh 1, lh -1 and eta 1.5
  // give s = -0.5 and a result of 2.25 / 0.25 = 9.
  const double s = vh + eta * lh;
  return s * s > 0.0 ? eta * eta * std::fabs(lh) / (s * s) : 0.0;
}

}  // namespace

float alphaOfGlossiness(float glossiness) {
  // Glossiness 0.7 gives alpha 0.09; 0.97 gives 0.0009, which already counts as smooth.
  const float r = 1.0f - clamp01(glossiness);
  return r * r;
}

float ggxD(const Vector& h, float alpha) {
  if (!(h.z > 0.0f)) return 0.0f;
  const double a2 = double(alpha) * alpha;
  // Divides by alpha squared, so alpha must not be 0; the lobes test isSmooth before coming here.
  const double t = (double(h.x) * h.x + double(h.y) * h.y) / a2 + double(h.z) * h.z;
  return float(1.0 / (kPi * a2 * t * t));
}

float smithLambda(const Vector& w, float alpha) {
  const double z2 = double(w.z) * w.z;
  // At exactly grazing the tangent is infinite; the huge Lambda brings the masking to practically
  // 0 without a division by zero.
  if (!(z2 > 0.0)) return 1e30f;
  const double tan2 = (double(w.x) * w.x + double(w.y) * w.y) / z2;
  return float(0.5 * (std::sqrt(1.0 + double(alpha) * alpha * tan2) - 1.0));
}

float smithG1(const Vector& w, float alpha) { return 1.0f / (1.0f + smithLambda(w, alpha)); }

float smithG2(const Vector& v, const Vector& l, float alpha) {
  return 1.0f / (1.0f + smithLambda(v, alpha) + smithLambda(l, alpha));
}

float dielectricFresnel(float cosIncident, float eta) {
  const double ci = clamp01(cosIncident);
  const double e = eta;
  // Squared sine on the far side. Leaving glass (eta 1/1.5) at cosine 0.6 gives 0.64 * 2.25 =
  // 1.44, hence total reflection. Entering it straight on, rs and rp are -0.2 and 0.2, and the
  // result is 0.04.
  const double sin2t = (1.0 - ci * ci) / (e * e);
  if (sin2t >= 1.0) return 1.0f;
  const double ct = std::sqrt(1.0 - sin2t);
  const double rs = (ci - e * ct) / (ci + e * ct);
  const double rp = (e * ci - ct) / (e * ci + ct);
  return float(std::min(1.0, 0.5 * (rs * rs + rp * rp)));
}

Color schlickFresnel(const Color& f0, float cosIncident) {
  const float m = 1.0f - clamp01(cosIncident);
  const float m5 = m * m * m * m * m;
  return Color(f0.r + (1.0f - f0.r) * m5, f0.g + (1.0f - f0.g) * m5, f0.b + (1.0f - f0.b) * m5);
}

Vector sampleVisibleNormal(const Vector& v, float alpha, float u1, float u2) {
  // The visible normals of the stretched (alpha 1) surface are a disc's
  // points projected onto the hemisphere about the view, the disc's far
  // half squeezed by the share of it the view sees; unstretched after.
  const Vector vh = normalized(Vector(alpha * v.x, alpha * v.y, v.z));
  const float len2 = vh.x * vh.x + vh.y * vh.y;
  // Seen straight on, the view has no sideways part to build a tangent from, and any one will do.
  const Vector t1 = len2 > 0.0f ? Vector(-vh.y, vh.x, 0.0f) * (1.0f / std::sqrt(len2)) : Vector(1, 0, 0);
  const Vector t2 = cross(vh, t1);
  const float r = std::sqrt(u1);
  const float phi = 6.2831853f * u2;
  const float p1 = r * std::cos(phi);
  float p2 = r * std::sin(phi);
  const float s = 0.5f * (1.0f + vh.z);
  // Straight on, s is 1 and the disc is left as it is; at grazing s is 0.5 and p2 is squeezed into
  // the half from 0 to sqrt(1 - p1^2).
  p2 = (1.0f - s) * std::sqrt(std::max(0.0f, 1.0f - p1 * p1)) + s * p2;
  const float pz = std::sqrt(std::max(0.0f, 1.0f - p1 * p1 - p2 * p2));
  const Vector nh = t1 * p1 + t2 * p2 + vh * pz;
  // Normals transform by the inverse of the stretch, which again multiplies x and y by alpha. The
  // floor on z keeps the normal above the surface, where ggxD is not 0.
  return normalized(Vector(alpha * nh.x, alpha * nh.y, std::max(1e-7f, nh.z)));
}

// ---- glossy reflection

Color GlossyReflection::fresnelAt(float cosVH) const {
  switch (fresnel) {
    case Fresnel::conductor: return schlickFresnel(tint, cosVH);
    case Fresnel::dielectric: return tint * dielectricFresnel(cosVH, eta);
    case Fresnel::tint: break;
  }
  return tint;
}

Color GlossyReflection::value(const Vector& v, const Vector& l) const {
  if (isSmooth(alpha) || !(v.z > 0.0f) || !(l.z > 0.0f)) return Color(0.0f);
  const Vector h = normalized(v + l);
  const float vh = dot(v, h);
  if (!(vh > 0.0f)) return Color(0.0f);
  // The usual denominator 4 v.z l.z has lost its l.z to the cosine that the value includes.
  return fresnelAt(vh) * float(double(ggxD(h, alpha)) * smithG2(v, l, alpha) / (4.0 * v.z));
}

float GlossyReflection::pdf(const Vector& v, const Vector& l) const {
  if (isSmooth(alpha) || !(v.z > 0.0f) || !(l.z > 0.0f)) return 0.0f;
  const Vector h = normalized(v + l);
  if (!(dot(v, h) > 0.0f)) return 0.0f;
  // The visible normals' density G1 D vh / v.z times the reflection's 1 / (4 vh); vh cancels.
  return float(double(smithG1(v, alpha)) * ggxD(h, alpha) / (4.0 * v.z));
}

Sample GlossyReflection::sample(const Vector& v, float u1, float u2) const {
  Sample s;
  if (!(v.z > 0.0f)) return s;
  if (isSmooth(alpha)) {
    // The random numbers go unused, and pdf keeps its 0.
    s.l = mirrorOf(v);
    s.weight = fresnelAt(v.z);
    s.delta = true;
    s.valid = true;
    return s;
  }
  const Vector h = sampleVisibleNormal(v, alpha, u1, u2);
  const float vh = dot(v, h);
  if (!(vh > 0.0f)) return s;
  s.l = normalized(h * (2.0f * vh) - v);
  // A steep facet can send the ray below the surface. That sample stays invalid and its energy is
  // lost, as there is no second bounce between facets.
  if (!(s.l.z > 0.0f)) return s;
  s.pdf = pdf(v, s.l);
  if (!(s.pdf > 0.0f)) return s;
  // value / pdf with D and 4 v.z cancelled, leaving Fresnel times G2 / G1, a ratio no greater than
  // 1.
  s.weight = fresnelAt(vh) * (smithG2(v, s.l, alpha) / smithG1(v, alpha));
  s.valid = true;
  return s;
}

// ---- dielectric

Color Dielectric::value(const Vector& v, const Vector& l) const {
  if (isSmooth(alpha) || bendsNothing(eta) || !(v.z > 0.0f) || l.z == 0.0f) return Color(0.0f);
  if (l.z > 0.0f) {
    const Vector h = normalized(v + l);
    const float vh = dot(v, h);
    if (!(vh > 0.0f)) return Color(0.0f);
    // The reflected part carries no tint; the refracted part below does.
    return Color(float(double(dielectricFresnel(vh, eta)) * ggxD(h, alpha) * smithG2(v, l, alpha) / (4.0 * v.z)));
  }
  const Vector h = refractedHalf(v, l, eta);
  const double vh = dot(v, h), lh = dot(l, h);
  // Viewer and light must lie on opposite sides of the facet itself, not just of the surface.
  if (!(vh > 0.0) || !(lh < 0.0)) return Color(0.0f);
  const double t = (1.0 - dielectricFresnel(float(vh), eta)) * ggxD(h, alpha) * smithG2(v, l, alpha) * vh / v.z *
                   refractionJacobian(vh, lh, eta);
  return tint * float(t);
}

float Dielectric::pdf(const Vector& v, const Vector& l) const {
  if (isSmooth(alpha) || bendsNothing(eta) || !(v.z > 0.0f) || l.z == 0.0f) return 0.0f;
  const bool reflected = l.z > 0.0f;
  const Vector h = reflected ? normalized(v + l) : refractedHalf(v, l, eta);
  const double vh = dot(v, h), lh = dot(l, h);
  if (!(vh > 0.0)) return 0.0f;
  // Density of the facet normal. Each branch below multiplies it by the chance of choosing that
  // branch and by its change of variables from normal to direction, matching sample.
  const double visible = double(smithG1(v, alpha)) * ggxD(h, alpha) * vh / v.z;
  const double f = dielectricFresnel(float(vh), eta);
  if (reflected) return float(visible * f / (4.0 * vh));
  if (!(lh < 0.0)) return 0.0f;
  return float(visible * (1.0 - f) * refractionJacobian(vh, lh, eta));
}

Sample Dielectric::sample(const Vector& v, float u1, float u2, float u3) const {
  Sample s;
  if (!(v.z > 0.0f)) return s;
  if (isSmooth(alpha) || bendsNothing(eta)) {
    const Vector n(0, 0, 1);
    // With eta 1.5 seen straight on, f is 0.04: u3 = 0.03 reflects and 0.5 refracts. An index that
    // bends nothing gets f = 0 and so goes on to refraction.
    const float f = bendsNothing(eta) ? 0.0f : dielectricFresnel(v.z, eta);
    s.delta = true;
    s.valid = true;
    if (u3 < f) {
      s.l = mirrorOf(v);
      s.weight = Color(1.0f);
      return s;
    }
    // With f forced to 0, an eta just under 1 can still reflect totally at a grazing view; the
    // light then goes to the mirror direction and is not dropped.
    if (!refractThrough(v, n, eta, s.l)) {
      s.l = mirrorOf(v);
      s.weight = Color(1.0f);
      return s;
    }
    s.weight = tint;
    s.transmitted = true;
    return s;
  }
  const Vector h = sampleVisibleNormal(v, alpha, u1, u2);
  const float vh = dot(v, h);
  if (!(vh > 0.0f)) return s;
  const float f = dielectricFresnel(vh, eta);
  if (u3 < f) {
    s.l = normalized(h * (2.0f * vh) - v);
    if (!(s.l.z > 0.0f)) return s;
    // Fresnel is missing on purpose: the branch is taken with probability f, which cancels the f
    // in the value. The refracted branch cancels 1 - f likewise.
    s.weight = Color(smithG2(v, s.l, alpha) / smithG1(v, alpha));
  } else {
    if (!refractThrough(v, h, eta, s.l) || !(s.l.z < 0.0f)) return s;
    s.weight = tint * (smithG2(v, s.l, alpha) / smithG1(v, alpha));
    s.transmitted = true;
  }
  // Found again from the directions, so it includes the branch probability and agrees with what
  // pdf returns for the same pair.
  s.pdf = pdf(v, s.l);
  s.valid = s.pdf > 0.0f;
  return s;
}

// ---- the coat's reflectance

void CoatReflectance::build(float alpha, float eta) {
  // A stratified 16 x 16 grid over the visible normals, enough for a mean
  // that moves smoothly with the view.
  constexpr int kGrid = 16;
  for (int i = 0; i < kSize; ++i) {
    // The first entry stands for mu = 0 but is worked out slightly above it, since the view needs
    // a positive z.
    const float mu = std::max(1e-3f, float(i) / float(kSize - 1));
    const Vector v(std::sqrt(std::max(0.0f, 1.0f - mu * mu)), 0.0f, mu);
    if (isSmooth(alpha)) {
      table[i] = dielectricFresnel(mu, eta);
      continue;
    }
    double sum = 0.0;
    for (int a = 0; a < kGrid; ++a)
      for (int b = 0; b < kGrid; ++b) {
        const Vector h = sampleVisibleNormal(v, alpha, (a + 0.5f) / kGrid, (b + 0.5f) / kGrid);
        // A plain mean suffices because the normals already come with the visible density. Leaving
        // out G2 / G1 can only make the result larger, so the base is given no more than its
        // share.
        sum += dielectricFresnel(dot(v, h), eta);
      }
    table[i] = float(sum / (kGrid * kGrid));
  }
}

float CoatReflectance::at(float mu) const {
  const float x = clamp01(mu) * float(kSize - 1);
  // At mu = 1, x is 32; i is held at 31 with t = 1, which yields the last entry without reading
  // past the table.
  const int i = std::min(kSize - 2, int(x));
  const float t = x - float(i);
  return table[i] + (table[i + 1] - table[i]) * t;
}

}  // namespace KLmatLobes
