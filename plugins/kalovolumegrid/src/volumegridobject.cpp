/*
 * Connects the host's scene object to the component that holds its settings. The constructor
 * creates the component and then the parameter blocks, which SetReference stores in it; meshing,
 * rendering and rollouts are passed on to it. Load records the version of a saved scene, and
 * postLoad later fills in absent curves, binds nodes and runs the upgrade steps from that version
 * on. The functions at the end answer host notifications, and two of them update the node a grid
 * is bound to.
 */
#include "volumegridobject.h"

#include "display.h"

#include <ctime>

#include "controls/debuglog.h"
#include "inputpath.h"
#include "max/core/interface.h"
#include "max/core/notify.h"
#include "max/io/isave.h"
#include "max/params/iparamm2.h"
#include "max/scene/inode.h"
#include "max/scene/light.h"
#include "max/ui/viewexp.h"
#include "meshtree.h"
#include "paramblocks.h"
#include "pathpanel.h"
#include "previewpanel.h"
#include "render/particles.h"
#include "render/pfdummies.h"
#include "render/shader.h"

namespace KaloVolumeGridPlugin {

namespace {

// These ids are part of the scene format: Load recognises its chunks by them, so changing one
// would make existing scenes lose their version.
constexpr USHORT kVersionChunk = 1;
constexpr USHORT kBuildIdChunk = 2;
constexpr MCHAR kGroupNameProp[] = u"trxgroupname";
constexpr MCHAR kSystemIdProp[] = u"trx_system_id";

// Borrowed, not owned: the table passed to setNodeHandleRemap must stay alive until another one or
// null is set.
const std::vector<std::pair<ULONG, ULONG>>* theRemap = nullptr;
// One creation callback serves all grids and points at the one that asked for it last. The grid's
// destructor clears that pointer.
PointCMCB thePointCMCB;

class GridComponent : public RendComponentMax {
 public:
  explicit GridComponent(ITorvinFD* owner) : RendComponentMax(owner) {}
  Class_ID sceneEffectClass() override { return kAtmosClassId; }
};

// A handle without an entry gives 0, which callers take to mean that nothing changed.
ULONG remapped(const std::vector<std::pair<ULONG, ULONG>>& table, ULONG handle) {
  for (const auto& e : table)
    if (e.first == handle) return e.second;
  return 0;
}

void sceneNodes(Tab<INode*>& out, const Class_ID* filter) {
  Interface* ip = GetCOREInterface();
  if (ip) KaloComponents::collectNodes(ip->GetRootNode(), out, filter);
}

}  // namespace

void setNodeHandleRemap(const std::vector<std::pair<ULONG, ULONG>>* table) { theRemap = table; }

// Either property alone marks the node. A null node gives false, so a caller that needs a node has
// to check for one itself.
bool isParticleGroupNode(INode* node) {
  return node && (node->UserPropExists(MSTR(kGroupNameProp)) || node->UserPropExists(MSTR(kSystemIdProp)));
}

KaloVolumeGrid* gridObjectOfNode(INode* node, bool allowParticleGroups) {
  if (!node || (!allowParticleGroups && isParticleGroupNode(node))) return nullptr;
  // Looks beneath any modifiers, so a modified grid is still found.
  Object* obj = node->FindBaseObject();
  if (!obj || obj->ClassID() != kGridClassId) return nullptr;
  return dynamic_cast<KaloVolumeGrid*>(obj);
}

void fillRenderProperties(RenderProperties& props, INode* node) {
  // 0x1b is 0x01, 0x02, 0x08 and 0x10 together: generating and receiving, for both GI and
  // caustics, are on unless a property below turns them off.
  props.flags = 0x1b;
  props.giMultiplier = 1.0f;
  props.giGenerateMultiplier = 1.0f;
  if (!node) return;
  if (!node->GetPrimaryVisibility()) props.flags |= 0x20;
  if (!node->GetSecondaryVisibility()) props.flags |= 0x04;
  // A property the node lacks leaves its bit as it was. With setWhenFalse the bit means the
  // opposite of the property, so a false Kalo_GI_VisibleToReflections sets 0x40.
  auto bit = [&](const MCHAR* key, unsigned char mask, bool setWhenFalse) {
    BOOL v = FALSE;
    if (!node->GetUserPropBool(MSTR(key), v)) return;
    const bool on = setWhenFalse ? !v : v != FALSE;
    props.flags = on ? (props.flags | mask) : (props.flags & ~mask);
  };
  auto number = [&](const MCHAR* key, float& target) {
    float v = 0.0f;
    if (node->GetUserPropFloat(MSTR(key), v)) target = v;
  };
  bit(u"Kalo_GI_Generate", 0x01, false);
  bit(u"Kalo_GI_Receive", 0x02, false);
  // The keys are matched exactly as spelled here, so a changed spelling would no longer find the
  // values on the nodes.
  number(u"Kalo_GI_Multipier", props.giMultiplier);
  number(u"Kalo_GI_GenerateMultipier", props.giGenerateMultiplier);
  bit(u"Kalo_Caustics_Generate", 0x08, false);
  bit(u"Kalo_Caustics_Receive", 0x10, false);
  bit(u"Kalo_GI_VisibleToReflections", 0x40, true);
  bit(u"Kalo_GI_VisibleToRefractions", 0x80, true);
  number(u"Kalo_Caustics_Multipier", props.causticsMultiplier);
}

BaseObjMax::BaseObjMax() = default;

// The component is taken off the atmosphere's list before it is deleted, or the atmosphere would
// be left with a dangling pointer.
BaseObjMax::~BaseObjMax() {
  if (component) {
    if (GridAtmos* atmos = findGridAtmosphere(false)) atmos->unregisterComponent(component);
    delete component;
    component = nullptr;
  }
  if (thePointCMCB.grid == this) thePointCMCB.grid = nullptr;
}

namespace {
bool exportsParticles(RendComponentMax* c) { return c->particleSystem && c->getInt("exportas", 0.0) == 1; }
}  // namespace

// The extended particle interface is offered as soon as there is a particle system. The three flow
// interfaces also require exportas to be 1.
BaseInterface* BaseObjMax::GetInterface(Interface_ID id) {
  if (id == MaxSDK::Graphics::IOBJECT_DISPLAY2_INTERFACE_ID) return &objectDisplay;
  if (component && component->particleSystem) {
    if (id == PARTICLEOBJECTEXT_INTERFACE) return static_cast<IParticleObjectExt*>(component->particleSystem.get());
    if (exportsParticles(component)) {
      if (id == PFSYSTEM_INTERFACE) return component->pfSystem.get();
      if (id == PARTICLEGROUP_INTERFACE) return component->pfGroup.get();
      if (id == PFACTIONLIST_INTERFACE) return component->pfActionList.get();
    }
  }
  return CBaseComponent::GetInterface(id);
}

// The result leaves as void*, so each pointer is first cast to the exact interface requested. With
// several base classes those addresses can differ, and returning plain "this" would hand out the
// wrong one.
void* BaseObjMax::GetInterface(ULONG id) {
  if (!component) return CBaseComponent::GetInterface(id);
  if (id == kTorvinFDInterfaceId) return static_cast<ITorvinFD*>(this);
  if (id == I_PARTICLEOBJ && exportsParticles(component))
    return static_cast<ParticleObject*>(component->particleSystem.get());
  if (id == kComponentInterfaceId) return component;
  if (id == I_OBJECT_RENDER_EVENTS) return static_cast<ObjectRenderEvents*>(this);
  if (id == kRenderObjectInterfaceId) {
    // A missing block counts as mode 0.
    const int mode = component->renderBlock ? component->renderBlock->GetInt(kRendMode, 0) : 0;
    // The mesh modes render the host mesh; the others are the grid's own.
    if (mode >= 0 && mode <= 3 && component->shader)
      return static_cast<KUtils::KRenderObject*>(&component->shader->renderObject);
  }
  return CBaseComponent::GetInterface(id);
}

int BaseObjMax::RenderBegin(TimeValue t, ULONG flags) {
  if (!component) return 1;
  IParamBlock2* pb = component->renderBlock;
  // Sizes below 2, zero and negative ones included, become 1, as does a missing block, so the grid
  // has at least one cell along each axis.
  auto size = [&](ParamID id) {
    const int v = pb ? pb->GetInt(id, t) : 1;
    return v < 2 ? 1 : v;
  };
  component->setGrid(size(kEmptySizeX), size(kEmptySizeY), size(kEmptySizeZ), 1.0f);
  component->renderBegin(t, unsigned(flags));
  return 1;
}

int BaseObjMax::RenderEnd(TimeValue) {
  if (component) component->renderEnd();
  return 1;
}

IOResult BaseObjMax::Save(ISave* isave) {
  if (component) component->applyRenderMode();
  isave->BeginChunk(kVersionChunk);
  // The current version is written, not the loaded one, because postLoad has already brought the
  // settings up to date.
  const int version = kFormatVersion;
  ULONG written = 0;
  const IOResult r = isave->Write(&version, sizeof(version), &written);
  isave->EndChunk();
  // A short write also counts as a failure: without its version the scene would load as version 0
  // and go through the upgrade steps again.
  if (r != IO_OK || written != sizeof(version)) return IO_ERROR;
  return CBaseComponent::Save(isave);
}

IOResult BaseObjMax::Load(ILoad* iload) {
  // A scene without a version chunk stays at 0 and therefore starts with step 1.
  loadedVersion = 0;
  while (iload->OpenChunk() == IO_OK) {
    const USHORT id = iload->CurChunkID();
    int value = 0;
    ULONG read = 0;
    // A chunk counts only if it is exactly one int long and is read in full. Other chunks are
    // closed unread.
    if ((id == kVersionChunk || id == kBuildIdChunk) && iload->CurChunkLength() == sizeof(value) &&
        iload->Read(&value, sizeof(value), &read) == IO_OK && read == sizeof(value)) {
      if (id == kVersionChunk) loadedVersion = value;
      if (id == kBuildIdChunk) loadedBuildId = value;
    }
    iload->CloseChunk();
  }
  // The parameter blocks are references that may not be loaded yet, so work on them has to wait
  // for the post-load callback.
  iload->RegisterPostLoadCallback(&postLoadStep);
  return CBaseComponent::Load(iload);
}

// The order matters: absent curves are filled in and nodes bound before the upgrade steps run, and
// the new version number is stored only after them.
void BaseObjMax::postLoad() {
  RendComponentMax* c = component;
  if (!c) return;
  c->addDefaultParticleGroups();
  const int v = loadedVersion;
  IParamBlock2* pb = c->renderBlock;
  // The power table has a different name from version 24 on, so the version decides which one is
  // looked at. If it is empty the scene brought no curves, and defaults go in.
  if ((v < 24 && blockCount(pb, u"epower_t") == 0) || (v >= 24 && blockCount(pb, u"epower_t.epower_t_p") == 0)) {
    c->resetFireCurves(-1);
    c->resetSmokeColorCurves(-1);
    c->resetSmokeOpacityCurves(-1);
  }
  if (v < 24 && blockCount(pb, u"epower_f") == 0) {
    c->resetFireCurves(3);
    c->resetSmokeColorCurves(3);
    c->resetSmokeOpacityCurves(3);
  }
  // Binds the objects of all grid nodes found, not just this one. An object shared by several
  // nodes ends up bound to the last of them.
  if (!boundNode) {
    const Class_ID cls = ClassID();
    Tab<INode*> nodes;
    sceneNodes(nodes, &cls);
    for (int i = 0; i < nodes.Count(); i++) {
      if (isParticleGroupNode(nodes[i]) || !nodes[i]->GetObjectRef()) continue;
      if (auto* obj = dynamic_cast<BaseObjMax*>(nodes[i]->FindBaseObject())) obj->bindNode(nodes[i]);
    }
  }
  logPrintf("#post load - file version %d created with buildID %d\n", loadedVersion, loadedBuildId);
  findGridAtmosphere(true);
  // A scene of version 22 starts with step 23. One that is already at the current version, or
  // beyond it, runs no step.
  for (int step = v + 1; step <= kFormatVersion; step++) c->migrateToVersion(step);
  if (c->previewBlock) c->previewBlock->SetValue(kVersion, 0, kFormatVersion);
  c->applyRenderMode();
}

void BaseObjMax::closeRollouts() {
  if (paramMap) DestroyCPParamMap2(paramMap);
  // Cleared because TimeChanged and onUnitsChanged use the pointer whenever it is not null.
  paramMap = nullptr;
  if (component) component->closeRollouts();
}

RendComponentMax* BaseObjMax::componentOfNode(INode* node) {
  if (isParticleGroupNode(node)) return nullptr;
  KaloVolumeGrid* g = gridObjectOfNode(node, false);
  return g ? g->component : nullptr;
}

// Scene time is used unchanged as cache time.
int BaseObjMax::cacheTimeForSceneTime(TimeValue t, int) { return component ? int(t) : 0; }

// An unsupported kind or a missing block gives an empty string. Upgrade step 19 relies on that to
// leave the channel mapping alone.
MSTR BaseObjMax::pathOfKind(int kind) {
  if (!hasPathOfKind(kind) || !component || !component->renderBlock) return MSTR();
  Interface* ip = GetCOREInterface();
  const MCHAR* folder = ip ? ip->GetDir(APP_SCENE_DIR) : nullptr;
  return MSTR::FromUTF8(expandInputPath(boundNode, true, false, ip ? ip->GetCurFilePath().ToUTF8() : std::string(),
                                        folder ? MSTR(folder).ToUTF8() : std::string()));
}

int BaseObjMax::browseCachePath(int kind, int flags) {
  return kind == 1 ? browseInputPath(*this, static_cast<unsigned>(flags)) : 0;
}

void BaseObjMax::setPathOfKind(int kind, const MCHAR* text) {
  if (kind == 1 && component && component->renderBlock) component->renderBlock->SetValue(kRendInput, 0, text);
}

KaloVolumeGrid::KaloVolumeGrid(bool loading) {
  // The component must exist before MakeAutoParamBlocks runs, since SetReference drops a block
  // when there is no component to hold it. The curve resets come after both.
  component = new GridComponent(this);
  component->gridObject = this;
  component->mesh = &mesh;
  gridClassDesc()->MakeAutoParamBlocks(this);
  component->resetFireCurves(-1);
  component->resetSmokeColorCurves(-1);
  component->resetSmokeOpacityCurves(-1);
  component->addDefaultParticleGroups();
  // During a load this is left to postLoad, which makes the same call.
  if (!loading) findGridAtmosphere(true);
}

// This runs before the base destructor deletes the component, so SetReference can still clear the
// block pointers as the references are dropped.
KaloVolumeGrid::~KaloVolumeGrid() {
  if (Interface* ip = GetCOREInterface()) ip->UnRegisterTimeChangeCallback(&timeRefresh);
  DeleteAllRefsFromMe();
}

ClassDesc2* KaloVolumeGrid::getClassDesc() { return gridClassDesc(); }

MSTR KaloVolumeGrid::SubAnimName(int i) {
  IParamBlock2* pb = GetParamBlock(i);
  return pb && pb->GetDesc() ? pb->GetDesc()->int_name : MSTR();
}

IParamBlock2* KaloVolumeGrid::GetParamBlock(int i) {
  if (!component) return nullptr;
  if (i == kRenderBlockRef) return component->renderBlock;
  if (i == kPreviewBlockRef) return component->previewBlock;
  return nullptr;
}

void KaloVolumeGrid::SetReference(int i, RefTargetHandle t) {
  if (!component) return;
  if (i == kRenderBlockRef) component->renderBlock = static_cast<IParamBlock2*>(t);
  if (i == kPreviewBlockRef) component->previewBlock = static_cast<IParamBlock2*>(t);
}

// The component hears of a change before the base class does. A node handle message goes no
// further than this object, whether or not a remap table is set.
RefResult KaloVolumeGrid::NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID,
                                           RefMessage message, BOOL propagate) {
  if (component) component->handleBlockChange(hTarget, message);
  const RefResult r = SimpleObject::NotifyRefChanged(changeInt, hTarget, partID, message, propagate);
  if (r != REF_SUCCEED) return r;
  if (message == kNodeHandleChangedMessage) {
    if (theRemap) updateSystemIds(*theRemap);
    return REF_STOP;
  }
  return REF_SUCCEED;
}

