#include "max/scene/particleflow.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "blockobject.h"
#include "max/core/classdesc.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"
#include "max/scene/particlechannels.h"
#include "max/scene/particleids.h"
#include "max/scene/particleobjects.h"
#include "win32/module.h"

namespace {

enum { pf_rate = 0, pf_speed = 1, pf_life = 2, pf_size = 3, pf_system = 10, pf_color = 11 };

// A particle's own direction: from its birth number, spread over the
// upper half of the sphere (deterministic, the same at every time).
Point3 directionOf(int i) {
  const double golden = 2.399963229728653;
  const double z = 1.0 - (double(i % 1000) + 0.5) / 1000.0;
  const double r = std::sqrt(std::max(0.0, 1.0 - z * z));
  const double a = golden * double(i);
  return Point3(float(r * std::cos(a)), float(r * std::sin(a)), float(z));
}

class PFSource;

// How many of the particles born so far (`born`) have lived `life` seconds
// by `now`: those born at or before now - life.
int deadBy(double now, double rate, double life, int born) {
  if (!(life > 0.0)) return born;
  const double edge = now - life;
  return edge >= 0.0 ? int(std::floor(edge * rate)) + 1 : 0;
}

// The particles of one system at one time, for the particle interfaces of
// the source and of its groups (each group shows the whole system).
class SystemParticles : public ParticleObject, public IParticleObjectExt, public IParticleIds {
 public:
  // The system's node, and the event node its particles are in.
  virtual INode* systemNode(INode* updated) = 0;
  virtual INode* eventNode(INode* updated) = 0;
  bool UpdateParticles(INode* node, TimeValue t) override;
  int NumParticles() override { return int(born_.size()); }
  int GetParticleBornIndex(int i) override { return valid(i) ? born_[size_t(i)] : -1; }
  int GetParticleIndex(int bornIndex) override {
    if (born_.empty() || bornIndex < born_.front() || bornIndex > born_.back()) return -1;
    return bornIndex - born_.front();
  }
  TimeValue GetParticleAgeByIndex(int i) override { return valid(i) ? ages_[size_t(i)] : -1; }
  Point3* GetParticlePositionByIndex(int i) override { return valid(i) ? &pos_[size_t(i)] : nullptr; }
  Point3* GetParticleSpeedByIndex(int i) override { return valid(i) ? &speed_[size_t(i)] : nullptr; }
  float GetParticleScaleByIndex(int i) override { return valid(i) ? size_ : 0.0f; }
  INode* GetParticleGroup(int i) override { return valid(i) ? event_ : nullptr; }
  // The particle of index i (as the last update numbered them) at time t:
  // between the update and the integration step's edges before and after
  // it, the states there interpolated (beyond them, extrapolated).
  Point3 ParticlePosition(TimeValue t, int i) override { return valid(i) ? at(t, i, pos_, before_, after_) : Point3(); }
  Point3 ParticleVelocity(TimeValue t, int i) override {
    return valid(i) ? at(t, i, speed_, beforeSpeed_, afterSpeed_) : Point3();
  }
  float ParticleSize(TimeValue, int i) override { return valid(i) ? size_ : 0.0f; }
  // Ids are the born indices of the last update.
  bool HasParticleIds() override { return true; }
  int ParticleId(int index) override { return GetParticleBornIndex(index); }

