// The generated tweak rollouts: the recorded layout of every kind, the
// rows left out, the debug lines, and drop-down lists applied through the
// script interface.
#include <gtest/gtest.h>

#include "glsltweakui/tweakrollout.h"
#include "max/params/iparamb2.h"
#include "tweak_fixtures.h"

namespace KaloTweaks {
namespace {

using TweakTesting::record;

// Owns one parameter block for the length of a scope and releases it through DeleteMe, as the
// host's objects require.
struct Block {
  Block() : b(CreateParameterBlock2(&TweakTesting::tweakDesc(), nullptr)) {}
  ~Block() { b->DeleteMe(); }
  IParamBlock2* b;
};

// (x, width, id) of the controls of a rollout, label first.
struct Placed {
  int x, cx, id;
  bool operator==(const Placed& o) const { return x == o.x && cx == o.cx && id == o.id; }
};
// Keeps the order of the controls, so comparing two lists also checks the order in which they were
// created. Rows and heights are left out and checked separately.
std::vector<Placed> placed(const TweakRollout& r) {
  std::vector<Placed> out;
  for (const RolloutControl& c : r.controls) out.push_back({c.x, c.cx, c.id});
  return out;
}

TEST(TweakRollout, EveryKindIsLaidOutByTheTable) {
  struct Case {
    TweakInfo record;
    std::vector<Placed> expected;
  };
  // The same type as the first case, but its options replace the three number fields with a single
  // drop-down list, whose id is the first field's 1017 plus 60000.
  TweakInfo withOptions = record("v", kFloat3);
  withOptions.addOptions({{"a", FPValue()}, {"b", FPValue()}});
  // Each label ends 2 units before the first control: for kFloat3, 4 + 91 + 2 = 97. Number fields
  // repeat every 40 units, a 28-wide edit, a gap of 2, an 8-wide spinner and another gap of 2,
  // giving 97, 137 and 177.
  const Case cases[] = {
      {record("v", kFloat3),
       {{4, 91, 0xffff},
        {97, 28, 1017},
        {127, 8, 1021},
        {137, 28, 1018},
        {167, 8, 1022},
        {177, 28, 1019},
        {207, 8, 1023}}},
      {withOptions, {{4, 103, 0xffff}, {109, 108, 61017}}},
      {record("b", kBool), {{4, 199, 0xffff}, {205, 8, 1000}}},
      {record("i", kInt), {{4, 171, 0xffff}, {177, 28, 1009}, {207, 8, 1013}}},
      {record("bv", kBool4),
       {{4, 51, 0xffff},
        {57, 28, 1001},
        {87, 8, 1005},
        {97, 28, 1002},
        {127, 8, 1006},
        {137, 28, 1003},
        {167, 8, 1007},
        {177, 28, 1004},
        {207, 8, 1008}}},
      {record("c", kColor), {{4, 171, 0xffff}, {177, 38, 1025}}},
      {record("ca", kColorAlpha), {{4, 171, 0xffff}, {177, 38, 1028}}},
      {record("m", kTexture), {{4, 102, 0xffff}, {108, 107, 1027}}},
      {record("s", kString), {{4, 102, 0xffff}, {108, 107, 1029}}},
  };
  Block block;
  for (const Case& c : cases) {
    // One tweak per set keeps every case in the first row at index 0, so y stays 4 and the ids
    // carry no index offset.
    TweakSet g;
    g.name = "Shader Tweaks";
    g.tweaks = {c.record};
    TweakRollout r;
    ASSERT_TRUE(buildTweakRollout(g, block.b, 0, kTweakSlotsPerBlock, {}, r));
    EXPECT_EQ(placed(r), c.expected) << c.record.name << " type " << c.record.type;
    for (const RolloutControl& ctl : r.controls) {
      EXPECT_EQ(ctl.y, 4);
      EXPECT_EQ(ctl.cy, 10);
    }
    // The label is the name followed by 94 dots whatever its width, so it isn't shortened for
    // narrow labels.
    EXPECT_EQ(r.controls[0].text, Utf8ToUtf16(c.record.name + std::string(94, '.')));
  }
  // A boolean at index 2: check box 1100 at 205.
  TweakSet g;
  g.tweaks = {record("a", kInt), record("b", kInt), record("c", kBool)};
  TweakRollout r;
  ASSERT_TRUE(buildTweakRollout(g, block.b, 0, kTweakSlotsPerBlock, {}, r));
  // Ids advance by 50 for each tweak: the check box's 1000 plus 2 * 50 is 1100. Rows advance by
  // 12, which puts the third at 4 + 24 = 28.
  EXPECT_EQ(placed(r).back(), (Placed{205, 8, 1100}));
  EXPECT_EQ(r.controls.back().y, 28);
  EXPECT_EQ(r.height, 48);
}

TEST(TweakRollout, TheTemplateHoldsTheRows) {
  Block block;
  TweakSet g;
  // The title is UTF-8 here and UTF-16 in the template: the two bytes of the accented letter must
  // come back as one character.
  g.name = "N\xc3\xa4me";
  g.tweaks = {record("gain", kFloat), record("on", kBool)};
  TweakRollout r;
  ASSERT_TRUE(buildTweakRollout(g, block.b, 0, kTweakSlotsPerBlock, {}, r));
  const std::vector<BYTE> bytes = r.templateBytes();
  win32::DialogTemplate t;
  std::string error;
  // Reading the bytes back with the parser checks the binary layout itself, not just the list of
  // controls it was made from.
  ASSERT_TRUE(win32::ParseDialogTemplate(bytes.data(), bytes.size(), t, error)) << error;
  EXPECT_EQ(t.title, u"N\u00e4me");
  EXPECT_EQ(t.cx, 217);
  EXPECT_EQ(t.style, 0x50000044u);
  // Label, edit and spinner for the number, then label and check box for the boolean. Item 4 is
  // thus the second tweak's box, with id 1000 + 50.
  ASSERT_EQ(t.items.size(), 5u);
  EXPECT_EQ(t.items[1].className, u"CustEdit");
  EXPECT_EQ(t.items[2].className, u"SpinnerControl");
  EXPECT_EQ(t.items[2].x, 207);
  EXPECT_EQ(t.items[4].id, 1050u);
  EXPECT_EQ(t.items[4].y, 16);
}

TEST(TweakRollout, HiddenRowsLimitsAndMissingBlocks) {
  Block block;
  // The debug lines gather across calls and tests, so the exact list compared at the end needs a
  // clean start.
  rolloutDebugLines().clear();
  TweakSet g;
  g.name = "grp";
  g.tweaks = {record("a", kFloat), record("time", kFloat), record("c", kFloat)};
  g.tweaks[1].hideTag = 7;
  TweakRollout r;
  // The second tweak carries tag 7, which is in the list of hidden tags, and so gets no row.
  ASSERT_TRUE(buildTweakRollout(g, block.b, 3, kTweakSlotsPerBlock, {-1, 7}, r));
  ASSERT_EQ(r.controls.size(), 6u);   // two rows
  // Ids follow the index in the set, 1000 + 2 * 50 + 17, while the row closes up to y 16. A hidden
  // tweak therefore leaves a gap in the ids but none on screen.
  EXPECT_EQ(r.controls[4].id, 1117);  // the third tweak keeps its own ids
  EXPECT_EQ(r.controls[3].y, 16);
  EXPECT_TRUE(rolloutDebugLines().empty());
  // The same rollout object is passed again, so this also shows that the six earlier controls are
  // dropped.
  ASSERT_TRUE(buildTweakRollout(g, block.b, 3, 0, {}, r));  // no shader: an empty rollout
  EXPECT_EQ(r.controls.size(), 0u);
  EXPECT_EQ(r.title, u"grp");
  EXPECT_FALSE(buildTweakRollout(g, nullptr, 0, kTweakSlotsPerBlock, {}, r));
  g.tweaks.push_back(record("bad", kUnsupported));
  // An unknown type costs only a debug line and the build still succeeds, unlike the missing block
  // above, which makes it fail.
  ASSERT_TRUE(buildTweakRollout(g, block.b, 0, kTweakSlotsPerBlock, {}, r));
  const std::vector<std::string> expected{"Node grp has 3 parameters at the maximum allowed 0\n",
                                          "Invalid param block for node grp(0)\n", "Unknown tweak record\n"};
  EXPECT_EQ(rolloutDebugLines(), expected);
}

TEST(TweakRollout, DropDownListsSetTheirOptionThroughTheInterface) {
  struct Listening : MtlTweaks {
    Listening() : MtlTweaks(0, 12) {}
    void optionSelected(IParamBlock2*, int, int option) override { heard.push_back(option); }
    std::vector<int> heard;
  } store;
  Block first, second;
  // Two groups, with the list in the second, so that a write through the wrong group would land in
  // a different block.
  store.tweakSets.resize(2);
  store.tweakSets[1].tweaks = {record("x", kFloat), record("mode", kInt)};
  // Values 0 and 5 differ from the positions 0 and 1 for the second option, so mixing up index and
  // value would be noticed.
  store.tweakSets[1].tweaks[1].addOptions({{"off", FPValue::Int(0)}, {"on", FPValue::Int(5)}});
  store.tweakBlocks = {first.b, second.b};
  // Parameter 512 belongs to "mode" in this block. Its value 5 matches "on", which makes option 1
  // current when the rollout is built.
  second.b->SetValue(512, 0, 5, 0);
  TweakRollout r;
  ASSERT_TRUE(buildTweakRollout(store.tweakSets[1], second.b, 1, kTweakSlotsPerBlock, {}, r));
  ASSERT_EQ(r.combos.size(), 1u);
  EXPECT_EQ(r.combos[0].controlId, 61059);
  EXPECT_EQ(store.tweakSets[1].tweaks[1].currentOption, 1);  // read from the block when laid out
  TweakAccessor<0> acc(store);
  applyComboSelection(r.combos[0], 0, &acc);
  EXPECT_EQ(second.b->GetInt(512, 0), 0);  // the rollout's own group, not group 0
  EXPECT_EQ(first.b->GetInt(512, 0), 0);
  applyComboSelection(r.combos[0], 2, &acc);  // outside the list
  // Option 1 would write 5, so the 0 read next proves that neither the bad index nor the missing
  // accessor let a write through.
  applyComboSelection(r.combos[0], 1, nullptr);
  EXPECT_EQ(second.b->GetInt(512, 0), 0);
  EXPECT_TRUE(store.heard.empty());  // the rollout turned the notification off
  // The flag is back at 1, so notification is off only while a selection is being applied.
  EXPECT_EQ(acc.notifyUI, 1);
}

TEST(TweakRollout, RecentFileLabels) {
  EXPECT_EQ(recentFileLabel("a", 0), u"&1. a");
  // The position counts from zero and the ampersand marks the shortcut key. The tenth entry uses 0
  // for it, and from the eleventh on there is none.
  EXPECT_EQ(recentFileLabel("j", 9), u"1&0. j");
  EXPECT_EQ(recentFileLabel("k", 10), u"11. k");
}

}  // namespace
}  // namespace KaloTweaks