CreateMouseCallBack* KaloVolumeGrid::GetCreateMouseCallBack() {
  thePointCMCB.grid = this;
  return &thePointCMCB;
}

void KaloVolumeGrid::BuildMesh(TimeValue t) {
  if (!component) return;
  IParamBlock2* pb = component->renderBlock;
  if (pb) component->setGrid(pb->GetInt(kEmptySizeX, t), pb->GetInt(kEmptySizeY, t), pb->GetInt(kEmptySizeZ, t), 1.0f);
  // The result holds for time t alone, so another time needs a new build.
  ivalid = Interval(t, t);
  if (component->updateAtTime(t)) NotifyDependents(FOREVER, PART_GEOM | PART_TOPO, REFMSG_CHANGE);
  // The mesh modes render and show the grid's surface as this mesh.
  if (component->isMeshMode() && !(component->uiFlags & RendComponentMax::kFlagMeshRebuilding)) {
    // The flag is up while buildMesh runs, so a BuildMesh call made from inside it skips this
    // block instead of recursing.
    component->uiFlags |= RendComponentMax::kFlagMeshRebuilding;
    component->buildMesh(t);
    component->uiFlags &= std::uint16_t(~RendComponentMax::kFlagMeshRebuilding);
  }
}

// The node is kept both here and in the component, so it should be changed through this method to
// keep the two equal.
void KaloVolumeGrid::bindNode(INode* node) {
  boundNode = node;
  if (component) component->node = node;
}

