#include "hairfarmmod.h"

#include <algorithm>

#include "hairfarmreader.h"
#include "hairmodinstance.h"
#include "kalo/core.h"
#include "max/core/hold.h"
#include "max/core/interface.h"
#include "max/core/notify.h"
#include "max/render/renderer.h"
#include "max/scene/inode.h"
#include "win32/module.h"

namespace KaloHairFarm {

namespace {

class ModDesc final : public ClassDesc2 {
 public:
  int IsPublic() override { return 1; }
  void* Create(BOOL) override { return static_cast<Animatable*>(static_cast<Modifier*>(new KaloHairFarmMod())); }
  const MCHAR* ClassName() override { return u"KaloHairFarmMod"; }
  const MCHAR* InternalName() override { return u"KaloHairFarmMod"; }
  SClass_ID SuperClassID() override { return OSM_CLASS_ID; }
  Class_ID ClassID() override { return kHairFarmModClassId; }
  const MCHAR* Category() override { return u""; }
  HINSTANCE HInstance() override { return win32::ThisModule(); }
};

class GeomDesc final : public ClassDesc2 {
 public:
  int IsPublic() override { return 0; }
  void* Create(BOOL) override { return static_cast<Animatable*>(static_cast<GeomObject*>(new KaloHairFarmGeom())); }
  const MCHAR* ClassName() override { return u"KaloHairFarmGeom"; }
  const MCHAR* InternalName() override { return u"KaloHairFarmGeom"; }
  SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
  Class_ID ClassID() override { return kHairFarmGeomClassId; }
  const MCHAR* Category() override { return u""; }
  HINSTANCE HInstance() override { return win32::ThisModule(); }
};

ModDesc theModDesc;
GeomDesc theGeomDesc;

ParamBlockDesc2 theBlock(0, u"KaloHairFarm parameters", 0, &theModDesc, P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP, 0,
                         KUtils::declareHairModParams);

}  // namespace

ClassDesc2* hairFarmModDesc() { return &theModDesc; }
ClassDesc2* hairFarmGeomDesc() { return &theGeomDesc; }

// ---- modifier ----

KaloHairFarmMod::KaloHairFarmMod() : HairModModifier(theModDesc) {}

INode* findModifierNode(INode* from, KaloHairFarmMod* mod) {
  return KUtils::findHairModifierNode(from, mod, kHairFarmModClassId);
}

void KaloHairFarmMod::preRender(RendParams* params) {
  Interface* ip = GetCOREInterface();
  ClassDesc* renderer = ip ? ip->GetCurrentRendererClassDesc() : nullptr;
  if (!renderer || renderer->ClassID() != kKaloRendererClassId) return;
  renderActive = 1;
  const BOOL renderHidden = params ? params->rendHidden : FALSE;
  KUtils::HairModUndoSuspended undo;
  INode* hair = findModifierNode(ip->GetRootNode(), this);
  if (!hair || (!renderHidden && hair->IsHidden(0, TRUE))) return;
  const TimeValue t = ip->GetTime();
  const ObjectState os = hair->EvalWorldState(t);
  HairFarm::HairFarmInterface* farm = hairFarmOf(os.obj);
  const int groups = farm ? std::max(0, farm->groupCount()) : 0;
  const int useGlobal = pblock ? pblock->GetInt(kUseGlobalHairTree, 0) : 1;
  for (int g = 0; g < groups; g++) {
    auto* geom = new KaloHairFarmGeom();
    geom->hairNode = hair;
    geom->group = g;
    geom->useGlobalHairTree = useGlobal;
    INode* node = ip->CreateObjectNode(geom);
    node->CopyProperties(hair);
    Mtl* m = farm->groupMaterial(g);
    node->SetMtl(m ? m : hair->GetMtl());
    tempNodes.push_back(node);
  }
  for (INode* n : tempNodes) hair->AttachChild(n, 1);
}

void KaloHairFarmMod::postRender() {
  if (renderActive && !tempNodes.empty()) {
    KUtils::HairModUndoSuspended undo;
    for (INode* n : tempNodes) n->Delete(0, 1);
    tempNodes.clear();
  }
  renderActive = 0;
}

// ---- geometry and adapter ----

HairFarm::HairFarmInterface* hairFarmOf(Object* object) {
  BaseInterface* bi = object ? object->GetInterface(kHairFarmInterfaceId) : nullptr;
  return dynamic_cast<HairFarm::HairFarmInterface*>(bi);
}

INode* HairFarmModAccess::getHairNode(KUtils::KaloCore*, KUtils::KRenderInstance* instance) {
  auto* geom = instance ? dynamic_cast<KaloHairFarmGeom*>(instance->renderObject) : nullptr;
  if (!geom) return nullptr;
  // The strands read are the group of the node this instance renders.
  group = geom->group;
  return geom->getSourceNode();
}

void HairFarmModAccess::getHair(KUtils::KaloCore* core, INode* node, Object* object, KUtils::HairModStrandData& data,
                                TimeValue, const Matrix3& objToWorld) {
  data.release();
  HairFarm::HairFarmInterface* farm = hairFarmOf(object);
  if (!farm) return;
  if (!readHairFarmGroup(*farm, group, objToWorld, data, core ? core->getProgressCallback() : nullptr)) return;
  KUtils::applyHairModParams(node, data);
}

}  // namespace KaloHairFarm
