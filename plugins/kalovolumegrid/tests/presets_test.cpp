// The built-in presets applied to a grid's own component: names, what each
// sets, what the reset keeps, and indexes outside the lists.
#include <string>

#include "component.h"
#include "gtest/gtest.h"
#include "paramblocks.h"
#include "volumegridobject.h"

namespace KaloVolumeGridPlugin {
namespace {

// Applies built-in presets to a grid that has no scene node and reads the outcome back from its
// parameter blocks, 0 for the main settings and 2 for the preview. A preset is addressed by list
// and index; an address outside the lists gives an empty name and applies nothing. Applying one
// first resets the parameters, except input and playback, and then writes the preset's own values,
// so presets do not add up. Tests therefore store telltale values beforehand and check which of
// them survive.
TEST(VolumeGridPresets, TheFourPresetsInList0) {
  KaloVolumeGrid g(true);
  const PresetManager& m = g.component->presets;
  EXPECT_EQ(m.count(0), 4);
  EXPECT_EQ(m.count(1), 0);
  EXPECT_EQ(m.count(2), 0);
  EXPECT_EQ(m.name(0, 0), "Fire/Smoke .zfc from Torvin FD");
  EXPECT_EQ(m.name(0, 1), "Fire/Smoke from FumeFX");
  EXPECT_EQ(m.name(0, 2), "Fire/Smoke .vdb from Houdini");
  EXPECT_EQ(m.name(0, 3), "Liquid .vdb from Houdini");
  EXPECT_EQ(m.name(0, 4), "");
  EXPECT_EQ(m.name(0, -1), "");
  EXPECT_EQ(m.name(1, 0), "");
  EXPECT_EQ(m.name(3, 0), "");
  // Applying what is not there changes nothing.
  IParamBlock2* pb = g.GetParamBlock(0);
  blockSetInt(pb, u"rendstep", 7);
  m.apply(0, 4, *g.component);
  m.apply(1, 0, *g.component);
  m.apply(2, 3, *g.component);
  EXPECT_EQ(blockInt(pb, u"rendstep"), 7);
}

TEST(VolumeGridPresets, FumeFXLeavesOneColourPointAndFourPowerPoints) {
  KaloVolumeGrid g(true);
  IParamBlock2* pb = g.GetParamBlock(0);
  // Six entries in each table of the two fire curves, more than the preset needs, so it has to
  // shrink them to 1 and 4 rather than only overwrite the first ones.
  for (const MCHAR* n : {u"ecolor_f.ecolor_fp", u"ecolor_f.ecolor_fc", u"ecolor_f.ecolor_fi", u"epower_f.epower_f_p",
                         u"epower_f.epower_f_v", u"epower_f.epower_f_i"})
    blockSetCount(pb, n, 6);
  g.component->presets.apply(0, 1, *g.component);
  EXPECT_EQ(blockCount(pb, u"ecolor_f.ecolor_fp"), 1);
  EXPECT_EQ(blockCount(pb, u"ecolor_f.ecolor_fc"), 1);
  EXPECT_EQ(blockCount(pb, u"epower_f.epower_f_p"), 4);
  EXPECT_EQ(blockCount(pb, u"epower_f.epower_f_i"), 4);
  // The last argument is the index in the table, so this is the power of the third point.
  EXPECT_FLOAT_EQ(blockFloat(pb, u"epower_f.epower_f_v", 0, -1, 2), 0.13f);
  EXPECT_EQ(blockInt(pb, u"epower_f.epower_f_i", 0, -1, 3), 3);
  EXPECT_EQ(pb->GetPoint3(paramIdByName(pb, u"ecolor_f.ecolor_fc"), 0, 0), Point3(1.0f, 0.33f, 0.0f));
  EXPECT_EQ(blockInt(pb, u"earg"), 10);
  EXPECT_EQ(blockInt(pb, u"rendstep"), 50);
  EXPECT_EQ(blockInt(pb, u"fire_opacity_mode"), 2);
  EXPECT_FLOAT_EQ(blockFloat(pb, u"emult"), 0.4f);
  EXPECT_FLOAT_EQ(blockFloat(pb, u"transfown"), 0.8f);
  EXPECT_EQ(blockInt(pb, u"al_decay"), 1);
  EXPECT_EQ(blockCount(pb, u"epower_t.epower_t_p"), 5) << "the other channels keep the reset's curves";
}

TEST(VolumeGridPresets, HoudiniLiquidResetsAllButInputAndPlayback) {
  KaloVolumeGrid g(true);
  IParamBlock2* pb = g.GetParamBlock(0);
  IParamBlock2* prv = g.GetParamBlock(2);
  // Input path and animmode are the values that must survive; emult, earg and lightsmult are moved
  // away from 1 so that the reset shows.
  pb->SetValue(kRendInput, 0, u"/caches/water_####.vdb");
  blockSetInt(pb, u"animmode", 2);
  blockSetFloat(pb, u"emult", 9.0f);
  blockSetInt(pb, u"earg", 10);
  blockSetFloat(pb, u"lightsmult", 50.0f);
  g.component->presets.apply(0, 3, *g.component);
  EXPECT_EQ(MSTR(pb->GetStr(kRendInput)).ToUTF8(), "/caches/water_####.vdb");
  EXPECT_EQ(blockInt(pb, u"animmode"), 2);
  EXPECT_FLOAT_EQ(blockFloat(pb, u"emult"), 1.0f) << "fire settings made earlier are gone";
  EXPECT_EQ(blockInt(pb, u"earg"), 1);
  EXPECT_FLOAT_EQ(blockFloat(pb, u"lightsmult"), 1.0f);
  EXPECT_EQ(blockInt(pb, u"rendMode"), 4);
  EXPECT_EQ(blockInt(pb, u"sarg"), 1);
  EXPECT_FLOAT_EQ(blockFloat(pb, u"surflevel"), 0.0f);
  // Block 2 is written as well, so a preset is not confined to the main block.
  EXPECT_EQ(blockInt(prv, u"showmesh"), 1) << "the preview block's parameter";
}

TEST(VolumeGridPresets, HoudiniAtmosSetsTheTemperatureCurves) {
  KaloVolumeGrid g(true);
  IParamBlock2* pb = g.GetParamBlock(0);
  // Switched on beforehand, so the 0 checked below must come from applying the preset.
  blockSetInt(g.GetParamBlock(2), u"prv_particles", 1);
  g.component->presets.apply(0, 2, *g.component);
  EXPECT_EQ(blockCount(pb, u"ecolor_t.ecolor_tp"), 4);
  EXPECT_FLOAT_EQ(blockFloat(pb, u"ecolor_t.ecolor_tp", 0, -1, 3), 14.0f);
  EXPECT_EQ(blockCount(pb, u"epower_t.epower_t_v"), 2);
  EXPECT_FLOAT_EQ(blockFloat(pb, u"emult"), 0.1f);
  EXPECT_FLOAT_EQ(blockFloat(pb, u"blackbody"), 0.0f);
  EXPECT_EQ(blockInt(g.GetParamBlock(2), u"prv_particles"), 0);
  // The defaults preset is the reset alone.
  g.component->presets.apply(0, 0, *g.component);
  // Applied on top of the Houdini preset, the reset takes emult from 0.1 back to 1 and the
  // temperature colour curve from 4 points back to 5.
  EXPECT_FLOAT_EQ(blockFloat(pb, u"emult"), 1.0f);
  EXPECT_EQ(blockCount(pb, u"ecolor_t.ecolor_tp"), 5);
}

TEST(VolumeGridPresets, TheComponentsTablesComeFromItsBlocks) {
  KaloVolumeGrid g(true);
  RendComponentMax& c = *g.component;
  // One entry for each of the three arguments; -1 means that the argument reads no channel.
  int ch[3];
  c.getArgChannels(ch);
  EXPECT_EQ(ch[0], 1);
  EXPECT_EQ(ch[1], -1) << "darg 5, the constant colour";
  EXPECT_EQ(ch[2], 2) << "targ 0, the smoke channel";
  c.ranges[0][0] = 800.0f;
  c.ranges[0][1] = 2200.0f;
  // Built after the range is set, because the table depends on it. Each entry takes three floats,
  // so entry 0 is at 0 to 2 and entry 7999 starts at 3 * 7999 = 23997.
  c.buildEmissionTable(0);
  // The default fire curve at 800 K has power 0, at 3000 K power 1.
  EXPECT_NEAR(c.emissionTable[0] + c.emissionTable[1] + c.emissionTable[2], 0.0f, 1e-6f);
  EXPECT_GT(c.emissionTable[3 * 7999], 0.0f);
  EXPECT_EQ(c.getString("rendinput", 0), "");
  EXPECT_EQ(c.getInt("version", 0), 29) << "the preview block answers too";
}

}  // namespace
}  // namespace KaloVolumeGridPlugin
