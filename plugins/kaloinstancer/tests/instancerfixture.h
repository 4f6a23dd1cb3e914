// Particle systems whose particles a test places (with or without full
// transforms, orientations, scales and spins), Particle Flow events over a
// container the test fills, and an instancer over boxes driven as the
// renderer's host plug-in drives it, with the render's session begun so
// that the global context hands out render objects.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "instancerinstance.h"
#include "instancerobject.h"
#include "kalo/render.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"
#include "max/scene/particlechannels.h"
#include "max/scene/particleflow.h"
#include "max/scene/particleobjects.h"
#include "max/scene/primitives.h"
#include "render_setup.h"

namespace insttest {

using KaloInstancerPlugin::KaloInstancer;
using KaloInstancerPlugin::KaloInstancerInstance;

// What a Spray tells of one particle. An optional left empty, or hasPosition set to false, makes
// the matching getter return null, so a test chooses which channels the reader finds.
struct Particle {
  Point3 p;
  Point3 v{0, 0, 0};  // per tick
  std::optional<Matrix3> tm;
  std::optional<Point3> euler;  // degrees
  std::optional<Point3> scale;
  std::optional<AngAxis> spin;
  bool exists = true;
  bool hasPosition = true;
  int born = -1;  // -1: the index
};

// One object serves as scene object, particle system and extended particle interface, all
// answering from parts. It ignores the time it is asked for: nothing moves unless a test edits
// parts.
class Spray final : public GeomObject, public ParticleObject, public IParticleObjectExt {
 public:
  explicit Spray(std::vector<Particle> ps) : parts(std::move(ps)) {}
  void DeleteThis() override { delete this; }
  Class_ID ClassID() override { return Class_ID(0x5e1e0001, 0x5e1e0002); }
  void GetClassName(MSTR& s) override { s = u"Spray"; }
  int IsParticleSystem() override { return TRUE; }
  ObjectState Eval(TimeValue) override { return ObjectState(this); }
  void* GetInterface(ULONG id) override {
    // The cast comes before the conversion to void*: with several bases, the ParticleObject part
    // can have its own address, and a caller casting back to that type needs exactly that one.
    if (id == I_PARTICLEOBJ) return static_cast<ParticleObject*>(this);
    return GeomObject::GetInterface(id);
  }
  BaseInterface* GetInterface(Interface_ID id) override {
    if (id == PARTICLEOBJECTEXT_INTERFACE) return static_cast<IParticleObjectExt*>(this);
    return GeomObject::GetInterface(id);
  }
  Point3 ParticlePosition(TimeValue, int i) override { return parts[size_t(i)].p; }
  Point3 ParticleVelocity(TimeValue, int i) override { return parts[size_t(i)].v; }
  float ParticleSize(TimeValue, int) override { return 1.0f; }
  bool UpdateParticles(INode*, TimeValue) override {
    updates++;
    return true;
  }
  int NumParticles() override { return int(parts.size()); }
  // Any negative born index falls back to the position in the list.
  int GetParticleBornIndex(int i) override { return parts[size_t(i)].born >= 0 ? parts[size_t(i)].born : i; }
  int GetParticleIndex(int born) override { return born; }
  // Age -1 reports a particle that is not there, by a bad index or by exists being false; a living
  // one has age 0.
  TimeValue GetParticleAgeByIndex(int i) override { return ok(i) && parts[size_t(i)].exists ? 0 : -1; }
  // The pointer leads into parts itself, as in the getters below, so it holds until parts is
  // resized or the Spray is deleted.
  Point3* GetParticlePositionByIndex(int i) override {
    return ok(i) && parts[size_t(i)].hasPosition ? &parts[size_t(i)].p : nullptr;
  }
  Point3* GetParticleSpeedByIndex(int i) override { return ok(i) ? &parts[size_t(i)].v : nullptr; }
  float GetParticleScaleByIndex(int) override { return 1.0f; }
  INode* GetParticleGroup(int) override { return nullptr; }
  Matrix3* GetParticleTMByIndex(int i) override {
    return ok(i) && parts[size_t(i)].tm ? &*parts[size_t(i)].tm : nullptr;
  }
  Point3* GetParticleOrientationByIndex(int i) override {
    return ok(i) && parts[size_t(i)].euler ? &*parts[size_t(i)].euler : nullptr;
  }
  Point3* GetParticleScaleXYZByIndex(int i) override {
    return ok(i) && parts[size_t(i)].scale ? &*parts[size_t(i)].scale : nullptr;
  }
  AngAxis* GetParticleSpinByIndex(int i) override {
    return ok(i) && parts[size_t(i)].spin ? &*parts[size_t(i)].spin : nullptr;
  }

  std::vector<Particle> parts;
  int updates = 0;

