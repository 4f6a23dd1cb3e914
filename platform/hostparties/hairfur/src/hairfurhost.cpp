/*
 * Grows hair for the host's scene and writes it to a data file on request. Evaluating a node's
 * stack lets the modifier swap the object it receives for a HairNodeObject; that class ID is how
 * the export later finds hair nodes. The export then goes back to the modifiers themselves for the
 * growth settings and grows one strand system per enabled modifier on the node's world-space
 * triangles. The render notifications set a shared flag that decides whether hidden nodes take
 * part, so registerHairFur has to run before a render for that flag to follow it.
 */
#include "hairfurhost/hairfurhost.h"

#include <map>
#include <vector>

#include "hairfur/drafile.h"
#include "hairfur/grow.h"
#include "max/core/interface.h"
#include "max/core/notify.h"
#include "max/params/iparamb2.h"
#include "max/render/atmospheric.h"
#include "max/render/renderer.h"
#include "max/scene/inode.h"
#include "max/scene/modifier.h"

namespace HairFur {

namespace {

// Whether the render now starting takes hidden nodes (its pre-render
// notification tells).
bool renderHidden = false;

class ModDesc final : public ClassDesc2 {
 public:
  int IsPublic() override { return 1; }
  void* Create(BOOL) override;
  const MCHAR* ClassName() override { return u"HairAndFur"; }
  const MCHAR* InternalName() override { return u"HairAndFur"; }
  SClass_ID SuperClassID() override { return OSM_CLASS_ID; }
  Class_ID ClassID() override { return kModClassId; }
  const MCHAR* Category() override { return u""; }
};

class EffectDesc final : public ClassDesc2 {
 public:
  int IsPublic() override { return 1; }
  void* Create(BOOL) override;
  const MCHAR* ClassName() override { return u"HairAndFurEffect"; }
  const MCHAR* InternalName() override { return u"HairAndFurEffect"; }
  SClass_ID SuperClassID() override { return RENDER_EFFECT_CLASS_ID; }
  Class_ID ClassID() override { return kEffectClassId; }
  const MCHAR* Category() override { return u""; }
};

// Defined ahead of the block descriptors because statics of one source file are constructed in
// order, and each block descriptor is handed the address of its class descriptor.
ModDesc modDesc;
EffectDesc effectDesc;

// The 0 after P_AUTO_CONSTRUCT is the reference number the block is made at; it has to match the
// slot WithBlock answers for.
ParamBlockDesc2 modBlock(0, u"parameters", 0, &modDesc, P_AUTO_CONSTRUCT, 0, [](ParamBlockDesc2& d) {
  d.param<TYPE_INT>(kCount, u"hair_count", 0, 0).def(1000).range(0, 1000000);
  d.param<TYPE_FLOAT>(kLength, u"length", 0, 0).def(0.5f).range(0.0f, 1000.0f);
  // The range keeps the seed from 0 to 1073741824, so the unsigned conversion in settingsOf does
  // not meet a negative number.
  d.param<TYPE_INT>(kSeed, u"seed", 0, 0).def(1).range(0, 1 << 30);
  d.param<TYPE_FLOAT>(kRootWidth, u"root_width", 0, 0).def(0.02f).range(0.0f, 100.0f);
  d.param<TYPE_FLOAT>(kTipWidth, u"tip_width", 0, 0).def(0.005f).range(0.0f, 100.0f);
  d.param<TYPE_FLOAT>(kDroop, u"droop", 0, 0).def(0.0f).range(0.0f, 10.0f);
  d.param<TYPE_INT>(kKnots, u"knots", 0, 0).def(6).range(2, 64);
  // From here on the parameters are declared and stored, but settingsOf does not read them; they
  // have no effect on the strands.
  d.param<TYPE_INT>(kMtlOverrideOn, u"mtl_override_on", 0, 0).def(0);
  d.param<TYPE_MTL>(kMtlOverride, u"mtl_override", 0, 0);
  d.param<TYPE_INT>(kFlagA, u"flag_a", 0, 0).def(0);
  d.param<TYPE_RGBA>(kColorA, u"color_a", 0, 0).def(Color(0.0f, 0.0f, 0.0f));
  d.param<TYPE_INT>(kFlagB, u"flag_b", 0, 0).def(0);
  d.param<TYPE_RGBA>(kColorB, u"color_b", 0, 0).def(Color(0.0f, 0.0f, 0.0f));
});
ParamBlockDesc2 effectBlock(0, u"parameters", 0, &effectDesc, P_AUTO_CONSTRUCT, 0, [](ParamBlockDesc2& d) {
  d.param<TYPE_INT>(kMethod, u"render_method", 0, 0).def(3).range(0, 3);
  d.param<TYPE_INT>(kExportValue, u"export_value", 0, 0).def(5);
});

// Gives a modifier or an effect one parameter block, seen alike as reference 0, sub-animation 0
// and block 0. These views must agree, since cloning goes by reference and settingsOf by block
// index.
template <class Base>
class WithBlock : public Base {
 public:
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? pblock : nullptr; }
  void SetReference(int i, RefTargetHandle r) override {
    // The cast turns a null or a target of another kind into null, so users of pblock have to test
    // it.
    if (i == 0) pblock = dynamic_cast<IParamBlock2*>(r);
  }
  int NumSubs() override { return 1; }
  Animatable* SubAnim(int i) override { return i == 0 ? pblock : nullptr; }
  MSTR SubAnimName(int i) override { return i == 0 ? MSTR(u"Parameters") : MSTR(); }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock : nullptr; }
  IParamBlock2* GetParamBlockByID(BlockID id) override { return pblock && pblock->ID() == id ? pblock : nullptr; }
  IParamBlock2* pblock = nullptr;
};

