// The toon rollout's include/exclude list: the list box shows the listed
// objects or layers sorted by name, each item remembering its entry in the
// parameter list; Add picks nodes in the viewports or chooses among the
// scene's layers, Remove deletes the selected entries.
#include <algorithm>
#include <cwctype>

#include "krender/pickstrings.h"
#include "max/core/interface.h"
#include "max/params/iparamm2.h"
#include "max/scene/inode.h"
#include "max/scene/layermanager.h"
#include "max/ui/custcont.h"
#include "max/ui/pickmode.h"
#include "toon.h"
#include "win32/ui.h"

namespace KaloToonFx {
namespace {

constexpr int kListBox = 1032;
constexpr int kAddButton = 1033;
constexpr int kRemoveButton = 1034;
constexpr int kListGroup = 1038;
// This control and the next are also bound to excludeType and excludeListType in the parameter
// descriptor, so the ids must agree in both places.
constexpr int kTypeList = 1035;
constexpr int kListKindList = 1039;

TimeValue now() {
  Interface* ip = GetCOREInterface();
  return ip ? ip->GetTime() : 0;
}

// The list box sorts as the host's sorted list boxes do: ignoring case.
bool nameBefore(const MSTR& a, const MSTR& b) {
  const std::u16string& x = a.str();
  const std::u16string& y = b.str();
  // Compares single UTF-16 units after lowering them, so "box" comes before "Sphere" although a
  // plain comparison would put the capital first.
  return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(), [](char16_t p, char16_t q) {
    return std::towlower(wint_t(p)) < std::towlower(wint_t(q));
  });
}

void setAddChecked(HWND dlg, bool on) {
  if (ICustButton* b = GetICustButton(GetDlgItem(dlg, kAddButton))) {
    b->SetCheck(on ? TRUE : FALSE);
    ReleaseICustButton(b);
  }
}

// Picks the nodes of the toon being edited; every pick ends the mode.
class ObjectPickModeCb final : public PickModeCallback, public PickNodeCallback {
 public:
  BOOL HitTest(IObjParam* ip, HWND hWnd, ViewExp*, IPoint2 m, int) override {
    // Passing this object as the filter limits hits to nodes acceptsNode approves. The node is
    // kept in `picked` because Pick is not given it.
    picked = PickNode(ip, hWnd, m, this);
    return picked ? TRUE : FALSE;
  }
  BOOL Pick(IObjParam*, ViewExp*) override {
    if (toon && picked) toon->appendNode(picked);
    picked = nullptr;
    return TRUE;
  }
  void EnterMode(IObjParam*) override {
    if (dlg) setAddChecked(dlg, true);
  }
  void ExitMode(IObjParam*) override {
    // The mode can end because the dialog is going away, so the window is checked before its
    // button is touched.
    if (dlg && IsWindow(dlg)) setAddChecked(dlg, false);
    // Forgetting the toon here keeps the shared mode object from holding a pointer to an effect
    // that is later deleted.
    toon = nullptr;
    dlg = nullptr;
  }
  PickNodeCallback* GetFilter() override { return this; }
  // PickObjectFilter: no loop, not yet listed.
  BOOL Filter(INode* node) override { return toon && toon->acceptsNode(node) ? TRUE : FALSE; }

  SkeletonAtmospheric* toon = nullptr;
  HWND dlg = nullptr;
  INode* picked = nullptr;
} thePickMode;

}  // namespace

SkeletonAtmospheric::~SkeletonAtmospheric() {
  // The host must not keep picking for a toon that is gone.
  if (thePickMode.toon == this && GetCurPickMode() == &thePickMode)
    ClearPickMode(static_cast<IObjParam*>(GetCOREInterface()));
}

bool SkeletonAtmospheric::layerMode() const { return pblock && pblock->GetInt(excludeListType, now()) == 1; }

// Pairs each name with its index in the parameter list before sorting, so that a list-box position
// can be traced back. Entries Sphere, null, box show as box, Sphere and leave listItems = {2, 0}.
void SkeletonAtmospheric::fillList(HWND dlg) {
  HWND list = GetDlgItem(dlg, kListBox);
  if (!list) return;
  // This also clears the selection, which is why callers follow fillList with updateRemove.
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  const TimeValue t = now();
  std::vector<std::pair<MSTR, int>> items;
  if (layerMode()) {
    for (int i = 0; i < pblock->Count(excludeLayers); i++) {
      const MCHAR* name = pblock->GetStr(excludeLayers, t, i);
      if (name && *name) items.emplace_back(MSTR(name), i);
    }
  } else {
    for (int i = 0; i < pblock->Count(excludeList); i++)
      if (INode* n = pblock->GetINode(excludeList, t, i)) items.emplace_back(MSTR(n->GetName()), i);
  }
  // Names that differ only in case compare equal; the stable sort keeps them in parameter order.
  std::stable_sort(items.begin(), items.end(),
                   [](const auto& a, const auto& b) { return nameBefore(a.first, b.first); });
  listItems.clear();
  for (const auto& [name, index] : items) {
    // A list box with the LBS_SORT style places strings by its own order, so nameBefore has to
    // agree with it or listItems would point at the wrong entries.
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.data()));
    listItems.push_back(index);
  }
}

