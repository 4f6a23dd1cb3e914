/*
 * Shows a fog's parameters as four rollouts and turns clicks in them into edits of the fog's two
 * parameter blocks. The dialog object builds the maps and hangs a procedure on the general one and
 * on the node one. Clicks go through the list functions to the blocks; changes of the blocks come
 * back through mainBlockChanged and nodeBlockChanged, which refresh the rollouts that are open.
 * Two pick modes act on the shared `pickedFor`, so SetThing, DeleteThis and forgetFog end a
 * running pick before they move that pointer.
 */
#include "fogdialog.h"

#include <algorithm>

#include "foglists.h"
#include "hostentry/module.h"
#include "krender/pb2template.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/ui/custcont.h"
#include "win32/ui.h"

namespace KaloFog {

// nodeBlockChanged raises it too, around its own deletion. It is a plain flag and no counter:
// whoever clears it ends the guard for everyone, so guarded stretches must not be nested.
bool listEditGuard = false;

namespace {

// The third state of a three-state check box.
constexpr WPARAM kThirdState = 2;
constexpr int kFogHeightEdit = 106;
constexpr int kDialogWidth = 217;
constexpr int kRollupCategory = 4000;

IParamMap2* mapOf(IParamBlock2* pb, MapID id) { return pb ? pb->GetMap(id) : nullptr; }

// The interface that GetICustButton hands out has to be released again, and a control that is not
// there gives null and is passed over.
void setButtonCheck(HWND dlg, int id, bool on) {
  if (ICustButton* b = GetICustButton(GetDlgItem(dlg, id))) {
    b->SetCheck(on ? TRUE : FALSE);
    ReleaseICustButton(b);
  }
}

// The pickers, library-wide: they serve the fog of the dialog made or
// re-targeted last.
KaloEnvironmentFog* pickedFor = nullptr;

// With no fog to pick for, the filter refuses each node, so nothing can be hit.
class GismoPickNodeCb final : public PickNodeCallback {
 public:
  BOOL Filter(INode* node) override { return pickedFor && acceptsGizmoPick(*pickedFor, node) ? TRUE : FALSE; }
} theGizmoFilter;

class LightPickCb final : public PickNodeCallback {
 public:
  BOOL Filter(INode* node) override { return pickedFor && acceptsLightPick(*pickedFor, node) ? TRUE : FALSE; }
} theLightFilter;

// A pick mode appending what its filter passes; `button` is the Add button
// it keeps pressed while it runs.
class FogPickMode : public PickModeCallback {
 public:
  // Only a reference to the filter is kept. The filters are globals defined above the modes in
  // this file, so they are constructed before the modes and outlive them.
  FogPickMode(PickNodeCallback& f, int b) : filter(f), button(b) {}
  BOOL HitTest(IObjParam* ip, HWND hWnd, ViewExp*, IPoint2 m, int) override {
    // The node is kept for Pick, which is not handed one and relies on the hit test that ran
    // before it.
    hit = PickNode(ip, hWnd, m, &filter);
    return hit ? TRUE : FALSE;
  }
  void EnterMode(IObjParam*) override { pressButton(true); }
  void ExitMode(IObjParam*) override { pressButton(false); }
  PickNodeCallback* GetFilter() override { return &filter; }

