// The physical camera as a host camera object: its values in one parameter
// block (reference 0), and at once the render-side camera the renderer's
// camera source asks for through GetInterface.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "max/core/classdesc.h"
#include "max/io/isave.h"
#include "max/params/iparamb2.h"
#include "max/scene/camera.h"
#include "physcamera/bmptree.h"
#include "physcamera/physicalcamera.h"

class Texmap;

namespace KaloPhysicalCamera {

constexpr Class_ID kClassId(0x405e3fee, 0x4f6513be);
// The chunk holding the object's file version.
constexpr USHORT kVersionChunk = 0x0300;
constexpr int kFileVersion = 2;
// The length of a scene unit in metres that the camera's node may give;
// outside these the host's system unit.
constexpr double kMinMetresPerUnit = 1e-9, kMaxMetresPerUnit = 1e9;
// The physical scale of the exposure when the scene has no exposure
// control.
constexpr float kDefaultPhysicalScale = 1500.0f;

// Parameter ids of the block (id 0). Lengths of the lens (film width,
// focal length) in millimetres, distances in scene units, angles in
// degrees.
enum ParamId : ParamID {
  kFilmWidth = 0,
  kFocalLength = 1,
  kFNumber = 2,
  kZoomFactor = 3,
  kDistortion = 4,
  kTargetDistance = 5,
  kFocusDistance = 6,
  kSpecifyFocus = 7,
  kTargeted = 8,
  kDofDisplayThresh = 9,
  kExposure = 10,
  kVignetting = 11,
  kShutterSpeed = 12,
  kType = 13,
  kShutterAngle = 14,
  kLatency = 15,
  kISO = 16,
  kShutterOffset = 17,
  kLensTilt = 18,
  kWhiteBalance = 19,
  kUseBlades = 20,
  kBladesNumber = 21,
  kBladesRotation = 22,
  kCenterBias = 23,
  kAnisotropy = 24,
  kUseDof = 25,
  kUseMoblur = 26,
  kSubdivs = 27,
  kDistortionType = 28,
  kLensTiltAuto = 29,
  kEnvironmentNear = 30,
  kEnvironmentFar = 31,
  kClipOn = 32,
  kClipNear = 33,
  kClipFar = 34,
  kHorizonOn = 35,
  kLegacyISO = 36,
  kWhiteBalancePreset = 37,
  kSystemLightingUnits = 38,
  kVignettingAmount = 39,
  kLensHorTilt = 40,
  kHorizontalShift = 41,
  kVerticalShift = 42,
  kLensFile = 43,
  kShowCameraCone = 44,
  kDistortionMap = 45,
  kTemperature = 46,
  kSpecifyFov = 47,
  kFov = 48,
  kOpticalVignetting = 49,
  kBitmapApertureOn = 50,
  kBitmapApertureRes = 51,
  kBitmapApertureTexmap = 52,
  kBitmapApertureAffectExposure = 53,
};

enum CameraType { kStillCamera = 0, kMovieCamera = 1, kVideoCamera = 2 };
enum WhiteBalancePreset {
  kPresetCustom = 0,
  kPresetNeutral = 1,
  kPresetDaylight = 2,
  kPresetD75 = 3,
  kPresetD65 = 4,
  kPresetD55 = 5,
  kPresetD50 = 6,
  kPresetTemperature = 7,
};
enum ConeDisplay { kConeSelected = 0, kConeAlways = 1, kConeNever = 2 };

// The two flags of the renderer's scripting interface the exposure reads,
// and its colour-space flag of white balance.
struct RendererExposureFlags {
  int solidAngle = 0;
  int physicalScale = 1;
  int colorSpace = 1;
};
// What the current renderer answers (the defaults without a renderer or
// without the interface).
RendererExposureFlags rendererExposureFlags();
// The physical scale of the scene's exposure control at t (the default
// without one).
float scenePhysicalScale(TimeValue t);
// The white-balance colour of a preset (the temperature for preset 7),
// largest component 1.
Color presetColor(int preset, float kelvin);

// The five rollouts of an edited camera's block, generated from it with
// the dialog's buttons (one camera's at a time), and their closing.
void openCameraRollouts(IParamBlock2* pb, IObjParam* ip);
void closeCameraRollouts();

class KaloCamera : public GenCamera,
                   public KUtils::PhysicalCameraSampler,
                   public PostLoadCallback,
                   public KUtils::DistortionMapper,
                   public KUtils::ApertureSampler,
                   public KUtils::BmpSampler {
 public:
  // Scripts make the camera; the create panel does not list it.
  static constexpr const MCHAR* kClassName = u"KaloPhysicalCamera";
  static constexpr Class_ID kClassID = kClassId;
  static constexpr SClass_ID kSuperClassID = CAMERA_CLASS_ID;
  static constexpr const MCHAR* kCategory = u"Kalo";
  static constexpr int kIsPublic = 0;
  // The icon mesh is built once per process, with the first camera.
  KaloCamera();
  ~KaloCamera() override;
  IParamBlock2* pblock2 = nullptr;
  int fileVersion = kFileVersion;

  // Host object.
  Class_ID ClassID() override { return kClassId; }
  void GetClassName(MSTR& s) override { s = u"KaloPhysicalCamera"; }
  const MCHAR* GetObjectName() override { return u"KaloPhysicalCamera"; }
  void InitNodeName(MSTR& s) override { s = u"KaloCam"; }
  void* GetInterface(ULONG id) override;
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? pblock2 : nullptr; }
  void SetReference(int i, RefTargetHandle t) override;
  int NumSubs() override { return 1; }
  Animatable* SubAnim(int i) override { return i == 0 ? pblock2 : nullptr; }
  MSTR SubAnimName(int i) override;
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock2 : nullptr; }
  IParamBlock2* GetParamBlockByID(BlockID id) override;
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override;
  RefTargetHandle Clone(RemapDir& remap) override;
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
  Interval ObjectValidity(TimeValue t) override;
  // lens_file to the host's asset tracking (asset type 1).
  void EnumAuxFiles(AssetEnumCallback& assetEnum, DWORD flags) override;
  void GetLocalBoundBox(TimeValue, INode*, ViewExp*, Box3& box) override;
  // The scaled icon (the node's position alone with extended-display flag
  // 0x20), the target point and, when the cone shows, the depth-of-field
  // and clipping grids, in world space.
  void GetWorldBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) override;
  // The icon, the target line, and (by show_camera_cone) the depth of field
  // and clipping grids, through the view's graphics window.
  int Display(TimeValue t, INode* node, ViewExp* vpt, int flags) override;
  // The icon's visible edges within 4 pixels of the pick, then the target
  // line (unless only selected nodes are wanted and the target is not).
  int HitTest(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt) override;
  // The creation callback of a node made for this camera (one click).
  CreateMouseCallBack* GetCreateMouseCallBack() override;
  // Set while the creation mode is making this camera: its "targeted"
  // switch is locked meanwhile.
  int creating = 0;
  // The depth-of-field grid of the view record at t: near, focus and far
  // points of an n x n grid over the image (aspect: the image's), in camera
  // space; and the clipping grids (near and far).
  struct Grids {
    std::vector<Point3> nearPts, focusPts, farPts, clipNear, clipFar;
  };
  Grids displayGrids(TimeValue t, int n, float aspect);

  // Host camera.
  RefResult EvalCameraState(TimeValue t, Interval& valid, CameraState* cs) override;
  void SetOrtho(BOOL) override {}
  BOOL IsOrtho() override { return FALSE; }
  void SetFOV(TimeValue t, float f) override;
  float GetFOV(TimeValue t, Interval& valid) override;
  void SetTDist(TimeValue t, float f) override;
  float GetTDist(TimeValue t, Interval& valid) override;
  int GetManualClip() override;
  void SetManualClip(int onOff) override;
  float GetClipDist(TimeValue t, int which, Interval& valid) override;
  void SetClipDist(TimeValue t, int which, float val) override;
  void SetEnvRange(TimeValue t, int which, float f) override;
  float GetEnvRange(TimeValue t, int which, Interval& valid) override;
  void SetEnvDisplay(BOOL, int) override {}
  BOOL GetEnvDisplay() override { return FALSE; }
  void SetConeState(int) override {}
  int GetConeState() override { return 0; }
  void SetHorzLineState(int) override {}
  int GetHorzLineState() override { return 0; }
  BOOL SetFOVControl(Control* c) override;
  Control* GetFOVControl() override;
  void SetFOVType(int) override {}
  int GetFOVType() override { return 0; }
  int Type() override;
  void SetType(int type) override;

  // Render-side camera: the lens of the block at a time (ticks).
  void computeParams(double time, KUtils::PhysicalCameraParams& record, KUtils::KaloRenderer* renderer,
                     float focalOverride) override;
  int shutterPlacement(const KUtils::KaloSequenceData&) override;
  int clipMode() override;
  float clipNearAt(double time) override;
  float clipFarAt(double time) override;
  double timeUnitsPerFrame() override;
  double metresPerSceneUnit() override;
  double secondsPerTimeUnit() override { return 1.0 / 4800.0; }
  void renderBegin(KUtils::KaloRenderer* renderer) override;
  void renderEnd(KUtils::KaloRenderer* renderer) override;
  void frameBegin(KUtils::KaloRenderer* renderer) override;

  // The texture distortion: the pixel whose ray is made, from the
  // distortion map's red and green at the pixel (false without a map); the
  // way back is the identity.
  bool map(double x, double y, int width, int height, double& outX, double& outY) override;
  bool unmap(double x, double y, int width, int height, double& outX, double& outY) override;

  // The bitmap aperture: a table sample as a lens point (in units of the
  // aperture radius), the scale and colour its ray's weight takes.
  void sample(float x, float y, float w, float u, float& ex, float& ey, float& scale, KUtils::Color& colour) override;
  // The aperture texture at a grid point of the table.
  KUtils::AColor sampleColor(float u, float v, float du, float dv, int threadIndex) override;
  // Builds the aperture table at t when the bitmap aperture is on (what
  // the frame start does; the render's pool and log when given).
  void buildAperture(TimeValue t, KUtils::ThreadManager* threads, int threadCount, KUtils::ProgressCallback* log);
  float apertureAverage() const { return apertureAvg; }
  bool apertureUnusable() const { return unusable; }
  const KUtils::BmpTree& apertureTable() const { return table; }
  bool rendering() const { return renderingFlag != 0; }

  // Editing: the camera the rollouts act on (none while none is edited).
  void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
  void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;
  static KaloCamera* edited();
  // The rollouts' enabled and shown controls for the values at the current
  // time (the edited camera's only).
  void updateEnables();
  // The lens-file browse button: the host's file dialog, its answer
  // written to lens_file at time 0; false when the dialog was cancelled.
  bool browseLensFile();
  // The guess buttons: the tilt that makes the selected node's verticals
  // (or horizontals) parallel, written at the current time in an undo
  // record of its own; false (nothing written) unless exactly one node is
  // selected and a camera is edited, or when the guess is what is there.
  bool guessVerticalTilt();
  bool guessHorizontalTilt();
  // The tilts for a node's world transform (rows X, Y, Z); not finite for
  // a view straight up or down.
  static double verticalTiltFor(const Matrix3& world);
  static double horizontalTiltFor(const Matrix3& world);

  // Scene files: the upgrades of older scenes, once everything is read.
  void proc(ILoad* iload) override;
  int Priority() override { return 5; }

  // Couplings that the camera answers for itself (the block tells it of
  // every change): focal length, field of view and film gate; white
  // balance and its presets; the target.
  void parameterChanged(ParamID id, TimeValue t);
  bool fovDriving() const { return fovDrivingFlag != 0; }
  // A host notification the camera registered for.
  void notified(int code);

 private:
  float real(ParamID id, TimeValue t, Interval& valid);
  int integer(ParamID id, TimeValue t, Interval& valid);
  // The distance to the target node when the camera is targeted and has
  // one, else the block's target distance.
  float targetDistance(TimeValue t, Interval& valid);
  // A write the camera makes itself: no key, no change notice back to it.
  void write(ParamID id, TimeValue t, float v);
  void write(ParamID id, TimeValue t, int v);
  void writeColor(ParamID id, TimeValue t, const Color& c);
  void focalFromFov(TimeValue t);
  void fovFromFocal(TimeValue t);
  void toggleTarget(TimeValue t);
  // The icon and target line through the view's graphics window; with a
  // hit region, what was hit (stopping at the first hit when asked).
  int drawIconAndLine(TimeValue t, INode* node, ViewExp* vpt, bool picking, bool abortOnHit, int flags);
  // The icon's scale in a view at a node position.
  static float iconScale(ViewExp* vpt, const Point3& at);

  int renderingFlag = 0;
  KUtils::KaloRenderer* renderPtr = nullptr;
  int whiteBalanceGuard = 0;
  int fovDrivingFlag = 0;
  float cachedTargetDistance = 0.0f;
  // Frame-start copies and the bitmap aperture's table.
  int bitmapOn = 0, bitmapAffectsExposure = 0;
  Texmap* apertureTexture = nullptr;
  int apertureResolution = 0;
  float apertureAvg = 0.0f;
  bool unusable = true;
  bool dofActive = false;
  KUtils::BmpTree table;
  TimeValue apertureTime = 0;
  Texmap* distortionTexture = nullptr;
  TimeValue distortionTime = 0;
  // The lens files records have named, 8-bit: a record keeps a pointer to
  // its name, which must outlast the records filled after it.
  std::set<std::string> lensPaths;
  KUtils::PhysicalCameraParams viewport;
};

ClassDesc2* cameraClassDesc();

}  // namespace KaloPhysicalCamera
