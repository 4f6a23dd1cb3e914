// The sampler-information texture "KaloSamplerInfoTex": the value of the
// sampler information as a texture colour (user attributes as grey).
#pragma once

#include "mapscaffold/mapbase.h"
#include "samplerinfo.h"

namespace KaloSamplerInfo {

// Update copies the parameter block into params and the evaluation methods take their settings
// from that copy, so Update must run before them for the time being rendered.
class KaloSamplerInfoTex : public KaloMaps::MapOf<KaloSamplerInfoTex> {
 public:
  static constexpr const MCHAR* kClassName = u"KaloSamplerInfoTex";
  static constexpr const MCHAR* kInternalName = u"KaloSamplerInfoTex";
  static constexpr Class_ID kClassID{0x61881068, 0x398f5bf8};
  static constexpr bool kAnyRenderer = false;

  KaloSamplerInfoTex();
  MSTR SubAnimName(int i) override { return i == 0 ? MSTR(u"Params") : MSTR(); }
  void Reset() override;
  void Update(TimeValue t, Interval& valid) override;
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, BOOL) override;
  ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) override;
  AColor EvalColor(ShadeContext& sc) override;
  float EvalMono(ShadeContext& sc) override;
  // Greys out the rollout controls that the current type and coordinate system do not use. Returns
  // without effect while no rollout is open.
  void applyEnableRules();

  // Valid only for times inside ivalid; a change notice empties that interval.
  SamplerInfoParams params;
};

ClassDesc2* samplerInfoTexClassDesc();

}  // namespace KaloSamplerInfo
