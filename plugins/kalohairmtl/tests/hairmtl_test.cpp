// The hair material's host side: presets, the lock of the secondary colour
// to the transmission, the scenes of the three format versions, the
// transparency requirement and the slots as sub-maps.
#include <gtest/gtest.h>

#include "hairmtl.h"
#include "krender/pb2template.h"
#include "materialframe.h"
#include "materials_testing.h"
#include "max/core/hold.h"
#include "max/params/iparamm2.h"
#include "max/ui/hostdriver.h"
#include "win32/driver.h"

namespace {

using namespace KaloHair;
using KaloMaterialsTesting::TestTexmap;

// The tests write to the material's parameter block or call its host functions, then read back
// what the material did in response; none of them shades a point. HairHost takes the material and
// its block from the shared frame, while HairDialog makes its own and opens the rollouts on it.
// The loading test builds chunk files in memory, loads them into new materials and runs the
// post-load callbacks by hand. Materials made directly with makeHair are deleted by the test that
// made them.
KaloHairMtl* makeHair() { return static_cast<KaloHairMtl*>(hairClassDesc().Create(FALSE)); }

struct HairHost : KaloMaterialsTesting::MaterialFrame<KaloHairMtl> {
  HairHost() : MaterialFrame(makeHair, 1) {}
  // Reads the colour back at time 0 and compares it channel by channel; the text names the
  // parameter in a failure.
  void expectColour(ParamID id, Color c, const char* what) {
    const Color v = pb->GetColor(id, 0);
    EXPECT_FLOAT_EQ(v.r, c.r) << what;
    EXPECT_FLOAT_EQ(v.g, c.g) << what;
    EXPECT_FLOAT_EQ(v.b, c.b) << what;
  }
};

// For presets 1, 4 and 8 the stored secondary is the square of the transmission, as the lock would
// have it: 0.58 squared is 0.3364.
TEST_F(HairHost, PresetsWriteTheirValuesAndTurnTheLockOn) {
  struct Row {
    int preset;
    Color secondary, transmission;
    float primaryGloss, secondaryGloss, length, width;
  } rows[] = {
      {1, {0.3364f, 0.3364f, 0.3364f}, {0.58f, 0.58f, 0.58f}, 0.9f, 0.8f, 0.95f, 0.85f},
      {4, {0.36f, 0.3025f, 0.1521f}, {0.6f, 0.55f, 0.39f}, 0.98f, 0.9f, 0.98f, 0.87f},
      {5, {0.0999f, 0.0169f, 0.0004f}, {0.37f, 0.13f, 0.02f}, 0.9f, 0.8f, 0.95f, 0.85f},
      {8, {0.0081f, 0.0025f, 0.0001f}, {0.09f, 0.05f, 0.01f}, 0.98f, 0.9f, 0.98f, 0.87f},
      {10, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 0.98f, 0.7f, 0.98f, 0.87f},
  };
  for (const Row& r : rows) {
    // These writes move the values away from what a preset sets, so a preset that left one of them
    // alone would fail the checks below.
    pb->SetValue(kLockToTransmission, 0, FALSE);
    pb->SetValue(kDiffuse, 0, Color(0.4f, 0.4f, 0.4f));
    pb->SetValue(kPrimaryAmount, 0, 3.0f);
    pb->SetValue(kOverall, 0, Color(0.2f, 0.3f, 0.4f));
    // Writing the parameter is enough to apply the preset; applyPreset is not called here.
    pb->SetValue(kPreset, 0, r.preset);
    SCOPED_TRACE(r.preset);
    expectColour(kSecondarySpecular, r.secondary, "secondary");
    expectColour(kTransmission, r.transmission, "transmission");
    expectColour(kDiffuse, Color(0.0f, 0.0f, 0.0f), "diffuse");
    // The primary colour and its amount are the same for each listed preset, while the four
    // glossiness values differ from row to row.
    expectColour(kPrimarySpecular, Color(0.048f, 0.048f, 0.048f), "primary");
    EXPECT_FLOAT_EQ(pb->GetFloat(kPrimaryAmount), 0.25f);
    EXPECT_FLOAT_EQ(pb->GetFloat(kPrimaryGlossiness), r.primaryGloss);
    EXPECT_FLOAT_EQ(pb->GetFloat(kSecondaryGlossiness), r.secondaryGloss);
    EXPECT_FLOAT_EQ(pb->GetFloat(kTransmissionLength), r.length);
    EXPECT_FLOAT_EQ(pb->GetFloat(kTransmissionWidth), r.width);
    EXPECT_EQ(pb->GetInt(kLockToTransmission), TRUE);
    EXPECT_EQ(pb->GetInt(kPreset), r.preset) << "the preset keeps its value";
    // The overall colour, the opacity and the options are the user's.
    expectColour(kOverall, Color(0.2f, 0.3f, 0.4f), "overall");
  }
}

// The lock turned off and the glossiness of 0.3 serve as markers, since the presets tested above
// change both.
TEST_F(HairHost, CustomAndValuesPastTheListChangeNothing) {
  pb->SetValue(kLockToTransmission, 0, FALSE);
  pb->SetValue(kPrimaryGlossiness, 0, 0.3f);
  for (int preset : {0, 11, -1}) {
    // A direct call puts -1 and 11 in front of the function itself, whatever the parameter block
    // would do with such values.
    m->applyPreset(preset, 0);
    EXPECT_FLOAT_EQ(pb->GetFloat(kPrimaryGlossiness), 0.3f) << preset;
    EXPECT_EQ(pb->GetInt(kLockToTransmission), FALSE) << preset;
  }
}

// The stored secondary is (transmission x amount) squared, divided by the secondary amount. Red
// 0.5 x 2 = 1 stays 1, green 0.2 x 2 = 0.4 becomes 0.16 and blue 0.1 x 2 = 0.2 becomes 0.04. With
// a secondary amount of 2 these are halved to 0.5, 0.08 and 0.02, so colour times amount is again
// the square.
TEST_F(HairHost, LockedTransmissionEditStoresTheSquaredProduct) {
  struct Row {
    int lock;
    float secondaryAmount;
    Color expected;  // for transmission (0.5, 0.2, 0.1) at amount 2
  } rows[] = {
      {TRUE, 0.0f, {1.0f, 0.16f, 0.04f}},  // amount 0: undivided
      {TRUE, 2.0f, {0.5f, 0.08f, 0.02f}},  // divided by the secondary amount
      {FALSE, 2.0f, {0.7f, 0.7f, 0.7f}},   // unlocked: the colour stays
  };
  for (const Row& r : rows) {
    pb->SetValue(kLockToTransmission, 0, r.lock);
    // A marker that differs from both locked results, and that has to survive in the unlocked row.
    pb->SetValue(kSecondarySpecular, 0, Color(0.7f, 0.7f, 0.7f));
    pb->SetValue(kSecondaryAmount, 0, r.secondaryAmount);
    pb->SetValue(kTransmissionAmount, 0, 2.0f);
    // The colour is written last, when the lock and both amounts it is combined with are already
    // in place.
    pb->SetValue(kTransmission, 0, Color(0.5f, 0.2f, 0.1f));
    expectColour(kSecondarySpecular, r.expected, r.lock ? "locked" : "free");
  }
}

// A scene without a version chunk is treated like version 0. Below version 1 the overall colour
// goes back to white, and below version 2 the lock is turned off; version 2 keeps both values.
TEST_F(HairHost, OlderScenesAreMendedAfterLoading) {
  pb->SetValue(kOverall, 0, Color(0.3f, 0.3f, 0.3f));
  pb->SetValue(kLockToTransmission, 0, TRUE);
  auto scene = [&](int version, bool withChunk) {
    auto file = std::make_unique<MemorySave>();
    file->BeginChunk(KaloMaterials::kMtlBaseChunk);
    // The qualified call bypasses the material's own Save, so the file holds the base chunk alone
    // and the version chunk is left to the code below.
    EXPECT_EQ(static_cast<MtlBase*>(m)->MtlBase::Save(file.get()), IO_OK);
    file->EndChunk();
    if (withChunk) {
      file->BeginChunk(kVersionChunk);
      ULONG n = 0;
      const std::int32_t v = version;
      file->Write(&v, sizeof(v), &n);
      file->EndChunk();
    }
    return file;
  };
  MemorySave current;
  // This file comes from the material's real Save and stands for the current format in the last
  // row.
  ASSERT_EQ(m->Save(&current), IO_OK);
  struct Row {
    const char* what;
    std::unique_ptr<MemorySave> file;
    float overallAfter;
    int lockAfter;
  } rows[] = {{"no version chunk", scene(0, false), 1.0f, FALSE},
              {"version 0", scene(0, true), 1.0f, FALSE},
              {"version 1", scene(1, true), 0.3f, FALSE},
              {"version 2", scene(2, true), 0.3f, TRUE},
              {"saved now", nullptr, 0.3f, TRUE}};
  for (Row& r : rows) {
    KaloHairMtl* loaded = makeHair();
    IParamBlock2* lb = loaded->GetParamBlock(0);
    // The values are set on the new object directly, so a difference seen after the load was made
    // by the load.
    lb->SetValue(kOverall, 0, Color(0.3f, 0.3f, 0.3f));
    lb->SetValue(kLockToTransmission, 0, TRUE);
    const MemorySave* f = r.file ? r.file.get() : &current;
    MemoryLoad in(f->Bytes().data(), f->Bytes().size());
    ASSERT_EQ(loaded->Load(&in), IO_OK) << r.what;
    // The host would run these callbacks once a scene has been read. The checks wait for them
    // because the mending is part of loading as a whole.
    in.RunPostLoadCallbacks();
    EXPECT_FLOAT_EQ(lb->GetColor(kOverall, 0).g, r.overallAfter) << r.what;
    EXPECT_EQ(lb->GetInt(kLockToTransmission, 0), r.lockAfter) << r.what;
    // An old file must not leave its old version number on the object.
    EXPECT_EQ(loaded->formatVersion(), 2) << r.what;
    loaded->DeleteMe();
  }
}

// The chunk holds two bytes where the version takes four. The load has to report an error instead
// of using half a number, and the object must still be deletable afterwards.
TEST_F(HairHost, ShortVersionChunkFailsTheLoad) {
  MemorySave bad;
  bad.BeginChunk(kVersionChunk);
  ULONG n = 0;
  const std::int16_t half = 1;
  bad.Write(&half, sizeof(half), &n);
  bad.EndChunk();
  KaloHairMtl* loaded = makeHair();
  MemoryLoad in(bad.Bytes().data(), bad.Bytes().size());
  EXPECT_EQ(loaded->Load(&in), IO_ERROR);
  loaded->DeleteMe();
}

// Transparency is required when the opacity is below white or an opacity map has an effect. Opaque
// for shadows outweighs both, and a map at 0 % counts as no map.
TEST_F(HairHost, TransparencyRequirement) {
  auto* opacityMap = new TestTexmap();
  struct Row {
    const char* what;
    int opaqueForShadows;
    Color opacity;
    bool map;
    float mapPercent;
    ULONG expected;
  } rows[] = {
      {"opaque", FALSE, {1.0f, 1.0f, 1.0f}, false, 100.0f, 0x10000000u},
      {"half opacity", FALSE, {0.5f, 0.5f, 0.5f}, false, 100.0f, MTLREQ_TRANSP},
      {"opaque for shadows", TRUE, {0.5f, 0.5f, 0.5f}, true, 100.0f, 0x10000000u},
      {"opacity map", FALSE, {1.0f, 1.0f, 1.0f}, true, 100.0f, MTLREQ_TRANSP},
      {"opacity map at 0 %", FALSE, {1.0f, 1.0f, 1.0f}, true, 0.0f, 0x10000000u},
  };
  for (const Row& r : rows) {
    pb->SetValue(kOpaqueForShadows, 0, r.opaqueForShadows);
    pb->SetValue(kOpacity, 0, r.opacity);
    // Passing null takes out the map left by the row before.
    m->SetSubTexmap(kSlotOpacity, r.map ? opacityMap : nullptr);
    pb->SetValue(hairMapSlots[kSlotOpacity].multiplier, 0, r.mapPercent);
    Interval v = FOREVER;
    // The slots are cached on Update, so it has to run between the edits and the question.
    m->Update(0, v);
    EXPECT_EQ(m->LocalRequirements(0), r.expected) << r.what;
  }
}

// Valid slots run from 0 to 13. Setting slot 14 or -1 is ignored, reading it gives null, and the
// name of slot 14 is the placeholder.
TEST_F(HairHost, SlotsAsSubMaps) {
  auto* a = new TestTexmap();
  m->SetSubTexmap(kSlotTransmissionWidth, a);
  EXPECT_EQ(m->GetSubTexmap(kSlotTransmissionWidth), a);
  EXPECT_EQ(pb->GetTexmap(49, 0), a) << "slot 12 keeps its map in parameter 49";
  m->SetSubTexmap(14, a);
  m->SetSubTexmap(-1, a);
  EXPECT_EQ(m->GetSubTexmap(14), nullptr);
  EXPECT_EQ(m->GetSubTexmap(-1), nullptr);
  EXPECT_EQ(m->NumSubTexmaps(), 14);
  // The spelling is part of the expected name and has to match the slot table letter for letter.
  EXPECT_EQ(m->GetSubTexmapSlotName(11), MSTR(u"trasmission_glossiness_length_texture"));
  EXPECT_EQ(m->GetSubTexmapSlotName(13), MSTR(u"overall_texture"));
  EXPECT_EQ(m->GetSubTexmapSlotName(14), MSTR(u"???"));
  // Sub-animation 0 is the parameter block, so the map of slot n is found at n + 1.
  EXPECT_EQ(m->SubAnim(1 + kSlotTransmissionWidth), a);
  EXPECT_EQ(m->SubAnim(0), pb);
  // Every slot's three parameters are named after it.
  for (int i = 0; i < kSlotCount; i++) {
    const ParamDef* def = hairParamBlockDesc().FindParamDef(hairMapSlots[i].multiplier);
    ASSERT_NE(def, nullptr) << i;
    EXPECT_EQ(def->int_name, MSTR(u"texmap_") + MSTR(hairMapSlots[i].name) + MSTR(u"_multiplier"));
  }
}

// The material's rollouts as the material editor opens them: every slot's
// shortcut button in its lobe rollout shows the slot's state and takes
// dropped maps into the slot.
class HairDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    mtl = makeHair();
    pb = mtl->GetParamBlock(0);
    dlg = mtl->CreateParamDlg(imp.GetMtlEditorWindow(), &imp);
  }
  void TearDown() override {
    // The drops' undo records refer to the block: they go before it.
    theHold.ClearUndoHistory();
    if (dlg) dlg->DeleteThis();
    mtl->DeleteMe();
  }
  // Finds the button through the rollout that the shortcut parameter's first interface entry
  // belongs to. A parameter without an interface, or a rollout that is not open, gives null.
  HWND shortcutButton(int slot) {
    const ParamDef& d = pb->GetDesc()->GetParamDef(hairMapSlots[slot].shortcut);
    if (d.ui.empty()) return nullptr;
    IParamMap2* m = pb->GetMap(d.ui.front().map_id);
    return m ? GetDlgItem(m->GetHWnd(), hairMapSlots[slot].shortcutButton) : nullptr;
  }
  RecordingMtlParams imp;
  KaloHairMtl* mtl = nullptr;
  IParamBlock2* pb = nullptr;
  ParamDlg* dlg = nullptr;
};

