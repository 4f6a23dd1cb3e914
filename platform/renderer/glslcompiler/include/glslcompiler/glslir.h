// The compiler's intermediate form of a checked GLSL fragment shader: what
// the bytecode generator and the native-code generator both start from.
// Nodes live in flat tables of the module and name each other by index, so
// that a generator walks them without pointers and a module copies whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace KUtils::glslir {

// A type: a GLSL type code (glsltype, -100 to -78), a struct index (0 and
// above) or void; arrayCount 0 for a single value.
constexpr std::int16_t kVoid = -1000;
struct Type {
  std::int16_t code = kVoid;
  std::uint32_t arrayCount = 0;
  bool operator==(const Type& o) const { return code == o.code && arrayCount == o.arrayCount; }
};

struct StructMember {
  std::string name;
  Type type;
};
struct StructDef {
  std::string name;
  std::vector<StructMember> members;
};

enum class Storage : std::uint8_t {
  Uniform,  // fed from outside (host parameters, hidden inputs)
  Global,   // a shader global
  Builtin,  // a gl_ or kl_ variable the host serves (builtinId)
  Output,   // gl_FragColor, gl_FragData, gl_FragDepth
  Local,
  Param,
};
enum class ParamMode : std::uint8_t { In, Out, InOut };

// Built-in outputs (Variable::builtinId of Storage::Output).
enum : int { kOutputColor = 1, kOutputDepth = 2, kOutputData = 3 };

struct Variable {
  std::string name;
  Type type;
  Storage storage = Storage::Global;
  ParamMode mode = ParamMode::In;
  // The machine's built-in variable id for Storage::Builtin (gl_TexCoord is
  // 550, kl_Position 263, ...), the output kind for Storage::Output.
  int builtinId = -1;
  // Reflection flags of a uniform: 0x1 uniform, 0x8 host parameter, 0x10
  // colour.
  std::uint32_t flags = 0;
  bool isConst = false;
  // 32-bit words of a constant initialiser (uniform default, const global).
  std::vector<std::uint32_t> initial;
  std::vector<std::pair<std::string, std::string>> annotations;
  int line = 0;
};

// Operations of expressions: operators, intrinsic functions and the
// conversions glslang makes explicit.
enum class Op : std::uint16_t {
  None,
  // Unary
  Negate,
  LogicalNot,
  BitNot,
  PreIncrement,
  PreDecrement,
  PostIncrement,
  PostDecrement,
  ConvertToFloat,
  ConvertToInt,
  ConvertToBool,
  // Binary, componentwise unless named otherwise
  Add,
  Sub,
  Mul,
  Div,
  Mod,
  ShiftLeft,
  ShiftRight,
  BitAnd,
  BitOr,
  BitXor,
  Equal,
  NotEqual,
  Less,
  Greater,
  LessEqual,
  GreaterEqual,
  LogicalAnd,
  LogicalOr,
  LogicalXor,
  VectorTimesScalar,
  MatrixTimesScalar,
  VectorTimesMatrix,
  MatrixTimesVector,
  MatrixTimesMatrix,
  // Assignments (left operand an l-value)
  Assign,
  AddAssign,
  SubAssign,
  MulAssign,
  DivAssign,
  ModAssign,
  VectorTimesScalarAssign,
  MatrixTimesScalarAssign,
  VectorTimesMatrixAssign,
  MatrixTimesMatrixAssign,
  AndAssign,
  OrAssign,
  XorAssign,
  ShiftLeftAssign,
  ShiftRightAssign,
  // Intrinsics
  Radians,
  Degrees,
  Sin,
  Cos,
  Tan,
  Asin,
  Acos,
  Atan,
  Atan2,
  Sinh,
  Cosh,
  Tanh,
  Pow,
  Exp,
  Log,
  Exp2,
  Log2,
  Sqrt,
  InverseSqrt,
  Abs,
  Sign,
  Floor,
  Trunc,
  Round,
  Ceil,
  Fract,
  Min,
  Max,
  Clamp,
  Mix,
  Step,
  SmoothStep,
  IsNan,
  IsInf,
  Length,
  Distance,
  Dot,
  Cross,
  Normalize,
  FaceForward,
  Reflect,
  Refract,
  MatrixCompMult,
  OuterProduct,
  Transpose,
  Determinant,
  Inverse,
  LessThanVec,
  GreaterThanVec,
  LessThanEqualVec,
  GreaterThanEqualVec,
  EqualVec,
  NotEqualVec,
  Any,
  All,
  NotVec,
  DFdx,
  DFdy,
  Fwidth,
  Noise1,
  Noise2,
  Noise3,
  Noise4,
  Texture,
  TextureProj,
  TextureLod,
  TextureProjLod,
  TextureCube,
  TextureSize,
  Count
};
const char* opName(Op op);

