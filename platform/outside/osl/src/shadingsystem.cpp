// The shading system: masters loaded from object text, groups of layers
// with their instance values and connections, per-thread contexts and
// execution.
#include <Imath/ImathVec.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/stat.h>

#include "OSL/oslcomp.h"
#include "OSL/oslexec.h"
#include "interpreter.h"
#include "matrixinvert.h"

namespace OSL_Kalo {

const char* shadertypename(ShaderType t) {
  switch (t) {
    case ShaderType::Generic: return "shader";
    case ShaderType::Surface: return "surface";
    case ShaderType::Displacement: return "displacement";
    case ShaderType::Volume: return "volume";
    case ShaderType::Light: return "light";
    default: return "unknown";
  }
}

ShaderType shadertype_from_name(const char* n) {
  const std::string s = n ? n : "";
  if (s == "shader") return ShaderType::Generic;
  if (s == "surface") return ShaderType::Surface;
  if (s == "displacement") return ShaderType::Displacement;
  if (s == "volume") return ShaderType::Volume;
  if (s == "light") return ShaderType::Light;
  return ShaderType::Unknown;
}

// ---------------------------------------------------------------- services

bool RendererServices::get_inverse_matrix(ShaderGlobals* sg, Matrix44& result, TransformationPtr xform, float time) {
  Matrix44 m;
  return get_matrix(sg, m, xform, time) && detail::invertMatrix4(&m.m[0][0], &result.m[0][0]);
}
bool RendererServices::get_inverse_matrix(ShaderGlobals* sg, Matrix44& result, TransformationPtr xform) {
  Matrix44 m;
  return get_matrix(sg, m, xform) && detail::invertMatrix4(&m.m[0][0], &result.m[0][0]);
}
bool RendererServices::get_inverse_matrix(ShaderGlobals* sg, Matrix44& result, ustring to, float time) {
  Matrix44 m;
  return get_matrix(sg, m, to, time) && detail::invertMatrix4(&m.m[0][0], &result.m[0][0]);
}
bool RendererServices::get_inverse_matrix(ShaderGlobals* sg, Matrix44& result, ustring to) {
  Matrix44 m;
  return get_matrix(sg, m, to) && detail::invertMatrix4(&m.m[0][0], &result.m[0][0]);
}

bool RendererServices::texture(ustring filename, TextureOpt& options, ShaderGlobals* sg, float s, float t, float dsdx,
                               float dtdx, float dsdy, float dtdy, int nchannels, float* result, float* dresultds,
                               float* dresultdt) {
  TextureSystem* ts = lookupSystem(sg);
  return ts && ts->texture(filename, options, s, t, dsdx, dtdx, dsdy, dtdy, nchannels, result, dresultds, dresultdt);
}

bool RendererServices::environment(ustring filename, TextureOpt& options, ShaderGlobals* sg, const Vec3& R,
                                   const Vec3& dRdx, const Vec3& dRdy, int nchannels, float* result, float* dresultds,
                                   float* dresultdt) {
  TextureSystem* ts = lookupSystem(sg);
  if (!ts) return false;
  const Imath::V3f r(R.x, R.y, R.z), dx(dRdx.x, dRdx.y, dRdx.z), dy(dRdy.x, dRdy.y, dRdy.z);
  return ts->environment(filename, options, r, dx, dy, nchannels, result, dresultds, dresultdt);
}

bool RendererServices::get_texture_info(ShaderGlobals* sg, ustring filename, int subimage, ustring dataname,
                                        TypeDesc datatype, void* data) {
  TextureSystem* ts = lookupSystem(sg);
  return ts && ts->get_texture_info(filename, subimage, dataname, datatype, data);
}

// ---------------------------------------------------------------- system

// An output of an earlier layer feeding a parameter of a later one.
struct Connection {
  int srcLayer = 0, srcSym = 0, dstSym = 0;
};

// A value Parameter gave for the next layer.
struct InstanceValue {
  TypeDesc type;
  std::vector<unsigned char> bytes;
  std::vector<ustring> strings;
};

struct Layer {
  std::string name;
  std::string shadername;
  // The master as loaded, and the one this layer runs: that one with its
  // parameters of no declared length as long as their values (lengths).
  std::shared_ptr<const detail::ShaderMaster> loaded, master;
  std::map<int, int> lengths;
  std::map<std::string, InstanceValue> values;
  detail::BoundShader bound;
  std::vector<Connection> in;
};

class ShaderSymbol {
 public:
  const ShaderGroup* group = nullptr;
  int layer = -1, sym = -1;
  std::size_t offset = 0, bytes = 0;  // in its layer's storage (the whole of which is bytes long)
  TypeDesc type;
};

class ShaderGroup {
 public:
  std::string name;
  std::vector<Layer> layers;  // in execution order; the last is the group's own
  bool valid = false;
  // Symbols found by name, each once (kept while the group lives).
  mutable std::mutex symbolsLock;
  mutable std::map<std::string, std::unique_ptr<ShaderSymbol>> symbols;
};

class PerThreadInfo {
 public:
  int contexts = 0;
};

class ShadingContext {
 public:
  std::vector<detail::ExecState> states;  // one per layer
  const ShaderGroup* group = nullptr;
  PerThreadInfo* thread = nullptr;
  TextureSystem* texturesys = nullptr;     // the shading system's
  detail::Shared* shared = nullptr;        // the shading system's stores
  detail::Messages messages;               // of the execution running
  std::vector<detail::Incoming> incoming;  // what feeds the layer running, kept to spare an allocation a shade
  // What the layer running shares; its layer's and group's names set by
  // each execution.
  detail::Sharing sharing;
};

TextureSystem* RendererServices::lookupSystem(ShaderGlobals* sg) const {
  if (m_texturesys) return m_texturesys;
  return sg && sg->context ? static_cast<const ShadingContext*>(sg->context)->texturesys : nullptr;
}

bool RendererServices::texture3d(ustring filename, TextureOpt& options, ShaderGlobals* sg, const Vec3& P,
                                 const Vec3& dPdx, const Vec3& dPdy, const Vec3& dPdz, int nchannels, float* result,
                                 float* dresultds, float* dresultdt, float* dresultdr) {
  // A field file of ours is answered here, whatever the texture system.
  const auto* ctx = sg ? static_cast<const ShadingContext*>(sg->context) : nullptr;
  if (ctx && ctx->shared) {
    std::string why;
    if (auto field = ctx->shared->fields.read(filename.string(), why)) {
      const float at[3] = {P.x, P.y, P.z};
      field->lookup(options, at, nchannels, result);
      // Lookup results do not vary here.
      for (float* d : {dresultds, dresultdt, dresultdr})
        if (d) std::fill(d, d + nchannels, 0.0f);
      return true;
    }
  }
  TextureSystem* ts = lookupSystem(sg);
  if (!ts) return false;
  const Imath::V3f p(P.x, P.y, P.z), dx(dPdx.x, dPdx.y, dPdx.z), dy(dPdy.x, dPdy.y, dPdy.z), dz(dPdz.x, dPdz.y, dPdz.z);
  return ts->texture3d(filename, options, p, dx, dy, dz, nchannels, result, dresultds, dresultdt, dresultdr);
}

namespace detail {

struct RunnerAccess {
  static void make(ShaderRunner& r, const ShaderGroupRef& group, ShadingSystem* system, ShadingContext* ctx,
                   const BoundShader* alone, const std::atomic<long long>* budget, const std::string* layer,
                   const std::string* groupName) {
    r.group = group;
    r.system = system;
    r.ctx = ctx;
    r.layer = alone;
    r.stream = alone ? alone->stream : 0;
    r.budget = budget;
    r.layerName = layer;
    r.groupName = groupName;
    r.native = alone && alone->native ? alone->native->entry() : nullptr;
  }
};

}  // namespace detail

namespace {

class ShadingSystemImpl final : public ShadingSystem {
 public:
  ShadingSystemImpl(RendererServices* r, TextureSystem* t, ErrorHandler* e) : rs(r), ts(t), err(e) {}
  // The frame is done: the points shaders wrote are saved.
  ~ShadingSystemImpl() override {
    std::vector<std::string> failures;
    shared.clouds.write(failures);
    for (const auto& f : failures) error(f);
  }

