/*
 * Replaces a node picked in a parameter with the particle groups behind it, as chosen by the user.
 * Set takes a write to a single-node parameter and TabChanged an append to a list; both end in
 * expandNode, which gathers the candidate nodes and runs EventDlg over them. The dialog hands back
 * row indices into the same candidates vector. The choice then goes into the value being written,
 * or into the list as new entries while the pick is removed. Without candidates, or in the host's
 * quiet mode, the pick stays as it is.
 */
#include "pfexpander.h"

#include <algorithm>

#include "basecomponent/basecomponent.h"
#include "component.h"
#include "dialogtemplate.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"
#include "max/scene/particleflow.h"
#include "particleparties/interfaces.h"
#include "volumegridobject.h"
#include "win32/dlgtemplate.h"
#include "win32/gdi.h"
#include "win32/module.h"

namespace KaloVolumeGridPlugin {

namespace {

// These two user properties tie a hidden group node to its group name and to the handle of the
// picked node. Nodes already in a scene are found again only by these strings, so changing either
// would leave them unmatched and new ones would be made.
constexpr MCHAR kGroupName[] = u"trxgroupname";
constexpr MCHAR kSystemId[] = u"trx_system_id";
constexpr DWORD kMultipleSelection = 0x0008;  // LBS_MULTIPLESEL
constexpr DWORD kNotify = 0x0001;             // LBS_NOTIFY

// The host's Particle Flow object access, bound by name from its module.
Object* particleFlowObject(Object* obj) {
  using Accessor = Object* (*)(Object*);
  // GetModuleHandleW only finds a module that is already loaded, so without Particle Flow in the
  // process every caller simply gets null.
  HMODULE m = obj ? GetModuleHandleW(u"ParticleFlow.dll") : nullptr;
  auto get = m ? reinterpret_cast<Accessor>(GetProcAddress(m, kGetPFObjectExport)) : nullptr;
  return get ? get(obj) : nullptr;
}

// The node itself must not be null; its object reference may be.
bool isParticleFlowSystem(INode* node) {
  Object* pf = particleFlowObject(node->GetObjectRef());
  return pf && pf->GetInterface(PFSYSTEM_INTERFACE);
}

INode* systemOfGroup(INode* node) {
  Object* pf = particleFlowObject(node->GetObjectRef());
  auto* g = pf ? dynamic_cast<IParticleGroup*>(pf->GetInterface(PARTICLEGROUP_INTERFACE)) : nullptr;
  return g ? g->GetParticleSystem() : nullptr;
}

// A snapshot in collection order without the root node, empty when there is no core interface.
std::vector<INode*> sceneNodes() {
  Tab<INode*> all;
  if (Interface* ip = GetCOREInterface()) KaloComponents::collectNodes(ip->GetRootNode(), all, nullptr);
  std::vector<INode*> out;
  for (int i = 0; i < all.Count(); i++)
    if (all[i] && !all[i]->IsRootNode()) out.push_back(all[i]);
  return out;
}

bool contains(const std::vector<INode*>& v, INode* n) { return std::find(v.begin(), v.end(), n) != v.end(); }

bool listHolds(IParamBlock2* pb, ParamID id, INode* n) {
  for (int i = 0; i < pb->Count(id); i++)
    if (pb->GetINode(id, 0, i) == n) return true;
  return false;
}

std::string utf8(const MCHAR* s) { return s ? MSTR(s).ToUTF8() : std::string(); }

}  // namespace

// Group "smoke" of node "Grid01" gives "PG [smoke] of system [Grid01]". The name is only for
// display, as expandNode never searches by it.
std::string particleGroupNodeName(const std::string& group, const std::string& system) {
  return "PG [" + group + "] of system [" + system + "]";
}

// The dialog.

namespace {

const DLGTEMPLATE* eventTemplate() {
  static const DLGTEMPLATE* tmpl = [] {
    win32::DialogTemplate t = KaloVolumeGridPlugin::modalDialogTemplate(u"Particle Groups", 220, 200);
    auto item = [&](DWORD id, const char16_t* cls, const char16_t* title, DWORD style, short x, short y, short cx,
                    short cy) { KaloVolumeGridPlugin::addDialogItem(t, id, cls, title, style, x, y, cx, cy); };
    // Both lists fill the same rectangle, and WM_INITDIALOG shows one and hides the other. Neither
    // has LBS_SORT, so row i stays candidates[i]; a sorted list would make the returned indices
    // point at the wrong nodes.
    item(kEventSingleListId, u"ListBox", u"", kNotify | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP, 7, 7, 206, 160);
    item(kEventMultipleListId, u"ListBox", u"", kNotify | kMultipleSelection | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP, 7,
         7, 206, 160);
    item(IDOK, u"Button", u"OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 106, 176, 50, 14);
    item(IDCANCEL, u"Button", u"Cancel", BS_PUSHBUTTON | WS_TABSTOP, 163, 176, 50, 14);
    return win32::NewDialogTemplate(win32::BuildDialogTemplate(t));
  }();
  return tmpl;
}

int textWidth(HDC dc, const std::u16string& s) {
  SIZE size{};
  GetTextExtentPoint32W(dc, s.c_str(), static_cast<int>(s.size()), &size);
  return size.cx;
}

}  // namespace

int listBoxTextWidth(HWND list, bool tabs, int tabCount, const int* tabStops) {
  const LRESULT n = SendMessageW(list, LB_GETCOUNT, 0, 0);
  if (n <= 0 || n == LB_ERR) return 0;
  HDC dc = GetDC(list);
  HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageW(list, WM_GETFONT, 0, 0));
  // The text must be measured in the list's own font, since a fresh DC carries the system font.
  // The old font is put back before the DC is released.
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  const int space = textWidth(dc, u" ");
  int widest = 0;
  for (LRESULT i = 0; i < n; i++) {
    const LRESULT len = SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
    if (len < 0) continue;
    // LB_GETTEXT also writes a terminating zero, hence the extra character, which the resize below
    // drops again.
    std::u16string s(static_cast<size_t>(len) + 1, u'\0');
    SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(s.data()));
    s.resize(static_cast<size_t>(len));
    int width = 0;
    if (tabs) {
      // Each tab moves to the next stop (the last stop's spacing repeats),
      // stops given in the list's average-character quarters.
      const int quarter = std::max(1, textWidth(dc, u"x") / 4);
      size_t start = 0;
      int tab = 0;
      for (;;) {
        const size_t end = s.find(u'\t', start);
        width += textWidth(dc, s.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start));
        if (end == std::u16string::npos) break;
        const int spacing = (tabCount > 0 && tabStops ? tabStops[std::min(tab, tabCount - 1)] : 32) * quarter;
        // Moves to the next multiple of the spacing strictly beyond the text: with a stop of 24
        // and a quarter of 2 the spacing is 48, so a width of 50 becomes (50 / 48 + 1) * 48 = 96,
        // and exactly 48 also becomes 96. A spacing of zero or less leaves the width alone.
        width = spacing > 0 ? (width / spacing + 1) * spacing : width;
        tab++;
        start = end + 1;
      }
    } else {
      width = textWidth(dc, s);
    }
    widest = std::max(widest, width);
  }
  if (old) SelectObject(dc, old);
  ReleaseDC(list, dc);
  return widest + 2 * space + GetSystemMetrics(SM_CXVSCROLL);
}

