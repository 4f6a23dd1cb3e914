/*
 * Declares the same nine parameters for each tweak slot of a parameter block and ties eight of
 * them to rollout controls. Slot s owns the control ids from 1000 + 50 * s. TweakInfo::controlId
 * computes the same numbers on its own, so an offset changed here must be changed there too.
 */
#include "glsltweaks/tweakblockdesc.h"

namespace KaloTweaks {

void declareTweakSlots(ParamBlockDesc2& d, int slots, int frgbaSwatch) {
  for (int s = 0; s < slots; s++) {
    const int c = 1000 + 50 * s;
    d.param<TYPE_BOOL>(tweakParamId(s, 0), u"", 0, 0).def(0).ui(TYPE_SINGLECHEKBOX, {c});
    // Control ids come in pairs per component, n with n + 4, which are parts 0 and 1 in controlId.
    // In slot 1 the second component gets 1052 and 1056.
    d.param<TYPE_INT_TAB>(tweakParamId(s, 1), u"", 0, 0)
        .tabSize(4)
        .def(0)
        .range(0, 1)
        .ui(TYPE_SPINNER, {c + 1, c + 5, c + 2, c + 6, c + 3, c + 7, c + 4, c + 8})
        .spinner(EDITTYPE_INT, SPIN_AUTOSCALE);
    d.param<TYPE_INT_TAB>(tweakParamId(s, 2), u"", 0, 0)
        .tabSize(4)
        .def(0)
        .range(-1000000000, 1000000000)
        .ui(TYPE_SPINNER, {c + 9, c + 13, c + 10, c + 14, c + 11, c + 15, c + 12, c + 16})
        .spinner(EDITTYPE_INT, SPIN_AUTOSCALE);
    d.param<TYPE_FLOAT_TAB>(tweakParamId(s, 3), u"", 0, 0)
        .tabSize(4)
        .def(0.0)
        .range(-1e9, 1e9)
        .ui(TYPE_SPINNER, {c + 17, c + 21, c + 18, c + 22, c + 19, c + 23, c + 20, c + 24})
        .spinner(EDITTYPE_FLOAT, SPIN_AUTOSCALE);
    d.param<TYPE_RGBA>(tweakParamId(s, 4), u"", 0, 0).def(Color(0.0f, 0.0f, 0.0f)).ui(TYPE_COLORSWATCH, {c + 25});
    // No control is bound to this one, so offset 26 is skipped.
    d.param<TYPE_BITMAP>(tweakParamId(s, 5), u"", 0, 0);
    d.param<TYPE_TEXMAP>(tweakParamId(s, 6), u"", 0, 0).subTexNo(s).ui(TYPE_TEXMAPBUTTON, {c + 27});
    d.param<TYPE_FRGBA>(tweakParamId(s, 7), u"", 0, 0).def(AColor(0.0f, 0.0f, 0.0f, 1.0f)).ui(frgbaSwatch, {c + 28});
    d.param<TYPE_STRING>(tweakParamId(s, 8), u"", 0, 0).def(u"").ui(TYPE_EDITBOX, {c + 29});
  }
}

}  // namespace KaloTweaks
