// The host's lights: omni, target and free spots, directional and target
// directional lights, keeping their values in one animatable parameter
// block and their exclusion list beside it.
#include "max/scene/light.h"

#include <algorithm>

#include "blockobject.h"
#include "max/io/isave.h"
#include "max/scene/camera.h"
#include "max/scene/control.h"
#include "max/scene/inode.h"
#include "max/scene/shadowgen.h"
#include "max/shading/lightdesc.h"

namespace {
// The values count from zero and are the parameter ids that lightBlock declares and the accessors
// pass on: lt_color is 1, lt_attenDisplay is 24. An entry put in the middle renumbers all those
// after it.
enum {
  lt_on,
  lt_color,
  lt_multiplier,
  lt_hotspot,
  lt_falloff,
  lt_aspect,
  lt_shape,
  lt_overshoot,
  lt_useNear,
  lt_nearStart,
  lt_nearEnd,
  lt_useFar,
  lt_farStart,
  lt_farEnd,
  lt_decayType,
  lt_decayRadius,
  lt_shadows,
  lt_shadowType,
  lt_rayBias,
  lt_affectDiffuse,
  lt_affectSpecular,
  lt_ambientOnly,
  lt_tdist,
  lt_coneDisplay,
  lt_attenDisplay
};

constexpr USHORT EXCL_CHUNK = 0x0100;
// Upper limit for the cone sizes, the attenuation and decay distances and the target distance in
// lightBlock.
constexpr double kMaxDist = 1.0e9;

// One class stands for all the light types; type_, set at construction, tells them apart. Setters
// write the parameter block, and getters read it back, narrowing the caller's interval where the
// value can be animated. EvalLightState gathers the getters into one state, and what it corrects
// there is not written back to the block.
class HostLight : public BlockObject<GenLight> {
 public:
  HostLight(BlockObjectClassDesc* cd, int type) : BlockObject(cd), type_(type) {}

  // Fills ls for time t. The animatable reads narrow valid, so on return it tells how long the
  // state holds; the caller must start it with a meaningful interval, as ObjectValidity does with
  // FOREVER. A light that is off is still evaluated in full, with on cleared. A null ls fails
  // before anything is read.
  RefResult EvalLightState(TimeValue t, Interval& valid, LightState* ls) override {
    if (!ls) return REF_FAIL;
    // The transform is an input: the reset below would wipe it, so it is saved first and put back.
    const Matrix3 tm = ls->tm;  // the caller's
    *ls = LightState();
    ls->tm = tm;
    ls->type = IsSpot() ? SPOT_LGT : IsDir() ? DIRECT_LGT : OMNI_LGT;
    ls->on = GetUseLight();
    const Point3 c = GetRGBColor(t, valid);
    ls->color = Color(c.x, c.y, c.z);
    ls->intens = GetIntensity(t, valid);
    // An omni light has no cone. Its cone fields keep the defaults of LightState, and keys on the
    // cone parameters do not shorten its validity.
    if (ls->type != OMNI_LGT) {
      ls->hotsize = GetHotspot(t, valid);
      // The hot spot never reaches past the fall-off.
      ls->fallsize = std::max(GetFallsize(t, valid), ls->hotsize);
      ls->shape = GetSpotShape();
      ls->aspect = GetAspect(t, valid);
      ls->overshoot = GetOvershoot();
    }
    ls->useNearAtten = GetUseAttenNear();
    ls->nearAttenStart = GetAtten(t, ATTEN1_START, valid);
    // An end before its start is pulled up to it, in the state only: start 60 with end 40 gives 60
    // and 60, while GetAtten still returns 40. The far pair below gets the same treatment.
    ls->nearAttenEnd = std::max(GetAtten(t, ATTEN1_END, valid), ls->nearAttenStart);
    ls->useAtten = GetUseAtten();
    ls->attenStart = GetAtten(t, ATTEN_START, valid);
    ls->attenEnd = std::max(GetAtten(t, ATTEN_END, valid), ls->attenStart);
    ls->shadow = GetShadow();
    ls->affectDiffuse = GetAffectDiffuse();
    ls->affectSpecular = GetAffectSpecular();
    ls->ambientOnly = GetAmbientOnly();
    ls->decayType = GetDecayType();
    ls->decayRadius = GetDecayRadius(t, valid);
    return REF_SUCCEED;
  }
  // Runs a whole evaluation into a scratch state just for the interval: what the getters leave of
  // FOREVER is the answer. EvalLightState does not call GetTDist, so a moving target does not
  // shorten it.
  Interval ObjectValidity(TimeValue t) override {
    Interval valid = FOREVER;
    LightState ls;
    EvalLightState(t, valid, &ls);
    return valid;
  }

