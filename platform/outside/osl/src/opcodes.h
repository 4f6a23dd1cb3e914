// The codes a bound op runs by, and the math functions' sub-kinds (kept in
// a bound op's j[0]).
#pragma once

#include <map>
#include <string>

#include "shadermaster.h"

namespace OSL_Kalo::detail {

enum class Code : unsigned char {
  Nop,
  Assign,
  Add,
  Sub,
  Mul,
  Div,
  Mod,
  Neg,
  Compl,
  Eq,
  Neq,
  Lt,
  Le,
  Gt,
  Ge,
  BitAnd,
  BitOr,
  Xor,
  Shl,
  Shr,
  CompRef,
  CompAssign,
  ARef,
  AAssign,
  MxCompRef,
  MxCompAssign,
  Construct,
  GetMatrix,
  TruncInt,
  Unary,
  Binary,
  Ternary,
  Smoothstep,
  Dot,
  Cross,
  Distance,
  Length,
  Normalize,
  Luminance,
  Noise,
  SNoise,
  CellNoise,
  Transform,
  Texture,
  Environment,
  Trace,
  Raytype,
  Backfacing,
  Surfacearea,
  GetAttribute,
  Printf,
  Format,
  StrFn,
  TransformC,
  Spline,
  PNoise,
  TextureInfo,
  SpaceKnown,
  Closure,
  Spectrum,
  TransformU,
  IsConnected,
  IsConstant,
  Gabor,
  ClosureAlbedo,
  SetMessage,
  GetMessage,
  Texture3d,
  Displace,
  DictFind,
  DictNext,
  DictValue,
  CloudSearch,
  CloudGet,
  CloudWrite,
  Deriv,
  FilterWidth,
  If,
  For,
  While,
  DoWhile,
  FunctionCall,
  Return,
  Break,
  Continue,
  Exit
};

enum MathFn {
  FSin,
  FCos,
  FTan,
  FAsin,
  FAcos,
  FAtan,
  FExp,
  FLog,
  FLog2,
  FSqrt,
  FFloor,
  FCeil,
  FRound,
  FAbs,
  FSign,
  FRadians,
  FDegrees,
  FTrunc,
  FExp2,
  FLog10,
  FInvSqrt,
  FSinh,
  FCosh,
  FTanh,
  FCbrt,
  FErf,
  FErfc,
  FExpm1,
  FLogb,
  FPow,
  FAtan2,
  FMod,
  FFmod,
  FMin,
  FMax,
  FStep,
  FClamp,
  FMix
};

// Sub-kinds of the string functions, kept in j[0].
enum StrKind {
  SConcat,
  SStrlen,
  SStartswith,
  SEndswith,
  SSubstr,
  SStoi,
  SStof,
  SGetchar,
  SRegexMatch,
  SRegexSearch,
  SSplit,
  SHash
};

// What the passes over a shader's ops need to know of each code.
struct OpTraits {
  Code code;
  bool readsOnly;    // the operands after the first are only read
  bool foldable;     // pure arithmetic that reports nothing and asks no one: worked
                     // out ahead when every operand it reads is constant
  bool writesFirst;  // the first operand is the op's result
};
const OpTraits& opTraits(Code c);

// The ops' names in object text; the math functions' and the string
// functions' names to their sub-kinds.
const std::map<std::string, Code>& opCodes();
const std::map<std::string, int>& mathFns();
const std::map<std::string, int>& strFns();

inline bool scalarNum(const TypeSpec& t) { return !t.isArray() && (t.isInt() || t.isFloat()); }
inline bool plainNum(const TypeSpec& t) { return !t.isArray() && (t.isInt() || t.isFloat() || t.isTriple()); }

}  // namespace OSL_Kalo::detail
