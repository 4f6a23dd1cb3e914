/*
 * Holds a mesh that depends on no parameters, so requests return it as it stands and validity
 * comes from the object's channels. Copying goes through ShallowCopy with a channel mask, and
 * saving wraps the mesh in one chunk that loading looks for.
 */
#include "max/scene/triobject.h"

#include "max/io/isave.h"

namespace {
// Shared by Save and Load; with another value, meshes in existing files would be passed over.
constexpr USHORT TRIOBJ_MESH_CHUNK = 0x2500;
}

TriObject::TriObject() = default;
TriObject::~TriObject() = default;

TriObject* CreateNewTriObject() { return new TriObject(); }

// The overlap of the channels' intervals, such as those SimpleObject::ConvertToType sets.
Interval TriObject::ObjectValidity(TimeValue t) { return ChannelMaskValidity(t, OBJ_CHANNELS); }

int TriObject::CanConvertToType(Class_ID obtype) {
  return obtype == triObjectClassID || obtype == defObjectClassID ? 1 : 0;
}

Object* TriObject::ConvertToType(TimeValue, Class_ID obtype) {
  return obtype == triObjectClassID || obtype == defObjectClassID ? this : nullptr;
}

Mesh* TriObject::GetRenderMesh(TimeValue, INode*, View&, BOOL& needDelete) {
  needDelete = FALSE;
  return &mesh;
}

void TriObject::GetLocalBoundBox(TimeValue, INode*, ViewExp*, Box3& box) { box = mesh.getBoundingBox(); }

void TriObject::GetDeformBBox(TimeValue, Box3& box, Matrix3* tm, BOOL) { box = mesh.getBoundingBox(tm); }

Object* TriObject::MakeShallowCopy(ChannelMask channels) {
  auto* t = new TriObject();
  t->ShallowCopy(this, channels);
  return t;
}

void TriObject::ShallowCopy(Object* fromOb, ChannelMask channels) {
  Object::ShallowCopy(fromOb, channels);
  // Despite the method's name, the chosen mesh channels are deep copied. A source of another type
  // leaves the mesh untouched.
  if (auto* from = dynamic_cast<TriObject*>(fromOb)) mesh.DeepCopy(&from->mesh, channels);
}

RefTargetHandle TriObject::Clone(RemapDir& remap) {
  auto* t = new TriObject();
  t->ShallowCopy(this, ALL_CHANNELS);
  BaseClone(this, t, remap);
  remap.AddEntry(this, t);
  return t;
}

IOResult TriObject::Save(ISave* isave) {
  isave->BeginChunk(TRIOBJ_MESH_CHUNK);
  const IOResult r = mesh.Save(isave);
  isave->EndChunk();
  return r;
}

IOResult TriObject::Load(ILoad* iload) {
  IOResult r;
  while ((r = iload->OpenChunk()) == IO_OK) {
    IOResult rr = IO_OK;
    if (iload->CurChunkID() == TRIOBJ_MESH_CHUNK) rr = mesh.Load(iload);
    // The chunk is closed before the mesh's result is tested. Chunks with other IDs are simply
    // closed and skipped.
    if (iload->CloseChunk() != IO_OK || rr != IO_OK) return IO_ERROR;
  }
  // IO_END means the chunks ran out, which is the normal end.
  return r == IO_END ? IO_OK : r;
}
