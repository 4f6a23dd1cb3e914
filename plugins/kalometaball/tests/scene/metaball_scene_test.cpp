// The metaball in the host: a description that lists a Particle Flow event
// among its particle systems renders it through the particle texture, with
// motion blur, and the picture holds no light that cannot be; with
// "enable" off the same scene renders without it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>

#include "kalotest/runtimepaths.h"
#include "scenetests/scenetests.h"

namespace {
using namespace scenetests;

// The value of enable is spliced in without quotes, so it must be a bare JSON literal, true or
// false. Objects are declared apart from the nodes that place them: the event names its system by
// node (flowNode), the metaball lists eventNode, and blobNode brings in the particle texture
// through blobMtl. The range [6, 6] renders a single frame.
std::string scene(const std::string& enable) {
  return R"({"time": {"frameRate": 30, "start": 0, "end": 30},
    "objects": [{"name": "grey", "class": "KaloTestDiffuseMtl", "params": {"color": [0.5, 0.5, 0.5]}},
      {"name": "flow", "class": "PFSource", "params": {"rate": 400, "speed": 10, "life": 5}},
      {"name": "event", "class": "PFGroup", "params": {"system": "flowNode", "color": 255}},
      {"name": "blobs", "class": "KaloMetaball", "params": {"positive_particles": ["eventNode"],
        "particle_radius": 0.6, "threshold": 0.3, "step_length": 0.1, "enable": )" +
         enable + R"(}},
      {"name": "colour", "class": "KaloParticleTex"},
      {"name": "blobMtl", "class": "KaloTestMapMtl", "params": {"texmap": "colour"}}],
    "nodes": [{"name": "flowNode", "object": "flow", "position": [0, 0, 1]},
              {"name": "eventNode", "object": "event", "position": [0, 0, 1]},
              {"name": "blobNode", "object": "blobs", "material": "blobMtl"}],
    "render": {"width": 32, "height": 24, "pixelSubdivs": 1, "lightSubdivs": 1, "gi": false, "frames": [6, 6],
      "motionBlur": {"duration": 1.0, "center": 0.5},
      "camera": {"position": [0, -12, 3], "target": [0, 0, 2], "up": [0, 0, 1], "fov": 45},
      "lights": [{"type": "point", "position": [-4, -6, 9], "intensity": 100}],
      "geometry": [{"type": "quad", "corner": [-20, -20, 0], "edge1": [40, 0, 0], "edge2": [0, 40, 0], "material": "grey"}]}})";
}

// A file that cannot be opened gives an empty string, which the test relies on to notice a missing
// picture.
std::string bytes(const std::string& path) {
  // Binary mode keeps the platform from translating line ends, so the comparison is of the exact
  // bytes.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(MetaballScene, AParticleFlowEventRendersAndEnableOffRemovesIt) {
  const std::string on = hosttest::writeTemp("metaball_on.json", scene("true"));
  const std::string off = hosttest::writeTemp("metaball_off.json", scene("false"));
  const std::string a = hosttest::tempPath("metaball_on.exr"), b = hosttest::tempPath("metaball_off.exr");
  // One frame of a time line: the files carry its number.
  const std::string pa = hosttest::tempPath("metaball_on_0006.exr"), pb = hosttest::tempPath("metaball_off_0006.exr");
  int status = 0;
  // Each run is given the plain output name, but the check reads the numbered file that the host
  // writes for frame 6.
  for (const auto& [in, out, written] : {std::tuple{on, a, pa}, std::tuple{off, b, pb}}) {
    const std::string log =
        runCommand(host(KALO_TEST_HOST_YEAR) + " render " + kalotest::pluginDir() + " " + in + " -o " + out, status);
    EXPECT_EQ(status, 0) << log;
    const std::string checked = runCommand(std::string(KALOIMAGES_FILE) + " check " + written, status);
    EXPECT_EQ(status, 0) << checked;
  }
  // Without this, a missing "on" picture would still differ from a good "off" picture and satisfy
  // the next check.
  EXPECT_FALSE(bytes(pa).empty());
  EXPECT_NE(bytes(pa), bytes(pb)) << "the metaball is in the picture only when enabled";
  // The expectations above do not stop the test, so the temporary files go even after a failure.
  for (const std::string& f : {on, off, pa, pb}) std::remove(f.c_str());
}

}  // namespace
