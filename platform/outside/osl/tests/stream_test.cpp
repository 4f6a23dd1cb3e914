// The instruction stream executions run: its specialised instructions give
// exactly the bits the general code gives (a shader that reads
// differentials runs the general code for every op), its jumps leave the
// blocks the language says, and object text whose blocks cross is refused.
#include "osltesting.h"

#include <cmath>
#include <limits>

namespace {

// Every operation the stream specialises, over the globals, with results
// in three output arrays; DERIVS adds a read of a differential, which
// sends every op through the general code.
std::string operations(bool derivs) {
  // Results go to fixed slots: f[46] to f[63], c[32] to c[39] and k[26] to k[31] are free for new
  // operations. Moving an existing result breaks the tests that look it up by index, and resizing
  // an array breaks their size checks.
  return std::string("shader s(output float f[64] = {0}, output color c[40] = {0}, output int k[32] = {0}) {\n") +
         (derivs ? "  float unused = Dx(u);\n" : "") + R"(
  float x = u, y = v;
  point p = P; normal q = N; vector w = I;
  int i = (int)x, j = (int)y;
  f[0] = x + y; f[1] = x - y; f[2] = x * y; f[3] = x / y; f[4] = x % y; f[5] = -x;
  f[6] = floor(x); f[7] = abs(x); f[8] = sqrt(x); f[9] = sin(x); f[10] = mod(x, y); f[11] = min(x, y);
  f[12] = max(x, y); f[13] = pow(x, y); f[14] = atan2(x, y); f[15] = step(x, y); f[16] = fmod(x, y);
  f[17] = mix(x, y, 0.3); f[18] = clamp(x, y, 2); f[19] = smoothstep(0, 1, x); f[20] = smoothstep(x, y, 0.5);
  f[21] = dot(p, q); f[22] = length(p); f[23] = distance(p, q); f[24] = luminance(color(p));
  f[25] = p[1]; f[26] = i; f[27] = x + i; f[28] = ceil(y); f[29] = exp(x); f[30] = log(y);
  float a[3] = {x, y, 1}; f[31] = a[1];
  float s = x * 2 + y; f[32] = s;
  f[33] = sqrt(2.0) * 3 + 1;  // constants alone
  float t = 0; for (int n = 0; n < 5; n++) { if (n == 1) continue; if (t > 100) break; t += x * n; } f[34] = t;
  float a1, a2; a1 = a2 = x + y; f[40] = a1; f[41] = a2; f[42] = (f[43] = x * y) + 1;
  color sel = x > y ? p : q; c[31] = sel; float m2 = x < 0 ? -x : x * 2; f[44] = m2;
  float m3 = 0; if (x > 1) m3 = x; else m3 = y; f[45] = m3;
  f[35] = x > y ? x : y; f[36] = floor(-x); f[37] = trunc(x); f[38] = round(y); f[39] = sign(y);
  c[0] = p + q; c[1] = p - q; c[2] = p * q; c[3] = p / q; c[4] = p + x; c[5] = p - x; c[6] = p * x;
  c[7] = p / x; c[8] = x + p; c[9] = x - p; c[10] = x * p; c[11] = x / p; c[12] = -p;
  c[13] = floor(p); c[14] = sin(p); c[15] = exp(p); c[16] = mod(p, q); c[17] = pow(p, x); c[18] = min(p, q);
  c[19] = mix(p, q, x); c[20] = mix(p, q, w); c[21] = clamp(p, q, w); c[22] = normalize(p);
  c[23] = cross(p, q); c[24] = color(x, y, 1); c[25] = x; c[26] = i;
  color e = p; e[2] = x; e[0] = j; c[27] = e; c[28] = max(p, w); c[29] = abs(w); c[30] = step(p, q);
  k[0] = i + j; k[1] = i - j; k[2] = i * j; k[3] = -i; k[4] = i < j; k[5] = i <= j; k[6] = i > j;
  k[7] = i >= j; k[8] = i == j; k[9] = i != j; k[10] = x < y; k[11] = x <= y; k[12] = x > y; k[13] = x >= y;
  k[14] = x == y; k[15] = x != y; k[16] = x < 1; k[17] = 2 > x; k[18] = x == 1; k[19] = 1 != x;
  k[20] = p == q; k[21] = p != q; k[22] = (int)y; k[23] = 3 <= x; k[24] = x >= 0; k[25] = i / (j + 1);
}
)";
}

