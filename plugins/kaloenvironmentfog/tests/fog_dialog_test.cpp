// The fog's parameter dialog through the dialog stand-in: its four
// rollouts in order, the gizmo and light lists with Add (the pick modes)
// and Remove, the per-gizmo fade-out controls, fog_height enabled only
// without gizmos, the lists following changes made elsewhere, and the
// dialog turned to another fog.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "environmentfog.h"
#include "fogdialog.h"
#include "foglists.h"
#include "max/core/classdesc.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/scene/light.h"
#include "max/scene/object.h"
#include "max/ui/custcont.h"
#include "max/ui/pickmode.h"
#include "win32/ui.h"

namespace {

using namespace KaloFog;
using Lists = KaloEnviroFogListsDlgProc;

INode* nodeOf(SClass_ID sc, Class_ID id, const MCHAR* name) {
  ClassDesc* cd = ClassDirectory::GetInstance().FindClass(sc, id);
  if (!cd) return nullptr;
  INode* n = GetCOREInterface()->CreateObjectNode(static_cast<Object*>(static_cast<Animatable*>(cd->Create(FALSE))));
  n->SetName(name);
  return n;
}
INode* boxGizmo(const MCHAR* name) { return nodeOf(HELPER_CLASS_ID, kBoxGizmoClassId, name); }
INode* omni(const MCHAR* name) { return nodeOf(LIGHT_CLASS_ID, OMNI_LIGHT_CLASS_ID, name); }

// A fog with its dialog open in a render dialog.
struct Dialog {
  KaloEnvironmentFog* fog = new KaloEnvironmentFog();
  IRendParams rp;
  KaloEnvFogParamDlg* dlg = nullptr;
  Dialog() { dlg = dynamic_cast<KaloEnvFogParamDlg*>(fog->CreateParamDialog(&rp)); }
  ~Dialog() {
    if (dlg) dlg->DeleteThis();
    fog->DeleteMe();
  }
  Lists* lists() { return openNodeRollout(*dlg->fog); }
  HWND node(int id) { return GetDlgItem(dlg->nodesMap->GetHWnd(), id); }
  HWND general(int id) { return GetDlgItem(dlg->generalMap->GetHWnd(), id); }
  std::vector<std::u16string> shown(int list) {
    std::vector<std::u16string> out;
    const int n = int(SendMessageW(node(list), LB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; i++) {
      char16_t text[256] = {};
      SendMessageW(node(list), LB_GETTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text));
      out.emplace_back(text);
    }
    return out;
  }
  void command(int id, int code = 0) {
    lists()->DlgProc(0, dlg->nodesMap, dlg->nodesMap->GetHWnd(), WM_COMMAND, WPARAM(id | (code << 16)), 0);
  }
  void select(int list, std::vector<int> items) {
    SendMessageW(node(list), LB_SETSEL, FALSE, -1);
    for (int i : items) SendMessageW(node(list), LB_SETSEL, TRUE, LPARAM(i));
    command(list, LBN_SELCHANGE);
  }
  void clickFadeout(WPARAM to) {
    SendMessageW(node(Lists::kFadeoutCheck), BM_SETCHECK, to, 0);
    command(Lists::kFadeoutCheck);
  }
  WPARAM fadeoutCheck() { return WPARAM(SendMessageW(node(Lists::kFadeoutCheck), BM_GETCHECK, 0, 0)); }
  bool enabled(HWND w) { return IsWindowEnabled(w) != FALSE; }
  float spinner() {
    ISpinnerControl* s = GetISpinner(node(Lists::kFadeoutSpinner));
    const float v = s ? s->GetFVal() : -99.0f;
    ReleaseISpinner(s);
    return v;
  }
  void spin(float v) {
    ISpinnerControl* s = GetISpinner(node(Lists::kFadeoutSpinner));
    s->SetValue(v, FALSE);
    ReleaseISpinner(s);
    lists()->DlgProc(0, dlg->nodesMap, dlg->nodesMap->GetHWnd(), CC_SPINNER_CHANGE, WPARAM(Lists::kFadeoutSpinner), 0);
  }
  float entry(int d) { return fog->nodeBlock->GetFloat(per_gizmo_fadeout, 0, d); }
  bool fogHeightOn() { return enabled(general(106)) && enabled(general(4106)); }
};

}  // namespace

