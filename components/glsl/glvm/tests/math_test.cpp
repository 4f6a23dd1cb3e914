// Math and geometry instructions: one table over the group (exact values,
// or within one unit in the last place of the C++ library's function for
// the transcendental ones), matrices, FREXP, LIT and FRESNEL.
#include <cmath>
#include <cstdlib>
#include <limits>

#include "globals.h"

using namespace glvmfix;

namespace {

using namespace KUtils::glvmop;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Distance in units in the last place (NaN only matches NaN).
std::int64_t ulps(std::uint32_t a, std::uint32_t b) {
  // The words are copied into floats byte by byte, because reading them through a float pointer
  // would break the aliasing rules.
  float fa, fb;
  std::memcpy(&fa, &a, 4);
  std::memcpy(&fb, &b, 4);
  // Any two NaNs count as equal, whatever their bits. A NaN against a number gives 2^30, far above
  // every distance the tables allow.
  if (std::isnan(fa) || std::isnan(fb)) return std::isnan(fa) && std::isnan(fb) ? 0 : 1 << 30;
  // Float words are sign and magnitude, so negative ones are mapped to negative integers to get
  // one increasing scale. 0x80000001 becomes -1 and 0x00000001 becomes 1, a distance of 2. Both
  // zeros map to 0 and are at distance 0. Integer results such as 0 and 1 also pass through here,
  // and with no allowance they must match exactly.
  const auto ordered = [](std::uint32_t w) {
    return (w & 0x80000000u) ? -std::int64_t(w & 0x7fffffffu) : std::int64_t(w);
  };
  return std::llabs(ordered(a) - ordered(b));
}

// Operands are listed from the bottom of the stack up, so the last one is on top when the
// instruction runs. Only the words given in expected are compared; the rest of the result slot is
// not looked at.
struct Case {
  const char* what;
  int opcode;
  int n;  // -1: no operand
  std::vector<Words> operands;
  Words expected;  // the result slot's first words
  int ulp = 0;     // allowed distance
};

void check(const Case& c) {
  SCOPED_TRACE(c.what);
  const Probe p = probe(c.operands, [&](Assembler& a) {
    // A negative n stands for an instruction without an operand, such as CROSS. Zero would still
    // be emitted as an operand.
    if (c.n >= 0)
      a.op(c.opcode, {c.n});
    else
      a.op(c.opcode);
  });
  EXPECT_EQ(p.code, glvmerr::Halted);
  // However many operands went in, exactly one slot must be left: this is the check that the
  // instruction pops the right number.
  EXPECT_EQ(p.height, 1);
  for (std::size_t i = 0; i < c.expected.size(); ++i)
    EXPECT_LE(ulps(p.top[i], c.expected[i]), c.ulp) << "component " << i << ": got " << p.top[i];
}

// The C++ library's single-precision value of f at each argument.
template <typename F>
Words ref(F f, std::initializer_list<float> args) {
  Words w;
  for (float x : args) w.push_back(bits(f(x)));
  return w;
}

}  // namespace

