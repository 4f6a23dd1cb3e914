#pragma once
// Lights: objects whose evaluation at a time is a light state (type,
// transform, colour and intensity, cone, attenuation, shadows, what they
// affect), with an exclusion list and a renderer's descriptor. The host's
// own lights keep every value in one parameter block (reference 0):
//
// "OmniLight", "TargetSpot", "FreeSpot", "DirectionalLight",
// "TargetDirectionalLight". Block parameters: "on", "color" (animatable),
// "multiplier" (animatable), "hotspot", "falloff" (degrees, full cone; a
// directional light's are radii in world units), "aspect", "spotShape"
// (RECT_LIGHT or CIRCLE_LIGHT), "overshoot", "useNearAtten",
// "nearAttenStart", "nearAttenEnd", "useFarAtten", "farAttenStart",
// "farAttenEnd", "decayType" (DECAY_NONE, DECAY_INV, DECAY_INVSQ),
// "decayRadius", "castShadows", "shadowType", "rayBias", "affectDiffuse",
// "affectSpecular", "ambientOnly", "targetDistance", "coneDisplay",
// "attenDisplay"; floats animatable. The exclusion list is saved with the
// light; a shadow generator (max/scene/shadowgen.h) is its reference 1.
#include "max/scene/excllist.h"
#include "max/scene/object.h"

class Control;
class ObjLightDesc;
class RenderGlobalContext;
class ShadowType;

// Host light types (GenLight::Type).
constexpr int OMNI_LIGHT = 0;
constexpr int TSPOT_LIGHT = 1;
constexpr int DIR_LIGHT = 2;
constexpr int FSPOT_LIGHT = 3;
constexpr int TDIR_LIGHT = 4;

// Kinds of light in a state.
enum LightType { OMNI_LGT = 0, SPOT_LGT = 1, DIRECT_LGT = 2, AMBIENT_LGT = 3 };
// Shapes of a spot's or a directional light's beam.
constexpr int RECT_LIGHT = 0;
constexpr int CIRCLE_LIGHT = 1;
// Attenuation selectors: near start and end, far start and end.
constexpr int ATTEN1_START = 0;
constexpr int ATTEN1_END = 1;
constexpr int ATTEN_START = 2;
constexpr int ATTEN_END = 3;
// Decay with distance beyond the decay radius.
constexpr int DECAY_NONE = 0;
constexpr int DECAY_INV = 1;
constexpr int DECAY_INVSQ = 2;

constexpr Class_ID OMNI_LIGHT_CLASS_ID(0x6b504001, 0x00000000);
constexpr Class_ID TSPOT_LIGHT_CLASS_ID(0x6b504002, 0x00000000);
constexpr Class_ID DIR_LIGHT_CLASS_ID(0x6b504003, 0x00000000);
constexpr Class_ID FSPOT_LIGHT_CLASS_ID(0x6b504004, 0x00000000);
constexpr Class_ID TDIR_LIGHT_CLASS_ID(0x6b504005, 0x00000000);

// A light at a time. Angles in degrees (full cones), distances in world
// units; `tm` is the light's frame in the world (it shines down its -Z).
struct LightState {
  LightType type = OMNI_LGT;
  Matrix3 tm;
  Color color;
  float intens = 0.0f;
  float hotsize = 0.0f;
  float fallsize = 0.0f;
  int useNearAtten = FALSE;
  float nearAttenStart = 0.0f;
  float nearAttenEnd = 0.0f;
  int useAtten = FALSE;
  float attenStart = 0.0f;
  float attenEnd = 0.0f;
  int shape = CIRCLE_LIGHT;
  float aspect = 1.0f;
  BOOL overshoot = FALSE;
  BOOL shadow = FALSE;
  BOOL on = FALSE;
  BOOL affectDiffuse = TRUE;
  BOOL affectSpecular = TRUE;
  BOOL ambientOnly = FALSE;
  DWORD extra = 0;
  // Not part of the host's record: the decay of the host's lights, which
  // their descriptors apply.
  int decayType = DECAY_NONE;
  float decayRadius = 0.0f;
};

class KMAX_API LightObject : public Object {
 public:
  SClass_ID SuperClassID() override { return LIGHT_CLASS_ID; }
  ObjectState Eval(TimeValue) override { return ObjectState(this); }
  void InitNodeName(MSTR& s) override { s = u"Light"; }
  int IsRenderable() override { return FALSE; }