  // The switches cannot be animated, so they are stored at time 0 and read back without a time or
  // an interval. Any nonzero argument becomes 1.
  void SetUseLight(int onOff) override { set(lt_on, 0, onOff ? 1 : 0); }
  BOOL GetUseLight() override { return integer(lt_on) != 0; }
  void SetHotspot(TimeValue t, float f) override { set(lt_hotspot, t, f); }
  float GetHotspot(TimeValue t, Interval& valid) override { return real(lt_hotspot, t, valid); }
  void SetFallsize(TimeValue t, float f) override { set(lt_falloff, t, f); }
  float GetFallsize(TimeValue t, Interval& valid) override { return real(lt_falloff, t, valid); }
  // An unknown selector maps to -1 and nothing is written.
  void SetAtten(TimeValue t, int which, float f) override {
    if (const int id = attenParam(which); id >= 0) set(id, t, f);
  }
  // For an unknown selector the result is 0 and valid stays as it came.
  float GetAtten(TimeValue t, int which, Interval& valid) override {
    const int id = attenParam(which);
    return id < 0 ? 0.0f : real(id, t, valid);
  }
  // Stores the value on a targeted light too, though GetTDist reads it there only while no node or
  // no target is found.
  void SetTDist(TimeValue t, float f) override { set(lt_tdist, t, f); }
  // A targeted light's distance is the distance to its target node.
  float GetTDist(TimeValue t, Interval& valid) override {
    // A light at (0, 30, 40) with its target at the origin gives 50, whatever the block says. Both
    // node transforms narrow valid, because a move of either node changes the distance.
    if (type_ == TSPOT_LIGHT || type_ == TDIR_LIGHT)
      if (INode* node = FindNodeOfObject(this))
        if (INode* target = node->GetTarget())
          return Length(target->GetNodeTM(t, &valid).GetTrans() - node->GetNodeTM(t, &valid).GetTrans());
    return real(lt_tdist, t, valid);
  }
  void SetRGBColor(TimeValue t, Point3 rgb) override { set(lt_color, t, rgb); }
  Point3 GetRGBColor(TimeValue t, Interval& valid) override { return point(lt_color, t, valid); }
  void SetIntensity(TimeValue t, float f) override { set(lt_multiplier, t, f); }
  float GetIntensity(TimeValue t, Interval& valid) override { return real(lt_multiplier, t, valid); }
  void SetAspect(TimeValue t, float f) override { set(lt_aspect, t, f); }
  float GetAspect(TimeValue t, Interval& valid) override { return real(lt_aspect, t, valid); }
  void SetConeDisplay(int s, int) override { set(lt_coneDisplay, 0, s ? 1 : 0); }
  BOOL GetConeDisplay() override { return integer(lt_coneDisplay) != 0; }
  void SetUseAtten(int s) override { set(lt_useFar, 0, s ? 1 : 0); }
  BOOL GetUseAtten() override { return integer(lt_useFar) != 0; }
  void SetAttenDisplay(int s) override { set(lt_attenDisplay, 0, s ? 1 : 0); }
  BOOL GetAttenDisplay() override { return integer(lt_attenDisplay) != 0; }
  void SetShadow(int s) override { set(lt_shadows, 0, s ? 1 : 0); }
  int GetShadow() override { return integer(lt_shadows); }
  // Hands out the light's own list, not a copy, so edits through the pointer change the light.
  // GetExclusionList does the same by reference.
  ExclList* GetExclList() override { return &excl_; }

