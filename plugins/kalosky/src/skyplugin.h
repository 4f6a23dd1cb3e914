// The physical sky deliverable: the sun light object and its render light,
// the sky texture and the aerial perspective, each with a sky model of its
// own built from one SkyParams record.
#pragma once

#include <memory>

#include "hostentry/oneblock.h"
#include "krender/krenderlight.h"
#include "krender/krenderlightinterface.h"
#include "kutils/table.h"
#include "lightscaffold/skeletonlight.h"
#include "max/core/classdesc.h"
#include "max/core/notify.h"
#include "max/io/isave.h"
#include "max/params/iparamb2.h"
#include "max/render/atmospheric.h"
#include "max/scene/inode.h"
#include "max/scene/light.h"
#include "max/shading/imtl.h"
#include "max/shading/lightdesc.h"
#include "skymodel/sunsamplers.h"
#include "skymodel/sunskymodel.h"
#include "sunicon.h"

namespace KaloSkyPlugin {

using KaloSky::SkyParams;
using KaloSky::SunSkyModel;

constexpr Class_ID kSunClassID(0x732c0383, 0x7d993776);
constexpr Class_ID kSkyClassID(0x48480b4e, 0x62ff5a90);
constexpr Class_ID kAerialClassID(0xa4e15e55, 0x69ed05f3);
// The host's natural-light interface of a light class (isSun, isSky).
constexpr Interface_ID kNaturalLightInterface(0x75985ea5, 0x115c2791);

// The sun's parameters by id.
enum SunParam : ParamID {
  kSunEnabled = 0,
  kSunTurbidity = 1,
  kSunIntensity = 2,
  kSunSize = 3,
  kSunShadowSubdivs = 4,
  kSunOzone = 5,
  kSunShadowBias = 6,
  kSunPhotonRadius = 7,
  kSunWater = 8,
  kSunInvisible = 9,
  kSunLegacy10 = 10,
  kSunLightingUnits = 11,
  kSunSkyModel = 12,
  kSunHorizIllum = 13,
  kSunAffectDiffuse = 14,
  kSunAffectSpecular = 15,
  kSunAtmosShadows = 16,
  kSunFilterColor = 17,
  kSunColorMode = 18,
  kSunDiffuseContribution = 19,
  kSunSpecularContribution = 20,
  kSunGroundAlbedo = 21,
  kSunBlendAngle = 22,
  kSunHorizonOffset = 23,
};

// The sun: a directional host light whose node's Z axis points at the sun.
class KaloSun : public KaloLights::SkeletonLight<KaloSun, KaloLights::LightBlock{.enabled = kSunEnabled,
                                                                                 .rayBias = kSunShadowBias,
                                                                                 .affectDiffuse = kSunAffectDiffuse,
                                                                                 .affectSpecular = kSunAffectSpecular,
                                                                                 .directional = true,
                                                                                 .castsShadows = true}>,
                public PostLoadCallback {
 public:
  static constexpr const MCHAR* kClassName = u"KaloSun";
  static constexpr Class_ID kClassID = kSunClassID;
  KaloSun();
  ~KaloSun() override;

  RefTargetHandle Clone(RemapDir& remap) override;
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
  void proc(ILoad* iload) override;  // after the scene is loaded

  RefResult EvalLightState(TimeValue t, Interval& valid, LightState* ls) override;
  // The host's node-handle-changed message (a merge) stops here.
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID, RefMessage message,
                             BOOL propagate) override;
  ObjLightDesc* CreateLightDesc(INode* n, BOOL forceShadowBuf = FALSE) override;
  void Enable(int on) override { SetUseLight(on); }
  void SetHotspot(TimeValue t, float f) override;
  float GetHotspot(TimeValue, Interval&) override { return hotspot < falloff ? hotspot : falloff; }
  void SetFallsize(TimeValue t, float f) override;
  float GetFallsize(TimeValue, Interval&) override { return falloff; }

  // The SkyParams of the sun on `node` at t (defaults without a node).
  void fillSkyParams(INode* node, TimeValue t, SkyParams& params, Interval& valid);

