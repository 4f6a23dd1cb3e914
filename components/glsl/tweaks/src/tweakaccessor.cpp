/*
 * Lets scripts read, write and count tweaks and load, reload or export the shader, through the
 * host's function publishing. A call arrives in _dispatch_fn, which unpacks the arguments;
 * resolveTweak then turns numbers or names into zero-based indexes, checkTweak refuses those that
 * do not exist, and the value is read from the group's parameter block. Names already found are
 * kept in nameCache, which the store can also reach through a pointer. Errors leave as exceptions,
 * not as a status.
 */
#include "glsltweaks/tweakaccessor.h"

#include <cstdio>

#include "max/core/classdesc.h"
#include "max/params/iparamb2.h"

namespace KaloTweaks {

namespace {

[[noreturn]] void fail(const MCHAR* text) { throw TweakAccessorInterface::Error(text); }

// Each argument is fetched through here, so a call with too few of them throws before the function
// it names is run.
const FPValue& arg(FPParams* p, int i) {
  if (!p || i < 0 || i >= p->Count())
    throw MaxSDK::Util::OutOfRangeException(u"Argument index out of bounds, passed into a MaxSDK::Array::operator[]");
  return p->params[static_cast<std::size_t>(i)];
}

bool isIntOrString(const FPValue* v) { return v && (v->type == TYPE_INT || v->type == TYPE_STRING); }

FPValue boolTab(int type, const std::vector<int>& v) {
  FPValue x;
  x.type = type;
  for (int e : v) x.tab.push_back(type == TYPE_BOOL_TAB_BV ? FPValue::Bool(e != 0) : FPValue::Int(e));
  // Elements of a boolean table are relabelled TYPE_BOOL and get the stored integer back, since
  // Bool keeps only whether it was nonzero.
  if (type == TYPE_BOOL_TAB_BV)
    for (std::size_t k = 0; k < v.size(); k++) x.tab[k].type = TYPE_BOOL, x.tab[k].i = v[k];
  return x;
}

}  // namespace

// Scripts count groups from 1, so this default means index 0 once resolveTweak has subtracted one.
// It is static because callers receive a reference.
const FPValue& TweakAccessorInterface::defaultGroup() {
  static const FPValue one = FPValue::Int(1);
  return one;
}

FPStatus TweakAccessorInterface::_dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams* p) {
  switch (fid) {
    case tweakfn::getTweak: {
      // getTweak returns a heap copy that the caller owns, hence the delete once it has been
      // copied into result.
      FPValue* v = getTweak(&arg(p, 0), &arg(p, 1));
      // The host's function publishing hands the value on as the result.
      result = *v;
      delete v;
      return FPS_OK;
    }
    case tweakfn::setTweak: setTweak(&arg(p, 0), &arg(p, 1), &arg(p, 2)); return FPS_OK;
    case tweakfn::tweakCount: result = FPValue::Int(tweakCount(&arg(p, 0))); return FPS_OK;
    case tweakfn::groupCount: result = FPValue::Int(groupCount()); return FPS_OK;
    case tweakfn::isShaderLoaded: result = FPValue::Bool(isShaderLoaded()); return FPS_OK;
    case tweakfn::load: {
      const FPValue& a = arg(p, 0);
      // A TYPE_VOID argument becomes a null path, which load refuses with its own message.
      load(a.type == TYPE_VOID ? nullptr : a.s.data());
      return FPS_OK;
    }
    case tweakfn::reload: reload(); return FPS_OK;
    case tweakfn::reset: reset(); return FPS_OK;
    case tweakfn::clear: clear(); return FPS_OK;
    case tweakfn::exportShader: {
      const FPValue& a = arg(p, 0);
      const FPValue& c = arg(p, 1);
      // The two boolean kinds live in different fields: TYPE_bool in b, the others in i.
      const bool compress = c.type == TYPE_bool ? c.b : c.i != 0;
      result = FPValue::Bool(exportShader(a.type == TYPE_VOID ? nullptr : a.s.data(), compress));
      return FPS_OK;
    }
    case tweakfn::getUseQuickShader: result = FPValue::Bool(getUseQuickShader()); return FPS_OK;
    case tweakfn::setUseQuickShader: {
      const FPValue& a = arg(p, 0);
      setUseQuickShader(a.type == TYPE_bool ? a.b : a.i != 0);
      return FPS_OK;
    }
    // An unknown id is the one failure reported by status instead of by an exception.
    default: return FPS_NO_SUCH_FUNCTION;
  }
}

