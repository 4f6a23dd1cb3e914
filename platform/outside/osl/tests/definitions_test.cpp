// The library's results at the edges the manual defines, one table per
// family, the values worked out by hand from its definitions.
#include "osltesting.h"

namespace {

using Case = osltest::PrintCase;

class Definitions : public ::testing::TestWithParam<Case> {};

TEST_P(Definitions, PrintTheManualsValues) {
  const std::string src = std::string("surface s() {\n") + GetParam().body + "\n}\n";
  EXPECT_EQ(osltest::printed(src), GetParam().prints) << src;
}

const auto name = osltest::printCaseName;

// Of no positive number every logarithm answers the most negative float,
// whatever its base; of a colour, each component alone.
const Case kLogs[] = {
    {"of zero and negatives in every base",
     R"(printf("%g %g %g %g %g", log(0), log2(-1), log10(0), log(0, 2), log(-3, 10));)",
     "-3.40282e+38 -3.40282e+38 -3.40282e+38 -3.40282e+38 -3.40282e+38"},
    {"in a base", R"(printf("%g %g %g", log(8, 2), log(1000, 10), log(1, 7));)", "3 3 0"},
    {"of a colour in a base", R"(printf("%g", log(color(0, 1, 4), 2));)", "-3.40282e+38 0 2"},
};
INSTANTIATE_TEST_SUITE_P(Logs, Definitions, ::testing::ValuesIn(kLogs), name);

// "0 for undefined operations": what has no real value, or divides by
// zero, answers 0, folded at compile time (constants) or worked out as the
// shader runs (z is 0 only at run time); each component of a triple alone;
// arc sines and cosines clamp their argument.
#define ZERO "float z = u * 0; int iz = int(z); "
const Case kUndefined[] = {
    {"pow of a negative base to a fraction",
     ZERO R"(printf("%g %g %g %g", pow(-1, 0.5), pow(-8, 1.0 / 3), pow(z - 8, 1.0 / 3), pow(-32, 0.2));)", "0 0 0 0"},
    {"pow of a negative base to a whole number", ZERO R"(printf("%g %g %g", pow(-2, 3), pow(z - 2, 2), pow(-2, -1));)",
     "-8 4 -0.5"},
    {"pow of zero", ZERO R"(printf("%g %g %g %g %g", pow(0, -1), pow(z, -0.5), pow(z, -2), pow(0, 0), pow(z, 2));)",
     "0 0 0 1 0"},
    {"pow of a colour by component", ZERO R"(printf("%g", pow(color(-8, 0, 4), -0.5));)", "0 0 0.5"},
    {"sqrt and inversesqrt of zero and below",
     ZERO R"(printf("%g|%g", sqrt(color(-1, 4, z)), inversesqrt(color(z - 1, 4, z)));)", "0 2 0|0 0.5 0"},
    {"acos and asin out of range", ZERO R"(printf("%g %g %g %g", acos(-2), asin(2), acos(z + 3), asin(z - 5));)",
     "3.14159 1.5708 0 -1.5708"},
    {"fmod and mod by zero",
     ZERO
     R"(printf("%g %g %g %d|%g", fmod(1, 0), mod(1.5, z), fmod(-2.5, z), mod(7, iz), fmod(color(1, 2, 3), color(1, z, 2)));)",
     "0 0 0 0|0 0 1"},
    {"ints divided by zero", ZERO R"(printf("%d %d %d %d %d", 7 / iz, -7 / iz, 7 % iz, iz / iz, 1 / 0);)", "0 0 0 0 0"},
    {"floats divided by zero", ZERO R"(printf("%g %g %g %g", 1.0 / z, -1.0 / z, z / z, 1.0 / 0);)", "0 0 0 0"},
    {"triples divided by zero by component",
     ZERO R"(printf("%g|%g|%g", color(1, 2, 3) / color(1, z, 2), point(1) / z, 2 / vector(z, 1, 2));)",
     "1 0 1.5|0 0 0|0 2 1"},
};
#undef ZERO
INSTANTIATE_TEST_SUITE_P(Undefined, Definitions, ::testing::ValuesIn(kUndefined), name);

// The hue spaces by either case; YIQ's inverse the exact one, so that a
// colour comes back to six places.
const Case kColourSpaces[] = {
    {"HSV in capitals", R"(printf("%.4f|%.4f", color("HSV", 0, 1, 1), transformc("HSV", color(0, 1, 0)));)",
     "1.0000 0.0000 0.0000|0.3333 1.0000 1.0000"},
    {"HSL in capitals", R"(printf("%.4f|%.4f", color("HSL", 2.0 / 3, 1, 0.5), transformc("rgb", "HSL", color(0.75)));)",
     "0.0000 0.0000 1.0000|0.0000 0.0000 0.7500"},
    {"YIQ of red", R"(printf("%.3f", transformc("YIQ", color(1, 0, 0)));)", "0.299 0.596 0.211"},
    {"YIQ there and back", R"(printf("%.6f", transformc("YIQ", "rgb", transformc("YIQ", color(0.2, 0.4, 0.6))));)",
     "0.200000 0.400000 0.600000"},
    {"YIQ of red back to red", R"(printf("%.5f", color("YIQ", 0.299, 0.596, 0.211));)", "1.00000 0.00000 0.00000"},
    {"xyY there and back", R"(printf("%.4f", transformc("xyY", "rgb", transformc("xyY", color(0.3, 0.2, 0.1))));)",
     "0.3000 0.2000 0.1000"},
    {"HSV and HSL between each other", R"(printf("%.4f", transformc("HSV", "HSL", color(0.5, 1, 1)));)",
     "0.5000 1.0000 0.5000"},
};
INSTANTIATE_TEST_SUITE_P(ColourSpaces, Definitions, ::testing::ValuesIn(kColourSpaces), name);

// What folds to a constant is one; what depends on the shading point, or
// on a local written again, is not.
const Case kIsConstant[] = {
    {"literals and what is built of them",
     R"(printf("%d %d %d %d", isconstant(1 + 2), isconstant(color(1, 2, 3)), isconstant(sin(0.5) * 2), isconstant(-4));)",
     "1 1 1 1"},
    {"a local set once from a constant",
     R"(float y = 2; color c = y * 3; printf("%d %d", isconstant(y), isconstant(c));)", "1 1"},
    {"globals and what they feed",
     R"(float x = u; printf("%d %d %d", isconstant(N), isconstant(x), isconstant(x + 1));)", "0 0 0"},
    {"a local written again",
     R"(float z = 3; z += 1; float w = 1; w = u; printf("%d %d", isconstant(z), isconstant(w));)", "0 0"},
    {"the length of an array whose elements vary",
     R"(float a[3]; a[0] = u; printf("%d %d", isconstant(arraylength(a)), isconstant(arraylength(a) * 2 + 1));)",
     "1 1"},
    {"a local an output argument writes", R"(float s = 0; float c = 0; sincos(u, s, c); printf("%d", isconstant(s));)",
     "0"},
};
// A local struct set where it is declared: each field as a local of its own,
// whether the struct was built by a list, a constructor or a copy.
const char* const kStructsForIsConstant = "struct A { float x; color c; };\nstruct B { A a; float k; };\n";
const Case kIsConstantOfLocalStructs[] = {
    {"from a list and a constructor",
     R"(A l = {1, color(2)}; A k = A(u, 3); printf("%d %d %d %d %d", isconstant(l.x), isconstant(l.c), isconstant(k.x), isconstant(k.c), isconstant(l.x + k.c[0]));)",
     "1 1 0 1 1"},
    {"nested, and copied",
     R"(B b = {{1, u}, 2}; B t = b; printf("%d %d %d %d %d", isconstant(b.a.x), isconstant(b.a.c), isconstant(b.k), isconstant(t.a.x), isconstant(t.a.c));)",
     "1 0 1 1 0"},
    {"a field written again, the others known",
     R"(A w = {1, 2}; w.x = u; B v = {{1, 2}, 3}; v.a.c[1] = 4; printf("%d %d %d %d", isconstant(w.x), isconstant(w.c), isconstant(v.a.c), isconstant(v.k));)",
     "0 1 0 1"},
    {"written whole, or by a component, or handed to an output",
     R"(A w = {1, 2}; w = A(u, 0); A z = {1, 2}; z.c.r = 5; A o = {1, 2}; sincos(u, o.x, o.x); printf("%d %d %d %d %d", isconstant(w.x), isconstant(w.c), isconstant(z.c), isconstant(z.x), isconstant(o.x));)",
     "0 0 0 1 0"},
    {"declared without a value", R"(A e; printf("%d", isconstant(e.x));)", "0"},
};
class IsConstantOfLocalStructs : public ::testing::TestWithParam<Case> {};
TEST_P(IsConstantOfLocalStructs, PrintTheManualsValues) {
  const std::string src = std::string(kStructsForIsConstant) + "surface s() {\n" + GetParam().body + "\n}\n";
  EXPECT_EQ(osltest::printed(src), GetParam().prints) << src;
}
INSTANTIATE_TEST_SUITE_P(Definitions, IsConstantOfLocalStructs, ::testing::ValuesIn(kIsConstantOfLocalStructs), name);
INSTANTIATE_TEST_SUITE_P(IsConstant, Definitions, ::testing::ValuesIn(kIsConstant), name);

// Of parameters, isconstant knows the group: a parameter is constant unless
// an earlier layer feeds it, or its default is computed as the shader
// runs and the instance gave it no value.
TEST(Definitions, IsConstantOfParametersKnowsTheGroup) {
  const std::string shader =
      "surface s(float a = 1, float b = u, float c = 2, output float o = 0) {\n"
      "  float k = a * 2 + 1;\n"
      "  printf(\"%d %d %d %d %d %d %d\", isconstant(a), isconstant(k), isconstant(sin(a) + c), isconstant(b), "
      "isconstant(a + u), isconstant(o), isconstant(c));\n"
      "}\n";
  {
    osltest::Runner r;
    ASSERT_TRUE(r.build(shader)) << r.handler.all();
    EXPECT_EQ(osltest::printedBy(r), "1 1 1 0 0 0 1");
  }
  {
    // An instance value stands in for b's computed default.
    osltest::Runner r;
    ASSERT_TRUE(r.build(shader, {{"b", {0.5f}}})) << r.handler.all();
    EXPECT_EQ(osltest::printedBy(r), "1 1 1 1 0 0 1");
  }
  {
    // An earlier layer feeds a: a and what is worked out from it vary.
    osltest::Group g;
    ASSERT_TRUE(g.make({{"up", "surface up(output float x = 0) { x = u; }"}, {"s", shader}}, {{"up", "x", "s", "a"}}))
        << g.handler.all();
    EXPECT_EQ(osltest::printedBy(g), "0 0 0 0 0 0 1");
  }
}

// A struct parameter's fields are parameters each: constant unless its
// default is computed and the instance gave the field no value; a local
// struct's field set from one is known to be as the parameter is.
TEST(Definitions, IsConstantOfStructParameterFieldsKnowsEachField) {
  const std::string shader =
      "struct A { float x; float y; color c; };\nstruct B { A a; };\nsurface s(A a = {u * 4, 7, 1}, B b = {{1, 2, "
      "3}}) {\n  A l = {a.x, 2, 3};\n  printf(\"%d %d %d %d %d %d %d\", isconstant(a.x), isconstant(a.y), "
      "isconstant(a.y * 2 + a.c[1]), isconstant(b.a.x), isconstant(l.x), isconstant(a.x + a.y), isconstant(l.y));\n}\n";
  {
    osltest::Runner r;
    ASSERT_TRUE(r.build(shader)) << r.handler.all();
    EXPECT_EQ(osltest::printedBy(r), "0 1 1 1 0 0 1");
  }
  {
    osltest::Runner r;
    ASSERT_TRUE(r.build(shader, {{"a.x", {2}}})) << r.handler.all();
    EXPECT_EQ(osltest::printedBy(r), "1 1 1 1 1 1 1");
  }
}

// smoothstep of every triple, a float standing for all three components;
// smooth_linearstep linear inside its ramps, the ramps parabolas meeting
// the line at edge + eps with its value and slope.
const Case kSteps[] = {
    {"smoothstep of colours", R"(printf("%g", smoothstep(color(0), color(1), color(0, 0.5, 1)));)", "0 0.5 1"},
    {"smoothstep of a point against float edges", R"(printf("%g", smoothstep(0, 1, point(0.25, 0.5, 2)));)",
     "0.15625 0.5 1"},
    {"smoothstep of vectors against a float", R"(printf("%g", smoothstep(vector(0, 1, 2), vector(1, 2, 3), 1.5));)",
     "1 0.5 0"},
    {"smoothstep of normals", R"(normal a = smoothstep(normal(0), normal(2), normal(1, -1, 3)); printf("%g", a);)",
     "0.5 0 1"},
    {"smooth_linearstep across its domain",
     R"(printf("%g %g %g %g %g %g %g", smooth_linearstep(0, 1, -0.2, 0.1), smooth_linearstep(0, 1, -0.1, 0.1), smooth_linearstep(0, 1, 0, 0.1), smooth_linearstep(0, 1, 0.1, 0.1), smooth_linearstep(0, 1, 0.5, 0.1), smooth_linearstep(0, 1, 1, 0.1), smooth_linearstep(0, 1, 1.2, 0.1));)",
     "0 0 0.025 0.1 0.5 0.975 1"},
    {"smooth_linearstep without a ramp is linearstep",
     R"(printf("%g %g %g", smooth_linearstep(0, 2, 0.5, 0), smooth_linearstep(0, 2, -1, 0), smooth_linearstep(0, 2, 3, 0));)",
     "0.25 0 1"},
    {"smooth_linearstep of scaled edges", R"(printf("%g", smooth_linearstep(10, 20, 10, 1));)", "0.025"},
    {"smooth_linearstep of equal edges is a step",
     R"(printf("%g %g", smooth_linearstep(1, 1, 0.5, 0.1), smooth_linearstep(1, 1, 1.5, 0.1));)", "0 1"},
    {"smooth_linearstep of colours", R"(printf("%g", smooth_linearstep(color(0), color(1), color(0.5, 0, 2), 0.1));)",
     "0.5 0.025 1"},
};
INSTANTIATE_TEST_SUITE_P(Steps, Definitions, ::testing::ValuesIn(kSteps), name);

// getattribute: the shading system's own names, then the renderer's answer
// of a whole array or of one element (its index in range, the type the
// element's), nothing written where there is no answer.
const Case kAttributes[] = {
    {"the camera's resolution whole",
     R"(int r[2] = {0, 0}; int ok = getattribute("camera:resolution", r); printf("%d %d %d", ok, r[0], r[1]);)",
     "1 640 480"},
    {"the camera's resolution by element",
     R"(int x = 0; int y = 0; int ok = getattribute("camera:resolution", 0, x) + getattribute("camera:resolution", 1, y); printf("%d %d %d", ok, x, y);)",
     "2 640 480"},
    {"an element out of range or of another type",
     R"(int z = 7; float f = 9; int ok = getattribute("camera:resolution", 2, z) + getattribute("camera:resolution", -1, z) + getattribute("camera:resolution", 0, f); printf("%d %d %g", ok, z, f);)",
     "0 7 9"},
    {"the whole resolution into a wrong type",
     R"(float r[2] = {1, 2}; int ok = getattribute("camera:resolution", r); printf("%d %g", ok, r);)", "0 1 2"},
    {"the shading system's own names",
     R"(string s = ""; string l = ""; string g = ""; int v = 0; int ok = getattribute("shader:shadername", s) + getattribute("shader:layername", l) + getattribute("shader:groupname", g) + getattribute("osl:version", v); printf("%d %s %s %s %d", ok, s, l, g, v);)",
     "4 s layer g 11200"},
    {"gettextureinfo at coordinates: a plain file is the same everywhere",
     R"(int r[2] = {0, 0}; int e = 0; int ok = gettextureinfo("a.png", 0.3, 0.7, "resolution", r) + gettextureinfo("b.png", u, v, "exists", e); printf("%d %d %d %d", ok, r[0], r[1], e);)",
     "2 64 32 1"},
    {"the shading system's names into wrong types",
     R"(float s = 1; string v = "x"; int ok = getattribute("shader:shadername", s) + getattribute("osl:version", v); printf("%d %g %s", ok, s, v);)",
     "0 1 x"},
};
INSTANTIATE_TEST_SUITE_P(Attributes, Definitions, ::testing::ValuesIn(kAttributes), name);

}  // namespace
