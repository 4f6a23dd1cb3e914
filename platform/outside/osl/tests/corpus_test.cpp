// A corpus of small shaders, one per library function and language rule,
// each printing values worked out by hand from the manual's definitions. The
// shading point is the tests' flat one: P = (0.25, 0.75, 0), N = Ng =
// (0, 0, 1), I = (0, 0, -1), u = 0.25, v = 0.75, a camera ray; the camera
// is the common space moved by (5, 6, 7).
#include "osltesting.h"

namespace {

// One row of the corpus: a piece of shader code and the exact text it must print. The rows are
// plain data, run by the single TEST_P below, so a new language rule needs a row and no new test
// code.
struct Shader {
  // Turned into the test's name by testName(), so rows of one table must still differ after
  // punctuation has become underscores. "mod of ints" becomes mod_of_ints.
  const char* what;
  const char* before;  // declarations ahead of the shader
  // The statements inside the shader's braces. They have to print something, since the printed
  // text is the one thing compared.
  const char* body;
  // The whole output, errors included, in the order they came. An error of the renderer stands in
  // square brackets, and what printf wrote after it follows without a space or newline.
  const char* prints;
};

// The one fixture behind the nine tables Formatting, Maths, Geometry, Matrices, Strings, Colours,
// Language, Overloads and State. An INSTANTIATE line gives a table its prefix, so a row runs under
// a name such as Maths/Corpus and can be picked with a gtest filter.
class Corpus : public ::testing::TestWithParam<Shader> {};

// Builds the source around the row, then compiles, runs and compares in one step through
// osltest::printed(). A failure shows the assembled source, which is what the line numbers in an
// error message count from.
TEST_P(Corpus, PrintsTheValuesTheLanguageDefines) {
  const Shader& c = GetParam();
  const std::string src = std::string(c.before) + "\nsurface s() {\n" + c.body + "\n}\n";
  // The comparison is exact, so spaces between components and trailing blanks matter. An error is
  // compared at the place where it happened: a failed texture lookup ahead of the printf puts its
  // bracketed message before the numbers.
  EXPECT_EQ(osltest::printed(src), c.prints) << src;
}

// Makes a gtest name of a row's description: letters and digits stay, anything else becomes one
// underscore. "x X o" gives x_X_o, and "?:" gives two underscores. Two descriptions that differ
// only in punctuation would collide, and gtest refuses duplicate names within a table.
std::string testName(const char* what) {
  std::string n;
  // isalnum is undefined for negative values other than EOF, and plain char may be signed, hence
  // the cast.
  for (const char* p = what; *p; p++) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return n;
}

// ------------------------------------------------------------ formatting
const Shader kFormatting[] = {
    {"d", "", R"(printf("%d", 42);)", "42"},
    {"d with width, left and zero", "", R"(printf("%5d|%-5d|%05d", 42, 42, 42);)", "   42|42   |00042"},
    {"d with sign", "", R"(printf("%+d %+d % d", 5, -5, 3);)", "+5 -5  3"},
    {"i", "", R"(printf("%i", -7);)", "-7"},
    {"x X o", "", R"(printf("%x %X %o %#x", 255, 255, 8, 16);)", "ff FF 10 0x10"},
    {"c", "", R"(printf("%c%c", 79, 75);)", "OK"},
    {"f precision", "", R"(printf("%.2f", 2.3434);)", "2.34"},
    {"f width and precision", "", R"(printf("%8.3f|%-8.1f|", 3.14159, 2.25);)", "   3.142|2.2     |"},
    {"f default precision", "", R"(printf("%f", 0.5);)", "0.500000"},
    {"e", "", R"(printf("%e %.2E", 12345.678, 0.001);)", "1.234568e+04 1.00E-03"},
    {"g", "", R"(printf("%g %g %g %G", 0.5, 100000000.0, 0.0001, 0.00001);)", "0.5 1e+08 0.0001 1E-05"},
    {"an int given to f", "", R"(printf("%.1f", 3);)", "3.0"},
    {"each component of a colour", "", R"(printf("%f", color(1, 0.5, 0.25));)", "1.000000 0.500000 0.250000"},
    {"each component of a point", "", R"(printf("[%.1f]", point(1, 2, 3));)", "[1.0 2.0 3.0]"},
    {"each element of a float array", "", R"(float a[3] = {1, 2, 3}; printf("%g", a);)", "1 2 3"},
    {"each element of an int array", "", R"(int a[2] = {4, 5}; printf("%d", a);)", "4 5"},
    {"each element of a colour array", "", R"(color a[2] = {color(1), color(0, 1, 2)}; printf("%g", a);)",
     "1 1 1 0 1 2"},
    {"each element of a string array", "", R"(string a[2] = {"a", "b"}; printf("%s", a);)", "a b"},
    {"every element of a matrix", "", R"(printf("%g", matrix(2));)", "2 0 0 0 0 2 0 0 0 0 2 0 0 0 0 2"},
    {"s with width and precision", "", R"(printf("%s|%-4s|%4s|%.2s", "abc", "ab", "ab", "abc");)", "abc|ab  |  ab|ab"},
    {"a number given to s", "", R"(printf("%s %s", 3, 1.5);)", "3 1.5"},
    {"percent", "", R"(printf("100%%");)", "100%"},
    {"escapes in the format", "", R"(printf("a\tb\"c\\");)", "a\tb\"c\\"},
    {"a closure given to s", "", R"(closure color c = 0.5 * diffuse(N); printf("%s", c);)",
     "(0.5, 0.5, 0.5) * diffuse"},
    {"a sum of closures given to s", "",
     R"(closure color c = diffuse(N) + color(1, 0, 0) * emission(); printf("%s", c);)",
     "(1, 1, 1) * diffuse + (1, 0, 0) * emission"},
    {"an empty closure given to s", "", R"(closure color c = 0; printf("%s", c);)", "0"},
    {"a conversion without an argument stays", "", R"(printf("%d %d", 1);)", "1 %d"},
    {"a width of more than four digits stays", "", R"(printf("%99999d", 1);)", "%99999d"},
    {"C's length letters are taken off", "", R"(printf("%ld %lf", 3, 0.5);)", "3 0.500000"},
    {"format", "", R"(string s = format("%03d-%s", 7, "x"); printf("%s", s);)", "007-x"},
    {"format without arguments", "", R"(printf("%s", format("plain"));)", "plain"},
    {"format from a variable", "", R"(string f = "<%g>"; printf("%s", format(f, 2.5));)", "<2.5>"},
    {"printf from a variable", "", R"(string f = "%d!"; printf(f, 3);)", "3!"},
};

// The rows above fix how a conversion meets its argument. One conversion repeats for the
// components or elements of its value with a space between, while the text around it prints once:
// "[%.1f]" of point(1, 2, 3) gives "[1.0 2.0 3.0]". A matrix gives 16 numbers. The argument is
// converted to suit the letter, so 3 under %.1f prints 3.0. A conversion with no argument left
// stays as written ("1 %d"), and so does a width of five digits. Formats held in variables go
// through the same rules at run time.
INSTANTIATE_TEST_SUITE_P(Formatting, Corpus, ::testing::ValuesIn(kFormatting),
                         [](const auto& info) { return testName(info.param.what); });

