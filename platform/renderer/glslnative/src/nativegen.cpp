/*
 * Walks a shader's glslir tree and emits LLVM IR for it, ending in one exported entry that runs
 * main on a state block supplied by the host. generateNative builds a Gen, whose run() checks the
 * calls, lays out the state, declares the functions, fills in bodies, adds the entry and verifies
 * the module; later stages use what earlier ones left. An expression becomes a V, a flat list of
 * scalar LLVM values, while a place in memory becomes an LV, an address that may carry a runtime
 * offset and a range check; load and store lead from one to the other. Early ends of a run are
 * written to word 0 of the state, which is tested after each shader-function call so that the
 * callers unwind too. Errors travel as exceptions and come out as false with a reason.
 */
#include "nativegen.h"

#include <llvm/IR/BasicBlock.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Intrinsics.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/raw_ostream.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "kutils/glsltypes.h"
#include "modulechecks.h"

namespace KUtils::glslc {

// Name of the one function the module defines with external linkage. The shader's own functions
// are internal and carry a "glsl_" prefix, so none of them can take this name.
const char* const kNativeEntryName = "kalo_shader_entry";

namespace {

using namespace glslir;
namespace gt = KUtils::glsltype;

// Bounds on what untrusted shader text can make the generator build.
constexpr int kMaxNesting = 1000;                // expression and statement depth
// Counted in flattened components: vec4[4096] has 16384 and just fits, vec4[4097] is refused.
constexpr std::uint32_t kMaxValueWords = 16384;  // components of one value
// Summed by scratch() over one function: declared locals, but also argument copies, call results
// and spilled temporaries. Each call site adds its own, so many calls with large structs can reach
// the bound without many variables.
constexpr std::uint32_t kMaxLocalBytes = 65536;  // stack of one function
// 1 MiB. It bounds the state block as a whole and, in shape(), also a single array or struct.
constexpr std::uint32_t kMaxStateBytes = 1u << 20;

// The run's end in state word 0, the entry's answer: the machine's codes
// for the same ends, so that both backends report a run alike.
enum : std::int32_t { kStopTimedOut = 11, kStopIndexOutOfBounds = 12, kStopDiscarded = 13 };
// Bytes of the invocation record: the back-edge budget.
constexpr std::uint64_t kInvocationBudget = 40;

struct Failure {
  int line;
  std::string what;
};
// Since it never returns, code after a failed check may rely on what was checked, and methods such
// as varLV can end in a fail() without a return value.
[[noreturn]] void fail(int line, const std::string& what) { throw Failure{line, what}; }
// A reason that already names its line.
struct Refusal {
  // Handed to the caller as it stands, without the "line N: " that a Failure gets.
  std::string why;
};

// The kind of one 32-bit (or pointer) component.
enum class K : std::uint8_t { F, I, P };
// Native gives vectors and matrix columns 16 bytes and 16-byte alignment; state, locals,
// parameters and host arguments use it. Machine packs components 4 bytes apart and is used for
// uniform storage. In a struct of a vec3 and a float the float lies at byte 16 in Native and at
// byte 12 in Machine, so an LV has to carry the layout its address belongs to.
enum class Layout : std::uint8_t { Native, Machine };

bool isSampler(int code) { return code >= gt::FirstSampler && code <= gt::LastSampler; }
bool isMatrix(int code) { return code >= gt::Mat2 && code <= gt::Mat4; }
// Relies on Mat2, Mat3 and Mat4 having consecutive codes, and is meaningful just where isMatrix
// holds: Mat3 gives 1 + 2 = 3.
int matrixN(int code) { return code - gt::Mat2 + 2; }
// Components of a basic type.
int basicComps(int code) {
  switch (code) {
    case gt::Bool:
    case gt::Int:
    case gt::Float: return 1;
    case gt::Vec2:
    case gt::IVec2:
    case gt::BVec2: return 2;
    case gt::Vec3:
    case gt::IVec3:
    case gt::BVec3: return 3;
    case gt::Vec4:
    case gt::IVec4:
    case gt::BVec4: return 4;
    case gt::Mat2: return 4;
    case gt::Mat3: return 9;
    case gt::Mat4: return 16;
    // 0 marks a code that is no basic type. shape() turns it into a failure, so a basic type that
    // got a Shape has at least one component.
    default: return isSampler(code) ? 1 : 0;
  }
}
K basicKind(int code) {
  if (isSampler(code)) return K::P;
  if (code == gt::Float || (code >= gt::Vec2 && code <= gt::Vec4) || isMatrix(code)) return K::F;
  return K::I;
}
// The kind alone cannot tell a bool from an int, so constructors and indexing ask here to keep
// bools at 0 or 1 and to name the right element type.
bool isBoolCode(int code) { return code == gt::Bool || (code >= gt::BVec2 && code <= gt::BVec4); }
bool isVector(int code) { return basicComps(code) > 1 && !isMatrix(code); }

// A type flattened to scalars. Entry k of kinds and offsets describes the same component that V::c
// holds at k: matrices column by column, structs member by member. The layout changes offsets,
// size and align, but not the order or the kinds.
struct Shape {
  std::vector<K> kinds;
  std::vector<std::uint32_t> offsets;
  std::uint32_t size = 0;
  std::uint32_t align = 4;
};

// Serves one generateNative call: run() gives the module away at the end. The members under "Per
// function" are set afresh by defineFunction. The insertion point of b_ is shared by the whole
// class; a method that opens blocks leaves it where execution continues, so a caller must ask for
// the current block again after emitting an expression.
class Gen {
 public:
  Gen(const Module& m, const std::vector<NativeUniform>& u, NativeExists exists, llvm::LLVMContext& c,
      NativeShape& shape)
      : m_(m), exists_(exists), c_(c), b_(c), shape_(shape) {
    // Keyed by the variable's index in the module, the same number that m_.globals and Expr::ref
    // use. If an index comes twice, the later pointer stays.
    for (const NativeUniform& x : u) uniforms_[x.variable] = x.data;
    f32_ = llvm::Type::getFloatTy(c);
    i32_ = llvm::Type::getInt32Ty(c);
    i64_ = llvm::Type::getInt64Ty(c);
    i8p_ = llvm::Type::getInt8PtrTy(c);
    void_ = llvm::Type::getVoidTy(c);
    v2f_ = llvm::FixedVectorType::get(f32_, 2);
    // Four floats returned by the host come as two pairs, the way the x86-64 System V convention
    // puts such a struct into two vector registers. vec4Of takes them apart.
    vec4Ret_ = llvm::StructType::get(c, {v2f_, v2f_});
  }

  std::unique_ptr<llvm::Module> run() {
    mod_ = std::make_unique<llvm::Module>("shader", c_);
    if (m_.entry < 0 || m_.entry >= int(m_.functions.size())) fail(0, "the shader has no main function");
    // The order of these steps is fixed: checkRecursion fills reachable_, layoutState gives the
    // globals their offsets, and declareFunctions makes the callees that function bodies refer to.
    // The entry needs all three results.
    checkRecursion();
    layoutState();
    declareFunctions();
    for (std::size_t f = 0; f < m_.functions.size(); ++f)
      if (reachable_[f]) defineFunction(int(f));
    defineEntry();
    std::string err;
    llvm::raw_string_ostream os(err);
    if (llvm::verifyModule(*mod_, &os)) fail(0, "native code generation failed: " + os.str());
    return std::move(mod_);
  }

 private:
  const Module& m_;
  // Asked by name before a shader may use a builtin, a host function or noise. When it says no,
  // the shader is refused here, before a call to that name is emitted.
  NativeExists exists_;
  llvm::LLVMContext& c_;
  llvm::IRBuilder<> b_;
  NativeShape& shape_;
  std::unique_ptr<llvm::Module> mod_;
  std::map<int, unsigned char*> uniforms_;
  llvm::Type *f32_, *i32_, *i64_, *i8p_, *void_;
  llvm::FixedVectorType* v2f_;
  llvm::StructType* vec4Ret_;
  // A std::map keeps its nodes in place, so references handed out by shape() stay valid while
  // nested calls add more entries. A container that moves its elements would break shape() itself,
  // which holds such references.
  std::map<std::pair<int, int>, Shape> shapes_;
  std::map<int, std::uint32_t> stateOffset_;  // variable -> byte in the state block
  // Builtin globals that some expression names, in the order of m_.globals. defineEntry asks the
  // host to fill each of them before main runs.
  std::vector<int> builtinsUsed_;
  // Index f belongs to m_.functions[f]; call() and defineEntry rely on this, so declareFunctions
  // must not skip any.
  std::vector<llvm::Function*> fns_;
  std::vector<bool> reachable_;
  int depth_ = 0;

  // Per function being generated.
  struct Loop {
    // A switch pushes an entry too, with its own end as brk and the enclosing loop's cont, so that
    // continue inside a switch goes on to the loop.
    llvm::BasicBlock* brk;
    llvm::BasicBlock* cont;
  };
  llvm::Function* fn_ = nullptr;
  llvm::Value* state_ = nullptr;
  llvm::Value* record_ = nullptr;
  // Memory for the function's result, owned by the caller, into which a return statement stores.
  llvm::Value* ret_ = nullptr;
  // The one block that returns. Falling off the end, return, discard and the stop blocks branch to
  // it, so main has a single place to write its colour.
  llvm::BasicBlock* exit_ = nullptr;
  // The function's first block. It stays without a terminator until the body is done, because
  // scratch() and kl_evalLight still add to it meanwhile.
  llvm::BasicBlock* allocaBlock_ = nullptr;
  std::map<int, llvm::Value*> locals_;
  std::uint32_t localBytes_ = 0;
  std::vector<Loop> loops_;
  std::map<std::int32_t, llvm::BasicBlock*> stops_;
  Type resultType_;
  int line_ = 0;

  // Counts one level for as long as a statement(), expr() or lvalue() call is on the C++ stack.
  // These recurse as deep as the shader nests, so the bound also limits the generator's own stack.
  // One source level can count twice: expr() on a[i] goes on into lvalue() for the same node.
  struct Nest {
    Gen& g;
    explicit Nest(Gen& gen, int line) : g(gen) {
      if (++g.depth_ > kMaxNesting) fail(line, "the shader is nested too deeply");
    }
    ~Nest() { --g.depth_; }
  };

  // ---- types and layouts

  const Shape& shape(const Type& t, Layout L) {
    // The first half of the key stays unique for the negative codes of basic types: code -3 gives
    // -6 for Native and -5 for Machine.
    const auto key = std::make_pair(int(t.code) * 2 + int(L), int(t.arrayCount));
    auto it = shapes_.find(key);
    if (it != shapes_.end()) return it->second;
    Shape s;
    if (t.arrayCount > 0) {
      // The same type without its count is the element, so this recursion is one step deep for the
      // array itself. The stride rounds the element up to its alignment: 4 for a Native float, 16
      // for a Native vec3, 12 for a Machine vec3.
      const Shape& e = shape(Type{t.code, 0}, L);
      const std::uint32_t stride = (e.size + e.align - 1) / e.align * e.align;
      // The products are taken in 64 bits, so a huge count cannot wrap around and slip under the
      // bounds.
      if (std::uint64_t(stride) * t.arrayCount > kMaxStateBytes ||
          std::uint64_t(e.kinds.size()) * t.arrayCount > kMaxValueWords)
        fail(line_, "an array is too large");
      for (std::uint32_t i = 0; i < t.arrayCount; ++i)
        for (std::size_t k = 0; k < e.kinds.size(); ++k) {
          s.kinds.push_back(e.kinds[k]);
          s.offsets.push_back(i * stride + e.offsets[k]);
        }
      s.size = stride * t.arrayCount;
      s.align = e.align;
    } else if (t.code >= 0) {
      if (t.code >= int(m_.structs.size())) fail(line_, "unknown struct type");
      std::uint32_t at = 0;
      for (const StructMember& mem : m_.structs[t.code].members) {
        const Shape& ms = shape(mem.type, L);
        // Rounds up to the member's alignment. For a float followed by a Native vec3, at is 4 and
        // becomes 16. memberOffset repeats this arithmetic and has to stay in step with it, or
        // member access would read other bytes than whole-struct access.
        at = (at + ms.align - 1) / ms.align * ms.align;
        for (std::size_t k = 0; k < ms.kinds.size(); ++k) {
          s.kinds.push_back(ms.kinds[k]);
          s.offsets.push_back(at + ms.offsets[k]);
        }
        at += ms.size;
        s.align = std::max(s.align, ms.align);
        // Tested after each member, so the lists stop growing soon after a bound is passed.
        if (s.kinds.size() > kMaxValueWords || at > kMaxStateBytes) fail(line_, "a struct is too large");
      }
      // Padding at the end keeps the elements of a struct array aligned. A Native vec3 and float
      // end at byte 20, which becomes 32.
      s.size = (at + s.align - 1) / s.align * s.align;
    } else if (isSampler(t.code)) {
      s.kinds = {K::P};
      s.offsets = {0};
      s.size = 8;
      s.align = L == Layout::Native ? 8 : 4;
    } else {
      const int n = basicComps(t.code);
      if (n == 0) fail(line_, "unsupported type");
      const K k = basicKind(t.code);
      if (isMatrix(t.code)) {
        const int N = matrixN(t.code);
        // Distance between columns. Component (column 1, row 2) of a mat3 lies at 16 + 8 = 24 in
        // Native and at 12 + 8 = 20 in Machine.
        const std::uint32_t col = L == Layout::Native ? 16 : 4 * N;
        for (int c = 0; c < N; ++c)
          for (int r = 0; r < N; ++r) {
            s.kinds.push_back(k);
            s.offsets.push_back(c * col + 4 * r);
          }
        s.size = col * N;
        s.align = L == Layout::Native ? 16 : 4;
      } else {
        for (int i = 0; i < n; ++i) {
          s.kinds.push_back(k);
          s.offsets.push_back(4 * i);
        }
        const bool vec = n > 1 && L == Layout::Native;
        // A Native vec2 or vec3 takes the full 16 bytes as well, so the member after it never
        // shares its padding.
        s.size = vec ? 16 : 4 * n;
        s.align = vec ? 16 : 4;
      }
    }
    return shapes_.emplace(key, std::move(s)).first->second;
  }
  // Any layout would give the same kinds; Native is just the one that is usually cached already.
  const std::vector<K>& kinds(const Type& t) { return shape(t, Layout::Native).kinds; }
  // A sampler handle is carried as a 64-bit integer and not as an LLVM pointer, so it is loaded,
  // passed and stored like other scalars.
  llvm::Type* llvmKind(K k) { return k == K::F ? f32_ : k == K::I ? i32_ : i64_; }