// The raw 32-bit words of the three output arrays. Comparing words rather than floats tells -0
// from 0 and lets a NaN equal an identical NaN, neither of which == on floats would do.
struct Bits {
  std::vector<unsigned> f, c, k;
};

// Copies the outputs out of the runner's context after a run, finding each array by its name in
// the shader.
Bits resultsOf(osltest::Runner& r) {
  Bits b;
  for (auto [name, out] : {std::pair{"f", &b.f}, {"c", &b.c}, {"k", &b.k}}) {
    OSL::TypeDesc t;
    const void* p = r.ss->get_symbol(*r.ctx, OSL::ustring(name), t);
    // An output that is not found leaves its vector empty, which the caller's size check then
    // reports.
    if (!p) continue;
    // An array's elements times the floats in each: color c[40] gives 40 * 3 = 120 words, float
    // f[64] gives 64. Ints and floats are both 4 bytes, so one copy serves all three arrays.
    out->resize(static_cast<std::size_t>(t.numelements()) * t.aggregate);
    std::memcpy(out->data(), p, out->size() * 4);
  }
  return b;
}

TEST(Stream, SpecialisedInstructionsGiveTheGeneralCodesBits) {
  osltest::Runner fast, general;
  ASSERT_TRUE(fast.build(operations(false))) << fast.handler.all();
  ASSERT_TRUE(general.build(operations(true))) << general.handler.all();
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // The 13 values are paired with each other, 169 runs for each shader. They bring in both zeros,
  // NaN, both infinities, a product that underflows (1e-30 squared) and 16777217, which a float
  // can only hold as 16777216.
  const float values[] = {0.25f, -0.0f, 0.0f, -1.5f, 3.0f, 1e-30f, -7.25f, nan, inf, -inf, 16777217.0f, 2.5f, 0.999f};
  for (float x : values)
    for (float y : values) {
      for (osltest::Runner* r : {&fast, &general}) {
        r->sg.u = x;
        r->sg.v = y;
        // The third component is derived, so equal inputs give 0 there and two infinities of the
        // same sign give NaN, which puts special values inside the triples too.
        r->sg.P = {x, y, x - y};
        r->sg.N = {y, 0.5f, 2.0f};
        r->sg.I = {0.5f, x, -y};
        r->run();
      }
      const Bits a = resultsOf(fast), b = resultsOf(general);
      // The sizes are checked first because the loops below run to the size of a: with an empty
      // vector they would compare nothing and still pass.
      ASSERT_EQ(a.f.size(), 64u);
      ASSERT_EQ(a.c.size(), 120u);
      ASSERT_EQ(a.k.size(), 32u);
      for (std::size_t i = 0; i < a.f.size(); i++) ASSERT_EQ(a.f[i], b.f[i]) << "f[" << i << "] at " << x << ", " << y;
      // The flat index is turned back into colour and component for the message: word 94 is
      // c[31][1].
      for (std::size_t i = 0; i < a.c.size(); i++)
        ASSERT_EQ(a.c[i], b.c[i]) << "c[" << i / 3 << "][" << i % 3 << "] at " << x << ", " << y;
      for (std::size_t i = 0; i < a.k.size(); i++) ASSERT_EQ(a.k[i], b.k[i]) << "k[" << i << "] at " << x << ", " << y;
    }
}