// ------------------------------------------------------------ maths
const Shader kMaths[] = {
    {"sin cos", "", R"(printf("%g %g %g", sin(0), cos(0), sin(M_PI / 2));)", "0 1 1"},
    {"tan atan", "", R"(printf("%g %g", tan(0), atan(1) * 4);)", "0 3.14159"},
    {"asin acos clamp their argument", "", R"(printf("%g %g %g", asin(2), acos(-1), acos(5));)", "1.5708 3.14159 0"},
    {"atan2", "", R"(printf("%g %g", atan2(1, 1), atan2(0, -1));)", "0.785398 3.14159"},
    {"sinh cosh tanh", "", R"(printf("%g %g %g", sinh(1), cosh(1), tanh(1));)", "1.1752 1.54308 0.761594"},
    {"exp exp2 expm1", "", R"(printf("%g %g %g", exp(1), exp2(10), expm1(1e-10));)", "2.71828 1024 1e-10"},
    {"log log2 log10", "", R"(printf("%g %g %g", log(M_E), log2(8), log10(1000));)", "1 3 3"},
    {"log to a base", "", R"(printf("%g %g", log(8, 2), log(100, 10));)", "3 2"},
    {"logb", "", R"(printf("%g %g %g", logb(8), logb(0.25), logb(-12));)", "3 -2 3"},
    {"sqrt and inversesqrt, 0 below 0", "", R"(printf("%g %g %g", sqrt(16), sqrt(-4), inversesqrt(4));)", "4 0 0.5"},
    {"cbrt keeps the sign", "", R"(printf("%g %g", cbrt(-27), cbrt(8));)", "-3 2"},
    {"hypot", "", R"(printf("%g %g", hypot(3, 4), hypot(2, 3, 6));)", "5 7"},
    {"abs fabs", "", R"(printf("%d %g %g", abs(-3), fabs(-2.5), abs(-1.5));)", "3 2.5 1.5"},
    {"abs of a colour", "", R"(printf("%g", abs(color(-1, 2, -3)));)", "1 2 3"},
    {"sign", "", R"(printf("%g %g %g", sign(-2.0), sign(0.0), sign(3.5));)", "-1 0 1"},
    {"floor ceil", "", R"(printf("%g %g %g %g", floor(-1.5), ceil(-1.5), floor(2.5), ceil(2.1));)", "-2 -1 2 3"},
    {"round trunc", "", R"(printf("%g %g %g", round(2.5), round(-2.5), trunc(-2.7));)", "3 -3 -2"},
    {"mod is floored, fmod truncated", "", R"(printf("%g %g %g", mod(-1, 3.0), fmod(-1, 3.0), mod(7.5, 2));)",
     "2 -1 1.5"},
    {"mod of ints", "", R"(printf("%d %d", mod(7, 3), mod(-7, 3));)", "1 2"},
    {"min max", "", R"(printf("%d %g", min(3, 5), max(2.5, 1));)", "3 2.5"},
    {"min of colours by component", "", R"(printf("%g", min(color(1, 5, 3), color(4, 2, 6)));)", "1 2 3"},
    {"clamp", "", R"(printf("%d %g", clamp(5, 0, 3), clamp(-1.5, 0, 1));)", "3 0"},
    {"clamp of a colour", "", R"(printf("%g", clamp(color(-1, 0.5, 2), 0, 1));)", "0 0.5 1"},
    {"mix", "", R"(printf("%g", mix(0, 10, 0.25));)", "2.5"},
    {"mix of colours by a float", "", R"(printf("%g", mix(color(0), color(1, 2, 4), 0.5));)", "0.5 1 2"},
    {"mix of colours by a colour", "", R"(printf("%g", mix(color(0), color(4), color(0, 0.5, 1)));)", "0 2 4"},
    {"step", "", R"(printf("%g %g %g", step(0.5, 0.4), step(0.5, 0.5), step(0.5, 0.6));)", "0 1 1"},
    {"smoothstep", "",
     R"(printf("%g %g %g %g", smoothstep(0, 1, 0.5), smoothstep(0, 2, 0.5), smoothstep(1, 2, 0), smoothstep(1, 2, 3));)",
     "0.5 0.15625 0 1"},
    {"linearstep", "",
     R"(printf("%g %g %g %g", linearstep(0, 4, 1), linearstep(0, 1, -1), linearstep(0, 1, 2), linearstep(1, 1, 1));)",
     "0.25 0 1 1"},
    {"linearstep of colours", "", R"(printf("%g", linearstep(color(0), color(4), color(1, 2, 8)));)", "0.25 0.5 1"},
    {"aastep", "",
     R"(printf("%g %g %g %g %g %g", aastep(0.5, 0.6), aastep(0.5, 0.4), aastep(0.5, 0.5, 0.2), aastep(0.5, 0.55, 0.2), aastep(0.5, 0.7, 0.2), aastep(0.5, 0.45, 0.1, 0.1));)",
     "1 0 0.5 0.75 1 0.25"},
    {"pow", "", R"(printf("%g %g %g", pow(2, 10), pow(-2, 3), pow(4, 0.5));)", "1024 -8 2"},
    {"pow undefined is 0", "", R"(printf("%g %g", pow(-1, 0.5), pow(-8, 0.25));)", "0 0"},
    {"pow of a colour by a float", "", R"(printf("%g", pow(color(1, 2, 3), 2));)", "1 4 9"},
    {"radians degrees", "", R"(printf("%g %g", radians(180), degrees(M_PI));)", "3.14159 180"},
    {"erf erfc", "", R"(printf("%g %g %g %g", erf(0), erfc(0), erf(10), erf(-10));)", "0 1 1 -1"},
    {"isnan isinf isfinite", "",
     R"(float big = 1e38; float inf = big * 10; float nan = inf - inf;
printf("%d%d%d %d%d%d %d%d%d", isnan(nan), isinf(nan), isfinite(nan), isnan(inf), isinf(-inf), isfinite(inf),
       isnan(1.0), isinf(1.0), isfinite(1.0));)",
     "100 010 001"},
    {"select by an int and by a float", "",
     R"(printf("%g %g %g", select(1, 2, 0), select(1, 2, 1), select(1.0, 2.0, 0.5));)", "1 2 2"},
    {"select by the components of a colour", "", R"(printf("%g", select(color(1), color(2), color(0, 1, 0)));)",
     "1 2 1"},
    {"sincos", "", R"(float s, c; sincos(0, s, c); printf("%g %g", s, c);)", "0 1"},
    {"sincos of every triple", "",
     R"(color cs, cc; point ps, pc; vector vs, vc; normal ns, nc; sincos(color(0, M_PI / 2, M_PI), cs, cc); sincos(point(0), ps, pc); sincos(vector(M_PI / 2), vs, vc); sincos(normal(0), ns, nc); printf("%.3f|%.3f|%g %g|%g %g|%g %g", cs, cc, ps, pc, vs[0], vc[1] < 1e-6, ns, nc);)",
     "0.000 1.000 -0.000|1.000 -0.000 -1.000|0 0 0 1 1 1|1 1|0 0 0 1 1 1"},
    {"division by zero is 0", "", R"(float z = 0; int iz = 0; printf("%g %d %g", 1 / z, 7 / iz, color(2) / z);)",
     "0 0 0 0 0"},
    {"the constants", "", R"(printf("%g %g %g %g %g %g", M_PI_4 * 4, M_2_SQRTPI, M_LN2, M_LN10, M_LOG2E, M_LOG10E);)",
     "3.14159 1.12838 0.693147 2.30259 1.4427 0.434294"},
    {"the constants of two pi", "", R"(printf("%g %g %g %g", M_2PI, M_4PI, M_2_PI, M_SQRT2 * M_SQRT1_2);)",
     "6.28319 12.5664 0.63662 1"},
    {"noise stays within its range", "",
     R"(int ok = 1;
for (int i = 0; i < 50; i++) {
  float n = noise(i * 0.37 + 0.1); float sn = snoise(point(i * 0.3, 0.2, 0.7));
  ok = ok && n >= 0 && n <= 1 && sn >= -1 && sn <= 1;
}
printf("%d", ok);)",
     "1"},
    {"pnoise repeats at its period", "",
     R"(int ok = 1;
for (int i = 0; i < 40; i++) {
  float x = i * 0.25 - 5;
  ok = ok && pnoise(x, 4) == pnoise(x + 4, 4) && pnoise(x, 4) == pnoise(x - 8, 4);
  ok = ok && psnoise(point(x, x * 0.5, 1.25), vector(3, 5, 2)) == psnoise(point(x + 3, x * 0.5 - 5, 3.25), vector(3, 5, 2));
  ok = ok && pnoise(x, 0.75, 4, 2) == pnoise(x + 4, 2.75, 4, 2);
}
printf("%d", ok);)",
     "1"},
    {"pnoise does not repeat sooner than its period", "",
     R"(int differ = 0; for (int i = 0; i < 40; i++) { float x = i * 0.25 + 0.125; differ += pnoise(x, 4) != pnoise(x + 1, 4); }
printf("%d", differ > 20);)",
     "1"},
    {"pnoise stays within its range", "",
     R"(int ok = 1;
for (int i = 0; i < 60; i++) {
  float x = i * 0.173;
  float a = pnoise(x, 3); float b = psnoise(point(x, -x, 0.5 * x), vector(2, 3, 4));
  ok = ok && a >= 0 && a <= 1 && b >= -1 && b <= 1;
}
printf("%d", ok);)",
     "1"},
    {"pnoise of no period is noise", "",
     R"(int ok = 1; for (int i = 0; i < 30; i++) { float x = i * 0.3 - 4; ok = ok && pnoise(x, 0) == noise(x) && psnoise(point(x), vector(0)) == snoise(point(x)); }
printf("%d", ok);)",
     "1"},
    {"cellnoise is constant in a cell", "",
     R"(printf("%d %d", cellnoise(1.5) == cellnoise(1.7), cellnoise(1.5) == cellnoise(2.5));)", "1 0"},
    {"hash repeats and tells apart", "",
     R"(printf("%d %d %d %d", hash(1.5) == hash(1.5), hash(1.5) != hash(2.5), hash(point(1, 2, 3)) == hash(point(1, 2, 3)), hash(1.0, 2.0) != hash(2.0, 1.0));)",
     "1 1 1 1"},
    {"hash of a string", "", R"(printf("%d %d", hash(""), hash("abc") != hash("abd"));)", "-2128831035 1"},
    {"hash of an int and of a point and a time", "",
     R"(int i = 3; printf("%d %d %d %d", hash(i) == hash(3), hash(i) != hash(4), hash(point(1, 2, 3), 0.5) == hash(point(1, 2, 3), 0.5), hash(point(1, 2, 3), 0.5) != hash(point(1, 2, 3), 1.5));)",
     "1 1 1 1"},
    {"spline linear", "",
     R"(printf("%g %g %g", spline("linear", 0.25, 0, 0, 1, 1), spline("linear", 0.5, 0, 10, 20, 30, 40), spline("linear", 0.75, 0, 10, 20, 30, 40));)",
     "0.25 20 25"},
    {"spline catmull-rom", "",
     R"(printf("%g %g", spline("catmull-rom", 0.5, 0, 0, 1, 1), spline("catmull-rom", 0.25, 0, 0, 1, 1));)",
     "0.5 0.203125"},
    {"spline constant", "",
     R"(printf("%g %g", spline("constant", 0.6, 1, 2, 3, 4, 5), spline("constant", 0.1, 1, 2, 3, 4, 5));)", "3 2"},
    {"spline bezier", "",
     R"(printf("%g %g", spline("bezier", 0.5, 0, 1, 1, 0), spline("bezier", 1, 0, 1, 1, 0, 5, 5, 7));)", "0.75 7"},
    {"spline bspline", "", R"(printf("%g", spline("bspline", 0.5, 0, 0, 6, 6));)", "3"},
    {"spline hermite", "", R"(printf("%g %g", spline("hermite", 0.5, 0, 0, 1, 0), spline("hermite", 1, 0, 0, 1, 0));)",
     "0.5 1"},
    {"spline clamps its position", "",
     R"(printf("%g %g", spline("linear", 2, 0, 0, 1, 1), spline("linear", -1, 0, 0, 1, 1));)", "1 0"},
    {"spline of colours", "",
     R"(printf("%g", spline("linear", 0.5, color(0), color(0), color(2, 4, 6), color(2, 4, 6)));)", "1 2 3"},
    {"spline of an array", "", R"(float k[4] = {0, 0, 1, 1}; printf("%g", spline("catmull-rom", 0.25, k));)",
     "0.203125"},
    {"spline of the first knots of an array", "",
     R"(float k[6] = {0, 10, 20, 30, 99, 99}; printf("%g", spline("linear", 0.5, 4, k));)", "15"},
    {"spline of a colour array", "",
     R"(color k[4] = {color(0), color(0), color(1, 2, 3), color(1, 2, 3)}; printf("%g", spline("linear", 1, k));)",
     "1 2 3"},
    {"splineinverse", "",
     R"(printf("%.4f %.4f %.4f", splineinverse("linear", 0.25, 0, 0, 1, 1), splineinverse("catmull-rom", 0.5, 0, 0, 1, 1), splineinverse("linear", 25, 0, 10, 20, 30, 40));)",
     "0.2500 0.5000 0.7500"},
    {"splineinverse of falling knots and beyond them", "",
     R"(printf("%.4f %g %g", splineinverse("linear", 0.75, 1, 1, 0, 0), splineinverse("linear", 5, 0, 0, 1, 1), splineinverse("linear", -5, 0, 0, 1, 1));)",
     "0.2500 1 0"},
};

// Some values worked out. smoothstep(0, 2, 0.5) has t = 0.25, and t * t * (3 - 2 * t) = 0.15625.
// aastep(0.5, 0.55, 0.2) ramps from 0.4 to 0.6, so it gives 0.15 / 0.2 = 0.75. A linear spline
// over 0, 10, 20, 30, 40 runs between the inner knots 10 and 30, so 0.5 gives 20 and 0.75 gives
// 25. mod(-1, 3) is floored to 2 while fmod keeps -1. The noise rows test ranges, periods and
// equality rather than values, so they hold for another noise with the same properties.
INSTANTIATE_TEST_SUITE_P(Maths, Corpus, ::testing::ValuesIn(kMaths),
                         [](const auto& info) { return testName(info.param.what); });

