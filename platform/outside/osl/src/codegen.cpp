// Type checking and code generation: the parsed shader becomes symbols and
// ops. User functions are expanded where they are called; struct variables
// become one symbol per field ("s.field").
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "ast.h"
#include "builtins.h"

namespace OSL_Kalo::detail {

namespace {

// A plain (not closure, not struct) variable of type `td`.
TypeSpec plain(TypeDesc td) {
  TypeSpec t;
  t.td = td;
  return t;
}
TypeSpec tInt() { return plain(TypeDesc::TypeInt); }
TypeSpec tFloat() { return plain(TypeDesc::TypeFloat); }
TypeSpec tString() { return plain(TypeDesc::TypeString); }
TypeSpec tColor() { return plain(TypeDesc::TypeColor); }
TypeSpec tVector() { return plain(TypeDesc::TypeVector); }
TypeSpec tMatrix() { return plain(TypeDesc::TypeMatrix); }
TypeSpec tClosure() {
  TypeSpec t = plain(TypeDesc::TypeColor);
  t.closure = true;
  return t;
}

bool scalarType(const TypeSpec& t) { return !t.isArray() && (t.isInt() || t.isFloat()); }

TypeSpec typeOfName(const std::string& n) {
  TypeSpec t;
  parseTypeName(n, t);
  return t;
}

bool assignable(const TypeSpec& dst, const TypeSpec& src) {
  if (dst.isStruct() || src.isStruct()) return dst.structname == src.structname && dst.td.arraylen == src.td.arraylen;
  if (dst.isArray() || src.isArray())
    return dst.isArray() && src.isArray() && dst.td.elementtype() == src.td.elementtype() &&
           dst.closure == src.closure && (dst.td.arraylen >= src.td.arraylen || dst.td.arraylen < 0);
  if (dst.closure) return src.closure;
  if (src.closure) return false;
  if (dst.isString() || src.isString()) return dst.isString() && src.isString();
  if (dst.isInt()) return src.isInt();
  if (dst.isFloat()) return src.isInt() || src.isFloat();
  if (dst.isTriple()) return src.isInt() || src.isFloat() || src.isTriple();
  if (dst.isMatrix()) return src.isInt() || src.isFloat() || src.isMatrix();
  return false;
}

struct VarRef {
  int sym = -1;            // -1 for a struct variable
  std::string structname;  // of a struct variable
  int length = 0;          // of an array of structs: each field an array of this length
  // A parameter declared of no length: binding gives it the length of its
  // instance value, so length is only its default's.
  bool open = false;
  std::string prefix;  // its fields' symbol names are prefix + "." + field
};

struct LValue {
  // ElemComp: component idx2 of the triple element idx of an array.
  enum Kind { Whole, Comp, Elem, MxComp, ElemComp } kind = Whole;
  int sym = -1, idx = -1, idx2 = -1;
  TypeSpec type;  // of what is assigned
};

struct FuncFrame {
  const FuncDecl* decl;
  int retSym;
  VarRef retStruct;  // of a function returning a struct
};

class CodeGen {
 public:
  CodeGen(const Program& p, std::vector<CompileWarning>* w) : prog(p), warnings(w) {
    for (const auto& s : p.structs) structs[s.name] = &s;
    for (const auto& f : p.funcs)
      if (f.bodyId) enclosing[f.bodyId] = f.within;
    for (int i = 0; i < kStdClosureCount; i++) closures[kStdClosures[i].name] = kStdClosures[i].formals;
    for (const auto& f : p.funcs)
      if (f.isClosure) {
        std::string formals;
        for (const auto& fm : f.formals)
          formals += fm.type.isTriple()   ? (fm.type.td.vecsemantics == TypeDesc::COLOR ? 'c' : 'n')
                     : fm.type.isInt()    ? 'i'
                     : fm.type.isString() ? 's'
                                          : 'f';
        closures[f.name] = formals;
      }
  }

  ShaderMaster run() {
    const ShaderDecl& sd = prog.shaders.front();
    m.shadertype = sd.shadertype;
    m.name = sd.name;
    m.meta = sd.meta;
    refuseRedefinitions();
    collectWrites(sd.body.get());
    // The standard headers ask no isconstant of their own locals.
    for (const auto& fd : prog.funcs)
      if (!fd.standard) collectWrites(fd.body.get());
    scopes.emplace_back();
    // Parameters first, in order, so the query lists them as written.
    for (const auto& p : sd.params) declareParam(*p);
    // Default code of params whose default is not a constant.
    for (std::size_t i = 0; i < sd.params.size(); i++) paramInit(*sd.params[i]);
    m.mainBegin = static_cast<int>(m.ops.size());
    scopes.emplace_back();
    stmt(*sd.body);
    scopes.pop_back();
    m.mainEnd = static_cast<int>(m.ops.size());
    return std::move(m);
  }

 private:
  [[noreturn]] void fail(const Node& n, const std::string& what) const { throw CompileError(n.file, n.line, what); }
  void warn(const Node& n, const std::string& what) {
    if (warnings) warnings->push_back({n.file, n.line, what});
  }

  int addSymbol(const std::string& name, const TypeSpec& t, SymKind k) {
    Symbol s;
    s.name = name;
    s.type = t;
    s.kind = k;
    m.symbols.push_back(std::move(s));
    if (m.symbols.size() > kMaxSymbols) throw CompileError("", 0, "too many symbols");
    return static_cast<int>(m.symbols.size() - 1);
  }
  static bool isGlobalName(const std::string& n) {
    for (int i = 0; i < kGlobalCount; i++)
      if (n == kGlobals[i].name) return true;
    return false;
  }
  std::string uniqueName(const std::string& n) {
    if (m.findSymbol(n) < 0 && !usedNames.count(n) && !isGlobalName(n)) {
      usedNames.insert(n);
      return n;
    }
    for (int i = 1;; i++) {
      std::string c = "___" + std::to_string(i) + "_" + n;
      if (!usedNames.count(c) && m.findSymbol(c) < 0) {
        usedNames.insert(c);
        return c;
      }
    }
  }
  int temp(const TypeSpec& t) { return addSymbol("$tmp" + std::to_string(++temps), t, SymKind::Temp); }
  int constInt(int v) {
    const std::string key = "i" + std::to_string(v);
    auto it = consts.find(key);
    if (it != consts.end()) return it->second;
    int s = addSymbol("$const" + std::to_string(++nconsts), tInt(), SymKind::Const);
    m.symbols[static_cast<std::size_t>(s)].value.i = {v};
    m.symbols[static_cast<std::size_t>(s)].hasDefault = true;
    return consts[key] = s;
  }
  int constFloat(float v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "f%a", static_cast<double>(v));
    auto it = consts.find(buf);
    if (it != consts.end()) return it->second;
    int s = addSymbol("$const" + std::to_string(++nconsts), tFloat(), SymKind::Const);
    m.symbols[static_cast<std::size_t>(s)].value.f = {v};
    m.symbols[static_cast<std::size_t>(s)].hasDefault = true;
    return consts[buf] = s;
  }
  int constString(const std::string& v) {
    const std::string key = "s" + v;
    auto it = consts.find(key);
    if (it != consts.end()) return it->second;
    int s = addSymbol("$const" + std::to_string(++nconsts), tString(), SymKind::Const);
    m.symbols[static_cast<std::size_t>(s)].value.s = {v};
    m.symbols[static_cast<std::size_t>(s)].hasDefault = true;
    return consts[key] = s;
  }
  int emit(const std::string& op, std::vector<int> args, int line) {
    if (m.ops.size() >= kMaxOps) throw CompileError("", line, "shader too large");
    Op o;
    o.name = op;
    o.args = std::move(args);
    o.line = line;
    m.ops.push_back(std::move(o));
    return static_cast<int>(m.ops.size() - 1);
  }
  int here() const { return static_cast<int>(m.ops.size()); }
  TypeSpec typeOf(int sym) const { return m.symbols[static_cast<std::size_t>(sym)].type; }

  const VarRef* lookup(const std::string& n) {
    for (auto s = scopes.rbegin(); s != scopes.rend(); ++s) {
      auto it = s->find(n);
      if (it != s->end()) return &it->second;
    }
    auto g = globals.find(n);
    if (g != globals.end()) return &g->second;
    for (int i = 0; i < kGlobalCount; i++)
      if (n == kGlobals[i].name) {
        VarRef r;
        r.sym = addSymbol(n, typeOfName(kGlobals[i].type), SymKind::Global);
        return &(globals[n] = r);
      }
    return nullptr;
  }
  void declare(const Node& at, const std::string& n, const VarRef& r) {
    if (scopes.back().count(n)) fail(at, "'" + n + "' already declared in this scope");
    scopes.back()[n] = r;
  }

  // Whether an expression folds to a constant: literals, operators,
  // constructors and pure maths of constants, and locals set once from a
  // constant where they are declared and never written after.
  // Whether n folds to a constant; with params, also an expression of
  // input parameters, whose symbols are added to params (constant once
  // the group's values and connections are known).
  bool constantExpr(const Node& n, std::vector<int>* params = nullptr) {
    switch (n.k) {
      case NK::IntLit:
      case NK::FloatLit:
      case NK::StrLit: return true;
      case NK::Field:
        // A field of a struct variable is its own symbol: of a struct
        // parameter, a parameter.
        if (const auto base = structOf(*n.kids[0])) {
          const int f = m.findSymbol(base->prefix + "." + n.s);
          if (f < 0) return false;
          const Symbol& s = m.symbols[static_cast<std::size_t>(f)];
          if (s.kind == SymKind::Local) {
            // Of a local struct set once from constants: as a local.
            auto local = constantLocals.find(f);
            if (local == constantLocals.end() || (!params && !local->second.empty())) return false;
            if (params) params->insert(params->end(), local->second.begin(), local->second.end());
            return true;
          }
          if (s.kind != SymKind::Param || !params || s.type.closure) return false;
          params->push_back(f);
          return true;
        }
        [[fallthrough]];
      case NK::Unary:
      case NK::Binary:
      case NK::Ternary:
      case NK::Index:
        for (const auto& k : n.kids)
          if (!k || !constantExpr(*k, params)) return false;
        return true;
      case NK::Call: {
        // An array's length is known once bound, whatever its elements.
        if (n.s == "arraylength" && !userFunction(n.s)) return true;
        if (!pureFunction(n.s) || userFunction(n.s)) return false;
        for (const auto& k : n.kids)
          if (!constantExpr(*k, params)) return false;
        return true;
      }
      case NK::Ident: {
        const VarRef* r = lookup(n.s);
        if (!r || r->sym < 0) return false;
        const Symbol& s = m.symbols[static_cast<std::size_t>(r->sym)];
        if (s.kind == SymKind::Const) return true;
        if (s.kind == SymKind::Param && params && !s.type.closure) {
          params->push_back(r->sym);
          return true;
        }
        auto local = constantLocals.find(r->sym);
        if (local == constantLocals.end() || (!params && !local->second.empty())) return false;
        if (params) params->insert(params->end(), local->second.begin(), local->second.end());
        return true;
      }
      default: return false;
    }
  }
  // A local struct set where it is declared and never written after: each
  // plain field whose value folds (from a {} list, a constructor or a struct
  // whose fields do) is a constant local of its own.
  void noteConstantFields(const std::string& name, const VarRef& r, const Node& init) {
    std::vector<std::pair<std::string, const Node*>> given;
    std::optional<VarRef> from;
    if (init.k == NK::Ident) from = structOf(init);
    if (!from && !fieldInitialisers(init, r.structname, "", given)) return;
    if (from && from->structname != r.structname) return;
    for (const auto& leaf : leaves(init, r.structname)) {
      if (leaf.second.isArray() || leaf.second.closure || fieldWritten(name + "." + leaf.first)) continue;
      const int f = m.findSymbol(r.prefix + "." + leaf.first);
      if (f < 0) continue;
      if (from) {
        // A copy of a struct: what is known of the other's field.
        auto other = constantLocals.find(m.findSymbol(from->prefix + "." + leaf.first));
        if (other != constantLocals.end()) constantLocals[f] = other->second;
        continue;
      }
      for (const auto& [name, value] : given) {
        std::vector<int> params;
        if (name == leaf.first && value && constantExpr(*value, &params)) constantLocals[f] = std::move(params);
      }
    }
  }
  // Some statement writes the field ("s.a.x"), a struct holding it or the
  // variable whole.
  bool fieldWritten(const std::string& field) const {
    for (std::size_t dot = field.find('.'); dot != std::string::npos; dot = field.find('.', dot + 1))
      if (writtenPaths.count(field.substr(0, dot))) return true;
    if (writtenPaths.count(field)) return true;
    // A struct field of it written whole with its own fields below.
    auto after = writtenPaths.lower_bound(field + ".");
    return after != writtenPaths.end() && after->compare(0, field.size() + 1, field + ".") == 0;
  }
  // The expression each plain field of struct sname takes from a {} list or
  // constructor, by its name as leaves() gives it; false for any other form.
  bool fieldInitialisers(const Node& d, const std::string& sname, const std::string& prefix,
                         std::vector<std::pair<std::string, const Node*>>& out) {
    auto it = structs.find(sname);
    if (it == structs.end() || !(d.k == NK::InitList || (d.k == NK::Call && d.s == sname))) return false;
    const StructDecl& sd = *it->second;
    if (d.kids.size() != sd.fields.size()) return false;
    for (std::size_t i = 0; i < sd.fields.size(); i++) {
      const auto& [name, type] = sd.fields[i];
      if (!d.kids[i]) return false;
      if (type.isStruct() && !type.isArray()) {
        if (!fieldInitialisers(*d.kids[i], type.structname, prefix + name + ".", out)) return false;
      } else if (!type.isStruct()) {
        out.push_back({prefix + name, d.kids[i].get()});
      }
    }
    return true;
  }
  // Functions of one name overload by their formals (and the type they
  // return); two of the shader's own in one body that differ in neither
  // cannot be told apart.
  void refuseRedefinitions() const {
    for (std::size_t i = 0; i < prog.funcs.size(); i++)
      for (std::size_t j = 0; j < i; j++) {
        const FuncDecl &a = prog.funcs[j], &b = prog.funcs[i];
        if (a.name != b.name || a.standard || b.standard || a.within != b.within || !(a.ret == b.ret) ||
            a.formals.size() != b.formals.size() || a.isClosure != b.isClosure)
          continue;
        bool same = true;
        for (std::size_t k = 0; same && k < a.formals.size(); k++)
          same = a.formals[k].type == b.formals[k].type && a.formals[k].isOutput == b.formals[k].isOutput;
        if (same)
          throw CompileError(b.file, b.line,
                             "function '" + b.name + "' is declared again with the same arguments (first at line " +
                                 std::to_string(a.line) + ")");
      }
  }
  // A function declared at the top, or inside the body being compiled or
  // one that body lies in.
  bool visible(const FuncDecl& fd) const { return nearness(fd) >= 0; }
  // How many bodies out from the one being compiled fd is declared (one
  // at the top the farthest); -1 when it cannot be called from here.
  int nearness(const FuncDecl& fd) const {
    if (fd.within == 0) return 1 << 16;
    int body = frames.empty() ? prog.shaders.front().bodyId : frames.back().decl->bodyId;
    for (int steps = 0; body != 0 && steps < 1 << 16; steps++) {
      if (body == fd.within) return steps;
      auto up = enclosing.find(body);
      body = up == enclosing.end() ? 0 : up->second;
    }
    return -1;
  }
  static bool pureFunction(const std::string& name) {
    static const std::set<std::string> kPure = {
        "color", "point", "vector",  "normal",  "matrix",     "float", "int",   "sin",    "cos",       "tan",
        "asin",  "acos",  "atan",    "atan2",   "sqrt",       "exp",   "log",   "log2",   "log10",     "pow",
        "abs",   "fabs",  "floor",   "ceil",    "round",      "trunc", "min",   "max",    "clamp",     "mix",
        "step",  "sign",  "radians", "degrees", "smoothstep", "dot",   "cross", "length", "normalize", "luminance"};
    return kPure.count(name) != 0;
  }
  bool userFunction(const std::string& name) const {
    for (const auto& fd : prog.funcs)
      if (fd.name == name) return true;
    return false;
  }
  // The names any statement writes (or hands to a call, which may write
  // them): a local of such a name is never taken for a constant.
  void collectWrites(const Node* n) {
    if (!n) return;
    auto base = [](const Node* e) {
      while (e && (e->k == NK::Index || e->k == NK::Field)) e = e->kids[0].get();
      return e && e->k == NK::Ident ? e->s : std::string();
    };
    // And the fields written, up to the first index ("s.a.x", "s.arr"; "s"
    // for the whole).
    auto path = [](const Node* e) {
      std::vector<std::string> fields;
      for (; e && (e->k == NK::Index || e->k == NK::Field); e = e->kids[0].get()) {
        if (e->k == NK::Index) fields.clear();
        if (e->k == NK::Field) fields.push_back(e->s);
      }
      if (!e || e->k != NK::Ident) return std::string();
      std::string p = e->s;
      for (auto f = fields.rbegin(); f != fields.rend(); ++f) p += "." + *f;
      return p;
    };
    auto wrote = [&](const Node* e) {
      writtenNames.insert(base(e));
      writtenPaths.insert(path(e));
    };
    if (n->k == NK::Assign || n->k == NK::PreInc || n->k == NK::PostInc) wrote(n->kids[0].get());
    if (n->k == NK::Call && !pureFunction(n->s) && n->s != "isconstant" && n->s != "printf" && n->s != "format") {
      bool own = false;
      std::set<std::size_t> outputs;
      for (const auto& fd : prog.funcs)
        if (fd.name == n->s) {
          own = true;
          for (std::size_t i = 0; i < fd.formals.size(); i++)
            if (fd.formals[i].isOutput) outputs.insert(i);
        }
      for (std::size_t i = 0; i < n->kids.size(); i++)
        if (!own || outputs.count(i)) wrote(n->kids[i].get());
    }
    for (const auto& k : n->kids) collectWrites(k.get());
  }

  // The plain fields of struct sname, those of a field that is a struct
  // in its place as "field.inner": the symbols a struct variable holds.
  const std::vector<std::pair<std::string, TypeSpec>>& leaves(const Node& at, const std::string& sname) {
    auto done = leafCache.find(sname);
    if (done != leafCache.end()) return done->second;
    auto it = structs.find(sname);
    if (it == structs.end()) fail(at, "unknown struct '" + sname + "'");
    std::vector<std::pair<std::string, TypeSpec>> out;
    for (const auto& f : it->second->fields) {
      if (!f.second.isStruct()) {
        out.push_back(f);
        continue;
      }
      for (const auto& inner : leaves(at, f.second.structname)) {
        TypeSpec t = inner.second;
        if (f.second.isArray()) {
          // A field that is an array of structs: an array per field, as an
          // array of structs holds them.
          // (element j of an array field of k in places j*k .. j*k+k-1).
          if (t.isArray()) {
            if (t.td.arraylen > kMaxArrayLength / f.second.td.arraylen) fail(at, "array too long");
            t.td.arraylen *= f.second.td.arraylen;
          } else {
            t.td.arraylen = f.second.td.arraylen;
          }
        }
        out.emplace_back(f.first + "." + inner.first, t);
      }
      // Structs nest only structs declared before them, so this ends; the
      // bound keeps a chain of doubling structs from exhausting memory.
      if (out.size() > kMaxStructLeaves) fail(at, "struct '" + sname + "' holds too many fields");
    }
    return leafCache[sname] = std::move(out);
  }

  // A struct variable: one symbol per field.
  VarRef declareStruct(const Node& at, const std::string& name, const std::string& sname, SymKind k, int length = 0) {
    auto it = structs.find(sname);
    if (it == structs.end()) fail(at, "unknown struct '" + sname + "'");
    VarRef r;
    r.structname = sname;
    r.length = length;
    r.prefix = uniqueName(name);
    TypeSpec st;
    st.structname = sname;
    if (k == SymKind::Param || k == SymKind::OutputParam) {
      int s = addSymbol(r.prefix, st, k);
      for (const auto& f : leaves(at, sname)) m.symbols[static_cast<std::size_t>(s)].fields.push_back(f.first);
    }
    for (const auto& f : leaves(at, sname)) {
      TypeSpec ft = f.second;
      if (length > 0) {
        // An array of structs: an array per field, element i of a field that
        // is an array of k in places i*k .. i*k+k-1.
        if (ft.isArray()) {
          if (ft.td.arraylen > kMaxArrayLength / length) fail(at, "array too long");
          ft.td.arraylen *= length;
        } else {
          ft.td.arraylen = length;
        }
      }
      addSymbol(r.prefix + "." + f.first, ft, k);
    }
    return r;
  }

