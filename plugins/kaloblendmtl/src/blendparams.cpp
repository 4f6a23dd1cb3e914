// The static objects of the library, in the order they must be built: the
// class descriptor, the accessor of the alias parameters, then the
// parameter-block descriptor that refers to both.
#include "blendmtl.h"
#include "materialscaffold/module.h"

namespace KaloBlend {
namespace {

KaloBlendMtlClassDesc theClassDesc;
ArrayDupAccessor theAliasAccessor;

// Control ids are written out here, but they must agree with the first-control constants, because
// a coat's row is found as first id + k. Coat 3 (k = 2) has check box 1081 + 2 = 1083, button
// 1035, swatch 1044, map button 1053, edit 1062 and spinner 1071.
void declare(ParamBlockDesc2& d) {
  d.rollout(kDialogId, 2);
  // The base holds sub-material slot 0, so the coat tab starts at 1 and its aliases at 10.
  d.param<TYPE_MTL>(kBaseMtl, u"baseMtl", 0, 5).ui(TYPE_MTLBUTTON, {kBaseButton}).subMtlNo(0);
  d.param<TYPE_BOOL_TAB>(kCoatEnable, u"coatMtl_enable", P_SHORT_LABELS, 7)
      .tabSize(kNumCoats)
      .def(TRUE)
      .ui(TYPE_SINGLECHEKBOX, {1081, 1082, 1083, 1084, 1085, 1086, 1087, 1088, 1089});
  // The tab's nine elements fill slots 1 to 9: slot 3 is element 2.
  d.param<TYPE_MTL_TAB>(kCoatMtl, u"coatMtl", P_SHORT_LABELS, 8)
      .tabSize(kNumCoats)
      .ui(TYPE_MTLBUTTON, {1033, 1034, 1035, 1036, 1037, 1038, 1039, 1040, 1041})
      .subMtlNo(1);
  d.param<TYPE_RGBA_TAB>(kBlendColor, u"blend", P_ANIMATABLE, 9)
      .tabSize(kNumCoats)
      .def(Color(0.5f, 0.5f, 0.5f))
      .ui(TYPE_COLORSWATCH, {1042, 1043, 1044, 1045, 1046, 1047, 1048, 1049, 1050});
  d.param<TYPE_TEXMAP_TAB>(kBlendMap, u"texmap_blend", P_SHORT_LABELS, 10)
      .tabSize(kNumCoats)
      .ui(TYPE_TEXMAPBUTTON, {1051, 1052, 1053, 1054, 1055, 1056, 1057, 1058, 1059})
      .subTexNo(0);
  // The multiplier is a percentage and is scaled by 0.01 when Update caches it. The control ids go
  // in pairs, edit then spinner, one pair per coat: coat 3 has 1062 and 1071.
  d.param<TYPE_FLOAT_TAB>(kBlendMultiplier, u"texmap_blend_multiplier", P_ANIMATABLE, 11)
      .tabSize(kNumCoats)
      .def(100.0)
      .range(0.0, 100.0)
      .ui(TYPE_SPINNER,
          {1060, 1069, 1061, 1070, 1062, 1071, 1063, 1072, 1064, 1073, 1065, 1074, 1066, 1075, 1067, 1076, 1068, 1077})
      .spinner(EDITTYPE_FLOAT, 1.0f);
  d.param<TYPE_BOOL>(kAdditiveMode, u"additiveMode", 0, 13).def(FALSE).ui(TYPE_SINGLECHEKBOX, {kAdditiveCheck});

  // Aliases: one parameter per coat for each tab, read through the accessor.
  static const MCHAR* const mtlNames[kNumCoats] = {u"coatMtl_0", u"coatMtl_1", u"coatMtl_2", u"coatMtl_3", u"coatMtl_4",
                                                   u"coatMtl_5", u"coatMtl_6", u"coatMtl_7", u"coatMtl_8"};
  static const MCHAR* const colorNames[kNumCoats] = {u"blend_0", u"blend_1", u"blend_2", u"blend_3", u"blend_4",
                                                     u"blend_5", u"blend_6", u"blend_7", u"blend_8"};
  static const MCHAR* const mapNames[kNumCoats] = {u"texmap_blend_0", u"texmap_blend_1", u"texmap_blend_2",
                                                   u"texmap_blend_3", u"texmap_blend_4", u"texmap_blend_5",
                                                   u"texmap_blend_6", u"texmap_blend_7", u"texmap_blend_8"};
  static const MCHAR* const multNames[kNumCoats] = {
      u"texmap_blend_mult_0", u"texmap_blend_mult_1", u"texmap_blend_mult_2",
      u"texmap_blend_mult_3", u"texmap_blend_mult_4", u"texmap_blend_mult_5",
      u"texmap_blend_mult_6", u"texmap_blend_mult_7", u"texmap_blend_mult_8"};
  // Coat k gets id 1000 + k and slot 10 + k, so coat 3 is id 1002 in slot 12. The four alias runs
  // follow each other without a gap (1000, 1009, 1018, 1027), so a larger kNumCoats would make
  // them overlap; the control lists and name tables above also hold exactly nine coats.
  for (int k = 0; k < kNumCoats; k++)
    d.param<TYPE_MTL>(ParamID(kCoatMtlAlias + k), mtlNames[k], P_TRANSIENT, 0)
        .accessor(&theAliasAccessor)
        .subMtlNo(10 + k);
  for (int k = 0; k < kNumCoats; k++)
    d.param<TYPE_RGBA>(ParamID(kBlendColorAlias + k), colorNames[k], P_TRANSIENT, 0).accessor(&theAliasAccessor);
  // Map aliases follow the nine real maps in slots 0 to 8: k = 5 is id 1023 in slot 14.
  for (int k = 0; k < kNumCoats; k++)
    d.param<TYPE_TEXMAP>(ParamID(kBlendMapAlias + k), mapNames[k], P_TRANSIENT, 0)
        .accessor(&theAliasAccessor)
        .subTexNo(9 + k);
  for (int k = 0; k < kNumCoats; k++)
    d.param<TYPE_FLOAT>(ParamID(kBlendMultiplierAlias + k), multNames[k], P_TRANSIENT, 0).accessor(&theAliasAccessor);
}

// The descriptor takes the addresses of both objects above. Objects of one source file are
// constructed in the order they are defined, so it has to stay below them.
ParamBlockDesc2 theParamBlockDesc(0, u"KaloBlendMtl parameters", 0, &theClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0,
                                  declare);

}  // namespace

// These two functions are the way to the objects from outside, since the unnamed namespace hides
// their names. They return the single instances, so callers must not delete them.
KaloBlendMtlClassDesc& blendClassDesc() { return theClassDesc; }
ParamBlockDesc2& blendParamBlockDesc() { return theParamBlockDesc; }

}  // namespace KaloBlend

KALO_HOST_LIBRARY(u"KaloBlendMtl material", &KaloBlend::blendClassDesc())