// The store gets a pointer into this accessor, so the destructor has to take it back.
AbstractTweakAccessor::AbstractTweakAccessor(MtlTweaks& s) : store(s) { store.nameCache = &nameCache; }

AbstractTweakAccessor::~AbstractTweakAccessor() {
  // Another accessor on the same store may have put its own cache here since; that pointer must
  // stay.
  if (store.nameCache == &nameCache) store.nameCache = nullptr;
}

// Returns the zero-based group index, or -1 for a null, empty or unknown name.
int AbstractTweakAccessor::findGroup(const char* groupName) {
  const std::string key = groupName ? groupName : "";
  if (const TweakMap::Entry* e = nameCache.find(key)) return e->second;
  if (key.empty()) return -1;
  const int g = findGroupByName(store.tweakSets, groupName);
  // Only hits are cached, so an unknown name is searched for afresh each time. The -1 fills the
  // tweak half of the entry, which has no meaning for a group.
  if (g >= 0) nameCache.insert(key, {-1, g});
  return g;
}

TweakMap::Entry AbstractTweakAccessor::findTweakInGroup(const char* tweakName, int group) {
  if (group < 0 || group >= static_cast<int>(store.tweakSets.size())) return {-1, group};
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%d:", group);
  // The key carries the zero-based group, so "size" in group 2 is stored as "2:size" and does not
  // answer for "size" in group 3.
  const std::string key = prefix + std::string(tweakName ? tweakName : "");
  if (const TweakMap::Entry* e = nameCache.find(key)) return *e;
  const TweakMap::Entry found{store.tweakSets[static_cast<std::size_t>(group)].findTweak(tweakName), group};
  if (found.first >= 0) nameCache.insert(key, found);
  return found;
}

// Returns tweak and group indexes. An unknown tweak in a known group gives {-1, g}, so checkTweak
// can blame the tweak; an empty name on either side gives {-1, -1}, which it reports as a missing
// group.
TweakMap::Entry AbstractTweakAccessor::findTweakInNamedGroup(const char* tweakName, const char* groupName) {
  if (!tweakName || !*tweakName || !groupName || !*groupName) return {-1, -1};
  const std::string key = std::string(groupName) + ":" + tweakName;
  if (const TweakMap::Entry* e = nameCache.find(key)) return *e;
  const int g = findGroupByName(store.tweakSets, groupName);
  const int t = g >= 0 ? store.tweakSets[static_cast<std::size_t>(g)].findTweak(tweakName) : -1;
  if (g >= 0 && t >= 0) nameCache.insert(key, {t, g});
  return {t, g};
}

// Turns the script's pair into {tweak, group}, both zero-based. Numbers just lose one: tweak 3 in
// group 1 becomes {2, 0}. Numbers are not range-checked here and failed name lookups come back as
// -1, so the result must pass checkTweak before it is used as an index.
TweakMap::Entry AbstractTweakAccessor::resolveTweak(const FPValue* tweak, const FPValue* inGroup) {
  if (!isIntOrString(tweak)) fail(u"'tweak': Integer or String expected");
  if (!isIntOrString(inGroup)) fail(u"'inGroup': Integer or String expected");
  const bool tweakIsInt = tweak->type == TYPE_INT, groupIsInt = inGroup->type == TYPE_INT;
  if (groupIsInt && tweakIsInt) return {tweak->i - 1, inGroup->i - 1};
  // The temporary string lives until the end of the whole expression, long enough for the lookup
  // to use its c_str.
  if (groupIsInt) return findTweakInGroup(WideToNarrow(*tweak).c_str(), inGroup->i - 1);
  if (tweakIsInt) return {tweak->i - 1, findGroup(WideToNarrow(*inGroup).c_str())};
  return findTweakInNamedGroup(WideToNarrow(*tweak).c_str(), WideToNarrow(*inGroup).c_str());
}

// Returns only when both indexes are in range and the group has a block; otherwise throws. The
// group goes first because the tweak's range depends on it.
void AbstractTweakAccessor::checkTweak(int tweak, int group) {
  if (group < 0 || group >= static_cast<int>(store.tweakSets.size())) fail(u"'inGroup': tweak group not found");
  const TweakSet& g = store.tweakSets[static_cast<std::size_t>(group)];
  if (tweak < 0 || tweak >= static_cast<int>(g.tweaks.size())) fail(u"'tweak': tweak not found");
  IParamBlock2* block = store.getTweakBlock(group);
  if (!block) fail(u"'inGroup': refers to non-existent group");
  // Tweaks past the block's slots have no parameters: not there for scripts.
  const int id = g.tweaks[static_cast<std::size_t>(tweak)].paramId(tweak);
  if (id >= 0 && block->IDtoIndex(static_cast<ParamID>(id)) < 0) fail(u"'tweak': tweak not found");
}