  // ---- values

  struct V {
    Type t;
    std::vector<llvm::Value*> c;
  };
  // A place that has not been read or written yet, at base + off + dyn. Making one evaluates the
  // index expressions on the way, but leaves the place itself alone. An assignment or call can
  // therefore work the target out once and then both load and store it without running an index's
  // side effects twice.
  struct LV {
    Type t;  // the type as read (after a swizzle)
    Layout L = Layout::Native;
    llvm::Value* base = nullptr;
    llvm::Value* dyn = nullptr;  // i64 bytes, or none
    std::uint32_t off = 0;
    Type under;              // with picks: the vector they pick from
    std::vector<int> picks;  // component indices of `under`
    // i1: every variable index on the way lies inside its value (none:
    // only constant ones). A load past it ends the run, a store past it
    // is skipped: what the machine does.
    llvm::Value* ok = nullptr;
  };

  llvm::Value* f(float x) { return llvm::ConstantFP::get(f32_, x); }
  // The value is sign-extended to 64 bits first, so that -1 or INT32_MIN reaches LLVM as the
  // signed number it is.
  llvm::Value* i(std::int32_t x) { return llvm::ConstantInt::get(i32_, std::uint64_t(std::int64_t(x)), true); }
  // Takes a constant's raw 32-bit word by its bit pattern: 0x3F800000 as K::F is 1.0f. memcpy
  // copies the bits without breaking C++ aliasing rules. A handle has no constant form here and
  // becomes 0.
  llvm::Value* bits(std::uint32_t w, K k) {
    if (k == K::F) {
      float x;
      std::memcpy(&x, &w, 4);
      return f(x);
    }
    if (k == K::P) return llvm::ConstantInt::get(i64_, 0);
    return llvm::ConstantInt::get(i32_, w);
  }
  llvm::Value* zero(K k) { return bits(0, k); }

  // Offsets are in bytes, so the step is taken on an i8 pointer. The cast afterwards gives the
  // typed pointer that a load or store of this kind needs.
  llvm::Value* address(llvm::Value* base, llvm::Value* dyn, std::uint32_t off, K k) {
    llvm::Value* at = llvm::ConstantInt::get(i64_, off);
    if (dyn) at = b_.CreateAdd(at, dyn);
    llvm::Value* p = b_.CreateGEP(b_.getInt8Ty(), base, at);
    return b_.CreateBitCast(p, llvm::PointerType::getUnqual(llvmKind(k)));
  }
  std::vector<std::uint32_t> offsetsOf(const LV& lv, std::vector<K>& ks) {
    std::vector<std::uint32_t> out;
    // Components are taken in the order they were picked: for v.zx the picks are {2, 0} and the
    // offsets are off + 8 and off + 0. The layout consulted is that of the whole vector, since off
    // still points to its start.
    if (!lv.picks.empty()) {
      const Shape& s = shape(lv.under, lv.L);
      for (int p : lv.picks) {
        out.push_back(lv.off + s.offsets[p]);
        ks.push_back(s.kinds[p]);
      }
      return out;
    }
    const Shape& s = shape(lv.t, lv.L);
    for (std::size_t k = 0; k < s.kinds.size(); ++k) {
      out.push_back(lv.off + s.offsets[k]);
      ks.push_back(s.kinds[k]);
    }
    return out;
  }
  // With a range check, the code after this call goes into a new block that is reached just when
  // the index was good. A caller that needs the current block, for a phi for instance, must ask
  // for it after the load.
  V load(const LV& lv) {
    if (lv.ok) {
      llvm::BasicBlock* go = llvm::BasicBlock::Create(c_, "inrange", fn_);
      // stopBlock may have to build its block first. It puts the insertion point back, so this
      // branch still ends the current block.
      b_.CreateCondBr(lv.ok, go, stopBlock(kStopIndexOutOfBounds));
      b_.SetInsertPoint(go);
    }
    std::vector<K> ks;
    const auto offs = offsetsOf(lv, ks);
    V v{lv.t, {}};
    for (std::size_t k = 0; k < offs.size(); ++k)
      v.c.push_back(b_.CreateLoad(llvmKind(ks[k]), address(lv.base, lv.dyn, offs[k], ks[k])));
    return v;
  }
  // Converts each component to the kind the place holds. With a failed range check the writes are
  // jumped over and the run goes on, unlike in load, which ends it.
  void store(const LV& lv, const V& v) {
    std::vector<K> ks;
    const auto offs = offsetsOf(lv, ks);
    // Checked while generating, so a mismatch stops the compilation before the loop below pairs
    // values with offsets that do not exist.
    if (offs.size() != v.c.size()) fail(line_, "mismatched assignment");
    llvm::BasicBlock* skip = nullptr;
    if (lv.ok) {
      llvm::BasicBlock* go = llvm::BasicBlock::Create(c_, "inrange", fn_);
      skip = llvm::BasicBlock::Create(c_, "stored", fn_);
      b_.CreateCondBr(lv.ok, go, skip);
      b_.SetInsertPoint(go);
    }
    for (std::size_t k = 0; k < offs.size(); ++k)
      b_.CreateStore(convertTo(v.c[k], ks[k]), address(lv.base, lv.dyn, offs[k], ks[k]));
    if (skip) {
      b_.CreateBr(skip);
      b_.SetInsertPoint(skip);
    }
  }
  // Converts between float and int in both directions. A handle converts just from itself, so
  // neither a number nor a bool can turn into a sampler.
  llvm::Value* convertTo(llvm::Value* x, K k) {
    if (x->getType() == llvmKind(k)) return x;
    if (k == K::F && x->getType() == i32_) return b_.CreateSIToFP(x, f32_);
    if (k == K::I && x->getType() == f32_) return toInt(x);
    fail(line_, "unsupported conversion");
  }
  // Both bounds are exact as floats: -2^31 is still allowed and 2^31 is the first value beyond.
  // LLVM leaves fptosi outside the range without a defined result, so the select takes the other
  // arm there. A NaN fails both ordered comparisons and ends up with INT_MIN too.
  llvm::Value* toInt(llvm::Value* x) {
    // A NaN or a float beyond the range gives INT_MIN, as on the machine.
    llvm::Value* inside = b_.CreateAnd(b_.CreateFCmpOGE(x, f(-2147483648.0f)), b_.CreateFCmpOLT(x, f(2147483648.0f)));
    return b_.CreateSelect(inside, b_.CreateFPToSI(b_.CreateFreeze(x), i32_), i(INT32_MIN));
  }
  // Gives an i1 for branches and selects. The unordered comparison makes a NaN count as true; -0.0
  // compares equal to zero and is false.
  llvm::Value* boolOf(llvm::Value* x) {
    return x->getType() == f32_ ? b_.CreateFCmpUNE(x, f(0.0f)) : b_.CreateICmpNE(x, i(0));
  }
  // The way back from an i1 to the 0 or 1 in 32 bits that a V holds for a bool.
  llvm::Value* asBool(llvm::Value* cond1) { return b_.CreateZExt(cond1, i32_); }

  // Memory that lasts for one call of the function. The alloca has a constant size and sits in the
  // first block, so it is part of the fixed frame: a spill inside a loop uses the same bytes every
  // turn and the stack does not grow. Placing it at the front also puts it before the memsets
  // already in that block. The memory is not cleared here.
  llvm::AllocaInst* scratch(std::uint32_t bytes, std::uint32_t align = 16) {
    localBytes_ += bytes;
    if (localBytes_ > kMaxLocalBytes) fail(line_, "a function's variables are too large");
    llvm::IRBuilder<> at(allocaBlock_, allocaBlock_->begin());
    // A struct without members has size 0; it still gets 4 bytes, so its address is one of its
    // own.
    auto* a = at.CreateAlloca(b_.getInt8Ty(), llvm::ConstantInt::get(i64_, std::max<std::uint32_t>(bytes, 4)));
    a->setAlignment(llvm::Align(align));
    return a;
  }
  // A value in memory of its own (native layout).
  LV spill(const V& v) {
    const Shape& s = shape(v.t, Layout::Native);
    LV lv;
    lv.t = v.t;
    lv.base = scratch(s.size, std::max<std::uint32_t>(s.align, 4));
    store(lv, v);
    return lv;
  }

  // ---- state block

  void layoutState() {
    // Word 0: how the run ends (kStop...); bytes 8 to 15: the invocation
    // record, whose budget word the loops count down.
    std::uint32_t at = 16;
    // Rounds up to the variable's alignment before placing it. After a float at byte 16 the next
    // free byte is 20, and a vec4 then goes to 32.
    auto place = [&](int var) {
      const Variable& v = m_.variables[var];
      line_ = v.line;
      const Shape& s = shape(v.type, Layout::Native);
      at = (at + s.align - 1) / s.align * s.align;
      stateOffset_[var] = at;
      at += s.size;
      if (at > kMaxStateBytes) fail(v.line, "the shader's globals are too large");
    };
    std::vector<bool> used(m_.variables.size(), false);
    // Looks through the whole expression table, so a builtin named just in a function that main
    // never reaches counts as used as well.
    for (const Expr& e : m_.exprs)
      if (e.kind == ExprKind::Variable && e.ref >= 0 && e.ref < int(m_.variables.size())) used[e.ref] = true;
    for (int g : m_.globals) {
      if (g < 0 || g >= int(m_.variables.size())) fail(0, "damaged module");
      const Variable& v = m_.variables[g];
      if (v.storage == Storage::Uniform) {
        // Uniforms stay in the host's storage and take no room in the state block. One without a
        // pointer is refused here even when no expression reads it.
        if (!uniforms_.count(g)) fail(v.line, "uniform '" + v.name + "' has no storage");
        continue;
      }
      if (v.storage == Storage::Builtin) {
        if (!used[g]) continue;
        if (!exists_(("max_callback_" + v.name).c_str()))
          fail(v.line, "'" + v.name + "' is not available in native code");
        // Goes on to place(g) below, because the host writes the builtin's value into the state
        // block and the shader reads it there.
        builtinsUsed_.push_back(g);
        addNative("max_callback_" + v.name);
      }
      place(g);
    }
    // defineEntry clears exactly this many bytes, so the host must supply a block at least this
    // large.
    shape_.stateSize = (at + 15) / 16 * 16;
  }
  // Keeps each name once, in order of first use.
  void addNative(const std::string& n) {
    if (std::find(shape_.natives.begin(), shape_.natives.end(), n) == shape_.natives.end()) shape_.natives.push_back(n);
  }

  // ---- functions

  void checkRecursion() {
    std::string why;
    // checkCalls also fills reachable_, from which run() picks the bodies to define. Its message
    // names a line itself, hence Refusal and not fail().
    if (!checkCalls(m_, reachable_, why)) throw Refusal{why};
  }

  // Runs before any body is emitted, since a function may call one that comes later. Every
  // parameter is a pointer: state, record, memory for the result, then one per shader parameter
  // that points to the caller's copy of the argument.
  void declareFunctions() {
    for (std::size_t fi = 0; fi < m_.functions.size(); ++fi) {
      const Function& fun = m_.functions[fi];
      std::vector<llvm::Type*> params = {i8p_, i8p_, i8p_};
      for (std::size_t p = 0; p < fun.params.size(); ++p) params.push_back(i8p_);
      auto* ty = llvm::FunctionType::get(void_, params, false);
      fns_.push_back(llvm::Function::Create(ty, llvm::Function::InternalLinkage, "glsl_" + fun.name, *mod_));
    }
  }

