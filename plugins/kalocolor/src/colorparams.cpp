// The static objects of the library: the class descriptor, the two
// accessors, then the two block descriptors that refer to them. Control ids
// come from the library's counter in declaration order.
#include <cmath>

#include "colortex.h"
#include "materialscaffold/module.h"

namespace KaloColorTex {
namespace {

KaloHostEntry::SkeletonClassDesc<KaloColor> theClassDesc;

// Red, green and blue show the temperature's colour in temperature mode;
// the swatch shows the stored linear colour encoded with the swatch gamma
// and stores what is picked decoded again.
class PBColorAccessor : public PBAccessor {
 public:
  // Leaves v as it came in for red, green and blue in colour mode, so the block's stored number
  // stands. Otherwise v is overwritten, and the values it derives from are read with the caller's
  // valid, which cuts the result's validity to the span over which they hold.
  void Get(PB2Value& v, ReferenceMaker* owner, ParamID id, int, TimeValue t, Interval& valid) override {
    auto* tex = dynamic_cast<KaloColor*>(owner);
    IParamBlock2* pb = tex ? tex->blockByID(0) : nullptr;
    if (!pb) return;
    Interval scratch = FOREVER;
    int mode = 0;
    pb->GetValue(kColorMode, t, mode, scratch);
    if (id <= kBlue && mode != 0) {
      float k = 0.0f;
      pb->GetValue(kTemperature, t, k, valid);
      const Color c = KaloColor::temperatureColor(k);
      v.f = id == kRed ? c.r : id == kGreen ? c.g : c.b;
    } else if (id == kColor) {
      Color c;
      if (mode != 0) {
        float k = 0.0f;
        pb->GetValue(kTemperature, t, k, valid);
        c = KaloColor::temperatureColor(k);
      } else {
        // These reads come back into Get with the ids of red, green and blue. In colour mode that
        // call changes nothing, so the recursion ends there.
        pb->GetValue(kRed, t, c.r, valid);
        pb->GetValue(kGreen, t, c.g, valid);
        pb->GetValue(kBlue, t, c.b, valid);
      }
      // The swatch gets the inverse power of the gamma: with gamma 2 a stored red of 0.25 becomes
      // 0.25^0.5 = 0.5. A gamma at or near 0 would make the division blow up, so it falls back to
      // exponent 1, and an exponent of about 1 skips the powers.
      const float g = tex->swatchGamma(t);
      const float e = g > 1e-6f ? 1.0f / g : 1.0f;
      if (std::fabs(e - 1.0f) > 1e-6f) {
        c.r = std::pow(c.r, e);
        c.g = std::pow(c.g, e);
        c.b = std::pow(c.b, e);
      }
      v.p = Point3(c.r, c.g, c.b);
    }
  }
  void Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int, TimeValue t) override {
    auto* tex = dynamic_cast<KaloColor*>(owner);
    IParamBlock2* pb = tex ? tex->blockByID(0) : nullptr;
    // Only a write to the swatch is turned into other writes. The three SetValue calls below enter
    // Set again with the ids of red, green and blue and must leave here, or they would never end.
    if (id != kColor || !pb) return;
    Point3 c = v.p;
    const float g = tex->swatchGamma(t);
    if (std::fabs(g - 1e-6f) > 1e-6f) {
      c.x = std::pow(c.x, g);
      c.y = std::pow(c.y, g);
      c.z = std::pow(c.z, g);
    }
    pb->SetValue(kRed, t, c.x);
    pb->SetValue(kGreen, t, c.y);
    pb->SetValue(kBlue, t, c.z);
  }
  // The name comes from the parameter definition in the block's own descriptor; without a block, a
  // descriptor or a matching id it is an empty string.
  MSTR GetLocalName(ReferenceMaker* owner, ParamID id, int) override {
    auto* tex = dynamic_cast<KaloColor*>(owner);
    IParamBlock2* pb = tex ? tex->blockByID(0) : nullptr;
    if (!pb || !pb->GetDesc()) return MSTR();
    const ParamDef* def = pb->GetDesc()->FindParamDef(id);
    return def ? MSTR(def->int_name) : MSTR();
  }
};

// The gamma block keeps nothing: its two values are the library's.
class PBGammaAccessor : public PBAccessor {
 public:
  void Get(PB2Value& v, ReferenceMaker*, ParamID id, int, TimeValue, Interval&) override {
    if (id == kGammaCorrection) v.i = gammaModeGlobal;
    if (id == kGammaValue) v.f = gammaValueGlobal;
  }
  // A write through one texture's block lands in the globals, so the gamma block of any other
  // texture reads the new value too.
  void Set(PB2Value& v, ReferenceMaker*, ParamID id, int, TimeValue) override {
    if (id == kGammaCorrection) gammaModeGlobal = v.i;
    if (id == kGammaValue) gammaValueGlobal = v.f;
  }
};

PBColorAccessor theColorAccessor;
PBGammaAccessor theGammaAccessor;

// The 16 ids taken here must cover each n + offset used below, the last being n + 15. A control
// added to this block needs a larger count, or its id runs into those handed out next.
void declareMain(ParamBlockDesc2& d) {
  const int n = KaloMaterials::takeControlIds(16);
  d.rollout(0, 0);
  d.param<TYPE_INT>(kColorMode, u"color_mode", P_ANIMATABLE, 0).def(0).ui(TYPE_INTCOMBOBOX, {n}).items({103, 104});
  d.param<TYPE_FLOAT>(kTemperature, u"temperature", P_ANIMATABLE, 0)
      .def(6500.0)
      .range(350.0, 1e9)
      .ui(TYPE_SPINNER, {n + 1, n + 2})
      .spinner(EDITTYPE_FLOAT, SPIN_AUTOSCALE);
  // The names follow the order of kRed, kGreen and kBlue, which must stay consecutive. Each pass
  // uses two ids: red n + 3 and n + 4, green n + 5 and n + 6, blue n + 7 and n + 8, so the
  // multiplier starts at n + 9.
  const MCHAR* names[3] = {u"red", u"green", u"blue"};
  for (int k = 0; k < 3; k++)
    d.param<TYPE_FLOAT>(ParamID(kRed + k), names[k], P_ANIMATABLE, 0)
        .def(0.5)
        .range(-1e9, 1e9)
        .accessor(&theColorAccessor)
        .ui(TYPE_SPINNER, {n + 3 + 2 * k, n + 4 + 2 * k})
        .spinner(EDITTYPE_FLOAT, 0.1f);
  d.param<TYPE_FLOAT>(kRgbMultiplier, u"rgb_multiplier", P_ANIMATABLE, 0)
      .def(1.0)
      .range(-1e9, 1e9)
      .ui(TYPE_SPINNER, {n + 9, n + 10})
      .spinner(EDITTYPE_FLOAT, 0.1f);
  d.param<TYPE_FLOAT>(kAlpha, u"alpha", P_ANIMATABLE, 0)
      .def(1.0)
      .range(0.0, 1.0)
      .ui(TYPE_SPINNER, {n + 11, n + 12})
      .spinner(EDITTYPE_FLOAT, 0.1f);
  d.param<TYPE_RGBA>(kColor, u"color", P_ANIMATABLE, 0).accessor(&theColorAccessor).ui(TYPE_COLORSWATCH, {n + 13});
  d.param<TYPE_FLOAT>(kColorGamma, u"color_gamma", P_ANIMATABLE, 0)
      .def(1.0)
      .range(0.05, 20.0)
      .ui(TYPE_SPINNER, {n + 14, n + 15})
      .spinner(EDITTYPE_FLOAT, 0.1f);
}

// Both parameters are transient, so the block does not write them to the scene; KaloColor::Save
// stores the globals in a chunk of its own.
void declareGamma(ParamBlockDesc2& d) {
  const int n = KaloMaterials::takeControlIds(2);
  d.param<TYPE_INT>(kGammaCorrection, u"gamma_correction", P_TRANSIENT, 0)
      .def(0)
      .range(0, 2)
      .accessor(&theGammaAccessor)
      .ui(TYPE_INTCOMBOBOX, {1000});
  d.param<TYPE_FLOAT>(kGammaValue, u"gamma_value", P_TRANSIENT, 0)
      .def(2.2)
      .range(0.05, 20.0)
      .accessor(&theGammaAccessor)
      .ui(TYPE_SPINNER, {n, n + 1})
      .spinner(EDITTYPE_FLOAT, 0.1f);
}

// Objects in one source file are constructed from top to bottom, so the class descriptor and
// accessors above are ready when the blocks are built. The block ids 0 and 1 are what blockByID
// looks for, and the later 0 and 1 are the reference slots.
ParamBlockDesc2 theMainBlock(0, u"KaloColor parameters", 0, &theClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0,
                             declareMain);
ParamBlockDesc2 theGammaBlock(1, u"Gamma options", 0, &theClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 1, declareGamma);

}  // namespace

ClassDesc2* colorClassDesc() { return &theClassDesc; }

}  // namespace KaloColorTex

KALO_HOST_LIBRARY(u"KaloColor plugin", KaloColorTex::colorClassDesc())
