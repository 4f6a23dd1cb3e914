// The normal-map texture: a tangent-space normal texture and a bump
// texture turned into a normal perturbation at the renderer's shading
// points.
#pragma once

#include "hostentry/classdesc.h"
#include "mapscaffold/mapbase.h"

namespace KaloVectorDispl {

// Holds the texture's parameter IDs and the class that serves them to the host. Values and maps
// are set on the parameter block, and Update brings them, for one time, into the plain fields; run
// it after a change and before the Eval methods. EvalColor gives the normal map's colour even when
// that map is switched off, while EvalNormalPerturb then leaves the normal part out.
enum NormalMapParam : ParamID {
  kNormalMap = 0,
  kMapChannel = 1,
  kNormalMapOn = 2,
  kNormalMapMultiplier = 3,
  kBumpMap = 4,
  kBumpMapOn = 5,
  kBumpMapMultiplier = 6,
  kFlipRed = 7,
  kFlipGreen = 8,
  kSwapRedGreen = 9,
};

class KaloNormalMap : public KaloMaps::MapOf<KaloNormalMap> {
 public:
  static constexpr const MCHAR* kClassName = u"KaloNormalMap";
  static constexpr const MCHAR* kInternalName = u"KaloNormalMap";
  static constexpr Class_ID kClassID{0x71fa6e51, 0x72057c2f};
  static constexpr bool kAnyRenderer = false;

  KaloNormalMap();
  int NumSubs() override { return 2; }
  Animatable* SubAnim(int i) override {
    return i == 0 ? static_cast<Animatable*>(pblock) : i == 1 ? normalTex : nullptr;
  }
  MSTR SubAnimName(int i) override { return MSTR(i == 0 ? u"KaloNormalMap Parameters" : i == 1 ? u"Normal map" : u""); }
  int NumSubTexmaps() override { return 2; }
  Texmap* GetSubTexmap(int i) override;
  void SetSubTexmap(int i, Texmap* m) override;
  MSTR GetSubTexmapSlotName(int i) override { return MSTR(i == 0 ? u"Normal map" : i == 1 ? u"Bump map" : u""); }
  void Reset() override;
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, BOOL) override;
  void Update(TimeValue t, Interval& valid) override;
  ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) override;

  AColor EvalColor(ShadeContext& sc) override;
  float EvalMono(ShadeContext& sc) override;
  Point3 EvalNormalPerturb(ShadeContext& sc) override;

  Texmap* normalTex = nullptr;
  Texmap* bumpTex = nullptr;
  int mapChannel = 1;
  int normalOn = 1, bumpOn = 1;
  float normalMult = 1.0f, bumpMult = 1.0f;
  // The flips act before the swap: with flipRed and swapRedGreen set, a red of 1 becomes x = 1,
  // then -1, and ends up as y = -1.
  int flipRed = 0, flipGreen = 0, swapRedGreen = 0;

 private:
  // The parameter behind each sub-texmap slot, in the order in which GetSubTexmapSlotName names
  // the slots.
  static constexpr ParamID kSlots[2] = {kNormalMap, kBumpMap};
};

ClassDesc2* normalMapClassDesc();

}  // namespace KaloVectorDispl
