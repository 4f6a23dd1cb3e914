/*
 * Swaps a temporary geometry node into the scene for the length of a render and reads the hair's
 * strands for it. preRender puts that node where the hair node was and hangs the hair below it;
 * postRender has to follow, as it reverses the swap and deletes the node. In between, the adapter
 * gets from the render object to the hair node and fills the strand data from the evaluated
 * object.
 */
#include "ornatrixmod.h"

#include "hairmodinstance.h"
#include "hostentry/classdesc.h"
#include "kalo/core.h"
#include "max/core/hold.h"
#include "max/core/interface.h"
#include "max/core/notify.h"
#include "max/render/renderer.h"
#include "max/scene/inode.h"
#include "ornareader.h"

namespace KaloOrnatrix {

namespace {

KaloHostEntry::SkeletonClassDesc<KaloOrnatrixMod> theModDesc;
KaloHostEntry::SkeletonClassDesc<KaloOrnatrixGeom> theGeomDesc;

// Defined after theModDesc because it takes that descriptor, and objects in one file are
// constructed in the order they are written.
ParamBlockDesc2 theBlock(0, u"KaloOrnatrix parameters", 0, &theModDesc, P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP, 0,
                         KUtils::declareHairModParams);

}  // namespace

ClassDesc2* ornatrixModDesc() { return &theModDesc; }
ClassDesc2* ornatrixGeomDesc() { return &theGeomDesc; }

// ---- modifier ----

KaloOrnatrixMod::KaloOrnatrixMod() : HairModModifier(theModDesc) {}

void KaloOrnatrixMod::preRender(RendParams* params) {
  INode* hair = hairNodeToRender(params);
  if (!hair) return;
  Interface* ip = GetCOREInterface();
  KUtils::HairModUndoSuspended undo;
  auto* geom = new KaloOrnatrixGeom();
  geom->hairNode = hair;
  // Without a parameter block the geometry keeps its own defaults, such as an edge length of 4.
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
  // The parent is read before this, since detaching cuts the link to it.
  hair->Detach(0, 1);
  node->Detach(0, 1);
  node->AttachChild(hair, 1);
  if (parent) parent->AttachChild(node, 1);
}

void KaloOrnatrixMod::postRender() {
  // tempNode is null again after the first call, so a repeated call leaves the scene alone.
  if (renderActive && tempNode) {
    KUtils::HairModUndoSuspended undo;
    INode* parent = tempNode->GetParentNode();
    // Should the hair no longer hang here, there is nothing to put back and just the temporary
    // node goes.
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
  KUtils::ProgressCallback* log = core ? core->getProgressCallback() : nullptr;
  // Both interfaces are needed for this way; an object that answers one of them is judged by its
  // class instead.
  if (hair && widths) {
    if (!readOrnatrixHair(*hair, widths, objToWorld, time, data, log)) return;
  } else if (Ornatrix::isOrnaObjectClass(object->ClassID())) {
    // The class tells the layout: these objects are Ornatrix's own.
    if (!readOrnatrixObject(*static_cast<Ornatrix::OrnaHairObject*>(object), objToWorld, time, data, log)) return;
  } else {
    return;
  }
  // Reached only after a successful read; refused hair returns above without the node's settings.
  KUtils::applyHairModParams(node, data);
}

}  // namespace KaloOrnatrix
