/*
 * Translates the syntax tree that glslang builds from a shader into the flat glslir module, in
 * which statements, expressions, variables, functions and structs sit in vectors and refer to one
 * another by index. Lowering walks the tree in three passes: globals, function headers, then
 * bodies and file-scope initialisers. Within a body, stmt and expr call each other recursively,
 * lower the children first and then append the parent. Whatever the module cannot express is
 * thrown as a Failure with its source line, which lower turns into an error text and a false
 * result.
 */
#include "lower.h"

#include <glslang/Include/intermediate.h>
#include <glslang/MachineIndependent/localintermediate.h>

#include <cstring>
#include <map>
#include <stdexcept>

#include "kalo/glslcore.h"
#include "prelude.h"

namespace KUtils::glslc {

using namespace glslir;

namespace {

// Carries a refusal from any depth of the tree walk up to lower. It does not derive from
// std::exception, so a handler for that type does not catch it.
struct Failure {
  int line;
  std::string what;
};

[[noreturn]] void fail(const ::TIntermNode* n, const std::string& what) {
  throw Failure{n ? n->getLoc().line : 0, what};
}

// Several glslang operators may lead to one Op, as EOpRound and EOpRoundEven both do to Round.
struct Binding {
  glslang::TOperator from;
  Op to;
};

// Operators and intrinsics the machine carries out.
const Binding kOps[] = {
    {glslang::EOpNegative, Op::Negate},
    {glslang::EOpLogicalNot, Op::LogicalNot},
    {glslang::EOpBitwiseNot, Op::BitNot},
    {glslang::EOpPreIncrement, Op::PreIncrement},
    {glslang::EOpPreDecrement, Op::PreDecrement},
    {glslang::EOpPostIncrement, Op::PostIncrement},
    {glslang::EOpPostDecrement, Op::PostDecrement},
    {glslang::EOpAdd, Op::Add},
    {glslang::EOpSub, Op::Sub},
    {glslang::EOpMul, Op::Mul},
    {glslang::EOpDiv, Op::Div},
    {glslang::EOpMod, Op::Mod},
    {glslang::EOpLeftShift, Op::ShiftLeft},
    {glslang::EOpRightShift, Op::ShiftRight},
    {glslang::EOpAnd, Op::BitAnd},
    {glslang::EOpInclusiveOr, Op::BitOr},
    {glslang::EOpExclusiveOr, Op::BitXor},
    {glslang::EOpEqual, Op::Equal},
    {glslang::EOpNotEqual, Op::NotEqual},
    {glslang::EOpLessThan, Op::Less},
    {glslang::EOpGreaterThan, Op::Greater},
    {glslang::EOpLessThanEqual, Op::LessEqual},
    {glslang::EOpGreaterThanEqual, Op::GreaterEqual},
    {glslang::EOpLogicalAnd, Op::LogicalAnd},
    {glslang::EOpLogicalOr, Op::LogicalOr},
    {glslang::EOpLogicalXor, Op::LogicalXor},
    {glslang::EOpVectorTimesScalar, Op::VectorTimesScalar},
    {glslang::EOpMatrixTimesScalar, Op::MatrixTimesScalar},
    {glslang::EOpVectorTimesMatrix, Op::VectorTimesMatrix},
    {glslang::EOpMatrixTimesVector, Op::MatrixTimesVector},
    {glslang::EOpMatrixTimesMatrix, Op::MatrixTimesMatrix},
    {glslang::EOpAssign, Op::Assign},
    {glslang::EOpAddAssign, Op::AddAssign},
    {glslang::EOpSubAssign, Op::SubAssign},
    {glslang::EOpMulAssign, Op::MulAssign},
    {glslang::EOpDivAssign, Op::DivAssign},
    {glslang::EOpModAssign, Op::ModAssign},
    {glslang::EOpVectorTimesScalarAssign, Op::VectorTimesScalarAssign},
    {glslang::EOpMatrixTimesScalarAssign, Op::MatrixTimesScalarAssign},
    {glslang::EOpVectorTimesMatrixAssign, Op::VectorTimesMatrixAssign},
    {glslang::EOpMatrixTimesMatrixAssign, Op::MatrixTimesMatrixAssign},
    {glslang::EOpAndAssign, Op::AndAssign},
    {glslang::EOpInclusiveOrAssign, Op::OrAssign},
    {glslang::EOpExclusiveOrAssign, Op::XorAssign},
    {glslang::EOpLeftShiftAssign, Op::ShiftLeftAssign},
    {glslang::EOpRightShiftAssign, Op::ShiftRightAssign},
    {glslang::EOpRadians, Op::Radians},
    {glslang::EOpDegrees, Op::Degrees},
    {glslang::EOpSin, Op::Sin},
    {glslang::EOpCos, Op::Cos},
    {glslang::EOpTan, Op::Tan},
    {glslang::EOpAsin, Op::Asin},
    {glslang::EOpAcos, Op::Acos},
    {glslang::EOpAtan, Op::Atan},
    {glslang::EOpSinh, Op::Sinh},
    {glslang::EOpCosh, Op::Cosh},
    {glslang::EOpTanh, Op::Tanh},
    {glslang::EOpPow, Op::Pow},
    {glslang::EOpExp, Op::Exp},
    {glslang::EOpLog, Op::Log},
    {glslang::EOpExp2, Op::Exp2},
    {glslang::EOpLog2, Op::Log2},
    {glslang::EOpSqrt, Op::Sqrt},
    {glslang::EOpInverseSqrt, Op::InverseSqrt},
    {glslang::EOpAbs, Op::Abs},
    {glslang::EOpSign, Op::Sign},
    {glslang::EOpFloor, Op::Floor},
    {glslang::EOpTrunc, Op::Trunc},
    {glslang::EOpRound, Op::Round},
    {glslang::EOpRoundEven, Op::Round},
    {glslang::EOpCeil, Op::Ceil},
    {glslang::EOpFract, Op::Fract},
    {glslang::EOpMin, Op::Min},
    {glslang::EOpMax, Op::Max},
    {glslang::EOpClamp, Op::Clamp},
    {glslang::EOpMix, Op::Mix},
    {glslang::EOpStep, Op::Step},
    {glslang::EOpSmoothStep, Op::SmoothStep},
    {glslang::EOpIsNan, Op::IsNan},
    {glslang::EOpIsInf, Op::IsInf},
    {glslang::EOpLength, Op::Length},
    {glslang::EOpDistance, Op::Distance},
    {glslang::EOpDot, Op::Dot},
    {glslang::EOpCross, Op::Cross},
    {glslang::EOpNormalize, Op::Normalize},
    {glslang::EOpFaceForward, Op::FaceForward},
    {glslang::EOpReflect, Op::Reflect},
    {glslang::EOpRefract, Op::Refract},
    {glslang::EOpOuterProduct, Op::OuterProduct},
    {glslang::EOpTranspose, Op::Transpose},
    {glslang::EOpDeterminant, Op::Determinant},
    {glslang::EOpMatrixInverse, Op::Inverse},
    {glslang::EOpVectorEqual, Op::EqualVec},
    {glslang::EOpVectorNotEqual, Op::NotEqualVec},
    {glslang::EOpAny, Op::Any},
    {glslang::EOpAll, Op::All},
    {glslang::EOpVectorLogicalNot, Op::NotVec},
    {glslang::EOpDPdx, Op::DFdx},
    {glslang::EOpDPdy, Op::DFdy},
    {glslang::EOpFwidth, Op::Fwidth},
    {glslang::EOpTextureProj, Op::TextureProj},
    {glslang::EOpTextureLod, Op::TextureLod},
    {glslang::EOpTextureProjLod, Op::TextureProjLod},
    {glslang::EOpTextureQuerySize, Op::TextureSize},
};

// Returns the first match of a linear search, or Op::None when there is no entry; callers turn
// None into a refusal. Operators whose meaning depends on the node form or the argument count must
// be settled before calling this, because the table sees only the operator.
Op bound(glslang::TOperator op) {
  for (const Binding& b : kOps)
    if (b.from == op) return b.to;
  return Op::None;
}

// Serves for one module and one run, since the lookup tables and counters are not reset. Nodes are
// named by index rather than by pointer because the module's vectors may move their contents as
// they grow.
class Lowering {
 public:
  explicit Lowering(Module& m) : m_(m) {}