TEST(GlvmMath, UnaryFunctionsWorkInPlace) {
  // Rows without a ulp value must match exactly. The ROUND row follows floor(x + 0.5): -2.5 gives
  // floor(-2) = -2 and -2.6 gives floor(-2.1) = -3. For 0.49999997 the sum itself rounds up to 1
  // in single precision, so the result is 1 and not 0. SIGN_F gives 0 for a NaN, which is neither
  // above nor below zero, and NORMALIZE of a zero vector has no length to divide by.
  const Case cases[] = {
      {"RADIANS", RADIANS, 3, {fw({180, -90, 0})}, fw({180 * 0.017453292f, -90 * 0.017453292f, 0})},
      {"DEGREES", DEGREES, 2, {fw({3.14159265f, -1})}, fw({3.14159265f * 57.29578f, -57.29578f})},
      {"SIN",
       SIN,
       4,
       {fw({0.5f, -2, 100, 1e-3f})},
       ref([](float x) { return std::sin(x); }, {0.5f, -2, 100, 1e-3f}),
       1},
      {"COS", COS, 3, {fw({0.5f, -2, 100})}, ref([](float x) { return std::cos(x); }, {0.5f, -2, 100}), 1},
      {"TAN", TAN, 3, {fw({0.5f, -2, 1.5f})}, ref([](float x) { return std::tan(x); }, {0.5f, -2, 1.5f}), 1},
      {"ASIN out of its domain is NaN",
       ASIN,
       3,
       {fw({0.5f, -1, 2})},
       ref([](float x) { return std::asin(x); }, {0.5f, -1, 2}),
       1},
      {"ACOS", ACOS, 3, {fw({0.5f, -1, 1})}, ref([](float x) { return std::acos(x); }, {0.5f, -1, 1}), 1},
      {"ATAN", ATAN, 3, {fw({0.5f, -20, kInf})}, ref([](float x) { return std::atan(x); }, {0.5f, -20, kInf}), 1},
      {"EXP", EXP, 3, {fw({1, -3, 100})}, ref([](float x) { return std::exp(x); }, {1, -3, 100}), 1},
      {"LOG of 0 and of a negative",
       LOG,
       4,
       {fw({2.718281828f, 10, 0, -1})},
       ref([](float x) { return std::log(x); }, {2.718281828f, 10, 0, -1}),
       1},
      {"EXP2", EXP2, 3, {fw({10, -1, 0.5f})}, fw({1024, 0.5f, std::exp2(0.5f)}), 1},
      {"LOG2 is the natural logarithm times 1.442695",
       LOG2,
       3,
       {fw({8, 0.5f, 1})},
       fw({std::log(8.0f) * 1.442695f, std::log(0.5f) * 1.442695f, 0})},
      {"LOG2 of 8 is 3 to the ulp", LOG2, 1, {fw({8})}, fw({3}), 1},
      {"SQRT", SQRT, 3, {fw({4, 2, -1})}, fw({2, std::sqrt(2.0f), kNaN})},
      {"INVERSESQRT", INVERSESQRT, 3, {fw({4, 0, 16})}, fw({0.5f, kInf, 0.25f})},
      {"ABS_F clears the sign bit", ABS_F, 3, {fw({-0.0f, -3, 2})}, fw({0.0f, 3, 2})},
      {"SIGN_F of -0 and NaN is 0", SIGN_F, 4, {fw({-0.0f, kNaN, -5, 3})}, fw({0.0f, 0.0f, -1, 1})},
      {"FLOOR", FLOOR, 3, {fw({-2.5f, 2.5f, -0.0f})}, fw({-3, 2, -0.0f})},
      {"CEIL", CEIL, 3, {fw({-2.5f, 2.5f, 7})}, fw({-2, 3, 7})},
      {"FRACT", FRACT, 3, {fw({-1.25f, 3.5f, 2})}, fw({0.75f, 0.5f, 0})},
      {"ROUND: halves go up", ROUND, 4, {fw({2.5f, -2.5f, -2.6f, 0.49999997f})}, fw({3, -2, -3, 1})},
      {"TRUNC", TRUNC, 4, {fw({-2.7f, 2.7f, -0.0f, 0.3f})}, fw({-2, 2, -0.0f, 0})},
      {"ISINF", ISINF, 4, {fw({kInf, -kInf, kNaN, 1})}, iw({1, 1, 0, 0})},
      {"ISNAN", ISNAN, 4, {fw({kInf, -kInf, kNaN, 1})}, iw({0, 0, 1, 0})},
      {"ISFINITE", ISFINITE, 4, {fw({kInf, -kInf, kNaN, 1})}, iw({0, 0, 0, 1})},
      {"SINH", SINH, 2, {fw({0.5f, -3})}, ref([](float x) { return std::sinh(x); }, {0.5f, -3}), 1},
      {"COSH", COSH, 2, {fw({0.5f, -3})}, ref([](float x) { return std::cosh(x); }, {0.5f, -3}), 1},
      {"TANH", TANH, 2, {fw({0.5f, -30})}, ref([](float x) { return std::tanh(x); }, {0.5f, -30}), 1},
      {"LENGTH", LENGTH, 2, {fw({3, 4})}, fw({5})},
      {"LENGTH of 16 components", LENGTH, 16, {fw({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})}, fw({4})},
      {"NORMALIZE", NORMALIZE, 2, {fw({3, 4})}, fw({0.6f, 0.8f}), 1},
      {"NORMALIZE of zero is NaN", NORMALIZE, 3, {fw({0, 0, 0})}, fw({kNaN, kNaN, kNaN})},
  };
  for (const Case& c : cases) check(c);
  // Components past n keep their words.
  const Probe p = probe({fw({-1, -2, -3})}, [](Assembler& a) { a.op(ABS_F, {2}); });
  EXPECT_EQ(firstWords(p.top, 3), fw({1, 2, -3}));
}

