// Where the tests find the plug-ins: the environment ctest gives them, else
// the build's own layout beside the running program.
#include "kalotest/plugindir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "kalotest/scopedenv.h"
#include "kalotest/tempfolder.h"

namespace {

struct Case {
  const char* name;
  bool variableSet;         // KALO_PLUGIN_DIR given at all
  const char* variable;     // below the temporary folder; "" for an empty value
  const char* program;      // the program's folder below the temporary folder
  const char* expectFound;  // below the temporary folder; nullptr: nothing found
  const char* expectWhy;    // part of what the failure says
};

const Case kCases[] = {
    {"VariableNamesAFolder", true, "given", "build/bin", "given", nullptr},
    // The variable wins over the layout even where both are there.
    {"VariableBeatsTheLayout", true, "given", "layout/bin", "given", nullptr},
    {"VariableNamesAFile", true, "afile", "layout/bin", nullptr, "KALO_PLUGIN_DIR is "},
    {"VariableNamesNothing", true, "missing", "layout/bin", nullptr, "which is no folder"},
    {"EmptyVariableIsUnset", true, "", "layout/bin", "layout/bin/../plugins", nullptr},
    {"BesideTheProgram", false, nullptr, "layout/bin", "layout/bin/../plugins", nullptr},
    {"NoPluginsBesideTheProgram", false, nullptr, "bare/bin", nullptr, "KALO_PLUGIN_DIR is not set"},
};

class PluginDir : public ::testing::TestWithParam<Case> {};

TEST_P(PluginDir, Found) {
  const Case& c = GetParam();
  KaloTest::TempFolder tmp("plugindir");
  ASSERT_TRUE(tmp.made());
  tmp.dir("given");
  tmp.write("afile");
  tmp.dir("layout/bin");
  tmp.dir("layout/plugins");
  tmp.dir("build/bin");
  tmp.dir("bare/bin");
  const std::string variable = c.variableSet ? (*c.variable ? tmp.file(c.variable) : std::string()) : std::string();
  std::string why;
  const std::string found =
      kalotest::detail::findPluginDir(c.variableSet ? variable.c_str() : nullptr, tmp.file(c.program), why);
  if (c.expectFound) {
    EXPECT_EQ(found, tmp.file(c.expectFound));
    EXPECT_EQ(why, "");
  } else {
    EXPECT_EQ(found, "");
    EXPECT_NE(why.find(c.expectWhy), std::string::npos) << why;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PluginDir, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(PluginDir, NoProgramFolder) {
  std::string why;
  EXPECT_EQ(kalotest::detail::findPluginDir(nullptr, "", why), "");
  EXPECT_NE(why.find("KALO_PLUGIN_DIR is not set"), std::string::npos) << why;
}

// A program that finds no folder says which variable to set and ends,
// rather than every test failing on a path of its own. (Run in a fresh
// process: the folder, once found, is kept for the program's life.)
TEST(PluginDirDeathTest, SaysWhatToSet) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  KaloTest::ScopedEnv env("KALO_PLUGIN_DIR", "/nonexistent/kalo/plugins");
  EXPECT_EXIT(kalotest::pluginDir(), ::testing::ExitedWithCode(2),
              "KALO_PLUGIN_DIR is /nonexistent/kalo/plugins, which is no folder: set KALO_PLUGIN_DIR to the build's "
              "plug-in folder");
}

// The layout the fallback assumes is the build's: run from ctest, which
// names the folder, the program's own location finds the same one.
TEST(PluginDir, LayoutMatchesTheBuild) {
  const char* given = std::getenv("KALO_PLUGIN_DIR");
  if (!given || !*given) GTEST_SKIP() << "run outside ctest: KALO_PLUGIN_DIR is not set";
  if (!std::filesystem::is_directory(given)) GTEST_SKIP() << "no plug-in is built yet: there is no " << given;
  const std::string program = kalotest::detail::programFolder();
  ASSERT_FALSE(program.empty());
  std::string why;
  const std::string beside = kalotest::detail::findPluginDir(nullptr, program, why);
  ASSERT_FALSE(beside.empty()) << why;
  EXPECT_EQ(std::filesystem::canonical(beside), std::filesystem::canonical(given));
  EXPECT_EQ(kalotest::pluginDir(), given);
}

}  // namespace
