// Aerial perspective on the sky model: Rayleigh and aerosol (Mie)
// coefficients, the in-scattered light of the sky and sun by direction, and
// the closed-form transmittance and single scattering of a segment through
// an exponentially thinning atmosphere.
#include <cmath>

#include "colorconv.h"
#include "skymodel/skydata.h"
#include "skymodel/sunskymodel.h"

namespace KaloSky {
namespace {

// Density falloffs of aerosol and air molecules: at height h, in hundredths of a scene unit,
// density is exp(-k h). It drops to 1/e near h = 1200 for kM and h = 8803 for kR.
constexpr double kM = 0.0008333181, kR = 0.00011360016;

// Indexed by scattering angle in tenths of a degree. One table serves the whole process:
// computeAerialTables rewrites it on each call, in that model's colour space, and mieTableLookup
// reads it.
KUtils::Color gMiePhase[1801];

KUtils::Color spectrumColor(const float* samples, float startNm, float endNm, int count, int colorSpace) {
  const KUtils::RegularSpectrum s(startNm, endNm, count, samples);
  return chromaticityAtLuminance(KUtils::spectrumToXYZ(s), colorSpace);
}

float meanOf(const KUtils::Color& c) { return (c.r + c.g + c.b) / 3.0f; }

// The integral over x from x1 to x0 of exp(lambda (x - x0)) p(x), p the
// cubic with p(x0) = y0, p(x1) = y1, p'(x0) = m0, p'(x1) = m1.
double cubicExpIntegral(double lambda, double x0, double x1, double y0, double y1, double m0, double m1) {
  const double h = x0 - x1;
  if (h == 0.0) return 0.0;
  // p(x1 + t) = c0 + c1 t + c2 t^2 + c3 t^3.
  const double c0 = y1, c1 = m1;
  const double c2 = (3.0 * (y0 - y1) / h - 2.0 * m1 - m0) / h;
  const double c3 = (m1 + m0 - 2.0 * (y0 - y1) / h) / (h * h);
  // The closed form below divides by powers of lambda up to the fourth and would lose its digits
  // to cancellation here. The exponential is 1 to within about 1e-6, so the plain polynomial
  // integral is enough.
  if (std::fabs(lambda * h) < 1e-6) return c0 * h + c1 * h * h / 2.0 + c2 * h * h * h / 3.0 + c3 * h * h * h * h / 4.0;
  // Repeated integration by parts, which ends after the third derivative because p is a cubic.
  auto antiderivative = [&](double t) {
    const double p = c0 + t * (c1 + t * (c2 + t * c3));
    const double p1 = c1 + t * (2.0 * c2 + 3.0 * c3 * t);
    const double p2 = 2.0 * c2 + 6.0 * c3 * t;
    const double p3 = 6.0 * c3;
    const double l2 = lambda * lambda;
    return std::exp(lambda * (x1 + t - x0)) * (p / lambda - p1 / l2 + p2 / (l2 * lambda) - p3 / (l2 * l2));
  };
  return antiderivative(h) - antiderivative(0.0);
}

}  // namespace

KUtils::Color mieTableLookup(float angle) {
  const float x = angle * (180.0f / static_cast<float>(M_PI)) * 10.0f;
  // The negated test also sends a NaN angle to black. The range runs a little past 1800 so that pi
  // with rounding error still gets the last entry.
  if (!(x >= 0.0f && x <= 1801.0f)) return KUtils::Color(0.0f);
  if (x >= 1800.0f) return gMiePhase[1800];
  // Here x is below 1800, so i + 1 stays inside the table. An angle of 0.5 rad gives x = 286.48,
  // hence 0.52 of entry 286 plus 0.48 of entry 287.
  const int i = static_cast<int>(x);
  const float t = x - static_cast<float>(i);
  return gMiePhase[i] * (1.0f - t) + gMiePhase[i + 1] * t;
}

// The order matters: the scatter colours and the phase table must be ready before the in-scatter
// tables, because computeInscatter reads both. It also calls evalSky, so the sky and sun values of
// the model must already be set.
void SunSkyModel::computeAerialTables() {
  const int cs = params.colorSpace;
  float ray[101], mie[101], rayA[101], mieA[101];
  const double T = params.turbidity;
  for (int i = 0; i < 101; i++) {
    // Samples run from 300 to 800 nm. The refractivity and K lookups return 0 at 800 itself, so
    // the last entry of ray, mie and rayA is 0, while mieA still has a value there.
    const float lambda = 300.0f + 5.0f * static_cast<float>(i);
    const double t = 1e-9 * lambda;
    const double N3 = 3.0 * 2.545e25 * t * t * t * t;
    const double k = 2.0 * M_PI / t;
    // The aerosol amount is linear in turbidity: T = 3 gives about 0.1312e-15, and it nearly
    // vanishes at T = 1.
    const double c = (0.06544205 * T - 0.06509887) * 1e-15;
    const double R = data::airRefractivityAt(lambda);
    const double K = data::aerosolKAt(lambda);
    ray[i] = static_cast<float>(262.93323 * R / N3);
    mie[i] = static_cast<float>(0.013634512 * c * K * k * k);
    rayA[i] = static_cast<float>(15.9625845 * R / N3);
    mieA[i] = static_cast<float>(0.00217 * c * k * k);
  }
  rayleighExtinction = spectrumColor(ray, 300.0f, 800.0f, 101, cs);
  mieExtinction = spectrumColor(mie, 300.0f, 800.0f, 101, cs);
  rayleighScatterColor = spectrumColor(rayA, 300.0f, 800.0f, 101, cs);
  mieScatterColor = spectrumColor(mieA, 300.0f, 800.0f, 101, cs);

  float phase[50];
  for (int j = 0; j <= 1800; j++) {
    for (int w = 0; w < 50; w++) phase[w] = data::aerosolPhaseAt(w, j);
    gMiePhase[j] = spectrumColor(phase, 300.0f, 790.0f, 50, cs);
  }
  const float m0mean = meanOf(gMiePhase[0]);
  if (m0mean > 0.0f) {
    // Dividing by the tint of the forward entry makes that entry grey while keeping its mean: (2,
    // 4, 6) has tint (0.5, 1, 1.5) and becomes (4, 4, 4). The tint is copied first because the
    // loop overwrites entry 0 too.
    const KUtils::Color m0 = gMiePhase[0] / m0mean;
    for (int j = 0; j <= 1800; j++)
      for (int k = 0; k < 3; k++) gMiePhase[j][k] = m0[k] != 0.0f ? gMiePhase[j][k] / m0[k] : 0.0f;
  }

  // Polar steps of 9 degrees by azimuth steps of 18. Column 20 repeats the direction of column 0,
  // so evalAerial can interpolate up to a full turn without wrapping.
  for (int k = 0; k <= 20; k++) {
    const float t = static_cast<float>(k) * static_cast<float>(M_PI) / 20.0f;
    for (int l = 0; l <= 20; l++) {
      const float p = static_cast<float>(l) * static_cast<float>(M_PI) / 10.0f;
      const KUtils::Vector v(std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t));
      computeInscatter(v, mieInscatterTable[k][l], rayleighInscatterTable[k][l]);
    }
  }

