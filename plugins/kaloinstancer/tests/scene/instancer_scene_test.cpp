// The instancer in the host: boxes on a Particle Flow source's particles
// render, motion blurred, with the materials of their hidden source nodes
// (which the render did not collect itself), the same on one thread or
// many; without particle systems the same scene renders without them, and
// the picture holds no light that cannot be.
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

// Both arguments are pasted into the JSON as they stand, so particles must be an array's text and
// multithreaded a bare true or false. The three scenes differ in nothing else, which lets a
// difference between pictures be put down to these two values.
std::string scene(const std::string& particles, const std::string& multithreaded) {
  return R"({"time": {"frameRate": 30, "start": 0, "end": 30},
    "objects": [{"name": "grey", "class": "KaloTestDiffuseMtl", "params": {"color": [0.5, 0.5, 0.5]}},
      {"name": "orange", "class": "KaloTestDiffuseMtl", "params": {"color": [0.9, 0.45, 0.1]}},
      {"name": "flow", "class": "PFSource", "params": {"rate": 60, "speed": 10, "life": 5}},
      {"name": "cube", "class": "Box", "params": {"length": 0.8, "width": 0.8, "height": 0.8}},
      {"name": "copies", "class": "KaloInstancer", "params": {"source_nodes": ["cubeNode"],
        "particles": )" +
         particles + R"(, "multithreaded": )" + multithreaded + R"(}}],
    "nodes": [{"name": "flowNode", "object": "flow", "position": [0, 0, 1]},
              {"name": "cubeNode", "object": "cube", "material": "orange", "hidden": true, "motionBlur": true},
              {"name": "copiesNode", "object": "copies"}],
    "render": {"width": 32, "height": 24, "pixelSubdivs": 1, "lightSubdivs": 1, "gi": false, "frames": [6, 6],
      "motionBlur": {"duration": 1.0, "center": 0.5},
      "camera": {"position": [0, -12, 3], "target": [0, 0, 2], "up": [0, 0, 1], "fov": 45},
      "lights": [{"type": "point", "position": [-4, -6, 9], "intensity": 100}],
      "geometry": [{"type": "quad", "corner": [-20, -20, 0], "edge1": [40, 0, 0], "edge2": [0, 40, 0], "material": "grey"}]}})";
}

// A file that cannot be opened gives an empty string, which the test checks for: two missing
// pictures would otherwise compare equal.
std::string bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(InstancerScene, CopiesOfAHiddenSourceRenderOnTheParticlesOnOneThreadOrMany) {
  // The name also forms the scene's and the picture's file names, so it must differ between cases.
  struct Case {
    std::string particles, multithreaded, name;
  };
  const Case cases[] = {{"[\"flowNode\"]", "false", "instancer_all"},
                        {"[\"flowNode\"]", "true", "instancer_mt"},
                        {"[]", "false", "instancer_none"}};
  std::string pictures[3];
  int status = 0;
  for (int i = 0; i < 3; i++) {
    const Case& c = cases[i];
    const std::string in = hosttest::writeTemp(c.name + ".json", scene(c.particles, c.multithreaded));
    // The host is given the plain name but puts the frame number into the file it writes, here
    // frame 6 as _0006. That is the name to check, read and remove.
    const std::string out = hosttest::tempPath(c.name + ".exr"), written = hosttest::tempPath(c.name + "_0006.exr");
    const std::string log =
        runCommand(host(KALO_TEST_HOST_YEAR) + " render " + kalotest::pluginDir() + " " + in + " -o " + out, status);
    EXPECT_EQ(status, 0) << log;
    const std::string checked = runCommand(std::string(KALOIMAGES_FILE) + " check " + written, status);
    EXPECT_EQ(status, 0) << checked;
    // The space before the 0 matters: without it, a count such as 10 would match as well.
    EXPECT_NE(checked.find(" 0 below 0"), std::string::npos) << checked;
    // The picture is kept in memory because its file is removed before the next case runs.
    pictures[i] = bytes(written);
    EXPECT_FALSE(pictures[i].empty());
    std::remove(in.c_str());
    std::remove(written.c_str());
  }
  // This comparison gives the next one its weight: two pictures without any copies would be equal
  // too.
  EXPECT_TRUE(pictures[0] != pictures[2]) << "the copies are in the picture";
  // The whole files are compared, so a single differing pixel or header byte fails.
  EXPECT_TRUE(pictures[0] == pictures[1]) << "the workers make the same copies";
}

}  // namespace
