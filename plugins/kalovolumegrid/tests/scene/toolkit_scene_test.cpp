// A render with the grid in it, every plug-in of the folder loaded, maps no
// GUI toolkit: the grid's curve editors load it (kaloguiwx.so) only when a
// rollout first shows them. What the system loader loads is read from its
// own account (LD_DEBUG=files), so a library any deliverable links in, or
// one it loads while rendering, shows.
#include <gtest/gtest.h>

#include <string>

#include "kalotest/runtimepaths.h"
#include "scenetests/rendered.h"
#include "scenetests/scenetests.h"

namespace {
using namespace scenetests;

TEST(VolumeGridToolkit, ARenderWithTheGridMapsNoToolkit) {
  const std::string json = std::string(R"({"objects": [
    {"name": "fireball", "class": "KaloVolumeGrid",
     "params": {"rendinput": ")") +
                           KALO_GRID_DEMO_FRAMES + R"(/ball_####.zfc", "rendMode": 1, "earg": 1}}],
  "nodes": [{"name": "fireballNode", "object": "fireball", "position": [0, 0, 1.5]}],
  "render": {
    "width": 24, "height": 24, "pixelSubdivs": 1, "lightSubdivs": 1, "gi": false,
    "camera": {"position": [0, -6.5, 5.5], "target": [0, 0, 1.2], "up": [0, 0, 1], "fov": 40},
    "lights": [{"type": "point", "position": [-4, -5, 7], "color": [1, 1, 1], "intensity": 25}]
  }})";
  const Rendered r = renderToExr("vg_toolkit", json, "LD_DEBUG=files");
  ASSERT_TRUE(r.ok) << r.log;
  // The loader's account is there (a run without it would pass trivially).
  ASSERT_NE(r.log.find("kalovolumegrid" + std::to_string(KALO_TEST_HOST_YEAR)), std::string::npos) << r.log;
  float brightest = 0;
  for (size_t i = 0; i < r.rgba.size(); i += 4)
    brightest = std::max(brightest, r.rgba[i] + r.rgba[i + 1] + r.rgba[i + 2]);
  EXPECT_GT(brightest, 0.5f) << "the fire is not in the picture";
  for (const char* toolkit : {"kaloguiwx.so", "libwx_", "libgtk-3"})
    EXPECT_EQ(r.log.find(toolkit), std::string::npos) << toolkit << " was loaded:\n" << r.log.substr(0, 4000);
}

}  // namespace