 private:
  bool valid(int i) const { return i >= 0 && size_t(i) < born_.size(); }
  Point3 at(TimeValue t, int i, const std::vector<Point3>& now, const std::vector<Point3>& before,
            const std::vector<Point3>& after) const {
    const size_t k = size_t(i);
    if (t == updated_) return now[k];
    const bool later = t > updated_;
    const TimeValue edge = later ? stepAfter_ : stepBefore_;
    const float f = float(double(t - updated_) / double(edge - updated_));
    return now[k] + ((later ? after[k] : before[k]) - now[k]) * f;
  }
  std::vector<int> born_;
  std::vector<TimeValue> ages_;
  std::vector<Point3> pos_, speed_;
  // The same particles at the integration step's edges around the update.
  TimeValue updated_ = 0, stepBefore_ = -1, stepAfter_ = 1;
  std::vector<Point3> before_, after_, beforeSpeed_, afterSpeed_;
  float size_ = 0;
  INode* event_ = nullptr;
};

class PFSource : public BlockObject<HelperObject>, public IPFSystem, public SystemParticles {
 public:
  explicit PFSource(BlockObjectClassDesc* cd) : BlockObject(cd) {}
  int IsParticleSystem() override { return TRUE; }
  BaseInterface* GetInterface(Interface_ID id) override {
    if (id == PFSYSTEM_INTERFACE) return static_cast<IPFSystem*>(this);
    if (id == PARTICLEOBJECTEXT_INTERFACE) return static_cast<IParticleObjectExt*>(this);
    return BlockObject::GetInterface(id);
  }
  void* GetInterface(ULONG id) override {
    if (id == I_PARTICLEOBJ) return static_cast<ParticleObject*>(this);
    if (id == kParticleIdsInterface) return static_cast<IParticleIds*>(this);
    return BlockObject::GetInterface(id);
  }
  INode* systemNode(INode* updated) override { return updated; }
  INode* eventNode(INode* updated) override;
  bool IsRenderState() const override { return render_; }
  void SetRenderState(bool on) override { render_ = on; }
  float GetMultiplier(TimeValue) override { return 1.0f; }
  int GetBornAllowance() override { return 100000; }
  TimeValue GetIntegrationStep() const override { return TIME_TICKSPERSEC / 30; }
  RefTargetHandle Clone(RemapDir& remap) override { return cloneBlockObject<PFSource>(remap); }
  float value(int id, TimeValue t) {
    Interval v = FOREVER;
    return real(id, t, v);
  }

