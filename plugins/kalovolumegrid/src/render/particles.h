// The particles of a grid's loaded cache frame as a host particle system:
// what particle renderers, Particle Flow tools and scripts read of a grid
// (positions and speeds in world units per tick, sizes, ages, ids), and the
// channel marker other plug-ins look for on the object.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "component.h"
#include "max/core/quat.h"
#include "max/scene/object.h"
#include "max/scene/particleobjects.h"

namespace TorvinFrame {
class TorvinFrameData;
}

namespace KaloVolumeGridPlugin {

// Identity of the channel marker chunk: byte 0 velocities present, byte 1
// ages present.
constexpr Class_ID kParticleMarkerClassId(0x583e7058, 0xc5ee91de);
constexpr SClass_ID kParticleMarkerSuperClass = 0x10;
constexpr DWORD kParticleMarkerSubId = 0;
// Host ticks per second: frame seconds to ticks and per-second speeds to
// per-tick ones.
constexpr float kTicksPerSecond = 4800.0f;

// What every grid particle object shares: the two caches the by-index
// queries answer from (each filled under its own lock) and the fixed
// records answered for every particle.
class RendComponentMax::TorvinParticleBase : public GeomObject, public ParticleObject, public IParticleObjectExt {
 public:
  TorvinParticleBase() = default;
  TorvinParticleBase(const TorvinParticleBase&) = delete;
  TorvinParticleBase& operator=(const TorvinParticleBase&) = delete;

  // Host object.
  SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
  int IsParticleSystem() override { return TRUE; }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  CreateMouseCallBack* GetCreateMouseCallBack() override { return nullptr; }
  ObjectState Eval(TimeValue) override { return ObjectState(this); }
  void* GetInterface(ULONG id) override;
  BaseInterface* GetInterface(Interface_ID id) override;
  // A component's member, never the host's to delete.
  void DeleteThis() override {}
  void ApplyForceField(ForceField*) override {}
  BOOL ApplyCollisionObject(CollisionObject*) override { return FALSE; }

  // Answers for every index.
  Point3* GetParticleOrientationByIndex(int) override { return &origin_; }
  AngAxis* GetParticleSpinByIndex(int) override { return &spin_; }
  Point3* GetParticleScaleXYZByIndex(int) override { return &unitScale_; }

  // Whether particle 0 of the selected group has a position, a velocity.
  virtual bool hasPositions() = 0;
  virtual bool hasVelocities() = 0;

 protected:
  struct Cache {
    std::mutex lock;
    std::vector<Point3> values;
  };
  // Element i of the cache, filled first when empty (from `value` for
  // every particle, unless `available` says there is nothing to fill
  // from); the origin record past the count.
  template <class Fill>
  Point3* cached(Cache& cache, int i, bool (TorvinParticleBase::*available)(), Fill value);
  void emptyCaches();
  Cache positions_, speeds_;
  Point3 origin_{0.0f, 0.0f, 0.0f};
  Point3 unitScale_{1.0f, 1.0f, 1.0f};
  AngAxis spin_{Point3(0.0f, 0.0f, 0.0f), 0.0f};
};

// The particle system over the frame the owning component loaded for the
// time of the last update.
class RendComponentMax::ZFCparticleSystem : public RendComponentMax::TorvinParticleBase {
 public:
  explicit ZFCparticleSystem(RendComponentMax* owner) : owner(owner) {}

  void GetClassName(MSTR& s) override { s = u"KaloVolumeGrid particles"; }

  // ParticleObject (the time is ignored: the answers are those of the
  // frame of the last update).
  Point3 ParticlePosition(TimeValue t, int i) override;
  Point3 ParticleVelocity(TimeValue t, int i) override;
  float ParticleSize(TimeValue t, int i) override;
  TimeValue ParticleAge(TimeValue t, int i) override;
  bool hasPositions() override;
  bool hasVelocities() override;

  // IParticleObjectExt.
  bool UpdateParticles(INode* node, TimeValue t) override;
  int NumParticles() override;
  int NumParticlesGenerated() override { return NumParticles(); }
  int GetParticleBornIndex(int i) override;
  int GetParticleIndex(int bornIndex) override;
  INode* GetParticleGroup(int) override { return owner ? owner->node : nullptr; }
  TimeValue GetParticleAgeByIndex(int i) override { return ParticleAge(0, i); }
  TimeValue GetParticleLifeSpanByIndex(int) override { return PARTICLE_LIFESPAN_FOREVER; }
  TimeValue GetParticleLifeSpanByBornIndex(int) override { return PARTICLE_LIFESPAN_FOREVER; }
  Point3* GetParticlePositionByIndex(int i) override;
  Point3* GetParticleSpeedByIndex(int i) override;
  float GetParticleScaleByIndex(int) override { return 1.0f; }
  float GetParticleScaleByBornIndex(int) override { return 1.0f; }

  // The particle's velocity as stored (grid units per second), and the
  // group it is in; false without a frame, for an index of no group or a
  // group without velocities.
  bool particleVelocityRaw(int index, int& groupOut, Point3& out);

  RendComponentMax* const owner;
  TorvinFrame::TorvinFrameData* frame = nullptr;
  // -1 every group in order, -2 the named group is not in the frame.
  int group = -1;
  Matrix3 gridToWorld;
  // The frame's linear velocity field (grid space, per second).
  Matrix3 linearVelocity{false};
  bool hasLinearVelocity = false;
  float voxelSize = 1.0f;

  // The component whose frame it is.
  RendComponentMax* source = nullptr;

 private:
  bool channelOfFirst(int channel);
  // The frame while its component still holds it, else null.
  TorvinFrame::TorvinFrameData* live();
};

// Replaces the object's channel marker: byte 0 the velocity flag, byte 1
// the age flag, both 1 for a system without particles. Nothing changes when
// the chunk's bytes cannot be had.
void setParticleChannelMarker(Animatable* object, int particleCount, bool velocities, bool ages);

}  // namespace KaloVolumeGridPlugin
