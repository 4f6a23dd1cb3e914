// The hair-information texture: a blend of two colours by the shading
// point's position along its strand or by a random value per strand, or the
// strand's own colour, opacity or transparency as the hair source reports
// them. Transparent black outside the suite's renderer.
#pragma once

#include "hostentry/classdesc.h"
#include "kalo/context.h"
#include "mapscaffold/mapbase.h"

namespace KaloHair {

enum InfoParam : ParamID {
  kOutput = 0,
  kColorA = 1,
  kColorB = 2,
  kTexColorA = 3,
  kTexColorAOn = 4,
  kTexColorAMult = 5,
  kTexColorB = 6,
  kTexColorBOn = 7,
  kTexColorBMult = 8,
  kBias = 9,
  kTexBias = 10,
  kTexBiasOn = 11,
  kTexBiasMult = 12,
  kSeedOffset = 13,
  kColorAShort = 14,
  kColorBShort = 15,
  kBiasShort = 16,
};

// The blend's curve: 0 and 1 for a bias at its ends, the value itself at
// 0.5, else a power that pushes towards A (below 0.5) or B.
float biasCurve(float x, float b);

// What a hit tells about its strand in `mode`: a value (modes 0, 1), a
// colour (modes 2 to 5), or that the hit is no hair.
struct HairInfo {
  float value = 0.0f;
  bool hasColour = false;
  AColor colour{0.0f, 0.0f, 0.0f, 0.0f};
  bool notHair = false;
};
HairInfo readHairInfo(const KUtils::KaloContext& ctx, int mode, int seed);

class KaloHairInfoTex : public KaloMaps::MapOf<KaloHairInfoTex> {
 public:
  static constexpr const MCHAR* kClassName = u"KaloHairInfoTex";
  static constexpr const MCHAR* kInternalName = u"KaloHairInfoTex";
  static constexpr Class_ID kClassID{0x241d65e3, 0x24ed0bee};
  static constexpr bool kAnyRenderer = false;

  KaloHairInfoTex();
  int NumSubs() override { return 1 + 3; }
  Animatable* SubAnim(int i) override { return i == 0 ? static_cast<Animatable*>(pblock) : GetSubTexmap(i - 1); }
  MSTR SubAnimName(int i) override { return i == 0 ? MSTR(u"Params") : GetSubTexmapSlotName(i - 1); }
  int NumSubTexmaps() override { return 3; }
  Texmap* GetSubTexmap(int i) override;
  void SetSubTexmap(int i, Texmap* m) override;
  int SubTexmapOn(int) override { return 1; }
  MSTR GetSubTexmapSlotName(int i) override;
  void Reset() override;
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, BOOL) override;
  void Update(TimeValue t, Interval& valid) override;
  ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) override;

  AColor EvalColor(ShadeContext& sc) override;
  float EvalMono(ShadeContext& sc) override;
  Point3 EvalNormalPerturb(ShadeContext&) override { return Point3(0.0f, 0.0f, 0.0f); }
  int GetTextureTiling() override { return 3; }

  int output = 0;
  Color colorA{0.0f, 0.0f, 0.0f}, colorB{1.0f, 1.0f, 1.0f};
  float bias = 0.5f;
  int seedOffset = 1;
  KaloMaps::MapSlot slots[3];
};

ClassDesc2* hairInfoTexClassDesc();

}  // namespace KaloHair
