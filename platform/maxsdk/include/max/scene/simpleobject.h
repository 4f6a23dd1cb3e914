#pragma once
// Simple objects: geometric objects that build one mesh from their
// parameters (BuildMesh) and keep it while it is valid. SimpleObject2 keeps
// the parameters in one parameter block, its reference 0.
#include "max/scene/mesh.h"
#include "max/scene/object.h"

class IParamBlock2;

class KMAX_API SimpleObject : public GeomObject {
 public:
  SimpleObject();
  ~SimpleObject() override;

  Mesh mesh;
  // Where the mesh holds; empty until built and after a parameter changed.
  Interval ivalid;

  // Builds `mesh` for time t and sets `ivalid` to the interval it holds over.
  virtual void BuildMesh(TimeValue t) = 0;
  // Builds the mesh unless it already holds at t.
  void UpdateMesh(TimeValue t);
  virtual BOOL OKtoDisplay(TimeValue) { return TRUE; }
  // Refreshes the open rollout after a change; nothing by default.
  virtual void InvalidateUI() {}

  ObjectState Eval(TimeValue t) override;
  Interval ObjectValidity(TimeValue t) override;
  int CanConvertToType(Class_ID obtype) override;
  // A new TriObject holding a copy of the mesh at t, valid where the mesh is.
  Object* ConvertToType(TimeValue t, Class_ID obtype) override;
  int IsRenderable() override { return TRUE; }
  // The object's own mesh (needDelete FALSE).
  Mesh* GetRenderMesh(TimeValue t, INode* inode, View& view, BOOL& needDelete) override;
  void GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;
  void GetDeformBBox(TimeValue t, Box3& box, Matrix3* tm = nullptr, BOOL useSel = FALSE) override;
  // A change of a parameter invalidates the mesh.
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID, RefMessage message,
                             BOOL propagate) override;
};

class KMAX_API SimpleObject2 : public SimpleObject {
 public:
  IParamBlock2* pblock2 = nullptr;

  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override;
  void SetReference(int i, RefTargetHandle rtarg) override;
  int NumSubs() override { return 1; }
  Animatable* SubAnim(int i) override;
  MSTR SubAnimName(int i) override;
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override;
  IParamBlock2* GetParamBlockByID(BlockID id) override;
};