// The order of the operands matters in many rows. MIN and MAX return the right operand when the
// comparison fails, so a NaN on the left gives the other number and a NaN on the right comes
// through. STEP takes the edge first and gives 1 when the value equals it.
TEST(GlvmMath, TwoAndThreeOperandFunctions) {
  // MOD follows x - y * floor(x / y): 7 and -2 give 7 - 8 = -1, so the result takes the sign of
  // the divisor. SMOOTHSTEP with edges 1 and 3 at 1.5 has t = 0.25 and t * t * (3 - 2t) = 0.15625.
  // With equal edges a value on the edge would be 0 / 0, and 0 is expected there. REFRACT beyond
  // the critical angle has 1 - 2.25 * (1 - 0.36) = -0.44 under the root, which calls for the zero
  // vector.
  const Case cases[] = {
      {"ATAN2 with y on the left",
       ATAN2,
       3,
       {fw({1, 1, -1}), fw({-1, 0, -0.0f})},
       fw({std::atan2(1.0f, -1.0f), std::atan2(1.0f, 0.0f), std::atan2(-1.0f, -0.0f)}),
       1},
      {"POW", POW, 3, {fw({2, -8, 0}), fw({10, 1.0f / 3, 0})}, fw({1024, kNaN, 1})},
      {"MOD_VS", MOD_VS, 3, {fw({-1, 4, 5.5f}), fw({3})}, fw({2, 1, 2.5f})},
      {"MOD", MOD, 2, {fw({-1, 7}), fw({3, -2})}, fw({2, -1})},
      {"MIN: a NaN on either side gives R", MIN, 3, {fw({kNaN, 1, 2}), fw({1, kNaN, 3})}, fw({1, kNaN, 2})},
      {"MIN_VS", MIN_VS, 3, {fw({0, 5, -1}), fw({2})}, fw({0, 2, -1})},
      {"MAX", MAX, 3, {fw({kNaN, 1, 2}), fw({1, kNaN, 3})}, fw({1, kNaN, 3})},
      {"MAX_VS", MAX_VS, 3, {fw({0, 5, -1}), fw({2})}, fw({2, 5, 2})},
      {"STEP_SV edge 0.5", STEP_SV, 2, {fw({0.5f}), fw({0.5f, 0.4f})}, fw({1, 0})},
      {"STEP", STEP, 3, {fw({0, 1, 2}), fw({0, 0.5f, 3})}, fw({1, 0, 1})},
      {"DISTANCE", DISTANCE, 3, {fw({1, 2, 3}), fw({4, 6, 3})}, fw({5})},
      {"DOT", DOT, 3, {fw({1, 2, 3}), fw({4, 5, 6})}, fw({32})},
      {"CROSS", CROSS, -1, {fw({1, 2, 3}), fw({4, 5, 6})}, fw({-3, 6, -3})},
      {"CROSS of the axes", CROSS, -1, {fw({1, 0, 0}), fw({0, 1, 0})}, fw({0, 0, 1})},
      {"REFLECT", REFLECT, 3, {fw({1, -1, 0}), fw({0, 1, 0})}, fw({1, 1, 0})},
      {"REFLECT of 2 components",
       REFLECT,
       2,
       {fw({3, -4}), fw({0.6f, 0.8f})},
       fw({3 - 2 * (-1.4f) * 0.6f, -4 - 2 * (-1.4f) * 0.8f}),
       2},
      {"CLAMP_VSS of a NaN gives the lower bound", CLAMP_VSS, 3, {fw({kNaN, -1, 2}), fw({0}), fw({1})}, fw({0, 0, 1})},
      {"CLAMP", CLAMP, 3, {fw({-1, 5, 0.5f}), fw({0, 1, 0}), fw({1, 2, 0.25f})}, fw({0, 2, 0.25f})},
      {"MIX_VVS", MIX_VVS, 2, {fw({0, 4}), fw({10, 8}), fw({0.25f})}, fw({2.5f, 5})},
      {"MIX", MIX, 2, {fw({0, 4}), fw({10, 8}), fw({0.25f, 1})}, fw({2.5f, 8})},
      {"SMOOTHSTEP_SSV", SMOOTHSTEP_SSV, 3, {fw({0}), fw({1}), fw({0.5f, -1, 2})}, fw({0.5f, 0, 1})},
      {"SMOOTHSTEP_SSV with equal edges",
       SMOOTHSTEP_SSV,
       3,
       {fw({0.5f}), fw({0.5f}), fw({0.4f, 0.5f, 0.6f})},
       fw({0, 0, 1})},
      {"SMOOTHSTEP", SMOOTHSTEP, 2, {fw({0, 1}), fw({2, 3}), fw({1, 1.5f})}, fw({0.5f, 0.15625f})},
      {"FACEFORWARD keeps N facing against I",
       FACEFORWARD,
       3,
       {fw({0, 0, 1}), fw({0, 0, -1}), fw({0, 0, 1})},
       fw({0, 0, 1})},
      {"FACEFORWARD flips N", FACEFORWARD, 3, {fw({0, 0, 1}), fw({0, 0, 1}), fw({0, 0, 1})}, fw({-0.0f, -0.0f, -1})},
      {"FACEFORWARD tests I against Nref, not N",
       FACEFORWARD,
       3,
       {fw({0, 1, 0}), fw({0, 0, -1}), fw({0, 0, 1})},
       fw({0, 1, 0})},
      {"REFRACT with eta 1 keeps the incident vector",
       REFRACT,
       3,
       {fw({0, -1, 0}), fw({0, 1, 0}), fw({1})},
       fw({0, -1, 0})},
      {"REFRACT past the critical angle is zero",
       REFRACT,
       3,
       {fw({0.8f, -0.6f, 0}), fw({0, 1, 0}), fw({1.5f})},
       fw({0, 0, 0})},
  };
  for (const Case& c : cases) check(c);
  // Three-operand instructions pop two slots.
  const Probe p = probe({fw({1}), fw({0}), fw({2}), fw({3})}, [](Assembler& a) { a.op(CLAMP, {1}); });
  EXPECT_EQ(p.height, 2);
  EXPECT_EQ(firstWords(p.top, 1), fw({2}));
  EXPECT_EQ(firstWords(p.below, 1), fw({1}));
}

