// The particle instancer: a scene object with no geometry of its own that,
// at render time, places a copy of one of its source objects on every
// particle of its particle systems. In the viewport it is an icon; its one
// block holds ten parameters in three rollouts.
#pragma once

#include "geomscaffold/singleblockobject.h"
#include "krender/krenderobject.h"
#include "max/core/classdesc.h"
#include "max/params/iparamm2.h"
#include "max/scene/mesh.h"
#include "max/scene/object.h"
#include "max/ui/mouseproc.h"

class GraphicsWindow;

namespace KaloInstancerPlugin {

constexpr Class_ID kInstancerClassId(0x0C1B7DF7, 0x02873F9A);

enum ParamId : ParamID {
  kSourceNodes = 0,
  kIconTextOn = 1,
  kParticles = 2,
  kInstanceMode = 3,
  kRandomSeed = 4,
  kRenderPercent = 5,
  kMultithreaded = 6,
  kOverrideNodeProperties = 7,
  kUseAllPfEvents = 8,
  kPfEventList = 9,
};

enum MapId : MapID { kMapParameters = 0, kMapOptions = 1, kMapEvents = 2 };

ClassDesc2* instancerClassDesc();
ParamBlockDesc2* instancerBlockDesc();

// Accepts a particle system for "particles": a node whose base object is a
// host particle object. Unlike the metaball's, no class is accepted by its
// id alone.
class InstancerParticleValidator : public PBValidator {
 public:
  BOOL Validate(PB2Value& v) override;
  void DeleteThis() override {}
};

class KaloInstancer;

class KaloInstancer : public KaloGeomScaffold::SingleBlockObject<KaloInstancer> {
 public:
  static constexpr const MCHAR* kClassName = u"KaloInstancer";
  static constexpr Class_ID kClassID = kInstancerClassId;
  static constexpr SClass_ID kSuperClassID = GEOMOBJECT_CLASS_ID;
  static constexpr const MCHAR* kCategory = u"Kalo";
  static constexpr ULONG kRenderObjectInterface = 0x20122002;

  KaloInstancer();

  MSTR SubAnimName(int i) override;
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle target, PartID& partID, RefMessage message,
                             BOOL propagate) override;
  RefTargetHandle Clone(RemapDir& remap) override;

  Interval ObjectValidity(TimeValue) override { return FOREVER; }
  CreateMouseCallBack* GetCreateMouseCallBack() override;
  void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
  void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;

  int Display(TimeValue t, INode* inode, ViewExp* vpt, int flags) override;
  int HitTest(TimeValue t, INode* inode, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt) override;
  void GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;
  void GetWorldBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;
  Mesh* GetRenderMesh(TimeValue t, INode* inode, View& view, BOOL& needDelete) override;

  // The render-object part: one KaloInstancerInstance per instancer node.
  int init(const ObjectState& os, INode* node, KUtils::KaloCore* core) override;
  KUtils::KRenderInstance* newRenderInstance(INode* node, KUtils::KaloCore* core, int renderId) override;
  void deleteRenderInstance(KUtils::KRenderInstance* inst) override;

 private:
  void drawIcon(TimeValue t, INode* inode, ViewExp* vpt);
  Mesh mesh;
};

}  // namespace KaloInstancerPlugin
