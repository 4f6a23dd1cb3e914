// The fur object: a procedural geometric object that grows strands on the
// faces of another node's mesh at render time. The host sees an empty mesh;
// the renderer asks it (interface 0x20122002) for its render-object part,
// which keeps the source mesh and its face areas, and makes one fur
// instance per node.
#pragma once

#include <vector>

#include "furparams.h"
#include "furpreview.h"
#include "krender/krenderobject.h"
#include "krender/staticmesh.h"
#include "max/core/classdesc.h"
#include "max/params/iparamb2.h"
#include "max/params/iparamm2.h"
#include "max/scene/mesh.h"
#include "max/scene/object.h"

namespace KaloFur {

// The frame's shutter in ticks: the renderer's frame information while the
// host renders (the core's frame is not current before the frame's
// geometry is compiled), else the core's frame data. False when the frame
// is not motion blurred.
bool frameShutter(KUtils::KaloCore* core, double& open, double& close);
// Where the frame's camera is, in world space, from the same sources: the
// renderer's frame information while the host renders, else the core's
// frame data.
Vector frameCameraPosition(KUtils::KaloCore* core);

constexpr Class_ID kFurClassId(0x527763c6, 0x26b35193);

enum BlockId : BlockID { kParamsBlock = 0, kMapsBlock = 1, kDisplayBlock = 2 };

enum ParamId : ParamID {
  kSourceNode = 0,
  kNumSides = 1,
  kNumKnots = 2,
  kThickness = 3,
  kGravity = 4,
  kLength = 5,
  kLengthVar = 6,
  kDistribution = 7,
  kPerFace = 8,
  kPerArea = 9,
  kThicknessVar = 10,
  kGravityVar = 11,
  kDirectionVar = 12,
  kPlacement = 13,
  kMaterialId = 14,
  kReferenceFrame = 15,
  kGenerateW = 16,
  kWChannel = 17,
  kFlatNormals = 18,
  kMapLengthOn = 19,
  kMapLength = 20,
  kMapDirectionOn = 21,
  kMapDirection = 22,
  kMapBendOn = 23,
  kMapBend = 24,
  kBend = 25,
  kMapGravityOn = 26,
  kMapGravity = 27,
  kMapBaseChannel = 28,
  kMapDensityOn = 29,
  kMapDensity = 30,
  kMapThicknessOn = 31,
  kMapThickness = 32,
  kViewportPreview = 33,
  kViewportMaxHairs = 34,
  kViewportAutoUpdate = 35,
  kMapInitialDirectionOn = 36,
  kMapInitialDirection = 37,
  kTaper = 38,
  kIconTextOn = 39,
  kLodOn = 40,
  kLodStartDistance = 41,
  kLodRate = 42,
  kOverrideMtlIdOn = 43,
  kOverrideMtlId = 44,
  kCurlEnabled = 45,
  kCurlRadius = 46,
  kCurlAngle = 47,
  kCurlVar = 48,
  kMapCurlOn = 49,
  kMapCurl = 50,
};

class KaloFur final : public GeomObject, public KUtils::KRenderObject {
 public:
  static constexpr const MCHAR* kClassName = u"KaloFur";
  static constexpr Class_ID kClassID = kFurClassId;
  static constexpr SClass_ID kSuperClassID = GEOMOBJECT_CLASS_ID;
  static constexpr const MCHAR* kCategory = u"Kalo";
  KaloFur();
  ~KaloFur() override;

  IParamBlock2* blocks[3] = {nullptr, nullptr, nullptr};

  // Host object.
  void DeleteThis() override { delete this; }
  Class_ID ClassID() override { return kFurClassId; }
  void GetClassName(MSTR& s) override { s = u"KaloFur"; }
  const MCHAR* GetObjectName() override { return u"KaloFur"; }
  void InitNodeName(MSTR& s) override { s = u"KaloFur"; }
  void* GetInterface(ULONG id) override;
  int NumSubs() override { return 3; }
  Animatable* SubAnim(int i) override { return i >= 0 && i < 3 ? blocks[i] : nullptr; }
  MSTR SubAnimName(int i) override;
  int NumParamBlocks() override { return 3; }
  IParamBlock2* GetParamBlock(int i) override { return i >= 0 && i < 3 ? blocks[i] : nullptr; }
  IParamBlock2* GetParamBlockByID(BlockID id) override;
  int NumRefs() override { return 3; }
  RefTargetHandle GetReference(int i) override { return i >= 0 && i < 3 ? blocks[i] : nullptr; }
  void SetReference(int i, RefTargetHandle t) override;
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override;
  RefTargetHandle Clone(RemapDir& remap) override;
  ObjectState Eval(TimeValue) override { return ObjectState(this); }
  Interval ObjectValidity(TimeValue) override { return FOREVER; }
  int CanConvertToType(Class_ID) override { return 0; }
  Object* ConvertToType(TimeValue, Class_ID) override { return nullptr; }
  Mesh* GetRenderMesh(TimeValue, INode*, View&, BOOL& needDelete) override {
    needDelete = FALSE;
    return &emptyMesh;
  }
  BOOL HasOwnSelectionHighlight() override { return TRUE; }
  void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
  void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;

  // Render object.
  int init(const ObjectState& os, INode* node, KUtils::KaloCore* core) override;
  KUtils::KRenderInstance* newRenderInstance(INode* node, KUtils::KaloCore* core, int renderId) override;
  void deleteRenderInstance(KUtils::KRenderInstance* inst) override;
  void renderBegin(TimeValue t, KUtils::KaloCore* core) override;
  void renderEnd(KUtils::KaloCore* core) override;
  void frameBegin(TimeValue t, KUtils::KaloCore* core) override;
  void frameEnd(KUtils::KaloCore* core) override;

  // The settings at t for a frame (maps null unless present).
  void readFurParams(FurParamSnapshot& s, TimeValue t);
  INode* sourceNode(TimeValue t);

  // Geometry samples for motion blur: the sample nearest to t.
  int findGeometrySample(TimeValue t) const;
  // Samples at the motion-blur interval's ends and between them: at least
  // two, `requested` when more.
  void buildGeometrySamples(INode* source, double start, double end, int requested, KUtils::KaloCore* core);

  KUtils::StaticMeshInfo meshInfo;
  Interval meshValid = NEVER;
  Mesh emptyMesh;
  std::vector<TimeValue> sampleTimes;
  std::vector<std::unique_ptr<KUtils::StaticMeshInfo>> sampleMeshes;
  std::vector<float> faceAreas;
  FurPreview preview;
  // Viewports: the preview brought up to date and drawn; picking through
  // the same drawing; the icon's boxes.
  int Display(TimeValue t, INode* node, ViewExp* vpt, int flags) override;
  int HitTest(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt) override;
  void GetLocalBoundBox(TimeValue, INode*, ViewExp*, Box3& box) override { box = iconLocalBox(); }
  void GetWorldBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) override;
  void GetDeformBBox(TimeValue t, Box3& box, Matrix3* tm = nullptr, BOOL useSel = FALSE) override;
  // Set while the rollouts are open.
  IObjParam* editing = nullptr;
};

// Enable rules of the parameters rollout, from block 0's values at t.
void updateFurRolloutStates(IParamBlock2* block, IParamMap2* map, TimeValue t);
// Whether a parameter's change can change an enable state.
bool controlsRolloutStates(ParamID id);

ClassDesc2* furClassDesc();

}  // namespace KaloFur