TEST(GlvmMath, MatrixFunctions) {
  // Columns one after another: m2 = [1 2; 3 4] has the words 1, 3, 2, 4.
  const Words m2 = fw({1, 3, 2, 4});
  // Read by columns, the rows are [2 1 0], [0 3 1] and [1 0 4], and the determinant is 2 * 12 + 1
  // = 25. The matrix is not symmetric, so mixing up rows and columns in the inverse would show.
  const Words m3 = fw({2, 0, 1, 1, 3, 0, 0, 1, 4});
  const Words m4 = fw({1, 0, 2, 0, 0, 3, 0, 1, 1, 0, 1, 0, 0, 2, 0, 5});
  // For m2 the determinant is 1 * 4 - 2 * 3 = -2, and the inverse is [-2 1; 1.5 -0.5], again
  // listed by columns. Dimensions the instructions do not handle give zero instead of an error;
  // for INVERSE that means all 16 words of the slot, not only the first.
  const Case cases[] = {
      {"DETERMINANT 2", DETERMINANT, 2, {m2}, fw({-2})},
      {"DETERMINANT 3", DETERMINANT, 3, {m3}, fw({25})},
      {"DETERMINANT 4", DETERMINANT, 4, {m4}, fw({-13})},
      {"DETERMINANT of dimension 5 is 0", DETERMINANT, 5, {m4}, fw({0})},
      {"INVERSE 2", INVERSE, 2, {m2}, fw({-2, 1.5f, 1, -0.5f})},
      {"INVERSE of a diagonal",
       INVERSE,
       3,
       {fw({2, 0, 0, 0, 4, 0, 0, 0, 8})},
       fw({0.5f, 0, 0, 0, 0.25f, 0, 0, 0, 0.125f})},
      {"INVERSE of dimension 1 is zero", INVERSE, 1, {m4}, Words(16, 0)},
      {"TRANSPOSE 3", TRANSPOSE, 3, {fw({1, 2, 3, 4, 5, 6, 7, 8, 9})}, fw({1, 4, 7, 2, 5, 8, 3, 6, 9})},
      {"TRANSPOSE 2", TRANSPOSE, 2, {m2}, fw({1, 2, 3, 4})},
  };
  for (const Case& c : cases) check(c);
  // The inverse times the matrix is the identity.
  for (const auto& [d, m] : {std::pair<int, Words>{3, m3}, {4, m4}}) {
    SCOPED_TRACE(d);
    // INVERSE works on the upper copy only, and the product then combines it with the untouched
    // lower one.
    const Probe p = probe({m, m}, [&](Assembler& a) { a.op(INVERSE, {d}).op(MUL_MAT_MAT, {d}); });
    ASSERT_EQ(p.code, glvmerr::Halted);
    for (int c = 0; c < d; ++c)
      for (int r = 0; r < d; ++r) {
        float v;
        // The columns are packed by the matrix's own dimension: in a 3 by 3 result, column 1
        // starts at word 3, not at word 4.
        std::memcpy(&v, &p.top[std::size_t(c * d + r)], 4);
        // The off-diagonal elements should be zero, where a distance in units in the last place
        // says little, so an absolute tolerance is used.
        EXPECT_NEAR(v, c == r ? 1.0f : 0.0f, 1e-6f) << c << "," << r;
      }
  }
}

