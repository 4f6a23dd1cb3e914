// Code generation for the bytecode machine. Every expression leaves exactly
// one operand slot (none for void); l-values are walked into the machine's
// path stores. What the machine cannot express is refused at its line.
#include "codegen.h"

#include <cstring>
#include <deque>
#include <vector>

#include "codeemit.h"
#include "glvm/program.h"
#include "kutils/glsltypes.h"
#include "modulechecks.h"

namespace KUtils::glslc {

using namespace glslir;

// Turns a shader module into a program image for a stack machine. generateImage hands an empty
// image to a Generator, which lays out structs and globals, then generates each function through
// its own Emitter, and last points the program record at the finished tables. Within a function
// stmt drives gen, which leaves or drops a value, while lvalue describes a target without emitting
// code and store writes the top slot to it. Global slots and constants are shared between
// functions; local slots and temporaries belong to one. A refusal throws Failure, which
// generateImage turns into an error text.
struct VmImage {
  GlvmProgram program{};
  // Descriptors hold c_str() pointers into these strings. A deque leaves its elements in place
  // when it grows at the end; in a vector a short string that keeps its characters inside itself
  // would move and leave the pointer dangling.
  std::deque<std::string> names;
  // Initial values that descriptors point to through initialData; an entry is not resized once its
  // address has been handed out.
  std::deque<std::vector<std::uint32_t>> data;
  // One inner list per struct type and one per function. Their records point at the list's data,
  // so a list must be full before its record is made.
  std::deque<std::vector<GlvmVariable>> vars;
  std::deque<GlvmFunction> functions;
  // The program needs a contiguous array of pointers, while the records pointed to stay put in the
  // deque.
  std::vector<const GlvmFunction*> functionTable;
  std::deque<GlvmStructType> structs;
  std::vector<const GlvmStructType*> structTable;
  // This vector, the code and the two tables can move while they grow, so their addresses are
  // taken only in finish().
  std::vector<GlvmVariable> globals;
  std::vector<std::uint8_t> code;
};

// Deleting needs the complete type, or the containers' destructors would not run; it is complete
// here.
void VmImageDeleter::operator()(VmImage* image) const { delete image; }

// The pointer leads into the image and is valid only as long as the image lives.
const void* imageProgram(const VmImage& image) { return &image.program; }

namespace {

namespace t = glsltype;

struct Failure {
  int line;
  std::string what;
};
// Being noreturn, it can end a function that returns a value, as in the default case of lvalue().
[[noreturn]] void fail(int line, const std::string& what) { throw Failure{line, what}; }

// Component layout of basic types.
int width(int code) {
  // Looks at the type code alone, so an array of vec3 gives 3 like a single vec3; callers that can
  // meet arrays test for them separately. Codes not listed give 0.
  switch (code) {
    case t::Bool:
    case t::Int:
    case t::Float: return 1;
    case t::Vec2:
    case t::IVec2:
    case t::BVec2: return 2;
    case t::Vec3:
    case t::IVec3:
    case t::BVec3: return 3;
    case t::Vec4:
    case t::IVec4:
    case t::BVec4:
    case t::Mat2: return 4;
    case t::Mat3: return 9;
    case t::Mat4: return 16;
    default: return code >= t::FirstSampler && code <= t::LastSampler ? 2 : 0;
  }
}
enum class Kind { Float, Int, Bool, Other };
// The range tests need the vector and matrix codes of each family to be consecutive. Samplers and
// structs come out as Other, which conversions skip and arithmetic refuses.
Kind kindOf(int code) {
  if (code == t::Float || (code >= t::Vec2 && code <= t::Vec4) || (code >= t::Mat2 && code <= t::Mat4))
    return Kind::Float;
  if (code == t::Int || (code >= t::IVec2 && code <= t::IVec4)) return Kind::Int;
  if (code == t::Bool || (code >= t::BVec2 && code <= t::BVec4)) return Kind::Bool;
  return Kind::Other;
}
bool isMatrix(int code) { return code >= t::Mat2 && code <= t::Mat4; }
// Whatever is not mat2 or mat3 gives 4, so the caller must already know that it has a matrix.
int matrixDim(int code) { return code == t::Mat2 ? 2 : code == t::Mat3 ? 3 : 4; }
// The kind test is needed because samplers have width 2 as well.
bool isVector(int code) { return width(code) > 1 && !isMatrix(code) && kindOf(code) != Kind::Other; }
// Codes from 0 up are indexes into the module's structs, basic types lie below. Values for which
// this holds take the releasing pop, the object comparison and, as call arguments, MAKE_UNIQUE.
bool isHeap(const Type& ty) { return ty.code >= 0 || ty.arrayCount != 0; }
bool isSampler(int code) { return code >= t::FirstSampler && code <= t::LastSampler; }
// gl_FragData (the front end may give it the colour's storage): the
// machine's colour output is one inline vec4.
bool isFragData(const Variable& v) {
  return v.storage == Storage::Output && (v.builtinId == kOutputData || v.type.arrayCount != 0);
}

// Built-in variables the machine serves through a global of the program.
struct BackedId {
  int id;
  int field;  // GlvmBackedBuiltin, or -1 frame data, -2 / -3 texture du / dv
};
// Fields from 0 up index the program's backed table. The negative ones stand for separate members
// of the program record, told apart in declareGlobal().
constexpr BackedId kBackedIds[] = {{497, BackedDepthRange},
                                   {536, BackedClipPlane},
                                   {532, BackedTextureMatrix},
                                   {533, BackedTextureMatrixInv},
                                   {534, BackedTextureMatrixT},
                                   {535, BackedTextureMatrixIT},
                                   {550, BackedTexCoord},
                                   {306, -1},
                                   {309, -2},
                                   {310, -3}};
// Null means that no global backs this built-in: it is then read with LOAD_BUILTIN by id, and
// cannot be indexed if it is an array.
const BackedId* backedOf(int id) {
  for (const BackedId& b : kBackedIds)
    if (b.id == id) return &b;
  return nullptr;
}
struct HostId {
  const char* name;
  int id;
};
// Compared by exact name in hostCall(), which requires one argument and emits the id as the
// operand of CALL_HOST.
constexpr HostId kClosures[] = {{"brdf_kl_diffuse", 297},      {"brdf_kl_phong", 298}, {"brdf_kl_blinn", 299},
                                {"brdf_kl_ward", 300},         {"brdf_kl_glass", 301}, {"brdf_kl_mirror", 302},
                                {"brdf_kl_light", 304},        {"brdf_kl_sss", 374},   {"brdf_kl_hair", 376},
                                {"brdf_kl_cooktorrance", 377}, {"brdf_kl_ggx", 378}};

// One step of the way from a variable to the part of it being written. What value holds depends on
// kind, so read it only after testing kind.
struct Step {
  enum { Const, Dynamic, Selector } kind;
  int value;  // constant step, expression index, or selector bits
};
// Steps are kept from the variable outwards: s.m[i].xy gives the member number, the index
// expression i and a selector. slot is a local or a global slot according to local.
struct LValue {
  bool local = false;
  int slot = 0;
  std::vector<Step> steps;
  int line = 0;
};

// Meant for a single run(): it keeps references to the module, the uniform map and the image, and
// appends to the image. After a failure the image is half filled and has to be thrown away.
class Generator {
 public:
  Generator(const Module& m, const std::map<int, const void*>& uniforms, VmImage& img)
      : m_(m), uniforms_(uniforms), img_(img) {}

  void run() {
    // The index is used without further tests later on, so both ends are checked here.
    if (m_.entry < 0 || m_.entry >= int(m_.functions.size())) fail(0, "the shader has no main function");
    img_.program.version = 4;
    img_.program.entryFunction = std::int16_t(m_.entry);
    // The record starts zeroed and 0 is a valid global slot, so an absent backing must be set to
    // -1 explicitly.
    for (auto& b : img_.program.backed) b = -1;
    img_.program.colorOutput = img_.program.depthOutput = img_.program.frameData = -1;
    img_.program.textureDu = img_.program.textureDv = -1;
    structs();
    // Indexed by module variable. Entries still -1 after the next loop are variables without a
    // global, and their use is refused or takes another path.
    globalSlot_.assign(m_.variables.size(), -1);
    for (int g : m_.globals) declareGlobal(g);
    // entryFunction is a signed 16-bit field, so the count is held to what its positive range
    // covers.
    if (m_.functions.size() > 32767) fail(0, "too many functions");
    // Module order must be kept: call() emits the module's function index as its operand, and that
    // has to equal the index in the function table. Globals come first because the bodies look up
    // their slots.
    for (std::size_t f = 0; f < m_.functions.size(); ++f) function(int(f));
    finish();
  }

 private:
  // ---- types and records ---------------------------------------------
  // Variables were bounded before generation; a struct type no variable
  // uses may still be stated larger than a descriptor holds.
  std::uint32_t bytes(const Type& ty) const {
    // The size is compared in 64 bits before it is narrowed; after the cast a huge type could look
    // small.
    const std::uint64_t n = byteSize(m_, ty);
    if (n > kMaxGlobalsBytes) fail(0, "a type is too large");
    return std::uint32_t(n);
  }