  // The struct array an expression a[i] indexes, or null.
  std::optional<VarRef> structArray(const Node& n) {
    if (n.k != NK::Index) return std::nullopt;
    const Node& b = *n.kids[0];
    if (b.k == NK::Ident) {
      const VarRef* r = lookup(b.s);
      if (r && r->sym < 0 && r->length > 0) return *r;
      return std::nullopt;
    }
    // A field of a struct variable that is an array of structs.
    const auto base = b.k == NK::Field ? structOf(*b.kids[0]) : std::nullopt;
    if (!base) return std::nullopt;
    for (const auto& f : structs[base->structname]->fields)
      if (f.first == b.s && f.second.isStruct() && f.second.isArray()) {
        VarRef r;
        r.structname = f.second.structname;
        r.length = f.second.td.arraylen;
        r.prefix = base->prefix + "." + b.s;
        return r;
      }
    return std::nullopt;
  }

  // a[i].f.g of an array of structs a: the array, the a[i] node and the
  // fields' path below the element ("" for a[i] itself).
  // Through a field that is an array of structs of an element (as[i].bs[j])
  // the array is the elements' field, as long as both lengths together, its
  // element i * (length of bs) + j.
  struct ElementPath {
    VarRef array;
    const Node* element = nullptr;
    std::string path;
    std::vector<std::pair<const Node*, int>> indices;  // each a[i] on the way and its array's length
  };
  std::optional<ElementPath> elementPath(const Node& n) {
    if (auto sa = structArray(n)) return ElementPath{*sa, &n, std::string(), {{&n, sa->length}}};
    if (n.k == NK::Index && n.kids[0]->k == NK::Field) {
      auto b = elementPath(*n.kids[0]);
      if (!b) return std::nullopt;
      const auto field = fieldDecl(b->array.structname, b->path);
      if (!field || !field->isStruct() || !field->isArray()) return std::nullopt;
      b->array.prefix += "." + b->path;
      b->array.structname = field->structname;
      b->array.length *= field->td.arraylen;
      b->path.clear();
      b->indices.emplace_back(&n, field->td.arraylen);
      return b;
    }
    if (n.k != NK::Field) return std::nullopt;
    auto b = elementPath(*n.kids[0]);
    if (b) b->path += (b->path.empty() ? "" : ".") + n.s;
    return b;
  }
  // The declared type of the field at path ("a.b") of struct sname.
  std::optional<TypeSpec> fieldDecl(const std::string& sname, const std::string& path) {
    std::string s = sname;
    std::optional<TypeSpec> t;
    std::size_t at = 0;
    while (at <= path.size()) {
      const std::size_t dot = std::min(path.find('.', at), path.size());
      const std::string name = path.substr(at, dot - at);
      auto it = structs.find(s);
      if (it == structs.end()) return std::nullopt;
      t.reset();
      for (const auto& f : it->second->fields)
        if (f.first == name) t = f.second;
      if (!t) return std::nullopt;
      s = t->structname;
      at = dot + 1;
    }
    return t;
  }
  // qs[i].ps where ps is a field of an element's struct that is an array of
  // structs, whole: the element's path (to "ps") and the field's type.
  struct ElementArrayField {
    ElementPath element;
    TypeSpec field;
  };
  std::optional<ElementArrayField> elementArrayField(const Node& e) {
    if (e.k != NK::Field) return std::nullopt;
    auto ep = elementPath(e);
    if (!ep) return std::nullopt;
    const auto field = fieldDecl(ep->array.structname, ep->path);
    if (!field || !field->isStruct() || !field->isArray()) return std::nullopt;
    return ElementArrayField{std::move(*ep), *field};
  }

  // A struct, or an array of them, held in the places of an array of
  // structs: an element (as[i], qs[i].ps[j]), a struct field of one
  // (bs[i].a) or an element's field that is an array of structs
  // (qs[i].ps). Its fields' symbols are prefix + "." + field, each an
  // array of length elements; places holds the element index of each of
  // its structs (one for a struct), computed once.
  struct ElementTarget {
    std::string sname, prefix;
    int length = 0;
    bool open = false;  // length known only when bound
    int count = 0;      // of an array: its length; 0 for a struct
    std::vector<int> places;
  };
  std::optional<ElementTarget> elementTarget(const Node& e) {
    if (auto af = elementArrayField(e)) {
      ElementTarget t{af->field.structname,
                      af->element.array.prefix + "." + af->element.path,
                      0,
                      af->element.array.open,
                      af->field.td.arraylen,
                      {}};
      const int outer = af->element.array.length;
      t.length = outer * t.count;
      // Element j of the field of element i at i * count + j: the field's
      // symbols hold every outer element's arrays in turn (i held in its
      // range once, through the table of steps).
      const int base = stepped(e, outer, t.count, elementIndex(af->element), t.open);
      for (int j = 0; j < t.count; j++) t.places.push_back(binaryOp(e, "+", base, constInt(j)));
      return t;
    }
    const bool inElement = e.k == NK::Index || (e.k == NK::Field && !structTypeOf(e).empty());
    auto ep = inElement ? elementPath(e) : std::nullopt;
    if (!ep || (e.k == NK::Index && !ep->path.empty())) return std::nullopt;
    ElementTarget t;
    t.sname = e.k == NK::Index ? ep->array.structname : structTypeOf(e);
    t.prefix = ep->array.prefix + (ep->path.empty() ? "" : "." + ep->path);
    t.length = ep->array.length;
    t.open = ep->array.open;
    t.places.push_back(elementIndex(*ep));
    return t;
  }
  // The target's value copied into a struct (or array of them) of its own.
  VarRef copyOut(const Node& at, const ElementTarget& t) {
    VarRef r = declareStruct(at, "$" + t.sname, t.sname, SymKind::Local, t.count);
    for (const auto& f : leaves(at, t.sname)) {
      const int src = m.findSymbol(t.prefix + "." + f.first), dst = m.findSymbol(r.prefix + "." + f.first);
      if (t.count == 0) {
        elementLeafOut(at, dst, src, f.second, t.length, t.places[0], t.open);
        continue;
      }
      for (int j = 0; j < t.count; j++) {
        const int e = temp(f.second);
        elementLeafOut(at, e, src, f.second, t.length, t.places[static_cast<std::size_t>(j)], t.open);
        elementLeafIn(at, dst, constInt(j), e, f.second, t.count);
      }
    }
    return r;
  }
  // v written into the target's places.
  void copyIn(const Node& at, const ElementTarget& t, const VarRef& v) {
    if (v.structname != t.sname) fail(at, "expected a '" + t.sname + "' here");
    if (v.length != t.count) fail(at, "cannot assign arrays of struct '" + t.sname + "' of other lengths");
    for (const auto& f : leaves(at, t.sname)) {
      const int src = m.findSymbol(v.prefix + "." + f.first), dst = m.findSymbol(t.prefix + "." + f.first);
      if (t.count == 0) {
        elementLeafIn(at, dst, t.places[0], src, f.second, t.length, t.open);
        continue;
      }
      for (int j = 0; j < t.count; j++) {
        const int e = temp(f.second);
        elementLeafOut(at, e, src, f.second, t.count, constInt(j));
        elementLeafIn(at, dst, t.places[static_cast<std::size_t>(j)], e, f.second, t.length, t.open);
      }
    }
  }

  // The element's index, each index checked against its array's length.
  int elementIndex(const ElementPath& p) {
    int flat = -1, outer = 0;
    for (const auto& [node, length] : p.indices) {
      checkIndex(*node->kids[1], plain(TypeDesc(TypeDesc::FLOAT, length)), flat < 0 && p.array.open);
      const int i = intIndex(*node->kids[1]);
      flat = flat < 0 ? i : elementPlace(*node, outer, length, flat, i, p.array.open);
      outer = outer == 0 ? length : outer * length;
    }
    return flat;
  }

  // The type a field at path has in one element of struct sname.
  TypeSpec leafType(const Node& at, const std::string& sname, const std::string& path) {
    for (const auto& f : leaves(at, sname))
      if (f.first == path) return f.second;
    return TypeSpec();
  }
  // An int array constant {0, step, 2 step, ...} of length n: indexing it
  // scales an index and holds it in range as any index is held.
  int constIntSteps(int n, int step) {
    const std::string key = "I" + std::to_string(n) + "*" + std::to_string(step);
    auto it = consts.find(key);
    if (it != consts.end()) return it->second;
    int s = addSymbol("$const" + std::to_string(++nconsts), plain(TypeDesc(TypeDesc::INT, n)), SymKind::Const);
    auto& v = m.symbols[static_cast<std::size_t>(s)].value.i;
    v.resize(static_cast<std::size_t>(n));
    for (int j = 0; j < n; j++) v[static_cast<std::size_t>(j)] = j * step;
    m.symbols[static_cast<std::size_t>(s)].hasDefault = true;
    return consts[key] = s;
  }
  // The place of index j of element i's field (an array of k) in the
  // field's symbol: each index held in its own range, so a stray i never
  // reaches another element's places.
  // Of an array of no declared length (open) i is only scaled: the field's
  // own length, set when bound, holds i * k + j in range, and with j in
  // its range that is i in its.
  int elementPlace(const Node& at, int length, int k, int i, int j, bool open = false) {
    const int base = stepped(at, length, k, i, open), jj = temp(tInt());
    emit("aref", {jj, constIntSteps(k, 1), j}, at.line);
    return binaryOp(at, "+", base, jj);
  }
  // i * k, i an index of an array of length elements.
  int stepped(const Node& at, int length, int k, int i, bool open) {
    if (open) return binaryOp(at, "*", i, constInt(k));
    const int base = temp(tInt());
    emit("aref", {base, constIntSteps(length, k), i}, at.line);
    return base;
  }
  // dst = field src of element i, or the other way, of an array of
  // structs whose field in one element has type leaf.
  void elementLeafOut(const Node& at, int dst, int src, const TypeSpec& leaf, int length, int i, bool open = false) {
    if (!leaf.isArray()) {
      emit("aref", {dst, src, i}, at.line);
      return;
    }
    for (int j = 0; j < leaf.td.arraylen; j++) {
      const int t = temp(leaf.elementType());
      emit("aref", {t, src, elementPlace(at, length, leaf.td.arraylen, i, constInt(j), open)}, at.line);
      emit("aassign", {dst, constInt(j), t}, at.line);
    }
  }
  void elementLeafIn(const Node& at, int dst, int i, int src, const TypeSpec& leaf, int length, bool open = false) {
    if (!leaf.isArray()) {
      emit("aassign", {dst, i, src}, at.line);
      return;
    }
    for (int j = 0; j < leaf.td.arraylen; j++) {
      const int t = temp(leaf.elementType());
      emit("aref", {t, src, constInt(j)}, at.line);
      emit("aassign", {dst, elementPlace(at, length, leaf.td.arraylen, i, constInt(j), open), t}, at.line);
    }
  }

  // The struct an expression's value is, found without generating it: a
  // struct variable, a field of one that is a struct, an element of an
  // array of structs, a constructor, a function or an operator returning a
  // struct; empty for anything else.
  std::string structTypeOf(const Node& e) {
    switch (e.k) {
      case NK::Ident: {
        const VarRef* r = lookup(e.s);
        return r && r->sym < 0 && r->length == 0 ? r->structname : std::string();
      }
      case NK::Index: {
        if (const auto sa = structArray(e)) return sa->structname;
        const auto ep = elementPath(e);
        return ep && ep->path.empty() ? ep->array.structname : std::string();
      }
      case NK::Field: {
        const std::string base = structTypeOf(*e.kids[0]);
        if (base.empty()) return {};
        for (const auto& f : structs[base]->fields)
          if (f.first == e.s && f.second.isStruct() && !f.second.isArray()) return f.second.structname;
        return {};
      }
      case NK::Call:
        if (structs.count(e.s)) return e.s;
        if (const FuncDecl* fd = returnsStruct(e)) return fd->ret.structname;
        return {};
      case NK::Ternary: {
        // Both branches of one struct.
        const std::string a = structTypeOf(*e.kids[1]);
        return a == structTypeOf(*e.kids[2]) ? a : std::string();
      }
      default: {
        const FuncDecl* op = operatorFunction(e);
        return op && op->ret.isStruct() ? op->ret.structname : std::string();
      }
    }
  }

  // Folds a constant expression into values of type t; false when it is
  // not constant.
  bool constantValue(const Node& n, const TypeSpec& t, Value& out) {
    std::vector<double> nums;
    std::vector<std::string> strs;
    std::function<bool(const Node&)> collect = [&](const Node& e) -> bool {
      switch (e.k) {
        case NK::IntLit:
        case NK::FloatLit: nums.push_back(e.num); return true;
        case NK::StrLit: strs.push_back(e.s); return true;
        case NK::Unary:
          if (e.s == "-" && e.kids[0] && (e.kids[0]->k == NK::IntLit || e.kids[0]->k == NK::FloatLit)) {
            nums.push_back(-e.kids[0]->num);
            return true;
          }
          return false;
        case NK::InitList:
          for (const auto& k : e.kids)
            if (!collect(*k)) return false;
          return true;
        case NK::Call:
          if (e.s == "color" || e.s == "point" || e.s == "vector" || e.s == "normal") {
            if (!e.kids.empty() && e.kids[0]->k == NK::StrLit) return false;
            const std::size_t before = nums.size();
            for (const auto& k : e.kids)
              if (!collect(*k)) return false;
            const std::size_t got = nums.size() - before;
            if (got == 1)
              nums.insert(nums.end(), 2, nums.back());
            else if (got != 3)
              return false;
            return true;
          }
          return false;
        default: return false;
      }
    };
    if (!collect(n)) return false;
    const std::size_t want = static_cast<std::size_t>(t.arrayLength()) * t.aggregate();
    if (t.isString()) {
      if (!nums.empty() || (strs.size() != want && !t.isVarLenArray())) return false;
      out.s = strs;
      return true;
    }
    if (!strs.empty()) return false;
    if (t.isTriple() && !t.isArray() && nums.size() == 1) nums.resize(3, nums[0]);
    if (t.isMatrix() && !t.isArray() && nums.size() == 1) {
      const double d = nums[0];
      nums.assign(16, 0.0);
      for (int i = 0; i < 4; i++) nums[static_cast<std::size_t>(i * 5)] = d;
    }
    if (t.isVarLenArray()) {
      if (nums.empty() || nums.size() % static_cast<std::size_t>(t.aggregate())) return false;
    } else if (nums.size() != want) {
      return false;
    }
    for (double d : nums) {
      if (t.isInt()) {
        if (d != std::floor(d)) return false;
        out.i.push_back(static_cast<int>(d));
      } else {
        out.f.push_back(static_cast<float>(d));
      }
    }
    return true;
  }

  void declareParam(const Node& p) {
    const SymKind k = p.isOutput ? SymKind::OutputParam : SymKind::Param;
    if (p.type.isStruct()) {
      const Node* d = !p.kids.empty() ? p.kids[0].get() : nullptr;
      int length = 0;
      if (p.type.isArray()) {
        // An array of structs, of no length the length of its default list.
        length = p.type.td.arraylen;
        if (length < 0) {
          if (!d || d->k != NK::InitList || d->kids.empty())
            fail(p, "struct array parameter '" + p.s + "' of no length needs a {} list default");
          length = static_cast<int>(d->kids.size());
        }
      }
      VarRef r = declareStruct(p, p.s, p.type.structname, k, length);
      Symbol& whole = m.symbols[static_cast<std::size_t>(m.findSymbol(r.prefix))];
      whole.meta = p.meta;
      if (length > 0) {
        // The struct's own symbol says how many elements its fields hold.
        whole.type.td.arraylen = length;
        r.open = p.type.td.arraylen < 0;
        whole.varlen = r.open;
        for (const std::string& f : std::vector<std::string>(whole.fields))
          m.symbols[static_cast<std::size_t>(m.findSymbol(r.prefix + "." + f))].varlen = r.open;
      }
      if (d && length > 0) {
        if (d->k != NK::InitList) fail(*d, "the default of struct array parameter '" + p.s + "' must be a {} list");
        if (static_cast<int>(d->kids.size()) > length) fail(*d, "too many initialisers");
        for (std::size_t e = 0; e < d->kids.size(); e++)
          structDefault(p, *d->kids[e], p.type.structname, r.prefix, static_cast<int>(e), length);
      } else if (d) {
        structDefault(p, *d, p.type.structname, r.prefix);
      }
      declare(p, p.s, r);
      return;
    }
    VarRef r;
    if (isGlobalName(p.s)) fail(p, "parameter '" + p.s + "' has the name of a global");
    r.sym = addSymbol(uniqueName(p.s), p.type, k);
    Symbol& s = m.symbols[static_cast<std::size_t>(r.sym)];
    s.meta = p.meta;
    if (!p.kids.empty() && p.kids[0]) {
      Value v;
      if (p.type.closure) {
        // Closure params start empty; only 0 is a valid default.
        s.hasDefault = false;
      } else if (constantValue(*p.kids[0], p.type, v)) {
        s.value = v;
        s.hasDefault = true;
        s.varlen = p.type.isVarLenArray();
        if (p.type.isVarLenArray())
          s.type.td.arraylen = static_cast<int>((p.type.isString() ? v.s.size()
                                                 : p.type.isInt()  ? v.i.size()
                                                                   : v.f.size()) /
                                                static_cast<std::size_t>(p.type.aggregate()));
      } else {
        if (p.type.isVarLenArray()) {
          // Of no length, the length of its list, computed or not.
          const Node& d = *p.kids[0];
          if (d.k != NK::InitList || d.kids.empty())
            fail(p, "array parameter '" + p.s + "' of no length needs a {} list default");
          s.type.td.arraylen = static_cast<int>(d.kids.size());
          s.varlen = true;
        }
        // Zeros until the default code runs.
        const std::size_t n = static_cast<std::size_t>(s.type.arrayLength()) * s.type.aggregate();
        if (p.type.isString())
          s.value.s.assign(n, "");
        else if (p.type.isInt())
          s.value.i.assign(n, 0);
        else
          s.value.f.assign(n, 0.0f);
        s.hasDefault = true;
        pendingInit.insert(r.sym);
      }
    }
    declare(p, p.s, r);
  }

  // The default of a struct parameter: a {} list or constructor of
  // constants, field by field (a field that is a struct by a list or
  // constructor of its own).
  // Of an element of a field that is an array of structs (elem >= 0): the
  // element's place in each leaf's array of length values.
  void structDefault(const Node& p, const Node& d, const std::string& sname, const std::string& prefix, int elem = -1,
                     int length = 0) {
    const StructDecl& sd = *structs[sname];
    if (!(d.k == NK::InitList || (d.k == NK::Call && d.s == sname)))
      fail(d, "the default of struct parameter '" + p.s + "' must be a {} list or a '" + sname + "' constructor");
    if (d.k == NK::InitList && d.kids.empty()) return;  // {}: every field zero
    if (d.kids.size() != sd.fields.size())
      fail(d, "struct '" + sname + "' has " + std::to_string(sd.fields.size()) + " fields, not " +
                  std::to_string(d.kids.size()));
    for (std::size_t i = 0; i < sd.fields.size(); i++) {
      const auto& [name, type] = sd.fields[i];
      if (type.isStruct() && type.isArray()) {
        // An array of structs: a {} list of their defaults.
        const Node& list = *d.kids[i];
        if (list.k != NK::InitList)
          fail(list, "the default of the field '" + name + "' of struct parameter '" + p.s + "' must be a {} list");
        if (static_cast<int>(list.kids.size()) > type.td.arraylen) fail(list, "too many initialisers");
        // Within an element of an array, its own elements follow each other
        // in the element's places.
        const int n = type.td.arraylen;
        for (std::size_t k = 0; k < list.kids.size(); k++)
          structDefault(p, *list.kids[k], type.structname, prefix + "." + name,
                        elem < 0 ? static_cast<int>(k) : elem * n + static_cast<int>(k), elem < 0 ? n : length * n);
        continue;
      }
      if (type.isStruct()) {
        structDefault(p, *d.kids[i], type.structname, prefix + "." + name, elem, length);
        continue;
      }
      Value v;
      if (type.closure) {
        // A closure field starts empty, as a closure parameter does: 0 is
        // its only default.
        const Node& z = *d.kids[i];
        if ((z.k != NK::IntLit && z.k != NK::FloatLit) || z.num != 0)
          fail(z, "the default of the closure field '" + name + "' of struct parameter '" + p.s + "' can only be 0");
        continue;
      }
      Symbol& s = m.symbols[static_cast<std::size_t>(m.findSymbol(prefix + "." + name))];
      if (!constantValue(*d.kids[i], type, v)) {
        // Worked out as the shader starts, as any parameter's computed
        // default is: zeros until then.
        pendingFields.push_back({&p, s.name, d.kids[i].get(), type, elem, length});
        const std::size_t cells = static_cast<std::size_t>(type.arrayLength()) * type.aggregate();
        if (type.isString())
          v.s.assign(cells, "");
        else if (type.isInt())
          v.i.assign(cells, 0);
        else
          v.f.assign(cells, 0.0f);
      }
      if (elem < 0) {
        s.value = v;
      } else {
        auto place = [&](auto& all, const auto& one) {
          if (one.empty()) return;
          all.resize(one.size() * static_cast<std::size_t>(length));
          std::copy(one.begin(), one.end(), all.begin() + static_cast<std::ptrdiff_t>(one.size()) * elem);
        };
        place(s.value.i, v.i);
        place(s.value.f, v.f);
        place(s.value.s, v.s);
      }
      s.hasDefault = true;
    }
  }

