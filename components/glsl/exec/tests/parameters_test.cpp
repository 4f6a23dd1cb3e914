/*
 * Checks how applyParameters copies named values from a parameter table into the variables of a
 * loaded program. Fed compiles a script holding the variables, keeps a pointer to the resulting
 * program and applies the table once, all in its constructor, so a test just reads the bytes back.
 * Variables are mostly filled with 9.0f beforehand, which makes a byte that was not written
 * recognisable. The source's skip count and the released iterators show how the table was walked.
 */
#include <gtest/gtest.h>

#include "glsl_doubles.h"
#include "kalotest/scopedenv.h"

using namespace GlslTesting;
namespace T = KUtils::glsltype;

namespace {

// A material whose program holds the given variables, fed from params.
struct Fed {
  // Declared first and so destroyed last: the material gives back its program and compiler while
  // the scripted core is still in place.
  ScriptedCoreScope core;
  RecordingMaterial m;
  // Borrowed from the scripted core and not released here; the material's backend holds the
  // program.
  ScriptedProgram* program = nullptr;
  std::unique_ptr<TableSource> source;

  // Both lists are taken by value, so a test's own vectors stay as they were and results have to
  // be read through var().
  Fed(std::vector<Variable> vars, std::vector<Param> params) {
    Script s;
    s.variables = std::move(vars);
    ScriptedCore::scripts()["p"] = s;
    {
      // Needed just around the load, because the backend is chosen at the first compile and then
      // kept.
      KaloTest::ScopedEnv glvm("KALO_GLSL_BACKEND", "0");
      m.loadQuickShader("p");
    }
    program = ScriptedCore::lastProgram();
    source = std::make_unique<TableSource>(std::move(params));
    m.getBackend()->applyParameters(source.get());
  }
  // The name must be one the script declared, since the pointer found is dereferenced directly.
  Variable& var(const char* n) { return *program->find(n); }
};

}  // namespace

TEST(ApplyParameters, ValuesLandByTypeTable) {
  int mapObject = 0;
  std::vector<Variable> vars = {
      Variable("v3", T::Vec3, 12),        Variable("b", T::Bool, 4),          Variable("b0", T::Bool, 4),
      Variable("bv2", T::BVec2, 8),       Variable("i", T::Int, 4),           Variable("f", T::Float, 4),
      Variable("iv3", T::IVec3, 12),      Variable("m2", T::Mat2, 16),        Variable("m3", T::Mat3, 36),
      Variable("arr", T::Vec2, 24, 3),    Variable("padded", T::Vec2, 48, 3), Variable("tex", T::FirstSampler, 8),
      Variable("map", T::LastSampler, 8), Variable("v4", T::Vec4, 16),
  };
  // Integer, bool and sampler variables get the bit pattern of 9.0f too, which equals none of the
  // values expected below, so a skipped write shows there as well.
  for (auto& v : vars) v.fill<float>(9.0f);
  std::vector<Param> params = {
      {"v3", {1.5, 2.5}},
      {"b", {5}},
      {"b0", {0}},
      {"bv2", {5, 0}},
      {"i", {-7}},
      {"f", {0.25}},
      {"iv3", {1, 2, 3}},
      {"m2", {1, 2, 3, 4}},
      {"m3", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"arr", {1, 2, 3, 4, 5, 6}},
      {"padded", {1, 2, 3, 4, 5, 6}},
      {"tex", {}, false, true, nullptr},
      {"map", {}, false, true, &mapObject},
      {"v4", {1, 2, 3, 4}},
  };
  Fed fed(vars, params);

  Variable& v3 = fed.var("v3");
  EXPECT_EQ(v3.at<float>(0), 1.5f);
  EXPECT_EQ(v3.at<float>(4), 2.5f);
  EXPECT_EQ(v3.at<float>(8), 9.0f) << "the third float is kept";
  // A single bool is normalised, 5 becoming 1, while the components of a BVec2 are stored as
  // given, so bv2 keeps its 5.
  EXPECT_EQ(fed.var("b").at<std::int32_t>(0), 1);
  EXPECT_EQ(fed.var("b0").at<std::int32_t>(0), 0);
  EXPECT_EQ(fed.var("bv2").at<std::int32_t>(0), 5);
  EXPECT_EQ(fed.var("bv2").at<std::int32_t>(4), 0);
  EXPECT_EQ(fed.var("i").at<std::int32_t>(0), -7);
  EXPECT_EQ(fed.var("f").at<float>(0), 0.25f);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(fed.var("iv3").at<std::int32_t>(4 * k), k + 1);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(fed.var("m2").at<float>(4 * k), float(k + 1));
  for (int k = 0; k < 9; ++k) EXPECT_EQ(fed.var("m3").at<float>(4 * k), float(k + 1));
  for (int k = 0; k < 4; ++k) EXPECT_EQ(fed.var("v4").at<float>(4 * k), float(k + 1));
  // Elements at byteSize / count: 8 bytes, then 16 with padding.
  for (int e = 0; e < 3; ++e) {
    EXPECT_EQ(fed.var("arr").at<float>(8 * e), float(2 * e + 1));
    EXPECT_EQ(fed.var("arr").at<float>(8 * e + 4), float(2 * e + 2));
    EXPECT_EQ(fed.var("padded").at<float>(16 * e), float(2 * e + 1));
    EXPECT_EQ(fed.var("padded").at<float>(16 * e + 4), float(2 * e + 2));
    EXPECT_EQ(fed.var("padded").at<float>(16 * e + 8), 9.0f);
    EXPECT_EQ(fed.var("padded").at<float>(16 * e + 12), 9.0f);
  }
  // A null texture object is still written: it replaces the fill pattern with a null pointer.
  EXPECT_EQ(fed.var("tex").at<void*>(0), nullptr);
  EXPECT_EQ(fed.var("map").at<void*>(0), &mapObject);
  EXPECT_EQ(fed.source->skips, 0);
  // One call to applyParameters takes one iterator from the program and must give it back.
  EXPECT_EQ(ScriptedCore::log().iteratorsReleased, 1);
}

