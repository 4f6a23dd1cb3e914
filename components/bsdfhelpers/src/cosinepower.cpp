/*
 * Evaluates cosine powers from squared sines, and draws angles whose cosine follows such a power.
 */
#include "bsdfhelpers/cosinepower.h"

#include <cmath>

namespace KUtils {

double cosinePower(double s2, double n) {
  // NaN lands here too; a cosine of 0 to the power 0 counts as 1.
  if (!(s2 < 1.0)) return n == 0.0 ? 1.0 : 0.0;
  if (!(s2 > 0.0)) return 1.0;
  // For s2 = 1e-8 and n = 1e8 this is exp(-0.5), about 0.61.
  return std::exp(0.5 * n * std::log1p(-s2));
}

double cosinePowerToAxis(const Vector& h, double n) {
  if (!(h.z > 0.0f)) return 0.0;
  const double x = h.x, y = h.y, z = h.z;
  const double t = x * x + y * y;
  return cosinePower(t / (t + z * z), n);
}

double cosinePowerBetween(const Vector& a, const Vector& b, double n) {
  // The squared sine is the same for an angle and its supplement, so the sign is tested first.
  const double d = double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z;
  if (!(d > 0.0)) return 0.0;
  return cosinePower(sinSquaredBetween(a, b), n);
}

CosinePowerSample sampleCosinePower(float u, double n) {
  CosinePowerSample s;
  if (!(u > 0.0f)) {
    s.cosT = 0.0f;
    s.sinT = 1.0f;
    s.power = n == 0.0 ? 1.0 : 0.0;
    return s;
  }
  // cos = exp(l) with l = ln(u) / (n + 1); 1 - cos = -expm1(l) keeps the
  // small angles of large exponents.
  const double l = std::log(double(u)) / (n + 1.0);
  const double c = std::exp(l), oneMinus = -std::expm1(l);
  // sin^2 = (1 - cos)(1 + cos): u = 0.25 with n = 1 gives cos 0.5 and s2 0.75.
  const double s2 = oneMinus * (1.0 + c);
  s.cosT = float(c);
  s.sinT = float(std::sqrt(s2 < 1.0 ? s2 : 1.0));
  s.power = std::exp(n * l);
  return s;
}

}  // namespace KUtils
