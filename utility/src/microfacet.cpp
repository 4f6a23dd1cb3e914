#include "kutils/microfacet.h"

#include "kutils/smallangles.h"

#include <cmath>

namespace KUtils {

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kTwoPi = 6.28318531f;
constexpr float kHugeDensity = 1e18f;

float maxf(float a, float b) { return a > b ? a : b; }
float minf(float a, float b) { return a < b ? a : b; }

}  // namespace

namespace {
void localOf(const Matrix& W, const Vector& h, double out[3]);
}  // namespace

// ---------------------------------------------------------------- Beckmann

Vector& sampleBeckmannNormal(Vector& out, float u1, float u2, float a, const Vector& i, const Matrix& F, float* pdf) {
  float u = u1 >= 1.0f ? u1 - 1.0f : u1;
  float e = maxf(0.0f, -std::log(1.0f - u));
  float cos2 = 1.0f / (e * a + 1.0f);
  float cosT = std::sqrt(cos2);
  // sin^2 as tan^2 cos^2, not 1 - cos^2, which rounds away narrow lobes.
  float sinT = std::sqrt(e * a * cos2);
  float phi = kTwoPi * u2;
  Vector h(std::cos(phi) * sinT, std::sin(phi) * sinT, cosT);
  Vector Fh = F * h;
  Vector H = safeNormalize(Fh);
  Vector o = i - H * (2.0f * dot(i, H));
  // The density of what was drawn: the half vector has the Beckmann
  // density D cos = exp(-tan^2 / a) / (pi a cos^3) = (1 - u) / (pi a cos^3)
  // in the frame's space, taken to world directions by the frame's
  // Jacobian |F h|^3 / |det F| and to the reflection by 1 / (4 |o.H|).
  float L = Fh.length();
  float det = std::fabs(dot(F.f[0], cross(F.f[1], F.f[2])));
  float den = 2.0f * a * cos2 * cosT * std::fabs(dot(o, H)) * det;
  *pdf = den > 0.0f ? (1.0f - u) * (L * L * L) / den : 0.0f;
  out = o;
  return out;
}

float beckmannLobeValue(const Vector& o, float a, const Vector& N, const Vector& i, const Matrix& W) {
  if (std::fabs(a) < 1e-6f) return kHugeDensity;  // mirror
  float m = maxf(dot(N, o), -dot(N, i));
  if (m < 1e-6f) return 0.0f;
  Vector h = W * (o - i);
  float z2 = h.z * h.z;
  float r = h.lengthSqr();
  if (z2 < 1e-6f * r) return 0.0f;
  return std::exp((z2 - r) / (z2 * a)) / (2.0f * m * a);
}

float beckmannGlossyTerm(const Vector& o, float a, const Vector& N, const Vector& i, const Matrix& W, const Matrix& F) {
  double hd[3];
  localOf(W, o - i, hd);
  const double t2 = hd[0] * hd[0] + hd[1] * hd[1], hh = t2 + hd[2] * hd[2];
  const double hl = std::sqrt(hh);
  Vector h = hl > 0.0 ? Vector(float(hd[0] / hl), float(hd[1] / hl), float(hd[2] / hl)) : Vector(0, 0, 0);
  float z = h.z;
  Vector H = F * h;
  float v = -dot(i, H);
  float ci = -dot(N, i);
  float g = 0.0f;
  if (v >= 1e-6f) {
    g = minf(0.5f, minf(z * ci / v, z * dot(N, o) / v));
    if (g < 0.0f) return 0.0f;
  }
  float D = 0.0f;
  if (z >= 1e-6f) {
    // tan^2 from the components, not 1 / cos^2 - 1.
    const double z2 = hd[2] * hd[2] / hh;
    D = float(std::exp(-(t2 / (hd[2] * hd[2])) / double(a)) / (z2 * z2 * double(a)));
  }
  if (ci < 1e-6f) return 0.0f;
  float sa = std::sqrt(a);
  return (1.0f - sa + sa * 0.33333334f) * D * g / ci;
}

// ------------------------------------------- generalized Trowbridge-Reitz

