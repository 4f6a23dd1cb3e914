// Differentials of shader values along the screen: the globals' as the
// renderer gives them, carried through every operation by its own rule.
#include <cmath>

#include "osltesting.h"

namespace {

// A footprint where every global moves differently in x and y.
constexpr float U = 0.25f, V = 0.75f;
// The four numbers all differ, so mixing up x with y or u with v changes a result. Dx(u) + 10 *
// Dy(u) is 0.01 + 0.02 = 0.03, while the swapped pair would give 0.002 + 0.1 = 0.102.
constexpr float DUDX = 0.01f, DUDY = 0.002f, DVDX = 0.003f, DVDY = 0.02f;
// No two components match, so a wrong component or sign shows. Their cross product has x = 0.2 *
// 0.4 - 0.3 * 0.05 = 0.065, which the calculatenormal row expects.
const OSL::Vec3 kDPdx{0.1f, 0.2f, 0.3f}, kDPdy{-0.3f, 0.05f, 0.4f};

// Sets differentials only. The values themselves come from the Runner, and the expected numbers
// rely on u being U, v being V and P being (U, V, 0). It has to be called before run(), which is
// when the shader reads the globals. N gets no differential here, and one row expects Dx(N) to be
// zero.
void footprint(OSL::ShaderGlobals& sg) {
  sg.dudx = DUDX;
  sg.dudy = DUDY;
  sg.dvdx = DVDX;
  sg.dvdy = DVDY;
  sg.dPdx = kDPdx;
  sg.dPdy = kDPdy;
  // Whole numbers keep the sums readable: Dx(I) + Dy(I) is (1 + 4, 2 + 5, 3 + 6) = (5, 7, 9). The
  // environment test reads the same numbers back negated.
  sg.dIdx = {1, 2, 3};
  sg.dIdy = {4, 5, 6};
}

// One row of the table: a shader body and the components its output must hold afterwards.
struct Case {
  const char* what;
  // Pasted between the braces of the shader, so it may declare variables and loop, but it cannot
  // declare functions; those are tested separately with a full source.
  const char* body;  // writes output r
  const char* type;  // of r
  // One number per component of r: one for a float, three for a triple. The formulas are written
  // with the constants above, so changing the footprint carries over to most rows, but literals
  // such as 0.1f for dPdx.x must be changed by hand.
  std::vector<float> expected;
};

// GoogleTest finds this through the namespace of Case, so it must stay beside the struct. Without
// it a failing parameter is printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

// The plain TESTs further down share this name but not this class. No clash arises, because the
// parameterised tests are registered under Ops/Differentials.
class Differentials : public ::testing::TestWithParam<Case> {};

TEST_P(Differentials, FollowTheChainRule) {
  const Case& c = GetParam();
  osltest::Runner r;
  // For type "vector" the source becomes "surface s(output vector r = 0) { ... }"; the single 0
  // spreads over all three components. ASSERT ends the test here, since running a shader that did
  // not build would tell nothing, and the handler's messages say why it failed.
  ASSERT_TRUE(r.build(std::string("surface s(output ") + c.type + " r = 0) { " + c.body + " }")) << c.what << "\n"
                                                                                                 << r.handler.all();
  footprint(r.sg);
  r.run();
  const auto got = r.floats("r");
  // Must be an ASSERT: the loop below indexes c.expected by the size of got and would read past
  // its end if the sizes differed.
  ASSERT_EQ(got.size(), c.expected.size()) << c.what;
  // The absolute part of the tolerance serves rows that expect 0, where a purely relative one
  // would allow no error. For an expected 0.4 the limit is 1e-6 + 4e-6 = 5e-6.
  for (std::size_t i = 0; i < got.size(); i++)
    EXPECT_NEAR(got[i], c.expected[i], 1e-6f + 1e-5f * std::fabs(c.expected[i])) << c.what << " [" << i << "]";
}

// Length of P, sqrt(0.0625 + 0.5625), about 0.79. It has to stand above kCases: constants computed
// at start-up are initialised from top to bottom within a file, and the table reads this one while
// it is being built.
const float kLenP = std::sqrt(U * U + V * V);
const Case kCases[] = {
    {"u along x and y", "r = Dx(u) + 10 * Dy(u);", "float", {DUDX + 10 * DUDY}},
    {"v along x and y", "r = Dx(v) + 10 * Dy(v);", "float", {DVDX + 10 * DVDY}},
    {"P is the renderer's", "r = Dx(P);", "vector", {0.1f, 0.2f, 0.3f}},
    {"P along y", "r = Dy(P);", "vector", {-0.3f, 0.05f, 0.4f}},
    {"calculatenormal of P is dPdx x dPdy", "r = calculatenormal(P);", "vector", {0.065f, -0.13f, 0.065f}},
    {"I", "r = Dx(I) + Dy(I);", "vector", {5, 7, 9}},
    {"nothing varies along z", "r = Dz(P) + Dz(u);", "vector", {0, 0, 0}},
    {"N, constants and params do not vary", "r = Dx(N) + Dy(color(2)) + Dx(r);", "vector", {0, 0, 0}},
    {"sum and difference", "r = Dx(3 * u - v + 1);", "float", {3 * DUDX - DVDX}},
    {"product", "r = Dx(u * v);", "float", {DUDX * V + U * DVDX}},
    {"quotient", "r = Dy(u / v);", "float", {(DUDY * V - U * DVDY) / (V * V)}},
    // Linear knots 0, 0, 4, 8, 8: two segments of slope 4 each, 8 per unit.
    {"a linear spline", "r = Dx(spline(\"linear\", u, 0, 0, 4, 8, 8));", "float", {8 * DUDX}},
    // Catmull-rom over 0, 0, 1, 1: -t^3 + 1.5 t^2 + 0.5 t, slope -3t^2 + 3t + 0.5.
    {"a catmull-rom spline",
     "r = Dy(spline(\"catmull-rom\", u, 0, 0, 1, 1));",
     "float",
     {(-3 * U * U + 3 * U + 0.5f) * DUDY}},
    {"a spline of colours",
     "r = Dx(spline(\"linear\", v, color(0), color(0), color(1, 2, 3), color(1, 2, 3)));",
     "color",
     {DVDX, 2 * DVDX, 3 * DVDX}},
    {"a spline held at its end is flat", "r = Dx(spline(\"linear\", u + 1, 0, 0, 1, 1));", "float", {0}},
    {"sinh cosh tanh",
     "r = Dx(sinh(u)) + 10 * Dx(cosh(u)) + 100 * Dx(tanh(u));",
     "float",
     {std::cosh(U) * DUDX + 10 * std::sinh(U) * DUDX + 100 * (1 - std::tanh(U) * std::tanh(U)) * DUDX}},
    {"cbrt erf expm1",
     "r = Dx(cbrt(u)) + 10 * Dx(erf(u)) + 100 * Dx(expm1(u));",
     "float",
     {DUDX / (3 * std::cbrt(U) * std::cbrt(U)) + 10 * 1.1283791670955126f * std::exp(-U * U) * DUDX +
      100 * std::exp(U) * DUDX}},
    {"a periodic noise follows the point", "r = Dx(pnoise(u * 3, 4)) - Dx(noise(u * 3));", "float", {0}},
    {"negation", "r = Dx(-u);", "float", {-DUDX}},
    {"in place", "float x = u; x = x * x; x *= u; r = Dx(x);", "float", {3 * U * U * DUDX}},
    {"through a loop", "float x = 0; for (int i = 0; i < 4; i++) x += u; r = Dx(x);", "float", {4 * DUDX}},
    {"sin", "r = Dx(sin(u));", "float", {std::cos(U) * DUDX}},
    {"sqrt", "r = Dy(sqrt(v));", "float", {0.5f / std::sqrt(V) * DVDY}},
    {"exp and log", "r = Dx(exp(u)) + Dx(log(v));", "float", {std::exp(U) * DUDX + DVDX / V}},
    {"pow", "r = Dx(pow(u, 3.0));", "float", {3 * U * U * DUDX}},
    {"pow in the exponent", "r = Dx(pow(2.0, u));", "float", {std::log(2.0f) * std::pow(2.0f, U) * DUDX}},
    {"atan2", "r = Dx(atan2(u, v));", "float", {(V * DUDX - U * DVDX) / (U * U + V * V)}},
    {"steps are flat", "r = Dx(floor(u * 8)) + Dx(step(0.5, u));", "float", {0}},
    {"min and max take the chosen side", "r = Dx(min(u, v)) + 10 * Dx(max(u, v));", "float", {DUDX + 10 * DVDX}},
    {"clamp inside and outside", "r = Dx(clamp(u, 0, 1)) + 10 * Dx(clamp(u, 0.5, 1));", "float", {DUDX}},
    {"mix", "r = Dx(mix(u, v, 0.25));", "float", {0.75f * DUDX + 0.25f * DVDX}},
    {"mix by a varying weight", "r = Dx(mix(0.0, 2.0, u));", "float", {2 * DUDX}},
    {"smoothstep", "r = Dx(smoothstep(0, 1, u));", "float", {6 * U * (1 - U) * DUDX}},
    {"constructed triple", "r = Dx(color(u, v, 1));", "color", {DUDX, DVDX, 0}},
    {"component read", "r = Dy(P[2]);", "float", {0.4f}},
    {"component write", "vector w = 0; w[1] = 2 * u; r = Dx(w);", "vector", {0, 2 * DUDX, 0}},
    {"array element", "float a[2] = {0, 0}; a[1] = 3 * u; r = Dx(a[1]) + Dx(a[0]);", "float", {3 * DUDX}},
    {"dot", "r = Dx(dot(P, P));", "float", {2 * (U * 0.1f + V * 0.2f)}},
    {"length", "r = Dx(length(P));", "float", {(U * 0.1f + V * 0.2f) / kLenP}},
    {"distance", "r = Dx(distance(P, point(0)));", "float", {(U * 0.1f + V * 0.2f) / kLenP}},
    {"cross", "r = Dx(cross(P, vector(0, 0, 1)));", "vector", {0.2f, -0.1f, 0}},
    {"normalize",
     "r = Dx(normalize(P));",
     "vector",
     {(0.1f - U / kLenP * ((U * 0.1f + V * 0.2f) / kLenP)) / kLenP,
      (0.2f - V / kLenP * ((U * 0.1f + V * 0.2f) / kLenP)) / kLenP, 0.3f / kLenP}},
    {"luminance", "r = Dx(luminance(color(u, v, 0)));", "float", {0.2126f * DUDX + 0.7152f * DVDX}},
    {"transform by a matrix: its linear part", "r = Dx(transform(matrix(2), P));", "vector", {0.2f, 0.4f, 0.6f}},
    {"a differential does not vary", "r = Dx(Dx(u * u));", "float", {0}},
    {"a differential over its own operand does not vary",
     "float x = u * 2; x = Dx(x); r = Dx(x) + x;",
     "float",
     {2 * DUDX}},
    {"a triple's differential along y over its own operand",
     "vector w = P; w = Dy(w); r = Dy(w) + w;",
     "vector",
     {-0.3f, 0.05f, 0.4f}},
    {"filterwidth", "r = filterwidth(u);", "float", {std::sqrt(DUDX * DUDX + DUDY * DUDY)}},
    {"filterwidth of a triple",
     "r = filterwidth(P);",
     "vector",
     {std::sqrt(0.01f + 0.09f), std::sqrt(0.04f + 0.0025f), std::sqrt(0.09f + 0.16f)}},
    {"int argument", "r = Dx(2);", "float", {0}},
    // Triples with floats and triples, each operand varying or not.
    {"triple times float", "r = Dx(P * u);", "vector", {0.1f * U + U * DUDX, 0.2f * U + V* DUDX, 0.3f * U}},
    {"float minus triple", "r = Dy(u - P);", "vector", {DUDY + 0.3f, DUDY - 0.05f, DUDY - 0.4f}},
    {"triple plus float", "r = Dy(P + v);", "vector", {-0.3f + DVDY, 0.05f + DVDY, 0.4f + DVDY}},
    {"triple over float",
     "r = Dx(P / v);",
     "vector",
     {(0.1f * V - U * DVDX) / (V * V), (0.2f * V - V * DVDX) / (V * V), 0.3f * V / (V * V)}},
    {"float over triple",
     "r = Dx(u / (P + 1));",
     "vector",
     {(DUDX * (U + 1) - U * 0.1f) / ((U + 1) * (U + 1)), (DUDX * (V + 1) - U * 0.2f) / ((V + 1) * (V + 1)),
      DUDX - U * 0.3f}},
    {"triple over triple", "r = Dy(P / vector(1, 2, 4));", "vector", {-0.3f, 0.025f, 0.1f}},
    {"triple times triple", "r = Dx(P * P);", "vector", {2 * U * 0.1f, 2 * V * 0.2f, 0}},
    {"triple minus triple", "r = Dx(P - 2 * P);", "vector", {-0.1f, -0.2f, -0.3f}},
    {"negated triple", "r = Dy(-P);", "vector", {0.3f, -0.05f, -0.4f}},
    // v / u is 3: the divisor's differential counts three times.
    {"float remainder and mod",
     "r = Dx(u % 0.2) + 10 * Dx(mod(u, 0.2)) + 100 * Dy(v % u) + 1000 * Dx(mod(v, u));",
     "float",
     {11 * DUDX + 100 * (DVDY - 3 * DUDY) + 1000 * (DVDX - 3 * DUDX)}},
    {"dot of a constant with a varying triple", "r = Dy(dot(vector(1, 2, 3), P));", "float", {1.0f}},
    {"abs of a negative", "r = Dx(abs(u - 1));", "float", {-DUDX}},
    {"floor and sin of a triple",
     "r = Dx(floor(P * 8)) + Dx(sin(P));",
     "vector",
     {std::cos(U) * 0.1f, std::cos(V) * 0.2f, 0.3f}},
    {"a float spread over a triple", "vector w = u; r = Dy(w);", "vector", {DUDY, DUDY, DUDY}},
    {"a copy of a triple and of a float",
     "vector w = P; vector q = w; float x = v; float y = x; r = Dx(q) + Dy(q) + y;",
     "vector",
     {0.1f - 0.3f + V, 0.2f + 0.05f + V, 0.3f + 0.4f + V}},
    {"an int written over a float does not vary", "float x = u; int i = 2; x = i; r = Dx(x) + x;", "float", {2}},
    {"an int written into a component does not vary", "vector w = P; w[0] = 2; r = Dx(w);", "vector", {0, 0.2f, 0.3f}},
    {"a float written into a component", "vector w = 0; w[2] = v; r = Dy(w);", "vector", {0, 0, DVDY}},
    {"an attribute the renderer answers does not vary, one it does not keeps the variable's",
     "float x = u; float y = u; int ok = getattribute(\"k\", x) + getattribute(\"none\", y);"
     " r = Dx(x) + 10 * Dx(y) + 100 * ok;",
     "float",
     {10 * DUDX + 100}},
};

// Every row becomes a test of its own, so a new row needs no further registration and a failing
// one does not stop the rest.
INSTANTIATE_TEST_SUITE_P(Ops, Differentials, ::testing::ValuesIn(kCases));

// The differential has to enter with the argument and leave with the return value. Here a arrives
// as 0.25 with 0.01 along x, and a * a returns 2 * 0.25 * 0.01 = 0.005.
TEST(Differentials, PassThroughUserFunctions) {
  osltest::Runner r;
  ASSERT_TRUE(
      r.build("float sq(float a) { return a * a; }\n"
              "surface s(output float r = 0) { r = Dx(sq(u)); }"))
      << r.handler.all();
  footprint(r.sg);
  r.run();
  EXPECT_NEAR(r.floats("r").at(0), 2 * U * DUDX, 1e-7f);
}

// footprint() is left out on purpose, so the globals keep the differentials the Runner starts
// with. The output starts at 1, which means a 0 can only come from the assignment and not from an
// untouched default.
TEST(Differentials, AreZeroWithoutAFootprint) {
  osltest::Runner r;
  ASSERT_TRUE(r.build("surface s(output float r = 1) { r = Dx(u) + Dy(v * v); }")) << r.handler.all();
  r.run();
  // Exact comparison is right here: products and sums of zero differentials leave no rounding
  // error.
  EXPECT_EQ(r.floats("r").at(0), 0.0f);
}

// The shader never names a differential; the lookup must pass on those of its coordinate
// expressions. For 2 * u and v + u that is (0.02, 0.013) along x and (0.004, 0.022) along y.
TEST(Differentials, ReachTheLookupsOfTheRenderer) {
  osltest::Runner r;
  ASSERT_TRUE(
      r.build("surface s(output color c = 0, output color e = 0) {\n"
              "  c = texture(\"a.png\", 2 * u, v + u);\n"
              "}"))
      << r.handler.all();
  footprint(r.sg);
  r.run();
  // Both coordinates along x come first, then both along y. The pointer refers to the Runner's own
  // services, so it is read after run() and while r is alive.
  const float* d = r.services.textureDerivs;
  EXPECT_NEAR(d[0], 2 * DUDX, 1e-7f);
  EXPECT_NEAR(d[1], DVDX + DUDX, 1e-7f);
  EXPECT_NEAR(d[2], 2 * DUDY, 1e-7f);
  EXPECT_NEAR(d[3], DVDY + DUDY, 1e-7f);

  // The second shader gets its own Runner with its own globals, so the footprint has to be set
  // again.
  osltest::Runner e;
  ASSERT_TRUE(e.build("surface s(output color c = 0) { c = environment(\"sky.exr\", -I); }")) << e.handler.all();
  footprint(e.sg);
  e.run();
  // The direction is -I, so the entry for x must be -(1, 2, 3) and the one for y -(4, 5, 6). Three
  // components are enough to catch a lost sign or swapped axes.
  EXPECT_FLOAT_EQ(e.services.envDerivs[0].x, -1);
  EXPECT_FLOAT_EQ(e.services.envDerivs[0].z, -3);
  EXPECT_FLOAT_EQ(e.services.envDerivs[1].y, -5);
}

// The forms with the differentials written out hand those to the renderer,
// whatever the footprint; options after them still apply.
TEST(Differentials, GivenToALookupReachTheRendererAsGiven) {
  osltest::Runner r;
  // The four numbers after the coordinates are both coordinates along x, then both along y. The
  // option "alpha" follows them and must not be taken for a fifth number.
  ASSERT_TRUE(
      r.build("surface s(output color c = 0, output color e = 0, output float a = 0) {\n"
              "  c = texture(\"a.png\", u, v, 0.1, 0.2, 0.3, 0.4, \"alpha\", a);\n"
              "  e = environment(\"sky.exr\", vector(0, 0, 1), vector(0.5, 0, 0), vector(0, 0.25, 2));\n"
              "}"))
      << r.handler.all();
  // Set although the shader gives its own differentials: those of u and v would be 0.01, 0.003,
  // 0.002 and 0.02, so it shows at once if they were used instead.
  footprint(r.sg);
  r.run();
  const float* d = r.services.textureDerivs;
  // Compared exactly, because the numbers are handed over without any arithmetic.
  EXPECT_EQ(d[0], 0.1f);
  EXPECT_EQ(d[1], 0.2f);
  EXPECT_EQ(d[2], 0.3f);
  EXPECT_EQ(d[3], 0.4f);
  EXPECT_EQ(r.floats("a").at(0), 0.5f) << "the alpha after the differentials";
  // The test's texture answers 0.25 plus the first coordinate, here 0.5. This proves the lookup
  // still happens at u and that the extra arguments did not shift the coordinates.
  EXPECT_EQ(r.floats("c").at(0), 0.25f + r.sg.u);
  EXPECT_EQ(r.services.envDerivs[0].x, 0.5f);
  EXPECT_EQ(r.services.envDerivs[1].y, 0.25f);
  EXPECT_EQ(r.services.envDerivs[1].z, 2.0f);
}

TEST(Differentials, OfALookupResultAreZeroNotLeftOver) {
  // The texture result replaces a value that varied: nothing of that is kept.
  osltest::Runner r;
  ASSERT_TRUE(
      r.build("surface s(output color r = 0) { color c = color(u); c = texture(\"a.png\", 0.5, 0.5);"
              " r = Dx(c); }"))
      << r.handler.all();
  // Needed for the test to mean anything: with it color(u) carries 0.01 in each component before
  // the lookup, without it the result would be zero in any case.
  footprint(r.sg);
  r.run();
  for (float x : r.floats("r")) EXPECT_EQ(x, 0.0f);
}

// A string, a whole array and a second argument must each stop the compilation; an empty result
// from compile() is what signals that.
TEST(Differentials, AreNotNamesAShaderCanMisuse) {
  for (const char* body : {"r = Dx(\"text\");", "float a[2] = {1, 2}; r = Dx(a);", "r = Dx(u, v);"}) {
    // A new handler for each body keeps the messages of one compilation out of the next.
    osltest::RecordingHandler h;
    EXPECT_TRUE(osltest::compile(std::string("surface s(output float r = 0) { ") + body + " }", h).empty()) << body;
  }
}

}  // namespace
