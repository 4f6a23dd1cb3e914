// The volume grid's host object: KaloVolumeGrid on BaseObjMax on the
// component base. It owns its render component, exposes the component's two
// blocks as its references 0 and 2 (1 stays empty), saves its format
// version and binds itself to its node.
#pragma once

#include "retaineddisplay.h"

#include "basecomponent/basecomponent.h"
#include "component.h"
#include "max/core/interface.h"
#include "max/core/strings.h"
#include "max/io/isave.h"
#include "max/scene/renderevents.h"

#include <utility>
#include <vector>

class INode;

// What other code of the plug-in asks a grid object.
class ITorvinFD {
 public:
  virtual ~ITorvinFD() = default;
  virtual void* frameDataOfNode(INode* node) = 0;
  virtual KaloVolumeGridPlugin::RendComponentMax* componentOfNode(INode* node) = 0;
  virtual MSTR pathOfKind100() = 0;
  virtual int showsStoredStatistics() = 0;
  virtual int cacheTimeForSceneTime(TimeValue t, int flag) = 0;
  // A render of the grid starts and ends (its own, or the saving of preview
  // frames); both answer 1.
  virtual int renderStarts() = 0;
  virtual int renderEnded() = 0;
  virtual MSTR pathOfKind(int kind) = 0;
  virtual bool hasPathOfKind(int kind) = 0;
  virtual int browseCachePath(int kind, int flags) = 0;
  virtual void setPathOfKind(int kind, const MCHAR* text) = 0;
};

namespace KaloVolumeGridPlugin {

constexpr ULONG kTorvinFDInterfaceId = 0x34FA5730;
constexpr ULONG kComponentInterfaceId = 0x4E3430AD;
constexpr ULONG kRenderObjectInterfaceId = 0x20122002;
constexpr RefMessage kNodeHandleChangedMessage = 563;

// The render properties record the renderer reads of a grid's node.
struct RenderProperties {
  unsigned char flags = 0;
  float giMultiplier = 1.0f;
  float giGenerateMultiplier = 1.0f;
  float causticsMultiplier = 1.0f;
};
void fillRenderProperties(RenderProperties& props, INode* node);

// Hidden particle-group nodes carry "trxgroupname" or "trx_system_id".
bool isParticleGroupNode(INode* node);

class BaseObjMax : public KaloComponents::CBaseComponent, public ITorvinFD, public ObjectRenderEvents {
 public:
  BaseObjMax();
  ~BaseObjMax() override;

  virtual void bindNode(INode* node) = 0;
  virtual void onNodeAdded(INode*) {}
  virtual void onScenePathChanged(const MCHAR*, const MCHAR*) {}

  // Host object.
  // The particle interfaces: the extension always, the particle object
  // and the Particle Flow stand-ins while "exportas" is 1.
  void* GetInterface(ULONG id) override;
  BaseInterface* GetInterface(Interface_ID id) override;
  // A grid renders: its own render object in the volumetric modes, the
  // host mesh in the mesh modes.
  int IsRenderable() override { return TRUE; }
  // The legacy viewport: the label, the container box, picking by the
  // frame's box, the boxes of the frame or the empty container.
  int Display(TimeValue t, INode* node, ViewExp* vpt, int flags) override;
  int HitTest(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt) override;
  void GetLocalBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) override;
  void GetWorldBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) override;
  // The whole frame the last Display drew.
  TimeValue displayedTime = 0;
  // The render's begin and end, from the renderer that renders the grid's
  // mesh (the mesh modes) or from the grid's own render object.
  int RenderBegin(TimeValue t, ULONG flags) override;
  int RenderEnd(TimeValue t) override;
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
  // The steps after a load (the post-load callback runs them once).
  void postLoad();
  void closeRollouts();

  // ITorvinFD.
  void* frameDataOfNode(INode*) override { return nullptr; }
  RendComponentMax* componentOfNode(INode* node) override;
  int showsStoredStatistics() override { return 0; }
  int cacheTimeForSceneTime(TimeValue t, int flag) override;
  int renderStarts() override { return 1; }
  int renderEnded() override { return 1; }
  MSTR pathOfKind(int kind) override;
  bool hasPathOfKind(int kind) override { return kind == 1 || kind == 100 || kind == 101; }
  int browseCachePath(int kind, int flags) override;
  void setPathOfKind(int kind, const MCHAR* text) override;
  MSTR pathOfKind100() override { return pathOfKind(100); }

  RendComponentMax* component = nullptr;
  INode* boundNode = nullptr;
  // The retained-mode viewport's interface (IOBJECT_DISPLAY2_INTERFACE_ID).
  GridObjectDisplay objectDisplay{*this};
  unsigned panelFlags = 0;
  int loadedVersion = 0;
  int loadedBuildId = 0;
  // How often a change of the display units refreshed the rollups.
  int unitRefreshes = 0;

 private:
  // Runs the object's post-load steps. The object owns it: a load the host
  // gives up before its callbacks run leaves nothing behind.
  class PostLoad : public PostLoadCallback {
   public:
    explicit PostLoad(BaseObjMax* obj) : obj(obj) {}
    void proc(ILoad*) override { obj->postLoad(); }

   private:
    BaseObjMax* obj;
  };
  PostLoad postLoadStep{this};
};

