// The bump material in the host: its class as every host version lists it, its descriptor and its parameter block.
#include <gtest/gtest.h>

#include "scenetests/materials.h"

namespace {
using namespace scenetests;

const MaterialClass kClass = {"kalobumpmtl", "KaloBumpMtl material", "KaloBumpMtl", Class_ID(0x430f52fa, 0x10763f37)};

TEST(BumpScene, EveryHostVersionListsTheMaterial) { expectListedByEveryHost(kClass); }

class BumpInHost : public InHost {
 protected:
  void SetUp() override { load({"kalobumpmtl"}); }
};

TEST_F(BumpInHost, DescriptorAndParameterBlockAreTheDocumentedOnes) {
  expectMaterialDescriptor(kClass);
  expectBlock(create(kClass.className), BlockCase{"KaloBumpMtl",
                                                  u"KaloBumpMtl parameters",
                                                  0,
                                                  105,
                                                  {{0, u"base_mtl", TYPE_MTL, 0, -1},
                                                   {1, u"bump_map", TYPE_TEXMAP, 0, -1},
                                                   {2, u"bump_amount", TYPE_FLOAT, P_ANIMATABLE, -1}}});
}

}  // namespace
