#pragma once
// The host's particle-object interfaces, as much as plug-ins read of them:
// the particle object (Animatable::GetInterface(I_PARTICLEOBJ)) with
// per-particle queries, and the particle-object extension
// (GetInterface(PARTICLEOBJECTEXT_INTERFACE)) that addresses particles by
// index and by born index, with the event each one is in. The host's
// Particle Flow source and groups answer both; speeds are in units per tick.
#include "max/core/animatable.h"
#include "max/core/maths.h"
#include "max/core/quat.h"

class INode;
class ForceField;
class CollisionObject;

constexpr ULONG I_PARTICLEOBJ = 0x10D0;
constexpr ULONG I_SIMPLEPARTICLEOBJ = 0x10F0;
constexpr Interface_ID PARTICLEOBJECTEXT_INTERFACE(0x66c2429a, 0x38d60a0b);
constexpr int PARTICLE_CENTER_CENTER = 0, PARTICLE_CENTER_BOTTOM = 1;
// A life span that never ends, in ticks.
constexpr TimeValue PARTICLE_LIFESPAN_FOREVER = 0x7fffffff;

class KMAX_API ParticleObject {
 public:
  virtual ~ParticleObject() = default;
  virtual Point3 ParticlePosition(TimeValue t, int i) = 0;
  virtual Point3 ParticleVelocity(TimeValue t, int i) = 0;
  virtual float ParticleSize(TimeValue t, int i) = 0;
  // Where the position lies on the particle: its centre by default.
  virtual int ParticleCenter(TimeValue, int) { return PARTICLE_CENTER_CENTER; }
  // Age in ticks, -1 when the system keeps none.
  virtual TimeValue ParticleAge(TimeValue, int) { return -1; }
  // Space warps acting on the particles: a force field, a deflector (TRUE
  // when the system handled the collision).
  virtual void ApplyForceField(ForceField*) {}
  virtual BOOL ApplyCollisionObject(CollisionObject*) { return FALSE; }
};

class KMAX_API IParticleObjectExt : public BaseInterface {
 public:
  Interface_ID GetID() override { return PARTICLEOBJECTEXT_INTERFACE; }
  // Brings the particles to time t (the node places them in the world).
  virtual bool UpdateParticles(INode* node, TimeValue t) = 0;
  virtual int NumParticles() = 0;
  // Every particle born so far, those gone included.
  virtual int NumParticlesGenerated() { return NumParticles(); }
  // Born index: the particle's number in the order of birth, its id.
  virtual int GetParticleBornIndex(int i) = 0;
  // The index of the particle of that born index, -1 when it is not here.
  virtual int GetParticleIndex(int bornIndex) = 0;
  // Age in ticks, -1 for no particle.
  virtual TimeValue GetParticleAgeByIndex(int i) = 0;
  // Null past the count.
  virtual Point3* GetParticlePositionByIndex(int i) = 0;
  virtual Point3* GetParticleSpeedByIndex(int i) = 0;
  virtual float GetParticleScaleByIndex(int i) = 0;
  virtual float GetParticleScaleByBornIndex(int bornIndex) {
    const int i = GetParticleIndex(bornIndex);
    return i < 0 ? 0.0f : GetParticleScaleByIndex(i);
  }
  // Life span in ticks (-1 when unknown).
  virtual TimeValue GetParticleLifeSpanByIndex(int) { return -1; }
  virtual TimeValue GetParticleLifeSpanByBornIndex(int bornIndex) {
    const int i = GetParticleIndex(bornIndex);
    return i < 0 ? -1 : GetParticleLifeSpanByIndex(i);
  }
  // The node of the Particle Flow event the particle is in (null: none).
  virtual INode* GetParticleGroup(int i) = 0;
  // What a system may give beyond positions (null where it gives nothing):
  // the particle's full transform, its orientation as Euler angles in
  // degrees, its scale per axis and its spin (an axis and an angle per
  // tick).
  virtual Matrix3* GetParticleTMByIndex(int) { return nullptr; }
  virtual Point3* GetParticleOrientationByIndex(int) { return nullptr; }
  virtual Point3* GetParticleScaleXYZByIndex(int) { return nullptr; }
  virtual AngAxis* GetParticleSpinByIndex(int) { return nullptr; }
};