  // The order of the passes matters: bodies look up globals through vars_ and callees through
  // functions_. A const global met for the first time inside a body would be taken for a local by
  // variable().
  void run(TIntermNode* root) {
    auto* top = root ? root->getAsAggregate() : nullptr;
    if (!top) fail(root, "the shader has no code");
    // Globals first (the linker objects name every global the tree uses),
    // then every function, so that calls may come before definitions.
    for (TIntermNode* n : top->getSequence()) {
      auto* a = n->getAsAggregate();
      if (a && a->getOp() == glslang::EOpLinkerObjects)
        for (TIntermNode* s : a->getSequence())
          if (auto* sym = s->getAsSymbolNode()) global(sym);
    }
    for (TIntermNode* n : top->getSequence()) {
      auto* a = n->getAsAggregate();
      if (a && a->getOp() == glslang::EOpFunction) declareFunction(a);
    }
    // Aggregates that are neither functions nor sequences, such as the linker objects already
    // handled, are passed over in this pass.
    for (TIntermNode* n : top->getSequence()) {
      auto* a = n->getAsAggregate();
      if (!a) {
        // Global initialisers glslang keeps as statements at file scope.
        globalInit_.push_back(stmt(n));
        continue;
      }
      if (a->getOp() == glslang::EOpFunction)
        defineFunction(a);
      else if (a->getOp() == glslang::EOpSequence)
        for (TIntermNode* s : a->getSequence()) globalInit_.push_back(stmt(s));
    }
    // The entry index is set by declareFunction when it meets the name main, and stays negative
    // otherwise.
    if (m_.entry < 0) fail(nullptr, "the shader has no main function");
    if (!globalInit_.empty()) {
      // File-scope initialisers run first in main.
      Function& f = m_.functions[m_.entry];
      // The new block becomes the body of main, with the old body as its last child: initialisers
      // 4 and 7 and body 12 give the children 4, 7, 12. Source order among the initialisers is
      // kept, so a later one can use an earlier one.
      Stmt block;
      block.kind = StmtKind::Block;
      block.children = globalInit_;
      if (f.body >= 0) block.children.push_back(f.body);
      f.body = add(block);
    }
  }

