// The subsurface material's rollouts: their order and titles, the labels
// that follow the colour mode, what each multiple-scattering mode enables,
// the short-cut buttons with their drops, and the prepass file's browse
// button in every prepass mode.
#include <gtest/gtest.h>

#include <string>

#include "krender/pb2template.h"
#include "materials_testing.h"
#include "max/core/hold.h"
#include "max/params/iparamm2.h"
#include "max/ui/hostdriver.h"
#include "sssdlg.h"
#include "sssmtl.h"
#include "win32/driver.h"
#include "win32/ui.h"

namespace {

using namespace KaloFastSSS2;

// Each test gets a fresh material whose parameter dialog is open on the recording host, so a
// parameter set through pb can be checked at once on the controls. The helpers address a control
// by rollout map and parameter id.
class SSS2Dialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // Create returns an untyped pointer, so the cast goes through Mtl first; going straight to
    // SkeletonTexmap could give a wrong address where the bases lie at different offsets.
    mtl = static_cast<SkeletonTexmap*>(static_cast<Mtl*>(sssClassDesc().Create(FALSE)));
    pb = mtl->GetParamBlock(0);
    dlg = mtl->CreateParamDlg(imp.GetMtlEditorWindow(), &imp);
  }
  void TearDown() override {
    // The drops' undo records refer to the block: they go before it.
    theHold.ClearUndoHistory();
    // The dialog goes before the material whose parameters it shows.
    if (dlg) dlg->DeleteThis();
    mtl->DeleteMe();
  }
  // Looks the control up through the parameter's UI definition for that map; which picks one of
  // several control ids. Null comes back when the map, the definition or that id is missing.
  HWND control(MapID map, ParamID id, int which = 0) {
    IParamMap2* m = pb->GetMap(map);
    const ParamUIDef* ui = pb->GetDesc()->GetParamDef(id).UIFor(map);
    if (!m || !ui || int(ui->ctrl_ids.size()) <= which) return nullptr;
    return GetDlgItem(m->GetHWnd(), ui->ctrl_ids[std::size_t(which)]);
  }
  // Reads the text of the static whose id is the parameter's first control id plus 4000. A missing
  // label gives an empty string, so a comparison with real text fails instead of crashing.
  std::u16string label(MapID map, ParamID id) {
    IParamMap2* m = pb->GetMap(map);
    const ParamUIDef* ui = pb->GetDesc()->GetParamDef(id).UIFor(map);
    HWND l = m && ui ? GetDlgItem(m->GetHWnd(), ui->ctrl_ids[0] + 4000) : nullptr;
    if (!l) return u"";
    WCHAR buf[256] = {};
    GetWindowTextW(l, buf, 256);
    return std::u16string(buf);
  }
  // A missing control reads as disabled, so only an expected true also proves that the control
  // exists.
  bool enabled(MapID map, ParamID id) {
    HWND c = control(map, id);
    return c && IsWindowEnabled(c);
  }
  // Calls the dialog procedure directly with the button's command on map 3, so no real click is
  // needed. The ASSERT leaves only this helper, not the calling test.
  void browse() {
    IParamMap2* opts = pb->GetMap(3);
    ASSERT_NE(opts, nullptr);
    sssDlgProc().DlgProc(0, opts, opts->GetHWnd(), WM_COMMAND, WPARAM(SkelTexDlgProc::kBrowseButton), 0);
  }
  RecordingMtlParams imp;
  SkeletonTexmap* mtl = nullptr;
  IParamBlock2* pb = nullptr;
  ParamDlg* dlg = nullptr;
};

// n is the number of dots appended, not the final width: dots(u"fog color", 94) is 103 characters
// long.
std::u16string dots(const char16_t* w, int n) { return std::u16string(w) + std::u16string(std::size_t(n), u'.'); }

TEST_F(SSS2Dialog, SixRolloutsInTheirOrder) {
  ASSERT_EQ(imp.pages.size(), 6u);
  const char16_t* titles[] = {u"General parameters",
                              u"Diffuse and sub-surface scattering layers",
                              u"Specular layer",
                              u"Multiple scattering",
                              u"Options",
                              u"Maps"};
  for (int i = 0; i < 6; i++) EXPECT_EQ(imp.pages[std::size_t(i)].title, MSTR(titles[i])) << i;
  EXPECT_EQ(label(1, kScatterRadius), dots(u"scatter radius (in cm)", 56));
}