  // A struct parameter's fields of computed defaults: each field's code in
  // one run (its section), the elements' parts in turn.
  void structParamInit(const Node& p) {
    std::vector<std::string> order;
    for (const auto& f : pendingFields)
      if (f.param == &p && std::find(order.begin(), order.end(), f.symbol) == order.end()) order.push_back(f.symbol);
    for (const std::string& name : order) {
      const int sym = m.findSymbol(name);
      const int begin = here();
      for (const auto& f : pendingFields) {
        if (f.param != &p || f.symbol != name) continue;
        LValue lv;
        lv.sym = sym;
        lv.type = typeOf(sym);
        if (f.elem >= 0) {
          // One element's part of a field of an array of structs.
          lv.type = f.leaf;
          lv.sym = temp(lv.type);
        }
        assignTo(*f.value, lv, *f.value);
        if (f.elem >= 0) elementLeafIn(*f.value, sym, constInt(f.elem), lv.sym, lv.type, f.length);
      }
      Symbol& s = m.symbols[static_cast<std::size_t>(sym)];
      s.initBegin = begin;
      s.initEnd = here();
    }
  }

  void paramInit(const Node& p) {
    if (p.type.isStruct()) {
      structParamInit(p);
      return;
    }
    if (p.kids.empty() || !p.kids[0]) return;
    const VarRef* r = lookup(p.s);
    if (!r || !pendingInit.count(r->sym)) return;
    Symbol* s = &m.symbols[static_cast<std::size_t>(r->sym)];
    const int begin = here();
    LValue lv;
    lv.sym = r->sym;
    lv.type = s->type;
    assignTo(p, lv, *p.kids[0]);
    s = &m.symbols[static_cast<std::size_t>(r->sym)];
    s->initBegin = begin;
    s->initEnd = here();
  }

  // ---------------------------------------------------------------- statements
  void stmt(const Node& n) {
    switch (n.k) {
      case NK::Block: {
        const bool scoped = n.s != "decl";
        if (scoped) scopes.emplace_back();
        for (const auto& k : n.kids) stmt(*k);
        if (scoped) scopes.pop_back();
        return;
      }
      case NK::Empty: return;
      case NK::ExprStmt: exprVoid(*n.kids[0]); return;
      case NK::VarDecl: {
        if (n.type.isStruct()) {
          VarRef r = declareStruct(n, n.s, n.type.structname, SymKind::Local, n.type.td.arraylen);
          declare(n, n.s, r);
          if (!n.kids.empty() && n.kids[0]) {
            if (r.length > 0 && n.kids[0]->k == NK::InitList)
              initStructArray(n, r, *n.kids[0]);
            else
              copyStruct(n, r, *n.kids[0]);
            if (r.length == 0) noteConstantFields(n.s, r, *n.kids[0]);
          }
          return;
        }
        VarRef r;
        r.sym = addSymbol(uniqueName(n.s), n.type, SymKind::Local);
        if (!n.kids.empty() && n.kids[0]) {
          LValue lv;
          lv.sym = r.sym;
          lv.type = n.type;
          // Declared after its initialiser is read: `float x = x;` sees the outer x.
          assignTo(n, lv, *n.kids[0]);
          std::vector<int> params;
          if (!n.type.isArray() && !n.type.closure && !writtenNames.count(n.s) && constantExpr(*n.kids[0], &params))
            constantLocals[r.sym] = std::move(params);
        }
        declare(n, n.s, r);
        return;
      }
      case NK::If: {
        const int c = condition(*n.kids[0]);
        const int op = emit("if", {c}, n.line);
        scopes.emplace_back();
        stmt(*n.kids[1]);
        scopes.pop_back();
        const int elseAt = here();
        if (n.kids[2]) {
          scopes.emplace_back();
          stmt(*n.kids[2]);
          scopes.pop_back();
        }
        m.ops[static_cast<std::size_t>(op)].jumps = {elseAt, here()};
        return;
      }
      case NK::While:
      case NK::DoWhile:
      case NK::For: {
        scopes.emplace_back();
        const int op = emit(n.k == NK::For ? "for" : n.k == NK::While ? "while" : "dowhile", {}, n.line);
        const Node* init = n.k == NK::For ? n.kids[0].get() : nullptr;
        const Node* cond = n.k == NK::For ? n.kids[1].get() : n.k == NK::While ? n.kids[0].get() : n.kids[1].get();
        const Node* step = n.k == NK::For ? n.kids[2].get() : nullptr;
        const Node* body = n.k == NK::For ? n.kids[3].get() : n.k == NK::While ? n.kids[1].get() : n.kids[0].get();
        if (init) stmt(*init);
        const int condAt = here();
        int c;
        if (cond) {
          c = condition(*cond);
        } else {
          c = temp(tInt());
          emit("assign", {c, constInt(1)}, n.line);
        }
        const int bodyAt = here();
        loops++;
        scopes.emplace_back();
        stmt(*body);
        scopes.pop_back();
        loops--;
        const int stepAt = here();
        if (step) exprVoid(*step);
        Op& o = m.ops[static_cast<std::size_t>(op)];
        o.args = {c};
        o.jumps = {condAt, bodyAt, stepAt, here()};
        scopes.pop_back();
        return;
      }
      case NK::Break:
      case NK::Continue:
        if (!loops) fail(n, std::string("'") + (n.k == NK::Break ? "break" : "continue") + "' outside a loop");
        emit(n.k == NK::Break ? "break" : "continue", {}, n.line);
        return;
      case NK::Return: {
        if (frames.empty()) {
          if (!n.kids.empty()) fail(n, "a shader cannot return a value");
          emit("exit", {}, n.line);
          return;
        }
        const FuncFrame& f = frames.back();
        if (f.decl->ret.isVoid()) {
          if (!n.kids.empty()) fail(n, "void function '" + f.decl->name + "' returns a value");
        } else {
          if (n.kids.empty()) fail(n, "function '" + f.decl->name + "' must return a value");
          if (f.decl->ret.isStruct()) {
            const VarRef dst = f.retStruct;
            copyStruct(n, dst, *n.kids[0]);
          } else {
            LValue lv;
            lv.sym = f.retSym;
            lv.type = f.decl->ret;
            assignTo(n, lv, *n.kids[0]);
          }
        }
        emit("return", {}, n.line);
        return;
      }
      default: exprVoid(n); return;
    }
  }

  int condition(const Node& n) {
    const int v = expr(n);
    const TypeSpec& t = typeOf(v);
    if (t.isArray()) fail(n, "cannot use '" + typeName(t) + "' as a condition");
    if (t.isInt()) return v;
    // The manual calls an empty closure true, the compilers programs are
    // written for a non-empty one: neither reading is taken on trust.
    if (t.closure)
      fail(n, "a closure cannot be a condition: keep an int set where the closure is assigned, and test that");
    // A number is true when not zero (a triple or a matrix when any
    // component is not), a string when not empty.
    if (t.isFloat() || t.isTriple() || t.isMatrix() || t.isString()) {
      const int c = temp(tInt());
      emit("neq", {c, v, t.isString() ? constString("") : constFloat(0)}, n.line);
      return c;
    }
    fail(n, "cannot use '" + typeName(t) + "' as a condition");
  }

  void exprVoid(const Node& n) {
    if (n.k == NK::Comma) {
      for (const auto& k : n.kids) exprVoid(*k);
      return;
    }
    if (n.k == NK::Call) {
      callExpr(n, nullptr, true);
      return;
    }
    expr(n);
  }

  // ---------------------------------------------------------------- lvalues
  // Writes the language refuses: to an input parameter of the shader, and
  // in a function to a formal not declared output (all are passed by
  // reference: the write would reach the caller's variable).
  void refuseReadOnly(const Node& lhs) {
    const Node* b = &lhs;
    while (b->k == NK::Field || b->k == NK::Index) b = b->kids[0].get();
    if (b->k != NK::Ident) return;
    if (!frames.empty()) {
      // A formal is in the function's first scope, unless a local hides it.
      for (std::size_t i = scopes.size(); i-- > 1;)
        if (scopes[i].count(b->s)) return;
      if (scopes.empty() || !scopes[0].count(b->s)) return;
      for (const auto& fm : frames.back().decl->formals)
        if (fm.name == b->s && !fm.isOutput)
          fail(lhs, "cannot write to '" + b->s + "', an input argument of '" + frames.back().decl->name +
                        "': declare it output");
      return;
    }
    if (inParamInit) return;
    const VarRef* r = lookup(b->s);
    if (!r) return;
    const int sym = r->sym >= 0 ? r->sym : m.findSymbol(r->prefix);
    if (sym >= 0 && m.symbols[static_cast<std::size_t>(sym)].kind == SymKind::Param)
      fail(lhs, "cannot write to input parameter '" + b->s + "'");
  }

  LValue lvalue(const Node& n) {
    refuseReadOnly(n);
    LValue lv;
    if (n.k == NK::Ident) {
      const VarRef* r = lookup(n.s);
      if (!r) fail(n, "'" + n.s + "' was not declared");
      if (r->sym < 0) fail(n, "cannot assign to the struct '" + n.s + "' as a whole here");
      const Symbol& s = m.symbols[static_cast<std::size_t>(r->sym)];
      if (s.kind == SymKind::Param && frames.empty() && !inParamInit)
        fail(n, "cannot write to input parameter '" + n.s + "'");
      if (s.kind == SymKind::Global && s.name != "Ci" && s.name != "N" && s.name != "P")
        fail(n, "cannot write to the global '" + s.name + "'");
      lv.sym = r->sym;
      lv.type = s.type;
      return lv;
    }
    if (n.k == NK::Field) {
      const int s = fieldSymbol(n);
      if (s >= 0) {
        lv.sym = s;
        lv.type = typeOf(s);
        return lv;
      }
      // A component of a triple field of an element (bs[i].a.c.g).
      static const std::set<std::string> kComponents = {"x", "y", "z", "r", "g", "b"};
      if (const auto ep = elementPath(*n.kids[0]);
          ep && kComponents.count(n.s) && m.findSymbol(ep->array.prefix + "." + ep->path) >= 0) {
        const LValue base = lvalue(*n.kids[0]);
        if (base.kind == LValue::Elem && base.type.isTriple())
          return elementComponent(base, constInt(componentIndex(n)));
      }
      if (const auto ep = elementPath(n)) {
        lv.kind = LValue::Elem;
        lv.sym = m.findSymbol(ep->array.prefix + "." + ep->path);
        if (const auto fd = lv.sym < 0 ? fieldDecl(ep->array.structname, ep->path) : std::nullopt; fd && fd->isStruct())
          fail(n,
               "cannot assign to the struct field '" + ep->path + "' of an element as a whole here: assign its fields");
        if (lv.sym < 0) fail(n, "struct '" + ep->array.structname + "' has no field '" + ep->path + "'");
        if (leafType(n, ep->array.structname, ep->path).isArray())
          fail(n,
               "cannot write to the array field '" + ep->path + "' of an element here: assign it whole or by element");
        lv.idx = elementIndex(*ep);
        lv.type = typeOf(lv.sym).elementType();
        return lv;
      }
      LValue base = lvalue(*n.kids[0]);
      if (base.kind == LValue::Elem && base.type.isTriple()) return elementComponent(base, constInt(componentIndex(n)));
      if (base.kind != LValue::Whole || !base.type.isTriple() || base.type.isArray()) fail(n, "no field '" + n.s + "'");
      lv.kind = LValue::Comp;
      lv.sym = base.sym;
      lv.idx = constInt(componentIndex(n));
      lv.type = tFloat();
      return lv;
    }
    if (n.k == NK::Index) {
      const Node& b = *n.kids[0];
      if (b.k == NK::Index) {
        LValue inner = lvalue(b);
        if (inner.kind == LValue::Comp && typeOf(inner.sym).isMatrix()) {
          checkIndex(*n.kids[1], typeOf(inner.sym));
          lv.kind = LValue::MxComp;
          lv.sym = inner.sym;
          lv.idx = inner.idx;
          lv.idx2 = intIndex(*n.kids[1]);
          lv.type = tFloat();
          return lv;
        }
        if (inner.kind == LValue::Elem && inner.type.isTriple()) {
          checkIndex(*n.kids[1], inner.type);
          return elementComponent(inner, intIndex(*n.kids[1]));
        }
        fail(n, "cannot assign to a component of an array element");
      }
      if (const auto ep = b.k == NK::Field ? elementPath(b) : std::nullopt) {
        // An element of an array field of an element of an array of structs.
        const TypeSpec leaf = leafType(n, ep->array.structname, ep->path);
        const int f = m.findSymbol(ep->array.prefix + "." + ep->path);
        if (f >= 0 && leaf.isArray()) {
          checkIndex(*n.kids[1], leaf);
          const int i = elementIndex(*ep);
          lv.kind = LValue::Elem;
          lv.sym = f;
          lv.idx = elementPlace(n, ep->array.length, leaf.td.arraylen, i, intIndex(*n.kids[1]), ep->array.open);
          lv.type = leaf.elementType();
          return lv;
        }
      }
      LValue base = lvalue(b);
      if (base.kind == LValue::Elem && base.type.isTriple()) {
        checkIndex(*n.kids[1], base.type);
        return elementComponent(base, intIndex(*n.kids[1]));
      }
      if (base.kind != LValue::Whole) fail(n, "cannot index this expression");
      const TypeSpec& t = base.type;
      checkIndex(*n.kids[1], t, lengthAtBind(base.sym));
      lv.sym = base.sym;
      lv.idx = intIndex(*n.kids[1]);
      if (t.isArray()) {
        lv.kind = LValue::Elem;
        lv.type = t.elementType();
      } else if (t.isTriple() || t.isMatrix()) {
        lv.kind = LValue::Comp;  // a matrix row, completed by the outer index
        lv.type = tFloat();
      } else {
        fail(n, "cannot index a '" + typeName(t) + "'");
      }
      return lv;
    }
    fail(n, "this expression cannot be assigned to");
  }

  // A component of a triple element of an array (colours[i][1],
  // bs[i].a.c.g): written by way of a copy of the element.
  LValue elementComponent(const LValue& element, int component) {
    LValue lv;
    lv.kind = LValue::ElemComp;
    lv.sym = element.sym;
    lv.idx = element.idx;
    lv.idx2 = component;
    lv.type = tFloat();
    return lv;
  }

  // A constant index outside what it indexes is refused where it is
  // written; others are checked as the shader runs.
  // Of an array whose length is known only when bound (open), only a
  // negative index.
  void checkIndex(const Node& idx, const TypeSpec& t, bool open = false) {
    const bool neg = idx.k == NK::Unary && idx.s == "-" && idx.kids[0] && idx.kids[0]->k == NK::IntLit;
    if (idx.k != NK::IntLit && !neg) return;
    const double v = neg ? -idx.kids[0]->num : idx.num;
    const int len = t.isArray() ? t.td.arraylen : t.isMatrix() ? 4 : t.isTriple() ? 3 : 0;
    if (len > 0 && (v < 0 || (v >= len && !(open && t.isArray()))))
      fail(idx, "index " + std::to_string(static_cast<long long>(v)) + " is out of range for '" + typeName(t) + "'");
  }

  // A parameter declared of no length: its instance value or what feeds
  // it gives its length when the shader is bound.
  bool lengthAtBind(int sym) const {
    if (sym < 0) return false;
    const Symbol& s = m.symbols[static_cast<std::size_t>(sym)];
    return s.varlen && (s.kind == SymKind::Param || s.kind == SymKind::OutputParam);
  }

  int componentIndex(const Node& n) {
    static const std::map<std::string, int> k = {{"x", 0}, {"y", 1}, {"z", 2}, {"r", 0}, {"g", 1}, {"b", 2}};
    auto it = k.find(n.s);
    if (it == k.end()) fail(n, "no field '" + n.s + "'");
    return it->second;
  }

  // The symbol of s.field when the base is a struct variable, else -1.
  int fieldSymbol(const Node& n) {
    const auto r = structOf(*n.kids[0]);
    if (!r) return -1;
    const int s = m.findSymbol(r->prefix + "." + n.s);
    if (s >= 0) return s;
    if (fieldStruct(*r, n.s)) fail(n, "struct field '" + n.s + "' used as a value");
    fail(n, "struct '" + r->structname + "' has no field '" + n.s + "'");
  }

  // The struct of a field that is a struct, or null.
  const TypeSpec* fieldStruct(const VarRef& r, const std::string& field) {
    for (const auto& f : structs[r.structname]->fields)
      if (f.first == field && f.second.isStruct()) return &f.second;
    return nullptr;
  }

  // The struct variable a name or a chain of fields names (b, b.a, b.a.c).
  std::optional<VarRef> structOf(const Node& n) {
    if (n.k == NK::Ident) {
      const VarRef* r = lookup(n.s);
      if (r && r->sym < 0 && r->length == 0) return *r;
      return std::nullopt;
    }
    if (n.k == NK::Field) return structField(n);
    return std::nullopt;
  }

  // b.as where as is a field of struct b that is an array of structs, whole.
  std::optional<VarRef> structArrayField(const Node& e) {
    const auto base = e.k == NK::Field ? structOf(*e.kids[0]) : std::nullopt;
    const TypeSpec* ft = base ? fieldStruct(*base, e.s) : nullptr;
    if (!ft || !ft->isArray()) return std::nullopt;
    VarRef r;
    r.structname = ft->structname;
    r.length = ft->td.arraylen;
    r.prefix = base->prefix + "." + e.s;
    return r;
  }

  // b.a where a is a field of b that is a struct: its fields' symbols.
  std::optional<VarRef> structField(const Node& n) {
    const auto base = structOf(*n.kids[0]);
    if (!base) return std::nullopt;
    const TypeSpec* ft = fieldStruct(*base, n.s);
    if (!ft || ft->isArray()) return std::nullopt;
    VarRef r;
    r.structname = ft->structname;
    r.prefix = base->prefix + "." + n.s;
    return r;
  }

  int intIndex(const Node& n) {
    const int i = expr(n);
    if (!typeOf(i).isInt()) fail(n, "an index must be an int");
    return i;
  }

  // A float where an int is wanted: truncated, as the language converts
  // in assignments and arguments.
  int intOrValue(const Node& at, const TypeSpec& want, int val) {
    const TypeSpec vt = typeOf(val);
    if (!want.isInt() || want.isArray() || !vt.isFloat() || vt.isArray()) return val;
    const int r = temp(tInt());
    emit("trunc_int", {r, val}, at.line);
    return r;
  }

  void store(const Node& at, const LValue& lv, int val) {
    val = intOrValue(at, lv.type, val);
    const TypeSpec& vt = typeOf(val);
    if (!assignable(lv.type, vt) && !(lv.type.closure && vt.isInt()))
      fail(at, "cannot assign '" + typeName(vt) + "' to '" + typeName(lv.type) + "'");
    switch (lv.kind) {
      case LValue::Whole: emit("assign", {lv.sym, val}, at.line); break;
      case LValue::Comp: emit("compassign", {lv.sym, lv.idx, val}, at.line); break;
      case LValue::Elem: emit("aassign", {lv.sym, lv.idx, val}, at.line); break;
      case LValue::MxComp: emit("mxcompassign", {lv.sym, lv.idx, lv.idx2, val}, at.line); break;
      case LValue::ElemComp: {
        const int e = temp(typeOf(lv.sym).elementType());
        emit("aref", {e, lv.sym, lv.idx}, at.line);
        emit("compassign", {e, lv.idx2, val}, at.line);
        emit("aassign", {lv.sym, lv.idx, e}, at.line);
        break;
      }
    }
  }

