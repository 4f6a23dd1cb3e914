// Lowering bound ops to the stream an execution runs: specialised
// instructions where the operands' types allow, constants worked out
// ahead, copies folded into the instructions before them.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <utility>

#include "interpreter.h"
#include "opcodes.h"
#include "scalarmath.h"

namespace OSL_Kalo::detail {

namespace {

// ------------------------------------------------------- the stream

template <int FN>
float unaryFn(float x) {
  return math1(FN, x);
}
template <int FN>
float binaryFn(float a, float b) {
  return math2(FN, a, b);
}
template <std::size_t... K>
constexpr std::array<float (*)(float), sizeof...(K)> unaryTable(std::index_sequence<K...>) {
  return {&unaryFn<static_cast<int>(K)>...};
}
template <std::size_t... K>
constexpr std::array<float (*)(float, float), sizeof...(K)> binaryTable(std::index_sequence<K...>) {
  return {&binaryFn<FPow + static_cast<int>(K)>...};
}
constexpr auto kUnary = unaryTable(std::make_index_sequence<FLogb + 1>{});
constexpr auto kBinary = binaryTable(std::make_index_sequence<FStep - FPow + 1>{});

// The instruction an op becomes: a specialised one where its operands'
// types allow, computing exactly what the general code computes; the
// general code otherwise.
void lowerPlain(const BoundShader& b, const BoundOp& o, Instr& x) {
  x.kind = XK::Generic;
  const auto& syms = b.master->symbols;
  const auto& a = o.a;
  auto T = [&](int s) -> const TypeSpec& { return syms[static_cast<std::size_t>(s)].type; };
  auto cell = [&](int s) { return static_cast<int>(b.layout.offset[static_cast<std::size_t>(s)] / 4); };
  auto isF = [&](int s) { return !T(s).isArray() && T(s).isFloat(); };
  auto isV = [&](int s) { return !T(s).isArray() && T(s).isTriple(); };
  auto isI = [&](int s) { return !T(s).isArray() && T(s).isInt(); };
  // The value of an int constant.
  auto constInt = [&](int s, int& v) {
    if (syms[static_cast<std::size_t>(s)].kind != SymKind::Const || !isI(s)) return false;
    std::memcpy(&v, b.image.data() + b.layout.offset[static_cast<std::size_t>(s)], 4);
    return true;
  };
  const std::size_t na = a.size();
  int* slots[4] = {&x.d, &x.x, &x.y, &x.z};
  for (std::size_t k = 0; k < na && k < 4; k++) *slots[k] = cell(a[k]);
  auto pick = [&](XK k) { x.kind = k; };
  switch (o.code) {
    case Code::Assign:
      if (o.j[1] == 2) {
        const int cells = o.j[2] / 4;
        if (cells == 1)
          pick(XK::Copy1);
        else if (cells == 3)
          pick(XK::Copy3);
        else {
          x.y = cells;
          pick(XK::CopyN);
        }
      } else if (isF(a[0]) && isI(a[1])) {
        pick(XK::IToF);
      } else if (isI(a[0]) && isF(a[1])) {
        pick(XK::FToI);
      } else if (isV(a[0]) && isF(a[1])) {
        pick(XK::FToV);
      } else if (isV(a[0]) && isI(a[1])) {
        pick(XK::IToV);
      }
      return;
    case Code::Add:
    case Code::Sub:
    case Code::Mul:
    case Code::Div:
    case Code::Mod: {
      const int op = static_cast<int>(o.code) - static_cast<int>(Code::Add);
      if (o.j[1] == 1) {
        static const XK k[] = {XK::FAdd, XK::FSub, XK::FMul, XK::FDiv, XK::FRem};
        return pick(k[op]);
      }
      if (o.code == Code::Mod) return;
      if (isV(a[0]) && isV(a[1]) && isV(a[2])) {
        static const XK k[] = {XK::VAdd, XK::VSub, XK::VMul, XK::VDiv};
        return pick(k[op]);
      }
      if (isV(a[0]) && isV(a[1]) && isF(a[2])) {
        static const XK k[] = {XK::VSAdd, XK::VSSub, XK::VSMul, XK::VSDiv};
        return pick(k[op]);
      }
      if (isV(a[0]) && isF(a[1]) && isV(a[2])) {
        static const XK k[] = {XK::SVAdd, XK::SVSub, XK::SVMul, XK::SVDiv};
        return pick(k[op]);
      }
      if (isI(a[0]) && isI(a[1]) && isI(a[2]) && op < 4) {
        static const XK k[] = {XK::IAdd, XK::ISub, XK::IMul, XK::IDiv};
        return pick(k[op]);
      }
      // An int beside a float or a triple (x + 1, color * 7, 1 - x).
      if (isF(a[0]) && isF(a[1]) && isI(a[2])) {
        static const XK k[] = {XK::FIAdd, XK::FISub, XK::FIMul, XK::FIDiv};
        return pick(k[op]);
      }
      if (isF(a[0]) && isI(a[1]) && isF(a[2])) {
        static const XK k[] = {XK::IFAdd, XK::IFSub, XK::IFMul, XK::IFDiv};
        return pick(k[op]);
      }
      if (isV(a[0]) && isV(a[1]) && isI(a[2])) {
        static const XK k[] = {XK::VIAdd, XK::VISub, XK::VIMul, XK::VIDiv};
        return pick(k[op]);
      }
      if (isV(a[0]) && isI(a[1]) && isV(a[2])) {
        static const XK k[] = {XK::IVAdd, XK::IVSub, XK::IVMul, XK::IVDiv};
        return pick(k[op]);
      }
      return;
    }
    case Code::Neg:
      if (isF(a[0]))
        pick(XK::FNeg);
      else if (isV(a[0]))
        pick(XK::VNeg);
      else if (isI(a[0]))
        pick(XK::INeg);
      return;
    case Code::Eq:
    case Code::Neq: {
      const bool eq = o.code == Code::Eq;
      if (isF(a[1]) && isF(a[2]))
        pick(eq ? XK::FEq : XK::FNe);
      else if (isI(a[1]) && isI(a[2]))
        pick(eq ? XK::IEq : XK::INe);
      else if (isV(a[1]) && isV(a[2]))
        pick(eq ? XK::VEq : XK::VNe);
      else if (isF(a[1]) && isI(a[2]))
        pick(eq ? XK::FIEq : XK::FINe);
      else if (isI(a[1]) && isF(a[2])) {
        std::swap(x.x, x.y);
        pick(eq ? XK::FIEq : XK::FINe);
      }
      return;
    }
    case Code::Lt:
    case Code::Le:
    case Code::Gt:
    case Code::Ge: {
      const int op = static_cast<int>(o.code) - static_cast<int>(Code::Lt);
      static const XK kf[] = {XK::FLt, XK::FLe, XK::FGt, XK::FGe};
      static const XK ki[] = {XK::ILt, XK::ILe, XK::IGt, XK::IGe};
      static const XK kfi[] = {XK::FILt, XK::FILe, XK::FIGt, XK::FIGe};
      // An int before a float: the same comparison turned round.
      static const XK kif[] = {XK::FIGt, XK::FIGe, XK::FILt, XK::FILe};
      if (isF(a[1]) && isF(a[2]))
        pick(kf[op]);
      else if (isI(a[1]) && isI(a[2]))
        pick(ki[op]);
      else if (isF(a[1]) && isI(a[2]))
        pick(kfi[op]);
      else if (isI(a[1]) && isF(a[2])) {
        std::swap(x.x, x.y);
        pick(kif[op]);
      }
      return;
    }
    case Code::Unary:
      if (isI(a[0])) return;
      x.f1 = kUnary[static_cast<std::size_t>(o.j[0])];
      if (o.j[0] == FFloor)
        pick(isF(a[0]) ? XK::FFloor : XK::VFloor);
      else if (o.j[0] == FAbs && isF(a[0]))
        pick(XK::FAbs);
      else
        pick(isF(a[0]) ? XK::FUn : XK::VUn);
      return;
    case Code::Binary:
      if (isI(a[0])) {
        // The operator % is fmod of ints.
        if (o.j[0] == FFmod || o.j[0] == FMod || o.j[0] == FMin || o.j[0] == FMax)
          pick(o.j[0] == FFmod ? XK::IMod : o.j[0] == FMod ? XK::IFloorMod : o.j[0] == FMin ? XK::IMin : XK::IMax);
        return;
      }
      x.f2 = kBinary[static_cast<std::size_t>(o.j[0] - FPow)];
      if (isF(a[0]) && (o.j[0] == FMod || o.j[0] == FMin || o.j[0] == FMax))
        pick(o.j[0] == FMod ? XK::FModF : o.j[0] == FMin ? XK::FMinF : XK::FMaxF);
      else if (isF(a[0]))
        pick(XK::FBin);
      else if (isV(a[2]))
        pick(XK::VBin);
      else
        pick(XK::VSBin);
      return;
    case Code::Ternary:
      if (o.j[0] == FMix) {
        if (isF(a[0]))
          pick(XK::FMix);
        else if (isV(a[0]))
          pick(isV(a[3]) ? XK::VMix : XK::VSMix);
      } else if (isF(a[0])) {
        pick(XK::FClamp);
      } else if (isV(a[0])) {
        pick(XK::VClamp);
      }
      return;
    case Code::Smoothstep:
      x.x = cell(a[1]), x.y = cell(a[2]), x.z = cell(a[3]);
      pick(XK::Smooth);
      return;
    case Code::Dot: pick(XK::Dot); return;
    case Code::Distance: pick(XK::Distance); return;
    case Code::Cross: pick(XK::Cross); return;
    case Code::Length: pick(XK::Length); return;
    case Code::Luminance: pick(XK::Luminance); return;
    case Code::Normalize: pick(XK::Normalize); return;
    case Code::Construct:
      if (isV(a[0]) && na == 4) pick(XK::Cons3);
      return;
    case Code::CompRef: {
      int k;
      if (constInt(a[2], k) && k >= 0 && k < 3) {
        x.x = cell(a[1]) + k;
        pick(XK::Copy1);
      }
      return;
    }
    case Code::CompAssign: {
      int k;
      if (constInt(a[1], k) && k >= 0 && k < 3) {
        x.d = cell(a[0]) + k;
        x.x = cell(a[2]);
        pick(isF(a[2]) ? XK::Copy1 : XK::IToF);
      }
      return;
    }
    case Code::ARef: {
      int i;
      if (constInt(a[2], i) && i >= 0 && i < T(a[1]).arrayLength()) {
        const int per = T(a[0]).aggregate() * ((T(a[0]).isString() || T(a[0]).closure) ? 2 : 1);
        x.x = cell(a[1]) + i * per;
        x.y = per;
        pick(XK::CopyN);
      }
      return;
    }
    case Code::TruncInt:
      if (isF(a[1]))
        pick(XK::FToI);
      else if (isI(a[1]))
        pick(XK::Copy1);
      return;
    default: return;
  }
}

// With differentials carried: an instruction that writes an int keeps its
// kind (nothing varies in an int); one that writes a float or a triple
// becomes its kind that carries the differentials too, or the general code
// where there is none.
void carryDerivs(const BoundShader& b, const BoundOp& o, Instr& x) {
  const auto& syms = b.master->symbols;
  auto T = [&](int s) -> const TypeSpec& { return syms[static_cast<std::size_t>(s)].type; };
  auto isF = [&](int s) { return !T(s).isArray() && T(s).isFloat(); };
  auto isV = [&](int s) { return !T(s).isArray() && T(s).isTriple(); };
  auto isI = [&](int s) { return !T(s).isArray() && T(s).isInt(); };
  const auto& a = o.a;
  const bool intOut = !a.empty() && isI(a[0]);
  auto arith = [&](int op, int count, bool spreadX, bool spreadY) {
    struct Form {
      int op, n;
      bool sx, sy;
      XK kind;
    };
#define KALO_DARITH_FORM(name, o, c, x, y) {o, c, x, y, XK::name},
    static const Form kForms[] = {KALO_DARITH_FORMS(KALO_DARITH_FORM)};
#undef KALO_DARITH_FORM
    x.kind = XK::Generic;  // the general code for a form without an instruction
    for (const Form& f : kForms)
      if (f.op == op && f.n == count && f.sx == spreadX && f.sy == spreadY) x.kind = f.kind;
  };
  switch (x.kind) {
    case XK::Generic:
    case XK::FToI:
    case XK::IAdd:
    case XK::ISub:
    case XK::IMul:
    case XK::IDiv:
    case XK::IMod:
    case XK::IFloorMod:
    case XK::IMin:
    case XK::IMax:
    case XK::INeg:
    case XK::FLt:
    case XK::FLe:
    case XK::FGt:
    case XK::FGe:
    case XK::FEq:
    case XK::FNe:
    case XK::FILt:
    case XK::FILe:
    case XK::FIGt:
    case XK::FIGe:
    case XK::FIEq:
    case XK::FINe:
    case XK::ILt:
    case XK::ILe:
    case XK::IGt:
    case XK::IGe:
    case XK::IEq:
    case XK::INe:
    case XK::VEq:
    case XK::VNe: return;
    case XK::Copy1:
      // A whole int, or a float: the value or one component of a triple
      // (a component read or written at a constant index).
      if (intOut) return;
      if ((isF(a[0]) || isV(a[0])) && o.code != Code::ARef) {
        x.kind = XK::DCopy1;
        return;
      }
      break;
    case XK::Copy3:
      if (isV(a[0]) && o.code == Code::Assign) {
        x.kind = XK::DCopy3;
        return;
      }
      break;
    case XK::IToF:
      if (isF(a[0]) || isV(a[0])) {
        x.kind = XK::DIToF;
        return;
      }
      break;
    case XK::FToV: x.kind = XK::DFToV; return;
    case XK::IToV: x.kind = XK::DIToV; return;
    case XK::FAdd: return arith(DAdd, 1, false, false);
    case XK::FSub: return arith(DSub, 1, false, false);
    case XK::FMul: return arith(DMul, 1, false, false);
    case XK::FDiv: return arith(DDiv, 1, false, false);
    case XK::VAdd: return arith(DAdd, 3, false, false);
    case XK::VSub: return arith(DSub, 3, false, false);
    case XK::VMul: return arith(DMul, 3, false, false);
    case XK::VDiv: return arith(DDiv, 3, false, false);
    case XK::VSAdd: return arith(DAdd, 3, false, true);
    case XK::VSSub: return arith(DSub, 3, false, true);
    case XK::VSMul: return arith(DMul, 3, false, true);
    case XK::VSDiv: return arith(DDiv, 3, false, true);
    case XK::SVAdd: return arith(DAdd, 3, true, false);
    case XK::SVSub: return arith(DSub, 3, true, false);
    case XK::SVMul: return arith(DMul, 3, true, false);
    case XK::SVDiv: return arith(DDiv, 3, true, false);
#define KALO_IARITH_CARRY(name, op, n, ix, iy) \
  case XK::name: x.kind = XK::D##name; return;
      KALO_IARITH_FORMS(KALO_IARITH_CARRY)
#undef KALO_IARITH_CARRY
    case XK::FNeg: return arith(DNeg, 1, false, false);
    case XK::VNeg: return arith(DNeg, 3, false, false);
    case XK::FFloor:
    case XK::VFloor:
    case XK::FAbs:
    case XK::FUn:
    case XK::VUn:
      if (!isF(a[0]) && !isV(a[0])) break;
      x.y = isV(a[0]) ? 3 : 1;
      x.z = o.j[0];
      x.kind = XK::DUn;
      return;
    case XK::FModF:
    case XK::FMinF:
    case XK::FMaxF:
      x.z = o.j[0];
      x.kind = XK::DBin;
      return;
    case XK::VBin:
      if (o.j[0] != FMod && o.j[0] != FMin && o.j[0] != FMax) break;
      x.z = o.j[0];
      x.kind = XK::DVBin;
      return;
    case XK::Dot:
      if (isV(a[1]) && isV(a[2])) {
        x.kind = XK::DDot;
        return;
      }
      break;
    case XK::Cons3:
      if (isF(a[1]) && isF(a[2]) && isF(a[3])) {
        x.kind = XK::DCons3;
        return;
      }
      break;
    default: break;
  }
  x.kind = XK::Generic;
}

// A lookup at s and t without options (the forms with differentials or
// options written out go to the general code).
void lowerTexture(const BoundShader& b, const BoundOp& o, Instr& x) {
  const auto& syms = b.master->symbols;
  const auto& a = o.a;
  auto T = [&](int s) -> const TypeSpec& { return syms[static_cast<std::size_t>(s)].type; };
  auto plain = [&](int s) { return !T(s).isArray() && !T(s).closure && !T(s).isStruct(); };
  if (o.j[1] != 4 || a.size() != 4 || !plain(a[0]) || !(T(a[0]).isFloat() || T(a[0]).isTriple()) || !plain(a[1]) ||
      !T(a[1]).isString() || !plain(a[2]) || !T(a[2]).isFloat() || !plain(a[3]) || !T(a[3]).isFloat())
    return;
  auto cell = [&](int s) { return static_cast<int>(b.layout.offset[static_cast<std::size_t>(s)] / 4); };
  x.d = cell(a[0]);
  x.x = cell(a[2]);
  x.y = cell(a[3]);
  x.z = cell(a[1]);
  x.p = b.layout.cells[static_cast<std::size_t>(a[0])];
  x.kind = XK::DTex;
}

// Dx or Dy of a float or a triple into a float or a triple (a float spread
// over a triple; Dz and the rest go to the general code). Its operand's
// differentials are read whatever reads the result's: derivsRead sees
// the op as general code.
void lowerDeriv(const BoundShader& b, const BoundOp& o, Instr& x) {
  const auto& syms = b.master->symbols;
  const auto& a = o.a;
  auto T = [&](int s) -> const TypeSpec& { return syms[static_cast<std::size_t>(s)].type; };
  auto fits = [&](int s) {
    return !T(s).isArray() && !T(s).closure && !T(s).isStruct() && (T(s).isFloat() || T(s).isTriple());
  };
  if (a.size() != 2 || (o.j[0] != 0 && o.j[0] != 1) || !fits(a[0]) || !fits(a[1])) return;
  const int out = b.layout.cells[static_cast<std::size_t>(a[0])], in = b.layout.cells[static_cast<std::size_t>(a[1])];
  if ((out != 1 && out != 3) || (in != 1 && in != 3)) return;
  auto cell = [&](int s) { return static_cast<int>(b.layout.offset[static_cast<std::size_t>(s)] / 4); };
  x.d = cell(a[0]);
  x.x = cell(a[1]);
  x.y = out;
  x.p = in == 1 ? 0 : 1;
  x.z = o.j[0] + 1;
  x.kind = XK::DDeriv;
}

// Per symbol: whether something may read its differentials. An op the
// general code runs may read those of anything it names; a later layer
// those of an output connected to it; and an instruction that writes one
// of these reads those of its operands. Nothing else asks for them: an
// instruction writing only such a value runs without them (its value is
// the same). The group's last lay-out, when its connections are known,
// is the one that runs.
std::vector<char> derivsRead(const BoundShader& b) {
  const auto& syms = b.master->symbols;
  std::vector<char> need(syms.size(), 0);
  for (std::size_t i = 0; i < syms.size(); i++)
    need[i] = syms[i].kind == SymKind::Global || (i < b.connected.size() && (b.connected[i] & 2));
  std::vector<char> specialised(b.ops.size(), 0);
  for (std::size_t oi = 0; oi < b.ops.size(); oi++) {
    const BoundOp& o = b.ops[oi];
    Instr x;
    lowerPlain(b, o, x);
    carryDerivs(b, o, x);
    specialised[oi] = !o.a.empty() && x.kind != XK::Generic && opTraits(o.code).writesFirst;
    if (!specialised[oi])
      for (int s : o.a) need[static_cast<std::size_t>(s)] = 1;
  }
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t oi = 0; oi < b.ops.size(); oi++) {
      const auto& a = b.ops[oi].a;
      if (!specialised[oi] || !need[static_cast<std::size_t>(a[0])]) continue;
      for (std::size_t k = 1; k < a.size(); k++)
        if (!need[static_cast<std::size_t>(a[k])]) need[static_cast<std::size_t>(a[k])] = changed = true;
    }
  }
  return need;
}

