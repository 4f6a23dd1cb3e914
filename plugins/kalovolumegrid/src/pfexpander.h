// Picking a particle system in a node parameter: the accessor turns the
// pick into the particle groups it stands for (a Particle Flow system's
// event groups; a grid's cache groups, each shown by a hidden node made
// once per group and grid) and lets the user choose among them.
#pragma once

#include <string>
#include <vector>

#include "max/params/iparamb2.h"
#include "max/ui/tabdialog.h"
#include "particleparties/interfaces.h"

class INode;

namespace KaloVolumeGridPlugin {

// The fluid simulator's class: its objects list their particle groups.
constexpr Class_ID kSimulatorGridClassId = ParticleParties::kTorvinClassId;
constexpr int kEventSingleListId = 1222, kEventMultipleListId = 1223;
constexpr int kMaxChosenEvents = 1000;

// "PG [group] of system [node]".
std::string particleGroupNodeName(const std::string& group, const std::string& system);

// The candidates dialog: in multiple-choice mode every entry starts
// selected.
class EventDlg : public ITabDialogProc {
 public:
  INT_PTR dialogProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  // 1 OK, 2 cancelled (or closed), -1 when it could not open.
  INT_PTR run(HWND owner);

  std::vector<INode*> candidates;
  bool multiple = false;
  int chosen[kMaxChosenEvents] = {};
  int chosenCount = 0;
};

class PFExpander : public PBAccessor {
 public:
  explicit PFExpander(bool offerPicked) : offerPicked(offerPicked) {}
  void Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue t) override;
  void TabChanged(tab_changes change, ReferenceMaker* owner, ParamID id, int tabIndex, int count) override;
  // `single` is the value being written to a single-node parameter (null
  // for a list, whose entry at `tabIndex` is the pick).
  void expandNode(INode* node, PB2Value* single, ReferenceMaker* owner, ParamID id, int tabIndex);

  // The picked node itself is offered too (for a grid).
  const bool offerPicked;
};

// The plug-in's two expanders.
PFExpander* pfExpander(bool offerPicked);

// The widest entry of the list box (tab-expanded with the stops, or
// measured plainly) plus two spaces and a vertical scroll bar; 0 for an
// empty list.
int listBoxTextWidth(HWND list, bool tabs, int tabCount, const int* tabStops);

}  // namespace KaloVolumeGridPlugin
