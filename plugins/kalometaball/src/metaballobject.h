// The metaball object: a scene object that turns the particles of picked
// particle systems and Particle Flow events into one isosurface the
// renderer intersects directly. The host side holds one block of 32
// parameters in six rollouts, the enable rules between them, a one-click
// creation callback and the viewport icon; the render side is reached
// through the render-object interface.
#pragma once

#include <vector>

#include "geomscaffold/singleblockobject.h"
#include "kmetaball/records.h"
#include "krender/krenderobject.h"
#include "max/core/classdesc.h"
#include "max/params/iparamm2.h"
#include "max/scene/mesh.h"
#include "max/scene/object.h"
#include "max/ui/mouseproc.h"
#include "metaballpreview.h"

namespace KUtils {
class ProgressCallback;
}

namespace KaloMetaballPlugin {

constexpr Class_ID kMetaballClassId(0x3a9018c0, 0x06f25e48);

// Parameter ids; scripts and saved scenes address them by these numbers
// and by the names of the block (two of them are both named "use").
enum ParamId : ParamID {
  kUseParticleSize = 0,
  kParticleRadius = 1,
  kThreshold = 2,
  kStepLength = 3,
  kDistanceFunction = 4,
  kPositiveParticles = 5,
  kNegativeParticles = 6,
  kSmoothingFieldBumps = 7,
  kSmoothRadius = 8,
  kSmoothExpansion = 9,
  kColorSource = 10,
  kUseTexture = 11,
  kFieldTexture = 12,
  kOperation = 13,
  kTextureMultiplier = 14,
  kClampField = 15,
  kClampLevel = 16,
  kObjectXyz = 17,
  kUseCache = 18,
  kFastBuild = 19,
  kCacheSize = 20,
  kBlockSize = 21,
  kUsePreview = 22,
  kShaded = 23,
  kResolution = 24,
  kMaxParticles = 25,
  kMaxFaces = 26,
  kEnable = 27,
  kPosUseAllEvents = 28,
  kPosEventList = 29,
  kNegUseAllEvents = 30,
  kNegEventList = 31,
};

// The rollouts, by map id, in the order the block declares them.
enum MapId : MapID {
  kMapBasic = 0,
  kMapParticles = 1,
  kMapTexture = 2,
  kMapCache = 3,
  kMapPreview = 4,
  kMapEvents = 5
};
constexpr int kNumMaps = 6;

// Control ids of the generated rollouts: the first of the 38 the block
// takes from the module's counter, and the node button of "object_xyz".
int firstGeneratedControlId();
int objectXyzButtonId();
// The module's counter of control ids (100 before any block is built).
int takeControlIds(int count);

ParamBlockDesc2* metaballBlockDesc();
ClassDesc2* metaballClassDesc();

// One enable rule: the parameters of `map` whose controls are enabled
// exactly when the rule holds for the block.
struct EnableRule {
  MapId map;
  std::vector<ParamID> params;
  bool (*holds)(IParamBlock2* block);
};
const std::vector<EnableRule>& enableRules();
// The rules applied to every open map of the block (none without a block).
void applyEnableRules(IParamBlock2* block);

class KaloMetaball;

// The host's creation callback: one click places the object at the
// snapped point.
class KaloMetaballCreateCallBack : public CreateMouseCallBack {
 public:
  int proc(ViewExp* vpt, int msg, int point, int flags, IPoint2 m, Matrix3& mat) override;
  KaloMetaball* object = nullptr;
  IPoint2 lastMouse{0, 0};
  Point3 lastPoint{0, 0, 0};
};

class KaloMetaball : public KaloGeomScaffold::SingleBlockObject<KaloMetaball> {
 public:
  static constexpr const MCHAR* kClassName = u"KaloMetaball";
  static constexpr Class_ID kClassID = kMetaballClassId;
  static constexpr SClass_ID kSuperClassID = GEOMOBJECT_CLASS_ID;
  static constexpr const MCHAR* kCategory = u"Kalo";
  static constexpr ULONG kRenderObjectInterface = 0x20122002;

  KaloMetaball();
  ~KaloMetaball() override;

  const MCHAR* GetObjectName() override { return u"Object"; }
  MSTR SubAnimName(int i) override;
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

  // The icon (a surface of revolution about z, 391 vertices and 704 faces)
  // and the scale the
  // viewport puts on it so that it keeps its screen size.
  const Mesh& iconMesh() const { return icon; }
  static float iconScale(TimeValue t, INode* node, ViewExp* vpt);

  // Rebuilds the preview mesh when its settings, the time or the object
  // changed since the last build (every Display and HitTest asks).
  void updatePreview(TimeValue t);
  PreviewSettings previewSettings(TimeValue t);
  const Mesh& previewMesh() const { return preview; }
  MetaballPreview previewGen;

  // The frame's sources (positive first, then negative), cleaned of
  // duplicates with a log line each; the negative count comes out.
  void collectSources(TimeValue t, double start, double end, const double origin[3], KUtils::ProgressCallback* log,
                      int& negativeCount);

  // The render-object part: one instance per node (moving when the render
  // has motion blur, none when "enable" is off), the frame's sources. The
  // instances are listed in `instances`: the base's deleteRenderInstance,
  // which the renderer calls for each when its render closes, frees them.
  int init(const ObjectState& os, INode* node, KUtils::KaloCore* core) override;
  KUtils::KRenderInstance* newRenderInstance(INode* node, KUtils::KaloCore* core, int renderId) override;
  void renderBegin(TimeValue t, KUtils::KaloCore* core) override;
  void renderEnd(KUtils::KaloCore* core) override;
  void frameBegin(TimeValue t, KUtils::KaloCore* core) override;
  void frameEnd(KUtils::KaloCore* core) override;
  // The settings and particles of one time sample (time in ticks); flags
  // name the particle arrays wanted (KMetaball::SampleArrays).
  void fillSystemParams(KMetaball::MetaballSystemParams& params, KUtils::KaloCore* core, int numSamples, double time);
  void fillData(KMetaball::MetaballData& data, KMetaball::MetaballSystemParams* params, int flags, double time);

  IParamMap2* maps[kNumMaps] = {};
  ParamMap2UserDlgProc* eventsProc = nullptr;  // map 5's, while it is open
  // Incremented by every parameter change: the preview compares it.
  int changeCounter = 0;
  int negativeCount = 0;
  int colorSource = 0;
  KMetaball::MetaballSourceList sources{100};
  KMetaball::MetaballTextureRef textureRef;
  KMetaball::MetaballThreadScratch threadScratch{-1};

 private:
  void drawIcon(TimeValue t, INode* inode, ViewExp* vpt, bool stopAtHit);
  Mesh icon;
  Mesh preview;
  PreviewSettings lastPreview;
  TimeValue lastPreviewTime = 0;
  int lastPreviewCounter = -1;
};

}  // namespace KaloMetaballPlugin