  // The viewport icon (sundisplay.cpp) and its creation (suncreate.cpp).
  int Display(TimeValue t, INode* inode, ViewExp* vpt, int flags) override;
  int HitTest(TimeValue t, INode* inode, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt) override;
  void GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;
  void GetWorldBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;
  CreateMouseCallBack* GetCreateMouseCallBack() override;
  // The rollout (sunrollout.cpp) and its enable rules.
  void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
  void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;
  void updateControlStates();
  IParamMap2* paramMap = nullptr;
  // What the icon of the sun on `node` depends on at t.
  SunIconState iconState(TimeValue t, INode* node);
  // Draws the icon; while hit testing, whether it touched the region.
  int drawIcon(TimeValue t, INode* node, ViewExp* vpt, bool hitTesting);

  int sceneVersion = 1;
  float hotspot = 40.0f, falloff = 45.0f;
  SkyParams params;
  std::unique_ptr<SunSkyModel> skyModelHolder;
};

// The sun's render light: one per sun node of a render.
class KaloSunObjLightDesc : public KaloLights::SkeletonRenderLight<KaloSun, 4>, public KaloSky::SunSetupContextProc {
 public:
  using SkeletonRenderLight::SkeletonRenderLight;
  KALO_RENDER_LIGHT_OPERATIONS

  void setupContext(KUtils::KaloContext& rc) override;

  // Render-channel indexes by kind (id >> 10: 0 total, 1 lighting, 2
  // diffuse, 3 specular; other kinds count as 0).
  KUtils::Table<int> channelLists[4];

  int enabled = 1;
  int atmosphericShadows = 1;
  SkyParams params;
  std::unique_ptr<SunSkyModel> skyModelHolder;
};

// The scene's sun: the first enabled sun node of a depth-first walk from the
// root (children from the last), else the first sun met; hidden ones only
// with acceptHidden.
INode* findSceneSun(INode* root, bool acceptHidden);
// Defaults, then the sun's parameters when node shows a sun.
void fillSkyParamsFromNode(INode* node, TimeValue t, SkyParams& params, Interval& valid);
// The first node among the object's dependents, depth first.
INode* findOwnerNode(ReferenceTarget* obj);

// Host notification 0x1001: the object's "sky_model" is written with its
// own value at the current time, so that its block tells its dependents.
constexpr int kSkyRefreshNotification = 0x1001;
void skyModelRefreshCallback(void* param, NotifyInfo* info);

// The sky's radiance for the host's environment slot.
enum SkyParam : ParamID {
  kSkySunNode = 0,
  kSkyTurbidity = 1,
  kSkyManual = 2,
  kSkyIntensity = 3,
  kSkySize = 4,
  kSkyOzone = 5,
  kSkyWater = 6,
  kSkyInvisible = 7,
  kSkyLegacy8 = 8,
  kSkyLegacy9 = 9,
  kSkyModel = 10,
  kSkyHorizIllum = 11,
  kSkyFilterColor = 12,
  kSkyGroundAlbedo = 13,
  kSkyBlendAngle = 14,
  kSkyHorizonOffset = 15,
};