  void assignTo(const Node& at, const LValue& lv, const Node& value) {
    if (value.k == NK::InitList && !lv.type.isArray() && !lv.type.closure &&
        (lv.type.isTriple() || lv.type.isMatrix())) {
      // A triple or a matrix from a {} list: as its constructor of those
      // values ({.3, .4, .5} for a colour field).
      const std::size_t full = lv.type.isTriple() ? 3 : 16;
      if (value.kids.size() != full && value.kids.size() != 1)
        fail(at, "a {} list for a '" + typeName(lv.type) + "' holds 1 or " + std::to_string(full) + " values, not " +
                     std::to_string(value.kids.size()));
      for (const auto& k : value.kids)
        if (k && k->k == NK::InitList) fail(*k, "a {} list is not a value of a '" + typeName(lv.type) + "'");
      auto call = std::make_shared<Node>(value);
      call->k = NK::Call;
      call->s = typeName(lv.type);
      // Kept while compiling: argument types are remembered by node.
      madeNodes.push_back(call);
      store(at, lv, expr(*call, &lv.type));
      return;
    }
    if (value.k == NK::InitList) {
      if (!lv.type.isArray() || lv.kind != LValue::Whole) fail(at, "an initialiser list needs an array");
      if (static_cast<int>(value.kids.size()) > lv.type.arrayLength()) fail(at, "too many initialisers");
      // Every value first, then the elements: a list may read the array it
      // is assigned to (a = {a[1], a[0]}).
      const TypeSpec et = lv.type.elementType();
      std::vector<int> values;
      for (const auto& k : value.kids) {
        if (k->k == NK::InitList) {
          LValue t;  // an element that is a triple or a matrix
          t.sym = temp(et);
          t.type = et;
          assignTo(*k, t, *k);
          values.push_back(t.sym);
        } else {
          values.push_back(expr(*k, &et));
        }
      }
      for (std::size_t i = 0; i < values.size(); i++) {
        LValue e;
        e.kind = LValue::Elem;
        e.sym = lv.sym;
        e.idx = constInt(static_cast<int>(i));
        e.type = et;
        store(at, e, values[i]);
      }
      return;
    }
    store(at, lv, expr(value, &lv.type));
  }

  // An array of structs from a {} list of its elements, each a struct
  // value (a constructor, a {} list of fields, a variable, a call).
  void initStructArray(const Node& at, const VarRef& dst, const Node& list) {
    if (static_cast<int>(list.kids.size()) > dst.length) fail(at, "too many initialisers");
    // Every value first, then the elements: a list may read the array it
    // is assigned to.
    std::vector<VarRef> values;
    for (const auto& k : list.kids) {
      values.push_back(structValue(*k, dst.structname));
      if (values.back().length != 0) fail(*k, "expected a '" + dst.structname + "' here");
    }
    for (std::size_t i = 0; i < values.size(); i++) {
      const VarRef& e = values[i];
      for (const auto& f : leaves(at, dst.structname))
        elementLeafIn(at, m.findSymbol(dst.prefix + "." + f.first), constInt(static_cast<int>(i)),
                      m.findSymbol(e.prefix + "." + f.first), f.second, dst.length);
    }
  }

  void copyStruct(const Node& at, const VarRef& dst, const Node& src) {
    const VarRef s = structValue(src, dst.structname);
    if (s.length != dst.length) fail(at, "cannot assign arrays of struct '" + dst.structname + "' of other lengths");
    for (const auto& f : leaves(at, dst.structname))
      emit("assign", {m.findSymbol(dst.prefix + "." + f.first), m.findSymbol(s.prefix + "." + f.first)}, at.line);
  }

  // The fields of an expression of struct sname: a struct variable, a
  // constructor call or a {} list of the fields in order, or a call of a
  // function returning the struct (the last two in fields of their own).
  VarRef structValue(const Node& e, const std::string& sname) {
    if (e.k == NK::Ternary) {
      // c ? a : b of structs: the chosen one's fields copied into a struct
      // of its own.
      VarRef r = declareStruct(e, "$" + sname, sname, SymKind::Local);
      const int c = condition(*e.kids[0]);
      const int op = emit("if", {c}, e.line);
      auto copy = [&](const Node& from) {
        const VarRef v = structValue(from, sname);
        for (const auto& f : leaves(e, sname))
          emit("assign", {m.findSymbol(r.prefix + "." + f.first), m.findSymbol(v.prefix + "." + f.first)}, e.line);
      };
      copy(*e.kids[1]);
      const int elseAt = here();
      copy(*e.kids[2]);
      m.ops[static_cast<std::size_t>(op)].jumps = {elseAt, here()};
      return r;
    }
    if (const auto inner = e.k == NK::Field ? structField(e) : std::nullopt) {
      if (inner->structname != sname) fail(e, "expected a '" + sname + "' here");
      return *inner;
    }
    if (e.k == NK::Ident) {
      const VarRef* r = lookup(e.s);
      if (!r || r->structname != sname) fail(e, "expected a '" + sname + "' here");
      return *r;
    }
    if (const auto whole = structArrayField(e)) {
      if (whole->structname != sname) fail(e, "expected a '" + sname + "' here");
      return *whole;
    }
    if (const auto t = elementTarget(e)) {
      // A struct, or an array of them, in the places of an array of structs,
      // copied out.
      if (t->sname != sname) fail(e, "expected a '" + sname + "' here");
      return copyOut(e, *t);
    }
    if (e.k == NK::Field && !structTypeOf(e).empty()) {
      // A struct in a returned or constructed one.
      const std::string mine = structTypeOf(e);
      if (mine != sname) fail(e, "expected a '" + sname + "' here");
      const VarRef b = structValue(*e.kids[0], structTypeOf(*e.kids[0]));
      VarRef r;
      r.structname = mine;
      r.prefix = b.prefix + "." + e.s;
      return r;
    }
    if (e.k == NK::InitList || (e.k == NK::Call && e.s == sname && structs.count(sname))) {
      const StructDecl& sd = *structs[sname];
      if (e.kids.size() != sd.fields.size())
        fail(e, "struct '" + sname + "' has " + std::to_string(sd.fields.size()) + " fields, not " +
                    std::to_string(e.kids.size()));
      VarRef r = declareStruct(e, "$" + sname, sname, SymKind::Local);
      for (std::size_t i = 0; i < sd.fields.size(); i++) {
        if (sd.fields[i].second.isStruct() && sd.fields[i].second.isArray()) {
          // A field that is an array of structs takes a {} list of them.
          if (e.kids[i]->k != NK::InitList)
            fail(*e.kids[i], "expected a {} list of '" + sd.fields[i].second.structname + "' here");
          VarRef dst;
          dst.structname = sd.fields[i].second.structname;
          dst.length = sd.fields[i].second.td.arraylen;
          dst.prefix = r.prefix + "." + sd.fields[i].first;
          initStructArray(*e.kids[i], dst, *e.kids[i]);
          continue;
        }
        if (sd.fields[i].second.isStruct()) {
          // A field that is a struct takes a struct value of its own.
          const std::string& inner = sd.fields[i].second.structname;
          const VarRef v = structValue(*e.kids[i], inner);
          if (v.length != 0) fail(*e.kids[i], "expected a '" + inner + "' here");
          for (const auto& f : leaves(e, inner))
            emit("assign",
                 {m.findSymbol(r.prefix + "." + sd.fields[i].first + "." + f.first),
                  m.findSymbol(v.prefix + "." + f.first)},
                 e.line);
          continue;
        }
        LValue lv;
        lv.sym = m.findSymbol(r.prefix + "." + sd.fields[i].first);
        lv.type = sd.fields[i].second;
        assignTo(*e.kids[i], lv, *e.kids[i]);
      }
      return r;
    }
    if (const Node* op = operatorCall(e)) {
      lastStruct = VarRef();
      callExpr(*op, nullptr, false);
      if (lastStruct.structname != sname) fail(e, "expected a '" + sname + "' here");
      return lastStruct;
    }
    if (e.k == NK::Call && !structs.count(e.s)) {
      lastStruct = VarRef();
      callExpr(e, nullptr, false);
      if (lastStruct.structname != sname) fail(e, "expected a '" + sname + "' here");
      return lastStruct;
    }
    fail(e, "expected a '" + sname + "' here");
  }

  // ---------------------------------------------------------------- expressions
  int expr(const Node& n, const TypeSpec* want = nullptr) {
    switch (n.k) {
      case NK::IntLit: return constInt(static_cast<int>(n.num));
      case NK::FloatLit: return constFloat(static_cast<float>(n.num));
      case NK::StrLit: return constString(n.s);
      case NK::Ident: {
        const VarRef* r = lookup(n.s);
        if (!r) fail(n, "'" + n.s + "' was not declared");
        if (r->sym < 0) fail(n, "struct '" + n.s + "' used as a value");
        return r->sym;
      }
      case NK::Field: {
        const int s = fieldSymbol(n);
        if (s >= 0) return s;
        if (const auto ep = elementPath(n)) {
          // A plain field of an element of an array of structs, read in place.
          const int f = m.findSymbol(ep->array.prefix + "." + ep->path);
          if (f >= 0 && typeOf(f).isArray()) {
            const int i = elementIndex(*ep);
            const TypeSpec leaf = leafType(n, ep->array.structname, ep->path);
            const int r = temp(leaf.isArray() ? leaf : typeOf(f).elementType());
            elementLeafOut(n, r, f, leaf, ep->array.length, i, ep->array.open);
            return r;
          }
        }
        if (const std::string sname = structTypeOf(*n.kids[0]); !sname.empty()) {
          // A field of an element, a constructed, returned or nested struct.
          const VarRef v = structValue(*n.kids[0], sname);
          const int f = m.findSymbol(v.prefix + "." + n.s);
          if (f >= 0) return f;
          for (const auto& fd : structs[sname]->fields)
            if (fd.first == n.s) fail(n, "struct field '" + n.s + "' used as a value");
          fail(n, "struct '" + sname + "' has no field '" + n.s + "'");
        }
        const int b = expr(*n.kids[0]);
        if (!typeOf(b).isTriple() || typeOf(b).isArray()) fail(n, "no field '" + n.s + "'");
        const int r = temp(tFloat());
        emit("compref", {r, b, constInt(componentIndex(n))}, n.line);
        return r;
      }
      case NK::Index: {
        const Node& b = *n.kids[0];
        if (b.k == NK::Index) {
          const int inner = expr(*b.kids[0]);
          if (typeOf(inner).isMatrix()) {
            checkIndex(*b.kids[1], typeOf(inner));
            checkIndex(*n.kids[1], typeOf(inner));
            const int i = intIndex(*b.kids[1]), j = intIndex(*n.kids[1]);
            const int r = temp(tFloat());
            emit("mxcompref", {r, inner, i, j}, n.line);
            return r;
          }
        }
        const int base = expr(b);
        const TypeSpec t = typeOf(base);
        checkIndex(*n.kids[1], t, lengthAtBind(base));
        const int i = intIndex(*n.kids[1]);
        if (t.isArray()) {
          const int r = temp(t.elementType());
          emit("aref", {r, base, i}, n.line);
          return r;
        }
        if (t.isTriple()) {
          const int r = temp(tFloat());
          emit("compref", {r, base, i}, n.line);
          return r;
        }
        fail(n, "cannot index a '" + typeName(t) + "'");
      }
      case NK::Assign: {
        const Node& lhsNode = *n.kids[0];
        refuseReadOnly(lhsNode);
        if (const auto inner = lhsNode.k == NK::Field ? structField(lhsNode) : std::nullopt) {
          copyStruct(n, *inner, n.s == "=" ? *n.kids[1] : *operatorNode(n));
          return constInt(0);
        }
        if (const auto whole = n.s == "=" ? structArrayField(lhsNode) : std::nullopt) {
          copyStruct(n, *whole, *n.kids[1]);
          return constInt(0);
        }
        if (lhsNode.k == NK::Ident) {
          const VarRef* r = lookup(lhsNode.s);
          if (r && r->sym < 0 && r->length > 0 && n.s == "=" && n.kids[1]->k == NK::InitList) {
            // An array of structs from a {} list of its elements.
            initStructArray(n, *r, *n.kids[1]);
            return constInt(0);
          }
          if (r && r->sym < 0) {
            // a op= b of a struct is a = a op b, through the operator's function.
            copyStruct(n, *r, n.s == "=" ? *n.kids[1] : *operatorNode(n));
            return constInt(0);
          }
        }
        if (n.s != "=") {
          if (const Node* op = operatorCall(*operatorNode(n))) {
            LValue lv = lvalue(lhsNode);
            store(n, lv, callExpr(*op, &lv.type, false));
            return readLValue(n, lv);
          }
        }
        if (const auto t = n.s == "=" ? elementTarget(lhsNode) : std::nullopt) {
          // A struct, or an array of them, in the places of an array of
          // structs, written field by field from a copy of the value (which
          // may be read from the same places).
          copyIn(n, *t, structValue(*n.kids[1], t->sname));
          return constInt(0);
        }
        if (const auto ep = lhsNode.k == NK::Field ? elementPath(lhsNode) : std::nullopt) {
          // An array field of an element of an array of structs, written whole.
          const TypeSpec leaf = leafType(n, ep->array.structname, ep->path);
          const int f = m.findSymbol(ep->array.prefix + "." + ep->path);
          if (f >= 0 && leaf.isArray()) {
            if (n.s != "=") fail(n, "cannot use '" + n.s + "' on an array");
            const int i = elementIndex(*ep);
            int v;
            if (n.kids[1]->k == NK::InitList) {
              // From a {} list: the array built apart, then written in place.
              LValue whole;
              whole.type = leaf;
              whole.sym = addSymbol(uniqueName("$list"), leaf, SymKind::Local);
              assignTo(*n.kids[1], whole, *n.kids[1]);
              v = whole.sym;
            } else {
              v = expr(*n.kids[1], &leaf);
            }
            if (!(typeOf(v) == leaf))
              fail(n, "cannot assign '" + typeName(typeOf(v)) + "' to '" + typeName(leaf) + "'");
            elementLeafIn(n, f, i, v, leaf, ep->array.length, ep->array.open);
            return constInt(0);
          }
        }
        LValue lv = lvalue(lhsNode);
        if (n.s == "=") {
          assignTo(n, lv, *n.kids[1]);
        } else {
          const int cur = readLValue(n, lv);
          const int rhs = expr(*n.kids[1]);
          const int v = binaryOp(n, n.s.substr(0, n.s.size() - 1), cur, rhs);
          store(n, lv, v);
        }
        return readLValue(n, lv);
      }
      case NK::PreInc:
      case NK::PostInc: {
        LValue lv = lvalue(*n.kids[0]);
        if (!lv.type.isInt() && !lv.type.isFloat()) fail(n, "++/-- need an int or float");
        const int cur = readLValue(n, lv);
        int old = cur;
        if (n.k == NK::PostInc) {
          old = temp(lv.type);
          emit("assign", {old, cur}, n.line);
        }
        const int one = lv.type.isInt() ? constInt(1) : constFloat(1);
        store(n, lv, binaryOp(n, n.s == "++" ? "+" : "-", cur, one));
        return n.k == NK::PostInc ? old : readLValue(n, lv);
      }
      case NK::Unary: {
        if (const Node* op = operatorCall(n)) return callExpr(*op, want, false);
        const int a = expr(*n.kids[0]);
        const TypeSpec& t = typeOf(a);
        if (n.s == "+") {
          if (!t.isNumeric() || t.isArray()) fail(n, "bad operand of unary '+'");
          return a;
        }
        if (n.s == "-") {
          if (t.closure && !t.isArray()) return binaryOp(n, "*", a, constFloat(-1));
          if (!t.isNumeric() || t.isArray()) fail(n, "cannot negate '" + typeName(t) + "'");
          const int r = temp(t);
          emit("neg", {r, a}, n.line);
          return r;
        }
        if (n.s == "!") {
          const int c = condition(*n.kids[0]);
          const int r = temp(tInt());
          emit("eq", {r, c, constInt(0)}, n.line);
          return r;
        }
        if (!t.isInt()) fail(n, "'~' needs an int");
        const int r = temp(tInt());
        emit("compl", {r, a}, n.line);
        return r;
      }
      case NK::Binary: {
        if (n.s == "&&" || n.s == "||") {
          // Short-circuit: the right side runs only when it decides.
          const int r = temp(tInt());
          const int a = condition(*n.kids[0]);
          emit("neq", {r, a, constInt(0)}, n.line);
          int test = r;
          if (n.s == "||") {
            test = temp(tInt());
            emit("eq", {test, r, constInt(0)}, n.line);
          }
          const int op = emit("if", {test}, n.line);
          const int b = condition(*n.kids[1]);
          emit("neq", {r, b, constInt(0)}, n.line);
          m.ops[static_cast<std::size_t>(op)].jumps = {here(), here()};
          return r;
        }
        if (const Node* op = operatorCall(n)) return callExpr(*op, want, false);
        const int a = expr(*n.kids[0]);
        const int b = expr(*n.kids[1]);
        return binaryOp(n, n.s, a, b);
      }
      case NK::Ternary: {
        const int c = condition(*n.kids[0]);
        const int op = emit("if", {c}, n.line);
        const int a = expr(*n.kids[1], want);
        const int firstEnd = here();
        // The result's type is known only after both branches: the second
        // branch's ops are generated into place, the copies patched in.
        std::vector<Op> elseOps;
        const std::size_t mark = m.ops.size();
        const int b = expr(*n.kids[2], want);
        elseOps.assign(m.ops.begin() + static_cast<long>(mark), m.ops.end());
        m.ops.resize(mark);
        TypeSpec rt = typeOf(a);
        const TypeSpec& bt = typeOf(b);
        if (rt != bt) {
          if (assignable(rt, bt)) {
          } else if (assignable(bt, rt)) {
            rt = bt;
          } else {
            fail(n, "the branches of '?:' have types '" + typeName(rt) + "' and '" + typeName(bt) + "'");
          }
        }
        const int r = temp(rt);
        emit("assign", {r, a}, n.line);
        const int elseAt = here();
        (void)firstEnd;
        const int shift = elseAt - static_cast<int>(mark);
        for (auto& o : elseOps) {
          for (int& j : o.jumps) j += shift;
          m.ops.push_back(o);
        }
        emit("assign", {r, b}, n.line);
        m.ops[static_cast<std::size_t>(op)].jumps = {elseAt, here()};
        return r;
      }
      case NK::Call: return callExpr(n, want, false);
      case NK::Comma:
        for (std::size_t i = 0; i + 1 < n.kids.size(); i++) exprVoid(*n.kids[i]);
        return expr(*n.kids.back(), want);
      case NK::InitList:
        fail(n,
             "an initialiser list is not a value here: assign it, return it or pass it where a struct or an array "
             "is expected");
      default: fail(n, "not an expression");
    }
  }

  int readLValue(const Node& at, const LValue& lv) {
    switch (lv.kind) {
      case LValue::Whole: return lv.sym;
      case LValue::Comp: {
        const int r = temp(tFloat());
        emit("compref", {r, lv.sym, lv.idx}, at.line);
        return r;
      }
      case LValue::Elem: {
        const int r = temp(lv.type);
        emit("aref", {r, lv.sym, lv.idx}, at.line);
        return r;
      }
      case LValue::MxComp: {
        const int r = temp(tFloat());
        emit("mxcompref", {r, lv.sym, lv.idx, lv.idx2}, at.line);
        return r;
      }
      case LValue::ElemComp: {
        const int e = temp(typeOf(lv.sym).elementType()), r = temp(tFloat());
        emit("aref", {e, lv.sym, lv.idx}, at.line);
        emit("compref", {r, e, lv.idx2}, at.line);
        return r;
      }
    }
    return lv.sym;
  }