class HairFurMod final : public WithBlock<Modifier> {
 public:
  HairFurMod() { modDesc.MakeAutoParamBlocks(this); }
  Class_ID ClassID() override { return kModClassId; }
  void GetClassName(MSTR& s) override { s = u"HairAndFur"; }
  const MCHAR* GetObjectName() override { return u"Hair and Fur"; }
  ChannelMask ChannelsUsed() override { return GEOM_CHANNEL | TOPO_CHANNEL; }
  ChannelMask ChannelsChanged() override { return GEOM_CHANNEL | TOPO_CHANNEL; }
  // Any geometry: the mesh it renders as is what the hair grows on.
  Class_ID InputType() override { return defObjectClassID; }
  void ModifyObject(TimeValue t, ModContext&, ObjectState* os, INode* node) override {
    // A second Hair and Fur modifier higher in the stack finds a hair object already there and
    // leaves it; its strands still reach the file, because the export counts modifiers, not
    // objects.
    if (!os->obj || os->obj->ClassID() == kHairNodeObjectClassId) return;
    auto* hair = new HairNodeObject();
    if (auto* tri = dynamic_cast<TriObject*>(os->obj)) {
      hair->ShallowCopy(tri, ALL_CHANNELS);
    } else if (auto* geom = dynamic_cast<GeomObject*>(os->obj)) {
      View view;
      BOOL needDelete = FALSE;
      // needDelete tells who owns the mesh: when set, it is freed here after the copy. Without a
      // render mesh the node still becomes a hair node, with an empty mesh and so no triangles.
      if (Mesh* m = geom->GetRenderMesh(t, node, view, needDelete)) {
        hair->mesh = *m;
        if (needDelete) delete m;
      }
    } else {
      // Not geometry: the unused hair object is dropped and the incoming object passes through
      // unchanged.
      hair->DeleteMe();
      return;
    }
    os->obj = hair;
  }
  RefTargetHandle Clone(RemapDir& remap) override {
    auto* m = new HairFurMod();
    // The constructor has already made a default block; this puts the cloned one in its place.
    // Cloning through remap keeps a target shared within the hierarchy shared in the copy.
    m->ReplaceReference(0, pblock ? remap.CloneRef(pblock) : nullptr);
    BaseClone(this, m, remap);
    remap.AddEntry(this, m);
    return m;
  }
};

// Holds its parameters and nothing more; the export value in the file comes from the argument of
// function 15, not from this block.
class HairFurEffect final : public WithBlock<Effect> {
 public:
  HairFurEffect() { effectDesc.MakeAutoParamBlocks(this); }
  Class_ID ClassID() override { return kEffectClassId; }
  void GetClassName(MSTR& s) override { s = u"HairAndFurEffect"; }
};