class KaloSkyTex : public KaloHostEntry::OneBlock<Texmap>, public PostLoadCallback {
 public:
  static constexpr const MCHAR* kClassName = u"KaloSky";
  static constexpr Class_ID kClassID = kSkyClassID;
  static constexpr SClass_ID kSuperClassID = TEXMAP_CLASS_ID;
  KaloSkyTex();
  ~KaloSkyTex() override;
  Class_ID ClassID() override { return kSkyClassID; }
  void GetClassName(MSTR& s) override { s = u"KaloSky"; }
  RefTargetHandle Clone(RemapDir& remap) override;
  void Update(TimeValue t, Interval& valid) override;
  void Reset() override;
  Interval Validity(TimeValue t) override;
  ParamDlg* CreateParamDlg(HWND, IMtlParams*) override { return nullptr; }
  AColor EvalColor(ShadeContext& sc) override;
  float EvalMono(ShadeContext& sc) override;
  Point3 EvalNormalPerturb(ShadeContext&) override { return Point3(0, 0, 0); }
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
  void proc(ILoad* iload) override;
  // The viewport shader's parameter by name; false for other names or types.
  bool GetParameterValue(TimeValue t, const char* name, void* value, int type);
  // A change makes the texture update again.
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID, RefMessage message,
                             BOOL propagate) override;

  std::unique_ptr<SunSkyModel> skyModelHolder;
  SkyParams params;
  INode* sunNode = nullptr;
  Interval ivalid;
  int version = 2;

  // Puts a new sky texture, "DefaultKaloSky", into the host's environment
  // slot and turns the slot's use on. A slot that holds a map is replaced
  // only when the user agrees; the answer to that question (IDNO) is the
  // result then, IDYES otherwise.
  static int addSkyEnvironmentMap();
};

// The haze of the physical atmosphere along ray segments. The renderer
// stand-in has no atmospheric pass yet; Update and Shade are the effect's
// whole behaviour, called by whoever runs atmospherics.
enum AerialParam : ParamID {
  kAerialVisibility = 0,
  kAerialHeight = 1,
  kAerialMode = 2,
  kAerialIntensity = 3,
  kAerialEnvRays = 4,
  kAerialBackground = 5,
  kAerialFilter = 6,
};

class KaloAerialPerspective : public KaloHostEntry::OneBlock<Atmospheric> {
 public:
  static constexpr const MCHAR* kClassName = u"KaloAerialPerspective";
  static constexpr Class_ID kClassID = kAerialClassID;
  static constexpr SClass_ID kSuperClassID = ATMOSPHERIC_CLASS_ID;
  KaloAerialPerspective();
  ~KaloAerialPerspective() override;
  Class_ID ClassID() override { return kAerialClassID; }
  SClass_ID SuperClassID() override { return ATMOSPHERIC_CLASS_ID; }
  void GetClassName(MSTR& s) override { s = u"KaloAerialPerspective"; }
  RefTargetHandle Clone(RemapDir& remap) override;

  MSTR GetName() override { return u"KaloAerialPerspective"; }

  // The renderer's per-frame update: the host's scene and unit.
  void Update(TimeValue t, Interval& valid) override;
  // Finds the scene's sun under root and rebuilds the record; inactive
  // without one. unitScale: metres per scene unit.
  void Update(TimeValue t, Interval& valid, INode* root, float unitScale = 1.0f);
  // The segment p0 to p1 (world) of the ray of sc: trans and color
  // replaced by its transmittance and in-scattered light.
  void Shade(ShadeContext& sc, const Point3& p0, const Point3& p1, Color& color, Color& trans,
             BOOL isBG = FALSE) override;

  std::unique_ptr<SunSkyModel> skyModelHolder;
  SkyParams params;
  bool active = false;
  float visibility = 6000.0f, atmosphereHeight = 6000.0f, intensity = 1.0f, unitScale = 1.0f;
  int affectEnvironment = 0, affectBackground = 1;
  KUtils::Color filter{1.0f, 1.0f, 1.0f};
};

// The question at the end of a sun's creation: on Yes the sky texture
// becomes the environment map (KaloSkyTex::addSkyEnvironmentMap).
void askAddSkyEnvironment();

ClassDesc2* sunClassDesc();
// The control id of the sun rollout's Exclude button.
int sunExcludeButtonId();
ClassDesc2* skyClassDesc();
ClassDesc2* aerialClassDesc();

// The renderer's three answers (colour mode, physical scale, colour space)
// and the hidden-sun flag: the stand-in's renderer has no such interface,
// so the defaults 0, 1, 1 and 1 stand.
void rendererAnswers(SkyParams& p);
constexpr int kHiddenSunFlag = 1;
// The host tone operator's physical unit: none in the stand-in.
constexpr float kPhysicalScale = 1500.0f;

}  // namespace KaloSkyPlugin
