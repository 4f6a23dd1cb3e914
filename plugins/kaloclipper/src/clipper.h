// The clipper: a scene object that cuts renderable geometry open with the
// plane through its node (normal: the node's local Z axis, the side it
// points to is removed) or with a closed mesh, and caps the cuts. The
// object is its own render object: in plane mode it renders one infinite
// plane whose hits are the caps.
#pragma once

#include <memory>
#include <unordered_set>
#include <vector>

#include "clippershader.h"
#include "excllisthandles/excllisthandles.h"
#include "geomscaffold/singleblockobject.h"
#include "kalo/render.h"
#include "kalo/tritree.h"
#include "krender/krenderobject.h"
#include "max/core/classdesc.h"
#include "max/core/ifnpub.h"
#include "max/params/iparamb2.h"
#include "max/params/iparamm2.h"
#include "max/scene/mesh.h"
#include "max/scene/object.h"
#include "max/ui/mouseproc.h"

namespace KaloClipperPlugin {

constexpr Class_ID kClipperClassId(0x60FF9255, 0x6EE30570);
constexpr Interface_ID kClipperInterfaceId(0x0C9976F1, 0x2C8B35CA);

enum ClipperParam : ParamID {
  iconTextOn = 0,
  enabled = 1,
  onlyCameraRays = 2,
  useObjMtl = 3,
  setMaterialID = 4,
  materialID = 5,
  clip_Lights = 6,
  affectLight = 7,
  mesh_source = 8,
  invert_inside = 9,
  enable_mesh_mode = 10,
  mesh_replaceOnPick = 11,
};

// The rollout's buttons below the generated rows.
constexpr int kPickButtonId = 1010;
constexpr int kExtractButtonId = 1014;
constexpr int kExcludeButtonId = 9;

class InfinitePlaneInstance;
class KaloClipper;

// The scripted interface "KaloClipper": the include/exclude list as the
// node-table properties excludeList (functions 0, 1) and includeList (2, 3).
class KaloClipperInterface final : public FPMixinInterface {
 public:
  explicit KaloClipperInterface(KaloClipper& c) : clipper(c) {}
  FPInterfaceDesc* GetDesc() override;
  // The error text of the last call that failed.
  const MSTR& lastError() const { return error; }

 protected:
  FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* params) override;

 private:
  KaloClipper& clipper;
  MSTR error;
};

