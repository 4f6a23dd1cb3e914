// Host light nodes rendered end to end through `kalohost render`: an omni
// light node over a floor, a ball between them, the light's exclusion list
// (shadows, illumination) honoured, the picture read back from the EXR.
#include <sys/wait.h>

#include <ImfArray.h>
#include <ImfRgbaFile.h>

#include <cstdio>
#include <string>

#include "host_test_support.h"
#include "kalotest/runtimepaths.h"

namespace {

// The floor's centre in the picture of a scene whose lamp has `exclude`.
float floorCentre(const std::string& name, const std::string& lampExtra, std::string& out) {
  const std::string scene = R"({
    "objects": [
      {"name": "floorGeom", "class": "Plane", "params": {"length": 40, "width": 40}},
      {"name": "ballGeom", "class": "Sphere", "params": {"radius": 0.6}},
      {"name": "lampLight", "class": "OmniLight", "params": {"multiplier": 1, "castShadows": true})" +
                            lampExtra + R"(}
    ],
    "nodes": [
      {"name": "floor", "object": "floorGeom", "wireColor": [255, 255, 255]},
      {"name": "ball", "object": "ballGeom", "position": [0, 0, 2], "wireColor": [255, 255, 255]},
      {"name": "lamp", "object": "lampLight", "position": [0, 0, 4]}
    ],
    "render": {"width": 5, "height": 5, "threads": 2, "pixelSubdivs": 1, "gi": false,
               "camera": {"position": [0, -1, 1], "target": [0, 0, 0], "up": [0, 0, 1], "fov": 0.2}}
  })";
  const std::string path = hosttest::writeTemp(name + ".json", scene);
  const std::string exr = hosttest::tempPath(name + ".exr");
  std::remove(exr.c_str());
  int status = 0;
  out = hosttest::runCommand(std::string(KALOHOST_EXE) + " render " + kalotest::pluginDir() + " " + path + " -o " + exr,
                             status);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1.0f;
  Imf::RgbaInputFile in(exr.c_str());
  const Imath::Box2i dw = in.dataWindow();
  const int w = dw.max.x - dw.min.x + 1, h = dw.max.y - dw.min.y + 1;
  Imf::Array2D<Imf::Rgba> px(h, w);
  in.setFrameBuffer(&px[0][0] - dw.min.x - dw.min.y * w, 1, w);
  in.readPixels(dw.min.y, dw.max.y);
  std::remove(exr.c_str());
  return float(px[h / 2][w / 2].r);
}

}  // namespace

TEST(RenderLights, HostLightNodesLightTheRenderWithTheirShadowsAndExclusions) {
  struct Row {
    const char* name;
    const char* lampExtra;
    float expected;  // the host's omni, no decay: albedo 1 x colour 1 x cos 1
  } rows[] = {
      {"lights_shadowed", "", 0.0f},
      {"lights_ball_casts_none", R"(, "exclude": {"nodes": ["ball"], "illumination": false, "shadows": true})", 1.0f},
      {"lights_ball_unlit", R"(, "exclude": {"nodes": ["ball"], "illumination": true, "shadows": false})", 0.0f},
      {"lights_floor_unlit", R"(, "exclude": {"nodes": ["floor", "ball"], "illumination": true, "shadows": false})",
       0.0f},
      {"lights_only_floor", R"(, "exclude": {"nodes": ["floor"], "include": true})", 1.0f},
  };
  for (const Row& r : rows) {
    std::string out;
    const float v = floorCentre(r.name, r.lampExtra, out);
    EXPECT_NEAR(v, r.expected, 2e-3f) << r.name << "\n" << out;
  }
}