  TextureSystem* texturesys() const override { return ts; }

  bool attribute(const std::string& name, TypeDesc type, const void* val) override {
    if (type == TypeDesc::TypeInt) {
      const int v = *static_cast<const int*>(val);
      ints[name] = v;
      if (name == "max_operations") opBudget.store(v > 0 ? v : detail::kOpBudget, std::memory_order_relaxed);
    } else if (type == TypeDesc::TypeString)
      strings[name] = *static_cast<const char* const*>(val);
    else
      return false;
    return true;
  }
  bool getattribute(const std::string& name, TypeDesc type, void* val) override {
    if (type == TypeDesc::TypeInt) {
      auto it = ints.find(name);
      if (it == ints.end()) return false;
      *static_cast<int*>(val) = it->second;
      return true;
    }
    return false;
  }

  void register_closure(const char* name, int id, const ClosureParam* params, PrepareClosureFunc,
                        SetupClosureFunc) override {
    detail::ClosureEntry e;
    e.id = id;
    for (const ClosureParam* p = params; p; p++) {
      if (p->type == TypeDesc()) {
        e.structSize = p->offset;
        break;
      }
      e.params.push_back(*p);
      if (e.params.size() > 64) break;
    }
    closures[name ? name : ""] = e;
  }

  bool LoadMemoryCompiledShader(const std::string& shadername, const std::string& buffer) override {
    try {
      auto m = std::make_shared<detail::ShaderMaster>();
      std::string why;
      if (!detail::readObjectText(buffer, *m, why)) {
        error("Unable to read \"" + shadername + "\": " + why);
        return false;
      }
      masters[shadername] = m;
      return true;
    } catch (...) {
      // Object text too large for the memory there is.
      error("Unable to read \"" + shadername + "\": out of memory");
      return false;
    }
  }

