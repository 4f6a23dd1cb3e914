// The renderer's own host light, "KaloLight": one class for every kind of
// the core's light factory. Its parameter block carries the factory's
// parameters; the light pipeline makes the core light from them when the
// render begins (placed at the node's position) and lights the frame with
// it as it is, with the node's include/exclude list; over an open shutter
// the light moves and turns as its node does.
#pragma once

#include <string>

#include "kalo/factory.h"
#include "krender/api.h"
#include "krender/krenderlightinterface.h"
#include "max/core/classdesc.h"
#include "max/params/iparamb2.h"

namespace KUtils {

constexpr Class_ID KALO_LIGHT_CLASS_ID(0x4b1a0c55, 0x2d6e91f3);

// The parameters of the block, by id. Values that the factory treats as
// "not given" have a default that says so: a power of -1 (the intensity
// applies), a zero direction, normal or up (the kind's own default).
enum KaloLightParam : ParamID {
  kKaloLightType,  // the factory's kind: "point", "dome", "spot", ...
  kKaloLightColor,
  kKaloLightIntensity,
  kKaloLightPower,
  kKaloLightShadows,
  kKaloLightSubdivs,
  kKaloLightSampled,
  kKaloLightDirection,
  kKaloLightNormal,
  kKaloLightUp,
  kKaloLightHotspot,  // degrees
  kKaloLightFalloff,  // degrees
  kKaloLightWidth,
  kKaloLightLength,
  kKaloLightRadius,
};

class KRENDER_API KaloLightObject : public KRenderLightInterface {
 public:
  KaloLightObject();
  ~KaloLightObject() override;

  // The factory's parameters of the block at t, with "position" the node's
  // world position at t (none without a node).
  KaloParamList factoryParams(INode* node, TimeValue t);
  // The same over an open shutter from `open` to `close`: the position the
  // node's at the opening, and "travel", "turn_axis" and "turn_angle" the
  // node's way and turn from there to the close.
  KaloParamList factoryParams(INode* node, TimeValue t, TimeValue open, TimeValue close);
  std::string kind();
  // The core light of the block; no light (owner null) and `error` set
  // when the kind is unknown or a parameter out of its range.
  KaloMadeLight makeLight(INode* node, TimeValue t, std::string& error);
  // Why the block makes no light at t (its kind or a value the factory
  // refuses); empty when it makes one.
  std::string problem(INode* node, TimeValue t);

  IParamBlock2* pblock = nullptr;

  Class_ID ClassID() override { return KALO_LIGHT_CLASS_ID; }
  void GetClassName(MSTR& s) override { s = u"KaloLight"; }
  const MCHAR* GetObjectName() override { return u"KaloLight"; }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? pblock : nullptr; }
  void SetReference(int i, RefTargetHandle t) override;
  int NumSubs() override { return 1; }
  Animatable* SubAnim(int i) override { return i == 0 ? pblock : nullptr; }
  MSTR SubAnimName(int i) override { return i == 0 ? MSTR(u"Parameters") : MSTR(); }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock : nullptr; }
  IParamBlock2* GetParamBlockByID(BlockID id) override { return pblock && pblock->ID() == id ? pblock : nullptr; }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  RefTargetHandle Clone(RemapDir& remap) override;
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;

  // The host's light state: an omni of the block's colour and intensity,
  // for what reads host light states (the render lights through the core
  // light instead).
  RefResult EvalLightState(TimeValue t, Interval& valid, LightState* ls) override;
  Interval ObjectValidity(TimeValue) override { return FOREVER; }
  void GetLocalBoundBox(TimeValue, INode*, ViewExp*, Box3& box) override;
  // Off, the light lights no frame (the light meter's daylight bake turns
  // the scene's lights off and on again).
  void SetUseLight(int onOff) override { useLight_ = onOff != 0; }
  BOOL GetUseLight() override { return useLight_ ? TRUE : FALSE; }
  void SetHotspot(TimeValue t, float f) override;
  float GetHotspot(TimeValue t, Interval& valid) override;
  void SetFallsize(TimeValue t, float f) override;
  float GetFallsize(TimeValue t, Interval& valid) override;
  void SetRGBColor(TimeValue t, Point3 rgb) override;
  Point3 GetRGBColor(TimeValue t, Interval& valid) override;
  void SetIntensity(TimeValue t, float f) override;
  float GetIntensity(TimeValue t, Interval& valid) override;
  int Type() override;
  BOOL IsSpot() override { return kind() == "spot"; }
  BOOL IsDir() override { return kind() == "distant"; }
  int GetSpotShape() override { return CIRCLE_LIGHT; }
  int GetOvershoot() override { return 0; }
  int GetShadowType() override { return 0; }
  void SetRayBias(TimeValue, float) override {}
  float GetRayBias(TimeValue, Interval&) override { return 0.0f; }
  void SetShadow(int s) override;
  int GetShadow() override;
  void SetAffectDiffuse(BOOL) override {}
  BOOL GetAffectDiffuse() override { return TRUE; }
  void SetAffectSpecular(BOOL) override {}
  BOOL GetAffectSpecular() override { return TRUE; }

 private:
  bool useLight_ = true;
};

// The class's descriptor (with its block), entered in the class directory
// with the renderer (RegisterKaloRenderer).
KRENDER_API ClassDesc2* GetKaloLightClassDesc();

}  // namespace KUtils
