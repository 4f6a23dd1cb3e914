// The class descriptor, the parameter block and the scripting interface's
// descriptor of the multi-sub texture.
#include "hostentry/classdesc.h"
#include "materialscaffold/module.h"
#include "multimap.h"

namespace KaloMultiSub {
namespace {

// Describes the texture to the host: its class, its parameter block and the functions scripts can
// call. The static objects depend on their order here, since the block and the interface take the
// class descriptor's address and theFunctions then fills the interface, all while the library
// loads. The rest of the plugin reaches the descriptors through the two functions at the end.
KaloHostEntry::SkeletonClassDesc<KaloMultiMap> theClassDesc;

void declare(ParamBlockDesc2& d) {
  // The values 0 to 6 are the cases of getSelectionId, so a new mode needs a new range, a list
  // item and a case there.
  d.param<TYPE_INT>(kFromId, u"from_id", 0, 0)
      .def(0)
      .range(0, 6)
      .ui(TYPE_INTLISTBOX, {1001})
      .items({104, 105, 127, 128, 129, 130, 132});
  d.param<TYPE_BOOL>(kBlend, u"Blend_color_and_tex", 0, 0).def(TRUE).ui(TYPE_SINGLECHEKBOX, {1821});
  d.param<TYPE_RGBA>(kDefaultColor, u"default_color", P_ANIMATABLE, 126)
      .def(Color(0.5f, 0.5f, 0.5f))
      .ui(TYPE_COLORSWATCH, {1002});
  d.param<TYPE_TEXMAP>(kDefaultTexmap, u"default_texmap", 0, 0).subTexNo(0).ui(TYPE_TEXMAPBUTTON, {1005});
  d.param<TYPE_BOOL>(kDefaultTexmapOn, u"default_texmap_on", 0, 0).def(TRUE).ui(TYPE_SINGLECHEKBOX, {1006});
  d.param<TYPE_FLOAT>(kDefaultTexmapMult, u"default_texmap_mult", 0, 0)
      .def(100.0)
      .range(0.0, 100.0)
      .ui(TYPE_SPINNER, {1003, 1004})
      .spinner(EDITTYPE_FLOAT, SPIN_AUTOSCALE);
  // The fixed twenty slots of older scenes: read only to be converted.
  for (int k = 0; k < kNewSlots; ++k) {
    // Five consecutive ids per old slot, in the order id, colour, texture, texture-on, multiplier:
    // k = 2 takes kOldSlots + 10 to kOldSlots + 14. Changing this layout would break the
    // conversion of older scenes.
    const ParamID base = ParamID(kOldSlots + 5 * k);
    // Runs from 0.95 for the first slot down to 0 for the twentieth.
    const float grey = 0.95f - 0.05f * float(k);
    d.param<TYPE_INT>(base, nullptr, 2, 0).def(k + 1).range(0, 255);
    d.param<TYPE_RGBA>(ParamID(base + 1), nullptr, 0x13, StringResID(106 + k)).def(Color(grey, grey, grey));
    d.param<TYPE_TEXMAP>(ParamID(base + 2), nullptr, 2, 0).subTexNo(k + 1);
    d.param<TYPE_BOOL>(ParamID(base + 3), nullptr, 2, 0).def(TRUE);
    d.param<TYPE_FLOAT>(ParamID(base + 4), nullptr, 2, 0).def(100.0).range(0.0, 100.0);
  }
  // The six tables are parallel: index i is the same slot in each, so they must be resized
  // together. Update reads no further than the shortest.
  d.param<TYPE_BOOL_TAB>(kTexmapOn, u"texmap_on", P_VARIABLE_SIZE, 0).tabSize(kNewSlots).def(TRUE);
  d.param<TYPE_INT_TAB>(kTexmapId, u"texmap_id", P_VARIABLE_SIZE, 0).tabSize(kNewSlots).def(0).range(0, kMaxId);
  d.param<TYPE_RGBA_TAB>(kTexmapColor, u"texmap_color", P_VARIABLE_SIZE | P_ANIMATABLE, 0)
      .tabSize(kNewSlots)
      .def(Color(1.0f, 1.0f, 1.0f));
  d.param<TYPE_TEXMAP_TAB>(kTexmap, u"texmap", P_VARIABLE_SIZE, 0).tabSize(kNewSlots).subTexNo(0);
  d.param<TYPE_BOOL_TAB>(kTexmapMapOn, u"texmap_mapOn", P_VARIABLE_SIZE, 0).tabSize(kNewSlots).def(TRUE);
  // Stored in percent; Update turns it into a factor from 0 to 1.
  d.param<TYPE_FLOAT_TAB>(kTexmapMult, u"texmap_mult", P_VARIABLE_SIZE, 0)
      .tabSize(kNewSlots)
      .def(100.0)
      .range(0.0, 100.0);
}

// Auto-construct and auto-UI; the rollout is made by the parameter dialog.
ParamBlockDesc2 theBlock(0, u"KaloMultiTex parameters", 0, &theClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0, declare);

FPInterfaceDesc theInterface(kMultiMapInterfaceID, u"kaloMultiMapDesc", 0, &theClassDesc, FP_MIXIN);

// Its constructor does the registration, so theFunctions has to be defined after theInterface. The
// numbers 1 to 3 are what callers pass to Invoke and must stay as they are.
struct Functions {
  Functions() {
    FPFunctionDef& add = theInterface.AppendFunction(1, u"addSubtex", TYPE_VOID);
    add.params.push_back(FPParamDef{MSTR(u"count"), TYPE_INT, false, {}});
    // Declared without parameters, though the tests call it with a slot number counted from 1 and
    // an optional count.
    theInterface.AppendFunction(2, u"deleteSubtex", TYPE_VOID);
    theInterface.AppendFunction(3, u"deleteUnused", TYPE_VOID);
    theInterface.AppendProperty(u"texmap_num", 0, 0, TYPE_INT);
  }
} theFunctions;

}  // namespace

ClassDesc2* multiMapClassDesc() { return &theClassDesc; }
FPInterfaceDesc* multiMapInterfaceDesc() { return &theInterface; }

}  // namespace KaloMultiSub

KALO_HOST_LIBRARY(u"KaloMultiSubTex plugin", KaloMultiSub::multiMapClassDesc())