  GlvmVariable descriptor(const Type& ty, const std::string& name) {
    GlvmVariable d;
    // Clears the pointers and whatever is not set below, so a descriptor without a name or initial
    // value has null there.
    std::memset(static_cast<void*>(&d), 0, sizeof d);
    d.typeCode = ty.code;
    d.arrayCount = ty.arrayCount;
    d.byteSize = bytes(ty);
    d.outputIndex = -1;
    if (!name.empty()) {
      // The image keeps its own copy of the name, so the descriptor does not depend on the
      // module's strings.
      img_.names.push_back(name);
      d.name = img_.names.back().c_str();
    }
    return d;
  }

  void structs() {
    for (const StructDef& s : m_.structs) {
      // An entry is added for a struct without members too, so that positions in structTable match
      // the struct's type code.
      img_.vars.emplace_back();
      std::uint32_t offset = 0;
      for (const StructMember& mem : s.members) {
        GlvmVariable d = descriptor(mem.type, mem.name);
        // Members are packed in order without gaps: sizes 4 and 12 give offsets 0 and 4 and a
        // total of 16.
        d.memberOffset = offset;
        offset += d.byteSize;
        img_.vars.back().push_back(d);
      }
      GlvmStructType st;
      std::memset(static_cast<void*>(&st), 0, sizeof st);
      st.byteSize = offset;
      st.memberCount = std::uint16_t(s.members.size());
      // Taken after the loop, since adding members can move the list's storage.
      st.members = img_.vars.back().empty() ? nullptr : img_.vars.back().data();
      img_.structs.push_back(st);
      img_.structTable.push_back(&img_.structs.back());
    }
  }

  int addGlobal(const GlvmVariable& d) {
    // Slots are written as 16-bit operands and globalCount is 16 bits wide. Constants found while
    // generating functions also count towards this limit.
    if (img_.globals.size() >= 65535) fail(0, "too many global variables");
    img_.globals.push_back(d);
    return int(img_.globals.size()) - 1;
  }

  const void* keep(const std::vector<std::uint32_t>& words, std::uint32_t size) {
    std::vector<std::uint32_t> w = words;
    // Rounds the byte size up to whole words, so 12 bytes give 3. Missing words become zero and
    // surplus ones are cut, which lets the machine read the full size whatever the module
    // supplied.
    w.resize((size + 3) / 4, 0);
    img_.data.push_back(std::move(w));
    return img_.data.back().data();
  }

  void declareGlobal(int index) {
    const Variable& v = m_.variables[index];
    GlvmVariable d = descriptor(v.type, v.name);
    switch (v.storage) {
      case Storage::Builtin: {
        const BackedId* b = backedOf(v.builtinId);
        // The slot stays -1, which is expected here: variable() turns to LOAD_BUILTIN before it
        // looks at slots.
        if (!b) return;  // read through LOAD_BUILTIN where used
        d.flags = 0;
        const int g = addGlobal(d);
        if (b->field >= 0)
          img_.program.backed[b->field] = g;
        else if (b->field == -1)
          img_.program.frameData = g;
        else if (b->field == -2)
          img_.program.textureDu = g;
        else
          img_.program.textureDv = g;
        globalSlot_[index] = g;
        return;
      }
      case Storage::Output:
        // The slot stays -1, and both variable() and lvalue() test for this case before using it.
        if (isFragData(v)) return;  // refused where used
        d.flags = glvmvarflag::Bit3;
        globalSlot_[index] = addGlobal(d);
        if (v.builtinId == kOutputColor) img_.program.colorOutput = globalSlot_[index];
        if (v.builtinId == kOutputDepth) img_.program.depthOutput = globalSlot_[index];
        return;
      case Storage::Uniform: {
        // Reset from the uniform's buffer before every run: values applied
        // after compilation reach the next run.
        d.flags = glvmvarflag::Bit3;
        // Keyed by the variable's index in the module. A uniform without an entry gets null
        // initial data.
        auto it = uniforms_.find(index);
        if (it != uniforms_.end()) {
          // The caller's buffer is referenced, not copied. It must outlive the image and hold at
          // least byteSize bytes, which the next line may read.
          d.initialData = it->second;
          if (d.byteSize <= sizeof d.defaultValue) std::memcpy(d.defaultValue, it->second, d.byteSize);
        }
        globalSlot_[index] = addGlobal(d);
        return;
      }
      default:
        d.flags = v.isConst ? glvmvarflag::Kept : glvmvarflag::Bit3;
        // Without an initial value the pointer stays null; otherwise the image owns a padded copy.
        if (!v.initial.empty()) d.initialData = keep(v.initial, d.byteSize);
        globalSlot_[index] = addGlobal(d);
        return;
    }
  }

  // A constant that is not a scalar lives in a global of its own.
  int constantGlobal(const Type& ty, const std::vector<std::uint32_t>& words) {
    // Equal constants share a slot across functions, as the list is not cleared between them.
    // Words are compared as bits, so 0.0 and -0.0 stay apart, and the type must match too: a vec4
    // and an ivec4 of zeros get two globals.
    for (const auto& c : constants_)
      if (c.type == ty && c.words == words) return c.global;
    GlvmVariable d = descriptor(ty, std::string());
    d.flags = glvmvarflag::Kept;
    d.initialData = keep(words, d.byteSize);
    const int g = addGlobal(d);
    constants_.push_back({ty, words, g});
    return g;
  }

  // ---- functions -------------------------------------------------------
  void function(int fi) {
    const Function& f = m_.functions[fi];
    fn_ = fi;
    // Slots restart from 0 for each function, so nothing of the previous one may remain.
    localSlot_.clear();
    locals_.clear();
    // Parameters go first, which gives them slots 0 to paramCount - 1 in the order call() pushes
    // the arguments.
    for (int p : f.params) addLocal(p);
    for (int l : f.locals) addLocal(l);
    Emitter e;
    em_ = &e;
    if (f.body >= 0) stmt(f.body);
    // Emitted even after an explicit return. A body that runs off its end stops here, and labels
    // bound at the end of the body, as after a closing if, need an instruction to land on.
    e.op(Op_RETURN);
    if (!e.resolve()) fail(f.line, "jump to nowhere");
    // Checked after the body because generating it can add temporaries. A slot operand cut to 16
    // bits before this point does no harm, since the failure discards the whole image.
    if (locals_.size() > 65535) fail(f.line, "too many local variables");
    // A copy, because locals_ is reused for the next function while the record keeps pointing at
    // this list.
    img_.vars.emplace_back(locals_);
    GlvmFunction rec;
    std::memset(static_cast<void*>(&rec), 0, sizeof rec);
    rec.paramCount = std::uint16_t(f.params.size());
    rec.localCount = std::uint16_t(locals_.size());
    rec.locals = img_.vars.back().empty() ? nullptr : img_.vars.back().data();
    // Code of all functions lies end to end. Jumps are relative, so a function's bytes need no
    // change when they are appended at this offset.
    rec.codeOffset = std::uint32_t(img_.code.size());
    rec.codeLength = std::uint32_t(e.code().size());
    rec.nativeIndex = -1;
    rec.nativeResultType = -1;
    img_.code.insert(img_.code.end(), e.code().begin(), e.code().end());
    img_.functions.push_back(rec);
    img_.functionTable.push_back(&img_.functions.back());
    em_ = nullptr;
  }

  int addLocal(int var) {
    const Variable& v = m_.variables[var];
    const int slot = addTemp(v.type, v.name);
    localSlot_[var] = slot;
    return slot;
  }
  int addTemp(const Type& ty, const std::string& name = std::string()) {
    // Can be called in the middle of a body, for a value that must be read more than once.
    // Temporaries take slots after the declared locals and are not reused within the function.
    locals_.push_back(descriptor(ty, name));
    return int(locals_.size()) - 1;
  }

  void finish() {
    VmImage& I = img_;
    // Must come after the last function: a later constant or function could move the vectors whose
    // addresses are taken here.
    GlvmProgram& p = I.program;
    p.functionCount = std::uint16_t(I.functionTable.size());
    p.functions = I.functionTable.data();
    p.structCount = std::uint32_t(I.structTable.size());
    p.structTypes = I.structTable.empty() ? nullptr : I.structTable.data();
    p.code = I.code.empty() ? nullptr : I.code.data();
    p.codeSize = I.code.size();
    p.globalCount = std::uint16_t(I.globals.size());
    p.globals = I.globals.empty() ? nullptr : I.globals.data();
    int resettable = 0;
    // Counts the globals that have bit 0x8 set and none of the bits of 0x43, so the capacity
    // depends on the flags chosen in declareGlobal() and constantGlobal().
    for (const GlvmVariable& g : I.globals) resettable += (g.flags & 0x8) && !(g.flags & 0x43);
    p.resetCapacity = resettable;
    p.outputTableSize = 0;
  }

