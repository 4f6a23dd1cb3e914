// The IES light: a host light whose distribution comes from an IES LM-63
// photometric file (KaloIES), its render light (KaloIESObjLightDesc) with
// the soft-shadow sampler of its luminous opening, the photometric web
// shown in the viewport and the host photometric light kept as its
// viewport proxy.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "iesprofile/iesprofile.h"
#include "kalo/lightsampler.h"
#include "krender/krenderlight.h"
#include "krender/krenderlightinterface.h"
#include "kutils/blockpool.h"
#include "lightbrdfs/splitbrdf.h"
#include "lightscaffold/skeletonlight.h"
#include "max/core/classdesc.h"
#include "max/io/assetmanagement.h"
#include "max/io/isave.h"
#include "max/params/iparamb2.h"
#include "max/params/iparamm2.h"
#include "max/scene/inode.h"
#include "max/scene/light.h"
#include "max/scene/mesh.h"
#include "max/scene/photometriclight.h"
#include "max/shading/lightdesc.h"
#include "max/ui/graphicswindow.h"
#include "max/ui/viewexp.h"

namespace KaloIESLight {

constexpr Class_ID kIESClassID(0x2eaf2f07, 0x7ec44f31);

enum IESParam : ParamID {
  kEnabled = 0,
  kIesFile = 1,
  kShadowBias = 2,
  kCutoff = 3,
  kCastShadows = 4,
  kUseLightShape = 5,
  kShapeSubdivs = 6,
  kColorTemperature = 7,
  kColor = 8,
  kColorMode = 9,
  kPower = 10,
  kTargeted = 11,
  kTargetDistance = 12,
  kAreaSpeculars = 13,
  kAffectDiffuse = 14,
  kAffectSpecular = 15,
  kEnableViewportShading = 16,
  kRotationX = 17,
  kRotationY = 18,
  kRotationZ = 19,
  kShowDistribution = 20,
  kOverrideShape = 21,
  kShape = 22,
  kHeight = 23,
  kWidth = 24,
  kLength = 25,
  kDiameter = 26,
  kViewportWireColorOn = 27,
  kViewportWireColor = 28,
  kIconText = 29,
  kDiffuseContribution = 30,
  kSpecularContribution = 31,
  kIntensityType = 32,
  kIntensityValue = 33,
};

// The host tone operator's physical scale when there is none (the host
// stand-in has no tone operator).
constexpr float kDefaultPhysicalScale = 1500.0f;

// The light's frame at one instant: its colour with every factor applied,
// the light-to-world rows (x, y, z axes, then the position) and their
// inverse.
struct LightFrame {
  KUtils::Color color{0.0f, 0.0f, 0.0f};
  KUtils::Vector axis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  KUtils::Vector position{0, 0, 0};
  KUtils::Vector inverse[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  KUtils::Vector inversePosition{0, 0, 0};

  KUtils::Vector toWorld(const KUtils::Vector& p) const {
    return axis[0] * p.x + axis[1] * p.y + axis[2] * p.z + position;
  }
  // The world-to-light rotation of a direction.
  KUtils::Vector rotateToLight(const KUtils::Vector& d) const {
    return inverse[0] * d.x + inverse[1] * d.y + inverse[2] * d.z;
  }
  // The inverse from the axes and position (cofactors in double).
  void computeInverse();
};

// The rotation of the light's three angles (radians) about its node axes.
void rotationMatrix(float a, float b, float c, float r[3][3]);

class KaloIES;
class KaloIESObjLightDesc;

// What a shading point's lighting adds up besides its result, by
// render-channel kind: lighting 1, diffuse 2, specular 3.
using IESChannelSums = KUtils::SplitBRDFSums;

// The luminous opening as an emitter: each sample a point of the opening
// (or the light's centre for a point light), its shadow ray and the light
// arriving from it.
class IESSoftShadowSampler : public KUtils::LightSampler2 {
 public:
  // Prepares the sampler for one shading point.
  void setup(KUtils::KaloContext& rc, const KaloIESObjLightDesc* desc, float probability, const LightFrame& frame,
             bool pointOnly);

