/*
 * Builds two scene objects whose particles are computed from parameter blocks instead of being
 * loaded or simulated. Each class descriptor makes its object through a maker function, and the
 * object's constructor asks the same descriptor for its parameter block. The loader caches
 * positions and velocities when UpdateParticles runs, and its per-particle getters read that
 * cache. The fluid object caches nothing and works out each answer from the index and the current
 * count.
 */
#include "particleparties/particleparties.h"

#include <cmath>
#include <vector>

#include "max/params/iparamb2.h"
#include "max/scene/inode.h"
#include "max/scene/mesh.h"
#include "max/scene/particleobjects.h"
#include "win32/module.h"

namespace ParticleParties {
namespace {

// Both parameter blocks share these ids, though the Torvin block declares only kCount.
enum Param : ParamID { kCount = 0, kRadius = 1, kSpeed = 2 };

// Spreads n unit directions evenly by height, turning by the golden angle from one to the next.
// For n = 2 the heights are 0.5 and -0.5, so neither point lands on a pole.
Point3 onSphere(int i, int n) {
  const double z = 1.0 - 2.0 * (double(i) + 0.5) / double(n > 0 ? n : 1);
  const double r = std::sqrt(std::max(0.0, 1.0 - z * z));
  const double a = 2.399963229728653 * double(i);
  return Point3(float(r * std::cos(a)), float(r * std::sin(a)), float(z));
}

template <class Base>
class WithBlock : public Base {
 public:
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? pblock : nullptr; }
  // A reference that is not a parameter block leaves pblock null; UpdateParticles then returns
  // false and Torvin's count reads 0.
  void SetReference(int i, RefTargetHandle r) override {
    if (i == 0) pblock = dynamic_cast<IParamBlock2*>(r);
  }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock : nullptr; }
  IParamBlock2* GetParamBlockByID(BlockID id) override { return pblock && pblock->ID() == id ? pblock : nullptr; }
  ObjectState Eval(TimeValue) override { return ObjectState(this); }
  // Valid at tick 0 only, so a result evaluated there is not taken to hold at other times.
  Interval ObjectValidity(TimeValue) override { return Interval(0, 0); }
  int CanConvertToType(Class_ID) override { return 0; }
  Object* ConvertToType(TimeValue, Class_ID) override { return nullptr; }
  Mesh* GetRenderMesh(TimeValue, INode*, View&, BOOL& needDelete) override {
    // The mesh is a member of the object, so the caller must not delete it.
    needDelete = FALSE;
    return &empty;
  }
  IParamBlock2* pblock = nullptr;
  Mesh empty;
};

class StandInDesc final : public ClassDesc2 {
 public:
  using Maker = void* (*)();
  StandInDesc(const MCHAR* name, Class_ID id, Maker make) : name(name), id(id), make(make) {}
  int IsPublic() override { return 1; }
  void* Create(BOOL) override { return make(); }
  const MCHAR* ClassName() override { return name; }
  const MCHAR* InternalName() override { return name; }
  SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
  Class_ID ClassID() override { return id; }
  const MCHAR* Category() override { return u""; }
  HINSTANCE HInstance() override { return win32::ThisModule(); }

 private:
  const MCHAR* name;
  Class_ID id;
  Maker make;
};

class PRTLoader;
class Torvin;
// Negative arguments tell the maker to leave the block's defaults in place, here 100 particles and
// radius 10.
StandInDesc loaderDesc(u"PRT Loader", kPRTLoaderClassId, []() -> void* {
  return static_cast<Animatable*>(reinterpret_cast<GeomObject*>(makePRTLoader(-1, -1.0f)));
});
StandInDesc torvinDesc(u"Torvin", kTorvinClassId, []() -> void* {
  return static_cast<Animatable*>(reinterpret_cast<GeomObject*>(makeTorvin(-1)));
});

class PRTLoader final : public WithBlock<GeomObject>, public IParticleObjectExt {
 public:
  PRTLoader() { loaderDesc.MakeAutoParamBlocks(this); }
  void DeleteThis() override { delete this; }
  Class_ID ClassID() override { return kPRTLoaderClassId; }
  void GetClassName(MSTR& s) override { s = u"PRT Loader"; }
  const MCHAR* GetObjectName() override { return u"PRT Loader"; }
  void* GetInterface(ULONG id) override {
    // The caller gets a void pointer and must read it as an Animatable; from there the particle
    // extension is found by Interface_ID.
    if (id == kPRTLoaderBaseInterface) return static_cast<Animatable*>(static_cast<GeomObject*>(this));
    return GeomObject::GetInterface(id);
  }
  BaseInterface* GetInterface(Interface_ID id) override {
    if (id == PARTICLEOBJECTEXT_INTERFACE) return static_cast<IParticleObjectExt*>(this);
    return GeomObject::GetInterface(id);
  }
  bool UpdateParticles(INode* node, TimeValue t) override {
    // Cleared before the block check, so a failed update leaves no particles from an earlier time.
    pos.clear();
    vel.clear();
    if (!pblock) return false;
    const int n = std::max(0, pblock->GetInt(kCount, t));
    const float r = pblock->GetFloat(kRadius, t), speed = pblock->GetFloat(kSpeed, t);
    const Matrix3 tm = node ? node->GetObjectTM(t) : Matrix3();
    const double sec = double(t) / TIME_TICKSPERSEC;
    for (int i = 0; i < n; i++) {
      const Point3 d = onSphere(i, n);
      // The radius grows with time before the node's transform is applied: radius 10 and speed 2
      // at one second put the particle 12 units from the object's origin.
      pos.push_back((d * float(r + speed * sec)) * tm);
      // Velocity is held per tick, hence the division of the per-second speed.
      vel.push_back(d * float(speed / TIME_TICKSPERSEC));
    }
    return true;
  }
  int NumParticles() override { return int(pos.size()); }
  // Born index and index are the same number, since particles are never born or removed between
  // updates.
  int GetParticleBornIndex(int i) override { return ok(i) ? i : -1; }
  int GetParticleIndex(int born) override { return ok(born) ? born : -1; }
  TimeValue GetParticleAgeByIndex(int i) override { return ok(i) ? 0 : -1; }
  // Points into the cached vector, so the pointer is good only until the next UpdateParticles.
  Point3* GetParticlePositionByIndex(int i) override { return ok(i) ? &pos[size_t(i)] : nullptr; }
  Point3* GetParticleSpeedByIndex(int i) override { return ok(i) ? &vel[size_t(i)] : nullptr; }
  float GetParticleScaleByIndex(int i) override { return ok(i) ? 1.0f : 0.0f; }
  INode* GetParticleGroup(int) override { return nullptr; }