// ------------------------------------------------------------ geometry
const Shader kGeometry[] = {
    {"dot", "", R"(printf("%g", dot(vector(1, 2, 3), vector(4, 5, 6)));)", "32"},
    {"cross", "", R"(printf("%g", cross(vector(1, 0, 0), vector(0, 1, 0)));)", "0 0 1"},
    {"length distance", "", R"(printf("%g %g", length(vector(3, 4, 0)), distance(point(0), point(1, 2, 2)));)", "5 3"},
    {"distance to a segment", "",
     R"(point a = point(0); point b = point(2, 0, 0);
printf("%g %g %g", distance(a, b, point(1, 1, 0)), distance(a, b, point(3, 0, 0)), distance(a, b, point(-1, 1, 0)));)",
     "1 1 1.41421"},
    {"normalize", "", R"(printf("%g", normalize(vector(0, 3, 4)));)", "0 0.6 0.8"},
    {"reflect", "", R"(printf("%g", reflect(vector(1, -1, 0), normal(0, 1, 0)));)", "1 1 0"},
    {"faceforward", "",
     R"(printf("%g|%g", faceforward(vector(1, 1, 1), vector(0, 0, -1), vector(0, 0, 1)), faceforward(vector(1, 1, 1), vector(0, 0, 1), vector(0, 0, 1)));)",
     "1 1 1|-1 -1 -1"},
    {"faceforward against Ng", "", R"(printf("%g", faceforward(vector(1, 2, 3), I));)", "1 2 3"},
    {"refract straight through", "", R"(printf("%g", refract(vector(0, 0, -1), normal(0, 0, 1), 1.0));)", "0 0 -1"},
    {"refract: total internal reflection", "", R"(printf("%g", refract(vector(1, 0, 0), normal(0, 0, 1), 1.5));)",
     "0 0 0"},
    {"fresnel at normal incidence", "",
     R"(float kr, kt; vector r, t;
fresnel(vector(0, 0, -1), normal(0, 0, 1), 1 / 1.5, kr, kt, r, t);
printf("%.4f %.4f %g %g", kr, kt, r, t);)",
     "0.0400 0.9600 0 0 1 0 0 -1"},
    {"rotate about an axis through two points", "",
     R"(printf("%.4f", rotate(point(2, 0, 0), M_PI / 2, point(1, 0, 0), point(1, 0, 1)));)", "1.0000 1.0000 0.0000"},
    {"rotate about an axis", "", R"(printf("%.4f", rotate(point(0, 0, 3), M_PI, vector(1, 0, 0)));)",
     "0.0000 0.0000 -3.0000"},
    {"transform to a named space", "", R"(printf("%g", transform("camera", point(0)));)", "-5 -6 -7"},
    {"transform between named spaces", "", R"(printf("%g", transform("camera", "common", point(1, 1, 1)));)", "6 7 8"},
    {"transform of a vector ignores the move", "", R"(printf("%g", transform("camera", vector(1, 2, 3)));)", "1 2 3"},
    {"transform by a matrix", "",
     R"(printf("%g", transform(matrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1), point(1, 1, 1)));)", "2 3 4"},
    {"a point of a named space", "", R"(printf("%g", point("camera", 0, 0, 0));)", "5 6 7"},
    {"a point of a named space from one float", "", R"(printf("%g", point("camera", 1));)", "6 7 8"},
    {"a vector and a normal of a named space", "",
     R"(printf("%g|%.3f", vector("camera", 1, 2, 3), normal("camera", 0, 0, 2)[2]);)", "1 2 3|2.000"},
    {"a point of the common space", "", R"(printf("%g", point("common", 1, 2, 3));)", "1 2 3"},
    {"point minus point is a vector", "", R"(vector d = point(1, 2, 3) - point(1, 1, 1); printf("%g", d);)", "0 1 2"},
    {"the globals", "", R"(printf("%g|%g|%g|%g %g", P, N, I, u, v);)", "0.25 0.75 0|0 0 1|0 0 -1|0.25 0.75"},
    {"raytype backfacing surfacearea", "",
     R"(printf("%d %d %d %g", raytype("camera"), raytype("shadow"), backfacing(), surfacearea());)", "1 0 0 0.31831"},
    {"getattribute", "", R"(float k = 0; int found = getattribute("k", k); float q = 5; int none = getattribute("q", q);
printf("%d %g %d %g", found, k, none, q);)",
     "1 3 0 5"},
    {"getattribute of a named object", "",
     R"(float k = 0; float j = 9; int found = getattribute("other", "k", k); int none = getattribute("nobody", "k", j);
printf("%d %g %d %g", found, k, none, j);)",
     "1 4 0 9"},
    {"gettextureinfo", "",
     R"(int res[2] = {0, 0}; int found = gettextureinfo("a.png", "resolution", res); int e1 = 5; int e2 = 5;
gettextureinfo("a.png", "exists", e1); gettextureinfo("missing.png", "exists", e2);
float f = 7; int none = gettextureinfo("a.png", "resolution", f);
printf("%d %d %d %d %d %g", found, res, e1, e2, none, f);)",
     "1 64 32 1 0 0 7"},
    {"texture's errormessage takes the error", "",
     R"(string e = "x"; color c = texture("missing.png", 0, 0, "errormessage", e); printf("[%s] %g", e, c);)",
     "[texture \"missing.png\" could not be looked up] 0 0 0"},
    {"texture's errormessage is empty after a lookup", "",
     R"(string e = "x"; color c = texture("a.png", 0.5, 0.25, "errormessage", e); printf("[%s] %g", e, c);)",
     "[] 0.75 0.75 0.75"},
    {"a failed texture lookup without errormessage is the renderer's error", "",
     R"(color c = texture("missing.png", 0, 0); printf("%g", c);)",
     "[shader s line 3: texture \"missing.png\" could not be looked up]0 0 0"},
};

// Some values worked out. Distance to a segment stops at its ends: from (3, 0, 0) to the segment
// ending at (2, 0, 0) it is 1, and from (-1, 1, 0) it is the root of 2. At normal incidence
// fresnel gives ((1 - 1.5) / (1 + 1.5)) squared = 0.04, the remaining 0.96 being transmitted. The
// camera is the common space moved by (5, 6, 7), so the common origin lies at (-5, -6, -7) in it,
// and vectors ignore the move. Failed getattribute and gettextureinfo calls must return 0 and
// leave the variable as it was.
INSTANTIATE_TEST_SUITE_P(Geometry, Corpus, ::testing::ValuesIn(kGeometry),
                         [](const auto& info) { return testName(info.param.what); });

// ------------------------------------------------------------ matrices
const Shader kMatrices[] = {
    {"matrix equals a number on its diagonal", "",
     R"(printf("%d %d %d %d", matrix(1) == 1, matrix(2) == 1, matrix(1) != 0, 2 == matrix(2));)", "1 0 1 1"},
    {"matrix equality", "", R"(printf("%d %d", matrix(3) == matrix(3), matrix(3) == matrix(1));)", "1 0"},
    {"determinant", "",
     R"(printf("%g %g", determinant(matrix(2)), determinant(matrix(1, 2, 0, 0, 3, 4, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)));)",
     "16 -2"},
    {"transpose", "",
     R"(matrix m = matrix(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16); matrix t = transpose(m);
printf("%g %g %g", t[0][1], t[3][0], t[2][2]);)",
     "5 4 11"},
    {"product", "", R"(matrix m = matrix(2) * matrix(3); printf("%g %g", m[1][1], m[0][1]);)", "6 0"},
    {"product order: rows times columns", "",
     R"(matrix a = matrix(1, 2, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1); matrix b = matrix(1, 0, 0, 0, 3, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
matrix c = a * b; printf("%g %g %g %g", c[0][0], c[0][1], c[1][0], c[1][1]);)",
     "7 2 3 1"},
    {"a number divided by a matrix", "", R"(matrix m = 2 / matrix(4); printf("%g %g", m[0][0], m[0][1]);)", "0.5 0"},
    {"a matrix divided by a number and by a matrix", "",
     R"(matrix a = matrix(4) / 2; matrix b = matrix(6) / matrix(3); printf("%g %g", a[2][2], b[3][3]);)", "2 2"},
    {"an element written", "", R"(matrix m = 1; m[1][2] = 7; printf("%g %g", m[1][2], m[2][1]);)", "7 0"},
    {"a named space's matrix", "",
     R"(matrix m = matrix("camera", "common"); printf("%g %g %g", m[3][0], m[3][1], m[3][2]);)", "5 6 7"},
    {"a matrix of a named space from one float", "",
     R"(matrix m = matrix("camera", 1); printf("%g %g %g %g", m[0][0], m[3][0], m[3][1], m[3][2]);)", "1 5 6 7"},
    {"a matrix of a named space from sixteen floats", "",
     R"(matrix m = matrix("camera", 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1); printf("%g %g %g", m[0][0], m[3][0], m[3][3]);)",
     "2 5 1"},
};

// The product row tells the order apart: the first row (1, 2) of a times the first column (1, 3)
// of b is 1 + 6 = 7, so a * b prints "7 2 3 1", while b * a would print "1 2 3 7". A move stands
// in the last row, so the camera's matrix has 5 6 7 at m[3][0] to m[3][2]. A matrix given in a
// named space applies its own values first: scaling by 2 in camera leaves the move at 5, where the
// other order would give 10.
INSTANTIATE_TEST_SUITE_P(Matrices, Corpus, ::testing::ValuesIn(kMatrices),
                         [](const auto& info) { return testName(info.param.what); });

// ------------------------------------------------------------ strings
const Shader kStrings[] = {
    {"strlen", "", R"(printf("%d %d", strlen("hello"), strlen(""));)", "5 0"},
    {"concat", "", R"(printf("%s|%s", concat("a", "b", "c"), concat("x"));)", "abc|x"},
    {"startswith endswith", "",
     R"(printf("%d%d%d%d", startswith("foobar", "foo"), startswith("foobar", "bar"), endswith("foobar", "bar"), endswith("ar", "bar"));)",
     "1010"},
    {"substr", "",
     R"(printf("%s|%s|%s|%s|%s|%s", substr("hello", 1, 3), substr("hello", -1), substr("hello", 3), substr("hello", 10), substr("hello", 2, 100), substr("hello", -2, 1));)",
     "ell|o|lo||llo|l"},
    {"stoi", "", R"(printf("%d %d %d %d", stoi("42abc"), stoi("abc"), stoi("-17"), stoi("  12"));)", "42 0 -17 12"},
    {"stof", "", R"(printf("%g %g %g", stof("3.5x"), stof("x"), stof("-1e2"));)", "3.5 0 -100"},
    {"getchar", "", R"(printf("%d %d %d", getchar("A", 0), getchar("A", 1), getchar("abc", -1));)", "65 0 0"},
    {"regex_search", "", R"(printf("%d %d", regex_search("foobar.baz", "bar"), regex_search("foobar.baz", "bark"));)",
     "1 0"},
    {"regex_match", "", R"(printf("%d %d", regex_match("foobar", "foo.*"), regex_match("foobar", "foo"));)", "1 0"},
    {"regex_search with results", "",
     R"(int m[2]; int r = regex_search("foobar.baz", m, "bar"); printf("%d %d", r, m);)", "1 3 6"},
    {"regex_search with sub-expressions", "",
     R"~(int m[6]; regex_search("key=value", m, "(k[a-z]*)=(v)"); printf("%d", m);)~", "0 5 0 3 4 5"},
    {"split at a separator", "",
     R"(string r[5]; int n = split("a,b,,c", r, ","); printf("%d %s|%s|%s|%s", n, r[0], r[1], r[2], r[3]);)",
     "4 a|b||c"},
    {"split at white space", "", R"(string r[4]; int n = split("  one two  three ", r); printf("%d %s", n, r);)",
     "3 one two three "},
    {"split at most so many times", "",
     R"(string r[3]; int n = split("a,b,c", r, ",", 1); printf("%d %s|%s", n, r[0], r[1]);)", "2 a|b,c"},
    {"split fills only the array's room", "", R"(string r[2]; int n = split("a b c", r); printf("%d %s", n, r);)",
     "2 a b"},
    {"string equality", "", R"(string a = "x"; printf("%d %d", a == "x", a != "x");)", "1 0"},
    {"adjacent literals join", "", R"(printf("%s", "ab" "cd");)", "abcd"},
};