  bool forget_shader(const std::string& shadername) override { return masters.erase(shadername) != 0; }

  bool ShaderGroupBegin(const std::string& groupname) override {
    current = std::make_shared<ShaderGroup>();
    current->name = groupname;
    pending.clear();
    return true;
  }

  bool Parameter(const std::string& name, TypeDesc t, const void* val) override {
    if (!current) {
      error("Parameter(\"" + name + "\") outside a shader group");
      return false;
    }
    InstanceValue p;
    p.type = t;
    const std::size_t n = static_cast<std::size_t>(t.numelements()) * t.aggregate;
    if (t.basetype == TypeDesc::STRING) {
      for (std::size_t i = 0; i < n; i++) p.strings.push_back(static_cast<const ustring*>(val)[i]);
    } else if (t.basetype == TypeDesc::INT || t.basetype == TypeDesc::FLOAT) {
      p.bytes.assign(static_cast<const unsigned char*>(val), static_cast<const unsigned char*>(val) + 4 * n);
    } else {
      error("Parameter \"" + name + "\" has an unsupported type " + std::string(t.c_str()));
      return false;
    }
    pending[name] = std::move(p);
    return true;
  }

  bool Shader(const std::string& usage, const std::string& shadername, const std::string& layername) override {
    if (!current) {
      error("Shader(\"" + shadername + "\") outside a shader group");
      return false;
    }
    if (!layername.empty() && findLayer(*current, layername) >= 0) {
      error("Shader group \"" + current->name + "\" already has a layer \"" + layername + "\"");
      pending.clear();
      return false;
    }
    if (current->layers.size() >= kMaxLayers) {
      error("Shader group \"" + current->name + "\" has too many layers");
      pending.clear();
      return false;
    }
    std::shared_ptr<const detail::ShaderMaster> m = find(shadername);
    if (!m) return false;
    if (!usage.empty() && usage != "surface" && usage != "shader" && usage != m->shadertype &&
        usage != "displacement" && usage != "volume" && usage != "light") {
      error("Unknown shader usage \"" + usage + "\"");
      return false;
    }
    Layer layer;
    layer.name = layername;
    layer.shadername = shadername;
    layer.loaded = m;
    layer.values = std::move(pending);
    pending.clear();
    // A parameter of no declared length is as long as its value; an array
    // of structs as long as the longest value given to one of its fields.
    for (const auto& [name, v] : layer.values) {
      const int s = m->findSymbol(name);
      if (!takesAnyLength(*m, s) || v.type.basetype != m->symbols[static_cast<std::size_t>(s)].type.td.basetype)
        continue;
      const detail::Symbol& sym = m->symbols[static_cast<std::size_t>(s)];
      const int whole = structArrayOf(*m, name);
      std::size_t per = static_cast<std::size_t>(sym.type.aggregate());
      if (whole >= 0) {
        const int was = m->symbols[static_cast<std::size_t>(whole)].type.td.arraylen;
        if (was < 1 || sym.type.td.arraylen % was) continue;
        per *= static_cast<std::size_t>(sym.type.td.arraylen / was);
      }
      const std::size_t given = static_cast<std::size_t>(v.type.numelements()) * v.type.aggregate;
      if (given == 0 || given % per || given / per > static_cast<std::size_t>(detail::kMaxArrayLength)) continue;
      int& length = layer.lengths[whole >= 0 ? whole : s];
      length = std::max(length, static_cast<int>(given / per));
    }
    if (!bindLayer(layer, false)) return false;
    current->layers.push_back(std::move(layer));
    current->valid = true;
    return true;
  }