TEST(GlvmMath, FrexpAndLit) {
  // FREXP keeps both slots: the fractions replace the value below, and the exponents go into the
  // top slot as floats. 8 is 0.5 * 2^4, -3 is -0.75 * 2^2 and 0.1 is 0.8 * 2^-3; zero gives 0 and
  // 0. The nines must all be overwritten, while the 7 in the fifth word lies past the four
  // components and stays.
  const Probe f = probe({fw({8, -3, 0, 0.1f}), fw({9, 9, 9, 9, 7})}, [](Assembler& a) { a.op(FREXP, {4}); });
  EXPECT_EQ(f.height, 2);
  EXPECT_EQ(firstWords(f.below, 4), fw({0.5f, -0.75f, 0, 0.8f}));
  EXPECT_EQ(firstWords(f.top, 5), fw({4, 2, 0, -3, 7}));
  // The result is 1, a cut off at 0, a power term, and 1. The power term is b to the power c,
  // 0.5^2 = 0.25 in the second row, and is 0 unless both a and b are positive. The last row shows
  // that a = 0 already switches it off.
  struct LitCase {
    float a, b, c;
    Words expected;
  } lits[] = {
      {-0.2f, 0.5f, 2, fw({1, 0, 0, 1})},
      {0.5f, 0.5f, 2, fw({1, 0.5f, 0.25f, 1})},
      {0.5f, -0.5f, 2, fw({1, 0.5f, 0, 1})},
      {0, 0.5f, 2, fw({1, 0, 0, 1})},
  };
  for (const LitCase& c : lits) {
    SCOPED_TRACE(c.a);
    const Probe p = probe({fw({c.a}), fw({c.b}), fw({c.c})}, [](Assembler& a) { a.op(LIT); });
    EXPECT_EQ(p.height, 1);
    EXPECT_EQ(firstWords(p.top, 4), c.expected);
  }
}

