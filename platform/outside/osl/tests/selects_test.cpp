// The ternary operator and an if whose blocks each copy one value run as
// one select: every comparison, both outcomes, a float, a colour and an
// int, with and without the differentials carried.
#include <string>

#include "osltesting.h"

namespace {

constexpr float U = 0.25f, V = 0.75f;
constexpr float DUDX = 0.01f, DVDX = 0.003f, DUDY = 0.002f, DVDY = 0.02f;

struct SelectCase {
  const char* what;
  const char* test;  // a condition on u (0.25), the int one (1) and the int three (3)
  bool holds;
};

void PrintTo(const SelectCase& c, std::ostream* os) { *os << c.what; }

// The comparisons of floats, of a float with an int and of ints, each at a
// value where the strict and the loose forms differ.
const SelectCase kSelects[] = {
    {"float_less", "u < 0.5", true},
    {"float_less_at_equal", "u < 0.25", false},
    {"float_less_or_equal_at_equal", "u <= 0.25", true},
    {"float_less_or_equal", "u <= 0.1", false},
    {"float_greater_at_equal", "u > 0.25", false},
    {"float_greater", "u > 0.1", true},
    {"float_greater_or_equal_at_equal", "u >= 0.25", true},
    {"float_greater_or_equal", "u >= 0.5", false},
    {"float_int_less", "u < one", true},
    {"float_int_less_at_equal", "u * 4 < one", false},
    {"float_int_less_or_equal", "u * 4 <= one", true},
    {"float_int_less_or_equal_above", "u * 8 <= one", false},
    {"float_int_greater", "u * 8 > one", true},
    {"float_int_greater_at_equal", "u * 4 > one", false},
    {"float_int_greater_or_equal", "u * 4 >= one", true},
    {"float_int_greater_or_equal_below", "u >= one", false},
    {"int_less", "one < three", true},
    {"int_less_at_equal", "three < three", false},
    {"int_less_or_equal", "three <= three", true},
    {"int_less_or_equal_above", "three <= one", false},
    {"int_greater", "three > one", true},
    {"int_greater_at_equal", "one > one", false},
    {"int_greater_or_equal", "one >= one", true},
    {"int_greater_or_equal_below", "one >= three", false},
    {"int_value", "one", true},
    {"int_zero", "one - one", false},
    {"int_variable", "flag", true},
};

std::string selectName(const ::testing::TestParamInfo<SelectCase>& info) { return info.param.what; }

class Selects : public ::testing::TestWithParam<SelectCase> {};

// What each form gives, and its differentials when they are carried.
TEST_P(Selects, PickWhatTheBranchesPick) {
  const SelectCase& c = GetParam();
  const std::string t = c.test;
  for (const bool derivs : {false, true}) {
    osltest::Runner r;
    // Both blocks copy a variable (the select), or one computes in place
    // (a branch).
    const std::string source =
        "surface s(output float f = 0, output color k = 0, output int i = 0, output float g = 0,\n"
        "          output float h = 0, output float df = 0, output color dk = 0, output float dg = 0,\n"
        "          output float dh = 0) {\n"
        "  int one = 1, three = 3, flag = u > 0.1;\n"
        "  float twice = u * 2;\n"
        "  color a = color(u, 2, 3), b = color(4, v, 6);\n"
        "  f = " +
        t +
        " ? twice : v;\n"
        "  k = " +
        t +
        " ? a : b;\n"
        "  i = " +
        t +
        " ? three : one;\n"
        "  if (" +
        t +
        ") g = v; else g = u;\n"
        "  h = " +
        t + " ? u * 3 : v;\n" +
        (derivs ? "  df = Dx(f) + 10 * Dy(f);\n  dk = Dx(k) + 10 * Dy(k);\n  dg = Dx(g) + 10 * Dy(g);\n"
                  "  dh = Dx(h) + 10 * Dy(h);\n"
                : "") +
        "}\n";
    ASSERT_TRUE(r.build(source)) << c.what << "\n" << r.handler.all();
    r.sg.dudx = DUDX;
    r.sg.dvdx = DVDX;
    r.sg.dudy = DUDY;
    r.sg.dvdy = DVDY;
    r.run();
    const std::string where = std::string(c.what) + (derivs ? " with differentials" : "");
    const float du = DUDX + 10 * DUDY, dv = DVDX + 10 * DVDY;
    EXPECT_EQ(r.floats("f"), std::vector<float>{c.holds ? U * 2 : V}) << where;
    EXPECT_EQ(r.floats("k"), c.holds ? (std::vector<float>{U, 2, 3}) : (std::vector<float>{4, V, 6})) << where;
    EXPECT_EQ(r.floats("i"), std::vector<float>{c.holds ? 3.0f : 1.0f}) << where;
    EXPECT_EQ(r.floats("g"), std::vector<float>{c.holds ? V : U}) << where;
    EXPECT_EQ(r.floats("h"), std::vector<float>{c.holds ? U * 3 : V}) << where;
    if (derivs) {
      EXPECT_EQ(r.floats("df"), std::vector<float>{c.holds ? DUDX * 2 + 10 * (DUDY * 2) : dv}) << where;
      EXPECT_EQ(r.floats("dk"), c.holds ? (std::vector<float>{du, 0, 0}) : (std::vector<float>{0, dv, 0})) << where;
      EXPECT_EQ(r.floats("dg"), std::vector<float>{c.holds ? dv : du}) << where;
      EXPECT_EQ(r.floats("dh"), std::vector<float>{c.holds ? DUDX * 3 + 10 * (DUDY * 3) : dv}) << where;
    }
    EXPECT_TRUE(r.handler.messages.empty()) << r.handler.all();
  }
}

INSTANTIATE_TEST_SUITE_P(Comparisons, Selects, ::testing::ValuesIn(kSelects), selectName);

// A select inside a loop: each pass picks afresh, the budget still counts
// the passes (a loop that never ends is stopped).
TEST(Selects, InALoopPickAtEveryPass) {
  osltest::Runner r;
  ASSERT_TRUE(
      r.build("surface s(output float f = 0, output color k = 0) {\n"
              "  for (int n = 0; n < 10; n++) {\n"
              "    f += n < 4 ? 1 : 10;\n"
              "    k += n >= 7 ? color(1, 0, 0) : color(0, 1, 0);\n"
              "  }\n"
              "}\n"))
      << r.handler.all();
  r.run();
  EXPECT_EQ(r.floats("f"), std::vector<float>{4 * 1 + 6 * 10});
  EXPECT_EQ(r.floats("k"), (std::vector<float>{3, 7, 0}));

  osltest::Runner forever;
  ASSERT_TRUE(forever.build("surface s(output float f = 0) { while (1) { f = f < 1 ? 2 : 0; } }"))
      << forever.handler.all();
  forever.ss->attribute("max_operations", 1000);
  forever.run();
  EXPECT_NE(forever.handler.all().find("too many operations"), std::string::npos) << forever.handler.all();
}

// texture(name, s, t) has an instruction of its own: it gives what the
// general code gives the same lookup with an option that changes nothing
// (a blur of 0), asks the renderer the same, and fails the same.
struct LookupCase {
  const char* what;
  const char* type;
  const char* file;
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.what; }

const LookupCase kLookups[] = {
    {"colour", "color", "a.png"},
    {"float", "float", "a.png"},
    {"colour_missing", "color", "missing.png"},
    {"float_missing", "float", "missing.png"},
};

std::string lookupName(const ::testing::TestParamInfo<LookupCase>& info) { return info.param.what; }

class QuickLookups : public ::testing::TestWithParam<LookupCase> {};

TEST_P(QuickLookups, GiveWhatTheGeneralLookupGives) {
  const LookupCase& c = GetParam();
  struct Outcome {
    std::vector<float> value, slope;
    float derivs[4];
    std::string messages;
  };
  auto lookUp = [&](const std::string& options) {
    osltest::Runner r;
    const std::string source = std::string("surface s(output ") + c.type + " r = 0, output " + c.type +
                               " d = 0) {\n  r = u * 5;\n  r = texture(\"" + c.file + "\", 2 * u, v + u" + options +
                               ");\n  d = Dx(r) + Dy(r);\n}\n";
    Outcome o{};
    EXPECT_TRUE(r.build(source)) << r.handler.all();
    if (!r.group) return o;
    r.sg.dudx = DUDX;
    r.sg.dvdx = DVDX;
    r.sg.dudy = 0.002f;
    r.sg.dvdy = 0.02f;
    r.run();
    o.value = r.floats("r");
    o.slope = r.floats("d");
    std::copy(r.services.textureDerivs, r.services.textureDerivs + 4, o.derivs);
    o.messages = r.handler.all();
    return o;
  };
  const Outcome quick = lookUp(""), general = lookUp(", \"blur\", 0");
  EXPECT_EQ(quick.value, general.value);
  EXPECT_EQ(quick.slope, general.slope);
  for (int k = 0; k < 4; k++) EXPECT_EQ(quick.derivs[k], general.derivs[k]) << k;
  EXPECT_EQ(quick.messages, general.messages);
  // What the services answer: their value plus the coordinates, or nothing
  // and the message naming the line.
  const bool missing = std::string(c.file) == "missing.png";
  EXPECT_EQ(quick.value.at(0), missing ? 0.0f : 0.25f + 2 * U);
  EXPECT_EQ(quick.derivs[0], 2 * DUDX);
  EXPECT_EQ(quick.derivs[1], DVDX + DUDX);
  EXPECT_EQ(quick.messages.find("shader s line 3: texture \"missing.png\" could not be looked up") != std::string::npos,
            missing)
      << quick.messages;
  // Nothing of the differentials r had before the lookup is left.
  for (float s : quick.slope) EXPECT_EQ(s, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Forms, QuickLookups, ::testing::ValuesIn(kLookups), lookupName);

}  // namespace