  bool ConnectShaders(const std::string& srclayer, const std::string& srcparam, const std::string& dstlayer,
                      const std::string& dstparam) override {
    const std::string what = "ConnectShaders(" + srclayer + "." + srcparam + " -> " + dstlayer + "." + dstparam + ")";
    if (!current) {
      error(what + " outside a shader group");
      return false;
    }
    const int sl = findLayer(*current, srclayer), dl = findLayer(*current, dstlayer);
    if (sl < 0 || dl < 0) {
      error(what + ": no such layer");
      return false;
    }
    if (sl >= dl) {
      error(what + ": a layer feeds only later layers");
      return false;
    }
    const Layer& src = current->layers[static_cast<std::size_t>(sl)];
    Layer& dst = current->layers[static_cast<std::size_t>(dl)];
    const int ss = src.master->findSymbol(srcparam), ds = dst.master->findSymbol(dstparam);
    if (ss < 0 || src.master->symbols[static_cast<std::size_t>(ss)].kind != detail::SymKind::OutputParam) {
      error(what + ": \"" + srcparam + "\" is not an output of " + srclayer);
      return false;
    }
    const detail::Symbol& dsym = dst.master->symbols[static_cast<std::size_t>(ds < 0 ? 0 : ds)];
    if (ds < 0 || (dsym.kind != detail::SymKind::Param && dsym.kind != detail::SymKind::OutputParam)) {
      error(what + ": \"" + dstparam + "\" is not a parameter of " + dstlayer);
      return false;
    }
    const detail::TypeSpec st = src.master->symbols[static_cast<std::size_t>(ss)].type;
    // Triples connect whatever they stand for; everything else by its type.
    const auto fits = [&] {
      const detail::TypeSpec& dt = dst.master->symbols[static_cast<std::size_t>(ds)].type;
      return st.isStruct() || dt.isStruct()
                 ? false
                 : st.closure == dt.closure && st.td.basetype == dt.td.basetype && st.td.aggregate == dt.td.aggregate &&
                       st.td.arraylen == dt.td.arraylen &&
                       src.bound.layout.cells[static_cast<std::size_t>(ss)] ==
                           dst.bound.layout.cells[static_cast<std::size_t>(ds)];
    };
    // An input of no declared length takes the length of the array that
    // feeds it; its layer is bound again at that length. A field of an
    // array of structs of no length takes it for the whole array: as many
    // elements as the array feeding it holds the field's values.
    const detail::TypeSpec dt0 = dst.loaded->symbols[static_cast<std::size_t>(ds)].type;
    if (!fits() && dsym.kind == detail::SymKind::Param && takesAnyLength(*dst.loaded, ds) && st.isArray() &&
        st.td.arraylen > 0 && !st.closure && !st.isStruct() && st.td.basetype == dt0.td.basetype &&
        st.td.aggregate == dt0.td.aggregate) {
      int sym = ds, length = st.td.arraylen;
      if (const int whole = structArrayOf(*dst.loaded, dsym.name); whole >= 0) {
        const int was = dst.loaded->symbols[static_cast<std::size_t>(whole)].type.td.arraylen;
        const int each = was > 0 && dt0.td.arraylen % was == 0 ? dt0.td.arraylen / was : 0;
        sym = each > 0 && length % each == 0 ? whole : -1;
        length = each > 0 ? length / each : 0;
      }
      if (sym >= 0) {
        dst.lengths[sym] = length;
        if (!bindLayer(dst, true)) {
          current->valid = false;
          return false;
        }
      }
    }
    if (!fits()) {
      const detail::TypeSpec& dt = dst.master->symbols[static_cast<std::size_t>(ds)].type;
      error(what + ": " + detail::typeName(st) + " does not connect to " + detail::typeName(dt));
      return false;
    }
    for (Connection& c : dst.in)
      if (c.dstSym == ds) {
        c = {sl, ss, ds};  // a later connection replaces the earlier one
        return true;
      }
    dst.in.push_back({sl, ss, ds});
    return true;
  }