 protected:
  // Finds the button through `pickedFor` and does nothing when that is null or the node rollout is
  // closed. ExitMode therefore has to run while `pickedFor` still names the fog, or the Add button
  // would stay pressed.
  void pressButton(bool on) {
    if (!pickedFor) return;
    if (KaloEnviroFogListsDlgProc* r = openNodeRollout(*pickedFor)) setButtonCheck(r->dlg, button, on);
  }
  PickNodeCallback& filter;
  int button;
  INode* hit = nullptr;
};

class GizmoPickModeCb final : public FogPickMode {
 public:
  GizmoPickModeCb() : FogPickMode(theGizmoFilter, KaloEnviroFogListsDlgProc::kGizmoAdd) {}
  // One node a pick: the mode ends.
  BOOL Pick(IObjParam*, ViewExp*) override {
    if (pickedFor && hit) pickGizmo(*pickedFor, hit);
    // Cleared so that a later Pick without a fresh hit cannot add the same node again.
    hit = nullptr;
    return TRUE;
  }
} theGizmoPickMode;

class LightPickModeCb final : public FogPickMode {
 public:
  LightPickModeCb() : FogPickMode(theLightFilter, KaloEnviroFogListsDlgProc::kLightAdd) {}
  // A node that is no light, closes a loop or is listed already: the mode
  // goes on.
  BOOL Pick(IObjParam*, ViewExp*) override {
    // The hit is taken and cleared first, so a refused node is not tried a second time while the
    // mode goes on.
    INode* node = hit;
    hit = nullptr;
    return pickedFor && node && pickLight(*pickedFor, node) ? TRUE : FALSE;
  }
} theLightPickMode;

IObjParam* hostParams() { return static_cast<IObjParam*>(GetCOREInterface()); }

// Ends the current pick mode only if it is one of the two here and serves `fog`; a pick mode of
// some other tool, or one that serves another fog, keeps running.
void endPickModeOf(KaloEnvironmentFog* fog) {
  PickModeCallback* mode = GetCurPickMode();
  if (fog && pickedFor == fog && (mode == &theGizmoPickMode || mode == &theLightPickMode)) ClearPickMode(hostParams());
}

}  // namespace

void forgetFog(KaloEnvironmentFog* fog) {
  // Must come before the pointer is cleared: the test inside compares `pickedFor` with the fog,
  // and leaving the mode releases the button through it.
  endPickModeOf(fog);
  if (pickedFor == fog) pickedFor = nullptr;
}

PickModeCallback* gizmoPickMode() { return &theGizmoPickMode; }
PickModeCallback* lightPickMode() { return &theLightPickMode; }

// A map can exist without a usable rollout. `dlg` is set by WM_INITDIALOG and cleared by
// WM_DESTROY, so testing it keeps callers away from list and button handles of a window that is
// gone.
KaloEnviroFogListsDlgProc* openNodeRollout(KaloEnvironmentFog& fog) {
  IParamMap2* map = mapOf(fog.nodeBlock, 0);
  if (!map || !map->GetHWnd()) return nullptr;
  auto* proc = dynamic_cast<KaloEnviroFogListsDlgProc*>(map->GetUserDlgProc());
  return proc && proc->dlg ? proc : nullptr;
}

void applyFogHeightEnabling(KaloEnvironmentFog& fog) {
  IParamMap2* map = mapOf(fog.mainBlock, 0);
  HWND dlg = map ? map->GetHWnd() : nullptr;
  if (!dlg) return;
  const BOOL on = fogHeightEnabled(fog) ? TRUE : FALSE;
  // Enabling by parameter covers the parameter's own controls. The label is a window of its own,
  // found by adding the generator's label offset to the edit's id.
  map->Enable(fog_height, on);
  EnableWindow(GetDlgItem(dlg, kFogHeightEdit + KUtils::Pb2TemplateGenerator::kLabelIdOffset), on);
}

// ---------------------------------------------------------------- dialog

KaloEnvFogParamDlg::KaloEnvFogParamDlg(KaloEnvironmentFog* f, IRendParams* ip) : fog(f), renderParams(ip) {
  // The newest dialog takes the pick modes over, even if another one is open for a different fog.
  pickedFor = fog;
  HINSTANCE module = KaloHostEntry::moduleHandle();
  const MCHAR* titles[3] = {u"General parameters", u"Maps", u"Ray Filter"};
  IParamMap2** maps[3] = {&generalMap, &mapsMap, &rayFilterMap};
  // The loop index is at once the map id, the title and the member filled. Other code counts on
  // these ids: the height row is looked up in map 0 and the texture buttons in map 1.
  for (int m = 0; m < 3; m++) {
    DLGTEMPLATE* t = KUtils::Pb2TemplateGenerator::GenerateTemplate(MapID(m), fog->mainBlock,
                                                                    u"KaloEnvironmentFog parameters", kDialogWidth);
    *maps[m] = CreateRParamMap2(MapID(m), fog->mainBlock, renderParams, module, t, titles[m], 0, nullptr, nullptr,
                                kRollupCategory);
    // The template is needed only while the map is being created, so it is released within the
    // same round.
    KUtils::Pb2TemplateGenerator::ReleaseDlgTemplate(t);
    if (m == 0 && generalMap) generalMap->SetUserDlgProc(new KaloEnviroFogDlgProc(fog));
  }
  nodesMap = CreateRParamMap2(0, fog->nodeBlock, renderParams, module, 102, u"KaloEnvironmentFog nodes", 0, nullptr,
                              nullptr, kRollupCategory);
  if (nodesMap) {
    HWND dlg = nodesMap->GetHWnd();
    // Nothing is selected in a new list, so both Remove buttons start disabled; setRemoveButtons
    // drives them from then on.
    EnableWindow(GetDlgItem(dlg, KaloEnviroFogListsDlgProc::kGizmoRemove), FALSE);
    EnableWindow(GetDlgItem(dlg, KaloEnviroFogListsDlgProc::kLightRemove), FALSE);
    nodesMap->SetUserDlgProc(new KaloEnviroFogListsDlgProc(fog));
  }
}

void KaloEnvFogParamDlg::SetThing(ReferenceTarget* m) {
  auto* other = dynamic_cast<KaloEnvironmentFog*>(m);
  if (!other || other == fog) return;
  // Has to run before `fog` changes, since it ends the mode only for the fog that `pickedFor`
  // still names. Anything that is no fog, or the same fog again, has returned above and leaves a
  // running pick alone.
  endPickModeOf(fog);
  fog = other;
  pickedFor = fog;
  for (IParamMap2* map : {generalMap, mapsMap, rayFilterMap})
    if (map) {
      map->SetParamBlock(fog->mainBlock);
      // Only the general map of these three was given a procedure, hence the null test.
      if (ParamMap2UserDlgProc* p = map->GetUserDlgProc()) p->SetThing(fog);
    }
  if (nodesMap) {
    nodesMap->SetParamBlock(fog->nodeBlock);
    if (auto* p = dynamic_cast<KaloEnviroFogListsDlgProc*>(nodesMap->GetUserDlgProc())) {
      // The procedure needs the new fog first, because reinitialise fills both lists from it.
      p->SetThing(fog);
      p->reinitialise();
    }
  }
  // The new fog may have gizmos where the old one had none, so the height row is set afresh.
  applyFogHeightEnabling(*fog);
}

void KaloEnvFogParamDlg::DeleteThis() {
  // Done while the node rollout still stands, so that the Add button can be found and released.
  endPickModeOf(fog);
  // Each procedure goes with its map.
  for (IParamMap2** map : {&generalMap, &mapsMap, &rayFilterMap, &nodesMap})
    if (*map) {
      // The procedure is fetched before the map goes, as it can't be asked for afterwards, and
      // deleted only after it, since destroying the window still sends WM_DESTROY to the
      // procedure.
      ParamMap2UserDlgProc* proc = (*map)->GetUserDlgProc();
      DestroyRParamMap2(*map);
      *map = nullptr;
      if (proc) proc->DeleteThis();
    }
  // A dialog made later may have claimed the pick modes for its own fog; then the pointer stays.
  if (pickedFor == fog) pickedFor = nullptr;
  delete this;
}

// ---------------------------------------------------------------- general rollout

INT_PTR KaloEnviroFogDlgProc::DlgProc(TimeValue, IParamMap2*, HWND, UINT msg, WPARAM, LPARAM) {
  if (msg != WM_INITDIALOG || !fog) return FALSE;
  applyFogHeightEnabling(*fog);
  if (KaloEnviroFogListsDlgProc* r = openNodeRollout(*fog)) r->setRemoveButtons();
  return TRUE;
}

void KaloEnviroFogDlgProc::SetThing(ReferenceTarget* m) {
  if (auto* f = dynamic_cast<KaloEnvironmentFog*>(m)) fog = f;
}

// ---------------------------------------------------------------- node rollout

void KaloEnviroFogListsDlgProc::SetThing(ReferenceTarget* m) {
  if (auto* f = dynamic_cast<KaloEnvironmentFog*>(m)) fog = f;
}

// The value is set without notifying (the FALSE), so merely showing a radius does not come back as
// CC_SPINNER_CHANGE and get written to the fog. Out-of-range values are shown clamped: -5 appears
// as 0.
void KaloEnviroFogListsDlgProc::showRadius(float r) {
  indeterminate = false;
  if (ISpinnerControl* s = GetISpinner(fadeoutSpinner)) {
    s->SetValue(std::clamp(r, 0.0f, 1e6f), FALSE);
    ReleaseISpinner(s);
  }
}

void KaloEnviroFogListsDlgProc::showIndeterminate() {
  indeterminate = true;
  // The host's indeterminate spinner shows no number.
  if (ICustEdit* e = GetICustEdit(fadeoutEdit)) {
    e->SetText(u"");
    ReleaseICustEdit(e);
  }
}

// Called after the gizmo list was refilled, which drops the selection and leaves no gizmo for
// these controls to edit.
void KaloEnviroFogListsDlgProc::resetFadeoutControls() {
  showIndeterminate();
  SendMessageW(fadeoutCheck, BM_SETCHECK, BST_UNCHECKED, 0);
  EnableWindow(fadeoutCheck, FALSE);
  EnableWindow(fadeoutEdit, FALSE);
  EnableWindow(fadeoutSpinner, FALSE);
}

void KaloEnviroFogListsDlgProc::fillGizmos() {
  SendMessageW(gizmoList, LB_RESETCONTENT, 0, 0);
  // `gizmoItems` runs parallel to the rows of the list box, so both are emptied and filled
  // together. If the rows stand for table entries 0, 2 and 3, selecting the second row means entry
  // 2. This holds only while the list box does not sort its strings.
  gizmoItems.clear();
  if (!fog) return;
  for (const GizmoListItem& item : gizmoListItems(*fog)) {
    SendMessageW(gizmoList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.name.data()));
    gizmoItems.push_back(item.tableIndex);
  }
}

