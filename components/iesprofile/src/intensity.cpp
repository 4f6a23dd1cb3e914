// The intensity distribution of a profile: a direction's photometric
// angles, the bracket search (through the coarse index of long tables),
// the lower-sample, bilinear and smooth interpolations, the largest value
// and points on the luminous opening.
#include <algorithm>
#include <cmath>

#include "iesprofile/iesprofile.h"

namespace KaloIESLight {
namespace {

constexpr float kDegrees = 57.295776f;
constexpr float kInvPi = 0.31830987f;

// Finds the last entry not above value in an ascending table. For 0, 45, 90 and value 50, the
// probe at 45 moves lo to 2, the probe at 90 moves hi to 1, and 1 is returned. Among equal entries
// it may return any of them.
int binarySearch(const float* t, int lo, int hi, float value) {
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    if (t[mid] > value)
      hi = mid - 1;
    else if (value > t[mid])
      lo = mid + 1;
    else
      return mid;
  }
  // A value below the first entry drives hi to -1; it is held at 0 so that the result can be used
  // as an index.
  return hi < 0 ? 0 : hi;
}

// The horizontal partner of index i for the bilinear and smooth rules:
// the next plane, the mirror of the last one about itself, or plane 0 at
// 360.
struct Partner {
  int index;
  float angle;
};

// Floats near these angles lie further apart than the tolerance, so in effect only the exact
// numbers pass. A table ending at 350 does not mirror and wraps to plane 0 instead.
bool lastPlaneMirrors(float last) {
  for (float m : {90.0f, 180.0f, 270.0f, 360.0f})
    if (std::fabs(last - m) <= 1e-6f) return true;
  return false;
}

// For planes 0 and 90, the partner of plane 1 is plane 0 at angle 2 * 90 - 0 = 180. For planes
// ending at 300 it is plane 0 at 360. A single plane is its own partner, which makes the spacing
// 0.
Partner nextHorizontal(const IESProfile& p, int i) {
  const int n = p.horizontalCount;
  const float* H = p.horizontalAngles;
  if (i < n - 1) return {i + 1, H[i + 1]};
  if (n < 2) return {i, H[i]};
  if (lastPlaneMirrors(p.lastHorizontalAngle)) return {n - 2, 2.0f * H[n - 1] - H[n - 2]};
  return {0, 360.0f};
}

// Brings the distance from origin into one turn: 10 seen from 350 is -340, the floor is -1, and
// the result is 20.
float relative(float p, float origin) {
  const float d = p - origin;
  return d - 360.0f * std::floor(d * 0.0027777778f);
}

// The quadratic Bezier through (x0, y0) and (x1, y1) with end tangents from
// both neighbours; all abscissae relative to xm1.
float smoothCurve(float xm1, float x0, float x1, float x2, float ym1, float y0, float y1, float y2, float q) {
  // Repeated angles leave no interval to interpolate over, so the lower sample stands.
  if (x1 - x0 < 1e-5f) return y0;
  const float denominator = (x1 - xm1) + (x2 - x0);
  const float B = denominator != 0.0f ? (x1 - x0) / denominator : 0.0f;
  const float cx = 0.5f * ((x0 + B * (x1 - xm1)) + (x1 - B * (x2 - x0)));
  const float cy = 0.5f * ((y0 + B * (y1 - ym1)) + (y1 - B * (y2 - y0)));
  // Setting the curve's abscissa equal to q gives a * s * s + 2 * b * s + c = 0, solved for the
  // parameter s between the two samples.
  const float a = x0 - 2.0f * cx + x1, b = cx - x0, c = x0 - q;
  float s;
  // With even spacing the quadratic term vanishes and the equation is linear. For abscissae 0, 10,
  // 20, 30 the control point is at 15, so a = 0 and b = 5; q = 12 gives c = -2 and s = 0.2.
  if (std::fabs(a) <= 1e-5f) {
    if (std::fabs(b) <= 1e-5f) return y0;
    s = -0.5f * c / b;
  } else {
    const float d = b * b - a * c;
    if (d < 0.0f) return y0;
    // This root is 0 at q = x0 when b is positive, so a query at a sample angle returns y0 itself.
    s = (std::sqrt(d) - b) / a;
  }
  return y0 + 2.0f * s * (cy - y0) + s * s * (y0 - 2.0f * cy + y1);
}

// The four horizontal neighbours (index, abscissa) of the interval at k.
struct Neighbours {
  int index[4];
  float x[4];
};

// Entries 1 and 2 bracket the angle, 0 and 3 lie outside them and only shape the tangents. Angles
// may be negative or pass 360 here; smoothAlongHorizontal measures them from entry 0 afterwards.
Neighbours horizontalNeighbours(const IESProfile& p, int k) {
  const float* H = p.horizontalAngles;
  const int n = p.horizontalCount;
  Neighbours r;
  if (k > 0) {
    r.index[0] = k - 1;
    r.x[0] = H[k - 1];
  } else {
    // Before plane 0 stands the mirror of plane 1: with planes 0, 10, 20 the neighbour is index 1
    // at -10.
    r.index[0] = n > 1 ? 1 : 0;
    r.x[0] = -H[r.index[0]];
  }
  r.index[1] = k;
  r.x[1] = H[k];
  const Partner next = nextHorizontal(p, k);
  r.index[2] = next.index;
  r.x[2] = next.angle;
  Partner after;
  if (k == n - 1 && next.index == 0 && n > 1)
    after = {1, H[1]};
  else if (k == n - 1 && next.index == n - 2)
    after = {n - 1, H[n - 1]};
  else
    after = nextHorizontal(p, next.index);
  r.index[3] = after.index;
  r.x[3] = after.angle;
  return r;
}

// Vertical angles do not wrap, so indices past either end repeat the end sample. At the last of 19
// angles they are 17, 18, 18, 18; the middle interval is then empty and smoothCurve returns the
// last value.
Neighbours verticalNeighbours(const IESProfile& p, int k) {
  const float* V = p.verticalAngles;
  const int n = p.verticalCount;
  Neighbours r;
  r.index[0] = k > 0 ? k - 1 : 0;
  r.index[1] = k;
  r.index[2] = k + 1 < n ? k + 1 : n - 1;
  r.index[3] = r.index[2] + 1 < n ? r.index[2] + 1 : n - 1;
  for (int i = 0; i < 4; i++) r.x[i] = V[r.index[i]];
  return r;
}

// Linear weight of the horizontal partner of i (spacing modulo 360 where
// asked).
float horizontalWeight(const IESProfile& p, int i, float alpha, int& partner, bool modulo) {
  if (p.horizontalCount < 2) {
    partner = i;
    return 0.0f;
  }
  const Partner next = nextHorizontal(p, i);
  partner = next.index;
  const float h = p.horizontalAngles[i];
  float spacing = next.angle - h;
  if (modulo) spacing = relative(next.angle, h);
  // A spacing of zero, from repeated planes, gives weight 0 instead of a division by zero. Between
  // 0 and 90, alpha 45 gives 0.5.
  return spacing > 1e-6f ? (alpha - h) / spacing : 0.0f;
}

// The last angle is its own partner with distance 0, so beyond the end of the table the weight is
// 0 and the last value holds.
float verticalWeight(const IESProfile& p, int j, float beta, int& partner) {
  const int n = p.verticalCount;
  if (n < 2) {
    partner = j;
    return 0.0f;
  }
  partner = j + 1 < n ? j + 1 : n - 1;
  const float d = p.verticalAngles[partner] - p.verticalAngles[j];
  return d > 1e-6f ? (beta - p.verticalAngles[j]) / d : 0.0f;
}

float smoothAlongHorizontal(const IESProfile& p, const Neighbours& h, int row, float alpha) {
  const int nV = p.verticalCount;
  // Angles are taken relative to the first neighbour so that an interval across 360 stays
  // ascending: 340, 350, 360, 10 become 0, 10, 20, 30.
  const float origin = h.x[0];
  return smoothCurve(0.0f, relative(h.x[1], origin), relative(h.x[2], origin), relative(h.x[3], origin),
                     p.candela[h.index[0] * nV + row], p.candela[h.index[1] * nV + row],
                     p.candela[h.index[2] * nV + row], p.candela[h.index[3] * nV + row], relative(alpha, origin));
}

}  // namespace

