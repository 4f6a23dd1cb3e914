// A host plug-in standing in for Ornatrix in the demo scenes: hair objects
// that grow upright-then-drooping strands all over a sphere. One, of
// Ornatrix's hair class, answers Ornatrix's hair and width-settings
// interfaces with them; the other, of Ornatrix's rooted hair class, answers
// neither and is read through its own operations, its width curve evaluated
// by the core library "OrnaCore.dll" that the plug-in puts in the process.
#include <cmath>

#include "max/core/classdesc.h"
#include "max/core/hostversion.h"
#include "max/core/plugapi.h"
#include "max/params/iparamb2.h"
#include "max/scene/mesh.h"
#include "max/scene/object.h"
#include "ornatrix/fakehair.h"
#include "ornatrixhost/ornaobject.h"
#include "win32/module.h"
#include "win32/types.h"

namespace {

constexpr Class_ID kOrnatrixHairClassId = Ornatrix::kHairObjectClassId;
enum Param : ParamID { kStrands = 0, kLength = 1, kWidth = 2, kRadius = 3, kDroop = 4, kTip = 5 };
constexpr int kKnots = 8;

// The strands of the block's settings, spread evenly over the sphere; the
// width at the tip a fraction of the root's.
void growHair(IParamBlock2* pblock, Ornatrix::FakeHair& hair, float& width, float& tip) {
  const int n = pblock ? std::max(0, std::min(pblock->GetInt(kStrands, 0), 200000)) : 0;
  const float length = pblock ? pblock->GetFloat(kLength, 0) : 0.3f;
  const float radius = pblock ? pblock->GetFloat(kRadius, 0) : 1.0f;
  const float droop = pblock ? pblock->GetFloat(kDroop, 0) : 0.5f;
  width = pblock ? pblock->GetFloat(kWidth, 0) : 0.01f;
  tip = pblock ? pblock->GetFloat(kTip, 0) : 1.0f;
  hair.strands.assign(std::size_t(n), Ornatrix::FakeHair::Strand());
  const float golden = 2.39996323f;
  for (int i = 0; i < n; i++) {
    const float z = 1.0f - 2.0f * (float(i) + 0.5f) / float(n);
    const float r = std::sqrt(std::max(0.0f, 1.0f - z * z));
    const float a = golden * float(i);
    const float d[3] = {r * std::cos(a), r * std::sin(a), z};
    Ornatrix::FakeHair::Strand& st = hair.strands[std::size_t(i)];
    st.knots.resize(3 * kKnots);
    float p[3] = {d[0] * radius, d[1] * radius, d[2] * radius};
    const float seg = length / float(kKnots - 1);
    for (int k = 0; k < kKnots; k++) {
      for (int c = 0; c < 3; c++) st.knots[std::size_t(3 * k + c)] = p[c];
      // Outward at the root, bent downwards towards the tip.
      const float bend = droop * float(k) / float(kKnots - 1);
      float v[3] = {d[0], d[1], d[2] - 2.0f * bend};
      const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      for (int c = 0; c < 3; c++) p[c] += v[c] / (l > 0.0f ? l : 1.0f) * seg;
    }
  }
}

// The settings' block as the objects' one reference.
template <class Base>
class WithBlock : public Base {
 public:
  using Base::Base;
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? pblock : nullptr; }
  void SetReference(int i, RefTargetHandle r) override {
    if (i == 0) pblock = dynamic_cast<IParamBlock2*>(r);
  }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock : nullptr; }
  IParamBlock2* GetParamBlockByID(BlockID id) override { return pblock && pblock->ID() == id ? pblock : nullptr; }

  IParamBlock2* pblock = nullptr;
};

class OrnatrixStandIn final : public WithBlock<GeomObject> {
 public:
  OrnatrixStandIn();
  void DeleteThis() override { delete this; }
  Class_ID ClassID() override { return kOrnatrixHairClassId; }
  void GetClassName(MSTR& s) override { s = u"OrnatrixHairStandIn"; }
  const MCHAR* GetObjectName() override { return u"OrnatrixHairStandIn"; }
  void* GetInterface(ULONG id) override {
    if (id == Ornatrix::kHairInterfaceId || id == Ornatrix::kWidthInterfaceId) grow();
    if (id == Ornatrix::kHairInterfaceId) return static_cast<Ornatrix::HairInterface*>(&hair);
    if (id == Ornatrix::kWidthInterfaceId) return static_cast<Ornatrix::WidthInterface*>(&hair);
    return GeomObject::GetInterface(id);
  }
  ObjectState Eval(TimeValue) override { return ObjectState(this); }
  Interval ObjectValidity(TimeValue) override { return FOREVER; }
  int CanConvertToType(Class_ID) override { return 0; }
  Object* ConvertToType(TimeValue, Class_ID) override { return nullptr; }
  Mesh* GetRenderMesh(TimeValue, INode*, View&, BOOL& needDelete) override {
    needDelete = FALSE;
    return &empty;
  }

