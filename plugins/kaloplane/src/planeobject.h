// The infinite plane object: in the viewports only the helpers' icon, at
// render time an unbounded plane z = 0 of its node's object space, shaded
// with the node's material.
#pragma once

#include "geomscaffold/singleblockobject.h"
#include "krender/krenderobject.h"
#include "max/core/classdesc.h"
#include "max/params/iparamb2.h"
#include "max/params/iparamm2.h"
#include "max/scene/mesh.h"
#include "max/scene/object.h"
#include "max/ui/mouseproc.h"

namespace KaloPlanePlugin {

constexpr Class_ID kPlaneClassId(0x628140F6, 0x3BDB0E0C);
enum PlaneParam : ParamID { IconText_on = 1 };

class InfinitePlane final : public KaloGeomScaffold::SingleBlockObject<InfinitePlane> {
 public:
  static constexpr const MCHAR* kClassName = u"KaloPlane";
  static constexpr Class_ID kClassID = kPlaneClassId;
  static constexpr SClass_ID kSuperClassID = GEOMOBJECT_CLASS_ID;
  static constexpr const MCHAR* kCategory = u"Kalo";
  static constexpr ULONG kRenderObjectInterface = 0x20122002;

  InfinitePlane();
  const MCHAR* GetObjectName() override { return kClassName; }
  MSTR SubAnimName(int i) override { return i == 0 ? MSTR(u"Parameters") : MSTR(); }
  // A change of the block brings its rollout up to date.
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message,
                             BOOL propagate) override;
  RefTargetHandle Clone(RemapDir& remap) override;

  int CanConvertToType(Class_ID) override { return 0; }
  Object* ConvertToType(TimeValue, Class_ID) override { return nullptr; }
  CreateMouseCallBack* GetCreateMouseCallBack() override;
  void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
  void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;
  int Display(TimeValue t, INode* inode, ViewExp* vpt, int flags) override;
  int HitTest(TimeValue t, INode* inode, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt) override;
  void GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;
  void GetWorldBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;
  void GetDeformBBox(TimeValue t, Box3& box, Matrix3* tm = nullptr, BOOL useSel = FALSE) override;
  Mesh* GetRenderMesh(TimeValue t, INode* inode, View& view, BOOL& needDelete) override;

  // One plane instance for every node that asks.
  KUtils::KRenderInstance* newRenderInstance(INode* node, KUtils::KaloCore* core, int renderId) override;
  void deleteRenderInstance(KUtils::KRenderInstance* inst) override;

 private:
  Mesh emptyMesh;
};

// The rollout's procedure: it handles no message itself.
class InfinitePlaneDlgProc final : public ParamMap2UserDlgProc {
 public:
  explicit InfinitePlaneDlgProc(InfinitePlane* o) : object(o) {}
  INT_PTR DlgProc(TimeValue, IParamMap2*, HWND, UINT, WPARAM, LPARAM) override { return FALSE; }
  void SetThing(ReferenceTarget* m) override { object = static_cast<InfinitePlane*>(m); }
  // One procedure serves the rollout of whichever plane is open: nothing to
  // delete.
  void DeleteThis() override {}
  InfinitePlane* object;
};

ClassDesc2* planeClassDesc();
ParamBlockDesc2* planeBlockDesc();

}  // namespace KaloPlanePlugin
