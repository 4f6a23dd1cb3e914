// The texture light ("KaloAmbientLight"): an ambient light of a colour
// times an intensity, composited per shading point with a texture map,
// optionally divided by the camera's exposure, for direct shading, global
// illumination or both.
#pragma once

#include "krender/krenderlight.h"
#include "krender/krenderlightinterface.h"
#include "lightscaffold/skeletonlight.h"
#include "max/core/classdesc.h"
#include "max/io/isave.h"
#include "max/params/iparamb2.h"
#include "max/params/iparamm2.h"
#include "max/scene/inode.h"
#include "max/shading/imtl.h"
#include "max/shading/lightdesc.h"
#include "max/ui/graphicswindow.h"
#include "max/ui/mouseproc.h"
#include "max/ui/viewexp.h"

namespace KaloTexLightPlugin {

constexpr Class_ID kTexLightClassID(0x75d0068b, 0x1bc60ebe);

enum TexLightParam : ParamID {
  kEnabled = 0,
  kColor = 1,
  kIntensity = 2,
  kLightMap = 3,
  kLightMapOn = 4,
  kLightMapMultiplier = 5,
  kCompensateExposure = 6,
  kMode = 7,
  kGIMinDistance = 8,
  kViewportWireColorOn = 9,
  kViewportWireColor = 10,
};

// The modes of `mode`.
enum TexLightMode { kDirectAndGI = 0, kDirectOnly = 1, kGIOnly = 2 };

// A point light to the host, without shadows or bias, that lights
// diffusely only.
class KaloTexLight : public KaloLights::SkeletonLight<KaloTexLight, KaloLights::LightBlock{.enabled = kEnabled}> {
 public:
  static constexpr const MCHAR* kClassName = u"KaloAmbientLight";
  static constexpr Class_ID kClassID = kTexLightClassID;
  KaloTexLight();
  ~KaloTexLight() override;

  const MCHAR* GetObjectName() override { return u"KaloAmbientLight"; }
  int NumSubs() override { return 1; }
  Animatable* SubAnim(int i) override { return i == 0 ? pblock : nullptr; }
  MSTR SubAnimName(int) override { return MSTR(u"KaloAmbientLight Parameters"); }
  RefTargetHandle Clone(RemapDir& remap) override;
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
  Interval ObjectValidity(TimeValue t) override;

  RefResult EvalLightState(TimeValue t, Interval& valid, LightState* ls) override;
  ObjLightDesc* CreateLightDesc(INode* n, BOOL forceShadowBuf = FALSE) override;
  void SetHotspot(TimeValue, float) override {}
  float GetHotspot(TimeValue, Interval&) override { return 0.0f; }
  void SetFallsize(TimeValue, float) override {}
  float GetFallsize(TimeValue, Interval&) override { return 0.0f; }

  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID, RefMessage message,
                             BOOL propagate) override;

  // The viewport icon: three circles of a constant size on screen.
  int Display(TimeValue t, INode* inode, ViewExp* vpt, int flags) override;
  int HitTest(TimeValue t, INode* inode, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt) override;
  void GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;
  void GetWorldBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;
  void drawIcon(TimeValue t, INode* node, ViewExp* vpt);
  CreateMouseCallBack* GetCreateMouseCallBack() override;
  void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
  void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;
  // gi_min_distance is enabled exactly when mode is not "Direct light".
  void applyEnableRule();

  int reserved = 0;
  IParamMap2* paramMap = nullptr;
};

// The Exclude button's control id: the one after the block's (114).
int texExcludeButtonId();

// The creation callback GetCreateMouseCallBack hands out.
class KaloTexLightCreateMouseCallback : public CreateMouseCallBack {
 public:
  int proc(ViewExp* vpt, int msg, int point, int flags, IPoint2 m, Matrix3& mat) override;
  KaloTexLight* light = nullptr;
};

class KaloTexLightObjLightDesc : public KaloLights::SkeletonRenderLight<KaloTexLight, 4> {
 public:
  using SkeletonRenderLight::SkeletonRenderLight;

  int Update(TimeValue t, const RendContext& rc, RenderGlobalContext* rgc, BOOL shadows,
             BOOL shadowGeomChanged) override;
  int UpdateViewDepParams(const Matrix3&) override { return 1; }
  BOOL Illuminate(ShadeContext& sc, Point3& normal, Color& color, Point3& dir, float& dot_nl,
                  float& diffuseCoef) override;
  KUtils::Color getIllumination(KUtils::KaloContext& ctx, KUtils::BRDFSampler& brdf, void*, float probability) override;

  int enabled = 1;
  KUtils::Color lightColor{0.1f, 0.1f, 0.1f};
  int compensateExposure = 0;
  Texmap* lightMap = nullptr;
  float lightMapMult = 1.0f;
  int mode = kDirectAndGI;
  float giMinDistance = 0.0f;
};

ClassDesc2* texLightClassDesc();

}  // namespace KaloTexLightPlugin