  void defineFunction(int fi) {
    const Function& fun = m_.functions[fi];
    line_ = fun.line;
    fn_ = fns_[fi];
    // Created first, which makes it the function's entry block; allocas placed there form the
    // fixed frame.
    allocaBlock_ = llvm::BasicBlock::Create(c_, "vars", fn_);
    llvm::BasicBlock* body = llvm::BasicBlock::Create(c_, "body", fn_);
    exit_ = llvm::BasicBlock::Create(c_, "exit", fn_);
    auto arg = fn_->arg_begin();
    state_ = &*arg++;
    record_ = &*arg++;
    ret_ = &*arg++;
    resultType_ = fun.result;
    locals_.clear();
    localBytes_ = 0;
    loops_.clear();
    stops_.clear();
    // The pointer leads to a copy made for this call, so the body can assign to a parameter in
    // place without changing the caller's variable behind an "in" argument.
    for (int p : fun.params) locals_[p] = &*arg++;
    b_.SetInsertPoint(body);
    // Locals start as zeros at every call, as on the machine.
    llvm::IRBuilder<> start(allocaBlock_);
    for (int l : fun.locals) {
      if (l < 0 || l >= int(m_.variables.size())) fail(fun.line, "damaged module");
      line_ = m_.variables[l].line;
      const Shape& s = shape(m_.variables[l].type, Layout::Native);
      llvm::AllocaInst* a = scratch(s.size, std::max<std::uint32_t>(s.align, 4));
      // Appended to the end of the first block, while scratch() inserts at its front, so the
      // memory exists before it is cleared.
      start.CreateMemSet(a, b_.getInt8(0), b_.getInt64(s.size), llvm::MaybeAlign(4));
      locals_[l] = a;
    }
    statement(fun.body);
    // The current block is asked and not body, because statements may have opened many blocks
    // since. A second terminator would make the IR invalid.
    if (!b_.GetInsertBlock()->getTerminator()) b_.CreateBr(exit_);
    b_.SetInsertPoint(exit_);
    // Placed in the shared exit block, so the colour is also written when main leaves by an early
    // return.
    if (fi == m_.entry) writeOutputs();
    b_.CreateRetVoid();
    // The branch into the body comes last: by now no more allocas or memsets can be added to the
    // first block.
    b_.SetInsertPoint(allocaBlock_);
    b_.CreateBr(body);
  }

  // The colour reaches the host at the end of a run that was not discarded.
  void writeOutputs() {
    // An output with kOutputColor wins over one with kOutputData in whichever order they are
    // declared: the first test replaces an earlier choice, the second applies just while there is
    // none.
    int colour = -1;
    for (int g : m_.globals) {
      const Variable& v = m_.variables[g];
      if (v.storage == Storage::Output && v.builtinId == kOutputColor) colour = g;
      if (v.storage == Storage::Output && v.builtinId == kOutputData && colour < 0) colour = g;
    }
    // A shader with neither output has nothing to hand over, and no host function is named for it.
    if (colour < 0) return;
    // Word 0 is nonzero after a timeout or an index out of range as well, so those runs write no
    // colour either.
    llvm::Value* flag = b_.CreateLoad(i32_, address(state_, nullptr, 0, K::I));
    llvm::BasicBlock* write = llvm::BasicBlock::Create(c_, "write", fn_);
    llvm::BasicBlock* done = llvm::BasicBlock::Create(c_, "done", fn_);
    b_.CreateCondBr(b_.CreateICmpEQ(flag, i(0)), write, done);
    b_.SetInsertPoint(write);
    addNative("max_callback_write_FragColor");
    llvm::FunctionCallee out = mod_->getOrInsertFunction("max_callback_write_FragColor", void_, i8p_, i8p_);
    b_.CreateCall(out, {b_.CreateGEP(b_.getInt8Ty(), state_, b_.getInt64(stateOffset_[colour])), record_});
    b_.CreateBr(done);
    b_.SetInsertPoint(done);
  }

  // int32 (NativeInvocation*): answers how the run ended (0, or a kStop
  // code).
  void defineEntry() {
    auto* ty = llvm::FunctionType::get(i32_, {i8p_}, false);
    auto* entry = llvm::Function::Create(ty, llvm::Function::ExternalLinkage, kNativeEntryName, *mod_);
    b_.SetInsertPoint(llvm::BasicBlock::Create(c_, "entry", entry));
    llvm::Value* inv = entry->getArg(0);
    // The invocation starts with two pointers, 8 bytes each: the record that goes to the host
    // functions, then the state block.
    llvm::Value* record = b_.CreateLoad(i8p_, b_.CreateBitCast(inv, llvm::PointerType::getUnqual(i8p_)));
    llvm::Value* state = b_.CreateLoad(
        i8p_, b_.CreateBitCast(b_.CreateGEP(b_.getInt8Ty(), inv, b_.getInt64(8)), llvm::PointerType::getUnqual(i8p_)));
    // Every run starts from cleared globals and outputs.
    b_.CreateMemSet(state, b_.getInt8(0), b_.getInt64(shape_.stateSize), llvm::MaybeAlign(16));
    // Must follow the clearing above, which would wipe it out. backEdge finds the loop budget
    // through this pointer.
    b_.CreateStore(inv, invocationSlot(state));
    for (int g : m_.globals) {
      const Variable& v = m_.variables[g];
      if (v.storage != Storage::Global || v.initial.empty()) continue;
      const Shape& s = shape(v.type, Layout::Native);
      // An initial value with fewer words than the type has components leaves the rest at the
      // zeros just written.
      for (std::size_t k = 0; k < s.kinds.size() && k < v.initial.size(); ++k)
        b_.CreateStore(bits(v.initial[k], s.kinds[k]),
                       address(state, nullptr, stateOffset_[g] + s.offsets[k], s.kinds[k]));
    }
    // The host fills the builtins once per run, after the clearing and before main, which then
    // reads them as ordinary state.
    for (int g : builtinsUsed_) {
      const std::string name = "max_callback_" + m_.variables[g].name;
      llvm::FunctionCallee serve = mod_->getOrInsertFunction(name, void_, i8p_, i8p_);
      b_.CreateCall(serve, {b_.CreateGEP(b_.getInt8Ty(), state, b_.getInt64(stateOffset_[g])), record});
    }
    llvm::Value* none = llvm::ConstantPointerNull::get(llvm::cast<llvm::PointerType>(i8p_));
    b_.CreateCall(fns_[m_.entry], {state, record, none});
    // Nothing writes to word 0 on a normal end, so it still holds the cleared 0 then.
    b_.CreateRet(b_.CreateLoad(i32_, address(state, nullptr, 0, K::I)));
  }

  // ---- statements

  void dead() {
    // Code after a jump: a block nothing reaches.
    b_.SetInsertPoint(llvm::BasicBlock::Create(c_, "dead", fn_));
  }

  // A negative index stands for an absent statement, so callers may pass on a missing else or loop
  // body as -1. Statements nested directly in one another come through here again and are counted
  // by Nest.
  void statement(int si) {
    if (si < 0) return;
    if (si >= int(m_.stmts.size())) fail(line_, "damaged module");
    const Stmt& s = m_.stmts[si];
    line_ = s.line;
    Nest nest(*this, s.line);
    switch (s.kind) {
      case StmtKind::Block:
        for (int c : s.children) statement(c);
        return;
      case StmtKind::Expr:
        if (s.expr >= 0) expr(s.expr);
        return;
      case StmtKind::Declare: {
        // Without an initial value there is nothing to emit: defineFunction has already given the
        // local its memory and zeroed it for this call.
        if (s.expr < 0) return;
        V v = expr(s.expr);
        store(varLV(s.var), v);
        return;
      }
      case StmtKind::If: {
        // Emitted before the two arms are opened, since evaluating the condition can itself create
        // blocks. The branch then belongs to the block in which the condition ended.
        llvm::Value* c = boolOf(scalar(expr(s.cond)));
        llvm::BasicBlock* then = llvm::BasicBlock::Create(c_, "then", fn_);
        llvm::BasicBlock* other = llvm::BasicBlock::Create(c_, "else", fn_);
        llvm::BasicBlock* join = llvm::BasicBlock::Create(c_, "endif", fn_);
        b_.CreateCondBr(c, then, other);
        b_.SetInsertPoint(then);
        statement(s.children.size() > 0 ? s.children[0] : -1);
        // An arm that ended in a jump leaves the insertion point in a fresh dead block, which gets
        // this branch too, as a block needs a terminator.
        if (!b_.GetInsertBlock()->getTerminator()) b_.CreateBr(join);
        b_.SetInsertPoint(other);
        statement(s.children.size() > 1 ? s.children[1] : -1);
        if (!b_.GetInsertBlock()->getTerminator()) b_.CreateBr(join);
        b_.SetInsertPoint(join);
        return;
      }
      // Children are the start statement and the body, cond is the test and step runs after each
      // pass. The blocks run test, loop, step and back to test; continue goes to step and break to
      // endloop.
      case StmtKind::Loop: {
        if (s.children.size() > 0) statement(s.children[0]);
        llvm::BasicBlock* test = llvm::BasicBlock::Create(c_, "test", fn_);
        llvm::BasicBlock* body = llvm::BasicBlock::Create(c_, "loop", fn_);
        llvm::BasicBlock* step = llvm::BasicBlock::Create(c_, "step", fn_);
        llvm::BasicBlock* out = llvm::BasicBlock::Create(c_, "endloop", fn_);
        // A do-while enters at the body, so its first pass runs before any test.
        b_.CreateBr(s.testFirst ? test : body);
        b_.SetInsertPoint(test);
        if (s.cond >= 0)
          b_.CreateCondBr(boolOf(scalar(expr(s.cond))), body, out);
        else
          b_.CreateBr(body);
        b_.SetInsertPoint(body);
        loops_.push_back({out, step});
        statement(s.children.size() > 1 ? s.children[1] : -1);
        loops_.pop_back();
        if (!b_.GetInsertBlock()->getTerminator()) b_.CreateBr(step);
        b_.SetInsertPoint(step);
        if (s.step >= 0) expr(s.step);
        // Emitted at this one point, so passes that end by continue pay for their turn as well.
        backEdge(test);
        b_.SetInsertPoint(out);
        return;
      }
      case StmtKind::Return:
        if (s.expr >= 0) {
          V v = expr(s.expr);
          // The expression is evaluated in any case, since it may have side effects. It is stored
          // when the function has a result, converted to the declared type: returning an int from
          // a float function stores a float.
          if (resultType_.code != kVoid) {
            LV r;
            r.t = resultType_;
            r.base = ret_;
            store(r, convertValue(v, resultType_));
          }
        }
        b_.CreateBr(exit_);
        dead();
        return;
      case StmtKind::Discard:
        // After the jump to exit_, a caller sees this word behind its call and leaves in turn, up
        // to main.
        b_.CreateStore(i(kStopDiscarded), address(state_, nullptr, 0, K::I));
        b_.CreateBr(exit_);
        dead();
        return;
      case StmtKind::Break:
      case StmtKind::Continue:
        if (loops_.empty()) fail(s.line, "break or continue outside a loop");
        b_.CreateBr(s.kind == StmtKind::Break ? loops_.back().brk : loops_.back().cont);
        dead();
        return;
      case StmtKind::Switch: switchStatement(s); return;
      case StmtKind::Case:
      case StmtKind::Default: fail(s.line, "a case label outside a switch");
    }
  }

  // Every turn of a loop takes one from the invocation's budget; a run that
  // has none left ends as timed out.
  void backEdge(llvm::BasicBlock* test) {
    // With a budget of 2, the first pass leaves 1 and the second leaves 0. The third pass still
    // runs its body and step, then finds 0 here and the run ends as timed out. The count lives in
    // the invocation, so loops in all functions of a run draw on the same one.
    llvm::Value* inv = b_.CreateLoad(i8p_, invocationSlot(state_));
    llvm::Value* at = b_.CreateBitCast(b_.CreateGEP(b_.getInt8Ty(), inv, b_.getInt64(kInvocationBudget)),
                                       llvm::PointerType::getUnqual(i64_));
    llvm::Value* left = b_.CreateLoad(i64_, at);
    llvm::BasicBlock* go = llvm::BasicBlock::Create(c_, "again", fn_);
    b_.CreateCondBr(b_.CreateICmpEQ(left, b_.getInt64(0)), stopBlock(kStopTimedOut), go);
    b_.SetInsertPoint(go);
    b_.CreateStore(b_.CreateSub(left, b_.getInt64(1)), at);
    b_.CreateBr(test);
  }

  // Bytes 8 to 15 of the state: the run's invocation record.
  llvm::Value* invocationSlot(llvm::Value* state) {
    return b_.CreateBitCast(b_.CreateGEP(b_.getInt8Ty(), state, b_.getInt64(8)), llvm::PointerType::getUnqual(i8p_));
  }