FPValue* AbstractTweakAccessor::getTweak(const FPValue* tweak, const FPValue* inGroup) {
  const TweakMap::Entry e = resolveTweak(tweak, inGroup);
  checkTweak(e.first, e.second);
  FPValue value;
  getTweakValue(value, e.first, e.second);
  return new FPValue(value);
}

void AbstractTweakAccessor::setTweak(const FPValue* tweak, const FPValue* value, const FPValue* inGroup) {
  const TweakMap::Entry e = resolveTweak(tweak, inGroup);
  setTweakValue(e.first, e.second, value);
}

// Unlike getTweak, an unknown group is not an error here: the count is 0. Only an argument of the
// wrong kind throws.
int AbstractTweakAccessor::tweakCount(const FPValue* inGroup) {
  if (!isIntOrString(inGroup)) fail(u"inGroup: Integer or String expected");
  const int g = inGroup->type == TYPE_INT ? inGroup->i - 1 : findGroup(WideToNarrow(*inGroup).c_str());
  if (g < 0 || g >= static_cast<int>(store.tweakSets.size())) return 0;
  return static_cast<int>(store.tweakSets[static_cast<std::size_t>(g)].tweaks.size());
}

// Checks the indexes itself, because enumTweaks calls it without going through resolveTweak.
void AbstractTweakAccessor::getTweakValue(FPValue& out, int tweak, int group) {
  checkTweak(tweak, group);
  out = FPValue();
  const TweakInfo& r = store.tweakSets[static_cast<std::size_t>(group)].tweaks[static_cast<std::size_t>(tweak)];
  IParamBlock2* b = store.getTweakBlock(group);
  // Each tweak has a run of ten parameter ids, and its type picks the offset within the run. Tweak
  // 2 starts at 520, so a kFloat3 there is read from id 523 at table positions 0, 1 and 2.
  const int base = 500 + 10 * tweak, n = r.componentCount();
  std::vector<int> ints;
  switch (r.type) {
    case kBool:
      out.type = TYPE_BOOL;
      // The stored integer goes out as it is, while b only tells whether it is nonzero.
      out.i = b->GetInt(base, 0);
      out.b = out.i != 0;
      break;
    case kInt: out = FPValue::Int(b->GetInt(base + 2, 0)); break;
    case kFloat: out = FPValue::Float(b->GetFloat(base + 3, 0)); break;
    case kBool2:
    case kBool3:
    case kBool4:
      for (int c = 0; c < n; c++) ints.push_back(b->GetInt(base + 1, 0, c));
      out = boolTab(TYPE_BOOL_TAB_BV, ints);
      break;
    case kInt2:
    case kInt3:
    case kInt4:
      for (int c = 0; c < n; c++) ints.push_back(b->GetInt(base + 2, 0, c));
      out = boolTab(TYPE_INT_TAB_BV, ints);
      break;
    case kFloat2:
    case kFloat3:
    case kFloat4: {
      out.type = r.type == kFloat2 ? TYPE_POINT2_BV : r.type == kFloat3 ? TYPE_POINT3_BV : TYPE_POINT4_BV;
      float v[4] = {0, 0, 0, 0};
      for (int c = 0; c < n; c++) v[c] = b->GetFloat(base + 3, 0, c);
      // Components the type lacks stay 0 from the initializer, so a kFloat2 leaves z and w at 0.
      out.p = Point4(v[0], v[1], v[2], v[3]);
      break;
    }
    case kColor: {
      const Color c = b->GetColor(base + 4, 0);
      out.type = TYPE_RGBA_BV;
      out.p = Point4(c.r, c.g, c.b, 0.0f);
      break;
    }
    case kColorAlpha: {
      const AColor c = b->GetAColor(base + 7, 0);
      out.type = TYPE_FRGBA_BV;
      out.p = Point4(c.r, c.g, c.b, c.a);
      break;
    }
    case kTexture: out = FPValue::Pointer(TYPE_TEXMAP, b->GetTexmap(base + 6, 0)); break;
    default: fail(u"getTweak: unknown tweak type");
  }
}