  bool ShaderGroupEnd() override {
    if (!current) return false;
    // What isconnected answers: fed by an earlier layer, feeding a later one.
    for (Layer& l : current->layers) std::fill(l.bound.connected.begin(), l.bound.connected.end(), 0);
    for (Layer& l : current->layers)
      for (const Connection& c : l.in) {
        l.bound.connected[static_cast<std::size_t>(c.dstSym)] |= 1;
        current->layers[static_cast<std::size_t>(c.srcLayer)].bound.connected[static_cast<std::size_t>(c.srcSym)] |= 2;
      }
    // A layer that reads differentials needs them of whatever feeds it.
    std::vector<char> turnedOn(current->layers.size(), 0);
    for (std::size_t l = current->layers.size(); l-- > 0;)
      if (current->layers[l].bound.derivs)
        for (const Connection& c : current->layers[l].in) {
          detail::BoundShader& src = current->layers[static_cast<std::size_t>(c.srcLayer)].bound;
          if (!src.derivs) turnedOn[static_cast<std::size_t>(c.srcLayer)] = 1;
          src.derivs = true;
        }
    // Their streams were laid out without differentials; those with them
    // without knowing which outputs feed a later layer.
    for (std::size_t l = 0; l < current->layers.size(); l++) {
      std::string why;
      if ((turnedOn[l] || current->layers[l].bound.derivs) &&
          !detail::prepareExecution(current->layers[l].bound, why)) {
        error("layer '" + current->layers[l].name + "': " + why);
        current->valid = false;
      }
    }
    last = current->valid ? current : nullptr;
    current.reset();
    return true;
  }

  ShaderGroupRef state() override { return last; }
  void clear_state() override {
    last.reset();
    current.reset();
  }

  PerThreadInfo* create_thread_info() override { return new PerThreadInfo; }
  void destroy_thread_info(PerThreadInfo* info) override { delete info; }
  ShadingContext* get_context(PerThreadInfo* info) override {
    auto* c = new ShadingContext;
    c->thread = info;
    c->texturesys = ts;
    c->shared = &shared;
    c->sharing = detail::Sharing{&c->messages, &shared, nullptr, nullptr, rs, err};
    return c;
  }
  void release_context(ShadingContext* ctx) override { delete ctx; }

  bool execute(ShadingContext* ctx, ShaderGroup& group, ShaderGlobals& sg, bool run) override {
    if (!ctx || !group.valid) return false;
    ctx->group = &group;
    if (!run) return true;
    sg.context = ctx;
    sg.renderer = rs;
    sg.Ci = nullptr;  // each execution starts without closures
    // A group of one layer (most are) has nothing fed into it; the rest
    // apart (and an execution after one that left messages), so this path
    // calls nothing but the execution and saves no registers.
    if (group.layers.size() != 1 || ctx->states.empty() || !ctx->messages.list.empty())
      return executeLayers(*ctx, group, sg);
    const Layer& layer = group.layers[0];
    detail::ExecState& state = ctx->states[0];
    // A host may hold each execution to fewer operations than the default
    // (the option's value, kept apart from the options' map: this runs at
    // every shading point).
    state.budgetLimit = opBudget.load(std::memory_order_relaxed);
    ctx->sharing.layer = &layer.name;
    ctx->sharing.group = &group.name;
    return detail::executeShader(layer.bound, state, sg, noIncoming, ctx->sharing);
  }

  ShaderRunner prepare(ShadingContext* ctx, const ShaderGroupRef& group) override {
    ShaderRunner r;
    if (!ctx || !group || !group->valid) return r;
    const Layer& layer = group->layers[0];
    const bool alone = group->layers.size() == 1;
    if (ctx->states.empty()) ctx->states.resize(1);
    detail::RunnerAccess::make(r, group, this, ctx, alone ? &layer.bound : nullptr, &opBudget, &layer.name,
                               &group->name);
    return r;
  }

  const void* get_symbol(ShadingContext& ctx, ustring name, TypeDesc& type) override {
    if (!ctx.group) return nullptr;
    const ShaderSymbol* sym = find_symbol(*ctx.group, name);
    if (!sym) return nullptr;
    type = sym->type;
    return symbol_address(ctx, sym);
  }