// Negative positions count from the end, so substr("hello", -2, 1) is "l", and getchar outside the
// string gives 0. Regex results are start and end pairs, the whole match first: "(k[a-z]*)=(v)" on
// "key=value" gives 0 5, then 0 3 and 4 5. split's last argument counts splits, not pieces, so 1
// leaves "a" and "b,c". Without a separator, runs of blanks count as one. The row with
// sub-expressions uses the delimiter ~ because its text contains )\", which would end an ordinary
// raw string here.
INSTANTIATE_TEST_SUITE_P(Strings, Corpus, ::testing::ValuesIn(kStrings),
                         [](const auto& info) { return testName(info.param.what); });

// ------------------------------------------------------------ colours
const Shader kColours[] = {
    {"hsv red", "", R"(printf("%g", color("hsv", 0, 1, 1));)", "1 0 0"},
    {"hsv green", "", R"(printf("%g", color("hsv", 1.0 / 3, 1, 1));)", "0 1 0"},
    {"hsv cyan at half saturation", "", R"(printf("%g", color("hsv", 0.5, 0.5, 1));)", "0.5 1 1"},
    {"hsv grey", "", R"(printf("%g", color("hsv", 0.7, 0, 0.25));)", "0.25 0.25 0.25"},
    {"hsl red", "", R"(printf("%.3f", color("hsl", 0, 1, 0.5));)", "1.000 0.000 0.000"},
    {"hsl grey", "", R"(printf("%g", color("hsl", 0.2, 0, 0.75));)", "0.75 0.75 0.75"},
    {"YIQ grey", "", R"(printf("%g", color("YIQ", 0.5, 0, 0));)", "0.5 0.5 0.5"},
    {"XYZ of the white point", "", R"(printf("%.2f", color("XYZ", 0.9505, 1.0, 1.089));)", "1.00 1.00 1.00"},
    {"xyY of the white point", "", R"(printf("%.2f", color("xyY", 0.3127, 0.3290, 1));)", "1.00 1.00 1.00"},
    {"an rgb colour is itself", "", R"(printf("%g", color("rgb", 0.1, 0.2, 0.3));)", "0.1 0.2 0.3"},
    {"a colour of a named space from one float", "", R"(printf("%g", color("hsv", 0.5));)", "0.25 0.5 0.5"},
    {"transformc to hsv", "", R"(printf("%.3f", transformc("hsv", color(1, 0, 0)));)", "0.000 1.000 1.000"},
    {"transformc of grey to hsv", "", R"(printf("%g", transformc("rgb", "hsv", color(0.5)));)", "0 0 0.5"},
    {"transformc between two spaces", "", R"(printf("%.3f", transformc("hsv", "hsl", color(0, 1, 1)));)",
     "0.000 1.000 0.500"},
    {"transformc to hsl of blue", "", R"(printf("%.4f", transformc("hsl", color(0, 0, 1)));)", "0.6667 1.0000 0.5000"},
    {"XYZ there and back", "", R"(printf("%.3f", transformc("XYZ", "rgb", transformc("XYZ", color(0.2, 0.4, 0.6))));)",
     "0.200 0.400 0.600"},
    {"sRGB encoding", "",
     R"(printf("%.3f %.3f", transformc("sRGB", color(0.5))[0], transformc("sRGB", color(0.001))[0]);)", "0.735 0.013"},
    {"luminance", "", R"(printf("%.4f", luminance(color(1)));)", "1.0000"},
};

INSTANTIATE_TEST_SUITE_P(Colours, Corpus, ::testing::ValuesIn(kColours),
                         [](const auto& info) { return testName(info.param.what); });

