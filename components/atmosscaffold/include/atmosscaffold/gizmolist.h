// The gizmo nodes an atmospheric keeps in a node table of one of its
// parameter blocks, and the sizes the host's gizmo objects carry.
#pragma once

#include "max/params/iparamb2.h"

class INode;
class Object;

namespace KaloAtmos {

// The size a host gizmo object keeps under `name` in its first parameter
// block (0 when it has none).
float gizmoSize(Object* obj, const MCHAR* name, TimeValue t);

// Table operations that leave the table untouched for a missing block or an
// index out of range.
int gizmoCount(IParamBlock2* pb, ParamID table);
INode* gizmoAt(IParamBlock2* pb, ParamID table, int i);
void deleteGizmo(IParamBlock2* pb, ParamID table, int i);
void insertGizmo(IParamBlock2* pb, ParamID table, int i, INode* node);
// Whether node already stands in the table.
bool listsGizmo(IParamBlock2* pb, ParamID table, INode* node);

}  // namespace KaloAtmos
