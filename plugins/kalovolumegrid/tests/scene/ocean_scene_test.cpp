// The grid's liquid in ocean mode (5) in a host render, laid out as the
// demo's ocean scene: the mesh of the simulated patch with the sheet the
// mesher grows from it to the horizon for the render camera. The sheet
// covers the whole picture, so no pixel may show the background through a
// gap where the sheet is zipped to the patch.
#include <gtest/gtest.h>

#include <string>

#include "kalotest/runtimepaths.h"
#include "scenetests/rendered.h"
#include "scenetests/scenetests.h"

namespace {
using namespace scenetests;

std::string scene() {
  return std::string(R"({"objects": [
    {"name": "water", "class": "KaloTestDiffuseMtl", "params": {"color": [0.25, 0.5, 0.75]}},
    {"name": "ocean", "class": "KaloVolumeGrid",
     "params": {"rendinput": ")") +
         KALO_GRID_DEMO_FRAMES + R"(/ocean_####.zfc", "rendMode": 5, "oceanlevel": 30, "sarg": 1, "surflevel": 0.5}}],
  "nodes": [{"name": "oceanNode", "object": "ocean", "material": "water", "position": [0, 0, 0], "scale": [1.2, 1.2, 1.2]}],
  "render": {
    "width": 320, "height": 240, "pixelSubdivs": 3, "lightSubdivs": 1, "gi": false,
    "motionBlur": {"duration": 1, "center": 0.5},
    "background": [0.05, 0.06, 0.08],
    "camera": {"position": [0.8, -4.8, 1.6], "target": [0, 0, -0.2], "up": [0, 0, 1], "fov": 45},
    "lights": [{"type": "dome", "color": [0.6, 0.7, 1.0], "intensity": 0.5}]
  }})";
}

TEST(VolumeGridOcean, TheSheetAndThePatchLeaveNoHoleInThePicture) {
  const Rendered r = renderToExr("volumegrid_ocean", scene());
  ASSERT_TRUE(r.ok);
  // A pixel of 9 samples: a gap in the surface lets most of them through.
  int holes = 0;
  for (int y = 0; y < r.h; y++)
    for (int x = 0; x < r.w; x++)
      if (r.at(x, y, 3) < 0.5f) {
        if (holes < 10) ADD_FAILURE() << "alpha " << r.at(x, y, 3) << " at (" << x << ", " << y << ")";
        holes++;
      }
  EXPECT_EQ(holes, 0);
}

// The sheet's triangles are laid along the camera's pixel rows, a fraction
// of a pixel each, far from the camera; a sample ray that meets one of
// their shared edges must still meet the sheet (the moving mesh's
// intersection is watertight): no sample of any pixel sees the background.
TEST(VolumeGridOcean, NoSampleSlipsBetweenTheSheetsTriangles) {
  const Rendered r = renderToExr("volumegrid_ocean_samples", scene());
  ASSERT_TRUE(r.ok);
  int through = 0;
  for (int y = 0; y < r.h; y++)
    for (int x = 0; x < r.w; x++)
      if (r.at(x, y, 3) < 1.0f - 1e-5f) {
        if (through < 10) ADD_FAILURE() << "alpha " << r.at(x, y, 3) << " at (" << x << ", " << y << ")";
        through++;
      }
  EXPECT_EQ(through, 0);
}

}  // namespace
