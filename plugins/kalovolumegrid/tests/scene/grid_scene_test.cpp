// The volume grid in the host: a scene with a grid whose two blocks hold
// values of their own, saved by every host version and loaded back by it
// and by the others unchanged.
#include <gtest/gtest.h>

#include "scenetests/scenetests.h"

namespace {

using namespace scenetests;

TEST(VolumeGridScene, AGridAndItsTwoBlocksAreSavedAndLoadedByEveryHostVersion) {
  const std::string json = R"({"objects": [
    {"name": "grid", "class": "KaloVolumeGrid",
     "params": {"rendinput": "caches/smoke_####.zfc", "rendMode": 1, "rendstep": 40, "surflevel": 0.3,
                "prv_smoke_threshold2": 0.5, "prv_sect_axis": 2, "showmesh": 1}}
  ],
  "nodes": [{"name": "gridNode", "object": "grid", "position": [1, 2, 3]}]})";
  expectSavedAndLoadedByEveryHost("volumegrid_grid", json, "prv_smoke_threshold2");
}

}  // namespace