 private:
  Module& m_;
  // Maps a glslang symbol id to an index in m_.variables. Ids are used rather than names because
  // an inner scope may declare the same name again.
  std::map<long long, int> vars_;
  // Keyed by the mangled name, which includes the parameter types, so overloads remain separate
  // functions.
  std::map<std::string, int> functions_;
  // Keyed by the address of the member list, so two uses of one struct share an entry without
  // comparing names or members.
  std::map<const glslang::TTypeList*, int> structs_;
  std::vector<int> globalInit_;
  // Maps a variable index to the message for using it. Declaring such a variable is accepted;
  // expressionNode refuses the first expression that refers to it.
  std::map<int, std::string> invalid_;
  // Points at the function whose body is being lowered, and is null at file scope, where local()
  // has no list to add to.
  Function* current_ = nullptr;

  // Since children are added before the statement that holds them, their indexes are lower than
  // that of their parent. The same goes for expressions.
  int add(const Stmt& s) {
    m_.stmts.push_back(s);
    return int(m_.stmts.size()) - 1;
  }
  int add(Expr e) {
    m_.exprs.push_back(std::move(e));
    return int(m_.exprs.size()) - 1;
  }

  // Packs a glslang type into a code and an array count. The node at serves only to give a refusal
  // its line.
  Type type(const glslang::TType& t, const TIntermNode* at) {
    Type out;
    if (t.isArray()) {
      if (t.getArraySizes()->getNumDims() != 1) fail(at, "arrays of arrays are not supported");
      const int n = t.getOuterArraySize();
      // An array with no stated size gets 0, while vec4 a[3] gets 3 with the code of vec4.
      out.arrayCount = n > 0 ? std::uint32_t(n) : 0;
      // Index 0 strips the array dimension from the type. The recursion goes one level deep,
      // because arrays of arrays were refused just above.
      glslang::TType element(t, 0);
      out.code = type(element, at).code;
      return out;
    }
    switch (t.getBasicType()) {
      case glslang::EbtVoid: out.code = kVoid; return out;
      case glslang::EbtStruct:
      // The struct's index is itself the type code, which is why the codes of other types have to
      // be negative.
      case glslang::EbtBlock: out.code = std::int16_t(structOf(t, at)); return out;
      case glslang::EbtSampler: {
        const glslang::TSampler& s = t.getSampler();
        if (s.isCombined() || s.isPureSampler() || true) {
          // The dimension picks the code, and for 1D, 2D and rectangle samplers the shadow flag
          // picks between two: a plain 2D sampler gets -84 and a shadow one -80.
          if (s.dim == glslang::Esd1D)
            out.code = s.shadow ? -81 : -85;
          else if (s.dim == glslang::Esd2D)
            out.code = s.shadow ? -80 : -84;
          else if (s.dim == glslang::Esd3D)
            out.code = -83;
          else if (s.dim == glslang::EsdCube)
            out.code = -82;
          else if (s.dim == glslang::EsdRect)
            out.code = s.shadow ? -78 : -79;
          else
            fail(at, "unsupported sampler type");
          // The codes have no room for layers, samples or integer texels, so such samplers are
          // refused here instead of passing as plain ones.
          if (s.isArrayed() || s.isMultiSample() || s.getBasicType() != glslang::EbtFloat)
            fail(at, "unsupported sampler type");
        }
        return out;
      }
      default: break;
    }
    const glslang::TBasicType b = t.getBasicType();
    if (t.isMatrix()) {
      if (b != glslang::EbtFloat || t.getMatrixCols() != t.getMatrixRows())
        fail(at, "only square float matrices are supported");
      // Relies on Mat2, Mat3 and Mat4 having consecutive codes: a mat4 gives Mat2 + (4 - 2).
      out.code = std::int16_t(glsltype::Mat2 + (t.getMatrixCols() - 2));
      return out;
    }
    // The vector codes must be consecutive too: a vec3 has n = 3 and gives Vec2 + 1. Unsigned
    // integers share the codes of signed ones, so uvec2 becomes IVec2 and the module type no
    // longer tells them apart.
    const int n = t.getVectorSize();
    int base;
    if (b == glslang::EbtFloat)
      base = n == 1 ? glsltype::Float : glsltype::Vec2 + (n - 2);
    else if (b == glslang::EbtInt || b == glslang::EbtUint)
      base = n == 1 ? glsltype::Int : glsltype::IVec2 + (n - 2);
    else if (b == glslang::EbtBool)
      base = n == 1 ? glsltype::Bool : glsltype::BVec2 + (n - 2);
    else
      fail(at, "unsupported type '" + std::string(t.getBasicTypeString().c_str()) + "'");
    out.code = std::int16_t(base);
    return out;
  }