  // A block that ends the run with that code (one per code and function).
  llvm::BasicBlock* stopBlock(std::int32_t code) {
    // A new entry starts as null, which means the block has yet to be built. The reference then
    // stores it for the next use of the same code in this function. defineFunction clears the map,
    // because a branch cannot lead into another function.
    llvm::BasicBlock*& block = stops_[code];
    if (block) return block;
    llvm::BasicBlock* here = b_.GetInsertBlock();
    block = llvm::BasicBlock::Create(c_, "stop", fn_);
    b_.SetInsertPoint(block);
    b_.CreateStore(i(code), address(state_, nullptr, 0, K::I));
    b_.CreateBr(exit_);
    // Callers are in the middle of emitting their own branch and need to carry on in their block.
    b_.SetInsertPoint(here);
    return block;
  }

  // The labels are direct children of the switch, in source order, with the statements between
  // them. Each label opens a block, and a block without a jump at its end runs on into the next
  // label. Until a default label comes, the switch's default leads to its end.
  void switchStatement(const Stmt& s) {
    llvm::Value* v = scalar(expr(s.cond));
    if (v->getType() != i32_) fail(s.line, "a switch needs an integer");
    llvm::BasicBlock* out = llvm::BasicBlock::Create(c_, "endswitch", fn_);
    llvm::BasicBlock* from = b_.GetInsertBlock();
    llvm::SwitchInst* sw = b_.CreateSwitch(v, out);
    bool any = false;
    // The switch instruction has ended the current block. Statements before the first label go
    // into this block, which nothing reaches.
    dead();
    loops_.push_back({out, loops_.empty() ? nullptr : loops_.back().cont});
    for (int c : s.children) {
      if (c < 0 || c >= int(m_.stmts.size())) fail(s.line, "damaged module");
      const Stmt& st = m_.stmts[c];
      if (st.kind == StmtKind::Case || st.kind == StmtKind::Default) {
        llvm::BasicBlock* label = llvm::BasicBlock::Create(c_, "case", fn_);
        if (!b_.GetInsertBlock()->getTerminator()) b_.CreateBr(label);  // fall through
        b_.SetInsertPoint(label);
        if (st.kind == StmtKind::Default) {
          sw->setDefaultDest(label);
        } else {
          if (st.expr < 0 || st.expr >= int(m_.exprs.size()) || m_.exprs[st.expr].kind != ExprKind::Constant ||
              m_.exprs[st.expr].words.empty())
            fail(st.line, "a case label must be a constant");
          auto* k = llvm::ConstantInt::get(llvm::cast<llvm::IntegerType>(i32_), m_.exprs[st.expr].words[0]);
          // findCaseValue answers with the default entry when the value is not there yet. LLVM
          // does not accept the same case value twice, so a repeat has to be refused here.
          if (sw->findCaseValue(k) != sw->case_default()) fail(st.line, "a case label is repeated");
          sw->addCase(k, label);
        }
        any = true;
        continue;
      }
      // A case label inside a nested block arrives in statement() as well and is refused there;
      // labels count just as direct children of the switch.
      statement(c);
    }
    (void)any;
    (void)from;
    loops_.pop_back();
    if (!b_.GetInsertBlock()->getTerminator()) b_.CreateBr(out);
    b_.SetInsertPoint(out);
  }

  // ---- l-values

  LV varLV(int var) {
    if (var < 0 || var >= int(m_.variables.size())) fail(line_, "damaged module");
    const Variable& v = m_.variables[var];
    LV lv;
    lv.t = v.type;
    switch (v.storage) {
      case Storage::Uniform: {
        auto it = uniforms_.find(var);
        if (it == uniforms_.end()) fail(v.line, "uniform '" + v.name + "' has no storage");
        lv.L = Layout::Machine;
        // The storage address is built into the code as a number. The generated code therefore
        // holds for this process and as long as the uniform stays where it is; a moved uniform
        // needs the shader generated again.
        lv.base = b_.CreateIntToPtr(b_.getInt64(reinterpret_cast<std::uintptr_t>(it->second)), i8p_);
        return lv;
      }
      case Storage::Global:
      case Storage::Builtin:
      case Storage::Output: {
        auto it = stateOffset_.find(var);
        if (it == stateOffset_.end()) fail(v.line, "'" + v.name + "' is not available in native code");
        // Globals, builtins and outputs share one base and differ by a fixed offset, so every
        // function reaches them through the state pointer it was given.
        lv.base = state_;
        lv.off = it->second;
        return lv;
      }
      case Storage::Local:
      case Storage::Param: {
        auto it = locals_.find(var);
        if (it == locals_.end()) fail(v.line, "'" + v.name + "' is used outside its function");
        lv.base = it->second;
        return lv;
      }
    }
    fail(line_, "damaged module");
  }

  // True when a chain of swizzles, indices and members starts at a variable, so that it can be
  // read in place: for lights[2].pos just pos is loaded and not the array. A chain that starts at
  // a call or another computed value has no address and is handled by spilling or picking in
  // expr().
  bool isLvalue(int e) {
    const Expr& x = m_.exprs[e];
    switch (x.kind) {
      case ExprKind::Variable: return true;
      case ExprKind::Swizzle:
      case ExprKind::Index:
      case ExprKind::Member: return !x.args.empty() && checked(x.args[0]) >= 0 && isLvalue(x.args[0]);
      default: return false;
    }
  }
  int checked(int e) {
    if (e < 0 || e >= int(m_.exprs.size())) fail(line_, "damaged module");
    return e;
  }
  const Expr& ex(int e) { return m_.exprs[checked(e)]; }

  LV lvalue(int e) {
    const Expr& x = ex(e);
    Nest nest(*this, x.line);
    switch (x.kind) {
      case ExprKind::Variable: return varLV(x.ref);
      case ExprKind::Swizzle: {
        LV lv = lvalue(arg(x, 0));
        return swizzled(lv, x);
      }
      case ExprKind::Member: {
        LV lv = lvalue(arg(x, 0));
        // A swizzled place or a whole array has no members, and a code below 0 is a basic type, so
        // the code can be used as a struct index after this test.
        if (!lv.picks.empty() || lv.t.code < 0 || lv.t.arrayCount) fail(x.line, "member of a non-struct");
        const StructDef& sd = m_.structs.at(lv.t.code);
        if (x.ref < 0 || x.ref >= int(sd.members.size())) fail(x.line, "damaged module");
        lv.off += memberOffset(lv.t, x.ref, lv.L);
        lv.t = sd.members[x.ref].type;
        return lv;
      }
      case ExprKind::Index: {
        LV lv = lvalue(arg(x, 0));
        return indexed(lv, arg(x, 1), x.line);
      }
      // A computed value gets memory of its own, so the steps above can still take an element or
      // member of it. Writing to such a place changes the temporary and nothing else.
      default: return spill(expr(e));
    }
  }
  int arg(const Expr& x, std::size_t k) {
    if (k >= x.args.size()) fail(x.line, "damaged module");
    return checked(x.args[k]);
  }
  // Walks the members with the same rounding as shape(). For a struct of a float and a vec3,
  // member 1 starts at 16 in Native and at 4 in Machine.
  std::uint32_t memberOffset(const Type& st, int member, Layout L) {
    const StructDef& sd = m_.structs.at(st.code);
    std::uint32_t at = 0;
    for (int k = 0; k <= member; ++k) {
      const Shape& ms = shape(sd.members[k].type, L);
      at = (at + ms.align - 1) / ms.align * ms.align;
      if (k == member) return at;
      at += ms.size;
    }
    return at;
  }
  LV swizzled(LV lv, const Expr& x) {
    std::vector<int> picks;
    for (std::uint32_t w : x.words) picks.push_back(int(w));
    if (!lv.picks.empty()) {
      // A swizzle of a swizzle is folded into one list over the original vector. For v.wzyx.xy the
      // picks are {3, 2, 1, 0}, then positions 0 and 1 of these give {3, 2}. The vector in under
      // stays the first one.
      for (int& p : picks) {
        if (p < 0 || p >= int(lv.picks.size())) fail(x.line, "swizzle out of range");
        p = lv.picks[p];
      }
    } else {
      if (!isVector(lv.t.code) && basicComps(lv.t.code) != 1) fail(x.line, "swizzle of a non-vector");
      for (int p : picks)
        if (p < 0 || p >= basicComps(lv.t.code)) fail(x.line, "swizzle out of range");
      lv.under = lv.t;
    }
    lv.picks = picks;
    lv.t = x.type;
    return lv;
  }
  // Steps to one element, column or component. A constant index adds to off while generating and
  // is refused when out of range; any other index adds to dyn at run time and leaves its verdict
  // in ok.
  LV indexed(LV lv, int indexExpr, int line) {
    if (!lv.picks.empty()) {
      // A component of a swizzle: only a constant index.
      const Expr& ix = ex(indexExpr);
      if (ix.kind != ExprKind::Constant || ix.words.empty()) fail(line, "a swizzle indexed by a variable");
      const std::uint32_t k = ix.words[0];
      if (k >= lv.picks.size()) fail(line, "index out of range");
      lv.picks = {lv.picks[k]};
      lv.t = Type{std::int16_t(basicKind(lv.under.code) == K::F ? gt::Float
                               : isBoolCode(lv.under.code)      ? gt::Bool
                                                                : gt::Int),
                  0};
      return lv;
    }
    std::uint32_t count, stride;
    Type elem;
    if (lv.t.arrayCount > 0) {
      elem = Type{lv.t.code, 0};
      const Shape& e = shape(elem, lv.L);
      count = lv.t.arrayCount;
      // Must be the stride shape() used to place the elements. Constant index 2 in a vec3 array
      // adds 32 in Native and 24 in Machine.
      stride = (e.size + e.align - 1) / e.align * e.align;
    } else if (isMatrix(lv.t.code)) {
      const int N = matrixN(lv.t.code);
      // A matrix indexed once gives a column vector. This counts on Vec2, Vec3 and Vec4 having
      // consecutive codes: N = 3 gives Vec2 + 1.
      elem = Type{std::int16_t(gt::Vec2 + N - 2), 0};
      count = N;
      stride = lv.L == Layout::Native ? 16 : 4 * N;
    } else if (isVector(lv.t.code)) {
      const int code = lv.t.code;
      elem = Type{std::int16_t(basicKind(code) == K::F ? gt::Float : isBoolCode(code) ? gt::Bool : gt::Int), 0};
      count = basicComps(code);
      stride = 4;
    } else {
      fail(line, "indexing of a value that is not an array, matrix or vector");
    }
    const Expr& ix = ex(indexExpr);
    if (ix.kind == ExprKind::Constant && !ix.words.empty()) {
      const std::int32_t k = std::int32_t(ix.words[0]);
      if (k < 0 || std::uint32_t(k) >= count) fail(line, "index out of range");
      lv.off += std::uint32_t(k) * stride;
    } else {
      llvm::Value* k = scalar(expr(indexExpr));
      if (k->getType() != i32_) fail(line, "an index must be an integer");
      // The address stays inside the value; whether the index did decides
      // at the load or store.
      llvm::Value* inside = b_.CreateICmpULT(k, i(std::int32_t(count)));
      // The comparison is unsigned, so it catches negative indices too: -1 reads as 4294967295. An
      // index outside becomes 0, which keeps the computed address on the first element.
      k = b_.CreateSelect(inside, k, i(0));
      // With several variable indices, as in m[i][j], all of them have to be inside. One bad index
      // makes the whole access fail its check.
      lv.ok = lv.ok ? b_.CreateAnd(lv.ok, inside) : inside;
      // Widening with zeros is right because the select left an index from 0 to count - 1. The
      // multiplication is done in 64 bits.
      llvm::Value* bytes = b_.CreateMul(b_.CreateZExt(k, i64_), b_.getInt64(stride));
      lv.dyn = lv.dyn ? b_.CreateAdd(lv.dyn, bytes) : bytes;
    }
    lv.t = elem;
    return lv;
  }

  // ---- expressions

  llvm::Value* scalar(const V& v) {
    // The V of a void call has no components, so using it as a condition, index or operand ends
    // here. For a longer value the first component is taken.
    if (v.c.empty()) fail(line_, "a value was expected");
    return v.c[0];
  }

  // Works component by component and never spreads or cuts, so the counts must agree. Spreading a
  // scalar is left to construct(), componentwise() and pick().
  V convertValue(const V& v, const Type& t) {
    const std::vector<K>& ks = kinds(t);
    if (ks.size() != v.c.size()) fail(line_, "mismatched types");
    V out{t, {}};
    for (std::size_t k = 0; k < ks.size(); ++k) out.c.push_back(convertTo(v.c[k], ks[k]));
    return out;
  }

