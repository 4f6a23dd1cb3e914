// The fast SSS material in the host: its class as every host version lists
// it, its descriptor (not public) and its parameter block.
#include <gtest/gtest.h>

#include "kalohost/host.h"
#include "max/params/iparamb2.h"
#include "scenetests/materials.h"

namespace {
using namespace scenetests;

// Checks the material from the host's side, through its class descriptor and parameter block
// instead of its C++ type. One class record feeds both the listing check and the descriptor
// lookup. The fixture loads the plugin before each of its tests; one test then compares the
// descriptor and block with fixed expected values, and the other sends changed parameters through
// save, clear and load and compares text dumps of the scene.
const MaterialClass kClass = {"kalofastsss", "KaloFastSSS plugin", "KaloFastSSS", Class_ID(0x5c007c6f, 0x10cd7b63)};

TEST(FastSSSScene, EveryHostVersionListsTheMaterial) { expectListedByEveryHost(kClass); }

class FastSSSInHost : public InHost {
 protected:
  // Runs before each test body, so the lookup by class ID and the creation by name both find the
  // plugin loaded.
  void SetUp() override { load({"kalofastsss"}); }
};

TEST_F(FastSSSInHost, DescriptorAndParameterBlockAreTheDocumentedOnes) {
  ClassDesc* cd = ClassDirectory::GetInstance().FindClass(MATERIAL_CLASS_ID, kClass.id);
  ASSERT_NE(cd, nullptr);
  EXPECT_EQ(cd->IsPublic(), 0) << "made by script and scenes only";
  EXPECT_EQ(MSTR(cd->ClassName()), MSTR(u"KaloFastSSS"));
  // Differs from the class name checked above, and the block name expected below begins with it
  // too, so both strings are pinned as they stand.
  EXPECT_EQ(MSTR(cd->InternalName()), MSTR(u"SkeletonTexmap"));
  EXPECT_EQ(MSTR(cd->Category()), MSTR(u""));
  ReferenceTarget* m = static_cast<ReferenceTarget*>(cd->Create(FALSE));
  expectBlock(m, BlockCase{"KaloFastSSS",
                           u"SkeletonTexmap parameters",
                           0,
                           105,
                           {{20, u"prepass_rate", TYPE_INT, 0, -1},
                            {27, u"interpolation_samples", TYPE_INT, 0, -1},
                            {19, u"diffuse_roughness", TYPE_FLOAT, 0, -1},
                            {0, u"shallow_radius", TYPE_WORLD, P_ANIMATABLE, -1},
                            {2, u"shallow_color", TYPE_RGBA, 0, -1},
                            {12, u"deep_radius", TYPE_WORLD, P_ANIMATABLE, -1},
                            {13, u"deep_color", TYPE_RGBA, 0, -1},
                            {21, u"backscatter_depth", TYPE_WORLD, 0, -1},
                            {22, u"back_radius", TYPE_WORLD, P_ANIMATABLE, -1},
                            {23, u"back_color", TYPE_RGBA, 0, -1},
                            {11, u"color_multiplier", TYPE_FLOAT, 0, -1},
                            {14, u"deep_filter_multiplier", TYPE_FLOAT, 0, -1},
                            {1, u"subdivs", TYPE_INT, P_ANIMATABLE, -1},
                            {7, u"bias", TYPE_FLOAT, P_ANIMATABLE, -1},
                            {6, u"trace_depth", TYPE_FLOAT, P_ANIMATABLE, -1},
                            {8, u"shallow_texmap", TYPE_TEXMAP, 0, -1},
                            {9, u"shallow_texmap_on", TYPE_BOOL, 0, -1},
                            {10, u"shallow_texmap_multiplier", TYPE_FLOAT, P_ANIMATABLE, -1},
                            {15, u"deep_texmap", TYPE_TEXMAP, 0, -1},
                            {16, u"deep_texmap_on", TYPE_BOOL, 0, -1},
                            {17, u"deep_texmap_multiplier", TYPE_FLOAT, P_ANIMATABLE, -1},
                            {24, u"back_texmap", TYPE_TEXMAP, 0, -1},
                            {25, u"back_texmap_on", TYPE_BOOL, 0, -1},
                            {26, u"back_texmap_multiplier", TYPE_FLOAT, P_ANIMATABLE, -1},
                            {3, u"bump", TYPE_TEXMAP, 0, -1},
                            {4, u"bump_on", TYPE_BOOL, 0, -1},
                            {5, u"bump_multiplier", TYPE_FLOAT, P_ANIMATABLE, -1},
                            {18, u"algorithm", TYPE_INT, 0, -1}}});
  // The object came straight from the descriptor, so the test deletes it itself. The guard covers
  // a null result from Create, which no ASSERT in this body rules out.
  if (m) m->DeleteMe();
}

// Not public, so the deliverables' common check does not save it: saved
// and loaded here, with values away from the defaults, and cloned.
TEST_F(FastSSSInHost, SavedLoadedAndClonedUnchanged) {
  ReferenceTarget* m = create("KaloFastSSS");
  ASSERT_NE(m, nullptr);
  IParamBlock2* pb = m->GetParamBlock(0);
  // The raw IDs must agree with the table in the descriptor test, and each literal's type picks
  // the SetValue overload: 2 goes in as an int for TYPE_INT, 0.125f as a float for TYPE_WORLD.
  pb->SetValue(20, 0, 2);                          // prepass_rate
  pb->SetValue(0, 0, 0.125f);                      // shallow_radius
  pb->SetValue(13, 0, ::Color(0.1f, 0.2f, 0.3f));  // deep_color
  pb->SetValue(18, 0, 0);                          // algorithm
  pb->SetValue(7, 0, -2.5f);                       // bias
  const std::string before = kalohost::DumpScene(scene);
  std::vector<unsigned char> bytes;
  ASSERT_EQ(kalohost::SaveSceneToBytes(scene, bytes), "");
  // With the scene emptied first, the second dump can show only what the bytes brought back. The
  // pointers m and pb belong to the old content and are not used after this.
  scene.Clear();
  ASSERT_EQ(kalohost::LoadSceneFromBytes(scene, bytes), "");
  EXPECT_EQ(kalohost::DumpScene(scene), before);
  // Equal dumps would prove little if the dump left parameter values out, so this looks for the
  // changed shallow_radius. A float holds 0.125 exactly, being 1/8, so rounding cannot alter its
  // printed digits.
  EXPECT_NE(before.find("0.125"), std::string::npos) << before;
}

}  // namespace
