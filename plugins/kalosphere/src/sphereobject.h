// The procedural sphere: an analytic sphere the renderer intersects
// directly, without a mesh. In the scene it is three great circles and a
// label; it gives the host no mesh and converts to nothing.
#pragma once

#include "geomscaffold/singleblockobject.h"
#include "krender/krenderobject.h"
#include "max/core/classdesc.h"
#include "max/params/iparamm2.h"
#include "max/scene/mesh.h"
#include "max/scene/object.h"
#include "max/ui/mouseproc.h"

namespace KaloSpherePlugin {

constexpr Class_ID kSphereClassId(0x0f7b1cac, 0x1df87067);

enum ParamId : ParamID { kRadius = 0, kFlipNormals = 1 };

ClassDesc2* sphereClassDesc();
ParamBlockDesc2* sphereBlockDesc();
// The module's counter of control ids (100 before any block is built).
int takeControlIds(int count);
// The ids the block took: radius edit, radius spinner, check box.
int firstControlId();

class KaloSphere;

// Press to place the centre, drag to size, release to make.
class KaloSphereCreateCallBack : public CreateMouseCallBack {
 public:
  int proc(ViewExp* vpt, int msg, int point, int flags, IPoint2 m, Matrix3& mat) override;
  KaloSphere* object = nullptr;
};

class KaloSphere : public KaloGeomScaffold::SingleBlockObject<KaloSphere> {
 public:
  static constexpr const MCHAR* kClassName = u"KaloSphere";
  static constexpr Class_ID kClassID = kSphereClassId;
  static constexpr SClass_ID kSuperClassID = GEOMOBJECT_CLASS_ID;
  static constexpr const MCHAR* kCategory = u"Kalo";
  static constexpr ULONG kRenderObjectInterface = 0x20122002;

  KaloSphere();

  const MCHAR* GetObjectName() override { return u"Object"; }
  MSTR SubAnimName(int i) override { return i == 0 ? MSTR(u"kalosphere_parameters") : MSTR(); }
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle target, PartID& partID, RefMessage message,
                             BOOL propagate) override;
  RefTargetHandle Clone(RemapDir& remap) override;

  Interval ObjectValidity(TimeValue t) override;
  int CanConvertToType(Class_ID) override { return 0; }
  Object* ConvertToType(TimeValue, Class_ID) override { return nullptr; }
  CreateMouseCallBack* GetCreateMouseCallBack() override;
  void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
  void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;

  int Display(TimeValue t, INode* inode, ViewExp* vpt, int flags) override;
  int HitTest(TimeValue t, INode* inode, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt) override;
  void GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;
  void GetWorldBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;
  Mesh* GetRenderMesh(TimeValue t, INode* inode, View& view, BOOL& needDelete) override;

  // The three circles of 30 segments each (XY, YZ, XZ planes) of radius r.
  static void circleSegments(float r, Point3 out[90][2]);
  float radiusAt(TimeValue t);

  // The render-object part: a moving instance when the render has motion
  // blur, else a static one.
  int init(const ObjectState& os, INode* node, KUtils::KaloCore* core) override;
  KUtils::KRenderInstance* newRenderInstance(INode* node, KUtils::KaloCore* core, int renderId) override;
  void deleteRenderInstance(KUtils::KRenderInstance* inst) override;

 private:
  void draw(TimeValue t, INode* inode, ViewExp* vpt);
  Mesh mesh;
  IParamMap2* map = nullptr;
};

}  // namespace KaloSpherePlugin
