// The renderer's own host light: the factory's parameters on a block, the
// core light made from them at the render's begin.
#include "krender/kalolight.h"

#include "kalo/lights.h"
#include "max/core/quat.h"
#include "max/io/isave.h"
#include "max/scene/inode.h"

namespace KUtils {

namespace {

// Lets the host keep a light as one parameter block plus an include/exclude list, and turns that
// state into a core light. The descriptor and its block are built once, and each new light takes
// its own block from them. For rendering, factoryParams gathers the block's values and the node's
// placement by name, and makeLight gives them with the type string to KaloLightFactory. For the
// host, EvalLightState and the getters read the same block, so both sides follow one set of
// values.
constexpr USHORT kExclusionChunk = 0x0100;

class KaloLightClassDesc : public ClassDesc2 {
 public:
  int IsPublic() override { return TRUE; }
  void* Create(BOOL) override { return static_cast<Animatable*>(new KaloLightObject()); }
  const MCHAR* ClassName() override { return u"KaloLight"; }
  const MCHAR* InternalName() override { return u"KaloLight"; }
  SClass_ID SuperClassID() override { return LIGHT_CLASS_ID; }
  Class_ID ClassID() override { return KALO_LIGHT_CLASS_ID; }
  const MCHAR* Category() override { return u"Kalo"; }
};

// No ranges: the factory checks the values when it makes the light, with
// its own messages, rather than the block clamping them unseen.
void declareLight(ParamBlockDesc2& d) {
  d.param<TYPE_STRING>(kKaloLightType, u"type", 0, 0).def(u"point");
  d.param<TYPE_RGBA>(kKaloLightColor, u"color", P_ANIMATABLE, 0).def(::Color(1.0f, 1.0f, 1.0f));
  d.param<TYPE_FLOAT>(kKaloLightIntensity, u"intensity", P_ANIMATABLE, 0).def(1.0);
  d.param<TYPE_FLOAT>(kKaloLightPower, u"power", P_ANIMATABLE, 0).def(-1.0);
  d.param<TYPE_BOOL>(kKaloLightShadows, u"shadows", 0, 0).def(1);
  d.param<TYPE_INT>(kKaloLightSubdivs, u"subdivs", 0, 0).def(-1);
  d.param<TYPE_BOOL>(kKaloLightSampled, u"sampled", 0, 0).def(1);
  d.param<TYPE_POINT3>(kKaloLightDirection, u"direction", 0, 0).def(Point3(0.0f, 0.0f, 0.0f));
  d.param<TYPE_POINT3>(kKaloLightNormal, u"normal", 0, 0).def(Point3(0.0f, 0.0f, 0.0f));
  d.param<TYPE_POINT3>(kKaloLightUp, u"up", 0, 0).def(Point3(0.0f, 0.0f, 0.0f));
  d.param<TYPE_FLOAT>(kKaloLightHotspot, u"hotspot", P_ANIMATABLE, 0).def(43.0);
  d.param<TYPE_FLOAT>(kKaloLightFalloff, u"falloff", P_ANIMATABLE, 0).def(45.0);
  d.param<TYPE_FLOAT>(kKaloLightWidth, u"width", P_ANIMATABLE, 0).def(1.0);
  d.param<TYPE_FLOAT>(kKaloLightLength, u"length", P_ANIMATABLE, 0).def(1.0);
  d.param<TYPE_FLOAT>(kKaloLightRadius, u"radius", P_ANIMATABLE, 0).def(0.5);
}

// Kept apart from GetKaloLightClassDesc because the block's constructor needs the descriptor's
// address while that function's own static is still being made.
KaloLightClassDesc& descriptor() {
  static KaloLightClassDesc desc;
  return desc;
}

}  // namespace

ClassDesc2* GetKaloLightClassDesc() {
  static ClassDesc2* const desc = [] {
    // Constructing the block ties it to the descriptor, so callers get the descriptor only after
    // this line has run. The 0 after P_AUTO_CONSTRUCT is the reference index that SetReference
    // expects.
    static ParamBlockDesc2 block(0, u"Kalo light", 0, &descriptor(), P_AUTO_CONSTRUCT, 0, declareLight);
    return &descriptor();
  }();
  return desc;
}

KaloLightObject::KaloLightObject() : KRenderLightInterface(GetKaloLightClassDesc()) {
  GetKaloLightClassDesc()->MakeAutoParamBlocks(this);
}

// The references go while the object is still a KaloLightObject: they are cleared through the
// virtual SetReference, which no longer reaches this class once the destructor has ended.
KaloLightObject::~KaloLightObject() { DeleteAllRefs(); }

void KaloLightObject::SetReference(int i, RefTargetHandle t) {
  // A target that is not a parameter block leaves pblock null, so the methods below test it first.
  if (i == 0) pblock = dynamic_cast<IParamBlock2*>(t);
}

std::string KaloLightObject::kind() {
  if (!pblock) return {};
  const MCHAR* s = pblock->GetStr(kKaloLightType, 0);
  return s ? MSTR(s).ToUTF8() : std::string();
}

KaloParamList KaloLightObject::factoryParams(INode* node, TimeValue t) {
  KaloParamList p;
  if (!pblock) return p;
  auto number = [&](const char* name, ParamID id) { p.set(name, double(pblock->GetFloat(id, t))); };
  auto vector = [&](const char* name, ParamID id, bool unsetWhenZero) {
    const Point3 v = pblock->GetPoint3(id, t);
    // Only an exact zero in all three parts counts as unset: (0, 0, 0) is left out, (0, 0, -1) is
    // passed on.
    if (unsetWhenZero && v.x == 0.0f && v.y == 0.0f && v.z == 0.0f) return;
    p.set(name, Vector(v.x, v.y, v.z));
  };
  if (node) {
    const Point3 at = node->GetNodeTM(t).GetTrans();
    p.set("position", Vector(at.x, at.y, at.z));
  }
  const ::Color c = pblock->GetColor(kKaloLightColor, t);
  p.set("color", Vector(c.r, c.g, c.b));
  number("intensity", kKaloLightIntensity);
  // Any negative power is the unset value: a power is never negative.
  if (pblock->GetFloat(kKaloLightPower, t) >= 0.0f) number("power", kKaloLightPower);
  p.set("shadows", pblock->GetInt(kKaloLightShadows, t) != 0 ? 1.0 : 0.0);
  p.set("subdivs", double(pblock->GetInt(kKaloLightSubdivs, t)));
  p.set("sampled", pblock->GetInt(kKaloLightSampled, t) != 0 ? 1.0 : 0.0);
  vector("direction", kKaloLightDirection, true);
  vector("normal", kKaloLightNormal, true);
  vector("up", kKaloLightUp, true);
  number("hotspot", kKaloLightHotspot);
  number("falloff", kKaloLightFalloff);
  number("width", kKaloLightWidth);
  number("length", kKaloLightLength);
  number("radius", kKaloLightRadius);
  return p;
}

KaloParamList KaloLightObject::factoryParams(INode* node, TimeValue t, TimeValue open, TimeValue close) {
  KaloParamList p = factoryParams(node, t);
  // Without a node, or with an interval of no length, the light stays as it is at t, with no
  // travel or turn.
  if (!node || !(close > open)) return p;
  // The light stands where the node is at the opening and goes with it to
  // where it is at the close, turning as the node turns.
  Matrix3 m0 = node->GetNodeTM(open), m1 = node->GetNodeTM(close);
  // Read before NoTrans below clears the translation. From (0, 0, 0) to (10, 0, 5) the travel is
  // (10, 0, 5).
  const Point3 a = m0.GetTrans(), b = m1.GetTrans();
  p.set("position", Vector(a.x, a.y, a.z));
  if (!(a == b)) p.set("travel", Vector(b.x - a.x, b.y - a.y, b.z - a.z));
  m0.NoTrans();
  m0.NoScale();
  m1.NoTrans();
  m1.NoScale();
  // The turn from the opening's pose to the close's, at most a half turn.
  const AngAxis turn{Quat(Inverse(m0) * m1)};
  // Host matrices act on row vectors, so m0 * (Inverse(m0) * m1) = m1 and the axis lies in world
  // space. A turn too small to have a steady axis is left out.
  if (turn.angle > 1e-6f) {
    p.set("turn_axis", Vector(turn.axis.x, turn.axis.y, turn.axis.z));
    // Radians to degrees: a quarter turn, 1.5708, becomes 90.
    p.set("turn_angle", double(turn.angle) * (180.0 / 3.14159265358979323846));
  }
  return p;
}

KaloMadeLight KaloLightObject::makeLight(INode* node, TimeValue t, std::string& error) {
  return KaloLightFactory::create(kind(), factoryParams(node, t), error);
}

std::string KaloLightObject::problem(INode* node, TimeValue t) {
  std::string why;
  // Makes a whole light just to learn whether the factory accepts the values; it is dropped at the
  // end of this statement. An empty answer means no problem.
  return makeLight(node, t, why).owner ? std::string() : why;
}

RefTargetHandle KaloLightObject::Clone(RemapDir& remap) {
  auto* o = new KaloLightObject();
  // The constructor already gave the copy a block of its own; this puts the clone of the source's
  // block in its place, or null when the source has none.
  o->ReplaceReference(0, pblock ? remap.CloneRef(pblock) : nullptr);
  if (o->pblock) o->pblock->SetOwner(o);
  o->exclList = exclList;
  BaseClone(this, o, remap);
  remap.AddEntry(this, o);
  return o;
}

IOResult KaloLightObject::Save(ISave* isave) {
  isave->BeginChunk(kExclusionChunk);
  const IOResult r = exclList.Save(isave);
  isave->EndChunk();
  return r;
}

IOResult KaloLightObject::Load(ILoad* iload) {
  IOResult r;
  while ((r = iload->OpenChunk()) == IO_OK) {
    // Other chunks are skipped by CloseChunk. The id 0x0100 holds an ExclList here, while
    // loadLightChunks of the base reads the same number as a list of names, so one loader cannot
    // stand in for the other.
    if (iload->CurChunkID() == kExclusionChunk && exclList.Load(iload) != IO_OK) return IO_ERROR;
    if (iload->CloseChunk() != IO_OK) return IO_ERROR;
  }
  return r == IO_ERROR ? IO_ERROR : IO_OK;
}

RefResult KaloLightObject::EvalLightState(TimeValue t, Interval& valid, LightState* ls) {
  if (!ls) return REF_FAIL;
  // The transform comes in with the caller's state, so it is kept over the reset.
  const Matrix3 tm = ls->tm;
  *ls = LightState();
  ls->tm = tm;
  ls->type = IsSpot() ? SPOT_LGT : IsDir() ? DIRECT_LGT : OMNI_LGT;
  ls->on = TRUE;
  // Each getter that takes valid narrows it to the span in which its value holds, so in the end it
  // suits all of them together.
  const Point3 c = GetRGBColor(t, valid);
  ls->color = ::Color(c.x, c.y, c.z);
  ls->intens = GetIntensity(t, valid);
  ls->hotsize = GetHotspot(t, valid);
  ls->fallsize = GetFallsize(t, valid);
  ls->shadow = GetShadow();
  ls->affectDiffuse = TRUE;
  ls->affectSpecular = TRUE;
  return REF_SUCCEED;
}

void KaloLightObject::GetLocalBoundBox(TimeValue, INode*, ViewExp*, Box3& box) {
  box.Init();
  box += Point3(-1.0f, -1.0f, -1.0f);
  box += Point3(1.0f, 1.0f, 1.0f);
}

void KaloLightObject::SetHotspot(TimeValue t, float f) {
  if (pblock) pblock->SetValue(kKaloLightHotspot, t, f);
}
float KaloLightObject::GetHotspot(TimeValue t, Interval& valid) {
  float v = 0.0f;
  if (pblock) pblock->GetValue(kKaloLightHotspot, t, v, valid);
  return v;
}
void KaloLightObject::SetFallsize(TimeValue t, float f) {
  if (pblock) pblock->SetValue(kKaloLightFalloff, t, f);
}
float KaloLightObject::GetFallsize(TimeValue t, Interval& valid) {
  float v = 0.0f;
  if (pblock) pblock->GetValue(kKaloLightFalloff, t, v, valid);
  return v;
}
void KaloLightObject::SetRGBColor(TimeValue t, Point3 rgb) {
  if (pblock) pblock->SetValue(kKaloLightColor, t, ::Color(rgb.x, rgb.y, rgb.z));
}
Point3 KaloLightObject::GetRGBColor(TimeValue t, Interval& valid) {
  ::Color c(1.0f, 1.0f, 1.0f);
  if (pblock) pblock->GetValue(kKaloLightColor, t, c, valid);
  return Point3(c.r, c.g, c.b);
}
void KaloLightObject::SetIntensity(TimeValue t, float f) {
  if (pblock) pblock->SetValue(kKaloLightIntensity, t, f);
}
float KaloLightObject::GetIntensity(TimeValue t, Interval& valid) {
  float v = 0.0f;
  if (pblock) pblock->GetValue(kKaloLightIntensity, t, v, valid);
  return v;
}
void KaloLightObject::SetShadow(int s) {
  // The parameter is not animatable, so time 0 serves for writing and reading.
  if (pblock) pblock->SetValue(kKaloLightShadows, 0, s ? 1 : 0);
}
int KaloLightObject::GetShadow() { return pblock ? pblock->GetInt(kKaloLightShadows, 0) : 0; }

int KaloLightObject::Type() {
  const std::string k = kind();
  // Other kinds, the default "point" and an empty string among them, count as omni lights for the
  // host.
  return k == "spot" ? FSPOT_LIGHT : k == "distant" ? DIR_LIGHT : OMNI_LIGHT;
}

}  // namespace KUtils
