#pragma once
// The host's simple particle systems (spray, snow and their kind): a
// geometric object that keeps its particles in one table, brought to a
// time by UpdateParticles, and answers the particle-object interface
// (I_PARTICLEOBJ) and the simple-particle interface (I_SIMPLEPARTICLEOBJ).
#include <vector>

#include "max/scene/object.h"
#include "max/scene/particleobjects.h"

class INode;

// The particle table: per particle its position, velocity (units a tick),
// age in ticks (-1: no particle in that slot) and radius.
struct ParticleSys {
  std::vector<Point3> points, vels;
  std::vector<TimeValue> ages;
  std::vector<float> radius;
  int Count() const { return int(points.size()); }
  void SetCount(int n) {
    const size_t c = n > 0 ? size_t(n) : 0;
    points.resize(c);
    vels.resize(c);
    ages.resize(c, -1);
    radius.resize(c, 0.0f);
  }
  bool Alive(int i) const { return i >= 0 && i < Count() && ages[size_t(i)] >= 0; }
};

class SimpleParticle : public GeomObject, public ParticleObject {
 public:
  // Brings parts to time t in world space (the node places the emitter).
  virtual void UpdateParticles(TimeValue t, INode* node) = 0;

  int IsParticleSystem() override { return TRUE; }
  ObjectState Eval(TimeValue) override { return ObjectState(this); }
  void* GetInterface(ULONG id) override {
    if (id == I_SIMPLEPARTICLEOBJ) return static_cast<SimpleParticle*>(this);
    if (id == I_PARTICLEOBJ) return static_cast<ParticleObject*>(this);
    return GeomObject::GetInterface(id);
  }
  using GeomObject::GetInterface;
  Point3 ParticlePosition(TimeValue, int i) override { return ok(i) ? parts.points[size_t(i)] : Point3(); }
  Point3 ParticleVelocity(TimeValue, int i) override { return ok(i) ? parts.vels[size_t(i)] : Point3(); }
  float ParticleSize(TimeValue, int i) override { return ok(i) ? parts.radius[size_t(i)] : 0.0f; }

  ParticleSys parts;

 private:
  bool ok(int i) const { return i >= 0 && i < parts.Count(); }
};
