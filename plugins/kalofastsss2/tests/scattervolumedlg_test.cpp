// The scatter-volume material's rollouts on the host's recording dialog
// model: their titles, the two labels the colour mode sets, and every
// short-map button beside a swatch (its text for no map, a map off and a
// map on, and the drop that fills its slot's map, not the short map).
#include <gtest/gtest.h>

#include <string>

#include "krender/pb2template.h"
#include "materials_testing.h"
#include "max/core/hold.h"
#include "max/params/iparamm2.h"
#include "max/ui/hostdriver.h"
#include "scattervolume.h"
#include "scattervolumedlg.h"
#include "win32/driver.h"
#include "win32/ui.h"

namespace {

using namespace KaloFastSSS2;

std::u16string dots(const char16_t* w) { return std::u16string(w) + std::u16string(94, u'.'); }

TEST(ScatterVolumeDialog, RolloutsLabelsAndShortMapsFollowTheBlock) {
  RecordingMtlParams imp;
  auto* mtl = static_cast<KaloScatterVolume*>(static_cast<Mtl*>(scatterVolumeClassDesc()->Create(FALSE)));
  IParamBlock2* pb = mtl->GetParamBlock(0);
  ParamDlg* dlg = mtl->CreateParamDlg(imp.GetMtlEditorWindow(), &imp);
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(dlg->GetThing(), mtl);
  ASSERT_EQ(imp.pages.size(), 2u);
  EXPECT_EQ(imp.pages[0].title, MSTR(u"General"));
  EXPECT_EQ(imp.pages[1].title, MSTR(u"Maps"));

  auto control = [&](MapID map, ParamID id) -> HWND {
    IParamMap2* m = pb->GetMap(map);
    const ParamUIDef* ui = pb->GetDesc()->GetParamDef(id).UIFor(map);
    return m && ui && !ui->ctrl_ids.empty() ? GetDlgItem(m->GetHWnd(), ui->ctrl_ids[0]) : nullptr;
  };
  auto label = [&](ParamID id) {
    IParamMap2* m = pb->GetMap(0);
    const ParamUIDef* ui = pb->GetDesc()->GetParamDef(id).UIFor(0);
    HWND l = m && ui ? GetDlgItem(m->GetHWnd(), ui->ctrl_ids[0] + 4000) : nullptr;
    WCHAR buf[256] = {};
    if (l) GetWindowTextW(l, buf, 256);
    return std::u16string(buf);
  };
  // The labels follow the colour mode, both ways.
  const struct {
    int mode;
    const char16_t *surface, *scatter;
  } modes[] = {{0, u"sub-surface color", u"scatter color"},
               {1, u"scatter coefficient", u"fog color"},
               {0, u"sub-surface color", u"scatter color"}};
  for (const auto& m : modes) {
    pb->SetValue(kSVColorMode, 0, m.mode);
    EXPECT_EQ(label(kSVSSSColor), dots(m.surface)) << m.mode;
    EXPECT_EQ(label(kSVScatterColor), dots(m.scatter)) << m.mode;
  }

  // Every short map: no map, a dropped map (on), the map turned off.
  const std::u16string text[3] = {KUtils::externShortcutTexts[0], KUtils::externShortcutTexts[1],
                                  KUtils::externShortcutTexts[2]};
  for (int slot = 0; slot < kSVSlotCount; slot++) {
    SCOPED_TRACE(slot);
    const ScatterVolumeSlotDef& s = kScatterVolumeSlots[slot];
    HWND button = control(0, s.shortmap);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(hostdriver::ButtonText(button), text[0]);
    EXPECT_EQ(mtl->slotOfWindow(button), slot);
    auto* map = new KaloMaterialsTesting::TestTexmap();
    EXPECT_FALSE(mtl->OkToDrop(map, nullptr, button, POINT{}, MATERIAL_CLASS_ID));
    EXPECT_TRUE(mtl->OkToDrop(map, nullptr, button, POINT{}, TEXMAP_CLASS_ID));
    const int undos = theHold.UndoCount();
    ASSERT_TRUE(hostdriver::DropOnButton(button, map));
    EXPECT_EQ(pb->GetTexmap(s.texture), map) << "the slot's map";
    EXPECT_EQ(pb->GetTexmap(s.shortmap), nullptr) << "not the short map";
    EXPECT_EQ(mtl->GetSubTexmap(slot), map);
    EXPECT_EQ(theHold.UndoCount(), undos + 1);
    EXPECT_EQ(theHold.UndoName(0), MSTR(u"KaloScatterVolume set texture"));
    EXPECT_EQ(hostdriver::ButtonText(button), text[2]);
    EXPECT_EQ(mtl->GetInstance(button, POINT{}, TEXMAP_CLASS_ID), map);
    pb->SetValue(s.on, 0, 0);
    EXPECT_EQ(hostdriver::ButtonText(button), text[1]);
  }
  // A window that is no short-map button is no slot.
  EXPECT_EQ(mtl->slotOfWindow(imp.GetMtlEditorWindow()), -1);
  EXPECT_EQ(mtl->GetInstance(imp.GetMtlEditorWindow(), POINT{}, TEXMAP_CLASS_ID), nullptr);

  theHold.ClearUndoHistory();
  dlg->DeleteThis();
  mtl->DeleteMe();
}

}  // namespace