  // The state at t into *ls (its tm left to the caller, who knows the
  // node); `valid` narrows to the span over which it holds.
  virtual RefResult EvalLightState(TimeValue t, Interval& valid, LightState* ls) = 0;
  // A renderer's descriptor of the light on node n; the renderer deletes
  // it with DeleteThis. Null for lights that illuminate nothing.
  virtual ObjLightDesc* CreateLightDesc(INode* n, BOOL forceShadowBuf = FALSE);
  virtual ObjLightDesc* CreateLightDesc(RenderGlobalContext* rgc, INode* n, BOOL forceShadowBuf = FALSE) {
    (void)rgc;
    return CreateLightDesc(n, forceShadowBuf);
  }
  virtual void SetUseLight(int onOff) = 0;
  virtual BOOL GetUseLight() = 0;
  virtual void SetHotspot(TimeValue t, float f) = 0;
  virtual float GetHotspot(TimeValue t, Interval& valid) = 0;
  virtual void SetFallsize(TimeValue t, float f) = 0;
  virtual float GetFallsize(TimeValue t, Interval& valid) = 0;
  virtual void SetAtten(TimeValue t, int which, float f) = 0;
  virtual float GetAtten(TimeValue t, int which, Interval& valid) = 0;
  virtual void SetTDist(TimeValue t, float f) = 0;
  virtual float GetTDist(TimeValue t, Interval& valid) = 0;
  virtual void SetRGBColor(TimeValue t, Point3 rgb) = 0;
  virtual Point3 GetRGBColor(TimeValue t, Interval& valid) = 0;
  virtual void SetIntensity(TimeValue t, float f) = 0;
  virtual float GetIntensity(TimeValue t, Interval& valid) = 0;
  virtual void SetAspect(TimeValue t, float f) = 0;
  virtual float GetAspect(TimeValue t, Interval& valid) = 0;
  virtual void SetConeDisplay(int s, int notify = TRUE) = 0;
  virtual BOOL GetConeDisplay() = 0;
  virtual void SetUseAtten(int s) = 0;
  virtual BOOL GetUseAtten() = 0;
  virtual void SetAttenDisplay(int) {}
  virtual BOOL GetAttenDisplay() { return FALSE; }
  virtual void Enable(int) {}
  virtual void SetShadow(int) {}
  virtual int GetShadow() { return FALSE; }
  // The light's exclusion list (never null for the host's lights).
  virtual ExclList* GetExclList() { return nullptr; }
  // Whether the list names the nodes included rather than excluded.
  virtual BOOL Include() { return GetExclList() && GetExclList()->TestFlag(NT_INCLUDE); }
};

// The host's light base: type, spot shape, decay, shadows, what it affects,
// the exclusion list as a value and the colour's controller.
class KMAX_API GenLight : public LightObject {
 public:
  // A new host light of the type (OMNI_LIGHT ... TDIR_LIGHT).
  virtual GenLight* NewLight(int type);
  virtual int Type() = 0;
  virtual void SetType(int) {}
  virtual BOOL IsSpot() = 0;
  virtual BOOL IsDir() = 0;
  virtual void SetSpotShape(int s) = 0;
  virtual int GetSpotShape() = 0;
  virtual void SetOvershoot(int a) = 0;
  virtual int GetOvershoot() = 0;
  virtual void SetUseAttenNear(int s) = 0;
  virtual BOOL GetUseAttenNear() = 0;
  virtual void SetDecayType(BOOL onOff) = 0;
  virtual BOOL GetDecayType() = 0;
  virtual void SetDecayRadius(TimeValue t, float f) = 0;
  virtual float GetDecayRadius(TimeValue t, Interval& valid) = 0;
  virtual void SetShadowType(int a) = 0;
  virtual int GetShadowType() = 0;
  // The generator the light casts its shadows with (null: none, its own
  // shadow type stands). The light references it: a generator no other
  // object references goes when it is replaced or the light goes.
  virtual void SetShadowGenerator(ShadowType*) {}
  virtual ShadowType* GetShadowGenerator() { return nullptr; }
  virtual void SetRayBias(TimeValue t, float f) = 0;
  virtual float GetRayBias(TimeValue t, Interval& valid) = 0;
  virtual void SetAffectDiffuse(BOOL onOff) = 0;
  virtual BOOL GetAffectDiffuse() = 0;
  virtual void SetAffectSpecular(BOOL onOff) = 0;
  virtual BOOL GetAffectSpecular() = 0;
  virtual void SetAmbientOnly(BOOL onOff) = 0;
  virtual BOOL GetAmbientOnly() = 0;
  virtual void SetExclusionList(ExclList& list) = 0;
  virtual ExclList& GetExclusionList() = 0;
  virtual BOOL SetColorControl(Control* c) = 0;
  virtual Control* GetColorControl() = 0;
};

// A new host light; the caller holds it by reference (a node).
KMAX_API GenLight* NewDefaultLight(int type);