  V expr(int e) {
    const Expr& x = ex(e);
    line_ = x.line;
    Nest nest(*this, x.line);
    switch (x.kind) {
      case ExprKind::Constant: {
        const std::vector<K>& ks = kinds(x.type);
        V v{x.type, {}};
        // Words missing from the constant count as 0.
        for (std::size_t k = 0; k < ks.size(); ++k) v.c.push_back(bits(k < x.words.size() ? x.words[k] : 0, ks[k]));
        return v;
      }
      case ExprKind::Variable: return load(varLV(x.ref));
      case ExprKind::Unary: return unary(x);
      case ExprKind::Binary: return binary(x);
      case ExprKind::Assign: return assign(x);
      case ExprKind::Call: return call(x);
      case ExprKind::HostCall: return hostCall(x);
      case ExprKind::Intrinsic: return intrinsic(x);
      case ExprKind::Construct: return construct(x);
      case ExprKind::Swizzle:
      case ExprKind::Index:
      case ExprKind::Member: {
        // Reading through the address loads just the part that is asked for and applies the range
        // check of load. What follows deals with values that have no address.
        if (isLvalue(e)) return load(lvalue(e));
        if (x.kind == ExprKind::Swizzle) {
          V base = expr(arg(x, 0));
          V v{x.type, {}};
          for (std::uint32_t w : x.words) {
            if (w >= base.c.size()) fail(x.line, "swizzle out of range");
            v.c.push_back(base.c[w]);
          }
          return v;
        }
        if (x.kind == ExprKind::Member) {
          V base = expr(arg(x, 0));
          // Written to memory as a whole, so the member can be found by its byte offset, as it
          // would be in a variable.
          LV lv = spill(base);
          lv.off += memberOffset(base.t, x.ref, Layout::Native);
          lv.t = x.type;
          return load(lv);
        }
        LV lv = spill(expr(arg(x, 0)));
        return load(indexed(lv, arg(x, 1), x.line));
      }
      case ExprKind::Select: {
        llvm::Value* c = boolOf(scalar(expr(arg(x, 0))));
        // Both operands are passed as functions, so each is emitted inside its own branch and its
        // side effects happen just when it is chosen.
        return branches(
            c, [&] { return expr(arg(x, 1)); }, [&] { return expr(arg(x, 2)); }, x.type);
      }
      case ExprKind::Comma: {
        V last{x.type, {}};
        for (int a : x.args) last = expr(checked(a));
        return last;
      }
    }
    fail(x.line, "unsupported expression");
  }

  template <class A, class B>
  V branches(llvm::Value* cond, A whenTrue, B whenFalse, const Type& t) {
    llvm::BasicBlock* yes = llvm::BasicBlock::Create(c_, "yes", fn_);
    llvm::BasicBlock* no = llvm::BasicBlock::Create(c_, "no", fn_);
    llvm::BasicBlock* join = llvm::BasicBlock::Create(c_, "join", fn_);
    b_.CreateCondBr(cond, yes, no);
    b_.SetInsertPoint(yes);
    // Converting both sides to t gives the phis below two inputs of the same LLVM type, even for
    // an int on one side and a float on the other.
    V a = convertValue(whenTrue(), t);
    // An expression can open further blocks, for a call or a checked load, so the value may arrive
    // from a later block than yes. A phi has to name the block that really branches to join.
    llvm::BasicBlock* yesEnd = b_.GetInsertBlock();
    b_.CreateBr(join);
    b_.SetInsertPoint(no);
    V c = convertValue(whenFalse(), t);
    llvm::BasicBlock* noEnd = b_.GetInsertBlock();
    b_.CreateBr(join);
    b_.SetInsertPoint(join);
    V out{t, {}};
    for (std::size_t k = 0; k < a.c.size(); ++k) {
      llvm::PHINode* phi = b_.CreatePHI(a.c[k]->getType(), 2);
      phi->addIncoming(a.c[k], yesEnd);
      phi->addIncoming(c.c[k], noEnd);
      out.c.push_back(phi);
    }
    return out;
  }

  V unary(const Expr& x) {
    switch (x.op) {
      case Op::PreIncrement:
      case Op::PreDecrement:
      case Op::PostIncrement:
      case Op::PostDecrement: {
        // The place is worked out once for both the load and the store, so a[i++]++ moves i on by
        // one.
        LV lv = lvalue(arg(x, 0));
        V old = load(lv);
        V now{old.t, {}};
        const bool up = x.op == Op::PreIncrement || x.op == Op::PostIncrement;
        for (llvm::Value* c : old.c) {
          if (c->getType() == f32_)
            now.c.push_back(up ? b_.CreateFAdd(c, f(1.0f)) : b_.CreateFSub(c, f(1.0f)));
          else
            now.c.push_back(up ? b_.CreateAdd(c, i(1)) : b_.CreateSub(c, i(1)));
        }
        store(lv, now);
        // The prefix forms give the new value, the postfix forms the one loaded before the store.
        return (x.op == Op::PreIncrement || x.op == Op::PreDecrement) ? now : old;
      }
      default: break;
    }
    V a = expr(arg(x, 0));
    V out{x.type, {}};
    for (llvm::Value* c : a.c) {
      switch (x.op) {
        case Op::Negate: out.c.push_back(c->getType() == f32_ ? b_.CreateFNeg(c) : b_.CreateSub(i(0), c)); break;
        // Compares with integer zero, so the operand has to be a bool or int component.
        case Op::LogicalNot: out.c.push_back(asBool(b_.CreateICmpEQ(c, i(0)))); break;
        case Op::BitNot: out.c.push_back(b_.CreateXor(c, i(-1))); break;
        case Op::ConvertToFloat: out.c.push_back(c->getType() == f32_ ? c : b_.CreateSIToFP(c, f32_)); break;
        case Op::ConvertToInt: out.c.push_back(c->getType() == f32_ ? toInt(c) : c); break;
        case Op::ConvertToBool: out.c.push_back(asBool(boolOf(c))); break;
        default: fail(x.line, std::string("operation '") + opName(x.op) + "' is not available in native code");
      }
    }
    if (out.c.size() != kinds(x.type).size()) fail(x.line, "mismatched types");
    return out;
  }

  // One componentwise arithmetic step.
  llvm::Value* arith(Op op, llvm::Value* a, llvm::Value* c) {
    const bool fl = a->getType() == f32_;
    // One float operand makes both float: 1 + 0.5 is computed as 1.0 + 0.5.
    if (fl != (c->getType() == f32_)) {
      a = convertTo(a, K::F);
      c = convertTo(c, K::F);
    }
    if (a->getType() == f32_) {
      switch (op) {
        case Op::Add: return b_.CreateFAdd(a, c);
        case Op::Sub: return b_.CreateFSub(a, c);
        case Op::Mul: return b_.CreateFMul(a, c);
        case Op::Div: return b_.CreateFDiv(a, c);
        // The result follows the sign of the divisor: for -1 and 3, floor(-1/3) is -1, and -1 + 3
        // gives 2. The integer remainder below follows the dividend, so -7 % 3 is -1.
        case Op::Mod: return b_.CreateFSub(a, b_.CreateFMul(c, floorOf(b_.CreateFDiv(a, c))));
        default: break;
      }
    } else {
      switch (op) {
        case Op::Add: return b_.CreateAdd(a, c);
        case Op::Sub: return b_.CreateSub(a, c);
        case Op::Mul: return b_.CreateMul(a, c);
        case Op::Div:
        case Op::Mod: {
          // No trap: a zero divisor gives 0, INT_MIN / -1 gives INT_MIN
          // (and 0 as its remainder).
          llvm::Value* zeroDiv = b_.CreateICmpEQ(c, i(0));
          llvm::Value* overflow = b_.CreateAnd(b_.CreateICmpEQ(a, i(INT32_MIN)), b_.CreateICmpEQ(c, i(-1)));
          // Puts 1 in place of a divisor that must not reach the division, and the selects below
          // then correct the result. For INT_MIN / -1 the division by 1 already gives INT_MIN.
          llvm::Value* safe = b_.CreateSelect(b_.CreateOr(zeroDiv, overflow), i(1), c);
          llvm::Value* r = op == Op::Div ? b_.CreateSDiv(a, safe) : b_.CreateSRem(a, safe);
          r = b_.CreateSelect(zeroDiv, i(0), r);
          return op == Op::Div ? r : b_.CreateSelect(overflow, i(0), r);
        }
        // LLVM gives no defined result for a shift by 32 or more, so just the low five bits count:
        // a shift by 33 moves by 1. The shift to the right keeps the sign.
        case Op::ShiftLeft: return b_.CreateShl(a, b_.CreateAnd(c, i(31)));
        case Op::ShiftRight: return b_.CreateAShr(a, b_.CreateAnd(c, i(31)));
        case Op::BitAnd: return b_.CreateAnd(a, c);
        case Op::BitOr: return b_.CreateOr(a, c);
        case Op::BitXor: return b_.CreateXor(a, c);
        default: break;
      }
    }
    fail(line_, std::string("operation '") + opName(op) + "' is not available in native code");
  }

  // Maps a compound assignment to the operation it performs. Op::None tells assign() that there is
  // no such operation.
  Op baseOp(Op op) {
    switch (op) {
      case Op::AddAssign: return Op::Add;
      case Op::SubAssign: return Op::Sub;
      case Op::MulAssign: return Op::Mul;
      case Op::DivAssign: return Op::Div;
      case Op::ModAssign: return Op::Mod;
      case Op::VectorTimesScalarAssign: return Op::VectorTimesScalar;
      case Op::MatrixTimesScalarAssign: return Op::MatrixTimesScalar;
      case Op::VectorTimesMatrixAssign: return Op::VectorTimesMatrix;
      case Op::MatrixTimesMatrixAssign: return Op::MatrixTimesMatrix;
      case Op::AndAssign: return Op::BitAnd;
      case Op::OrAssign: return Op::BitOr;
      case Op::XorAssign: return Op::BitXor;
      case Op::ShiftLeftAssign: return Op::ShiftLeft;
      case Op::ShiftRightAssign: return Op::ShiftRight;
      default: return Op::None;
    }
  }

  // Componentwise with a scalar operand spread over the other's
  // components.
  V componentwise(Op op, const V& a, const V& c, const Type& t) {
    // With 3 components against 1, n is 3 and the single value serves all three. Sizes such as 3
    // against 2 are refused.
    const std::size_t n = std::max(a.c.size(), c.c.size());
    if ((a.c.size() != n && a.c.size() != 1) || (c.c.size() != n && c.c.size() != 1))
      fail(line_, "mismatched operands");
    V out{t, {}};
    for (std::size_t k = 0; k < n; ++k)
      out.c.push_back(arith(op, a.c[a.c.size() == 1 ? 0 : k], c.c[c.c.size() == 1 ? 0 : k]));
    return out;
  }

  V combine(Op op, const V& a, const V& c, const Type& t) {
    switch (op) {
      case Op::VectorTimesScalar:
      case Op::MatrixTimesScalar: return componentwise(Op::Mul, a, c, t);
      case Op::MatrixTimesVector: {
        const int N = matrixN(a.t.code);
        V out{t, {}};
        for (int r = 0; r < N; ++r) {
          llvm::Value* s = f(0.0f);
          // Matrices are stored by columns, so row r takes every N-th value from r on. For N = 2,
          // row 1 adds a[1] * c[0] and a[3] * c[1].
          for (int k = 0; k < N; ++k) s = b_.CreateFAdd(s, b_.CreateFMul(a.c[k * N + r], c.c[k]));
          out.c.push_back(s);
        }
        return out;
      }
      case Op::VectorTimesMatrix: {
        const int N = matrixN(c.t.code);
        V out{t, {}};
        for (int col = 0; col < N; ++col) {
          llvm::Value* s = f(0.0f);
          // With the vector on the left, each result is its product with one whole column, whose
          // values lie next to each other. For N = 2, column 1 uses c[2] and c[3].
          for (int k = 0; k < N; ++k) s = b_.CreateFAdd(s, b_.CreateFMul(a.c[k], c.c[col * N + k]));
          out.c.push_back(s);
        }
        return out;
      }
      case Op::MatrixTimesMatrix: {
        const int N = matrixN(a.t.code);
        V out{t, {}};
        for (int col = 0; col < N; ++col)
          for (int r = 0; r < N; ++r) {
            llvm::Value* s = f(0.0f);
            // Column col of the result is the left matrix applied to column col of the right one,
            // so the indexing is that of the matrix-vector case with an offset of col * N.
            for (int k = 0; k < N; ++k) s = b_.CreateFAdd(s, b_.CreateFMul(a.c[k * N + r], c.c[col * N + k]));
            out.c.push_back(s);
          }
        return out;
      }
      default: return componentwise(op, a, c, t);
    }
  }

  llvm::Value* compare(Op op, llvm::Value* a, llvm::Value* c) {
    if ((a->getType() == f32_) != (c->getType() == f32_)) {
      a = convertTo(a, K::F);
      c = convertTo(c, K::F);
    }
    if (a->getType() == f32_) {
      switch (op) {
        case Op::Less: return b_.CreateFCmpOLT(a, c);
        case Op::Greater: return b_.CreateFCmpOGT(a, c);
        case Op::LessEqual: return b_.CreateFCmpOLE(a, c);
        case Op::GreaterEqual: return b_.CreateFCmpOGE(a, c);
        case Op::Equal: return b_.CreateFCmpOEQ(a, c);
        // Stands for NotEqual and is unordered, while the other float comparisons are ordered:
        // with a NaN on either side this one is true and those are false.
        default: return b_.CreateFCmpUNE(a, c);
      }
    }
    switch (op) {
      case Op::Less: return b_.CreateICmpSLT(a, c);
      case Op::Greater: return b_.CreateICmpSGT(a, c);
      case Op::LessEqual: return b_.CreateICmpSLE(a, c);
      case Op::GreaterEqual: return b_.CreateICmpSGE(a, c);
      case Op::Equal: return b_.CreateICmpEQ(a, c);
      default: return b_.CreateICmpNE(a, c);
    }
  }

