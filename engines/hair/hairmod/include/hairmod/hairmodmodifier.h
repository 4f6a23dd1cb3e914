// What the hair modifiers have in common: the settings block (one id per
// setting, the same in every modifier), the version chunk and its upgrade
// on load, the render notifications they hang temporary nodes on, and the
// search of a node's stack for the modifier that answers the settings.
// Each modifier derives from HairModModifier<Self> and brings its class
// ids, names and what it does before and after a render.
#pragma once

#include <cstdint>

#include "hairmod/hairmodaccess.h"
#include "max/core/classdesc.h"
#include "max/core/hold.h"
#include "max/core/interface.h"
#include "max/core/notify.h"
#include "max/io/isave.h"
#include "max/params/iparamb2.h"
#include "max/render/renderer.h"
#include "max/scene/inode.h"
#include "max/scene/modifier.h"
#include "max/scene/object.h"

class RendParams;

namespace KUtils {

enum HairModParam : ParamID {
  kHairModGenerateWCoord = 0,
  kHairModUseGlobalHairTree = 1,
  kHairModDynamicTesselation = 2,
  kHairModEdgeLength = 3
};

// The controls of the settings rollout: three check boxes, then the edit
// field and the spinner of the edge length.
constexpr int kHairModFirstControl = 1001;

// The rows of every hair modifier's settings block.
inline void declareHairModParams(ParamBlockDesc2& d) {
  constexpr int c = kHairModFirstControl;
  d.param<TYPE_BOOL>(kHairModGenerateWCoord, u"generate_w_coord", 0, 0).def(FALSE).ui(TYPE_SINGLECHEKBOX, {c});
  d.param<TYPE_BOOL>(kHairModUseGlobalHairTree, u"use_global_hair_tree", 0, 0)
      .def(TRUE)
      .ui(TYPE_SINGLECHEKBOX, {c + 1});
  d.param<TYPE_BOOL>(kHairModDynamicTesselation, u"dynamic_tesselation", 0, 0)
      .def(FALSE)
      .ui(TYPE_SINGLECHEKBOX, {c + 2})
      .enableCtrls({kHairModEdgeLength});
  d.param<TYPE_FLOAT>(kHairModEdgeLength, u"edge_length", 0, 0)
      .def(4.0f)
      .range(0.1f, 100.0f)
      .ui(TYPE_SPINNER, {c + 3, c + 4})
      .spinner(EDITTYPE_FLOAT, SPIN_AUTOSCALE);
}

// Undo suspended while the host is recording, resumed on leaving.
struct HairModUndoSuspended {
  bool suspended = theHold.Holding() != FALSE;
  HairModUndoSuspended() {
    if (suspended) theHold.Suspend();
  }
  ~HairModUndoSuspended() {
    if (suspended) theHold.Resume();
  }
};

// The first enabled modifier of `node`'s stack, from the top, that
// answers `pred`.
template <class Pred>
Modifier* topmostHairModifier(INode* node, Pred pred) {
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

// The suite's renderer: the only one for which a hair modifier puts its
// render-time nodes in the scene.
constexpr Class_ID kKaloRendererClassId{0x73bab286, 0x77f8fd0c};

// The node whose stack holds `mod` as its topmost enabled modifier of class
// `classId`, searched depth first from `from`.
inline INode* findHairModifierNode(INode* from, Modifier* mod, Class_ID classId) {
  if (!from) return nullptr;
  Modifier* top = topmostHairModifier(from, [classId](Modifier* m) { return m->ClassID() == classId; });
  if (top == mod) return from;
  for (int i = 0; i < from->NumberOfChildren(); i++)
    if (INode* n = findHairModifierNode(from->GetChildNode(i), mod, classId)) return n;
  return nullptr;
}

// The settings of the topmost enabled modifier on `node`'s stack that
// answers them, copied into `data` (left as they are without one).
inline void applyHairModParams(INode* node, HairModStrandData& data) {
  Modifier* m =
      topmostHairModifier(node, [](Modifier* mod) { return mod->GetInterface(kHairModParamsAccessId) != nullptr; });
  if (auto* p = m ? static_cast<HairModParamsAccess*>(m->GetInterface(kHairModParamsAccessId)) : nullptr) {
    data.generateWCoord = p->getGenerateWCoord();
    data.dynamicTesselation = p->getDynamicTesselation();
    data.edgeLength = p->getEdgeLength();
    data.useGlobalHairTree = p->getUseGlobalHairTree();
  }
}

template <class Self>
class HairModModifier : public Modifier, public PostLoadCallback, public HairModParamsAccess {
 public:
  static constexpr SClass_ID kSuperClassID = OSM_CLASS_ID;

  // Self's identity: Self::kClassID, and Self::kClassName as its class and
  // object name.
  Class_ID ClassID() override { return Self::kClassID; }
  void GetClassName(MSTR& s) override { s = Self::kClassName; }
  const MCHAR* GetObjectName() override { return Self::kClassName; }

  explicit HairModModifier(ClassDesc2& desc) {
    desc.MakeAutoParamBlocks(this);
    RegisterNotification(notifyPre, this, NOTIFY_PRE_RENDER);
    RegisterNotification(notifyPost, this, NOTIFY_POST_RENDER);
  }
  ~HairModModifier() override {
    UnRegisterNotification(notifyPre, this, NOTIFY_PRE_RENDER);
    UnRegisterNotification(notifyPost, this, NOTIFY_POST_RENDER);
  }

  void* GetInterface(ULONG id) override {
    if (id == kHairModParamsAccessId) return static_cast<HairModParamsAccess*>(this);
    return Modifier::GetInterface(id);
  }
  ChannelMask ChannelsUsed() override { return 0x23FF; }
  ChannelMask ChannelsChanged() override { return 0x800037FF; }
  void ModifyObject(TimeValue, ModContext&, ObjectState*, INode*) override {}
  Interval LocalValidity(TimeValue t) override {
    Interval v = FOREVER;
    if (pblock) v &= pblock->GetValidity(t);
    return v;
  }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? pblock : nullptr; }
  void SetReference(int i, RefTargetHandle r) override {
    if (i == 0) pblock = dynamic_cast<IParamBlock2*>(r);
  }
  int NumSubs() override { return 1; }
  Animatable* SubAnim(int i) override { return i == 0 ? pblock : nullptr; }
  MSTR SubAnimName(int i) override { return i == 0 ? MSTR(u"Parameters") : MSTR(); }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock : nullptr; }
  IParamBlock2* GetParamBlockByID(BlockID id) override { return pblock && pblock->ID() == id ? pblock : nullptr; }

