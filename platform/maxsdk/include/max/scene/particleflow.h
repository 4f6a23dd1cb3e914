#pragma once
// The host's particle system, as much as plug-ins use of it: the module
// "ParticleFlow.dll" (a virtual module of the host process) exporting its
// object accessor under its decorated name, and two interfaces of the
// objects behind it. The particles are the host's own small system: a
// source node ("PFSource") emits `rate` particles per second from its
// origin, each flying at `speed` in a direction of its own for `life`
// seconds with the source's `size`; a group ("PFGroup") names its system's
// node and hands out the particles alive at a time.
#include "max/core/animatable.h"
#include "max/core/interval.h"
#include "max/core/maths.h"

class INode;
class Object;
class ParticleContainer;

constexpr Interface_ID PFSYSTEM_INTERFACE(0x74f93d00, 0x1eb34700);
constexpr Interface_ID PARTICLEGROUP_INTERFACE(0x2c712d9f, 0x7bc54cb0);
constexpr Interface_ID PFACTIONLIST_INTERFACE(0x74f93d04, 0x1eb34500);
constexpr Class_ID PF_SOURCE_CLASS_ID(0x6b503001, 0x00000000);
constexpr Class_ID PF_GROUP_CLASS_ID(0x6b503002, 0x00000000);
// The accessor's decorated export name.
constexpr const char* kGetPFObjectExport = "?GetPFObject@@YAPEAVObject@@PEAV1@@Z";

constexpr Interface_ID PFOPERATOR_INTERFACE(0x74f93d01, 0x1eb34500);

// The commands Particle Flow asks an action's class descriptor
// (ClassDesc::Execute), each answered 1 when the class fills what arg1
// (and arg2) point to: the action's description (an MSTR), its type name
// in the depot (an MSTR), and its depot icon and the icon's mask (two
// HBITMAPs the descriptor keeps).
enum PFDescriptorCommand {
  kPF_GetActionDescription = 781,
  kPF_GetActionTypeName = 784,
  kPF_GetDepotIcons = 787,
};

// The particle channels an action reads and writes, as the host's
// channel-usage bits.
class ParticleChannelMask {
 public:
  ParticleChannelMask(DWORD read = 0, DWORD write = 0) : read_(read), write_(write) {}
  DWORD GetReadChannels() const { return read_; }
  DWORD GetWriteChannels() const { return write_; }

 private:
  DWORD read_, write_;
};

class IObject;

// What Particle Flow asks of an operator on an event: which channels it
// uses, and its run over the event's container from timeStart to timeEnd.
class KMAX_API IPFOperator : public BaseInterface {
 public:
  Interface_ID GetID() override { return PFOPERATOR_INTERFACE; }
  virtual bool Proceed(IObject* container, TimeValue timeStart, TimeValue timeEnd, Object* particleSystem,
                       INode* particleSystemNode, INode* actionNode, void* integrator) = 0;
  virtual const ParticleChannelMask& ChannelsUsed(const Interval& time) const = 0;
};

class KMAX_API IPFSystem : public BaseInterface {
 public:
  Interface_ID GetID() override { return PFSYSTEM_INTERFACE; }
  // Render state (true) or viewport state (false).
  virtual bool IsRenderState() const = 0;
  virtual void SetRenderState(bool on) = 0;
  // The share of the particles the system shows at t (1: every one), the
  // most particles it gives birth to, and its integration step in ticks.
  virtual float GetMultiplier(TimeValue t) = 0;
  virtual int GetBornAllowance() = 0;
  virtual TimeValue GetIntegrationStep() const = 0;
  // How the host brings the particles to a time (the host's setting).
  virtual int GetUpdateType() const { return GetPFUpdateType(); }
  // The host's Particle Flow update type: 0 complete, 1 forward only.
  static int GetPFUpdateType();
  static void SetPFUpdateType(int type);
};

// An event's or a system's list of actions (operators and tests, each on a
// node of its own), run in order while the list is activated.
class KMAX_API IPFActionList : public BaseInterface {
 public:
  Interface_ID GetID() override { return PFACTIONLIST_INTERFACE; }
  virtual int NumActions() const = 0;
  virtual INode* GetAction(int index) const = 0;
  virtual bool AppendAction(INode* action) = 0;
  virtual bool InsertAction(INode* action, int index) = 0;
  virtual bool RemoveAction(int index) = 0;
  virtual bool HasAction(INode* action, int& index) const = 0;
  virtual bool IsActivated() const = 0;
  virtual void ActivateActions(bool on) = 0;
  // Whether another list sends its particles into this one.
  virtual bool HasUpStream() = 0;
};

struct PFParticle {
  Point3 position;  // world space
  float size = 0;
  float age = 0;  // seconds since birth
};

class KMAX_API IParticleGroup : public BaseInterface {
 public:
  Interface_ID GetID() override { return PARTICLEGROUP_INTERFACE; }
  // The node of the particle system the group belongs to.
  virtual INode* GetParticleSystem() = 0;
  // The particles alive at t.
  virtual int NumParticles(TimeValue t) = 0;
  virtual PFParticle GetParticle(TimeValue t, int i) = 0;
  // The group's display colour, packed 8-bit RGB with red in the low byte.
  virtual DWORD GetDisplayColor() { return 0xFFFFFF; }
  // The container of the group's particles; its count follows the group's
  // as of the last NumParticles.
  virtual ParticleContainer* GetParticleContainer() { return nullptr; }
  // The times over which the group's particles stay as they are.
  virtual Interval GetValidityInterval() { return FOREVER; }
};

// The Particle Flow object behind a host object (itself for a source or a
// group), or null.
KMAX_API Object* GetPFObject(Object* obj);
