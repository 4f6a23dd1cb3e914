// The car-paint deliverable in the host: both classes as every host
// version lists them, and a scene of both materials with their own values
// and maps saved by every host version and loaded back by it and by the
// others unchanged.
#include <gtest/gtest.h>

#include "scenetests/scenetests.h"

namespace {

using namespace scenetests;

TEST(CarPaintScene, EveryHostVersionListsBothClasses) {
  for (int year : hostYears()) {
    SCOPED_TRACE(year);
    int status = 0;
    const std::string out = runCommand(host(year) + " list " + kalotest::pluginDir(), status);
    ASSERT_EQ(status, 0) << out;
    const std::string module = "kalocarpaintmtl" + std::to_string(year) + ".dlt";
    const size_t at = out.find(module);
    ASSERT_NE(at, std::string::npos) << out;
    const std::string line = out.substr(at, out.find('\n', at) - at);
    EXPECT_NE(line.find("\"KaloCarPaintMtl plugin\", 2 class(es)"), std::string::npos) << line;
    const std::string rest = out.substr(at, 600);
    EXPECT_NE(rest.find("KaloCarPaintMtl"), std::string::npos);
    EXPECT_NE(rest.find("(0x38312c74, 0x47280883)"), std::string::npos) << rest;
    EXPECT_NE(rest.find("(0x03923bc7, 0x7af7652d)"), std::string::npos) << rest;
  }
}

TEST(CarPaintScene, SavedAndLoadedByEveryHostVersion) {
  const std::string json = R"({"objects": [
    {"name": "waves", "class": "KaloTestWaveTex", "params": {"frequency": 2.0}},
    {"name": "paint", "class": "KaloCarPaintMtl",
     "params": {"base_color": [0.5, 0.1, 0.1], "flake_density": 2.5, "flake_seed": 77, "flake_map_size": 512,
                "flake_filtering": 0, "coat_strength": 0.2, "subdivs": 3, "texmap_coat_bump": "waves",
                "texmap_coat_bump_multiplier": 55, "texmap_base_color_on": 0}},
    {"name": "flakes", "class": "KaloFlakesMtl",
     "params": {"flake_color": [0.9, 0.8, 0.1], "flake_mapping_type": 1, "texmap_flake_color": "waves",
                "trace_reflections": 0}}
  ]})";
  expectSavedAndLoadedByEveryHost("carpaint", json, "flake_seed");
}

}  // namespace
