/*
 * Works out strands by arithmetic on the face and strand numbers, the settings snapshot and the
 * maps, keeping no state between calls. generateStrand settles root, density, directions, gravity,
 * length, bend and thickness in turn, refusing the strand where one rules it out, then lays the
 * knots and, on request, the cross-section axes. The order of the draws from stream B is part of
 * the result: adding, removing or moving one changes the values drawn after it.
 */
#include "furgenerate.h"

#include <cmath>

namespace KaloFur {

using KUtils::cross;
using KUtils::dot;

namespace {

std::uint64_t xorshift(std::uint64_t x) {
  x ^= x >> 20;
  x ^= x << 41;
  x ^= x >> 5;
  return x;
}

float maxAbs(const Vector& v) { return std::fmax(std::fabs(v.x), std::fmax(std::fabs(v.y), std::fabs(v.z))); }

// Divides by the length unless it is negligible beside the components.
Vector normalised(const Vector& v) {
  // A zero vector fails this test (0 > 0) and comes back as it is, so nothing is divided by zero.
  const float l = v.length();
  return 1e18f * l > maxAbs(v) ? v / l : v;
}

// Divides by the length; false below `threshold`.
bool normaliseOrReject(Vector& v, float threshold) {
  const float l = v.length();
  if (l < threshold) return false;
  v = v / l;
  return true;
}

// F turned about the unit axis by the angle 2 pi r: q F q^-1 with the
// quaternion q = (cos pi r, sin pi r axis).
Vector rotateAbout(const Vector& f, const Vector& axis, float r) {
  const float half = 3.14159265f * r;
  const float w = std::cos(half);
  const Vector q = axis * std::sin(half);
  // q p with p = (0, f).
  const float pw = -dot(q, f);
  const Vector pv = f * w + cross(q, f);
  // (q p) q*, q* = (w, -q): the vector part.
  return q * (-pw) + pv * w + cross(pv, -q);
}

}  // namespace

FurRandom::FurRandom(std::uint64_t start) : x(xorshift(start) * kMultiplier) {}

FurRandom FurRandom::streamA(int face, int strand) {
  return FurRandom((std::uint64_t(std::int64_t(strand)) * 82093u + std::uint64_t(std::int64_t(face))) ^ kMix);
}

FurRandom FurRandom::streamB(int face, int strand) {
  return FurRandom((std::uint64_t(std::int64_t(strand)) * 84903249u + std::uint64_t(std::int64_t(face))) ^ kMix);
}

float FurRandom::next() {
  // The product below isn't stored back: the state advances by xorshift alone. Rounding to float
  // can reach the top: low = 4294967295 becomes 4294967296.0 and gives exactly 1.
  x = xorshift(x);
  const std::uint32_t low = std::uint32_t(x * kMultiplier);
  return float(low) * 0x1p-32f;
}

void rootBarycentric(int face, int strand, float out[3]) {
  FurRandom a = FurRandom::streamA(face, strand);
  const float a1 = a.next();
  const float a2 = a.next();
  // The square root spreads roots evenly over the triangle's area. With a1 = 0.5 and a2 = 0.25, h
  // is 0.5 and l and m are 0.25 each; the weights add up to 1.
  const float h = 1.0f - std::sqrt(a2);
  const float l = a1 * (1.0f - h);
  const float m = (1.0f - h) - l;
  out[0] = m;
  out[1] = l;
  out[2] = h;
}

int generateStrand(const FurParamSnapshot& s, HairMapper& maps, int face, int strand, const Vector V[3],
                   const Vector N3[3], Vector* knots, Vector* axisA, Vector* axisB) {
  const int k = s.numKnots;
  if (k < 2 || !knots) return 0;
  const float steps = float(k - 1);
  FurRandom rb = FurRandom::streamB(face, strand);

  // 1. Root.
  float bary[3];
  rootBarycentric(face, strand, bary);
  const Vector P = V[0] * bary[0] + V[1] * bary[1] + V[2] * bary[2];
  const Vector N = N3[0] * bary[0] + N3[1] * bary[1] + N3[2] * bary[2];

  // 2. Density.
  const float d = maps.densityFactor(face, bary, P, N);
  const float r1 = rb.next();
  // The negated test also refuses a NaN density, and a density of 0 refuses every strand.
  if (!(r1 < d)) return 0;

  // 3. Initial direction.
  Vector D0 = maps.initialDirection(face, bary, P, N, V);
  if (!normaliseOrReject(D0, 1e-8f)) return 0;

  // 4. Growth direction, varied in the face's plane.
  const Vector D = maps.growthDirection(face, bary, P, N, V);
  const float v = s.directionVar;
  const Vector E = normalised(V[1] - V[0]);
  // E and F lie in the face's plane at right angles, so the variation below leaves the direction's
  // part along the face normal alone. A face with no area gives n = 0 and F = 0.
  const Vector n = cross(V[2] - V[0], V[1] - V[0]);
  const Vector F = normalised(cross(n, E));
  const float r2 = rb.next();
  const float r3 = rb.next();
  Vector Dv = D + E * ((r2 - 0.5f) * v) + F * ((r3 - 0.5f) * v);
  if (!normaliseOrReject(Dv, 1e-8f)) return 0;

  // 5. Gravity.
  const Vector G(s.gravityX, s.gravityY, s.gravity);
  const float gv = s.gravityVar;
  const float r4 = rb.next();
  // For gv from 0 to 1 the variation only reduces: gv = 0.4 and r4 = 0.5 give 0.8. Length,
  // thickness and curl radius vary the same way.
  const float gf = (1.0f - gv) + gv * r4;
  const float gm = maps.gravityFactor(face, bary, P, N);

  // 6. Length.
  const float lv = s.lengthVar;
  const float r5 = rb.next();
  const float L = s.length * maps.lengthFactor(face, bary, P, Dv) * ((1.0f - lv) + lv * r5);

  // 7. Bend.
  const float B = s.bend * maps.bendFactor(face, bary, P, N);
  if (L < 1e-12f) return 0;

  // 8. Thickness.
  const float tv = s.thicknessVar;
  const float r6 = rb.next();
  const float T = s.thickness * maps.thicknessFactor(face, bary, P, N) * ((1.0f - tv) + tv * r6);
  if (T < 1e-6f) return 0;

  // 9. The bend step.
  const Vector S = G * gf * gm / steps + (Dv - N);

  if (s.curlOn <= 0) {
    // 10. The spine alone.
    Vector Q = P, H = D0;
    for (int i = 0; i < k; i++) {
      knots[i] = Q;
      // H returns to unit length at each step, so every segment is L / steps long however the
      // strand bends: L = 9 with 4 knots gives 3. A refusal here leaves earlier knots written, so
      // callers must go by the return value.
      H = H + S * B;
      if (!normaliseOrReject(H, 1e-6f)) return 0;
      Q = Q + (H * L) / steps;
    }
  } else {
    // 11. Knots turning about the spine.
    float R = s.curlRadius, A = s.curlAngle;
    if (maps.hasCurlMap()) {
      float c[2];
      maps.curlFactors(face, bary, P, N, c);
      R = R * c[0];
      A = A * c[1];
    }
    const float cv = s.curlVar;
    const float r7 = rb.next();
    R = R * ((1.0f - cv) + cv * r7);
    // The curl angle counts turns over the whole strand: A = 2 with 5 knots advances half a turn
    // per knot.
    const float dTheta = A / steps * 6.2831855f;
    const float r8 = rb.next();
    const float nl = n.length();
    const Vector axis = nl > 0.0f ? n / nl : n;
    const Vector C0 = normalised(rotateAbout(F, axis, r8));
    Vector U = normalised(cross(C0, D0));
    Vector knot = P + U * R;
    float theta = 0.0f;
    Vector Q = P, H = D0;
    for (int i = 0; i < k; i++) {
      knots[i] = knot;
      H = H + S * B;
      if (!normaliseOrReject(H, 1e-6f)) return 0;
      U = normalised(cross(C0, H));
      const Vector W = normalised(cross(H, U));
      Q = Q + (H * L) / steps;
      theta = theta + dTheta;
      knot = Q + (U * std::cos(theta) + W * std::sin(theta)) * R;
    }
  }

  // 12. Cross-section axes.
  if (axisA && axisB) {
    // Drawn last, so the knots are the same whether or not the axes are asked for.
    const float r = rb.next();
    const float alpha = 6.2831855f * r;
    const Vector side = (V[1] - V[0]) * std::cos(alpha) + (V[2] - V[0]) * std::sin(alpha);
    Vector e = knots[1] - knots[0];
    axisA[0] = normalised(cross(side, e));
    axisB[0] = normalised(cross(e, axisA[0]));
    for (int j = 1; j < k; j++) {
      e = j + 1 < k ? knots[j + 1] - knots[j - 1] : knots[k - 1] - knots[k - 2];
      // Carrying the previous knot's axis over keeps the cross-section from twisting: on a
      // straight strand this product gives back the previous axisA.
      axisA[j] = normalised(cross(axisB[j - 1], e));
      axisB[j] = normalised(cross(e, axisA[j]));
    }
    // The tip keeps at least 1% of the width. With T = 2, taper = 0.5 and 5 knots, knot 2 gets
    // (0.5 + 0.5 * 0.5) * 2 = 1.5.
    const float tip = std::fmax(0.01f, 1.0f - s.taper);
    for (int j = 0; j < k; j++) {
      float w = T;
      if (s.taper > 0.01f) {
        const float t = float(j) / steps;
        w = ((1.0f - t) + t * tip) * T;
      }
      axisA[j] = axisA[j] * w;
      axisB[j] = axisB[j] * w;
    }
  }
  return 1;
}

bool faceHasArea(const FurParamSnapshot& s, int meshFaces, int face) {
  if (!s.faceAreas || s.faceAreaCount != meshFaces) return true;
  return face >= 0 && face < s.faceAreaCount && s.faceAreas[face] > 0.0f;
}

StrandCount strandsForFace(const FurParamSnapshot& s, int meshFaces, const Vector V[3], int face) {
  StrandCount out;
  if (s.distribution == 0) {
    out.count = s.perFace;
    return out;
  }
  float A;
  if (s.faceAreas && s.faceAreaCount == meshFaces && face >= 0 && face < s.faceAreaCount)
    A = s.faceAreas[face];
  else
    A = 0.5f * cross(V[1] - V[0], V[2] - V[0]).length();
  const float C = A * s.perArea;
  const double c = double(C);
  // C is a float, and the largest float under 2^31 is 2147483520, so the + 1 below can't overflow.
  // C = 2.5 gives 3 strands and C = 0 gives 1.
  if (c > 2147483647.0) {
    out.count = 1;
    out.overflow = true;
  } else {
    // NaN (a face with no finite area) counts as none.
    out.count = c >= 0.0 ? int(std::floor(c)) + 1 : 1;
  }
  return out;
}

bool textureTangentFrame(const Vector t[3], const Vector V[3], Vector& U, Vector& Vv) {
  const float du1 = t[1].x - t[0].x, dv1 = t[1].y - t[0].y;
  const float du2 = t[2].x - t[0].x, dv2 = t[2].y - t[0].y;
  const Vector E1 = V[1] - V[0], E2 = V[2] - V[0];
  // The frame solves E1 = U du1 + Vv dv1 and E2 = U du2 + Vv dv2. When det is too small, each axis
  // falls back on an edge along which its own coordinate changes, or on zero.
  const float det = du1 * dv2 - du2 * dv1;
  if (std::fabs(det) >= 1e-12f) {
    U = (E1 * dv2 - E2 * dv1) / det;
    Vv = (E2 * du1 - E1 * du2) / det;
  } else {
    U = std::fabs(du1) > 1e-6f ? E1 / du1 : std::fabs(du2) > 1e-6f ? E2 / du2 : Vector(0, 0, 0);
    Vv = std::fabs(dv1) > 1e-6f ? E1 / dv1 : std::fabs(dv2) > 1e-6f ? E2 / dv2 : Vector(0, 0, 0);
  }
  U = normalised(U);
  Vv = normalised(Vv);
  return true;
}

int addToStrandTotal(int total, int faceStrands, int numKnots) {
  // Summed in double so that the int total can't wrap. With 8 knots a strand the cap is 268435455,
  // and a total at the cap stays there.
  const double sum = double(total) + double(faceStrands);
  const int k = numKnots < 1 ? 1 : numKnots;
  const int cap = int(2147483647 / k);
  if (sum > 2147483647.0 || sum * double(k) > 2147483647.0) return cap;
  return int(sum);
}

}  // namespace KaloFur