void* ModDesc::Create(BOOL) {
  ensureHairEffect();
  // The result travels as void*, which loses the type, so it is first converted to the Animatable
  // base, whose address may differ from the object's own.
  return static_cast<Animatable*>(static_cast<Modifier*>(new HairFurMod()));
}
void* EffectDesc::Create(BOOL) { return static_cast<Animatable*>(static_cast<Effect*>(new HairFurEffect())); }

// The effects this module added live until it shuts down. The list is not
// an ordinary static: a process that never unloads the module (the fuzz
// drivers keep their plug-ins for the run) must still hold the effects when
// static destructors have run; shutting down deletes it with them.
std::vector<HairFurEffect*>* theOwnEffects = nullptr;

// Makes the list on first use, also after releaseHairEffects has set the pointer back to null.
std::vector<HairFurEffect*>& ownEffects() {
  if (!theOwnEffects) theOwnEffects = new std::vector<HairFurEffect*>;
  return *theOwnEffects;
}

class HairFurInterface final : public FPInterfaceDesc {
 public:
  HairFurInterface() { ID = kHairFPInterfaceId; }

 protected:
  // The three parameters are path, time and export value; the time used is parameter 1, not t. A
  // failed write is logged and still returns FPS_OK, so callers must look at the result, 1 or 0.
  FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* p) override {
    if (fid != kExportDraFunction || !p || p->Count() != 3) return FPS_NO_SUCH_FUNCTION;
    const std::string path = p->params[0].s.ToUTF8();
    const std::string why = exportHairData(path, p->params[1].i, p->params[2].i);
    (void)t;
    if (!why.empty())
      GetCOREInterface()->Log()->LogEntry(SYSLOG_ERROR, FALSE, u"Hair and Fur", MSTR::FromUTF8(why).data());
    result = FPValue::Int(why.empty() ? 1 : 0);
    return FPS_OK;
  }
};

HairFurInterface theInterface;

// Collects the hair nodes below n, keyed by handle, so the map's order gives the file's order
// whatever the tree looks like. The root is not evaluated, just descended from.
void walk(INode* n, TimeValue t, std::map<ULONG, INode*>& hairNodes) {
  if (!n) return;
  if (!n->IsRootNode()) {
    const ObjectState os = n->EvalWorldState(t);
    if (os.obj && os.obj->ClassID() == kHairNodeObjectClassId) hairNodes[n->GetHandle()] = n;
  }
  for (int i = 0; i < n->NumberOfChildren(); i++) walk(n->GetChildNode(i), t, hairNodes);
}

// The growth mesh of a hair node in world space, nine floats a triangle.
std::vector<float> worldTriangles(INode* node, TimeValue t) {
  std::vector<float> tris;
  auto* obj = dynamic_cast<TriObject*>(node->EvalWorldState(t).obj);
  if (!obj) return tris;
  const Mesh& m = obj->mesh;
  const Matrix3 tm = node->GetObjectTM(t);
  for (int f = 0; f < m.getNumFaces(); f++)
    for (int c = 0; c < 3; c++) {
      const DWORD v = m.faces[f].v[c];
      // A vertex index past the end, such as 8 in a mesh of 8 vertices, yields the world origin
      // instead of a read outside the array. The corner is still written, so 2 faces give 18
      // floats in any case.
      const Point3 p = DWORD(m.getNumVerts()) > v ? m.getVert(int(v)) * tm : Point3(0, 0, 0);
      tris.push_back(p.x);
      tris.push_back(p.y);
      tris.push_back(p.z);
    }
  return tris;
}

GrowSettings settingsOf(Modifier* mod, TimeValue t) {
  GrowSettings s;
  IParamBlock2* pb = mod->GetParamBlock(0);
  // Without a block the defaults of GrowSettings stand.
  if (!pb) return s;
  s.count = pb->GetInt(kCount, t);
  s.length = pb->GetFloat(kLength, t);
  s.seed = std::uint32_t(pb->GetInt(kSeed, t));
  s.rootWidth = pb->GetFloat(kRootWidth, t);
  s.tipWidth = pb->GetFloat(kTipWidth, t);
  s.droop = pb->GetFloat(kDroop, t);
  s.knots = pb->GetInt(kKnots, t);
  return s;
}