// ------------------------------------------------------------ the language
const Shader kLanguage[] = {
    {"int division truncates", "", R"(printf("%d %d %d", 7 / 2, -7 / 2, 1 / 2);)", "3 -3 0"},
    {"int modulus", "", R"(printf("%d %d", 7 % 3, 9 % 3);)", "1 0"},
    {"float and int mixed", "", R"(printf("%g %g", 1 / 2.0, 3 * 0.5);)", "0.5 1.5"},
    {"precedence", "", R"(printf("%d %d %d %d", 2 + 3 * 4, (2 + 3) * 4, 1 << 2 + 1, 10 - 4 - 3);)", "14 20 8 3"},
    {"comparisons", "", R"(printf("%d%d%d%d%d%d", 1 < 2, 2 <= 2, 3 > 4, 4 >= 4, 1 == 1.0, 2 != 2);)", "110110"},
    {"logic", "", R"(printf("%d %d %d %d", !0, !5, 0 || 3, 2 && 0);)", "1 0 1 0"},
    {"&& does not run its right side after a false", "", R"(int k = 0; if (0 && (k = 1) > 0) k = 5; printf("%d", k);)",
     "0"},
    {"|| does not run its right side after a true", "", R"(int k = 0; if (1 || (k = 2) > 0) printf("%d", k);)", "0"},
    {"and, or, not", "", R"(printf("%d %d %d", 1 and 0, 0 or 2, not 0);)", "0 1 1"},
    {"?:", "", R"(printf("%d %d", 1 ? 2 : 3, 0 ? 1 : 0 ? 2 : 3);)", "2 3"},
    {"bit operators", "", R"(printf("%d %d %d %d %d %d", 5 & 3, 5 | 3, 5 ^ 3, ~0, 1 << 4, -16 >> 2);)",
     "1 7 6 -1 16 -4"},
    {"compound assignments", "", R"(int x = 5; x += 3; x -= 1; x *= 2; x /= 7; printf("%d", x);)", "2"},
    {"compound bit assignments", "", R"(int x = 12; x &= 10; x |= 1; x ^= 3; x <<= 2; x >>= 1; printf("%d", x);)",
     "20"},
    {"increments", "", R"(int i = 1; int j = i++; int k = ++i; int m = i--; printf("%d %d %d %d", i, j, k, m);)",
     "2 1 3 3"},
    {"for", "", R"(int s = 0; for (int i = 0; i < 5; i++) s += i; printf("%d", s);)", "10"},
    {"while with break", "", R"(int i = 0; while (1) { if (i == 4) break; i++; } printf("%d", i);)", "4"},
    {"do runs once", "", R"(int n = 0; do n++; while (0); printf("%d", n);)", "1"},
    {"continue", "",
     R"(int s = 0; for (int i = 0; i < 10; i++) { if (i % 2 == 0) continue; s += i; } printf("%d", s);)", "25"},
    {"break leaves the inner loop only", "",
     R"(int n = 0; for (int i = 0; i < 3; i++) for (int j = 0; j < 10; j++) { if (j == 2) break; n++; } printf("%d", n);)",
     "6"},
    {"else if chains", "", R"(int x = 2; if (x == 1) printf("a"); else if (x == 2) printf("b"); else printf("c");)",
     "b"},
    {"a block's name hides an outer one", "", R"(int x = 1; { int x = 2; x = 3; } printf("%d", x);)", "1"},
    {"casts", "", R"(printf("%d %g %d %g", (int) 3.7, (float) 7 / 2, int(-3.7), float(2));)", "3 3.5 -3 2"},
    {"float literals", "", R"(printf("%g %g %g %d", 1e3, .5, 2.5f, 0x1F);)", "1000 0.5 2.5 31"},
    {"string escapes", "", R"(printf("%s|%s", "a\"b", "\\");)", "a\"b|\\"},
    {"colour arithmetic", "", R"(printf("%g|%g|%g", color(1, 2, 3) * 2, color(2, 4, 6) / 2, color(1) + 0.5);)",
     "2 4 6|1 2 3|1.5 1.5 1.5"},
    {"colour times colour", "", R"(printf("%g", color(1, 2, 3) * color(2, 0.5, -1));)", "2 1 -3"},
    {"negation of a triple", "", R"(printf("%g", -vector(1, -2, 3));)", "-1 2 -3"},
    {"triples compare by component", "",
     R"(printf("%d %d %d", vector(1, 2, 3) == vector(1, 2, 3), color(1) == 1, point(1, 2, 3) != point(1, 2, 4));)",
     "1 1 1"},
    {"components by index and name", "",
     R"(color c = 0; c[1] = 0.5; c.b = 1; point p = point(4, 5, 6); printf("%g %g %g %g", c, p.x, p[2], c.r);)",
     "0 0.5 1 4 6 0"},
    {"a float promoted to a colour", "", R"(color c = 0.5; printf("%g", c);)", "0.5 0.5 0.5"},
    {"arrays", "", R"(float a[3] = {1, 2, 3}; a[1] = 5; printf("%g %d", a, arraylength(a));)", "1 5 3 3"},
    {"array copy", "", R"(float a[3] = {1, 2, 3}; float b[3]; b = a; a[0] = 9; printf("%g", b);)", "1 2 3"},
    {"an array into a longer one", "", R"(float a[2] = {1, 2}; float b[4] = {9, 9, 9, 9}; b = a; printf("%g", b);)",
     "1 2 9 9"},
    {"an array of any length to a formal of none",
     "float sum(float x[]) { float s = 0; for (int i = 0; i < arraylength(x); i++) s += x[i]; return s; }",
     R"(float a[3] = {1, 2, 3}; float b[5] = {1, 1, 1, 1, 1}; printf("%g %g", sum(a), sum(b));)", "6 5"},
    {"string arrays", "", R"(string s[2] = {"x", "y"}; s[0] = "z"; printf("%s", s);)", "z y"},
    {"an array index computed", "", R"(int a[4] = {10, 20, 30, 40}; int i = 1; printf("%d", a[i + 2]);)", "40"},
    {"functions", "float sq(float x) { return x * x; }", R"(printf("%g", sq(3));)", "9"},
    {"an output argument", "void two(output float a) { a = 2; }", R"(float x = 0; two(x); printf("%g", x);)", "2"},
    {"an array element as an output argument", "void seven(output float a) { a = 7; }",
     R"(float a[3] = {1, 2, 3}; seven(a[1]); printf("%g", a);)", "1 7 3"},
    {"a component as an output argument", "void seven(output float a) { a = 7; }",
     R"(color c = 0; seven(c[2]); printf("%g", c);)", "0 0 7"},
    {"a function's early return", "float f(float x) { if (x > 1) return 1; return 0; }",
     R"(printf("%g %g", f(5), f(0));)", "1 0"},
    {"overloading by argument type",
     "float f(float x) { return 1; }\nfloat f(color x) { return 2; }\nfloat f(string s) { return 3; }",
     R"(printf("%g %g %g", f(1.0), f(color(1)), f("a"));)", "1 2 3"},
    {"an int argument finds the float form", "float f(float x) { return x / 2; }\nfloat f(string s) { return 3; }",
     R"(printf("%g", f(1));)", "0.5"},
    {"overloading by return type", "float g() { return 1; }\ncolor g() { return color(2); }",
     R"(float a = g(); color b = g(); printf("%g %g", a, b);)", "1 2 2 2"},
    {"a function of the shader's own wins over the library's",
     "vector reflect(vector I, vector N) { return vector(9); }", R"(printf("%g", reflect(I, N));)", "9 9 9"},
    {"functions calling functions", "float a(float x) { return x + 1; }\nfloat b(float x) { return a(x) * 2; }",
     R"(printf("%g", b(2));)", "6"},
    {"structs", "struct P { float a; color c; };", R"(P p; p.a = 2; p.c = color(1, 2, 3); printf("%g %g", p.a, p.c);)",
     "2 1 2 3"},
    {"a struct passed to a function", "struct P { float a; float b; };\nfloat sum(P p) { return p.a + p.b; }",
     R"(P p; p.a = 2; p.b = 3; printf("%g", sum(p));)", "5"},
    {"a struct copied", "struct P { float a; };", R"(P p; p.a = 4; P q; q = p; p.a = 1; printf("%g", q.a);)", "4"},
    {"a writable global as an output argument", "void up(output normal n) { n = normal(0, 1, 0); }",
     R"(up(N); printf("%g", N);)", "0 1 0"},
    {"a struct written through an output argument", "struct P { float a; };\nvoid set(output P p) { p.a = 6; }",
     R"(P p; p.a = 0; set(p); printf("%g", p.a);)", "6"},
    {"a struct constructor", "struct P { float a; color c; };",
     R"(P p = P(2, color(1, 2, 3)); printf("%g %g", p.a, p.c);)", "2 1 2 3"},
    {"a struct from a {} list", "struct P { float a; color c; };", R"(P p = {3, 0.5}; printf("%g %g", p.a, p.c);)",
     "3 0.5 0.5 0.5"},
    {"a struct assigned from a constructor", "struct P { float a; float b; };",
     R"(P p; p = P(1, 2); printf("%g %g", p.a, p.b);)", "1 2"},
    {"a struct returned",
     "struct P { float a; color c; };\nP make(float x) { P r; r.a = x; r.c = color(x); return r; }",
     R"(P q = make(4); printf("%g %g", q.a, q.c);)", "4 4 4 4"},
    {"a constructor returned, a field of the result read",
     "struct P { float a; color c; };\nP make(float x) { return P(x, color(0)); }", R"(printf("%g", make(5).a);)", "5"},
    {"a constructed struct passed", "struct P { float a; color c; };\nfloat sum(P p) { return p.a + p.c[0]; }",
     R"(printf("%g", sum(P(1, color(2))));)", "3"},
    {"a returned struct passed",
     "struct P { float a; };\nP make(float x) { return P(x); }\nfloat twice(P p) { return 2 * p.a; }",
     R"(printf("%g", twice(make(3)));)", "6"},
    {"overloading by a struct argument",
     "struct P { float a; };\nstruct Q { float b; };\nfloat f(P p) { return 1; }\nfloat f(Q q) { return 2; }",
     R"(P p; Q q; printf("%g %g %g", f(p), f(q), f(Q(0)));)", "1 2 2"},
    {"arrays of structs", "struct P { float a; color c; };",
     R"(P ps[3]; for (int i = 0; i < 3; i++) { ps[i].a = i; ps[i].c = color(i * 2); } printf("%g %g %g", ps[2].a, ps[1].c, ps[0].a);)",
     "2 2 2 2 0"},
    {"an element of an array of structs copied out and in", "struct P { float a; color c; };",
     R"(P ps[2]; ps[1].a = 5; P q = ps[1]; ps[0] = P(7, color(1)); printf("%g %g %g", q.a, ps[0].a, ps[0].c);)",
     "5 7 1 1 1"},
    {"an array of structs copied whole", "struct P { float a; };",
     R"(P ps[2]; ps[0].a = 1; ps[1].a = 2; P qs[2]; qs = ps; ps[1].a = 9; printf("%g %g", qs[0].a, qs[1].a);)", "1 2"},
    {"an element of an array of structs passed", "struct P { float a; };\nfloat twice(P p) { return 2 * p.a; }",
     R"(P ps[2]; ps[1].a = 4; printf("%g", twice(ps[1]));)", "8"},
    {"exit ends the shader", "", R"(printf("a"); exit(); printf("b");)", "a"},
    {"exit from inside a function", "void stop() { exit(); }", R"(printf("a"); stop(); printf("b");)", "a"},
    {"a loop that runs many times", "", R"(int n = 0; for (int i = 0; i < 100000; i++) n += 1; printf("%d", n);)",
     "100000"},
    {"isconstant", "", R"(float x = u; printf("%d %d %d", isconstant(3.5), isconstant(x), isconstant("s"));)", "1 0 1"},
    {"the version macro", "", R"(printf("%d", OSL_VERSION >= 10900);)", "1"},
    {"metadata on a shader's local is allowed nowhere but read past", "", R"(float x = 1; printf("%g", x);)", "1"},
};

// Some rows traced. In "increments" i goes 1, 2, 3, 2 while j takes 1, k takes 3 and m takes 3, so
// "2 1 3 3" prints. 12 & 10 is 8, | 1 is 9, ^ 3 is 10, << 2 is 40 and >> 1 is 20. In 1 << 2 + 1
// the sum binds first, giving 8. Arrays and structs are copied by value, so changing the source
// afterwards must not show. An array assigned to a longer one leaves the tail alone, hence "1 2 9
// 9". exit() ends the shader even from inside a function.
INSTANTIATE_TEST_SUITE_P(Language, Corpus, ::testing::ValuesIn(kLanguage),
                         [](const auto& info) { return testName(info.param.what); });

}  // namespace

namespace {

// What the language refuses: each at its line, through the handler.
// ------------------------------------------------------------ operator overloading
const char kV4[] = R"(struct v4 { float x, y, z, w; };
v4 __operator__add__(v4 a, v4 b) { return v4(a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w); }
v4 __operator__sub__(v4 a, v4 b) { return v4(a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w); }
v4 __operator__mul__(v4 a, float b) { return v4(a.x * b, a.y * b, a.z * b, a.w * b); }
v4 __operator__mul__(float a, v4 b) { return v4(a * b.x, 10 * a * b.y, a * b.z, a * b.w); }
v4 __operator__neg__(v4 a) { return v4(-a.x, -a.y, -a.z, -a.w); }
int __operator__eq__(v4 a, v4 b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }
int __operator__lt__(v4 a, v4 b) { return a.x < b.x; }
int __operator__not__(v4 a) { return a.x == 0; }
v4 __operator__compl__(v4 a) { return v4(a.w, a.z, a.y, a.x); }
int __operator__bitand__(v4 a, int b) { return int(a.x) & b; }
float __operator__mod__(v4 a, float b) { return mod(a.w, b); }
v4 twice(v4 a) { return a + a; }
)";