void SkeletonAtmospheric::showCaption(HWND dlg) {
  const TimeValue t = now();
  const bool layers = layerMode();
  MSTR caption(pblock->GetInt(excludeType, t) ? u"Include " : u"Exclude ");
  caption += layers ? u"layers" : u"objects";
  SetWindowTextW(GetDlgItem(dlg, kListGroup), caption.data());
  if (ICustButton* b = GetICustButton(GetDlgItem(dlg, kAddButton))) {
    // In object mode the button stays pressed while picking is active; in layer mode it only opens
    // a dialog.
    b->SetType(layers ? CBT_PUSH : CBT_CHECK);
    ReleaseICustButton(b);
  }
}

void SkeletonAtmospheric::updateRemove(HWND dlg) {
  // A single-selection list box answers LB_ERR to this message, which counts as nothing selected.
  const LRESULT n = SendMessageW(GetDlgItem(dlg, kListBox), LB_GETSELCOUNT, 0, 0);
  EnableWindow(GetDlgItem(dlg, kRemoveButton), n != LB_ERR && n > 0 ? TRUE : FALSE);
}

void SkeletonAtmospheric::addToList(HWND dlg) {
  // Resizing the list and setting each name would each send a change notification; the flag holds
  // back refreshes over half-filled entries, and one refill follows at the end.
  listBusy = true;
  const TimeValue t = now();
  if (layerMode()) {
    std::vector<MSTR> listed;
    for (int i = 0; i < pblock->Count(excludeLayers); i++)
      if (const MCHAR* name = pblock->GetStr(excludeLayers, t, i)) listed.emplace_back(name);
    std::vector<MSTR> offered;
    if (auto* layers = dynamic_cast<ILayerManager*>(GetCOREInterface(LAYERMANAGER_INTERFACE)))
      for (int i = 0; i < layers->GetLayerCount(); i++) {
        const MSTR name = layers->GetLayer(i)->GetName();
        if (std::find(listed.begin(), listed.end(), name) == listed.end()) offered.push_back(name);
      }
    std::vector<MSTR> chosen;
    Interface* ip = GetCOREInterface();
    if (KUtils::showPickStringsDlg(ip ? ip->GetMAXHWnd() : nullptr, u"Select Kalo Toon include/exclude layers", offered,
                                   chosen) &&
        !chosen.empty()) {
      // The list grows once and the new slots are filled: with 3 layers listed and 2 chosen the
      // count becomes 5 and the names go to 3 and 4.
      const int first = pblock->Count(excludeLayers);
      pblock->SetCount(excludeLayers, first + int(chosen.size()));
      for (size_t k = 0; k < chosen.size(); k++) pblock->SetValue(excludeLayers, t, chosen[k].data(), first + int(k));
    }
    fillList(dlg);
    updateRemove(dlg);
  } else if (Interface* ip = GetCOREInterface()) {
    // Both fields must be set before SetPickMode, because entering the mode uses dlg to press the
    // Add button.
    thePickMode.toon = this;
    thePickMode.dlg = dlg;
    SetPickMode(static_cast<IObjParam*>(ip), &thePickMode);
  }
  // SetPickMode does not wait for a pick, so the flag is already down when a node is appended and
  // that notification refreshes the list.
  listBusy = false;
}

void SkeletonAtmospheric::removeSelected(HWND dlg) {
  listBusy = true;
  HWND list = GetDlgItem(dlg, kListBox);
  const LRESULT n = SendMessageW(list, LB_GETSELCOUNT, 0, 0);
  if (n > 0) {
    std::vector<int> selected(static_cast<size_t>(n));
    // The number actually copied bounds the loop; LB_ERR is negative and yields no entries.
    const LRESULT got = SendMessageW(list, LB_GETSELITEMS, WPARAM(n), reinterpret_cast<LPARAM>(selected.data()));
    std::vector<int> indices;
    for (LRESULT k = 0; k < got; k++) {
      const int item = selected[static_cast<size_t>(k)];
      if (item >= 0 && size_t(item) < listItems.size()) indices.push_back(listItems[size_t(item)]);
    }
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    const ParamID id = layerMode() ? ParamID(excludeLayers) : ParamID(excludeList);
    // Deletes from the highest index down, since each deletion shifts the later entries. For 1 and
    // 3 out of five, deleting 1 first would move the old entry 4 to index 3 and remove it by
    // mistake.
    for (auto it = indices.rbegin(); it != indices.rend(); ++it)
      if (*it < pblock->Count(id)) pblock->Delete(id, *it, 1);
  }
  // Refilled even after a single deletion, because the indices held in listItems no longer match
  // the parameter list.
  fillList(dlg);
  updateRemove(dlg);
  listBusy = false;
}