TEST(FogDialog, FourRolloutsInOrderAndTheNodeRolloutsControls) {
  Dialog d;
  ASSERT_NE(d.dlg, nullptr);
  EXPECT_EQ(d.dlg->ClassID(), kFogClassId);
  EXPECT_EQ(d.dlg->GetThing(), d.fog);
  ASSERT_EQ(d.rp.rollups.size(), 4u);
  const char16_t* titles[4] = {u"General parameters", u"Maps", u"Ray Filter", u"KaloEnvironmentFog nodes"};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(d.rp.rollups[size_t(i)].title, MSTR(titles[i])) << i;
    EXPECT_EQ(d.rp.rollups[size_t(i)].category, 4000) << i;
    EXPECT_EQ(d.rp.rollups[size_t(i)].block, i < 3 ? d.fog->mainBlock : d.fog->nodeBlock) << i;
  }
  EXPECT_EQ(d.rp.rollups[3].templateId, 102);
  ASSERT_TRUE(d.dlg->generalMap && d.dlg->mapsMap && d.dlg->rayFilterMap && d.dlg->nodesMap);
  // Generated controls by the descriptor's ids: fog_height and its label
  // in the general rollout, the map buttons in Maps, the ray filter's.
  EXPECT_NE(d.general(106), nullptr);
  EXPECT_NE(d.general(4106), nullptr);
  EXPECT_NE(GetDlgItem(d.dlg->mapsMap->GetHWnd(), 118), nullptr);
  EXPECT_NE(GetDlgItem(d.dlg->rayFilterMap->GetHWnd(), 139), nullptr);
  EXPECT_EQ(GetDlgItem(d.dlg->generalMap->GetHWnd(), 118), nullptr);
  // The node rollout: empty lists, Remove and the fade-out controls off.
  ASSERT_NE(d.lists(), nullptr);
  EXPECT_TRUE(d.shown(Lists::kGizmoList).empty());
  for (int id : {int(Lists::kGizmoRemove), int(Lists::kLightRemove), int(Lists::kFadeoutCheck),
                 int(Lists::kFadeoutEdit), int(Lists::kFadeoutSpinner)})
    EXPECT_FALSE(d.enabled(d.node(id))) << id;
  EXPECT_TRUE(d.fogHeightOn());
}

TEST(FogDialog, AddPicksGizmosAndLightsAndFogHeightFollowsTheGizmos) {
  Dialog d;
  INode* a = boxGizmo(u"a");
  INode* lamp = omni(u"lamp");
  ASSERT_TRUE(a && lamp);
  // Gizmo Add: the pick mode runs with the button pressed; one pick ends it.
  d.command(Lists::kGizmoAdd);
  ASSERT_EQ(GetCurPickMode(), gizmoPickMode());
  ICustButton* add = GetICustButton(d.node(Lists::kGizmoAdd));
  EXPECT_TRUE(add->IsChecked());
  EXPECT_FALSE(ClickNode(lamp)) << "a light is no gizmo";
  EXPECT_TRUE(ClickNode(a));
  EXPECT_EQ(GetCurPickMode(), nullptr);
  EXPECT_FALSE(add->IsChecked());
  ReleaseICustButton(add);
  EXPECT_EQ(d.shown(Lists::kGizmoList), std::vector<std::u16string>{u"a"});
  EXPECT_FALSE(d.fogHeightOn()) << "a gizmo bounds the fog: no height";
  // Again: a node already listed is refused.
  d.command(Lists::kGizmoAdd);
  EXPECT_FALSE(ClickNode(a));
  ClearPickMode(static_cast<IObjParam*>(GetCOREInterface()));
  EXPECT_EQ(d.fog->nodeBlock->Count(gizmos), 1);
  // Light Add: a node that is no light keeps the mode running.
  d.command(Lists::kLightAdd);
  ASSERT_EQ(GetCurPickMode(), lightPickMode());
  EXPECT_FALSE(ClickNode(a));
  EXPECT_EQ(GetCurPickMode(), lightPickMode());
  EXPECT_TRUE(ClickNode(lamp));
  EXPECT_EQ(GetCurPickMode(), nullptr);
  EXPECT_EQ(d.shown(Lists::kLightList), std::vector<std::u16string>{u"lamp"});
  // Removing the gizmo brings the height back.
  d.select(Lists::kGizmoList, {0});
  EXPECT_TRUE(d.enabled(d.node(Lists::kGizmoRemove)));
  d.command(Lists::kGizmoRemove);
  EXPECT_TRUE(d.shown(Lists::kGizmoList).empty());
  EXPECT_EQ(d.fog->nodeBlock->Count(gizmos), 0);
  EXPECT_TRUE(d.fogHeightOn());
  EXPECT_FALSE(d.enabled(d.node(Lists::kGizmoRemove)));
  d.select(Lists::kLightList, {0});
  d.command(Lists::kLightRemove);
  EXPECT_TRUE(d.shown(Lists::kLightList).empty());
  EXPECT_EQ(d.fog->nodeBlock->Count(lights), 0);
}