// These rows lean on oddities built into kV4. Its float * v4 form multiplies y by an extra 10, so
// with y = 2 the product a * 2 gives 4 while 2 * a gives 10 * 2 * 2 = 40, which shows the function
// was picked by operand order. The & form looks at x alone (7 & 3 is 3) and % at w alone (5 mod 3
// is 2). There is no form for an int factor, so a * 3 has to convert the 3 to float. a += a must
// go through the overloaded +.
const Shader kOverloads[] = {
    {"the manual's example", kV4,
     R"(v4 a = v4(.2, .3, .4, .5); v4 b = v4(1, 2, 3, 4); v4 c = a + b; printf("%g %g %g %g", c.x, c.y, c.z, c.w);)",
     "1.2 2.3 3.4 4.5"},
    {"a chain of operators", kV4, R"(v4 a = v4(1, 2, 3, 4); v4 c = a + a - a + a; printf("%g %g", c.x, c.w);)", "2 8"},
    {"the operand order picks the function", kV4,
     R"(v4 a = v4(1, 2, 3, 4); v4 p = a * 2; v4 q = 2 * a; printf("%g %g", p.y, q.y);)", "4 40"},
    {"an int operand converted to float", kV4, R"(v4 a = v4(1, 2, 3, 4); v4 p = a * 3; printf("%g", p.w);)", "12"},
    {"unary negation, not and complement", kV4,
     R"(v4 a = v4(0, 2, 3, 4); v4 n = -a; v4 c = ~a; printf("%g %d %g", n.y, !a, c.x);)", "-2 1 4"},
    {"comparisons return ints", kV4,
     R"(v4 a = v4(1, 2, 3, 4), b = v4(2, 2, 3, 4); printf("%d %d %d", a == a, a == b, a < b);)", "1 0 1"},
    {"bitwise and modulo of mixed operands", kV4, R"(v4 a = v4(7, 2, 3, 5); printf("%d %g", a & 3, a % 3);)", "3 2"},
    {"a compound assignment", kV4, R"(v4 a = v4(1, 2, 3, 4); a += a; a -= v4(1, 1, 1, 1); printf("%g %g", a.x, a.w);)",
     "1 7"},
    {"a field of an operator's result", kV4, R"(v4 a = v4(1, 2, 3, 4); printf("%g", (a + a).z);)", "6"},
    {"an operator's result passed and returned", kV4,
     R"(v4 a = twice(v4(1, 2, 3, 4) + v4(1, 1, 1, 1)); printf("%g", a.w);)", "10"},
    {"an operator in a condition", kV4,
     R"(v4 a = v4(1, 2, 3, 4); if (a == a) printf("y"); if (!(a == a)) printf("n");)", "y"},
    {"built-in operators of other types stay", kV4, R"(printf("%g %d %g", 1.5 * 2, 7 & 3, -color(1).g);)", "3 3 -1"},
    {"a shader's own overload of a built-in type", "color __operator__mul__(color a, color b) { return a + b; }",
     R"(color c = color(1, 2, 3) * color(2); printf("%g", c);)", "3 4 5"},
    // The headers: componentwise operators and library of the small types.
    {"vector2 arithmetic", "#include \"vector2.h\"",
     R"(vector2 a = vector2(1, 2), b = vector2(3, 5); vector2 c = a * 2 + b / 2 - 1; vector2 d = 6 / b;
        printf("%g %g %g %g", c.x, c.y, d.x, d.y);)",
     "2.5 5.5 2 1.2"},
    {"vector2 geometry", "#include \"vector2.h\"",
     R"(vector2 n = normalize(vector2(0, 2)); printf("%g %g %g %g %g", dot(vector2(1, 2), vector2(3, 5)),
        length(vector2(3, 4)), distance(vector2(1, 1), vector2(4, 5)), n.x, n.y);)",
     "13 5 5 0 1"},
    {"vector2 normalize of nothing", "#include \"vector2.h\"",
     R"(vector2 n = normalize(vector2(0, 0)); printf("%g %g", n.x, n.y);)", "0 0"},
    {"vector2 comparisons", "#include \"vector2.h\"",
     R"(vector2 a = vector2(1, 2); printf("%d %d %d %d", a == a, a == vector2(1, 3), a != a, a != vector2(0, 2));)",
     "1 0 0 1"},
    {"vector2 library", "#include \"vector2.h\"",
     R"(vector2 a = abs(vector2(-1.5, 2)); vector2 f = floor(vector2(1.5, -1.5)); vector2 p = pow(vector2(2, 3), 2);
        vector2 m = max(vector2(1, 5), vector2(3, 4)); vector2 k = clamp(vector2(-1, 2), 0, 1);
        vector2 x = mix(vector2(0, 0), vector2(4, 8), 0.25); vector2 r = fmod(vector2(5, 7), 3);
        printf("%g %g|%g %g|%g %g|%g %g|%g %g|%g %g|%g %g", a.x, a.y, f.x, f.y, p.x, p.y, m.x, m.y, k.x, k.y,
               x.x, x.y, r.x, r.y);)",
     "1.5 2|1 -2|4 9|3 5|0 1|1 2|2 1"},
    {"vector2 componentwise mix and smoothstep", "#include \"vector2.h\"",
     R"(vector2 x = mix(vector2(0, 0), vector2(4, 8), vector2(0.5, 0.25));
        vector2 s = smoothstep(vector2(0, 0), vector2(1, 2), vector2(0.5, 3));
        printf("%g %g %g %g", x.x, x.y, s.x, s.y);)",
     "2 2 0.5 1"},
    {"vector4 arithmetic", "#include \"vector4.h\"",
     R"(vector4 a = -vector4(1, 2, 3, 4) * 2; vector4 b = 1 - vector4(1, 2, 3, 4);
        printf("%g %g %g %g %g", a.x, a.w, b.y, dot(vector4(1, 1, 1, 1), vector4(1, 2, 3, 4)), length(vector4(1, 1, 1, 1)));)",
     "-2 -8 -1 10 2"},
    {"color2", "#include \"color2.h\"",
     R"(color2 a = color2(0.5, 1) + color2(0.25, 0.5); color2 q = clamp(color2(2, -1), 0, 1); color2 m = a * a;
        printf("%g %g %g %g %g %g", a.r, a.a, q.r, q.a, m.r, m.a);)",
     "0.75 1.5 1 0 0.5625 2.25"},
    {"color4 carries a colour and an alpha", "#include \"color4.h\"",
     R"(color4 k = color4(color(1, 0.5, 0.25), 0.5) * 2; color4 s = k - color4(color(1), 1);
        printf("%g %g|%g %g|%g", k.rgb, k.a, s.rgb, s.a, luminance(color4(color(1), 0)));)",
     "2 1 0.5 1|1 0 -0.5 0|1"},
    {"color4 library", "#include \"color4.h\"",
     R"(color4 a = sqrt(color4(color(4, 9, 16), 25)); color4 m = mix(color4(color(0), 0), color4(color(2), 4), 0.5);
        printf("%g %g|%g %g|%d", a.rgb, a.a, m.rgb, m.a, a == a);)",
     "2 3 4 5|1 1 1 2|1"},
    {"matrix33 arithmetic", "#include \"matrix33.h\"",
     R"(matrix33 m = makeMatrix33(2); matrix33 p = m * m; matrix33 s = m + 1;
        printf("%g|%g|%g %g|%g", p.m, determinant(p), s.m[0][0], s.m[0][1], s.m[3][3]);)",
     "4 0 0 0 0 4 0 0 0 0 4 0 0 0 0 1|64|3 0|1"},
    {"matrix33 transforms without translating", "#include \"matrix33.h\"",
     R"(matrix33 m = makeMatrix33(0, 1, 0, -1, 0, 0, 0, 0, 1); matrix33 t = transpose(m);
        printf("%g|%g|%g|%d %d", transform(m, vector(1, 2, 3)), transform(m, point(1, 0, 0)), t.m[0][1], m == m, m != t);)",
     "-2 1 3|0 1 0|-1|1 1"},
    {"the headers together", "#include \"vector2.h\"\n#include \"vector4.h\"\n#include \"color2.h\"",
     R"(vector2 a = abs(vector2(-1, 1)); vector4 b = abs(vector4(-1, -2, -3, -4)); color2 c = abs(color2(-3, 1));
        printf("%g %g %g %g", a.x, b.w, c.r, abs(-2.5));)",
     "1 4 3 2.5"},
};

// The header rows work by component: (1, 2) * 2 + (3, 5) / 2 - 1 is (2.5, 5.5). Normalizing a zero
// vector2 gives zeros, not nan. In matrix33 a plain number counts as that number on the 3 by 3
// diagonal, so 2 + 1 gives 3 there and 0 beside it, and the corner m[3][3] stays 1; the
// determinant of 4 on the diagonal is therefore 4 * 4 * 4 = 64. The last row includes three
// headers at once, so their functions of the same name must be told apart by argument type and
// still leave abs(float) working.
INSTANTIATE_TEST_SUITE_P(Overloads, Corpus, ::testing::ValuesIn(kOverloads),
                         [](const auto& info) { return testName(info.param.what); });

// ------------------------------------------------------------ renderer state, units, spectra, dictionaries
const char kXml[] =
    R"(#define dict "<?xml version=\"1.0\"?><!-- lenses --><kit name=\"k\"><lens f=\"35\" at=\"1, 2, 3\">wide</lens><lens f=\"50\" kind=\"prime\">&lt;normal&gt;</lens><box><lens f=\"85\"/></box></kit>")";
const char kJson[] =
    R"(#define dict "{\"cam\": {\"fov\": 45.5, \"name\": \"main\", \"lens\": [{\"f\": 35}, {\"f\": 50, \"t\": \"a b\"}], \"m\": \"1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1\"}}")";

