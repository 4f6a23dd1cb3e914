/*
 * Reads and edits the tables in the fog's node parameter block for the rollout. A gizmo's index
 * ties its entry in gizmos to its entries in the two fade-out tables, which may be shorter, so a
 * removal has to visit all three. One float per gizmo holds both the switch and the radius: r when
 * the fade-out is on, -r - 1 when it is off. decodeFadeout undoes that packing for the control
 * state and for toggleFadeouts, and the pick functions run their accept test before they add
 * anything.
 */
#include "foglists.h"

#include <algorithm>

#include "environmentfog.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"

namespace KaloFog {

std::vector<GizmoListItem> gizmoListItems(KaloEnvironmentFog& fog) {
  std::vector<GizmoListItem> items;
  IParamBlock2* pb = fog.nodeBlock;
  for (int i = 0; pb && i < pb->Count(gizmos); i++)
    if (INode* n = pb->GetINode(gizmos, 0, i)) items.push_back({MSTR(n->GetName()), i});
  // Null table entries are skipped, so an item's row can differ from its tableIndex; edits need
  // the latter.
  return items;
}

std::vector<INode*> lightListItems(KaloEnvironmentFog& fog) {
  std::vector<INode*> items;
  IParamBlock2* pb = fog.nodeBlock;
  for (int i = 0; pb && i < pb->Count(lights); i++)
    if (INode* n = pb->GetINode(lights, 0, i)) items.push_back(n);
  return items;
}

// Counts table slots, so a null entry still counts as a gizmo here although gizmoListItems leaves
// it out.
bool fogHeightEnabled(KaloEnvironmentFog& fog) { return !fog.nodeBlock || fog.nodeBlock->Count(gizmos) == 0; }

GizmoFadeout decodeFadeout(KaloEnvironmentFog& fog, int d) {
  GizmoFadeout f;
  if (d < 0 || !fog.nodeBlock || d >= fog.nodeBlock->Count(per_gizmo_fadeout)) return f;
  const float x = fog.nodeBlock->GetFloat(per_gizmo_fadeout, 0, d);
  f.own = x >= 0.0f;
  // A stored -3.5 is off with 2.5 remembered, and -1 is off with 0; the clamp turns values between
  // -1 and 0 into 0.
  f.radius = f.own ? x : std::max(0.0f, -x - 1.0f);
  return f;
}

FadeoutControls fadeoutControls(KaloEnvironmentFog& fog, const std::vector<int>& selected) {
  FadeoutControls c;
  c.checkEnabled = !selected.empty();
  // Several gizmos may disagree, so the box takes the third state and the radius stays hidden and
  // disabled.
  if (selected.size() > 1) {
    c.check = 2;
    return c;
  }
  if (selected.empty()) return c;
  const GizmoFadeout f = decodeFadeout(fog, selected[0]);
  c.radiusShown = true;
  c.radius = f.radius;
  c.check = f.own ? 1 : 0;
  c.radiusEnabled = f.own;
  return c;
}

namespace {
void growFadeouts(IParamBlock2* pb, int d) {
  // Only ever lengthens the table: shrinking it would drop the values of later gizmos.
  if (pb->Count(per_gizmo_fadeout) < d + 1) pb->Resize(per_gizmo_fadeout, d + 1);
}
}  // namespace

void setGizmoFadeout(KaloEnvironmentFog& fog, int d, float radius) {
  if (d < 0 || !fog.nodeBlock) return;
  growFadeouts(fog.nodeBlock, d);
  fog.nodeBlock->SetValue(per_gizmo_fadeout, 0, std::max(0.0f, radius), d);
}

int toggleFadeouts(KaloEnvironmentFog& fog, const std::vector<int>& selected, int state) {
  const int c = state == 1 ? 1 : 0;
  if (!fog.nodeBlock) return c;
  for (int d : selected) {
    if (d < 0) continue;
    // Read before the table grows, so a gizmo without an entry gives radius 0 and, switched off,
    // stores -1.
    const float r = decodeFadeout(fog, d).radius;
    growFadeouts(fog.nodeBlock, d);
    fog.nodeBlock->SetValue(per_gizmo_fadeout, 0, c ? r : -r - 1.0f, d);
  }
  return c;
}

void removeGizmos(KaloEnvironmentFog& fog, std::vector<int> selected) {
  IParamBlock2* pb = fog.nodeBlock;
  if (!pb) return;
  // From the highest index down, so that the lower ones stay where they are.
  std::sort(selected.begin(), selected.end());
  // A repeated index would delete a second entry, the one that moved into the freed place: {3, 1,
  // 3} must remove 3 and 1 once each.
  selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
  for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
    const int d = *it;
    if (d < 0 || d >= pb->Count(gizmos)) continue;
    pb->Delete(gizmos, d, 1);
    if (d < pb->Count(per_gizmo_fadeout)) pb->Delete(per_gizmo_fadeout, d, 1);
    if (d < pb->Count(per_gizmo_fadeout_enable)) pb->Delete(per_gizmo_fadeout_enable, d, 1);
  }
}

void removeLights(KaloEnvironmentFog& fog, std::vector<int> selected) {
  IParamBlock2* pb = fog.nodeBlock;
  if (!pb) return;
  std::sort(selected.begin(), selected.end());
  selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
  for (auto it = selected.rbegin(); it != selected.rend(); ++it)
    if (*it >= 0 && *it < pb->Count(lights)) pb->Delete(lights, *it, 1);
}

namespace {
bool closesLoop(KaloEnvironmentFog& fog, INode* node) { return node->TestForLoop(FOREVER, &fog) != REF_SUCCEED; }

bool isLight(INode* node) {
  // The node may carry modifiers, so the class test is made on the base object beneath them; a
  // node without an object is no light.
  Object* obj = node->GetObjectRef();
  obj = obj ? obj->FindBaseObject() : nullptr;
  return obj && obj->SuperClassID() == LIGHT_CLASS_ID;
}
}  // namespace

bool acceptsGizmoPick(KaloEnvironmentFog& fog, INode* node) {
  return node && !closesLoop(fog, node) && fog.OKGizmo(node);
}

bool acceptsLightPick(KaloEnvironmentFog& fog, INode* node) {
  // The block is tested here, which lets pickLight append without a test of its own.
  if (!node || !fog.nodeBlock || closesLoop(fog, node) || !isLight(node)) return false;
  for (int i = 0; i < fog.nodeBlock->Count(lights); i++)
    if (fog.nodeBlock->GetINode(lights, 0, i) == node) return false;
  return true;
}

bool pickGizmo(KaloEnvironmentFog& fog, INode* node) {
  if (!acceptsGizmoPick(fog, node)) return false;
  fog.AppendGizmo(node);
  return true;
}

bool pickLight(KaloEnvironmentFog& fog, INode* node) {
  if (!acceptsLightPick(fog, node)) return false;
  fog.nodeBlock->Append(lights, 1, &node);
  return true;
}

}  // namespace KaloFog