  int binaryOp(const Node& n, const std::string& op, int a, int b) {
    const TypeSpec ta = typeOf(a), tb = typeOf(b);
    auto bad = [&]() -> int {
      fail(n, "no operator '" + op + "' for '" + typeName(ta) + "' and '" + typeName(tb) + "'");
    };
    if (ta.isArray() || tb.isArray() || ta.isStruct() || tb.isStruct()) return bad();
    static const std::map<std::string, const char*> kNames = {
        {"+", "add"},   {"-", "sub"}, {"*", "mul"},  {"/", "div"}, {"%", "mod"}, {"==", "eq"},
        {"!=", "neq"},  {"<", "lt"},  {"<=", "le"},  {">", "gt"},  {">=", "ge"}, {"&", "bitand"},
        {"|", "bitor"}, {"^", "xor"}, {"<<", "shl"}, {">>", "shr"}};
    auto it = kNames.find(op);
    if (it == kNames.end()) return bad();
    const std::string opname = it->second;
    TypeSpec rt;
    if (ta.closure || tb.closure) {
      if (op == "+" && ta.closure && tb.closure)
        rt = tClosure();
      else if (op == "*" && (ta.closure != tb.closure) &&
               (ta.closure ? (tb.isFloat() || tb.isInt() || tb.isTriple())
                           : (ta.isFloat() || ta.isInt() || ta.isTriple())))
        rt = tClosure();
      else
        return bad();
    } else if (op == "==" || op == "!=") {
      if (ta.isString() != tb.isString()) return bad();
      if (ta.isMatrix() != tb.isMatrix() && !(ta.isMatrix() ? tb.isFloat() || tb.isInt() : ta.isFloat() || ta.isInt()))
        return bad();
      rt = tInt();
    } else if (ta.isString() || tb.isString()) {
      return bad();
    } else if (op == "<" || op == "<=" || op == ">" || op == ">=") {
      if (!(ta.isInt() || ta.isFloat()) || !(tb.isInt() || tb.isFloat())) return bad();
      rt = tInt();
    } else if (op == "&" || op == "|" || op == "^" || op == "<<" || op == ">>") {
      if (!ta.isInt() || !tb.isInt()) return bad();
      rt = tInt();
    } else if (ta.isMatrix() || tb.isMatrix()) {
      if (op == "*" && ta.isMatrix() && tb.isTriple()) return bad();
      if (op == "%") return bad();
      if ((ta.isTriple() || tb.isTriple())) return bad();
      rt = tMatrix();
    } else if (ta.isTriple() || tb.isTriple()) {
      rt = ta.isTriple() ? ta : tb;
      if (ta.isTriple() && tb.isTriple() && op == "-" && ta.td.vecsemantics == TypeDesc::POINT &&
          tb.td.vecsemantics == TypeDesc::POINT)
        rt = tVector();
    } else if (ta.isFloat() || tb.isFloat()) {
      rt = tFloat();
    } else {
      rt = tInt();
    }
    // The integer % keeps the dividend's sign, as fmod (its floating-point
    // equivalent) does; the op named "mod" floors, as mod() does, and
    // takes operands of its result's type (x % 2 is x % 2.0).
    if (op == "%") {
      const int x = convert(n, a, rt), y = convert(n, b, rt);
      const int r = temp(rt);
      emit(rt.isInt() ? "fmod" : opname, {r, x, y}, n.line);
      return r;
    }
    const int r = temp(rt);
    emit(opname, {r, a, b}, n.line);
    return r;
  }

  // ---------------------------------------------------------------- calls
  int callExpr(const Node& n, const TypeSpec* want, bool discard) {
    const std::string& f = n.s;
    // User functions win over built-ins of the same name.
    std::vector<const FuncDecl*> cands;
    bool counted = false, ownOnly = false;
    for (const auto& fd : prog.funcs)
      if (fd.name == f && !fd.isClosure && visible(fd)) {
        cands.push_back(&fd);
        counted = counted || fd.formals.size() == n.kids.size();
        ownOnly = ownOnly || !fd.standard;
      }
    // One declared in a nearer body before one of the same formals farther out.
    std::stable_sort(cands.begin(), cands.end(),
                     [this](const FuncDecl* a, const FuncDecl* b) { return nearness(*a) < nearness(*b); });
    // The standard headers add forms to some built-ins (log(x, base),
    // distance to a segment, abs of a vector2): a call that none of them
    // takes is the built-in's.
    if (!cands.empty() && ownOnly) return inlineCall(n, cands, discard, want);
    if (!counted && !cands.empty())
      if (const Node* plain = withoutOptions(n, cands)) return callExpr(*plain, want, discard);
    if (counted)
      if (const FuncDecl* fd = chooseOverload(n, cands, want, true)) return inlineCall(n, {fd}, discard, want);
    auto cl = closures.find(f);
    if (cl != closures.end()) return closureCall(n, cl->second);
    return builtinCall(n, want);
  }

  // A struct (or what lies in one) whose symbols begin with prefix, passed
  // as an output: refused where it is an input parameter of the shader.
  void refuseInputParameter(const Node& a, const std::string& prefix) {
    if (!frames.empty()) return;
    const int root = m.findSymbol(prefix.substr(0, prefix.find('.')));
    if (root < 0 || m.symbols[static_cast<std::size_t>(root)].kind != SymKind::Param) return;
    const Node* b = &a;
    while (b->k == NK::Field || b->k == NK::Index) b = b->kids[0].get();
    fail(a, "cannot pass input parameter '" + b->s + "' as an output");
  }

  // The optional token/value arguments the manual gives the standard
  // closures (after their own arguments, as texture's options follow its
  // coordinates), each of its type. The renderer's lobes have no thin film
  // of their own: the values are worked out and the lobe is the one
  // without the film.
  static const std::map<std::string, TypeSpec>* closureOptions(const std::string& f) {
    static const std::map<std::string, TypeSpec> film = {{"thinfilm_thickness", tFloat()}, {"thinfilm_ior", tFloat()}};
    return f == "dielectric_bsdf" || f == "conductor_bsdf" || f == "generalized_schlick_bsdf" ? &film : nullptr;
  }
  // A call of a standard closure with options: each option's value
  // generated (of its type, at its line), the call without them returned;
  // null where the call has none. An unknown option is refused.
  const Node* withoutOptions(const Node& n, const std::vector<const FuncDecl*>& cands) {
    const auto* options = closureOptions(n.s);
    if (!options) return nullptr;
    std::size_t positional = 0;
    for (const FuncDecl* fd : cands)
      if (fd->formals.size() < n.kids.size() && (n.kids.size() - fd->formals.size()) % 2 == 0)
        positional = std::max(positional, fd->formals.size());
    if (positional == 0) return nullptr;
    for (std::size_t i = positional; i < n.kids.size(); i += 2) {
      const Node& token = *n.kids[i];
      if (token.k != NK::StrLit) return nullptr;
      const auto o = options->find(token.s);
      if (o == options->end()) fail(token, "'" + n.s + "' has no optional argument '" + token.s + "'");
      const int v = expr(*n.kids[i + 1]);
      if (!assignable(o->second, typeOf(v)))
        fail(*n.kids[i + 1], "the optional argument '" + token.s + "' of '" + n.s + "' must be a '" +
                                 typeName(o->second) + "', not a '" + typeName(typeOf(v)) + "'");
    }
    NodeP& c = synthesized[{&n, 2}];
    if (!c) {
      c = std::make_shared<Node>(n);
      c->kids.resize(positional);
    }
    return c.get();
  }

  // The function the call c chooses when that one returns a struct, else
  // null: of a name whose overloads all return other types, none.
  const FuncDecl* returnsStruct(const Node& c) {
    std::vector<const FuncDecl*> cands;
    bool any = false, own = false;
    for (const auto& fd : prog.funcs)
      if (fd.name == c.s && !fd.isClosure && visible(fd)) {
        cands.push_back(&fd);
        any = any || fd.ret.isStruct();
        own = own || !fd.standard;
      }
    if (!any) return nullptr;
    const FuncDecl* fd = chooseOverload(c, cands, nullptr, true);
    if (!fd && own) fd = chooseOverload(c, cands, nullptr, false);
    return fd && fd->ret.isStruct() ? fd : nullptr;
  }

  // The type an argument would have, found by generating it and taking
  // its code back; kept per node, so that calls nested in arguments are
  // typed once each.
  TypeSpec argumentType(const Node& a) {
    auto c = argTypes.find(&a);
    if (c != argTypes.end()) return c->second;
    TypeSpec t;
    const VarRef* r = a.k == NK::Ident ? lookup(a.s) : nullptr;
    if (a.k == NK::InitList) {
      t.structname = kListType;
    } else if (r && r->sym < 0) {
      t.structname = r->structname;
      if (r->length > 0) t.td.arraylen = r->length;
    } else if (const std::string sname = structTypeOf(a); !sname.empty()) {
      t.structname = sname;
    } else if (const FuncDecl* op = operatorFunction(a)) {
      t = op->ret;
    } else {
      const std::size_t ops = m.ops.size();
      t = typeOf(expr(a));
      m.ops.resize(ops);
    }
    argTypes[&a] = t;
    return t;
  }

  // How well an argument of type at fits a formal: 3 the same type, 2 the
  // same but for the kind of triple, 1 by conversion, 0 not at all.
  static int fit(const Formal& fm, const TypeSpec& at) {
    if (at.structname == kListType) return (fm.type.isStruct() || fm.type.isArray()) && !fm.isOutput ? 1 : 0;
    if (fm.type == at) return 3;
    if (fm.type.isStruct() && at.isStruct() && fm.type.structname == at.structname && fm.type.isVarLenArray() &&
        at.isArray())
      return 2;
    if (fm.type.isStruct() || at.isStruct()) return 0;
    const bool triples =
        fm.type.isTriple() && at.isTriple() && fm.type.td.arraylen == at.td.arraylen && fm.type.closure == at.closure;
    if (triples) return 2;
    if (fm.isOutput) return 0;
    if (fm.type.isInt() && !fm.type.isArray() && at.isFloat() && !at.isArray()) return 1;
    if (fm.type.isArray() && fm.type.isVarLenArray() && at.isArray() && fm.type.td.elementtype() == at.td.elementtype())
      return 2;
    return assignable(fm.type, at) ? 1 : 0;
  }

  // Of the functions of a name, the one whose formals the arguments fit
  // best (a function of the shader's own source before one of the standard
  // header; the return type the caller wants breaks a tie; then the first
  // declared). With one of the right count only, that one, so that a
  // mismatch is reported against it.
  const FuncDecl* chooseOverload(const Node& n, const std::vector<const FuncDecl*>& cands, const TypeSpec* want,
                                 bool quiet = false, bool ownFirst = true) {
    std::vector<const FuncDecl*> counted;
    bool own = false;
    for (const FuncDecl* c : cands)
      if (c->formals.size() == n.kids.size()) {
        counted.push_back(c);
        own = own || !c->standard;
      }
    if (own && ownFirst)
      counted.erase(std::remove_if(counted.begin(), counted.end(), [](auto* c) { return c->standard; }), counted.end());
    if (counted.size() <= 1 && !quiet) return counted.empty() ? nullptr : counted[0];
    const FuncDecl* best = nullptr;
    int bestScore = -1;
    for (const FuncDecl* c : counted) {
      int score = 0;
      for (std::size_t i = 0; i < c->formals.size() && score >= 0; i++) {
        const int f = fit(c->formals[i], argumentType(*n.kids[i]));
        score = f == 0 ? -1 : score + 4 * f;
      }
      if (score < 0) continue;
      if (want && c->ret == *want) score += 1;
      if (score > bestScore) {
        bestScore = score;
        best = c;
      }
    }
    if (!best && !quiet) fail(n, "no function '" + n.s + "' takes these arguments");
    return best;
  }

  // The name of the function that overloads the operator of n, or null
  // when n is not an operator one may overload (&&, ||, =).
  static const char* operatorName(const Node& n) {
    static const std::map<std::string, const char*> kBinary = {
        {"*", "mul"},  {"/", "div"},    {"%", "mod"}, {"+", "add"},  {"-", "sub"}, {"<<", "shl"},
        {">>", "shr"}, {"<", "lt"},     {"<=", "le"}, {">", "gt"},   {">=", "ge"}, {"==", "eq"},
        {"!=", "neq"}, {"&", "bitand"}, {"^", "xor"}, {"|", "bitor"}};
    if (n.k == NK::Unary) return n.s == "-" ? "neg" : n.s == "~" ? "compl" : n.s == "!" ? "not" : nullptr;
    if (n.k != NK::Binary) return nullptr;
    auto it = kBinary.find(n.s);
    return it == kBinary.end() ? nullptr : it->second;
  }

  // a op b of a compound assignment a op= b, made once per assignment.
  const Node* operatorNode(const Node& assign) {
    NodeP& b = synthesized[{&assign, 0}];
    if (!b) {
      b = std::make_shared<Node>();
      b->k = NK::Binary;
      b->file = assign.file;
      b->line = assign.line;
      b->s = assign.s.substr(0, assign.s.size() - 1);
      b->kids = assign.kids;
    }
    return b.get();
  }

  // The call of __operator__<name>__ that stands for the operator n when a
  // function of that name takes its operands (made once per operator); null
  // for the built-in operator. Operands of a struct with no such function
  // are refused here, naming their types.
  const Node* operatorCall(const Node& n) { return operatorFunction(n) ? synthesized[{&n, 1}].get() : nullptr; }
  const FuncDecl* operatorFunction(const Node& n) {
    const char* op = operatorName(n);
    if (!op) return nullptr;
    auto known = overloads.find(&n);
    if (known != overloads.end()) return known->second;
    const std::string fname = std::string("__operator__") + op + "__";
    std::vector<const FuncDecl*> cands;
    for (const auto& fd : prog.funcs)
      if (fd.name == fname && !fd.isClosure && visible(fd)) cands.push_back(&fd);
    // Without such functions nor structs, the built-in operator.
    if (cands.empty() && structs.empty()) return overloads[&n] = nullptr;
    const FuncDecl* chosen = nullptr;
    if (!cands.empty()) {
      NodeP& c = synthesized[{&n, 1}];
      c = std::make_shared<Node>();
      c->k = NK::Call;
      c->file = n.file;
      c->line = n.line;
      c->s = fname;
      c->kids = n.kids;
      // A header's operators stay beside the shader's own: they take other types.
      chosen = chooseOverload(*c, cands, nullptr, true, false);
    }
    overloads[&n] = chosen;
    if (!chosen) {
      std::vector<TypeSpec> ts;
      bool anyStruct = false;
      for (const auto& k : n.kids) {
        ts.push_back(argumentType(*k));
        anyStruct = anyStruct || (ts.back().isStruct() && ts.back().structname != kListType);
      }
      if (anyStruct)
        fail(n, "no operator '" + n.s + "' for '" + typeName(ts[0]) + "'" +
                    (ts.size() > 1 ? " and '" + typeName(ts[1]) + "'" : std::string()));
    }
    return chosen;
  }

  int inlineCall(const Node& n, const std::vector<const FuncDecl*>& cands, bool discard, const TypeSpec* want) {
    (void)discard;
    // Evaluate the arguments' identities first (lvalues are passed by reference).
    const FuncDecl* fd = chooseOverload(n, cands, want);
    if (!fd) fail(n, "no function '" + n.s + "' takes " + std::to_string(n.kids.size()) + " arguments");
    for (const auto& fr : frames)
      if (fr.decl == fd) fail(n, "function '" + fd->name + "' calls itself");
    if (frames.size() > 64) fail(n, "function calls nested too deeply");
    std::map<std::string, VarRef> bound;
    struct WriteBack {
      LValue lv;
      int sym;
      const Node* at;
    };
    std::vector<WriteBack> writeBacks;
    struct StructWriteBack {
      ElementTarget target;
      VarRef value;
      const Node* at;
    };
    std::vector<StructWriteBack> structWriteBacks;
    for (std::size_t i = 0; i < fd->formals.size(); i++) {
      const Formal& fm = fd->formals[i];
      const Node& a = *n.kids[i];
      if (fm.type.isStruct()) {
        const std::string want =
            fm.type.structname + (fm.type.isVarLenArray() ? "[]"
                                  : fm.type.isArray()     ? "[" + std::to_string(fm.type.td.arraylen) + "]"
                                                          : std::string());
        // Of no declared length, an array of any length.
        const auto lengthFits = [&](int length) {
          return fm.type.isVarLenArray() ? length > 0 : length == std::max(0, fm.type.td.arraylen);
        };
        // A variable, a struct's field that is a struct or an array of them:
        // passed as itself.
        auto field = structArrayField(a);
        if (!field && a.k == NK::Field) field = structField(a);
        const VarRef* r = a.k == NK::Ident ? lookup(a.s) : field ? &*field : nullptr;
        if (!r && fm.isOutput) {
          // What lies in the places of an array of structs: copied in, and
          // back out once the call is done.
          auto t = elementTarget(a);
          if (!t || t->sname != fm.type.structname || t->count != std::max(0, fm.type.td.arraylen))
            fail(a, "argument " + std::to_string(i + 1) + " of '" + fd->name + "' is an output '" + want +
                        "': pass a variable, a field or an element of that type");
          refuseInputParameter(a, t->prefix);
          refuseReadOnly(a);
          bound[fm.name] = copyOut(a, *t);
          structWriteBacks.push_back({std::move(*t), bound[fm.name], &a});
          continue;
        }
        if (a.k == NK::InitList && fm.type.isArray() && !fm.isOutput) {
          // A {} list of elements to an array of structs: a copy of the
          // formal's length, of no declared length as long as the list.
          VarRef v = declareStruct(a, "$" + fm.type.structname, fm.type.structname, SymKind::Local,
                                   fm.type.isVarLenArray() ? static_cast<int>(std::max<std::size_t>(1, a.kids.size()))
                                                           : fm.type.td.arraylen);
          initStructArray(a, v, a);
          bound[fm.name] = v;
          continue;
        }
        if (a.k != NK::Ident && !field && !fm.isOutput) {
          // A constructed or returned struct is passed as a value.
          const VarRef v = structValue(a, fm.type.structname);
          if (!lengthFits(v.length))
            fail(a, "argument " + std::to_string(i + 1) + " of '" + fd->name + "' must be a '" + want + "'");
          bound[fm.name] = v;
          continue;
        }
        if (!r || r->structname != fm.type.structname || !lengthFits(r->length))
          fail(a, "argument " + std::to_string(i + 1) + " of '" + fd->name + "' must be a '" + want + "'");
        if (fm.isOutput) {
          refuseInputParameter(a, r->prefix);
          refuseReadOnly(a);
        }
        bound[fm.name] = *r;
        continue;
      }
      VarRef ref;
      if (a.k == NK::InitList) {
        // A {} list passed to an array: a copy of the formal's type, of no
        // declared length the length of the list.
        if (!fm.type.isArray() || fm.isOutput)
          fail(a, "argument " + std::to_string(i + 1) + " of '" + fd->name + "' is a '" + typeName(fm.type) +
                      "': an initialiser list goes only to a struct or an array input");
        LValue lv;
        lv.type = fm.type;
        if (lv.type.isVarLenArray()) lv.type.td.arraylen = static_cast<int>(std::max<std::size_t>(1, a.kids.size()));
        lv.sym = addSymbol(uniqueName(fm.name), lv.type, SymKind::Local);
        assignTo(a, lv, a);
        ref.sym = lv.sym;
        bound[fm.name] = ref;
        continue;
      }
      if (a.k == NK::Ident) {
        const VarRef* r = lookup(a.s);
        // An array of any length goes to a formal of no declared length
        // as itself: its length is what arraylength sees.
        const bool anyLength = r && r->sym >= 0 && fm.type.isVarLenArray() && typeOf(r->sym).isArray() &&
                               typeOf(r->sym).td.elementtype() == fm.type.td.elementtype() &&
                               typeOf(r->sym).closure == fm.type.closure;
        if (r && r->sym >= 0 && (typeOf(r->sym) == fm.type || anyLength)) {
          if (fm.isOutput && m.symbols[static_cast<std::size_t>(r->sym)].kind == SymKind::Param && frames.empty())
            fail(a, "cannot pass input parameter '" + a.s + "' as an output");
          // A global the shader may not write is refused where it is passed.
          if (fm.isOutput) lvalue(a);
          ref.sym = r->sym;
          bound[fm.name] = ref;
          continue;
        }
      }
      if (fm.isOutput && a.k != NK::Ident) {
        // An element, a component or a field: written through a copy that
        // goes back when the call is done.
        LValue lv = lvalue(a);
        const bool same = lv.type == fm.type ||
                          (lv.type.isTriple() && fm.type.isTriple() && !lv.type.isArray() && !fm.type.isArray());
        if (same) {
          if (lv.kind == LValue::Whole && lv.type == fm.type) {
            ref.sym = lv.sym;
          } else {
            ref.sym = addSymbol(uniqueName(fm.name), fm.type, SymKind::Local);
            emit("assign", {ref.sym, readLValue(a, lv)}, a.line);
            writeBacks.push_back({lv, ref.sym, &a});
          }
          bound[fm.name] = ref;
          continue;
        }
      }
      if (fm.isOutput)
        fail(a, "output argument " + std::to_string(i + 1) + " of '" + fd->name + "' must be a variable of type '" +
                    typeName(fm.type) + "'");
      const int v = intOrValue(a, fm.type, expr(a, &fm.type));
      if (!assignable(fm.type, typeOf(v)))
        fail(a, "argument " + std::to_string(i + 1) + " of '" + fd->name + "': cannot pass '" + typeName(typeOf(v)) +
                    "' as '" + typeName(fm.type) + "'");
      ref.sym = addSymbol(uniqueName(fm.name), fm.type, SymKind::Local);
      emit("assign", {ref.sym, v}, a.line);
      bound[fm.name] = ref;
    }
    int ret = -1;
    VarRef retStruct;
    if (fd->ret.isStruct())
      retStruct = declareStruct(n, "$" + fd->name, fd->ret.structname, SymKind::Local);
    else if (!fd->ret.isVoid())
      ret = temp(fd->ret);
    const int op = emit("functioncall", {constString(fd->name)}, n.line);
    // The body sees only its formals and the shader's outermost names.
    auto saved = std::move(scopes);
    scopes.clear();
    scopes.push_back(bound);
    const int savedLoops = loops;
    loops = 0;
    frames.push_back({fd, ret, retStruct});
    stmt(*fd->body);
    frames.pop_back();
    loops = savedLoops;
    scopes = std::move(saved);
    m.ops[static_cast<std::size_t>(op)].jumps = {here()};
    for (const WriteBack& w : writeBacks) store(*w.at, w.lv, w.sym);
    for (const StructWriteBack& w : structWriteBacks) copyIn(*w.at, w.target, w.value);
    if (fd->ret.isStruct()) lastStruct = retStruct;
    return ret >= 0 ? ret : constInt(0);
  }