// Nothing refreshes the dialog by hand here: storing kColorMode alone must change the labels in
// map 1 and in map 4. Going back to 0 shows that the change is reversible.
TEST_F(SSS2Dialog, TheColourModeRelabelsBothRollouts) {
  EXPECT_EQ(label(1, kSubSurfaceColor), dots(u"sub-surface color", 94));
  pb->SetValue(kColorMode, 0, 1);
  EXPECT_EQ(label(1, kSubSurfaceColor), dots(u"scatter coefficient", 94));
  EXPECT_EQ(label(1, kScatterColor), dots(u"fog color", 94));
  EXPECT_EQ(label(4, subTexSlots()[kSlotSSSColor].texture), dots(u"scatter coefficient", 94));
  EXPECT_EQ(label(4, subTexSlots()[kSlotScatterColor].texture), dots(u"fog color", 94));
  pb->SetValue(kColorMode, 0, 0);
  EXPECT_EQ(label(1, kScatterColor), dots(u"scatter color", 94));
  EXPECT_EQ(label(4, subTexSlots()[kSlotSSSColor].texture), dots(u"sss color", 94));
}

TEST_F(SSS2Dialog, EachModeEnablesItsControls) {
  // Mode 1 appears twice to separate its two switches: with auto density on, the sample count is
  // locked; with it off and preview on, the count and the preview colours open. Accuracy is open
  // in modes 0 and 1, lighting and prepass in mode 0 alone.
  struct Case {
    int mode, autoDensity, preview;
    bool density, samples, previewColours, prepass, accuracy, lighting;
  } cases[] = {
      {2, 0, 0, false, false, false, false, false, false},
      {1, 1, 0, true, false, false, false, true, false},
      {1, 0, 1, true, true, true, false, true, false},
      {0, 0, 0, false, false, false, true, true, true},
  };
  // Every case stores all three parameters, so none inherits a state from the case before.
  for (const Case& c : cases) {
    pb->SetValue(kAutoDensity, 0, c.autoDensity);
    pb->SetValue(kPreviewSamples, 0, c.preview);
    pb->SetValue(kMultipleScattering, 0, c.mode);
    EXPECT_EQ(enabled(5, kAutoDensity), c.density) << c.mode;
    EXPECT_EQ(enabled(5, kSurfaceOffset), c.density) << c.mode;
    EXPECT_EQ(enabled(5, kSamplesPerUnitArea), c.samples) << c.mode;
    EXPECT_EQ(enabled(5, kMaxDistance), c.previewColours) << c.mode;
    EXPECT_EQ(enabled(5, kSamplesColor), c.previewColours) << c.mode;
    EXPECT_EQ(enabled(5, kPrepassRate), c.prepass) << c.mode;
    EXPECT_EQ(enabled(5, kPrepassId), c.prepass) << c.mode;
    EXPECT_EQ(enabled(3, kInterpolationAccuracy), c.accuracy) << c.mode;
    EXPECT_EQ(enabled(3, kPrepassBlur), c.accuracy) << c.mode;
    EXPECT_EQ(enabled(3, kFrontLighting), c.lighting) << c.mode;
    EXPECT_EQ(enabled(3, kBackLighting), c.lighting) << c.mode;
  }
}