  const ShaderSymbol* find_symbol(const ShaderGroup& group, ustring name) const override {
    if (group.layers.empty()) return nullptr;
    const std::string full = name.string();
    std::lock_guard<std::mutex> lock(group.symbolsLock);
    auto known = group.symbols.find(full);
    if (known != group.symbols.end()) return known->second.get();
    // "layer.symbol", or the symbol of the latest layer that has it.
    int layer = -1, s = -1;
    const std::size_t dot = full.find('.');
    if (dot != std::string::npos) {
      layer = findLayer(group, full.substr(0, dot));
      if (layer >= 0) s = group.layers[static_cast<std::size_t>(layer)].master->findSymbol(full.substr(dot + 1));
    }
    if (layer < 0) {
      for (int l = static_cast<int>(group.layers.size()) - 1; l >= 0 && s < 0; l--) {
        s = group.layers[static_cast<std::size_t>(l)].master->findSymbol(full);
        layer = l;
      }
    }
    std::unique_ptr<ShaderSymbol> found;
    if (s >= 0) {
      const Layer& ly = group.layers[static_cast<std::size_t>(layer)];
      const detail::Symbol& symbol = ly.master->symbols[static_cast<std::size_t>(s)];
      if (!symbol.type.isStruct()) {
        found = std::make_unique<ShaderSymbol>();
        found->group = &group;
        found->layer = layer;
        found->sym = s;
        found->offset = ly.bound.layout.offset[static_cast<std::size_t>(s)];
        found->bytes = ly.bound.layout.bytes;
        found->type = symbol.type.closure ? TypeDesc(TypeDesc::PTR) : symbol.type.td;
      }
    }
    // A name of no symbol is remembered as none, bounded by the names asked.
    if (group.symbols.size() >= 4096) return found ? (group.symbols[full] = std::move(found)).get() : nullptr;
    return (group.symbols[full] = std::move(found)).get();
  }

  TypeDesc symbol_typedesc(const ShaderSymbol* sym) const override { return sym ? sym->type : TypeDesc(); }

  const void* symbol_address(const ShadingContext& ctx, const ShaderSymbol* sym) const override {
    if (!sym || ctx.group != sym->group || static_cast<std::size_t>(sym->layer) >= ctx.states.size()) return nullptr;
    const detail::ExecState& state = ctx.states[static_cast<std::size_t>(sym->layer)];
    if (state.data.size() < sym->bytes) return nullptr;
    return state.data.data() + sym->offset;
  }

 private:
  // The layers in order, each fed what earlier ones computed, the last
  // execution's messages gone first (also a lone layer's first execution on
  // a context, and one after an execution that left messages).
  [[gnu::noinline]] bool executeLayers(ShadingContext& context, ShaderGroup& group, ShaderGlobals& sg) {
    ShadingContext* ctx = &context;
    if (!ctx->messages.list.empty()) ctx->messages.list.clear();
    const std::size_t layers = group.layers.size();
    if (ctx->states.size() < layers) ctx->states.resize(layers);
    const long long limit = opBudget.load(std::memory_order_relaxed);
    std::vector<detail::Incoming>& incoming = ctx->incoming;
    for (std::size_t l = 0; l < layers; l++) {
      const Layer& layer = group.layers[l];
      ctx->states[l].budgetLimit = limit;
      if (!incoming.empty()) incoming.clear();
      for (const Connection& c : layer.in) {
        const Layer& src = group.layers[static_cast<std::size_t>(c.srcLayer)];
        const detail::ExecState& ss = ctx->states[static_cast<std::size_t>(c.srcLayer)];
        const std::size_t off = src.bound.layout.offset[static_cast<std::size_t>(c.srcSym)];
        const detail::TypeSpec& t = src.master->symbols[static_cast<std::size_t>(c.srcSym)].type;
        detail::Incoming v;
        v.sym = c.dstSym;
        v.bytes = ((t.isString() || t.closure) ? 8 : 4) *
                  static_cast<std::size_t>(src.bound.layout.cells[static_cast<std::size_t>(c.srcSym)]);
        v.value = ss.data.data() + off;
        if (src.bound.derivs) {
          v.dx = v.value + src.bound.layout.bytes;
          v.dy = v.value + 2 * src.bound.layout.bytes;
        }
        incoming.push_back(v);
      }
      ctx->sharing.layer = &layer.name;
      ctx->sharing.group = &group.name;
      detail::executeShader(layer.bound, ctx->states[l], sg, incoming, ctx->sharing);
    }
    return true;
  }

