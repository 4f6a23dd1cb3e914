// kalo-test: threads VolumeGridThreads
// A fire ball rendered by the grid on one render thread and on eight, in
// both of its roads through the renderer (mode 1 as geometry through the
// bridge, mode 0 as the atmospheric), with its emitted lights and the
// light cache: the pictures are the same to the bit, and so are two
// renders on eight threads. The cache corners are lit by whichever ray
// reaches them first and the additional lights are gathered by parallel
// jobs, so any state carried from the ray or the job shows here.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kalotest/runtimepaths.h"
#include "scenetests/rendered.h"
#include "scenetests/scenetests.h"

namespace {
using namespace scenetests;

std::string scene(int mode, int lightCache) {
  return std::string(R"({"objects": [
    {"name": "floor", "class": "KaloTestDiffuseMtl", "params": {"color": [0.6, 0.6, 0.58]}},
    {"name": "fireball", "class": "KaloVolumeGrid",
     "params": {"rendinput": ")") +
         KALO_GRID_DEMO_FRAMES + R"(/ball_####.zfc", "rendMode": )" + std::to_string(mode) +
         R"(, "earg": 1, "al_enable": 1, "selfshadow": 1, "subdivs": 2, "lightcache": )" + std::to_string(lightCache) +
         R"(}}],
  "nodes": [{"name": "fireballNode", "object": "fireball", "position": [0, 0, 1.5], "scale": [1.2, 1.2, 1.2]}],
  "render": {
    "width": 56, "height": 56, "pixelSubdivs": 1, "lightSubdivs": 2, "gi": false,
    "background": [0.05, 0.06, 0.08],
    "camera": {"position": [0, -6.5, 5.5], "target": [0, 0, 1.2], "up": [0, 0, 1], "fov": 40},
    "lights": [{"type": "point", "position": [-4, -5, 7], "color": [1, 1, 1], "intensity": 25}],
    "geometry": [{"type": "quad", "corner": [-8, -8, 0], "edge1": [16, 0, 0], "edge2": [0, 16, 0], "material": "floor"}]
  }})";
}

// The rendered pixels (r, g, b, a per pixel) on `threads` render threads.
std::vector<float> render(const std::string& name, const std::string& json, int threads) {
  const std::string count = std::to_string(threads);
  const Rendered r = renderToExr(name + "_" + count, json, "KALO_NUM_THREADS=" + count);
  EXPECT_NE(r.log.find("on " + count + " thread(s)"), std::string::npos) << r.log;
  return r.rgba;
}

TEST(VolumeGridThreads, ThePictureIsTheSameOnOneAndOnEightRenderThreads) {
  struct Case {
    const char* name;
    int mode, lightCache;
  } cases[] = {{"vg_threads_geometry", 1, 1},
               {"vg_threads_atmos", 0, 1},
               {"vg_threads_geometry_nocache", 1, 0},
               {"vg_threads_atmos_nocache", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string json = scene(c.mode, c.lightCache);
    const std::vector<float> one = render(c.name, json, 1);
    ASSERT_FALSE(one.empty());
    // The fire is in the picture: a blank render would match trivially.
    float brightest = 0;
    for (size_t i = 0; i < one.size(); i += 4) brightest = std::max(brightest, one[i] + one[i + 1] + one[i + 2]);
    EXPECT_GT(brightest, 0.5f);
    for (int run = 0; run < 2; run++) {
      const std::vector<float> eight = render(c.name, json, 8);
      ASSERT_EQ(eight.size(), one.size());
      size_t differing = 0, first = one.size();
      for (size_t i = 0; i < one.size(); i++)
        if (one[i] != eight[i]) {
          differing++;
          if (first == one.size()) first = i;
        }
      EXPECT_EQ(differing, 0u) << "run " << run << ": first at pixel " << first / 4;
    }
  }
}

}  // namespace