  RefTargetHandle Clone(RemapDir& remap) override {
    auto* m = new Self();
    m->ReplaceReference(0, pblock ? remap.CloneRef(pblock) : nullptr);
    BaseClone(this, m, remap);
    return m;
  }

  IOResult Save(ISave* isave) override {
    const IOResult r = Modifier::Save(isave);
    if (r != IO_OK) return r;
    isave->BeginChunk(kVersionChunk);
    ULONG n = 0;
    const std::int32_t v = version;
    const IOResult w = isave->Write(&v, sizeof(v), &n);
    isave->EndChunk();
    return w;
  }

  IOResult Load(ILoad* iload) override {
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

  void proc(ILoad*) override {
    // Scenes from before the version did not generate W.
    if (version == 0 && pblock) pblock->SetValue(kHairModGenerateWCoord, 0, FALSE);
    version = 1;
  }

  int getGenerateWCoord() override { return pblock ? pblock->GetInt(kHairModGenerateWCoord, 0) : 0; }
  int getDynamicTesselation() override { return pblock ? pblock->GetInt(kHairModDynamicTesselation, 0) : 0; }
  float getEdgeLength() override { return pblock ? pblock->GetFloat(kHairModEdgeLength, 0) : 4.0f; }
  int getUseGlobalHairTree() override { return pblock ? pblock->GetInt(kHairModUseGlobalHairTree, 0) : 1; }

  int version = 1;
  IParamBlock2* pblock = nullptr;

 protected:
  // The node of this modifier that a render beginning now renders: none
  // unless the renderer is the suite's (the modifier then takes part in the
  // render, renderActive, and postRender undoes what preRender did) and the
  // node is shown or the render takes hidden nodes.
  INode* hairNodeToRender(RendParams* params) {
    Interface* ip = GetCOREInterface();
    ClassDesc* renderer = ip ? ip->GetCurrentRendererClassDesc() : nullptr;
    if (!renderer || renderer->ClassID() != kKaloRendererClassId) return nullptr;
    renderActive = 1;
    const BOOL renderHidden = params ? params->rendHidden : FALSE;
    INode* hair = findHairModifierNode(ip->GetRootNode(), this, Self::kClassID);
    return hair && (renderHidden || !hair->IsHidden(0, TRUE)) ? hair : nullptr;
  }

  int renderActive = 0;

 private:
  static constexpr USHORT kVersionChunk = 0x3000;

  static void notifyPre(void* param, NotifyInfo* info) {
    static_cast<Self*>(static_cast<HairModModifier*>(param))
        ->preRender(info ? static_cast<RendParams*>(info->callParam) : nullptr);
  }
  static void notifyPost(void* param, NotifyInfo*) {
    static_cast<Self*>(static_cast<HairModModifier*>(param))->postRender();
  }
};

}  // namespace KUtils
