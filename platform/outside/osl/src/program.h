// The stream an execution runs: a shader's ops laid out flat, each op's
// operands resolved to cells of the data block, and the structured control
// flow (if, loops, function bodies, break, continue, return, exit) turned
// into jumps, so that running needs no recursion and no look at a symbol.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace OSL_Kalo::detail {

struct BoundOp;

// The comparisons a branch or a select runs (F floats, FI a float against
// an int, I ints).
#define KALO_SELECT_TESTS(X) X(FLt) X(FLe) X(FGt) X(FGe) X(FILt) X(FILe) X(FIGt) X(FIGe) X(ILt) X(ILe) X(IGt) X(IGe)

enum DArithOp { DAdd, DSub, DMul, DDiv, DNeg };
// The arithmetic instructions with differentials: name, operation,
// components, whether x and whether y is a float spread over them.
#define KALO_DARITH_OF(X, o) \
  X(o##F, o, 1, false, false) X(o##V, o, 3, false, false) X(o##VS, o, 3, false, true) X(o##SV, o, 3, true, false)
#define KALO_DARITH_FORMS(X) \
  KALO_DARITH_OF(X, DAdd)    \
  KALO_DARITH_OF(X, DSub)    \
  KALO_DARITH_OF(X, DMul) KALO_DARITH_OF(X, DDiv) X(DNegF, DNeg, 1, false, false) X(DNegV, DNeg, 3, false, false)

// The arithmetic instructions of a float or a triple with an int (a literal
// mostly: x + 1, color * 7, 1 - x), the int converted as the general code
// converts it and spread over a triple's components: name, operation,
// components, whether x and whether y is the int. With the differentials
// (the D forms) the int's are 0, as the general code takes them.
#define KALO_IARITH_OF(X, o)     \
  X(FI##o, D##o, 1, false, true) \
  X(IF##o, D##o, 1, true, false) X(VI##o, D##o, 3, false, true) X(IV##o, D##o, 3, true, false)
#define KALO_IARITH_FORMS(X) KALO_IARITH_OF(X, Add) KALO_IARITH_OF(X, Sub) KALO_IARITH_OF(X, Mul) KALO_IARITH_OF(X, Div)
#define KALO_DIARITH_OF(X, o)     \
  X(DFI##o, D##o, 1, false, true) \
  X(DIF##o, D##o, 1, true, false) X(DVI##o, D##o, 3, false, true) X(DIV##o, D##o, 3, true, false)
#define KALO_DIARITH_FORMS(X) \
  KALO_DIARITH_OF(X, Add) KALO_DIARITH_OF(X, Sub) KALO_DIARITH_OF(X, Mul) KALO_DIARITH_OF(X, Div)

// What one instruction does. F a float, V a triple, I an int; S a float
// beside a triple.
enum class XK : unsigned char {
  End,      // the segment is done
  Halt,     // exit(): the whole execution is done
  Jump,     // to z
  Loop,     // back to z, the budget checked
  Jz,       // to z when int x is 0
  Generic,  // op, run by the general code
  Copy1,    // cell d = cell x
  Copy3,    // cells d..d+2 = x..x+2
  CopyN,    // y cells from x to d
  IToF,     // float d = int x
  FToI,     // int d = float x (truncated)
  FToV,     // triple d = float x spread
  IToV,     // triple d = int x spread
  FAdd,
  FSub,
  FMul,
  FDiv,
  FRem,
  VAdd,
  VSub,
  VMul,
  VDiv,
  VSAdd,  // triple op float
  VSSub,
  VSMul,
  VSDiv,
  SVAdd,  // float op triple
  SVSub,
  SVMul,
  SVDiv,
  IAdd,
  ISub,
  IMul,
  IDiv,       // 0 for a division by 0 and for the lowest int by -1
  IMod,       // truncated (the sign of x; the operator %), 0 by 0 or by -1
  IFloorMod,  // mod(): floored (the sign of y), 0 by 0 or by -1
  IMin,
  IMax,
  FNeg,
  VNeg,
  INeg,
  FLt,
  FLe,
  FGt,
  FGe,
  FEq,
  FNe,
  FILt,  // a float against an int
  FILe,
  FIGt,
  FIGe,
  FIEq,
  FINe,
  ILt,
  ILe,
  IGt,
  IGe,
  IEq,
  INe,
  VEq,
  VNe,
  FFloor,  // the commonest functions written out
  VFloor,
  FAbs,
  FModF,
  FMinF,
  FMaxF,
  FUn,    // float d = f1(x)
  VUn,    // each component
  FBin,   // float d = f2(x, y)
  VBin,   // each component of two triples
  VSBin,  // each component of a triple with a float
  FMix,
  VMix,
  VSMix,  // triples mixed by a float
  FClamp,
  VClamp,
  Smooth,
  Dot,
  Length,
  Distance,
  Normalize,
  Cross,
  Luminance,
  Cons3,  // triple d from floats x, y, z
  // A comparison whose branch follows: int d = the comparison, then to z
  // when it is false.
  BrFLt,
  BrFLe,
  BrFGt,
  BrFGe,
  BrFILt,
  BrFILe,
  BrFIGt,
  BrFIGe,
  BrILt,
  BrILe,
  BrIGt,
  BrIGe,
  // With the differentials in x and y behind the values (a block of L
  // cells further on each): the same value as the kinds above, and the
  // differentials by the same rules as the general code.
  DCopy1,  // a float (or one component) with its differentials
  DCopy3,
  DIToF,  // an int does not vary: its differentials are 0
  DFToV,
  DIToV,
// Arithmetic of floats (F), triples (V), a triple with a spread float
// (VS) and a spread float with a triple (SV).
#define KALO_DARITH_KIND(name, op, n, sx, sy) name,
  KALO_DARITH_FORMS(KALO_DARITH_KIND)
#undef KALO_DARITH_KIND
      DUn,  // f1(x) of y components; z the function (MathFn)
  DBin,     // float d = mod, min or max (z, MathFn) of x and y
  DVBin,    // the same of each component of two triples
  DDot,
  DCons3,
  // texture(name, s, t) without options: the result (p channels) in d from
  // the name in cell z, the coordinates x and y with their differentials;
  // the result does not vary.
  DTex,
  // An if whose two blocks each copy one value to the same place, run as
  // one instruction: p copied to z when the test holds, else q. SelJz
  // tests int x; the others compare x with y as the branches above do,
  // writing the comparison to int d. 1 or 3 cells, with the differentials
  // for the D kinds.
  SelJz1,
  SelJz3,
#define KALO_SEL_KINDS(c) Sel##c##1, Sel##c##3,
  KALO_SELECT_TESTS(KALO_SEL_KINDS)
#undef KALO_SEL_KINDS
      DSelJz1,
  DSelJz3,
#define KALO_SEL_KINDS(c) DSel##c##1, DSel##c##3,
  KALO_SELECT_TESTS(KALO_SEL_KINDS)
#undef KALO_SEL_KINDS
  // Two instructions, the second reading the first's result, run as one:
  // the product x * y still written to p, then floor(p) to d (FMulFloor),
  // or p plus float z to d (FMulAdd floats, VSMulAdd a triple times a float
  // plus a float), each step rounded as the two would round it.
  FMulFloor,
  FMulAdd,
  VSMulAdd,
  // Dx or Dy: the differential of x along lane z (1 or 2) as the value of
  // y components at d, x's components p apart (0: a float spread); the
  // result does not vary.
  DDeriv,
#define KALO_IARITH_KIND(name, op, n, ix, iy) name,
  KALO_IARITH_FORMS(KALO_IARITH_KIND) KALO_DIARITH_FORMS(KALO_IARITH_KIND)
#undef KALO_IARITH_KIND
      LastKind = DIVDiv
};

// Whether an instruction of this kind may jump to its z.
inline bool jumpsTo(XK k) {
  return k == XK::Jump || k == XK::Loop || k == XK::Jz || (k >= XK::BrFLt && k <= XK::BrIGe);
}

constexpr int kInstrKinds = static_cast<int>(XK::LastKind) + 1;

struct Instr {
  XK kind = XK::Generic;
  // A branch's: the instructions of the block it ends, charged to the
  // budget when it runs (checked at the jumps back).
  unsigned short cost = 0;
  int d = 0, x = 0, y = 0, z = 0;  // cells (4-byte units) of the data block; z of a jump is its target
  int op = -1;                     // the op (its index) a generic instruction runs; a loop's, for the budget's message
  int p = 0, q = 0;                // a select's sources; a lookup's channels (p)
  float (*f1)(float) = nullptr;
  float (*f2)(float, float) = nullptr;
};

struct OpStream {
  std::vector<Instr> code;
  int main = 0;               // where the main code starts
  std::vector<int> defaults;  // where each computed default starts, in BoundShader::computedDefaults' order
};

// Lays out ops [begin, end) at the end of code, closed by an End; lower
// writes each op that is not control flow (ops marked in skip emit
// nothing); offsets are the symbols' places in the data block. False with a message when an op's blocks cross the block
// around it.
using Lowering = std::function<void(const BoundOp& op, Instr& out)>;
bool appendSegment(const std::vector<BoundOp>& ops, const std::vector<char>& skip,
                   const std::vector<std::size_t>& offsets, int begin, int end, const Lowering& lower,
                   std::vector<Instr>& code, std::string& error);

}  // namespace OSL_Kalo::detail
