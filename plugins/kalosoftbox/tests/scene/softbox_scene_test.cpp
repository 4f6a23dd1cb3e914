// The softbox in the host: a frame gradient of five keys saved and loaded
// keeps its five keys (the tables are variable-size), every host version.
#include <gtest/gtest.h>

#include "kalohost/host.h"
#include "scenetests/scenetests.h"

namespace {
using namespace scenetests;

class SoftboxInHost : public InHost {
 protected:
  void SetUp() override { load({"kalosoftbox"}); }
};

TEST_F(SoftboxInHost, AFrameGradientOfFiveKeysLoadsWithFiveKeys) {
  ASSERT_EQ(kalohost::BuildScene(scene, R"({"objects": [{"name": "box", "class": "KaloSoftbox", "params": {
      "frameGradOn": true,
      "frameGradPos": [0.0, 0.2, 0.5, 0.85, 1.0],
      "frameGradCol": [[1, 1, 1], [0.5, 0.5, 0.5], [1, 0, 0], [0, 1, 0], [0, 0, 0]]}}]})"),
            "");
  std::vector<unsigned char> bytes;
  ASSERT_EQ(kalohost::SaveSceneToBytes(scene, bytes), "");
  kalohost::Scene back;
  ASSERT_EQ(kalohost::LoadSceneFromBytes(back, bytes), "");
  auto* box = back.Find(u"box");
  ASSERT_NE(box, nullptr);
  IParamBlock2* pb = box->GetParamBlock(0);
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(pb->Count(37), 5);
  EXPECT_EQ(pb->Count(38), 5);
  EXPECT_EQ(pb->GetFloat(37, 0, 3), 0.85f);
  EXPECT_EQ(pb->GetPoint3(38, 0, 2).x, 1.0f);
  EXPECT_EQ(kalohost::DumpScene(back), kalohost::DumpScene(scene));
}

}  // namespace