  // ---- statements ------------------------------------------------------
  struct Loop {
    // One label per break statement, all bound to the same place once the end of the loop or
    // switch is known.
    std::vector<Emitter::Label> breaks;
    // Unusable in a switch entry, where its id is -1; Continue steps over those.
    Emitter::Label cont;
    bool isSwitch;
  };

  void stmt(int si) {
    const Stmt& s = m_.stmts[si];
    Emitter& e = *em_;
    switch (s.kind) {
      case StmtKind::Block:
        for (int c : s.children)
          if (c >= 0) stmt(c);
        return;
      case StmtKind::Expr:
        // An expression statement has to leave the stack as it found it, hence want is false.
        if (s.expr >= 0) gen(s.expr, false);
        return;
      case StmtKind::Declare:
        // A declaration without an initialiser emits nothing; its slot was already reserved by
        // addLocal().
        if (s.expr >= 0) {
          gen(s.expr, true);
          e.op(Op_STORE_LOCAL).u16(localOf(s.var, s.line));
        }
        return;
      case StmtKind::If: {
        condition(s.cond);
        // Without an else branch both labels end up at the same position, and the jump over the
        // else is left out.
        const auto otherwise = e.label(), end = e.label();
        e.jump(Op_JUMP_IF_FALSE, otherwise);
        stmt(s.children[0]);
        if (s.children.size() > 1 && s.children[1] >= 0) {
          e.jump(Op_JUMP, end);
          e.bind(otherwise);
          stmt(s.children[1]);
        } else {
          e.bind(otherwise);
        }
        e.bind(end);
        return;
      }
      case StmtKind::Loop: {
        // Child 0 is the optional first statement, run once before the top label; child 1 is the
        // body.
        if (!s.children.empty() && s.children[0] >= 0) stmt(s.children[0]);
        const auto top = e.label(), exit = e.label();
        // The entry must be on loops_ before the body is generated, since break and continue
        // inside it look there.
        loops_.push_back({{}, e.label(), false});
        e.bind(top);
        if (s.testFirst && s.cond >= 0) {
          condition(s.cond);
          e.jump(Op_JUMP_IF_FALSE, exit);
        }
        stmt(s.children[1]);
        // Bound ahead of the step and of a trailing test, so continue still advances a for loop
        // and still tests a do-while.
        e.bind(loops_.back().cont);
        if (s.step >= 0) gen(s.step, false);
        // With testFirst unset the body has run once before this test. A loop without a condition
        // has no exit jump at all and ends through break, return or discard.
        if (!s.testFirst && s.cond >= 0) {
          condition(s.cond);
          e.jump(Op_JUMP_IF_FALSE, exit);
        }
        e.jump(Op_JUMP, top);
        e.bind(exit);
        for (auto b : loops_.back().breaks) e.bind(b);
        loops_.pop_back();
        return;
      }
      case StmtKind::Switch: {
        const Type it = m_.exprs[s.cond].type;
        if (kindOf(it.code) != Kind::Int || width(it.code) != 1) fail(s.line, "switch needs an integer selector");
        // The selector is evaluated once into a temporary, because the tests below read it again
        // for each case.
        const int tmp = addTemp(it);
        gen(s.cond, true);
        e.op(Op_STORE_LOCAL).u16(tmp);
        std::vector<Emitter::Label> entries;
        Emitter::Label dflt = e.label();
        bool hasDefault = false;
        // First pass: all the comparisons come before any body. For cases 1 and 4 this gives two
        // tests in a row, then one jump to the default or the exit.
        for (int c : s.children) {
          const Stmt& cs = m_.stmts[c];
          if (cs.kind == StmtKind::Case) {
            entries.push_back(e.label());
            e.op(Op_LOAD_LOCAL).u16(tmp);
            gen(cs.expr, true);
            e.op(Op_EQ_WORD_A).u8(1);
            // The machine has a jump on false only, so the equality is inverted to jump when the
            // case matches.
            e.op(Op_NOT_BOOL);
            e.jump(Op_JUMP_IF_FALSE, entries.back());
          } else if (cs.kind == StmtKind::Default) {
            hasDefault = true;
          }
        }
        loops_.push_back({{}, Emitter::Label{-1}, true});
        const auto exit = e.label();
        e.jump(Op_JUMP, hasDefault ? dflt : exit);
        std::size_t k = 0;
        // Second pass over the same children: entries are matched by position, so both passes must
        // meet the cases in the same order. Bodies follow each other without jumps, which gives
        // fall-through.
        for (int c : s.children) {
          const Stmt& cs = m_.stmts[c];
          if (cs.kind == StmtKind::Case)
            e.bind(entries[k++]);
          else if (cs.kind == StmtKind::Default)
            e.bind(dflt);
          else
            stmt(c);
        }
        e.bind(exit);
        for (auto b : loops_.back().breaks) e.bind(b);
        loops_.pop_back();
        return;
      }
      case StmtKind::Return: {
        // The entry function returns no value to the machine. A returned expression is still
        // evaluated there for its side effects, then dropped.
        const bool isMain = fn_ == m_.entry;
        if (s.expr >= 0 && !isMain) {
          gen(s.expr, true);
          e.op(Op_RETURN_VALUE);
        } else {
          if (s.expr >= 0) gen(s.expr, false);
          e.op(Op_RETURN);
        }
        return;
      }
      case StmtKind::Discard: e.op(Op_DISCARD); return;
      case StmtKind::Break:
        if (loops_.empty()) fail(s.line, "break outside a loop");
        // break leaves the innermost entry, whether loop or switch.
        loops_.back().breaks.push_back(e.label());
        e.jump(Op_JUMP, loops_.back().breaks.back());
        return;
      case StmtKind::Continue: {
        // continue belongs to the nearest real loop, so in a loop containing a switch it passes
        // the switch and jumps to the loop's label.
        int i = int(loops_.size()) - 1;
        while (i >= 0 && loops_[i].isSwitch) --i;
        if (i < 0) fail(s.line, "continue outside a loop");
        e.jump(Op_JUMP, loops_[i].cont);
        return;
      }
      // Switch handles the labels among its direct children itself; one that arrives here is
      // nested deeper or stands alone.
      case StmtKind::Case:
      case StmtKind::Default: fail(s.line, "case label outside a switch");
    }
  }

  void condition(int ei) {
    const Expr& x = m_.exprs[ei];
    // The conditional jump tests a single slot, so a vector is refused before code is generated
    // for it.
    if (width(x.type.code) != 1) fail(x.line, "a condition must be a scalar");
    gen(ei, true);
  }

  // ---- expressions -----------------------------------------------------
  int localOf(int var, int line) {
    // The map holds only the parameters and locals of the function being generated, so a variable
    // of another function fails here.
    auto it = localSlot_.find(var);
    if (it == localSlot_.end()) fail(line, "variable '" + m_.variables[var].name + "' is not in scope");
    return it->second;
  }

  // The type decides the pop: structs and arrays take the releasing one, other values the plain
  // one.
  void drop(const Type& ty) { em_->op(isHeap(ty) ? Op_POP_RELEASE : Op_POP); }

  // Leaves the value of expression ei on the stack when want is set (and
  // the expression is not void); leaves nothing otherwise.
  void gen(int ei, bool want) {
    const Expr& x = m_.exprs[ei];
    const bool isVoid = x.type.code == kVoid;
    switch (x.kind) {
      case ExprKind::Assign: assign(x, want && !isVoid); return;
      case ExprKind::Call: call(x, want && !isVoid); return;
      case ExprKind::HostCall: hostCall(x, want && !isVoid); return;
      case ExprKind::Unary:
        // The range test relies on the four increment and decrement operators being adjacent in
        // Op. They take want themselves, since the copy they leave depends on it.
        if (x.op >= Op::PreIncrement && x.op <= Op::PostDecrement) {
          incDec(x, want);
          return;
        }
        break;
      case ExprKind::Comma:
        // Every operand but the last runs for its effects alone; the last one decides what stays
        // on the stack.
        for (std::size_t i = 0; i + 1 < x.args.size(); ++i) gen(x.args[i], false);
        if (!x.args.empty()) gen(x.args.back(), want);
        return;
      default: break;
    }
    value(x);
    // value() knows nothing of want, so an unused result is computed and then popped.
    if (!want && !isVoid) drop(x.type);
  }

