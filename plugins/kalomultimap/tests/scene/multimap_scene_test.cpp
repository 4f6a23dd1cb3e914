// The multi-sub texture in the host: the scripting names of a new texture's
// slots reach their table entries, and a saved texture loads without being
// converted again.
#include <gtest/gtest.h>

#include "kalohost/host.h"
#include "scenetests/scenetests.h"

namespace {
using namespace scenetests;

class MultiMapInHost : public InHost {
 protected:
  void SetUp() override { load({"kalomultimap"}); }
};

TEST_F(MultiMapInHost, SlotNamesReachTheirEntriesAndASavedTextureIsNotConvertedAgain) {
  ASSERT_EQ(kalohost::BuildScene(scene, R"({"objects": [{"name": "ids", "class": "KaloMultiSubTex", "params": {
      "from_id": 1, "color_3": [0.25, 0.5, 0.75], "id_20": 77, "texmap_mult_2": 40}}]})"),
            "");
  auto* tex = scene.Find(u"ids");
  ASSERT_NE(tex, nullptr);
  IParamBlock2* pb = tex->GetParamBlock(0);
  EXPECT_EQ(pb->GetColor(107, 0, 2).g, 0.5f);
  EXPECT_EQ(pb->GetInt(106, 0, 19), 77);
  EXPECT_EQ(pb->GetFloat(110, 0, 1), 40.0f);
  kalohost::Scene other;
  EXPECT_NE(kalohost::BuildScene(other, R"({"objects": [{"name": "more", "class": "KaloMultiSubTex",
      "params": {"id_21": 1}}]})"),
            "")
      << "only twenty slots have names";
  // The older fixed slot 0 differs from the table: a conversion would show.
  pb->SetValue(5, 0, 9);
  std::vector<unsigned char> bytes;
  ASSERT_EQ(kalohost::SaveSceneToBytes(scene, bytes), "");
  kalohost::Scene back;
  ASSERT_EQ(kalohost::LoadSceneFromBytes(back, bytes), "");
  auto* loaded = back.Find(u"ids");
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->GetParamBlock(0)->GetInt(106, 0, 0), 1);
  EXPECT_EQ(loaded->GetParamBlock(0)->GetInt(106, 0, 19), 77);
}

}  // namespace
