/*
 * Shades a hair strand with a diffuse lobe, two highlights and a transmission lobe, each scaled to
 * the same integral so that its colour alone sets its strength. The setup comes first: it fixes
 * colours, widths, selection probabilities and a frame about the strand that the other methods
 * read. Direct light goes through eval once per light, and lightFinished folds per-light sums into
 * totals. Indirect light comes either from irradiance in traceForward or from one spawned ray,
 * whose direction setupContext draws from precomputed cumulative tables. The density methods must
 * describe exactly what the sampling code draws, since they weigh lamps against sampled rays.
 */
#include "glslclosures/hairbsdf.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "closuresetup.h"
#include "glslclosures/reflectchannels.h"
#include "kalo/channelsink.h"
#include "kalo/flags.h"
#include "kalo/helpers.h"
#include "kalo/lights.h"
#include "kalo/opacity.h"
#include "kalo/settings.h"
#include "kalo/units.h"

namespace KUtils {
namespace {

constexpr float kPi = 3.14159265f;
constexpr float kSqrtTwoPi = 2.5066283f;
constexpr float kSqrtTwo = 1.4142135f;
// Below this the sampled direction's density counts as none: 1e-6 / pi.
constexpr float kMinDensity = 3.1830989e-7f;
constexpr int kNormalisationPoints = 10000;
// The longitudinal angle beyond which the lobes are black.
const float kMaxTheta = std::asin(0.999999f);

using closuresetup::settingsOf;
// A NaN comes out as 0, because std::max keeps its first argument when the comparison fails.
inline float clamp01(float x) { return std::min(1.0f, std::max(0.0f, x)); }
inline Color clamp01(const Color& c) { return Color(clamp01(c.r), clamp01(c.g), clamp01(c.b)); }

// The normalised Gaussian of width b.
inline float gaussian(float x, float b) {
  // A zero width would divide by zero, so such a lobe is black instead of infinitely sharp.
  if (b < 1e-6f) return 0.0f;
  return std::exp(-x * x / (2.0f * b * b)) / (b * kSqrtTwoPi);
}

// Returns the vector unchanged when its length is zero or has underflowed to nothing beside its
// largest component. The result is therefore not always of unit length, and setup tests for that
// before it builds the frame.
Vector normalizeUnlessTiny(const Vector& v) {
  const float len = v.length();
  const float m = std::max(std::fabs(v.x), std::max(std::fabs(v.y), std::fabs(v.z)));
  return len * 1e18f > m ? v / len : v;
}

// The strand direction a tangent stands for. One that is not a direction
// (zero, infinite or NaN) would make the view coordinate NaN, and that
// indexes the cached normalisations far outside their grid; it leaves the
// strand along z. A finite tangent too long to square is scaled down first.
Vector strandAxisOf(const Vector& t) {
  if (!std::isfinite(t.x) || !std::isfinite(t.y) || !std::isfinite(t.z)) return Vector(0.0f, 0.0f, 1.0f);
  const float m = std::max(std::fabs(t.x), std::max(std::fabs(t.y), std::fabs(t.z)));
  if (!(m > 0.0f)) return Vector(0.0f, 0.0f, 1.0f);
  const Vector s = t / m;
  return s / s.length();
}

// The longitudinal factor all three lobes share: the half angle and
// cos(theta_i) / cos^2(theta_d); false along the strand.
bool longitudinal(float si, float so, float& thetaH, float& w) {
  // Both arguments are sines of angles measured from the plane across the strand. The limit
  // matches kMaxTheta and keeps half the difference of the two angles below pi / 2, so cd stays
  // positive and the division by its square is finite.
  if (std::fabs(si) > 0.999999f || std::fabs(so) > 0.999999f) return false;
  const float ti = std::asin(si), to = std::asin(so);
  thetaH = (ti + to) * 0.5f;
  const float cd = std::cos((to - ti) * 0.5f);
  w = std::sqrt(std::max(0.0f, 1.0f - si * si)) / (cd * cd);
  return true;
}

// The integral over the light's longitudinal angle of a lobe of width b
// seen from thetaO: g(theta_h; b) cos^2(theta_i) / cos^2(theta_d), by the
// midpoint rule, fine enough for the narrowest Gaussian in use.
float longitudinalIntegral(float b, float thetaO) {
  if (b < 1e-6f) return 0.0f;
  const double h = 2.0 * kMaxTheta / kNormalisationPoints;
  const double to = thetaO, bb = b;
  double sum = 0.0;
  for (int i = 0; i < kNormalisationPoints; i++) {
    const double ti = -kMaxTheta + (i + 0.5) * h;
    const double th = 0.5 * (ti + to), cd = std::cos(0.5 * (to - ti)), ci = std::cos(ti);
    // One cosine belongs to the lobe itself, the other to the solid angle, which is cos(theta)
    // dtheta dphi. The constant 1 / (b sqrt(2 pi)) is left to the return.
    sum += std::exp(-th * th / (2.0 * bb * bb)) * ci * ci / (cd * cd);
  }
  return float(sum * h / (bb * 2.5066282746310002));
}

// erf^-1 by a rational first guess refined with Newton steps on erf.
double erfInverse(double y) {
  // y must lie strictly between -1 and 1, as the logarithm is infinite at the ends; setupContext
  // handles the extreme tails before calling. w below 5 means |y| below about 0.9966, and each
  // branch evaluates a polynomial, highest power first. As w is even in y, the later product with
  // y brings back the sign.
  const double w = -std::log((1.0 - y) * (1.0 + y));
  double x;
  if (w < 5.0) {
    const double t = w - 2.5;
    x = 2.81022636e-08;
    x = 3.43273939e-07 + x * t;
    x = -3.5233877e-06 + x * t;
    x = -4.39150654e-06 + x * t;
    x = 0.00021858087 + x * t;
    x = -0.00125372503 + x * t;
    x = -0.00417768164 + x * t;
    x = 0.246640727 + x * t;
    x = 1.50140941 + x * t;
  } else {
    const double t = std::sqrt(w) - 3.0;
    x = -0.000200214257;
    x = 0.000100950558 + x * t;
    x = 0.00134934322 + x * t;
    x = -0.00367342844 + x * t;
    x = 0.00573950773 + x * t;
    x = -0.0076224613 + x * t;
    x = 0.00943887047 + x * t;
    x = 1.00167406 + x * t;
    x = 2.83297682 + x * t;
  }
  x *= y;
  // The guess is good to float precision: one step makes it exact enough
  // for the density the sample reports.
  x -= (std::erf(x) - y) / (1.1283791670955126 * std::exp(-x * x));
  return x;
}

// Rows are spaced evenly in the square root of the width, which gives narrow lobes more of them.
// With 11 rows a width of 0.25 has root 0.5 and takes row 5. The row is not interpolated, so
// sampling and density must both choose it here to agree.
int widthRow(const HairSamplingTable& t, float b) {
  const int r = int(std::floor(std::sqrt(b) * float(t.roughnessSteps - 1)));
  return std::min(std::max(r, 0), t.roughnessSteps - 1);
}

// The cumulative row of a width, interpolated between the two view rows
// about the view coordinate. Rows next to the strand direction are empty,
// so the mixture is divided by what it really holds.
struct MixedRow {
  // Both pointers look into the sampling table and own nothing, so the table has to outlive the
  // mixture.
  const float* r0;
  const float* r1;
  float f;
  float total;
  int last;
  float at(int k) const { return (1.0f - f) * r0[k] + f * r1[k]; }
};

MixedRow mixedRow(const HairSamplingTable& t, int row, float viewT) {
  MixedRow m;
  // Maps the view coordinate from -1..1 onto the row indices. With 5 rows, viewT = 0.25 gives x =
  // 2.5, hence rows 2 and 3 in equal parts. At viewT = 1 both indices are the last row, so nothing
  // past the table is read.
  const float x = (viewT + 1.0f) * 0.5f * float(t.incomingSteps - 1);
  const int j0 = std::min(std::max(int(std::floor(x)), 0), t.incomingSteps - 1);
  const int j1 = std::min(j0 + 1, t.incomingSteps - 1);
  m.f = std::min(std::max(x - float(j0), 0.0f), 1.0f);
  m.r0 = t.row(row, j0);
  m.r1 = t.row(row, j1);
  m.last = t.outgoingSteps - 1;
  m.total = m.at(m.last);
  return m;
}

// The truncated Gaussian density of an azimuth about pi, relative to the
// uniform one.
// mass is the Gaussian's share of the circle, erf(pi / (sqrt(2) b4)).
float azimuthDensity(float phi, float b4, double mass) {
  if (b4 < 1e-6f) return 0.0f;
  return gaussian(phi - kPi, b4) / (float(mass) / (2.0f * kPi));
}

}  // namespace

const HairSamplingTable& MaxHairBSDF::tableOf(int c) const {
  if (c == diffuseComponent) return *diffuseTable;
  if (c == transmissionComponent) return *transmissionTable;
  return *highlightTable;
}

// These are the longitudinal widths. The diffuse lobe has none, and the density code gives it row
// 0 directly. The fourth width is the azimuthal one of the transmission and is used by name where
// needed.
float MaxHairBSDF::widthOf(int c) const {
  switch (c) {
    case primaryComponent: return width[0];
    case secondaryComponent: return width[1];
    case transmissionComponent: return width[2];
    default: return 0.0f;
  }
}

// The order of the steps matters: colours are clamped, perhaps folded into the diffuse one,
// limited in sum and only then scaled by opacity, and the probabilities are taken from the final
// colours. The address of rc is kept, so the context must live as long as this object is used for
// it.
void MaxHairBSDF::setup(const KaloContext& rc, const GLSLHairColors& colors, const GLSLHairParams& params) {
  highlightTable = params.tables[0];
  transmissionTable = params.tables[1];
  diffuseTable = params.tables[2];
  useIrradiance = params.useIrradiance;
  // A negative entry means not worked out yet. The normalisations depend on the view angle and the
  // widths, so values from the last use must not survive.
  for (float& n : norm) n = -1.0f;
  rawLighting = rawShadow = specularLighting = transmissionLighting = Color(0.0f);
  totalRawLighting = totalRawShadow = totalSpecularLighting = totalTransmissionLighting = Color(0.0f);
  lightTotal = allLightsTotal = Color(0.0f);

  if (rc.rayFlags & rayflags::kShadow) {
    // A shadow ray asks only what passes; the rest is cleared so that
    // nothing of the object's last use shows.
    context = nullptr;
    transparency = colors.transparency;
    lightPass = transparency;
    channelsOn = 0;
    extraChannels = nullptr;
    diffuseColor = primaryColor = secondaryColor = transmissionColor = totalColor = Color(0.0f);
    for (float& p : probability) p = 0.0f;
    misOn = 0;
    return;
  }

  context = &rc;
  const int depth = rc.diffuseDepth;
  // Lobes widen with diffuse depth: the factor is 1, 0.9, 0.8 and then 0.7 from depth 3 on. A
  // glossiness of 0.9 gives a width of 0.1 at depth 0 and 0.28 at depth 2.
  const float s = depth <= 2 ? 1.0f - 0.1f * float(depth) : 0.7f;
  diffuseColor = colors.diffuse;
  transparency = colors.transparency;
  tangent = colors.tangent;
  primaryColor = params.primary;
  transmissionColor = params.transmission;
  secondaryColor = params.secondaryFromTransmission ? transmissionColor * transmissionColor : params.secondary;
  simplify = params.simplify;
  extraChannels = params.extraChannels;
  lightMult = params.lightMult;
  for (int i = 0; i < 4; i++) width[i] = 1.0f - params.glossiness[i] * s;
  // A width of zero makes the quotient infinite and the mass 1; normalisationOf and azimuthDensity
  // then treat that lobe as black. At width 1 the mass is about 0.998, the rest of the Gaussian
  // lying beyond the circle.
  azimuthMass = std::erf(double(kPi) / (double(kSqrtTwo) * width[3]));

  diffuseColor = clamp01(diffuseColor);
  transparency = clamp01(transparency);
  primaryColor = clamp01(primaryColor);
  secondaryColor = clamp01(secondaryColor);
  transmissionColor = clamp01(transmissionColor);

  if (simplify && depth > 0) {
    // After a diffuse bounce the three lobes are folded into the diffuse colour, which leaves a
    // single lobe to evaluate and sample. Transmission counts by its widths: 0.4 and 0.6 give h =
    // 0.5 and a factor of 0.125. The sum may exceed 1 here, which the limit below takes care of.
    const float h = (width[2] + width[3]) * 0.5f;
    diffuseColor += primaryColor + secondaryColor + transmissionColor * (0.5f * h * h);
    primaryColor = secondaryColor = transmissionColor = Color(0.0f);
  }

  // The largest components together may not pass the limit, or the strand could give back more
  // light than it receives. Maxima of 0.8, 0.4, 0.2 and 0.2 add up to 1.6 and are scaled by 0.625,
  // or by 0.5625 on GI rays. One factor for all keeps the hues and the balance between lobes.
  const float m = diffuseColor.maxComponent() + primaryColor.maxComponent() + secondaryColor.maxComponent() +
                  transmissionColor.maxComponent();
  const float limit = (rc.rayFlags & rayflags::kGI) ? 0.9f : 1.0f;
  if (m > limit) {
    const float k = limit / m;
    diffuseColor *= k;
    primaryColor *= k;
    secondaryColor *= k;
    transmissionColor *= k;
  }

  Color o = opacityOf(transparency);
  const bool passRay = (rc.transparencyLevel > 0 && !(rc.rayFlags & 0x40038u)) || (rc.rayFlags & 0x40030u);
  // Holds when the largest transparency and the largest opacity add up to one. Only then may one
  // number replace the three channels, and the opacity is recomputed with it so that the colours
  // scaled below still match.
  const bool grey = std::fabs(transparency.maxComponent() - 1.0f + o.maxComponent()) < 1e-6f;
  if (passRay && grey && settingsOf(rc).greyHairTransparency) {
    const float v = clamp01(settingsOf(rc).greyHairTransparency->transparencyFor(rc));
    transparency = Color(v);
    o = Color(std::max(0.0f, 1.0f - v));
  }
  o *= clamp01(params.colorMult);
  diffuseColor *= o;
  primaryColor *= o;
  secondaryColor *= o;
  transmissionColor *= o;

  const float md = diffuseColor.maxComponent(), m1 = primaryColor.maxComponent(), m2 = secondaryColor.maxComponent(),
              mt = transmissionColor.maxComponent();
  // Each lobe is picked in proportion to its largest component: 0.4, 0.2, 0.1 and 0.1 give 0.5,
  // 0.25, 0.125 and 0.125. For black hair all stay zero, and setupContext then finds no lobe and
  // traces nothing.
  const float sum = md + m1 + m2 + mt;
  if (sum > 1e-6f) {
    probability[diffuseComponent] = md / sum;
    probability[primaryComponent] = m1 / sum;
    probability[secondaryComponent] = m2 / sum;
    probability[transmissionComponent] = mt / sum;
  } else {
    for (float& p : probability) p = 0.0f;
  }
  KaloGlobalLightManager* lights = rc.getLightManager();
  misOn = (lights && lights->useMIS(rc)) ? 1 : 0;
  totalColor = diffuseColor + primaryColor + secondaryColor + transmissionColor;

  const Vector& D = rc.rayDir;
  const Vector T = strandAxisOf(tangent);
  axisA2 = normalizeUnlessTiny(cross(T, -D));
  axisT = normalizeUnlessTiny(T);
  // Looking along the strand leaves the azimuth free: any perpendicular
  // frame keeps sampled directions unit length.
  if (!(axisA2.lengthSqr() > 1e-12f))
    axisA2 = normalizeUnlessTiny(std::fabs(axisT.x) < 0.9f ? cross(axisT, Vector(1.0f, 0.0f, 0.0f))
                                                           : cross(axisT, Vector(0.0f, 1.0f, 0.0f)));
  // This axis points along the part of the reversed ray that is perpendicular to the strand.
  // Azimuth 0 therefore faces the viewer and pi lies straight behind the strand, which is where
  // the transmission is centred.
  axisA1 = normalizeUnlessTiny(cross(axisA2, axisT));
  viewA1 = dot(axisA1, D);
  viewA2 = dot(axisA2, D);
  viewT = dot(axisT, D);
  lightPass = transparency;
  channelsOn = ((rc.shadeFlags & shadeflags::kLightingChannels) && rc.channels) ? 1 : 0;
}

// A lobe's integral over the sphere splits into its longitudinal integral
// times its azimuthal one, which is 4 for cos(phi / 2) and the Gaussian's
// mass on the circle for the transmission. The longitudinal integrals are
// cached on a grid of widths and view angles and interpolated between.
float MaxHairBSDF::normalisationOf(int c) {
  if (norm[c] >= 0.0f) return norm[c];
  // The grid in the highlight table serves the transmission too, since the longitudinal integral
  // depends only on width and view angle.
  HairSamplingTable& t = *highlightTable;
  if (!t.built()) return norm[c] = 0.0f;
  const float b = widthOf(c);
  const float rows = float(t.roughnessSteps - 1), views = float(t.incomingSteps - 1);
  // Widths below the first non-zero row are as narrow as it is: the
  // integral of a narrow lobe no longer depends on its width.
  const float x = std::min(std::max(std::sqrt(b) * rows, 1.0f), rows);
  // Stopping one row short of the end keeps r0 + 1 inside the grid; at the widest lobe fr becomes
  // 1 and the last row counts fully. This needs at least two rows, and the view index below needs
  // two columns likewise.
  const int r0 = std::min(int(x), t.roughnessSteps - 2);
  const float fr = x - float(r0);
  // The sign of the view angle can be dropped, because mirroring both angles leaves the integral
  // unchanged.
  const float y = std::min(std::max(std::asin(std::min(std::fabs(viewT), 0.999999f)) / kMaxTheta, 0.0f), 1.0f) * views;
  const int v0 = std::min(int(y), t.incomingSteps - 2);
  const float fv = y - float(v0);
  // Fills a grid node on first use, with zero marking an empty slot. Threads that meet at one may
  // each compute it, but they store the same number and no other data hangs on it, so relaxed
  // ordering is enough. A true zero is stored as 1e-12, or the whole sum would be run again on
  // every visit.
  auto node = [&](int r, int v) {
    std::atomic<float>& slot = t.normalisation(r, v, 0);
    float n = slot.load(std::memory_order_relaxed);
    if (n == 0.0f) {
      const float w = float(r) / rows;
      n = longitudinalIntegral(w * w, float(v) / views * kMaxTheta);
      if (n == 0.0f) n = 1e-12f;
      slot.store(n, std::memory_order_relaxed);
    }
    return n;
  };
  const float l = (1.0f - fr) * ((1.0f - fv) * node(r0, v0) + fv * node(r0, v0 + 1)) +
                  fr * ((1.0f - fv) * node(r0 + 1, v0) + fv * node(r0 + 1, v0 + 1));
  float azimuthal = 4.0f;
  if (c == transmissionComponent) azimuthal = width[3] < 1e-6f ? 0.0f : float(azimuthMass);
  // Dividing a lobe by this makes it integrate to 2 pi over the sphere, as the diffuse lobe does
  // by its factor 2 / pi.
  return norm[c] = l * azimuthal / (2.0f * kPi);
}

float MaxHairBSDF::lobeValue(int c, const Vector& L) {
  float v[4];
  lobeValues(L, 1 << c, v);
  return v[c];
}

// The angles are worked out once for every lobe asked for (bit c of
// wanted for component c).
void MaxHairBSDF::lobeValues(const Vector& L, int wanted, float v[4]) {
  v[0] = v[1] = v[2] = v[3] = 0.0f;
  const float si = dot(L, axisT);
  if (wanted & (1 << diffuseComponent)) v[0] = std::sqrt(std::max(0.0f, 1.0f - si * si)) * (2.0f / kPi);
  if (!(wanted & ~(1 << diffuseComponent))) return;
  float thetaH, w;
  if (!longitudinal(si, -viewT, thetaH, w)) return;
  // The azimuth between L and the reversed view direction, both taken
  // perpendicular to the strand (the view's part lies along -A1).
  const float la1 = dot(L, axisA1), la2 = dot(L, axisA2);
  // If either direction runs along the strand the azimuth is undefined, and cosPhi keeps the
  // neutral value 0 instead of dividing by zero.
  const float lp2 = la1 * la1 + la2 * la2, vp2 = viewA1 * viewA1 + viewA2 * viewA2;
  const float prod = lp2 * vp2;
  float cosPhi = 0.0f;
  if (prod > 1e-12f) cosPhi = std::min(1.0f, std::max(-1.0f, -(la1 * viewA1 + la2 * viewA2) / std::sqrt(prod)));
  // The half-angle formula gives cos(phi / 2) without computing phi: 1 towards the viewer, about
  // 0.707 at the side and 0 behind.
  const float c2 = std::sqrt((cosPhi + 1.0f) * 0.5f);
  for (int c = primaryComponent; c <= transmissionComponent; c++) {
    if (!(wanted & (1 << c))) continue;
    const float n = normalisationOf(c);
    if (n < 1e-6f) continue;
    const float g = gaussian(thetaH, widthOf(c));
    v[c] = (c == transmissionComponent ? g * gaussian(kPi - std::acos(cosPhi), width[3]) * w : g * c2 * w) / n;
  }
}

// The density of the coordinate s along the strand, relative to a uniform one, is the slope of the
// cumulative row in the cell that holds s. For a row of 0, 0.1, 0.4, 0.8, 1 and s = 0.25, x is
// 2.5, the cell is 2 and the density is 4 * 0.4 = 1.6.
float MaxHairBSDF::longitudinalDensity(int c, float s) const {
  const HairSamplingTable& t = tableOf(c);
  if (!t.built()) return 0.0f;
  const MixedRow m = mixedRow(t, c == diffuseComponent ? 0 : widthRow(t, widthOf(c)), viewT);
  if (!(m.total > 0.0f)) return 0.0f;
  const float x = (s + 1.0f) * 0.5f * float(m.last);
  const int k = std::min(std::max(int(std::floor(x)), 0), m.last - 1);
  return float(m.last) * (m.at(k + 1) - m.at(k)) / m.total;
}

// Inverts the cumulative row and reports the density of the cell it lands in. With the row 0, 0.1,
// 0.4, 0.8, 1 and u = 0.5 the search ends between 2 and 3, x is 2.25 / 4 and s is 0.125, with
// density 1.6, as longitudinalDensity gives there. An empty row or cell leaves the density at
// zero, which the caller takes as no sample.
float MaxHairBSDF::sampleLongitudinal(int c, float u, float& density) const {
  density = 0.0f;
  const HairSamplingTable& t = tableOf(c);
  if (!t.built()) return 0.0f;
  const MixedRow m = mixedRow(t, c == diffuseComponent ? 0 : widthRow(t, widthOf(c)), viewT);
  if (!(m.total > 0.0f)) return 0.0f;
  const float target = u * m.total;
  int lo = 0, hi = m.last;
  // The search keeps at(lo) <= target < at(hi), which relies on the row never decreasing and on u
  // staying below 1. Equality moves lo up, so empty cells at the start of the row are passed over.
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    if (m.at(mid) <= target)
      lo = mid;
    else
      hi = mid;
  }
  const float c0 = m.at(lo), d = m.at(hi) - c0;
  if (!(d > 0.0f)) return 0.0f;
  density = float(m.last) * d / m.total;
  const float x = (float(lo) + std::min(1.0f, std::max(0.0f, (target - c0) / d))) / float(m.last);
  return std::min(1.0f, std::max(-1.0f, 2.0f * x - 1.0f));
}

