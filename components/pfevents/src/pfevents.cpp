/*
 * Lists the event nodes of a particle system by gathering the nodes that depend on the system's
 * node and keeping those whose group names that node as its system.
 */
#include "pfevents/pfevents.h"

#include <algorithm>

#include "max/core/reference.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"
#include "max/scene/particleflow.h"

namespace KaloPFEvents {
namespace {

// Every node that depends on the system's node, directly or through the
// blocks and objects between them.
class NodeCollector : public DependentEnumProc {
 public:
  int proc(ReferenceMaker* rmaker) override {
    if (rmaker && rmaker->SuperClassID() == BASENODE_CLASS_ID) nodes.push_back(static_cast<INode*>(rmaker));
    // The walk goes on past a node that was found, since further dependents may lie behind it.
    return DEP_ENUM_CONTINUE;
  }
  std::vector<INode*> nodes;
};

}  // namespace

IParticleGroup* groupOf(INode* node, TimeValue t) {
  Object* obj = node ? node->EvalWorldState(t).obj : nullptr;
  Object* pf = obj ? GetPFObject(obj) : nullptr;
  return pf ? dynamic_cast<IParticleGroup*>(pf->GetInterface(PARTICLEGROUP_INTERFACE)) : nullptr;
}

std::vector<INode*> systemEvents(INode* system, TimeValue t) {
  std::vector<INode*> events;
  if (!system) return events;
  Object* obj = system->EvalWorldState(t).obj;
  if (!obj || !obj->IsParticleSystem()) return events;
  Object* pf = GetPFObject(obj);
  if (!pf || !pf->GetInterface(PFSYSTEM_INTERFACE)) return events;
  NodeCollector c;
  system->DoEnumDependents(&c);
  for (INode* n : c.nodes) {
    // Each node is returned once and the system itself never, however often the enumeration
    // reports them.
    if (n == system || std::find(events.begin(), events.end(), n) != events.end()) continue;
    IParticleGroup* g = groupOf(n, t);
    // Depending on the system is not enough: a node can refer to it without being one of its
    // events.
    if (g && g->GetParticleSystem() == system) events.push_back(n);
  }
  return events;
}

}  // namespace KaloPFEvents