  int closureCall(const Node& n, const std::string& formals) {
    std::vector<int> args{0, constString(n.s)};
    std::size_t i = 0;
    for (; i < n.kids.size() && n.kids[i]->k != NK::StrLit; i++) {
      if (i >= formals.size()) fail(n, "too many arguments to closure '" + n.s + "'");
      const char k = formals[i];
      TypeSpec ft = k == 'n'   ? plain(TypeDesc::TypeNormal)
                    : k == 'v' ? tVector()
                    : k == 'c' ? tColor()
                    : k == 'i' ? tInt()
                    : k == 's' ? tString()
                               : tFloat();
      int v = expr(*n.kids[i], &ft);
      if (!assignable(ft, typeOf(v)))
        fail(*n.kids[i],
             "argument " + std::to_string(i + 1) + " of closure '" + n.s + "' must be '" + typeName(ft) + "'");
      if (typeOf(v) != ft) {
        const int c = temp(ft);
        emit("assign", {c, v}, n.line);
        v = c;
      }
      args.push_back(v);
    }
    if ((n.s == "refraction" || n.s == "phong" || n.s == "oren_nayar" || n.s == "orennayar") && i < formals.size())
      fail(n, "closure '" + n.s + "' needs " + std::to_string(formals.size()) + " arguments");
    for (; i < n.kids.size(); i += 2) {
      if (n.kids[i]->k != NK::StrLit || i + 1 >= n.kids.size())
        fail(n, "keyword arguments of closure '" + n.s + "' come as \"name\", value pairs");
      const int v = expr(*n.kids[i + 1]);
      const TypeSpec& vt = typeOf(v);
      if (vt.isArray() || vt.isMatrix() || vt.closure) fail(n, "bad keyword value for closure '" + n.s + "'");
      args.push_back(constString(n.kids[i]->s));
      args.push_back(v);
    }
    const int r = temp(tClosure());
    args[0] = r;
    emit("closure", args, n.line);
    return r;
  }

  std::vector<int> evalArgs(const Node& n) {
    std::vector<int> out;
    for (const auto& k : n.kids) out.push_back(expr(*k));
    return out;
  }

  // The string functions, and hash of numbers as well as of a string.
  int stringCall(const Node& n) {
    const std::string& f = n.s;
    const std::size_t nargs = n.kids.size();
    auto need = [&](std::size_t lo, std::size_t hi) {
      if (nargs < lo || nargs > hi) fail(n, "wrong number of arguments to '" + f + "'");
    };
    auto value = [&](std::size_t i, const char* kind) {
      const int v = expr(*n.kids[i]);
      const TypeSpec& t = typeOf(v);
      const bool fits = !t.isArray() && ((kind[0] == 's' && t.isString()) || (kind[0] == 'i' && t.isInt()) ||
                                         (kind[0] == 'f' && (t.isFloat() || t.isInt())));
      if (!fits)
        fail(n, "argument " + std::to_string(i + 1) + " of '" + f + "' must be " +
                    (kind[0] == 's'   ? "a string"
                     : kind[0] == 'i' ? "an int"
                                      : "a float"));
      if (kind[0] == 'f' && t.isInt()) {
        const int c = temp(tFloat());
        emit("assign", {c, v}, n.line);
        return c;
      }
      return v;
    };
    auto result = [&](const TypeSpec& rt, std::vector<int> args) {
      const int r = temp(rt);
      args.insert(args.begin(), r);
      emit(f, args, n.line);
      return r;
    };
    auto arrayOut = [&](std::size_t i, bool strings) {
      LValue lv = lvalue(*n.kids[i]);
      if (lv.kind != LValue::Whole || !lv.type.isArray() || (strings ? !lv.type.isString() : !lv.type.isInt()))
        fail(n, "argument " + std::to_string(i + 1) + " of '" + f + "' must be an array of " +
                    (strings ? "strings" : "ints"));
      return lv.sym;
    };
    if (f == "concat") {
      std::vector<int> args;
      for (std::size_t i = 0; i < nargs; i++) args.push_back(value(i, "s"));
      return result(tString(), args);
    }
    if (f == "strlen" || f == "stoi" || f == "stof") {
      need(1, 1);
      return result(f == "stof" ? tFloat() : tInt(), {value(0, "s")});
    }
    if (f == "startswith" || f == "endswith") {
      need(2, 2);
      return result(tInt(), {value(0, "s"), value(1, "s")});
    }
    if (f == "getchar") {
      need(2, 2);
      return result(tInt(), {value(0, "s"), value(1, "i")});
    }
    if (f == "substr") {
      need(2, 3);
      std::vector<int> args{value(0, "s"), value(1, "i")};
      if (nargs == 3) args.push_back(value(2, "i"));
      return result(tString(), args);
    }
    if (f == "regex_match" || f == "regex_search") {
      need(2, 3);
      std::vector<int> args{value(0, "s")};
      if (nargs == 3) args.push_back(arrayOut(1, false));
      args.push_back(value(nargs - 1, "s"));
      return result(tInt(), args);
    }
    if (f == "split") {
      need(2, 4);
      std::vector<int> args{value(0, "s"), arrayOut(1, true)};
      args.push_back(nargs > 2 ? value(2, "s") : constString(""));
      args.push_back(nargs > 3 ? value(3, "i") : constInt(-1));
      return result(tInt(), args);
    }
    // hash: a string, an int, one or two floats, a point with or without a
    // float.
    need(1, 2);
    const int a = expr(*n.kids[0]);
    const TypeSpec& at = typeOf(a);
    if (at.isArray() || !(at.isString() || at.isInt() || at.isFloat() || at.isTriple()))
      fail(n, "'hash' does not take '" + typeName(at) + "'");
    if (nargs == 2 && (at.isString() || at.isInt())) fail(n, "wrong number of arguments to 'hash'");
    std::vector<int> args{a};
    if (nargs == 2) args.push_back(value(1, "f"));
    return result(tInt(), args);
  }

  // A constructed value v brought from the space named by the string
  // symbol space: a point, vector or normal to "common", a colour to RGB.
  int fromSpace(const Node& n, const std::string& kind, int space, int v) {
    const int r = temp(typeOf(v));
    if (kind == "color") {
      emit("transformc", {r, space, constString("rgb"), v}, n.line);
    } else {
      emit(kind == "point"    ? "transform"
           : kind == "vector" ? "transformv"
                              : "transformn",
           {r, space, constString("common"), v}, n.line);
    }
    return r;
  }

  // The checks and conversions the built-ins share.
  void need(const Node& n, std::size_t lo, std::size_t hi) const {
    const std::size_t nargs = n.kids.size();
    if (nargs < lo || nargs > hi) fail(n, "wrong number of arguments to '" + n.s + "'");
  }
  // The type a math function of these arguments works in: the triple among
  // them, else float where one is a float, else int.
  TypeSpec mathType(const Node& n, const std::vector<int>& args) {
    TypeSpec t = tInt();
    for (int a : args) {
      const TypeSpec& at = typeOf(a);
      if (at.isArray() || !(at.isInt() || at.isFloat() || at.isTriple()))
        fail(n, "'" + n.s + "' does not take '" + typeName(at) + "'");
      if (at.isTriple())
        t = at;
      else if (at.isFloat() && t.isInt())
        t = tFloat();
    }
    return t;
  }
  int convert(const Node& n, int v, const TypeSpec& t) {
    if (typeOf(v) == t) return v;
    const int c = temp(t);
    emit("assign", {c, v}, n.line);
    return c;
  }
  // Op op into a new temporary of type rt, the result first.
  int call(const Node& n, const std::string& op, const TypeSpec& rt, std::vector<int> args) {
    const int r = temp(rt);
    args.insert(args.begin(), r);
    emit(op, args, n.line);
    return r;
  }

  // A call of a built-in function: by its name (or its family) to the code
  // that checks its arguments and emits its ops.
  int builtinCall(const Node& n, const TypeSpec* want) {
    using Builtin = int (CodeGen::*)(const Node&, const TypeSpec*);
    static const std::map<std::string, Builtin> kByName = {
        {"color", &CodeGen::constructTripleBuiltin},
        {"point", &CodeGen::constructTripleBuiltin},
        {"vector", &CodeGen::constructTripleBuiltin},
        {"normal", &CodeGen::constructTripleBuiltin},
        {"matrix", &CodeGen::constructMatrixBuiltin},
        {"float", &CodeGen::convertScalarBuiltin},
        {"int", &CodeGen::convertScalarBuiltin},
        {"dot", &CodeGen::tripleProductBuiltin},
        {"cross", &CodeGen::tripleProductBuiltin},
        {"distance", &CodeGen::tripleProductBuiltin},
        {"noise", &CodeGen::plainNoiseBuiltin},
        {"snoise", &CodeGen::plainNoiseBuiltin},
        {"cellnoise", &CodeGen::plainNoiseBuiltin},
        {"hashnoise", &CodeGen::plainNoiseBuiltin},
        {"simplexnoise", &CodeGen::plainNoiseBuiltin},
        {"usimplexnoise", &CodeGen::plainNoiseBuiltin},
        {"pnoise", &CodeGen::periodicNoiseBuiltin},
        {"psnoise", &CodeGen::periodicNoiseBuiltin},
        {"psimplexnoise", &CodeGen::periodicNoiseBuiltin},
        {"pusimplexnoise", &CodeGen::periodicNoiseBuiltin},
        {"pcellnoise", &CodeGen::periodicNoiseBuiltin},
        {"phashnoise", &CodeGen::periodicNoiseBuiltin},
        {"Dx", &CodeGen::differentialBuiltin},
        {"Dy", &CodeGen::differentialBuiltin},
        {"Dz", &CodeGen::differentialBuiltin},
        {"filterwidth", &CodeGen::differentialBuiltin},
        {"length", &CodeGen::tripleMeasureBuiltin},
        {"normalize", &CodeGen::tripleMeasureBuiltin},
        {"luminance", &CodeGen::tripleMeasureBuiltin},
        {"transform", &CodeGen::transformTripleBuiltin},
        {"transformv", &CodeGen::transformTripleBuiltin},
        {"transformn", &CodeGen::transformTripleBuiltin},
        {"transformc", &CodeGen::transformColourBuiltin},
        {"texture", &CodeGen::textureLookupBuiltin},
        {"environment", &CodeGen::textureLookupBuiltin},
        {"trace", &CodeGen::traceRayBuiltin},
        {"raytype", &CodeGen::rayTypeBuiltin},
        {"backfacing", &CodeGen::surfaceQueryBuiltin},
        {"surfacearea", &CodeGen::surfaceQueryBuiltin},
        {"gettextureinfo", &CodeGen::textureInfoBuiltin},
        {"getattribute", &CodeGen::attributeQueryBuiltin},
        {"concat", &CodeGen::stringFunctionBuiltin},
        {"strlen", &CodeGen::stringFunctionBuiltin},
        {"startswith", &CodeGen::stringFunctionBuiltin},
        {"endswith", &CodeGen::stringFunctionBuiltin},
        {"substr", &CodeGen::stringFunctionBuiltin},
        {"stoi", &CodeGen::stringFunctionBuiltin},
        {"stof", &CodeGen::stringFunctionBuiltin},
        {"getchar", &CodeGen::stringFunctionBuiltin},
        {"regex_match", &CodeGen::stringFunctionBuiltin},
        {"regex_search", &CodeGen::stringFunctionBuiltin},
        {"split", &CodeGen::stringFunctionBuiltin},
        {"hash", &CodeGen::stringFunctionBuiltin},
        {"spline", &CodeGen::splineEvalBuiltin},
        {"splineinverse", &CodeGen::splineEvalBuiltin},
        {"isconstant", &CodeGen::constantQueryBuiltin},
        {"arraylength", &CodeGen::arrayLengthBuiltin},
        {"kalo_albedo", &CodeGen::closureAlbedoBuiltin},
        {"exit", &CodeGen::exitShaderBuiltin},
        {"blackbody", &CodeGen::spectrumColourBuiltin},
        {"wavelength_color", &CodeGen::spectrumColourBuiltin},
        {"transformu", &CodeGen::transformUnitsBuiltin},
        {"isconnected", &CodeGen::connectionQueryBuiltin},
        {"setmessage", &CodeGen::messageSetBuiltin},
        {"getmessage", &CodeGen::messageGetBuiltin},
        {"texture3d", &CodeGen::volumeTextureBuiltin},
        {"displace", &CodeGen::displaceSurfaceBuiltin},
        {"bump", &CodeGen::displaceSurfaceBuiltin},
        {"dict_find", &CodeGen::dictionaryBuiltin},
        {"dict_next", &CodeGen::dictionaryBuiltin},
        {"dict_value", &CodeGen::dictionaryBuiltin},
        {"pointcloud_search", &CodeGen::pointCloudBuiltin},
        {"pointcloud_get", &CodeGen::pointCloudBuiltin},
        {"pointcloud_write", &CodeGen::pointCloudBuiltin},
        {"fprintf", &CodeGen::filePrintBuiltin},
        {"getmatrix", &CodeGen::matrixQueryBuiltin},
        {"printf", &CodeGen::printBuiltin},
        {"warning", &CodeGen::printBuiltin},
        {"error", &CodeGen::printBuiltin},
        {"format", &CodeGen::printBuiltin},
    };
    static const std::pair<bool (*)(const std::string&), Builtin> kFamilies[] = {
        {&isUnaryMath, &CodeGen::unaryMathBuiltin},
        {&isBinaryMath, &CodeGen::binaryMathBuiltin},
        {&isTernaryMath, &CodeGen::ternaryMathBuiltin},
    };
    const std::string& f = n.s;
    auto it = kByName.find(f);
    if (it != kByName.end()) return (this->*it->second)(n, want);
    for (const auto& [in, fn] : kFamilies)
      if (in(f)) return (this->*fn)(n, want);
    for (const auto& fd : prog.funcs)
      if (fd.name == f && visible(fd)) fail(n, "no function '" + f + "' takes these arguments");
    fail(n, "function '" + f + "' was not declared");
  }

  int constructTripleBuiltin(const Node& n, const TypeSpec* /*want*/) {
    const std::string& f = n.s;
    const TypeSpec rt = typeOfName(f);
    auto args = evalArgs(n);
    std::size_t first = 0;
    if (!args.empty() && typeOf(args[0]).isString()) first = 1;
    const std::size_t count = args.size() - first;
    if (count == 1) {
      const TypeSpec& at = typeOf(args[first]);
      if (!(at.isFloat() || at.isInt() || (at.isTriple() && !first)) || at.isArray())
        fail(n, "bad argument to '" + f + "'");
      const int v = call(n, "assign", rt, {args[first]});
      return first ? fromSpace(n, f, args[0], v) : v;
    }
    if (count != 3) fail(n, "'" + f + "' takes 1 or 3 components");
    for (std::size_t i = first; i < args.size(); i++) {
      if (!(typeOf(args[i]).isFloat() || typeOf(args[i]).isInt())) fail(n, "components of '" + f + "' must be numbers");
      args[i] = convert(n, args[i], tFloat());
    }
    if (!first) return call(n, "construct", rt, args);
    // The components are of the named space: the value is brought from
    // it (to "common", or for a colour to RGB).
    const int space = args[0];
    args.erase(args.begin());
    const int v = call(n, "construct", rt, args);
    return fromSpace(n, f, space, v);
  }

  int constructMatrixBuiltin(const Node& n, const TypeSpec* /*want*/) {
    auto args = evalArgs(n);
    if (args.size() == 1 && (typeOf(args[0]).isFloat() || typeOf(args[0]).isInt()))
      return call(n, "assign", tMatrix(), args);
    if (args.size() == 16) {
      for (int& a : args) {
        if (!(typeOf(a).isFloat() || typeOf(a).isInt())) fail(n, "components of 'matrix' must be numbers");
        a = convert(n, a, tFloat());
      }
      return call(n, "construct", tMatrix(), args);
    }
    if ((args.size() == 1 || args.size() == 2) && typeOf(args[0]).isString() && typeOf(args.back()).isString())
      return call(n, "getmatrix", tMatrix(), args);
    if ((args.size() == 2 || args.size() == 17) && typeOf(args[0]).isString()) {
      // Relative to a named space: the matrix times that space's
      // transformation to common.
      int local;
      if (args.size() == 2) {
        if (!(typeOf(args[1]).isFloat() || typeOf(args[1]).isInt())) fail(n, "bad arguments to 'matrix'");
        local = call(n, "assign", tMatrix(), {args[1]});
      } else {
        std::vector<int> comps(args.begin() + 1, args.end());
        for (int& a : comps) {
          if (!(typeOf(a).isFloat() || typeOf(a).isInt())) fail(n, "components of 'matrix' must be numbers");
          a = convert(n, a, tFloat());
        }
        local = call(n, "construct", tMatrix(), comps);
      }
      const int toCommon = call(n, "getmatrix", tMatrix(), {args[0]});
      return call(n, "mul", tMatrix(), {local, toCommon});
    }
    fail(n, "bad arguments to 'matrix'");
  }

  int convertScalarBuiltin(const Node& n, const TypeSpec* /*want*/) {
    const std::string& f = n.s;
    need(n, 1, 1);
    const int a = expr(*n.kids[0]);
    if (!(typeOf(a).isFloat() || typeOf(a).isInt())) fail(n, "cannot convert '" + typeName(typeOf(a)) + "' to " + f);
    return call(n, f == "int" ? "trunc_int" : "assign", typeOfName(f), {a});
  }

  int unaryMathBuiltin(const Node& n, const TypeSpec* /*want*/) {
    const std::string& f = n.s;
    need(n, 1, 1);
    auto args = evalArgs(n);
    TypeSpec t = mathType(n, args);
    if (t.isInt() && f != "abs" && f != "sign") t = tFloat();
    if (f == "abs" || f == "fabs" || f == "sign") return call(n, f == "fabs" ? "abs" : f, t, {convert(n, args[0], t)});
    return call(n, f, t, {convert(n, args[0], t)});
  }

  int binaryMathBuiltin(const Node& n, const TypeSpec* /*want*/) {
    const std::string& f = n.s;
    need(n, 2, 2);
    auto args = evalArgs(n);
    TypeSpec t = mathType(n, args);
    if (t.isInt() && f != "min" && f != "max" && f != "mod" && f != "fmod") t = tFloat();
    if (t.isTriple() && f == "pow" && !typeOf(args[1]).isTriple())
      return call(n, "pow", t, {convert(n, args[0], t), convert(n, args[1], tFloat())});
    return call(n, f, t, {convert(n, args[0], t), convert(n, args[1], t)});
  }