TEST(FogDialog, PerGizmoFadeoutControlsAndTheirEdits) {
  Dialog d;
  for (const MCHAR* n : {u"a", u"b", u"c"}) d.fog->AppendGizmo(boxGizmo(n));
  ASSERT_EQ(d.shown(Lists::kGizmoList), (std::vector<std::u16string>{u"a", u"b", u"c"}));
  d.fog->nodeBlock->SetValue(per_gizmo_fadeout, 0, -6.0f, 0);  // a: off, 5 remembered
  d.fog->nodeBlock->SetValue(per_gizmo_fadeout, 0, 2.5f, 2);   // c: its own 2.5
  // One gizmo, off: its remembered radius in the disabled spinner.
  d.select(Lists::kGizmoList, {0});
  EXPECT_TRUE(d.enabled(d.node(Lists::kFadeoutCheck)));
  EXPECT_EQ(d.fadeoutCheck(), WPARAM(BST_UNCHECKED));
  EXPECT_FALSE(d.lists()->fadeoutIndeterminate());
  EXPECT_FLOAT_EQ(d.spinner(), 5.0f);
  EXPECT_FALSE(d.enabled(d.node(Lists::kFadeoutSpinner)));
  // Checking stores 5 and enables the spinner; unchecking stores -6.
  d.clickFadeout(BST_CHECKED);
  EXPECT_FLOAT_EQ(d.entry(0), 5.0f);
  EXPECT_TRUE(d.enabled(d.node(Lists::kFadeoutSpinner)));
  d.spin(7.0f);
  EXPECT_FLOAT_EQ(d.entry(0), 7.0f);
  d.clickFadeout(BST_UNCHECKED);
  EXPECT_FLOAT_EQ(d.entry(0), -8.0f);
  EXPECT_FALSE(d.enabled(d.node(Lists::kFadeoutSpinner)));
  // One gizmo with its own: checked, spinner on, its radius.
  d.select(Lists::kGizmoList, {2});
  EXPECT_EQ(d.fadeoutCheck(), WPARAM(BST_CHECKED));
  EXPECT_FLOAT_EQ(d.spinner(), 2.5f);
  EXPECT_TRUE(d.enabled(d.node(Lists::kFadeoutEdit)));
  // Two: the third state, no value; a click leaves the box unchecked and
  // turns both off, keeping their radii; another turns both on again.
  d.select(Lists::kGizmoList, {0, 2});
  EXPECT_EQ(d.fadeoutCheck(), WPARAM(2));
  EXPECT_TRUE(d.lists()->fadeoutIndeterminate());
  d.clickFadeout(2);
  EXPECT_EQ(d.fadeoutCheck(), WPARAM(BST_UNCHECKED));
  EXPECT_FLOAT_EQ(d.entry(0), -8.0f);
  EXPECT_FLOAT_EQ(d.entry(2), -3.5f);
  d.clickFadeout(BST_CHECKED);
  EXPECT_FLOAT_EQ(d.entry(0), 7.0f);
  EXPECT_FLOAT_EQ(d.entry(2), 2.5f);
  // None: no value, box off.
  d.select(Lists::kGizmoList, {});
  EXPECT_TRUE(d.lists()->fadeoutIndeterminate());
  EXPECT_FALSE(d.enabled(d.node(Lists::kFadeoutCheck)));
  // Removing the second of three: the third keeps its own value.
  d.select(Lists::kGizmoList, {1});
  d.command(Lists::kGizmoRemove);
  EXPECT_EQ(d.shown(Lists::kGizmoList), (std::vector<std::u16string>{u"a", u"c"}));
  ASSERT_EQ(d.fog->nodeBlock->Count(per_gizmo_fadeout), 2);
  EXPECT_FLOAT_EQ(d.entry(1), 2.5f);
  EXPECT_EQ(d.lists()->gizmoItems, (std::vector<int>{0, 1}));
  EXPECT_FALSE(d.enabled(d.node(Lists::kFadeoutCheck)));
  EXPECT_EQ(d.fadeoutCheck(), WPARAM(BST_UNCHECKED));
}

