// The recording UI: a rollout from the test deliverable's dialog resource,
// its dialog procedure receiving the init and command messages, and the
// parameter map keeping controls and block in step.
#include "host_test_support.h"
#include "max/ui/hostdriver.h"
#include "win32/commdlg.h"
#include "win32/dlgtemplate.h"
#include "win32/resources.h"

namespace {
using hosttest::HostFixture;

// A template made in memory with controls of the given ids and classes.
const DLGTEMPLATE* inMemoryTemplate(std::initializer_list<std::pair<DWORD, const char16_t*>> controls) {
  win32::DialogTemplate t;
  t.cx = 217;
  t.cy = 20;
  for (const auto& [id, cls] : controls) {
    win32::DialogItem item;
    item.id = id;
    item.className = cls;
    t.items.push_back(item);
  }
  return win32::NewDialogTemplate(win32::BuildDialogTemplate(t));
}

class MaterialEditor : public HostFixture {
 protected:
  HWND control(int id) { return GetDlgItem(map->GetHWnd(), id); }
  void open() {
    mtl = create("KaloTestMtl", "m");
    pb = block(mtl);
    dlg = static_cast<Mtl*>(mtl)->CreateParamDlg(imp.GetMtlEditorWindow(), &imp);
    ASSERT_NE(dlg, nullptr);
    map = pb->GetMap(0);
    ASSERT_NE(map, nullptr);
    ASSERT_NE(map->GetHWnd(), nullptr);
  }
  void TearDown() override {
    if (dlg) dlg->DeleteThis();
    theHold.ClearUndoHistory();
    HostFixture::TearDown();
  }
  RecordingMtlParams imp;
  ReferenceTarget* mtl = nullptr;
  IParamBlock2* pb = nullptr;
  ParamDlg* dlg = nullptr;
  IParamMap2* map = nullptr;
};

TEST_F(MaterialEditor, RolloutFromTheDialogResourceShowsTheBlock) {
  open();
  ASSERT_EQ(imp.pages.size(), 1u);
  EXPECT_EQ(imp.pages[0].title, MSTR(u"Parameters"));
  EXPECT_EQ(imp.pages[0].category, ROLLUP_CAT_STANDARD);
  EXPECT_EQ(hostdriver::SpinnerValue(control(1002)), 0.5f);
  EXPECT_TRUE(hostdriver::ButtonChecked(control(1004)));
  EXPECT_EQ(hostdriver::ButtonText(control(1022)), u"text");
  EXPECT_EQ(hostdriver::ButtonText(control(1005)), u"None");
  for (int id = 1011; id <= 1019; ++id) EXPECT_TRUE(hostdriver::ButtonChecked(control(id))) << id;
  EXPECT_TRUE(win32::CommonControlsInitialised());
}

TEST_F(MaterialEditor, DialogProcedureGetsInitAndCommandAndChangesTheBlock) {
  open();
  // Init: "detail" is off, so the procedure disabled the amount controls.
  EXPECT_FALSE(IsWindowEnabled(control(1001)));
  EXPECT_FALSE(IsWindowEnabled(control(1002)));
  // The user turns "detail" on: the map writes the parameter, then the
  // procedure's command handler enables the controls.
  win32::Click(control(1020));
  EXPECT_EQ(pb->GetInt(idOf(mtl, "detail")), 1);
  EXPECT_TRUE(IsWindowEnabled(control(1002)));
  // The spinner writes through the map inside one undo step.
  hostdriver::SetSpinner(control(1002), 3.5f);
  EXPECT_EQ(pb->GetFloat(idOf(mtl, "floatParam")), 3.5f);
  // The procedure's own button zeroes the amount; the control follows.
  win32::Click(control(1021));
  EXPECT_EQ(pb->GetFloat(idOf(mtl, "floatParam")), 0.0f);
  EXPECT_EQ(hostdriver::SpinnerValue(control(1002)), 0.0f);
  EXPECT_EQ(theHold.UndoName(0), MSTR(u"KaloTestMtl zero amount"));
  theHold.Undo();
  EXPECT_EQ(pb->GetFloat(idOf(mtl, "floatParam")), 3.5f);
  EXPECT_EQ(hostdriver::SpinnerValue(control(1002)), 3.5f);
  theHold.Redo();
  EXPECT_EQ(pb->GetFloat(idOf(mtl, "floatParam")), 0.0f);
}

TEST_F(MaterialEditor, ControlsFollowScriptedChangesAndWarnings) {
  open();
  win32::ClearMessageBoxLog();
  win32::Click(control(1004));  // "Enabled" off
  EXPECT_EQ(pb->GetInt(idOf(mtl, "boolParam")), 0);
  ASSERT_EQ(win32::MessageBoxLog().size(), 1u);
  EXPECT_EQ(win32::MessageBoxLog()[0].caption, u"KaloTestMtl");
  EXPECT_EQ(win32::MessageBoxLog()[0].type, MB_ICONWARNING);
  win32::Click(control(1004));  // on again: no warning
  EXPECT_EQ(win32::MessageBoxLog().size(), 1u);
  // A change made by a script shows in the controls.
  pb->SetValue(idOf(mtl, "boolTab"), 0, 0, 4);
  EXPECT_FALSE(hostdriver::ButtonChecked(control(1015)));
  ReferenceTarget* tex = create("KaloTestTex", "t");
  static_cast<MtlBase*>(tex)->SetName(u"Grain");
  pb->SetValue(idOf(mtl, "ownerMap"), 0, static_cast<Texmap*>(static_cast<MtlBase*>(tex)));
  EXPECT_EQ(hostdriver::ButtonText(control(1023)), u"Grain (KaloTestTex)");
  hostdriver::SetSwatch(control(1003), AColor(0.0f, 1.0f, 0.0f, 1.0f));
  EXPECT_EQ(pb->GetColor(idOf(mtl, "colorParam")), Color(0.0f, 1.0f, 0.0f));
  win32::TypeText(control(1022), u"typed");
  EXPECT_EQ(MSTR(pb->GetStr(idOf(mtl, "stringParam"))), MSTR(u"typed"));
  // Closing the editor destroys the rollout's windows.
  const int before = win32::LiveWindowCount();
  dlg->DeleteThis();
  dlg = nullptr;
  EXPECT_LT(win32::LiveWindowCount(), before);
  EXPECT_EQ(pb->GetMap(0), nullptr);
}

// The file button opens the system dialog filtered by the parameter's file
// types, starting at the definition's initial file when one is set, else at
// the value; a pick is one undo step, a cancel changes nothing. The
// initial file is no default value.
TEST_F(MaterialEditor, TheFileButtonBrowsesFromItsInitialFile) {
  open();
  const ParamID id = idOf(mtl, "fileParam");
  ParamDef& def = pb->GetDesc()->GetParamDef(id);
  const MSTR kept = def.init_file;
  pb->SetValue(id, 0, u"/maps/brick.png");
  theHold.ClearUndoHistory();
  struct Row {
    const char* what;
    const char16_t* initFile;
    const char16_t* answer;  // null: cancelled
    const char16_t* start;
    const char16_t* after;
  } rows[] = {{"from the value", u"", nullptr, u"/maps/brick.png", u"/maps/brick.png"},
              {"from the initial file", u"/maps/last.exr", nullptr, u"/maps/last.exr", u"/maps/brick.png"},
              {"a pick", u"", u"/maps/new.png", u"/maps/brick.png", u"/maps/new.png"}};
  for (const Row& r : rows) {
    def.init_file = r.initFile;
    win32::ClearCommonDialogLog();
    if (r.answer)
      win32::QueueFileAnswer(r.answer);
    else
      win32::QueueFileCancel();
    win32::Click(control(1028));
    ASSERT_EQ(win32::CommonDialogLog().size(), 1u) << r.what;
    const win32::CommonDialogRecord& d = win32::CommonDialogLog()[0];
    EXPECT_EQ(d.kind, win32::CommonDialogRecord::Open) << r.what;
    EXPECT_EQ(d.owner, map->GetHWnd()) << r.what;
    EXPECT_EQ(d.filter, u"Image files (*.png; *.exr)|*.png;*.exr|All Files|*.*") << r.what;
    EXPECT_EQ(d.initialFile, r.start) << r.what;
    EXPECT_TRUE(d.flags & OFN_FILEMUSTEXIST) << r.what;
    EXPECT_EQ(MSTR(pb->GetStr(id)), MSTR(r.after)) << r.what;
    EXPECT_EQ(hostdriver::ButtonText(control(1028)), r.after) << r.what;
    EXPECT_EQ(theHold.UndoCount(), r.answer ? 1 : 0) << r.what;
  }
  EXPECT_EQ(theHold.UndoName(0), MSTR(u"Parameter Change"));
  theHold.Undo();
  EXPECT_EQ(MSTR(pb->GetStr(id)), MSTR(u"/maps/brick.png"));
  // Where the dialog starts is not what a new material holds.
  def.init_file = u"/maps/last.exr";
  ReferenceTarget* fresh = create("KaloTestMtl", "fresh");
  EXPECT_EQ(MSTR(block(fresh)->GetStr(id)).ToUTF8(), "");
  def.init_file = kept;
}

TEST_F(MaterialEditor, DescriptorAnswersTheBrowserAndTheRenderer) {
  ClassDesc* cd = ClassDirectory::GetInstance().FindClassByName(u"KaloTestMtl");
  ASSERT_NE(cd, nullptr);
  auto* compat =
      dynamic_cast<IMtlRender_Compatibility_MtlBase*>(cd->GetInterface(IMTLRENDER_COMPATIBILITY_MTLBASE_INTERFACEID));
  ASSERT_NE(compat, nullptr);
  EXPECT_EQ(compat->internal_name, MSTR(u"IMtlRender_Compability_MtlBase"));
  HIMAGELIST list = nullptr;
  int a = -1, b = -1, c = -1;
  ASSERT_TRUE(compat->GetCustomMtlBrowserIcon(list, a, b, c));
  EXPECT_EQ(ImageList_GetImageCount(list), 3);
  EXPECT_EQ(a + b + c, 3);
  auto* entry = dynamic_cast<IMaterialBrowserEntryInfo*>(cd->GetInterface(IMATERIAL_BROWSER_ENTRY_INFO_INTERFACE));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(MSTR(entry->GetEntryCategory()), MSTR(u"Materials\\Kalo"));
  EXPECT_EQ(MSTR(cd->GetRsrcString(3)), MSTR(u"Kalo host test plug-in"));
  EXPECT_THROW(static_cast<ClassDesc2*>(cd)->GetParamBlockDesc(5), MaxSDK::Util::TabOutOfRangeException);
}
}  // namespace

