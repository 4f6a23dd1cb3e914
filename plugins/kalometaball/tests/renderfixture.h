// A particle system whose particles a test places (each moving at its own
// speed in units a tick), a metaball over it, and the render object and
// instance driven as the renderer drives them.
#pragma once

#include <memory>
#include <vector>

#include "kalo/render.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"
#include "max/scene/particleobjects.h"
#include "max/scene/simpleparticle.h"
#include "metaballinstance.h"
#include "metaballobject.h"
#include "render_setup.h"

namespace mbrender {

using KaloMetaballPlugin::KaloMetaball;
using KaloMetaballPlugin::KaloMetaballInstanceBase;

// Puts particles exactly where a test wants them and takes a metaball over them through the render
// calls. The same One records can sit in either of two host objects: PlacedParticles moves them by
// their speed with time, StillSpray leaves them in place. MetaballScene sets the metaball's
// parameters when built; a test then names its source nodes with sources() and calls start(),
// which makes the instance and runs the first frame. The destructor ends the instance before the
// metaball that made it.
class PlacedParticles final : public GeomObject, public ParticleObject, public IParticleObjectExt {
 public:
  struct One {
    Point3 p;
    Point3 v{0, 0, 0};  // per tick
    float size = 1.0f;
  };
  explicit PlacedParticles(std::vector<One> ps) : parts(std::move(ps)) {}
  void DeleteThis() override { delete this; }
  Class_ID ClassID() override { return Class_ID(0x4d1e0001, 0x4d1e0002); }
  void GetClassName(MSTR& s) override { s = u"PlacedParticles"; }
  const MCHAR* GetObjectName() override { return u"PlacedParticles"; }
  int IsParticleSystem() override { return TRUE; }
  ObjectState Eval(TimeValue) override { return ObjectState(this); }
  void* GetInterface(ULONG id) override {
    if (id == I_PARTICLEOBJ) return static_cast<ParticleObject*>(this);
    return GeomObject::GetInterface(id);
  }
  BaseInterface* GetInterface(Interface_ID id) override {
    if (id == PARTICLEOBJECTEXT_INTERFACE) return static_cast<IParticleObjectExt*>(this);
    return GeomObject::GetInterface(id);
  }
  // Linear motion from tick 0: with v.x = 0.01 a particle at the origin is at x = 2 at tick 200.
  Point3 ParticlePosition(TimeValue t, int i) override { return parts[size_t(i)].p + parts[size_t(i)].v * float(t); }
  Point3 ParticleVelocity(TimeValue, int i) override { return parts[size_t(i)].v; }
  float ParticleSize(TimeValue, int i) override { return parts[size_t(i)].size; }
  bool UpdateParticles(INode*, TimeValue t) override {
    // The extended interface returns positions by address and takes no time, so they are stored
    // here for time t. Before the first update the array is empty and GetParticlePositionByIndex()
    // returns null.
    at.resize(parts.size());
    for (size_t i = 0; i < parts.size(); i++) at[i] = ParticlePosition(t, int(i));
    return true;
  }
  int NumParticles() override { return int(parts.size()); }
  int GetParticleBornIndex(int i) override { return i; }
  int GetParticleIndex(int born) override { return born >= 0 && born < NumParticles() ? born : -1; }
  TimeValue GetParticleAgeByIndex(int i) override { return i >= 0 && i < NumParticles() ? 0 : -1; }
  // The cast turns a negative index into a huge one, so a single comparison rejects both ends.
  Point3* GetParticlePositionByIndex(int i) override { return size_t(i) < at.size() ? &at[size_t(i)] : nullptr; }
  Point3* GetParticleSpeedByIndex(int i) override { return size_t(i) < parts.size() ? &parts[size_t(i)].v : nullptr; }
  float GetParticleScaleByIndex(int i) override { return size_t(i) < parts.size() ? parts[size_t(i)].size : 0.0f; }
  INode* GetParticleGroup(int) override { return nullptr; }

