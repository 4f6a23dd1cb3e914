// The particle texture: the colour a ray's hit carries from particles. On
// the metaball surface the metaball's colour field at the hit; on any other
// object that answers the renderer's particle-colour interface that
// object's colour; everywhere else, and under any other renderer,
// transparent black. It has no parameters.
#pragma once

#include "hostentry/classdesc.h"
#include "mapscaffold/mapbase.h"

namespace KaloMetaballPlugin {

class KaloParticleTex : public KaloMaps::MapOf<KaloParticleTex> {
 public:
  static constexpr const MCHAR* kClassName = u"KaloParticleTex";
  static constexpr const MCHAR* kInternalName = u"KaloParticleTex";
  static constexpr Class_ID kClassID{0x211E1606, 0x36DC27DC};
  static constexpr bool kAnyRenderer = false;

  KaloParticleTex();
  int NumSubs() override { return 1; }
  Animatable* SubAnim(int i) override { return i == 0 ? static_cast<Animatable*>(pblock) : nullptr; }
  MSTR SubAnimName(int i) override { return MSTR(i == 0 ? u"Params" : u""); }
  int NumSubTexmaps() override { return 0; }
  void Reset() override;
  void Update(TimeValue t, Interval& valid) override;
  ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) override;

  AColor EvalColor(ShadeContext& sc) override;
  float EvalMono(ShadeContext& sc) override;
  Point3 EvalNormalPerturb(ShadeContext&) override { return Point3(0.0f, 0.0f, 0.0f); }
};

ClassDesc2* particleTexClassDesc();

}  // namespace KaloMetaballPlugin