 private:
  void grow() {
    float tip = 1.0f;
    growHair(pblock, hair, hair.widths[0].base, tip);
    curve.root = 1.0f;
    curve.tip = tip;
    hair.widths[0].curve = tip == 1.0f ? nullptr : &curve;
  }
  Ornatrix::FakeCurve curve;
  Ornatrix::FakeHair hair;
  Mesh empty;
};

// Ornatrix's rooted hair class: the same strands, answering no interface.
class RootedStandIn final : public WithBlock<Ornatrix::FakeOrnaObject> {
 public:
  RootedStandIn();
  void GetClassName(MSTR& s) override { s = u"OrnatrixRootedHairStandIn"; }
  const MCHAR* GetObjectName() override { return u"OrnatrixRootedHairStandIn"; }
  // The strands of the current settings, grown when first asked for (as
  // the other class does when its interfaces are asked for).
  int strandCountOp(int) override {
    float tip = 1.0f;
    growHair(pblock, hair, defaultWidth.base, tip);
    curve.root = 1.0f;
    curve.tip = tip;
    defaultWidth.curve = tip == 1.0f ? nullptr : &curve;
    takeRoots();
    return hair.strandCount();
  }
  Ornatrix::OrnaCurveDiagramData curve;
};

class StandInDesc final : public ClassDesc2 {
 public:
  StandInDesc(const MCHAR* name, Class_ID id, bool rooted) : name(name), id(id), rooted(rooted) {}
  int IsPublic() override { return 1; }
  void* Create(BOOL) override;
  const MCHAR* ClassName() override { return name; }
  const MCHAR* InternalName() override { return name; }
  SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
  Class_ID ClassID() override { return id; }
  const MCHAR* Category() override { return u""; }
  HINSTANCE HInstance() override { return win32::ThisModule(); }

 private:
  const MCHAR* name;
  Class_ID id;
  bool rooted;
};

StandInDesc theDesc(u"OrnatrixHairStandIn", kOrnatrixHairClassId, false);
StandInDesc theRootedDesc(u"OrnatrixRootedHairStandIn", Ornatrix::kRootedHairObjectClassId, true);

void* StandInDesc::Create(BOOL) {
  if (rooted) return static_cast<Animatable*>(static_cast<GeomObject*>(new RootedStandIn()));
  return static_cast<Animatable*>(static_cast<GeomObject*>(new OrnatrixStandIn()));
}

void declare(ParamBlockDesc2& d) {
  d.param<TYPE_INT>(kStrands, u"strands", 0, 0).def(2000).range(0, 200000);
  d.param<TYPE_FLOAT>(kLength, u"length", 0, 0).def(0.3f).range(0.0f, 100.0f);
  d.param<TYPE_FLOAT>(kWidth, u"width", 0, 0).def(0.01f).range(0.0f, 10.0f);
  d.param<TYPE_FLOAT>(kRadius, u"radius", 0, 0).def(1.0f).range(0.0f, 100.0f);
  d.param<TYPE_FLOAT>(kDroop, u"droop", 0, 0).def(0.5f).range(0.0f, 1.0f);
  d.param<TYPE_FLOAT>(kTip, u"tip", 0, 0).def(1.0f).range(0.0f, 1.0f);
}

ParamBlockDesc2 theBlock(0, u"Parameters", 0, &theDesc, P_AUTO_CONSTRUCT, 0, declare);
ParamBlockDesc2 theRootedBlock(0, u"Parameters", 0, &theRootedDesc, P_AUTO_CONSTRUCT, 0, declare);

OrnatrixStandIn::OrnatrixStandIn() { theDesc.MakeAutoParamBlocks(this); }
RootedStandIn::RootedStandIn() : WithBlock(Ornatrix::kRootedHairObjectClassId) {
  theRootedDesc.MakeAutoParamBlocks(this);
}

// Ornatrix's core library, in the process while the plug-in is.
HMODULE theCore = nullptr;

}  // namespace

KALO_PLUGIN_EXPORT BOOL DllMain(HINSTANCE, DWORD, void*) { return TRUE; }
KALO_PLUGIN_EXPORT const WCHAR* LibDescription() { return u"Ornatrix stand-in"; }
KALO_PLUGIN_EXPORT int LibNumberClasses() { return 2; }
KALO_PLUGIN_EXPORT ClassDesc* LibClassDesc(int i) {
  if (i == 0) return &theDesc;
  if (i == 1) return &theRootedDesc;
  return nullptr;
}
KALO_PLUGIN_EXPORT int LibInitialize() {
  if (!theCore) {
    theCore = win32::RegisterVirtualModule("OrnaCore.dll");
    win32::AddProcAlias(theCore, Ornatrix::kCurveEvalName, reinterpret_cast<FARPROC>(&Ornatrix::evalCurveDiagram));
  }
  return 1;
}
KALO_PLUGIN_EXPORT int LibShutdown() {
  if (theCore) win32::UnregisterVirtualModule(theCore);
  theCore = nullptr;
  return 1;
}
KALO_PLUGIN_EXPORT ULONG LibVersion() { return VERSION_3DSMAX; }