enum class ExprKind : std::uint8_t {
  Constant,   // words
  Variable,   // ref: variable index
  Unary,      // op, args[0]
  Binary,     // op, args[0], args[1]
  Assign,     // op, args[0] l-value, args[1]
  Call,       // ref: function index, args
  HostCall,   // name: the built-in's name (kl_trace, brdf_kl_diffuse, ...), args
  Intrinsic,  // op, args
  Construct,  // type, args
  Swizzle,    // args[0], words: component indices
  Index,      // args[0] array/vector/matrix, args[1] index
  Member,     // args[0] struct, ref: member index
  Select,     // args[0] condition, args[1], args[2]
  Comma,      // args evaluated in order, the last one's value
};

struct Expr {
  ExprKind kind = ExprKind::Constant;
  Op op = Op::None;
  Type type;
  int line = 0;
  int ref = -1;
  std::vector<int> args;
  std::vector<std::uint32_t> words;
  std::string name;
};

enum class StmtKind : std::uint8_t {
  Block,    // children
  Expr,     // expr
  Declare,  // var, expr (initialiser, -1: none)
  If,       // cond, children[0] then, children[1] else (-1: none)
  Loop,     // children[0] init (-1), cond (-1: none), step (-1), children[1] body; testFirst (false: do-while)
  Return,   // expr (-1: none)
  Discard,
  Break,
  Continue,
  Switch,  // cond, children: Case / Default labels and statements in order
  Case,    // expr: the label's constant
  Default,
};

struct Stmt {
  StmtKind kind = StmtKind::Block;
  int line = 0;
  std::vector<int> children;
  int expr = -1;
  int cond = -1;
  int step = -1;
  int var = -1;
  bool testFirst = true;
};

struct Function {
  std::string name;  // the source name (main, or the user's)
  Type result;
  std::vector<int> params;  // variable indices
  std::vector<int> locals;  // variable indices, parameters excluded
  int body = -1;            // statement index
  int line = 0;
};

struct Module {
  int version = 110;
  std::vector<StructDef> structs;
  std::vector<Variable> variables;
  std::vector<int> globals;  // variable indices at file scope, in order
  std::vector<Function> functions;
  std::vector<Expr> exprs;
  std::vector<Stmt> stmts;
  int entry = -1;  // function index of main
  // The host built-ins the shader calls (names), and whether any of them is
  // a closure.
  std::vector<std::string> hostCalls;
  bool callsClosure = false;
};

// Byte size of a type in the machine's layout (members on 4-byte bounds),
// in 64 bits and held at 2^62 at most, so that it never wraps.
std::uint64_t byteSize(const Module& m, const Type& t);

// A module as bytes, and back. Reading checks every count against the
// bytes it holds and every index against the table it names; false with a
// reason for anything else.
std::vector<std::uint8_t> serialize(const Module& m);
bool deserialize(const std::uint8_t* bytes, std::size_t size, Module& m, std::string& why);

}  // namespace KUtils::glslir
