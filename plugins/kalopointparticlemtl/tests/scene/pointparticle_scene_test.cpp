// The point-particle material in the host: its class as every host version
// lists it, its descriptor and parameter block, and a scene of it saved by
// every host version and loaded by the others unchanged.
#include <gtest/gtest.h>

#include "scenetests/materials.h"

namespace {
using namespace scenetests;

const MaterialClass kClass = {"kalopointparticlemtl", "KaloPointParticleMtl material", "KaloPointParticleMtl",
                              Class_ID(0x6a87165b, 0x752a300f)};

TEST(PointParticleScene, EveryHostVersionListsTheMaterial) { expectListedByEveryHost(kClass); }

class PointParticleInHost : public InHost {
 protected:
  void SetUp() override { load({"kalopointparticlemtl"}); }
};

TEST_F(PointParticleInHost, DescriptorAndParameterBlockAreTheDocumentedOnes) {
  expectMaterialDescriptor(kClass);
  expectBlock(create(kClass.className), BlockCase{"KaloPointParticleMtl",
                                                  u"PointParticleMtl parameters",
                                                  0,
                                                  0,
                                                  {{0, u"diffuse_color", TYPE_RGBA, P_ANIMATABLE, -1},
                                                   {1, u"diffuse_map", TYPE_TEXMAP, 0, -1},
                                                   {2, u"use_particle_color", TYPE_BOOL, 0, -1},
                                                   {3, u"phase_function", TYPE_FLOAT, P_ANIMATABLE, -1}}});
}

TEST(PointParticleScene, SavedAndLoadedByEveryHostVersion) {
  const std::string json = R"({"objects": [
    {"name": "waves", "class": "KaloTestWaveTex", "params": {"frequency": 2.0}},
    {"name": "dust", "class": "KaloPointParticleMtl",
     "params": {"diffuse_color": [0.2, 0.3, 0.4], "diffuse_map": "waves", "use_particle_color": true,
                "phase_function": -0.75}}
  ]})";
  expectSavedAndLoadedByEveryHost("pointparticle", json, "phase_function");
}

}  // namespace
