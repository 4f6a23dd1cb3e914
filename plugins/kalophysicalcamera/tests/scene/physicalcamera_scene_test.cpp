// The physical camera in the host: a description that names the kind
// renders through it once the library is loaded, and a value out of range
// stops the render with its name.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "scenetests/scenetests.h"

namespace {
using namespace scenetests;

std::string scene(const std::string& camera) {
  return R"({"objects": [{"name": "grey", "class": "KaloTestDiffuseMtl", "params": {"color": [0.6, 0.6, 0.6]}}],
    "render": {"width": 40, "height": 30, "pixelSubdivs": 2, "lightSubdivs": 1,
      "camera": )" +
         camera + R"(,
      "lights": [{"type": "dome", "intensity": 1.0}],
      "geometry": [{"type": "sphere", "center": [0, 0, 1], "radius": 1, "material": "grey"}]}})";
}

TEST(PhysicalCameraScene, TheHostRendersThroughTheKind) {
  const std::string good =
      hosttest::writeTemp("physicalcamera_good.json",
                          scene(R"({"type": "physical", "position": [0, -6, 1], "target": [0, 0, 1], "focalLength": 35,
               "fNumber": 2, "blades": 6, "distortionType": 0, "distortion": 0.02, "vignetting": 0.5})"));
  const std::string image = hosttest::tempPath("physicalcamera_good.exr");
  int status = 0;
  const std::string out = runCommand(
      host(KALO_TEST_HOST_YEAR) + " render " + std::string(KALO_PLUGIN_DIR) + " " + good + " -o " + image, status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("rendered"), std::string::npos) << out;
  const std::string checked = runCommand(host(KALO_TEST_HOST_YEAR) + " check " + image, status);
  EXPECT_EQ(status, 0) << checked;
  std::remove(good.c_str());
  std::remove(image.c_str());
}

TEST(PhysicalCameraScene, AValueOutOfRangeStopsTheRenderWithItsName) {
  const std::string bad = hosttest::writeTemp(
      "physicalcamera_bad.json",
      scene(R"({"type": "physical", "position": [0, -6, 1], "target": [0, 0, 1], "anisotropy": 1.5})"));
  const std::string image = hosttest::tempPath("physicalcamera_bad.exr");
  int status = 0;
  const std::string out = runCommand(
      host(KALO_TEST_HOST_YEAR) + " render " + std::string(KALO_PLUGIN_DIR) + " " + bad + " -o " + image, status);
  EXPECT_NE(status, 0) << out;
  EXPECT_NE(out.find("\"anisotropy\""), std::string::npos) << out;
  std::remove(bad.c_str());
  std::remove(image.c_str());
}

}  // namespace
