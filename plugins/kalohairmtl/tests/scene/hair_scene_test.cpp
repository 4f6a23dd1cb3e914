// The hair material and the hair-information texture in the host: both
// classes as every host version lists them, and a scene of them saved by
// every host version and loaded by the others unchanged.
#include <gtest/gtest.h>

#include "scenetests/materials.h"

namespace {
using namespace scenetests;

const MaterialClass kClass = {"kalohairmtl", "KaloHairMtl material", "KaloHairMtl", Class_ID(0x16206d30, 0x031a30fb)};

// The module holds two classes: the material first, then the texture.
TEST(HairScene, EveryHostVersionListsBothClasses) {
  for (int year : hostYears()) {
    SCOPED_TRACE(year);
    int status = 0;
    const std::string out = runCommand(host(year) + " list " + kalotest::pluginDir(), status);
    ASSERT_EQ(status, 0) << out;
    const std::string module = "kalohairmtl" + std::to_string(year) + ".dlt";
    const size_t at = out.find(module);
    ASSERT_NE(at, std::string::npos) << out;
    size_t next = out.find('\n', at);
    EXPECT_NE(out.substr(at, next - at).find("\"KaloHairMtl material\", 2 class(es)"), std::string::npos);
    const size_t first = next + 1, second = out.find('\n', first) + 1;
    const std::string mtl = out.substr(first, second - first),
                      tex = out.substr(second, out.find('\n', second) - second);
    EXPECT_NE(mtl.find("KaloHairMtl"), std::string::npos) << mtl;
    EXPECT_NE(mtl.find("(" + hex8(0x16206d30) + ", " + hex8(0x031a30fb) + ")"), std::string::npos) << mtl;
    EXPECT_NE(tex.find("KaloHairInfoTex"), std::string::npos) << tex;
    EXPECT_NE(tex.find("(" + hex8(0x241d65e3) + ", " + hex8(0x24ed0bee) + ")"), std::string::npos) << tex;
  }
}

class HairInHost : public InHost {
 protected:
  void SetUp() override { load({"kalohairmtl"}); }
};

TEST_F(HairInHost, Descriptors) {
  expectMaterialDescriptor(kClass);
  ClassDesc* tex = ClassDirectory::GetInstance().FindClass(TEXMAP_CLASS_ID, Class_ID(0x241d65e3, 0x24ed0bee));
  ASSERT_NE(tex, nullptr);
  EXPECT_EQ(MSTR(tex->ClassName()), MSTR(u"KaloHairInfoTex"));
  EXPECT_EQ(MSTR(tex->Category()), MSTR(u""));
}

TEST(HairScene, SavedAndLoadedByEveryHostVersion) {
  const std::string json = R"({"objects": [
    {"name": "info", "class": "KaloHairInfoTex", "params": {"color_A": [0.1, 0.05, 0.0], "bias": 0.3}},
    {"name": "hair", "class": "KaloHairMtl",
     "params": {"preset": 3, "texmap_diffuse": "info", "light_multiplier": 1.5, "opaque_for_shadows": true}}
  ]})";
  expectSavedAndLoadedByEveryHost("hair", json, "light_multiplier");
}

}  // namespace
