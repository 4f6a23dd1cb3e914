// The volume grid's atmospheric in the host: a scene that holds one, with
// its block's own values, saved by every host version and loaded back by
// it and by the others unchanged.
#include <gtest/gtest.h>

#include "scenetests/scenetests.h"

namespace {

using namespace scenetests;

TEST(VolumeGridAtmosScene, SavedAndLoadedByEveryHostVersion) {
  const std::string json = R"({"objects": [
    {"name": "atmos", "class": "KaloVolumeGridAtmosphere",
     "params": {"atmosexportasvolgrid": 1, "prob_rend": 0, "gamma_mult": 2.5, "prob_samples": 77,
                "prob_samples_gi": 9}}
  ]})";
  expectSavedAndLoadedByEveryHost("volumegrid_atmos", json, "prob_samples");
}

}  // namespace