void lowerOp(const BoundShader& b, const std::vector<char>& derivsNeeded, const BoundOp& o, Instr& x) {
  lowerPlain(b, o, x);
  if (!b.derivs) return;
  Instr withDerivs = x;
  carryDerivs(b, o, withDerivs);
  if (withDerivs.kind == XK::Generic || !opTraits(o.code).writesFirst || o.a.empty() ||
      derivsNeeded[static_cast<std::size_t>(o.a[0])])
    x = withDerivs;
  // A lookup always carries the differentials of its coordinates.
  if (o.code == Code::Texture) lowerTexture(b, o, x);
  if (o.code == Code::Deriv) lowerDeriv(b, o, x);
}

}  // namespace

// An instruction that writes its whole result to cells d.. and nothing
// else: what a copy right after it may have it write instead.
bool retargetable(XK k) { return k != XK::End && k != XK::Halt && k != XK::Generic && !jumpsTo(k); }

// A copy of cells (with their differentials, for the D kinds).
bool isCopy(XK k) { return k == XK::Copy1 || k == XK::Copy3 || k == XK::CopyN || k == XK::DCopy1 || k == XK::DCopy3; }

// Drops the instructions marked in drop: every jump and segment start
// moves to its instruction's new place.
void closeGaps(BoundShader& b, const std::vector<char>& drop) {
  std::vector<Instr>& code = b.program.code;
  std::vector<int> moved(code.size() + 1, 0);
  int at = 0;
  for (std::size_t k = 0; k < code.size(); k++) {
    moved[k] = at;
    if (!drop[k]) code[static_cast<std::size_t>(at++)] = code[k];
  }
  moved[code.size()] = at;
  code.resize(static_cast<std::size_t>(at));
  for (Instr& i : code)
    if (jumpsTo(i.kind)) {
      const int from = i.z;
      i.z = moved[static_cast<std::size_t>(from)];
    }
  b.program.main = moved[static_cast<std::size_t>(b.program.main)];
  for (int& d : b.program.defaults) d = moved[static_cast<std::size_t>(d)];
}

