// The vector-displacement bake: a material whose shading result is the
// displacement from the shaded point to the point of a target mesh with
// the same texture coordinates, in the local tangent frame, encoded as a
// colour; the target's tangent-space normal goes to the bump-normal
// channel.
#pragma once

#include "kgeom/sdtree.h"
#include "krender/staticmesh.h"
#include "materialscaffold/classdesc.h"
#include "max/core/classdesc.h"
#include "max/params/iparamb2.h"
#include "max/shading/imtl.h"

namespace KaloVectorDispl {

enum BakeParam : ParamID { kBakeMapChannel = 0, kTargetGeometry = 1, kDisplacementAmount = 2, kDisplacementShift = 3 };

// One target face in texture space: corners (1024 u, 1024 v, w) with w 0
// for a face of positive winding and -1.28 for a mirrored one.
struct TexFace {
  KUtils::Vector p0, e1, e2;
  double n[3] = {0, 0, 0};
  unsigned face = 0;
  KUtils::Vector firstVertex(void*) const { return p0; }
  KUtils::Vector edge1(void*) const { return e1; }
  KUtils::Vector edge2(void*) const { return e2; }
  void clipToPlane(void*, int axis, float pos, KUtils::Box& lo, KUtils::Box& hi) const {
    KUtils::clipTriangleToPlane(p0, e1, e2, axis, pos, lo, hi);
  }
};
using TexFaceTree = KUtils::SDTree<TexFace, 20000, 20000>;

class KaloVectorDisplBake : public Mtl {
 public:
  // A material to the host's browsers and renderer check, like the suite's
  // others.
  using ClassDescParts = KaloMaterials::SkeletonClassDescBase;
  static constexpr SClass_ID kSuperClassID = MATERIAL_CLASS_ID;
  static constexpr const MCHAR* kClassName = u"KaloVectorDisplBake";
  static constexpr Class_ID kClassID{0x637e4a5a, 0x50613d28};

  KaloVectorDisplBake();
  ~KaloVectorDisplBake() override;
  Class_ID ClassID() override { return kClassID; }
  void GetClassName(MSTR& s) override { s = kClassName; }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? pblock : nullptr; }
  void SetReference(int i, RefTargetHandle t) override {
    if (i == 0) pblock = dynamic_cast<IParamBlock2*>(t);
  }
  int NumSubs() override { return 1; }
  Animatable* SubAnim(int i) override { return i == 0 ? pblock : nullptr; }
  MSTR SubAnimName(int i) override { return MSTR(i == 0 ? u"KaloVectorDisplBake Parameters" : u""); }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int) override { return pblock; }
  IParamBlock2* GetParamBlockByID(BlockID id) override { return pblock && pblock->ID() == id ? pblock : nullptr; }
  RefTargetHandle Clone(RemapDir& remap) override;
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, BOOL) override;
  void Reset() override;
  Interval Validity(TimeValue t) override;
  void Update(TimeValue t, Interval& valid) override;
  ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) override;
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;

  Color GetAmbient(int = 0, BOOL = FALSE) override { return Color(0.0f, 0.0f, 0.0f); }
  Color GetDiffuse(int = 0, BOOL = FALSE) override { return Color(0.5f, 0.5f, 0.5f); }
  Color GetSpecular(int = 0, BOOL = FALSE) override { return Color(0.0f, 0.0f, 0.0f); }
  float GetShininess(int = 0, BOOL = FALSE) override { return 0.0f; }
  float GetShinStr(int = 0, BOOL = FALSE) override { return 0.0f; }
  float GetXParency(int = 0, BOOL = FALSE) override { return 0.0f; }
  void Shade(ShadeContext& sc) override;

  IParamBlock2* pblock = nullptr;
  TexFaceTree tree;
  KUtils::StaticMeshInfo target;
  Interval ivalid;
  int mapChannel = 1;
  INode* targetNode = nullptr;
  float amount = 1.0f, shift = -0.5f;
};

ClassDesc2* bakeClassDesc();

}  // namespace KaloVectorDispl