// Visits group by group, in index order. A visitor that returns 0 ends the whole walk, not just
// the current group. The value passed is a local of the loop, so its pointer is good only during
// the visit.
void AbstractTweakAccessor::enumTweaks(TweakVisitor& visitor) {
  for (std::size_t g = 0; g < store.tweakSets.size(); g++) {
    for (std::size_t t = 0; t < store.tweakSets[g].tweaks.size(); t++) {
      FPValue v;
      getTweakValue(v, static_cast<int>(t), static_cast<int>(g));
      const std::string& name = store.tweakSets[g].tweaks[t].name;
      // An unnamed tweak is passed with a null name, not an empty string.
      const TweakVisit visit{&v, static_cast<int>(t), static_cast<int>(g), name.empty() ? nullptr : name.c_str()};
      if (visitor.visit(visit) == 0) return;
    }
  }
}

void AbstractTweakAccessor::load(const MCHAR* path) {
  if (!path) fail(u"filePath: file not specified");
  // In quick shader mode the path goes straight to the store and the file parameter keeps its
  // value.
  if (store.getUseQuickShader()) {
    store.loadQuickShaderFile(path);
    return;
  }
  // Must be created before SetValue and lives until the function returns, so the parameter change
  // happens inside the request.
  const LoadRequestScope request(store);
  if (store.pblock) store.pblock->SetValue(store.shaderFileParam, 0, path, 0);
}

// Differs from reset only in the argument, 1 here and 0 there; both follow the quick shader
// switch.
void AbstractTweakAccessor::reload() {
  if (store.getUseQuickShader())
    store.recompileQuickShader(1);
  else
    store.reloadShaderFile(1);
}

void AbstractTweakAccessor::reset() {
  if (store.getUseQuickShader())
    store.recompileQuickShader(0);
  else
    store.reloadShaderFile(0);
}

bool AbstractTweakAccessor::exportShader(const MCHAR* path, bool compress) {
  if (!path) fail(u"filePath: file not specified");
  return store.exportShader(path, compress);
}

// Describes the functions to the host. The order of each params list must match the argument
// positions that _dispatch_fn reads: for setTweak, tweak is 0, value is 1 and inGroup is 2.
void initTweakAccessorDesc(FPInterfaceDesc& d, ClassDesc* cd) {
  d.Init(kTweakAccessorId, u"TweakAccessor", 0, cd, FP_MIXIN);
  // Emptied first, so that describing the interface again does not list everything twice.
  d.functions.clear();
  d.props.clear();
  // TYPE_FPVALUE accepts a value of any kind, which leaves the type checks to resolveTweak and
  // setTweakValue.
  auto any = [](const MCHAR* name) {
    FPParamDef p;
    p.internal_name = name;
    p.type = TYPE_FPVALUE;
    return p;
  };
  auto inGroup = [&] {
    FPParamDef p = any(u"inGroup");
    // A keyword argument, so scripts may leave it out and get the first group.
    p.keyArg = true;
    p.keyArgDefault = TweakAccessorInterface::defaultGroup();
    return p;
  };
  FPParamDef path;
  path.internal_name = u"filePath";
  path.type = TYPE_TSTR;
  FPParamDef compress;
  compress.internal_name = u"compress";
  compress.type = TYPE_bool;
  compress.keyArg = true;
  compress.keyArgDefault = FPValue::Bool(true);
  d.AppendFunction(tweakfn::getTweak, u"getTweak", TYPE_FPVALUE).params = {any(u"tweak"), inGroup()};
  d.AppendFunction(tweakfn::setTweak, u"setTweak", TYPE_VOID).params = {any(u"tweak"), any(u"value"), inGroup()};
  d.AppendFunction(tweakfn::tweakCount, u"tweakCount", TYPE_INT).params = {inGroup()};
  d.AppendFunction(tweakfn::load, u"load", TYPE_VOID).params = {path};
  d.AppendFunction(tweakfn::reload, u"reload", TYPE_VOID);
  d.AppendFunction(tweakfn::reset, u"reset", TYPE_VOID);
  d.AppendFunction(tweakfn::clear, u"clear", TYPE_VOID);
  d.AppendFunction(tweakfn::exportShader, u"export", TYPE_bool).params = {path, compress};
  // FP_NO_FUNCTION in the setter's place makes a property read-only.
  d.AppendProperty(u"groupCount", tweakfn::groupCount, FP_NO_FUNCTION, TYPE_INT);
  d.AppendProperty(u"isShaderLoaded", tweakfn::isShaderLoaded, FP_NO_FUNCTION, TYPE_bool);
  d.AppendProperty(u"useQuickShader", tweakfn::getUseQuickShader, tweakfn::setUseQuickShader, TYPE_bool);
}

// Gives UTF-8 for either string kind and an empty string for anything else, without an error.
std::string WideToNarrow(const FPValue& v) {
  if (v.type == TYPE_STRING || v.type == TYPE_TSTR) return v.s.ToUTF8();
  return std::string();
}

}  // namespace KaloTweaks
