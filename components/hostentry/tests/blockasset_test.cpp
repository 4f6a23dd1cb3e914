// A block's file parameter through the host's asset tracking: reported by
// path or through an accessor that re-paths it, nothing for no file.
#include "hostentry/blockasset.h"

#include <gtest/gtest.h>

#include "hostentry/assetrecorder.h"
#include "max/core/constants.h"

namespace KaloHostEntry {
namespace {

ParamBlockDesc2& fileBlock() {
  static ParamBlockDesc2 d(0, u"files", 0, nullptr, 0, 0,
                           [](ParamBlockDesc2& b) { b.param<TYPE_FILENAME>(3, u"file", 0, 0).def(u""); });
  return d;
}

struct Block {
  IParamBlock2* pb = CreateParameterBlock2(&fileBlock(), nullptr);
  ~Block() { pb->DeleteMe(); }
};

TEST(BlockFileAsset, ReportsTheFileByPathOrThroughAnAccessor) {
  Block b;
  using MaxSDK::AssetManagement::kBitmapAsset;
  using MaxSDK::AssetManagement::kOtherAsset;
  struct Case {
    const char16_t* file;
    DWORD flags;
    bool input;
    size_t paths, accessors;
  } const cases[] = {
      {u"", 0, true, 0, 0},
      {u"", FILE_ENUM_ACCESSOR_INTERFACE, true, 0, 0},
      {u"/lenses/a.lens", 0, true, 1, 0},
      {u"/lenses/a.lens", FILE_ENUM_ACCESSOR_INTERFACE, true, 0, 1},
      {u"/lenses/a.lens", FILE_ENUM_ACCESSOR_INTERFACE, false, 0, 1},
  };
  for (const Case& c : cases) {
    b.pb->SetValue(3, 0, c.file);
    BlockFileAsset asset(b.pb, 3, kBitmapAsset, c.input);
    testing::AssetRecorder r;
    recordBlockFile(r, c.flags, asset);
    ASSERT_EQ(r.paths.size(), c.paths) << c.flags;
    ASSERT_EQ(r.accessors.size(), c.accessors) << c.flags;
    if (c.paths) {
      EXPECT_EQ(r.paths[0].first, MSTR(c.file));
      EXPECT_EQ(r.paths[0].second, int(kBitmapAsset));
    }
    if (c.accessors) {
      EXPECT_EQ(r.accessors[0].file, MSTR(c.file));
      EXPECT_EQ(r.accessors[0].type, int(kBitmapAsset));
      EXPECT_EQ(r.accessors[0].input, c.input);
    }
  }
  // The tracker re-paths the file through the accessor.
  testing::AssetRecorder r;
  r.repathTo = MSTR(u"/moved/a.lens");
  BlockFileAsset asset(b.pb, 3, kOtherAsset);
  recordBlockFile(r, FILE_ENUM_ACCESSOR_INTERFACE, asset);
  ASSERT_EQ(r.repathed, std::vector<bool>{true});
  EXPECT_EQ(MSTR(b.pb->GetStr(3, 0)), MSTR(u"/moved/a.lens"));
  // Without a block nothing is read and a re-path fails.
  BlockFileAsset none(nullptr, 3, kOtherAsset);
  EXPECT_TRUE(none.GetAsset().IsNull());
  EXPECT_FALSE(none.SetAsset(MaxSDK::AssetManagement::AssetUser(MSTR(u"/x"), kOtherAsset)));
}

}  // namespace
}  // namespace KaloHostEntry