  // Binds the layer's master at the lengths it holds, then writes its
  // instance values (warning of those that fit no parameter unless quiet).
  bool bindLayer(Layer& layer, bool quiet) {
    layer.master = detail::withLengths(layer.loaded, layer.lengths);
    const detail::ShaderMaster& m = *layer.master;
    std::string why;
    if (!detail::bindShader(m, closures, layer.bound, why)) {
      error("Shader \"" + layer.shadername + "\": " + why);
      return false;
    }
    for (auto& [name, v] : layer.values) {
      const int s = m.findSymbol(name);
      if (s < 0 || (m.symbols[static_cast<std::size_t>(s)].kind != detail::SymKind::Param &&
                    m.symbols[static_cast<std::size_t>(s)].kind != detail::SymKind::OutputParam)) {
        if (!quiet) warning("Shader \"" + layer.shadername + "\" has no parameter \"" + name + "\"");
        continue;
      }
      const void* data = v.type.basetype == TypeDesc::STRING ? static_cast<const void*>(v.strings.data())
                                                             : static_cast<const void*>(v.bytes.data());
      if (!detail::setInstanceValue(layer.bound, s, v.type, data, why) && !quiet) warning(why);
    }
    return true;
  }

  // A parameter of no declared length that an array of its element type
  // and another length may be given: its symbol in the loaded master.
  static bool takesAnyLength(const detail::ShaderMaster& m, int s) {
    if (s < 0) return false;
    const detail::Symbol& sym = m.symbols[static_cast<std::size_t>(s)];
    return sym.varlen && sym.type.isArray() && !sym.type.isStruct() && !sym.type.closure &&
           (sym.kind == detail::SymKind::Param || sym.kind == detail::SymKind::OutputParam);
  }

  // The array of structs of no declared length whose field the parameter
  // named is, or -1.
  static int structArrayOf(const detail::ShaderMaster& m, const std::string& name) {
    for (std::size_t dot = name.find('.'); dot != std::string::npos; dot = name.find('.', dot + 1)) {
      const int s = m.findSymbol(name.substr(0, dot));
      if (s < 0) continue;
      const detail::Symbol& sym = m.symbols[static_cast<std::size_t>(s)];
      if (sym.type.isStruct() && sym.varlen && sym.type.isArray()) return s;
    }
    return -1;
  }

  static int findLayer(const ShaderGroup& g, const std::string& name) {
    if (name.empty()) return -1;
    for (std::size_t i = 0; i < g.layers.size(); i++)
      if (g.layers[i].name == name) return static_cast<int>(i);
    return -1;
  }

  static constexpr std::size_t kMaxLayers = 256;

  std::shared_ptr<const detail::ShaderMaster> find(const std::string& name) {
    auto it = masters.find(name);
    if (it != masters.end()) return it->second;
    // Not loaded yet: the object file of that name.
    std::string path = name;
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".oso") != 0) path += ".oso";
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      error("No .oso file could be found for shader \"" + name + "\"");
      return nullptr;
    }
    if (static_cast<std::size_t>(st.st_size) > kMaxShaderTextBytes) {
      error("Shader \"" + name + "\" is too large");
      return nullptr;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    if (!LoadMemoryCompiledShader(name, ss.str())) return nullptr;
    return masters[name];
  }

  void error(const std::string& m) {
    if (err) (*err)(ErrorHandler::EH_ERROR, m);
  }
  void warning(const std::string& m) {
    if (err) (*err)(ErrorHandler::EH_WARNING, m);
  }

  RendererServices* rs;
  TextureSystem* ts;
  ErrorHandler* err;
  std::map<std::string, int> ints;
  std::atomic<long long> opBudget{detail::kOpBudget};  // "max_operations", or the default
  const std::vector<detail::Incoming> noIncoming;      // what feeds a group's first layer
  std::map<std::string, std::string> strings;
  std::map<std::string, detail::ClosureEntry> closures;
  std::map<std::string, std::shared_ptr<const detail::ShaderMaster>> masters;
  std::shared_ptr<ShaderGroup> current, last;
  std::map<std::string, InstanceValue> pending;
  detail::Shared shared;
};

}  // namespace