// The first rows show the scales in use: one common unit is a metre (1.5 gives 150 cm), one "big"
// is 2 common units, and a second is 24 frames. The camera only moves, so a length of 3 in it
// stays 3 and is 1.5 big. A conversion that makes no sense reports an error and returns its input,
// here 1.5. The message rows pass getmessage("m", c) and then c to one printf, so the call must
// have filled c before printf reads it. When the type does not match, the variable keeps its
// value.
const Shader kState[] = {
    {"transformu to lengths", "",
     R"(printf("%g %g %g %g %g %g", transformu("mm", 1), transformu("km", "m", 2), transformu("in", "cm", 1),
        transformu("ft", "in", 1), transformu("mi", "km", 1), transformu("common", "cm", 1.5));)",
     "1000 2000 2.54 12 1.60934 150"},
    {"transformu through coordinate systems", "",
     R"(printf("%g %g %g %g", transformu("big", 1), transformu("big", "common", 1), transformu("big", "mm", 1),
        transformu("camera", "big", 3));)",
     "0.5 2 2000 1.5"},
    {"transformu of times", "",
     R"(printf("%g %g %g", transformu("s", "frames", 2), transformu("frames", "s", 12), transformu("frames", "common", 6));)",
     "48 0.5 0.25"},
    {"transformu between length and time", "", R"(printf("%g", transformu("s", "mm", 1.5));)",
     "[shader s line 3: cannot convert between \"s\" and \"mm\"]1.5"},
    {"transformu of an unknown unit", "", R"(printf("%g", transformu("parsec", 1.5));)",
     "[shader s line 3: unknown unit \"parsec\"]1.5"},
    {"blackbody", "", R"(printf("%g|%g|%g", blackbody(1500), blackbody(6504), blackbody(0));)",
     "113.582 16.4858 0|1.47656e+07 1.39462e+07 1.46656e+07|0 0 0"},
    {"wavelength_color", "",
     R"(printf("%g|%g|%g|%g|%g", wavelength_color(450), wavelength_color(555), wavelength_color(610),
        wavelength_color(379), wavelength_color(781));)",
     "0.174599 0 1.89589|0.139433 1.37114 0|2.47205 0 0|0 0 0|0 0 0"},
    {"a message read back", "",
     R"(setmessage("m", 2.5); float x = 0; int k = getmessage("m", x); printf("%d %g", k, x);)", "1 2.5"},
    {"a message replaced", "",
     R"(setmessage("m", 1.0); setmessage("m", color(1, 2, 3)); color c = 0; float x = 7;
        printf("%d %g %d %g", getmessage("m", c), c, getmessage("m", x), x);)",
     "1 1 2 3 0 7"},
    {"a message of another type or none leaves the destination", "",
     R"(setmessage("m", 1); float x = 7; string t = "t"; printf("%d %g %d %d %s", getmessage("m", x), x,
        getmessage("none", x), getmessage("m", t), t);)",
     "0 7 0 0 t"},
    {"messages of arrays, strings and triples of other kinds", "",
     R"(float a[2] = {1, 2}; setmessage("a", a); setmessage("s", "text"); setmessage("p", point(1, 2, 3));
        float b[2]; float c[3]; string t; vector v;
        printf("%d %g %d %d %s %d %g", getmessage("a", b), b, getmessage("a", c), getmessage("s", t), t,
               getmessage("p", v), v);)",
     "1 1 2 0 1 text 1 1 2 3"},
    {"a closure message", "",
     R"(setmessage("c", 0.5 * emission()); closure color c = 0; int k = getmessage("c", c); printf("%d %s", k, c);)",
     "1 (0.5, 0.5, 0.5) * emission"},
    {"trace messages from the renderer", "",
     R"(float d = 0; int before = getmessage("trace", "hitdist", d); int hit = trace(P, N);
        printf("%d %d %g %d", before, hit, d, getmessage("trace", "hitdist", d) + getmessage("other", "hitdist", d));)",
     "0 1 2.5 1"},
    {"isconnected of a lone layer", "",
     R"(float x = 1; printf("%d %d %d", isconnected(x), isconnected(N), isconnected(1));)", "0 0 0"},
    {"texture3d", "",
     R"(color c = texture3d("v.vdb", point(1, 2, 3)); float f = texture3d("v.vdb", point(4, 5, 6)); float a = 0;
        color d = texture3d("v.vdb", point(1), "alpha", a); printf("%g|%g|%g %g", c, f, d, a);)",
     "1 2 3|4|1 1 1 0.5"},
    {"texture3d of a missing volume", "",
     R"(string e = "x"; color c = texture3d("missing.vdb", P, "errormessage", e);
        color m = texture3d("missing.vdb", P, "missingcolor", color(1, 0, 1)); printf("%g|%s|%g", c, e, m);)",
     "0 0 0|texture3d \"missing.vdb\" could not be looked up|1 0 1"},
    {"texture3d reports a missing volume", "", R"(color c = texture3d("missing.vdb", P); printf("%g", c);)",
     "[shader s line 3: texture3d \"missing.vdb\" could not be looked up]0 0 0"},
    // Dictionaries: XML.
    {"dict_find and dict_next over XML", kXml,
     R"(int n = dict_find(dict, "/kit/lens"); int m = dict_next(n); printf("%d %d %d", n > 0, m == n + 1, dict_next(m));)",
     "1 1 0"},
    {"dict_value of attributes and text", kXml,
     R"(int n = dict_find(dict, "/kit/lens"); string t; float f; color c; int i;
        int r = dict_value(n, "", t) + dict_value(n, "f", f) + dict_value(n, "at", c) + dict_value(dict_next(n), "f", i);
        string u; dict_value(dict_next(n), "", u); printf("%d %s %g %g %d %s", r, t, f, c, i, u);)",
     "4 wide 35 1 2 3 50 <normal>"},
    {"dict_value that does not read leaves the value", kXml,
     R"(int n = dict_find(dict, "/kit/lens"); float f = 7; int i = 8; color c = 9; float a[2] = {1, 2};
        printf("%d %d %d %d %d %g %d %g %g", dict_value(n, "", f), dict_value(n, "nosuch", i), dict_value(n, "f", c),
               dict_value(n, "at", a), dict_value(0, "f", f), f, i, c, a);)",
     "0 0 0 0 0 7 8 9 9 9 1 2"},
    {"XPath steps and predicates", kXml,
     R"(string f; int a = dict_find(dict, "//lens[@f='85']"); int b = dict_find(dict, "/kit/*[2]");
        int c = dict_find(dict, "/kit/lens[@kind]"); int d = dict_find(dict, "kit/box/lens");
        dict_value(a, "f", f); printf("%s ", f); dict_value(b, "f", f); printf("%s ", f); dict_value(c, "f", f);
        printf("%s ", f); dict_value(d, "f", f); printf("%s %d %d", f, dict_find(dict, "/kit/lens[@f='1']"),
        dict_find(dict, "/nosuch"));)",
     "85 50 50 85 0 0"},
    {"a query relative to a node", kXml,
     R"(int box = dict_find(dict, "/kit/box"); int l = dict_find(box, "lens"); string f; dict_value(l, "f", f);
        int self = dict_find(box, "."); string n; printf("%s %d %d", f, dict_find(box, "box"), self > 0);)",
     "85 0 1"},
    {"all matches of //", kXml,
     R"(int n = 0; for (int k = dict_find(dict, "//lens"); k > 0; k = dict_next(k)) n++; printf("%d", n);)", "3"},
    // Dictionaries: JSON.
    {"dict_value over JSON", kJson,
     R"(int c = dict_find(dict, "/cam"); float fov; string name; matrix m; float f; string t;
        int l = dict_find(dict, "cam/lens[2]");
        printf("%d%d%d%d%d %g %s %g %g %s", dict_value(c, "fov", fov), dict_value(c, "name", name),
               dict_value(c, "m", m), dict_value(l, "f", f), dict_value(l, "t", t), fov, name, m[1][1], f, t);)",
     "11111 45.5 main 1 50 a b"},
    {"JSON members are nodes, arrays one node each", kJson,
     R"(int n = 0; for (int k = dict_find(dict, "/cam/lens"); k > 0; k = dict_next(k)) n++;
        string s; dict_value(dict_find(dict, "/cam/name"), "", s); printf("%d %s", n, s);)",
     "2 main"},
    {"JSON escapes and numbers read whole",
     R"(#define dict "{\"a\": {\"s\": \"x\\u0041\\t\\\"y\", \"i\": \"12abc\", \"j\": -7, \"b\": true}}")",
     R"(int a = dict_find(dict, "/a"); string t; int i = 5; int j; string b;
        printf("%d%d%d%d [%s] %d %d %s", dict_value(a, "s", t), dict_value(a, "i", i), dict_value(a, "j", j),
               dict_value(a, "b", b), t, i, j, b);)",
     "1011 [xA\t\"y] 5 -7 true"},
    {"XML entities, CDATA and self-closed elements",
     R"(#define dict "<a q=\"&quot;x&amp;y&apos;\"><b><![CDATA[<raw> & ]]></b><c/></a>")",
     R"(string q, b, c; int n = dict_find(dict, "/a"); dict_value(n, "q", q); dict_value(dict_find(n, "b"), "", b);
        int k = dict_value(dict_find(n, "c"), "", c); printf("%s|%s|%d[%s]", q, b, k, c);)",
     "\"x&y'|<raw> &|1[]"},
    {"a dictionary that does not parse", "", R"(printf("%d", dict_find("<a><b></a>", "/a"));)",
     "[shader s line 3: dictionary could not be read: XML: closing tag </a> does not match (at byte 10)]-1"},
    {"a query outside the subset", kXml, R"(printf("%d", dict_find(dict, "/kit/lens[")); )",
     "[shader s line 3: unterminated predicate in query \"/kit/lens[\"]-1"},
    {"a node that is none", "", R"(printf("%d %d", dict_next(99), dict_find(99, "x")); )",
     "[shader s line 3: no dictionary node 99]0 -1"},
};

// "/kit/lens" matches the two lenses directly under kit, while "//lens" also finds the one inside
// box, making 3. dict_next walks the matches of the query a node came from and ends with 0, so
// loops test k > 0; a failed dict_find gives -1 and ends them too. A value has to be read whole:
// "12abc" is no int, "35" is no colour, and the three numbers of "at" do not fit float[2]. In
// those cases dict_value returns 0 and the variable stays as it was. Commas between numbers are
// accepted.
INSTANTIATE_TEST_SUITE_P(State, Corpus, ::testing::ValuesIn(kState),
                         [](const auto& info) { return testName(info.param.what); });

// One piece of code the compiler must refuse, with the reason it must give. Unlike Shader rows
// these are not run, since there is no object text to run.
struct Refused {
  // Becomes the test's name through testName(), under the same rule that rows must differ in more
  // than punctuation.
  const char* what;
  const char* body;
  // A fragment of the message, searched for anywhere after the position, so a row can quote just
  // the telling words.
  const char* says;
};

const Refused kRefused[] = {
    {"a constant index past an array's end", "float a[3];\n  float x = a[3];",
     "index 3 is out of range for 'float[3]'"},
    {"a negative constant index", "float a[3];\n  a[-1] = 2;", "index -1 is out of range"},
    {"a constant component past a colour's", "color c = 1;\n  float x = c[3];", "index 3 is out of range for 'color'"},
    {"a constant matrix index past its rows", "matrix m = 1;\n  m[4][0] = 1;", "index 4 is out of range for 'matrix'"},
    {"strlen of a number", "int n;\n  n = strlen(3);", "argument 1 of 'strlen' must be a string"},
    {"substr from a float", "string s;\n  s = substr(\"abc\", 1.5);", "argument 2 of 'substr' must be an int"},
    {"hash of a string and a float", "int h;\n  h = hash(\"a\", 1.0);", "wrong number of arguments to 'hash'"},
    {"hash of a matrix", "int h;\n  h = hash(matrix(1));", "'hash' does not take 'matrix'"},
    {"split into numbers", "float r[2];\n  int n = split(\"a b\", r);", "must be an array of strings"},
    {"regex results that are not ints", "float r[2];\n  int n = regex_search(\"a\", r, \"a\");",
     "must be an array of ints"},
    {"arraylength of a float", "float x;\n  int n = arraylength(x);", "'arraylength' takes an array"},
    {"transformc of a float", "color c;\n  c = transformc(\"hsv\", 0.5);", "'transformc' takes a color"},
    {"a format that is not a string", "float x;\n  printf(x);", "'printf' takes a format string"},
    {"format of a struct", "float x;\n  string s = format(\"%d\", N, R);", "'R' was not declared"},
    {"a library function with arguments of no form", "float x;\n  x = select(\"a\", \"b\", 1);",
     "no function 'select' takes these arguments"},
    {"a space constructor from a string", "color c;\n  c = color(\"hsv\", \"x\");", "bad argument to 'color'"},
    {"a spline of three knots", "float x;\n  x = spline(\"linear\", 0.5, 1, 2, 3);", "needs at least 4 knots"},
    {"a splineinverse of colours",
     "float x;\n  x = splineinverse(\"linear\", 0.5, color(0), color(0), color(1), color(1));",
     "bad knot for 'splineinverse'"},
    {"pnoise with a period of the wrong kind", "float x;\n  x = pnoise(1.5, vector(1));", "bad argument 2 to 'pnoise'"},
    {"pnoise with three arguments", "float x;\n  x = pnoise(1.5, 2, 3);", "wrong number of arguments to 'pnoise'"},
    {"an array into a shorter one", "float a[3];\n  float b[2]; b = a;", "cannot assign 'float[3]' to 'float[2]'"},
    {"a reserved word as a name", "float x;\n  int class = 1;", "'class' is a reserved word and cannot be a name"},
    {"a keyword as a name", "float x;\n  float emit = 1;", "'emit' is a reserved word"},
    {"exit with an argument", "int k;\n  exit(1);", "wrong number of arguments to 'exit'"},
    {"a component of a global that is read only as an output", "float x;\n  sincos(1, I[0], x);",
     "cannot write to the global 'I'"},
    {"a global that is read only as an output", "float x;\n  sincos(1, x, u);", "cannot write to the global 'u'"},
    {"a message of a struct", "float x;\n  S a = S(1); setmessage(\"a\", a);", "a message cannot be a struct"},
    {"getmessage into a constant", "float x;\n  int k = getmessage(\"a\", 1);",
     "this expression cannot be assigned to"},
    {"texture3d of a float position", "float x;\n  color c = texture3d(\"v\", 1.0);",
     "the position of 'texture3d' is a point"},
    {"bump by a string", "float x;\n  bump(\"x\");", "'bump' takes an amount or an offset"},
    {"dict_value into a struct", "float x;\n  S a; int k = dict_value(1, \"\", a);",
     "cannot assign to the struct 'a' as a whole here"},
    {"dict_next of a string", "float x;\n  int k = dict_next(\"a\");", "'dict_next' takes a node"},
    {"pointcloud_search into a scalar", "float x;\n  int k = pointcloud_search(\"c\", P, 1, 2, \"index\", x);",
     "the data of 'pointcloud_search' go to arrays"},
    {"pointcloud_search of strings", "float x;\n  string t[2]; int k = pointcloud_search(\"c\", P, 1, 2, \"s\", t);",
     "a point cloud holds numbers, not 'string[2]'"},
    {"pointcloud_get of float indices",
     "float x;\n  float i[2]; float d[2]; int k = pointcloud_get(\"c\", i, 2, \"a\", d);",
     "the indices of 'pointcloud_get' are an array of ints"},
    {"pointcloud_write of an unpaired attribute", "float x;\n  int k = pointcloud_write(\"c\", P, \"a\");",
     "come as \"name\", value pairs"},
    {"transformu of a colour", "float x;\n  x = transformu(\"mm\", color(1));", "'transformu' converts a float"},
    {"blackbody of a string", "float x;\n  color c = blackbody(\"hot\");", "'blackbody' takes a float"},
    {"a struct operator no function takes", "float x;\n  S a = S(1); S b = a + a;",
     "no operator '+' for 'struct S' and 'struct S'"},
    {"a unary operator of a struct", "float x;\n  S a = S(1); S b = -a;", "no operator '-' for 'struct S'"},
    {"a struct compound assignment", "float x;\n  S a = S(1); a *= 2;", "no operator '*' for 'struct S' and 'int'"},
    {"a {} list where nothing gives it a type", "float x;\n  printf(\"%g\", {1, 2});",
     "an initialiser list is not a value here"},
    {"a {} list for a float", "float x;\n  float y = {1, 2};", "an initialiser list needs an array"},
    {"a {} list passed to a float", "float x;\n  x = sqrt({4});", "an initialiser list is not a value here"},
    {"a {} list passed to a float formal", "float x;\n  x = f({4});",
     "argument 1 of 'f' is a 'float': an initialiser list goes only to a struct or an array input"},
    {"a {} list of two for a colour", "float x;\n  color c = {1, 2};",
     "a {} list for a 'color' holds 1 or 3 values, not 2"},
    {"a {} list of a {} list for a colour", "float x;\n  color c = {{1}, 2, 3};",
     "a {} list is not a value of a 'color'"},
    {"a {} list as an operand", "float x;\n  x = 1 + { };", "an initialiser list is not a value here"},
    {"a function declared again with the same arguments",
     "float g(float a) { return a; }\n  float g(float b) { return b; }",
     "function 'g' is declared again with the same arguments (first at line 4)"},
    {"a function parameter with a default", "float x;\n  float g(float a = 1) { return a; }",
     "function parameters take no default values"},
    {"an array whose length is a variable", "int n = 3;\n  float a[n];",
     "an array's length is a constant integer, not 'n'"},
};

