// The dome camera in the host: a description's camera node of the class
// renders through the dome, a flip mirrors the picture, and the picture
// holds no light that cannot be.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "kalotest/runtimepaths.h"
#include "scenetests/scenetests.h"

namespace {
using namespace scenetests;

std::string scene(const std::string& flip) {
  return R"({"objects": [{"name": "red", "class": "KaloTestDiffuseMtl", "params": {"color": [0.8, 0.1, 0.1]}},
      {"name": "grey", "class": "KaloTestDiffuseMtl", "params": {"color": [0.5, 0.5, 0.5]}},
      {"name": "dome", "class": "KaloDomeCamera", "params": {"fov": 3.1415927, "flip_x": )" +
         flip + R"(}}],
    "nodes": [{"name": "domeCamera", "object": "dome", "position": [0, 0, 3]}],
    "render": {"width": 24, "height": 24, "pixelSubdivs": 1, "lightSubdivs": 1, "gi": false,
      "camera": "domeCamera",
      "lights": [{"type": "dome", "intensity": 1.0}],
      "geometry": [{"type": "quad", "corner": [-20, -20, 0], "edge1": [40, 0, 0], "edge2": [0, 40, 0], "material": "grey"},
                   {"type": "sphere", "center": [2, 0, 0.5], "radius": 0.5, "material": "red"}]}})";
}

// A file that cannot be opened gives an empty string, not an error, so the caller has to test for
// that.
std::string bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(DomeCameraScene, ACameraNodeOfTheClassRendersAndItsFlipMirrors) {
  const std::string plain = hosttest::writeTemp("dome_plain.json", scene("false"));
  const std::string flipped = hosttest::writeTemp("dome_flipped.json", scene("true"));
  const std::string a = hosttest::tempPath("dome_plain.exr"), b = hosttest::tempPath("dome_flipped.exr");
  int status = 0;
  for (const auto& [in, out] : {std::pair{plain, a}, std::pair{flipped, b}}) {
    const std::string log =
        runCommand(host(KALO_TEST_HOST_YEAR) + " render " + kalotest::pluginDir() + " " + in + " -o " + out, status);
    EXPECT_EQ(status, 0) << log;
    const std::string checked = runCommand(std::string(KALOIMAGES_FILE) + " check " + out, status);
    EXPECT_EQ(status, 0) << checked;
  }
  // An unreadable first image would read as empty and differ from the second, so the comparison
  // below means something only after this check.
  EXPECT_FALSE(bytes(a).empty());
  EXPECT_NE(bytes(a), bytes(b)) << "the ball off the axis moves to the other side";
  // EXPECT failures do not leave the test, so the temporary files are removed even when a check
  // above failed.
  for (const std::string& f : {plain, flipped, a, b}) std::remove(f.c_str());
}

}  // namespace