  int ternaryMathBuiltin(const Node& n, const TypeSpec* /*want*/) {
    const std::string& f = n.s;
    need(n, 3, 3);
    auto args = evalArgs(n);
    TypeSpec t = mathType(n, args);
    if (t.isInt() && f != "clamp") t = tFloat();
    if (f == "mix" && t.isTriple() && !typeOf(args[2]).isTriple())
      return call(n, "mix", t, {convert(n, args[0], t), convert(n, args[1], t), convert(n, args[2], tFloat())});
    if (f == "smoothstep") {
      TypeSpec s = tFloat();
      if (!t.isTriple()) return call(n, f, s, {convert(n, args[0], s), convert(n, args[1], s), convert(n, args[2], s)});
      // Of triples (a float standing for all three components): by
      // component.
      const int r = temp(t);
      for (int k = 0; k < 3; k++) {
        std::vector<int> cs;
        for (int a : args) {
          if (!typeOf(a).isTriple()) {
            cs.push_back(convert(n, a, s));
            continue;
          }
          const int c = temp(s);
          emit("compref", {c, a, constInt(k)}, n.line);
          cs.push_back(c);
        }
        emit("compassign", {r, constInt(k), call(n, f, s, cs)}, n.line);
      }
      return r;
    }
    return call(n, f, t, {convert(n, args[0], t), convert(n, args[1], t), convert(n, args[2], t)});
  }

  int tripleProductBuiltin(const Node& n, const TypeSpec* /*want*/) {
    const std::string& f = n.s;
    need(n, 2, 2);
    auto args = evalArgs(n);
    for (int a : args)
      if (!typeOf(a).isTriple() || typeOf(a).isArray()) fail(n, "'" + f + "' takes two triples");
    return call(n, f, f == "cross" ? tVector() : tFloat(), args);
  }

  int namedNoiseBuiltin(const Node& n, const TypeSpec* want) {
    const std::string& f = n.s;
    // A named noise: the coordinates go to the function of that noise,
    // the optional "name", value pairs after them are checked by type.
    const std::string& kind = n.kids[0]->s;
    static const std::map<std::string, std::pair<const char*, const char*>> kNamed = {
        // name: (function, periodic function).
        {"perlin", {"snoise", "psnoise"}},
        {"snoise", {"snoise", "psnoise"}},
        {"uperlin", {"noise", "pnoise"}},
        {"noise", {"noise", "pnoise"}},
        {"simplex", {"simplexnoise", "psimplexnoise"}},
        {"usimplex", {"usimplexnoise", "pusimplexnoise"}},
        {"gabor", {"gabornoise", "pgabornoise"}},
        {"cell", {"cellnoise", "pcellnoise"}},
        {"hash", {"hashnoise", "phashnoise"}}};
    auto it = kNamed.find(kind);
    if (it == kNamed.end()) fail(n, "unknown noise \"" + kind + "\"");
    const char* to = f == "noise" ? it->second.first : it->second.second;
    Node coords = n;
    coords.s = to;
    coords.kids.assign(n.kids.begin() + 1, n.kids.end());
    std::size_t end = 0;
    while (end < coords.kids.size() && coords.kids[end]->k != NK::StrLit) end++;
    for (std::size_t i = end; i < coords.kids.size(); i += 2) {
      if (i + 1 >= coords.kids.size()) fail(n, "optional arguments of '" + f + "' come as \"name\", value pairs");
      const std::string& key = coords.kids[i]->s;
      const TypeSpec vt = typeOf(expr(*coords.kids[i + 1]));
      const bool number = !vt.isArray() && (vt.isInt() || vt.isFloat());
      const bool ok = key == "anisotropic" || key == "do_filter" ? number && vt.isInt()
                      : key == "bandwidth" || key == "impulses"  ? number
                      : key == "direction"                       ? vt.isTriple() && !vt.isArray()
                                                                 : !vt.isArray() && !vt.closure;
      if (!ok) fail(n, "bad value of the option \"" + key + "\" of '" + f + "'");
    }
    if (std::string(to) == "gabornoise") return gaborNoise(coords, end, want);
    if (std::string(to) == "pgabornoise") {
      // The coordinates and their periods, then the options.
      Node plain = coords;
      plain.kids.resize(end);
      std::vector<int> args = periodicNoiseArgs(plain, f);
      if (end == 2) args = {args[0], args[2]};
      appendGaborOptions(coords, end, args);
      return call(n, to, want && want->isTriple() && !want->isArray() ? tColor() : tFloat(), args);
    }
    coords.kids.resize(end);
    return builtinCall(coords, want);
  }

  // Gabor noise of the coordinates n.kids[0, end) with the options it
  // knows after them (checked already; the others it ignores).
  int gaborNoise(const Node& n, std::size_t end, const TypeSpec* want) {
    if (end < 1 || end > 2) fail(n, "wrong number of arguments to 'noise'");
    std::vector<int> args;
    for (std::size_t i = 0; i < end; i++) {
      int a = expr(*n.kids[i]);
      const TypeSpec& at = typeOf(a);
      if (at.isArray() || !(at.isInt() || at.isFloat() || (at.isTriple() && i == 0)))
        fail(n, "bad argument " + std::to_string(i + 2) + " to 'noise'");
      if (at.isInt()) a = convert(n, a, tFloat());
      args.push_back(a);
    }
    appendGaborOptions(n, end, args);
    return call(n, "gabornoise", want && want->isTriple() && !want->isArray() ? tColor() : tFloat(), args);
  }
  // The options Gabor noise knows of n.kids[end...] (checked already).
  void appendGaborOptions(const Node& n, std::size_t end, std::vector<int>& args) {
    for (std::size_t i = end; i + 1 < n.kids.size(); i += 2) {
      const std::string& key = n.kids[i]->s;
      if (key != "anisotropic" && key != "direction" && key != "bandwidth" && key != "impulses" && key != "do_filter")
        continue;
      args.push_back(constString(key));
      args.push_back(expr(*n.kids[i + 1]));
    }
  }

  int plainNoiseBuiltin(const Node& n, const TypeSpec* want) {
    if ((n.s == "noise" || n.s == "pnoise") && !n.kids.empty() && n.kids[0]->k == NK::StrLit)
      return namedNoiseBuiltin(n, want);
    const std::string& f = n.s;
    const std::size_t nargs = n.kids.size();
    // noise(p [, t]): p a float or a triple, t a float; a float result,
    // or a triple where one is wanted.
    std::size_t first = 0;
    std::string op = f;
    if (nargs < first + 1 || nargs > first + 2) fail(n, "wrong number of arguments to '" + f + "'");
    std::vector<int> args;
    for (std::size_t i = first; i < nargs; i++) {
      int a = expr(*n.kids[i]);
      const TypeSpec& at = typeOf(a);
      if (i == 0 && at.isString() && !at.isArray()) fail(n, "the name of a noise must be a constant string");
      if (at.isArray() || !(at.isInt() || at.isFloat() || (at.isTriple() && i == first)))
        fail(n, "bad argument " + std::to_string(i + 1) + " to '" + f + "'");
      if (at.isInt()) a = convert(n, a, tFloat());
      args.push_back(a);
    }
    return call(n, op, want && want->isTriple() && !want->isArray() ? tColor() : tFloat(), args);
  }

  int periodicNoiseBuiltin(const Node& n, const TypeSpec* want) {
    if ((n.s == "noise" || n.s == "pnoise") && !n.kids.empty() && n.kids[0]->k == NK::StrLit)
      return namedNoiseBuiltin(n, want);
    const std::string& f = n.s;
    const bool simplex = f == "psimplexnoise" || f == "pusimplexnoise";
    std::vector<int> args = periodicNoiseArgs(n, simplex ? "pnoise" : f);
    // Simplex noise's coordinates are as many as given.
    if (simplex && n.kids.size() == 2) args = {args[0], args[2]};
    return call(n, f, want && want->isTriple() && !want->isArray() ? tColor() : tFloat(), args);
  }

  // A periodic noise's operands: (p, period) or (p, t, pperiod, tperiod),
  // p a float or a triple and its period of the same kind; as
  // (p, t, pperiod, tperiod), t and its period 0 when not given.
  // f: the function named in errors.
  std::vector<int> periodicNoiseArgs(const Node& n, const std::string& f) {
    const std::size_t nargs = n.kids.size();
    if (nargs != 2 && nargs != 4) fail(n, "wrong number of arguments to '" + f + "'");
    auto args = evalArgs(n);
    const TypeSpec pt = typeOf(args[0]);
    if (pt.isArray() || !(pt.isInt() || pt.isFloat() || pt.isTriple())) fail(n, "bad argument 1 to '" + f + "'");
    const TypeSpec kind = pt.isTriple() ? tVector() : tFloat();
    const int p = convert(n, args[0], pt.isTriple() ? pt : tFloat());
    auto scalar = [&](int v, std::size_t i) {
      if (!scalarType(typeOf(v))) fail(n, "bad argument " + std::to_string(i + 1) + " to '" + f + "'");
      return convert(n, v, tFloat());
    };
    auto periodOf = [&](int v, std::size_t i) {
      const TypeSpec& t = typeOf(v);
      if (t.isArray() || !(t.isInt() || t.isFloat() || (t.isTriple() && kind.isTriple())))
        fail(n, "bad argument " + std::to_string(i + 1) + " to '" + f + "'");
      return convert(n, v, kind);
    };
    const int t = nargs == 4 ? scalar(args[1], 1) : constFloat(0);
    const int period = periodOf(args[nargs == 4 ? 2 : 1], nargs == 4 ? 2 : 1);
    const int tperiod = nargs == 4 ? scalar(args[3], 3) : constFloat(0);
    return {p, t, period, tperiod};
  }

  int differentialBuiltin(const Node& n, const TypeSpec* /*want*/) {
    const std::string& f = n.s;
    need(n, 1, 1);
    auto args = evalArgs(n);
    const TypeSpec& at = typeOf(args[0]);
    if (at.isArray() || !(at.isInt() || at.isFloat() || at.isTriple()))
      fail(n, "'" + f + "' takes a float or a triple");
    if (at.isInt()) return call(n, f, tFloat(), {convert(n, args[0], tFloat())});
    // The differential of a position is a direction.
    const auto vs = at.td.vecsemantics;
    const TypeSpec rt = at.isTriple() && vs != TypeDesc::COLOR ? tVector() : at;
    return call(n, f, rt, args);
  }

  int tripleMeasureBuiltin(const Node& n, const TypeSpec* /*want*/) {
    const std::string& f = n.s;
    need(n, 1, 1);
    auto args = evalArgs(n);
    if (!typeOf(args[0]).isTriple() || typeOf(args[0]).isArray()) fail(n, "'" + f + "' takes a triple");
    return call(n, f, f == "normalize" ? typeOf(args[0]) : tFloat(), args);
  }

  int transformTripleBuiltin(const Node& n, const TypeSpec* /*want*/) {
    const std::string& f = n.s;
    need(n, 2, 3);
    auto args = evalArgs(n);
    const int p = args.back();
    if (!typeOf(p).isTriple()) fail(n, "'" + f + "' transforms a triple");
    for (std::size_t i = 0; i + 1 < args.size(); i++)
      if (!(typeOf(args[i]).isString() || (args.size() == 2 && typeOf(args[i]).isMatrix())))
        fail(n, "bad space argument to '" + f + "'");
    std::string op = f;
    if (f == "transform") {
      const auto vs = typeOf(p).td.vecsemantics;
      op = vs == TypeDesc::NORMAL ? "transformn" : vs == TypeDesc::VECTOR ? "transformv" : "transform";
    }
    return call(n, op, typeOf(p), args);
  }

  int transformColourBuiltin(const Node& n, const TypeSpec* /*want*/) {
    need(n, 2, 3);
    auto args = evalArgs(n);
    for (std::size_t i = 0; i + 1 < args.size(); i++)
      if (!typeOf(args[i]).isString() || typeOf(args[i]).isArray()) fail(n, "bad space argument to 'transformc'");
    if (!typeOf(args.back()).isTriple() || typeOf(args.back()).isArray()) fail(n, "'transformc' takes a color");
    if (args.size() == 2) args.insert(args.begin(), constString("rgb"));
    return call(n, "transformc", tColor(), {args[0], args[1], convert(n, args[2], tColor())});
  }

  int textureLookupBuiltin(const Node& n, const TypeSpec* want) {
    const std::string& f = n.s;
    const std::size_t nargs = n.kids.size();
    if (nargs < (f == "texture" ? 3u : 2u)) fail(n, "too few arguments to '" + f + "'");
    std::vector<int> args;
    args.push_back(expr(*n.kids[0]));
    if (!typeOf(args[0]).isString()) fail(n, "the first argument of '" + f + "' is a file name");
    std::size_t i = 1;
    if (f == "texture") {
      // s, t and, before any option, their differentials dsdx, dtdx, dsdy, dtdy.
      const std::size_t end = nargs >= 7 && n.kids[3]->k != NK::StrLit ? 7 : 3;
      for (; i < end; i++) {
        const int a = expr(*n.kids[i]);
        if (!(typeOf(a).isFloat() || typeOf(a).isInt()) || typeOf(a).isArray())
          fail(n, i < 3 ? "texture coordinates must be floats" : "the differentials of 'texture' are floats");
        args.push_back(convert(n, a, tFloat()));
      }
    } else {
      // R and, before any option, its differentials dRdx, dRdy.
      const std::size_t end = nargs >= 4 && n.kids[2]->k != NK::StrLit ? 4 : 2;
      for (; i < end; i++) {
        const int a = expr(*n.kids[i]);
        if (!typeOf(a).isTriple() || typeOf(a).isArray())
          fail(n, i < 2 ? "an environment direction is a vector" : "the differentials of 'environment' are vectors");
        args.push_back(a);
      }
    }
    for (; i < nargs; i += 2) {
      if (n.kids[i]->k != NK::StrLit || i + 1 >= nargs)
        fail(n, "optional arguments of '" + f + "' come as \"name\", value pairs");
      args.push_back(constString(n.kids[i]->s));
      if (n.kids[i]->s == "alpha") {
        LValue lv = lvalue(*n.kids[i + 1]);
        if (lv.kind != LValue::Whole || !lv.type.isFloat()) fail(n, "\"alpha\" needs a float variable");
        args.push_back(lv.sym);
      } else if (n.kids[i]->s == "errormessage") {
        LValue lv = lvalue(*n.kids[i + 1]);
        if (lv.kind != LValue::Whole || !lv.type.isString() || lv.type.isArray())
          fail(n, "\"errormessage\" needs a string variable");
        args.push_back(lv.sym);
      } else {
        args.push_back(expr(*n.kids[i + 1]));
      }
    }
    const TypeSpec rt = (want && want->isFloat()) ? tFloat() : tColor();
    return call(n, f, rt, args);
  }

  int traceRayBuiltin(const Node& n, const TypeSpec* /*want*/) {
    auto args = evalArgs(n);
    if (args.size() < 2) fail(n, "wrong number of arguments to 'trace'");
    if (!typeOf(args[0]).isTriple() || !typeOf(args[1]).isTriple()) fail(n, "'trace' takes a point and a direction");
    for (std::size_t i = 2; i < args.size(); i += 2) {
      if (!typeOf(args[i]).isString() || typeOf(args[i]).isArray() || i + 1 >= args.size())
        fail(n, "optional arguments of 'trace' come in pairs");
      // The manual's options by the type of their value.
      const TypeSpec& vt = typeOf(args[i + 1]);
      const std::string key = n.kids[i]->k == NK::StrLit ? n.kids[i]->s : std::string();
      const bool number = !vt.isArray() && (vt.isFloat() || vt.isInt());
      if ((key == "mindist" || key == "maxdist") && !number) fail(n, "the \"" + key + "\" of 'trace' is a float");
      if (key == "shade" && !(number && vt.isInt())) fail(n, "the \"shade\" of 'trace' is an int");
      if (key == "traceset" && !(vt.isString() && !vt.isArray())) fail(n, "the \"traceset\" of 'trace' is a string");
      if (!number && !(vt.isString() && !vt.isArray())) fail(n, "bad value of the option \"" + key + "\" of 'trace'");
    }
    return call(n, "trace", tInt(), args);
  }

  int rayTypeBuiltin(const Node& n, const TypeSpec* /*want*/) {
    need(n, 1, 1);
    auto args = evalArgs(n);
    if (!typeOf(args[0]).isString()) fail(n, "'raytype' takes a name");
    return call(n, "raytype", tInt(), args);
  }

  int surfaceQueryBuiltin(const Node& n, const TypeSpec* /*want*/) {
    const std::string& f = n.s;
    need(n, 0, 0);
    return call(n, f, f == "backfacing" ? tInt() : tFloat(), {});
  }

  int textureInfoBuiltin(const Node& n, const TypeSpec* /*want*/) {
    // (file, name, destination) or (file, s, t, name, destination): the
    // coordinates choose among the files of a set, and a plain file is
    // the same at every coordinate.
    if (n.kids.size() != 3 && n.kids.size() != 5) fail(n, "wrong number of arguments to 'gettextureinfo'");
    const std::size_t at = n.kids.size() == 5 ? 3 : 1;
    const int file = expr(*n.kids[0]);
    for (std::size_t i = 1; i < at; i++) {
      const int c = expr(*n.kids[i]);
      if (!scalarType(typeOf(c))) fail(n, "the texture coordinates of 'gettextureinfo' are floats");
    }
    const int name = expr(*n.kids[at]);
    if (!typeOf(file).isString() || typeOf(file).isArray() || !typeOf(name).isString() || typeOf(name).isArray())
      fail(n, "'gettextureinfo' takes a file name and the name of what to read");
    LValue lv = lvalue(*n.kids[at + 1]);
    if (lv.kind != LValue::Whole || lv.type.closure || lv.type.isStruct())
      fail(n, "'gettextureinfo' writes a variable");
    return call(n, "gettextureinfo", tInt(), {file, name, lv.sym});
  }

  int attributeQueryBuiltin(const Node& n, const TypeSpec* /*want*/) {
    const std::size_t nargs = n.kids.size();
    // getattribute([object,] name, [arrayindex,] output value)
    need(n, 2, 4);
    std::vector<int> args;
    for (std::size_t i = 0; i + 1 < nargs; i++) args.push_back(expr(*n.kids[i]));
    // An int after the names is the index of the element of an array
    // attribute to read.
    const bool indexed = args.size() >= 2 && typeOf(args.back()).isInt() && !typeOf(args.back()).isArray();
    for (std::size_t i = 0; i + (indexed ? 1 : 0) < args.size(); i++)
      if (!typeOf(args[i]).isString() || typeOf(args[i]).isArray()) fail(n, "'getattribute' takes a name");
    if (args.size() == 3 && !indexed) fail(n, "the array index of 'getattribute' is an int");
    LValue lv = lvalue(*n.kids[nargs - 1]);
    if (lv.kind != LValue::Whole) fail(n, "'getattribute' writes a variable");
    args.push_back(lv.sym);
    return call(n, "getattribute", tInt(), args);
  }

  int stringFunctionBuiltin(const Node& n, const TypeSpec* /*want*/) { return stringCall(n); }

  int splineEvalBuiltin(const Node& n, const TypeSpec* /*want*/) {
    const std::string& f = n.s;
    const std::size_t nargs = n.kids.size();
    // spline(basis, x, y0, ..., yn-1), spline(basis, x, y[]) or
    // spline(basis, x, nknots, y[]): the knots go in one array.
    if (nargs < 3) fail(n, "too few arguments to '" + f + "'");
    const int basis = expr(*n.kids[0]);
    if (!typeOf(basis).isString() || typeOf(basis).isArray()) fail(n, "the basis of '" + f + "' is a name");
    const int x = expr(*n.kids[1]);
    if (!scalarType(typeOf(x))) fail(n, "the position of '" + f + "' is a float");
    auto knotType = [&](const TypeSpec& t) {
      const TypeSpec e = t.elementType();
      return (e.isFloat() || (e.isTriple() && f == "spline")) && !t.closure;
    };
    int count = -1, knots = -1;
    std::vector<int> items;
    for (std::size_t i = 2; i < nargs; i++) items.push_back(expr(*n.kids[i]));
    if (items.size() == 1 && typeOf(items[0]).isArray()) {
      knots = items[0];
      count = constInt(typeOf(knots).arrayLength());
    } else if (items.size() == 2 && typeOf(items[0]).isInt() && !typeOf(items[0]).isArray() &&
               typeOf(items[1]).isArray()) {
      count = items[0];
      knots = items[1];
    }
    if (knots >= 0) {
      if (!knotType(typeOf(knots))) fail(n, "bad knots for '" + f + "'");
    } else {
      if (items.size() < 4) fail(n, "'" + f + "' needs at least 4 knots");
      TypeSpec et = tFloat();
      for (int k : items) {
        const TypeSpec& t = typeOf(k);
        if (t.isArray() || !(t.isInt() || t.isFloat() || (t.isTriple() && f == "spline")))
          fail(n, "bad knot for '" + f + "'");
        if (t.isTriple()) et = t;
      }
      TypeSpec at = et;
      at.td.arraylen = static_cast<int>(items.size());
      knots = temp(at);
      for (std::size_t i = 0; i < items.size(); i++)
        emit("aassign", {knots, constInt(static_cast<int>(i)), convert(n, items[i], et)}, n.line);
      count = constInt(static_cast<int>(items.size()));
    }
    const TypeSpec rt = f == "splineinverse" ? tFloat() : typeOf(knots).elementType();
    return call(n, f, rt, {basis, convert(n, x, tFloat()), count, knots});
  }