bool SkeletonAtmospheric::acceptsNode(INode* node) {
  if (!node || !pblock) return false;
  const TimeValue t = now();
  for (int i = 0; i < pblock->Count(excludeList); i++)
    if (pblock->GetINode(excludeList, t, i) == node) return false;
  // The node list makes the effect refer to its nodes, so a node that itself depends on this
  // effect would close a reference loop.
  return node->TestForLoop(FOREVER, this) == REF_SUCCEED;
}

void SkeletonAtmospheric::appendNode(INode* node) {
  // Checks again at the moment of adding, so a null, an already listed node or a loop is refused
  // whatever the caller tested.
  if (!acceptsNode(node)) return;
  pblock->Append(excludeList, 1, &node);
  if (IParamMap2* map = pblock->GetMap()) map->Invalidate(excludeList);
}

RefResult SkeletonAtmospheric::NotifyRefChanged(const Interval&, RefTargetHandle hTarget, PartID&, RefMessage message,
                                                BOOL) {
  // Changes coming from maps or listed nodes are passed over; only the effect's own parameter
  // block can alter the list's contents.
  if (message != REFMSG_CHANGE || hTarget != pblock || listBusy) return REF_SUCCEED;
  const ParamID id = pblock->LastNotifyParamID();
  if (id != excludeList && id != excludeListType && id != excludeLayers) return REF_SUCCEED;
  if (IParamMap2* map = pblock->GetMap())
    if (HWND dlg = map->GetHWnd()) {
      fillList(dlg);
      showCaption(dlg);
      updateRemove(dlg);
    }
  return REF_SUCCEED;
}

// SkeletonAtmosDlgProc: the commands of the list's controls; the parameter
// map handles every control bound to a parameter.
class ToonDlgProc final : public ParamMap2UserDlgProc {
 public:
  INT_PTR DlgProc(TimeValue, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM) override {
    // One procedure object serves every toon, so the effect is found anew from the map for each
    // message and never stored.
    SkeletonAtmospheric* toon = edited(map);
    if (!toon || !hWnd) return FALSE;
    if (msg == WM_INITDIALOG) {
      refresh(toon, hWnd);
      return TRUE;
    }
    if (msg == WM_DESTROY) {
      // Ends picking before the window disappears, but only when the pick belongs to this toon and
      // not to another one.
      if (thePickMode.toon == toon && GetCurPickMode() == &thePickMode)
        ClearPickMode(static_cast<IObjParam*>(GetCOREInterface()));
      return FALSE;
    }
    if (msg != WM_COMMAND) return FALSE;
    switch (LOWORD(wParam)) {
      case kAddButton: toon->addToList(hWnd); return TRUE;
      case kRemoveButton: toon->removeSelected(hWnd); return TRUE;
      case kTypeList: toon->showCaption(hWnd); return TRUE;
      case kListKindList:
        toon->fillList(hWnd);
        toon->showCaption(hWnd);
        toon->updateRemove(hWnd);
        return TRUE;
      // Runs for any notification the list box sends; recounting the selection is harmless when
      // nothing changed.
      case kListBox: toon->updateRemove(hWnd); return TRUE;
      default: return FALSE;
    }
  }
  // Re-bound to another effect: its list.
  void SetThing(ReferenceTarget* m) override {
    auto* toon = dynamic_cast<SkeletonAtmospheric*>(m);
    if (!toon || !toon->pblock) return;
    if (IParamMap2* map = toon->pblock->GetMap())
      if (HWND dlg = map->GetHWnd()) refresh(toon, dlg);
  }
  // Left empty because the object is a static in toonDlgProc; deleting it would destroy something
  // never allocated with new.
  void DeleteThis() override {}

 private:
  static SkeletonAtmospheric* edited(IParamMap2* map) {
    IParamBlock2* pb = map ? map->GetParamBlock() : nullptr;
    return pb ? dynamic_cast<SkeletonAtmospheric*>(pb->GetOwner()) : nullptr;
  }
  static void refresh(SkeletonAtmospheric* toon, HWND dlg) {
    toon->fillList(dlg);
    toon->showCaption(dlg);
    toon->updateRemove(dlg);
  }
};

ParamMap2UserDlgProc* toonDlgProc() {
  // A local static is built on the first call. The parameter descriptor in another source file
  // calls this during its own static construction, when a namespace-scope object here might not
  // exist yet.
  static ToonDlgProc proc;
  return &proc;
}

}  // namespace KaloToonFx
