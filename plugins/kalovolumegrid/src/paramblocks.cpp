// The grid's three class descriptors and its two parameter blocks, declared
// in one translation unit so that the blocks are built, in order, right
// after the descriptor that owns them.
#include "paramblocks.h"

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "accessors.h"
#include "component.h"
#include "hostentry/module.h"
#include "max/core/classdesc.h"
#include "render/supportops.h"
#include "render/torvindefaults.h"
#include "volumegridobject.h"

namespace KaloVolumeGridPlugin {

namespace {

constexpr ULONG kBlockFlags = P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP;  // 0x26
constexpr ULONG A = P_ANIMATABLE;
// tab() declares its tables with no entries, so they need this flag to grow.
constexpr ULONG V = P_VARIABLE_SIZE;
constexpr ULONG RO = P_READ_ONLY;

// Common answers of the three descriptors.
class VolumeGridDescBase : public ClassDesc2 {
 public:
  const MCHAR* Category() override { return u"Kalo"; }
  HINSTANCE HInstance() override { return KaloHostEntry::moduleHandle(); }
};

class GridDesc : public VolumeGridDescBase {
 public:
  int IsPublic() override { return 1; }
  // The host receives a bare void pointer, which forgets the type. The cast to Animatable settles
  // which base address it carries, and that matters as soon as the class has more than one base.
  void* Create(BOOL loading) override {
    return KaloHostEntry::hostGuard("Create", static_cast<void*>(nullptr), [&]() -> void* {
      return static_cast<Animatable*>(new KaloVolumeGrid(loading != FALSE));
    });
  }
  const MCHAR* ClassName() override { return u"KaloVolumeGrid"; }
  const MCHAR* InternalName() override { return u"KaloVolumeGrid"; }
  SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
  Class_ID ClassID() override { return kGridClassId; }
};

class AtmosDesc : public VolumeGridDescBase {
 public:
  // A class that is not public is not offered to the user for creation. The same holds for the
  // light below.
  int IsPublic() override { return 0; }
  void* Create(BOOL) override {
    return KaloHostEntry::hostGuard("Create", static_cast<void*>(nullptr),
                                    []() -> void* { return static_cast<Animatable*>(new GridAtmos()); });
  }
  const MCHAR* ClassName() override { return u"KaloVolumeGrid Atmosphere"; }
  const MCHAR* InternalName() override { return u"KaloVolumeGridAtmosphere"; }
  SClass_ID SuperClassID() override { return ATMOSPHERIC_CLASS_ID; }
  Class_ID ClassID() override { return kAtmosClassId; }
  // Class data the scene carries for it: none, but it is asked for.
  BOOL NeedsToSave() override { return TRUE; }
  IOResult Save(ISave*) override { return IO_OK; }
  IOResult Load(ILoad*) override { return IO_OK; }
};

class LightDesc : public VolumeGridDescBase {
 public:
  int IsPublic() override { return 0; }
  void* Create(BOOL) override {
    return KaloHostEntry::hostGuard("Create", static_cast<void*>(nullptr),
                                    []() -> void* { return static_cast<Animatable*>(new GridLight()); });
  }
  const MCHAR* ClassName() override { return u"KaloVolumeGrid Light"; }
  const MCHAR* InternalName() override { return u"KaloVolumeGridLight"; }
  SClass_ID SuperClassID() override { return LIGHT_CLASS_ID; }
  Class_ID ClassID() override { return kLightClassId; }
};

GridDesc theGridDesc;
AtmosDesc theAtmosDesc;
LightDesc theLightDesc;

// One parameter's UI in a map.
struct Ui {
  MapID map = -1;
  // A negative type means the parameter has no control: applyUi() then adds nothing.
  int ctrl = -1;
  // The order matters: a spinner lists its edit box first and then the spinner, and a three-part
  // value lists three such pairs.
  std::vector<int> ids;
  // Copied to the control as it stands. Only spin() and spin3() let the caller choose it; the
  // other helpers leave it at -1.
  float scale = -1.0f;
  std::vector<int> values;  // a drop-down list's stored values
};

Ui spin(MapID map, int edit, int spinner, float scale = -1.0f) {
  return Ui{map, TYPE_SPINNER, {edit, spinner}, scale, {}};
}
// Takes six ids, an edit box and a spinner for each of x, y and z in turn.
Ui spin3(MapID map, std::vector<int> ids, float scale) { return Ui{map, TYPE_SPINNER, std::move(ids), scale, {}}; }
Ui check(MapID map, int id) { return Ui{map, TYPE_SINGLECHEKBOX, {id}, -1.0f, {}}; }
Ui swatch(MapID map, int id) { return Ui{map, TYPE_COLORSWATCH, {id}, -1.0f, {}}; }
// The values are what the parameter stores for each entry of the list, in the order the entries
// appear, so they need be neither consecutive nor sorted.
Ui list(MapID map, int id, std::vector<int> values) {
  return Ui{map, TYPE_INTCOMBOBOX, {id}, -1.0f, std::move(values)};
}
Ui texbutton(MapID map, int id) { return Ui{map, TYPE_TEXMAPBUTTON, {id}, -1.0f, {}}; }
Ui nodebutton(MapID map, int id) { return Ui{map, TYPE_PICKNODEBUTTON, {id}, -1.0f, {}}; }
Ui edit(MapID map, int id) { return Ui{map, TYPE_EDITBOX, {id}, -1.0f, {}}; }
// Default argument of the declaring helpers below; its control type stays -1, so the parameter is
// declared without a control.
const Ui none;

// Names live as long as the descriptors: the per-channel families make
// theirs at start-up.
std::deque<std::u16string>& nameStore() {
  // A deque does not move its elements when it grows at the end, so the pointers keep() has handed
  // out stay valid. A vector would move the strings, and with them the characters of short names
  // kept inside the string object. Being local to the function, the store is built on first use.
  static std::deque<std::u16string> names;
  return names;
}
// Widens the text one char at a time, which is right for ASCII names only. The pointer returned
// belongs to nameStore() and must not be freed.
const MCHAR* keep(const std::string& s) {
  std::deque<std::u16string>& names = nameStore();
  names.emplace_back(s.begin(), s.end());
  return names.back().c_str();
}

void applyUi(ParamDef& d, const Ui& ui, int editType) {
  if (ui.ctrl < 0) return;
  ParamUIDef u;
  u.map_id = ui.map;
  u.ctrl_type = ui.ctrl;
  u.ctrl_ids = ui.ids;
  u.edit_type = editType;
  u.scale = ui.scale;
  if (!ui.values.empty()) {
    // Items and values have to be of equal number. For "earg", with the values 0, 1, 2, 3, 4, 5
    // and 10, this makes seven zero items, and choosing the seventh entry stores 10, not 6.
    u.items.assign(ui.values.size(), 0);
    u.item_values = ui.values;
  }
  d.ui.push_back(u);
}

// The atmospheric's block, held by its reference holder (no reference
// of the atmospheric's own).
ParamBlockDesc2 theAtmosBlock(kAtmosBlockId, u"Atmos PB", 0, &theAtmosDesc, 0, 0, [](ParamBlockDesc2& b) {
  b.param<TYPE_BOOL>(kAtmosExportAsGrid, u"atmosexportasvolgrid", 0, 0).def(FALSE);
  applyUi(b.GetParamDef(kAtmosExportAsGrid), check(0, 1402), EDITTYPE_INT);
  // The check box governs the controls of both sample counts, which are declared further down and
  // named here by their ids.
  b.param<TYPE_BOOL>(kAtmosProbRend, u"prob_rend", 0, 0)
      .def(TRUE)
      .enableCtrls({kAtmosProbSamples, kAtmosProbSamplesGi});
  applyUi(b.GetParamDef(kAtmosProbRend), check(0, 1406), EDITTYPE_INT);
  b.param<TYPE_FLOAT>(kAtmosGammaMult, u"gamma_mult", 0, 0).def(1.0f).range(0.01f, 10.0f);
  applyUi(b.GetParamDef(kAtmosGammaMult), spin(0, 1403, 1405), EDITTYPE_FLOAT);
  b.param<TYPE_INT>(kAtmosProbSamples, u"prob_samples", 0, 0).def(20).range(1, 1000000);
  applyUi(b.GetParamDef(kAtmosProbSamples), spin(0, 1407, 1408), EDITTYPE_INT);
  b.param<TYPE_INT>(kAtmosProbSamplesGi, u"prob_samples_gi", 0, 0).def(3).range(1, 1000000);
  applyUi(b.GetParamDef(kAtmosProbSamplesGi), spin(0, 1248, 1249), EDITTYPE_INT);
});

// The flag tells "no range given" apart from a range of 0 to 0, so the helpers leave such a
// parameter unbounded.
struct Range {
  bool on = false;
  double lo = 0.0, hi = 0.0;
};
Range r(double lo, double hi) { return Range{true, lo, hi}; }
const Range open;

// The parameter has to be declared before applyUi() runs, because GetParamDef() looks it up by its
// id. The other helpers keep the same order.
void fl(ParamBlockDesc2& b, ParamID id, const MCHAR* n, ULONG f, double def, Range range = open, const Ui& ui = none) {
  auto p = b.param<TYPE_FLOAT>(id, n, f, 0).def(def);
  if (range.on) p.range(range.lo, range.hi);
  applyUi(b.GetParamDef(id), ui, EDITTYPE_FLOAT);
}
// The bounds travel as doubles, which hold every 32-bit int exactly, so the casts lose nothing as
// long as the bounds are whole numbers within int.
void in(ParamBlockDesc2& b, ParamID id, const MCHAR* n, ULONG f, int def, Range range = open, const Ui& ui = none) {
  auto p = b.param<TYPE_INT>(id, n, f, 0).def(def);
  if (range.on) p.range(int(range.lo), int(range.hi));
  applyUi(b.GetParamDef(id), ui, EDITTYPE_INT);
}
// The ids in "enables" are the parameters whose controls this check box switches on and off. With
// an empty list the call is left out.
void bo(ParamBlockDesc2& b, ParamID id, const MCHAR* n, ULONG f, int def, const Ui& ui = none,
        std::initializer_list<ParamID> enables = {}) {
  auto p = b.param<TYPE_BOOL>(id, n, f, 0).def(def);
  if (enables.size()) p.enableCtrls(enables);
  applyUi(b.GetParamDef(id), ui, EDITTYPE_INT);
}
// One pair of bounds serves all three components: r(0, 100000) limits x, y and z alike.
void p3(ParamBlockDesc2& b, ParamID id, const MCHAR* n, ULONG f, Point3 def, Range range = open, const Ui& ui = none) {
  auto p = b.param<TYPE_POINT3>(id, n, f, 0).def(def);
  if (range.on)
    p.range(Point3(float(range.lo), float(range.lo), float(range.lo)),
            Point3(float(range.hi), float(range.hi), float(range.hi)));
  applyUi(b.GetParamDef(id), ui, EDITTYPE_FLOAT);
}
void st(ParamBlockDesc2& b, ParamID id, const MCHAR* n, ULONG f, const MCHAR* def, const Ui& ui = none) {
  b.param<TYPE_STRING>(id, n, f, 0).def(def);
  applyUi(b.GetParamDef(id), ui, EDITTYPE_INT);
}
void tex(ParamBlockDesc2& b, ParamID id, const MCHAR* n, const Ui& ui = none) {
  b.param<TYPE_TEXMAP>(id, n, 0, 0);
  applyUi(b.GetParamDef(id), ui, EDITTYPE_INT);
}
// Each node parameter declared through here gets the mesh validator, which can refuse a picked
// node. A parameter that should take other nodes has to be declared directly, as "gpu_lightnode"
// is.
void node(ParamBlockDesc2& b, ParamID id, const MCHAR* n, const Ui& ui = none) {
  b.param<TYPE_INODE>(id, n, 0, 0).validator(meshNodeValidator());
  applyUi(b.GetParamDef(id), ui, EDITTYPE_INT);
}
// T has to be one of the table types. The table starts with no entries and gets neither range nor
// control.
template <int T>
void tab(ParamBlockDesc2& b, ParamID id, const MCHAR* n, ULONG f) {
  b.param<T>(id, n, f, 0).tabSize(0);
}

// Replaces each '@', not just the first, by the letter of channel k. If that letter were 'x',
// "ecolor_@.ecolor_@p" would become "ecolor_x.ecolor_xp". The callers pass k from 0 to 3.
std::string chan(const char* pattern, int k) {
  std::string s = pattern;
  for (char& c : s)
    if (c == '@') c = kChannelLetters[k];
  return s;
}

// Declares the per-channel curve tables. The ids are computed from the channel number, so the
// order of kChannelLetters decides which channel an id belongs to; changing it would give existing
// ids to other channels.
void addCurveFamilies(ParamBlockDesc2& b) {
  for (int k = 0; k < 4; k++) tab<TYPE_POINT3_TAB>(b, 301 + k, keep(chan("epower_@", k)), A | V);
  for (int k = 0; k < 4; k++) {
    // Positions and colours alternate: channel 0 has 322 and 323, channel 3 has 328 and 329. The
    // next loop does the same from 342 to 349.
    tab<TYPE_FLOAT_TAB>(b, 322 + 2 * k, keep(chan("ecolorx_@", k)), A | V);
    tab<TYPE_POINT3_TAB>(b, 323 + 2 * k, keep(chan("ecolory_@", k)), A | V);
  }
  for (int k = 0; k < 4; k++) {
    tab<TYPE_FLOAT_TAB>(b, 342 + 2 * k, keep(chan("dcolorx_@", k)), A | V);
    tab<TYPE_POINT3_TAB>(b, 343 + 2 * k, keep(chan("dcolory_@", k)), A | V);
  }
  for (int k = 0; k < 4; k++) tab<TYPE_POINT3_TAB>(b, 311 + k, keep(chan("transp_@", k)), A | V);
  // Each family takes twelve ids, three for each of four channels, and the next one starts right
  // after it: 448 to 459, 460 to 471, 472 to 483 and 484 to 495. A fifth channel would run into
  // the following family.
  const struct {
    const char* base;
    ParamID first;
    bool colour;
  } families[] = {{"ecolor", 448, true}, {"dcolor", 460, true}, {"epower", 472, false}, {"tpower", 484, false}};
  for (const auto& fam : families)
    for (int k = 0; k < 4; k++) {
      // The full name repeats the family on both sides of a dot, and chan() fills in the letter on
      // both sides.
      const std::string base = std::string(fam.base) + "_@." + fam.base + "_@";
      // Channel 2 of "ecolor" gets 448 + 6 = 454 for its first table, with 455 and 456 for the
      // other two.
      const ParamID id = fam.first + 3 * k;
      // Colour families store a colour as the second table and append the suffix directly; the
      // others store a plain float there and put an underscore before the suffix. The names have
      // to keep this difference.
      if (fam.colour) {
        tab<TYPE_FLOAT_TAB>(b, id, keep(chan((base + "p").c_str(), k)), A | V);
        tab<TYPE_POINT3_TAB>(b, id + 1, keep(chan((base + "c").c_str(), k)), A | V);
        tab<TYPE_INT_TAB>(b, id + 2, keep(chan((base + "i").c_str(), k)), A | V);
      } else {
        tab<TYPE_FLOAT_TAB>(b, id, keep(chan((base + "_p").c_str(), k)), A | V);
        tab<TYPE_FLOAT_TAB>(b, id + 1, keep(chan((base + "_v").c_str(), k)), A | V);
        tab<TYPE_INT_TAB>(b, id + 2, keep(chan((base + "_i").c_str(), k)), A | V);
      }
    }
}

// Declares the render block: the rollouts first, then the parameters, then the accessors. Scene
// files identify a parameter by its id, so an id must not be changed or given to another
// parameter. Control ids count within one map only, which is why 1119 serves "emult" in map 1 and
// "subred" in map 2.
void buildRenderBlock(ParamBlockDesc2& b, TorvinDefaultsMax& defs) {
  b.rollout(MapID(0), 108, 0, 0, 0, nullptr)
      .rollout(MapID(1), 109, 0, 0, 0, nullptr)
      .rollout(MapID(2), 112, 0, 0, 0, nullptr)
      .rollout(MapID(3), 111, 0, 0, 0, nullptr)
      .rollout(MapID(4), 119, 0, 0, 0, nullptr);
  in(b, 35, u"rendstep", 0, 80, r(1, 10000), spin(0, 1048, 1049));
  in(b, 442, u"rendshadstep", 0, 200, r(1, 10000), spin(0, 1062, 1066));
  fl(b, 25, u"softb", A, 0.0, r(0, 40), spin(0, 1054, 1056));
  in(b, 36, u"sampler", 0, 1, open, list(0, 1094, {0, 1, 2}));
  p3(b, 30, u"simple_color", A, Point3(0.2f, 0.2f, 0.2f), open, swatch(2, 1116));
  in(b, 49, u"earg", 0, 1, open, list(1, 1089, {0, 1, 2, 3, 4, 5, 10}));
  in(b, 50, u"darg", 0, 5, open, list(2, 1089, {0, 1, 2, 3, 4, 5, 6, 10}));
  in(b, 51, u"targ", 0, 0, open, list(3, 1089, {0, 1, 2, 3, 4, 10}));
  fl(b, 68, u"smoketransp", A, 0.5, r(0, 1), spin(3, 1081, 1082));
  st(b, 406, u"usrchmap", 0, u"");
  fl(b, 20, u"stoptransp", A, 0.999, r(0, 1));
  fl(b, 14, u"skiptransp", A, 0.001, r(0, 1));
  // These four are read-only and have neither range nor control.
  fl(b, 108, u"ex", RO, 0.0);
  fl(b, 109, u"ey", RO, 0.0);
  fl(b, 110, u"tx", RO, 0.0);
  fl(b, 111, u"ty", RO, 0.0);
  addCurveFamilies(b);
  bo(b, 124, u"mod_e", 0, 0, check(1, 1166));
  bo(b, 125, u"mod_d", 0, 0, check(2, 1166));
  bo(b, 126, u"mod_t", 0, 0, check(3, 1166));
  // The list covers the light controls of the rollout. The fire settings beside them, such as
  // "fire_opacity_mode", "emult", "etmult" and "blackbody", are not in it and stay usable when
  // this is off.
  bo(b, 265, u"al_enable", 0, 1, check(1, 1210), {266, 41, 444, 42, 183, 228, 229, 272, 429, 405});
  in(b, 40, u"lights", 0, 500);
  fl(b, 266, u"al_cutoff", 0, 0.001, r(0, 1), spin(1, 1125, 1126));
  fl(b, 41, u"lightsmult", A, 1.0, r(0, 100), spin(1, 1109, 1111));
  fl(b, 444, u"lightsmultself", A, 1.0, r(0, 100), spin(1, 1293, 1294));
  fl(b, 168, u"radmult", A, 1.0, r(0.0001, 100));
  fl(b, 405, u"gridreduct", A, 5.0, r(0.01, 100), spin(1, 1129, 1130));
  in(b, 42, u"selfshadow", 0, 2, open, list(1, 1080, {0, 1, 2}));
  in(b, 127, u"al_placing", 0, 2);
  in(b, 429, u"al_decay", 0, 2, open, list(1, 1082, {0, 1, 2}));
  bo(b, 183, u"persistlights", 0, 0, check(1, 1081));
  fl(b, 407, u"self_illum_map_min_pow", 0, 0.1);
  in(b, 228, u"subdivs", 0, 8, r(0, 20000), spin(1, 1113, 1114));
  in(b, 229, u"csubdivs", 0, 1000, r(0, 2000000), spin(1, 1121, 1124));
  in(b, 272, u"gisubdivs", 0, 100, r(0, 2000000), spin(1, 1127, 1128));
  bo(b, 131, u"no_alpha_e", 0, 0);
  bo(b, 428, u"fire_has_alpha", 0, 0);
  in(b, 431, u"fire_opacity_mode", 0, 1, open, list(1, 1083, {0, 1, 2}));
  in(b, 432, u"mbsmooth", 0, 3);
  fl(b, 218, u"emult", A, 1.0, r(0, 100000), spin(1, 1119, 1120));
  fl(b, 430, u"etmult", A, 1.0, r(0, 100000), spin(1, 1132, 1133));
  fl(b, 446, u"blackbody", A, 1.0, r(0, 1), spin(1, 1134, 1135));
  bo(b, 132, u"pmbounces", 0, 1);
  bo(b, 38, u"lightcache", 0, 1, check(2, 1234), {267});
  fl(b, 267, u"subred", 0, 0.9, r(0, 0.999), spin(2, 1119, 1120));
  in(b, 52, u"noscatter", 0, 3, open, list(2, 1090, {0, 1, 2, 3}));
  fl(b, 22, u"difmul", A, 1.0, r(0, 20), spin(2, 1117, 1118));
  fl(b, 426, u"transfext", A, 1.0, r(0.1, 10), spin(2, 1121, 1123));
  fl(b, 427, u"transfown", A, 1.0, r(0.1, 10), spin(2, 1126, 1127));
  fl(b, 439, u"shad_strength", A, 1.0, r(0, 100), spin(2, 1124, 1125));
  bo(b, 23, u"jitter", 0, 1);
  bo(b, 173, u"usebias", 0, 0);
  fl(b, 174, u"bias", A, 1.0);
  bo(b, 53, u"heathaze", 0, 0);
  fl(b, 64, u"hhfactor", A, 1.0, r(-1000, 1000), spin(0, 1050, 1053));
  bo(b, 54, u"rendsolid", 0, 0);
  bo(b, 57, u"solidbelow", 0, 0, check(0, 1073));
  // The defaults of "sarg", "surflevel", "rendMode" and "rendinput" are asked from the defaults
  // set, with the value given here passed along. The block's other defaults are fixed in the code.
  in(b, 55, u"sarg", 0, defs.getDefaultInt("sarg", 2), open, list(0, 1089, {0, 1, 2, 3, 10}));
  fl(b, 56, u"surflevel", A, defs.getDefaultFloat("surflevel", 0.1f), r(-10000, 10000), spin(0, 1051, 1052));
  fl(b, 235, u"mbmult", A, 1.0, r(-10000, 10000), spin(0, 1060, 1061));
  fl(b, 290, u"surflevel_m", A, 0.5);
  fl(b, 291, u"surflevel_t", A, 0.5);
  fl(b, 292, u"surflevel_s", A, 0.1);
  fl(b, 293, u"surflevel_v", A, 20.0);
  fl(b, 294, u"surflevel_fl", A, 0.1);
  in(b, 69, u"geommode", 0, 0);
  in(b, 289, u"rendMode", 0, defs.getDefaultInt("rendMode", 0), open, list(0, 1091, {0, 1, 2, 3, 4, 5, 6}));
  bo(b, 376, u"uwglasses", 0, 0, check(0, 1090));
  bo(b, 377, u"mbself", 0, 0, check(0, 1096));
  bo(b, 236, u"mesher", 0, 0);
  bo(b, 237, u"ocean", 0, 0);
  // spin() takes the edit box first whatever the numbers are: here 1385 is the edit box and 1384
  // the spinner.
  in(b, 250, u"smoothmesh", 0, 0, r(0, 1000), spin(0, 1385, 1384));
  bo(b, 386, u"useprt", 0, 0, check(0, 1382), {387});
  fl(b, 387, u"prtsz", 0, 0.5, r(0, 1), spin(0, 1381, 1383));
  fl(b, 251, u"oceanlevel", A, 50.0, r(0, 100), spin(0, 1078, 1064));
  fl(b, 274, u"meshsubdiv", 0, 5.0, r(0, 100), spin(0, 1079, 1065));
  // Of the three maps it governs, only "displ2" has a button; "displ0" and "displ1" are declared
  // without controls. The kind of displacement, "displ2d", is not in the list and stays enabled.
  bo(b, 70, u"displacement", 0, 0, check(0, 1072), {71, 72, 73, 129, 384, 385});
  in(b, 354, u"displ2d", 0, 1, open, list(0, 1095, {0, 1, 2, 3}));
  tex(b, 71, u"displ0");
  tex(b, 72, u"displ1");
  tex(b, 73, u"displ2", texbutton(0, 1092));
  fl(b, 129, u"displmul", A, 1.0, r(-1000, 1000), spin(0, 1055, 1057));
  fl(b, 384, u"displfade", 0, 20.0, r(0, 100), spin(0, 1058, 1059));
  bo(b, 385, u"fadebyvel", 0, 0, check(0, 1074));
  bo(b, 260, u"usefadeobj", 0, 0, check(0, 1404));
  node(b, 261, u"fadeobj", nodebutton(0, 1403));
  tex(b, 77, u"stex", texbutton(0, 1093));
  tex(b, 74, u"etxt", texbutton(1, 1086));
  tex(b, 75, u"dtxt", texbutton(2, 1086));
  tex(b, 76, u"ttxt", texbutton(3, 1086));
  in(b, 78, u"empszx", 0, 100);
  in(b, 79, u"empszy", 0, 100);
  in(b, 80, u"empszz", 0, 100);
  in(b, 39, u"transpmode", 0, 1);
  st(b, 43, u"rendinput", 0, defs.getDefaultString("rendinput", u"$(same_as_output)"), edit(4, 1067));
  in(b, 87, u"inpoffset", 0, 0, r(-1000000, 1000000), spin(4, 1152, 1153));
  in(b, 88, u"inplength", 0, 0, r(0, 1000000), spin(4, 1135, 1136));
  in(b, 89, u"playat", 0, 0, r(-1000000, 1000000), spin(4, 1133, 1134));
  // The range goes below zero, so code that reads the speed has to cope with negative values and
  // with 0.
  fl(b, 8, u"play_speed", 0, 1.0, r(-10, 10), spin(4, 1139, 1140));
  in(b, 116, u"frmblend", 0, 0, open, list(4, 1127, {0, 1}));
  fl(b, 118, u"t2f", A, 0.0, r(-1000000, 1000000), spin(4, 1141, 1142));
  in(b, 288, u"loopjnt", 0, 0, r(0, 1000), spin(4, 1137, 1138));
  in(b, 117, u"animmode", 0, 0, open, list(4, 1244, {0, 1, 2}));
  bo(b, 373, u"loadnearest", 0, 0, check(4, 1080));
  // The stored values are not in numeric order: the third entry stores 101 and the fourth 10. This
  // list, one check box and one row of spinners are all that the rollout shows for smoothing; the
  // five toggles and five amounts declared below have no controls of their own.
  in(b, 268, u"sm_ch", 0, 1, open, list(4, 1225, {1, 2, 101, 10, 100}));
  bo(b, 270, u"smoothenable_face", 0, 0, check(4, 1081));
  p3(b, 269, u"smoothprm_face", 0, Point3(0.0f, 0.5f, 0.1f), r(0, 100000),
     spin3(4, {1143, 1144, 1148, 1149, 1150, 1151}, 0.1f));
  // The id and name arrays are matched by position, here and for the amounts, so they have to be
  // edited together. The last pair breaks the run of ids: 434 is "enablesmoothvel" and 435 is
  // "smoothvel".
  const ParamID toggles[] = {252, 253, 254, 255, 434};
  const char* toggleNames[] = {"enablesmoothtemp", "enablesmoothsmoke", "enablesmoothuvw", "enablesmoothfuel",
                               "enablesmoothvel"};
  for (int i = 0; i < 5; i++) bo(b, toggles[i], keep(toggleNames[i]), 0, 0);
  const ParamID amounts[] = {256, 257, 258, 259, 435};
  const char* amountNames[] = {"smoothtemp", "smoothsmoke", "smoothuvw", "smoothfuel", "smoothvel"};
  // Unlike "smoothprm_face", which is held to 0 to 100000, the amounts have no range of their own.
  for (int i = 0; i < 5; i++) p3(b, amounts[i], keep(amountNames[i]), 0, Point3(0.0f, 0.5f, 0.1f));
  bo(b, 209, u"usegizmo", 0, 0, check(0, 1087));
  node(b, 210, u"gizmo", nodebutton(0, 1201));
  bo(b, 219, u"invgizmo", 0, 0, check(0, 1088));
  fl(b, 0, u"gamma_mult", 0, 1.0);
  bo(b, 404, u"exportasvolgrid", 0, 0);
  // The default -1 lies outside the range of the atmospheric's parameters of the same names, which
  // start at 1; here no range is set, so it is accepted.
  in(b, 378, u"prob_samples", 0, -1);
  in(b, 379, u"prob_samples_gi", 0, -1);

  // Accessors are set last, because GetParamDef() needs the parameters declared. "sarg" and
  // "surflevel" share one, so reading or writing either goes through the same code.
  b.GetParamDef(55).accessor = levelFaceAccessor();
  b.GetParamDef(56).accessor = levelFaceAccessor();
  // The shown check box and the five stored toggles share one accessor. The channel list, the
  // shown amounts and the five stored amounts share another.
  b.GetParamDef(270).accessor = smoothToggleFaceAccessor();
  for (ParamID id : toggles) b.GetParamDef(id).accessor = smoothToggleFaceAccessor();
  b.GetParamDef(268).accessor = smoothAmountFaceAccessor();
  b.GetParamDef(269).accessor = smoothAmountFaceAccessor();
  for (ParamID id : amounts) b.GetParamDef(id).accessor = smoothAmountFaceAccessor();
  b.GetParamDef(kRendInput).accessor = inputAccessor();
}

// Declares the preview block on the grid's sixth map, after the render block's maps 0 to 4. Ids
// count within one block only: 406 is "usrchmap" there and "prv_dwnsmp" here, so an id means
// nothing without its block.
void buildPreviewBlock(ParamBlockDesc2& b, TorvinDefaultsMax& defs) {
  b.rollout(MapID(5), 1274, 0, 0, 0, nullptr);
  // The first group.
  bo(b, 27, u"prv_temperature", 0, 1, check(5, 1040));
  fl(b, 44, u"prv_t_threshold", 0, defs.getDefaultFloat("prv_t_threshold", 1000.0f), r(-100000, 100000),
     spin(5, 1120, 1121));
  fl(b, 156, u"prv_t_threshold2", 0, defs.getDefaultFloat("prv_t_threshold2", 10000.0f), r(-100000, 100000),
     spin(5, 1132, 1133));
  bo(b, 159, u"prv_plank_t", 0, defs.getDefaultInt("prv_plank_t", 1), check(5, 1055));
  p3(b, 157, u"prv_t_color", 0, Point3(0, 0, 0), open, swatch(5, 1053));
  p3(b, 158, u"prv_t_color2", 0, defs.getDefaultColor("prv_t_color2", Point3(0, 0, 1)), open, swatch(5, 1054));
  bo(b, 47, u"prv_uvw", 0, 1, check(5, 1044));
  fl(b, 34, u"prv_uvw_threshold", 0, 0.01, r(0, 1000000), spin(5, 1124, 1125));
  fl(b, 164, u"prv_uvw_threshold2", 0, 1.0, r(0, 10000000), spin(5, 1136, 1137));
  bo(b, 46, u"prv_velocity", 0, 0, check(5, 1046));
  p3(b, 32, u"prv_v_color", 0, Point3(0, 0, 0), open, swatch(5, 1047));
  p3(b, 167, u"prv_v_color2", 0, Point3(0.5f, 0.0f, 0.5f), open, swatch(5, 1059));
  fl(b, 45, u"prv_v_threshold", 0, 10.0, r(0, 10000), spin(5, 1126, 1127));
  // The upper bound 1e20 fits a float but not an int, so this one could not be declared through
  // in().
  fl(b, 166, u"prv_v_threshold2", 0, 1000.0, r(0, 1e20), spin(5, 1140, 1141));
  bo(b, 189, u"prv_foam", 0, 1);
  p3(b, 191, u"prv_foam_color", 0, Point3(1, 1, 1));
  bo(b, 190, u"prv_splashes", 0, 1);
  p3(b, 192, u"prv_splashes_color", 0, Point3(0, 1, 0));
  bo(b, 206, u"show_prt_face", 0, 0, check(5, 1066));
  bo(b, 213, u"prv_particles", 0, defs.getDefaultInt("prv_particles", 1), check(5, 1060));
  // The four particle tables start empty and have no controls. The controls belong to the single
  // "_face" parameters declared beside them.
  tab<TYPE_BOOL_TAB>(b, kShowPrt, u"show_prt", V);
  p3(b, 207, u"prv_prt_color_face", 0, Point3(0, 0, 0), open, swatch(5, 1067));
  tab<TYPE_POINT3_TAB>(b, kPrtColor, u"prv_prt_color", V);
  fl(b, 208, u"prv_prt_wspeed_face", 0, 0.0, r(0, 100000), spin(5, 1150, 1151));
  tab<TYPE_FLOAT_TAB>(b, kPrtWSpeed, u"prv_prt_wspeed", V);
  tab<TYPE_STRING_TAB>(b, kPrtName, u"prv_prt_name", V);
  bo(b, 419, u"prv_sect", 0, 0, check(5, 1057), {420, 421});
  in(b, 420, u"prv_sect_axis", 0, 0, open, list(5, 1261, {0, 1, 2}));
  // The explicit scale of 1 replaces the helper's -1 for this whole-number spinner, as it does for
  // the two frame limits at the end of the block.
  in(b, 421, u"prv_sect_lvl", 0, 0, r(-100000, 100000), spin(5, 1142, 1143, 1.0f));
  in(b, 406, u"prv_dwnsmp", 0, 0, r(0, 100), spin(5, 1128, 1129));
  fl(b, 122, u"prv_reduct", 0, 100.0);
  bo(b, 124, u"prv_autoreduct", 0, 1, check(5, 1072));
  bo(b, 123, u"prv_avonly", 0, 1, check(5, 1049));
  bo(b, 170, u"prv_and", 0, 0, check(5, 1061));
  bo(b, 443, u"prv_autorange", 0, 1, check(5, 1045));
  bo(b, 26, u"show_only_sel", 0, 1, check(5, 1041));
  bo(b, 119, u"gridcells", 0, 0, check(5, 1048));
  bo(b, 264, u"showgrid", 0, 1, check(5, 1070), {119});
  bo(b, 273, u"showmesh", 0, 0, check(5, 1071));
  in(b, 81, u"iemode", 0, 1);
  tab<TYPE_INODE_TAB>(b, 82, u"ielist", V);
  bo(b, 130, u"exclhidden", 0, 1);
  in(b, 425, u"dontask", 0, 0);
  tab<TYPE_INT_TAB>(b, 427, u"dontshow", V);
  // A newly made block starts with the current format number. The preset exclusions below name it,
  // so that a preset does not carry it over.
  in(b, kVersion, u"version", 0, kFormatVersion);
  // The only control of this block outside map 5: it is bound to map 18.
  in(b, kExportAs, u"exportas", 0, 0, open, list(18, 1420, {0, 1, 2}));
  // The second group.
  bo(b, 28, u"prv_smoke", 0, 1, check(5, 1042));
  p3(b, 30, u"prv_smoke_color", 0, Point3(0.2f, 0.2f, 0.2f), open, swatch(5, 1043));
  p3(b, 161, u"prv_smoke_color2", 0, Point3(0.8f, 0.8f, 0.8f), open, swatch(5, 1056));
  fl(b, 33, u"prv_smoke_threshold", 0, 0.001, r(-10000, 10000), spin(5, 1122, 1123));
  fl(b, 160, u"prv_smoke_threshold2", 0, 1.0, r(-10000, 10000), spin(5, 1134, 1135));
  bo(b, 141, u"prv_fuel", 0, 1, check(5, 1050));
  p3(b, 143, u"prv_fuel_color", 0, Point3(0, 0, 0), open, swatch(5, 1051));
  p3(b, 163, u"prv_fuel_color2", 0, Point3(1, 0, 0), open, swatch(5, 1058));
  fl(b, 142, u"prv_fuel_threshold", 0, 0.01, r(-10000, 10000), spin(5, 1130, 1131));
  fl(b, 162, u"prv_fuel_threshold2", 0, 1.0, r(-10000, 10000), spin(5, 1138, 1139));
  // The ambient colour, 216, is governed by this check box and by "gpu_lighting" as well, so a
  // change to one list has to consider the other.
  bo(b, 432, u"gpu_viewport", 0, 0, check(5, 1073), {216, 214});
  p3(b, 147, u"prv_gpu_color", 0, Point3(0, 0, 0), open, swatch(5, 1052));
  bo(b, 214, u"gpu_lighting", 0, 1, check(5, 1068), {216});
  // Declared without node(), so no mesh validator is attached to it.
  b.param<TYPE_INODE>(215, u"gpu_lightnode", 0, 0);
  tab<TYPE_INODE_TAB>(b, kGpuLightNodes, u"gpu_lightnodes", V);
  bo(b, 438, u"gpu_light_incl", 0, 1);
  p3(b, 216, u"gpu_ambient", 0, Point3(0, 0, 0), open, swatch(5, 1069));
  in(b, 217, u"gpudown", 0, 1);
  bo(b, 224, u"gpu_save", 0, 1, check(5, 1080));
  bo(b, 263, u"gpu_alpha", 0, 1, check(5, 1224));
  fl(b, 262, u"gpu_gamma", 0, 2.2, r(0.01, 10), spin(5, 1144, 1145));
  in(b, 402, u"gpu_save_from", 0, 0, r(-10000, 10000), spin(5, 1146, 1148, 1.0f));
  in(b, 403, u"gpu_save_to", 0, 0, r(-10000, 10000), spin(5, 1147, 1149, 1.0f));
}

// Each block's declaration asks a set of its own, filled with the host's
// overrides and gone once the block is declared.
ParamBlockDesc2 theRenderBlock(kRenderBlockId, u"Rend PB", 0, &theGridDesc, kBlockFlags, kRenderBlockRef,
                               [](ParamBlockDesc2& b) {
                                 TorvinDefaultsMax defaults;
                                 // The host's overrides have to be in the set before the block is
                                 // built, because the defaults are read while the parameters are
                                 // declared. The set is local, so nothing may keep a reference to
                                 // it.
                                 fillHostDefaults(defaults);
                                 buildRenderBlock(b, defaults);
                               });
ParamBlockDesc2 thePreviewBlock(kPreviewBlockId, u"preview PB", 0, &theGridDesc, kBlockFlags, kPreviewBlockRef,
                                [](ParamBlockDesc2& b) {
                                  TorvinDefaultsMax defaults;
                                  fillHostDefaults(defaults);
                                  buildPreviewBlock(b, defaults);
                                });

// The entries are internal parameter names from both blocks and have to match the declarations
// letter for letter. Renaming a parameter without changing its entry here would silently let it
// into presets.
const std::vector<std::string> kPresetExclusions = {
    "rendinput", "animmode",    "t2f",      "inpoffset",      "playat",  "inplength", "play_speed", "loopjnt",
    "frmblend",  "loadnearest", "usrchmap", "gpu_lightnodes", "dontask", "dontshow",  "version"};

}  // namespace

// These give addresses of objects with static storage, which callers must not delete. Taking an
// address is possible at any time, but the object can be used only once this unit's statics have
// been built.
ParamBlockDesc2* renderBlockDesc() { return &theRenderBlock; }
ParamBlockDesc2* previewBlockDesc() { return &thePreviewBlock; }
ClassDesc2* gridClassDesc() { return &theGridDesc; }
ClassDesc2* atmosClassDesc() { return &theAtmosDesc; }
ParamBlockDesc2* atmosBlockDesc() { return &theAtmosBlock; }
ClassDesc2* lightClassDesc() { return &theLightDesc; }

// A null name counts as not excluded. "rendinput" stands at position 0 of the list, so the test
// has to be for 0 or more, not for a nonzero result.
bool isPresetExcluded(const MCHAR* internalName) {
  if (!internalName) return false;
  return nameIndex(kPresetExclusions, MSTR(internalName).ToUTF8().c_str()) >= 0;
}

}  // namespace KaloVolumeGridPlugin