// Keeps no index table as the gizmos do: removeSelectedLights hands over plain row numbers, so the
// rows must stay in the order of lightListItems.
void KaloEnviroFogListsDlgProc::fillLights() {
  SendMessageW(lightList, LB_RESETCONTENT, 0, 0);
  if (!fog) return;
  for (INode* n : lightListItems(*fog))
    SendMessageW(lightList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(n->GetName()));
}

void KaloEnviroFogListsDlgProc::setRemoveButtons() {
  for (auto [list, button] : {std::pair{gizmoList, int(kGizmoRemove)}, std::pair{lightList, int(kLightRemove)}}) {
    // LB_GETSELCOUNT answers LB_ERR for a single-selection list box, which counts as nothing
    // selected here.
    const LRESULT n = SendMessageW(list, LB_GETSELCOUNT, 0, 0);
    EnableWindow(GetDlgItem(dlg, button), n != LB_ERR && n > 0 ? TRUE : FALSE);
  }
}

void KaloEnviroFogListsDlgProc::reinitialise() {
  if (!dlg) return;
  EnableWindow(fadeoutCheck, FALSE);
  EnableWindow(fadeoutEdit, FALSE);
  EnableWindow(fadeoutSpinner, FALSE);
  fillGizmos();
  fillLights();
  // Comes after the refills, because emptying the lists drops their selections.
  setRemoveButtons();
}

