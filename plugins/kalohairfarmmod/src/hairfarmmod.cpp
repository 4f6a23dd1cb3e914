/*
 * Makes Hair Farm hair renderable group by group. Before a render, one geometry node per group is
 * attached below the hair node and remembered in tempNodes; afterwards those nodes are deleted. In
 * between, the adapter finds the source node and group of a render instance, then reads that
 * group's strands and applies the settings. getHairNode has to run before getHair, because it sets
 * the group that getHair reads.
 */
#include "hairfarmmod.h"

#include <algorithm>

#include "hairfarmreader.h"
#include "hairmodinstance.h"
#include "hostentry/classdesc.h"
#include "kalo/core.h"
#include "max/core/hold.h"
#include "max/core/interface.h"
#include "max/core/notify.h"
#include "max/render/renderer.h"
#include "max/scene/inode.h"

namespace KaloHairFarm {

namespace {

KaloHostEntry::SkeletonClassDesc<KaloHairFarmMod> theModDesc;
KaloHostEntry::SkeletonClassDesc<KaloHairFarmGeom> theGeomDesc;

ParamBlockDesc2 theBlock(0, u"KaloHairFarm parameters", 0, &theModDesc, P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP, 0,
                         KUtils::declareHairModParams);

}  // namespace

ClassDesc2* hairFarmModDesc() { return &theModDesc; }
ClassDesc2* hairFarmGeomDesc() { return &theGeomDesc; }

// ---- modifier ----

KaloHairFarmMod::KaloHairFarmMod() : HairModModifier(theModDesc) {}

void KaloHairFarmMod::preRender(RendParams* params) {
  INode* hair = hairNodeToRender(params);
  if (!hair) return;
  Interface* ip = GetCOREInterface();
  // Lasts until the function returns, to keep the temporary nodes out of the undo history.
  KUtils::HairModUndoSuspended undo;
  const TimeValue t = ip->GetTime();
  const ObjectState os = hair->EvalWorldState(t);
  HairFarm::HairFarmInterface* farm = hairFarmOf(os.obj);
  // No interface or a negative count both give 0 groups, and then no node is made.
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

// A second call deletes nothing, because the first one empties tempNodes and resets renderActive.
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
  // A null object, a missing interface and one of another type all end as null, so callers need a
  // single test.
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
  // Emptied first, so that the early returns leave no strands of an earlier read.
  data.release();
  HairFarm::HairFarmInterface* farm = hairFarmOf(object);
  if (!farm) return;
  if (!readHairFarmGroup(*farm, group, objToWorld, data, core ? core->getProgressCallback() : nullptr)) return;
  KUtils::applyHairModParams(node, data);
}

}  // namespace KaloHairFarm
