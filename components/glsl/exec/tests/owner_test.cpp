/*
 * Drives a material's shader loading against a scripted compiler, so that what is logged, which
 * program stays loaded and what gets released can be checked without compiling real GLSL. A case
 * registers a Script under a file name or source text, sets the environment, and then builds a
 * RecordingMaterial, whose lines and loaded lists and backend are read after each load. The
 * compiler's side is read from the shared ScriptedCore log. The environment has to be set before
 * the first load or backend construction that depends on it, because the value is read at that
 * point.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "glsl_doubles.h"
#include "glslexec/backends.h"
#include "kalotest/scopedenv.h"

using namespace GlslTesting;
using KUtils::GlslResult;

namespace {

// KALO_GLSL_BACKEND for the life of one case; nullptr: unset.
struct EnvScope : KaloTest::ScopedEnv {
  explicit EnvScope(const char* value) : KaloTest::ScopedEnv("KALO_GLSL_BACKEND", value) {}
};

int countBackendLines(const std::vector<std::string>& lines) {
  int n = 0;
  // The comparison yields a bool that adds 0 or 1, so a line counts once however often the text
  // occurs in it.
  for (const auto& l : lines) n += l.find("backend selected") != std::string::npos;
  return n;
}

}  // namespace

// Unset gives INT32_MIN and a native backend, text that is no number ("abc") gives kind 0 like
// "0", and an unlisted number such as 7 is kept as the kind, runs natively and is logged as an
// unknown backend.
TEST(GlslOwner, BackendKindFromEnvironmentIsChosenOnceAtFirstCompile) {
  struct Case {
    const char* env;
    const char* name;
    std::int32_t kind;
    bool native;
  };
  const Case cases[] = {
      {nullptr, "LLVM/x86", INT32_MIN, true}, {"0", "GLVM", 0, false},   {"-1073741824", "LLVM/PTX", -1073741824, true},
      {"7", "unknown backend", 7, true},      {"abc", "GLVM", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env ? c.env : "(unset)");
    // Made anew for each case: the check for exactly one logged compile below holds only if the
    // shared log is empty when an iteration starts.
    ScriptedCoreScope core;
    ScriptedCore::scripts()["void main(){}"] = Script{};
    EnvScope env(c.env);
    RecordingMaterial m;
    ASSERT_TRUE(static_cast<bool>(m.loadQuickShader("void main(){}")));
    ASSERT_GE(m.lines.size(), 2u);
    // The backend line ends in a newline and the success line does not; both are compared whole,
    // so the difference matters.
    EXPECT_EQ(m.lines[0], std::string(c.name) + " backend selected\n");
    EXPECT_EQ(m.lines[1], "Quick Shader loaded.");
    ASSERT_NE(m.getBackend(), nullptr);
    EXPECT_EQ(m.getBackend()->getKind(), c.kind);
    EXPECT_EQ(dynamic_cast<KUtils::LLVMBackend*>(m.getBackend()) != nullptr, c.native);
    EXPECT_EQ(dynamic_cast<KUtils::GLVMBackend*>(m.getBackend()) != nullptr, !c.native);
    // The compiler sees the kind and the material's native prefix.
    ASSERT_EQ(ScriptedCore::log().options.size(), 1u);
    EXPECT_EQ(ScriptedCore::log().options[0].backendKind, c.kind);
    EXPECT_EQ(ScriptedCore::log().prefixes[0], "max_");
    EXPECT_EQ(ScriptedCore::log().options[0].nativeExtender, nullptr);
    EXPECT_EQ(ScriptedCore::log().options[0].backendOption, 0);

    // A second compile keeps the backend, also when the variable changed.
    KUtils::ExecutionBackend* first = m.getBackend();
    // Reading the variable again would now choose GLVM for the unset, "-1073741824" and "7" cases.
    // This scope is destroyed before env, so the two settings unwind in reverse order.
    EnvScope changed("0");
    // Drops the selection line of the first compile, so that the count below covers the second one
    // alone.
    m.lines.clear();
    m.loadQuickShader("void main(){}");
    EXPECT_EQ(countBackendLines(m.lines), 0);
    EXPECT_EQ(m.getBackend(), first);
  }
}

// Follows one material through success, failure, failure and success. The result, the log line,
// the loaded list and isShaderValid() have to agree after the steps, and a failed load adds no
// entry to loaded.
TEST(GlslOwner, CompileReportsAndHandsOverPrograms) {
  ScriptedCoreScope core;
  EnvScope env("0");
  ScriptedCore::scripts()["good.glsl"] = Script{};
  Script bad;
  bad.succeeds = false;
  bad.error = "syntax error at line 3";
  ScriptedCore::scripts()["bad.glsl"] = bad;
  ScriptedCore::scripts()["bad text"] = bad;
  ScriptedCore::scripts()["good text"] = Script{};

  RecordingMaterial m;
  EXPECT_FALSE(m.isShaderValid());
  GlslResult r = m.loadShaderFile("good.glsl");
  EXPECT_TRUE(static_cast<bool>(r));
  EXPECT_TRUE(m.isShaderValid());
  // A load by file name reaches the compiler with asText false, a quick shader with asText true;
  // the same failing script serves both routes.
  EXPECT_FALSE(ScriptedCore::log().asText.back());
  EXPECT_EQ(m.lines.back(), "good.glsl loaded.");
  ASSERT_EQ(m.loaded.size(), 1u);
  EXPECT_EQ(m.loaded[0], "good.glsl");

  // A failing file after a success leaves no usable program; the earlier
  // program is released.
  r = m.loadShaderFile("bad.glsl");
  EXPECT_TRUE(r.fail());
  EXPECT_STREQ(r.what(), "syntax error at line 3");
  EXPECT_FALSE(m.isShaderValid());
  EXPECT_EQ(ScriptedCore::log().programsReleased, 1);
  EXPECT_EQ(m.lines.back(), "Could not load 'bad.glsl'(syntax error at line 3)\n");
  EXPECT_EQ(m.loaded.size(), 1u);

  r = m.loadQuickShader("bad text");
  EXPECT_TRUE(ScriptedCore::log().asText.back());
  EXPECT_EQ(m.lines.back(), "Could not load 'Quick Shader'(syntax error at line 3)\n");
  EXPECT_EQ(m.loaded.size(), 1u);

  r = m.loadQuickShader("good text");
  EXPECT_TRUE(static_cast<bool>(r));
  EXPECT_EQ(m.lines.back(), "Quick Shader loaded.");
  ASSERT_EQ(m.loaded.size(), 2u);
  // A quick shader has no file, so the notification carries this placeholder. The entry is the
  // second one because the two failures between the successes added nothing.
  EXPECT_EQ(m.loaded[1], "(none)");
  EXPECT_TRUE(m.isShaderValid());
}

// The load result and validity are separate: compiling succeeds, yet a program that is not usable
// keeps isShaderValid() false.
TEST(GlslOwner, ProgramWithoutImageIsNotValid) {
  ScriptedCoreScope core;
  EnvScope env("0");
  Script s;
  s.usable = false;
  ScriptedCore::scripts()["x"] = s;
  RecordingMaterial m;
  EXPECT_TRUE(static_cast<bool>(m.loadQuickShader("x")));
  EXPECT_FALSE(m.isShaderValid());
}

TEST(GlslOwner, DestroyingTheOwnerReleasesProgramAndCompiler) {
  ScriptedCoreScope core;
  EnvScope env(nullptr);
  ScriptedCore::scripts()["x"] = Script{};
  {
    // The inner block ends the material's life while the scripted core scope still exists, so the
    // release counts can be read afterwards. One program and one compiler are expected back.
    RecordingMaterial m;
    m.loadQuickShader("x");
    EXPECT_EQ(ScriptedCore::log().programsReleased, 0);
  }
  EXPECT_EQ(ScriptedCore::log().programsReleased, 1);
  EXPECT_EQ(ScriptedCore::log().coresReleased, 1);
}

TEST(GlslOwner, WithoutACompilerTheLoadFailsWithAMessage) {
  const KUtils::GlslCoreFactory previous = KUtils::setGlslCoreFactory(nullptr);
  EnvScope env("0");
  RecordingMaterial m;
  const GlslResult r = m.loadShaderFile("any.glsl");
  EXPECT_TRUE(r.fail());
  EXPECT_FALSE(m.isShaderValid());
  EXPECT_EQ(m.lines.back(), "Could not load 'any.glsl'(the renderer core has no GLSL compiler)\n");
  // The factory is global, so it has to be put back for the tests that follow. The checks above
  // are EXPECTs, which record a failure and carry on, so a failed one does not skip this line.
  KUtils::setGlslCoreFactory(previous);
}

// No exception leaves a compilation, whatever the compiler throws: the load
// fails with the reason in the log, and the program loaded before stays.
TEST(GlslOwner, ACompilerThatThrowsLeavesThePreviousProgram) {
  const struct {
    int throws;
    const char* reason;
  } cases[] = {
      {1, "cannot create std::vector larger than max_size()"},
      {2, "std::bad_alloc"},
      {3, "the compiler failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    ScriptedCoreScope core;
    ScriptedCore::scripts()["good"] = Script{};
    Script bomb;
    bomb.throws = c.throws;
    ScriptedCore::scripts()["bomb.glsl"] = bomb;
    EnvScope env("0");
    RecordingMaterial m;
    ASSERT_TRUE(static_cast<bool>(m.loadQuickShader("good")));
    // Kept to compare by address: after a throw the backend must hold this very program, whereas a
    // reported syntax error releases the earlier one.
    KUtils::GlslProgram* before = m.getBackend()->getProgram();
    // Declared outside the macro because EXPECT_NO_THROW runs its statement in a block of its own,
    // and a result declared there could not be checked afterwards.
    GlslResult r(0, nullptr);
    EXPECT_NO_THROW(r = m.loadShaderFile("bomb.glsl"));
    EXPECT_TRUE(r.fail());
    EXPECT_STREQ(r.what(), c.reason);
    EXPECT_EQ(m.lines.back(), std::string("Could not load 'bomb.glsl'(") + c.reason + ")\n");
    EXPECT_EQ(m.getBackend()->getProgram(), before);
    EXPECT_TRUE(m.isShaderValid());
    // The backend alone holds the same line.
    EXPECT_NO_THROW(r = m.getBackend()->compile("bomb.glsl", false));
    EXPECT_STREQ(r.what(), c.reason);
    EXPECT_EQ(m.getBackend()->getProgram(), before);
    // Two throwing compiles have gone by, one through the material and one on the backend
    // directly, and neither gave up the good program.
    EXPECT_EQ(ScriptedCore::log().programsReleased, 0);
  }
}

// KALO_GLSL_BUDGET sets the budget of every backend made after it; what is
// not a positive number leaves the default.
TEST(GlslOwner, TheExecutionBudgetComesFromTheEnvironment) {
  const struct {
    const char* value;
    std::uint64_t budget;
  } cases[] = {
      {nullptr, KUtils::kDefaultExecutionBudget},
      {"123", 123},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", KUtils::kDefaultExecutionBudget},
      {"0", KUtils::kDefaultExecutionBudget},
      {"-5", KUtils::kDefaultExecutionBudget},
      {"12abc", KUtils::kDefaultExecutionBudget},
      {"", KUtils::kDefaultExecutionBudget},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    KaloTest::ScopedEnv budget("KALO_GLSL_BUDGET", c.value);
    EXPECT_EQ(KUtils::readExecutionBudget(), c.budget);
    // Built while the variable is set, since the constructor takes its budget from the
    // environment.
    KUtils::GLVMBackend b(nullptr);
    EXPECT_EQ(b.getExecutionBudget(), c.budget);
    // The setter treats zero differently from the environment: it raises 0 to 1 instead of going
    // back to the default.
    b.setExecutionBudget(0);
    EXPECT_EQ(b.getExecutionBudget(), 1u);
  }
}
