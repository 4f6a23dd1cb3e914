/*
 * Tabulates running integrals over the outgoing sine, scaled so that a row with any weight climbs
 * from 0 to 1 like a cumulative distribution. buildHairSamplingTables takes the lock, build sizes
 * each table, and buildRow sums one integrand along every (i, j) row. The two lobe integrands get
 * their angles from entryOf, which reads the step counts out of the table, so build has to set
 * those counts before it computes a row. Tables that are already filled are left alone.
 */
#include "glslclosures/hairsamplingtables.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace KUtils {

HairSamplingTable hairTableA;
HairSamplingTable hairTableB;
HairSamplingTable hairTableC;

namespace {

constexpr float kInvSqrtTwoPi = 0.3989423f;
constexpr float kPi = 3.14159265f;

// The quantities every longitudinal integrand of entry (i, j, k) shares.
// Float throughout, as the stored tables depend on it.
struct Entry {
  float si, so, co2, ci, cosPhi, G, E;
};

// Divides by each step count less one, so a table with a single step on an axis can't use it; the
// integrand of hairTableC does without.
Entry entryOf(const HairSamplingTable& t, int i, int j, int k) {
  Entry e;
  const float beta = float(i) / float(t.roughnessSteps - 1);
  const float sigma = beta * beta;
  const float c = 1.0f / sigma;
  float x = float(j) / float(t.incomingSteps - 1);
  e.si = x - 1.0f + x;
  e.ci = std::sqrt(std::max(0.0f, 1.0f - e.si * e.si));
  x = float(k) / float(t.outgoingSteps - 1);
  e.so = x - 1.0f + x;
  e.co2 = 1.0f - e.so * e.so;
  const float thetaO = std::asin(e.so);
  // The sign flip makes a zero where so equals si, which is where G peaks: i = 7 of 50 steps gives
  // sigma = (7/49)^2 = 1/49 and a peak of 0.3989 * 49, about 19.5.
  const float thetaI = std::asin(-e.si);
  const float u = e.ci * e.ci * e.co2;
  const float co = std::sqrt(e.co2);
  e.cosPhi = double(u) > 1e-12 ? (co * e.ci) / std::sqrt(u) : 0.0f;
  // At i = 0 sigma is zero and c infinite, so a * c could become NaN; G = 0 leaves that whole row
  // zero.
  if (sigma >= 1e-6f) {
    const float a = (thetaO + thetaI) * 0.5f;
    e.G = std::exp(-0.5f * (a * c) * (a * c)) * kInvSqrtTwoPi * c;
  } else {
    e.G = 0.0f;
  }
  e.E = std::cos((thetaI - thetaO) * 0.5f);
  return e;
}

// Rejects the ends of the sine range, where E can vanish (so = si = 1 gives cos(-pi/2)) and the
// integrands divide by its square.
bool outsideRange(const Entry& e) { return std::fabs(e.so) > 0.999999f || std::fabs(e.si) > 0.999999f; }

float highlightIntegrand(const HairSamplingTable& t, int i, int j, int k) {
  const Entry e = entryOf(t, i, j, k);
  if (outsideRange(e)) return 0.0f;
  float v = (e.cosPhi + 1.0f) * 0.5f;
  if (!(v >= 0.0f && v <= 1.0f)) v = 0.0f;
  return std::sqrt(std::max(0.0f, e.co2) * v) * e.G / (e.E * e.E);
}

float transmissionIntegrand(const HairSamplingTable& t, int i, int j, int k) {
  const Entry e = entryOf(t, i, j, k);
  if (outsideRange(e)) return 0.0f;
  const float phi = kPi / 2.0f - std::asin(std::min(std::max(e.cosPhi, -1.0f), 1.0f));
  const float d = kPi - phi;
  return std::sqrt(std::max(0.0f, e.co2)) * kInvSqrtTwoPi * e.G * std::exp(-0.5f * d * d) / (e.E * e.E);
}

float halfCircleIntegrand(const HairSamplingTable& t, int, int, int k) {
  const float x = float(k) / float(t.outgoingSteps - 1);
  const float s = x - 1.0f + x;
  return 2.0f * std::sqrt(std::max(0.0f, 1.0f - s * s)) / kPi;
}

using Integrand = float (*)(const HairSamplingTable&, int, int, int);

// A running trapezoid sum over the row, divided by its last entry.
void buildRow(const HairSamplingTable& t, int i, int j, Integrand f, float* row) {
  const int q = t.outgoingSteps;
  const float step = 0.5f / float(q - 1);
  row[0] = 0.0f;
  double sum = 0.0;
  // Zero is the true value at k = 0, as all three integrands vanish at a sine of -1.
  float previous = 0.0f;
  for (int k = 1; k < q; k++) {
    const float v = f(t, i, j, k);
    sum += double((previous + v) * step);
    row[k] = float(sum);
    previous = v;
  }
  // An all-zero row, as for roughness index 0, stays zero rather than being divided by zero.
  if (sum > 0.0) {
    const float last = row[q - 1];
    for (int k = 0; k < q; k++) row[k] /= last;
  }
}

void build(HairSamplingTable& t, int r, int p, int c, int q, Integrand f) {
  if (!t.companion) {
    t.roughnessSteps = r;
    t.incomingSteps = p;
    t.companionSteps = c;
    t.outgoingSteps = q;
    const int n = r * p * c;
    t.companion.reset(new std::atomic<float>[n]);
    for (int i = 0; i < n; i++) t.companion[i].store(0.0f, std::memory_order_relaxed);
  }
  if (!t.distribution) {
    t.roughnessSteps = r;
    t.incomingSteps = p;
    t.companionSteps = c;
    t.outgoingSteps = q;
    // Filled locally and moved in last, so a non-null distribution means complete rows.
    std::unique_ptr<float[]> rows(new float[std::size_t(r) * p * q]);
    for (int i = 0; i < r; i++)
      for (int j = 0; j < p; j++) buildRow(t, i, j, f, rows.get() + (i * p + j) * q);
    t.distribution = std::move(rows);
  }
}

std::mutex buildLock;

}  // namespace

void buildHairSamplingTables() {
  std::lock_guard<std::mutex> guard(buildLock);
  build(hairTableA, 50, 50, 1, 50, highlightIntegrand);
  build(hairTableB, 50, 50, 50, 50, transmissionIntegrand);
  build(hairTableC, 1, 1, 1, 50, halfCircleIntegrand);
}

}  // namespace KUtils