// Returns the index of the last angle not above value, or 0 below the table. When pad equals
// kCoarseIndexSize the caller must have the index entries directly in front of table; with another
// pad nothing before table is read.
int findAngleBracket(const float* table, int n, int pad, float value) {
  if (!table || n < 1) return 0;
  if (pad != kCoarseIndexSize) return binarySearch(table, 0, n - 1, value);
  const float* coarse = table - kCoarseIndexSize;
  if (value > coarse[0]) return n - 1;
  // coarse[i] holds entry (16 - i) * n / 16, so the index descends, and the first entry not above
  // value names the segment to search. With n = 500, k = 1 gives entries 468 to 499; k = 16, when
  // no entry qualifies, gives 0 to 30.
  int k = 16;
  for (int i = 1; i < 16; i++)
    if (coarse[i] <= value) {
      k = i;
      break;
    }
  const int start = (16 - k) * n / 16;
  const int end = (17 - k) * n / 16;  // excluded
  return start + binarySearch(table + start, 0, end - start - 1, value);
}

// Turns a direction into the two table angles of the photometric type, and returns false where
// there is no light to look up. The direction should have unit length, since acos and asin read
// its components directly. cutUpper acts on type 1 only.
bool IESProfile::directionToAngles(const KUtils::Vector& d, bool cutUpper, float& alpha, float& beta) const {
  switch (getPhotometricType()) {
    case 1: {
      if (cutUpper && d.z > 0.0f) return false;
      const float y = getFoldY() ? std::fabs(d.y) : d.y;
      // The 90-270 half of a distribution symmetric about that plane: the
      // side x <= 0 reads its own planes, x > 0 its mirror image.
      float x = d.x;
      if (getFoldX()) x = horizontalOffset == 90.0f ? -std::fabs(d.x) : std::fabs(d.x);
      // The small term keeps the divisions defined at x = y = 0. There r = -1 and phi comes to
      // 1.5708, so straight down and straight up read azimuth 90.
      const float a = std::fabs(y) + 1e-10f;
      float r, base;
      if (x < 0.0f) {
        r = (x + a) / (a - x);
        base = 2.3561945f;
      } else {
        r = (x - a) / (x + a);
        base = 0.7853982f;
      }
      float phi = base + (0.1963f * r * r - 0.9817f) * r;
      // Along +x the approximation lands 2e-6 below 0; wrapped to 360 that
      // would read the far side of the table (extrapolated three times its
      // spacing in a quadrant file) for what is azimuth 0.
      if (phi < 0.0f) phi = 0.0f;
      if (y < 0.0f) phi = -phi;
      if (phi < 0.0f) phi += 6.2831855f;
      alpha = phi * kDegrees;
      // Straight down is 0, level 90, straight up 180. Rounding can push a component just past 1,
      // where acos would give NaN, hence the clamp.
      beta = std::acos(std::clamp(-d.z, -1.0f, 1.0f)) * kDegrees;
      return true;
    }
    case 2: {
      const float z = getFoldX() ? std::fabs(d.z) : d.z;
      alpha = std::atan2(d.y, -z) * kDegrees;
      beta = std::asin(std::clamp(d.x, -1.0f, 1.0f)) * kDegrees;
      return true;
    }
    case 3: {
      const float z = getFoldY() ? std::fabs(d.z) : d.z;
      alpha = std::atan2(d.x, -z) * kDegrees;
      beta = std::asin(std::clamp(d.y, -1.0f, 1.0f)) * kDegrees;
      return true;
    }
    default: return false;
  }
}

