#include "max/scene/particleflow.h"

#include <cmath>

#include "blockobject.h"
#include "max/core/classdesc.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"
#include "win32/module.h"

namespace {

enum { pf_rate = 0, pf_speed = 1, pf_life = 2, pf_size = 3, pf_system = 10 };

// A particle's own direction: from its birth number, spread over the
// upper half of the sphere (deterministic, the same at every time).
Point3 directionOf(int i) {
  const double golden = 2.399963229728653;
  const double z = 1.0 - (double(i % 1000) + 0.5) / 1000.0;
  const double r = std::sqrt(std::max(0.0, 1.0 - z * z));
  const double a = golden * double(i);
  return Point3(float(r * std::cos(a)), float(r * std::sin(a)), float(z));
}

class PFSource : public BlockObject<HelperObject>, public IPFSystem {
 public:
  explicit PFSource(BlockObjectClassDesc* cd) : BlockObject(cd) {}
  int IsParticleSystem() override { return TRUE; }
  BaseInterface* GetInterface(Interface_ID id) override {
    if (id == PFSYSTEM_INTERFACE) return static_cast<IPFSystem*>(this);
    return BlockObject::GetInterface(id);
  }
  bool IsRenderState() const override { return render_; }
  void SetRenderState(bool on) override { render_ = on; }
  RefTargetHandle Clone(RemapDir& remap) override { return cloneBlockObject<PFSource>(remap); }
  float value(int id, TimeValue t) {
    Interval v = FOREVER;
    return real(id, t, v);
  }

 private:
  bool render_ = false;
};

// How many of the particles born so far (`born`) have lived `life` seconds
// by `now`: those born at or before now - life.
int deadBy(double now, double rate, double life, int born) {
  if (!(life > 0.0)) return born;
  const double edge = now - life;
  return edge >= 0.0 ? int(std::floor(edge * rate)) + 1 : 0;
}

class PFGroup : public BlockObject<HelperObject>, public IParticleGroup {
 public:
  explicit PFGroup(BlockObjectClassDesc* cd) : BlockObject(cd) {}
  int IsParticleSystem() override { return TRUE; }
  BaseInterface* GetInterface(Interface_ID id) override {
    if (id == PARTICLEGROUP_INTERFACE) return static_cast<IParticleGroup*>(this);
    return BlockObject::GetInterface(id);
  }
  INode* GetParticleSystem() override { return pblock2 ? pblock2->GetINode(pf_system, 0) : nullptr; }
  PFSource* source(TimeValue t) {
    INode* n = GetParticleSystem();
    Object* o = n ? n->EvalWorldState(t).obj : nullptr;
    return dynamic_cast<PFSource*>(o);
  }
  // Particles born at i / rate seconds, alive for `life` seconds.
  int NumParticles(TimeValue t) override {
    PFSource* s = source(t);
    if (!s) return 0;
    const double now = double(t) / TIME_TICKSPERSEC, rate = s->value(pf_rate, t), life = s->value(pf_life, t);
    if (!(rate > 0.0) || !(now >= 0.0)) return 0;
    const int born = int(std::floor(now * rate)) + 1;
    return std::max(0, born - deadBy(now, rate, life, born));
  }
  PFParticle GetParticle(TimeValue t, int i) override {
    PFParticle p;
    PFSource* s = source(t);
    if (!s) return p;
    const double now = double(t) / TIME_TICKSPERSEC, rate = s->value(pf_rate, t), life = s->value(pf_life, t);
    const int first = deadBy(now, rate, life, 0);
    const int k = first + i;
    p.age = float(now - double(k) / rate);
    p.size = s->value(pf_size, t);
    const Point3 local = directionOf(k) * (s->value(pf_speed, t) * p.age);
    p.position = local * GetParticleSystem()->GetObjectTM(t);
    return p;
  }
  RefTargetHandle Clone(RemapDir& remap) override { return cloneBlockObject<PFGroup>(remap); }
};

BlockObjectClassDesc sourceDesc(u"PFSource", HELPER_CLASS_ID, PF_SOURCE_CLASS_ID, u"Particle Flow",
                                [](BlockObjectClassDesc* cd) -> void* {
                                  return static_cast<Animatable*>(static_cast<HelperObject*>(new PFSource(cd)));
                                });
BlockObjectClassDesc groupDesc(u"PFGroup", HELPER_CLASS_ID, PF_GROUP_CLASS_ID, u"Particle Flow",
                               [](BlockObjectClassDesc* cd) -> void* {
                                 return static_cast<Animatable*>(static_cast<HelperObject*>(new PFGroup(cd)));
                               });
ParamBlockDesc2 sourceBlock(0, u"PFSource parameters", 0, &sourceDesc, P_AUTO_CONSTRUCT, 0, [](ParamBlockDesc2& b) {
  b.param<TYPE_FLOAT>(pf_rate, u"rate", P_ANIMATABLE, 0).def(10.0).range(0.0, 1e6);
  b.param<TYPE_WORLD>(pf_speed, u"speed", P_ANIMATABLE, 0).def(10.0).range(0.0, 1e9);
  b.param<TYPE_FLOAT>(pf_life, u"life", P_ANIMATABLE, 0).def(3.0).range(0.0, 1e6);
  b.param<TYPE_WORLD>(pf_size, u"size", P_ANIMATABLE, 0).def(1.0).range(0.0, 1e9);
});
ParamBlockDesc2 groupBlock(0, u"PFGroup parameters", 0, &groupDesc, P_AUTO_CONSTRUCT, 0,
                           [](ParamBlockDesc2& b) { b.param<TYPE_INODE>(pf_system, u"system", 0, 0); });

// The accessor as the module exports it.
Object* exportedGetPFObject(Object* obj) { return GetPFObject(obj); }

struct Registrar {
  Registrar() {
    ClassDirectory& dir = ClassDirectory::GetInstance();
    dir.AddClass(&sourceDesc, MSTR(u"host"));
    dir.AddClass(&groupDesc, MSTR(u"host"));
    HMODULE pf = win32::RegisterVirtualModule("ParticleFlow.dll");
    win32::AddProcAlias(pf, kGetPFObjectExport, reinterpret_cast<FARPROC>(&exportedGetPFObject));
  }
} registrar;

}  // namespace

Object* GetPFObject(Object* obj) {
  if (!obj) return nullptr;
  return obj->ClassID() == PF_SOURCE_CLASS_ID || obj->ClassID() == PF_GROUP_CLASS_ID ? obj : nullptr;
}
