/*
 * Puts a new fur object on one scene node. The check wants a single node whose evaluated object is
 * geometry but not fur itself; creation repeats it, then places, parents and selects the new node
 * and links it to its source. On failure it returns null and leaves the selection alone.
 */
#include "furcreate.h"

#include "furobject.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"

namespace KaloFur {

bool canCreateFurOn(const std::vector<INode*>& selection, TimeValue t) {
  if (selection.size() != 1 || !selection[0]) return false;
  const ObjectState os = selection[0]->EvalWorldState(t, TRUE);
  return os.obj && os.obj->SuperClassID() == GEOMOBJECT_CLASS_ID && os.obj->ClassID() != kFurClassId;
}

INode* createFurOn(INode* source, Interface* ip, TimeValue t, std::vector<INode*>* selection) {
  if (!source || !ip || !canCreateFurOn({source}, t)) return nullptr;
  auto* fur = new KaloFur();
  INode* node = ip->CreateObjectNode(fur);
  if (!node) {
    // No node took the object, so it is freed here.
    fur->DeleteThis();
    return nullptr;
  }
  node->SetName(u"KaloFur");
  // Where the source's object is, then under the source, keeping that
  // place.
  node->SetNodeTM(0, source->GetObjectTM(t));
  source->AttachChild(node, 1);
  if (selection) {
    for (INode* n : *selection)
      if (n) n->SetSelected(FALSE);
    selection->assign(1, node);
  }
  node->SetSelected(TRUE);
  fur->blocks[kParamsBlock]->SetValue(kSourceNode, 0, source);
  return node;
}

}  // namespace KaloFur
