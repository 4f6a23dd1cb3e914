// The bump-to-normal texture: the shading point's normal bent by a bump
// map's perturbation, expressed in the space `mode` chooses and encoded as
// a colour (0.5 c + 0.5 per component).
#pragma once

#include "hostentry/classdesc.h"
#include "mapscaffold/mapbase.h"

namespace KaloBump2Normal {

enum Param : ParamID { kBumpMap = 0, kBumpMapMult = 1, kMode = 2, kMapChannel = 3 };
enum Mode { kTangent = 0, kLocal = 1, kScreen = 2, kWorld = 3 };

// n in the frame with rows u, b, n0 (n = x u + y b + z n0): the cofactor
// inverse in double precision; a singular frame gives zero.
Point3 inFrame(const Point3& v, const Point3& u, const Point3& b, const Point3& n0);

class KaloBump2NormalMap : public KaloMaps::MapOf<KaloBump2NormalMap> {
 public:
  static constexpr const MCHAR* kClassName = u"KaloBump2Normal";
  static constexpr const MCHAR* kInternalName = u"KaloBump2Normal";
  static constexpr Class_ID kClassID{0x78873c34, 0x2b021387};
  static constexpr bool kAnyRenderer = false;

  KaloBump2NormalMap();
  int NumSubs() override { return 2; }
  Animatable* SubAnim(int i) override {
    return i == 0 ? static_cast<Animatable*>(pblock) : i == 1 ? GetSubTexmap(0) : nullptr;
  }
  MSTR SubAnimName(int i) override { return MSTR(i == 0 ? u"KaloBump2Normal Parameters" : i == 1 ? u"Bump map" : u""); }
  int NumSubTexmaps() override { return 1; }
  Texmap* GetSubTexmap(int i) override { return slotTexmap(kSlots, i); }
  void SetSubTexmap(int i, Texmap* m) override { setSlotTexmap(kSlots, i, m); }
  MSTR GetSubTexmapSlotName(int i) override { return MSTR(i == 0 ? u"Bump map" : u""); }
  void Reset() override;
  void Update(TimeValue t, Interval& valid) override;
  ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) override;

  AColor EvalColor(ShadeContext& sc) override;

  Texmap* bump = nullptr;
  float mult = 100.0f;
  int mode = 0, mapChannel = 1;

 private:
  static constexpr ParamID kSlots[1] = {kBumpMap};
};

ClassDesc2* bump2NormalClassDesc();

}  // namespace KaloBump2Normal