// A few of the same results against values worked out by hand, so that a
// fault both paths share shows too.
TEST(Stream, SpecialisedInstructionsGiveTheLanguagesValues) {
  osltest::Runner r;
  ASSERT_TRUE(r.build(operations(false))) << r.handler.all();
  // With these inputs i is -7 and j is 2. P and N are again built from u and v as in the test
  // above, but the expected values depend on these exact numbers, so changing one means working
  // them all out again.
  r.sg.u = -7.25f;
  r.sg.v = 2.0f;
  r.sg.P = {-7.25f, 2.0f, -9.25f};
  r.sg.N = {2.0f, 0.5f, 2.0f};
  r.sg.I = {0.5f, -7.25f, -2.0f};
  r.run();
  const auto f = r.floats("f"), c = r.floats("c"), k = r.floats("k");
  ASSERT_EQ(f.size(), 64u);
  EXPECT_EQ(f[0], -5.25f);
  EXPECT_EQ(f[3], -3.625f);
  // -7.25 - 2 * floor(-3.625) = -7.25 + 8 = 0.75, while fmod truncates the quotient to -3 and
  // gives -7.25 + 6 = -1.25.
  EXPECT_EQ(f[4], 0.75f);    // % is mod: the divisor's sign
  EXPECT_EQ(f[16], -1.25f);  // fmod keeps the dividend's
  EXPECT_EQ(f[6], -8.0f);
  EXPECT_EQ(f[10], 0.75f);  // mod takes the divisor's
  // The comparison is exact, so the expected value is computed in float with this form of the
  // blend; x + (y - x) * 0.3 could round to other bits.
  EXPECT_EQ(f[17], -7.25f * (1.0f - 0.3f) + 2.0f * 0.3f);
  EXPECT_EQ(f[18], 2.0f);
  EXPECT_EQ(f[21], -14.5f + 1.0f - 18.5f);
  EXPECT_EQ(f[25], 2.0f);
  // The cast to int drops the fraction towards zero, giving -7 where floor gives -8 in f[6].
  EXPECT_EQ(f[26], -7.0f);
  EXPECT_EQ(f[31], 2.0f);
  EXPECT_EQ(f[32], -12.5f);
  EXPECT_EQ(f[33], std::sqrt(2.0f) * 3 + 1);
  // The loop skips n == 1 by continue, so 2, 3 and 4 contribute: -14.5 - 21.75 - 29 = -65.25. The
  // sum stays below 100, so the break is not taken with this input.
  EXPECT_EQ(f[34], 0.0f + -7.25f * 2 + -7.25f * 3 + -7.25f * 4);
  EXPECT_EQ(f[35], 2.0f);
  EXPECT_EQ(f[36], 7.0f);
  ASSERT_EQ(c.size(), 120u);
  // Colours lie flat, three floats each, so c[n] component m is at n * 3 + m. Here it is 2.0 /
  // 0.5.
  EXPECT_EQ(c[3 * 3 + 1], 4.0f);                          // p / q
  EXPECT_EQ(c[11 * 3 + 1], -3.625f);                      // x / p
  EXPECT_EQ(c[16 * 3], 0.75f);                            // mod(p, q)
  EXPECT_EQ(c[23 * 3 + 2], -7.25f * 0.5f - 2.0f * 2.0f);  // cross
  EXPECT_EQ(c[26 * 3 + 2], -7.0f);
  // The colour e starts as p, then has components 2 and 0 overwritten; component 1 must still hold
  // p's 2.0.
  EXPECT_EQ(c[27 * 3 + 0], 2.0f);  // e[0] = j
  EXPECT_EQ(c[27 * 3 + 1], 2.0f);
  EXPECT_EQ(c[27 * 3 + 2], -7.25f);
  ASSERT_EQ(k.size(), 32u);
  // In the order of k[0] to k[25]; the slots after that are not written by the shader. The last
  // one, -7 / 3, is -2 because int division truncates towards zero.
  const float want[] = {-5, -9, -14, 7, 1, 1, 0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1, 0, 1, 0, 1, 2, 0, 0, -2};
  for (std::size_t i = 0; i < std::size(want); i++) EXPECT_EQ(k[i], want[i]) << "k[" << i << "]";
}

