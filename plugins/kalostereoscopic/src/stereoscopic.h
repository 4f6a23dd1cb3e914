// The stereoscopic helper: a scene helper whose settings turn every render
// of the renderer into a left and right eye pair. The host side keeps the
// parameters, the include/exclude list and its script interface; at the
// host's pre-render notification an enabled helper hands its settings part
// to the renderer, which then lets it put the stereo camera in front of the
// render camera (and takes it away again at the render's end).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "basecomponent/basecomponent.h"
#include "excllisthandles/excllisthandles.h"
#include "kalo/render.h"
#include "max/core/ifnpub.h"
#include "max/io/isave.h"
#include "stereocamera/pinholesampler.h"
#include "stereocamera/shademapdepth.h"
#include "stereocamera/shademapexport.h"
#include "stereocamera/shademapreuse.h"
#include "stereocamera/stereocamera.h"

namespace KaloStereoscopic {

constexpr Class_ID kHelperClassId(0x778103a1, 0x3b985164);
constexpr Interface_ID kHelperInterface(0x75c43a0e, 0x5a007129);

enum ParamId : ParamID {
  kEnabled = 0,
  kFocusMethod = 1,
  kEyeDistance = 2,
  kView = 3,
  kAdjustResolution = 4,
  kShadeMapMode = 5,
  kShadeMapFile = 6,
  kDepthSensitivity = 7,
  kInterocularMethod = 8,
  kSpecifyFocus = 9,
  kFocusDistance = 10,
  kShowCameraCones = 11,
  kFloatOutput = 16,
  kKlstCompression = 17,
  kExrCompression = 18,
  kTopMergeAngle = 19,
  kBottomMergeAngle = 20,
  kOutputLayout = 21,
};

// The scene chunks of the helper.
constexpr USHORT kChunkVersion = 0x1001, kChunkData = 0x1002, kChunkNameTab = 0x100, kChunkExclList = 0x200;

// What the render side reads of the helper's parameters, at a time in host
// ticks (truncated to the host's integer time).
class KaloStereoscopicParametersBase {
 public:
  virtual ~KaloStereoscopicParametersBase() = default;
  virtual float getEyeDistance(double time) = 0;
  virtual int getSpecifyFocus(double time) = 0;
  virtual float getFocusDistance(double time) = 0;
  virtual int getFocusMethod(double time) = 0;
  virtual int getInterocularMethod(double time) = 0;
  virtual float getTopMergeAngle(double) { return 1.0471976f; }
  virtual float getBottomMergeAngle(double) { return 1.0471976f; }
  virtual int getView(double time) = 0;
  virtual int getOutputLayout(double time) = 0;
  virtual int getAdjustResolution(double time) = 0;
  virtual int getShadeMapMode(double time) = 0;
  virtual float getDepthSensitivity(double time) = 0;
  // The file name in UTF-8, cut to size - 1 bytes and terminated: the bytes
  // copied, -1 for a size below 1, 0 without a name or a buffer.
  virtual int getShadeMapFile(char* buffer, int size, double time) = 0;
  virtual int getDeepOutput(double time) = 0;
  virtual int getFloatOutput(double time) = 0;
  virtual int getKlstCompression(double time) = 0;
  virtual int getExrCompression(double time) = 0;
  virtual float getLeftShiftX(double) { return 0.0f; }
  virtual float getRightShiftX(double) { return 0.0f; }
  virtual float getLeftShiftY(double) { return 0.0f; }
  virtual float getRightShiftY(double) { return 0.0f; }
};

class StereoscopicHelper;

class StereoscopicParams final : public KaloStereoscopicParametersBase {
 public:
  explicit StereoscopicParams(StereoscopicHelper* helper) : helper(helper) {}
  float getEyeDistance(double time) override;
  int getSpecifyFocus(double time) override;
  float getFocusDistance(double time) override;
  int getFocusMethod(double time) override;
  int getInterocularMethod(double time) override;
  float getTopMergeAngle(double time) override;
  float getBottomMergeAngle(double time) override;
  int getView(double time) override;
  int getOutputLayout(double time) override;
  int getAdjustResolution(double time) override;
  int getShadeMapMode(double time) override;
  float getDepthSensitivity(double time) override;
  int getShadeMapFile(char* buffer, int size, double time) override;
  int getDeepOutput(double time) override;
  int getFloatOutput(double time) override;
  int getKlstCompression(double time) override;
  int getExrCompression(double time) override;

