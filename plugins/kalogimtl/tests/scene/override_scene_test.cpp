// The override material in the host: its class as every host version lists it, its descriptor and its parameter block.
#include <gtest/gtest.h>

#include "scenetests/materials.h"

namespace {
using namespace scenetests;

// Both the listing test and the descriptor test compare against this one record, so a changed name
// or class id has to be changed here once.
const MaterialClass kClass = {"kalogimtl", "KaloOverrideMtl material", "KaloOverrideMtl",
                              Class_ID(0x15d20e6b, 0x54e217eb)};

TEST(OverrideScene, EveryHostVersionListsTheMaterial) { expectListedByEveryHost(kClass); }

class OverrideInHost : public InHost {
 protected:
  // Loads only the plugin under test, so the descriptor and block checks depend on no other
  // material library.
  void SetUp() override { load({"kalogimtl"}); }
};

TEST_F(OverrideInHost, DescriptorAndParameterBlockAreTheDocumentedOnes) {
  expectMaterialDescriptor(kClass);
  // Slot s has its material at id 2s and its switch at 2s + 1; the material is owned as reference
  // 1 + s. The shadow slot, s = 4, thus has ids 8 and 9 and reference 5. The switches own no
  // reference, hence -1. Scene files store parameters by id, so renumbering them would break saved
  // scenes.
  expectBlock(create(kClass.className), BlockCase{"KaloOverrideMtl",
                                                  u"KaloOverrideMtl parameters",
                                                  1047,
                                                  2,
                                                  {{0, u"baseMtl", TYPE_MTL, P_OWNERS_REF, 1},
                                                   {1, u"baseMtl_on", TYPE_BOOL, 0, -1},
                                                   {2, u"giMtl", TYPE_MTL, P_OWNERS_REF, 2},
                                                   {3, u"giMtl_on", TYPE_BOOL, 0, -1},
                                                   {4, u"reflectMtl", TYPE_MTL, P_OWNERS_REF, 3},
                                                   {5, u"reflectMtl_on", TYPE_BOOL, 0, -1},
                                                   {6, u"refractMtl", TYPE_MTL, P_OWNERS_REF, 4},
                                                   {7, u"refractMtl_on", TYPE_BOOL, 0, -1},
                                                   {8, u"shadowMtl", TYPE_MTL, P_OWNERS_REF, 5},
                                                   {9, u"shadowMtl_on", TYPE_BOOL, 0, -1}}});
}

class OverrideWithMaterialsInHost : public InHost {
 protected:
  // The second library supplies the leaf materials that the scene below puts into the slots.
  void SetUp() override { load({"kalogimtl", "kalotestdiffuse"}); }
};

TEST_F(OverrideWithMaterialsInHost, DamagedReferencesFailTheLoad) {
  // Only the base and shadow slots are filled, the first and the last, so the saved object has
  // both set and empty references.
  expectDamagedReferencesRefused(scene, R"({"objects": [
    {"name": "over", "class": "KaloOverrideMtl", "params": {"baseMtl": "leaf", "shadowMtl": "leaf2"}},
    {"name": "leaf", "class": "KaloTestDiffuseMtl", "params": {"color": [0.2, 0.4, 0.6]}},
    {"name": "leaf2", "class": "KaloTestDiffuseMtl"}]})",
                                 "over");
}

}  // namespace