 private:
  bool render_ = false;
};

class PFGroup : public BlockObject<HelperObject>, public IParticleGroup, public SystemParticles {
 public:
  explicit PFGroup(BlockObjectClassDesc* cd) : BlockObject(cd) {}
  int IsParticleSystem() override { return TRUE; }
  BaseInterface* GetInterface(Interface_ID id) override {
    if (id == PARTICLEGROUP_INTERFACE) return static_cast<IParticleGroup*>(this);
    if (id == PARTICLEOBJECTEXT_INTERFACE) return static_cast<IParticleObjectExt*>(this);
    return BlockObject::GetInterface(id);
  }
  void* GetInterface(ULONG id) override {
    if (id == I_PARTICLEOBJ) return static_cast<ParticleObject*>(this);
    if (id == kParticleIdsInterface) return static_cast<IParticleIds*>(this);
    return BlockObject::GetInterface(id);
  }
  INode* systemNode(INode*) override { return GetParticleSystem(); }
  INode* eventNode(INode* updated) override { return updated; }
  DWORD GetDisplayColor() override { return pblock2 ? DWORD(pblock2->GetInt(pf_color, 0)) & 0xFFFFFFu : 0xFFFFFFu; }
  INode* GetParticleSystem() override { return pblock2 ? pblock2->GetINode(pf_system, 0) : nullptr; }
  PFSource* source(TimeValue t) {
    INode* n = GetParticleSystem();
    Object* o = n ? n->EvalWorldState(t).obj : nullptr;
    return dynamic_cast<PFSource*>(o);
  }
  // Particles born at i / rate seconds, alive for `life` seconds.
  int NumParticles(TimeValue t) override {
    const int n = countAt(t);
    container_.SetCount(n);
    return n;
  }
  ParticleContainer* GetParticleContainer() override { return &container_; }
  int countAt(TimeValue t) {
    PFSource* s = source(t);
    if (!s) return 0;
    const double now = double(t) / TIME_TICKSPERSEC, rate = s->value(pf_rate, t), life = s->value(pf_life, t);
    if (!(rate > 0.0) || !(now >= 0.0)) return 0;
    const int born = int(std::floor(now * rate)) + 1;
    return std::max(0, born - deadBy(now, rate, life, born));
  }
  ParticleContainer container_;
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

// The first group that names the system's node.
INode* PFSource::eventNode(INode* updated) {
  struct Finder : DependentEnumProc {
    INode* system;
    INode* found = nullptr;
    int proc(ReferenceMaker* m) override {
      if (m && m->SuperClassID() == BASENODE_CLASS_ID) {
        auto* n = static_cast<INode*>(m);
        auto* g = n != system
                      ? dynamic_cast<IParticleGroup*>(
                            n->GetObjectRef() ? n->GetObjectRef()->GetInterface(PARTICLEGROUP_INTERFACE) : nullptr)
                      : nullptr;
        if (g && g->GetParticleSystem() == system && !found) found = n;
      }
      return DEP_ENUM_CONTINUE;
    }
  } f;
  f.system = updated;
  if (updated) updated->DoEnumDependents(&f);
  return f.found;
}

bool SystemParticles::UpdateParticles(INode* node, TimeValue t) {
  born_.clear();
  ages_.clear();
  pos_.clear();
  speed_.clear();
  before_.clear();
  after_.clear();
  beforeSpeed_.clear();
  afterSpeed_.clear();
  event_ = eventNode(node);
  INode* sys = systemNode(node);
  Object* o = sys ? sys->EvalWorldState(t).obj : nullptr;
  auto* s = dynamic_cast<PFSource*>(o);
  if (!s) return false;
  const double now = double(t) / TIME_TICKSPERSEC, rate = s->value(pf_rate, t), life = s->value(pf_life, t);
  if (!(rate > 0.0) || !(now >= 0.0)) return true;
  const int born = int(std::floor(now * rate)) + 1;
  const int first = deadBy(now, rate, life, 0);
  size_ = s->value(pf_size, t);
  // A particle's state at time u: it leaves the emitter at its birth along
  // its own direction at the speed of u, placed by the system's transform
  // of u (before its birth it waits at the emitter).
  struct State {
    Matrix3 tm, rot;
    double now, speed;
  };
  auto stateOf = [&](TimeValue u) {
    State st;
    PFSource* at = dynamic_cast<PFSource*>(sys->EvalWorldState(u).obj);
    st.tm = sys->GetObjectTM(u);
    st.rot = st.tm;
    st.rot.SetTrans(Point3(0.0f, 0.0f, 0.0f));
    st.now = double(u) / TIME_TICKSPERSEC;
    st.speed = at ? double(at->value(pf_speed, u)) : 0.0;
    return st;
  };
  auto place = [&](const State& st, int k, std::vector<Point3>& pos, std::vector<Point3>& speed) {
    const double age = std::max(0.0, st.now - double(k) / rate);
    pos.push_back((directionOf(k) * float(st.speed * age)) * st.tm);
    speed.push_back((directionOf(k) * float(st.speed / TIME_TICKSPERSEC)) * st.rot);
  };
  const TimeValue step = s->GetIntegrationStep();
  const TimeValue start = TimeValue(std::floor(double(t) / double(step))) * step;
  updated_ = t;
  stepBefore_ = start < t ? start : t - step;
  stepAfter_ = start + step;
  const State here = stateOf(t), before = stateOf(stepBefore_), after = stateOf(stepAfter_);
  for (int k = first; k < born; k++) {
    const double age = now - double(k) / rate;
    born_.push_back(k);
    ages_.push_back(TimeValue(std::floor(age * TIME_TICKSPERSEC)));
    place(here, k, pos_, speed_);
    place(before, k, before_, beforeSpeed_);
    place(after, k, after_, afterSpeed_);
  }
  return true;
}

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
ParamBlockDesc2 groupBlock(0, u"PFGroup parameters", 0, &groupDesc, P_AUTO_CONSTRUCT, 0, [](ParamBlockDesc2& b) {
  b.param<TYPE_INODE>(pf_system, u"system", 0, 0);
  b.param<TYPE_INT>(pf_color, u"color", 0, 0).def(0xFFFFFF);
});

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

void* ParticleContainer::GetInterface(Interface_ID id) {
  if (id == PARTICLECHANNELAMOUNTR_INTERFACE || id == PARTICLECHANNELNEWR_INTERFACE ||
      id == PARTICLECHANNELIDR_INTERFACE)
    return static_cast<IParticleChannelAmountR*>(this);
  if (id == CHANNELCONTAINER_INTERFACE) return static_cast<IChannelContainer*>(this);
  // The channels answer through their container as well.
  return GetChannel(id);
}

void* ParticleContainer::GetChannel(Interface_ID id) {
  for (auto& c : channels_)
    if (void* i = c->GetInterface(id)) return i;
  return nullptr;
}

void* ParticleContainer::EnsureInterface(Interface_ID writeId, std::unique_ptr<IObject> (*made)(), bool& created) {
  created = false;
  if (void* i = GetChannel(writeId)) return i;
  std::unique_ptr<IObject> channel = made ? made() : nullptr;
  void* i = channel ? channel->GetInterface(writeId) : nullptr;
  if (!i) return nullptr;
  channels_.push_back(std::move(channel));
  created = true;
  return i;
}

namespace {
std::atomic<int> pfUpdateType{0};
}  // namespace

int IPFSystem::GetPFUpdateType() { return pfUpdateType.load(std::memory_order_relaxed); }
void IPFSystem::SetPFUpdateType(int type) { pfUpdateType.store(type, std::memory_order_relaxed); }
