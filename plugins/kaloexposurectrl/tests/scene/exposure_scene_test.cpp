// The exposure control in the host: a description's "exposureControl"
// makes a control of its objects the scene's for the render, which then
// differs from the same render without it; a name that is no exposure
// control is refused by name.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "kalotest/runtimepaths.h"
#include "scenetests/scenetests.h"

namespace {
using namespace scenetests;

// The control text is pasted in unchanged just before "camera", so it has to be either empty or a
// whole key and value with its trailing comma, or the JSON would not parse. Both objects stand in
// every variant, which leaves the reference to the control as the only difference between two
// renders.
std::string scene(const std::string& control) {
  return R"({"objects": [{"name": "grey", "class": "KaloTestDiffuseMtl", "params": {"color": [0.18, 0.18, 0.18]}},
      {"name": "exposure", "class": "Kalo Exposure Control", "params": {"mode": 106, "EV": 2}}],
    "render": {"width": 24, "height": 16, "pixelSubdivs": 1, "lightSubdivs": 1, "gi": false, )" +
         control + R"(
      "camera": {"type": "pinhole", "position": [0, -6, 1], "target": [0, 0, 1], "fov": 40},
      "lights": [{"type": "dome", "intensity": 40.0}],
      "geometry": [{"type": "sphere", "center": [0, 0, 1], "radius": 1, "material": "grey"}]}})";
}

// A file that cannot be opened reads as an empty string, which is why the test checks for
// emptiness before it compares two renders.
std::string bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string render(const std::string& input, const std::string& output, int& status) {
  return runCommand(host(KALO_TEST_HOST_YEAR) + " render " + kalotest::pluginDir() + " " + input + " -o " + output,
                    status);
}

TEST(ExposureScene, TheDescriptionsExposureControlExposesTheRender) {
  const std::string exposed = hosttest::writeTemp("exposure_on.json", scene(R"("exposureControl": "exposure",)"));
  const std::string plain = hosttest::writeTemp("exposure_off.json", scene(""));
  // "grey" does exist in the scene but is a material, so this case covers an object of the wrong
  // kind, not an unknown name.
  const std::string wrong = hosttest::writeTemp("exposure_wrong.json", scene(R"("exposureControl": "grey",)"));
  const std::string a = hosttest::tempPath("exposure_on.exr"), b = hosttest::tempPath("exposure_off.exr"),
                    c = hosttest::tempPath("exposure_wrong.exr");
  int status = 0;
  std::string out = render(exposed, a, status);
  EXPECT_EQ(status, 0) << out;
  out = render(plain, b, status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_FALSE(bytes(a).empty());
  EXPECT_NE(bytes(a), bytes(b)) << "the exposure control changed nothing";
  const std::string checked = runCommand(std::string(KALOIMAGES_FILE) + " check " + a, status);
  EXPECT_EQ(status, 0) << checked;
  out = render(wrong, c, status);
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find("\"exposureControl\" names an exposure control of the scene"), std::string::npos) << out;
  // The EXPECT checks do not end the test, so the clean-up is reached after a failed one too. The
  // result of remove is ignored because a refused render may have left no file.
  for (const std::string& f : {exposed, plain, wrong, a, b, c}) std::remove(f.c_str());
}

}  // namespace