  std::vector<One> parts;
  std::vector<Point3> at;
};

// A host simple particle system holding the particles where they are.
class StillSpray final : public SimpleParticle {
 public:
  explicit StillSpray(std::vector<PlacedParticles::One> ps) : keep(std::move(ps)) {}
  void DeleteThis() override { delete this; }
  Class_ID ClassID() override { return Class_ID(0x4d1e0003, 0x4d1e0004); }
  void GetClassName(MSTR& s) override { s = u"StillSpray"; }
  const MCHAR* GetObjectName() override { return u"StillSpray"; }
  void UpdateParticles(TimeValue, INode*) override {
    parts.SetCount(int(keep.size()));
    for (size_t i = 0; i < keep.size(); i++) {
      parts.points[i] = keep[i].p;
      // The speed is passed on, but the points above ignore the time, so these particles do not
      // move between updates.
      parts.vels[i] = keep[i].v;
      // Age 0 marks a live slot.
      parts.ages[i] = 0;
      parts.radius[i] = keep[i].size;
    }
  }
  std::vector<PlacedParticles::One> keep;
};

inline INode* sprayNode(std::vector<PlacedParticles::One> ps) {
  return GetCOREInterface()->CreateObjectNode(new StillSpray(std::move(ps)));
}

inline INode* particleNode(std::vector<PlacedParticles::One> ps) {
  return GetCOREInterface()->CreateObjectNode(new PlacedParticles(std::move(ps)));
}

struct MetaballScene {
  KUtils::testing::RenderSetup f;
  // Declared before node because members are initialised in that order and node is created from
  // this pointer.
  KaloMetaball* ball = new KaloMetaball();
  INode* node = GetCOREInterface()->CreateObjectNode(ball);
  KaloMetaballInstanceBase* inst = nullptr;

  MetaballScene(float radius, float threshold, float step) {
    IParamBlock2* p = ball->pblock;
    p->SetValue(KaloMetaballPlugin::kParticleRadius, 0, radius);
    p->SetValue(KaloMetaballPlugin::kThreshold, 0, threshold);
    p->SetValue(KaloMetaballPlugin::kStepLength, 0, step);
    p->SetValue(KaloMetaballPlugin::kDistanceFunction, 0, 0);
    p->SetValue(KaloMetaballPlugin::kUseCache, 0, 0);
  }
  void sources(KaloMetaballPlugin::ParamId list, const std::vector<INode*>& nodes) {
    IParamBlock2* p = ball->pblock;
    // Emptying the list first makes a second call replace the nodes; the other list keeps its own.
    p->SetCount(list, 0);
    // Append() adds one slot and returns its index, which is where the node is then stored.
    for (INode* n : nodes) p->SetValue(list, 0, n, p->Append(list, 1));
  }
  // Render begin, the instance, and the first frame's geometry.
  bool start(KUtils::Shadeable* material, TimeValue t = 0) {
    ball->init(ObjectState(ball), node, &f.core);
    ball->renderBegin(t, &f.core);
    inst = static_cast<KaloMetaballInstanceBase*>(ball->newRenderInstance(node, &f.core, 0));
    // No instance comes back when, for example, the metaball is disabled. No frame is run then,
    // since frame() uses inst without a check.
    if (!inst) return false;
    inst->shadeable = material;
    frame(t);
    return true;
  }
  void frame(TimeValue t = 0) {
    // The metaball gathers its sources here, so this comes before the instance builds geometry
    // from them.
    ball->frameBegin(t, &f.core);
    inst->frameBegin(t, &f.core);
    inst->compileGeometry(&f.core, f.scene);
  }
  ~MetaballScene() {
    // inst is null if start() was never called or returned false; the metaball's own renderEnd()
    // runs either way.
    if (inst) {
      inst->renderEnd(&f.core);
      ball->deleteRenderInstance(inst);
    }
    ball->renderEnd(&f.core);
  }
};

}  // namespace mbrender