  int constantQueryBuiltin(const Node& n, const TypeSpec* /*want*/) {
    // Whether the value folds to a constant (literals, what is built of
    // them, and locals set once from such a value and never written
    // again): answered as the shader is compiled, or of input parameters
    // once the group's values and connections are known.
    need(n, 1, 1);
    const int a = expr(*n.kids[0]);
    if (m.symbols[static_cast<std::size_t>(a)].kind == SymKind::Const) return constInt(1);
    std::vector<int> params;
    if (!constantExpr(*n.kids[0], &params)) return constInt(0);
    if (params.empty()) return constInt(1);
    std::sort(params.begin(), params.end());
    params.erase(std::unique(params.begin(), params.end()), params.end());
    return call(n, "isconstant", tInt(), params);
  }

  // The share of light a closure reflects (what layer() scales the base by).
  int closureAlbedoBuiltin(const Node& n, const TypeSpec* /*want*/) {
    need(n, 1, 1);
    const int c = expr(*n.kids[0]);
    if (!typeOf(c).closure || typeOf(c).isArray()) fail(n, "'kalo_albedo' takes a closure");
    return call(n, "kalo_albedo", tColor(), {c});
  }

  int arrayLengthBuiltin(const Node& n, const TypeSpec* /*want*/) {
    need(n, 1, 1);
    // An array of structs, or a struct's field that is one.
    if (const Node& k = *n.kids[0]; k.k == NK::Ident) {
      const VarRef* r = lookup(k.s);
      if (r && r->sym < 0 && r->length > 0 && r->open) {
        // As a plain array parameter of no length: the bound length, held
        // in a constant binding sets, read beside the struct's first field.
        const int held = addSymbol("$const" + std::to_string(++nconsts), tInt(), SymKind::Const);
        m.symbols[static_cast<std::size_t>(held)].value.i = {r->length};
        m.symbols[static_cast<std::size_t>(held)].hasDefault = true;
        const int first = m.findSymbol(r->prefix + "." + leaves(n, r->structname).front().first);
        return call(n, "arraylength", tInt(), {first, held});
      }
      if (r && r->sym < 0 && r->length > 0) return constInt(r->length);
    } else if (k.k == NK::Field) {
      if (const auto base = structOf(*k.kids[0]))
        for (const auto& f : structs[base->structname]->fields)
          if (f.first == k.s && f.second.isStruct() && f.second.isArray()) return constInt(f.second.td.arraylen);
      if (const auto af = elementArrayField(k)) return constInt(af->field.td.arraylen);
    }
    const int a = expr(*n.kids[0]);
    if (!typeOf(a).isArray() || typeOf(a).isVarLenArray()) fail(n, "'arraylength' takes an array");
    if (lengthAtBind(a)) {
      // A parameter of no declared length takes the length of its instance
      // value or of what feeds it: the answer is the bound length, held in
      // a constant of its own that binding sets.
      const int held = addSymbol("$const" + std::to_string(++nconsts), tInt(), SymKind::Const);
      m.symbols[static_cast<std::size_t>(held)].value.i = {typeOf(a).td.arraylen};
      m.symbols[static_cast<std::size_t>(held)].hasDefault = true;
      return call(n, "arraylength", tInt(), {a, held});
    }
    return constInt(typeOf(a).td.arraylen);
  }

  int exitShaderBuiltin(const Node& n, const TypeSpec* /*want*/) {
    need(n, 0, 0);
    emit("exit", {}, n.line);
    return constInt(0);
  }

  int spectrumColourBuiltin(const Node& n, const TypeSpec* /*want*/) {
    const std::string& f = n.s;
    need(n, 1, 1);
    const int x = expr(*n.kids[0]);
    if (!scalarType(typeOf(x))) fail(n, "'" + f + "' takes a float");
    return call(n, f, tColor(), {convert(n, x, tFloat())});
  }

  int transformUnitsBuiltin(const Node& n, const TypeSpec* /*want*/) {
    // transformu([fromunits,] tounits, x)
    need(n, 2, 3);
    auto args = evalArgs(n);
    for (std::size_t i = 0; i + 1 < args.size(); i++)
      if (!typeOf(args[i]).isString() || typeOf(args[i]).isArray()) fail(n, "the units of 'transformu' are names");
    if (!scalarType(typeOf(args.back()))) fail(n, "'transformu' converts a float");
    const int from = args.size() == 3 ? args[0] : constString("common");
    return call(n, "transformu", tFloat(), {from, args[args.size() - 2], convert(n, args.back(), tFloat())});
  }

  int connectionQueryBuiltin(const Node& n, const TypeSpec* /*want*/) {
    need(n, 1, 1);
    const Node& a = *n.kids[0];
    const VarRef* r = a.k == NK::Ident ? lookup(a.s) : nullptr;
    if (a.k == NK::Ident && !r) fail(a, "'" + a.s + "' was not declared");
    // Only a variable can be connected: anything else never is.
    if (!r || r->sym < 0) return constInt(0);
    return call(n, "isconnected", tInt(), {r->sym});
  }

  int messageSetBuiltin(const Node& n, const TypeSpec* /*want*/) {
    need(n, 2, 2);
    const int name = expr(*n.kids[0]);
    if (!typeOf(name).isString() || typeOf(name).isArray()) fail(n, "a message's name is a string");
    const Node& a = *n.kids[1];
    const VarRef* r = a.k == NK::Ident ? lookup(a.s) : nullptr;
    if ((r && r->sym < 0) || (a.k == NK::Call && (structs.count(a.s) || returnsStruct(a))))
      fail(n, "a message cannot be a struct");
    const int v = expr(a);
    if (typeOf(v).isVoid()) fail(n, "a message needs a value");
    emit("setmessage", {name, v}, n.line);
    return constInt(0);
  }

  int messageGetBuiltin(const Node& n, const TypeSpec* /*want*/) {
    const std::size_t nargs = n.kids.size();
    // getmessage([source,] name, output destination)
    need(n, 2, 3);
    std::vector<int> names;
    for (std::size_t i = 0; i + 1 < nargs; i++) {
      const int s = expr(*n.kids[i]);
      if (!typeOf(s).isString() || typeOf(s).isArray()) fail(n, "'getmessage' takes names");
      names.push_back(s);
    }
    if (names.size() == 1) names.insert(names.begin(), constString(""));
    LValue lv = lvalue(*n.kids[nargs - 1]);
    if (lv.kind != LValue::Whole || lv.type.isStruct()) fail(n, "'getmessage' writes a variable");
    return call(n, "getmessage", tInt(), {names[0], names[1], lv.sym});
  }

  int volumeTextureBuiltin(const Node& n, const TypeSpec* want) {
    const std::size_t nargs = n.kids.size();
    // texture3d(file, p [, dpdx, dpdy, dpdz], "name", value...)
    if (nargs < 2) fail(n, "too few arguments to 'texture3d'");
    const int file = expr(*n.kids[0]);
    if (!typeOf(file).isString() || typeOf(file).isArray()) fail(n, "the first argument of 'texture3d' is a file name");
    const int p = expr(*n.kids[1]);
    if (!typeOf(p).isTriple() || typeOf(p).isArray()) fail(n, "the position of 'texture3d' is a point");
    std::vector<int> args{file, p, constInt(0), p, p, p};
    std::size_t i = 2;
    if (nargs >= 5 && argumentType(*n.kids[2]).isTriple()) {
      for (int k = 0; k < 3; k++) {
        const int d = expr(*n.kids[2 + static_cast<std::size_t>(k)]);
        if (!typeOf(d).isTriple() || typeOf(d).isArray()) fail(n, "the differentials of 'texture3d' are vectors");
        args[3 + static_cast<std::size_t>(k)] = d;
      }
      args[2] = constInt(1);
      i = 5;
    }
    for (; i < nargs; i += 2) {
      if (n.kids[i]->k != NK::StrLit || i + 1 >= nargs)
        fail(n, "optional arguments of 'texture3d' come as \"name\", value pairs");
      args.push_back(constString(n.kids[i]->s));
      if (n.kids[i]->s == "alpha" || n.kids[i]->s == "errormessage") {
        LValue lv = lvalue(*n.kids[i + 1]);
        const bool alpha = n.kids[i]->s == "alpha";
        if (lv.kind != LValue::Whole || lv.type.isArray() || (alpha ? !lv.type.isFloat() : !lv.type.isString()))
          fail(n, alpha ? "\"alpha\" needs a float variable" : "\"errormessage\" needs a string variable");
        args.push_back(lv.sym);
      } else {
        args.push_back(expr(*n.kids[i + 1]));
      }
    }
    const TypeSpec rt = (want && want->isFloat()) ? tFloat() : tColor();
    return call(n, "texture3d", rt, args);
  }

  int displaceSurfaceBuiltin(const Node& n, const TypeSpec* /*want*/) {
    const std::string& f = n.s;
    // ([space,] amount) or (offset): P and N as the shader may write them.
    need(n, 1, 2);
    auto args = evalArgs(n);
    const int amount = args.back();
    const TypeSpec& at = typeOf(amount);
    if (at.isArray() || !(at.isInt() || at.isFloat() || (at.isTriple() && args.size() == 1)))
      fail(n, "'" + f + "' takes an amount or an offset");
    if (args.size() == 2 && (!typeOf(args[0]).isString() || typeOf(args[0]).isArray()))
      fail(n, "the space of '" + f + "' is a name");
    const int space = args.size() == 2 ? args[0] : constString("common");
    Node nNode = n, pNode = n;
    nNode.k = pNode.k = NK::Ident;
    nNode.s = "N";
    pNode.s = "P";
    nNode.kids.clear();
    pNode.kids.clear();
    const int N = lvalue(nNode).sym;
    const int P = f == "displace" ? lvalue(pNode).sym : expr(pNode);
    const int a = at.isTriple() ? amount : convert(n, amount, tFloat());
    emit(f, f == "displace" ? std::vector<int>{P, N, space, a} : std::vector<int>{N, P, space, a}, n.line);
    return constInt(0);
  }

  int dictionaryBuiltin(const Node& n, const TypeSpec* /*want*/) {
    const std::string& f = n.s;
    need(n, f == "dict_find" ? 2 : f == "dict_next" ? 1 : 3, f == "dict_find" ? 2 : f == "dict_next" ? 1 : 3);
    const int first = expr(*n.kids[0]);
    const TypeSpec& ft = typeOf(first);
    if (ft.isArray() || !(ft.isInt() || (ft.isString() && f == "dict_find")))
      fail(n, f == "dict_find" ? "'dict_find' takes a dictionary or a node" : "'" + f + "' takes a node");
    if (f == "dict_next") return call(n, f, tInt(), {first});
    const int name = expr(*n.kids[1]);
    if (!typeOf(name).isString() || typeOf(name).isArray()) fail(n, "argument 2 of '" + f + "' must be a string");
    if (f == "dict_find") return call(n, f, tInt(), {first, name});
    LValue lv = lvalue(*n.kids[2]);
    if (lv.kind != LValue::Whole || lv.type.isStruct() || lv.type.closure) fail(n, "'dict_value' writes a variable");
    return call(n, f, tInt(), {first, name, lv.sym});
  }

  int pointCloudBuiltin(const Node& n, const TypeSpec* /*want*/) {
    const std::string& f = n.s;
    const std::size_t nargs = n.kids.size();
    const bool search = f == "pointcloud_search", get = f == "pointcloud_get";
    if (nargs < (search ? 4u : get ? 3u : 2u)) fail(n, "too few arguments to '" + f + "'");
    const int name = expr(*n.kids[0]);
    if (!typeOf(name).isString() || typeOf(name).isArray()) fail(n, "the first argument of '" + f + "' is a cloud");
    std::vector<int> args{name};
    std::size_t i = 1;
    auto scalar = [&](const TypeSpec& want2, const char* what) {
      const int v = expr(*n.kids[i++]);
      if (!scalarType(typeOf(v)) || (want2.isInt() && !typeOf(v).isInt()))
        fail(n, std::string("the ") + what + " of '" + f + "' is " + (want2.isInt() ? "an int" : "a float"));
      return convert(n, v, want2);
    };
    if (search || !get) {
      const int p = expr(*n.kids[i++]);
      if (!typeOf(p).isTriple() || typeOf(p).isArray()) fail(n, "the position of '" + f + "' is a point");
      args.push_back(p);
    }
    if (search) {
      args.push_back(scalar(tFloat(), "radius"));
      args.push_back(scalar(tInt(), "most points"));
      // The optional sort flag: an int before the first name.
      if (i < nargs && argumentType(*n.kids[i]).isInt()) {
        args.push_back(scalar(tInt(), "sort flag"));
      } else {
        args.push_back(constInt(0));
      }
    }
    if (get) {
      LValue lv = lvalue(*n.kids[i++]);
      if (lv.kind != LValue::Whole || !lv.type.isArray() || !lv.type.isInt())
        fail(n, "the indices of 'pointcloud_get' are an array of ints");
      args.push_back(lv.sym);
      if (i >= nargs) fail(n, "too few arguments to 'pointcloud_get'");
      args.push_back(scalar(tInt(), "count"));
    }
    if ((nargs - i) % 2 != 0) fail(n, "the attributes of '" + f + "' come as \"name\", value pairs");
    for (; i < nargs; i += 2) {
      const int an = expr(*n.kids[i]);
      if (!typeOf(an).isString() || typeOf(an).isArray()) fail(n, "an attribute of '" + f + "' is named by a string");
      args.push_back(an);
      int v;
      if (f == "pointcloud_write") {
        v = expr(*n.kids[i + 1]);
      } else {
        LValue lv = lvalue(*n.kids[i + 1]);
        if (lv.kind != LValue::Whole || !lv.type.isArray()) fail(n, "the data of '" + f + "' go to arrays");
        v = lv.sym;
      }
      const TypeSpec& vt = typeOf(v);
      if (vt.isString() || vt.closure || vt.isStruct() || vt.isVoid())
        fail(n, "a point cloud holds numbers, not '" + typeName(vt) + "'");
      args.push_back(v);
    }
    return call(n, f, tInt(), args);
  }

  int filePrintBuiltin(const Node& n, const TypeSpec* /*want*/) {
    const std::string& f = n.s;
    auto args = evalArgs(n);
    if (args.size() < 2 || !typeOf(args[0]).isString() || typeOf(args[0]).isArray())
      fail(n, "'fprintf' takes a file name and a format string");
    if (!typeOf(args[1]).isString() || typeOf(args[1]).isArray()) fail(n, "'fprintf' takes a format string");
    for (int a : args)
      if (typeOf(a).isStruct()) fail(n, "'fprintf' cannot print a struct");
    checkFormat(n, args, 1);
    emit(f, args, n.line);
    return constInt(0);
  }

  int matrixQueryBuiltin(const Node& n, const TypeSpec* /*want*/) {
    // M is left as it was when either space is unknown.
    need(n, 3, 3);
    const int from = expr(*n.kids[0]), to = expr(*n.kids[1]);
    for (int s : {from, to})
      if (!typeOf(s).isString() || typeOf(s).isArray()) fail(n, "'getmatrix' takes the names of two spaces");
    const LValue lv = lvalue(*n.kids[2]);
    if (!lv.type.isMatrix() || lv.type.isArray()) fail(n, "'getmatrix' writes a matrix");
    const int ok = call(n, "spaceknown", tInt(), {from, to});
    const int op = emit("if", {ok}, n.line);
    store(n, lv, call(n, "getmatrix", tMatrix(), {from, to}));
    m.ops[static_cast<std::size_t>(op)].jumps = {here(), here()};
    return ok;
  }

  int printBuiltin(const Node& n, const TypeSpec* /*want*/) {
    const std::string& f = n.s;
    auto args = evalArgs(n);
    if (args.empty() || !typeOf(args[0]).isString() || typeOf(args[0]).isArray())
      fail(n, "'" + f + "' takes a format string");
    for (int a : args)
      if (typeOf(a).isStruct()) fail(n, "'" + f + "' cannot print a struct");
    checkFormat(n, args, 0);
    if (f == "format") return call(n, "format", tString(), args);
    emit(f, args, n.line);
    return constInt(0);
  }

  // A constant format's conversions against the values that follow it
  // (args[at] the format): too few or too many values, an unknown
  // conversion, an int conversion of another type or a float one of a
  // string are the shader's mistakes, told as warnings (the text prints as
  // the manual's rules make it).
  void checkFormat(const Node& n, const std::vector<int>& args, std::size_t at) {
    const Symbol& fs = m.symbols[static_cast<std::size_t>(args[at])];
    if (fs.kind != SymKind::Const || fs.value.s.size() != 1) return;
    const std::string& fmt = fs.value.s[0];
    const std::string call = "'" + n.s + "': ";
    std::size_t value = at + 1;
    for (std::size_t i = 0; i < fmt.size(); i++) {
      if (fmt[i] != '%') continue;
      if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
        i++;
        continue;
      }
      std::size_t j = i + 1;
      while (j < fmt.size() && std::strchr("-+ #0123456789.", fmt[j])) j++;
      const char c = j < fmt.size() ? fmt[j] : '\0';
      const std::string conversion = fmt.substr(i, j + 1 - i);
      i = j;
      if (!c || !std::strchr("diouxXcfFeEgGaAs", c)) {
        // What follows cannot be matched to the values.
        warn(n, call + "'" + conversion + "' is not a conversion of the format");
        return;
      }
      if (value >= args.size()) {
        warn(n, call + "the format has more conversions than values (no value for '" + conversion + "')");
        return;
      }
      const TypeSpec t = typeOf(args[value++]);
      const bool isInt = t.isInt() && !t.closure;
      if (std::strchr("diouxXc", c) && !isInt)
        warn(n, call + "'" + conversion + "' prints an int, not a '" + typeName(t) + "'");
      else if (std::strchr("fFeEgGaA", c) && (t.isString() || t.closure))
        warn(n, call + "'" + conversion + "' prints a number, not a '" + typeName(t) + "'");
    }
    if (value < args.size())
      warn(n, call + "the format has fewer conversions than values (" + std::to_string(args.size() - value) +
                  " left over)");
  }

  const Program& prog;
  ShaderMaster m;
  std::map<std::string, const StructDecl*> structs;
  std::map<std::string, std::string> closures;
  std::map<std::string, std::vector<std::pair<std::string, TypeSpec>>> leafCache;
  std::vector<std::shared_ptr<Node>> madeNodes;  // see assignTo
  std::map<int, int> enclosing;                  // a function's body number: the body it is declared in
  // What argumentType answers of a {} list: a struct name no source can name.
  static inline const std::string kListType = "{}";
  std::set<std::string> writtenNames;              // see collectWrites
  std::set<std::string> writtenPaths;              // the same, to the field written
  std::map<int, std::vector<int>> constantLocals;  // locals set once from a constant value: the parameters it reads
  static constexpr std::size_t kMaxStructLeaves = 4096;
  std::vector<std::map<std::string, VarRef>> scopes;
  std::map<std::string, VarRef> globals;
  std::vector<FuncFrame> frames;
  std::map<std::string, int> consts;
  std::set<std::string> usedNames;
  std::set<int> pendingInit;
  std::map<const Node*, TypeSpec> argTypes;
  std::map<std::pair<const Node*, int>, NodeP> synthesized;  // calls standing for operators, a op b of a op= b
  std::map<const Node*, const FuncDecl*> overloads;          // the function an operator calls (null: built-in)
  VarRef lastStruct;  // what the last call of a function returning a struct returned
  int temps = 0, nconsts = 0, loops = 0;
  bool inParamInit = false;
  std::vector<CompileWarning>* warnings;
  // The fields of struct parameters whose defaults are computed: the
  // parameter, the field's symbol, the expression, and of an element of an
  // array of structs its index and the array's length (elem -1 otherwise).
  struct PendingField {
    const Node* param;
    std::string symbol;
    const Node* value;
    TypeSpec leaf;  // the field's type in one struct
    int elem, length;
  };
  std::vector<PendingField> pendingFields;
};

}  // namespace

ShaderMaster generateCode(const Program& prog, std::vector<CompileWarning>* warnings) {
  return CodeGen(prog, warnings).run();
}

}  // namespace OSL_Kalo::detail
