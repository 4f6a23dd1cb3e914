// Chi-square goodness-of-fit of sampled directions against a density, for
// the statistical tests of the sampling routines. Two binnings feed one
// statistic: DirectionHistogram, a grid over the whole sphere (wide lobes,
// transmission), and chiSquare, cones about a lobe's centre with rings at
// quantiles of the draws (narrow lobes get the resolution wide ones get).
// Either way, bins expecting fewer than 5 samples are pooled and what no bin
// holds is one more bin, so that the statistic is close to chi-square, and
// the p-value is the exact upper tail.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kutils/vector.h"

namespace kalotest {

// Regularised upper incomplete gamma Q(a, x) (series below a + 1, continued
// fraction above), as in the usual numerical recipes.
inline double gammaQ(double a, double x) {
  if (x <= 0.0) return 1.0;
  double lg = std::lgamma(a);
  if (x < a + 1.0) {
    double sum = 1.0 / a, term = sum, ap = a;
    for (int n = 0; n < 10000; n++) {
      ap += 1.0;
      term *= x / ap;
      sum += term;
      if (std::fabs(term) < std::fabs(sum) * 1e-15) break;
    }
    return 1.0 - sum * std::exp(-x + a * std::log(x) - lg);
  }
  double b = x + 1.0 - a, c = 1e300, d = 1.0 / b, h = d;
  for (int i = 1; i < 10000; i++) {
    double an = -i * (i - a);
    b += 2.0;
    d = an * d + b;
    if (std::fabs(d) < 1e-300) d = 1e-300;
    c = b + an / c;
    if (std::fabs(c) < 1e-300) c = 1e-300;
    d = 1.0 / d;
    double del = d * c;
    h *= del;
    if (std::fabs(del - 1.0) < 1e-15) break;
  }
  return std::exp(-x + a * std::log(x) - lg) * h;
}

inline double chiSquarePValue(double statistic, int dof) { return gammaQ(dof * 0.5, statistic * 0.5); }

// The upper tail of the standard normal beyond 3.5: the p-value a sampler's
// statistic stays above where a test allows 3.5 sigma.
constexpr double kPValueBeyondThreeAndAHalfSigma = 2.33e-4;

struct ChiSquareResult {
  double statistic = 0.0;
  int dof = 0;
  double pValue = 0.0;
  double expectedTotal = 0.0;    // expected fraction of samples (the density's integral over the bins)
  double densityMismatch = 0.0;  // chiSquare: largest relative gap between a draw's density and the density at it
  std::string detail;
};

// The statistic of observed against expected counts per bin, with `rest`
// the samples no bin holds (left out, missed, or outside the binned region)
// and `restExpected` their expectation. Bins expecting fewer than 5 are
// pooled in expected order until a pool expects 5; what is left of the
// pools joins the rest. A rest expecting fewer than 5 must hold next to
// nothing: a few samples past its expectation (a midpoint rule can take a
// density that drops to 0 inside a bin a little past the total) make the
// statistic enormous.
inline ChiSquareResult pooledChiSquare(const std::vector<double>& observed, const std::vector<double>& expected,
                                       double rest = 0.0, double restExpected = 0.0) {
  std::vector<std::size_t> order(expected.size());
  for (std::size_t k = 0; k < order.size(); k++) order[k] = k;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return expected[a] < expected[b]; });
  double chi2 = 0.0, poolE = 0.0, poolO = 0.0;
  int bins = 0;
  for (std::size_t k : order) {
    if (expected[k] < 5.0 || (poolE > 0.0 && poolE < 5.0)) {
      poolE += expected[k];
      poolO += observed[k];
      if (poolE >= 5.0) {
        chi2 += (poolO - poolE) * (poolO - poolE) / poolE;
        bins++;
        poolE = poolO = 0.0;
      }
      continue;
    }
    const double diff = observed[k] - expected[k];
    chi2 += diff * diff / expected[k];
    bins++;
  }
  rest += poolO;
  restExpected += poolE;
  if (restExpected >= 5.0) {
    chi2 += (rest - restExpected) * (rest - restExpected) / restExpected;
    bins++;
  } else {
    const double e = std::fmax(restExpected, 0.0);
    if (rest > e + 10.0 + 3.0 * std::sqrt(std::fmax(e, 1.0))) chi2 += 1e9;
  }
  ChiSquareResult r;
  r.statistic = chi2;
  r.dof = std::max(1, bins - 1);
  r.pValue = chiSquarePValue(chi2, r.dof);
  return r;
}