// An if whose blocks each copy one value to the same place (the ternary
// operator's code): the test, the copy, the jump over the other block and
// the other copy become one select, when nothing else jumps into them.
void fuseSelects(BoundShader& b) {
  std::vector<Instr>& code = b.program.code;
  std::vector<int> into(code.size() + 1, 0);
  for (const Instr& i : code)
    if (jumpsTo(i.kind)) into[static_cast<std::size_t>(i.z)]++;
  std::vector<char> drop(code.size(), 0);
  auto width = [](XK k) {
    return k == XK::Copy1 ? 1 : k == XK::Copy3 ? 3 : k == XK::DCopy1 ? -1 : k == XK::DCopy3 ? -3 : 0;
  };
  for (std::size_t k = 0; k + 3 < code.size(); k++) {
    Instr &test = code[k], &then = code[k + 1], &over = code[k + 2], &other = code[k + 3];
    const bool branch = test.kind == XK::Jz || (test.kind >= XK::BrFLt && test.kind <= XK::BrIGe);
    const int w = width(then.kind);
    if (drop[k] || !branch || test.z != static_cast<int>(k + 3) || w == 0 || over.kind != XK::Jump ||
        over.z != static_cast<int>(k + 4) || other.kind != then.kind || other.d != then.d || into[k + 1] ||
        into[k + 2] || into[k + 3] != 1)
      continue;
    const int first = w < 0 ? static_cast<int>(XK::DSelJz1) : static_cast<int>(XK::SelJz1);
    const int which = test.kind == XK::Jz ? 0 : 1 + static_cast<int>(test.kind) - static_cast<int>(XK::BrFLt);
    test.kind = static_cast<XK>(first + 2 * which + (w == 3 || w == -3 ? 1 : 0));
    test.z = then.d;
    test.p = then.x;
    test.q = other.x;
    drop[k + 1] = drop[k + 2] = drop[k + 3] = 1;
  }
  closeGaps(b, drop);
}