// Blends along the vertical in both planes, then between the planes. With 100, 80 in one and 50,
// 40 in the other, halfway both ways, that is 90 and 45, then 67.5.
float IESProfile::interpolateBilinear(float alpha, float beta, int i, int j) const {
  int ip, jp;
  const float w = horizontalWeight(*this, i, alpha, ip, false);
  const float t = verticalWeight(*this, j, beta, jp);
  const int nV = verticalCount;
  const float* C = candela;
  return (C[i * nV + j] * (1.0f - t) + C[i * nV + jp] * t) * (1.0f - w) +
         (C[ip * nV + j] * (1.0f - t) + C[ip * nV + jp] * t) * w;
}

float IESProfile::interpolateSmoothHorizontal(float alpha, float beta, int i, int j) const {
  int jp;
  const float t = verticalWeight(*this, j, beta, jp);
  const Neighbours h = horizontalNeighbours(*this, i);
  const float a = smoothAlongHorizontal(*this, h, j, alpha);
  const float b = smoothAlongHorizontal(*this, h, jp, alpha);
  return a * (1.0f - t) + b * t;
}

// The curve wants four samples along an axis. An axis with fewer is blended linearly, and if both
// are short the bilinear rule is used. With enough verticals, four values are first found at alpha
// and the curve is then run through them along beta.
float IESProfile::interpolateSmooth(float alpha, float beta, int i, int j) const {
  const int nH = horizontalCount, nV = verticalCount;
  if (nH < 4 && nV < 4) return interpolateBilinear(alpha, beta, i, j);
  if (nV < 4) return interpolateSmoothHorizontal(alpha, beta, i, j);
  const Neighbours v = verticalNeighbours(*this, j);
  float values[4];
  if (nH < 4) {
    int ip;
    const float w = horizontalWeight(*this, i, alpha, ip, true);
    for (int k = 0; k < 4; k++)
      values[k] = candela[i * nV + v.index[k]] * (1.0f - w) + candela[ip * nV + v.index[k]] * w;
  } else {
    const Neighbours h = horizontalNeighbours(*this, i);
    for (int k = 0; k < 4; k++) values[k] = smoothAlongHorizontal(*this, h, v.index[k], alpha);
  }
  const float origin = v.x[0];
  return smoothCurve(0.0f, relative(v.x[1], origin), relative(v.x[2], origin), relative(v.x[3], origin), values[0],
                     values[1], values[2], values[3], relative(beta, origin));
}

