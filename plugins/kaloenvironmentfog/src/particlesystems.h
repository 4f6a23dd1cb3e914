// The fog's link to the host's particle system: its object accessor bound
// once from the loaded "ParticleFlow.dll" (never loaded here), and the
// lookups of a node's particle group and particle system. The library
// offers two of them to other modules (isParticleSystem,
// setParticleSysRenderState).
#pragma once

#include "max/scene/particleflow.h"

class INode;

namespace KaloFog {

class ParticleFlowLink {
 public:
  using Accessor = Object* (*)(Object*);
  // Binds on the first call (one thread binds; a failed binding stays).
  void init();
  Accessor accessor() const { return getPFObject; }

 private:
  int bound = 0;
  Accessor getPFObject = nullptr;
};

ParticleFlowLink& particleFlowLink();

IParticleGroup* getParticleGroup(INode* node);
IPFSystem* getParticleSystem(INode* node);

// 1 when the node's object is a particle group; 0 otherwise.
int isParticleSystem(INode* node);
// Puts the node's particle system in render state (renderState != 0) or
// viewport state; the state before the change, 0 without a system.
int setParticleSysRenderState(INode* node, int renderState);

}  // namespace KaloFog
