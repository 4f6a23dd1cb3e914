// The curvature texture: a grey value between a minimum and a maximum that
// grows with how far the normals, where short rays from just outside and
// just inside the surface land on the same object, turn away from the
// shading point's normal.
#pragma once

#include "hostentry/classdesc.h"
#include "kalo/interface.h"
#include "mapscaffold/mapbase.h"

namespace KaloCurvature {

enum Param : ParamID { kSubdivs = 0, kSampleSpread = 1, kOutMin = 2, kOutMax = 3, kScale = 4 };

class CurvatureCalc {
 public:
  virtual ~CurvatureCalc() = default;
  virtual float evaluate(float spread, KUtils::KaloInterface& rc) const;

  int subdivs = 4;
  float outMin = 0.0f, outMax = 0.0f, scale = 1.0f;
  const float reach = 5.0f;
};

class KaloCurvatureMap : public KaloMaps::MapOf<KaloCurvatureMap> {
 public:
  static constexpr const MCHAR* kClassName = u"KaloCurvature";
  static constexpr const MCHAR* kInternalName = u"KaloCurvature";
  static constexpr Class_ID kClassID{0x6bf87014, 0x1d53290f};
  static constexpr bool kAnyRenderer = true;

  KaloCurvatureMap();
  int NumSubs() override { return 1; }
  Animatable* SubAnim(int i) override { return i == 0 ? pblock : nullptr; }
  MSTR SubAnimName(int i) override { return MSTR(i == 0 ? u"Parameters" : u""); }
  void Reset() override;
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, BOOL) override;
  void Update(TimeValue t, Interval& valid) override;
  int RenderBegin(TimeValue, ULONG = 0) override;
  ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) override;

  AColor EvalColor(ShadeContext& sc) override;
  float EvalMono(ShadeContext& sc) override;
  Point3 EvalNormalPerturb(ShadeContext&) override { return Point3(0.0f, 0.0f, 0.0f); }

  float spread = 1.0f;
  CurvatureCalc calc;
};

ClassDesc2* curvatureClassDesc();

}  // namespace KaloCurvature