void KaloVolumeGrid::BeginEditParams(IObjParam*, ULONG flags, Animatable*) {
  Interface* ip = GetCOREInterface();
  // A single selected particle-group node opens no panel, although its object is a grid.
  if (ip && ip->GetSelNodeCount() == 1 && isParticleGroupNode(ip->GetSelNode(0))) return;
  panelFlags |= 1;
  // Bit 0 of the flags: the host's create-mode call, which gets none.
  if (!(flags & 1) && component) {
    component->openRollouts(ip);
    // Animated settings show their value at the new time.
    if (ip) ip->RegisterTimeChangeCallback(&timeRefresh);
  }
}

// Undoes the whole of BeginEditParams, even if that returned early and opened nothing.
void KaloVolumeGrid::EndEditParams(IObjParam*, ULONG, Animatable*) {
  panelFlags &= ~1u;
  if (Interface* ip = GetCOREInterface()) ip->UnRegisterTimeChangeCallback(&timeRefresh);
  closeRollouts();
}

void KaloVolumeGrid::TimeRefresh::TimeChanged(TimeValue) {
  if (IParamMap2* own = grid->paramMap) {
    IParamBlock2* pb = own->GetParamBlock();
    if (pb && pb->IsAnimated()) own->Invalidate();
  }
  RendComponentMax* c = grid->component;
  if (!c) return;
  c->invalidateParamMaps(1);
  // The frame of the new time has its own size and contents.
  if ((grid->panelFlags & 1) && c->maps[RendComponentMax::kMapFrameInfo])
    updateContainerInfo(*grid, c->maps[RendComponentMax::kMapFrameInfo]->GetHWnd());
}