TEST_F(HairDialog, EveryShortcutButtonShowsAndTakesItsSlotsMap) {
  for (int slot = 0; slot < kSlotCount; slot++) {
    HWND button = shortcutButton(slot);
    ASSERT_NE(button, nullptr) << slot;
    // The text index gives the slot's state: 0 for no map, 2 for a map in use and 1 for a map that
    // is switched off.
    EXPECT_EQ(hostdriver::ButtonText(button), std::u16string(KUtils::externShortcutTexts[0])) << slot;
    ICustButton* b = GetICustButton(button);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetDADMgr(), static_cast<DADMgr*>(mtl)) << slot;
    ReleaseICustButton(b);
    auto* map = new TestTexmap();
    // The same button refuses a material and accepts a map, so the answer depends on the class
    // being dragged.
    EXPECT_FALSE(mtl->OkToDrop(map, nullptr, button, POINT{}, MATERIAL_CLASS_ID));
    EXPECT_TRUE(mtl->OkToDrop(map, nullptr, button, POINT{}, TEXMAP_CLASS_ID));
    const int undos = theHold.UndoCount();
    ASSERT_TRUE(hostdriver::DropOnButton(button, map)) << slot;
    EXPECT_EQ(pb->GetTexmap(hairMapSlots[slot].map), map) << "the slot's map, not the shortcut parameter " << slot;
    EXPECT_EQ(pb->GetTexmap(hairMapSlots[slot].shortcut), nullptr) << slot;
    // Earlier rounds have filled the lower slots already, so only the higher ones can show that a
    // drop went to the wrong slot.
    for (int other = 0; other < kSlotCount; other++)
      if (other > slot) {
        EXPECT_EQ(pb->GetTexmap(hairMapSlots[other].map), nullptr) << slot << " " << other;
      }
    // One drop makes one undo step, however many parameters it touches.
    EXPECT_EQ(theHold.UndoCount(), undos + 1);
    EXPECT_EQ(theHold.UndoName(0), MSTR(u"KaloHairMtl set texture"));
    EXPECT_EQ(hostdriver::ButtonText(button), std::u16string(KUtils::externShortcutTexts[2])) << slot;
    EXPECT_EQ(mtl->GetInstance(button, POINT{}, TEXMAP_CLASS_ID), map) << slot;
    // Switching the slot off has to refresh the button without another drop; the map stays where
    // it is.
    pb->SetValue(hairMapSlots[slot].on, 0, 0);
    EXPECT_EQ(hostdriver::ButtonText(button), std::u16string(KUtils::externShortcutTexts[1])) << slot;
  }
}