  // Returns the index of the struct in m_.structs and adds it at first sight.
  int structOf(const glslang::TType& t, const TIntermNode* at) {
    const glslang::TTypeList* list = t.getStruct();
    auto it = structs_.find(list);
    if (it != structs_.end()) return it->second;
    StructDef def;
    def.name = t.getTypeName().c_str();
    const int index = int(m_.structs.size());
    // The index is recorded and its place taken before the members are visited, because a member
    // of struct type adds its own entry. If both are new, the outer struct gets 0 and the inner
    // one 1.
    structs_[list] = index;
    m_.structs.push_back(def);
    std::vector<StructMember> members;
    for (const glslang::TTypeLoc& tl : *list) members.push_back({tl.type->getFieldName().c_str(), type(*tl.type, at)});
    // Members are gathered in a separate vector and stored through the index, since nested calls
    // may have moved m_.structs and made a reference to the entry invalid.
    m_.structs[index].members = members;
    return index;
  }

  // Turns constants into raw 32-bit words: the float 1.0 becomes 0x3F800000, the int -1 becomes
  // 0xFFFFFFFF and true becomes 1. Doubles are narrowed to float first. A component of another
  // type still adds a 0, so the later ones keep their positions.
  static std::vector<std::uint32_t> words(const glslang::TConstUnionArray& a, int n) {
    std::vector<std::uint32_t> out;
    for (int i = 0; i < n && i < a.size(); ++i) {
      const glslang::TConstUnion& c = a[i];
      std::uint32_t w = 0;
      switch (c.getType()) {
        case glslang::EbtFloat:
        case glslang::EbtDouble: {
          const float f = float(c.getDConst());
          std::memcpy(&w, &f, 4);
          break;
        }
        case glslang::EbtInt: w = std::uint32_t(c.getIConst()); break;
        case glslang::EbtUint: w = c.getUConst(); break;
        case glslang::EbtBool: w = c.getBConst() ? 1 : 0; break;
        default: break;
      }
      out.push_back(w);
    }
    return out;
  }

  // Registers a file-scope symbol and returns its index; a symbol seen before gives back its first
  // entry. The storage is decided from the name prefix first and the glslang qualifier second.
  int global(glslang::TIntermSymbol* sym) {
    auto it = vars_.find(sym->getId());
    if (it != vars_.end()) return it->second;
    Variable v;
    v.name = sym->getName().c_str();
    v.line = sym->getLoc().line;
    const glslang::TType& t = sym->getType();
    const glslang::TStorageQualifier q = t.getQualifier().storage;
    if (v.name.compare(0, 3, "gl_") == 0) {
      if (q == glslang::EvqFragColor || v.name == "gl_FragColor") {
        v.storage = Storage::Output;
        v.builtinId = kOutputColor;
      } else if (q == glslang::EvqFragDepth) {
        v.storage = Storage::Output;
        v.builtinId = kOutputDepth;
      } else if (v.name == "gl_FragData") {
        v.storage = Storage::Output;
        v.builtinId = kOutputData;
      } else if (const BuiltinVariable* b = findBuiltinVariable(v.name.c_str())) {
        v.storage = Storage::Builtin;
        v.builtinId = b->id;
      } else {
        // The key is the index this variable will get further down, which holds because nothing
        // between here and that push adds to m_.variables. Waiting for a use keeps declarations
        // the shader never touches from failing it.
        invalid_[int(m_.variables.size())] = "built-in variable '" + v.name + "' is not available";
      }
    } else if (const BuiltinVariable* b =
                   v.name.compare(0, 3, "kl_") == 0 ? findBuiltinVariable(v.name.c_str()) : nullptr) {
      // A name starting with kl_ that is not in the built-in table does not come here; it goes on
      // to the qualifier tests like an ordinary name.
      v.storage = Storage::Builtin;
      v.builtinId = b->id;
    } else if (q == glslang::EvqUniform) {
      v.storage = Storage::Uniform;
      v.flags = glslvarflags::Uniform | glslvarflags::HostParameter;
    } else if (q == glslang::EvqVaryingIn || q == glslang::EvqVaryingOut) {
      // Refused where the shader uses it (the declaration carries no line
      // here).
      invalid_[int(m_.variables.size())] = (q == glslang::EvqVaryingIn ? "input variable '" : "output variable '") +
                                           v.name + "' is not available: the renderer feeds only built-ins";
    } else {
      // What is left are plain globals and constants, told apart by isConst.
      v.storage = Storage::Global;
      v.isConst = q == glslang::EvqConst;
    }
    // An unsupported type is refused at once, even if the shader never uses the variable.
    v.type = type(t, sym);
    if (v.storage == Storage::Builtin || v.storage == Storage::Output) {
      const BuiltinVariable* b = findBuiltinVariable(v.name.c_str());
      // The count from the built-in table replaces the declared one when both sides are arrays,
      // which also gives a size to an array declared without one.
      if (b && b->arrayCount && t.isArray()) v.type.arrayCount = b->arrayCount;
      // Comes second so that it has the last word for kOutputData: a stated size of 4 stays 4, and
      // an unsized array gets 8.
      if (v.builtinId == kOutputData && t.isArray())
        v.type.arrayCount = std::uint32_t(t.getOuterArraySize() > 0 ? t.getOuterArraySize() : 8);
    }
    // Present when glslang has folded the initialiser to a constant; a const vec2 then yields two
    // words. Other initialisers arrive as statements and run at the start of main.
    if (sym->getConstArray().size()) v.initial = words(sym->getConstArray(), sym->getConstArray().size());
    const int index = int(m_.variables.size());
    m_.variables.push_back(v);
    m_.globals.push_back(index);
    vars_[sym->getId()] = index;
    return index;
  }