  void value(const Expr& x) {
    Emitter& e = *em_;
    switch (x.kind) {
      case ExprKind::Constant: constant(x); return;
      case ExprKind::Variable: variable(x); return;
      case ExprKind::Unary: unary(x); return;
      case ExprKind::Binary: binary(x); return;
      case ExprKind::Intrinsic: intrinsic(x); return;
      case ExprKind::Construct: construct(x); return;
      case ExprKind::Swizzle: {
        const Expr& base = m_.exprs[x.args[0]];
        if (!isVector(base.type.code) && width(base.type.code) != 1) fail(x.line, "swizzle of a non-vector");
        gen(x.args[0], true);
        // Two bits per component, the first in the lowest bits: .zyx has the words 2, 1, 0 and
        // gives 2 + (1 << 2) + (0 << 4) = 6. The count goes in the byte before it, as unused pairs
        // are zero and look like x.
        std::uint32_t sel = 0;
        for (std::size_t i = 0; i < x.words.size() && i < 4; ++i) sel |= (x.words[i] & 3u) << (2 * i);
        e.op(Op_SWIZZLE_A).u8(0).u8(std::uint8_t(x.words.size())).u8(std::uint8_t(sel));
        return;
      }
      case ExprKind::Index: index(x); return;
      case ExprKind::Member: {
        const Expr& base = m_.exprs[x.args[0]];
        if (base.type.code < 0 || base.type.arrayCount) fail(x.line, "member of a non-struct");
        gen(x.args[0], true);
        e.op(Op_LOAD_MEMBER).u16(std::uint16_t(base.type.code)).u32(std::uint32_t(x.ref));
        return;
      }
      case ExprKind::Select: {
        // Only the chosen branch runs. Each leaves one slot, so the stack depth is the same
        // wherever the two paths meet.
        condition(x.args[0]);
        const auto other = e.label(), end = e.label();
        e.jump(Op_JUMP_IF_FALSE, other);
        gen(x.args[1], true);
        e.jump(Op_JUMP, end);
        e.bind(other);
        gen(x.args[2], true);
        e.bind(end);
        return;
      }
      default: fail(x.line, "unsupported expression");
    }
  }

  void pushWord(std::uint32_t w, Kind k) {
    Emitter& e = *em_;
    // The kind matters because the short forms differ: 0x3f800000 is 1.0 as a float and takes
    // PUSH_FONE, but as an integer it needs the full word. Bools take the integer forms.
    if (k == Kind::Float) {
      if (w == 0) return void(e.op(Op_PUSH_FZERO));
      if (w == 0x3f800000u) return void(e.op(Op_PUSH_FONE));
    } else if (w <= 9) {
      return void(e.op(std::uint8_t(Op_PUSH_INT_0 + w)));
    }
    e.op(Op_PUSH_WORD_A).u32(w);
  }

  void constant(const Expr& x) {
    // A scalar constant with no words counts as zero.
    if (!isHeap(x.type) && width(x.type.code) == 1) {
      pushWord(x.words.empty() ? 0 : x.words[0], kindOf(x.type.code));
      return;
    }
    // Tested on bits, so a vec4 containing -0.0 does not match and goes through a global.
    if (x.type.code == t::Vec4 && x.words.size() == 4 && !x.words[0] && !x.words[1] && !x.words[2] && !x.words[3]) {
      em_->op(Op_PUSH_VEC4_ZERO);
      return;
    }
    em_->op(Op_LOAD_GLOBAL).u16(std::uint16_t(constantGlobal(x.type, x.words)));
  }

  void variable(const Expr& x) {
    Emitter& e = *em_;
    const Variable& v = m_.variables[x.ref];
    if (v.storage == Storage::Local || v.storage == Storage::Param) {
      e.op(Op_LOAD_LOCAL).u16(localOf(x.ref, x.line));
      return;
    }
    if (isFragData(v)) fail(x.line, "gl_FragData is not supported: write gl_FragColor");
    if (v.storage == Storage::Builtin) {
      // A whole built-in array has no single value to push; index() takes the element path before
      // it ever gets here.
      if (v.type.arrayCount) fail(x.line, "built-in array '" + v.name + "' can only be read one element at a time");
      e.op(Op_LOAD_BUILTIN).u16(std::uint16_t(v.builtinId));
      return;
    }
    const int g = globalSlot_[x.ref];
    // Catches variables that were given no global, before -1 could turn into slot 65535 in the
    // operand.
    if (g < 0) fail(x.line, "variable '" + v.name + "' is not available");
    e.op(Op_LOAD_GLOBAL).u16(std::uint16_t(g));
  }

  // Pushes an index for the reading instructions.
  void pushIndex(int ei) {
    const Expr& i = m_.exprs[ei];
    // Constants from 0 to 255 fit the one-byte form. Words are unsigned, so -1 is 0xffffffff and
    // takes the general path like 256 does.
    if (i.kind == ExprKind::Constant && !i.words.empty() && i.words[0] < 256) {
      em_->op(Op_PUSH_INDEX_U8).u8(std::uint8_t(i.words[0]));
      return;
    }
    gen(ei, true);
    em_->op(Op_PUSH_INDEX);
  }

  void index(const Expr& x) {
    Emitter& e = *em_;
    const Expr& base = m_.exprs[x.args[0]];
    // Has to be tested before the base is generated, because variable() refuses a whole built-in
    // array. The index is emitted ahead of the load here, while the general path below emits the
    // base first.
    if (base.kind == ExprKind::Variable && m_.variables[base.ref].storage == Storage::Builtin &&
        (base.type.arrayCount || m_.variables[base.ref].type.arrayCount)) {
      const Variable& v = m_.variables[base.ref];
      if (!backedOf(v.builtinId)) fail(x.line, "built-in '" + v.name + "' cannot be indexed");
      pushIndex(x.args[1]);
      e.op(Op_LOAD_BUILTIN).u16(std::uint16_t(v.builtinId));
      e.op(Op_ELEMENT_AT).i16(std::int16_t(v.type.code));
      return;
    }
    if (base.kind == ExprKind::Variable && isFragData(m_.variables[base.ref]))
      fail(x.line, "gl_FragData is not supported: write gl_FragColor");
    gen(x.args[0], true);
    pushIndex(x.args[1]);
    // The array test comes first: an array of vec3 carries the code of vec3 too and would
    // otherwise be indexed as a vector.
    if (base.type.arrayCount) {
      e.op(Op_ELEMENT_AT).i16(std::int16_t(base.type.code));
    } else if (isMatrix(base.type.code)) {
      e.op(Op_COLUMN_AT).u8(std::uint8_t(matrixDim(base.type.code)));
    } else if (isVector(base.type.code)) {
      e.op(Op_COMPONENT_AT_A).u8(std::uint8_t(width(base.type.code)));
    } else {
      fail(x.line, "indexing a value that is not an array, vector or matrix");
    }
  }

  // Converts the top slot (type from) to the component kind to.
  void convert(int from, Kind to, int line) {
    // n covers vectors and matrices in one instruction, so ivec3 to vec3 is INT_TO_FLOAT 3. Equal
    // kinds emit nothing, and neither does Other.
    const Kind k = kindOf(from);
    const std::uint8_t n = std::uint8_t(width(from));
    if (k == to || k == Kind::Other) return;
    Emitter& e = *em_;
    if (to == Kind::Float)
      e.op(k == Kind::Int ? Op_INT_TO_FLOAT : Op_BOOL_TO_FLOAT).u8(n);
    else if (to == Kind::Int)
      k == Kind::Float ? void(e.op(Op_FLOAT_TO_INT).u8(n)) : void();  // bools are 0 / 1 words already
    else if (to == Kind::Bool)
      e.op(k == Kind::Float ? Op_FLOAT_TO_BOOL : Op_WORD_TO_BOOL_A).u8(n);
    else
      fail(line, "unsupported conversion");
  }

  void unary(const Expr& x) {
    Emitter& e = *em_;
    const Expr& a = m_.exprs[x.args[0]];
    gen(x.args[0], true);
    // Width of the operand, since the component count is the same before and after these
    // operations.
    const std::uint8_t n = std::uint8_t(width(a.type.code));
    switch (x.op) {
      case Op::Negate:
        if (kindOf(a.type.code) == Kind::Float)
          e.op(Op_NEG_F).u8(n);
        else if (kindOf(a.type.code) == Kind::Int)
          e.op(Op_NEG_I).u8(n);
        else
          fail(x.line, "negation of a non-number");
        return;
      case Op::LogicalNot: e.op(Op_NOT_BOOL); return;
      case Op::BitNot: e.op(Op_NOT_I).u8(n); return;
      case Op::ConvertToFloat: convert(a.type.code, Kind::Float, x.line); return;
      case Op::ConvertToInt: convert(a.type.code, Kind::Int, x.line); return;
      case Op::ConvertToBool: convert(a.type.code, Kind::Bool, x.line); return;
      default: fail(x.line, std::string("unsupported operation ") + opName(x.op));
    }
  }

  // Repeats the scalar on top n times as one value.
  void splat(int n) {
    Emitter& e = *em_;
    // For n = 3 the scalar is duplicated twice and then joined by MAKE_VEC3_A with count 3 and the
    // widths 1, 1, 1. A mat2 also has width 4 and so is built through the vec4 form.
    if (n <= 1) return;
    for (int i = 1; i < n; ++i) e.op(Op_DUP);
    const std::uint8_t op = n == 2   ? Op_MAKE_VEC2_A
                            : n == 3 ? Op_MAKE_VEC3_A
                            : n == 4 ? Op_MAKE_VEC4_A
                            : n == 9 ? Op_MAKE_MAT3
                                     : Op_MAKE_MAT4;
    e.op(op).u16(std::uint16_t(n));
    for (int i = 0; i < n; ++i) e.u8(1);
  }

