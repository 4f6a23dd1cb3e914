// The colour-to-bump texture: the intensity of its map as a height field on
// the surface; the perturbation comes from four evaluations of the map at
// points moved along the surface by the hit's screen footprint.
#pragma once

#include "hostentry/classdesc.h"
#include "mapscaffold/mapbase.h"

namespace KaloColor2Bump {

enum Param : ParamID { kMap = 0, kHeight = 1, kDeltaScale = 2 };

// The second renderer the texture declares itself compatible with.
constexpr Class_ID kSecondRendererClassID(0x698a4b98, 0x4edd05f5);

class KaloColor2BumpMap : public KaloMaps::MapOf<KaloColor2BumpMap> {
 public:
  static constexpr const MCHAR* kClassName = u"KaloColor2Bump";
  static constexpr const MCHAR* kInternalName = u"KaloColor2Bump";
  static constexpr Class_ID kClassID{0x31e15d1d, 0x7d7e2810};
  static constexpr bool kAnyRenderer = false;

  KaloColor2BumpMap();
  int NumSubs() override { return 2; }
  Animatable* SubAnim(int i) override {
    return i == 0 ? static_cast<Animatable*>(pblock) : i == 1 ? GetSubTexmap(0) : nullptr;
  }
  MSTR SubAnimName(int i) override { return MSTR(i == 0 ? u"KaloColor2Bump Parameters" : i == 1 ? u"Map" : u""); }
  int NumSubTexmaps() override { return 1; }
  Texmap* GetSubTexmap(int i) override { return slotTexmap(kSlots, i); }
  void SetSubTexmap(int i, Texmap* m) override { setSlotTexmap(kSlots, i, m); }
  MSTR GetSubTexmapSlotName(int) override { return MSTR(u"Map"); }
  void Reset() override;
  void Update(TimeValue t, Interval& valid) override;
  ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) override;

  AColor EvalColor(ShadeContext& sc) override;
  Point3 EvalNormalPerturb(ShadeContext& sc) override;

  Texmap* map = nullptr;
  float height = 1.0f, deltaScale = 1.0f;

 private:
  static constexpr ParamID kSlots[1] = {kMap};
};

ClassDesc2* color2BumpClassDesc();

}  // namespace KaloColor2Bump
