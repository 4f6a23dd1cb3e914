// The blend material in the host: its class as every host version lists it, its descriptor and its parameter block with
// the 36 aliases; a blend with nine coats survives a save and a load with all its values and aliases; a scene of every
// material saved by one host version loads in another.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "scenetests/materials.h"

namespace {
using namespace scenetests;

// Shared by the listing test and the descriptor test, so both hold the plugin to the same
// identity; create() also takes its class name from here.
const MaterialClass kClass = {"kaloblendmtl", "KaloBlendMtl material", "KaloBlendMtl",
                              Class_ID(0x3da0041b, 0x0f436e31)};

TEST(BlendScene, EveryHostVersionListsTheMaterial) { expectListedByEveryHost(kClass); }

class BlendInHost : public InHost {
 protected:
  // The nine-coat scene below uses test materials and maps as layers, so a second plugin is loaded
  // beside the blend before any object is created.
  void SetUp() override { load({"kaloblendmtl", "kalotestdiffuse"}); }
};

TEST_F(BlendInHost, DescriptorAndParameterBlockAreTheDocumentedOnes) {
  expectMaterialDescriptor(kClass);
  // The rows don't follow the ids: coatMtl_enable has id 6 yet stands second, between 0 and 1. The
  // aliases from id 1000 up are not in this table; the save and load test reads them.
  expectBlock(create(kClass.className), BlockCase{"KaloBlendMtl",
                                                  u"KaloBlendMtl parameters",
                                                  1080,
                                                  2,
                                                  {{0, u"baseMtl", TYPE_MTL, 0, -1},
                                                   {6, u"coatMtl_enable", TYPE_BOOL_TAB, P_SHORT_LABELS, -1},
                                                   {1, u"coatMtl", TYPE_MTL_TAB, P_SHORT_LABELS, -1},
                                                   {2, u"blend", TYPE_RGBA_TAB, P_ANIMATABLE, -1},
                                                   {3, u"texmap_blend", TYPE_TEXMAP_TAB, P_SHORT_LABELS, -1},
                                                   {4, u"texmap_blend_multiplier", TYPE_FLOAT_TAB, P_ANIMATABLE, -1},
                                                   {5, u"additiveMode", TYPE_BOOL, 0, -1}}});
}

// Nearly every slot has its own value, so a shifted or swapped entry shows up after loading. The
// second blend colour leaves the 0 to 1 range on purpose of coverage (2 and -1), the last
// multiplier is tiny, the maps have gaps, and the coats at index 1 and 6 are disabled, the latter
// with a map still set.
const char kNineCoats[] = R"({"objects": [
 {"name": "blend", "class": "KaloBlendMtl", "params": {
   "baseMtl": "base",
   "coatMtl": ["c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8"],
   "coatMtl_enable": [1, 0, 1, 1, 1, 1, 0, 1, 1],
   "blend": [[0.1, 0.2, 0.3], [2, -1, 0.3], [0.3, 0.3, 0.3], [0.4, 0.5, 0.6], [0.5, 0.5, 0.5],
             [0.6, 0.6, 0.6], [0.7, 0.1, 0.7], [0.8, 0.8, 0.8], [0.9, 0.9, 0.9]],
   "texmap_blend": ["m0", null, null, "m3", null, null, "m6", null, null],
   "texmap_blend_multiplier": [10, 20, 30, 40, 50, 60, 70, 80, 0.001],
   "additiveMode": 1}},
 {"name": "base", "class": "KaloTestDiffuseMtl", "params": {"color": [0.5, 0.1, 0.1]}},
 {"name": "c0", "class": "KaloTestDiffuseMtl"}, {"name": "c1", "class": "KaloTestDiffuseMtl"},
 {"name": "c2", "class": "KaloTestDiffuseMtl"}, {"name": "c3", "class": "KaloTestDiffuseMtl"},
 {"name": "c4", "class": "KaloTestDiffuseMtl"}, {"name": "c5", "class": "KaloTestDiffuseMtl"},
 {"name": "c6", "class": "KaloTestDiffuseMtl"}, {"name": "c7", "class": "KaloTestDiffuseMtl"},
 {"name": "c8", "class": "KaloTestDiffuseMtl", "params": {"color": [0, 0, 1]}},
 {"name": "m0", "class": "KaloTestWaveTex"}, {"name": "m3", "class": "KaloTestWaveTex", "params": {"frequency": 2}},
 {"name": "m6", "class": "KaloTestWaveTex"}
]})";

// The alias parameters of a blend, as text (materials and maps by name).
std::vector<std::string> aliases(IParamBlock2* pb) {
  // Four runs of nine consecutive ids make up the 36 aliases: materials from 1000, colours from
  // 1009, maps from 1018, multipliers from 1027. The last coat, k = 8, is therefore read from
  // 1008, 1017, 1026 and 1035.
  std::vector<std::string> out;
  // An empty reference becomes the word none, so a lost layer shows as a text difference instead
  // of a null access.
  auto name = [](MtlBase* m) { return m ? m->GetName().ToUTF8() : std::string("none"); };
  for (int k = 0; k < 9; k++) {
    const ::Color c = pb->GetColor(ParamID(1009 + k));
    char text[160];
    // Nine significant digits tell any two different floats apart, so equal text means equal
    // values and no tolerance is needed.
    std::snprintf(text, sizeof text, "%s %.9g %.9g %.9g %s %.9g", name(pb->GetMtl(ParamID(1000 + k))).c_str(), c.r, c.g,
                  c.b, name(pb->GetTexmap(ParamID(1018 + k))).c_str(), pb->GetFloat(ParamID(1027 + k)));
    out.push_back(text);
  }
  return out;
}