  int getNumSamples(KUtils::KaloContext& rc) override;
  KUtils::KaloContext* initPoint(KUtils::KaloContext& rc, KUtils::BRDFSampler& brdf, float& samplerValue,
                                 int& lightFlags) override;
  int generateSample(KUtils::KaloContext& rc, KUtils::KaloContext& shadowCtx, float u) override;
  void getSampleLight(KUtils::KaloContext& shadowCtx, KUtils::LightSample& sample) override;
  double getMaxDistance() override { return 1e18; }
  void getDensities(KUtils::KaloContext&, float& first, float& second) override {
    first = 1.0f;
    second = 0.5f;
  }

  // The number of samples the light asks of the renderer at rc: shape
  // subdivisions squared, none for an estimate ray (ray class 3).
  int requestedSamples(const KUtils::KaloContext& rc) const;

  float secondNumbers[2] = {-1.0f, -1.0f};
  const KaloIESObjLightDesc* desc = nullptr;
  KUtils::Vector P{0, 0, 0};  // the shading point, moved off the surface by the bias
  KUtils::Vector N{0, 0, 1};
  KUtils::Color C{0.0f};  // toward the centre: colour x intensity / d^2
  int mode = 2;
  float probability = 1.0f;
  LightFrame frame;
  bool pointOnly = false;
  bool ignoreNormal = false;
  KUtils::Vector samplePoint{0, 0, 0};
  KUtils::Vector toSample{0, 0, 0};
  float distance = 0.0f;
  int lightFlags = 0;
};

// Host notification codes the light listens to.
constexpr int kUnitsChangeNotification = 1;
constexpr int kBlackbodyRefreshNotification = 0x1001;

// The light's IES file as the asset tracker sees it: setting the asset
// sets ies_file, which loads the file as a choice of the user's would.
class FileAssetAccessor : public MaxSDK::AssetManagement::IAssetAccessor {
 public:
  explicit FileAssetAccessor(KaloIES& light) : light(light) {}
  MaxSDK::AssetManagement::AssetUser GetAsset() const override;
  bool SetAsset(const MaxSDK::AssetManagement::AssetUser& asset) override;
  MaxSDK::AssetManagement::AssetType GetAssetType() const override {
    return MaxSDK::AssetManagement::kPhotometricAsset;
  }

 private:
  KaloIES& light;
};

// A point light to the host, with the renderer's shadows.
class KaloIES : public KaloLights::SkeletonLight<KaloIES, KaloLights::LightBlock{.enabled = kEnabled,
                                                                                 .rayBias = kShadowBias,
                                                                                 .affectDiffuse = kAffectDiffuse,
                                                                                 .affectSpecular = kAffectSpecular,
                                                                                 .castsShadows = true}>,
                public PostLoadCallback {
 public:
  static constexpr const MCHAR* kClassName = u"KaloIES";
  static constexpr Class_ID kClassID = kIESClassID;
  KaloIES();
  ~KaloIES() override;

  const MCHAR* GetObjectName() override { return u"KaloIES"; }
  int NumRefs() override { return 2; }
  RefTargetHandle GetReference(int i) override;
  void SetReference(int i, RefTargetHandle t) override;
  int NumSubs() override { return 1; }
  Animatable* SubAnim(int i) override { return i == 0 ? pblock : nullptr; }
  MSTR SubAnimName(int) override { return MSTR(u"KaloIES Parameters"); }
  RefTargetHandle Clone(RemapDir& remap) override;
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID, RefMessage message,
                             BOOL propagate) override;
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
  void proc(ILoad* iload) override;  // after the scene is loaded
  // The IES file, through an accessor when the flags ask for one
  // (FILE_ENUM_ACCESSOR_INTERFACE), else by its path; nothing without one.
  void EnumAuxFiles(AssetEnumCallback& assetEnum, DWORD flags) override;
  BaseInterface* GetInterface(Interface_ID id) override;

  RefResult EvalLightState(TimeValue t, Interval& valid, LightState* ls) override;
  ObjLightDesc* CreateLightDesc(INode* n, BOOL forceShadowBuf = FALSE) override;
  void Enable(int on) override { SetUseLight(on); }
  void SetHotspot(TimeValue, float) override {}
  float GetHotspot(TimeValue, Interval&) override { return 0.0f; }
  void SetFallsize(TimeValue, float) override {}
  float GetFallsize(TimeValue, Interval&) override { return 0.0f; }
  void SetTDist(TimeValue t, float d) override;
  float GetTDist(TimeValue t, Interval& valid) override;
  // A new light has its viewport proxy at once.
  GenLight* NewLight(int) override;
  BOOL SetColorControl(Control*) override { return FALSE; }
  Control* GetColorControl() override;
  Interval ObjectValidity(TimeValue t) override;