// floor without the library call: the library's bits for every kind of
// float, -0 and the integers past 2^23 included.
TEST(Stream, FloorGivesTheLibrarysBits) {
  osltest::Runner r;
  ASSERT_TRUE(
      r.build("shader s(output float f[2] = {0}, output color c = 0) { f[0] = floor(u); f[1] = mod(u, v);"
              " c = floor(P); }"))
      << r.handler.all();
  const float inf = std::numeric_limits<float>::infinity();
  // The edges of a floor done by hand: 8388607.5 is the largest float with a fraction, 0.99999994
  // the largest below 1, and 2147483648 and -2147483904 lie just outside the range of a 32-bit
  // int. The subnormal -1e-40 must still give -1.
  const float values[] = {-0.0f,       0.0f,         0.5f,          -0.5f,         1.0f,       -1.0f,
                          1.5f,        -1.5f,        8388607.5f,    -8388607.5f,   8388608.0f, -8388609.0f,
                          1e20f,       -1e20f,       1e-40f,        -1e-40f,       inf,        -inf,
                          0.99999994f, -0.99999994f, 2147483648.0f, -2147483904.0f};
  for (float x : values) {
    r.sg.u = x;
    r.sg.v = 2.0f;
    // Both signs of x and its half go through the three-component floor in one run.
    r.sg.P = {x, -x, x * 0.5f};
    r.run();
    const auto f = r.floats("f"), c = r.floats("c");
    // For x = -1.5 the mod is -1.5 - 2 * floor(-0.75) = -1.5 + 2 = 0.5.
    const float wantFloor = std::floor(x), wantMod = x - 2.0f * std::floor(x / 2.0f);
    // The bytes are compared because floor(-0.0) must be -0.0, and == would accept 0.0 as well.
    EXPECT_EQ(std::memcmp(&f[0], &wantFloor, 4), 0) << x << " gave " << f[0];
    // For an infinite x the formula is infinity minus infinity, a NaN whose sign and payload are
    // not fixed, so there are no bits to compare.
    if (std::isfinite(x)) {
      EXPECT_EQ(std::memcmp(&f[1], &wantMod, 4), 0) << x << " gave " << f[1];
    }
    const float wantC[3] = {std::floor(x), std::floor(-x), std::floor(x * 0.5f)};
    EXPECT_EQ(std::memcmp(c.data(), wantC, 12), 0) << x;
  }
  r.sg.u = std::numeric_limits<float>::quiet_NaN();
  r.run();
  // NaN is kept out of the table for the same reason: it can only be asked whether the result is a
  // NaN.
  EXPECT_TRUE(std::isnan(r.floats("f")[0]));
}

// One case of control flow: functions go before the shader, body becomes the whole of its main
// code, and expected is the exact text it must print. what only labels a failure.
struct Flow {
  const char* what;
  const char* functions;
  const char* body;
  const char* expected;
};

class Jumps : public ::testing::TestWithParam<Flow> {};

TEST_P(Jumps, LeaveTheBlocksTheLanguageSays) {
  const Flow& c = GetParam();
  const std::string source = std::string(c.functions) + "\nshader s() {\n" + c.body + "\n}\n";
  EXPECT_EQ(osltest::printed(source), c.expected) << c.what;
}

