/*
 * Surrounds a render with temporary scene nodes. The pre-render callback checks the current
 * renderer and the render effect, gathers hair modifiers by walking the node tree, makes a node
 * per list entry and binds the hair-primitive library; the post-render callback deletes the nodes
 * and unbinds. The vector behind helperNodes() carries the nodes from one callback to the other,
 * and its address also identifies the registrations. A position in the collected list becomes a
 * HairKlObject's index, so the order of collection matters.
 */
#include "hairnotify.h"

#include <algorithm>
#include <map>

#include "hairklobject.h"
#include "hairprimsbinding.h"
#include "kutils/debugoutput.h"
#include "max/core/hold.h"
#include "max/core/interface.h"
#include "max/core/notify.h"
#include "max/params/iparamb2.h"
#include "max/render/atmospheric.h"
#include "max/render/renderer.h"
#include "max/scene/inode.h"
#include "max/scene/modifier.h"

namespace HairKl {

namespace {

// Answered only by the suite's renderer.
const Interface_ID kRendererInterfaceId{0x08c17f84, 0x1747358c};

bool kaloRendererActive() {
  Interface* ip = GetCOREInterface();
  ClassDesc* r = ip ? ip->GetCurrentRendererClassDesc() : nullptr;
  if (!r) return false;
  return r->GetInterface(kRendererInterfaceId) != nullptr || r->ClassID() == kKaloRendererClassId;
}

// The first parameter block of the first Hair and Fur render effect.
IParamBlock2* hairEffectBlock() {
  Interface* ip = GetCOREInterface();
  for (int i = 0; ip && i < ip->NumEffects(); i++) {
    Effect* e = ip->GetEffect(i);
    if (e && e->ClassID() == kHairFurEffectClassId) return e->GetParamBlock(0);
  }
  return nullptr;
}

// Recurses through the tree and keys the finds by node handle, so the map yields them in ascending
// handle order, whatever their place in the tree. The root node itself is not evaluated; only its
// descendants are.
void walk(INode* n, TimeValue t, std::map<ULONG, INode*>& hairNodes) {
  if (!n) return;
  if (!n->IsRootNode()) {
    const ObjectState os = n->EvalWorldState(t);
    if (os.obj && os.obj->ClassID() == kHairNodeObjectClassId) hairNodes[n->GetHandle()] = n;
  }
  for (int i = 0; i < n->NumberOfChildren(); i++) walk(n->GetChildNode(i), t, hairNodes);
}

// Keeps node creation and deletion out of an undo record being held. Whether a hold was open is
// noted at construction, so Resume is called just when Suspend was.
struct UndoSuspended {
  bool suspended = theHold.Holding() != FALSE;
  UndoSuspended() {
    if (suspended) theHold.Suspend();
  }
  ~UndoSuspended() {
    if (suspended) theHold.Resume();
  }
};

void onPreRender(void*, NotifyInfo* info) { preRenderHair(info ? static_cast<RendParams*>(info->callParam) : nullptr); }
void onPostRender(void*, NotifyInfo*) { postRenderHair(); }

}  // namespace

std::vector<HairEntry> collectHairList(INode* root, TimeValue t, bool includeHidden) {
  std::map<ULONG, INode*> hairNodes;
  walk(root, t, hairNodes);
  std::vector<HairEntry> list;
  for (const auto& [handle, node] : hairNodes) {
    (void)handle;
    if (!includeHidden && node->IsHidden(0, TRUE)) continue;
    Object* obj = node->GetObjectRef();
    if (!obj || !node->EvalWorldState(t).obj) continue;
    // The derived objects from the bottom up, each one's modifiers too.
    std::vector<IDerivedObject*> chain;
    while (obj && obj->SuperClassID() == GEN_DERIVOB_CLASS_ID) {
      chain.push_back(static_cast<IDerivedObject*>(obj));
      obj = chain.back()->GetObjRef();
    }
    // The chain was gathered from the outermost derived object inwards, so it is read in reverse;
    // within one, modifier 0 is the topmost, hence the countdown. With an outer object holding
    // modifiers 0 and 1 over an inner one holding a single modifier, the order is inner 0, outer
    // 1, outer 0.
    for (auto d = chain.rbegin(); d != chain.rend(); ++d)
      for (int i = (*d)->NumModifiers() - 1; i >= 0; i--) {
        Modifier* m = (*d)->GetModifier(i);
        // A skipped modifier takes no place in the list: bottom, disabled, top give indexes 0 and
        // 1.
        if (m && m->IsEnabled() && (*d)->GetModContext(i) && m->ClassID() == kHairFurModClassId)
          list.push_back({m, node});
      }
  }
  return list;
}

std::vector<INode*>& helperNodes() {
  static std::vector<INode*> nodes;
  return nodes;
}

int hairEffectExportValue() {
  IParamBlock2* pb = hairEffectBlock();
  return pb ? pb->GetInt(13, 0) : 5;
}

void preRenderHair(RendParams* params) {
  KUtils::debugPrintf("HairKlRenderNotify::PreRender\n");
  if (!kaloRendererActive()) return;
  IParamBlock2* effect = hairEffectBlock();
  if (!effect || effect->GetInt(9, 0) != 3) return;
  Interface* ip = GetCOREInterface();
  const TimeValue t = ip->GetTime();
  // The list is complete before the first helper is created, so the walk meets none of this loop's
  // nodes. With null params, hidden nodes are left out.
  const std::vector<HairEntry> list = collectHairList(ip->GetRootNode(), t, params && params->rendHidden);
  for (std::size_t i = 0; i < list.size(); i++) {
    auto* obj = new HairKlObject(int(i));
    Mtl* mtl = nullptr;
    if (IParamBlock2* pb = list[i].mod->GetParamBlock(0)) {
      obj->flagA = pb->GetInt(73, t) != 0;
      obj->flagB = pb->GetInt(94, t) != 0;
      const Color a = pb->GetColor(74, t), b = pb->GetColor(96, t);
      obj->colorA[0] = a.r, obj->colorA[1] = a.g, obj->colorA[2] = a.b;
      obj->colorB[0] = b.r, obj->colorB[1] = b.g, obj->colorB[2] = b.b;
      // With the switch on but no material set, mtl stays null: the override flag is not raised
      // here and the source node's own material is used below.
      if (pb->GetInt(71, t)) mtl = pb->GetMtl(72, t);
    }
    if (mtl) obj->materialOverride = 1;
    UndoSuspended undo;
    INode* node = ip->CreateObjectNode(obj);
    // The helper renders as its source node: that node's render and display
    // properties, visibility and material (unless the modifier overrides
    // it), its strands already in world space.
    node->CopyProperties(list[i].node);
    node->SetNodeTM(0, Matrix3());
    node->SetVisController(list[i].node->GetVisController());
    if (Mtl* shown = mtl ? mtl : list[i].node->GetMtl()) node->SetMtl(shown);
    obj->ReplaceReference(0, list[i].node);
    helperNodes().push_back(node);
  }
  if (!list.empty()) bindHairPrims();
}

int postRenderHair() {
  KUtils::debugPrintf("HairKlRenderNotify::PostRender\n");
  int deleted = 0;
  if (kaloRendererActive()) {
    std::vector<INode*>& nodes = helperNodes();
    // Noted before the vector is cleared; a broadcast that finds no helpers, such as a second one,
    // leaves the library's binding alone.
    const bool had = !nodes.empty();
    for (INode* n : nodes) {
      UndoSuspended undo;
      n->Delete(0, 1);
      deleted++;
    }
    nodes.clear();
    if (had) unbindHairPrims();
  }
  KUtils::debugPrintf("Helper Nodes deleted: %i\n", deleted);
  return deleted;
}

void registerHairNotifications() {
  RegisterNotification(onPreRender, &helperNodes(), NOTIFY_PRE_RENDER);
  RegisterNotification(onPostRender, &helperNodes(), NOTIFY_POST_RENDER);
  KUtils::debugPrintf("HairKlRenderNotify -- register\n");
}

void unregisterHairNotifications() {
  UnRegisterNotification(onPreRender, &helperNodes(), NOTIFY_PRE_RENDER);
  UnRegisterNotification(onPostRender, &helperNodes(), NOTIFY_POST_RENDER);
  KUtils::debugPrintf("HairKlRenderNotify -- unregister\n");
}

}  // namespace HairKl