  V binary(const Expr& x) {
    // The right side is emitted inside a branch, so it does not run when the left side has
    // decided: && gives 0 without it, || gives 1.
    if (x.op == Op::LogicalAnd || x.op == Op::LogicalOr) {
      llvm::Value* a = boolOf(scalar(expr(arg(x, 0))));
      const Type b{std::int16_t(gt::Bool), 0};
      auto rhs = [&] { return V{b, {asBool(boolOf(scalar(expr(arg(x, 1)))))}}; };
      if (x.op == Op::LogicalAnd)
        return branches(
            a, rhs,
            [&] {
              return V{b, {i(0)}};
            },
            b);
      return branches(
          a,
          [&] {
            return V{b, {i(1)}};
          },
          rhs, b);
    }
    V a = expr(arg(x, 0));
    V c = expr(arg(x, 1));
    switch (x.op) {
      case Op::Equal:
      case Op::NotEqual: {
        if (a.c.size() != c.c.size()) fail(x.line, "mismatched operands");
        llvm::Value* all = b_.getTrue();
        // Starts at true and requires every component to match. NotEqual is the negation of the
        // whole, so one differing component, or a NaN, makes it true.
        for (std::size_t k = 0; k < a.c.size(); ++k) all = b_.CreateAnd(all, compare(Op::Equal, a.c[k], c.c[k]));
        return V{x.type, {asBool(x.op == Op::Equal ? all : b_.CreateNot(all))}};
      }
      case Op::Less:
      case Op::Greater:
      case Op::LessEqual:
      case Op::GreaterEqual: return V{x.type, {asBool(compare(x.op, scalar(a), scalar(c)))}};
      case Op::LogicalXor: return V{x.type, {asBool(b_.CreateXor(boolOf(scalar(a)), boolOf(scalar(c))))}};
      default: return combine(x.op, a, c, x.type);
    }
  }

  V assign(const Expr& x) {
    // The target comes first, so its index expressions run before the right side does.
    LV lv = lvalue(arg(x, 0));
    V v;
    if (x.op == Op::Assign) {
      v = expr(arg(x, 1));
    } else {
      const Op op = baseOp(x.op);
      if (op == Op::None) fail(x.line, "unsupported assignment");
      // The old value is read before the right side is evaluated, so changes the right side makes
      // to the same variable do not enter the operation.
      V old = load(lv);
      V rhs = expr(arg(x, 1));
      v = combine(op, old, rhs, lv.t);
    }
    // Converted here and not just in store(), because the value of the assignment expression
    // itself must have the target's type too: the result of i = 2.7 for an int i is 2.
    v = convertValue(v, lv.t);
    store(lv, v);
    return v;
  }

  // Passes each argument through a copy, so the callee never works on the caller's variable
  // directly, even if the same variable is passed twice. After the call it tests word 0, which
  // holds a timeout or an index out of range as well as a discard, and leaves through exit_ before
  // anything is written back.
  V call(const Expr& x) {
    if (x.ref < 0 || x.ref >= int(m_.functions.size())) fail(x.line, "damaged module");
    const Function& fun = m_.functions[x.ref];
    if (fun.params.size() != x.args.size()) fail(x.line, "wrong number of arguments");
    std::vector<llvm::Value*> args = {state_, record_};
    LV result;
    if (fun.result.code != kVoid) {
      result.t = fun.result;
      const Shape& s = shape(fun.result, Layout::Native);
      result.base = scratch(s.size, std::max<std::uint32_t>(s.align, 4));
    }
    args.push_back(
        result.base ? result.base
                    : static_cast<llvm::Value*>(llvm::ConstantPointerNull::get(llvm::cast<llvm::PointerType>(i8p_))));
    std::vector<std::pair<LV, LV>> writeBack;  // (argument, its copy)
    for (std::size_t k = 0; k < x.args.size(); ++k) {
      const Variable& p = m_.variables.at(fun.params[k]);
      const Shape& s = shape(p.type, Layout::Native);
      LV copy;
      copy.t = p.type;
      copy.base = scratch(s.size, std::max<std::uint32_t>(s.align, 4));
      if (p.mode == ParamMode::In) {
        store(copy, convertValue(expr(arg(x, k)), p.type));
      } else {
        // The target is fixed before the call. If the callee changes a global that served as an
        // index, the result still goes to the element chosen here.
        LV target = lvalue(arg(x, k));
        if (p.mode == ParamMode::InOut) store(copy, convertValue(load(target), p.type));
        writeBack.push_back({target, copy});
      }
      args.push_back(copy.base);
    }
    b_.CreateCall(fns_[x.ref], args);
    // A discard inside the callee ends this function too.
    llvm::Value* flag = b_.CreateLoad(i32_, address(state_, nullptr, 0, K::I));
    llvm::BasicBlock* go = llvm::BasicBlock::Create(c_, "after", fn_);
    b_.CreateCondBr(b_.CreateICmpNE(flag, i(0)), exit_, go);
    b_.SetInsertPoint(go);
    // Written back in argument order, so for a variable passed to two out parameters the last one
    // stays.
    for (auto& [target, copy] : writeBack) store(target, convertValue(load(copy), target.t));
    if (!result.base) return V{x.type, {}};
    return load(result);
  }

  // ---- natives

  llvm::FunctionCallee native(const std::string& name, llvm::Type* result, std::vector<llvm::Type*> params) {
    // Names must start with "max_callback_", whose 13 characters are cut off to show the user the
    // name alone.
    if (!exists_(name.c_str())) fail(line_, "'" + name.substr(13) + "' is not available in native code");
    addNative(name);
    return mod_->getOrInsertFunction(name, llvm::FunctionType::get(result, params, false));
  }
  V vec4Of(llvm::Value* pair, const Type& t) {
    V out{t, {}};
    for (unsigned h = 0; h < 2; ++h) {
      llvm::Value* half = b_.CreateExtractValue(pair, {h});
      for (unsigned k = 0; k < 2; ++k) out.c.push_back(b_.CreateExtractElement(half, b_.getInt32(k)));
    }
    // The host gives four floats; a narrower type keeps the leading ones, so a vec3 takes x, y and
    // z.
    out.c.resize(kinds(t).size());
    return out;
  }
  // Hands a value to the host by address: evaluated, converted to the type the host function
  // expects, then stored in Native layout.
  llvm::Value* spilled(int e, const Type& t) {
    LV lv = spill(convertValue(expr(e), t));
    return lv.base;
  }

  V hostCall(const Expr& x) {
    const std::string& n = x.name;
    const std::string name = "max_callback_" + n;
    if (n.compare(0, 5, "brdf_") == 0) {
      if (x.args.size() != 1) fail(x.line, "wrong number of arguments");
      // The argument keeps its own type, so the host sees the struct as the shader declares it,
      // laid out in Native form.
      llvm::Value* args = spilled(arg(x, 0), ex(arg(x, 0)).type);
      b_.CreateCall(native(name, void_, {i8p_, i8p_}), {args, record_});
      // No components: such a call can stand as a statement, but using its value ends in
      // scalar()'s failure.
      return V{x.type, {}};
    }
    if (n == "kl_trace" || n == "kl_trace_ext") {
      const Type v3{std::int16_t(gt::Vec3), 0};
      llvm::Value* type = convertTo(scalar(expr(arg(x, 0))), K::I);
      llvm::Value* normal = spilled(arg(x, 1), v3);
      if (n == "kl_trace")
        return vec4Of(b_.CreateCall(native(name, vec4Ret_, {i32_, i8p_, i8p_}), {type, normal, record_}), x.type);
      llvm::Value* ior = convertTo(scalar(expr(arg(x, 2))), K::F);
      return vec4Of(b_.CreateCall(native(name, vec4Ret_, {i32_, i8p_, f32_, i8p_}), {type, normal, ior, record_}),
                    x.type);
    }
    if (n == "kl_trace_new" || n == "kl_occlusion") {
      llvm::Value* args = spilled(arg(x, 0), ex(arg(x, 0)).type);
      if (n == "kl_occlusion") return V{x.type, {b_.CreateCall(native(name, f32_, {i8p_, i8p_}), {args, record_})}};
      return vec4Of(b_.CreateCall(native(name, vec4Ret_, {i8p_, i8p_}), {args, record_}), x.type);
    }
    if (n == "kl_evalLight") {
      // The sample the host fills, zeroed once per call of the function
      // (what the host leaves out keeps what an earlier call wrote, as in
      // the machine's temporary).
      if (x.args.size() != 3) fail(x.line, "wrong number of arguments");
      const Type v3{std::int16_t(gt::Vec3), 0};
      llvm::Value* position = spilled(arg(x, 0), v3);
      llvm::Value* normal = spilled(arg(x, 1), v3);
      llvm::Value* light = convertTo(scalar(expr(arg(x, 2))), K::I);
      const Shape& shapeOf = shape(x.type, Layout::Native);
      llvm::AllocaInst* out = scratch(shapeOf.size, std::max<std::uint32_t>(shapeOf.align, 4));
      llvm::IRBuilder<> start(allocaBlock_);
      start.CreateMemSet(out, b_.getInt8(0), b_.getInt64(shapeOf.size), llvm::MaybeAlign(4));
      b_.CreateCall(native(name, void_, {i32_, i8p_, i8p_, i8p_, i8p_}), {light, position, normal, out, record_});
      LV lv;
      lv.t = x.type;
      lv.base = out;
      return load(lv);
    }
    if (n == "kl_irradiance") {
      if (x.args.size() != 2) fail(x.line, "wrong number of arguments");
      const Type v3{std::int16_t(gt::Vec3), 0};
      llvm::Value* normal = spilled(arg(x, 0), v3);
      llvm::Value* weight = convertTo(scalar(expr(arg(x, 1))), K::F);
      // Three floats come back as the C calling convention returns them:
      // two in one vector register, the third in the next.
      auto* vec3Ret = llvm::StructType::get(c_, {v2f_, f32_});
      llvm::Value* pair = b_.CreateCall(native(name, vec3Ret, {i8p_, f32_, i8p_}), {normal, weight, record_});
      llvm::Value* xy = b_.CreateExtractValue(pair, {0});
      V out{x.type, {}};
      out.c.push_back(b_.CreateExtractElement(xy, b_.getInt32(0)));
      out.c.push_back(b_.CreateExtractElement(xy, b_.getInt32(1)));
      out.c.push_back(b_.CreateExtractValue(pair, {1}));
      return out;
    }
    fail(x.line, "'" + n + "' is not available in native code");
  }

  // ---- intrinsics

  llvm::Value* math1(const char* fnName, llvm::Value* a) {
    const std::string n = std::string("kalo_") + fnName;
    // The list holds the bare name, such as "sinf", while the module calls "kalo_sinf". Whoever
    // links the module has to add the prefix to supply the function.
    if (std::find(shape_.math.begin(), shape_.math.end(), fnName) == shape_.math.end()) shape_.math.push_back(fnName);
    return b_.CreateCall(mod_->getOrInsertFunction(n, f32_, f32_), {a});
  }
  llvm::Value* math2(const char* fnName, llvm::Value* a, llvm::Value* c) {
    const std::string n = std::string("kalo_") + fnName;
    if (std::find(shape_.math.begin(), shape_.math.end(), fnName) == shape_.math.end()) shape_.math.push_back(fnName);
    return b_.CreateCall(mod_->getOrInsertFunction(n, f32_, f32_, f32_), {a, c});
  }
  llvm::Value* un(llvm::Intrinsic::ID id, llvm::Value* a) { return b_.CreateUnaryIntrinsic(id, a); }
  llvm::Value* floorOf(llvm::Value* a) { return un(llvm::Intrinsic::floor, a); }
  // min and max as the machine has them: the first operand when it is
  // smaller (larger), else the second.
  llvm::Value* minOf(llvm::Value* a, llvm::Value* c) {
    // A comparison with a NaN is false and selects the second operand: the minimum of NaN and 1 is
    // 1, that of 1 and NaN is NaN. The order of the arguments therefore matters.
    return a->getType() == f32_ ? b_.CreateSelect(b_.CreateFCmpOLT(a, c), a, c)
                                : b_.CreateSelect(b_.CreateICmpSLT(a, c), a, c);
  }
  llvm::Value* maxOf(llvm::Value* a, llvm::Value* c) {
    return a->getType() == f32_ ? b_.CreateSelect(b_.CreateFCmpOGT(a, c), a, c)
                                : b_.CreateSelect(b_.CreateICmpSGT(a, c), a, c);
  }
  // Sums run in float from 0.0 in ascending order (as on the machine).
  llvm::Value* dot(const V& a, const V& c) {
    llvm::Value* s = f(0.0f);
    for (std::size_t k = 0; k < a.c.size(); ++k) s = b_.CreateFAdd(s, b_.CreateFMul(a.c[k], c.c[k]));
    return s;
  }
  llvm::Value* sqrtOf(llvm::Value* a) { return un(llvm::Intrinsic::sqrt, a); }
  V floats(const V& v) {
    V out{v.t, {}};
    for (llvm::Value* c : v.c) out.c.push_back(convertTo(c, K::F));
    return out;
  }
  // Lets a scalar argument stand for every component, as in max(v, 0.0).
  llvm::Value* pick(const V& v, std::size_t k) { return v.c[v.c.size() == 1 ? 0 : k]; }