  // Transmittance at full density over distance d, averaged over the three channels.
  auto meanT = [&](double d) {
    double s = 0.0;
    for (int k = 0; k < 3; k++) s += std::exp(-rayleighExtinction[k] * d) * std::exp(-mieExtinction[k] * d);
    return s / 3.0;
  };
  double d = 4096.0, step = 2048.0;
  // A clear enough air never falls to 10%: the doubling stops at the
  // renderer's large distance.
  while (meanT(d) > 0.1 && d < 1e18) {
    d *= 2.0;
    step *= 2.0;
  }
  // Bisection for the distance at which about 10% of the light is left. If every channel passes
  // 0.5 at 4096, doubling stops at 16384 (0.0625) and the search closes in on about 13607. The
  // lower limit on step ends the loop when the tolerance can't be met.
  while (std::fabs(meanT(d) - 0.1) > 0.01 || step > 32.0) {
    if (step < 1e-35) break;
    d += meanT(d) > 0.1 ? step : -step;
    step *= 0.5;
  }
  visibilityScale = static_cast<float>(d);
}

void SunSkyModel::computeInscatter(const KUtils::Vector& v, KUtils::Color& mie, KUtils::Color& rayleigh) const {
  mie = KUtils::Color(0.0f);
  rayleigh = KUtils::Color(0.0f);
  for (int i = 0; i < 20; i++) {
    const float theta = static_cast<float>(M_PI) / 80.0f + static_cast<float>(i) * static_cast<float>(M_PI) / 40.0f;
    // Solid angle of the cell divided by 2 pi, so the weights over the hemisphere's 20 by 40 cells
    // add up to about 1.
    const float w = static_cast<float>(M_PI) / 1600.0f * std::sin(theta);
    for (int j = 0; j < 40; j++) {
      const float phi = static_cast<float>(j) * static_cast<float>(M_PI) / 20.0f;
      const KUtils::Vector o(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
      const KUtils::Color L = evalSky(o, 0.0f, 0);
      float g = KUtils::dot(v, o);
      // Rounding can push the dot product just past 1, where acos gives NaN and mieTableLookup
      // would return black.
      g = g < -1.0f ? -1.0f : (g > 1.0f ? 1.0f : g);
      const float PR = 1.0f + 0.9324f * g * g;
      const KUtils::Color PM = mieTableLookup(std::acos(g));
      mie += L * PM * mieScatterColor * w;
      rayleigh += L * rayleighScatterColor * (w * PR);
    }
  }
  float s = KUtils::dot(v, params.sunDir);
  s = s < -1.0f ? -1.0f : (s > 1.0f ? 1.0f : s);
  // The sun's cone covers 2 pi (1 - cos radius); without the 2 pi it is on the same scale as the
  // sky weights above.
  const float solid = 1.0f - sunCosRadius;
  mie += sunDiscColor * mieScatterColor * mieTableLookup(std::acos(s)) * solid;
  rayleigh += sunDiscColor * rayleighScatterColor * (solid * (1.0f + 0.9324f * s * s));
}

// Clips the segment to the atmosphere, scales its length by visibility, then takes the
// transmittance from the density integrals and the in-scatter from the direction tables.
// computeAerialTables must have run: while visibilityScale is 0 the path has no length and the air
// has no effect. unitScale and visibility are divisors and must not be 0.
void SunSkyModel::evalAerial(const KUtils::Vector& startIn, const KUtils::Vector& endIn, float unitScale,
                             float visibility, float atmosphereHeight, bool noInscatter, KUtils::Color& transmittance,
                             KUtils::Color& inscatter) const {
  using KUtils::Color;
  using KUtils::Vector;
  const Vector D = endIn - startIn;
  const float len = D.length();
  // Catches a segment of zero length before the division by len.
  if (1e18f * len <= KUtils::maxOf3(std::fabs(D.x), std::fabs(D.y), std::fabs(D.z))) {
    transmittance = Color(1.0f);
    inscatter = Color(0.0f);
    return;
  }
  const Vector d = D / len;
  const float u = KUtils::dot(d, params.upDir);
  Vector start = startIn * unitScale, end = endIn * unitScale;
  const float top = atmosphereHeight * unitScale;
  const float hs = KUtils::dot(start, params.upDir), he = KUtils::dot(end, params.upDir);
  if (u != 0.0f) {
    // Moves an endpoint above the top along the ray to the top plane. With both ends above, both
    // land on the same point, leaving zero length and full transmittance.
    if (hs > top) start = start + d * ((top - hs) / u);
    if (he > top) end = end + d * ((top - he) / u);
  } else if (he > top) {
    end = start;
  }
  // unitScale cancels out, leaving the start height over 100. Anything below 1, including points
  // under the origin, counts as 1.
  double h0 = KUtils::dot(start, params.upDir) / (100.0 * unitScale);
  h0 = h0 < 1.0 ? 1.0 : (h0 > 1e18 ? 1e18 : h0);
  const double rhoM0 = std::exp(-kM * h0), rhoR0 = std::exp(-kR * h0);
  // A segment as long as visibility gets v = visibilityScale, so at full density along its length
  // it passes about 10% of the light.
  const double v = (end - start).length() * static_cast<double>(visibilityScale) / (unitScale * visibility);

  // Integral of exp(-k u s) for s from 0 to v. For a nearly level or short path the quotient tends
  // to 0/0, so its limit v is used.
  auto pathIntegral = [&](double k) {
    const double x = v * u * k;
    return std::fabs(x) < 0.01 ? v : (1.0 - std::exp(-x)) / (u * k);
  };
  const double IM = pathIntegral(kM), IR = pathIntegral(kR);
  for (int k = 0; k < 3; k++)
    transmittance[k] =
        static_cast<float>(std::exp(-mieExtinction[k] * rhoM0 * IM) * std::exp(-rayleighExtinction[k] * rhoR0 * IR));

  if (noInscatter) {
    inscatter = Color(0.0f);
    return;
  }

  float cu = u < -1.0f ? -1.0f : (u > 1.0f ? 1.0f : u);
  float x = std::acos(cu) * 20.0f / static_cast<float>(M_PI);
  // The azimuth is taken in the xy plane when up has a positive z, otherwise in xz, then moved
  // from atan2's range to 0..2 pi to match the table columns.
  float p = params.upDir.z > 0.0f ? std::atan2(d.y, d.x) : std::atan2(d.z, d.x);
  if (p < 0.0f) p += 2.0f * static_cast<float>(M_PI);
  float y = p * 20.0f / (2.0f * static_cast<float>(M_PI));
  x = x < 0.0f ? 0.0f : (x > 20.0f ? 20.0f : x);
  y = y < 0.0f ? 0.0f : (y > 20.0f ? 20.0f : y);
  auto lookup = [&](const Color table[21][21]) {
    const int i = static_cast<int>(x), j = static_cast<int>(y);
    const float fx = x - static_cast<float>(i), fy = y - static_cast<float>(j);
    // At exactly 20 the neighbour index stays at 20, which keeps the read inside the table.
    const int i1 = i < 20 ? i + 1 : 20, j1 = j < 20 ? j + 1 : 20;
    const Color a = table[i][j] * (1.0f - fy) + table[i][j1] * fy;
    const Color b = table[i1][j] * (1.0f - fy) + table[i1][j1] * fy;
    return a * (1.0f - fx) + b * fx;
  };
  const Color mieTable = lookup(mieInscatterTable), rayTable = lookup(rayleighInscatterTable);

  // Downward rays use 0, so their in-scatter takes the density at the start as constant. The
  // transmittance above still uses the signed slope.
  const double mu = cu < 0.0f ? 0.0 : cu;
  const double aM = kM * mu, aR = kR * mu;
  // Over a short or flat climb the extinction is held at its starting value sigma0, which leaves
  // one exponential to integrate. This branch also takes mu = 0, so the divisions by aM and aR in
  // the other never meet 0.
  if (std::fabs(v * aM) < 0.3) {
    for (int k = 0; k < 3; k++) {
      const double sigma0 = mieExtinction[k] * rhoM0 + rayleighExtinction[k] * rhoR0;
      auto J = [&](double a) {
        const double e = v * (a + sigma0);
        return std::fabs(e) < 0.01 ? v : (1.0 - std::exp(-e)) / (a + sigma0);
      };
      inscatter[k] = static_cast<float>(rhoM0 * J(aM) * mieTable[k] + rhoR0 * J(aR) * rayTable[k]);
    }
  } else {
    const double h1 = h0 + v * mu;
    const double rhoM1 = std::exp(-kM * h1), rhoR1 = std::exp(-kR * h1);
    for (int k = 0; k < 3; k++) {
      const double em = mieExtinction[k], er = rayleighExtinction[k];
      const double TM1 = std::exp(-em * (rhoM0 - rhoM1) / aM);
      const double TR1 = std::exp(-er * (rhoR0 - rhoR1) / aR);
      // Integrates over density instead of distance. The component's own extinction is the exact
      // exponential, while the other's transmittance enters as a cubic going from 1 at the start
      // to its value at the far end.
      const double miePart = cubicExpIntegral(em / aM, rhoM0, rhoM1, 1.0, TR1, -er * rhoR0, -er * rhoR1 * TR1) / aM;
      const double rayPart = cubicExpIntegral(er / aR, rhoR0, rhoR1, 1.0, TM1, -em * rhoM0, -em * rhoM1 * TM1) / aR;
      inscatter[k] = static_cast<float>(miePart * mieTable[k] + rayPart * rayTable[k]);
    }
  }
  inscatter *= 0.1f;
}

}  // namespace KaloSky