  // Both operands of a componentwise operation, the scalar one widened to
  // the other's width unless the instruction has a mixed form.
  enum class Mixed { Splat, VS, SV, Same };
  Mixed operands(int ai, int bi, bool hasMixedForms) {
    const Expr& a = m_.exprs[ai];
    const Expr& b = m_.exprs[bi];
    const int wa = width(a.type.code), wb = width(b.type.code);
    gen(ai, true);
    // A left scalar must be widened before the right operand is generated, because splat() works
    // on the top slot: 2 * ivec3 pushes 2, makes it three wide, then pushes the vector.
    if (wa == 1 && wb > 1) {
      if (hasMixedForms) {
        gen(bi, true);
        return Mixed::SV;
      }
      splat(wb);
      gen(bi, true);
      return Mixed::Splat;
    }
    gen(bi, true);
    if (wb == 1 && wa > 1) {
      // The caller picks the opcode from the returned value, so VS and SV must describe what is
      // really on the stack: one side is still a scalar.
      if (hasMixedForms) return Mixed::VS;
      splat(wa);
      return Mixed::Splat;
    }
    return Mixed::Same;
  }

  void binary(const Expr& x) {
    Emitter& e = *em_;
    const Expr& a = m_.exprs[x.args[0]];
    const Expr& b = m_.exprs[x.args[1]];
    const Kind ka = kindOf(a.type.code);
    // The wider operand sets the component count, so scalar with vec3 gives 3 on either side.
    const std::uint8_t n = std::uint8_t(std::max(width(a.type.code), width(b.type.code)));
    switch (x.op) {
      case Op::LogicalAnd:
      case Op::LogicalOr: {
        // Short-circuit: the right operand runs only when it decides.
        const auto end = e.label();
        // The left value is duplicated and the jump uses up the copy. When it jumps, the original
        // is the result; otherwise it is popped and the right value takes its place. For || the
        // copy is inverted first, so a true left side jumps. Both paths end with one slot.
        gen(x.args[0], true);
        e.op(Op_DUP);
        if (x.op == Op::LogicalOr) e.op(Op_NOT_BOOL);
        e.jump(Op_JUMP_IF_FALSE, end);
        e.op(Op_POP);
        gen(x.args[1], true);
        e.bind(end);
        return;
      }
      case Op::LogicalXor:
        gen(x.args[0], true);
        gen(x.args[1], true);
        e.op(Op_XOR_BOOL);
        return;
      case Op::Add:
      case Op::Sub:
      case Op::Mul:
      case Op::Div:
      case Op::VectorTimesScalar:
      case Op::MatrixTimesScalar: {
        const bool isFloat = ka == Kind::Float;
        if (!isFloat && ka != Kind::Int) fail(x.line, "arithmetic on a non-number");
        const bool add = x.op == Op::Add, sub = x.op == Op::Sub, div = x.op == Op::Div;
        // Float add, subtract and divide have mixed forms; DIV_F_VS
        // multiplies by a reciprocal, so only the exact SV form is used.
        const bool mixed = isFloat && (add || sub);
        // Handled before operands(), which would widen the left scalar: here 1.0 / vec3 stays a
        // scalar and a vector.
        if (isFloat && div && width(a.type.code) == 1 && width(b.type.code) > 1) {
          gen(x.args[0], true);
          gen(x.args[1], true);
          e.op(Op_DIV_F_SV).u8(n);
          return;
        }
        // vec3 + 1.0 becomes ADD_F_VS 3 without widening, while vec3 * 2.0 widens the 2.0 and uses
        // MUL_F 3.
        const Mixed m = operands(x.args[0], x.args[1], mixed);
        std::uint8_t op;
        if (add)
          op = isFloat ? (m == Mixed::VS ? Op_ADD_F_VS : m == Mixed::SV ? Op_ADD_F_SV : Op_ADD_F) : Op_ADD_I;
        else if (sub)
          op = isFloat ? (m == Mixed::VS ? Op_SUB_F_VS : m == Mixed::SV ? Op_SUB_F_SV : Op_SUB_F) : Op_SUB_I;
        else if (div)
          op = isFloat ? Op_DIV_F : Op_DIV_I;
        else
          op = isFloat ? Op_MUL_F : Op_MUL_I;
        e.op(op).u8(n);
        return;
      }
      case Op::VectorTimesMatrix:
        gen(x.args[0], true);
        gen(x.args[1], true);
        // The dimension comes from the matrix operand, which is on the right here and on the left
        // in the next case.
        e.op(Op_MUL_VEC_MAT).u8(std::uint8_t(matrixDim(b.type.code)));
        return;
      case Op::MatrixTimesVector:
        gen(x.args[0], true);
        gen(x.args[1], true);
        e.op(Op_MUL_MAT_VEC).u8(std::uint8_t(matrixDim(a.type.code)));
        return;
      case Op::MatrixTimesMatrix:
        gen(x.args[0], true);
        gen(x.args[1], true);
        e.op(Op_MUL_MAT_MAT).u8(std::uint8_t(matrixDim(a.type.code)));
        return;
      case Op::BitAnd:
      case Op::BitOr:
      case Op::BitXor: {
        if (ka != Kind::Int) fail(x.line, "bitwise operation on a non-integer");
        operands(x.args[0], x.args[1], false);
        e.op(x.op == Op::BitAnd ? Op_AND_I : x.op == Op::BitOr ? Op_OR_I : Op_XOR_I).u8(n);
        return;
      }
      case Op::Equal:
      case Op::NotEqual: {
        gen(x.args[0], true);
        gen(x.args[1], true);
        const bool eq = x.op == Op::Equal;
        // Structs and arrays have no fixed component count and are compared as objects. Other
        // values carry their width, so two vec3 give one comparison of 3 components.
        if (isHeap(a.type))
          e.op(eq ? Op_EQ_OBJECT : Op_NE_OBJECT);
        else if (ka == Kind::Float)
          e.op(eq ? Op_EQ_F : Op_NE_F).u8(n);
        else
          e.op(eq ? Op_EQ_WORD_A : Op_NE_WORD_A).u8(n);
        return;
      }
      case Op::Less:
      case Op::Greater:
      case Op::LessEqual:
      case Op::GreaterEqual: {
        gen(x.args[0], true);
        gen(x.args[1], true);
        const bool f = ka == Kind::Float;
        // These compare single values, so no width follows the opcode; the componentwise
        // comparisons are built-in functions, handled in intrinsic().
        const std::uint8_t op = x.op == Op::Less        ? (f ? Op_LT_F : Op_LT_I)
                                : x.op == Op::Greater   ? (f ? Op_GT_F : Op_GT_I)
                                : x.op == Op::LessEqual ? (f ? Op_LE_F : Op_LE_I)
                                                        : (f ? Op_GE_F : Op_GE_I);
        e.op(op);
        return;
      }
      case Op::Mod: {
        // a - (a / b) * b: truncating, as the machine's integer division.
        if (ka != Kind::Int) fail(x.line, "% of a non-integer");
        // Both operands are generated twice, so a side effect such as i++ would happen twice.
        if (!pure(x.args[0]) || !pure(x.args[1])) fail(x.line, "% of operands with side effects is not supported");
        const auto widened = [&](int ei) {
          gen(ei, true);
          if (width(m_.exprs[ei].type.code) == 1) splat(n);
        };
        // For 7 % 3 the stack goes 7, 7, 3, then 7, 2 after the division, 7, 2, 3, then 7, 6 and
        // finally 1. With truncation, -7 % 3 gives -7 - (-2 * 3) = -1.
        widened(x.args[0]);
        widened(x.args[0]);
        widened(x.args[1]);
        e.op(Op_DIV_I).u8(n);
        widened(x.args[1]);
        e.op(Op_MUL_I).u8(n);
        e.op(Op_SUB_I).u8(n);
        return;
      }
      case Op::ShiftLeft:
      case Op::ShiftRight: fail(x.line, "shift operators are not supported");
      default: fail(x.line, std::string("unsupported operation ") + opName(x.op));
    }
  }

