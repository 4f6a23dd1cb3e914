#include "ornatrixmod.h"

#include "hairmodinstance.h"
#include "kalo/core.h"
#include "max/core/hold.h"
#include "max/core/interface.h"
#include "max/core/notify.h"
#include "max/render/renderer.h"
#include "max/scene/inode.h"
#include "ornareader.h"
#include "win32/module.h"

namespace KaloOrnatrix {

namespace {

constexpr USHORT kVersionChunk = 0x3000;

class ModDesc final : public ClassDesc2 {
 public:
  int IsPublic() override { return 1; }
  void* Create(BOOL) override { return static_cast<Animatable*>(static_cast<Modifier*>(new KaloOrnatrixMod())); }
  const MCHAR* ClassName() override { return u"KaloOrnatrixMod"; }
  const MCHAR* InternalName() override { return u"KaloOrnatrixMod"; }
  SClass_ID SuperClassID() override { return OSM_CLASS_ID; }
  Class_ID ClassID() override { return kOrnatrixModClassId; }
  const MCHAR* Category() override { return u""; }
  HINSTANCE HInstance() override { return win32::ThisModule(); }
};

class GeomDesc final : public ClassDesc2 {
 public:
  int IsPublic() override { return 0; }
  void* Create(BOOL) override { return static_cast<Animatable*>(static_cast<GeomObject*>(new KaloOrnatrixGeom())); }
  const MCHAR* ClassName() override { return u"KaloOrnatrixGeom"; }
  const MCHAR* InternalName() override { return u"KaloOrnatrixGeom"; }
  SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
  Class_ID ClassID() override { return kOrnatrixGeomClassId; }
  const MCHAR* Category() override { return u""; }
  HINSTANCE HInstance() override { return win32::ThisModule(); }
};

ModDesc theModDesc;
GeomDesc theGeomDesc;

void declare(ParamBlockDesc2& d) {
  d.param<TYPE_BOOL>(kGenerateWCoord, u"generate_w_coord", 0, 0).def(FALSE);
  d.param<TYPE_BOOL>(kUseGlobalHairTree, u"use_global_hair_tree", 0, 0).def(TRUE);
  d.param<TYPE_BOOL>(kDynamicTesselation, u"dynamic_tesselation", 0, 0).def(FALSE);
  d.param<TYPE_FLOAT>(kEdgeLength, u"edge_length", 0, 0).def(4.0f).range(0.1f, 100.0f);
}

ParamBlockDesc2 theBlock(0, u"KaloOrnatrix parameters", 0, &theModDesc, P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP, 0,
                         declare);

void notifyPre(void* param, NotifyInfo* info) {
  static_cast<KaloOrnatrixMod*>(param)->preRender(info ? static_cast<RendParams*>(info->callParam) : nullptr);
}
void notifyPost(void* param, NotifyInfo*) { static_cast<KaloOrnatrixMod*>(param)->postRender(); }

// Undo suspended while the host is recording, resumed on leaving.
struct UndoSuspended {
  bool suspended = theHold.Holding() != FALSE;
  UndoSuspended() {
    if (suspended) theHold.Suspend();
  }
  ~UndoSuspended() {
    if (suspended) theHold.Resume();
  }
};

// The first enabled modifier of `node`'s stack, from the top, that
// answers `pred`.
template <class Pred>
Modifier* topmostModifier(INode* node, Pred pred) {
  Object* obj = node ? node->GetObjectRef() : nullptr;
  while (obj && obj->SuperClassID() == GEN_DERIVOB_CLASS_ID) {
    auto* d = static_cast<IDerivedObject*>(obj);
    for (int i = 0; i < d->NumModifiers(); i++) {
      Modifier* m = d->GetModifier(i);
      if (m && m->IsEnabled() && pred(m)) return m;
    }
    obj = d->GetObjRef();
  }
  return nullptr;
}

}  // namespace

ClassDesc2* ornatrixModDesc() { return &theModDesc; }
ClassDesc2* ornatrixGeomDesc() { return &theGeomDesc; }

// ---- modifier ----

KaloOrnatrixMod::KaloOrnatrixMod() {
  theModDesc.MakeAutoParamBlocks(this);
  RegisterNotification(notifyPre, this, NOTIFY_PRE_RENDER);
  RegisterNotification(notifyPost, this, NOTIFY_POST_RENDER);
}

KaloOrnatrixMod::~KaloOrnatrixMod() {
  UnRegisterNotification(notifyPre, this, NOTIFY_PRE_RENDER);
  UnRegisterNotification(notifyPost, this, NOTIFY_POST_RENDER);
}

void* KaloOrnatrixMod::GetInterface(ULONG id) {
  if (id == KUtils::kHairModParamsAccessId) return static_cast<KUtils::HairModParamsAccess*>(this);
  return Modifier::GetInterface(id);
}

Interval KaloOrnatrixMod::LocalValidity(TimeValue t) {
  Interval v = FOREVER;
  if (pblock) v &= pblock->GetValidity(t);
  return v;
}

RefTargetHandle KaloOrnatrixMod::Clone(RemapDir& remap) {
  auto* m = new KaloOrnatrixMod();
  m->ReplaceReference(0, pblock ? remap.CloneRef(pblock) : nullptr);
  BaseClone(this, m, remap);
  return m;
}

IOResult KaloOrnatrixMod::Save(ISave* isave) {
  const IOResult r = Modifier::Save(isave);
  if (r != IO_OK) return r;
  isave->BeginChunk(kVersionChunk);
  ULONG n = 0;
  const std::int32_t v = version;
  const IOResult w = isave->Write(&v, sizeof(v), &n);
  isave->EndChunk();
  return w;
}

IOResult KaloOrnatrixMod::Load(ILoad* iload) {
  const IOResult base = Modifier::Load(iload);
  if (base != IO_OK) return base;
  version = 0;
  IOResult res;
  while ((res = iload->OpenChunk()) == IO_OK) {
    IOResult chunk = IO_OK;
    if (iload->CurChunkID() == kVersionChunk) {
      std::int32_t v = 0;
      ULONG n = 0;
      chunk = iload->Read(&v, sizeof(v), &n);
      if (chunk == IO_OK && n == sizeof(v))
        version = v;
      else
        chunk = IO_ERROR;
    }
    const IOResult closed = iload->CloseChunk();
    if (chunk != IO_OK) return chunk;
    if (closed != IO_OK) return closed;
  }
  iload->RegisterPostLoadCallback(this, Priority());
  return res == IO_ERROR ? IO_ERROR : IO_OK;
}

void KaloOrnatrixMod::proc(ILoad*) {
  // Scenes from before the version did not generate W.
  if (version == 0 && pblock) pblock->SetValue(kGenerateWCoord, 0, FALSE);
  version = 1;
}

int KaloOrnatrixMod::getGenerateWCoord() { return pblock ? pblock->GetInt(kGenerateWCoord, 0) : 0; }
int KaloOrnatrixMod::getDynamicTesselation() { return pblock ? pblock->GetInt(kDynamicTesselation, 0) : 0; }
float KaloOrnatrixMod::getEdgeLength() { return pblock ? pblock->GetFloat(kEdgeLength, 0) : 4.0f; }
int KaloOrnatrixMod::getUseGlobalHairTree() { return pblock ? pblock->GetInt(kUseGlobalHairTree, 0) : 1; }

INode* findModifierNode(INode* from, KaloOrnatrixMod* mod) {
  if (!from) return nullptr;
  Modifier* top = topmostModifier(from, [](Modifier* m) { return m->ClassID() == kOrnatrixModClassId; });
  if (top == mod) return from;
  for (int i = 0; i < from->NumberOfChildren(); i++)
    if (INode* n = findModifierNode(from->GetChildNode(i), mod)) return n;
  return nullptr;
}

void KaloOrnatrixMod::preRender(RendParams* params) {
  Interface* ip = GetCOREInterface();
  ClassDesc* renderer = ip ? ip->GetCurrentRendererClassDesc() : nullptr;
  if (!renderer || renderer->ClassID() != kKaloRendererClassId) return;
  renderActive = 1;
  const BOOL renderHidden = params ? params->rendHidden : FALSE;
  UndoSuspended undo;
  INode* hair = findModifierNode(ip->GetRootNode(), this);
  if (!hair || (!renderHidden && hair->IsHidden(0, TRUE))) return;
  auto* geom = new KaloOrnatrixGeom();
  geom->hairNode = hair;
  if (pblock) {
    geom->generateWCoord = pblock->GetInt(kGenerateWCoord, 0);
    geom->useGlobalHairTree = pblock->GetInt(kUseGlobalHairTree, 0);
    geom->dynamicTesselation = pblock->GetInt(kDynamicTesselation, 0);
    geom->edgeLength = pblock->GetFloat(kEdgeLength, 0);
  }
  INode* node = ip->CreateObjectNode(geom);
  tempNode = node;
  node->CopyProperties(hair);
  node->SetMtl(hair->GetMtl());
  // The temporary node takes the hair node's place; the hair hangs below.
  INode* parent = hair->GetParentNode();
  hair->Detach(0, 1);
  node->Detach(0, 1);
  node->AttachChild(hair, 1);
  if (parent) parent->AttachChild(node, 1);
}

void KaloOrnatrixMod::postRender() {
  if (renderActive && tempNode) {
    UndoSuspended undo;
    INode* parent = tempNode->GetParentNode();
    if (tempNode->NumberOfChildren() > 0) {
      INode* hair = tempNode->GetChildNode(0);
      hair->Detach(0, 1);
      tempNode->Detach(0, 1);
      if (parent) parent->AttachChild(hair, 1);
    } else {
      tempNode->Detach(0, 1);
    }
    tempNode->Delete(0, 1);
    tempNode = nullptr;
  }
  renderActive = 0;
}

// ---- geometry and adapter ----

void* KaloOrnatrixGeom::GetInterface(ULONG id) {
  if (id == I_KALO_RENDER_OBJECT) return static_cast<KUtils::KRenderObject*>(this);
  return GeomObject::GetInterface(id);
}

int KaloOrnatrixGeom::init(const ObjectState& os, INode* node, KUtils::KaloCore* core) {
  KUtils::KRenderObject::init(os, node, core);
  return 1;
}

KUtils::KRenderInstance* KaloOrnatrixGeom::newRenderInstance(INode* node, KUtils::KaloCore* core, int renderId) {
  KUtils::KRenderInstance* inst = KUtils::newHairModInstance(this, node, core, renderId, &access, useGlobalHairTree);
  instances.push_back(inst);
  return inst;
}

void KaloOrnatrixGeom::deleteRenderInstance(KUtils::KRenderInstance* inst) {
  KUtils::KRenderObject::deleteRenderInstance(inst);
}

INode* OrnaModAccess::getHairNode(KUtils::KaloCore*, KUtils::KRenderInstance* instance) {
  auto* geom = instance ? dynamic_cast<KaloOrnatrixGeom*>(instance->renderObject) : nullptr;
  return geom ? geom->getSourceNode() : nullptr;
}

void OrnaModAccess::getHair(KUtils::KaloCore* core, INode* node, Object* object, KUtils::HairModStrandData& data,
                            TimeValue time, const Matrix3& objToWorld) {
  data.release();
  if (!object) return;
  auto* hair = static_cast<Ornatrix::HairInterface*>(object->GetInterface(Ornatrix::kHairInterfaceId));
  auto* widths = static_cast<Ornatrix::WidthInterface*>(object->GetInterface(Ornatrix::kWidthInterfaceId));
  // The object's own operations of the three Ornatrix classes are
  // Ornatrix's binary layout, which is not read here.
  if (!hair || !widths) return;
  if (!readOrnatrixHair(*hair, widths, objToWorld, time, data, core ? core->getProgressCallback() : nullptr)) return;
  Modifier* m =
      topmostModifier(node, [](Modifier* mod) { return mod->GetInterface(KUtils::kHairModParamsAccessId) != nullptr; });
  if (auto* p =
          m ? static_cast<KUtils::HairModParamsAccess*>(m->GetInterface(KUtils::kHairModParamsAccessId)) : nullptr) {
    data.generateWCoord = p->getGenerateWCoord();
    data.dynamicTesselation = p->getDynamicTesselation();
    data.edgeLength = p->getEdgeLength();
    data.useGlobalHairTree = p->getUseGlobalHairTree();
  }
}

}  // namespace KaloOrnatrix
