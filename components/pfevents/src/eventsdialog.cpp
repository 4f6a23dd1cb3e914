/*
 * Keeps the event lists of a rollout in step with its particle lists. A group's systems and their
 * events are gathered afresh whenever they are needed; rebuild drops listed events that are no
 * longer among them, and the "Add" button offers those not yet listed. The pick dialog works on
 * names, so a choice is matched back to nodes by name. While a list is being changed the `busy`
 * flag is set, and a rebuild started in that time returns at once.
 */
#include "pfevents/eventsdialog.h"

#include <algorithm>

#include "krender/pickstrings.h"
#include "kutils/textencoding.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"
#include "max/scene/particleflow.h"
#include "pfevents/pfevents.h"
#include "win32/ui.h"

namespace KaloPFEvents {
namespace {

bool contains(const std::vector<INode*>& nodes, INode* n) {
  return std::find(nodes.begin(), nodes.end(), n) != nodes.end();
}

}  // namespace

// Converts in two calls, the first for the length and the second into a buffer one byte larger.
// Trailing NULs are cut afterwards, so the result is the same whether or not the count includes
// the terminator. A null node or a failed conversion gives an empty string.
std::string nodeNameUtf8(INode* node) {
  if (!node) return std::string();
  const char16_t* name = node->GetName();
  const int n = KUtils::utf16ToUtf8(name, nullptr, 0);
  std::string out(size_t(std::max(n, 0)) + 1, '\0');
  const int written = KUtils::utf16ToUtf8(name, out.data(), int(out.size()));
  out.resize(size_t(std::clamp(written, 0, int(out.size()))));
  while (!out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

INT_PTR KaloPFEventsDlgProcBase::DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM) {
  if (msg == WM_INITDIALOG) {
    rebuild(t, map, true);
    return FALSE;
  }
  if (msg != WM_COMMAND) return FALSE;
  const int control = LOWORD(wParam), code = HIWORD(wParam);
  // The selection in a list box decides whether its remove button is enabled, so the controls are
  // set again on its notification.
  for (const Group& g : groups)
    if (code == 1 && control == g.listBox) rebuild(t, map, true);
  for (int gi = 0; gi < int(groups.size()); gi++) {
    if (control != groups[size_t(gi)].addButton) continue;
    std::vector<MSTR> names, chosen;
    for (INode* e : offeredEvents(t, gi)) names.push_back(MSTR(e->GetName()));
    // Leaving the dialog without accepting ends here, before anything has been changed.
    if (!KUtils::showPickStringsDlg(hWnd, u"Pick particle flow events", names, chosen)) return FALSE;
    std::vector<std::string> picked;
    for (const MSTR& c : chosen) {
      std::string u(size_t(std::max(0, KUtils::utf16ToUtf8(c.data(), nullptr, 0))) + 1, '\0');
      u.resize(size_t(std::max(0, KUtils::utf16ToUtf8(c.data(), u.data(), int(u.size())))));
      while (!u.empty() && u.back() == '\0') u.pop_back();
      picked.push_back(u);
    }
    addChosen(t, gi, picked);
    if (map) map->Invalidate();
    // No pruning is needed, since the events just added came from the group's present systems.
    rebuild(t, map, false);
  }
  return FALSE;
}

// For particles A, A, null, B, where A has events e1 and e2 and B has e3, `out` becomes A, B, e1,
// e2, e3 and the result is 2, the index of the first event.
int KaloPFEventsDlgProcBase::gatherGroupEvents(TimeValue t, int group, std::vector<INode*>& out) {
  out.clear();
  if (!block || group < 0 || group >= int(groups.size())) return 0;
  const ParamID list = groups[size_t(group)].particles;
  for (int i = 0; i < block->Count(list); i++)
    if (INode* n = block->GetINode(list, t, i); n && !contains(out, n)) out.push_back(n);
  // Fixed before the events are appended, so the loop below does not run on into them.
  const int systems = int(out.size());
  for (int i = 0; i < systems; i++)
    for (INode* e : systemEvents(out[size_t(i)], t)) out.push_back(e);
  return systems;
}

// Needs a valid group index and a block that is not null; rebuild makes sure of both before it
// calls.
bool KaloPFEventsDlgProcBase::addEnabled(int group) {
  const Group& g = groups[size_t(group)];
  return block->GetInt(g.useAll, 0) == 0 && block->Count(g.particles) >= 1;
}

void KaloPFEventsDlgProcBase::rebuild(TimeValue t, IParamMap2* map, bool prune) {
  if (busy || !block) return;
  for (int gi = 0; gi < int(groups.size()); gi++) {
    const Group& g = groups[size_t(gi)];
    int nEvents = block->Count(g.events);
    if (prune && nEvents > 0) {
      busy = true;
      std::vector<INode*> gathered;
      gatherGroupEvents(t, gi, gathered);
      // Runs from the end so that a deletion does not shift the entries still to be visited. Empty
      // entries are kept.
      for (int i = nEvents - 1; i >= 0; i--) {
        INode* n = block->GetINode(g.events, t, i);
        if (n && !contains(gathered, n)) block->Delete(g.events, i, 1);
      }
      busy = false;
      nEvents = block->Count(g.events);
    }
    const bool useAll = block->GetInt(g.useAll, 0) != 0;
    HWND w = map ? map->GetHWnd() : nullptr;
    // Without a window the pruning above still counts; only the controls are skipped.
    if (!w) continue;
    EnableWindow(GetDlgItem(w, g.addButton), addEnabled(gi) ? TRUE : FALSE);
    EnableWindow(GetDlgItem(w, g.listBox), !useAll && nEvents >= 1 ? TRUE : FALSE);
    // LB_GETCURSEL gives LB_ERR, which is -1, when nothing is selected.
    const bool selected = SendMessage(GetDlgItem(w, g.listBox), LB_GETCURSEL, 0, 0) >= 0;
    EnableWindow(GetDlgItem(w, g.removeButton), !useAll && nEvents >= 1 && selected ? TRUE : FALSE);
  }
}

std::vector<INode*> KaloPFEventsDlgProcBase::offeredEvents(TimeValue t, int group) {
  std::vector<INode*> all, out;
  const int systems = gatherGroupEvents(t, group, all);
  const ParamID list = groups[size_t(group)].events;
  for (size_t i = size_t(systems); i < all.size(); i++) {
    bool listed = false;
    for (int k = 0; k < block->Count(list) && !listed; k++) listed = block->GetINode(list, t, k) == all[i];
    if (!listed) out.push_back(all[i]);
  }
  return out;
}

void KaloPFEventsDlgProcBase::addChosen(TimeValue t, int group, const std::vector<std::string>& chosen) {
  // Taken before the first append, as the offer depends on what the list already holds. Offered
  // events that share a chosen name are all added.
  const std::vector<INode*> offered = offeredEvents(t, group);
  busy = true;
  const ParamID list = groups[size_t(group)].events;
  for (INode* e : offered)
    if (std::find(chosen.begin(), chosen.end(), nodeNameUtf8(e)) != chosen.end()) {
      const int at = block->Append(list, 1);
      block->SetValue(list, 0, e, at);
    }
  busy = false;
}

}  // namespace KaloPFEvents