  // Adds a parameter or a function's own variable. Unlike global(), it does not look for an
  // existing entry, so callers must know that the symbol is new.
  int local(glslang::TIntermSymbol* sym, Storage storage) {
    Variable v;
    v.name = sym->getName().c_str();
    v.line = sym->getLoc().line;
    v.storage = storage;
    v.type = type(sym->getType(), sym);
    const glslang::TStorageQualifier q = sym->getType().getQualifier().storage;
    // EvqConstReadOnly is how glslang marks a parameter declared const, so both forms count as
    // constant.
    v.isConst = q == glslang::EvqConst || q == glslang::EvqConstReadOnly;
    // Other qualifiers leave the mode at its default.
    if (q == glslang::EvqOut) v.mode = ParamMode::Out;
    if (q == glslang::EvqInOut) v.mode = ParamMode::InOut;
    const int index = int(m_.variables.size());
    m_.variables.push_back(v);
    vars_[sym->getId()] = index;
    // Parameters are left out of this list because defineFunction records them in params.
    if (storage == Storage::Local && current_) current_->locals.push_back(index);
    return index;
  }

  // Finds the index of a symbol in an expression and registers it at first sight. Temporaries and
  // constants become locals of the current function; other storage goes to global(), which also
  // sorts out built-ins that were not in the linker objects.
  int variable(glslang::TIntermSymbol* sym) {
    auto it = vars_.find(sym->getId());
    if (it != vars_.end()) return it->second;
    const glslang::TStorageQualifier q = sym->getType().getQualifier().storage;
    if (q == glslang::EvqTemporary || q == glslang::EvqConst) return local(sym, Storage::Local);
    return global(sym);
  }

  // Records name, line and result type, without parameters or body. This lets a function be called
  // by one that stands before it.
  void declareFunction(glslang::TIntermAggregate* a) {
    Function f;
    const std::string mangled = a->getName().c_str();
    // The mangled name holds the parameter types after the bracket: "shade(vf3;" is stored as
    // "shade".
    f.name = mangled.substr(0, mangled.find('('));
    f.line = a->getLoc().line;
    f.result = type(a->getType(), a);
    functions_[mangled] = int(m_.functions.size());
    if (f.name == "main") m_.entry = int(m_.functions.size());
    m_.functions.push_back(f);
  }

  void defineFunction(glslang::TIntermAggregate* a) {
    // Requires that declareFunction has run for this node, as at() throws for an unknown name.
    const int index = functions_.at(a->getName().c_str());
    // The pointer stays valid while the body is lowered, because m_.functions stops growing once
    // the second pass is over.
    current_ = &m_.functions[index];
    Stmt body;
    body.kind = StmtKind::Block;
    body.line = a->getLoc().line;
    for (TIntermNode* n : a->getSequence()) {
      auto* part = n->getAsAggregate();
      if (part && part->getOp() == glslang::EOpParameters) {
        for (TIntermNode* p : part->getSequence())
          if (auto* sym = p->getAsSymbolNode()) {
            // Parameters are entered before the body is lowered, so that variable() finds them
            // there and does not add them again as locals. Their order in the tree is the order of
            // params.
            const int v = local(sym, Storage::Param);
            m_.functions[index].params.push_back(v);
          }
      } else if (n) {
        body.children.push_back(stmt(n));
      }
    }
    current_ = &m_.functions[index];
    current_->body = add(body);
    current_ = nullptr;
  }