  // Reads ies_file into the profile unless it is loaded; with setDefaults
  // power becomes the file's flux.
  void loadIESFile(bool setDefaults);
  void applyShapeOverride();
  void updateViewportProxy(bool force);
  void applyTargeted();
  void updateColorFromTemperature();
  bool updateFileBaseName();
  // The file button's text: "None", or the file name without folder and
  // extension.
  MSTR fileButtonText() const;
  KUtils::Color getNormalizedColor(TimeValue t);
  // power at t in the renderer's intensity scale; with normalise the
  // file's own flux is divided out.
  float getIESIntensity(TimeValue t, bool normalise);
  // intensity_value's factor: largest candela over the flux (1 when either
  // is not positive).
  float intensityFactor() const;
  // The photometric web of the profile (361 vertices, 684 faces), built
  // when it is not valid.
  void buildWebMesh();

  // The viewports: the icon of the opening, the label, the arrow, the
  // target line and the web, drawn or hit-tested; the boxes around them.
  int Display(TimeValue t, INode* inode, ViewExp* vpt, int flags) override;
  int HitTest(TimeValue t, INode* inode, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt) override;
  void GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;
  void GetWorldBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;
  // Draws the light into the view's window; with `hit` only tests against
  // it (answering whether something was hit).
  int drawLight(TimeValue t, INode* node, ViewExp* vpt, HitRegion* hit, bool abortOnHit);
  // The opening in scene units and its shape code.
  void iconShape(Point3& size, int& code);

  // Creation and the rollout.
  CreateMouseCallBack* GetCreateMouseCallBack() override;
  void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
  void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;
  void updateFileButtonText(IParamMap2* map);
  // Which controls the other parameters leave enabled.
  void updateControlStates(IParamMap2* map);
  // Under the retained-mode viewport a change of the proxy shows only on a
  // new object: every node of the light gets a clone (the clone makes or
  // drops its proxy).
  void replaceWithClone();

  LightscapeLight* proxyLight = nullptr;
  int sceneValue = 0;
  IESProfile profile;
  KUtils::Vector fileDimensions{0, 0, 0};
  int fileLoaded = 0, loadFailed = 0, enumeratingAssets = 0;
  std::u16string fileBaseName;
  Mesh webMesh;
  bool webMeshValid = false;
  float webMeshScale = 1.0f;
  IParamMap2* paramMap = nullptr;
  bool retainedViewport = false;
  int shadingAtEditStart = 0;
};

// The render light of one IES light node.
class KaloIESObjLightDesc : public KaloLights::SkeletonRenderLight<KaloIES, 2> {
 public:
  using SkeletonRenderLight::SkeletonRenderLight;
  KALO_RENDER_LIGHT_OPERATIONS

  void computeFrame(TimeValue t, LightFrame& f, const KUtils::Color& globalLightLevel);
  LightFrame frameAt(float u) const;
  // The light at the point through the BRDF (the point or the area path),
  // with the channel parts when sums is given.
  KUtils::Color illuminate(KUtils::KaloContext& ctx, KUtils::BRDFSampler& brdf, float probability,
                           IESChannelSums* sums);

  int enabled = 1;
  float cutoff = 0.001f;
  float shadowBias = 0.0f;
  int castShadows = 1;
  int useLightShape = 0;
  int shapeSubdivs = 8;
  int areaSpeculars = 1;
  float diffuseContribution = 1.0f, specularContribution = 1.0f;
  float metresPerUnit = 1.0f;
  std::vector<LightFrame> frames;
  int hasLightingChannel = 0;
  int hasDiffuseSpecularChannels = 0;
  int contributionsDiffer = 0;

  KUtils::PerThreadBlockPool<IESSoftShadowSampler> samplerPools;
  std::atomic<bool> poolsCreated{false};
  std::mutex poolsLock;
};

ClassDesc2* iesClassDesc();
// The Exclude button's control id: the one after the block's.
int excludeButtonId();
bool retainedModeViewport();

}  // namespace KaloIESLight
