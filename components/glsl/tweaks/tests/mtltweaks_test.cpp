// The tweak store: its main-block settings, filters over the groups, the
// shader file for asset tracking, and the groups saved and loaded back.
#include <gtest/gtest.h>

#include "glsltweaks/mtltweaks.h"
#include "glsltweaks/shaderassetaccessor.h"
#include "max/io/isave.h"
#include "tweak_fixtures.h"

namespace KaloTweaks {
namespace {

using TweakTesting::record;

// Owns the parameter blocks a test makes, which are created without an owner, and frees them at
// the end of the scope. Declare it before the store, as the tests here do: locals are destroyed in
// reverse order, so the blocks outlive the store that points at them.
struct Blocks {
  ~Blocks() {
    for (IParamBlock2* b : all) b->DeleteMe();
  }
  IParamBlock2* make(ParamBlockDesc2& d) {
    all.push_back(CreateParameterBlock2(&d, nullptr));
    return all.back();
  }
  std::vector<IParamBlock2*> all;
};

// The constructor numbers 0 and 12 match the ids of the shader file and the quick-shader switch in
// the main block. With pblock unset, getters give empty or zero values and the setter is dropped
// without effect.
TEST(MtlTweaks, WithoutAMainBlockEverySettingIsNeutral) {
  MtlTweaks s(0, 12);
  EXPECT_FALSE(s.hasShaderFile());
  EXPECT_TRUE(s.getShaderFile().isNull());
  EXPECT_EQ(s.getUseQuickShader(), 0);
  s.setUseQuickShader(1);
  EXPECT_EQ(s.getUseQuickShader(), 0);
  EXPECT_EQ(s.getTweakBlock(0), nullptr);
  EXPECT_EQ(s.subMapsPerGroup(), 0);
  EXPECT_FALSE(s.exportShader(u"/tmp/x.pfrag", true));
}

TEST(MtlTweaks, ReadsAndWritesTheMainBlock) {
  Blocks blocks;
  MtlTweaks s(0, 12);
  s.pblock = blocks.make(TweakTesting::mainDesc());
  EXPECT_FALSE(s.hasShaderFile());  // an empty string
  // Writes straight into the block, past the store. The getters see the new path at once, so the
  // store holds no copy of its own that could go stale.
  s.pblock->SetValue(0, 0, u"/shaders/wood.glsl");
  EXPECT_TRUE(s.hasShaderFile());
  EXPECT_EQ(s.getShaderFile(), MSTR(u"/shaders/wood.glsl"));
  s.setUseQuickShader(1);
  EXPECT_EQ(s.pblock->GetInt(12, 0), 1);
  EXPECT_EQ(s.getUseQuickShader(), 1);
}

// While a group is pending, the first index is remembered and repeats of it change nothing. A
// different index ends the pending state and puts both fields back to -1.
TEST(MtlTweaks, TheSubMapHintIsInertWhileNoGroupIsPending) {
  MtlTweaks s(0, 12);
  s.noteSubMapIndex(5);
  EXPECT_EQ(s.pendingSubTex, -1);
  s.pendingBlock = 1;
  s.noteSubMapIndex(5);
  EXPECT_EQ(s.pendingSubTex, 5);
  s.noteSubMapIndex(5);
  EXPECT_EQ(s.pendingBlock, 1);
  s.noteSubMapIndex(6);
  EXPECT_EQ(s.pendingBlock, -1);
  EXPECT_EQ(s.pendingSubTex, -1);
}

TEST(MtlTweaks, FiltersVisitOnlyGroupsWithABlock) {
  struct Visits : TweakFilter {
    int apply(IParamBlock2* b, TweakInfo& r, int i) override {
      seen.push_back({b, r.name, i});
      // The offset makes the returned value recognizable: record 0 gives 10, which cannot be
      // confused with a default of 0 from a walk that visited nothing.
      return i + 10;
    }
    struct Visit {
      IParamBlock2* block;
      std::string name;
      int index;
    };
    std::vector<Visit> seen;
  } v;
  Blocks blocks;
  MtlTweaks s(0, 12);
  s.tweakSets.resize(3);
  s.tweakSets[0].tweaks = {record("a", kInt), record("b", kInt)};
  s.tweakSets[1].tweaks = {record("c", kInt)};
  s.tweakSets[2].tweaks = {record("d", kInt)};
  // Two entries for three groups: group 0 has a null block and group 2 lies past the end of the
  // vector. The walk must handle both, which leaves "c" as the one record visited.
  s.tweakBlocks = {nullptr, blocks.make(TweakTesting::tweakDesc())};  // group 2 has none either
  EXPECT_EQ(s.applyFilter(v), 10);
  ASSERT_EQ(v.seen.size(), 1u);
  EXPECT_EQ(v.seen[0].name, "c");
  // The index counts within the group. Over all groups "c" would be number 2, after "a" and "b".
  EXPECT_EQ(v.seen[0].index, 0);
  EXPECT_EQ(v.seen[0].block, s.tweakBlocks[1]);
}

// The flag picks the overload: without kAssetEnumAccessors the path is recorded directly, with it
// an accessor is handed over through which the host can change the path.
TEST(MtlTweaks, TheShaderFileReachesAssetTracking) {
  struct Recorder : AssetEnumCallback {
    void RecordAsset(const MCHAR* path, int type) override { paths.push_back({MSTR(path), type}); }
    void RecordAsset(MaxSDK::AssetManagement::IAssetAccessor& a) override {
      accessors++;
      EXPECT_EQ(a.GetAssetType(), MaxSDK::AssetManagement::kBitmapAsset);
      // The host re-paths the file through it.
      EXPECT_TRUE(a.SetAsset(MaxSDK::AssetManagement::AssetUser(u"/moved/wood.glsl", a.GetAssetType())));
      EXPECT_EQ(a.GetAsset().GetFileName(), MSTR(u"/moved/wood.glsl"));
    }
    std::vector<std::pair<MSTR, int>> paths;
    int accessors = 0;
  } r;
  Blocks blocks;
  MtlTweaks s(0, 12);
  s.enumAuxFiles(r, 0);
  s.enumAuxFiles(r, kAssetEnumAccessors);
  // Both calls above ran without a main block and must neither crash nor record a path.
  EXPECT_TRUE(r.paths.empty());
  s.pblock = blocks.make(TweakTesting::mainDesc());
  s.enumAuxFiles(r, kAssetEnumAccessors);  // the null asset: nothing handed over
  EXPECT_EQ(r.accessors, 0);
  s.pblock->SetValue(0, 0, u"/shaders/wood.glsl");
  s.enumAuxFiles(r, 0);
  ASSERT_EQ(r.paths.size(), 1u);
  EXPECT_EQ(r.paths[0].first, MSTR(u"/shaders/wood.glsl"));
  s.enumAuxFiles(r, kAssetEnumAccessors);
  EXPECT_EQ(r.accessors, 1);
  // SetAsset on the accessor wrote through to the main block, so the store now reports the new
  // path without a further call.
  EXPECT_EQ(s.getShaderFile(), MSTR(u"/moved/wood.glsl"));
}

// The numbers 0.25, 0.5 and 1 are exact in binary, so they can be compared with == after the round
// trip. The option "mid" holds the same three numbers as the record's own value, and "none" holds
// an empty one.
std::vector<TweakSet> sampleGroups() {
  std::vector<TweakSet> g(2);
  g[0].name = "Shader Tweaks";
  TweakInfo f = record("roughness", kFloat3);
  f.label = "Rough_ness", f.description = "how rough", f.hideTag = 4;
  f.value.f[0] = 0.25f, f.value.f[1] = 0.5f, f.value.f[2] = 1;
  FPValue tab;
  tab.type = TYPE_FLOAT_TAB;
  for (float e : {0.25f, 0.5f, 1.0f}) tab.tab.push_back(FPValue::Float(e));
  f.addOptions({{"mid", tab}, {"none", FPValue()}});
  TweakInfo s = record("title", kString);
  // The two escapes are one letter in UTF-8, which checks that text beyond ASCII survives. A hex
  // escape runs on as long as hex digits follow; the r ends it here.
  s.text = "w\xc3\xa4rme";
  g[0].tweaks = {f, s};
  g[1].name = "second";
  g[1].tweaks = {record("flag", kBool)};
  return g;
}

// Saves from one store and loads into a fresh one, so whatever is found in b must have come from
// the stream.
TEST(MtlTweaks, GroupsSaveAndLoadBack) {
  MtlTweaks a(0, 12), b(0, 12);
  a.tweakSets = sampleGroups();
  MemorySave out;
  ASSERT_EQ(a.saveGroups(&out), IO_OK);
  ASSERT_TRUE(out.Balanced());
  MemoryLoad in(out.Bytes().data(), out.Bytes().size());
  ASSERT_EQ(b.loadGroups(&in), IO_OK);
  ASSERT_EQ(b.tweakSets.size(), 2u);
  const TweakInfo& f = b.tweakSets[0].tweaks[0];
  EXPECT_EQ(b.tweakSets[0].name, "Shader Tweaks");
  EXPECT_EQ(f.name, "roughness");
  EXPECT_EQ(f.label, "Rough_ness");
  EXPECT_EQ(f.description, "how rough");
  EXPECT_EQ(f.hideTag, 4);
  EXPECT_EQ(f.type, kFloat3);
  EXPECT_EQ(f.value.f[1], 0.5f);
  ASSERT_EQ(f.options.size(), 2u);
  EXPECT_EQ(f.options[0].value.tab.size(), 3u);
  EXPECT_EQ(f.options[0].value.tab[2].f, 1.0f);
  EXPECT_EQ(f.currentOption, 0);
  EXPECT_EQ(b.tweakSets[0].tweaks[1].text, "w\xc3\xa4rme");
  EXPECT_EQ(b.tweakSets[1].tweaks[0].type, kBool);
}

// Loading is all or nothing: a store that refuses the data keeps the groups it had. The "kept"
// group planted before each load shows whether a refused one left traces.
TEST(MtlTweaks, ADamagedLoadChangesNothing) {
  MtlTweaks a(0, 12);
  a.tweakSets = sampleGroups();
  MemorySave out;
  ASSERT_EQ(a.saveGroups(&out), IO_OK);
  const std::vector<unsigned char> good = out.Bytes();
  // Every truncation, and a table count that lies about its elements.
  for (std::size_t n = 1; n < good.size(); n++) {
    MtlTweaks b(0, 12);
    b.tweakSets.resize(1);
    b.tweakSets[0].name = "kept";
    MemoryLoad in(good.data(), n);
    const IOResult r = b.loadGroups(&in);
    // A cut may fall where the data still reads as complete, so success is accepted and the old
    // contents are checked only after a refusal.
    if (r != IO_OK) {
      ASSERT_EQ(b.tweakSets.size(), 1u) << n;
      EXPECT_EQ(b.tweakSets[0].name, "kept") << n;
    }
  }
  // Every byte changed in turn: a load either refuses and keeps what was
  // there, or gives records the rest of the code can index by.
  for (std::size_t at = 0; at < good.size(); at++) {
    // In the top byte of a signed count or index, 0x7F gives a huge positive number and 0xFF a
    // negative one; 0x00 empties small counts and ends strings early. Where the byte already had
    // the value, the data is good and simply loads.
    for (unsigned char value : {0x00, 0x7F, 0xFF}) {
      std::vector<unsigned char> bytes = good;
      bytes[at] = value;
      MtlTweaks b(0, 12);
      b.tweakSets.resize(1);
      b.tweakSets[0].name = "kept";
      MemoryLoad in(bytes.data(), bytes.size());
      if (b.loadGroups(&in) != IO_OK) {
        ASSERT_EQ(b.tweakSets.size(), 1u) << at;
        EXPECT_EQ(b.tweakSets[0].name, "kept") << at;
        continue;
      }
      for (const TweakSet& g : b.tweakSets)
        for (const TweakInfo& r : g.tweaks) {
          EXPECT_GE(r.type, -1) << at;
          EXPECT_LE(r.type, 15) << at;
          // The cast matters: size() is unsigned, and -1, meaning no option selected, would turn
          // into a huge number in the comparison. With no options the check reads -1 < 0 and
          // holds.
          EXPECT_LT(r.currentOption, static_cast<int>(r.options.size())) << at;
          EXPECT_GE(r.currentOption, -1) << at;
        }
    }
  }
  // Selected option 7 of a two-entry list: refused.
  MtlTweaks c(0, 12);
  c.tweakSets = sampleGroups();
  c.tweakSets[0].tweaks[0].currentOption = 7;
  MemorySave bad;
  // Saving does not refuse the bad index; the range check happens on loading, where the data may
  // come from elsewhere.
  c.saveGroups(&bad);
  MtlTweaks d(0, 12);
  MemoryLoad in(bad.Bytes().data(), bad.Bytes().size());
  EXPECT_EQ(d.loadGroups(&in), IO_ERROR);
  EXPECT_TRUE(d.tweakSets.empty());
}

}  // namespace
}  // namespace KaloTweaks
