// A product and the floor of it, or a product and a float added to it, run
// as one instruction: the same bits as the two steps, the product still in
// its variable, and no fusion where a branch lands between them. And what
// an execution starts with: no differentials and no values left from the
// one before.
#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "osltesting.h"

namespace {

struct PairInputs {
  const char* what;
  float a, b, c;
};

void PrintTo(const PairInputs& p, std::ostream* os) { *os << p.what; }

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Products on either side of whole numbers, at the float's integral
// range, signed zeros, overflow and what is not a number.
const PairInputs kInputs[] = {
    {"fraction", 0.3f, 7.0f, 0.1f},
    {"negative_fraction", -0.3f, 7.0f, -0.1f},
    {"whole", 0.25f, 8.0f, 2.0f},
    {"negative_whole", -0.25f, 8.0f, -2.0f},
    {"just_below_one", 0.99999994f, 1.0f, 0.5f},
    {"negative_zero", -0.0f, 3.0f, -0.0f},
    {"integral_range", 8388607.5f, 1.0f, 0.5f},
    {"beyond_integral_range", 1.0e9f, 3.0f, 1.0f},
    {"negative_beyond_integral_range", -1.0e9f, 3.0f, -1.0f},
    {"overflow", 3.0e38f, 10.0f, 1.0f},
    {"infinite", kInf, -1.0f, 1.0f},
    {"not_a_number", kNaN, 2.0f, 1.0f},
    {"rounding_of_the_product_counts", 0.1f, 3.0f, -0.3f},
};

std::string inputName(const ::testing::TestParamInfo<PairInputs>& info) { return info.param.what; }

// Bits of a float, so that NaN compares equal to itself and -0 to itself.
std::vector<unsigned> bits(const std::vector<float>& v) {
  std::vector<unsigned> out;
  for (float f : v) {
    unsigned u;
    std::memcpy(&u, &f, 4);
    out.push_back(u);
  }
  return out;
}

class FusedPairs : public ::testing::TestWithParam<PairInputs> {};

TEST_P(FusedPairs, GiveWhatTheTwoStepsGive) {
  const PairInputs& in = GetParam();
  // The two steps in C++, each rounded to float.
  const float product = in.a * in.b;
  const float floored = std::floor(product);
  const float sum = product + in.c;
  const std::vector<float> triple = {in.a * in.b + in.c, (in.a * 2) * in.b + in.c, (in.a * 3) * in.b + in.c};
  for (const bool derivs : {false, true}) {
    osltest::Runner r;
    // The product's variable is read again after the floor and the sum;
    // with differentials carried (for another value) the stream has them.
    const std::string source =
        "surface s(float a = 0, float b = 0, float c = 0, output float f = 0, output float p = 0,\n"
        "          output float g = 0, output color k = 0, output float q = 0, output float d = 0,\n"
        "          output float n = 0, output color t = 0, output float h = 0, output color w = 0) {\n"
        "  float m = a * b;\n"
        "  f = floor(m);\n"
        "  p = m;\n"
        "  g = a * b + c;\n"
        "  k = color(a, a * 2, a * 3) * b + c;\n"
        "  q = a * b;\n"
        "  n = a * b;\n"
        "  h = n + c;\n"
        "  t = color(a, a * 2, a * 3) * b;\n"
        "  w = t + c;\n" +
        std::string(derivs ? "  d = Dx(u * 2);\n" : "") + "}\n";
    ASSERT_TRUE(r.build(source, {{"a", {in.a}}, {"b", {in.b}}, {"c", {in.c}}})) << r.handler.all();
    r.sg.dudx = 0.5f;
    r.run();
    const std::string where = std::string(in.what) + (derivs ? " with differentials" : "");
    EXPECT_EQ(bits(r.floats("f")), bits({floored})) << where;
    EXPECT_EQ(bits(r.floats("p")), bits({product})) << where;
    EXPECT_EQ(bits(r.floats("g")), bits({sum})) << where;
    EXPECT_EQ(bits(r.floats("k")), bits(triple)) << where;
    EXPECT_EQ(bits(r.floats("q")), bits({product})) << where;
    EXPECT_EQ(bits(r.floats("n")), bits({product})) << where;
    EXPECT_EQ(bits(r.floats("h")), bits({sum})) << where;
    EXPECT_EQ(bits(r.floats("t")), bits({in.a * in.b, (in.a * 2) * in.b, (in.a * 3) * in.b})) << where;
    EXPECT_EQ(bits(r.floats("w")), bits(triple)) << where;
    if (derivs) {
      EXPECT_EQ(r.floats("d"), std::vector<float>{1.0f}) << where;
    }
    EXPECT_TRUE(r.handler.messages.empty()) << r.handler.all();
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, FusedPairs, ::testing::ValuesIn(kInputs), inputName);

// A branch that lands on the floor (or the sum) after a product skips the
// product alone: the second step still runs on the value the variable
// holds, whichever way the branch goes.
TEST(FusedPairs, ABranchIntoTheSecondStepKeepsIt) {
  osltest::Runner r;
  ASSERT_TRUE(
      r.build("surface s(float a = 0.3, output float f = 0, output float g = 0) {\n"
              "  float m = 7.5, n = 2.5;\n"
              "  if (u < 2) m = a * 10;\n"
              "  f = floor(m);\n"
              "  if (u < 2) n = a * 10;\n"
              "  g = n + 0.25;\n"
              "}\n"))
      << r.handler.all();
  for (const float u : {0.25f, 3.0f}) {
    r.sg.u = u;
    r.run();
    const bool taken = u < 2;
    EXPECT_EQ(r.floats("f"), std::vector<float>{taken ? std::floor(0.3f * 10) : 7.0f}) << u;
    EXPECT_EQ(r.floats("g"), std::vector<float>{taken ? 0.3f * 10 + 0.25f : 2.75f}) << u;
  }
}

// An output that the shader scales by u before looking up with it reads
// its own differentials first: every execution starts them at 0, as the
// first did, and a group run after another in the same context does not
// see that one's.
TEST(Differentials, EachExecutionStartsWithoutTheLastOnes) {
  osltest::Runner r;
  ASSERT_TRUE(
      r.build("surface s(output float k = 2, output color c = 0) {\n"
              "  k = k * u;\n"
              "  c = texture(\"a.png\", k, v);\n"
              "}\n"))
      << r.handler.all();
  r.sg.dudx = 0.5f;
  r.sg.dvdy = 0.25f;
  for (int pass = 0; pass < 3; pass++) {
    r.run();
    EXPECT_EQ(r.services.textureDerivs[0], 2 * 0.5f) << "pass " << pass;
    EXPECT_EQ(r.services.textureDerivs[3], 0.25f) << "pass " << pass;
  }
  // A group that leaves differentials all over the context, then one that
  // reads an output it never writes: its differentials are 0.
  ASSERT_TRUE(
      r.build("surface s(output float k = 2, output color c = 0, output color e = 0, output color g = 0) {\n"
              "  k = k * u;\n"
              "  e = color(u, v, u) * 3;\n"
              "  g = e * v;\n"
              "  c = texture(\"a.png\", k, v) + g;\n"
              "}\n"))
      << r.handler.all();
  r.run();
  ASSERT_TRUE(r.build("surface s(output float k = 2, output color c = 0) { c = texture(\"a.png\", k, v); }"))
      << r.handler.all();
  r.run();
  EXPECT_EQ(r.services.textureDerivs[0], 0.0f);
  EXPECT_EQ(r.services.textureDerivs[2], 0.0f);
  EXPECT_EQ(r.services.textureDerivs[3], 0.25f);
  EXPECT_TRUE(r.handler.messages.empty()) << r.handler.all();
}

// Differentials read before the execution writes them (of a value taken
// before it is set, of a triple whose component comes later) are 0 in
// every execution on one state, not the last one's.
TEST(Differentials, ReadBeforeTheyAreWrittenAreZeroInEachExecution) {
  osltest::Runner r;
  ASSERT_TRUE(
      r.build("surface s(output float k = 2, output float d = 0, output color c = 0, output float e = 0) {\n"
              "  d = Dx(k);\n"
              "  e = Dx(c[1]);\n"
              "  k = u * 3;\n"
              "  c = color(u, v * 5, u);\n"
              "}\n"))
      << r.handler.all();
  for (int pass = 0; pass < 3; pass++) {
    r.sg.u = 0.25f * static_cast<float>(pass);
    r.sg.dudx = 0.5f + static_cast<float>(pass);
    r.sg.dvdx = 0.75f;
    r.run();
    EXPECT_EQ(r.floats("d"), std::vector<float>{0.0f}) << "pass " << pass;
    EXPECT_EQ(r.floats("e"), std::vector<float>{0.0f}) << "pass " << pass;
    EXPECT_EQ(r.floats("k"), std::vector<float>{r.sg.u * 3}) << "pass " << pass;
  }
  EXPECT_TRUE(r.handler.messages.empty()) << r.handler.all();
}

// A value written only on one side of a branch keeps no differentials of
// an execution that took the other side.
TEST(Differentials, AValueABranchLeavesHasNone) {
  osltest::Runner r;
  ASSERT_TRUE(
      r.build("surface s(output color c = 0) {\n"
              "  float k = 0.5;\n"
              "  if (v > 0.5) k = u * 4;\n"
              "  c = texture(\"a.png\", k, v);\n"
              "}\n"))
      << r.handler.all();
  r.sg.dudx = 0.5f;
  for (const float v : {0.75f, 0.25f}) {
    r.sg.v = v;
    r.run();
    EXPECT_EQ(r.services.textureDerivs[0], v > 0.5f ? 2.0f : 0.0f) << v;
  }
}

// Values an execution may read before it writes them (an output that
// scales itself, a variable written after a read) start each execution
// from their defaults, as the first did; a group's constants and defaults
// keep their values when another group ran in the same context between two
// of its executions, and when a run went through general code.
TEST(Values, EachExecutionStartsFromTheDefaults) {
  struct Case {
    const char* what;
    const char* source;
  } const cases[] = {
      {"straight",
       "surface s(output float k = 2, output color c = 0) {\n  k = k * u + 1.0;\n  c = color(k, u * 3.0, 0.25);\n}\n"},
      {"a branch",
       "surface s(output float k = 2, output color c = 0) {\n  k = k * u + 1.0;\n"
       "  if (v > 100) k = 0;\n  c = color(k, u * 3.0, 0.25);\n}\n"},
      // Noise is run by the general code (adding 0 keeps k's bits).
      {"general code",
       "surface s(output float k = 2, output color c = 0) {\n  k = k * u + 1.0 + 0.0 * noise(u);\n"
       "  c = color(k, u * 3.0, 0.25);\n}\n"},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    osltest::Runner r;
    ASSERT_TRUE(r.build(t.source)) << r.handler.all();
    const OSL::ShaderGroupRef first = r.group;
    auto check = [&](float u) {
      EXPECT_EQ(r.floats("k"), std::vector<float>{2 * u + 1}) << u;
      EXPECT_EQ(r.floats("c"), (std::vector<float>{2 * u + 1, static_cast<float>(u * 3.0), 0.25f})) << u;
    };
    for (const float u : {0.5f, 1.5f, 2.5f}) {
      r.sg.u = u;
      r.run();
      check(u);
    }
    // Another group writes its own values over the same storage.
    ASSERT_TRUE(
        r.build("surface s(output color c = 0) {\n  color t = color(u, v, u) * 7.0;\n"
                "  color w = t * t + 5.0;\n  c = w * t - 3.0;\n}\n"))
        << r.handler.all();
    r.sg.u = 9;
    r.sg.v = 11;
    r.run();
    r.sg.u = 0.75f;
    ASSERT_TRUE(r.ss->execute(r.ctx, *first, r.sg));
    check(0.75f);
    EXPECT_TRUE(r.handler.messages.empty()) << r.handler.all();
  }
}

// A state that ran a shader a moment ago runs it again from the start:
// a default computed from the globals is computed again (not the last
// execution's), a closure the shader leaves in Ci is there after every
// execution that makes one and gone after one that does not, the globals
// a shader of neither reads are this execution's.
TEST(Values, ExecutionsInARowOnOneStateEachGiveTheirOwn) {
  osltest::Runner defaults;
  ASSERT_TRUE(defaults.build("surface s(float k = u * 2, output float r = 0) {\n  r = k + v;\n}\n"))
      << defaults.handler.all();
  osltest::Runner closures;
  ASSERT_TRUE(closures.build("surface s(output float r = 0) {\n  if (u > 0.5) Ci = emission();\n  r = u;\n}\n"))
      << closures.handler.all();
  osltest::Runner plain;
  ASSERT_TRUE(
      plain.build("surface s(color a = color(1, 0.5, 0.25), color b = 0.1, output color r = 0) {\n"
                  "  float s = floor(u * 8) + floor(v * 8);\n  r = mod(s, 2) < 1 ? a : b;\n}\n"))
      << plain.handler.all();
  const float us[] = {0.75f, 1.5f, 0.25f, 0.25f, 0.875f, 0.875f, 0.125f};
  for (std::size_t i = 0; i < std::size(us); i++) {
    const float u = us[i], v = static_cast<float>(i);
    SCOPED_TRACE("execution " + std::to_string(i) + " at u " + std::to_string(u));
    defaults.sg.u = u;
    defaults.sg.v = v;
    defaults.run();
    EXPECT_EQ(defaults.floats("r"), std::vector<float>{u * 2 + v});
    plain.sg.u = u;
    plain.sg.v = v / 8;
    plain.run();
    const float s = std::floor(u * 8) + std::floor(v / 8 * 8);
    EXPECT_EQ(plain.floats("r"), s - 2 * std::floor(s / 2) < 1 ? (std::vector<float>{1, 0.5f, 0.25f})
                                                               : (std::vector<float>{0.1f, 0.1f, 0.1f}));
    closures.sg.u = u;
    closures.run();
    EXPECT_EQ(closures.floats("r"), std::vector<float>{u});
    if (u > 0.5f) {
      ASSERT_TRUE(closures.sg.Ci);
      EXPECT_EQ(closures.sg.Ci->id, 10);
    } else {
      EXPECT_FALSE(closures.sg.Ci);
    }
  }
  EXPECT_TRUE(defaults.handler.messages.empty()) << defaults.handler.all();
  EXPECT_TRUE(closures.handler.messages.empty()) << closures.handler.all();
}

// Each kind of instruction, as the first to read a value it then writes
// (object text, so that no copy into a temporary comes first): every
// execution gives what the first execution of a fresh group gives, so the
// cells each kind reads are restored before it runs; a kind whose reads
// were not followed would see the last execution's value.
TEST(Values, EveryKindReadsTheDefaultsNotTheLastExecutions) {
  const char* const cases[] = {"add $f k u|assign k $f",
                               "sub $f u k|assign k $f",
                               "mul $f k v|assign k $f",
                               "div $f u k|assign k $f",
                               "neg $f k|assign k $f",
                               "floor $f k|assign k $f",
                               "abs $f k|assign k $f",
                               "sqrt $f k|assign k $f",
                               "sin $f k|assign k $f",
                               "mod $f k u|assign k $f",
                               "min $f k u|assign k $f",
                               "max $f u k|assign k $f",
                               "pow $f k u|assign k $f",
                               "mix $f k u v|assign k $f",
                               "mix $f u k v|assign k $f",
                               "mix $f u v k|assign k $f",
                               "clamp $f k u $f5|assign k $f",
                               "clamp $f u k $f5|assign k $f",
                               "clamp $f u $f0 k|assign k $f",
                               "smoothstep $f k $f5 u|assign k $f",
                               "smoothstep $f $f0 k u|assign k $f",
                               "smoothstep $f $f0 $f5 k|assign k $f",
                               "mul $f k u|floor $g $f|assign k $g",
                               "mul $f u k|add $g $f v|assign k $g",
                               "mul $f u v|add $g $f k|assign k $g",
                               "add $f k $i7|assign k $f",
                               "sub $f $i7 k|assign k $f",
                               "mul $f k $i7|assign k $f",
                               "div $f $i7 k|assign k $f",
                               "lt $i k u|assign n $i|assign k u",
                               "eq $i u k|assign n $i|assign k u",
                               "lt $i k n|assign n $i|assign k u",
                               "assign $i k|assign n $i|assign k u",
                               "assign k n|assign n $i7",
                               "assign $c k|assign c $c|assign k u",
                               "construct $c k u v|assign c $c|assign k u",
                               "construct $c u v k|assign c $c|assign k u",
                               "add $c c P|assign c $c",
                               "sub $c P c|assign c $c",
                               "mul $c c P|assign c $c",
                               "div $c P c|assign c $c",
                               "add $c c u|assign c $c",
                               "sub $c c u|assign c $c",
                               "mul $c u c|assign c $c",
                               "div $c u c|assign c $c",
                               "neg $c c|assign c $c",
                               "floor $c c|assign c $c",
                               "sin $c c|assign c $c",
                               "pow $c c u|assign c $c",
                               "max $c $p c|assign c $c",
                               "min $c c $p|assign c $c",
                               "mix $c c $p u|assign c $c",
                               "mix $c $p c u|assign c $c",
                               "mix $c $p $q c|assign c $c",
                               "clamp $c c $p $q|assign c $c",
                               "clamp $c $p c $q|assign c $c",
                               "clamp $c $p $q c|assign c $c",
                               "normalize $c c|assign c $c",
                               "cross $c c $q|assign c $c",
                               "cross $c $q c|assign c $c",
                               "mul $c c u|add $d $c v|assign c $d",
                               "mul $c P u|add $d $c k|assign c $d|assign k u",
                               "add $c c $i7|assign c $c",
                               "sub $c $i7 c|assign c $c",
                               "mul $c c $i7|assign c $c",
                               "div $c $i7 c|assign c $c",
                               "dot $f c P|assign k $f|assign c P",
                               "dot $f P c|assign k $f|assign c P",
                               "length $f c|assign k $f|assign c P",
                               "distance $f P c|assign k $f|assign c P",
                               "luminance $f c|assign k $f|assign c P",
                               "compref $f c $i1|assign k $f|assign c P",
                               "eq $i c P|assign n $i|assign c P",
                               "add $i n $i7|assign n $i",
                               "mul $i n n|assign n $i",
                               "neg $i n|assign n $i",
                               "div $i $i7 n|assign n $i",
                               "fmod $i $i7 n|assign n $i",
                               "mod $i $i7 n|assign n $i",
                               "min $i n $i7|mul $i $i n|assign n $i",
                               "max $i n $i1|mul $i $i n|assign n $i",
                               "lt $i n $i7|assign n $i"};
  for (const char* ops : cases) {
    SCOPED_TRACE(ops);
    std::string code = ops;
    for (char& ch : code)
      if (ch == '|') ch = '\n';
    std::string oso =
        "OpenShadingLanguage 1.00\nsurface s\noparam\tfloat\tk\t2\noparam\tcolor\tc\t1 2 3\noparam\tint\tn\t3\n"
        "global\tpoint\tP\nglobal\tnormal\tN\nglobal\tfloat\tu\nglobal\tfloat\tv\nconst\tint\t$i7\t7\n"
        "const\tint\t$i1\t1\nconst\tfloat\t$f5\t5\nconst\tfloat\t$f0\t0\ntemp\tfloat\t$f\ntemp\tfloat\t$g\n"
        "temp\tcolor\t$c\ntemp\tcolor\t$d\ntemp\tcolor\t$p\ntemp\tcolor\t$q\ntemp\tint\t$i\n"
        "code ___main___\n\tassign\t$p P\n\tassign\t$q N\n";
    std::size_t from = 0;
    for (std::size_t at; (at = code.find('\n', from)) != std::string::npos; from = at + 1)
      oso += "\t" + code.substr(from, at - from) + "\n";
    oso += "\t" + code.substr(from) + "\n\tend\n";
    auto build = [&](osltest::Runner& r) {
      if (!r.ss->LoadMemoryCompiledShader("/tmp/t", oso)) return false;
      r.ss->ShaderGroupBegin("g");
      const bool ok = r.ss->Shader("surface", "/tmp/t", "layer");
      r.ss->ShaderGroupEnd();
      r.group = r.ss->state();
      return ok && r.group;
    };
    osltest::Runner again;
    ASSERT_TRUE(build(again)) << again.handler.all() << oso;
    for (const float u : {0.5f, 1.5f, 2.5f, 0.25f}) {
      osltest::Runner first;
      ASSERT_TRUE(build(first)) << first.handler.all();
      for (osltest::Runner* r : {&again, &first}) {
        r->sg = osltest::flatGlobals(u, 0.75f * u);
        r->sg.N = {u, 2.0f, -1.0f};
        r->run();
      }
      for (const char* out : {"k", "c", "n"}) EXPECT_EQ(again.floats(out), first.floats(out)) << out << " at u " << u;
    }
    EXPECT_TRUE(again.handler.messages.empty()) << again.handler.all();
  }
}

}  // namespace