// Each case prints counters that show which path ran. For the nested ifs, i = 0 adds 1, i = 1 adds
// nothing, i = 2 adds 10 and i = 3 adds 100, so 111 means each branch was taken once. For
// first(10) the loop returns at i = 4, as 4 * 4 >= 10; for first(1000) it runs out at 81 and
// reaches the -1.
const Flow kFlows[] = {
    {"continue in a do-while goes to the condition", "",
     R"(int i = 0, n = 0; do { i++; if (i < 3) continue; n++; } while (i < 5); printf("%d %d", i, n);)", "5 3"},
    {"break in a do-while", "", R"(int i = 0; do { i++; if (i == 2) break; } while (1); printf("%d", i);)", "2"},
    {"a do-while body runs before its condition", "", R"(int i = 7; do { printf("b"); } while (i < 0); printf("e");)",
     "be"},
    {"continue in a while skips to the condition", "",
     R"(int i = 0, s = 0; while (i < 6) { i++; if (i % 3) continue; s += i; } printf("%d", s);)", "9"},
    {"a while whose condition is false runs nothing", "", R"(while (0) printf("x"); printf("e");)", "e"},
    {"break leaves the inner of nested do-whiles", "",
     R"(int o = 0, n = 0; do { int i = 0; do { i++; n++; if (i == 2) break; } while (1); o++; } while (o < 3);
        printf("%d %d", o, n);)",
     "3 6"},
    {"return leaves a function from inside its loop",
     "int first(int k) { for (int i = 0; i < 10; i++) { if (i * i >= k) return i; } return -1; }",
     R"(printf("%d %d", first(10), first(1000));)", "4 -1"},
    {"break in a function's loop leaves the loop, not the function",
     "int count() { int n = 0; while (1) { n++; if (n == 3) break; } return n * 10; }", R"(printf("%d", count());)",
     "30"},
    {"a loop around a call: the callee's return does not leave the loop",
     "int twice(int x) { if (x > 2) return 0; return 2 * x; }",
     R"(int s = 0; for (int i = 0; i < 5; i++) s += twice(i); printf("%d", s);)", "6"},
    {"exit inside a loop inside a function ends everything",
     "void stop(int k) { for (int i = 0; i < 9; i++) if (i == k) exit(); }", R"(printf("a"); stop(2); printf("b");)",
     "a"},
    {"nested ifs close together", "",
     R"(int n = 0; for (int i = 0; i < 4; i++) { if (i > 0) { if (i > 1) { if (i > 2) n += 100; else n += 10; } } else n += 1; }
        printf("%d", n);)",
     "111"},
    {"a for loop without a condition", "", R"(int i = 0; for (;;) { if (++i == 4) break; } printf("%d", i);)", "4"},
};

// Each entry of the table becomes a test of its own, numbered by position, so inserting one in the
// middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Stream, Jumps, ::testing::ValuesIn(kFlows));

TEST(Stream, ComputedDefaultsRunOnlyWhenNotGivenAndExitStopsTheShader) {
  // A default computed by code runs before the body; one given a value does
  // not run; exit() in a default's code ends the execution there.
  osltest::Runner r;
  ASSERT_TRUE(
      r.build("float twice(float x) { for (int i = 0; i < 1; i++) { if (x > 0) return x * 2; } return 0; }\n"
              "shader s(float a = twice(u), float b = v * 3, output float r = 0) { r = a + b; }",
              {{"b", {1.0f}}}))
      << r.handler.all();
  r.run();
  // Nothing here sets u; the expectation takes the runner's starting value as 0.25. Then twice(u)
  // returns 0.5 from inside its loop, and b is the given 1, not v * 3, so r is 1.5.
  EXPECT_EQ(r.floats("r")[0], 0.25f * 2 + 1.0f);
  osltest::Runner e;
  ASSERT_TRUE(
      e.build("float stop() { exit(); return 1; }\n"
              "shader s(float a = stop(), output float r = 5) { r = 7; }"))
      << e.handler.all();
  e.run();
  // r keeps its own default: neither the return after exit() nor the assignment of 7 in the body
  // may run.
  EXPECT_EQ(e.floats("r")[0], 5.0f);
}

