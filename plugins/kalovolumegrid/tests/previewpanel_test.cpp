// The preview rollout: every grid's GPU light list as lights come and go,
// the light-list dialog (only a confirmed choice is stored), the particle
// group list and its face values, and the commands that need the classic
// GPU preview.
#include "previewpanel.h"

#include <algorithm>
#include <vector>

#include "hostcontrols/includeexclude.h"
#include "max/scene/light.h"
#include "previewscene.h"
#include "win32/driver.h"

namespace KaloVolumeGridPlugin {
namespace {

using namespace testing_previews;

std::vector<INode*> lightList(RendComponentMax* c) {
  std::vector<INode*> out;
  for (int i = 0; i < c->getCount("gpu_lightnodes"); i++) out.push_back(c->getNode("gpu_lightnodes", 0.0, i));
  return out;
}

void setLightList(RendComponentMax* c, std::vector<INode*> nodes) {
  c->setCount("gpu_lightnodes", 0);
  for (INode* n : nodes) c->append("gpu_lightnodes", 1, &n);
}

// What the host sends for a new node (both codes reach the same handler)
// and for a node about to be deleted.
void announceCreated(INode* node) {
  for (int code : {NOTIFY_NODE_CREATED, NOTIFY_SCENE_ADDED_NODE}) {
    NotifyInfo info;
    info.intcode = code;
    info.callParam = node;
    onNodeAdded(nullptr, &info);
  }
}
void announceDeleted(INode* node) {
  NotifyInfo info;
  info.intcode = NOTIFY_SCENE_PRE_DELETED_NODE;
  info.callParam = node;
  onNodePreDelete(nullptr, &info);
}

// Two grids, the first with an include list, the second with an exclude
// list.
class LightLists : public ::testing::Test {
 protected:
  void SetUp() override {
    includeNode = placeGrid(includeGrid, "Include grid");
    excludeNode = placeGrid(excludeGrid, "Exclude grid");
    inc = includeGrid->component;
    exc = excludeGrid->component;
    inc->setValue("gpu_light_incl", 0.0, 1);
    exc->setValue("gpu_light_incl", 0.0, 0);
  }
  void TearDown() override {
    for (INode* n : others) n->Delete(0, 0);
    removeGrid(includeGrid, includeNode);
    removeGrid(excludeGrid, excludeNode);
  }
  INode* light(Class_ID cls = OMNI_LIGHT_CLASS_ID, SClass_ID super = LIGHT_CLASS_ID) {
    INode* n = placeObject(new StandInObject(super, cls), "Light");
    others.push_back(n);
    return n;
  }
  KaloVolumeGrid *includeGrid = nullptr, *excludeGrid = nullptr;
  INode *includeNode = nullptr, *excludeNode = nullptr;
  RendComponentMax *inc = nullptr, *exc = nullptr;
  std::vector<INode*> others;
};

TEST_F(LightLists, ANewLightJoinsOnlyTheIncludeListAndNeverTwice) {
  INode* first = light();
  announceCreated(first);  // two notifications for one new node
  EXPECT_EQ(lightList(inc), (std::vector<INode*>{first}));
  EXPECT_TRUE(lightList(exc).empty()) << "an exclude list gains no light";
  announceCreated(first);
  EXPECT_EQ(lightList(inc), (std::vector<INode*>{first})) << "a light the list holds is not added again";
  // A second one goes after it; the exclude grid switched to include
  // gains it too.
  exc->setValue("gpu_light_incl", 0.0, 1);
  INode* second = light(DIR_LIGHT_CLASS_ID);
  announceCreated(second);
  EXPECT_EQ(lightList(inc), (std::vector<INode*>{first, second}));
  EXPECT_EQ(lightList(exc), (std::vector<INode*>{second}));
}

TEST_F(LightLists, DeletingALightRemovesItFromEveryList) {
  INode* a = light();
  INode* b = light();
  setLightList(inc, {a, b});
  setLightList(exc, {b, a});
  announceDeleted(a);
  EXPECT_EQ(lightList(inc), (std::vector<INode*>{b}));
  EXPECT_EQ(lightList(exc), (std::vector<INode*>{b})) << "an exclude list loses it as well";
  announceDeleted(a);
  EXPECT_EQ(lightList(inc), (std::vector<INode*>{b}));
  announceDeleted(b);
  EXPECT_TRUE(lightList(inc).empty());
  EXPECT_TRUE(lightList(exc).empty());
}

TEST_F(LightLists, AGridsOwnLightAndNodesThatAreNoLightsChangeNoList) {
  INode* kept = light();
  const struct {
    Class_ID cls;
    SClass_ID super;
    const char* what;
  } cases[] = {{kLightClassId, LIGHT_CLASS_ID, "the grid's own light"},
               {kIgnoredLightClassId, LIGHT_CLASS_ID, "the ignored light class"},
               {Class_ID(0x10, 0), GEOMOBJECT_CLASS_ID, "a geometric object"},
               {OMNI_LIGHT_CLASS_ID, GEOMOBJECT_CLASS_ID, "a light's class under another super class"}};
  for (const auto& k : cases) {
    INode* n = light(k.cls, k.super);
    setLightList(inc, {kept});
    announceCreated(n);
    EXPECT_EQ(lightList(inc), (std::vector<INode*>{kept})) << k.what;
    // Nor does such a node leave a list that holds it.
    setLightList(exc, {n});
    announceDeleted(n);
    EXPECT_EQ(lightList(exc), (std::vector<INode*>{n})) << k.what;
    setLightList(exc, {});
  }
  // A grid node itself is no light either.
  announceCreated(includeNode);
  EXPECT_EQ(lightList(inc), (std::vector<INode*>{kept}));
  // A node without an object, and none at all.
  auto* bare = new INode();
  GetCOREInterface()->GetRootNode()->AttachChild(bare, FALSE);
  others.push_back(bare);
  announceCreated(bare);
  onLightNodeCreated(nullptr);
  onLightNodeDeleted(nullptr);
  EXPECT_EQ(lightList(inc), (std::vector<INode*>{kept}));
}

// The dialog over the include grid's list: Cancel and a quiet host keep the
// list and the flag; OK stores the dialog's choice.
class LightListDialog : public LightLists {
 protected:
  void SetUp() override {
    LightLists::SetUp();
    wasQuiet = GetCOREInterface()->GetQuietMode();
    GetCOREInterface()->SetQuietMode(FALSE);
    win32::ClearUserActions();
    a = light();
    b = light();
    setLightList(inc, {a});
  }
  void TearDown() override {
    win32::ClearUserActions();
    GetCOREInterface()->SetQuietMode(wasQuiet);
    LightLists::TearDown();
  }
  // Every light selected, the exclude button pressed, then `close`.
  static void chooseEverythingExcludedThen(int close) {
    win32::QueueUserAction([close] {
      HWND dlg = win32::ModalDialog();
      ASSERT_NE(dlg, nullptr);
      SendDlgItemMessageW(dlg, kNodeListId, LB_SETSEL, TRUE, -1);
      win32::Click(GetDlgItem(dlg, kExcludeRadioId));
      win32::Click(GetDlgItem(dlg, close));
    });
  }
  BOOL wasQuiet = TRUE;
  INode *a = nullptr, *b = nullptr;
};

TEST_F(LightListDialog, CancelKeepsTheOldListAndFlag) {
  chooseEverythingExcludedThen(IDCANCEL);
  EXPECT_EQ(editGpuLightList(*inc, nullptr), 0);
  EXPECT_EQ(win32::PendingUserActions(), 0u);
  EXPECT_EQ(lightList(inc), (std::vector<INode*>{a}));
  EXPECT_EQ(inc->getInt("gpu_light_incl", 0.0), 1);
  // A quiet host shows nothing and stores nothing.
  GetCOREInterface()->SetQuietMode(TRUE);
  EXPECT_EQ(editGpuLightList(*inc, nullptr), 2);
  EXPECT_EQ(lightList(inc), (std::vector<INode*>{a}));
  EXPECT_EQ(inc->getInt("gpu_light_incl", 0.0), 1);
}

TEST_F(LightListDialog, OkStoresTheChoiceAndTheFlag) {
  // What the dialog itself gives back for the same choice.
  Tab<INode*> expected;
  expected.SetCount(1);
  expected[0] = a;
  bool exclude = false;
  chooseEverythingExcludedThen(IDOK);
  ASSERT_EQ(showIncludeExcludeDialog(nullptr, "t", LIGHT_CLASS_ID, expected, exclude), 1);
  ASSERT_TRUE(exclude);
  chooseEverythingExcludedThen(IDOK);
  EXPECT_EQ(editGpuLightList(*inc, nullptr), 1);
  EXPECT_EQ(inc->getInt("gpu_light_incl", 0.0), 0) << "an exclude list now";
  std::vector<INode*> want;
  for (int i = 0; i < expected.Count(); i++) want.push_back(expected[i]);
  EXPECT_EQ(lightList(inc), want);
  // Back to an include list of both.
  win32::QueueUserAction([] {
    HWND dlg = win32::ModalDialog();
    ASSERT_NE(dlg, nullptr);
    SendDlgItemMessageW(dlg, kNodeListId, LB_SETSEL, TRUE, -1);
    win32::Click(GetDlgItem(dlg, kIncludeRadioId));
    win32::Click(GetDlgItem(dlg, IDOK));
  });
  EXPECT_EQ(editGpuLightList(*inc, nullptr), 1);
  EXPECT_EQ(inc->getInt("gpu_light_incl", 0.0), 1);
  const std::vector<INode*> now = lightList(inc);
  EXPECT_NE(std::find(now.begin(), now.end(), a), now.end());
  EXPECT_NE(std::find(now.begin(), now.end(), b), now.end());
}

// The preview rollout of a grid open in the command panel.
class PreviewRollout : public ::testing::Test {
 protected:
  void SetUp() override {
    node = placeGrid(grid, "Grid");
    c = grid->component;
    c->openRollouts(GetCOREInterface());
    map = c->maps[RendComponentMax::kMapPreview];
  }
  void TearDown() override {
    c->closeRollouts();
    removeGrid(grid, node);
  }
  HWND control(int id) { return map && map->GetHWnd() ? GetDlgItem(map->GetHWnd(), id) : nullptr; }
  void select(int position) {
    SendMessageW(control(kParticleGroupListId), CB_SETCURSEL, WPARAM(position), 0);
    SendMessageW(map->GetHWnd(), WM_COMMAND, MAKEWPARAM(kParticleGroupListId, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(control(kParticleGroupListId)));
  }
  KaloVolumeGrid* grid = nullptr;
  INode* node = nullptr;
  RendComponentMax* c = nullptr;
  IParamMap2* map = nullptr;
};

TEST_F(PreviewRollout, TheGroupListShowsTheDefaultGroupsAndASelectionFillsTheFaces) {
  ASSERT_NE(map, nullptr);
  HWND list = control(kParticleGroupListId);
  ASSERT_NE(list, nullptr);
  const char* const names[4] = {"Liquid", "Splashes", "Mist", "Foam"};
  ASSERT_EQ(SendMessageW(list, CB_GETCOUNT, 0, 0), 4);
  for (int i = 0; i < 4; i++) {
    WCHAR text[64] = {0};
    SendMessageW(list, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text));
    EXPECT_EQ(MSTR(text).ToUTF8(), names[i]);
  }
  // The first is selected when the rollout opens.
  EXPECT_EQ(SendMessageW(list, CB_GETCURSEL, 0, 0), 0);
  EXPECT_EQ(c->getColor("prv_prt_color_face", 0.0), Point3(0, 0, 1));
  EXPECT_EQ(c->getFloat("prv_prt_wspeed_face", 0.0), 40.0f);