// The block is reference 0 as on every single-block object; the stored
// clip mesh is reference and sub-animatable 1.
class KaloClipper final : public KaloGeomScaffold::SingleBlockObject<KaloClipper>,
                          public KUtils::KRenderSettings,
                          public ExclNodeCallback {
 public:
  static constexpr const MCHAR* kClassName = u"KaloClipper";
  static constexpr Class_ID kClassID = kClipperClassId;
  static constexpr SClass_ID kSuperClassID = GEOMOBJECT_CLASS_ID;
  static constexpr const MCHAR* kCategory = u"Kalo";
  static constexpr ULONG kRenderObjectInterface = 0x20122002;

  KaloClipper();
  ~KaloClipper() override;

  const MCHAR* GetObjectName() override { return kClassName; }
  using SingleBlockObject::GetInterface;
  BaseInterface* GetInterface(Interface_ID id) override;

  int NumRefs() override { return 2; }
  RefTargetHandle GetReference(int i) override;
  void SetReference(int i, RefTargetHandle t) override;
  int NumSubs() override { return 2; }
  Animatable* SubAnim(int i) override;
  MSTR SubAnimName(int i) override;
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle target, PartID& partID, RefMessage message,
                             BOOL propagate) override;
  RefTargetHandle Clone(RemapDir& remap) override;
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;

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
  void GetDeformBBox(TimeValue t, Box3& box, Matrix3* tm = nullptr, BOOL useSel = FALSE) override;
  Mesh* GetRenderMesh(TimeValue t, INode* inode, View& view, BOOL& needDelete) override;
  int NumPipeBranches(bool selected = true) override;
  Object* GetPipeBranch(int i, bool selected = true) override;
  INode* GetBranchINode(TimeValue t, INode* node, int i, bool selected = true) override;

  // ---- picking the clip mesh (the rollout must be open) ----
  // Whether `node` may be picked: a geometric object that converts to a
  // triangle mesh and does not depend on the clipper.
  bool acceptsMeshSource(INode* node, TimeValue t);
  // One pick, in one undo record "Pick KaloClipper mesh": the source is
  // set, then either the picked node is replaced by the clipper (it moves
  // to its place, takes its material and its object as the stored mesh,
  // and the picked node is deleted) or the stored mesh is cleared.
  void pickMeshSource(INode* node, TimeValue t);
  // A new node sharing the stored mesh at the clipper node's place, in one
  // undo record "Extract KaloClipper shape"; null when there is nothing to
  // extract or the rollout is closed.
  INode* extractMesh(TimeValue t);
  // Enters the pick mode (the pick button's command).
  void startPicking();
  // The buttons follow the mode and the mesh: the pick button works in
  // mesh mode and names the mesh, extraction needs a stored mesh.
  void refreshButtons(TimeValue t);
  Object* storedMesh() const { return stored; }
  // The node of the clipper being edited: its first node in the scene.
  INode* editedNode();
  // The pick button's caption.
  MSTR pickCaption(TimeValue t);
  // The mesh drawn in mesh mode: the source's (or the stored mesh's)
  // triangles, a 5-unit box when they have none. Cached until the source or
  // the stored mesh changes.
  const Mesh& displayMesh(TimeValue t);
  bool displayMeshValid() const { return displayValid; }

  // ---- render object ----
  int init(const ObjectState& os, INode* node, KUtils::KaloCore* core) override;
  KUtils::KRenderInstance* newRenderInstance(INode* node, KUtils::KaloCore* core, int renderId) override;
  void deleteRenderInstance(KUtils::KRenderInstance* inst) override;
  void renderBegin(TimeValue t, KUtils::KaloCore* core) override;
  void renderEnd(KUtils::KaloCore* core) override;
  void frameBegin(TimeValue t, KUtils::KaloCore* core) override;
  void frameEnd(KUtils::KaloCore* core) override;

  // ---- settings callback: registers the clipping shader ----
  void setupSequence(KUtils::KaloSequenceData& seq) override;
  void adjustFrameSize(KUtils::KaloFrameData&) override {}
  // The host's pre-render notification: hands the settings part in.
  void preRender();

  // ---- include/exclude ----
  int isExcluded(int renderId) const override;
  ExclList& exclList() { return handles.list; }
  // The scripted properties: the list's nodes when it is of that kind,
  // else false with the table left empty.
  bool getList(bool include, std::vector<INode*>& out) const;
  void setList(bool include, const std::vector<INode*>& nodes);

  // Mesh mode needs the mode and a mesh source.
  bool meshMode(TimeValue t) const;
  // The icon: line segments in object space (pairs of points).
  static const std::vector<Point3>& iconLines();

  IObjParam* editing = nullptr;
  IParamMap2* paramMap = nullptr;
  ClipperShader shader;
  // Set at the latest newRenderInstance: `enabled` at the frame's time.
  bool renderEnabled = false;

 private:
  void buildClipMesh(TimeValue t, KUtils::KaloCore* core);
  void clearClipMesh();
  void drawIcon(TimeValue t, INode* inode, ViewExp* vpt, bool hitTest);

  ExclListHandles handles;
  KaloClipperInterface scripted{*this};
  std::unordered_set<int> excludedIds;
  bool includeList = false;
  Object* stored = nullptr;
  KUtils::KRenderInstance* meshInstance = nullptr;
  int storedMeshRenderId = -1;
  InfinitePlaneInstance* plane = nullptr;
  INode* planeNode = nullptr;
  Mesh emptyMesh;
  Mesh display;
  bool displayValid = false;
  // The clip mesh of the render, world space.
  std::vector<float> clipVertices;
  std::vector<std::int32_t> clipFaces;
  KUtils::KaloTriMeshTables clipTables;
  KUtils::KaloTriangleTree* clipTree = nullptr;
  Interval clipValid = NEVER;
};

ClassDesc2* clipperClassDesc();

}  // namespace KaloClipperPlugin
