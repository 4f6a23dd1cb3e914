/*
 * Reads and edits a node table through the parameter block's own calls and keeps no state here. A
 * null block counts as an empty table, and listsGizmo's loop relies on that count.
 */
#include "atmosscaffold/gizmolist.h"

#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"

namespace KaloAtmos {

float gizmoSize(Object* obj, const MCHAR* name, TimeValue t) {
  IParamBlock2* pb = obj ? obj->GetParamBlock(0) : nullptr;
  ParamBlockDesc2* d = pb ? pb->GetDesc() : nullptr;
  if (!d) return 0.0f;
  // Matches by internal name, so the caller needs no parameter id.
  for (const ParamDef& p : d->paramdefs)
    if (p.int_name == MSTR(name)) return pb->GetFloat(p.ID, t);
  return 0.0f;
}

int gizmoCount(IParamBlock2* pb, ParamID table) { return pb ? pb->Count(table) : 0; }

INode* gizmoAt(IParamBlock2* pb, ParamID table, int i) {
  return pb ? pb->GetINode(table, GetCOREInterface()->GetTime(), i) : nullptr;
}

void deleteGizmo(IParamBlock2* pb, ParamID table, int i) {
  if (pb && i >= 0 && i < gizmoCount(pb, table)) pb->Delete(table, i, 1);
}

void insertGizmo(IParamBlock2* pb, ParamID table, int i, INode* node) {
  // An index equal to the count is allowed and appends; deleteGizmo stops one short of it.
  if (!pb || i < 0 || i > gizmoCount(pb, table)) return;
  // The slot has to exist before SetValue can fill it.
  pb->Insert(table, i, 1);
  pb->SetValue(table, 0, node, i);
}

bool listsGizmo(IParamBlock2* pb, ParamID table, INode* node) {
  for (int i = 0; i < gizmoCount(pb, table); i++)
    if (pb->GetINode(table, 0, i) == node) return true;
  return false;
}

}  // namespace KaloAtmos