std::vector<int> KaloEnviroFogListsDlgProc::selectedGizmos() const {
  std::vector<int> out;
  for (size_t i = 0; i < gizmoItems.size(); i++)
    if (SendMessageW(gizmoList, LB_GETSEL, WPARAM(i), 0) > 0) out.push_back(gizmoItems[i]);
  return out;
}

// The selection decides everything shown here. A check value of 0 or 1 goes to the check box as it
// is, and 2 becomes the third state.
void KaloEnviroFogListsDlgProc::gizmoSelectionChanged() {
  const std::vector<int> selected = selectedGizmos();
  const FadeoutControls c = fadeoutControls(*fog, selected);
  EnableWindow(fadeoutCheck, c.checkEnabled ? TRUE : FALSE);
  EnableWindow(fadeoutEdit, c.radiusEnabled ? TRUE : FALSE);
  EnableWindow(fadeoutSpinner, c.radiusEnabled ? TRUE : FALSE);
  if (c.radiusShown)
    showRadius(c.radius);
  else
    showIndeterminate();
  SendMessageW(fadeoutCheck, BM_SETCHECK, c.check == 2 ? kThirdState : WPARAM(c.check), 0);
}

void KaloEnviroFogListsDlgProc::fadeoutClicked() {
  WPARAM state = WPARAM(SendMessageW(fadeoutCheck, BM_GETCHECK, 0, 0));
  // A click never leaves the third state: it is off.
  if (state == kThirdState) {
    SendMessageW(fadeoutCheck, BM_SETCHECK, BST_UNCHECKED, 0);
    state = BST_UNCHECKED;
  }
  const std::vector<int> selected = selectedGizmos();
  toggleFadeouts(*fog, selected, int(state));
  // The radius is read back after the toggle, so it shows what the toggle left. With none or
  // several selected there is no single value to show, and the edit and spinner stay enabled or
  // disabled as the last selection change left them.
  if (selected.size() == 1) {
    showRadius(decodeFadeout(*fog, selected[0]).radius);
    EnableWindow(fadeoutEdit, state == BST_CHECKED ? TRUE : FALSE);
    EnableWindow(fadeoutSpinner, state == BST_CHECKED ? TRUE : FALSE);
  } else {
    showIndeterminate();
  }
}