TEST_F(HairDialog, ADropOnAnyOtherWindowDoesNothing) {
  auto* map = new TestTexmap();
  const int undos = theHold.UndoCount();
  // The editor window itself belongs to no slot, so neither a map nor an undo step may come of
  // this.
  mtl->Drop(map, imp.GetMtlEditorWindow(), POINT{}, TEXMAP_CLASS_ID);
  // The map button of a slot in the maps rollout is no shortcut button.
  IParamMap2* maps = pb->GetMap(5);
  ASSERT_NE(maps, nullptr);
  const ParamDef& d = pb->GetDesc()->GetParamDef(hairMapSlots[kSlotDiffuse].map);
  ASSERT_FALSE(d.ui.empty());
  mtl->Drop(map, GetDlgItem(maps->GetHWnd(), d.ui.front().ctrl_ids.front()), POINT{}, TEXMAP_CLASS_ID);
  for (int slot = 0; slot < kSlotCount; slot++) EXPECT_EQ(pb->GetTexmap(hairMapSlots[slot].map), nullptr) << slot;
  EXPECT_EQ(theHold.UndoCount(), undos);
  EXPECT_EQ(mtl->GetInstance(imp.GetMtlEditorWindow(), POINT{}, TEXMAP_CLASS_ID), nullptr);
  // No slot took the map, so it still belongs to the test.
  map->DeleteMe();
}

}  // namespace