// Histogram of unit directions over the sphere in bins of cos(theta) and phi.
class DirectionHistogram {
 public:
  DirectionHistogram(int thetaBins, int phiBins)
      : nt_(thetaBins), np_(phiBins), counts_(size_t(thetaBins) * phiBins, 0.0) {}

  // Directions within `radius` radians of `dir` are left out of the grid
  // and join the bin of missed samples, whose expected count is what the
  // grid leaves of the total. Reflection densities have an integrable
  // 1/distance singularity where the outgoing direction meets the incoming
  // one (microfacets seen edge-on), which neither a grid quadrature nor a
  // single-precision density can resolve.
  void setSingularity(const KUtils::Vector& dir, double radius) {
    double len = std::sqrt(double(dir.x) * dir.x + double(dir.y) * dir.y + double(dir.z) * dir.z);
    sing_[0] = dir.x / len;
    sing_[1] = dir.y / len;
    sing_[2] = dir.z / len;
    singRadius_ = radius;
  }

  void add(const KUtils::Vector& d) {
    double len = std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z);
    if (!(len > 0.5 && len < 1.5)) {
      invalid_++;
      total_++;
      return;
    }
    if (inCap(d.x / len, d.y / len, d.z / len)) {
      capCount_ += 1.0;
      total_++;
      return;
    }
    double z = std::clamp(double(d.z) / len, -1.0, 1.0);
    double phi = std::atan2(double(d.y), double(d.x));
    if (phi < 0) phi += 2 * M_PI;
    int t = std::min(nt_ - 1, int((z + 1.0) * 0.5 * nt_));
    int p = std::min(np_ - 1, int(phi / (2 * M_PI) * np_));
    counts_[size_t(t) * np_ + p] += 1.0;
    total_++;
  }
  void addMissed() { total_++; }  // a sample that produced no direction
  long invalid() const { return invalid_; }

  // density: 2pi times the density per unit solid angle at a unit
  // direction. Each bin is integrated on a sub x sub midpoint grid.
  ChiSquareResult test(const std::function<double(const KUtils::Vector&)>& density, int sub = 8) const {
    std::vector<double> expected(counts_.size(), 0.0);
    double dz = 2.0 / nt_, dp = 2 * M_PI / np_;
    double total = 0.0;
    // A cell that the cap's rim crosses is split until its parts lie
    // wholly inside or outside: the cap is far narrower than a cell, and
    // midpoints alone would count the density inside it (heavy-tailed
    // lobes put much of their mass there) while its samples are missed.
    // Where the cap lies against a cell: -1 wholly inside, 1 wholly
    // outside, 0 across its rim. The bound on the angle from the
    // midpoint to any point of the cell runs along the meridian, then
    // along the parallel.
    auto capSide = [&](double z0, double z1, double p0, double p1) {
      if (!(singRadius_ > 0.0)) return 1;
      double z = 0.5 * (z0 + z1), phi = 0.5 * (p0 + p1);
      double s = std::sqrt(std::max(0.0, 1.0 - z * z));
      double x = s * std::cos(phi), y = s * std::sin(phi);
      double ta = std::acos(std::clamp(z1, -1.0, 1.0)), tb = std::acos(std::clamp(z0, -1.0, 1.0));
      double tc = std::acos(std::clamp(z, -1.0, 1.0));
      double sinMax = (ta <= 0.5 * M_PI && tb >= 0.5 * M_PI) ? 1.0 : std::max(std::sin(ta), std::sin(tb));
      double reach = std::max(tc - ta, tb - tc) + sinMax * 0.5 * (p1 - p0);
      double toSing = std::acos(std::clamp(x * sing_[0] + y * sing_[1] + z * sing_[2], -1.0, 1.0));
      if (toSing + reach <= singRadius_) return -1;
      return toSing - reach < singRadius_ ? 0 : 1;
    };
    std::function<double(double, double, double, double, int)> cell = [&](double z0, double z1, double p0, double p1,
                                                                          int depth) -> double {
      double z = 0.5 * (z0 + z1), phi = 0.5 * (p0 + p1);
      double s = std::sqrt(std::max(0.0, 1.0 - z * z));
      double x = s * std::cos(phi), y = s * std::sin(phi);
      if (depth < 6) {
        int side = capSide(z0, z1, p0, p1);
        if (side < 0) return 0.0;
        if (side == 0) {
          double zm = z, pm = phi;
          return cell(z0, zm, p0, pm, depth + 1) + cell(zm, z1, p0, pm, depth + 1) + cell(z0, zm, pm, p1, depth + 1) +
                 cell(zm, z1, pm, p1, depth + 1);
        }
      }
      if (inCap(x, y, z)) return 0.0;
      double v = density(KUtils::Vector(float(x), float(y), float(z)));
      return std::isfinite(v) ? v * (z1 - z0) * (p1 - p0) : 0.0;
    };
    auto integrate = [&](int t, int p, int n) {
      double e = 0.0;
      if (capSide(-1.0 + t * dz, -1.0 + (t + 1) * dz, p * dp, (p + 1) * dp) > 0) {
        for (int a = 0; a < n; a++)
          for (int b = 0; b < n; b++) {
            double z = -1.0 + (t + (a + 0.5) / n) * dz;
            double phi = (p + (b + 0.5) / n) * dp;
            double s = std::sqrt(std::max(0.0, 1.0 - z * z));
            double v = density(KUtils::Vector(float(s * std::cos(phi)), float(s * std::sin(phi)), float(z)));
            if (std::isfinite(v)) e += v;
          }
        return e * dz * dp / (double(n) * n) / (2 * M_PI);
      }
      for (int a = 0; a < n; a++)
        for (int b = 0; b < n; b++) {
          double z0 = -1.0 + (t + double(a) / n) * dz, z1 = -1.0 + (t + (a + 1.0) / n) * dz;
          double p0 = (p + double(b) / n) * dp, p1 = (p + (b + 1.0) / n) * dp;
          e += cell(z0, z1, p0, p1, 0);
        }
      return e / (2 * M_PI);
    };
    for (int t = 0; t < nt_; t++)
      for (int p = 0; p < np_; p++) {
        // Refine peaked bins until the midpoint rule settles.
        int n = sub;
        double e = integrate(t, p, n);
        for (int round = 0; round < 4; round++) {
          double finer = integrate(t, p, n * 2);
          n *= 2;
          bool settled = std::fabs(finer - e) <= 1e-3 * std::fabs(finer) + 1e-7;
          e = finer;
          if (settled) break;
        }
        // A bin the grid finds empty although samples landed in it
        // may hold a sliver of the density's support (the edge of a
        // lobe near the pole, where the cells are widest in angle):
        // look again on a far finer grid before calling it empty.
        if (e == 0.0 && counts_[size_t(t) * np_ + p] > 0.0) e = integrate(t, p, sub * 64);
        expected[size_t(t) * np_ + p] = e * total_;
        total += e;
      }
    // Samples that left no direction (and those near the singular
    // direction) are the rest: the density's remaining mass.
    ChiSquareResult r = pooledChiSquare(counts_, expected, total_ - sumCounts(), (1.0 - total) * total_);
    const std::vector<double>& observed = counts_;
    // The bins that stray most, to show where a mismatch lies.
    std::vector<size_t> worst(expected.size());
    for (size_t k = 0; k < worst.size(); k++) worst[k] = k;
    auto dev = [&](size_t k) {
      double e = std::max(expected[k], 1e-3);
      return (observed[k] - expected[k]) * (observed[k] - expected[k]) / e;
    };
    std::sort(worst.begin(), worst.end(), [&](size_t a, size_t b) { return dev(a) > dev(b); });
    for (size_t w = 0; w < 3 && w < worst.size(); w++) {
      size_t k = worst[w];
      r.detail += "[bin z" + std::to_string(k / np_) + " phi" + std::to_string(k % np_) + " observed " +
                  std::to_string(observed[k]) + " expected " + std::to_string(expected[k]) + "] ";
    }
    r.expectedTotal = total;
    r.detail += "chi2 " + std::to_string(r.statistic) + " dof " + std::to_string(r.dof) + " p " +
                std::to_string(r.pValue) + " density integral " + std::to_string(total);
    return r;
  }

 private:
  double sumCounts() const {
    double s = 0.0;
    for (double c : counts_) s += c;
    return s;
  }
  int nt_, np_;
  std::vector<double> counts_;
  bool inCap(double x, double y, double z) const {
    return singRadius_ > 0.0 && x * sing_[0] + y * sing_[1] + z * sing_[2] > std::cos(singRadius_);
  }
  double sing_[3] = {0, 0, 1};
  double singRadius_ = 0.0;
  double capCount_ = 0.0;
  long total_ = 0, invalid_ = 0;
};

