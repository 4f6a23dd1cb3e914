// Chi-square goodness-of-fit of sampled directions against a density, for
// the statistical tests of the sampling routines.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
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

struct ChiSquareResult {
  double statistic = 0.0;
  int dof = 0;
  double pValue = 0.0;
  double expectedTotal = 0.0;  // expected fraction of samples (the density's integral)
  std::string detail;
};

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
    std::vector<double> observed(counts_);
    // Pool the bins with few expected samples into one, in expected
    // order, so that the statistic's distribution is close to chi-square.
    std::vector<size_t> order(expected.size());
    for (size_t k = 0; k < order.size(); k++) order[k] = k;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return expected[a] < expected[b]; });
    double chi2 = 0.0, poolE = 0.0, poolO = 0.0;
    int bins = 0;
    for (size_t k : order) {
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
      double diff = observed[k] - expected[k];
      chi2 += diff * diff / expected[k];
      bins++;
    }
    if (poolE > 0.0 || poolO > 0.0) {
      double e = std::max(poolE, 1e-3);
      chi2 += (poolO - poolE) * (poolO - poolE) / e;
      bins++;
    }
    // Samples that left no direction (and those near the singular
    // direction) are one more bin: the density's remaining mass.
    double missedE = (1.0 - total) * total_, missedO = total_ - sumCounts();
    if (missedE >= 5.0) {
      chi2 += (missedO - missedE) * (missedO - missedE) / missedE;
      bins++;
    }
    ChiSquareResult r;
    // The bins that stray most, to show where a mismatch lies.
    std::vector<size_t> worst(order);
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
    r.statistic = chi2;
    r.dof = std::max(1, bins - 1);
    r.pValue = gammaQ(r.dof * 0.5, chi2 * 0.5);
    r.expectedTotal = total;
    r.detail += "chi2 " + std::to_string(chi2) + " dof " + std::to_string(r.dof) + " p " + std::to_string(r.pValue) +
                " density integral " + std::to_string(total);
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

}  // namespace kalotest