// A variable needs both the Uniform and the HostParameter flag to be written. The three skips are
// notHost, notUniform and missing; the special entry and the structure are passed over without
// being counted.
TEST(ApplyParameters, OnlyFlaggedUniformsNamedBySourceAreWritten) {
  Variable notHost("notHost", T::Float, 4);
  notHost.flags = KUtils::glslvarflags::Uniform;
  Variable notUniform("notUniform", T::Float, 4);
  notUniform.flags = KUtils::glslvarflags::HostParameter;
  Variable header("header", T::Float, 4);
  // The source offers four floats, enough for the 16 bytes, so it is the type that keeps this
  // variable untouched and not a lack of values.
  Variable structure("s", -50, 16);
  Variable after("after", T::Float, 4);
  std::vector<Variable> vars = {notHost, notUniform, header, structure, after};
  for (auto& v : vars) v.fill<float>(9.0f);
  std::vector<Param> params = {
      {"notHost", {1}}, {"notUniform", {2}}, {"header", {3}, true},
      {"missing", {4}}, {"s", {5, 6, 7, 8}}, {"after", {0.5}},
  };
  Fed fed(vars, params);
  EXPECT_EQ(fed.var("notHost").at<float>(0), 9.0f);
  EXPECT_EQ(fed.var("notUniform").at<float>(0), 9.0f);
  EXPECT_EQ(fed.var("header").at<float>(0), 9.0f) << "a special entry is passed by";
  for (int k = 0; k < 4; ++k) EXPECT_EQ(fed.var("s").at<float>(4 * k), 9.0f) << "structures are not fed";
  EXPECT_EQ(fed.var("after").at<float>(0), 0.5f) << "the loop goes on past what it cannot feed";
  EXPECT_EQ(fed.source->skips, 3) << "names without a host uniform are skipped";
}

TEST(ApplyParameters, ArrayStopsAtTheFirstElementThatRunsOut) {
  Variable arr("arr", T::Vec2, 24, 3);
  arr.fill<float>(9.0f);
  // Three values for three vec2 elements: element 0 takes 1 and 2, element 1 takes 3 and keeps 9
  // in its second float, and element 2 is never reached.
  Fed fed({arr}, {{"arr", {1, 2, 3}}});
  const Variable& v = fed.var("arr");
  EXPECT_EQ(v.at<float>(0), 1.0f);
  EXPECT_EQ(v.at<float>(4), 2.0f);
  EXPECT_EQ(v.at<float>(8), 3.0f);
  EXPECT_EQ(v.at<float>(12), 9.0f);
  EXPECT_EQ(v.at<float>(16), 9.0f);
}

// The entry "x" matches no variable, so it would count as a skip if the table were walked; zero
// skips prove that it was not. The same holds after reset().
TEST(ApplyParameters, ProgramWithoutVariablesOrSourceDoesNothing) {
  Fed fed({}, {{"x", {1}}});
  EXPECT_EQ(fed.source->skips, 0) << "no iterator: the source is not read";
  fed.m.getBackend()->applyParameters(nullptr);
  fed.m.getBackend()->reset();
  TableSource src({{"x", {1}}});
  fed.m.getBackend()->applyParameters(&src);
  EXPECT_EQ(src.skips, 0);
}
