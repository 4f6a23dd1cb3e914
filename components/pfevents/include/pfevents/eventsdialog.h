// The Particle Flow events of a particle system and the dialog procedure
// of an events rollout (one or more groups of a particle list, its event
// list and its use-all flag), which the metaball and the particle
// instancer both compile in, each bound to its own parameters.
#pragma once

#include <string>
#include <vector>

#include "max/params/iparamm2.h"
#include "pfevents/pfevents.h"

class INode;

namespace KaloPFEvents {

// The host's UTF-16 name in UTF-8.
std::string nodeNameUtf8(INode* node);

// The dialog procedure of an event rollout over its groups (a particle
// list with its event list and use-all flag).
class KaloPFEventsDlgProcBase : public ParamMap2UserDlgProc {
 public:
  struct Group {
    ParamID particles, events, useAll;
    int listBox, addButton, removeButton;
  };
  KaloPFEventsDlgProcBase(IParamBlock2* block, std::vector<Group> groups) : block(block), groups(std::move(groups)) {}

  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  void DeleteThis() override { delete this; }

  // The group's systems (each once) followed by their events; the
  // systems' count comes out.
  int gatherGroupEvents(TimeValue t, int group, std::vector<INode*>& out);
  // Prunes event lists of events whose system left the particle list
  // (when asked) and sets the enabled state of the group's controls.
  void rebuild(TimeValue t, IParamMap2* map, bool prune);
  // Whether the group's "Add" button is enabled: its use-all flag is off
  // and its particle list is not empty.
  bool addEnabled(int group);
  // The events of the group offered by "Add" (gathered, less those
  // already listed).
  std::vector<INode*> offeredEvents(TimeValue t, int group);
  // Appends each offered event whose name is among `chosen`.
  void addChosen(TimeValue t, int group, const std::vector<std::string>& chosen);

  IParamBlock2* block;
  std::vector<Group> groups;
  bool busy = false;
};

}  // namespace KaloPFEvents