// The density for one lobe alone, without its selection probability, in the unit where a uniform
// direction has 0.5. It must stay equal to the 0.5 * q * az that setupContext reports for the same
// direction.
float MaxHairBSDF::componentDensity(int c, const Vector& L) const {
  const float q = longitudinalDensity(c, dot(L, axisT));
  if (c == diffuseComponent) return 0.5f * q;
  const float la1 = dot(L, axisA1), la2 = dot(L, axisA2);
  if (c == transmissionComponent) {
    float phi = std::atan2(la2, la1);
    // The Gaussian is centred at pi, so the angle has to run from 0 to 2 pi; the negative half of
    // atan2 would fall far out in its tail.
    if (phi < 0.0f) phi += 2.0f * kPi;
    return 0.5f * q * azimuthDensity(phi, width[3], azimuthMass);
  }
  // Highlights draw the azimuth as cos(phi / 2) / 4 about A1.
  const float r = std::sqrt(la1 * la1 + la2 * la2);
  const float cosPhi = r > 0.0f ? std::min(1.0f, std::max(-1.0f, la1 / r)) : 1.0f;
  return q * (kPi / 4.0f) * std::sqrt((cosPhi + 1.0f) * 0.5f);
}

Color MaxHairBSDF::getDiffuseColor(Color& light) {
  // The result is taken before light is dimmed, as the caller's colour goes on to whatever lies
  // behind the strand.
  const Color result = totalColor * light;
  light *= lightPass;
  return result;
}

