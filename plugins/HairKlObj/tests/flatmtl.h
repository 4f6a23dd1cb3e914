#pragma once
// A host material of one colour, lit or not: black unless given one, for
// tests where a material need only be told apart.
#include "max/shading/imtl.h"

namespace HairKlTesting {

class FlatMtl : public Mtl {
 public:
  FlatMtl() = default;
  explicit FlatMtl(const ::Color& c) : colour(c) {}
  ::Color colour{0.0f, 0.0f, 0.0f};
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  void Update(TimeValue, Interval&) override {}
  void Reset() override {}
  Interval Validity(TimeValue) override { return FOREVER; }
  ParamDlg* CreateParamDlg(HWND, IMtlParams*) override { return nullptr; }
  void Shade(ShadeContext& sc) override {
    sc.out.c = colour;
    sc.out.t = ::Color(0.0f, 0.0f, 0.0f);
  }
};

}  // namespace HairKlTesting