TEST(Stream, EndlessLoopsOfEveryKindStopAtTheBudget) {
  // The endless part is in turn a do-while that continues, a for without a condition, a while
  // around a finite inner loop, and a loop inside a called function.
  const char* const bodies[] = {
      "do { n = n + 1; continue; } while (1);",
      "for (int i = 0; ; i++) { if (i % 2) continue; n = n + 1; }",
      "while (1) { for (int j = 0; j < 3; j++) n = n + 1; }",
      "spin(n);",
  };
  for (const char* body : bodies) {
    osltest::Runner r;
    // spin clears n after its loop, so if the budget ended only the loop and let the function go
    // on, n would be 0 and the check on n below would fail.
    ASSERT_TRUE(r.build(std::string("void spin(output int n) { while (n >= 0) n = n + 1; n = 0; }\n") +
                        "surface s(output int n = 0) { " + body + " }"))
        << r.handler.all();
    r.run();
    EXPECT_NE(r.handler.all().find("too many operations"), std::string::npos) << body;
    // What was written before the stop must remain readable, and enough of it to show that the
    // loop really ran for a while.
    EXPECT_GT(r.floats("n")[0], 1000.0f) << body;
  }
}

TEST(Stream, ObjectTextWhoseBlocksCrossIsRefused) {
  osltest::RecordingHandler h;
  const std::string good =
      osltest::compile("shader s(output float r = 0) { if (u > 0) { if (v > 0) r = 1; } r = r + 1; }", h);
  ASSERT_FALSE(good.empty()) << h.all();
  // The inner if's blocks run past the end of the outer one's.
  std::string bad = good;
  // If no if is found, first is npos, first + 1 wraps to 0 and the second search fails too, so
  // checking second covers both.
  const std::size_t first = bad.find("\tif\t"), second = bad.find("\tif\t", first + 1);
  ASSERT_NE(second, std::string::npos);
  const std::size_t line = bad.find('%', second);
  std::string inner = bad.substr(second, line - second);
  const std::size_t space = inner.rfind(' ');
  ASSERT_NE(space, std::string::npos);
  // The number after the last space before the % is raised by one, a 7 becoming 8. stoi ignores
  // what follows the digits, so the tab in front of the % has to be put back.
  inner = inner.substr(0, space + 1) + std::to_string(std::stoi(inner.substr(space + 1)) + 1) + "\t";
  bad.replace(second, line - second, inner);
  // The unaltered text takes the same path and must load, which shows that a refusal comes from
  // the changed number alone.
  for (const auto& [text, loads] : {std::pair{good, true}, {bad, false}}) {
    osltest::Runner r;
    // Even the altered text is accepted here; the refusal is expected only when Shader() asks for
    // it below.
    ASSERT_TRUE(r.ss->LoadMemoryCompiledShader("x", text));
    r.ss->ShaderGroupBegin("g");
    EXPECT_EQ(r.ss->Shader("surface", "x", "layer"), loads) << text;
    r.ss->ShaderGroupEnd();
    if (!loads) {
      EXPECT_NE(r.handler.all().find("cross"), std::string::npos) << r.handler.all();
    }
  }
}

}  // namespace

namespace {

// The budget counts the ops that run: a long loop whose body skips most of
// its code is not stopped, and one that runs that code is.
TEST(Stream, TheBudgetCountsTheOpsThatRun) {
  std::string heavy;
  // Where the branch is taken, 100000 turns of 300 statements make 30 million multiply-and-add
  // statements; where it is not, each turn costs only the loop, the count and the test.
  for (int i = 0; i < 300; i++) heavy += "s = s * 1.0001 + 1; ";
  // i counts up from 0, so the first condition never holds and the second holds on every turn,
  // while the shader's code is otherwise the same.
  for (const auto& [limit, stopped] : {std::pair{"i < 0", false}, {"i >= 0", true}}) {
    osltest::Runner r;
    ASSERT_TRUE(r.build(std::string("surface l(output int n = 0, output float s = 0) {"
                                    " for (int i = 0; i < 100000; i++) { n++; if (") +
                        limit + ") { " + heavy + "} } }"))
        << r.handler.all();
    r.run();
    EXPECT_EQ(r.handler.all().find("too many operations") != std::string::npos, stopped) << limit;
    if (!stopped) {
      // The full count proves that the loop ran to its end and was not cut short without a
      // message.
      EXPECT_EQ(r.floats("n")[0], 100000.0f);
    }
  }
}

}  // namespace