  // Shader text comes from outside: nesting deep enough to exhaust the
  // stack (each level is a frame here, and more in the code generators)
  // is refused.
  static constexpr int kMaxNesting = 512;
  // Counts one level for as long as it lives. Levels up to 512 pass and the next one throws.
  struct Nesting {
    Nesting(int& depth, const TIntermNode* n) : depth(depth) {
      if (++depth > kMaxNesting) {
        // A constructor that throws gets no destructor call, so the count has to be taken back
        // here.
        --depth;
        fail(n, "the shader is nested too deeply");
      }
    }
    ~Nesting() { --depth; }
    int& depth;
  };
  // Shared by stmt and expr, so an expression inside three nested blocks starts from the depth of
  // those blocks.
  int nesting_ = 0;

  // Recursion must go through here or through expr, not straight to statementNode or
  // expressionNode, or the nesting limit would not see it.
  int stmt(TIntermNode* n) {
    Nesting level(nesting_, n);
    return statementNode(n);
  }

  // The tests go from specific node kinds to general ones. The typed test comes late because a
  // selection node is typed as well, and would otherwise be taken for an expression.
  int statementNode(TIntermNode* n) {
    Stmt s;
    s.line = n->getLoc().line;
    if (auto* a = n->getAsAggregate(); a && a->getOp() == glslang::EOpSequence) {
      s.kind = StmtKind::Block;
      for (TIntermNode* c : a->getSequence())
        if (c) s.children.push_back(stmt(c));
      return add(s);
    }
    if (auto* b = n->getAsBranchNode()) {
      switch (b->getFlowOp()) {
        case glslang::EOpKill: s.kind = StmtKind::Discard; break;
        case glslang::EOpReturn:
          s.kind = StmtKind::Return;
          if (b->getExpression()) s.expr = expr(b->getExpression());
          break;
        case glslang::EOpBreak: s.kind = StmtKind::Break; break;
        case glslang::EOpContinue: s.kind = StmtKind::Continue; break;
        case glslang::EOpCase:
          s.kind = StmtKind::Case;
          s.expr = expr(b->getExpression());
          break;
        case glslang::EOpDefault: s.kind = StmtKind::Default; break;
        default: fail(n, "unsupported statement");
      }
      return add(s);
    }
    // glslang uses one node for if and for ?:, and a void type marks the statement. The other form
    // falls through to the typed case below.
    if (auto* sel = n->getAsSelectionNode(); sel && sel->getBasicType() == glslang::EbtVoid) {
      s.kind = StmtKind::If;
      s.cond = expr(sel->getCondition()->getAsTyped());
      // The first child is the true branch, replaced by an empty block if absent; the second is
      // the false branch, or -1 when there is no else.
      s.children.push_back(sel->getTrueBlock() ? stmt(sel->getTrueBlock()) : emptyBlock(n));
      s.children.push_back(sel->getFalseBlock() ? stmt(sel->getFalseBlock()) : -1);
      return add(s);
    }
    if (auto* loop = n->getAsLoopNode()) {
      s.kind = StmtKind::Loop;
      // False for do-while, whose body runs once before the test.
      s.testFirst = loop->testFirst();
      // The first slot is left at -1, which puts the body at children[1]. A cond of -1 means a
      // loop without a test, as in for (;;), and a step of -1 means nothing is done between
      // rounds.
      s.children.push_back(-1);
      s.cond = loop->getTest() ? expr(loop->getTest()) : -1;
      s.step = loop->getTerminal() ? expr(loop->getTerminal()) : -1;
      s.children.push_back(loop->getBody() ? stmt(loop->getBody()) : emptyBlock(n));
      return add(s);
    }
    if (auto* sw = n->getAsSwitchNode()) {
      s.kind = StmtKind::Switch;
      s.cond = expr(sw->getCondition()->getAsTyped());
      // Labels and the statements after them become siblings in source order, so falling through
      // to the next case is simply going on to the next child.
      for (TIntermNode* c : sw->getBody()->getSequence()) s.children.push_back(stmt(c));
      return add(s);
    }
    if (auto* t = n->getAsTyped()) {
      // A declaration with an initialiser is an assignment to a new local.
      if (auto* bin = t->getAsBinaryNode(); bin && bin->getOp() == glslang::EOpAssign) {
        // The sign of a declaration is a temporary not seen before. Later assignments to the same
        // symbol find it in vars_ and become ordinary expression statements.
        if (auto* sym = bin->getLeft()->getAsSymbolNode();
            sym && !vars_.count(sym->getId()) && sym->getType().getQualifier().storage == glslang::EvqTemporary) {
          s.kind = StmtKind::Declare;
          s.var = local(sym, Storage::Local);
          s.expr = expr(bin->getRight());
          return add(s);
        }
      }
      s.kind = StmtKind::Expr;
      s.expr = expr(t);
      return add(s);
    }
    fail(n, "unsupported statement");
  }

  // Stands in for a missing branch or loop body, so that those child slots hold a real statement
  // index.
  int emptyBlock(const TIntermNode* n) {
    Stmt s;
    s.kind = StmtKind::Block;
    s.line = n->getLoc().line;
    return add(s);
  }