bool ShaderRunner::runFully(ShaderGlobals& sg) { return group && system->execute(ctx, *group, sg, true); }

namespace {
const std::vector<detail::Incoming> kNothingFed;
}  // namespace

// execute()'s path of a lone layer with nothing looked up. The machine
// code's when the context's state holds the stream's values, that is when
// it last ran this group's layer (else the interpreter's, which leaves them
// there for the next call): any other execution on the context runs its
// first layer's stream on that state, so the last one there was this
// stream, which makes no messages and runs no loop (no budget to hold) and
// asks nothing of the names or the services.
bool ShaderRunner::run(ShaderGlobals& sg) {
  if (!layer) return runFully(sg);
  ShadingContext& c = *ctx;
  // Never empty once prepared (states only grow).
  detail::ExecState* st = c.states.data();
  if (native && st->valuesOf == stream && !outTemporary) {
    c.group = group.get();
    sg.context = &c;
    sg.renderer = c.sharing.rs;
    sg.Ci = nullptr;
    float unused[3];
    return native(st->data.data(), reinterpret_cast<const unsigned char*>(&sg), unused, 0);
  }
  // The last execution's messages are cleared on the full path.
  if (!c.messages.list.empty()) return runFully(sg);
  c.group = group.get();
  sg.context = &c;
  sg.renderer = c.sharing.rs;
  sg.Ci = nullptr;
  st->budgetLimit = budget->load(std::memory_order_relaxed);
  c.sharing.layer = layerName;
  c.sharing.group = groupName;
  return detail::executeShader(*layer, *st, sg, kNothingFed, c.sharing);
}

void ShaderRunner::copyOut(const ShaderSymbol* sym) {
  const bool triple = sym && sym->group == group.get() && sym->type.basetype == TypeDesc::FLOAT &&
                      sym->type.aggregate == 3 && sym->type.arraylen == 0;
  outSym = triple ? sym : nullptr;
  outByte = triple ? sym->offset : 0;
  outInBlock = triple && sym->layer == 0;
  // The machine code leaves out stores to temporaries nothing in it reads
  // again: one asked for by name is copied by the full path.
  const bool temporary = outInBlock && layer && static_cast<std::size_t>(sym->sym) < layer->master->symbols.size() &&
                         layer->master->symbols[static_cast<std::size_t>(sym->sym)].kind == detail::SymKind::Temp;
  outTemporary = temporary;
  nativeInto = outInBlock && !temporary ? native : nullptr;
}

// Out of line: the short path below saves no registers.
[[gnu::noinline]] bool ShaderRunner::runIntoFully(ShaderGlobals& sg, float* out) {
  const bool ok = run(sg);
  // The first layer's state holds its values after the run.
  if (outInBlock)
    std::memcpy(out, ctx->states[0].data.data() + outByte, 12);
  else if (outSym)
    if (const void* p = system->symbol_address(*ctx, outSym)) std::memcpy(out, p, 12);
  return ok;
}

// run()'s short path with the copy in the machine code.
bool ShaderRunner::runInto(ShaderGlobals& sg, float* out) {
  if (!nativeInto) return runIntoFully(sg, out);
  ShadingContext& c = *ctx;
  detail::ExecState* st = c.states.data();
  if (st->valuesOf != stream) return runIntoFully(sg, out);
  c.group = group.get();
  sg.context = &c;
  sg.renderer = c.sharing.rs;
  sg.Ci = nullptr;
  return nativeInto(st->data.data(), reinterpret_cast<const unsigned char*>(&sg), out, outByte);
}

// The context's group is the one its last call set, as the record's three
// fields are.
bool ShaderRunner::runIntoHeld(ShaderGlobals& sg, float* out) {
  if (!nativeInto) return runIntoFully(sg, out);
  detail::ExecState* st = ctx->states.data();
  if (st->valuesOf != stream) return runIntoFully(sg, out);
  return nativeInto(st->data.data(), reinterpret_cast<const unsigned char*>(&sg), out, outByte);
}

ShadingSystem* ShadingSystem::create(RendererServices* renderer, TextureSystem* texsys, ErrorHandler* err) {
  return new ShadingSystemImpl(renderer, texsys, err);
}

void ShadingSystem::destroy(ShadingSystem* ss) { delete ss; }

}  // namespace OSL_Kalo