TEST_F(BlendInHost, BlendWithNineCoatsSavesAndLoadsWithEveryValueAndAlias) {
  // The scene helpers return an error text; an empty one means success.
  ASSERT_EQ(kalohost::BuildScene(scene, kNineCoats), "");
  auto* blend = scene.Find(u"blend");
  ASSERT_NE(blend, nullptr);
  // Kept as text, because the comparison happens after the scene has been cleared and the blend
  // pointer is no longer used.
  const std::vector<std::string> before = aliases(blend->GetParamBlock(0));
  EXPECT_EQ(before[1].substr(0, 5), "none ");  // coat 2 is disabled
  EXPECT_EQ(before[8].substr(0, 3), "c8 ");
  const std::string dumpBefore = kalohost::DumpScene(scene);

  std::vector<unsigned char> bytes;
  ASSERT_EQ(kalohost::SaveSceneToBytes(scene, bytes), "");
  // Cleared first, so that the blend found afterwards can only come from the saved bytes.
  scene.Clear();
  ASSERT_EQ(kalohost::LoadSceneFromBytes(scene, bytes), "");
  auto* loaded = scene.Find(u"blend");
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(kalohost::DumpScene(scene), dumpBefore);
  EXPECT_EQ(aliases(loaded->GetParamBlock(0)), before);
  auto* mtl = dynamic_cast<Mtl*>(loaded);
  ASSERT_NE(mtl, nullptr);
  // One base, nine coats and nine coat aliases make 19. The base is slot 0 and the coats are 1 to
  // 9, so c8 sits in slot 9; the aliases are 10 to 18, so slot 11 belongs to the coat at index 1.
  EXPECT_EQ(mtl->NumSubMtls(), 19);
  EXPECT_EQ(mtl->GetSubMtl(9)->GetName(), MSTR(u"c8"));
  EXPECT_EQ(mtl->GetSubMtl(11), nullptr);  // alias of the disabled coat
}

// Builds a scene with one host version's build and loads it with another's.
TEST(BlendScene, SceneSavedByOneHostVersionLoadsInAnother) {
  // A writable array, since mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/kalo-material-scenes-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string json = std::string(dir) + "/scene.json";
  {
    // The enclosing block closes the stream, so the text is on disk before another process reads
    // it.
    std::ofstream f(json);
    f << R"({"objects": [
 {"name": "blend", "class": "KaloBlendMtl", "params": {"baseMtl": "bump", "additiveMode": 1,
   "coatMtl": ["sides", "over", null, null, null, null, null, null, null],
   "texmap_blend_multiplier": [5, 10, 15, 20, 25, 30, 35, 40, 45]}},
 {"name": "bump", "class": "KaloBumpMtl", "params": {"base_mtl": "leaf", "bump_map": "wave", "bump_amount": -12.5}},
 {"name": "sides", "class": "Kalo2SidedMtl", "params": {"frontMtl": "leaf", "backMtl": "leaf2", "backMtlOn": 1,
   "translucency": [0.25, 0.5, 0.75], "mult_by_front_diffuse": 1}},
 {"name": "over", "class": "KaloOverrideMtl", "params": {"baseMtl": "leaf2", "shadowMtl": "leaf", "giMtl_on": 0}},
 {"name": "leaf", "class": "KaloTestDiffuseMtl", "params": {"color": [0.2, 0.4, 0.6]}},
 {"name": "leaf2", "class": "KaloTestDiffuseMtl"},
 {"name": "wave", "class": "KaloTestWaveTex", "params": {"amplitude": 0.5}}
]})";
  }
  const int first = hostYears().front(), last = hostYears().back();
  // Both directions are tried between the two ends of the list of host versions.
  const int pairs[2][2] = {{first, last}, {last, first}};
  for (const auto& p : pairs) {
    SCOPED_TRACE(std::to_string(p[0]) + " -> " + std::to_string(p[1]));
    const std::string file = std::string(dir) + "/scene" + std::to_string(p[0]) + ".kscn";
    int status = 0;
    const std::string built =
        hosttest::runCommand(host(p[0]) + " build " + kalotest::pluginDir() + " " + json + " " + file, status);
    ASSERT_EQ(status, 0) << built;
    const std::string loaded = hosttest::runCommand(host(p[1]) + " load " + kalotest::pluginDir() + " " + file, status);
    ASSERT_EQ(status, 0) << loaded;
    // Both commands must print the same text, so a value lost or changed on loading fails here.
    EXPECT_EQ(loaded, built);
    // Equality alone would also hold for two outputs that both lack a value; these two searches
    // prove that settings from the JSON really got through.
    EXPECT_NE(loaded.find("mult_by_front_diffuse = 1"), std::string::npos);
    EXPECT_NE(loaded.find("bump_amount = -12.5"), std::string::npos);
    std::remove(file.c_str());
  }
  std::remove(json.c_str());
  // rmdir removes only an empty directory, so the scene files and the JSON go first.
  rmdir(dir);
}

}  // namespace