Color MaxHairBSDF::getLightMult(Color& light) {
  const Color result = totalColor * light;
  light *= lightPass;
  return result;
}

Color MaxHairBSDF::eval(const KaloContext& rc, const Vector& L, Color& light, Color& secondLight, float probLight,
                        int flags) {
  const bool ignoreNormal = (rc.shadeFlags & shadeflags::kIgnoreNormal) != 0;
  // Light from behind the normal adds nothing, and this return leaves both light colours undimmed.
  if (!ignoreNormal && dot(rc.normal, L) < 0.0f) return Color(0.0f);
  const bool wantDiffuse = (flags & kEvalDiffuse) != 0;
  // On GI rays and in the estimate mode the highlights and transmission answer to the diffuse
  // flag; otherwise they answer to the specular one. Rays marked kNoTraceReflect drop them
  // altogether.
  bool wantLobes;
  if (rc.rayFlags & rayflags::kNoTraceReflect)
    wantLobes = false;
  else if ((rc.rayFlags & rayflags::kGI) || rc.getSamplingMode() == samplingmode::kEstimate)
    wantLobes = (flags & kEvalDiffuse) != 0;
  else
    wantLobes = (flags & kEvalSpecular) != 0;

  const Color* colors[4] = {&diffuseColor, &primaryColor, &secondaryColor, &transmissionColor};
  int wanted = 0;
  for (int c = 0; c < 4; c++)
    if ((c == diffuseComponent ? wantDiffuse : wantLobes) && colors[c]->maxComponent() > 0.0f) wanted |= 1 << c;
  float v[4];
  lobeValues(L, wanted, v);
  for (int c = 0; c < 4; c++) {
    // Halving takes each lobe's integral from 2 pi to pi. With misOn set, a lobe is weighed
    // against its own density and not that of the mixture.
    v[c] *= 0.5f;
    if (misOn && v[c] > 0.0f) v[c] *= powerHeuristic(probLight, componentDensity(c, L));
  }
  const Color l = light * lightMult;
  const Color result = diffuseColor * (v[0] * l) + primaryColor * (v[1] * l) + secondaryColor * (v[2] * l) +
                       transmissionColor * (v[3] * l);
  if (channelsOn) {
    const Color l2 = secondLight * lightMult;
    // The raw sums leave out the diffuse colour, which lightFinished multiplies in for the
    // finished channels. The shadow sum holds the difference between the second light colour and
    // the first.
    rawLighting += l * v[0];
    rawShadow += (l2 - l) * v[0];
    specularLighting += (primaryColor * v[1] + secondaryColor * v[2]) * l;
    transmissionLighting += transmissionColor * v[3] * l;
  }
  if (extraChannels) lightTotal += result;
  const Color& pass = ignoreNormal ? transparency : lightPass;
  light *= pass;
  secondLight *= pass;
  return result;
}