// A product and the floor of it, or a product and a float added to it, as
// one instruction when nothing jumps to the second. The product keeps its
// cell: whatever else reads it finds it there.
void fusePairs(BoundShader& b) {
  std::vector<Instr>& code = b.program.code;
  std::vector<char> target(code.size() + 1, 0), drop(code.size(), 0);
  for (const Instr& i : code)
    if (jumpsTo(i.kind)) target[static_cast<std::size_t>(i.z)] = 1;
  for (std::size_t k = 0; k + 1 < code.size(); k++) {
    Instr &a = code[k], &c = code[k + 1];
    if (drop[k] || target[k + 1] || c.x != a.d) continue;
    XK fused;
    if (a.kind == XK::FMul && c.kind == XK::FFloor)
      fused = XK::FMulFloor;
    else if (a.kind == XK::FMul && c.kind == XK::FAdd)
      fused = XK::FMulAdd;
    else if (a.kind == XK::VSMul && c.kind == XK::VSAdd)
      fused = XK::VSMulAdd;
    else
      continue;
    a.kind = fused;
    a.p = a.d;
    a.z = c.y;
    a.d = c.d;
    drop[k + 1] = 1;
  }
  closeGaps(b, drop);
}

// A temporary that one instruction computes and the next only copies to a
// variable is computed into the variable, and the copy dropped: the
// temporary is read nowhere else and no jump lands on the copy. A
// comparison and the branch on it become one instruction the same way.
void tighten(BoundShader& b) {
  std::vector<Instr>& code = b.program.code;
  const auto& syms = b.master->symbols;
  std::vector<int> reads(syms.size(), 0), writes(syms.size(), 0);
  for (const BoundOp& o : b.ops) {
    const bool writesFirst = opTraits(o.code).writesFirst;
    for (std::size_t k = 0; k < o.a.size(); k++) {
      const std::size_t s = static_cast<std::size_t>(o.a[k]);
      if (k == 0 && writesFirst)
        writes[s]++;
      else
        reads[s]++;
      // Ops that write beyond their first operand, or only part of it.
      if ((k > 0 && !opTraits(o.code).readsOnly) ||
          (k == 0 && (o.code == Code::CompAssign || o.code == Code::AAssign || o.code == Code::MxCompAssign)))
        writes[s] += 2;
    }
  }
  std::vector<char> target(code.size() + 1, 0), drop(code.size(), 0);
  for (const Instr& i : code)
    if (jumpsTo(i.kind)) target[static_cast<std::size_t>(i.z)] = 1;
  for (std::size_t k = 0; k + 1 < code.size(); k++) {
    Instr &a = code[k], &c = code[k + 1];
    if (target[k + 1] || drop[k] || !retargetable(a.kind) || a.op < 0 || c.op < 0) continue;
    if (!isCopy(c.kind)) continue;
    const BoundOp& def = b.ops[static_cast<std::size_t>(a.op)];
    const BoundOp& copy = b.ops[static_cast<std::size_t>(c.op)];
    if (copy.code != Code::Assign || copy.j[1] != 2 || def.a.empty()) continue;
    const int t = def.a[0];
    const std::size_t ts = static_cast<std::size_t>(t);
    if (copy.a[1] != t || a.d != c.x || syms[ts].kind != SymKind::Temp || writes[ts] != 1 || reads[ts] != 1) continue;
    a.d = c.d;
    drop[k + 1] = 1;
  }
  // The same for a temporary that each branch of an if computes: every
  // computation of it is followed by the copy or by a jump straight to it,
  // and nothing else reaches the copy.
  {
    auto cell = [&](int s) { return static_cast<int>(b.layout.offset[static_cast<std::size_t>(s)] / 4); };
    std::vector<std::vector<std::size_t>> defsOf(syms.size());
    for (std::size_t k = 0; k < code.size(); k++) {
      const Instr& i = code[k];
      if (drop[k] || !retargetable(i.kind) || i.op < 0) continue;
      const BoundOp& o = b.ops[static_cast<std::size_t>(i.op)];
      if (o.a.empty()) continue;
      const std::size_t t = static_cast<std::size_t>(o.a[0]);
      if (syms[t].kind == SymKind::Temp && reads[t] == 1 && i.d == cell(o.a[0])) defsOf[t].push_back(k);
    }
    std::vector<int> into(code.size() + 1, 0);
    for (const Instr& i : code)
      if (jumpsTo(i.kind)) into[static_cast<std::size_t>(i.z)]++;
    for (std::size_t k = 1; k < code.size(); k++) {
      const Instr& c = code[k];
      if (drop[k] || !isCopy(c.kind) || c.op < 0) continue;
      const BoundOp& copy = b.ops[static_cast<std::size_t>(c.op)];
      if (copy.code != Code::Assign || copy.j[1] != 2) continue;
      const std::size_t t = static_cast<std::size_t>(copy.a[1]);
      const auto& defs = defsOf[t];
      if (syms[t].kind != SymKind::Temp || reads[t] != 1 || defs.size() < 2 ||
          writes[t] != static_cast<int>(defs.size()) || c.x != cell(copy.a[1]))
        continue;
      bool ok = true, fallsFromDef = false;
      int jumpsIn = 0;
      for (std::size_t i : defs) {
        if (i + 1 == k)
          fallsFromDef = true;
        else if (i + 1 < code.size() && !drop[i + 1] && code[i + 1].kind == XK::Jump &&
                 code[i + 1].z == static_cast<int>(k))
          jumpsIn++;
        else
          ok = false;
      }
      const XK before = code[k - 1].kind;
      const bool fallsIn = !(before == XK::Jump || before == XK::Loop || before == XK::End || before == XK::Halt);
      if (!ok || into[k] != jumpsIn || (fallsIn && !fallsFromDef) || drop[k - 1]) continue;
      for (std::size_t i : defs) code[i].d = c.d;
      drop[k] = 1;
    }
  }
  // A comparison and the branch on it right after: one instruction.
  for (std::size_t k = 0; k + 1 < code.size(); k++) {
    Instr &a = code[k], &c = code[k + 1];
    if (drop[k] || drop[k + 1] || target[k + 1] || c.kind != XK::Jz || c.x != a.d) continue;
    static const std::pair<XK, XK> kFused[] = {{XK::FLt, XK::BrFLt},   {XK::FLe, XK::BrFLe},   {XK::FGt, XK::BrFGt},
                                               {XK::FGe, XK::BrFGe},   {XK::FILt, XK::BrFILt}, {XK::FILe, XK::BrFILe},
                                               {XK::FIGt, XK::BrFIGt}, {XK::FIGe, XK::BrFIGe}, {XK::ILt, XK::BrILt},
                                               {XK::ILe, XK::BrILe},   {XK::IGt, XK::BrIGt},   {XK::IGe, XK::BrIGe}};
    for (const auto& [plain, fused] : kFused)
      if (a.kind == plain) {
        a.kind = fused;
        a.z = c.z;
        drop[k + 1] = 1;
        break;
      }
  }
  closeGaps(b, drop);
  fuseSelects(b);
  fusePairs(b);
  // Each branch charges the block it ends: from the last place a jump lands
  // or a branch falls through to, itself included. A block that falls into
  // a label goes uncharged, so the budget counts at most the ops run (every
  // pass of a loop still charges its jump back at least).
  std::vector<char> starts(code.size() + 1, 0);
  starts[0] = 1;
  for (std::size_t k = 0; k < code.size(); k++)
    if (jumpsTo(code[k].kind)) {
      starts[static_cast<std::size_t>(code[k].z)] = 1;
      starts[k + 1] = 1;
    } else if (code[k].kind == XK::End || code[k].kind == XK::Halt) {
      starts[k + 1] = 1;
    }
  std::size_t from = 0;
  for (std::size_t k = 0; k < code.size(); k++) {
    if (starts[k]) from = k;
    if (jumpsTo(code[k].kind)) code[k].cost = static_cast<unsigned short>(std::min<std::size_t>(k - from + 1, 65535));
  }
}

