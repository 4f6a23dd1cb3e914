// The skin material's rollouts on the host's recording dialog model: the
// ten titles in order, what each multiple-scattering mode enables in its
// rollout, and the short-map buttons of the first seven rollouts (texts for
// no map, a map off and a map on; a drop fills the slot's map).
#include <gtest/gtest.h>

#include <string>

#include "krender/pb2template.h"
#include "materials_testing.h"
#include "max/core/hold.h"
#include "max/params/iparamm2.h"
#include "max/ui/hostdriver.h"
#include "skindlg.h"
#include "skinmtl.h"
#include "win32/driver.h"
#include "win32/ui.h"

namespace {

using namespace KaloFastSSS2;

TEST(SkinDialog, RolloutsEnableRulesAndShortMapsFollowTheBlock) {
  RecordingMtlParams imp;
  auto* mtl = static_cast<KaloSkinMtl*>(static_cast<Mtl*>(skinClassDesc()->Create(FALSE)));
  IParamBlock2* pb = mtl->GetParamBlock(0);
  ParamDlg* dlg = mtl->CreateParamDlg(imp.GetMtlEditorWindow(), &imp);
  ASSERT_NE(dlg, nullptr);
  const char16_t* titles[] = {u"General parameters",
                              u"Diffuse",
                              u"Shallow scattering",
                              u"Medium scattering",
                              u"Deep scattering",
                              u"Primary reflection",
                              u"Secondary reflection",
                              u"Multiple scattering options",
                              u"Options",
                              u"Maps"};
  ASSERT_EQ(imp.pages.size(), 10u);
  for (int i = 0; i < 10; i++) EXPECT_EQ(imp.pages[std::size_t(i)].title, MSTR(titles[i])) << i;

  auto enabled = [&](ParamID id) {
    IParamMap2* m = pb->GetMap(7);
    const ParamUIDef* ui = pb->GetDesc()->GetParamDef(id).UIFor(7);
    HWND c = m && ui && !ui->ctrl_ids.empty() ? GetDlgItem(m->GetHWnd(), ui->ctrl_ids[0]) : nullptr;
    return c && IsWindowEnabled(c);
  };
  // A new material ray-traces: only its own controls (and the mode and
  // scatter GI, which no rule touches) are on.
  struct Case {
    int mode, autoDensity, preview;
    bool raytraced, prepass, accuracy, objects, density, previewColours;
  } cases[] = {
      {-1, 0, 0, true, false, false, false, false, false},  // as built
      {1, 1, 0, false, false, true, true, false, false},   {1, 0, 1, false, false, true, true, true, true},
      {0, 1, 1, false, true, true, false, false, false},   {2, 0, 0, true, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " auto " << c.autoDensity << " preview " << c.preview);
    if (c.mode >= 0) {
      pb->SetValue(kSkAutoDensity, 0, c.autoDensity);
      pb->SetValue(kSkPreviewSamples, 0, c.preview);
      pb->SetValue(kSkMultipleScattering, 0, c.mode);
    }
    EXPECT_TRUE(enabled(kSkMultipleScattering));
    EXPECT_TRUE(enabled(kSkScatterGI));
    EXPECT_EQ(enabled(kSkRaytracedSubdivs), c.raytraced);
    EXPECT_EQ(enabled(kSkRaytracedScatterTextures), c.raytraced);
    EXPECT_EQ(enabled(kSkPrepassRate), c.prepass);
    EXPECT_EQ(enabled(kSkPrepassId), c.prepass);
    EXPECT_EQ(enabled(kSkPrepassAccuracy), c.accuracy);
    EXPECT_EQ(enabled(kSkAutoDensity), c.objects);
    EXPECT_EQ(enabled(kSkSurfaceOffset), c.objects);
    EXPECT_EQ(enabled(kSkPreviewSamples), c.objects);
    EXPECT_EQ(enabled(kSkSamplesPerUnitArea), c.density);
    EXPECT_EQ(enabled(kSkMaxDistance), c.previewColours);
    EXPECT_EQ(enabled(kSkBackgroundColor), c.previewColours);
    EXPECT_EQ(enabled(kSkSamplesColor), c.previewColours);
  }

  // Every slot with a short map: its button in its rollout, the texts and
  // the drop (into the slot's map, not the short map).
  const std::u16string text[3] = {KUtils::externShortcutTexts[0], KUtils::externShortcutTexts[1],
                                  KUtils::externShortcutTexts[2]};
  int buttons = 0;
  for (int slot = 0; slot < kSkSlotCount; slot++) {
    const SkinSlotDef& s = skinSlots()[slot];
    if (s.shortmap < 0) continue;
    SCOPED_TRACE(slot);
    const ParamDef& def = pb->GetDesc()->GetParamDef(ParamID(s.shortmap));
    ASSERT_FALSE(def.ui.empty());
    const MapID rollout = def.ui.front().map_id;
    EXPECT_LE(rollout, 6);
    HWND button = GetDlgItem(pb->GetMap(rollout)->GetHWnd(), s.shortmapCtrl);
    ASSERT_NE(button, nullptr);
    buttons++;
    EXPECT_EQ(hostdriver::ButtonText(button), text[0]);
    EXPECT_EQ(mtl->slotOfWindow(button), slot);
    auto* map = new KaloMaterialsTesting::TestTexmap();
    EXPECT_FALSE(mtl->OkToDrop(map, nullptr, button, POINT{}, MATERIAL_CLASS_ID));
    const int undos = theHold.UndoCount();
    ASSERT_TRUE(hostdriver::DropOnButton(button, map));
    EXPECT_EQ(pb->GetTexmap(s.texture), map);
    EXPECT_EQ(pb->GetTexmap(ParamID(s.shortmap)), nullptr);
    EXPECT_EQ(theHold.UndoCount(), undos + 1);
    EXPECT_EQ(theHold.UndoName(0), MSTR(u"KaloSkinMtl set texture"));
    EXPECT_EQ(hostdriver::ButtonText(button), text[2]);
    EXPECT_EQ(mtl->GetInstance(button, POINT{}, TEXMAP_CLASS_ID), map);
    pb->SetValue(s.on, 0, 0);
    EXPECT_EQ(hostdriver::ButtonText(button), text[1]);
  }
  EXPECT_EQ(buttons, 20) << "bump and displacement have no short map";
  EXPECT_EQ(mtl->slotOfWindow(imp.GetMtlEditorWindow()), -1);
  EXPECT_EQ(mtl->GetSubTexmapSlotName(22), MSTR(u"???"));

  theHold.ClearUndoHistory();
  dlg->DeleteThis();
  mtl->DeleteMe();
}

}  // namespace