// Scales only the light still being summed. Once lightFinished has added it to the totals, this no
// longer reaches it.
void MaxHairBSDF::multiplyLight(float x) {
  if (channelsOn) {
    rawLighting *= x;
    rawShadow *= x;
    specularLighting *= x;
    transmissionLighting *= x;
  }
  if (extraChannels) lightTotal *= x;
}

void MaxHairBSDF::lightFinished(int final) {
  if (channelsOn) {
    totalRawLighting += rawLighting;
    totalRawShadow += rawShadow;
    totalSpecularLighting += specularLighting;
    totalTransmissionLighting += transmissionLighting;
    // Cleared in either case: the next light must not count this one again.
    rawLighting = rawShadow = specularLighting = transmissionLighting = Color(0.0f);
    RenderChannelSink* sink = context ? context->channels : nullptr;
    if (final && sink) {
      sink->write(channel::kRawDirect, totalRawLighting);
      sink->write(channel::kRawShadow, totalRawShadow);
      sink->write(106, totalSpecularLighting);
      sink->write(channel::kRefraction, totalTransmissionLighting);
      const Color lit = diffuseColor * totalRawLighting, shadow = diffuseColor * totalRawShadow;
      sink->write(channel::kDirect, lit);
      sink->write(channel::kTotalLighting, lit);
      sink->write(channel::kShadow, shadow);
      sink->write(channel::kRawTotalLighting, totalRawLighting);
      if (sink->wants(channel::kShadowRatio)) {
        Color ratio(0.0f);
        for (int i = 0; i < 3; i++) {
          const float all = lit[i] + shadow[i];
          // The share of the light that is in shadow: lit 0.3 and shadow 0.1 give 0.25. Where
          // there is hardly any light the ratio is 0 and not a division by zero.
          ratio[i] = all > 1e-6f ? shadow[i] / all : 0.0f;
        }
        sink->write(channel::kShadowRatio, ratio);
      }
    }
  }
  if (extraChannels) {
    allLightsTotal += lightTotal;
    lightTotal = Color(0.0f);
  }
}