// The cells of differentials an arithmetic instruction writes.
#define KALO_DARITH_WIDTH(name, op, n, sx, sy) \
  case XK::name: return n;

void planDerivClears(BoundShader& b) {
  static std::atomic<std::uint64_t> streams{0};
  b.stream = ++streams;
  b.derivClears.clear();
  b.derivsClearAll = b.derivs;
  if (!b.derivs) return;
  // Only a stream that runs every instruction every time, in order, is
  // followed here: no jumps, no general code (which may write the
  // differentials of anything it names) and no computed defaults (which
  // run only for parameters nothing else set).
  if (!b.computedDefaults.empty()) return;
  for (const Instr& i : b.program.code)
    if (i.kind == XK::Generic || jumpsTo(i.kind)) return;
  const std::size_t L = b.layout.bytes / 4;
  constexpr std::size_t kNever = ~std::size_t(0);
  std::vector<std::size_t> firstWrite(L, kNever), firstRead(L, kNever);
  auto note = [&](std::vector<std::size_t>& at, int from, std::size_t count, std::size_t k) {
    for (std::size_t c = static_cast<std::size_t>(std::max(from, 0));
         c < static_cast<std::size_t>(from) + count && c < L; c++)
      at[c] = std::min(at[c], k);
  };
  auto width = [](XK k) -> std::size_t {
    switch (k) {
      KALO_DARITH_FORMS(KALO_DARITH_WIDTH)
      KALO_DIARITH_FORMS(KALO_DARITH_WIDTH)
      case XK::DCopy1:
      case XK::DIToF:
      case XK::DBin:
      case XK::DDot: return 1;
      case XK::DCopy3:
      case XK::DVBin:
      case XK::DFToV:
      case XK::DIToV:
      case XK::DCons3: return 3;
      default: return 0;
    }
  };
  for (std::size_t k = 0; k < b.program.code.size(); k++) {
    const Instr& i = b.program.code[k];
    // What it may read: three cells from each operand field, whatever the
    // kind (more than any reads: a cell in doubt is cleared).
    for (int from : {i.x, i.y, i.z, i.p, i.q}) note(firstRead, from, 3, k);
    if (i.kind == XK::DUn || i.kind == XK::DDeriv)
      note(firstWrite, i.d, static_cast<std::size_t>(i.y), k);
    else if (i.kind == XK::DTex)
      note(firstWrite, i.d, i.p == 3 ? 3 : 1, k);
    else if (i.kind >= XK::DSelJz1 && i.kind <= XK::DSelIGe3)
      note(firstWrite, i.z, (static_cast<int>(i.kind) - static_cast<int>(XK::DSelJz1)) % 2 == 1 ? 3 : 1, k);
    else
      note(firstWrite, i.d, width(i.kind), k);
  }
  // A cell whose differentials may be read before this execution writes
  // them would read the last execution's: it is cleared.
  for (std::size_t c = 0; c < L;) {
    if (firstWrite[c] == kNever || firstRead[c] > firstWrite[c]) {
      c++;
      continue;
    }
    std::size_t e = c;
    while (e < L && firstWrite[e] != kNever && firstRead[e] <= firstWrite[e]) e++;
    b.derivClears.push_back({static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(e - c)});
    c = e;
  }
  b.derivsClearAll = false;
}