 private:
  int integer(ParamID id, double time);
  float real(ParamID id, double time);
  StereoscopicHelper* helper;
};

// The script interface "KaloStereoscopicHelper": the include/exclude list
// as two node-table properties.
class KaloStereoscopicHelperInterface : public FPMixinInterface {
 public:
  FPInterfaceDesc* GetDesc() override;
  virtual ExclList& exclusionList() = 0;

 protected:
  FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* params) override;
};

// The stereo camera as the renderer sees it: the camera life-cycle goes on
// to the camera that makes the rays, then to the renderer's own camera when
// that is another one.
class HelperCamera final : public KaloStereo::StereoCamera {
 public:
  void renderBegin(KUtils::KaloRenderer* r) override;
  void renderEnd(KUtils::KaloRenderer* r) override;
  using KaloStereo::StereoCamera::frameBegin;
  void frameBegin(KUtils::KaloRenderer* r) override;
  void frameEnd(KUtils::KaloRenderer* r) override;
  void frameSetup(KUtils::KaloRenderer* r, KUtils::KaloSequenceData& seq, KUtils::KaloFrameData& frame) override;
  KUtils::Color getExposure() override;
  // The camera that makes the rays: the renderer's own, or the renderer's
  // default camera sampler (owned when ownsSampler) or the fallback made in
  // its place.
  KUtils::KaloCamera3* target = nullptr;
  // The camera the sequence held when the stereo camera was put in (the
  // target when it held none); it answers the exposure.
  KUtils::KaloCamera3* own = nullptr;
  bool ownsSampler = false;
  KaloStereo::PinholeCameraSampler fallback;
  int eyeWidth = 0, eyeHeight = 0;
  KUtils::ProgressCallback* log = nullptr;
  // The rig's left and right camera nodes (both null: no rig), whose
  // object transforms at the frame's time are the eye frames.
  INode* rigLeft = nullptr;
  INode* rigRight = nullptr;
  // Called at the end of each frame's set-up (the helper's shade-map reuse
  // loads the frame's map from there).
  std::function<void(KUtils::KaloFrameData&)> onFrameSetup;
  // The eye split and transforms of the frame from where the wrapped camera
  // stands now.
  void placeEyes();
};

// The left and right camera nodes of a camera rig: `node`'s transform is
// the host's rig controller, which names two nodes that both show a camera.
// False, and both null, for any other node.
bool rigCameras(INode* node, INode*& left, INode*& right);

// The eye cameras of one viewport camera as the helper draws them, in world
// space: the segment between the eyes, then per eye shown its cone (the
// four base corners and the eye at its apex). A rig has the segment alone,
// between the cameras the view shows.
struct EyeCones {
  struct Cone {
    Point3 eye;
    Point3 corners[4];
  };
  Point3 eyeSegment[2];
  std::vector<Cone> cones;
};