  V intrinsic(const Expr& x) {
    std::vector<V> a;
    const bool texture = x.op == Op::Texture || x.op == Op::TextureProj || x.op == Op::TextureCube ||
                         x.op == Op::TextureLod || x.op == Op::TextureProjLod;
    if (texture) return textureCall(x);
    if (x.op == Op::DFdx || x.op == Op::DFdy || x.op == Op::Fwidth) {
      const char* n = x.op == Op::DFdx   ? "max_callback_dFdx"
                      : x.op == Op::DFdy ? "max_callback_dFdy"
                                         : "max_callback_fwidth";
      // The operands are still evaluated, as they may assign or call something, but the host is
      // given just the record.
      for (int k : x.args) expr(checked(k));
      return vec4Of(b_.CreateCall(native(n, vec4Ret_, {i8p_}), {record_}), x.type);
    }
    for (int k : x.args) a.push_back(expr(checked(k)));
    const std::size_t n = kinds(x.type).size();
    V out{x.type, {}};
    // Builds the result one component at a time, as many as the result type has. The functions
    // passed in take their operands through pick() where a scalar may be spread.
    auto each = [&](auto fnc) {
      for (std::size_t k = 0; k < n; ++k) out.c.push_back(fnc(k));
      return out;
    };
    auto need = [&](std::size_t count) {
      if (a.size() != count) fail(x.line, "wrong number of arguments");
    };
    switch (x.op) {
      case Op::Radians:
        need(1);
        return each([&](std::size_t k) { return b_.CreateFMul(pick(a[0], k), f(0.017453292519943295f)); });
      case Op::Degrees:
        need(1);
        return each([&](std::size_t k) { return b_.CreateFMul(pick(a[0], k), f(57.29577951308232f)); });
// Each use becomes a complete case that leans on the need, each and a of this method, so it works
// nowhere else.
#define KALO_MATH1(OP, NAME) \
  case Op::OP: need(1); return each([&](std::size_t k) { return math1(NAME, pick(a[0], k)); });
        KALO_MATH1(Sin, "sinf")
        KALO_MATH1(Cos, "cosf")
        KALO_MATH1(Tan, "tanf")
        KALO_MATH1(Asin, "asinf")
        KALO_MATH1(Acos, "acosf")
        KALO_MATH1(Atan, "atanf")
        KALO_MATH1(Sinh, "sinhf")
        KALO_MATH1(Cosh, "coshf")
        KALO_MATH1(Tanh, "tanhf")
        KALO_MATH1(Exp, "expf")
        KALO_MATH1(Log, "logf")
        KALO_MATH1(Exp2, "exp2f")
#undef KALO_MATH1
      case Op::Log2:
        need(1);
        // The factor is 1 / ln 2: for 8, ln 8 = 2.07944, and times 1.442695 this gives about 3.
        return each([&](std::size_t k) { return b_.CreateFMul(math1("logf", pick(a[0], k)), f(1.442695f)); });
      case Op::Atan2:
        need(2);
        return each([&](std::size_t k) { return math2("atan2f", pick(a[0], k), pick(a[1], k)); });
      case Op::Pow: need(2); return each([&](std::size_t k) { return math2("powf", pick(a[0], k), pick(a[1], k)); });
      case Op::Sqrt: need(1); return each([&](std::size_t k) { return sqrtOf(pick(a[0], k)); });
      case Op::InverseSqrt:
        need(1);
        return each([&](std::size_t k) { return b_.CreateFDiv(f(1.0f), sqrtOf(pick(a[0], k))); });
      case Op::Abs:
        need(1);
        return each([&](std::size_t k) {
          llvm::Value* v = pick(a[0], k);
          if (v->getType() == f32_) return un(llvm::Intrinsic::fabs, v);
          return b_.CreateSelect(b_.CreateICmpSLT(v, i(0)), b_.CreateSub(i(0), v), v);
        });
      case Op::Sign:
        need(1);
        return each([&](std::size_t k) {
          llvm::Value* v = pick(a[0], k);
          if (v->getType() == f32_)
            return b_.CreateSelect(b_.CreateFCmpOGT(v, f(0)), f(1),
                                   b_.CreateSelect(b_.CreateFCmpOLT(v, f(0)), f(-1), f(0)));
          return b_.CreateSelect(b_.CreateICmpSGT(v, i(0)), i(1),
                                 b_.CreateSelect(b_.CreateICmpSLT(v, i(0)), i(-1), i(0)));
        });
      case Op::Floor: need(1); return each([&](std::size_t k) { return floorOf(pick(a[0], k)); });
      case Op::Ceil: need(1); return each([&](std::size_t k) { return un(llvm::Intrinsic::ceil, pick(a[0], k)); });
      case Op::Trunc:
        need(1);
        return each([&](std::size_t k) {
          llvm::Value* x = pick(a[0], k);
          // Rounds toward zero: 1.5 goes through floor to 1, -1.5 through ceil to -1.
          return b_.CreateSelect(b_.CreateFCmpOGT(x, f(0)), floorOf(x), un(llvm::Intrinsic::ceil, x));
        });
      case Op::Round:
        need(1);
        // Halves go up: 2.5 gives 3 and -2.5 gives -2.
        return each([&](std::size_t k) { return floorOf(b_.CreateFAdd(pick(a[0], k), f(0.5f))); });
      case Op::Fract:
        need(1);
        // The result counts from the next lower whole number, so -0.25 gives 0.75.
        return each([&](std::size_t k) { return b_.CreateFSub(pick(a[0], k), floorOf(pick(a[0], k))); });
      case Op::Mod: need(2); return each([&](std::size_t k) { return arith(Op::Mod, pick(a[0], k), pick(a[1], k)); });
      case Op::Min: need(2); return each([&](std::size_t k) { return minOf(pick(a[0], k), pick(a[1], k)); });
      case Op::Max: need(2); return each([&](std::size_t k) { return maxOf(pick(a[0], k), pick(a[1], k)); });
      case Op::Clamp:
        need(3);
        // The upper bound is applied last, so it wins when the bounds are swapped. For a NaN,
        // maxOf picks the lower bound, and the result is then that bound.
        return each([&](std::size_t k) { return minOf(maxOf(pick(a[0], k), pick(a[1], k)), pick(a[2], k)); });
      case Op::Mix:
        need(3);
        if (a[2].c[0]->getType() != f32_) {
          // mix with a boolean selector (GLSL 1.30): the second where it is set.
          return each(
              [&](std::size_t k) { return b_.CreateSelect(boolOf(pick(a[2], k)), pick(a[1], k), pick(a[0], k)); });
        }
        return each([&](std::size_t k) {
          llvm::Value* t = pick(a[2], k);
          // Weighted from both ends, so t = 0 gives the first value and t = 1 the second without a
          // rounding error from their difference.
          return b_.CreateFAdd(b_.CreateFMul(pick(a[0], k), b_.CreateFSub(f(1.0f), t)),
                               b_.CreateFMul(pick(a[1], k), t));
        });
      case Op::Step:
        need(2);
        return each(
            [&](std::size_t k) { return b_.CreateSelect(b_.CreateFCmpOLT(pick(a[1], k), pick(a[0], k)), f(0), f(1)); });
      case Op::SmoothStep:
        need(3);
        if (a[0].c.size() == 1 && a[2].c.size() > 1) {
          // Scalar edges over a vector: through the reciprocal of the span.
          llvm::Value* e0 = a[0].c[0];
          llvm::Value* span = b_.CreateFDiv(f(1.0f), b_.CreateFSub(a[1].c[0], e0));
          return each([&](std::size_t k) {
            // For edges 2 and 4 and x = 3, span is 0.5 and t is 0.5, giving 0.25 * (3 - 1) = 0.5.
            // Multiplying by a rounded reciprocal can differ in the last bits from the division
            // used below, so the two forms are not interchangeable.
            llvm::Value* t = minOf(maxOf(b_.CreateFMul(b_.CreateFSub(a[2].c[k], e0), span), f(0)), f(1));
            return b_.CreateFMul(b_.CreateFMul(t, t), b_.CreateFSub(f(3), b_.CreateFMul(f(2), t)));
          });
        }
        return each([&](std::size_t k) {
          llvm::Value* e0 = pick(a[0], k);
          llvm::Value* t = b_.CreateFDiv(b_.CreateFSub(pick(a[2], k), e0), b_.CreateFSub(pick(a[1], k), e0));
          // With equal edges and x on them, t is 0 / 0, a NaN, and maxOf turns it into 0.
          t = minOf(maxOf(t, f(0)), f(1));
          return b_.CreateFMul(b_.CreateFMul(t, t), b_.CreateFSub(f(3), b_.CreateFMul(f(2), t)));
        });
      case Op::IsNan:
        need(1);
        // A NaN is the one value that is unordered with itself.
        return each([&](std::size_t k) { return asBool(b_.CreateFCmpUNO(pick(a[0], k), pick(a[0], k))); });
      case Op::IsInf:
        need(1);
        return each([&](std::size_t k) {
          return asBool(b_.CreateFCmpOEQ(un(llvm::Intrinsic::fabs, pick(a[0], k)), f(INFINITY)));
        });
      case Op::Length: need(1); return V{x.type, {sqrtOf(dot(a[0], a[0]))}};
      case Op::Distance: {
        need(2);
        V d = componentwise(Op::Sub, a[0], a[1], a[0].t);
        return V{x.type, {sqrtOf(dot(d, d))}};
      }
      case Op::Dot: need(2); return V{x.type, {dot(a[0], a[1])}};
      case Op::Cross: {
        need(2);
        auto& p = a[0].c;
        auto& q = a[1].c;
        return V{x.type,
                 {b_.CreateFSub(b_.CreateFMul(p[1], q[2]), b_.CreateFMul(q[1], p[2])),
                  b_.CreateFSub(b_.CreateFMul(p[2], q[0]), b_.CreateFMul(q[2], p[0])),
                  b_.CreateFSub(b_.CreateFMul(p[0], q[1]), b_.CreateFMul(q[0], p[1]))}};
      }
      case Op::Normalize: {
        need(1);
        llvm::Value* k1 = b_.CreateFDiv(f(1.0f), sqrtOf(dot(a[0], a[0])));
        return each([&](std::size_t k) { return b_.CreateFMul(a[0].c[k], k1); });
      }
      case Op::FaceForward: {
        need(3);
        // Arguments are the vector to orient, the incident direction and the reference normal. The
        // first comes back as it is when the last two point against each other, and negated
        // otherwise.
        llvm::Value* front = b_.CreateFCmpOLT(dot(a[2], a[1]), f(0));
        return each([&](std::size_t k) { return b_.CreateSelect(front, a[0].c[k], b_.CreateFNeg(a[0].c[k])); });
      }
      case Op::Reflect: {
        need(2);
        // Shared by the components. For I = (1, -1) and N = (0, 1) the dot product is -1 and d2 is
        // -2, which gives (1, 1).
        llvm::Value* d2 = b_.CreateFMul(f(2), dot(a[1], a[0]));
        return each([&](std::size_t k) { return b_.CreateFSub(a[0].c[k], b_.CreateFMul(d2, a[1].c[k])); });
      }
      case Op::Refract: {
        need(3);
        llvm::Value* eta = a[2].c[0];
        llvm::Value* d = dot(a[1], a[0]);
        llvm::Value* kk =
            b_.CreateFSub(f(1), b_.CreateFMul(b_.CreateFMul(eta, eta), b_.CreateFSub(f(1), b_.CreateFMul(d, d))));
        llvm::Value* inside = b_.CreateFCmpOLT(kk, f(0));
        // When kk is below 0 there is no refracted ray and the result is a zero vector. The root
        // is taken of 0 in that case, so no NaN is computed along the way.
        llvm::Value* s = b_.CreateFAdd(b_.CreateFMul(eta, d), sqrtOf(b_.CreateSelect(inside, f(0), kk)));
        return each([&](std::size_t k) {
          llvm::Value* r = b_.CreateFSub(b_.CreateFMul(eta, a[0].c[k]), b_.CreateFMul(s, a[1].c[k]));
          return b_.CreateSelect(inside, f(0), r);
        });
      }
      case Op::MatrixCompMult: need(2); return componentwise(Op::Mul, a[0], a[1], x.type);
      case Op::OuterProduct: {
        need(2);
        const std::size_t N = a[0].c.size();
        for (std::size_t col = 0; col < N; ++col)
          for (std::size_t r = 0; r < N; ++r) out.c.push_back(b_.CreateFMul(a[0].c[r], a[1].c[col]));
        return out;
      }
      case Op::Transpose: {
        need(1);
        const int N = matrixN(a[0].t.code);
        for (int col = 0; col < N; ++col)
          for (int r = 0; r < N; ++r) out.c.push_back(a[0].c[r * N + col]);
        return out;
      }
      case Op::Determinant: need(1); return V{x.type, {determinant(a[0].c, matrixN(a[0].t.code))}};
      case Op::Inverse: {
        need(1);
        // The cofactors over the determinant, as the machine computes them.
        const int N = matrixN(a[0].t.code);
        const std::vector<llvm::Value*>& m = a[0].c;
        llvm::Value* k = b_.CreateFDiv(f(1.0f), determinant(m, N));
        out.c.assign(std::size_t(N * N), nullptr);
        if (N == 2) {
          // Stored by columns, the 2x2 matrix has m[0] and m[3] on its diagonal: these swap places
          // and the other two change sign.
          out.c = {b_.CreateFMul(m[3], k), b_.CreateFMul(b_.CreateFNeg(m[1]), k), b_.CreateFMul(b_.CreateFNeg(m[2]), k),
                   b_.CreateFMul(m[0], k)};
          return out;
        }
        for (int c = 0; c < N; ++c)
          for (int r = 0; r < N; ++r) {
            llvm::Value* cof;
            if (N == 3) {
              // The result is the transposed cofactor matrix, so position (column c, row r) needs
              // the element at column r, row c struck out. Taking the remaining rows and columns
              // cyclically already gives the right sign, which the 4x4 case has to add by itself.
              const int r0 = (c + 1) % 3, r1 = (c + 2) % 3, c0 = (r + 1) % 3, c1 = (r + 2) % 3;
              cof = b_.CreateFSub(b_.CreateFMul(m[c0 * 3 + r0], m[c1 * 3 + r1]),
                                  b_.CreateFMul(m[c1 * 3 + r0], m[c0 * 3 + r1]));
            } else {
              std::vector<llvm::Value*> sub;
              for (int cc = 0; cc < 4; ++cc) {
                // Leaves out column r and row c; the nine values left are a 3x3 matrix, again by
                // columns, ready for determinant().
                if (cc == r) continue;
                for (int rr = 0; rr < 4; ++rr)
                  if (rr != c) sub.push_back(m[cc * 4 + rr]);
              }
              cof = determinant(sub, 3);
              if ((r + c) & 1) cof = b_.CreateFNeg(cof);
            }
            out.c[std::size_t(c * N + r)] = b_.CreateFMul(cof, k);
          }
        return out;
      }
      case Op::Noise1:
      case Op::Noise2:
      case Op::Noise3:
      case Op::Noise4: {
        need(1);
        // The bytecode machine's noise, so both give the same values.
        LV at = spill(floats(a[0]));
        if (!exists_("glvmNoise1")) fail(x.line, "noise is not available in native code");
        addNative("glvmNoise1");
        llvm::FunctionCallee noise = mod_->getOrInsertFunction("glvmNoise1", f32_, i8p_, i32_);
        llvm::Value* v = b_.CreateCall(noise, {at.base, i(std::int32_t(a[0].c.size()))});
        // A result with several components repeats the one noise value in each.
        return each([&](std::size_t) { return v; });
      }
      case Op::LessThanVec:
      case Op::GreaterThanVec:
      case Op::LessThanEqualVec:
      case Op::GreaterThanEqualVec:
      case Op::EqualVec:
      case Op::NotEqualVec: {
        need(2);
        const Op cmp = x.op == Op::LessThanVec           ? Op::Less
                       : x.op == Op::GreaterThanVec      ? Op::Greater
                       : x.op == Op::LessThanEqualVec    ? Op::LessEqual
                       : x.op == Op::GreaterThanEqualVec ? Op::GreaterEqual
                       : x.op == Op::EqualVec            ? Op::Equal
                                                         : Op::NotEqual;
        return each([&](std::size_t k) { return asBool(compare(cmp, a[0].c[k], a[1].c[k])); });
      }
      case Op::Any:
      case Op::All: {
        need(1);
        llvm::Value* r = boolOf(a[0].c[0]);
        for (std::size_t k = 1; k < a[0].c.size(); ++k)
          r = x.op == Op::Any ? b_.CreateOr(r, boolOf(a[0].c[k])) : b_.CreateAnd(r, boolOf(a[0].c[k]));
        return V{x.type, {asBool(r)}};
      }
      case Op::NotVec: need(1); return each([&](std::size_t k) { return asBool(b_.CreateICmpEQ(a[0].c[k], i(0))); });
      default: break;
    }
    fail(x.line, std::string("'") + opName(x.op) + "' is not available in native code");
  }

