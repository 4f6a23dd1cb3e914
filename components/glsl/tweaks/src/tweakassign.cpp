// A script value written into one tweak: the kinds each tweak type takes,
// the conversion of every component, the selected option kept in step, and
// options named by their label.
#include <climits>
#include <cmath>

#include "glsltweaks/tweakaccessor.h"
#include "max/params/iparamb2.h"
#include "max/params/iparamm2.h"
#include "max/shading/imtl.h"

namespace KaloTweaks {

namespace {

[[noreturn]] void fail(const MCHAR* text) { throw TweakAccessorInterface::Error(text); }

// The table kinds accepted for vector tweaks; elementKind must name the element type of each one.
bool isTable(int t) {
  return t == TYPE_BOOL_TAB || t == TYPE_bool_TAB || t == TYPE_INT_TAB || t == TYPE_FLOAT_TAB || t == TYPE_DOUBLE_TAB;
}
bool isNumber(int t) {
  return t == TYPE_BOOL || t == TYPE_bool || t == TYPE_INT || t == TYPE_FLOAT || t == TYPE_DOUBLE;
}
bool isText(int t) { return t == TYPE_TSTR || t == TYPE_STRING; }
bool isColourKind(int t) {
  return t == TYPE_POINT3_BV || t == TYPE_RGBA_BV || t == TYPE_COLOR_BV || t == TYPE_POINT4_BV || t == TYPE_FRGBA_BV;
}

// The family a tweak's components are converted to before they are written; it picks between
// toBool, toInt and toFloat.
enum Storage { AsBool, AsInt, AsFloat };

Storage storageOf(int type) {
  switch (type) {
    case kBool:
    case kBool2:
    case kBool3:
    case kBool4: return AsBool;
    case kInt:
    case kInt2:
    case kInt3:
    case kInt4: return AsInt;
    // Colours and textures also land here, but setTweakValue handles them without looking at the
    // storage.
    default: return AsFloat;
  }
}

// One component of a script value, as the kind it came in.
struct Component {
  // Says which of the fields below holds the value; the converters read no other.
  int kind;  // TYPE_BOOL, TYPE_bool, TYPE_INT, TYPE_FLOAT, TYPE_DOUBLE
  int i = 0;
  bool b = false;
  float f = 0;
  double d = 0;
};

// Copies every field and lets the caller name the kind, so a table element can be read by its
// table's type whatever its own label says.
Component scalarOf(const FPValue& v, int kind) {
  Component c{kind};
  c.i = v.i, c.b = v.b, c.f = v.f, c.d = v.d;
  return c;
}

Component floatComponent(float f) {
  Component c{TYPE_FLOAT};
  c.f = f;
  return c;
}

// Truncated toward zero; NaN gives 0 and values beyond the integers the
// nearest one, where a plain conversion would be undefined.
int truncated(double x) {
  // NaN fails both comparisons below, so it has to be caught first.
  if (std::isnan(x)) return 0;
  // The parameter is a double, which holds both integer limits exactly; floats are widened on the
  // way in. So 2.9 gives 2, -2.9 gives -2 and 3e9 gives INT_MAX.
  if (x >= 2147483647.0) return INT_MAX;
  if (x <= -2147483648.0) return INT_MIN;
  return static_cast<int>(x);
}

// TYPE_BOOL passes its integer through unchanged, so a kBool tweak that getTweak read as 5 is
// written back as 5. The other kinds become 0 or 1; a NaN is not equal to zero and gives 1.
int toBool(const Component& c) {
  switch (c.kind) {
    case TYPE_BOOL: return c.i;
    case TYPE_bool: return c.b ? 1 : 0;
    case TYPE_INT: return c.i != 0 ? 1 : 0;
    case TYPE_FLOAT: return c.f == 0.0f ? 0 : 1;
    default: return c.d == 0.0 ? 0 : 1;
  }
}

int toInt(const Component& c) {
  switch (c.kind) {
    // Here a TYPE_BOOL is reduced to 0 or 1, unlike in toBool: 5 becomes 1.
    case TYPE_BOOL: return c.i != 0 ? 1 : 0;
    case TYPE_bool: return c.b ? 1 : 0;
    case TYPE_INT: return c.i;
    case TYPE_FLOAT: return truncated(c.f);
    default: return truncated(c.d);
  }
}

float toFloat(const Component& c) {
  switch (c.kind) {
    case TYPE_BOOL: return c.i != 0 ? 1.0f : 0.0f;
    case TYPE_bool: return c.b ? 1.0f : 0.0f;
    case TYPE_INT: return static_cast<float>(c.i);
    case TYPE_FLOAT: return c.f;
    default: return static_cast<float>(c.d);
  }
}

int elementKind(int tableType) {
  switch (tableType) {
    case TYPE_BOOL_TAB: return TYPE_BOOL;
    case TYPE_bool_TAB: return TYPE_bool;
    case TYPE_INT_TAB: return TYPE_INT;
    case TYPE_FLOAT_TAB: return TYPE_FLOAT;
    default: return TYPE_DOUBLE;
  }
}

// The acceptance table: true when the tweak takes the value's kind.
bool accepts(int type, bool options, int kind) {
  switch (type) {
    case kBool:
    case kInt:
    // Text is accepted only when the tweak has options, because it is looked up as an option's
    // label.
    case kFloat: return isNumber(kind) || (options && isText(kind));
    case kBool2:
    case kInt2:
    case kFloat2: return isTable(kind) || kind == TYPE_POINT2_BV;
    case kBool3:
    case kInt3: return isTable(kind) || kind == TYPE_POINT3_BV;
    case kFloat3:
      return isTable(kind) || kind == TYPE_POINT3_BV || kind == TYPE_RGBA_BV || kind == TYPE_COLOR_BV ||
             (options && isText(kind));
    case kBool4:
    case kInt4: return isTable(kind) || kind == TYPE_POINT4_BV;
    case kFloat4: return isTable(kind) || kind == TYPE_POINT4_BV || kind == TYPE_FRGBA_BV;
    case kColor:
    // Tables are not taken for colours, although kFloat3 and kFloat4 accept them.
    case kColorAlpha: return isColourKind(kind) || (options && isText(kind));
    case kTexture: return kind == TYPE_TEXMAP || kind == TYPE_VALUE;
    default: return false;
  }
}

// The message for a value that accepts turned down. Its cases have to follow that function's, or
// scripts are told of kinds that are refused.
const MCHAR* refusal(int type, bool options) {
  switch (type) {
    case kBool:
    case kInt:
    case kFloat:
      return options ? u"Boolean, Integer, Float, Double or String expected"
                     : u"Boolean, Integer, Float or Double expected";
    case kBool2:
    case kInt2:
    case kFloat2: return u"Point2 or Array<2> of Boolean, Integer, Float or Double expected";
    case kBool3:
    case kInt3: return u"Point3 or Array<3> of Boolean, Integer, Float or Double expected";
    case kFloat3:
      return options ? u"Point3, Color or Array<3> of Boolean, Integer, Float, Double or String expected"
                     : u"Point3, Color or Array<3> of Boolean, Integer, Float or Double expected";
    case kBool4:
    case kInt4: return u"Point4 or Array<4> of Boolean, Integer, Float or Double expected";
    case kFloat4: return u"Point4, Color or Array<4> of Boolean, Integer, Float or Double expected";
    case kColor:
    case kColorAlpha:
      return options ? u"Point3, Point4, Color or String expected" : u"Point3, Point4 or Color expected";
    default: return u"Map, undefined or null expected";
  }
}

// How many float components a point or colour kind carries.
int pointComponents(int kind) {
  switch (kind) {
    case TYPE_POINT2_BV: return 2;
    case TYPE_POINT3_BV:
    case TYPE_RGBA_BV:
    case TYPE_COLOR_BV: return 3;
    default: return 4;
  }
}

Texmap* mapOf(const FPValue& v) {
  // This kind already holds a Texmap, so no run-time check is made.
  if (v.type == TYPE_TEXMAP) return static_cast<Texmap*>(v.ptr);
  // A script value: undefined (none) is no map; anything else must be one.
  if (!v.ptr) return nullptr;
  auto* target = static_cast<ReferenceTarget*>(v.ptr);
  // The cast goes by the object's real class, so a reference target that is not a map reaches the
  // throw.
  if (auto* map = dynamic_cast<Texmap*>(target)) return map;
  throw MAXException(u"Unable to convert value to Map", 0);
}

}  // namespace

// Writes a script value into tweak j of group g, both zero-based. Type, kind and table length are
// checked before the first write, so a refusal on those grounds leaves the block untouched. The
// branches compare r.type by order and rely on the scalars coming first, then the vectors up to
// kFloat4, then colours and textures. Every branch sets option to the matching choice, and the end
// of the function stores it.
void AbstractTweakAccessor::setTweakValue(int j, int g, const FPValue* v) {
  checkTweak(j, g);
  TweakInfo& r = store.tweakSets[static_cast<std::size_t>(g)].tweaks[static_cast<std::size_t>(j)];
  // Must precede the kind check, whose message for an unknown type would speak of maps.
  if (r.type < 0 || r.type > kTexture) fail(u"setTweak: unknown tweak type");
  const bool options = r.hasOptions();
  if (!v || !accepts(r.type, options, v->type)) fail(refusal(r.type, options));
  IParamBlock2* block = store.getTweakBlock(g);
  const int id = r.paramId(j);
  const Storage storage = storageOf(r.type);
  // Stays negative when no option matches the value, which means that none is selected.
  int option = -1;

  if (isText(v->type)) {
    option = r.findOptionString(WideToNarrow(*v).c_str());
    r.currentOption = option;
    if (option < 0) fail(u"value: enumerated value not found");
    // The label only selects; what gets written is the option's own value.
    setParamFromFPValue(block, static_cast<ParamID>(id), r.options[static_cast<std::size_t>(option)].value);
  } else if (r.type <= kFloat) {
    // Options are matched on the converted value, not on the script's: 2.9 given to a kInt tweak
    // writes 2 and selects the option whose value is 2.
    const Component c = scalarOf(*v, v->type);
    if (storage == AsFloat) {
      const float f = toFloat(c);
      block->SetValue(id, 0, f, 0);
      if (options) option = r.findOptionFloat(f);
    } else {
      const int i = storage == AsBool ? toBool(c) : toInt(c);
      block->SetValue(id, 0, i, 0);
      if (options) option = r.findOptionInt(i);
    }
  } else if (r.type <= kFloat4) {
    const int n = r.componentCount();
    std::vector<Component> parts;
    if (isTable(v->type)) {
      if (v->tabMissing) fail(u"value: null tab");
      // Tables must fit exactly; three elements for a kFloat4 are refused, not padded.
      if (static_cast<int>(v->tab.size()) != n) fail(u"value: unmatched number of elements");
      for (const FPValue& e : v->tab) parts.push_back(scalarOf(e, elementKind(v->type)));
    } else {
      const float p[4] = {v->p.x, v->p.y, v->p.z, v->p.w};
      // Points and colours arrive as floats and then follow the same conversion as tables: (0.5,
      // 0, 2) becomes 1, 0, 1 in a kBool3 and 0, 0, 2 in a kInt3.
      for (int c = 0; c < n && c < pointComponents(v->type); c++) parts.push_back(floatComponent(p[c]));
    }
    std::vector<int> ints;
    std::vector<float> floats;
    // Each component goes to its own table position under one id, and is collected as written for
    // the option search that follows.
    for (std::size_t c = 0; c < parts.size(); c++) {
      if (storage == AsFloat) {
        floats.push_back(toFloat(parts[c]));
        block->SetValue(id, 0, floats.back(), static_cast<int>(c));
      } else {
        ints.push_back(storage == AsBool ? toBool(parts[c]) : toInt(parts[c]));
        block->SetValue(id, 0, ints.back(), static_cast<int>(c));
      }
    }
    if (options) option = storage == AsFloat ? r.findOptionFloatTab(&floats) : r.findOptionIntTab(&ints);
  } else if (r.type == kColor || r.type == kColorAlpha) {
    // Alpha starts at 1, so a kColorAlpha given a Point3 or a plain colour becomes opaque; only
    // the four-component kinds replace it.
    float c[4] = {v->p.x, v->p.y, v->p.z, 1.0f};
    if (r.type == kColorAlpha && pointComponents(v->type) == 4) c[3] = v->p.w;
    if (r.type == kColor)
      block->SetValue(id, 0, Color(c[0], c[1], c[2]), 0);
    else
      block->SetValue(id, 0, AColor(c[0], c[1], c[2], c[3]), 0);
    // The block may have no parameter map, in which case there is nothing to invalidate.
    if (IParamMap2* m = block->GetMap(0)) m->Invalidate();
    if (options) option = r.type == kColor ? r.findOptionPoint3(c) : r.findOptionPoint4(c);
  } else {
    // mapOf throws for an object that is not a map, and does so before the parameter is changed.
    // Undefined gives null, which is written as no map.
    Texmap* map = mapOf(*v);
    block->SetValue(id, 0, map, 0);
    if (options) option = r.findOptionPtr(map);
  }

  if (options) r.currentOption = option;
  if (notifyUI && options) {
    // The id is derived from the tweak's index, so tweak 2 reports 1100. The option may be
    // negative here.
    store.optionSelected(block, 1000 + 50 * j, option);
    // Assigned again so that the field ends up at this option whatever optionSelected does to it.
    r.currentOption = option;
  }
}

// Writes an option's value by the value's own type. Returns false for a null block and for types
// not listed, among them doubles and maps.
bool setParamFromFPValue(IParamBlock2* block, ParamID id, const FPValue& v) {
  if (!block) return false;
  switch (v.type) {
    case TYPE_FLOAT: return block->SetValue(id, 0, v.f, 0) != FALSE;
    case TYPE_INT:
    // The integer is written as it stands, also for TYPE_BOOL, which matches how toBool treats
    // that kind.
    case TYPE_BOOL: return block->SetValue(id, 0, v.i, 0) != FALSE;
    case TYPE_bool: return block->SetValue(id, 0, v.b ? 1 : 0, 0) != FALSE;
    case TYPE_FLOAT_TAB:
      for (std::size_t k = 0; k < v.tab.size(); k++) block->SetValue(id, 0, v.tab[k].f, static_cast<int>(k));
      return true;
    case TYPE_RGBA:
    case TYPE_RGBA_BV:
    case TYPE_COLOR_BV:
    case TYPE_POINT3_BV:
    case TYPE_POINT4_BV:
    case TYPE_FRGBA_BV: {
      // A colour option written into whichever colour the tweak keeps.
      const bool four = v.type == TYPE_POINT4_BV || v.type == TYPE_FRGBA_BV;
      // The parameter's type decides, not the value's: a three-component option gets alpha 1 in a
      // TYPE_FRGBA parameter, and a four-component one loses its alpha in any other.
      if (block->GetParameterType(id) == TYPE_FRGBA)
        return block->SetValue(id, 0, AColor(v.p.x, v.p.y, v.p.z, four ? v.p.w : 1.0f), 0) != FALSE;
      return block->SetValue(id, 0, Color(v.p.x, v.p.y, v.p.z), 0) != FALSE;
    }
    default: return false;
  }
}

}  // namespace KaloTweaks