#undef KALO_DARITH_WIDTH

// The value cells each kind of instruction writes and reads, for
// following values through a stream: up to two runs written (the result,
// and a second place) and four read, each a field of the instruction and
// a width. A kind not listed (general code, jumps) is not followed.
namespace {

enum class Place : unsigned char { None, D, X, Y, Z, P, Q };
// Widths an instruction's fields give: y cells; 3 when p is 3, else 1
// (a lookup's channels); 3 when p is set, else 1 (a differential's source).
constexpr signed char kWidthY = -1, kWidthChannels = -2, kWidthSpread = -3;
struct Span {
  Place at = Place::None;
  signed char width = 0;
};
struct Access {
  bool known = false;
  Span writes[2];
  Span reads[4];
};

const std::array<Access, kInstrKinds>& accesses() {
  static const std::array<Access, kInstrKinds> table = [] {
    std::array<Access, kInstrKinds> t{};
    using F = Place;
    // Arrays of the table's own sizes: a longer list does not compile.
    using Writes = std::array<Span, 2>;
    using Reads = std::array<Span, 4>;
    auto set = [&t](XK k, const Writes& writes, const Reads& reads) {
      Access& a = t[static_cast<std::size_t>(k)];
      a.known = true;
      std::copy(writes.begin(), writes.end(), a.writes);
      std::copy(reads.begin(), reads.end(), a.reads);
    };
    const Span d1{F::D, 1}, d3{F::D, 3}, x1{F::X, 1}, x3{F::X, 3}, y1{F::Y, 1}, y3{F::Y, 3}, z1{F::Z, 1}, z3{F::Z, 3};
    set(XK::End, {}, {});
    for (XK k :
         {XK::Copy1, XK::IToF, XK::FToI, XK::FNeg, XK::INeg, XK::FFloor, XK::FAbs, XK::FUn, XK::DCopy1, XK::DIToF})
      set(k, {d1}, {x1});
    for (XK k : {XK::FAdd, XK::FSub,      XK::FMul, XK::FDiv, XK::FRem,  XK::IAdd,  XK::ISub,  XK::IMul, XK::IDiv,
                 XK::IMod, XK::IFloorMod, XK::IMin, XK::IMax, XK::FLt,   XK::FLe,   XK::FGt,   XK::FGe,  XK::FEq,
                 XK::FNe,  XK::FILt,      XK::FILe, XK::FIGt, XK::FIGe,  XK::FIEq,  XK::FINe,  XK::ILt,  XK::ILe,
                 XK::IGt,  XK::IGe,       XK::IEq,  XK::INe,  XK::FModF, XK::FMinF, XK::FMaxF, XK::FBin, XK::DBin})
      set(k, {d1}, {x1, y1});
    for (XK k : {XK::VEq, XK::VNe, XK::Dot, XK::Distance, XK::DDot}) set(k, {d1}, {x3, y3});
    for (XK k : {XK::Length, XK::Luminance}) set(k, {d1}, {x3});
    for (XK k : {XK::FMix, XK::FClamp, XK::Smooth}) set(k, {d1}, {x1, y1, z1});
    for (XK k : {XK::Copy3, XK::VNeg, XK::VFloor, XK::VUn, XK::Normalize, XK::DCopy3}) set(k, {d3}, {x3});
    for (XK k : {XK::FToV, XK::IToV, XK::DFToV, XK::DIToV}) set(k, {d3}, {x1});
    for (XK k : {XK::VAdd, XK::VSub, XK::VMul, XK::VDiv, XK::VBin, XK::Cross, XK::DVBin}) set(k, {d3}, {x3, y3});
    for (XK k : {XK::VSAdd, XK::VSSub, XK::VSMul, XK::VSDiv, XK::VSBin}) set(k, {d3}, {x3, y1});
    for (XK k : {XK::SVAdd, XK::SVSub, XK::SVMul, XK::SVDiv}) set(k, {d3}, {x1, y3});
    for (XK k : {XK::VMix, XK::VClamp}) set(k, {d3}, {x3, y3, z3});
    set(XK::VSMix, {d3}, {x3, y3, z1});
    for (XK k : {XK::Cons3, XK::DCons3}) set(k, {d3}, {x1, y1, z1});
#define KALO_ARITH_ACCESS(name, op, n, sx, sy) \
  set(XK::name, {{{F::D, n}}}, op == DNeg ? Reads{{{F::X, n}}} : Reads{{{F::X, sx ? 1 : n}, {F::Y, sy ? 1 : n}}});
    KALO_DARITH_FORMS(KALO_ARITH_ACCESS)
    KALO_IARITH_FORMS(KALO_ARITH_ACCESS)
    KALO_DIARITH_FORMS(KALO_ARITH_ACCESS)
#undef KALO_ARITH_ACCESS
    for (XK k : {XK::CopyN, XK::DUn}) set(k, {{{F::D, kWidthY}}}, {{{F::X, kWidthY}}});
    set(XK::DDeriv, {{{F::D, kWidthY}}}, {{{F::X, kWidthSpread}}});  // its differentials (more than it reads)
    set(XK::DTex, {{{F::D, kWidthChannels}}}, {x1, y1, {F::Z, 2}});  // the coordinates and the texture's name
    set(XK::FMulFloor, {d1, {F::P, 1}}, {x1, y1});
    set(XK::FMulAdd, {d1, {F::P, 1}}, {x1, y1, z1});
    set(XK::VSMulAdd, {d3, {F::P, 3}}, {x3, y1, z1});
    // A select copies to z (one cell or three by its kind's parity) from p
    // or q by what it tests (an int, or two scalars); those that compare
    // write the comparison to d as well.
    for (const XK first : {XK::SelJz1, XK::DSelJz1}) {
      const XK last = first == XK::SelJz1 ? XK::SelIGe3 : XK::DSelIGe3;
      for (int k = static_cast<int>(first); k <= static_cast<int>(last); k++) {
        const signed char w = (k - static_cast<int>(first)) % 2 == 1 ? 3 : 1;
        const bool tests = k - static_cast<int>(first) >= 2;
        const Span z{F::Z, w}, p{F::P, w}, q{F::Q, w};
        if (tests)
          set(static_cast<XK>(k), {z, d1}, {x1, y1, p, q});
        else
          set(static_cast<XK>(k), {z}, {x1, p, q});
      }
    }
    return t;
  }();
  return table;
}

// The place and the cells of a span of instruction i.
void spanOf(const Instr& i, const Span& s, int& at, int& count) {
  switch (s.at) {
    case Place::D: at = i.d; break;
    case Place::X: at = i.x; break;
    case Place::Y: at = i.y; break;
    case Place::Z: at = i.z; break;
    case Place::P: at = i.p; break;
    case Place::Q: at = i.q; break;
    case Place::None: at = 0; break;
  }
  count = s.at == Place::None         ? 0
          : s.width == kWidthY        ? i.y
          : s.width == kWidthChannels ? (i.p == 3 ? 3 : 1)
          : s.width == kWidthSpread   ? (i.p ? 3 : 1)
                                      : s.width;
}

}  // namespace