  void intrinsic(const Expr& x) {
    Emitter& e = *em_;
    auto arg = [&](std::size_t i) -> const Expr& { return m_.exprs[x.args[i]]; };
    if (x.args.empty()) fail(x.line, "built-in function without arguments");
    // The first argument sets the width operand for most functions below; those where another
    // argument can be wider work it out themselves.
    const int w0 = width(arg(0).type.code);
    const Kind k0 = kindOf(arg(0).type.code);
    auto all = [&] {
      for (int a : x.args) gen(a, true);
    };
    // Must be called before an instruction with a float form only; integer arguments would have
    // their bits read as floats.
    auto floatsOnly = [&] {
      for (int a : x.args)
        if (kindOf(m_.exprs[a].type.code) != Kind::Float)
          fail(x.line, std::string(opName(x.op)) + " of integers is not supported");
    };
    struct Plain {
      Op op;
      std::uint8_t code;
    };
    // Functions whose instruction takes just the width of the first argument. It is the width of
    // the input, not the result: dot of two vec3 emits 3 though it yields a scalar.
    static const Plain plain[] = {{Op::Radians, Op_RADIANS},
                                  {Op::Degrees, Op_DEGREES},
                                  {Op::Sin, Op_SIN},
                                  {Op::Cos, Op_COS},
                                  {Op::Tan, Op_TAN},
                                  {Op::Asin, Op_ASIN},
                                  {Op::Acos, Op_ACOS},
                                  {Op::Atan, Op_ATAN},
                                  {Op::Atan2, Op_ATAN2},
                                  {Op::Sinh, Op_SINH},
                                  {Op::Cosh, Op_COSH},
                                  {Op::Tanh, Op_TANH},
                                  {Op::Pow, Op_POW},
                                  {Op::Exp, Op_EXP},
                                  {Op::Log, Op_LOG},
                                  {Op::Exp2, Op_EXP2},
                                  {Op::Log2, Op_LOG2},
                                  {Op::Sqrt, Op_SQRT},
                                  {Op::InverseSqrt, Op_INVERSESQRT},
                                  {Op::Abs, Op_ABS_F},
                                  {Op::Sign, Op_SIGN_F},
                                  {Op::Floor, Op_FLOOR},
                                  {Op::Trunc, Op_TRUNC},
                                  {Op::Round, Op_ROUND},
                                  {Op::Ceil, Op_CEIL},
                                  {Op::Fract, Op_FRACT},
                                  {Op::IsNan, Op_ISNAN},
                                  {Op::IsInf, Op_ISINF},
                                  {Op::Length, Op_LENGTH},
                                  {Op::Distance, Op_DISTANCE},
                                  {Op::Dot, Op_DOT},
                                  {Op::Normalize, Op_NORMALIZE},
                                  {Op::FaceForward, Op_FACEFORWARD},
                                  {Op::Reflect, Op_REFLECT},
                                  {Op::Refract, Op_REFRACT}};
    for (const Plain& p : plain)
      if (p.op == x.op) {
        floatsOnly();
        all();
        e.op(p.code).u8(std::uint8_t(w0));
        return;
      }
    switch (x.op) {
      case Op::Cross:
        floatsOnly();
        all();
        e.op(Op_CROSS);
        return;
      case Op::Min:
      case Op::Max:
      case Op::Mod:
      case Op::Step: {
        floatsOnly();
        all();
        // step has its scalar first, step(edge, v), while min, max and mod have it second, so the
        // test is turned round. step(0.5, vec3) becomes STEP_SV 3.
        const bool mixed =
            x.op == Op::Step ? w0 == 1 && width(arg(1).type.code) > 1 : w0 > 1 && width(arg(1).type.code) == 1;
        const int n = std::max(w0, width(arg(1).type.code));
        std::uint8_t op = x.op == Op::Min   ? (mixed ? Op_MIN_VS : Op_MIN)
                          : x.op == Op::Max ? (mixed ? Op_MAX_VS : Op_MAX)
                          : x.op == Op::Mod ? (mixed ? Op_MOD_VS : Op_MOD)
                                            : (mixed ? Op_STEP_SV : Op_STEP);
        e.op(op).u8(std::uint8_t(n));
        return;
      }
      case Op::Clamp:
        floatsOnly();
        all();
        // The second argument alone decides the form: a scalar lower bound is taken to come with a
        // scalar upper one.
        e.op(width(arg(1).type.code) == 1 && w0 > 1 ? Op_CLAMP_VSS : Op_CLAMP).u8(std::uint8_t(w0));
        return;
      case Op::Mix:
        // Refused ahead of floatsOnly() to give a clearer message; a bool would fail there too.
        if (kindOf(arg(2).type.code) == Kind::Bool) fail(x.line, "mix with a bool selector is not supported");
        floatsOnly();
        all();
        e.op(width(arg(2).type.code) == 1 && w0 > 1 ? Op_MIX_VVS : Op_MIX).u8(std::uint8_t(w0));
        return;
      case Op::SmoothStep: {
        floatsOnly();
        all();
        // The edges may be scalars while the third argument is a vector, so the width is taken
        // from the latter.
        const int n = width(arg(2).type.code);
        e.op(w0 == 1 && n > 1 ? Op_SMOOTHSTEP_SSV : Op_SMOOTHSTEP).u8(std::uint8_t(n));
        return;
      }
      case Op::MatrixCompMult:
        all();
        // Componentwise, so the matrix is treated as a plain row of w0 floats: 9 for a mat3. This
        // is not the product that MUL_MAT_MAT computes.
        e.op(Op_MUL_F).u8(std::uint8_t(w0));
        return;
      case Op::Transpose:
      case Op::Determinant:
      case Op::Inverse:
        all();
        e.op(x.op == Op::Transpose     ? Op_TRANSPOSE
             : x.op == Op::Determinant ? Op_DETERMINANT
                                       : Op_INVERSE)
            .u8(std::uint8_t(matrixDim(arg(0).type.code)));
        return;
      case Op::LessThanVec:
      case Op::GreaterThanVec:
      case Op::LessThanEqualVec:
      case Op::GreaterThanEqualVec: {
        all();
        const bool f = k0 == Kind::Float;
        const std::uint8_t op = x.op == Op::LessThanVec        ? (f ? Op_VLT_F : Op_VLT_I)
                                : x.op == Op::LessThanEqualVec ? (f ? Op_VLE_F : Op_VLE_I)
                                : x.op == Op::GreaterThanVec   ? (f ? Op_VGT_F : Op_VGT_I)
                                                               : (f ? Op_VGE_F : Op_VGE_I);
        e.op(op).u8(std::uint8_t(w0));
        return;
      }
      case Op::EqualVec:
      case Op::NotEqualVec: {
        all();
        const bool f = k0 == Kind::Float, eq = x.op == Op::EqualVec;
        e.op(eq ? (f ? Op_VEQ_F : Op_VEQ_WORD_A) : (f ? Op_VNE_F : Op_VNE_WORD_A)).u8(std::uint8_t(w0));
        return;
      }
      case Op::Any:
      case Op::All:
      case Op::NotVec:
        all();
        e.op(x.op == Op::Any ? Op_ANY : x.op == Op::All ? Op_ALL : Op_NOT_VEC).u8(std::uint8_t(w0));
        return;
      case Op::DFdx:
      case Op::DFdy:
      case Op::Fwidth:
        floatsOnly();
        all();
        e.op(x.op == Op::DFdx ? Op_DFDX : x.op == Op::DFdy ? Op_DFDY : Op_FWIDTH).u8(0);
        return;
      case Op::Noise1:
      case Op::Noise2:
      case Op::Noise3:
      case Op::Noise4:
        floatsOnly();
        all();
        // Needs the four noise entries to be consecutive in both Op and the opcodes: Noise3 gives
        // 189 + 2 = 191.
        e.op(std::uint8_t(Op_NOISE1 + (int(x.op) - int(Op::Noise1)))).u8(std::uint8_t(w0));
        return;
      case Op::Texture:
      case Op::TextureProj:
      case Op::TextureCube: {
        if (!isSampler(arg(0).type.code)) fail(x.line, "texture lookup without a sampler");
        if (x.args.size() > 3) fail(x.line, "texture lookup with too many arguments");
        all();
        // Width of the coordinate, which tells a one-component lookup from a wider one and sets
        // the mode of a projected lookup.
        const int cw = width(arg(1).type.code);
        const int form = x.args.size() == 3 ? 3 : 2;
        const int mode = x.op == Op::TextureCube ? 3 : x.op == Op::TextureProj ? cw : (cw == 1 ? 1 : 2);
        const std::uint8_t opc = x.op == Op::TextureCube   ? Op_TEXTURE_CUBE
                                 : x.op == Op::TextureProj ? Op_TEXTURE_PROJ
                                                           : Op_TEXTURE;
        // A lookup with a sampler and a vec2 has form 2 and mode 2: 64 + 8 = 72. A third argument
        // makes the form 3 and the byte 104; a cube lookup with two arguments gives 64 + 12 = 76.
        e.op(opc).u8(std::uint8_t((form << 5) | (mode << 2)));
        return;
      }
      case Op::TextureSize:
        gen(x.args[0], true);
        if (x.args.size() > 1) {
          // The second argument is evaluated for its side effects and dropped, so the host call
          // sees the sampler alone.
          gen(x.args[1], false);
        }
        // The id follows the result type: 311 for a single component, 312 for more.
        e.op(Op_CALL_HOST).i16(width(x.type.code) == 1 ? 311 : 312);
        return;
      default: fail(x.line, std::string(opName(x.op)) + " is not supported");
    }
  }