namespace {

// W h in double, so that the tangent parts of a half vector near the axis
// keep their digits.
void localOf(const Matrix& W, const Vector& h, double out[3]) {
  for (int k = 0; k < 3; k++) out[k] = double(W.f[0][k]) * h.x + double(W.f[1][k]) * h.y + double(W.f[2][k]) * h.z;
}

// The distribution at cos c with sin^2 s2 (given apart, not as 1 - c^2).
float gtrDistributionOf(float c, double s2, float alpha, int kind, float gamma) {
  if (c <= 0.001f) return 0.0f;
  // The free exponent's form is 0 / 0 at exponent 1, where it is GTR1.
  if (kind == microfacetGTR && std::fabs(gamma - 1.0f) < 1e-3f) kind = microfacetGTR1;
  const double a2 = double(alpha) * double(alpha);
  const double c2 = double(c) * double(c);
  const double t = s2 + c2 * a2;
  if (!(t > 0.0)) return 0.0f;
  // Near alpha 1 both forms are 0 / 0; their limit, 1 / (pi t^gamma), is
  // the distribution that roughness 1 asks for.
  const double e = a2 - 1.0;
  const bool nearOne = std::fabs(e) < 1e-3;
  double D;
  if (kind == microfacetGTR1) {
    // (a2 - 1) / ln(a2) = 1 + e / 2 - e^2 / 12 + ...
    if (nearOne)
      D = (1.0 + e * (0.5 - e * (1.0 / 12.0))) / (kPi * t);
    else
      D = (a2 - 1.0) / (kPi * std::log(a2) * t);
  } else if (kind == microfacetGTR) {
    if (nearOne) {
      // (gamma - 1) e / (1 - (1 + e)^(1 - gamma)) = 1 + gamma e / 2 + ...
      D = (1.0 + 0.5 * gamma * e) / (kPi * std::pow(t, double(gamma)));
    } else {
      const double num = (double(gamma) - 1.0) * (a2 - 1.0);
      const double den = (1.0 - std::pow(a2, 1.0 - double(gamma))) * kPi * std::pow(t, double(gamma));
      D = std::fabs(den) > 0.0 ? num / den : 0.0;
    }
  } else {
    D = a2 / (kPi * t * t);
  }
  if (!(D > 0.0)) return 0.0f;
  return D < 3e38 ? float(D) : 3e38f;
}

}  // namespace

float gtrDistribution(float c, float alpha, int kind, float gamma) {
  const double s2 = (1.0 - double(c)) * (1.0 + double(c));
  return gtrDistributionOf(c, s2, alpha, kind, gamma);
}

