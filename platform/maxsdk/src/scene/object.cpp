#include "max/scene/object.h"

#include "max/scene/inode.h"
#include "max/scene/triobject.h"

Interval ObjectState::obValid(TimeValue t) const { return obj ? obj->ObjectValidity(t) : NEVER; }

Interval ObjectState::Validity(TimeValue t) const {
  Interval v = obValid(t);
  if (hasTM_) v &= tmValid_;
  return v;
}

void ObjectState::SetTM(const Matrix3* tm, const Interval& valid) {
  hasTM_ = tm != nullptr;
  tm_ = tm ? *tm : Matrix3();
  tmValid_ = tm ? valid : FOREVER;
}

void ObjectState::ApplyTM(const Matrix3& tm, const Interval& valid) {
  // Successive world-space modifiers compose: the first one applied acts
  // first on the points.
  tm_ = hasTM_ ? tm_ * tm : tm;
  tmValid_ = hasTM_ ? (tmValid_ & valid) : valid;
  hasTM_ = true;
}

BaseObject::BaseObject() = default;
BaseObject::~BaseObject() = default;

void BaseObject::GetLocalBoundBox(TimeValue, INode*, ViewExp*, Box3& box) { box.Init(); }

void BaseObject::GetWorldBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) {
  GetLocalBoundBox(t, inode, vpt, box);
  if (inode && !box.IsEmpty()) box = box * inode->GetObjectTM(t);
}

Object::Object() {
  for (Interval& v : chanValid_) v = FOREVER;
}
Object::~Object() = default;

Interval Object::ObjectValidity(TimeValue t) { return ChannelMaskValidity(t, ALL_CHANNELS); }

int Object::CanConvertToType(Class_ID obtype) { return obtype == ClassID() || obtype == defObjectClassID ? 1 : 0; }

Object* Object::ConvertToType(TimeValue, Class_ID obtype) {
  return obtype == ClassID() || obtype == defObjectClassID ? this : nullptr;
}

Mesh* Object::GetRenderMesh(TimeValue t, INode*, View&, BOOL& needDelete) {
  needDelete = FALSE;
  if (!CanConvertToType(triObjectClassID)) return nullptr;
  Object* conv = ConvertToType(t, triObjectClassID);
  auto* tri = dynamic_cast<TriObject*>(conv);
  if (!tri) {
    if (conv && conv != this) conv->DeleteMe();
    return nullptr;
  }
  if (tri == this) return &tri->GetMesh();
  auto* m = new Mesh(tri->GetMesh());
  tri->DeleteMe();
  needDelete = TRUE;
  return m;
}

void Object::GetDeformBBox(TimeValue t, Box3& box, Matrix3* tm, BOOL) {
  Box3 local;
  GetLocalBoundBox(t, nullptr, nullptr, local);
  box = (tm && !local.IsEmpty()) ? local * *tm : local;
}

Object* Object::MakeShallowCopy(ChannelMask) { return dynamic_cast<Object*>(CloneRefHierarchy(this)); }

void Object::ShallowCopy(Object* fromOb, ChannelMask channels) {
  if (!fromOb) return;
  for (int i = 0; i < NUM_OBJ_CHANNELS; ++i)
    if (channels & (1u << i)) chanValid_[i] = fromOb->chanValid_[i];
}

Interval Object::ChannelValidity(TimeValue, int nchan) {
  return nchan >= 0 && nchan < NUM_OBJ_CHANNELS ? chanValid_[nchan] : FOREVER;
}

void Object::SetChannelValidity(int nchan, const Interval& v) {
  if (nchan >= 0 && nchan < NUM_OBJ_CHANNELS) chanValid_[nchan] = v;
}

void Object::InvalidateChannels(ChannelMask channels) {
  for (int i = 0; i < NUM_OBJ_CHANNELS; ++i)
    if (channels & (1u << i)) chanValid_[i].SetEmpty();
}

void Object::UpdateValidity(int nchan, const Interval& v) {
  if (nchan >= 0 && nchan < NUM_OBJ_CHANNELS) chanValid_[nchan] &= v;
}

Interval Object::ChannelMaskValidity(TimeValue t, ChannelMask mask) {
  Interval v = FOREVER;
  for (int i = 0; i < NUM_OBJ_CHANNELS; ++i)
    if (mask & (1u << i)) v &= ChannelValidity(t, i);
  return v;
}

int ChannelIndex(ChannelMask bit) {
  for (int i = 0; i < NUM_OBJ_CHANNELS; ++i)
    if (bit == (1u << i)) return i;
  return -1;
}