  void construct(const Expr& x) {
    Emitter& e = *em_;
    const Type& ty = x.type;
    // Tested before the struct case, since an array of structs has a struct's code as well.
    if (ty.arrayCount) {
      for (int a : x.args) gen(a, true);
      e.op(Op_MAKE_ARRAY).i16(ty.code).u16(std::uint16_t(x.args.size()));
      return;
    }
    if (ty.code >= 0) {
      for (int a : x.args) gen(a, true);
      e.op(Op_MAKE_STRUCT).i16(ty.code);
      return;
    }
    const Kind k = kindOf(ty.code);
    const int w = width(ty.code);
    if (k == Kind::Other) fail(x.line, "unsupported constructor");
    // Only a strictly smaller source matrix is expanded here; other matrix constructors go on to
    // the general path.
    if (isMatrix(ty.code) && x.args.size() == 1 && isMatrix(m_.exprs[x.args[0]].type.code) &&
        matrixDim(m_.exprs[x.args[0]].type.code) < matrixDim(ty.code)) {
      // A smaller matrix fills the upper-left block; the rest is identity.
      const int d = matrixDim(ty.code), small = matrixDim(m_.exprs[x.args[0]].type.code);
      // The components are fetched one at a time, so the argument is stored first and evaluated
      // once.
      const int tmp = addTemp(m_.exprs[x.args[0]].type);
      gen(x.args[0], true);
      e.op(Op_STORE_LOCAL).u16(std::uint16_t(tmp));
      for (int c = 0; c < d; ++c)
        for (int r = 0; r < d; ++r) {
          // Components are numbered column by column. In mat3(mat2) the entry c = 1, r = 0 reads
          // component 1 * 2 + 0 = 2 of 4, and c = 2, r = 2 lies outside the source and pushes 1.0.
          if (c < small && r < small)
            e.op(Op_LOAD_LOCAL_COMPONENT)
                .u8(std::uint8_t(small * small))
                .u8(std::uint8_t(c * small + r))
                .u16(std::uint16_t(tmp));
          else
            e.op(r == c ? Op_PUSH_FONE : Op_PUSH_FZERO);
        }
      // The three matrix opcodes are consecutive, so d = 3 gives 61 + 3 - 2 = 63 - 1, that is 62,
      // Op_MAKE_MAT3.
      e.op(std::uint8_t(Op_MAKE_MAT2 + d - 2)).u16(std::uint16_t(d * d));
      for (int i = 0; i < d * d; ++i) e.u8(1);
      return;
    }
    std::vector<int> counts;
    for (int a : x.args) {
      const Expr& ae = m_.exprs[a];
      if (isHeap(ae.type)) fail(x.line, "constructor argument of a struct or array");
      gen(a, true);
      // Converted right after it is pushed, while it is still on top; after the next argument it
      // could no longer be reached.
      convert(ae.type.code, k, x.line);
      counts.push_back(width(ae.type.code));
    }
    if (w == 1) {
      // float(v), int(m): the first component.
      if (counts.size() != 1) fail(x.line, "scalar constructor with several arguments");
      // Selector 0 with count 1 picks component x.
      if (counts[0] > 1) e.op(Op_SWIZZLE_A).u8(0).u8(1).u8(0);
      return;
    }
    // One argument of the full width is already the result, so ivec3(vec3) needs only the
    // conversion.
    if (counts.size() == 1 && counts[0] == w) return;  // same shape, converted
    const std::uint8_t op =
        isMatrix(ty.code) ? std::uint8_t(Op_MAKE_MAT2 + matrixDim(ty.code) - 2) : std::uint8_t(Op_MAKE_VEC2_A + w - 2);
    // The instruction is told how many slots to join and how wide each one is: vec4(vec3, 1.0)
    // gives Op_MAKE_VEC4_A with count 2 and the widths 3 and 1.
    e.op(op).u16(std::uint16_t(counts.size()));
    for (int c : counts) e.u8(std::uint8_t(c));
  }

  // ---- host built-ins ------------------------------------------------------
  void hostCall(const Expr& x, bool want) {
    Emitter& e = *em_;
    for (const HostId& h : kClosures)
      if (x.name == h.name) {
        if (x.args.size() != 1) fail(x.line, x.name + " takes one argument");
        gen(x.args[0], true);
        e.op(Op_CALL_HOST).i16(std::int16_t(h.id));
        return;
      }
    if (x.name == "kl_trace" || x.name == "kl_trace_ext" || x.name == "kl_irradiance") {
      for (int a : x.args) gen(a, true);
      e.op(Op_CALL_HOST).i16(x.name == "kl_trace" ? 275 : x.name == "kl_trace_ext" ? 278 : 276);
    } else if (x.name == "kl_occlusion" || x.name == "kl_trace_new") {
      gen(x.args[0], true);
      e.op(Op_CALL_HOST).i16(x.name == "kl_occlusion" ? 314 : 317);
    } else if (x.name == "kl_evalLight" && x.args.size() == 3) {
      // The result comes back through a temporary local that is pushed as the last operand, after
      // arguments 2, 0 and 1 in that order. When the result is wanted it is read from that local.
      const int out = addTemp(x.type);
      gen(x.args[2], true);
      gen(x.args[0], true);
      gen(x.args[1], true);
      e.op(Op_LOAD_LOCAL).u16(out);
      e.op(Op_CALL_HOST).i16(267);
      if (want) e.op(Op_LOAD_LOCAL).u16(out);
      return;
    } else {
      fail(x.line, "built-in function '" + x.name + "' is not available");
    }
    if (!want) drop(x.type);
  }

  // ---- calls -----------------------------------------------------------------
  void call(const Expr& x, bool want) {
    Emitter& e = *em_;
    const Function& f = m_.functions[x.ref];
    if (f.body < 0) fail(x.line, "function '" + f.name + "' has no body");
    if (f.params.size() != x.args.size()) fail(x.line, "wrong number of arguments to '" + f.name + "'");
    const bool result = f.result.code != kVoid;
    // The slot for the result is reserved below the arguments, so it is on top once they are gone.
    // A void function gets none.
    if (result) e.op(Op_PUSH_EMPTY);
    for (std::size_t i = 0; i < x.args.size(); ++i) {
      const Variable& p = m_.variables[f.params[i]];
      // The returned description is thrown away; the call is made for its failure, before code for
      // the argument is emitted.
      if (p.mode != ParamMode::In) lvalue(x.args[i]);  // checks it is one
      // The current value is pushed for out parameters as well, so all modes occupy one slot each.
      gen(x.args[i], true);
      // The callee's parameter is its own copy.
      if (isHeap(p.type)) e.op(Op_MAKE_UNIQUE);
    }
    e.op(Op_CALL).u16(std::uint16_t(x.ref));
    // The argument slots are still there after the call, the last on top, so they are taken in
    // reverse. For f(a, out b) the stack is result, a, b: b is stored back, a is dropped and the
    // result remains.
    for (std::size_t i = x.args.size(); i-- > 0;) {
      const Variable& p = m_.variables[f.params[i]];
      if (p.mode == ParamMode::In)
        drop(p.type);
      else
        store(lvalue(x.args[i]));
    }
    if (result && !want) drop(f.result);
  }

  // ---- l-values and stores ---------------------------------------------------
  LValue lvalue(int ei) {
    const Expr& x = m_.exprs[ei];
    switch (x.kind) {
      case ExprKind::Variable: {
        const Variable& v = m_.variables[x.ref];
        LValue l;
        l.line = x.line;
        // Parameters are writable like locals, and writing one changes the callee's own slot.
        if (v.storage == Storage::Local || v.storage == Storage::Param) {
          l.local = true;
          l.slot = localOf(x.ref, x.line);
        } else if (v.storage == Storage::Builtin || v.storage == Storage::Uniform || v.isConst) {
          fail(x.line, "'" + v.name + "' cannot be assigned");
        } else {
          if (isFragData(v)) fail(x.line, "gl_FragData is not supported: write gl_FragColor");
          l.slot = globalSlot_[x.ref];
          if (l.slot < 0) fail(x.line, "'" + v.name + "' cannot be assigned");
        }
        return l;
      }
      case ExprKind::Index: {
        LValue l = lvalue(x.args[0]);
        const Expr& i = m_.exprs[x.args[1]];
        // Constant steps are written as signed 16-bit values, where negative ones mean selectors.
        // A larger or negative constant therefore becomes a dynamic step, which is pushed as a
        // full word.
        if (i.kind == ExprKind::Constant && !i.words.empty() && i.words[0] < 32768)
          l.steps.push_back({Step::Const, int(i.words[0])});
        else
          l.steps.push_back({Step::Dynamic, x.args[1]});
        return l;
      }
      case ExprKind::Member: {
        LValue l = lvalue(x.args[0]);
        l.steps.push_back({Step::Const, x.ref});
        return l;
      }
      case ExprKind::Swizzle: {
        LValue l = lvalue(x.args[0]);
        std::vector<std::uint32_t> comps(x.words.begin(), x.words.end());
        if (!l.steps.empty() && l.steps.back().kind == Step::Selector) {
          // A swizzle of a swizzle: one selector through the first.
          const int prev = l.steps.back().value;
          // In v.zyx.xy the first selector has the components 2, 1, 0. The new components 0 and 1
          // are looked up in it and give 2 and 1, so the pair collapses to v.zy.
          for (auto& c : comps) c = (std::uint32_t(prev) >> (2 * (c & 3))) & 3u;
          l.steps.pop_back();
        }
        int sel = 0;
        for (std::size_t k = 0; k < comps.size() && k < 4; ++k) sel |= int(comps[k] & 3u) << (2 * k);
        // The component count goes above the eight selector bits: .xy gives 4 + (2 << 8) = 516.
        // The count is at least 1, so the value is never 0 and its negation can be told from a
        // member or index.
        l.steps.push_back({Step::Selector, sel | int(comps.size() << 8)});
        return l;
      }
      default: fail(x.line, "the left side of an assignment is not a variable");
    }
  }

