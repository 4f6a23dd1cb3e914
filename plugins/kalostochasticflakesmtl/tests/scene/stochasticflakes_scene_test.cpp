// The stochastic-flakes deliverable in the host: built for the 2014 host
// only, listed there with its one class, and a scene of the material with
// its own values saved and loaded back unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "scenetests/scenetests.h"

namespace {

using namespace scenetests;

// Drives the hosts through their command line and judges the plugin by exit status and printed
// text. Both tests go by hostYears(): the first visits each year in it, while the second needs
// 2014 and skips itself when this lookup fails.
bool has2014() {
  const std::vector<int>& y = hostYears();
  return std::find(y.begin(), y.end(), 2014) != y.end();
}

TEST(StochasticFlakesScene, OnlyThe2014HostListsIt) {
  for (int year : hostYears()) {
    SCOPED_TRACE(year);
    int status = 0;
    const std::string out = runCommand(host(year) + " list " + kalotest::pluginDir(), status);
    ASSERT_EQ(status, 0) << out;
    const std::string module = "kalostochasticflakesmtl" + std::to_string(year) + ".dlt";
    const size_t at = out.find(module);
    // The other years are listed as well, each with its own year in the module name, so a module
    // built for one of them would be caught here.
    if (year != 2014) {
      EXPECT_EQ(at, std::string::npos) << out;
      continue;
    }
    ASSERT_NE(at, std::string::npos) << out;
    // Cuts from the module name to the end of its line, so the class count and version are matched
    // against this module's entry and not another's.
    const std::string line = out.substr(at, out.find('\n', at) - at);
    EXPECT_NE(line.find("\"KaloStochasticFlakesMtl material\", 1 class(es), version 0x3E802A00"), std::string::npos)
        << line;
    EXPECT_NE(out.substr(at, 300).find("(0x6113692d, 0x4e1d1282)"), std::string::npos);
  }
}

TEST(StochasticFlakesScene, SavedAndLoadedUnchanged) {
  if (!has2014()) GTEST_SKIP() << "the 2014 host is not built";
  const std::string json = R"({"objects": [
    {"name": "glitter", "class": "KaloStochasticFlakesMtl",
     "params": {"num_flakes": 1234, "hilight_glossiness": 0.7, "blur_angle": 5.5, "brdf_type": 0, "seed": 99,
                "colored_flakes": 1, "saturation": 0.4, "white_average": true, "blend_min": 100, "blend_max": 900,
                "mapping_type": 1, "flake_scale": 0.02}}
  ]})";
  const std::string scene = hosttest::writeTemp("stochasticflakes_scene.json", json);
  const std::string file = hosttest::tempPath("stochasticflakes2014.kscn");
  int status = 0;
  const std::string built =
      runCommand(host(2014) + " build " + kalotest::pluginDir() + " " + scene + " " + file, status);
  ASSERT_EQ(status, 0) << built;
  // Equal outputs prove little if both lack the parameters, so the count is first looked for in
  // what the build printed.
  EXPECT_NE(built.find("num_flakes"), std::string::npos) << built;
  EXPECT_NE(built.find("1234"), std::string::npos) << built;
  const std::string loaded = runCommand(host(2014) + " load " + kalotest::pluginDir() + " " + file, status);
  ASSERT_EQ(status, 0) << loaded;
  // Saved by this version: the count is not converted again.
  EXPECT_EQ(loaded, built);
  std::remove(file.c_str());
  std::remove(scene.c_str());
}

}  // namespace