class KaloVolumeGrid : public BaseObjMax {
 public:
  explicit KaloVolumeGrid(bool loading);
  ~KaloVolumeGrid() override;

  SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
  Class_ID ClassID() override { return kGridClassId; }
  void GetClassName(MSTR& s) override { s = u"KaloVolumeGrid"; }
  const MCHAR* GetObjectName() override { return u"KaloVolumeGrid"; }
  void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
  void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;
  int NumSubs() override { return 3; }
  Animatable* SubAnim(int i) override { return GetReference(i); }
  MSTR SubAnimName(int i) override;
  int NumParamBlocks() override { return 3; }
  IParamBlock2* GetParamBlock(int i) override;
  IParamBlock2* GetParamBlockByID(BlockID id) override { return GetParamBlock(int(id) - int(0x1234)); }
  int NumRefs() override { return 3; }
  RefTargetHandle GetReference(int i) override { return GetParamBlock(i); }
  void SetReference(int i, RefTargetHandle t) override;
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID, RefMessage message,
                             BOOL propagate) override;
  CreateMouseCallBack* GetCreateMouseCallBack() override;
  void InitNodeName(MSTR& s) override { s = u"KaloVolumeGrid"; }
  void BuildMesh(TimeValue t) override;
  ClassDesc2* getClassDesc() override;
  void bindNode(INode* node) override;

  // The node-handle change of a merge: particle-group nodes' stored ids
  // follow their grid's new handle.
  void updateSystemIds(const std::vector<std::pair<ULONG, ULONG>>& handles);

 private:
  // While the grid's rollouts are open: a change of the scene's time has
  // its animated rollouts read their values again.
  class TimeRefresh : public TimeChangeCallback {
   public:
    explicit TimeRefresh(KaloVolumeGrid* g) : grid(g) {}
    void TimeChanged(TimeValue t) override;

   private:
    KaloVolumeGrid* grid;
  };
  TimeRefresh timeRefresh{this};
};

// The old and new node handles of the merge that sends message 563 (a
// part id cannot carry the table): set by the merge around its broadcast.
void setNodeHandleRemap(const std::vector<std::pair<ULONG, ULONG>>* table);

// The one creation callback of the plug-in: one click places the grid.
class PointCMCB : public CreateMouseCallBack {
 public:
  int proc(ViewExp* vpt, int msg, int point, int flags, IPoint2 m, Matrix3& mat) override;
  KaloVolumeGrid* grid = nullptr;
};

// The grid object of a node (null for particle-group nodes unless allowed).
KaloVolumeGrid* gridObjectOfNode(INode* node, bool allowParticleGroups);

// Scene notification handlers (host codes 58, 67, 107; 68; 1; 73).
void onNodeAdded(void* param, NotifyInfo* info);
void onNodePreDelete(void* param, NotifyInfo* info);
void onUnitsChanged(void* param, NotifyInfo* info);
void onSystemShutdown(void* param, NotifyInfo* info);

}  // namespace KaloVolumeGridPlugin