void MaxHairBSDF::traceForward(KaloContext& rc, int doDiffuse) {
  Color E(0.0f);
  if (doDiffuse) {
    KaloGlobalLightManager* lights = rc.getLightManager();
    if (lights) E = lights->getIrradiance(rc, doDiffuse);
  }
  rc.result.color = totalColor * E;
  rc.result.transparency = transparency;
  rc.result.alpha = opacityOf(transparency);
  rc.result.alphaTransparency = transparency;
  rc.result.followingTransparency = transparency;
  RenderChannelSink* sink = rc.channels;
  if (sink && channelsOn) {
    sink->write(channel::kRawGI, E);
    sink->write(channel::kRawTotalLighting, E);
    sink->write(channel::kRawRefraction, E);
    sink->write(channel::kRawReflection, E);
    sink->write(channel::kTotalLighting, diffuseColor * E);
    sink->write(channel::kGI, diffuseColor * E);
    if (!rc.backSide) sink->write(channel::kDiffuseFilter, diffuseColor);
    sink->write(channel::kRefraction, transmissionColor * E);
    sink->write(channel::kRefractionFilter, transmissionColor);
    const Color specular = primaryColor + secondaryColor;
    sink->write(channel::kReflection, specular * E);
    sink->write(channel::kReflectionFilter, specular);
  }
  if (sink && extraChannels) {
    // The totals of the lamps were gathered by lightFinished, so this has to run after the last
    // light for the extra channels to hold direct and indirect light together.
    allLightsTotal += rc.result.color;
    for (int id : *extraChannels) sink->write(id, allLightsTotal, 1.0f);
  }
}