// Works in two passes. The first finds the new handle of a node that holds this grid, the second
// rewrites the ids that pointed to the old one. If the node went from 5 to 12, a node that stores
// 5 now gets 12, and ids that map elsewhere are left alone.
void KaloVolumeGrid::updateSystemIds(const std::vector<std::pair<ULONG, ULONG>>& handles) {
  Tab<INode*> nodes;
  sceneNodes(nodes, nullptr);
  ULONG target = 0;
  for (int i = 0; i < nodes.Count(); i++) {
    if (gridObjectOfNode(nodes[i], true) != this) continue;
    const ULONG to = remapped(handles, nodes[i]->GetHandle());
    if (to != 0 && to != nodes[i]->GetHandle()) target = to;
  }
  if (target == 0) return;
  for (int i = 0; i < nodes.Count(); i++) {
    // Particle-group nodes are admitted here, as they can carry the id property.
    if (!gridObjectOfNode(nodes[i], true)) continue;
    int stored = 0;
    if (!nodes[i]->GetUserPropInt(MSTR(kSystemIdProp), stored)) continue;
    if (remapped(handles, ULONG(stored)) == target) nodes[i]->SetUserPropInt(MSTR(kSystemIdProp), int(target));
  }
}

// One click is enough: it puts the grid on the construction plane, opens the file browser and ends
// creation. Creation ends the same way whatever the browser returns.
int PointCMCB::proc(ViewExp* vpt, int msg, int, int, IPoint2 m, Matrix3& mat) {
  if (msg == MOUSE_ABORT) return CREATE_ABORT;
  if (msg != MOUSE_POINT) return CREATE_CONTINUE;
  mat.SetTrans(vpt ? vpt->GetPointOnCP(m) : Point3(0, 0, 0));
  if (grid) grid->browseCachePath(1, 7);
  return CREATE_STOP;
}