 private:
  // Checks against the cached particles, not the count parameter, so before the first update every
  // index is refused.
  bool ok(int i) const { return i >= 0 && size_t(i) < pos.size(); }
  std::vector<Point3> pos, vel;
};

class Torvin final : public WithBlock<GeomObject>, public ParticleObject, public TorvinSimulator {
 public:
  Torvin() { torvinDesc.MakeAutoParamBlocks(this); }
  void DeleteThis() override { delete this; }
  Class_ID ClassID() override { return kTorvinClassId; }
  void GetClassName(MSTR& s) override { s = u"Torvin"; }
  const MCHAR* GetObjectName() override { return u"Torvin"; }
  int IsParticleSystem() override { return TRUE; }
  void* GetInterface(ULONG id) override {
    // Each base sits at its own address within the object, so the cast must come before the
    // conversion to void pointer.
    if (id == I_PARTICLEOBJ) return static_cast<ParticleObject*>(this);
    if (id == kTorvinSimulatorInterface) return static_cast<TorvinSimulator*>(this);
    return GeomObject::GetInterface(id);
  }
  using GeomObject::GetInterface;
  Point3 ParticlePosition(TimeValue, int i) override { return Point3(float(i), 0.0f, 0.0f); }
  Point3 ParticleVelocity(TimeValue, int) override { return Point3(0.0f, 0.0f, 1.0f); }
  float ParticleSize(TimeValue, int) override { return 0.5f; }
  // Reads the count at time 0, whatever time the caller is working at.
  int NumParticles() override { return pblock ? std::max(0, pblock->GetInt(kCount, 0)) : 0; }
  int NumGroups() override { return 3; }
  std::string GroupName(int g) override { return g == 0 ? "All" : g == 1 ? "Even" : g == 2 ? "Odd" : ""; }
  // With a count of 5, Even gives 0, 2, 4 and Odd gives 1, 3. An unknown group gives an empty
  // list, matching its empty name.
  std::vector<int> GroupIndices(int g) override {
    std::vector<int> r;
    for (int i = 0; i < NumParticles(); i++)
      if (g == 0 || (g == 1 && i % 2 == 0) || (g == 2 && i % 2 == 1)) r.push_back(i);
    return r;
  }
};

// Defined after loaderDesc because it registers with that descriptor, and objects in one source
// file are constructed in order of definition.
ParamBlockDesc2 loaderBlock(0, u"Parameters", 0, &loaderDesc, P_AUTO_CONSTRUCT, 0, [](ParamBlockDesc2& d) {
  d.param<TYPE_INT>(kCount, u"count", 0, 0).def(100).range(0, 10000000);
  d.param<TYPE_WORLD>(kRadius, u"radius", 0, 0).def(10.0).range(0.0, 1e9);
  d.param<TYPE_WORLD>(kSpeed, u"speed", 0, 0).def(0.0).range(-1e9, 1e9);
});
ParamBlockDesc2 torvinBlock(0, u"Parameters", 0, &torvinDesc, P_AUTO_CONSTRUCT, 0, [](ParamBlockDesc2& d) {
  d.param<TYPE_INT>(kCount, u"count", 0, 0).def(10).range(0, 10000000);
});

}  // namespace

ClassDesc2* prtLoaderClassDesc() { return &loaderDesc; }
ClassDesc2* torvinClassDesc() { return &torvinDesc; }

Object* makePRTLoader(int count, float radius) {
  auto* o = new PRTLoader();
  // Zero is a real setting and gives an empty loader; only a negative count keeps the default.
  if (count >= 0) o->pblock->SetValue(kCount, 0, count);
  if (radius >= 0.0f) o->pblock->SetValue(kRadius, 0, radius);
  return o;
}

Object* makeTorvin(int count) {
  auto* o = new Torvin();
  if (count >= 0) o->pblock->SetValue(kCount, 0, count);
  return o;
}

}  // namespace ParticleParties