 private:
  // Checks the index for the getters that may return null or -1. ParticlePosition,
  // ParticleVelocity and GetParticleBornIndex index parts without it and need i in range.
  bool ok(int i) const { return i >= 0 && size_t(i) < parts.size(); }
};

// A Particle Flow event (the host's group class id) whose container the
// test fills; its system is any node.
class Event final : public GeomObject, public IParticleGroup {
 public:
  explicit Event(INode* system) : system(system) {}
  void DeleteThis() override { delete this; }
  Class_ID ClassID() override { return PF_GROUP_CLASS_ID; }
  void GetClassName(MSTR& s) override { s = u"Event"; }
  ObjectState Eval(TimeValue) override { return ObjectState(this); }
  // Declaring this overload hides the base's ULONG one, which the using-declaration below makes
  // visible again.
  BaseInterface* GetInterface(Interface_ID id) override {
    if (id == PARTICLEGROUP_INTERFACE) return static_cast<IParticleGroup*>(this);
    return GeomObject::GetInterface(id);
  }
  using GeomObject::GetInterface;
  INode* GetParticleSystem() override { return system; }
  int NumParticles(TimeValue) override { return container.Count(); }
  // Returns a default handle whatever the index; the particles are reached through the container.
  PFParticle GetParticle(TimeValue, int) override { return PFParticle(); }
  ParticleContainer* GetParticleContainer() override { return &container; }

  INode* system;
  ParticleContainer container;
};

inline INode* sprayNode(std::vector<Particle> ps, const MCHAR* name = u"spray") {
  INode* n = GetCOREInterface()->CreateObjectNode(new Spray(std::move(ps)));
  n->SetName(name);
  return n;
}

inline INode* boxNode(const MCHAR* name = u"box") {
  auto* box = static_cast<Object*>(GetCOREInterface()->CreateInstance(GEOMOBJECT_CLASS_ID, BOX_CLASS_ID));
  INode* n = GetCOREInterface()->CreateObjectNode(box);
  n->SetName(name);
  return n;
}

// Particles along x with speeds along y that differ by index, so a mix-up between them shows.
// row(3) gives x = 0, 10, 20 and speeds 0.01, 0.02, 0.03 per tick.
inline std::vector<Particle> row(int n, float spacing = 10.0f) {
  std::vector<Particle> ps;
  for (int i = 0; i < n; i++) {
    Particle p;
    p.p = Point3(spacing * float(i), 0.0f, 0.0f);
    p.v = Point3(0.0f, 0.01f * float(i + 1), 0.0f);
    ps.push_back(p);
  }
  return ps;
}

// Transforms multiply row vectors, so the translation is in the fourth row.
inline Point3 trans(const KUtils::KaloTransform& t) { return Point3(t.m[3][0], t.m[3][1], t.m[3][2]); }

// One instancer in a running render session. The parameter lists have to be filled before start(),
// because the render instance reads them when it is constructed. The node holds the object, so
// neither is deleted here.
struct InstancerScene {
  KUtils::testing::RenderSetup f;
  KaloInstancer* object = new KaloInstancer();
  INode* node = GetCOREInterface()->CreateObjectNode(object);
  KaloInstancerInstance* inst = nullptr;

  InstancerScene() {
    node->SetName(u"inst");
    f.session.begin(f.scene, 0);
  }
  ~InstancerScene() {
    // The instance is ended and deleted while the session is still open; a scene that was not
    // started has none.
    if (inst) finish();
    f.session.end();
  }
  IParamBlock2* pb() { return object->pblock; }
  void list(ParamID id, const std::vector<INode*>& nodes) {
    // Replaces the list: it is emptied first, then Append returns the index of each new slot for
    // SetValue to fill. Nulls get a slot too.
    pb()->SetCount(id, 0);
    for (INode* n : nodes) pb()->SetValue(id, 0, n, pb()->Append(id, 1));
  }
  KUtils::KaloSequenceData& seq() { return *f.core.getSequenceData(); }
  // The render instance, its render begin and the frame's instances.
  KaloInstancerInstance* start(TimeValue t = 0) {
    // The order is init, instance, render begin, frame begin; finish() undoes the last three in
    // reverse.
    object->init(ObjectState(object), node, &f.core);
    inst = static_cast<KaloInstancerInstance*>(object->newRenderInstance(node, &f.core, 0));
    inst->renderBegin(t, &f.core);
    inst->frameBegin(t, &f.core);
    return inst;
  }
  void finish() {
    // Some tests have already called frameEnd, so it can run twice for one frame.
    inst->frameEnd(&f.core);
    inst->renderEnd(&f.core);
    object->deleteRenderInstance(inst);
    inst = nullptr;
  }
  std::vector<KUtils::KaloLog::Message> reports() const {
    std::vector<KUtils::KaloLog::Message> out;
    // Keeps the one level at which the per-system lines are logged, so other messages do not
    // disturb the counts.
    for (const auto& m : f.log.messages())
      if (m.level == 20000) out.push_back(m);
    return out;
  }
};

}  // namespace insttest
