/*
 * Wraps one Mesh held by value as a pipeline object. Eval hands the object itself on as the
 * result, so consumers read this very mesh through GetMesh, while validity, conversion, bounding
 * boxes, copying and file storage are declared here and implemented elsewhere.
 */
#pragma once
// The host's triangle-mesh object: what every geometric object converts to
// and what the modifier pipeline passes along.
#include "max/scene/mesh.h"
#include "max/scene/object.h"

class KMAX_API TriObject : public GeomObject {
 public:
  TriObject();
  ~TriObject() override;
  Mesh mesh;
  // Gives the member itself, not a copy: a write through the reference changes this object, and
  // the reference dies with it.
  Mesh& GetMesh() { return mesh; }

  Class_ID ClassID() override { return triObjectClassID; }
  void GetClassName(MSTR& s) override { s = u"TriObject"; }
  const MCHAR* GetObjectName() override { return u"Mesh"; }
  void InitNodeName(MSTR& s) override { s = u"Mesh"; }

  ObjectState Eval(TimeValue) override { return ObjectState(this); }
  Interval ObjectValidity(TimeValue t) override;
  int CanConvertToType(Class_ID obtype) override;
  Object* ConvertToType(TimeValue t, Class_ID obtype) override;
  // needDelete is an output: it tells the caller whether the returned mesh is the caller's to
  // delete.
  Mesh* GetRenderMesh(TimeValue t, INode* inode, View& view, BOOL& needDelete) override;
  void GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;
  void GetDeformBBox(TimeValue t, Box3& box, Matrix3* tm = nullptr, BOOL useSel = FALSE) override;
  Object* MakeShallowCopy(ChannelMask channels) override;
  void ShallowCopy(Object* fromOb, ChannelMask channels) override;

  RefTargetHandle Clone(RemapDir& remap) override;
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
};

// A new, empty triangle-mesh object.
KMAX_API TriObject* CreateNewTriObject();