namespace {
TEST_F(MaterialEditor, AMapOnAnInMemoryTemplate) {
  mtl = create("KaloTestMtl", "m");
  pb = block(mtl);
  const DLGTEMPLATE* tmpl = inMemoryTemplate({{1001, u"CustEdit"}, {1002, u"SpinnerControl"}});
  IParamMap2* m =
      CreateMParamMap2(0, pb, &imp, nullptr, imp.GetMtlEditorWindow(), nullptr, nullptr, tmpl, u"Generated", 0);
  win32::ReleaseDialogTemplate(tmpl);  // the map keeps no pointer into it
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(hostdriver::ButtonText(GetDlgItem(m->GetHWnd(), 1001)), u"0.5");
  hostdriver::SetSpinner(GetDlgItem(m->GetHWnd(), 1002), 12.0f);  // beyond the range
  EXPECT_EQ(pb->GetFloat(idOf(mtl, "floatParam")), 10.0f);
  EXPECT_EQ(hostdriver::SpinnerValue(GetDlgItem(m->GetHWnd(), 1002)), 10.0f);
  ASSERT_EQ(imp.pages.size(), 1u);
  EXPECT_EQ(imp.pages[0].title, MSTR(u"Generated"));
  DestroyMParamMap2(m);
  EXPECT_TRUE(imp.pages.empty());
  // A damaged template makes no map.
  const DLGTEMPLATE* bad = win32::NewDialogTemplate({1, 0, 0xFF, 0xFF});
  EXPECT_EQ(CreateMParamMap2(0, pb, &imp, nullptr, nullptr, nullptr, nullptr, bad, u"Bad", 0), nullptr);
  win32::ReleaseDialogTemplate(bad);
  EXPECT_EQ(pb->GetMap(0), nullptr);
}
}  // namespace

