// The two-sided material in the host: its class as every host version lists it, its descriptor and its parameter block.
#include <gtest/gtest.h>

#include "scenetests/materials.h"

namespace {
using namespace scenetests;

// Library, description, class name and ID are written out as literals, not taken from the plugin's
// header, so changing any of them in the plugin no longer matches this test.
const MaterialClass kClass = {"kalo2sidedmtl", "Kalo2SidedMtl material", "Kalo2SidedMtl",
                              Class_ID(0x6066686a, 0x11731b4b)};

TEST(TwoSidedScene, EveryHostVersionListsTheMaterial) { expectListedByEveryHost(kClass); }

class TwoSidedInHost : public InHost {
 protected:
  void SetUp() override { load({"kalo2sidedmtl"}); }
};

TEST_F(TwoSidedInHost, DescriptorAndParameterBlockAreTheDocumentedOnes) {
  expectMaterialDescriptor(kClass);
  // Each row gives ID, name, type, flags and owner's reference, with -1 where the material holds
  // none. Rows follow the order of declaration in the descriptor, not the IDs, so 7 comes before
  // 3. 1047 and 2 are the two numbers passed to rollout(). Defaults and ranges are not listed, so
  // a change to those does not show here.
  expectBlock(create(kClass.className), BlockCase{"Kalo2SidedMtl",
                                                  u"Kalo2SidedMtl parameters",
                                                  1047,
                                                  2,
                                                  {{0, u"frontMtl", TYPE_MTL, P_OWNERS_REF, 1},
                                                   {1, u"backMtl", TYPE_MTL, P_OWNERS_REF, 2},
                                                   {2, u"", TYPE_FLOAT, 0, -1},
                                                   {7, u"translucency", TYPE_RGBA, P_ANIMATABLE, -1},
                                                   {3, u"backMtlOn", TYPE_BOOL, P_ANIMATABLE, -1},
                                                   {4, u"texmap_translucency", TYPE_TEXMAP, 0, -1},
                                                   {6, u"texmap_translucency_multiplier", TYPE_FLOAT, P_ANIMATABLE, -1},
                                                   {5, u"texmap_translucency_on", TYPE_BOOL, P_ANIMATABLE, -1},
                                                   {8, u"force1SidedSubMtls", TYPE_BOOL, 0, -1},
                                                   {9, u"mult_by_front_diffuse", TYPE_BOOL, 0, -1}}});
}

// Loads a second library because the scene below takes its leaves from KaloTestDiffuseMtl, which
// the two-sided plugin does not supply.
class TwoSidedWithMaterialsInHost : public InHost {
 protected:
  void SetUp() override { load({"kalo2sidedmtl", "kalotestdiffuse"}); }
};

TEST_F(TwoSidedWithMaterialsInHost, DamagedReferencesFailTheLoad) {
  // Two distinct leaves fill both sub-material references, 1 and 2, so neither is empty in the
  // scene. "sides", the last argument, is the one object here that refers to others.
  expectDamagedReferencesRefused(scene, R"({"objects": [
    {"name": "sides", "class": "Kalo2SidedMtl", "params": {"frontMtl": "leaf", "backMtl": "leaf2", "backMtlOn": 1}},
    {"name": "leaf", "class": "KaloTestDiffuseMtl", "params": {"color": [0.2, 0.4, 0.6]}},
    {"name": "leaf2", "class": "KaloTestDiffuseMtl"}]})",
                                 "sides");
}

}  // namespace