  int Type() override { return type_; }
  BOOL IsSpot() override { return type_ == TSPOT_LIGHT || type_ == FSPOT_LIGHT; }
  BOOL IsDir() override { return type_ == DIR_LIGHT || type_ == TDIR_LIGHT; }
  // Anything but RECT_LIGHT is stored as a circle, which keeps the value within the range the
  // block declares.
  void SetSpotShape(int s) override { set(lt_shape, 0, s == RECT_LIGHT ? RECT_LIGHT : CIRCLE_LIGHT); }
  int GetSpotShape() override { return integer(lt_shape); }
  void SetOvershoot(int a) override { set(lt_overshoot, 0, a ? 1 : 0); }
  int GetOvershoot() override { return integer(lt_overshoot); }
  void SetUseAttenNear(int s) override { set(lt_useNear, 0, s ? 1 : 0); }
  BOOL GetUseAttenNear() override { return integer(lt_useNear) != 0; }
  // Typed BOOL, but it carries a mode from DECAY_NONE to DECAY_INVSQ. The number is passed on
  // unchanged; reducing it to 0 or 1 as the switches do would lose modes.
  void SetDecayType(BOOL d) override { set(lt_decayType, 0, static_cast<int>(d)); }
  BOOL GetDecayType() override { return integer(lt_decayType); }
  void SetDecayRadius(TimeValue t, float f) override { set(lt_decayRadius, t, f); }
  float GetDecayRadius(TimeValue t, Interval& valid) override { return real(lt_decayRadius, t, valid); }
  // This number and the generator are kept apart: setting one does not change the other.
  void SetShadowType(int a) override { set(lt_shadowType, 0, a); }
  int GetShadowType() override { return integer(lt_shadowType); }
  // ReplaceReference comes back through SetReference, which is where shadow_ gets its value.
  // Assigning shadow_ directly would leave the reference system unaware of the link.
  void SetShadowGenerator(ShadowType* s) override { ReplaceReference(kShadowRef, s); }
  ShadowType* GetShadowGenerator() override { return shadow_; }
  int NumRefs() override { return 2; }
  RefTargetHandle GetReference(int i) override {
    return i == kShadowRef ? static_cast<RefTargetHandle>(shadow_) : BlockObject::GetReference(i);
  }
  // The cast yields null for a null target and for one that is no ShadowType, so shadow_ is either
  // a generator or null. Other slots go to BlockObject.
  void SetReference(int i, RefTargetHandle t) override {
    if (i == kShadowRef)
      shadow_ = dynamic_cast<ShadowType*>(t);
    else
      BlockObject::SetReference(i, t);
  }
  void SetRayBias(TimeValue t, float f) override { set(lt_rayBias, t, f); }
  float GetRayBias(TimeValue t, Interval& valid) override { return real(lt_rayBias, t, valid); }
  void SetAffectDiffuse(BOOL b) override { set(lt_affectDiffuse, 0, b ? 1 : 0); }
  BOOL GetAffectDiffuse() override { return integer(lt_affectDiffuse) != 0; }
  void SetAffectSpecular(BOOL b) override { set(lt_affectSpecular, 0, b ? 1 : 0); }
  BOOL GetAffectSpecular() override { return integer(lt_affectSpecular) != 0; }
  void SetAmbientOnly(BOOL b) override { set(lt_ambientOnly, 0, b ? 1 : 0); }
  BOOL GetAmbientOnly() override { return integer(lt_ambientOnly) != 0; }
  // Assigns into the existing list object, so pointers and references handed out earlier still
  // lead to the light's list.
  void SetExclusionList(ExclList& list) override { excl_ = list; }
  ExclList& GetExclusionList() override { return excl_; }
  // Without a block this reports failure, and GetColorControl returns null.
  BOOL SetColorControl(Control* c) override { return pblock2 && pblock2->SetController(lt_color, 0, c, FALSE); }
  Control* GetColorControl() override { return pblock2 ? pblock2->GetController(lt_color) : nullptr; }

  // Writes the exclusion list only, since the block and the generator are references, which the
  // host saves itself. The chunk is closed before the result is returned, even when writing
  // failed.
  IOResult Save(ISave* isave) override {
    isave->BeginChunk(EXCL_CHUNK);
    const IOResult r = excl_.Save(isave);
    isave->EndChunk();
    return r;
  }
  IOResult Load(ILoad* iload) override {
    IOResult r;
    // Chunks with another id are passed over by closing them unread. The loop ends when no chunk
    // opens; that counts as success unless the reason is IO_ERROR.
    while ((r = iload->OpenChunk()) == IO_OK) {
      if (iload->CurChunkID() == EXCL_CHUNK && excl_.Load(iload) != IO_OK) return IO_ERROR;
      if (iload->CloseChunk() != IO_OK) return IO_ERROR;
    }
    return r == IO_ERROR ? IO_ERROR : IO_OK;
  }
  // The exclusion list lies outside the block, so it is copied separately. The generator is cloned
  // through remap and attached with ReplaceReference, which registers the new light as its
  // dependent.
  RefTargetHandle Clone(RemapDir& remap) override {
    HostLight* o = cloneBlockObject<HostLight>(remap);
    o->excl_ = excl_;
    if (shadow_) o->ReplaceReference(kShadowRef, remap.CloneRef(shadow_));
    return o;
  }
  // A fixed cube of 10 units around the light's origin, whatever its type, cone or attenuation
  // range.
  void GetLocalBoundBox(TimeValue, INode*, ViewExp*, Box3& box) override {
    box.Init();
    box += Point3(-5.0f, -5.0f, -5.0f);
    box += Point3(5.0f, 5.0f, 5.0f);
  }