void planValueRestores(BoundShader& b) {
  b.valueRestores.clear();
  b.restoreAll = true;
  // As with the differentials: only a stream run whole, in order, each time.
  if (!b.computedDefaults.empty()) return;
  const std::size_t L = b.layout.bytes / 4;
  constexpr std::size_t kNever = ~std::size_t(0);
  std::vector<std::size_t> firstWrite(L, kNever), firstRead(L, kNever);
  std::vector<char> written(L, 0);
  auto note = [&](std::vector<std::size_t>& at, int from, std::size_t count, std::size_t k) {
    for (std::size_t c = static_cast<std::size_t>(std::max(from, 0));
         c < static_cast<std::size_t>(std::max(from, 0)) + count && c < L; c++)
      at[c] = std::min(at[c], k);
  };
  for (std::size_t k = 0; k < b.program.code.size(); k++) {
    const Instr& i = b.program.code[k];
    const Access& a = accesses()[static_cast<std::size_t>(i.kind)];
    if (!a.known) return;
    int at = 0, count = 0;
    // An instruction that reads and writes a cell reads it first.
    for (const Span& r : a.reads) {
      spanOf(i, r, at, count);
      if (count < 0) return;
      note(firstRead, at, static_cast<std::size_t>(count), k);
    }
    for (const Span& w : a.writes) {
      spanOf(i, w, at, count);
      if (count < 0) return;
      note(firstWrite, at, static_cast<std::size_t>(count), k);
    }
  }
  // A cell some instruction writes that may be read before this execution
  // writes it holds the last execution's value: it is restored. The rest
  // hold the initial block's values already, or are written before read.
  for (std::size_t c = 0; c < L;) {
    const bool restore = firstWrite[c] != kNever && firstRead[c] <= firstWrite[c];
    if (!restore) {
      c++;
      continue;
    }
    std::size_t e = c;
    while (e < L && firstWrite[e] != kNever && firstRead[e] <= firstWrite[e]) e++;
    b.valueRestores.push_back({static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(e - c)});
    c = e;
  }
  b.restoreAll = false;
}

