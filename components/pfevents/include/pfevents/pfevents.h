#pragma once
// The events of a Particle Flow system: the group nodes whose group names
// the system's node.
#include <vector>

#include "max/core/maxtypes.h"

class INode;
class IParticleGroup;

namespace KaloPFEvents {

// The particle group behind a node's object at t, or null.
IParticleGroup* groupOf(INode* node, TimeValue t);
// The event nodes of the system `system` at t, each once, in the order the
// host enumerates its dependents; empty unless `system` is a Particle Flow
// system.
std::vector<INode*> systemEvents(INode* system, TimeValue t);

}  // namespace KaloPFEvents