// Gives the table's own value, neither clamped at zero nor divided by pi; getIntensity does both.
// Without a table the answer is 1 in any mode, as that test comes first.
float IESProfile::intensityAtAngles(float alpha, float beta, int mode) const {
  if (!candela || horizontalCount < 1 || verticalCount < 1) return 1.0f;
  const int i = findAngleBracket(horizontalAngles, horizontalCount, horizontalPad, alpha);
  const int j = findAngleBracket(verticalAngles, verticalCount, verticalPad, beta);
  switch (mode) {
    case kModeLower: return candela[i * verticalCount + j];
    case kModeBilinear: return interpolateBilinear(alpha, beta, i, j);
    case kModeSmooth: return interpolateSmooth(alpha, beta, i, j);
    default: return 0.0f;
  }
}

// A missing table or unknown type gives 1 before the mode is looked at; with a table, an unknown
// mode gives 0. computeLumens relies on the division by pi.
float IESProfile::getIntensity(const KUtils::Vector& d, int mode, bool cutUpper) const {
  const int type = getPhotometricType();
  if (!candela || type < 1 || type > 3) return 1.0f;
  float alpha, beta;
  if (!directionToAngles(d, cutUpper, alpha, beta)) return 0.0f;
  if (mode < kModeLower || mode > kModeSmooth) return 0.0f;
  return std::max(0.0f, intensityAtAngles(alpha, beta, mode)) * kInvPi;
}

float IESProfile::getMaxIntensity() const {
  if (!candela || horizontalCount < 1 || verticalCount < 1) return 0.0f;
  float m = 0.0f;
  const size_t n = static_cast<size_t>(horizontalCount) * static_cast<size_t>(verticalCount);
  for (size_t i = 0; i < n; i++) m = std::max(m, candela[i]);
  return m;
}