bool prepareExecution(BoundShader& b, std::string& error) {
  b.program = OpStream();
  // The floats of int constants a last preparation added are made anew.
  b.layout.bytes -= b.literalBytes;
  b.image.resize(b.layout.bytes);
  b.literalBytes = 0;
  std::vector<char> skip(b.ops.size(), 0);
  if (!b.derivs) foldConstants(b, skip);
  const std::vector<char> derivsNeeded = b.derivs ? derivsRead(b) : std::vector<char>();
  const Lowering lower = [&b, &derivsNeeded](const BoundOp& o, Instr& x) { lowerOp(b, derivsNeeded, o, x); };
  b.program.main = static_cast<int>(b.program.code.size());
  if (!appendSegment(b.ops, skip, b.layout.offset, b.master->mainBegin, b.master->mainEnd, lower, b.program.code,
                     error))
    return false;
  for (int i : b.computedDefaults) {
    const Symbol& s = b.master->symbols[static_cast<std::size_t>(i)];
    b.program.defaults.push_back(static_cast<int>(b.program.code.size()));
    if (!appendSegment(b.ops, skip, b.layout.offset, s.initBegin, s.initEnd, lower, b.program.code, error))
      return false;
  }
  floatLiterals(b);
  tighten(b);
  planGlobals(b);
  planDerivClears(b);
  planValueRestores(b);
  // (Computed defaults and the ops that make closures also make every
  // value restored; kept here whatever planValueRestores learns. Ci as
  // earlier layers left it is the symbol of Ci too.)
  b.lean = !b.restoreAll && b.valueRestores.empty() && (!b.derivs || (!b.derivsClearAll && b.derivClears.empty())) &&
           b.computedDefaults.empty() && b.ci < 0;
  b.native = compileNative(b);
  return true;
}

}  // namespace OSL_Kalo::detail
