// Hair grown by the Ornatrix stand-in, rendered through the Ornatrix
// modifier by the render command: an object of Ornatrix's rooted class,
// read through its own operations, renders the very picture that the same
// hair gives through Ornatrix's interfaces, with and without a width curve.
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host_test_support.h"
#include "kalotest/runtimepaths.h"

namespace {

std::string scene(const char* hairClass, float tip) {
  char text[2048];
  std::snprintf(text, sizeof text, R"({
 "objects": [
  {"name": "skin", "class": "KaloTestDiffuseMtl", "params": {"color": [0.25, 0.15, 0.1]}},
  {"name": "hairMtl", "class": "KaloHairMtl", "params": {"preset": 4}},
  {"name": "ball", "class": "Sphere", "params": {"radius": 0.95, "segs": 16}},
  {"name": "hair", "class": "%s",
   "params": {"strands": 400, "length": 0.6, "width": 0.04, "radius": 0.95, "droop": 0.7, "tip": %g},
   "modifiers": [{"class": "KaloOrnatrixMod"}]}
 ],
 "nodes": [
  {"name": "ballNode", "object": "ball", "position": [0, 0, 1.4], "material": "skin"},
  {"name": "hairNode", "object": "hair", "position": [0, 0, 1.4], "material": "hairMtl"}
 ],
 "render": {
  "width": 48, "height": 36, "threads": 2, "pixelSubdivs": 1, "lightSubdivs": 1, "gi": false,
  "background": [0.05, 0.06, 0.08],
  "camera": {"position": [0.0, -6.5, 2.2], "target": [0.0, 0, 1.2], "up": [0, 0, 1], "fov": 40},
  "lights": [{"type": "point", "position": [-3, -4, 6], "intensity": 70}]
 }
})",
                hairClass, double(tip));
  return text;
}

// The picture's bytes, or empty when the render failed.
std::vector<unsigned char> render(const std::string& name, const std::string& text) {
  const std::string file = hosttest::writeTemp(name + ".json", text);
  const std::string png = hosttest::tempPath(name + ".png");
  std::remove(png.c_str());
  int status = 0;
  const std::string out = hosttest::runCommand(
      std::string(KALOHOST_EXE) + " render " + kalotest::pluginDir() + " " + file + " -o " + png, status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_EQ(out.find("no loaded plug-in provides"), std::string::npos) << out;
  std::vector<unsigned char> bytes;
  kalohost::ReadFile(png, bytes);
  return bytes;
}

TEST(OrnatrixScene, OwnOperationsRenderWhatTheInterfacesRender) {
  struct Row {
    const char* name;
    float tip;
  } rows[] = {{"even", 1.0f}, {"tapered", 0.2f}};
  std::vector<std::vector<unsigned char>> pictures;
  for (const Row& r : rows) {
    const auto viaInterfaces = render(std::string("orna_if_") + r.name, scene("OrnatrixHairStandIn", r.tip));
    const auto viaObject = render(std::string("orna_obj_") + r.name, scene("OrnatrixRootedHairStandIn", r.tip));
    ASSERT_FALSE(viaInterfaces.empty()) << r.name;
    EXPECT_TRUE(viaInterfaces == viaObject) << r.name;
    pictures.push_back(viaObject);
  }
  // The width curve reaches the picture: tapered hair is not even hair.
  EXPECT_FALSE(pictures[0] == pictures[1]);
}

TEST(OrnatrixScene, WithoutTheModifierNoHairIsRendered) {
  std::string withMod = scene("OrnatrixRootedHairStandIn", 1.0f);
  std::string without = withMod;
  const std::string mod = R"("modifiers": [{"class": "KaloOrnatrixMod"}])";
  without.replace(without.find(mod), mod.size(), R"("modifiers": [])");
  const auto a = render("orna_obj_mod", withMod);
  const auto b = render("orna_obj_nomod", without);
  ASSERT_FALSE(a.empty());
  EXPECT_FALSE(a == b) << "the hair shows only through the modifier";
}

}  // namespace