// Draws a direction for two uniform numbers with its density (<= 0: no
// direction).
using LobeSampler = std::function<KUtils::Vector(float u1, float u2, float& density)>;
// The density of a direction, in the core's units (2 pi x per steradian).
using LobeDensity = std::function<float(const KUtils::Vector& L)>;

// 1 - cos of the angle between unit vectors a and b, as half their squared
// chord in double: a float dot product keeps nothing of angles below 3e-4
// radians, where the narrowest lobes live.
inline double oneMinusCos(const KUtils::Vector& a, const KUtils::Vector& b) {
  const double dx = double(a.x) - b.x, dy = double(a.y) - b.y, dz = double(a.z) - b.z;
  return 0.5 * (dx * dx + dy * dy + dz * dz);
}

// `avoid`: a direction about which the density may be singular (a
// microfacet lobe's density grows without bound as the reflected direction
// nears the incoming one); bins within 10 degrees of it join the rest, whose
// expectation is what the other bins leave of n, so no integration crosses
// the singularity.
inline ChiSquareResult chiSquare(const LobeSampler& sample, const LobeDensity& density, const KUtils::Vector& centre,
                                 int n, unsigned seed, const KUtils::Vector* avoid = nullptr) {
  const float avoidCos = 0.985f;
  auto nearAvoid = [&](const KUtils::Vector& L) { return avoid && KUtils::dot(L, *avoid) > avoidCos; };
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> uni(0.0f, 1.0f);
  std::vector<KUtils::Vector> drawn;
  drawn.reserve(std::size_t(n));
  ChiSquareResult out;
  for (int i = 0; i < n; i++) {
    float d = 0.0f;
    const float u1 = uni(rng), u2 = uni(rng);
    const KUtils::Vector L = sample(u1, u2, d);
    if (!(d > 0.0f)) continue;
    drawn.push_back(L);
    if (i % 64 == 0 && d < 1e17f && !nearAvoid(L)) {
      const float ref = density(L);
      out.densityMismatch = std::fmax(out.densityMismatch, std::fabs(ref - d) / std::fmax(ref, 1e-20f));
    }
  }
  // The cones sit about the mean of the draws near the given centre (the
  // peak of an oblique lobe lies off the mirror direction).
  // Summed in double: a float sum of 12000 unit vectors rounds by 1e-3 a
  // step, and its direction strays 6e-5 radians, far past a lobe of 1e-6.
  double mean[3] = {0.0, 0.0, 0.0};
  for (const KUtils::Vector& L : drawn)
    if (KUtils::dot(L, KUtils::safeNormalize(centre)) > 0.0f) {
      mean[0] += L.x;
      mean[1] += L.y;
      mean[2] += L.z;
    }
  const double meanLength = std::sqrt(mean[0] * mean[0] + mean[1] * mean[1] + mean[2] * mean[2]);
  const KUtils::Vector c =
      meanLength > 0.0 ? KUtils::normalize(KUtils::Vector(float(mean[0] / meanLength), float(mean[1] / meanLength),
                                                          float(mean[2] / meanLength)))
                       : KUtils::safeNormalize(centre);
  const KUtils::Vector t1 =
      KUtils::normalize(KUtils::cross(c, std::fabs(c.x) < 0.9f ? KUtils::Vector(1, 0, 0) : KUtils::Vector(0, 1, 0)));
  const KUtils::Vector t2 = KUtils::cross(c, t1);
  // The cone that holds nearly every draw, a little wider.
  std::vector<float> angles;
  for (const KUtils::Vector& L : drawn)
    angles.push_back(float(2.0 * std::asin(std::fmin(1.0, std::sqrt(0.5 * oneMinusCos(L, c))))));
  std::sort(angles.begin(), angles.end());
  double maxAngle = angles.empty() ? 3.14159 : angles[std::size_t(double(angles.size() - 1) * 0.995)] * 1.3 + 1e-4;
  if (maxAngle > 3.14159265) maxAngle = 3.14159265;
  const double span = 1.0 - std::cos(maxAngle);
  constexpr int kRings = 10, kSectors = 16, kSub = 16, kSubX = 48;
  std::vector<double> observed(kRings * kSectors, 0.0), expected(kRings * kSectors, 0.0);
  std::vector<char> pooled(kRings * kSectors, 0);
  // Ring edges at quantiles of the draws, so that rings are thin where the
  // density is high.
  std::vector<double> xs;
  for (const KUtils::Vector& L : drawn) {
    const double x = oneMinusCos(L, c) / span;
    if (x < 1.0) xs.push_back(std::max(0.0, x));
  }
  std::sort(xs.begin(), xs.end());
  double edge[kRings + 1];
  edge[0] = 0.0;
  edge[kRings] = 1.0;
  for (int r = 1; r < kRings; r++) edge[r] = xs.empty() ? double(r) / kRings : xs[xs.size() * std::size_t(r) / kRings];
  for (const KUtils::Vector& L : drawn) {
    const double x = oneMinusCos(L, c) / span;
    if (x >= 1.0) continue;
    double phi = std::atan2(double(KUtils::dot(L, t2)), double(KUtils::dot(L, t1)));
    if (phi < 0.0) phi += 2.0 * 3.14159265358979;
    int r = int(std::upper_bound(edge + 1, edge + kRings, std::max(0.0, x)) - (edge + 1));
    r = std::min(kRings - 1, r);
    const int s = std::min(kSectors - 1, int(phi / (2.0 * 3.14159265358979) * kSectors));
    observed[std::size_t(r * kSectors + s)] += 1.0;
  }
  // Each ring's expectation by the midpoint rule in double: linear steps in
  // x in the innermost ring, geometric ones outside it. The outermost ring
  // reaches from the lobe's shoulder to the cone's edge, a span over which
  // a long-tailed density (GGX's) falls by orders of magnitude; linear steps
  // there put their first midpoint past nearly all of it.
  constexpr double kTwoPi = 2.0 * 3.14159265358979;
  for (int r = 0; r < kRings; r++) {
    const bool geometric = r > 0 && edge[r] > 0.0;
    const double lo = geometric ? std::log(edge[r]) : edge[r];
    const double hi = geometric ? std::log(edge[r + 1]) : edge[r + 1];
    for (int a = 0; a < kSubX; a++) {
      const double y = lo + (hi - lo) * (a + 0.5) / kSubX;
      const double x = geometric ? std::exp(y) : y;
      // The ring's share of the cone, dx over this step.
      const double dx = (hi - lo) / kSubX * (geometric ? x : 1.0);
      const double oneMinusCosA = x * span;
      const double cosA = 1.0 - oneMinusCosA, sinA = std::sqrt(std::fmax(0.0, oneMinusCosA * (2.0 - oneMinusCosA)));
      const double cellArea = span * dx * kTwoPi / double(kSectors * kSub);
      for (int s = 0; s < kSectors; s++)
        for (int b = 0; b < kSub; b++) {
          const double phi = (s + (b + 0.5) / kSub) / kSectors * kTwoPi;
          const double ca = sinA * std::cos(phi), sb = sinA * std::sin(phi);
          const KUtils::Vector L = KUtils::safeNormalize(KUtils::Vector(float(t1.x * ca + t2.x * sb + c.x * cosA),
                                                                        float(t1.y * ca + t2.y * sb + c.y * cosA),
                                                                        float(t1.z * ca + t2.z * sb + c.z * cosA)));
          if (nearAvoid(L)) pooled[std::size_t(r * kSectors + s)] = 1;
          const float p = density(L);
          if (p < 1e17f) expected[std::size_t(r * kSectors + s)] += double(p) / kTwoPi * cellArea * n;
        }
    }
  }
  // The rest: draws outside the cone, draws that gave no direction, and the
  // bins about the avoided direction.
  double rest = double(n), restExpected = double(n);
  for (std::size_t i = 0; i < observed.size(); i++) {
    rest -= observed[i];
    restExpected -= expected[i];
    if (pooled[i]) {
      rest += observed[i];
      restExpected += expected[i];
      observed[i] = expected[i] = 0.0;
    }
  }
  const double mismatch = out.densityMismatch;
  out = pooledChiSquare(observed, expected, rest, restExpected);
  out.densityMismatch = mismatch;
  out.expectedTotal = 1.0 - restExpected / n;
  out.detail = "chi2 " + std::to_string(out.statistic) + " dof " + std::to_string(out.dof) + " p " +
               std::to_string(out.pValue) + " density mismatch " + std::to_string(out.densityMismatch);
  return out;
}

}  // namespace kalotest