// Maps u and v, both meant for 0 to 1, to a point on the opening. Round shapes carry their
// diameter as a negative size, so -w / 2 is a positive radius: -0.4 gives 0.2. updateShape's sign
// rewrites under the 2002 rules serve these formulas.
KUtils::Vector IESProfile::sampleShapePoint(float u, float v, float scale) const {
  const float w = width, l = length, h = height;
  // The square root spreads points evenly by area on a disc: u = 0.25 gives radius 0.5, which
  // encloses a quarter of it.
  const float r = std::sqrt(u);
  const float pu = 6.2831855f * u, pv = 6.2831855f * v;
  const float z0 = 2.0f * u - 1.0f;
  const float rho = std::sqrt(std::fmax(0.0f, 1.0f - z0 * z0));
  const float cu = std::cos(pu), su = std::sin(pu), cv = std::cos(pv), sv = std::sin(pv);
  KUtils::Vector p(0.0f, 0.0f, 0.0f);
  switch (getShapeCode()) {
    case kShapeRectangle: p = KUtils::Vector((u - 0.5f) * w, (v - 0.5f) * l, 0.0f); break;
    case kShapeDisc: p = KUtils::Vector(cv * r * (-w / 2), sv * r * (-w / 2), 0.0f); break;
    case kShapeSphere: p = KUtils::Vector(cv * rho * (-w / 2), sv * rho * (-w / 2), z0 * (-w / 2)); break;
    case kShapeVerticalCylinder: p = KUtils::Vector(cu * (-w / 2), su * (-w / 2), (v - 0.5f) * h); break;
    case kShapeHorizontalCylinderLength: p = KUtils::Vector(cu * (-h / 2), (v - 0.5f) * l, su * (-h / 2)); break;
    case kShapeHorizontalCylinderWidth: p = KUtils::Vector((v - 0.5f) * w, cu * (-h / 2), su * (-h / 2)); break;
    case kShapeEllipse: p = KUtils::Vector(cv * r * (-w / 2), sv * r * (l / 2), 0.0f); break;
    case kShapeEllipseNegativeLength: p = KUtils::Vector(cv * r * (w / 2), sv * r * (-l / 2), 0.0f); break;
    case kShapeEllipsoid: p = KUtils::Vector(cv * rho * (-w / 2), sv * rho * (l / 2), z0 * (-h / 2)); break;
    case kShapeEllipsoidNegativeLength:
      p = KUtils::Vector(cv * rho * (w / 2), sv * rho * (-l / 2), z0 * (-h / 2));
      break;
    case kShapeVerticalEllipticCylinder: p = KUtils::Vector(cu * (-w / 2), su * (-l / 2), (v - 0.5f) * h); break;
    case kShapeHorizontalEllipticCylinderLength:
      p = KUtils::Vector(cu * (-w / 2), (v - 0.5f) * l, su * (-h / 2));
      break;
    case kShapeHorizontalEllipticCylinderWidth: p = KUtils::Vector((v - 0.5f) * w, cu * (-l / 2), su * (-h / 2)); break;
    case kShapeVerticalDisc: p = KUtils::Vector(cv * r * (-w / 2), 0.0f, sv * r * (-w / 2)); break;
    case kShapeVerticalEllipse: p = KUtils::Vector(cv * r * (-w / 2), 0.0f, sv * r * (-h / 2)); break;
    case kShapeBox: {
      // A point on the unit sphere is divided by its largest coordinate, which puts that
      // coordinate at 1 or -1 and so the point on a face of the cube. The half sizes then stretch
      // the cube to the box.
      const float k = rho;
      float x = cv * k, y = sv * k, z = z0;
      float m = std::fabs(x) >= std::fabs(y) ? std::fabs(x) : std::fabs(y);
      if (std::fabs(z) > m) m = std::fabs(z);
      if (m > 0.0f) {
        x /= m;
        y /= m;
        z /= m;
      }
      p = KUtils::Vector(x * w / 2, y * l / 2, z * h / 2);
      break;
    }
    default: break;
  }
  // The sizes are in the file's unit, so feet become metres before the division by scale. A scale
  // of 0 skips the division.
  if (getUnits() == 1) p = p * 0.3048f;
  if (scale != 0.0f) p = KUtils::Vector(p.x / scale, p.y / scale, p.z / scale);
  return p;
}

}  // namespace KaloIESLight
