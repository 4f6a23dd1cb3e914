// The scanned material in the host: its UVW generator (reference 1) goes
// into the scene file with it and comes back with its map channel and
// tiling; a scene that names no generator loads as one without.
#include <gtest/gtest.h>

#include "max/shading/uvgen.h"
#include "scenetests/scenetests.h"

namespace {
using namespace scenetests;

class ScannedInHost : public InHost {
 protected:
  void SetUp() override { load({"kaloscannedmtl"}); }
};

TEST_F(ScannedInHost, TheUVWGeneratorIsSavedAndLoadedWithTheMaterial) {
  ReferenceTarget* m = create("KaloScannedMtl");
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->NumRefs(), 2);
  auto* gen = dynamic_cast<UVGen*>(m->GetReference(1));
  ASSERT_NE(gen, nullptr);
  gen->SetUScl(2.0f, 0);
  gen->SetVScl(3.0f, 0);
  gen->SetUOffs(0.25f, 0);
  gen->SetMapChannel(4);
  std::vector<unsigned char> bytes;
  ASSERT_EQ(kalohost::SaveSceneToBytes(scene, bytes), "");
  const std::string dump = kalohost::DumpScene(scene);
  scene.Clear();
  ASSERT_EQ(kalohost::LoadSceneFromBytes(scene, bytes), "");
  EXPECT_EQ(kalohost::DumpScene(scene), dump);
  ReferenceTarget* loaded = scene.Find(u"KaloScannedMtl");
  ASSERT_NE(loaded, nullptr);
  auto* back = dynamic_cast<UVGen*>(loaded->GetReference(1));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetUScl(0), 2.0f);
  EXPECT_EQ(back->GetVScl(0), 3.0f);
  EXPECT_EQ(back->GetUOffs(0), 0.25f);
  EXPECT_EQ(back->GetMapChannel(), 4);

  // Without a generator the material saves and loads as one without.
  loaded->ReplaceReference(1, nullptr);
  bytes.clear();
  ASSERT_EQ(kalohost::SaveSceneToBytes(scene, bytes), "");
  scene.Clear();
  ASSERT_EQ(kalohost::LoadSceneFromBytes(scene, bytes), "");
  ReferenceTarget* bare = scene.Find(u"KaloScannedMtl");
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->GetReference(1), nullptr);
}

}  // namespace
