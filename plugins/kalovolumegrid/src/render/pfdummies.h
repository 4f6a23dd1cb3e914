// Stand-ins of a Particle Flow system, event and action list that a grid
// answers for while it exports as a particle system: code that handles
// only Particle Flow systems accepts the grid, and finds nothing to run.
#pragma once

#include "component.h"
#include "max/core/interval.h"
#include "max/scene/particlechannels.h"
#include "max/scene/particleflow.h"

namespace KaloVolumeGridPlugin {

class RendComponentMax::DummyPFSystem : public IPFSystem {
 public:
  float GetMultiplier(TimeValue) override { return 0.0f; }
  int GetBornAllowance() override { return 0; }
  TimeValue GetIntegrationStep() const override { return 0; }
  bool IsRenderState() const override { return false; }
  void SetRenderState(bool) override {}
};

class RendComponentMax::DummyPFParticleGroup : public IParticleGroup {
 public:
  INode* GetParticleSystem() override { return nullptr; }
  int NumParticles(TimeValue) override { return 0; }
  PFParticle GetParticle(TimeValue, int) override { return PFParticle(); }
  DWORD GetDisplayColor() override { return 0; }
  ParticleContainer* GetParticleContainer() override { return &container; }
  Interval GetValidityInterval() override { return validity; }
  // Never valid; an empty container.
  Interval validity{TIME_NegInfinity, TIME_NegInfinity};
  ParticleContainer container;
};

class RendComponentMax::DummyPFActionList : public IPFActionList {
 public:
  int NumActions() const override { return 0; }
  INode* GetAction(int) const override { return nullptr; }
  bool AppendAction(INode*) override { return false; }
  bool InsertAction(INode*, int) override { return false; }
  bool RemoveAction(int) override { return false; }
  bool HasAction(INode*, int&) const override { return false; }
  bool IsActivated() const override { return false; }
  void ActivateActions(bool) override {}
  bool HasUpStream() override { return false; }
};

}  // namespace KaloVolumeGridPlugin
