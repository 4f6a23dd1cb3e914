// What the fog's node rollout does with its gizmo and light lists, apart
// from the windows that show them: the lists' items, the state of the
// per-gizmo fade-out controls for a selection and the edits they make,
// removing selected entries, the node pickers' tests, and whether the
// fog_height control applies.
#pragma once

#include <vector>

#include "max/core/strings.h"

class INode;

namespace KaloFog {

class KaloEnvironmentFog;

// A gizmo list item: the node's name and its index in `gizmos`.
struct GizmoListItem {
  MSTR name;
  int tableIndex = -1;
};
std::vector<GizmoListItem> gizmoListItems(KaloEnvironmentFog& fog);
// The non-null entries of `lights`, in table order.
std::vector<INode*> lightListItems(KaloEnvironmentFog& fog);

// The fog_height control and its label apply while the fog has no gizmo
// (the height bounds only the default fog region).
bool fogHeightEnabled(KaloEnvironmentFog& fog);

// Whether gizmo d has its own fade-out, and its radius (the remembered one
// when it has not; 0 for a gizmo without an entry).
struct GizmoFadeout {
  bool own = false;
  float radius = 0.0f;
};
GizmoFadeout decodeFadeout(KaloEnvironmentFog& fog, int d);

// The fade-out controls for the selected gizmos (table indices).
struct FadeoutControls {
  int check = 0;  // 0 unchecked, 1 checked, 2 the third state
  bool checkEnabled = false;
  bool radiusEnabled = false;  // edit field and spinner
  bool radiusShown = false;    // false: the spinner is indeterminate
  float radius = 0.0f;
};
FadeoutControls fadeoutControls(KaloEnvironmentFog& fog, const std::vector<int>& selected);

// The spinner's value for the one selected gizmo d: its own fade-out, on.
void setGizmoFadeout(KaloEnvironmentFog& fog, int d, float radius);
// A click of the check box bringing it to `state` for the selected gizmos:
// on keeps each one's radius as its own, off keeps it as the remembered
// one. The third state is no state a click leaves: it counts as off.
// Answers the state the box shows.
int toggleFadeouts(KaloEnvironmentFog& fog, const std::vector<int>& selected, int state);

// Removes the selected gizmos (table indices, any order) from `gizmos` and
// both fade-out tables, where each holds them; the later gizmos keep their
// own fade-out values.
void removeGizmos(KaloEnvironmentFog& fog, std::vector<int> selected);
// Removes the selected lights (list positions, which are table indices).
void removeLights(KaloEnvironmentFog& fog, std::vector<int> selected);

// The pickers: a node is refused when a reference from the fog to it would
// close a loop; gizmos then by the fog's gizmo acceptance, lights when the
// node is no light or already listed. A pick that passes is added.
bool acceptsGizmoPick(KaloEnvironmentFog& fog, INode* node);
bool acceptsLightPick(KaloEnvironmentFog& fog, INode* node);
bool pickGizmo(KaloEnvironmentFog& fog, INode* node);
bool pickLight(KaloEnvironmentFog& fog, INode* node);

}  // namespace KaloFog