// Fills the visible list and, on OK, copies the selected rows into chosen before the dialog ends,
// because the list boxes are gone afterwards.
INT_PTR EventDlg::dialogProc(UINT msg, WPARAM wParam, LPARAM) {
  HWND dlg = GetHWnd();
  HWND single = GetDlgItem(dlg, kEventSingleListId), many = GetDlgItem(dlg, kEventMultipleListId);
  HWND list = multiple ? many : single;
  switch (msg) {
    case WM_INITDIALOG: {
      ShowWindow(list, SW_SHOW);
      ShowWindow(multiple ? single : many, SW_HIDE);
      // A null candidate or name must still take a row, or later rows would no longer match their
      // index.
      for (INode* n : candidates) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(n ? n->GetName() : u""));
      // An index of -1 applies the selection to every row.
      if (multiple) SendMessageW(list, LB_SETSEL, TRUE, -1);
      const int stops[1] = {24};
      SendMessageW(list, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(listBoxTextWidth(list, true, 1, stops)), 0);
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        if (multiple) {
          // LB_ERR is negative and counts as nothing chosen. The limit passed is the size of the
          // chosen array.
          const LRESULT n = SendMessageW(list, LB_GETSELITEMS, kMaxChosenEvents, reinterpret_cast<LPARAM>(chosen));
          chosenCount = n > 0 ? static_cast<int>(n) : 0;
        } else {
          // Without a selection this is LB_ERR (-1), stored with a count of 1 all the same;
          // expandNode's range check then drops it.
          const LRESULT sel = SendMessageW(list, LB_GETCURSEL, 0, 0);
          chosen[0] = static_cast<int>(sel);
          chosenCount = 1;
        }
        EndDialog(1);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(2);
        return TRUE;
      }
      break;
    case WM_CLOSE: EndDialog(2); return TRUE;
    default: break;
  }
  return FALSE;
}

