// Math and geometry instructions: the angle, trigonometric, exponential
// and common functions, geometry, matrices, noise and the functions of
// other shading languages the compiler offers. Single-precision library
// functions give the values; sums run in float from 0.0 in ascending
// order.
#include <cmath>
#include <cstring>

#include "glvm/noise.h"
#include "internal.h"

namespace KUtils::glvm_detail {

namespace {

// F is a template argument, so each function gets its own plain routine that fits the table.
// Components from n upwards keep their old words.
template <float (*F)(float)>
void unary(GlvmMachine* m) {
  std::uint8_t n;
  if (!fetchCount(m, n) || !have(m, 1)) return;
  GlvmValue* t = makeInline(top(m));
  for (int i = 0; i < n; ++i) t->f[i] = F(t->f[i]);
}

float radians(float x) { return x * 0.017453292f; }
float degrees(float x) { return x * 57.29578f; }
float sinF(float x) { return std::sin(x); }
float cosF(float x) { return std::cos(x); }
float tanF(float x) { return std::tan(x); }
float asinF(float x) { return std::asin(x); }
float acosF(float x) { return std::acos(x); }
float atanF(float x) { return std::atan(x); }
float expF(float x) { return std::exp(x); }
float logF(float x) { return std::log(x); }
float exp2F(float x) { return std::exp2(x); }
// The natural logarithm is scaled by a rounded constant, so a power of two may miss its whole
// number by a rounding step: 8 gives about 2.0794 * 1.4427, close to 3.
float log2F(float x) { return std::log(x) * 1.442695f; }
float sqrtF(float x) { return std::sqrt(x); }
float inverseSqrt(float x) { return 1.0f / std::sqrt(x); }
float absF(float x) { return std::fabs(x); }
// NaN fails both comparisons and gives 0, as does either zero.
float signF(float x) { return x > 0.0f ? 1.0f : x < 0.0f ? -1.0f : 0.0f; }
float floorF(float x) { return std::floor(x); }
float ceilF(float x) { return std::ceil(x); }
// Measured from the floor, so negative input still gives a non-negative fraction: -1.25 - (-2) =
// 0.75.
float fract(float x) { return x - std::floor(x); }
// Halves go upwards, not away from zero: 2.5 gives 3, but -2.5 gives floor(-2.0) = -2.
float roundF(float x) { return std::floor(x + 0.5f); }
float truncF(float x) { return x > 0.0f ? std::floor(x) : std::ceil(x); }
float sinhF(float x) { return std::sinh(x); }
float coshF(float x) { return std::cosh(x); }
float tanhF(float x) { return std::tanh(x); }

// The answers are integer words 1 or 0, not floats, and replace the tested components one by one
// in the same slot.
template <bool (*P)(float)>
void predicate(GlvmMachine* m) {
  std::uint8_t n;
  if (!fetchCount(m, n) || !have(m, 1)) return;
  GlvmValue* t = makeInline(top(m));
  for (int i = 0; i < n; ++i) t->u[i] = P(t->f[i]) ? 1u : 0u;
}
bool isInf(float x) { return std::isinf(x); }
bool isNaN(float x) { return std::isnan(x); }
bool isFinite(float x) { return std::isfinite(x); }

// The left operand, the lower of the two slots, is the y argument.
float atan2F(float a, float b) { return std::atan2(a, b); }
// Because of the floor the result takes the divisor's sign: for -1 and 3 it is -1 - 3 * (-1) = 2,
// where std::fmod would give -1. A zero divisor gives NaN.
float modF(float a, float b) { return a - b * std::floor(a / b); }
// An x equal to the edge gives 1. A NaN on either side also gives 1, since the comparison is
// false.
float stepF(float edge, float x) { return edge > x ? 0.0f : 1.0f; }

// Two operands; Scalar: the right operand's component 0 (or, for STEP_SV,
// the left's) stands for every component.
enum Shape { VV, VS, SV };

// The right operand is on top and the left one below it. The result replaces the left operand, so
// the stack shrinks by one slot.
template <float (*F)(float, float), Shape S>
void binary(GlvmMachine* m) {
  std::uint8_t n;
  if (!fetchCount(m, n) || !have(m, 2)) return;
  GlvmValue* l = makeInline(top(m, 1));
  const GlvmValue* r = top(m);
  // Component 0 is saved because the loop overwrites l->f[0] in its first pass; with shape SV the
  // later components would otherwise see a result instead of the scalar.
  const float l0 = l->f[0], r0 = r->f[0];
  for (int i = 0; i < n; ++i) {
    const float a = S == SV ? l0 : l->f[i];
    const float b = S == VS ? r0 : r->f[i];
    l->f[i] = F(a, b);
  }
  pop(m);
}

void distance(GlvmMachine* m) {
  std::uint8_t n;
  if (!fetchCount(m, n) || !have(m, 2)) return;
  GlvmValue* l = makeInline(top(m, 1));
  const GlvmValue* r = top(m);
  float s = 0.0f;
  for (int i = 0; i < n; ++i) {
    const float d = l->f[i] - r->f[i];
    s = s + d * d;
  }
  // The scalar goes into component 0; the left operand's other components stay in the slot and
  // carry no meaning for the result.
  l->f[0] = std::sqrt(s);
  pop(m);
}

void dotOp(GlvmMachine* m) {
  std::uint8_t n;
  if (!fetchCount(m, n) || !have(m, 2)) return;
  GlvmValue* l = makeInline(top(m, 1));
  l->f[0] = dot(l->f, top(m)->f, n);
  pop(m);
}

void cross(GlvmMachine* m) {
  if (!have(m, 2)) return;
  GlvmValue* l = makeInline(top(m, 1));
  const float* a = l->f;
  const float* b = top(m)->f;
  // The products go through a temporary because a points into the slot being written. The size is
  // fixed at three, so no count is read: (1,0,0) and (0,1,0) give (0,0,1).
  const float out[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  std::memcpy(l->f, out, sizeof out);
  pop(m);
}

// The incident vector lies below the normal, which is used at the length it has. For I = (1,-1)
// and N = (0,1), d is -1 and the result is (1, -1 + 2) = (1,1).
void reflect(GlvmMachine* m) {
  std::uint8_t n;
  if (!fetchCount(m, n) || !have(m, 2)) return;
  GlvmValue* l = makeInline(top(m, 1));
  const float* r = top(m)->f;
  const float d = dot(r, l->f, n);
  float out[16];
  for (int i = 0; i < n; ++i) out[i] = l->f[i] - 2.0f * d * r[i];
  std::memcpy(l->f, out, 4u * n);
  pop(m);
}

// Three operands A, B, C: the result in A's slot, B and C popped.
template <int Kind>
void ternary(GlvmMachine* m) {
  std::uint8_t n;
  if (!fetchCount(m, n) || !have(m, 3)) return;
  GlvmValue* a = makeInline(top(m, 2));
  const float* b = top(m, 1)->f;
  const float* c = top(m)->f;
  float out[16];
  // All 16 words are copied first, so the full copy back at the end leaves A's components from n
  // upwards unchanged.
  std::memcpy(out, a->f, sizeof out);
  // Kind 6 needs the dot product of B and C over all components before the loop can choose a sign;
  // the other kinds ignore d.
  const float d = Kind == 6 ? dot(c, b, n) : 0.0f;
  for (int i = 0; i < n; ++i) {
    const float x = a->f[i];
    switch (Kind) {
      // The upper bound is applied last, so it wins when the bounds are crossed: x = 5 with bounds
      // 8 and 2 gives 2.
      case 0: out[i] = minF(maxF(x, b[0]), c[0]); break;  // CLAMP_VSS
      case 1: out[i] = minF(maxF(x, b[i]), c[i]); break;  // CLAMP
      case 2: out[i] = mixVVS(x, b[i], c[0]); break;
      // C is the weight of B: 1 and 3 with weight 0.25 give 0.75 + 0.75 = 1.5. Weights outside 0
      // to 1 extrapolate.
      case 3: out[i] = (1.0f - c[i]) * x + b[i] * c[i]; break;
      case 5: {  // SMOOTHSTEP
        // A and B are the edges and C the value: edges 2 and 6 with value 3 give t = 0.25 and the
        // result 0.0625 * 2.5 = 0.15625. When the edges are equal, a value below them reaches the
        // clamp as minus infinity and ends at 0, one above them at 1.
        const float t = (c[i] - x) / (b[i] - x);
        const float u = minF(maxF(t, 0.0f), 1.0f);
        out[i] = u * u * (3.0f - 2.0f * u);
        break;
      }
      // A dot product of exactly zero takes the negated side.
      case 6: out[i] = d < 0.0f ? x : -x; break;  // FACEFORWARD
    }
  }
  std::memcpy(a->f, out, sizeof out);
  pop(m, 2);
}

// SMOOTHSTEP_SSV takes its edges from A[0] and B[0] for every component.
void smoothstepSSV(GlvmMachine* m) {
  std::uint8_t n;
  if (!fetchCount(m, n) || !have(m, 3)) return;
  GlvmValue* a = makeInline(top(m, 2));
  // Both edges are read before the loop, since A's slot also receives the results and A[0] is the
  // first to go.
  const float e0 = a->f[0], e1 = top(m, 1)->f[0];
  const float* c = top(m)->f;
  // One reciprocal serves all components. SMOOTHSTEP divides instead, so the two can differ in the
  // last bits for the same edges.
  const float k = 1.0f / (e1 - e0);
  for (int i = 0; i < n; ++i) {
    const float t = minF(maxF((c[i] - e0) * k, 0.0f), 1.0f);
    a->f[i] = t * t * (3.0f - 2.0f * t);
  }
  pop(m, 2);
}

// From the bottom up the operands are the incident vector, the normal and the ratio eta, a scalar.
// The result replaces the incident vector.
void refract(GlvmMachine* m) {
  std::uint8_t n;
  if (!fetchCount(m, n) || !have(m, 3)) return;
  GlvmValue* a = makeInline(top(m, 2));
  const float* nrm = top(m, 1)->f;
  const float eta = top(m)->f[0];
  const float d = dot(nrm, a->f, n);
  // A negative k means total internal reflection, and the result is then the zero vector: eta =
  // 1.5 and d = -0.5 give 1 - 2.25 * 0.75 = -0.6875. The square root is taken only when k is not
  // negative.
  const float k = 1.0f - eta * eta * (1.0f - d * d);
  float out[16];
  for (int i = 0; i < n; ++i) out[i] = k < 0.0f ? 0.0f : eta * a->f[i] - (eta * d + std::sqrt(k)) * nrm[i];
  std::memcpy(a->f, out, 4u * n);
  pop(m, 2);
}

void length(GlvmMachine* m) {
  std::uint8_t n;
  if (!fetchCount(m, n) || !have(m, 1)) return;
  GlvmValue* t = makeInline(top(m));
  t->f[0] = std::sqrt(dot(t->f, t->f, n));
}

void normalize(GlvmMachine* m) {
  std::uint8_t n;
  if (!fetchCount(m, n) || !have(m, 1)) return;
  normalizeWords(makeInline(top(m)), n);
}

// Width is the size of the result, while the operand's size k comes from the code. The two are
// independent.
template <int Width>
void noise(GlvmMachine* m) {
  std::uint8_t k;
  if (!fetch(m, k) || !have(m, 1)) return;
  // The size is checked here, before the operand is touched, because it was read with the plain
  // fetch.
  if (k < 1 || k > 4) {
    halt(m, glvmerr::InvalidFunction);
    return;
  }
  GlvmValue* t = makeInline(top(m));
  // The noise is evaluated once, before the operand is overwritten, and the same value fills all
  // Width components.
  const float v = glvmNoise1(t->f, k);
  for (int i = 0; i < Width; ++i) t->f[i] = v;
}

// Matrices are d by d, column after column: element (row r, column c) is
// component c * d + r.
float det2(float a, float b, float c, float d) { return a * d - b * c; }

// Expands along row 0, whose elements are x[0], x[3] and x[6] in column order.
float det3(const float* x) {
  return x[0] * (x[4] * x[8] - x[7] * x[5]) - x[3] * (x[1] * x[8] - x[7] * x[2]) + x[6] * (x[1] * x[5] - x[4] * x[2]);
}

// The 2-by-2 minors of columns 0 and 1 and of columns 2 and 3 over the
// row pairs (0,1) (0,2) (0,3) (1,2) (1,3) (2,3).
struct Minors {
  float s[6], c[6];
  explicit Minors(const float* x) {
    const int pairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    for (int k = 0; k < 6; ++k) {
      const int i = pairs[k][0], j = pairs[k][1];
      s[k] = x[0 + i] * x[4 + j] - x[0 + j] * x[4 + i];
      c[k] = x[8 + i] * x[12 + j] - x[8 + j] * x[12 + i];
    }
  }
  // Laplace expansion: each minor of the left two columns is multiplied by the minor of the right
  // two over the remaining rows, so s[0] on rows 0 and 1 meets c[5] on rows 2 and 3. The signs
  // depend on this pairing and on the order of the pairs table.
  float determinant() const {
    return s[0] * c[5] - s[1] * c[4] + s[2] * c[3] + s[3] * c[2] - s[4] * c[1] + s[5] * c[0];
  }
};

float determinantOf(const float* x, int d) {
  switch (d) {
    // det2 takes its elements row by row, hence the swapped middle indices: columns (1,2) and
    // (3,4) give 1 * 4 - 3 * 2 = -2.
    case 2: return det2(x[0], x[2], x[1], x[3]);
    case 3: return det3(x);
    case 4: return Minors(x).determinant();
    default: return 0.0f;
  }
}

void determinant(GlvmMachine* m) {
  std::uint8_t d;
  if (!fetch(m, d) || !have(m, 1)) return;
  GlvmValue* t = makeInline(top(m));
  t->f[0] = determinantOf(t->f, d);
}

void inverse(GlvmMachine* m) {
  std::uint8_t d;
  if (!fetch(m, d) || !have(m, 1)) return;
  GlvmValue* t = makeInline(top(m));
  const float* x = t->f;
  // The whole array is copied back at the end, so words past d * d become zero, and a size other
  // than 2, 3 or 4 yields all zeros.
  float out[16] = {};
  if (d == 2) {
    // A zero determinant does not halt the machine; the division makes the elements infinite or
    // NaN. The larger sizes behave the same way.
    const float k = 1.0f / determinantOf(x, 2);
    // The diagonal is exchanged and the other two elements are negated in place: 1, 2, 3, 4 with k
    // = -0.5 becomes -2, 1, 1.5, -0.5.
    out[0] = x[3] * k;
    out[1] = -x[1] * k;
    out[2] = -x[2] * k;
    out[3] = x[0] * k;
  } else if (d == 3) {
    const float k = 1.0f / det3(x);
    // Element (r, c) of the inverse is the cofactor of (c, r).
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 3; ++r) {
        // Taking the rows and columns cyclically builds the cofactor's sign into the index order,
        // so no separate sign is needed. For r = 0, c = 1 the result is x[5] * x[6] - x[8] * x[3],
        // already the negated minor.
        const int r0 = (c + 1) % 3, r1 = (c + 2) % 3, c0 = (r + 1) % 3, c1 = (r + 2) % 3;
        const float cof = x[c0 * 3 + r0] * x[c1 * 3 + r1] - x[c1 * 3 + r0] * x[c0 * 3 + r1];
        out[c * 3 + r] = cof * k;
      }
  } else if (d == 4) {
    const float k = 1.0f / Minors(x).determinant();
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) {
        // Cofactor of element (row c, column r): the 3-by-3 determinant of
        // the matrix without that row and column, signed.
        float sub[9];
        int at = 0;
        // Columns run outside and rows inside, which packs the nine elements in the column order
        // det3 expects.
        for (int cc = 0; cc < 4; ++cc) {
          if (cc == r) continue;
          for (int rr = 0; rr < 4; ++rr)
            if (rr != c) sub[at++] = x[cc * 4 + rr];
        }
        const float cof = ((r + c) & 1) ? -det3(sub) : det3(sub);
        out[c * 4 + r] = cof * k;
      }
  }
  // x points into this slot, so nothing may be written to it before all elements are computed.
  std::memcpy(t->f, out, sizeof out);
}

void transpose(GlvmMachine* m) {
  std::uint8_t d;
  if (!fetch(m, d) || !have(m, 1)) return;
  // Other sizes leave the operand as it is and do not halt; the bound also keeps d * d within the
  // 16 words of out.
  if (d < 1 || d > 4) return;
  GlvmValue* t = makeInline(top(m));
  float out[16];
  for (int c = 0; c < d; ++c)
    for (int r = 0; r < d; ++r) out[c * d + r] = t->f[r * d + c];
  std::memcpy(t->f, out, 4u * d * d);
}

// Nothing is popped: the significands stay in the lower slot and the exponents, as floats, replace
// the top. An input of 8 leaves 0.5 below and 4.0 above.
void frexpOp(GlvmMachine* m) {
  std::uint8_t n;
  if (!fetchCount(m, n) || !have(m, 2)) return;
  GlvmValue* l = makeInline(top(m, 1));
  GlvmValue* r = makeInline(top(m));
  for (int i = 0; i < n; ++i) {
    int e = 0;
    l->f[i] = std::frexp(l->f[i], &e);
    r->f[i] = float(e);
  }
}

void lit(GlvmMachine* m) {
  if (!have(m, 3)) return;
  GlvmValue* a = makeInline(top(m, 2));
  // All three scalars are read first because A's component 0 is overwritten next.
  const float nl = a->f[0], nh = top(m, 1)->f[0], e = top(m)->f[0];
  a->f[0] = 1.0f;
  a->f[1] = nl < 0.0f ? 0.0f : nl;
  // The base is held at zero or above, as a negative one with a fractional exponent would give
  // NaN. Inputs 0.5, -0.2 and 8 give (1, 0.5, 0, 1).
  a->f[2] = nl > 0.0f ? std::pow(nh > 0.0f ? nh : 0.0f, e) : 0.0f;
  a->f[3] = 1.0f;
  pop(m, 2);
}

// Seven slots are used and none is popped. The lowest three hold I, N and eta; the upper four are
// overwritten with kr, kt, R and T.
void fresnel(GlvmMachine* m) {
  std::uint8_t skipped;
  if (!fetch(m, skipped) || !have(m, 7)) return;
  float I[3], N[3];
  std::memcpy(I, top(m, 6)->f, sizeof I);
  std::memcpy(N, top(m, 5)->f, sizeof N);
  const float eta = top(m, 4)->f[0];
  float kr, kt, R[3], T[3] = {0.0f, 0.0f, 0.0f};
  const float c = dot(I, N, 3);
  for (int i = 0; i < 3; ++i) R[i] = I[i] - 2.0f * c * N[i];
  const float mc = std::fabs(c);
  // A negative s is total reflection: kr is 1, kt is 0 and T stays zero. Head-on with eta = 1, s
  // is 1 and a is 0, so kr is 0, kt is 1 and T equals I.
  const float s = 1.0f / (eta * eta) - 1.0f + mc * mc;
  if (s >= 0.0f) {
    const float g = std::sqrt(s);
    const float a = g - mc, b = g + mc;
    const float t = a / b;
    const float u = (mc * b - 1.0f) / (mc * a + 1.0f);
    kr = 0.5f * t * t * (1.0f + u * u);
    kt = eta * eta * (1.0f - kr);
    // Algebraically k is eta * eta * s, so it shares the sign of s; the separate test guards the
    // square root when rounding near zero makes the two disagree.
    const float k = 1.0f - eta * eta * (1.0f - c * c);
    if (k >= 0.0f)
      for (int i = 0; i < 3; ++i) T[i] = eta * I[i] - (eta * c + std::sqrt(k)) * N[i];
  } else {
    kr = 1.0f;
    kt = 0.0f;
  }
  makeInline(top(m, 3))->f[0] = kr;
  makeInline(top(m, 2))->f[0] = kt;
  std::memcpy(makeInline(top(m, 1))->f, R, sizeof R);
  std::memcpy(makeInline(top(m))->f, T, sizeof T);
}

}  // namespace

