/*
 * Recognises the three Ornatrix class ids, evaluates the linear width curve and derives the fake
 * object's group numbers and root table from its FakeHair.
 */
#include "ornatrixhost/ornaobject.h"

#include "max/scene/mesh.h"

namespace Ornatrix {

bool isOrnaObjectClass(const Class_ID& id) {
  return id == kHairObjectClassId || id == kGuidesObjectClassId || id == kRootedHairObjectClassId;
}

float evalCurveDiagram(OrnaCurveDiagramData* curve, float position) {
  if (!curve) return 1.0f;
  curve->asked.push_back(position);
  // Root 1 and tip 0.5 give 0.75 at position 0.5; nothing clamps, so positions outside 0 to 1
  // extrapolate.
  return curve->root + (curve->tip - curve->root) * position;
}

Mesh* FakeOrnaObject::GetRenderMesh(TimeValue, INode*, View&, BOOL& needDelete) {
  needDelete = FALSE;
  return &empty;
}

int FakeOrnaObject::strandGroupOp(int strand) {
  if (!hair.hasGroups()) return 0;
  const RootRecord* r = hair.rootRecord(strand);
  return r ? int(r->group) + 1 : 0;
}

void FakeOrnaObject::takeRoots() {
  roots.clear();
  for (int i = 0; i < hair.strandCount(); i++) roots.push_back(*hair.rootRecord(i));
  rootMesh = hair.mesh;
}

}  // namespace Ornatrix