TEST_F(SSS2Dialog, DroppingOnAShortcutButtonSetsItsSlot) {
  const SubTexSlot& s = subTexSlots()[kSlotScatterColor];
  IParamMap2* diffuse = pb->GetMap(1);
  ASSERT_NE(diffuse, nullptr);
  HWND button = GetDlgItem(diffuse->GetHWnd(), s.shortcutCtrl);
  ASSERT_NE(button, nullptr);
  // The button's text follows the slot: entry 0 with no map, 2 with a map switched on, 1 with a
  // map switched off.
  EXPECT_EQ(hostdriver::ButtonText(button), std::u16string(KUtils::externShortcutTexts[0]));
  auto* map = new KaloMaterialsTesting::TestTexmap();
  // The same button and map are refused when the drop is announced as a material.
  EXPECT_FALSE(mtl->OkToDrop(map, nullptr, button, POINT{}, MATERIAL_CLASS_ID));
  EXPECT_TRUE(mtl->OkToDrop(map, nullptr, button, POINT{}, TEXMAP_CLASS_ID));
  // Counted before the drop, so the check below proves that one drop makes exactly one undo step.
  const int undos = theHold.UndoCount();
  ASSERT_TRUE(hostdriver::DropOnButton(button, map));
  EXPECT_EQ(pb->GetTexmap(s.texture), map) << "the slot's texture, not the short-cut parameter";
  EXPECT_EQ(theHold.UndoCount(), undos + 1);
  EXPECT_EQ(theHold.UndoName(0), MSTR(u"KaloFastSSS2 set texture"));
  EXPECT_EQ(hostdriver::ButtonText(button), std::u16string(KUtils::externShortcutTexts[2]));
  EXPECT_EQ(mtl->GetInstance(button, POINT{}, TEXMAP_CLASS_ID), map);
  // Switching the slot off changes just the text checked here; the map was assigned by the drop
  // above.
  pb->SetValue(s.on, 0, 0);
  EXPECT_EQ(hostdriver::ButtonText(button), std::u16string(KUtils::externShortcutTexts[1]));
  // A window that is not a short-cut button yields no instance.
  EXPECT_EQ(mtl->GetInstance(imp.GetMtlEditorWindow(), POINT{}, TEXMAP_CLASS_ID), nullptr);
}

// Mode 0 must open nothing, modes 1 and 3 a save dialog, modes 2 and 4 an open dialog.
TEST_F(SSS2Dialog, TheBrowseButtonOpensTheDialogOfThePrepassMode) {
  struct Case {
    int mode;
    bool asked;
    win32::CommonDialogRecord::Kind kind;
  } cases[] = {{0, false, win32::CommonDialogRecord::Open},
               {1, true, win32::CommonDialogRecord::Save},
               {2, true, win32::CommonDialogRecord::Open},
               {3, true, win32::CommonDialogRecord::Save},
               {4, true, win32::CommonDialogRecord::Open}};
  for (const Case& c : cases) {
    // Every entry of the list can be stored, the two fly-through modes
    // (save once, read once) included.
    pb->SetValue(kPrepassMode, 0, c.mode);
    ASSERT_EQ(pb->GetInt(kPrepassMode, 0), c.mode);
    // Restored for each case, since an accepted dialog leaves new.klsssmap behind; the old name
    // must also show up as the dialog's initial file.
    pb->SetValue(kPrepassFileName, 0, u"old.klsssmap");
    // Without clearing, the size check would count the dialogs of earlier cases too.
    win32::ClearCommonDialogLog();
    if (c.asked) win32::QueueFileAnswer(u"/maps/new.klsssmap");
    browse();
    const auto& log = win32::CommonDialogLog();
    if (!c.asked) {
      EXPECT_TRUE(log.empty()) << c.mode;
      EXPECT_EQ(MSTR(pb->GetStr(kPrepassFileName, 0)), MSTR(u"old.klsssmap"));
      continue;
    }
    ASSERT_EQ(log.size(), 1u) << c.mode;
    EXPECT_EQ(log[0].kind, c.kind) << c.mode;
    EXPECT_EQ(log[0].title, u"Choose KaloFastSSS2 illuminance map file");
    EXPECT_EQ(log[0].initialFile, u"old.klsssmap");
    EXPECT_EQ(log[0].filter, u"KaloFastSSS2 illumination map (*.klsssmap)|*.klsssmap|All files (*.*)|*.*");
    EXPECT_EQ(MSTR(pb->GetStr(kPrepassFileName, 0)), MSTR(u"/maps/new.klsssmap")) << c.mode;
  }
  // Cancelling keeps the name.
  pb->SetValue(kPrepassMode, 0, 2);
  pb->SetValue(kPrepassFileName, 0, u"kept.klsssmap");
  // Mode 2 does open a dialog, so the unchanged name comes from the cancel, not from a mode that
  // asks nothing.
  win32::QueueFileCancel();
  browse();
  EXPECT_EQ(MSTR(pb->GetStr(kPrepassFileName, 0)), MSTR(u"kept.klsssmap"));
}

}  // namespace