TEST(GlvmMath, FresnelWritesItsFourResultPlaces) {
  struct Case {
    const char* what;
    Words i, n;
    float eta;
    float kr, kt;
    Words r, t;
    int ulp;
  };
  // 45 degrees into glass: the reference values of the same steps in double.
  const float c45 = -0.70710678f;
  // In the 45 degree row kr, kt and t are placeholders: that row is checked against physical
  // formulas below, and its empty t must not be indexed. In the second row 1.5^2 * (1 - 0.36) =
  // 1.44 is above 1, so nothing is transmitted and all the light is reflected.
  const Case cases[] = {
      {"normal incidence with eta 1", fw({0, 0, -1}), fw({0, 0, 1}), 1, 0, 1, fw({0, 0, 1}), fw({0, 0, -1}), 0},
      {"total internal reflection", fw({0.8f, 0, -0.6f}), fw({0, 0, 1}), 1.5f, 1, 0, fw({0.8f, 0, 0.6f}), fw({0, 0, 0}),
       1},
      {"45 degrees", fw({-c45, 0, c45}), fw({0, 0, 1}), 1 / 1.5f, 0, 0, fw({-c45, 0, -c45}), {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GlobalsRun r;
    r.locals = {varOf(glvmtype::Mat4, glvmtest::Bytes(64)), varOf(glvmtype::Mat4, glvmtest::Bytes(64))};
    // The locals are 64 bytes of zeros, of which the first 12, three floats, take the vector.
    Bytes ib(64), nb(64);
    std::memcpy(ib.data(), c.i.data(), 12);
    std::memcpy(nb.data(), c.n.data(), 12);
    r.locals[0].initial = ib;
    r.locals[1].initial = nb;
    r.run([&](Assembler& a) {
      a.op(LOAD_LOCAL, {0}).op(LOAD_LOCAL, {1}).pushFloat(c.eta);
      // The four empty slots are the places for kr, kt, R and T, from the bottom up, and they must
      // be there before FRESNEL runs.
      a.op(PUSH_EMPTY).op(PUSH_EMPTY).op(PUSH_EMPTY).op(PUSH_EMPTY).op(FRESNEL, {0});
    });
    ASSERT_EQ(r.code, glvmerr::Halted);
    // FRESNEL pops nothing: its three inputs and the four result places are all still on the
    // stack, so T is at the top and kr three slots below it.
    EXPECT_EQ(r.height(), 7);
    const float kr = r.top(3).f[0], kt = r.top(2).f[0];
    if (std::string(c.what) == "45 degrees") {
      // Schlick-free reference: the unpolarised Fresnel reflectance of
      // glass at 45 degrees is 0.0502.
      EXPECT_NEAR(kr, 0.0502f, 5e-4f);
      // With eta = 1 / 1.5 and kr near 0.0502 this is about 0.444 * 0.95 = 0.42, so kr and kt do
      // not add up to 1 here.
      EXPECT_NEAR(kt, c.eta * c.eta * (1 - kr), 1e-6f);
      // Snell: sin t = sin i / 1.5.
      EXPECT_NEAR(r.top().f[0] / std::sqrt(r.top().f[0] * r.top().f[0] + r.top().f[2] * r.top().f[2]),
                  0.70710678f / 1.5f, 1e-5f);
    } else {
      EXPECT_FLOAT_EQ(kr, c.kr);
      EXPECT_FLOAT_EQ(kt, c.kt);
      for (int k = 0; k < 3; ++k) EXPECT_LE(ulps(r.top().u[k], c.t[std::size_t(k)]), c.ulp) << "T " << k;
    }
    // The reflected vector is checked in every row, the 45 degree one included, with one unit
    // allowed whatever the row's own ulp says.
    for (int k = 0; k < 3; ++k) EXPECT_LE(ulps(r.top(1).u[k], c.r[std::size_t(k)]), 1) << "R " << k;
  }
}