namespace {
TEST_F(MaterialEditor, DeletingTheMaterialUnderAnOpenRolloutLeavesTheMapWithoutABlock) {
  open();
  scene.Clear();  // the material and its block go
  EXPECT_EQ(map->GetParamBlock(), nullptr);
  map->Invalidate();  // nothing to show, nothing to crash on
  hostdriver::SetSpinner(control(1002), 1.0f);
  dlg->DeleteThis();
  dlg = nullptr;
}
}  // namespace

namespace {
TEST_F(MaterialEditor, DroppingMapsAndMaterialsOnTheirButtons) {
  open();
  ReferenceTarget* tex = create("KaloTestTex", "t");
  ReferenceTarget* inner = create("KaloTestMtl", "inner");
  static_cast<MtlBase*>(tex)->SetName(u"Grain");
  theHold.ClearUndoHistory();
  EXPECT_FALSE(hostdriver::DropOnButton(control(1006), inner));  // a material on a map button
  ASSERT_TRUE(hostdriver::DropOnButton(control(1006), tex));
  EXPECT_EQ(pb->GetReferenceTarget(idOf(mtl, "texmapParam")), tex);
  EXPECT_EQ(hostdriver::ButtonText(control(1006)), u"Grain (KaloTestTex)");
  ASSERT_TRUE(hostdriver::DropOnButton(control(1005), inner));
  EXPECT_EQ(pb->GetReferenceTarget(idOf(mtl, "mtlParam")), inner);
  EXPECT_FALSE(hostdriver::DropOnButton(control(1005), mtl));  // itself: a loop
  // The owner's-reference slot takes drops too.
  ASSERT_TRUE(hostdriver::DropOnButton(control(1023), tex));
  EXPECT_EQ(mtl->GetReference(1), tex);
  EXPECT_EQ(theHold.UndoName(0), MSTR(u"Drag and drop"));
  theHold.Undo();
  EXPECT_EQ(mtl->GetReference(1), nullptr);
  EXPECT_EQ(hostdriver::ButtonText(control(1023)), u"None");
}
}  // namespace