 private:
  // Ids start at 0, so -1 cannot be mistaken for a parameter; callers test for it before touching
  // the block.
  static int attenParam(int which) {
    switch (which) {
      case ATTEN1_START: return lt_nearStart;
      case ATTEN1_END: return lt_nearEnd;
      case ATTEN_START: return lt_farStart;
      case ATTEN_END: return lt_farEnd;
      default: return -1;
    }
  }
  static constexpr int kShadowRef = 1;
  int type_;
  ExclList excl_;
  ShadowType* shadow_ = nullptr;
};

// Bakes the light type into a function that takes just the descriptor, so each descriptor below
// can be given its own creator.
template <int Type>
void* makeLight(BlockObjectClassDesc* cd) {
  // The pointer has to become void* from Animatable*, because NewDefaultLight casts it back to
  // exactly that type. Made from another base it could carry a different address.
  return static_cast<Animatable*>(new HostLight(cd, Type));
}

BlockObjectClassDesc omniDesc(u"OmniLight", LIGHT_CLASS_ID, OMNI_LIGHT_CLASS_ID, u"Standard", makeLight<OMNI_LIGHT>);
BlockObjectClassDesc tspotDesc(u"TargetSpot", LIGHT_CLASS_ID, TSPOT_LIGHT_CLASS_ID, u"Standard",
                               makeLight<TSPOT_LIGHT>);
BlockObjectClassDesc dirDesc(u"DirectionalLight", LIGHT_CLASS_ID, DIR_LIGHT_CLASS_ID, u"Standard",
                             makeLight<DIR_LIGHT>);
BlockObjectClassDesc fspotDesc(u"FreeSpot", LIGHT_CLASS_ID, FSPOT_LIGHT_CLASS_ID, u"Standard", makeLight<FSPOT_LIGHT>);
BlockObjectClassDesc tdirDesc(u"TargetDirectionalLight", LIGHT_CLASS_ID, TDIR_LIGHT_CLASS_ID, u"Standard",
                              makeLight<TDIR_LIGHT>);

// Parameters with flags 0 are those the accessors read through integer(), without a time; the
// P_ANIMATABLE ones are read at a time and with an interval. Changing a flag here means changing
// its accessors too. The defaults already respect the order EvalLightState enforces: hot spot 43
// under fall-off 45, near 0 to 40, far 80 to 200.
void lightBlock(ParamBlockDesc2& b) {
  b.param<TYPE_BOOL>(lt_on, u"on", 0, 0)
      .def(TRUE)
      .param<TYPE_RGBA>(lt_color, u"color", P_ANIMATABLE, 0)
      .def(Color(1.0f, 1.0f, 1.0f))
      .param<TYPE_FLOAT>(lt_multiplier, u"multiplier", P_ANIMATABLE, 0)
      .def(1.0)
      .range(-1.0e6, 1.0e6)
      .param<TYPE_FLOAT>(lt_hotspot, u"hotspot", P_ANIMATABLE, 0)
      .def(43.0)
      .range(0.0, kMaxDist)
      .param<TYPE_FLOAT>(lt_falloff, u"falloff", P_ANIMATABLE, 0)
      .def(45.0)
      .range(0.0, kMaxDist)
      .param<TYPE_FLOAT>(lt_aspect, u"aspect", P_ANIMATABLE, 0)
      .def(1.0)
      .range(0.001, 1000.0)
      .param<TYPE_INT>(lt_shape, u"spotShape", 0, 0)
      .def(CIRCLE_LIGHT)
      .range(RECT_LIGHT, CIRCLE_LIGHT)
      .param<TYPE_BOOL>(lt_overshoot, u"overshoot", 0, 0)
      .def(FALSE)
      .param<TYPE_BOOL>(lt_useNear, u"useNearAtten", 0, 0)
      .def(FALSE)
      .param<TYPE_WORLD>(lt_nearStart, u"nearAttenStart", P_ANIMATABLE, 0)
      .def(0.0)
      .range(0.0, kMaxDist)
      .param<TYPE_WORLD>(lt_nearEnd, u"nearAttenEnd", P_ANIMATABLE, 0)
      .def(40.0)
      .range(0.0, kMaxDist)
      .param<TYPE_BOOL>(lt_useFar, u"useFarAtten", 0, 0)
      .def(FALSE)
      .param<TYPE_WORLD>(lt_farStart, u"farAttenStart", P_ANIMATABLE, 0)
      .def(80.0)
      .range(0.0, kMaxDist)
      .param<TYPE_WORLD>(lt_farEnd, u"farAttenEnd", P_ANIMATABLE, 0)
      .def(200.0)
      .range(0.0, kMaxDist)
      .param<TYPE_INT>(lt_decayType, u"decayType", 0, 0)
      .def(DECAY_NONE)
      .range(DECAY_NONE, DECAY_INVSQ)
      .param<TYPE_WORLD>(lt_decayRadius, u"decayRadius", P_ANIMATABLE, 0)
      .def(40.0)
      .range(0.0, kMaxDist)
      .param<TYPE_BOOL>(lt_shadows, u"castShadows", 0, 0)
      .def(FALSE)
      .param<TYPE_INT>(lt_shadowType, u"shadowType", 0, 0)
      .def(0)
      .range(0, 15)
      .param<TYPE_FLOAT>(lt_rayBias, u"rayBias", P_ANIMATABLE, 0)
      .def(0.2)
      .range(0.0, 1.0e6)
      .param<TYPE_BOOL>(lt_affectDiffuse, u"affectDiffuse", 0, 0)
      .def(TRUE)
      .param<TYPE_BOOL>(lt_affectSpecular, u"affectSpecular", 0, 0)
      .def(TRUE)
      .param<TYPE_BOOL>(lt_ambientOnly, u"ambientOnly", 0, 0)
      .def(FALSE)
      .param<TYPE_WORLD>(lt_tdist, u"targetDistance", P_ANIMATABLE, 0)
      .def(240.0)
      .range(0.0, kMaxDist)
      .param<TYPE_BOOL>(lt_coneDisplay, u"coneDisplay", 0, 0)
      .def(FALSE)
      .param<TYPE_BOOL>(lt_attenDisplay, u"attenDisplay", 0, 0)
      .def(FALSE);
}
// Each descriptor gets a block of its own, but all are filled by lightBlock, so an id means the
// same for each type and the accessors need no case by type.
ParamBlockDesc2 omniBlock(0, u"Light parameters", 0, &omniDesc, P_AUTO_CONSTRUCT, 0, lightBlock);
ParamBlockDesc2 tspotBlock(0, u"Light parameters", 0, &tspotDesc, P_AUTO_CONSTRUCT, 0, lightBlock);
ParamBlockDesc2 dirBlock(0, u"Light parameters", 0, &dirDesc, P_AUTO_CONSTRUCT, 0, lightBlock);
ParamBlockDesc2 fspotBlock(0, u"Light parameters", 0, &fspotDesc, P_AUTO_CONSTRUCT, 0, lightBlock);
ParamBlockDesc2 tdirBlock(0, u"Light parameters", 0, &tdirDesc, P_AUTO_CONSTRUCT, 0, lightBlock);

// NewDefaultLight indexes this table with the light type, so the entries must stay in the numeric
// order of the type constants.
BlockObjectClassDesc* const kLightDescs[] = {&omniDesc, &tspotDesc, &dirDesc, &fspotDesc, &tdirDesc};

// Globals of one source file are constructed from top to bottom. The registrar has to stay below
// the descriptors and blocks, so that they exist when it adds the classes.
struct Registrar {
  Registrar() {
    for (BlockObjectClassDesc* cd : kLightDescs) ClassDirectory::GetInstance().AddClass(cd, MSTR(u"host"));
  }
} registrar;
}  // namespace

// Each call allocates a new description, which passes to the caller; without a node there is none.
ObjLightDesc* LightObject::CreateLightDesc(INode* n, BOOL) { return n ? new ObjLightDesc(n) : nullptr; }

GenLight* GenLight::NewLight(int type) { return NewDefaultLight(type); }

GenLight* NewDefaultLight(int type) {
  // Keeps the index within kLightDescs; a type outside the range gives null.
  if (type < OMNI_LIGHT || type > TDIR_LIGHT) return nullptr;
  return static_cast<GenLight*>(static_cast<Animatable*>(kLightDescs[type]->Create(FALSE)));
}