  // Negation marks a selector: .xy is emitted as -516, while members and constant indexes stay at
  // 0 or above. The largest selector, 1279, fits in 16 bits.
  static std::int16_t stepValue(const Step& s) {
    return s.kind == Step::Selector ? std::int16_t(-s.value) : std::int16_t(s.value);
  }

  // Stores the top slot into the l-value and pops it.
  void store(const LValue& l) {
    Emitter& e = *em_;
    bool dynamic = false;
    // One dynamic step is enough to move the whole path to the stack, constants included.
    for (const Step& s : l.steps) dynamic = dynamic || s.kind == Step::Dynamic;
    if (l.steps.empty()) {
      e.op(l.local ? Op_STORE_LOCAL : Op_STORE_GLOBAL).u16(std::uint16_t(l.slot));
      return;
    }
    if (l.steps.size() > 255) fail(l.line, "assignment path too long");
    if (!dynamic) {
      e.op(l.local ? Op_STORE_LOCAL_CPATH : Op_STORE_GLOBAL_CPATH)
          .u16(std::uint16_t(l.slot))
          .u16(std::uint16_t(l.steps.size()));
      // The steps follow the instruction in order, from the variable outwards.
      for (const Step& s : l.steps) e.i16(stepValue(s));
      return;
    }
    // Stacked steps: the first step ends on top.
    for (std::size_t i = l.steps.size(); i-- > 0;) {
      const Step& s = l.steps[i];
      if (s.kind == Step::Dynamic)
        gen(s.value, true);
      else
        pushWord(std::uint32_t(std::int32_t(stepValue(s))), Kind::Int);
    }
    e.op(l.local ? Op_STORE_LOCAL_PATH : Op_STORE_GLOBAL_PATH)
        .u16(std::uint16_t(l.slot))
        .u16(std::uint16_t(l.steps.size()));
  }

  // Expressions that can be evaluated twice with the same result.
  bool pure(int ei) const {
    const Expr& x = m_.exprs[ei];
    // Looks at structure only. Calls, built-in functions, selections and assignments count as
    // impure even if they have no effect, so some harmless expressions are refused.
    switch (x.kind) {
      case ExprKind::Constant:
      case ExprKind::Variable: return true;
      case ExprKind::Index:
      case ExprKind::Member:
      case ExprKind::Swizzle:
      case ExprKind::Binary:
      case ExprKind::Construct:
        for (int a : x.args)
          if (!pure(a)) return false;
        return true;
      case ExprKind::Unary:
        if (x.op >= Op::PreIncrement && x.op <= Op::PostDecrement) return false;
        return pure(x.args[0]);
      default: return false;
    }
  }
  void needPure(int ei, int line) {
    if (!pure(ei)) fail(line, "an index with side effects in a compound assignment is not supported");
  }

  void assign(const Expr& x, bool want) {
    Emitter& e = *em_;
    const Expr& lhs = m_.exprs[x.args[0]];
    // Checks the target and describes it without emitting anything, so the right side can be
    // generated next.
    const LValue l = lvalue(x.args[0]);
    if (x.op == Op::Assign) {
      gen(x.args[1], true);
    } else {
      // A compound assignment reads the target and then stores to it, and each evaluates the
      // index: a[i++] += 1 would advance i twice.
      needPure(x.args[0], x.line);
      // a += b is generated as the binary a + b followed by a store. The expression is a local
      // object and not in the module, which works because binary() takes it by reference and looks
      // up only its arguments.
      Expr combined;
      combined.kind = ExprKind::Binary;
      combined.type = lhs.type;
      combined.line = x.line;
      combined.args = {x.args[0], x.args[1]};
      switch (x.op) {
        case Op::AddAssign: combined.op = Op::Add; break;
        case Op::SubAssign: combined.op = Op::Sub; break;
        case Op::MulAssign: combined.op = Op::Mul; break;
        case Op::DivAssign: combined.op = Op::Div; break;
        case Op::ModAssign: combined.op = Op::Mod; break;
        case Op::VectorTimesScalarAssign: combined.op = Op::VectorTimesScalar; break;
        case Op::MatrixTimesScalarAssign: combined.op = Op::MatrixTimesScalar; break;
        case Op::VectorTimesMatrixAssign: combined.op = Op::VectorTimesMatrix; break;
        case Op::MatrixTimesMatrixAssign: combined.op = Op::MatrixTimesMatrix; break;
        case Op::AndAssign: combined.op = Op::BitAnd; break;
        case Op::OrAssign: combined.op = Op::BitOr; break;
        case Op::XorAssign: combined.op = Op::BitXor; break;
        default: fail(x.line, std::string("unsupported assignment ") + opName(x.op));
      }
      binary(combined);
    }
    // A whole local can be stored and kept on the stack in one instruction, without reading it
    // back.
    if (want && l.local && l.steps.empty()) {
      e.op(Op_STORE_LOCAL_KEEP).u16(std::uint16_t(l.slot));
      return;
    }
    store(l);
    if (want) {
      // The other targets are read again after the store to give the value, so an index with side
      // effects is refused here even for a plain assignment.
      needPure(x.args[0], x.line);
      gen(x.args[0], true);
    }
  }

  void incDec(const Expr& x, bool want) {
    Emitter& e = *em_;
    const Expr& a = m_.exprs[x.args[0]];
    const LValue l = lvalue(x.args[0]);
    // The target is read once and stored once, so its index is evaluated twice even when the
    // result is not wanted.
    needPure(x.args[0], x.line);
    const Kind k = kindOf(a.type.code);
    if (k != Kind::Float && k != Kind::Int) fail(x.line, "increment of a non-number");
    const bool inc = x.op == Op::PreIncrement || x.op == Op::PostIncrement;
    const bool post = x.op == Op::PostIncrement || x.op == Op::PostDecrement;
    const std::uint8_t op = inc ? (k == Kind::Float ? Op_INC_F : Op_INC_I) : (k == Kind::Float ? Op_DEC_F : Op_DEC_I);
    // With i = 5, i++ copies first: 5, 5, then 5, 6, and the store leaves the old 5. ++i copies
    // afterwards: 6, 6, and the store leaves 6. Without want there is no copy and the stack ends
    // as it began.
    gen(x.args[0], true);
    if (want && post) e.op(Op_DUP);
    e.op(op).u8(std::uint8_t(width(a.type.code)));
    if (want && !post) e.op(Op_DUP);
    store(l);
  }

  const Module& m_;
  const std::map<int, const void*>& uniforms_;
  VmImage& img_;
  // Filled by declareGlobal() and only read afterwards; -1 means that the variable has no global.
  std::vector<int> globalSlot_;
  struct Constant {
    Type type;
    std::vector<std::uint32_t> words;
    int global;
  };
  // Lives as long as the generator, so a constant used in several functions is stored once.
  std::vector<Constant> constants_;
  // From module variable to slot, for the current function only; temporaries have no entry.
  std::map<int, int> localSlot_;
  std::vector<GlvmVariable> locals_;
  // Innermost last. Loops and switches push and pop in pairs, so it is empty again at the end of a
  // function.
  std::vector<Loop> loops_;
  // Points at a local of function() and is null outside it, so code can be emitted only while a
  // body is generated.
  Emitter* em_ = nullptr;
  // Compared with the module's entry index to treat return in the entry function differently.
  int fn_ = -1;
};

}  // namespace

// Returns null and fills error when the generator refuses something; on success error is left
// untouched. The buffers in uniformData must stay alive as long as the returned image, which
// points into them.
VmImagePtr generateImage(const Module& module, const std::map<int, const void*>& uniformData, std::string& error) {
  VmImagePtr img(new VmImage);
  try {
    Generator(module, uniformData, *img).run();
  } catch (const Failure& f) {
    // Only Failure is caught, so an exception from the library, such as a failed allocation,
    // passes through to the caller. The partly filled image is freed on leaving in either case.
    error = "line " + std::to_string(f.line) + ": " + f.what;
    return nullptr;
  }
  return img;
}

}  // namespace KUtils::glslc