namespace {
// "tintOn" enables the controls of "tint" (a swatch) and "tintAmount" (an
// edit and its spinner); the dialog resource has all three disabled.
TEST_F(MaterialEditor, ABooleanEnablesTheControlsOfTheParametersItNames) {
  open();
  const ParamID on = idOf(mtl, "tintOn"), tint = idOf(mtl, "tint");
  auto tintControlsEnabled = [&](bool expected) {
    for (int id : {1025, 1026, 1027}) EXPECT_EQ(IsWindowEnabled(control(id)) != 0, expected) << "control " << id;
  };
  tintControlsEnabled(false);
  // The user turns it on: the swatch now takes the user's colour.
  theHold.ClearUndoHistory();
  win32::Click(control(1024));
  ASSERT_EQ(pb->GetInt(on), 1);
  tintControlsEnabled(true);
  hostdriver::SetSwatch(control(1025), AColor(0.0f, 0.0f, 1.0f, 1.0f));
  EXPECT_EQ(pb->GetColor(tint), Color(0.0f, 0.0f, 1.0f));
  // Undo and redo of the check box move the controls with it.
  theHold.Undo();  // the colour
  theHold.Undo();  // the check box
  EXPECT_EQ(pb->GetInt(on), 0);
  tintControlsEnabled(false);
  theHold.Redo();
  tintControlsEnabled(true);
  // A script turns it off: disabled controls ignore the user.
  pb->SetValue(on, 0, 0);
  tintControlsEnabled(false);
  hostdriver::SetSwatch(control(1025), AColor(1.0f, 0.0f, 0.0f, 1.0f));
  EXPECT_EQ(pb->GetColor(tint), Color(1.0f, 1.0f, 1.0f));
  // Controls of other parameters are left alone.
  EXPECT_TRUE(IsWindowEnabled(control(1003)));
  EXPECT_TRUE(IsWindowEnabled(control(1022)));

  // A rollout that opens with the boolean on shows the controls enabled,
  // whatever the dialog resource says.
  dlg->DeleteThis();
  pb->SetValue(on, 0, 1);
  dlg = static_cast<Mtl*>(mtl)->CreateParamDlg(imp.GetMtlEditorWindow(), &imp);
  map = pb->GetMap(0);
  ASSERT_NE(map, nullptr);
  tintControlsEnabled(true);
  hostdriver::SetSpinner(control(1027), 0.25f);
  EXPECT_EQ(pb->GetFloat(idOf(mtl, "tintAmount")), 0.25f);
}
}  // namespace

namespace {
// A rollout declared with an in-memory template opens from it, whether all
// rollouts of the class open or one block's.
TEST_F(MaterialEditor, ARolloutWithAnInMemoryTemplateOpensFromItAlone) {
  mtl = create("KaloTestMtl", "m");
  pb = block(mtl);
  const DLGTEMPLATE* tmpl = inMemoryTemplate({{1001, u"CustEdit"}});
  ParamRolloutDef* rollout = pb->GetDesc()->GetRollout(0);
  ASSERT_NE(rollout, nullptr);
  rollout->tmpl = tmpl;
  auto* cd = static_cast<ClassDesc2*>(ClassDirectory::GetInstance().FindClassByName(u"KaloTestMtl"));
  for (bool all : {true, false}) {
    SCOPED_TRACE(all ? "every rollout" : "one block's");
    IAutoMParamDlg* d = all ? cd->CreateParamDlgs(imp.GetMtlEditorWindow(), &imp, mtl)
                            : cd->CreateParamDlg(0, imp.GetMtlEditorWindow(), &imp, mtl, 0);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->NumDlgs(), 1);
    HWND h = d->GetMap(0)->GetHWnd();
    EXPECT_EQ(win32::Children(h).size(), 1u);  // the template's one control, not the resource's
    EXPECT_EQ(hostdriver::ButtonText(GetDlgItem(h, 1001)), u"0.5");
    d->DeleteThis();
  }
  rollout->tmpl = nullptr;
  win32::ReleaseDialogTemplate(tmpl);
}
}  // namespace