void onNodeAdded(void*, NotifyInfo* info) {
  auto* node = info ? static_cast<INode*>(info->callParam) : nullptr;
  if (!node) return;
  // Runs for each added node, ahead of the grid test, because a light is not a grid and would be
  // turned away by it.
  onLightNodeCreated(node);
  KaloVolumeGrid* grid = gridObjectOfNode(node, false);
  if (!grid) return;
  // A grid that is already bound keeps its node, so adding an instance does not rebind it.
  if (!grid->boundNode) grid->bindNode(node);
  grid->onNodeAdded(node);
}

void onNodePreDelete(void*, NotifyInfo* info) {
  auto* node = info ? static_cast<INode*>(info->callParam) : nullptr;
  if (!node) return;
  onLightNodeDeleted(node);
  // A tree of the node's mesh is rebuilt (never made) for what is left.
  if (MeshTree* tree = findMeshTree(node, false)) tree->markDirty();
  if (KaloVolumeGrid* grid = gridObjectOfNode(node, false)) grid->bindNode(nullptr);
}

// Visits only the selected nodes and makes their open panels redraw, so lengths appear in the new
// units.
void onUnitsChanged(void*, NotifyInfo*) {
  Interface* ip = GetCOREInterface();
  if (!ip) return;
  for (int i = 0; i < ip->GetSelNodeCount(); i++) {
    KaloVolumeGrid* grid = gridObjectOfNode(ip->GetSelNode(i), true);
    if (!grid) continue;
    if (grid->paramMap) grid->paramMap->Invalidate();
    if (grid->component) grid->component->invalidateParamMaps(0);
    grid->unitRefreshes++;
  }
}

void onSystemShutdown(void*, NotifyInfo*) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, hence the two corrections.
  logPrintf("Max close %d.%.2d.%.2d %.2d:%.2d\n", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
            local.tm_min);
}

}  // namespace KaloVolumeGridPlugin