void KaloEnviroFogListsDlgProc::removeSelectedGizmos() {
  listEditGuard = true;
  // The selected table indices are gathered before the first deletion. Under the guard
  // nodeBlockChanged returns early, so the refill, the reset and the height row that it would have
  // seen to are done by hand below.
  removeGizmos(*fog, selectedGizmos());
  fillGizmos();
  resetFadeoutControls();
  setRemoveButtons();
  applyFogHeightEnabling(*fog);
  listEditGuard = false;
}

void KaloEnviroFogListsDlgProc::removeSelectedLights() {
  listEditGuard = true;
  std::vector<int> selected;
  const int n = int(SendMessageW(lightList, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < n; i++)
    if (SendMessageW(lightList, LB_GETSEL, WPARAM(i), 0) > 0) selected.push_back(i);
  removeLights(*fog, selected);
  fillLights();
  setRemoveButtons();
  listEditGuard = false;
}

INT_PTR KaloEnviroFogListsDlgProc::DlgProc(TimeValue, IParamMap2*, HWND hWnd, UINT msg, WPARAM wParam, LPARAM) {
  if (!fog) return FALSE;
  if (msg == WM_INITDIALOG) {
    // Set before anything else, as reinitialise returns at once without it.
    dlg = hWnd;
    lightList = GetDlgItem(hWnd, kLightList);
    gizmoList = GetDlgItem(hWnd, kGizmoList);
    fadeoutCheck = GetDlgItem(hWnd, kFadeoutCheck);
    fadeoutEdit = GetDlgItem(hWnd, kFadeoutEdit);
    fadeoutSpinner = GetDlgItem(hWnd, kFadeoutSpinner);
    for (int id : {int(kGizmoAdd), int(kLightAdd)})
      if (ICustButton* b = GetICustButton(GetDlgItem(hWnd, id))) {
        // As check buttons they can be held down, which is how a running pick mode is shown.
        b->SetType(CBT_CHECK);
        ReleaseICustButton(b);
      }
    if (ISpinnerControl* s = GetISpinner(fadeoutSpinner)) {
      // The same range that showRadius clamps to.
      s->SetLimits(0.0f, 1e6f, TRUE);
      s->SetScale(SPIN_AUTOSCALE);
      ReleaseISpinner(s);
    }
    showIndeterminate();
    reinitialise();
    return TRUE;
  }
  if (msg == WM_DESTROY) {
    // The pick ends while `dlg` is still valid, so the Add button can be released; clearing `dlg`
    // then makes openNodeRollout report the rollout as closed.
    endPickModeOf(fog);
    dlg = nullptr;
    return FALSE;
  }
  if (msg == CC_SPINNER_CHANGE && LOWORD(wParam) == kFadeoutSpinner) {
    const std::vector<int> selected = selectedGizmos();
    // The spinner writes only when exactly one gizmo is selected; otherwise the message is taken
    // and nothing changes.
    if (selected.size() == 1 && selected[0] >= 0)
      if (ISpinnerControl* s = GetISpinner(fadeoutSpinner)) {
        indeterminate = false;
        setGizmoFadeout(*fog, selected[0], s->GetFVal());
        ReleaseISpinner(s);
      }
    return TRUE;
  }
  if (msg != WM_COMMAND) return FALSE;
  switch (LOWORD(wParam)) {
    case kGizmoAdd:
      // Set before the mode starts, because EnterMode finds the button to press through it.
      pickedFor = fog;
      SetPickMode(hostParams(), &theGizmoPickMode);
      return TRUE;
    case kGizmoRemove: removeSelectedGizmos(); return TRUE;
    case kGizmoList:
      if (HIWORD(wParam) == LBN_SELCHANGE) gizmoSelectionChanged();
      setRemoveButtons();
      return TRUE;
    case kLightList: setRemoveButtons(); return TRUE;
    case kLightAdd:
      pickedFor = fog;
      SetPickMode(hostParams(), &theLightPickMode);
      return TRUE;
    case kLightRemove: removeSelectedLights(); return TRUE;
    case kFadeoutCheck: fadeoutClicked(); return TRUE;
    default: return FALSE;
  }
}

// ---------------------------------------------------------------- notifications

void mainBlockChanged(KaloEnvironmentFog& fog, ParamID id) {
  switch (id) {
    case texmap_fog_color:
    case texmap_fog_emission:
    case texmap_fog_density:
      // A changed texture also refreshes its own control in the maps rollout; then it goes on like
      // the switches below. Parameters not listed here refresh nothing.
      if (IParamMap2* maps = mapOf(fog.mainBlock, 1)) maps->Invalidate(id);
      [[fallthrough]];
    case texmap_fog_color_on:
    case texmap_fog_emission_on:
    case texmap_fog_density_on:
    case gizmo_falloff_radius:
      applyFogHeightEnabling(fog);
      for (MapID m = 0; m < 3; m++)
        if (IParamMap2* map = mapOf(fog.mainBlock, m)) map->Invalidate();
      break;
    default: break;
  }
}

void nodeBlockChanged(KaloEnvironmentFog& fog, ParamID id, int entry) {
  IParamBlock2* pb = fog.nodeBlock;
  if (!pb) return;
  // Null while the rollout is closed. Empty entries are still dropped then; only the list refresh
  // is left out.
  KaloEnviroFogListsDlgProc* r = openNodeRollout(fog);
  // An entry that became empty (its node deleted from the scene, or set to
  // nothing) goes. An entry made empty by an insertion stays: the block
  // inserts before it sets the node, and a script may set it next.
  const auto dropNulls = [&](ParamID table) {
    // An entry of -1 fails the first test, so changes of the table itself delete nothing. With
    // four entries and entry 2 set to null, that one goes and three remain.
    if (entry >= 0 && entry < pb->Count(table) && !pb->GetINode(table, 0, entry)) pb->Delete(table, entry, 1);
  };
  if (id == lights && !listEditGuard) {
    // Deleting can notify again with the same id. The guard sends such a nested call to the last
    // branch, which returns, so it neither deletes nor refills.
    listEditGuard = true;
    dropNulls(lights);
    listEditGuard = false;
    if (r) {
      r->fillLights();
      r->setRemoveButtons();
    }
  } else if (id == gizmos && !listEditGuard) {
    listEditGuard = true;
    dropNulls(gizmos);
    listEditGuard = false;
    if (r) {
      r->fillGizmos();
      r->resetFadeoutControls();
      r->setRemoveButtons();
    }
    applyFogHeightEnabling(fog);
  } else if (id == per_gizmo_fadeout_enable) {
    if (r) {
      r->setRemoveButtons();
      if (SendMessageW(r->gizmoList, LB_GETSEL, 0, 0) > 0) SendMessageW(r->gizmoList, LB_SETSEL, TRUE, 0);
    }
  } else {
    // Changes to `gizmos` and `lights` under the guard end here as well, so a run of deletions
    // does not redraw the map each time.
    return;
  }
  if (IParamMap2* map = mapOf(pb, 0)) map->Invalidate();
}

}  // namespace KaloFog
