// Shaders of the language subset, compiled, loaded and run: each construct
// gives the value the language defines.
#include "osltesting.h"

namespace {

// One complete shader source and the value of one of its outputs after a run.
struct Case {
  const char* what;
  // May hold functions, structs and macros ahead of the shader. Line breaks count, because a
  // directive ends at its line: the #ifdef row puts "syntax error here" in the branch that must be
  // skipped, so it builds only if the preprocessor drops that text.
  const char* source;
  // Only this output is checked, even if the shader writes others. The "vector functions" row also
  // sets c but reads r, which is 5 + 7 = 12.
  const char* output;
  // One number per component. Int outputs are compared as floats too, so a row with an int result
  // lists a plain number such as 13.
  std::vector<float> expected;
};

// Carries no state of its own; each test builds its own Runner, so no shader sees what another
// left behind.
class Constructs : public ::testing::TestWithParam<Case> {};

// The order is fixed: build the source, run it, then read the output by name. No footprint is set,
// as these rows check values and not differentials.
TEST_P(Constructs, GiveTheLanguagesValue) {
  const Case& c = GetParam();
  osltest::Runner r;
  // Stops the test if the source does not build and prints the handler's messages, which are the
  // only hint at which construct was refused.
  ASSERT_TRUE(r.build(c.source)) << r.handler.all();
  r.run();
  const auto got = r.floats(c.output);
  // Has to stop the test on a mismatch, because the loop below uses the size of got to index
  // c.expected.
  ASSERT_EQ(got.size(), c.expected.size()) << c.what;
  // Allows four units in the last place, enough for rounding in values such as 0.6f. An expected 0
  // has in effect to be met exactly, so a new row whose true result is 0 should not depend on
  // cancelling rounded terms.
  for (std::size_t i = 0; i < got.size(); i++) EXPECT_FLOAT_EQ(got[i], c.expected[i]) << c.what << " [" << i << "]";
}

// Many expected values follow by hand. 2 + 3 * 4 - 10 / 3 % 2 is 14 - (3 % 2) = 13. The break and
// continue loop adds 0 + 2 + 4 + 6 = 12. Index 7 in an array of two is clamped to 1 and reads 2.
// Other rows depend on fixed answers of the test's renderer: a texture gives 0.25 plus its first
// coordinate, so 0.5 reads as 0.75, its alpha is 0.5, and the space "camera" is shifted by (5, 6,
// 7), which takes the point (1, 0, 0) to (6, 6, 7).
const Case kCases[] = {
    {"int arithmetic, precedence", "surface s(output int r = 0) { r = 2 + 3 * 4 - 10 / 3 % 2; }", "r", {13}},
    {"int division by zero is 0", "surface s(output int r = 5) { int z = 0; r = 7 / z; }", "r", {0}},
    {"float arithmetic", "surface s(output float r = 0) { r = (1.5 + 2) * 2 / 4 - -1; }", "r", {2.75f}},
    {"int promoted to float", "surface s(output float r = 0) { int i = 3; r = i / 2.0; }", "r", {1.5f}},
    {"colour times float", "surface s(output color c = 0) { c = color(1, 2, 3) * 0.5; }", "c", {0.5f, 1, 1.5f}},
    {"colour componentwise",
     "surface s(output color c = 0) { c = color(1, 2, 3) * color(2, 0.5, -1); }",
     "c",
     {2, 1, -3}},
    {"point minus point is a vector",
     "surface s(output vector d = 0) { point a = point(1,2,3); d = a - point(1,1,1); }",
     "d",
     {0, 1, 2}},
    {"component read and write",
     "surface s(output color c = 0) { c = color(1,2,3); c[1] = c[0] + c[2]; c.b = 9; }",
     "c",
     {1, 4, 9}},
    {"comparison and logic", "surface s(output int r = 0) { r = (1 < 2) && !(3 <= 2) || 0; }", "r", {1}},
    {"&& short-circuits",
     "int bump(output int n) { n = n + 1; return 1; }\n"
     "surface s(output int n = 0) { int x = 0 && bump(n); int y = 1 || bump(n); }",
     "n",
     {0}},
    {"ternary", "surface s(output float r = 0) { float x = 0.3; r = x > 0.5 ? 1 : 2.5; }", "r", {2.5f}},
    {"if/else",
     "surface s(output int r = 0) { if (r == 0) r = 1; else r = 2; if (r == 2) r = 10; else { r = r + 5; } }",
     "r",
     {6}},
    {"for loop", "surface s(output int r = 0) { for (int i = 0; i < 5; i++) r += i; }", "r", {10}},
    {"for with break and continue",
     "surface s(output int r = 0) { for (int i = 0; i < 100; ++i) { if (i % 2) continue; if (i > 6) break; r += i; } }",
     "r",
     {12}},
    {"while loop", "surface s(output float r = 1) { while (r < 100) r *= 3; }", "r", {243}},
    {"do-while runs once", "surface s(output int r = 0) { do { r = r + 1; } while (r < 0); }", "r", {1}},
    {"nested loops",
     "surface s(output int r = 0) { for (int i = 0; i < 3; i++) for (int j = 0; j < 4; j++) r += 1; }",
     "r",
     {12}},
    {"user function with return",
     "float sq(float x) { return x * x; }\nsurface s(output float r = 0) { r = sq(3) + sq(0.5); }",
     "r",
     {9.25f}},
    {"output argument by reference",
     "void twice(output float x) { x = x * 2; }\nsurface s(output float r = 1.5) { twice(r); twice(r); }",
     "r",
     {6}},
    {"early return from a function",
     "int f(int x) { if (x > 2) return 1; return 2; }\nsurface s(output int r = 0) { r = f(5) * 10 + f(0); }",
     "r",
     {12}},
    {"function calling a function",
     "float a(float x) { return x + 1; }\nfloat b(float x) { return a(x) * 2; }\nsurface s(output float r = 0) { r = "
     "b(1); }",
     "r",
     {4}},
    {"struct fields",
     "struct P { float a; color c; };\nsurface s(output color r = 0) { P p; p.a = 2; p.c = color(1,2,3); r = p.c * "
     "p.a; }",
     "r",
     {2, 4, 6}},
    {"struct through a function",
     "struct P { float a; float b; };\nfloat sum(P p) { return p.a + p.b; }\nsurface s(output float r = 0) { P p; p.a "
     "= 1.25; p.b = 2; r = sum(p); }",
     "r",
     {3.25f}},
    {"struct assignment copies fields",
     "struct P { float a; int b; };\nsurface s(output float r = 0) { P p; p.a = 4; p.b = 2; P q = p; p.a = 0; r = q.a "
     "* q.b; }",
     "r",
     {8}},
    {"arrays",
     "surface s(output float r = 0) { float a[4] = {1, 2, 3, 4}; a[2] = 10; for (int i = 0; i < 4; i++) r += a[i]; }",
     "r",
     {17}},
    {"array out of range is clamped",
     "surface s(output float r = 0) { float a[2] = {1, 2}; int i = 7; r = a[i]; }",
     "r",
     {2}},
    {"array parameter", "surface s(float w[3] = {1, 2, 4}, output float r = 0) { r = w[0] + w[1] * w[2]; }", "r", {9}},
    {"math library",
     "surface s(output float r = 0) { r = pow(2, 3) + sqrt(16) + abs(-1) + floor(1.7) + fmod(7, 3) + max(1, 2) + "
     "clamp(5, 0, 1) + mix(0, 10, 0.25); }",
     "r",
     {8 + 4 + 1 + 1 + 1 + 2 + 1 + 2.5f}},
    {"trigonometry", "surface s(output float r = 0) { r = sin(0) + cos(0) + atan2(0, 1); }", "r", {1}},
    {"smoothstep and step",
     "surface s(output float r = 0) { r = smoothstep(0, 1, 0.5) + step(0.5, 0.4); }",
     "r",
     {0.5f}},
    {"vector functions",
     "surface s(output float r = 0, output vector c = 0) { vector a = vector(3, 0, 4); r = length(a) + dot(a, "
     "vector(1, 1, 1)); c = cross(vector(1,0,0), vector(0,1,0)); }",
     "r",
     {12}},
    {"cross product", "surface s(output vector c = 0) { c = cross(vector(1,0,0), vector(0,1,0)); }", "c", {0, 0, 1}},
    {"normalize", "surface s(output vector c = 0) { c = normalize(vector(0, 3, 4)); }", "c", {0, 0.6f, 0.8f}},
    {"matrix components and product",
     "surface s(output float r = 0) { matrix m = matrix(2); m[3][0] = 1; matrix n = m * m; r = n[0][0] + n[3][0] * 10; "
     "}",
     "r",
     {4 + 40}},
    {"transform by a matrix",
     "surface s(output point p = 0) { matrix m = matrix(1,0,0,0, 0,1,0,0, 0,0,1,0, 1,2,3,1); p = transform(m, "
     "point(1,1,1)); }",
     "p",
     {2, 3, 4}},
    {"globals N, I, u, v", "surface s(output color c = 0) { c = color(N[2], -I[2], u + v); }", "c", {1, 1, 1}},
    {"surfacearea", "surface s(output float a = 0) { a = surfacearea(); }", "a", {0.31830987f}},
    {"parameter default from code", "surface s(float x = u * 4, output float r = 0) { r = x; }", "r", {1}},
    {"preprocessor define",
     "#define TWO 2\n#ifdef TWO\nsurface s(output float r = 0) { r = TWO; }\n#else\nsyntax error here\n#endif\n",
     "r",
     {2}},
    {"function-like macros: parameters, nesting, commas in parentheses",
     "#define SQ(x) ((x) * (x))\n#define ADD(a, b) (a + b)\n#define TWICE(p) ADD(p, p)\n#define NONE() 7\n"
     "surface s(output color c = 0) { c = color(SQ(1 + 2), ADD(SQ(2), 1), ADD(max(1, 2), TWICE(1)) + NONE() - 7); }",
     "c",
     {9, 5, 4}},
    {"a macro name without a call stays a name",
     "#define F(x) (x + 1)\nsurface s(output float r = 0) { float F = 2; r = F(F); }",
     "r",
     {3}},
    {"macro arguments over lines, strings with commas and parentheses",
     "#define PICK(a, b) b\nsurface s(output float r = 0) { string t = PICK(\"a,(\", \"b)\"); r = PICK(1,\n 2.5); }",
     "r",
     {2.5f}},
    {"shader-level return exits", "surface s(output int r = 1) { if (r == 1) { r = 2; return; } r = 3; }", "r", {2}},
    {"texture through the services",
     "surface s(output color c = 0) { c = texture(\"a.png\", 0.5, 0.25); }",
     "c",
     {0.75f, 0.75f, 0.75f}},
    {"texture alpha keyword",
     "surface s(output float a = 0) { color c = texture(\"a.png\", 0, 0, \"alpha\", a); }",
     "a",
     {0.5f}},
    {"float texture", "surface s(output float f = 0) { f = texture(\"a.png\", 0.5, 0); }", "f", {0.75f}},
    {"missing texture gives missingcolor",
     "surface s(output color c = 0) { c = texture(\"missing.png\", 0, 0, \"missingcolor\", color(1, 0, 1)); }",
     "c",
     {1, 0, 1}},
    {"environment",
     "surface s(output color c = 0) { c = environment(\"sky\", vector(0.1, 0.2, 0.3)); }",
     "c",
     {0.1f, 0.2f, 0.3f}},
    {"trace", "surface s(output int hit = 0) { hit = trace(P, N, \"maxdist\", 3.0); }", "hit", {1}},
    {"named space transform",
     "surface s(output point p = 0) { p = transform(\"camera\", \"common\", point(0,0,0)); }",
     "p",
     {5, 6, 7}},
    {"point in a named space", "surface s(output point p = 0) { p = point(\"camera\", 1, 0, 0); }", "p", {6, 6, 7}},
    {"raytype", "surface s(output int r = 0) { r = raytype(\"camera\") * 10 + raytype(\"shadow\"); }", "r", {10}},
};

// Names each test after its row, so one construct can be picked with a filter. GoogleTest demands
// unique names made of letters, digits and underscores: "if/else" becomes "if_else", and a second
// row called "if else" would collide with it and stop the test program at start-up. Descriptions
// must therefore differ in more than punctuation.
INSTANTIATE_TEST_SUITE_P(Language, Constructs, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string n;
  // The cast is needed because isalnum is undefined for negative values, which a plain char can
  // hold for characters outside ASCII. Each replaced character gives one underscore, so "&&
  // short-circuits" starts with three.
  for (const char* p = info.param.what; *p; p++) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return n;
});

}  // namespace