  // A null argument is refused here, which lets callers pass the result of getAsTyped() without
  // testing it.
  int expr(glslang::TIntermTyped* t) {
    if (!t) fail(nullptr, "missing expression");
    Nesting level(nesting_, t);
    return expressionNode(t);
  }

  // Lowers the operands first and then appends this expression, with its operands' indexes in
  // args. Constants are tested first, so a subtree glslang has folded becomes one Constant.
  int expressionNode(glslang::TIntermTyped* t) {
    Expr e;
    e.line = t->getLoc().line;
    if (auto* c = t->getAsConstantUnion()) {
      e.kind = ExprKind::Constant;
      e.type = type(c->getType(), c);
      e.words = words(c->getConstArray(), c->getConstArray().size());
      return add(std::move(e));
    }
    e.type = type(t->getType(), t);
    if (auto* sym = t->getAsSymbolNode()) {
      e.kind = ExprKind::Variable;
      e.ref = variable(sym);
      // Must follow variable(), which may itself have just registered the symbol and its message.
      if (auto bad = invalid_.find(e.ref); bad != invalid_.end()) fail(t, bad->second);
      return add(std::move(e));
    }
    if (auto* b = t->getAsBinaryNode()) {
      const glslang::TOperator op = b->getOp();
      if (op == glslang::EOpIndexDirect || op == glslang::EOpIndexIndirect) {
        e.kind = ExprKind::Index;
        // Elements of a braced list are evaluated from left to right, so the left operand is added
        // to the module before the right one.
        e.args = {expr(b->getLeft()), expr(b->getRight())};
        return add(std::move(e));
      }
      if (op == glslang::EOpIndexDirectStruct) {
        e.kind = ExprKind::Member;
        e.args = {expr(b->getLeft())};
        // The right operand is a constant holding the member's position in the struct, so ref is 1
        // for the second member.
        e.ref = b->getRight()->getAsConstantUnion()->getConstArray()[0].getIConst();
        return add(std::move(e));
      }
      if (op == glslang::EOpVectorSwizzle) {
        e.kind = ExprKind::Swizzle;
        e.args = {expr(b->getLeft())};
        // The components are stored as numbers in the order written: v.zx gives the words 2 and 0.
        for (TIntermNode* c : b->getRight()->getAsAggregate()->getSequence())
          e.words.push_back(std::uint32_t(c->getAsConstantUnion()->getConstArray()[0].getIConst()));
        return add(std::move(e));
      }
      if (op == glslang::EOpComma) {
        e.kind = ExprKind::Comma;
        e.args = {expr(b->getLeft()), expr(b->getRight())};
        return add(std::move(e));
      }
      e.op = bound(op);
      if (e.op == Op::None) fail(t, "unsupported operation");
      // Depends on the assigning operations standing together in Op, from Assign to
      // ShiftRightAssign. One added outside that span would be marked Binary.
      e.kind = e.op >= Op::Assign && e.op <= Op::ShiftRightAssign ? ExprKind::Assign : ExprKind::Binary;
      e.args = {expr(b->getLeft()), expr(b->getRight())};
      return add(std::move(e));
    }
    if (auto* u = t->getAsUnaryNode()) {
      const glslang::TOperator op = u->getOp();
      const glslang::TBasicType to = u->getType().getBasicType();
      // glslang has a separate operator for each pair of types. The module needs just the target:
      // float(i) becomes ConvertToFloat, and both int and uint targets become ConvertToInt.
      if (op >= glslang::EOpConvInt8ToBool && op <= glslang::EOpConvDoubleToFloat) {
        e.kind = ExprKind::Unary;
        e.op = to == glslang::EbtFloat  ? Op::ConvertToFloat
               : to == glslang::EbtBool ? Op::ConvertToBool
                                        : Op::ConvertToInt;
        if (to == glslang::EbtDouble) fail(t, "double precision is not supported");
        e.args = {expr(u->getOperand())};
        return add(std::move(e));
      }
      if (op == glslang::EOpNoise) {
        e.kind = ExprKind::Intrinsic;
        const int n = u->getType().getVectorSize();
        // One glslang operator covers the noise functions, so the result size tells them apart: a
        // vec3 result means Noise3.
        e.op = n == 1 ? Op::Noise1 : n == 2 ? Op::Noise2 : n == 3 ? Op::Noise3 : Op::Noise4;
        e.args = {expr(u->getOperand())};
        return add(std::move(e));
      }
      e.op = bound(op);
      if (e.op == Op::None) fail(t, "unsupported operation");
      // Also depends on the order of Op: Negate lies at or before PostDecrement and is Unary,
      // while Sin lies after it and is Intrinsic.
      e.kind = e.op <= Op::PostDecrement ? ExprKind::Unary : ExprKind::Intrinsic;
      e.args = {expr(u->getOperand())};
      return add(std::move(e));
    }
    if (auto* sel = t->getAsSelectionNode()) {
      e.kind = ExprKind::Select;
      // The order is condition, value if true, value if false.
      e.args = {expr(sel->getCondition()->getAsTyped()), expr(sel->getTrueBlock()->getAsTyped()),
                expr(sel->getFalseBlock()->getAsTyped())};
      return add(std::move(e));
    }
    if (auto* a = t->getAsAggregate()) {
      const glslang::TOperator op = a->getOp();
      std::vector<int> args;
      // Arguments are lowered before the operator is looked at, as the cases below share them.
      for (TIntermNode* c : a->getSequence()) args.push_back(expr(c->getAsTyped()));
      e.args = args;
      if (op == glslang::EOpFunctionCall) {
        const std::string mangled = a->getName().c_str();
        auto it = functions_.find(mangled);
        // All functions defined in the tree are known by now, so a name not found is taken as a
        // call to the host.
        if (it != functions_.end()) {
          e.kind = ExprKind::Call;
          e.ref = it->second;
        } else {
          e.kind = ExprKind::HostCall;
          // Without the parameter types, host overloads share one name and one entry in hostCalls,
          // where the loop below keeps names unique.
          e.name = mangled.substr(0, mangled.find('('));
          bool known = false;
          for (const std::string& h : m_.hostCalls) known = known || h == e.name;
          if (!known) m_.hostCalls.push_back(e.name);
          if (isClosure(e.name.c_str())) m_.callsClosure = true;
        }
        return add(std::move(e));
      }
      // The two guards enclose glslang's constructor operators and are not constructors
      // themselves. What is built can be read from e.type.
      if (op > glslang::EOpConstructGuardStart && op < glslang::EOpConstructGuardEnd) {
        e.kind = ExprKind::Construct;
        return add(std::move(e));
      }
      if (op == glslang::EOpComma) {
        e.kind = ExprKind::Comma;
        return add(std::move(e));
      }
      if (op == glslang::EOpTexture && !a->getSequence().empty()) {
        const glslang::TType& st = a->getSequence()[0]->getAsTyped()->getType();
        e.kind = ExprKind::Intrinsic;
        // Cube maps get their own operation and other dimensions share Texture. EOpTexture has no
        // entry in kOps, so it must be settled here.
        e.op = st.getBasicType() == glslang::EbtSampler && st.getSampler().dim == glslang::EsdCube ? Op::TextureCube
                                                                                                   : Op::Texture;
        return add(std::move(e));
      }
      // Here the operators come from function calls such as lessThan(a, b), which compare by
      // component. The infix a < b arrives as a binary node and was handled above. This must come
      // before bound(), which would return the scalar Less.
      if (op == glslang::EOpLessThan || op == glslang::EOpGreaterThan || op == glslang::EOpLessThanEqual ||
          op == glslang::EOpGreaterThanEqual || op == glslang::EOpVectorEqual || op == glslang::EOpVectorNotEqual ||
          op == glslang::EOpEqual || op == glslang::EOpNotEqual) {
        // The vector relational functions (lessThan and the like).
        e.kind = ExprKind::Intrinsic;
        e.op = op == glslang::EOpLessThan                                 ? Op::LessThanVec
               : op == glslang::EOpGreaterThan                            ? Op::GreaterThanVec
               : op == glslang::EOpLessThanEqual                          ? Op::LessThanEqualVec
               : op == glslang::EOpGreaterThanEqual                       ? Op::GreaterThanEqualVec
               : op == glslang::EOpVectorEqual || op == glslang::EOpEqual ? Op::EqualVec
                                                                          : Op::NotEqualVec;
        return add(std::move(e));
      }
      // As an aggregate, EOpMul is matrixCompMult; looked up in kOps it would become a plain Mul.
      if (op == glslang::EOpMul) {
        e.kind = ExprKind::Intrinsic;
        e.op = Op::MatrixCompMult;
        return add(std::move(e));
      }
      // atan(y, x) and atan(x) share an operator, so the argument count decides. The form with one
      // argument maps to Atan.
      if (op == glslang::EOpAtan && args.size() == 2) {
        e.kind = ExprKind::Intrinsic;
        e.op = Op::Atan2;
        return add(std::move(e));
      }
      e.op = bound(op);
      if (e.op == Op::None) fail(t, "unsupported operation");
      e.kind = ExprKind::Intrinsic;
      return add(std::move(e));
    }
    fail(t, "unsupported expression");
  }
};

}  // namespace

bool lower(const glslang::TIntermediate& tree, Module& module, std::string& error) {
  module = Module{};
  module.version = tree.getVersion();
  try {
    Lowering(module).run(tree.getTreeRoot());
  } catch (const Failure& f) {
    error = "line " + std::to_string(f.line) + ": " + f.what;
    return false;
  }
  return true;
}

}  // namespace KUtils::glslc