// The count is cleared first so that a dialog that never opens leaves no earlier choice behind.
INT_PTR EventDlg::run(HWND owner) {
  chosenCount = 0;
  ITabDialogManager* m = GetTabDialogManager();
  return m ? m->DoModalDialog(owner, nullptr, eventTemplate(), this) : -1;
}

// The accessor.

void PFExpander::Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue) {
  // A list's elements are set one by one too: only its appends expand.
  IParamBlock2* pb = nullptr;
  if (!KaloComponents::findBlockWithParam(id, owner, pb) || !pb) return;
  if (is_tab(pb->GetParameterType(id))) return;
  // A cleared parameter arrives here as a null node, which expandNode ignores.
  expandNode(dynamic_cast<INode*>(v.r), &v, owner, id, tabIndex);
}

// Appending three entries at index 5 visits 7, 6 and 5. Entries that expandNode adds land behind
// all of these, so the indices still to be visited keep their meaning.
void PFExpander::TabChanged(tab_changes change, ReferenceMaker* owner, ParamID id, int tabIndex, int count) {
  if (change != tab_append) return;
  IParamBlock2* pb = nullptr;
  if (!KaloComponents::findBlockWithParam(id, owner, pb) || !pb) return;
  // From the last appended entry back: a deleted pick moves none before it.
  for (int i = tabIndex + count - 1; i >= tabIndex; i--)
    if (i < pb->Count(id)) expandNode(pb->GetINode(id, 0, i), nullptr, owner, id, i);
}

