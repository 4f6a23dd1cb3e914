// The static objects of the library: the two class descriptors, their
// dialog procedures, then the block descriptors; each class has its own
// control-id counter from 100.
#include "hostentry/classdesc.h"
#include "materialscaffold/module.h"
#include "usertex.h"

namespace KaloUserTex {
namespace {

// Each block descriptor below takes the address of one of these while it is being constructed.
// Objects in one file are constructed in the order written, so these have to stay above the
// blocks.
KaloHostEntry::SkeletonClassDesc<KaloUserColor> theColorDesc;
KaloHostEntry::SkeletonClassDesc<KaloUserScalar> theScalarDesc;
// The second argument is the control id after the class's last parameter control. Colour uses 100
// for the swatch and 101 to 105 for the common controls, leaving 106; scalar needs 100 and 101 for
// its spinner, so everything moves up by one.
UserTexDlgProc theColorProc(false, 106);
UserTexDlgProc theScalarProc(true, 107);

// Takes five ids in a row starting at n: button, checkbox, the spinner's pair, edit box. A control
// added here shifts the help text's id in both classes.
void declareCommon(ParamBlockDesc2& d, int n) {
  d.param<TYPE_TEXMAP>(kDefaultTexmap, u"default_texmap", 0, 7).ownersRef(1).subTexNo(0).ui(TYPE_TEXMAPBUTTON, {n});
  d.param<TYPE_BOOL>(kDefaultTexmapOn, u"default_texmap_on", 0, 11).def(TRUE).ui(TYPE_SINGLECHEKBOX, {n + 1});
  // A percentage: evaluation multiplies it by 0.01, so 100 applies the map at full strength.
  d.param<TYPE_FLOAT>(kDefaultTexmapMultiplier, u"default_texmap_multiplier", P_ANIMATABLE, 12)
      .def(100.0)
      .range(0.0, 100.0)
      .ui(TYPE_SPINNER, {n + 2, n + 3})
      .spinner(EDITTYPE_FLOAT, 1.0f);
  d.param<TYPE_STRING>(kAttributeName, u"attribute_name", 0, 9).ui(TYPE_EDITBOX, {n + 4});
}

ParamBlockDesc2 theColorBlock(0, u"params", 0, &theColorDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0, [](ParamBlockDesc2& d) {
  d.rollout(0, 101, 4);
  d.param<TYPE_RGBA>(kDefault, u"default_color", P_ANIMATABLE, 6)
      .def(Color(0.5f, 0.5f, 0.5f))
      .ui(TYPE_COLORSWATCH, {100});
  declareCommon(d, 101);
});

ParamBlockDesc2 theScalarBlock(0, u"params", 0, &theScalarDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0,
                               [](ParamBlockDesc2& d) {
                                 d.rollout(0, 101, 4);
                                 d.param<TYPE_FLOAT>(kDefault, u"default_value", P_ANIMATABLE, 10)
                                     .def(0.5)
                                     .ui(TYPE_SPINNER, {100, 101})
                                     .spinner(EDITTYPE_FLOAT, SPIN_AUTOSCALE);
                                 declareCommon(d, 102);
                               });

}  // namespace

ClassDesc2* userColorClassDesc() { return &theColorDesc; }
ClassDesc2* userScalarClassDesc() { return &theScalarDesc; }
UserTexDlgProc& dlgProcOf(bool scalar) { return scalar ? theScalarProc : theColorProc; }
// Has to agree with the ids given to theColorProc and theScalarProc, since DlgProc writes to the
// control by its own helpId.
int helpControlId(bool scalar) { return scalar ? 107 : 106; }

}  // namespace KaloUserTex

KALO_HOST_LIBRARY(u"KaloUserTextures", KaloUserTex::userColorClassDesc(), KaloUserTex::userScalarClassDesc())

KALO_PLUGIN_EXPORT int LibInitialize() { return 1; }
KALO_PLUGIN_EXPORT int LibShutdown() { return 1; }