  llvm::Value* determinant(const std::vector<llvm::Value*>& m, int N) {
    // Values are stored by columns, so at() takes the column first. The order of the float
    // operations is fixed by this code; regrouping them could change the last bits of determinant
    // and inverse.
    auto at = [&](int col, int row) { return m[col * N + row]; };
    auto mul = [&](llvm::Value* p, llvm::Value* q) { return b_.CreateFMul(p, q); };
    auto sub = [&](llvm::Value* p, llvm::Value* q) { return b_.CreateFSub(p, q); };
    auto add = [&](llvm::Value* p, llvm::Value* q) { return b_.CreateFAdd(p, q); };
    if (N == 2) return sub(mul(at(0, 0), at(1, 1)), mul(at(1, 0), at(0, 1)));
    if (N == 3)
      return add(sub(mul(at(0, 0), sub(mul(at(1, 1), at(2, 2)), mul(at(2, 1), at(1, 2)))),
                     mul(at(1, 0), sub(mul(at(0, 1), at(2, 2)), mul(at(2, 1), at(0, 2))))),
                 mul(at(2, 0), sub(mul(at(0, 1), at(1, 2)), mul(at(1, 1), at(0, 2)))));
    // 4x4: the 2x2 minors of columns 0-1 and 2-3 over the row pairs.
    const int pairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    llvm::Value *s[6], *c[6];
    // s[k] and c[k] are built from the same pair of rows, s over columns 0 and 1, c over columns 2
    // and 3.
    for (int k = 0; k < 6; ++k) {
      const int p = pairs[k][0], q = pairs[k][1];
      s[k] = sub(mul(at(0, p), at(1, q)), mul(at(0, q), at(1, p)));
      c[k] = sub(mul(at(2, p), at(3, q)), mul(at(2, q), at(3, p)));
    }
    // Each minor s[k] goes with c[5 - k], whose rows are the two that s[k] leaves out: pair 1 is
    // rows 0 and 2, pair 4 is rows 1 and 3. The signs run +, -, +, +, -, +.
    llvm::Value* r = sub(mul(s[0], c[5]), mul(s[1], c[4]));
    r = add(r, mul(s[2], c[3]));
    r = add(r, mul(s[3], c[2]));
    r = sub(r, mul(s[4], c[1]));
    return add(r, mul(s[5], c[0]));
  }

  V textureCall(const Expr& x) {
    if (x.args.size() < 2) fail(x.line, "wrong number of arguments");
    V sampler = expr(arg(x, 0));
    V coords = floats(expr(arg(x, 1)));
    // The third argument, a bias or a level depending on the call, goes into the same field. The
    // flag tells the host whether one was given, as 0 is a valid value too.
    llvm::Value* bias = f(0);
    llvm::Value* biasFlag = i(0);
    if (x.args.size() > 2) {
      bias = convertTo(scalar(expr(arg(x, 2))), K::F);
      biasFlag = i(1);
    }
    const bool proj = x.op == Op::TextureProj || x.op == Op::TextureProjLod;
    const char* name = x.op == Op::TextureCube ? "max_callback_TextureCube"
                       : proj                  ? "max_callback_TextureProj"
                                               : "max_callback_Texture";
    const int mode = x.op == Op::TextureCube ? 3 : int(coords.c.size());
    llvm::AllocaInst* result = scratch(16);
    LV c = spill(coords);
    llvm::AllocaInst* req = scratch(56, 8);
    auto put = [&](std::uint32_t off, llvm::Value* v) {
      llvm::Value* p = b_.CreateGEP(b_.getInt8Ty(), req, b_.getInt64(off));
      b_.CreateStore(v, b_.CreateBitCast(p, llvm::PointerType::getUnqual(v->getType())));
    };
    // Cleared at every call and not just once per function, since the same 56 bytes serve each
    // pass of a loop. Bytes 48 to 55 are not set below and stay 0.
    b_.CreateMemSet(req, b_.getInt8(0), b_.getInt64(56), llvm::MaybeAlign(8));
    // The request starts with the address at which the host leaves its four floats; they are read
    // back from there after the call. These offsets are a contract with the host function and
    // cannot be moved on one side alone.
    put(0, result);
    put(8, convertTo(sampler.c.at(0), K::P));
    put(16, c.base);
    put(24, i(mode));
    put(28, i(16));
    put(32, bias);
    put(36, biasFlag);
    put(40, record_);
    b_.CreateCall(native(name, void_, {i8p_}), {req});
    LV r;
    r.t = Type{std::int16_t(gt::Vec4), 0};
    r.base = result;
    V v = load(r);
    // The host always gives four components; a narrower result type keeps the leading ones.
    v.t = x.type;
    v.c.resize(kinds(x.type).size());
    return v;
  }

  V construct(const Expr& x) {
    std::vector<llvm::Value*> comps;
    std::vector<V> parts;
    for (int k : x.args) {
      parts.push_back(expr(checked(k)));
      // Arguments are flattened in order, so vec4(v.xy, 0, 1) has four components whatever the
      // grouping was.
      for (llvm::Value* c : parts.back().c) comps.push_back(c);
    }
    const std::vector<K>& ks = kinds(x.type);
    V out{x.type, {}};
    if (comps.empty()) fail(x.line, "a constructor without arguments");
    if (x.type.code < 0 && x.type.arrayCount == 0) {
      const int n = int(ks.size());
      if (isMatrix(x.type.code)) {
        const int N = matrixN(x.type.code);
        const bool fromScalar = parts.size() == 1 && parts[0].c.size() == 1;
        const bool fromMatrix = parts.size() == 1 && isMatrix(parts[0].t.code) && parts[0].t.arrayCount == 0;
        for (int col = 0; col < N; ++col)
          for (int r = 0; r < N; ++r) {
            llvm::Value* v;
            if (fromScalar) {
              // A single scalar goes on the diagonal: mat2(3.0) is 3, 0, 0, 3.
              v = col == r ? convertTo(comps[0], K::F) : f(0);
            } else if (fromMatrix) {
              const int M = matrixN(parts[0].t.code);
              // The part both sizes share is copied and the rest is taken from the identity:
              // mat3(mat2) gets a 1 at its last corner. A larger source is cut.
              v = (col < M && r < M) ? parts[0].c[col * M + r] : f(col == r ? 1.0f : 0.0f);
            } else {
              const std::size_t k = std::size_t(col * N + r);
              v = k < comps.size() ? convertTo(comps[k], K::F) : f(0);
            }
            out.c.push_back(v);
          }
        return out;
      }
      // One value fills the whole vector, as in vec3(1.0).
      if (comps.size() == 1 && n > 1) {
        for (int k = 0; k < n; ++k) out.c.push_back(castTo(comps[0], ks[k], x.type.code));
        return out;
      }
      // Too few components are refused; any beyond n are left out, so vec2(v4) takes the first
      // two.
      if (int(comps.size()) < n) fail(x.line, "too few constructor components");
      for (int k = 0; k < n; ++k) out.c.push_back(castTo(comps[k], ks[k], x.type.code));
      return out;
    }
    // Structs and arrays need exactly one value per flattened component: nothing is spread, filled
    // up or cut.
    if (comps.size() != ks.size()) fail(x.line, "constructor components do not match the type");
    for (std::size_t k = 0; k < ks.size(); ++k) out.c.push_back(convertTo(comps[k], ks[k]));
    return out;
  }
  // A constructor's conversion: to bool types through "not zero".
  llvm::Value* castTo(llvm::Value* v, K k, int code) {
    // Testing against zero before any conversion makes bool(0.5) true; going through an integer
    // first would cut it to 0.
    if (isBoolCode(code)) return asBool(boolOf(v));
    return convertTo(v, k);
  }
};

}  // namespace

// Returns true with the module in out, or false with a reason in why and out empty. The module
// belongs to context, which must outlive it.
bool generateNative(const Module& m, const std::vector<NativeUniform>& uniforms, NativeExists exists,
                    llvm::LLVMContext& context, std::unique_ptr<llvm::Module>& out, NativeShape& shape,
                    std::string& why) {
  // Starts empty, since Gen adds names to it and sets the state size while it works. After a
  // failure it may hold part of that, so it counts just together with true.
  shape = NativeShape{};
  try {
    Gen gen(m, uniforms, exists, context, shape);
    out = gen.run();
  } catch (const Failure& f) {
    why = "line " + std::to_string(f.line) + ": " + f.what;
    out.reset();
    return false;
  } catch (const Refusal& r) {
    why = r.why;
    out.reset();
    return false;
  }
  return true;
}

}  // namespace KUtils::glslc