namespace {

// Closed forms of G1 for the exponents 0 to 4, q the cotangent of the angle.
float maskingGamma0(float q) { return 2.0f / (1.0f + std::sqrt(1.0f + 1.0f / (q * q))); }

float maskingGamma1(float q, float alpha) {
  float a2 = alpha * alpha;
  float sq1 = std::sqrt(q * q + 1.0f);
  // At alpha 1 the form is 0 / 0, and close to it the difference of
  // nearly equal roots loses every digit; its limit there is
  // 2q (q + s) / (2q (q + s) + 1) with s = sqrt(q^2 + 1).
  if (std::fabs(a2 - 1.0f) < 1e-3f) {
    float k = 2.0f * q * (q + sq1);
    return k / (k + 1.0f);
  }
  float la2 = std::log(a2);
  float sqa = std::sqrt(q * q + a2);
  return la2 * q / (sqa - sq1 + q * std::log(a2 * (q + sq1) / (q + sqa)));
}

float maskingGGX(float q, float alpha) {
  float r = alpha / q;
  return 2.0f / (1.0f + std::sqrt(1.0f + r * r));
}

float maskingGamma3(float q, float alpha) {
  float a2 = alpha * alpha;
  float sqa = std::sqrt(q * q + a2);
  return 4.0f * q * (1.0f + a2) * sqa / (a2 * (3.0f * a2 + 1.0f) + 2.0f * q * (1.0f + a2) * (q + sqa));
}

float maskingGamma4(float q, float alpha) {
  float s = alpha * alpha;
  float s2 = s * s;
  float k = 1.0f + s + s2;
  float p = q * q + s;
  float p32 = p * std::sqrt(p);
  return 16.0f * q * k * p32 /
         (3.0f * s * (4.0f * q * q * (1.0f + s + 2.0f * s2) + s * (1.0f + 2.0f * s + 5.0f * s2)) +
          8.0f * q * k * (q * q * q + p32));
}

// Natural cubic spline through (j, y[j]), j = 0..4, evaluated at x in [0, 4].
float naturalSpline5(const float y[5], float x) {
  // Second derivatives: M0 = M4 = 0 and M[j-1] + 4 M[j] + M[j+1] =
  // 6 (y[j+1] - 2 y[j] + y[j-1]) for j = 1..3, solved by elimination.
  float M[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  float diag[4], rhs[4];
  for (int j = 1; j <= 3; j++) {
    diag[j] = 4.0f;
    rhs[j] = 6.0f * ((y[j + 1] - y[j]) - (y[j] - y[j - 1]));
  }
  for (int j = 2; j <= 3; j++) {
    float f = 1.0f / diag[j - 1];
    diag[j] -= f;
    rhs[j] -= f * rhs[j - 1];
  }
  M[3] = rhs[3] / diag[3];
  for (int j = 2; j >= 1; j--) M[j] = (rhs[j] - M[j + 1]) / diag[j];

  int lo = 0, hi = 4;
  while (hi - lo > 1) {
    int mid = (lo + hi) / 2;
    if (x > float(mid))
      lo = mid;
    else
      hi = mid;
  }
  float t = x - float(lo);
  float A = (M[lo + 1] - M[lo]) / 6.0f;
  float B = M[lo] * 0.5f;
  float C = (y[lo + 1] - y[lo]) - (2.0f * M[lo] + M[lo + 1]) / 6.0f;
  return ((A * t + B) * t + C) * t + y[lo];
}

}  // namespace

float microfacetMasking(const Vector& w, const Vector& m, const Vector& N, float alpha, float gamma, int ggxMasking) {
  float k = dot(N, w);
  if (k <= 0.001f) return 0.0f;
  if (dot(m, w) * k <= 0.0f) return 0.0f;  // w behind the microfacet
  if (k >= 0.999999f) return 1.0f;
  float q = k / std::sqrt(1.0f - k * k);
  float G;
  if (ggxMasking || std::fabs(gamma - 2.0f) <= 0.01f) {
    G = maskingGGX(q, alpha);
  } else if (gamma <= 0.01f) {
    G = maskingGamma0(q);
  } else if (std::fabs(gamma - 1.0f) <= 0.01f) {
    G = maskingGamma1(q, alpha);
  } else if (std::fabs(gamma - 3.0f) <= 0.01f) {
    G = maskingGamma3(q, alpha);
  } else if (gamma >= 3.99f) {
    G = maskingGamma4(q, alpha);
  } else {
    float y[5] = {maskingGamma0(q), maskingGamma1(q, alpha), maskingGGX(q, alpha), maskingGamma3(q, alpha),
                  maskingGamma4(q, alpha)};
    float x = gamma < 0.0f ? 0.0f : (gamma > 4.0f ? 4.0f : gamma);
    G = naturalSpline5(y, x);
  }
  if (G < 0.0f) G = 0.0f;
  if (G > 1.0f) G = 1.0f;
  if (std::isnan(G)) G = 0.0f;
  return G;
}

namespace {

// The masking of a lobe: the one asked for (by the exponent, or GGX with the
// flag), but never less than the distribution's own Smith term. A masking
// made for shorter tails than the distribution has (GGX's under GTR1's)
// hides too little at grazing angles and reflects more than arrives.
float lobeMasking(const Vector& w, const Vector& m, const Vector& N, float alpha, int kind, float gamma,
                  int ggxMasking) {
  const float asked = microfacetMasking(w, m, N, alpha, gamma, ggxMasking);
  float ownGamma = 2.0f;
  int ownFlag = 1;
  if (kind == microfacetGTR1) {
    ownGamma = 1.0f;
    ownFlag = 0;
  } else if (kind == microfacetGTR) {
    ownGamma = gamma;
    ownFlag = 0;
  }
  if (ownFlag == ggxMasking && (ownFlag || ownGamma == gamma)) return asked;
  return minf(asked, microfacetMasking(w, m, N, alpha, ownGamma, ownFlag));
}

// Evaluation shared by the plain and the mixed lobe: writes the lobe density
// (before mixing) and returns D * value * 2pi.
float evalLobe(const Vector& i, const Vector& o, float alpha, int kind, float gamma, const Vector& N, const Matrix& F,
               const Matrix& W, float* pdf, int ggxMasking) {
  Vector h = safeNormalize(o - i);
  double ld[3];
  localOf(W, h, ld);
  const double t2 = ld[0] * ld[0] + ld[1] * ld[1], ll = t2 + ld[2] * ld[2];
  const double lLen = std::sqrt(ll);
  const Vector l = lLen > 0.0 ? Vector(float(ld[0] / lLen), float(ld[1] / lLen), float(ld[2] / lLen)) : Vector(0, 0, 1);
  float c = l.z;
  float ci = std::fabs(dot(N, -i));
  // The density belongs to the half vector, whatever the masking makes of
  // the direction: the sampler draws grazing directions too.
  float D = gtrDistributionOf(c, ll > 0.0 ? t2 / ll : 1.0, alpha, kind, gamma), value = 0.0f, p = 0.0f;
  if (c > 0.0f) {
    float ho = dot(h, o);
    p = (ho > 0.0f ? 0.25f / ho : 0.0f) * c;
  }
  if (!(ci <= 1e-6f || std::fabs(dot(N, o)) <= 1e-6f)) {
    float g1i = lobeMasking(-i, h, N, alpha, kind, gamma, ggxMasking);
    float g1o = lobeMasking(o, h, N, alpha, kind, gamma, ggxMasking);
    value = g1i * g1o * 0.25f / ci;
  }
  float s = (F * l).lengthSqr();
  *pdf = p * D * kTwoPi * (s * std::sqrt(s));
  return D * value * kTwoPi;
}

// Lobe sampling shared by the plain and the mixed lobe. Returns false (and
// the normal as direction, density 0) when the sampled half vector has no
// height above the surface; then the weight is not computed.
bool sampleLobe(Vector& out, float u, float u2, float alpha, int kind, float gamma, const Vector& i, const Matrix& F,
                float* pdf, float* weight, int ggxMasking) {
  if (kind == microfacetGTR && std::fabs(gamma - 1.0f) < 1e-3f) kind = microfacetGTR1;
  const double a2 = double(alpha) * double(alpha), ud = u;
  // The inversions give sin^2 itself: 1 - cos^2 keeps nothing of the
  // small angles of a narrow lobe.
  double sin2;
  // At alpha 1 the inversions of kinds 0 and 2 are 0 / 0; every kind's
  // distribution is then 1 / pi, whose inversion is cos^2 = 1 - u.
  if (std::fabs(a2 - 1.0) < 1e-3 && (kind == microfacetGTR1 || kind == microfacetGTR))
    sin2 = ud;
  else if (kind == microfacetGTR1)
    sin2 = (std::pow(a2, 1.0 - ud) - a2) / (1.0 - a2);
  else if (kind == microfacetGTR)
    sin2 =
        (std::pow(std::pow(a2, 1.0 - double(gamma)) * (1.0 - ud) + ud, 1.0 / (1.0 - double(gamma))) - a2) / (1.0 - a2);
  else
    sin2 = a2 * ud / ((a2 - 1.0) * ud + 1.0);
  sin2 = sin2 < 0.0 ? 0.0 : sin2 > 1.0 ? 1.0 : sin2;
  float sinT = float(std::sqrt(sin2));
  float cosT = float(std::sqrt(1.0 - sin2));
  float phi = kTwoPi * u2;
  const Vector& N = F.f[2];
  if (!(cosT > 0.0f)) {
    *pdf = 0.0f;
    out = N;
    return false;
  }
  Vector H = F * Vector(std::cos(phi) * sinT, std::sin(phi) * sinT, cosT);
  float L = H.length();
  H = H / L;
  Vector o = i - H * (2.0f * dot(i, H));
  float ci = std::fabs(dot(N, -i));
  float D = gtrDistributionOf(cosT, sin2, alpha, kind, gamma), value = 0.0f;
  const float ho = dot(H, o);
  float p = (ho > 0.0f ? 0.25f / ho : 0.0f) * cosT;
  if (!(ci <= 1e-6f || std::fabs(dot(N, o)) <= 1e-6f)) {
    float g1i = lobeMasking(-i, H, N, alpha, kind, gamma, ggxMasking);
    float g1o = lobeMasking(o, H, N, alpha, kind, gamma, ggxMasking);
    value = g1i * g1o * 0.25f / ci;
  }
  p = L * L * L * p;
  *pdf = D * kTwoPi * p;
  *weight = p >= 1e-6f ? value / p : 0.0f;
  out = o;
  return true;
}

float halfVectorDensity(const Vector& o, float alpha, int kind, float gamma, const Vector& N, const Vector& i) {
  Vector h = o - i;
  h = h / h.length();
  float c = dot(N, h);
  float D = gtrDistributionOf(c, sinSquaredBetween(N, h), alpha, kind, gamma);
  float p = 0.0f;
  if (c > 0.0f) {
    float ho = dot(h, o);
    p = (ho > 0.0f ? 0.25f / ho : 0.0f) * D * c;
  }
  return kTwoPi * p;
}

}  // namespace

float evalMicrofacetBRDF(const Vector& i, const Vector& o, float alpha, int kind, float gamma, const Vector& N,
                         const Matrix& F, const Matrix& W, float* pdf, int ggxMasking) {
  return evalLobe(i, o, alpha, kind, gamma, N, F, W, pdf, ggxMasking);
}

float evalMicrofacetLobe(const Vector& i, const Vector& o, float alpha, int kind, float gamma, const Vector& N,
                         const Matrix& F, const Matrix& W, float* pdf, int ggxMasking) {
  float v = evalLobe(i, o, alpha, kind, gamma, N, F, W, pdf, ggxMasking);
  *pdf = alpha + (1.0f - alpha) * *pdf;
  return v;
}

Vector& sampleMicrofacetBRDF(Vector& out, float u1, float u2, float alpha, int kind, float gamma, const Vector& i,
                             const Matrix& F, float* pdf, float* weight, int ggxMasking) {
  sampleLobe(out, u1, u2, alpha, kind, gamma, i, F, pdf, weight, ggxMasking);
  return out;
}

Vector& sampleMicrofacetLobe(Vector& out, float u1, float u2, float alpha, int kind, float gamma, const Vector& i,
                             const Matrix& F, float* pdf, float* weight, int ggxMasking, const Matrix& W) {
  float density;
  if (u1 < alpha) {
    // Uniform hemisphere around the third frame column.
    float cosT = u1 / alpha;
    float sinT = std::sqrt(1.0f - cosT * cosT);
    float phi = kTwoPi * u2;
    Vector T = normalize(F.f[0]), B = normalize(F.f[1]);
    const Vector& N = F.f[2];
    Vector o = T * (std::cos(phi) * sinT) + B * (std::sin(phi) * sinT) + N * cosT;
    float P;
    float V = evalLobe(i, o, alpha, kind, gamma, N, F, W, &P, ggxMasking);
    density = alpha + (1.0f - alpha) * P;
    *weight = density > 1e-6f ? V / density : 0.0f;
    out = o;
  } else {
    float P, lobeWeight = 0.0f;
    if (sampleLobe(out, (u1 - alpha) / (1.0f - alpha), u2, alpha, kind, gamma, i, F, &P, &lobeWeight, ggxMasking)) {
      // Value and density of the float direction returned, as eval has
      // them there, not of the exact half vector drawn: a lobe a few float
      // steps wide (alpha 2.5e-5 at grazing) tells the two apart by 1 %,
      // and a light sample along the same direction must be weighed the
      // same.
      const Vector& N = F.f[2];
      const float V = evalLobe(i, out, alpha, kind, gamma, N, F, W, &P, ggxMasking);
      density = alpha + (1.0f - alpha) * P;
      *weight = density > 1e-6f ? V / density : 0.0f;
    } else {
      density = alpha;
      *weight = 0.0f;
    }
  }
  *pdf = density;
  return out;
}

float microfacetBRDFPdf(const Vector& o, float alpha, int kind, float gamma, const Vector& N, const Vector& i) {
  return halfVectorDensity(o, alpha, kind, gamma, N, i);
}

float evalMicrofacetDistribution(const Vector& o, float alpha, int kind, float gamma, const Vector& N,
                                 const Vector& i) {
  return halfVectorDensity(o, alpha, kind, gamma, N, i) * (1.0f - alpha) + alpha;
}

// ------------------------------------------------------ glossy half vector

namespace {

// The reflected direction for the cosine-distributed local direction of
// height z = sqrt(u1) and angle phi = 2 pi u2, and the density 2pi / |dd/du1 x
// dd/du2|. The Jacobian is taken with respect to z (dd/du1 = dd/dz / (2z)),
// which is the same quantity without the infinite slope of sqrt at u1 = 0.
// `toOut` maps local vectors to the space of `in`, the incoming direction.
float glossyReflect(float z, float phi, const Vector& v, float glossiness, const Matrix& toOut, const Vector& in,
                    Vector& d) {
  float sz = std::sqrt(maxf(0.0f, 1.0f - z * z));
  float cp = std::cos(phi), sp = std::sin(phi);
  Vector p(cp * sz, sp * sz, z);
  // Derivatives of p with respect to z and to u2.
  float dsz = sz > 0.0f ? -z / sz : 0.0f;
  Vector pz(cp * dsz, sp * dsz, 1.0f);
  Vector pu(-sp * sz * kTwoPi, cp * sz * kTwoPi, 0.0f);

  Vector q = p - v;
  float ql = q.length();
  Vector h = q / ql;
  auto dNorm = [&](const Vector& dq) { return (dq - h * dot(h, dq)) / ql; };
  Vector hz = dNorm(pz), hu = dNorm(pu);

  float t = 1.0f - glossiness;
  float w = h.z * t + 1.0f - t;
  float rho = std::sqrt(h.x * h.x + h.y * h.y);
  float s = std::sqrt(maxf(0.0f, 1.0f - w * w));
  Vector g(s * h.x / rho, s * h.y / rho, w);
  auto dG = [&](const Vector& dh) {
    float dw = t * dh.z;
    float ds = s > 0.0f ? -w * dw / s : 0.0f;
    float drho = (h.x * dh.x + h.y * dh.y) / rho;
    float ex = (ds * h.x + s * dh.x) / rho - s * h.x * drho / (rho * rho);
    float ey = (ds * h.y + s * dh.y) / rho - s * h.y * drho / (rho * rho);
    return Vector(ex, ey, dw);
  };
  Vector G = toOut * g;
  Vector Gz = toOut * dG(hz), Gu = toOut * dG(hu);
  float gi = dot(G, in);
  d = in - G * (2.0f * gi);
  Vector dz = -(Gz * gi + G * dot(Gz, in)) * 2.0f;
  Vector du = -(Gu * gi + G * dot(Gu, in)) * 2.0f;
  return kTwoPi * 2.0f * z / cross(dz, du).length();
}

}  // namespace

Vector& sampleGlossyReflection(Vector& out, float u1, float u2, float glossiness, const Vector& i, const Matrix& F,
                               float* pdf, const Matrix& W) {
  Vector v = W * i;
  Vector d;
  *pdf = glossyReflect(std::sqrt(u1), kTwoPi * u2, v, glossiness, F, i, d);
  out = d;
  return out;
}

float glossyReflectionPdf(const Vector& d, float glossiness, const Vector& i, const Matrix& W) {
  Vector v = W * i;
  Vector h = W * (d - i);
  h = h / h.length();
  float rho = std::sqrt(h.x * h.x + h.y * h.y);
  float t = 1.0f - glossiness;
  float z = (h.z - 1.0f + t) / t;
  if (z > 1.0f || z < 0.0f) return 0.0f;
  float s = std::sqrt(1.0f - z * z);
  Vector g(s * h.x / rho, s * h.y / rho, z);
  Vector p = v - g * (2.0f * dot(g, v));
  if (p.z < 0.0f) return 0.0f;
  float phi = std::atan2(p.y, p.x);
  Vector dd;
  return glossyReflect(p.z, phi, v, glossiness, Matrix::identity(), v, dd);
}

}  // namespace KUtils
