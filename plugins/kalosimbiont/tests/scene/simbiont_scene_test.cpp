// The DarkTree material in the host: its class as every host version lists
// it, a scene of it with a shader and tweak values saved by every host
// version and loaded by the others unchanged (the tweak block with it), and
// the demo's picture rendered through the engine stand-in.
#include <gtest/gtest.h>

#include "scenetests/materials.h"

namespace {
using namespace scenetests;

const MaterialClass kClass = {"kalosimbiont", "KaloSimbiontMtl material", "KaloSimbiontMtl",
                              Class_ID(0x008F4461, 0x24FE541B)};

TEST(SimbiontScene, EveryHostVersionListsTheMaterial) { expectListedByEveryHost(kClass); }

TEST(SimbiontScene, SavedAndLoadedByEveryHostVersionWithItsTweaks) {
  const std::string shader = hosttest::writeTemp(
      "simbiont_scene.dsts",
      "// Scene\nTweaker\nTweak : IF_COLOR\nName: tint\nDefault: 255, 0, 0\nTweak : IF_FLOAT\nName: gloss\n"
      "Default: 0.5\nChannel 0 tweak tint\n");
  const std::string json = R"({"objects": [
    {"name": "dt", "class": "KaloSimbiontMtl",
     "params": {"DarkTree_shader": ")" +
                           shader + R"(", "bump_scale": 2.5, "mapping_type": 1,
                "tweak_color_0": [0.1, 0.6, 0.2], "tweak_float_1": 0.75, "tweak_texmap_mult_1": 40}}
  ]})";
  expectSavedAndLoadedByEveryHost("simbiont", json, "tweak_float_1");
}

}  // namespace