// A fixture of its own because a gtest fixture has one parameter type, and Corpus already takes
// Shader.
class Refusals : public ::testing::TestWithParam<Refused> {};

// Compiles the wrapped body and looks at the handler's messages. A row fails if the code compiles,
// if there is more than one message, if the line is not 5, or if the reason is another one. The
// last point matters because a typing mistake in a row would also be refused, though for the wrong
// reason.
TEST_P(Refusals, AreCompileErrorsAtTheirLine) {
  const Refused& c = GetParam();
  osltest::RecordingHandler h;
  const std::string src =
      std::string("struct S { float a; };\nfloat f(float v) { return v; }\nsurface s() {\n  ") + c.body + "\n}\n";
  // Empty object text is how the helper shows a failed compile. The assembled source is printed if
  // the code was accepted after all.
  EXPECT_TRUE(osltest::compile(src, h, "/shaders/no.osl").empty()) << src;
  // One mistake must give one message, without others that follow from it. It is an ASSERT because
  // messages[0] is read next; with no message at all that read would be out of bounds.
  ASSERT_EQ(h.messages.size(), 1u) << h.all();
  // rfind with position 0 matches at the start or not at all. The file name is just the label
  // handed to compile(), whose source comes from memory.
  EXPECT_EQ(h.messages[0].second.rfind("/shaders/no.osl:5: error: ", 0), 0u) << h.messages[0].second;
  // Checked apart from the position, so a failure shows whether the line or the wording was off.
  EXPECT_NE(h.messages[0].second.find(c.says), std::string::npos) << h.messages[0].second;
}

// The prefix Language is also used for a Corpus table. The two do not clash, because gtest joins
// prefix and fixture: Language/Corpus and Language/Refusals.
INSTANTIATE_TEST_SUITE_P(Language, Refusals, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return testName(info.param.what); });

// The pattern is handed to the regular expression code when the shader runs, so a bad one cannot
// be a compile error. It has to become a message of the shader with its line, and the process has
// to go on. The second half does the same for a subject that is too long.
TEST(Corpus, ABadRegularExpressionIsAnErrorOfTheShaderNotACrash) {
  EXPECT_EQ(osltest::printed("surface s() {\n  printf(\"%d\", regex_search(\"a\", \"(\"));\n}\n")
                .rfind("[shader s line 2: bad regular expression \"(\"", 0),
            0u);
  const std::string longSubject =
      "surface s() {\n  string x = \"" + std::string(5000, 'a') + "\";\n  printf(\"%d\", regex_match(x, \"a*\"));\n}\n";
  // The 0 after the bracket shows that the refused match gave 0 and that the shader went on to its
  // printf.
  EXPECT_EQ(osltest::printed(longSubject), "[shader s line 3: regular expression or its subject too long]0");
}

// Three calls whose trouble shows only at run time: a basis name that is unknown, a knot count
// that is too low and one that is too high. The first two report an error and give 0; the third is
// cut down to the array and works.
TEST(Corpus, AnUnknownSplineBasisOrTooFewKnotsIsAnErrorOfTheShader) {
  // The basis is an ordinary string that a shader could compute, and it is looked up when the
  // spline runs. The four knots are enough, so the name is the only cause of the error.
  EXPECT_EQ(osltest::printed("surface s() {\n  printf(\"%g\", spline(\"wiggly\", 0.5, 0, 1, 2, 3));\n}\n"),
            "[shader s line 2: unknown spline basis \"wiggly\"]0");
  // The count passed, 3, is what is measured against the minimum of 4, not the five elements of
  // the array. Knots written out one by one are counted by the compiler instead, which is why a
  // spline of three such knots stands among the Refused rows.
  EXPECT_EQ(
      osltest::printed(
          "surface s() {\n  float k[5] = {1, 2, 3, 4, 5};\n  printf(\"%g\", spline(\"linear\", 0.5, 3, k));\n}\n"),
      "[shader s line 3: a spline needs at least 4 knots]0");
  // More knots asked for than the array holds: only the array's are read.
  EXPECT_EQ(
      osltest::printed(
          "surface s() {\n  float k[4] = {0, 0, 1, 1};\n  printf(\"%g\", spline(\"linear\", 0.5, 1000, k));\n}\n"),
      "0.5");
}

// Covers the ways a struct value can fail to fit: the number of fields, the type of a field, the
// struct itself, and the lengths of arrays of structs. These rows are apart from kRefused because
// they need two struct types and a source laid out differently.
TEST(Corpus, AStructBuiltOfTheWrongFieldsIsRefusedAtItsLine) {
  // A pair holds the line of shader code and a part of the message. P has two fields, so P(1) and
  // {1, 2, 3} are refused by count, while P(1, "x") has the right count and fails at the type of
  // the second field. ps has elements 0 and 1, so the constant index 2 is refused while compiling.
  const std::pair<const char*, const char*> cases[] = {
      {"  P p = P(1);", "struct 'P' has 2 fields, not 1"},
      {"  P p = {1, 2, 3};", "struct 'P' has 2 fields, not 3"},
      {"  P p = P(1, \"x\");", "cannot assign 'string' to 'float'"},
      {"  Q q = P(1, 2);", "expected a 'Q' here"},
      {"  P ps[2]; float x = ps[2].a;", "index 2 is out of range"},
      {"  P ps[2]; P qs[3]; qs = ps;", "cannot assign arrays of struct 'P' of other lengths"},
      // The language's assignments have no %=.
      {"  int x = 5; x %= 2;", "'%=' is not an assignment of the language; write 'x = x % y'"},
  };
  // As this is a plain TEST, the rows have no names of their own; streaming the line into the
  // first check is what tells which one was accepted. An ASSERT that fails here ends the loop, so
  // later rows are not tried.
  for (const auto& [line, says] : cases) {
    osltest::RecordingHandler h;
    const std::string src =
        std::string("struct P { float a; float b; };\nstruct Q { float c; };\nsurface s() {\n") + line + "\n}\n";
    // Refused code leaves no object text, the same sign the Refusals test goes by.
    EXPECT_TRUE(osltest::compile(src, h, "/shaders/st.osl").empty()) << line;
    // Must hold before messages[0] is read, and also shows that a wrong struct gives no further
    // errors from the variable it failed to set.
    ASSERT_EQ(h.messages.size(), 1u) << h.all();
    EXPECT_EQ(h.messages[0].second.rfind("/shaders/st.osl:4: error: ", 0), 0u) << h.messages[0].second;
    EXPECT_NE(h.messages[0].second.find(says), std::string::npos) << h.messages[0].second;
  }
}

// A space's name is looked up when the shader runs, so an unknown one is an error of the shader
// and not of the compiler.
TEST(Corpus, AnUnknownColourSpaceIsAnErrorOfTheShader) {
  // The numbers after the bracket show what the call gives in that case: the three components as
  // they were passed, 1 2 3, without a conversion. Code that builds on the colour therefore still
  // gets a defined value.
  EXPECT_EQ(osltest::printed("surface s() {\n  printf(\"%g\", color(\"nosuch\", 1, 2, 3));\n}\n"),
            "[shader s line 2: unknown color space \"nosuch\"]1 2 3");
}

// Takes the other way into a shader: the value comes from the caller as a parameter and not from
// the source. One float is given for three components and has to be spread over them, as the
// language itself does for color c = 0.25.
TEST(Corpus, AFloatGivenToAColourParameterFillsItsComponents) {
  osltest::Runner r;
  // build() takes the source and the parameter values by name. The default of c is 0, so a value
  // that was ignored would show as 0 0 0 in the output. The ASSERT stops the test before it runs a
  // group that could not be built.
  ASSERT_TRUE(r.build("surface s(color c = 0, output color o = 0) { o = c; }", {{"c", {0.25f}}})) << r.handler.all();
  r.run();
  // o is read back after the run. It is a copy of c, so it shows what the shader saw in the
  // parameter; a value put into the first component alone would give 0.25 0 0.
  EXPECT_EQ(r.floats("o"), (std::vector<float>{0.25f, 0.25f, 0.25f}));
}

}  // namespace