TEST(FogDialog, ListsFollowChangesMadeElsewhereUnlessTheRolloutMakesThem) {
  Dialog d;
  INode* a = boxGizmo(u"a");
  INode* b = boxGizmo(u"b");
  d.fog->AppendGizmo(a);
  d.fog->AppendGizmo(b);
  EXPECT_EQ(d.shown(Lists::kGizmoList), (std::vector<std::u16string>{u"a", u"b"}));
  EXPECT_FALSE(d.fogHeightOn());
  // A script sets an entry to nothing: the entry goes, the list follows.
  d.fog->nodeBlock->SetValue(gizmos, 0, static_cast<INode*>(nullptr), 0);
  EXPECT_EQ(d.fog->nodeBlock->Count(gizmos), 1);
  EXPECT_EQ(d.shown(Lists::kGizmoList), std::vector<std::u16string>{u"b"});
  EXPECT_EQ(d.lists()->gizmoItems, std::vector<int>{0});
  // While the rollout edits, a change leaves the table and the lists alone.
  d.fog->AppendGizmo(a);
  EXPECT_EQ(d.shown(Lists::kGizmoList), (std::vector<std::u16string>{u"b", u"a"}));
  listEditGuard = true;
  d.fog->nodeBlock->SetValue(gizmos, 0, static_cast<INode*>(nullptr), 1);
  listEditGuard = false;
  EXPECT_EQ(d.shown(Lists::kGizmoList), (std::vector<std::u16string>{u"b", u"a"}));
  EXPECT_EQ(d.fog->nodeBlock->Count(gizmos), 2);
  // Lights too.
  INode* lamp = omni(u"lamp");
  ASSERT_TRUE(pickLight(*d.fog, lamp));
  EXPECT_EQ(d.shown(Lists::kLightList), std::vector<std::u16string>{u"lamp"});
}

TEST(FogDialog, TurnedToAnotherFogShowsItsListsAndEndsWithItsMaps) {
  Dialog d;
  d.fog->AppendGizmo(boxGizmo(u"mine"));
  auto* other = new KaloEnvironmentFog();
  other->AppendGizmo(boxGizmo(u"theirs"));
  other->AppendGizmo(boxGizmo(u"also theirs"));
  d.command(Lists::kGizmoAdd);
  ASSERT_EQ(GetCurPickMode(), gizmoPickMode());
  d.dlg->SetThing(other);
  EXPECT_EQ(GetCurPickMode(), nullptr) << "the pick mode was the first fog's";
  EXPECT_EQ(d.dlg->GetThing(), other);
  EXPECT_EQ(d.dlg->generalMap->GetParamBlock(), other->mainBlock);
  EXPECT_EQ(d.dlg->nodesMap->GetParamBlock(), other->nodeBlock);
  EXPECT_EQ(d.lists()->fog, other);
  EXPECT_EQ(d.shown(Lists::kGizmoList), (std::vector<std::u16string>{u"theirs", u"also theirs"}));
  // Picks now go to the other fog.
  INode* third = boxGizmo(u"third");
  d.command(Lists::kGizmoAdd);
  EXPECT_TRUE(ClickNode(third));
  EXPECT_EQ(other->nodeBlock->Count(gizmos), 3);
  EXPECT_EQ(d.fog->nodeBlock->Count(gizmos), 1);
  // The dialog ends: its maps go, the other fog stays.
  d.dlg->DeleteThis();
  d.dlg = nullptr;
  EXPECT_EQ(openNodeRollout(*other), nullptr);
  EXPECT_EQ(other->nodeBlock->GetMap(0), nullptr);
  other->DeleteMe();
}
