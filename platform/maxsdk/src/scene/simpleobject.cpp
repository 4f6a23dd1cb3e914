/*
 * Caches a mesh built from an object's parameters and rebuilds it only when asked for a time
 * outside ivalid. Evaluation, validity, bounds, rendering and conversion to a mesh object go
 * through UpdateMesh, which calls the subclass's BuildMesh when needed. A change message or a new
 * reference 0 empties ivalid, so the next request builds again.
 */
#include "max/scene/simpleobject.h"

#include "max/params/iparamb2.h"
#include "max/scene/triobject.h"

// An empty interval contains no time, so the first request builds the mesh.
SimpleObject::SimpleObject() { ivalid.SetEmpty(); }
SimpleObject::~SimpleObject() = default;

void SimpleObject::UpdateMesh(TimeValue t) {
  if (ivalid.InInterval(t)) return;
  BuildMesh(t);
  // A BuildMesh that sets no validity holds for the instant it was built for.
  if (!ivalid.InInterval(t)) ivalid.SetInstant(t);
}

ObjectState SimpleObject::Eval(TimeValue t) {
  UpdateMesh(t);
  return ObjectState(this);
}

Interval SimpleObject::ObjectValidity(TimeValue t) {
  UpdateMesh(t);
  return ivalid;
}

int SimpleObject::CanConvertToType(Class_ID obtype) {
  return obtype == triObjectClassID || obtype == defObjectClassID || obtype == ClassID() ? 1 : 0;
}

// Returns either this object or a new one, so a caller must compare pointers before deleting the
// result. The new object gets its own copy of the mesh.
Object* SimpleObject::ConvertToType(TimeValue t, Class_ID obtype) {
  if (obtype == defObjectClassID || obtype == ClassID()) return this;
  if (obtype != triObjectClassID) return nullptr;
  UpdateMesh(t);
  TriObject* tri = CreateNewTriObject();
  tri->GetMesh() = mesh;
  // Each channel takes the mesh's validity, so the converted object expires when the parameters it
  // came from change.
  for (int c = 0; c < NUM_OBJ_CHANNELS; ++c) tri->SetChannelValidity(c, ivalid);
  return tri;
}

Mesh* SimpleObject::GetRenderMesh(TimeValue t, INode*, View&, BOOL& needDelete) {
  UpdateMesh(t);
  needDelete = FALSE;
  return &mesh;
}

void SimpleObject::GetLocalBoundBox(TimeValue t, INode*, ViewExp*, Box3& box) {
  UpdateMesh(t);
  box = mesh.getBoundingBox();
}

void SimpleObject::GetDeformBBox(TimeValue t, Box3& box, Matrix3* tm, BOOL) {
  UpdateMesh(t);
  box = mesh.getBoundingBox(tm);
}

RefResult SimpleObject::NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage message, BOOL) {
  if (message == REFMSG_CHANGE) {
    ivalid.SetEmpty();
    InvalidateUI();
  }
  return REF_SUCCEED;
}

RefTargetHandle SimpleObject2::GetReference(int i) { return i == 0 ? pblock2 : nullptr; }

void SimpleObject2::SetReference(int i, RefTargetHandle rtarg) {
  if (i != 0) return;
  // Anything that is not a parameter block is stored as null.
  pblock2 = dynamic_cast<IParamBlock2*>(rtarg);
  ivalid.SetEmpty();
}

Animatable* SimpleObject2::SubAnim(int i) { return i == 0 ? pblock2 : nullptr; }

MSTR SimpleObject2::SubAnimName(int i) { return i == 0 ? MSTR(u"Parameters") : MSTR(); }

IParamBlock2* SimpleObject2::GetParamBlock(int i) { return i == 0 ? pblock2 : nullptr; }

IParamBlock2* SimpleObject2::GetParamBlockByID(BlockID id) {
  return pblock2 && pblock2->ID() == id ? pblock2 : nullptr;
}