int MaxHairBSDF::getNumSamples(const KaloContext&, int doDiffuse) { return doDiffuse == 2 ? 1 : 0; }

KaloContext* MaxHairBSDF::getNewContext(const KaloContext& rc, int&, int mode) {
  if (mode != 2) return nullptr;
  // The normal is only a first direction and totalColor a first weight; setupContext replaces both
  // for the sample.
  return const_cast<KaloContext&>(rc).newSpawnContext(
      raykind::kSpawned, totalColor, rayflags::kRefill | rayflags::kNoTraceReflect | rayflags::kGI, rc.normal);
}

float MaxHairBSDF::setupContext(const KaloContext& rc, KaloContext& nc, float uc, int) {
  // A sample number of 1 or more wraps round, as the search below needs u less than the sum of the
  // probabilities.
  float u = uc >= 1.0f ? uc - 1.0f : uc;
  static constexpr int order[4] = {diffuseComponent, transmissionComponent, primaryComponent, secondaryComponent};
  int chosen = -1;
  float start = 0.0f, p = 0.0f;
  for (int c : order) {
    p = probability[c];
    if (p > 0.0f && u < start + p) {
      chosen = c;
      break;
    }
    start += p;
  }
  if (chosen < 0) return 0.0f;
  // What is left of u inside the chosen interval is stretched back to 0..1 and reused along the
  // strand. With diffuse 0.5, transmission 0.125 and primary 0.25, u = 0.6875 picks the primary
  // lobe, which starts at 0.625, and leaves 0.25. The cap is the largest float below 1.
  const float up = std::min((u - start) / p, 0.99999994f);

  float q;
  const float s = sampleLongitudinal(chosen, up, q);
  const float r = getDMCParam(nc, 1);
  float cosPhi, sinPhi, az;
  if (chosen == diffuseComponent) {
    const float phi = 2.0f * kPi * r;
    cosPhi = std::cos(phi);
    sinPhi = std::sin(phi);
    az = 1.0f;
  } else if (chosen == transmissionComponent) {
    const float b4 = width[3];
    // Scaling by the mass confines the draw to the part of the Gaussian on the circle. r = 0.5
    // gives e = 0 and phi = pi, straight through the strand. In the far tails az is set to 0, so
    // the density test below rejects the sample and erfInverse never sees its infinite ends.
    const double e = (2.0 * r - 1.0) * azimuthMass;
    float phi;
    if (std::fabs(e) > 0.999999) {
      phi = e < 0.0 ? 0.0f : 2.0f * kPi;
      az = 0.0f;
    } else {
      phi = kPi + float(double(kSqrtTwo) * b4 * erfInverse(e));
      az = azimuthDensity(phi, b4, azimuthMass);
    }
    cosPhi = std::cos(phi);
    sinPhi = std::sin(phi);
  } else {
    // phi = 2 asin(w): its density is cos(phi / 2) / 4.
    const float w = std::min(1.0f, std::max(-1.0f, 2.0f * r - 1.0f));
    // This is cos(phi / 2). For r = 0.75, w is 0.5, phi is 60 degrees and cw is 0.866.
    const float cw = std::sqrt(std::max(0.0f, 1.0f - w * w));
    cosPhi = 1.0f - 2.0f * w * w;
    sinPhi = 2.0f * w * cw;
    az = (kPi / 2.0f) * cw;
  }
  // A direction the density barely reaches would carry a huge weight;
  // no ray is traced for it.
  if (!(q * az >= kMinDensity)) return 0.0f;
  const float cosT = std::sqrt(std::max(0.0f, 1.0f - s * s));
  const Vector dir = normalize(axisA1 * (cosT * cosPhi) + axisA2 * (cosT * sinPhi) + axisT * s);
  const float density = 0.5f * q * az;
  const Color* colors[4] = {&diffuseColor, &primaryColor, &secondaryColor, &transmissionColor};
  const float value = lobeValue(chosen, dir);

  const KaloRenderSettings& settings = settingsOf(rc);
  const double maxLength = settings.distanceLimitOn ? settings.distanceLimit : 1e18;
  setReflectDerivs(rc, nc, dir, 0, maxLength);
  if (rc.hasRayDiffs) {
    // The differentials turn about the half vector of this scattering.
    const Vector h = normalizeUnlessTiny(dir - rc.rayDir);
    // Mirrors the differentials about the plane across h, the same reflection that turns the
    // incoming ray into dir.
    nc.rayDiffs.dDdx = rc.rayDiffs.dDdx - h * (2.0f * dot(rc.rayDiffs.dDdx, h));
    nc.rayDiffs.dDdy = rc.rayDiffs.dDdy - h * (2.0f * dot(rc.rayDiffs.dDdy, h));
  }
  // Set after setReflectDerivs, so these values are the ones that stand.
  nc.rayDir = dir;
  nc.rayDirDiff = dir;
  nc.tmin = 0.0;
  nc.tmax = maxLength;
  nc.sampleWeight = density;
  // Dividing by p makes up for tracing one lobe out of four. A lobe of colour 0.4 picked half the
  // time carries 0.8 where value and density agree, and so averages 0.4.
  nc.rayWeight = *colors[chosen] * (value / density / p);
  return 1.0f;
}

RenderChannelsInfo* MaxHairBSDF::getRenderChannels() { return reflectChannelsOnly(); }

// Starts a fresh round of lighting on the same object, so sums from an earlier side are lost and
// two sides cannot be shaded at once.
BRDFSampler* MaxHairBSDF::getBRDF(BSDFSide side) {
  if (channelsOn) {
    rawLighting = rawShadow = specularLighting = transmissionLighting = Color(0.0f);
    totalRawLighting = totalRawShadow = totalSpecularLighting = totalTransmissionLighting = Color(0.0f);
  }
  if (extraChannels) lightTotal = allLightsTotal = Color(0.0f);
  if (!(context && (context->shadeFlags & shadeflags::kIgnoreNormal))) {
    for (int i = 0; i < 3; i++) {
      const float t = transparency[i];
      // The two factors multiply to the transparency itself: for t = 0.5 they are 0.6667 and 0.75,
      // whose product is 0.5. When the normal is ignored lightPass stays as setup left it.
      lightPass[i] = side != 0 ? 2.0f * t / (t + 1.0f) : (t + 1.0f) * 0.5f;
    }
  }
  return this;
}

}  // namespace KUtils