// The block is looked up again here from the owner and the id, so both callers need to pass only
// what the accessor received.
void PFExpander::expandNode(INode* node, PB2Value* single, ReferenceMaker* owner, ParamID id, int tabIndex) {
  Interface* ip = GetCOREInterface();
  if (!ip || ip->GetQuietMode() || !node || isParticleGroupNode(node)) return;
  IParamBlock2* pb = nullptr;
  if (!KaloComponents::findBlockWithParam(id, owner, pb) || !pb) return;
  const bool list = single == nullptr;
  const std::vector<INode*> scene = sceneNodes();
  std::vector<INode*> candidates;

  // Offers the groups whose system is the picked node. For a list, groups it already holds are
  // left out.
  if (isParticleFlowSystem(node)) {
    for (INode* n : scene)
      if (n != node && systemOfGroup(n) == node && !(list && listHolds(pb, id, n)) && !contains(candidates, n))
        candidates.push_back(n);
  }

  Object* base = node->FindBaseObject();
  auto* fd = base ? static_cast<ITorvinFD*>(base->GetInterface(kTorvinFDInterfaceId)) : nullptr;
  if (base && (base->ClassID() == kSimulatorGridClassId || fd)) {
    // The simulator's own groups first, then those of the grid's cache
    // frame at the scene's time, each name once. The simulator is another
    // party's: no more names are taken than the dialog can choose.
    std::vector<std::string> names;
    auto add = [&names](const std::string& name) {
      if (static_cast<int>(names.size()) < kMaxChosenEvents &&
          std::find(names.begin(), names.end(), name) == names.end())
        names.push_back(name);
    };
    if (base->ClassID() == kSimulatorGridClassId)
      if (auto* sim = static_cast<ParticleParties::TorvinSimulator*>(
              base->GetInterface(ULONG(ParticleParties::kTorvinSimulatorInterface))))
        for (int g = 0, n = sim->NumGroups(); g < n && static_cast<int>(names.size()) < kMaxChosenEvents; g++)
          add(sim->GroupName(g));
    if (fd)
      if (RendComponentMax* c = fd->componentOfNode(node))
        for (const std::string& name : c->particleGroupNames(ip->GetTime())) add(name);
    // The handle tells instances apart: two nodes sharing one base object each get their own group
    // nodes. A match needs the same base object, group name and handle, so renaming a group node
    // does not lose it.
    const int handle = static_cast<int>(node->GetHandle());
    for (const std::string& name : names) {
      INode* found = nullptr;
      for (INode* n : scene) {
        MSTR group;
        int system = 0;
        if (n->GetObjectRef() == base && n->GetUserPropString(MSTR(kGroupName), group) && group.ToUTF8() == name &&
            n->GetUserPropInt(MSTR(kSystemId), system) && system == handle) {
          found = n;
          break;
        }
      }
      if (!found) {
        // The new node shares the picked node's base object. If it cannot be made, only this group
        // is missing from the choice.
        found = ip->CreateObjectNode(base);
        if (!found) continue;
        found->SetName(MSTR::FromUTF8(particleGroupNodeName(name, utf8(node->GetName()))).data());
        found->Hide(TRUE);
        // Both properties must be written, or the next pick of this grid would not find the node
        // and would make another.
        found->SetUserPropString(MSTR(kGroupName), MSTR::FromUTF8(name));
        found->SetUserPropInt(MSTR(kSystemId), handle);
      }
      if (!contains(candidates, found)) candidates.push_back(found);
    }
    // Added last, so the grid itself is the bottom row; in a list's dialog it starts selected like
    // the rest, and leaving it so keeps the pick.
    if (fd && offerPicked) candidates.push_back(node);
  }

  if (candidates.empty()) return;
  EventDlg dlg;
  dlg.candidates = candidates;
  dlg.multiple = list;
  // Modal, so the candidates and the value behind single stay valid until the answer is in.
  const INT_PTR answer = dlg.run(ip->GetMAXHWnd());
  if (answer == 1) {
    std::vector<INode*> chosen;
    for (int i = 0; i < dlg.chosenCount; i++)
      if (dlg.chosen[i] >= 0 && dlg.chosen[i] < static_cast<int>(candidates.size()))
        chosen.push_back(candidates[static_cast<size_t>(dlg.chosen[i])]);
    if (list) {
      for (INode* n : chosen)
        if (n != node && !listHolds(pb, id, n)) {
          // Appending goes to the end, so tabIndex still addresses the pick for the removal below.
          // The SetValue does not open the dialog again, since Set returns at once for list
          // parameters.
          const int at = pb->Append(id, 1);
          pb->SetValue(id, 0, n, at);
        }
      // The pick gives way to its groups unless it was chosen too, and an OK with nothing selected
      // also removes it. The entry is compared first so that no other node is deleted.
      if (!contains(chosen, node) && tabIndex < pb->Count(id) && pb->GetINode(id, 0, tabIndex) == node)
        pb->Delete(id, tabIndex, 1);
    } else if (!chosen.empty() && chosen.front() != node) {
      // Changes the caller's value in place, so the parameter receives the group instead of the
      // pick.
      single->r = chosen.front();
    }
    // OK without a selection in single-choice mode leaves the pick.
  } else {
    // Any answer but 1, which includes a dialog that could not open, takes the pick back: the list
    // entry is deleted or the single value becomes null.
    if (list) {
      if (tabIndex < pb->Count(id) && pb->GetINode(id, 0, tabIndex) == node) pb->Delete(id, tabIndex, 1);
    } else {
      single->r = nullptr;
    }
  }
}

// Both live as function statics, so each call with the same flag returns the same pointer and
// callers must not delete it.
PFExpander* pfExpander(bool offerPicked) {
  static PFExpander plain(false), offering(true);
  return offerPicked ? &offering : &plain;
}

}  // namespace KaloVolumeGridPlugin