  select(2);  // Mist
  EXPECT_EQ(c->getInt("show_prt_face", 0.0), 1);
  EXPECT_EQ(c->getColor("prv_prt_color_face", 0.0), Point3(1, 1, 1));
  EXPECT_EQ(c->getFloat("prv_prt_wspeed_face", 0.0), 0.0f);
  // Copying into the faces wrote nothing back into the tables.
  const Point3 colours[4] = {Point3(0, 0, 1), Point3(0, 0, 1), Point3(1, 1, 1), Point3(0.7f, 0.7f, 0.7f)};
  const float speeds[4] = {40, 40, 0, 0};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(c->getColor("prv_prt_color", 0.0, i), colours[i]) << names[i];
    EXPECT_EQ(c->getFloat("prv_prt_wspeed", 0.0, i), speeds[i]) << names[i];
  }
  // An edit of a face goes into the selected entry only.
  c->setValue("prv_prt_wspeed_face", 0.0, 12.5f);
  EXPECT_EQ(c->getFloat("prv_prt_wspeed", 0.0, 2), 12.5f);
  for (int i : {0, 1, 3}) EXPECT_EQ(c->getFloat("prv_prt_wspeed", 0.0, i), speeds[i]) << names[i];
}

TEST_F(PreviewRollout, AStaleNameLeavesTheFacesAlone) {
  ASSERT_NE(map, nullptr);
  select(1);
  c->setValue("prv_prt_name", 0.0, "Renamed", 3);  // Foam, while the list still shows it
  c->setValue("prv_prt_wspeed_face", 0.0, 7.0f);
  const float face = c->getFloat("prv_prt_wspeed_face", 0.0);
  select(3);
  EXPECT_EQ(selectedPreviewGroup(*c), -1);
  EXPECT_EQ(c->getFloat("prv_prt_wspeed_face", 0.0), face);
  // The list read again shows the new name and keeps the position.
  fillPreviewGroupList(*c);
  WCHAR text[64] = {0};
  SendMessageW(control(kParticleGroupListId), CB_GETLBTEXT, 3, reinterpret_cast<LPARAM>(text));
  EXPECT_EQ(MSTR(text).ToUTF8(), "Renamed");
  EXPECT_EQ(SendMessageW(control(kParticleGroupListId), CB_GETCURSEL, 0, 0), 3);
  EXPECT_EQ(selectedPreviewGroup(*c), 3);
}

TEST_F(PreviewRollout, TheGpuLightButtonsNeedLightingAndTheViewportPreview) {
  ASSERT_NE(map, nullptr);
  const struct {
    int lighting, viewport;
    bool on;
  } cases[] = {{0, 0, false}, {1, 0, false}, {0, 1, false}, {1, 1, true}};
  for (const auto& k : cases) {
    c->setValue("gpu_lighting", 0.0, k.lighting);
    c->setValue("gpu_viewport", 0.0, k.viewport);
    updateGpuLightButtons(map);
    for (int id : {kGpuLightListId, kSelfIllumId})
      EXPECT_EQ(IsWindowEnabled(control(id)) != FALSE, k.on) << id << " " << k.lighting << k.viewport;
    EXPECT_NE(IsWindowEnabled(control(kSaveGpuFramesId)), FALSE) << "saving needs no lighting";
  }
  updateGpuLightButtons(nullptr);
  updateThresholdControls(nullptr);
}

TEST_F(PreviewRollout, AutoRangeDisablesTheElevenThresholdControls) {
  ASSERT_NE(map, nullptr);
  const char* const thresholds[11] = {"prv_t_threshold",      "prv_t_threshold2",   "prv_smoke_threshold",
                                      "prv_smoke_threshold2", "prv_fuel_threshold", "prv_fuel_threshold2",
                                      "prv_v_threshold",      "prv_v_threshold2",   "prv_uvw_threshold",
                                      "prv_uvw_threshold2",   "prv_plank_t"};
  IParamBlock2* pb = c->previewBlock;
  // Every control of a parameter on the preview map, and whether all are
  // enabled (1), all disabled (0) or neither (-1).
  auto state = [&](const char* name) {
    const ParamDef& d = pb->GetDesc()->GetParamDef(paramIdByName(pb, MSTR::FromUTF8(name).data()));
    int on = 0, off = 0;
    for (const ParamUIDef& ui : d.ui)
      for (int id : ui.ctrl_ids)
        if (HWND w = control(id)) (IsWindowEnabled(w) ? on : off)++;
    return on + off == 0 ? -2 : off == 0 ? 1 : on == 0 ? 0 : -1;
  };
  for (int autorange : {1, 0, 1}) {
    c->setValue("prv_autorange", 0.0, autorange);
    updateThresholdControls(map);
    for (const char* name : thresholds) EXPECT_EQ(state(name), autorange ? 0 : 1) << name << " " << autorange;
    EXPECT_EQ(state("prv_t_color"), 1) << "other controls stay";
  }
}

TEST_F(PreviewRollout, TheClassicPreviewCommandsSayItMustBeEnabledFirst) {
  ASSERT_NE(map, nullptr);
  LogCapture log;
  const BOOL wasQuiet = GetCOREInterface()->GetQuietMode();
  GetCOREInterface()->SetQuietMode(TRUE);
  for (int id : {kSelfIllumId, kSaveGpuFramesId}) {
    log.clear();
    SendMessageW(map->GetHWnd(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control(id)));
    EXPECT_TRUE(log.says("Please enable the Classic GPU preview first!")) << id;
  }
  GetCOREInterface()->SetQuietMode(wasQuiet);
}

}  // namespace
}  // namespace KaloVolumeGridPlugin