void onPreRender(void*, NotifyInfo* info) {
  auto* rp = info ? static_cast<RendParams*>(info->callParam) : nullptr;
  renderHidden = rp && rp->rendHidden;
}
void onPostRender(void*, NotifyInfo*) { renderHidden = false; }

}  // namespace

// Keeps the copy in this class, so that its class ID still marks the node as a hair node.
Object* HairNodeObject::MakeShallowCopy(ChannelMask channels) {
  auto* h = new HairNodeObject();
  h->ShallowCopy(this, channels);
  return h;
}

ClassDesc2* hairFurModDesc() { return &modDesc; }
ClassDesc2* hairFurEffectDesc() { return &effectDesc; }
FPInterface* hairFurInterface() { return &theInterface; }

std::string exportHairData(const std::string& path, TimeValue t, int exportValue) {
  Interface* ip = GetCOREInterface();
  std::map<ULONG, INode*> hairNodes;
  walk(ip->GetRootNode(), t, hairNodes);
  DraFile file;
  file.exportValue = exportValue;
  file.time = t;
  for (const auto& [handle, node] : hairNodes) {
    (void)handle;
    // Outside a render the flag is false, so an export called then leaves hidden nodes out.
    if (!renderHidden && node->IsHidden(0, TRUE)) continue;
    Object* obj = node->GetObjectRef();
    if (!obj) continue;
    // Derived objects can be nested; the chain lists them from the node's outermost one inwards.
    std::vector<IDerivedObject*> chain;
    while (obj && obj->SuperClassID() == GEN_DERIVOB_CLASS_ID) {
      chain.push_back(static_cast<IDerivedObject*>(obj));
      obj = chain.back()->GetObjRef();
    }
    const std::vector<float> tris = worldTriangles(node, t);
    // Bottom of the stack first: the innermost derived object, and within it the highest index, as
    // index 0 is the top modifier. With an outer object of 2 modifiers and an inner one of 1, the
    // order is inner 0, outer 1, outer 0.
    for (auto d = chain.rbegin(); d != chain.rend(); ++d)
      for (int i = (*d)->NumModifiers() - 1; i >= 0; i--) {
        Modifier* m = (*d)->GetModifier(i);
        if (m && m->IsEnabled() && (*d)->GetModContext(i) && m->ClassID() == kModClassId)
          file.systems.push_back(growStrands(tris, settingsOf(m, t)));
      }
  }
  return writeDra(path, file);
}

void registerHairFur() {
  RegisterCOREInterface(&theInterface);
  RegisterNotification(onPreRender, nullptr, NOTIFY_PRE_RENDER);
  RegisterNotification(onPostRender, nullptr, NOTIFY_POST_RENDER);
}

void unregisterHairFur() {
  // Function, data pointer and code must be the same as at registration for the entry to be found.
  UnRegisterNotification(onPreRender, nullptr, NOTIFY_PRE_RENDER);
  UnRegisterNotification(onPostRender, nullptr, NOTIFY_POST_RENDER);
  UnRegisterCOREInterface(&theInterface);
}

void ensureHairEffect() {
  Interface* ip = GetCOREInterface();
  // Goes by class, so an effect that this module did not add also counts; such an effect is not in
  // ownEffects and is not released here.
  for (int i = 0; i < ip->NumEffects(); i++)
    if (Effect* e = ip->GetEffect(i); e && e->ClassID() == kEffectClassId) return;
  auto* e = new HairFurEffect();
  ownEffects().push_back(e);
  ip->AddEffect(e);
}

void releaseHairEffects() {
  Interface* ip = GetCOREInterface();
  for (HairFurEffect* e : ownEffects()) {
    // Runs backwards because deleting an entry moves the later ones down.
    for (int i = ip->NumEffects() - 1; i >= 0; i--)
      if (ip->GetEffect(i) == e) ip->DeleteEffect(i);
    e->DeleteMe();
  }
  delete theOwnEffects;
  theOwnEffects = nullptr;
}

}  // namespace HairFur