// Writes just the entries named here and leaves the rest of the table alone. Each template
// instance is a separate function, so the shape or kind is fixed per opcode.
void fillMathRoutines(Routine* r) {
  using namespace glvmop;
  r[RADIANS] = unary<radians>;
  r[DEGREES] = unary<degrees>;
  r[SIN] = unary<sinF>;
  r[COS] = unary<cosF>;
  r[TAN] = unary<tanF>;
  r[ASIN] = unary<asinF>;
  r[ACOS] = unary<acosF>;
  r[ATAN] = unary<atanF>;
  r[ATAN2] = binary<atan2F, VV>;
  r[POW] = binary<powF, VV>;
  r[EXP] = unary<expF>;
  r[LOG] = unary<logF>;
  r[EXP2] = unary<exp2F>;
  r[LOG2] = unary<log2F>;
  r[SQRT] = unary<sqrtF>;
  r[INVERSESQRT] = unary<inverseSqrt>;
  r[ABS_F] = unary<absF>;
  r[SIGN_F] = unary<signF>;
  r[FLOOR] = unary<floorF>;
  r[CEIL] = unary<ceilF>;
  r[FRACT] = unary<fract>;
  r[MOD_VS] = binary<modF, VS>;
  r[MOD] = binary<modF, VV>;
  r[MIN_VS] = binary<minF, VS>;
  r[MIN] = binary<minF, VV>;
  r[MAX_VS] = binary<maxF, VS>;
  r[MAX] = binary<maxF, VV>;
  r[CLAMP_VSS] = ternary<0>;
  r[CLAMP] = ternary<1>;
  r[MIX_VVS] = ternary<2>;
  r[MIX] = ternary<3>;
  r[STEP_SV] = binary<stepF, SV>;
  r[STEP] = binary<stepF, VV>;
  r[SMOOTHSTEP_SSV] = smoothstepSSV;
  r[SMOOTHSTEP] = ternary<5>;
  r[LENGTH] = length;
  r[DISTANCE] = distance;
  r[DOT] = dotOp;
  r[CROSS] = cross;
  r[NORMALIZE] = normalize;
  r[FACEFORWARD] = ternary<6>;
  r[REFLECT] = reflect;
  r[REFRACT] = refract;
  r[NOISE1] = noise<1>;
  r[NOISE2] = noise<2>;
  r[NOISE3] = noise<3>;
  r[NOISE4] = noise<4>;
  r[ROUND] = unary<roundF>;
  r[TRUNC] = unary<truncF>;
  r[ISINF] = predicate<isInf>;
  r[ISNAN] = predicate<isNaN>;
  r[ISFINITE] = predicate<isFinite>;
  r[DETERMINANT] = determinant;
  r[INVERSE] = inverse;
  r[TRANSPOSE] = transpose;
  r[SINH] = unary<sinhF>;
  r[COSH] = unary<coshF>;
  r[TANH] = unary<tanhF>;
  r[FREXP] = frexpOp;
  r[LIT] = lit;
  r[FRESNEL] = fresnel;
}

}  // namespace KUtils::glvm_detail