class StereoscopicHelper final : public KaloComponents::CBaseComponent,
                                 public KaloStereoscopicHelperInterface,
                                 public KUtils::KRenderSettings,
                                 public KaloStereo::ShadeMapSource,
                                 public KaloStereo::ShadeMapExclusion,
                                 public PostLoadCallback {
 public:
  static constexpr const MCHAR* kClassName = u"KaloStereoscopic";
  static constexpr Class_ID kClassID = kHelperClassId;
  static constexpr SClass_ID kSuperClassID = HELPER_CLASS_ID;
  static constexpr const MCHAR* kCategory = u"Kalo";
  StereoscopicHelper();
  ~StereoscopicHelper() override;

  BaseInterface* GetInterface(Interface_ID id) override;
  const MCHAR* GetObjectName() override { return kClassName; }
  void InitNodeName(MSTR& s) override { s = kClassName; }
  int NumSubs() override { return 1; }
  Animatable* SubAnim(int i) override;
  MSTR SubAnimName(int i) override;
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle target, PartID& partID, RefMessage message,
                             BOOL propagate) override;
  RefTargetHandle Clone(RemapDir& remap) override;
  // The three rollouts, served by the module's dialog procedure.
  void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
  void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;
  IParamMap2* rollout(int i) const { return i >= 0 && i < 3 ? maps[i] : nullptr; }
  // The shade-map rollout's controls (of `opening` while it opens) as the
  // mode allows them.
  void applyShadeMapEnables(IParamMap2* opening = nullptr);
  // "Browse" and "Exclude...": true when confirmed.
  bool browseShadeMapFile();
  bool editExclusionList();
  // Placed with a single click (one module-wide callback).
  CreateMouseCallBack* GetCreateMouseCallBack() override;
  // The camera icon in the viewports, kept at one size on screen.
  int Display(TimeValue t, INode* node, ViewExp* vpt, int flags) override;
  int HitTest(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt) override;
  void GetWorldBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) override;
  void GetLocalBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) override;
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
  void proc(ILoad* iload) override;  // after the scene is loaded
  ClassDesc2* getClassDesc() override;
  ExclList& exclusionList() override { return handles.list; }

  // Renderer settings part.
  void setupSequence(KUtils::KaloSequenceData& seq) override;
  void adjustFrameSize(KUtils::KaloFrameData& frame) override;
  // Whether the eye cones show at t beside the helper's node; the cones of
  // a viewport camera node (false when it shows no camera).
  bool conesShown(TimeValue t, INode* node);
  bool eyeCones(TimeValue t, INode* camera, EyeCones& out);
  // The cones of every camera a viewport looks through, while they show.
  // With `invalidate` the helper's node is marked for redrawing once, on the
  // first of those cameras that is selected or whose rig has a selected
  // camera (moving it moves the cones the helper draws).
  std::vector<EyeCones> viewportCones(TimeValue t, INode* node, bool invalidate = false);
  // The rig of the render's camera node (none when it is no rig).
  void findRigCameras();
  // 1 when the render's camera node shows an orthographic camera; 0 without
  // a node (or outside a render) and for a node that shows no camera.
  int isRenderCameraOrtho();
  // The host's render end of the object: the sequence as it was.
  int RenderEnd(TimeValue t);

  // 1 when the export writes a deep image (mode 1 and a .klst or .exr file).
  void updateDeepOutput();
  int deepOutput() const { return deep; }
  int version() const { return loadedVersion; }
  KaloStereoscopicParametersBase& params() { return *parameters; }
  KaloStereo::StereoSettings readSettings();
  // The registration at the pre-render notification; public for the host
  // that calls it.
  void preRender();
  HelperCamera& camera() { return stereo; }
  ExclListHandles handles;

  // What the shade-map export reads of the helper.
  int getDeepOutput() override { return deep; }
  bool getShadeMapPath(int frame, std::string& out) override;
  int getFloatOutput() override { return parameters->getFloatOutput(0); }
  int getKlstCompression() override { return parameters->getKlstCompression(0); }
  int getExrCompression() override { return parameters->getExrCompression(0); }
  KaloStereo::ShadeMapExport& shadeMapExport() { return exporter; }
  // The reuse shades the objects the include/exclude list lets in.
  int isExcluded(int renderId) override { return handles.isExcluded(renderId); }

 private:
  IOResult loadExclList(ILoad* iload);
  // Puts the stereo camera in front of the sequence's camera (a camera of
  // another type than 0, or none, behind a camera sampler of its type).
  void installCamera(KUtils::KaloSequenceData& seq);
  // Deletes the default camera sampler the stereo camera holds, if any.
  void releaseSampler();
  IObjParam* editing = nullptr;
  IParamMap2* maps[3] = {nullptr, nullptr, nullptr};
  std::unique_ptr<StereoscopicParams> parameters;
  HelperCamera stereo;
  KUtils::KaloSequenceData* sequence = nullptr;
  KUtils::KaloCamera3* savedCamera = nullptr;
  KUtils::KaloImageFilter* savedFilter = nullptr;
  int savedCameraType = 0;
  bool resizePending = false;
  bool resized = false;
  KaloStereo::OutputSize adjustedSize{0, 0};
  int deep = 0;
  int loadedVersion = 0;
  // Mode 1 ("Render shade map"): the export in front of the region-done
  // chain, and, without deep output, the box filter and pinhole rays the
  // map is rendered with.
  KaloStereo::ShadeMapExport exporter;
  KaloStereo::ShadeMapDepth depthRange;  // the surfaces' depth ranges of a deep export
  KUtils::KaloBoxFilter boxFilter;
  bool exporting = false;
  int savedDof = 0;
  // Mode 2 ("Use shade map"): the reuse among the sequence's pre-shades.
  KaloStereo::ShadeMapReuse reuse;
  bool reusing = false;
  void loadShadeMap(KUtils::KaloFrameData& frame);
};

ClassDesc2* helperClassDesc();

}  // namespace KaloStereoscopic
