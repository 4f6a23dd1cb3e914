// Writing a lean stream out as x86-64 code. Each instruction kind below
// does what its case in the interpreter does, in the same order of reads,
// roundings and writes: the same SSE operations on the same operands (no
// fused multiply-add, no reordering), so every result has the same bits.
#include "native.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "interpreter.h"
#include "program.h"
#include "scalarmath.h"

#if defined(__x86_64__) && defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#define KALO_NATIVE 1
#endif

namespace OSL_Kalo::detail {

NativeCode::~NativeCode() {
#ifdef KALO_NATIVE
  munmap(page, bytes);
#endif
}

#ifdef KALO_NATIVE

namespace {

// Registers: the data block in rdi, the globals in rsi, where the output
// goes in r8 and r9; eax, ecx, edx and xmm0-xmm4 hold values within one
// instruction, xmm7 holds 0.
constexpr int kData = 7, kGlobals = 6;
constexpr int kEax = 0, kEcx = 1, kEdx = 2;
constexpr int kZero = 7;

// Condition codes of setcc and jcc.
enum Cond : std::uint8_t {
  kB = 2,
  kAE = 3,
  kE = 4,
  kNE = 5,
  kBE = 6,
  kA = 7,
  kP = 0xA,
  kNP = 0xB,
  kL = 0xC,
  kGE = 0xD,
  kLE = 0xE,
  kG = 0xF
};

// SSE scalar opcodes (after F3 0F).
enum Sse : std::uint8_t {
  kMov = 0x10,
  kSqrt = 0x51,
  kAdd = 0x58,
  kMul = 0x59,
  kSub = 0x5C,
  kMin = 0x5D,
  kDiv = 0x5E,
  kMax = 0x5F
};

class Emitter {
 public:
  std::vector<std::uint8_t> code;
  // xmm7 holds 0 from the first instruction that needs it on: the code
  // runs straight, so every later one finds it there.
  bool zeroed = false;
  // The cell each of xmm0-xmm3 holds as it is in the block (-1: none), so
  // that a value just stored is not loaded again. Forgotten where code
  // branches (forget()) and when anything else writes the cell or the
  // register.
  int holds[4] = {-1, -1, -1, -1};
  void forget() {
    for (int& h : holds) h = -1;
  }
  void clobber(int x) {
    if (x < 4) holds[x] = -1;
  }
  std::vector<int> wrote;  // every cell the code stores to
  void written(int cell) {
    wrote.push_back(cell);
    for (int& h : holds)
      if (h == cell) h = -1;
  }

  void byte(std::uint8_t b) { code.push_back(b); }
  void bytes(std::initializer_list<std::uint8_t> bs) { code.insert(code.end(), bs); }
  void imm32(std::uint32_t v) {
    for (int i = 0; i < 4; i++) byte(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  // reg, [base + disp32]
  void mem(int reg, int base, std::int64_t disp) {
    byte(static_cast<std::uint8_t>(0x80 | (reg << 3) | base));
    imm32(static_cast<std::uint32_t>(static_cast<std::int32_t>(disp)));
  }
  void rr(int reg, int rm) { byte(static_cast<std::uint8_t>(0xC0 | (reg << 3) | rm)); }
  static std::int64_t at(int cell) { return 4 * static_cast<std::int64_t>(cell); }

  // Floats.
  void ss(Sse op, int x, int cell) {
    clobber(x);
    bytes({0xF3, 0x0F, op});
    mem(x, kData, at(cell));
  }
  void ssr(Sse op, int x, int y) {
    clobber(x);
    bytes({0xF3, 0x0F, op});
    rr(x, y);
  }
  void load(int x, int cell) {
    if (x < 4 && holds[x] == cell) return;
    ss(kMov, x, cell);
    if (x < 4) holds[x] = cell;
  }
  void store(int cell, int x) {
    written(cell);
    if (x < 4) holds[x] = cell;
    bytes({0xF3, 0x0F, 0x11});
    mem(x, kData, at(cell));
  }
  void movaps(int x, int y) {
    clobber(x);
    bytes({0x0F, 0x28});
    rr(x, y);
  }
  void andps(int x, int y) {
    clobber(x);
    bytes({0x0F, 0x54});
    rr(x, y);
  }
  void xorps(int x, int y) {
    clobber(x);
    bytes({0x0F, 0x57});
    rr(x, y);
  }
  // x = all ones where x != 0 (unordered too, as C++'s != of a NaN).
  void notZeroMask(int x) {
    if (!zeroed) {
      xorps(kZero, kZero);
      zeroed = true;
    }
    clobber(x);
    bytes({0xF3, 0x0F, 0xC2});
    rr(x, kZero);
    byte(4);
  }
  void floorOf(int x, int y) {
    clobber(x);
    bytes({0x66, 0x0F, 0x3A, 0x0A});
    rr(x, y);
    byte(9);
  }
  void intToFloat(int x, int cell) {
    clobber(x);
    bytes({0xF3, 0x0F, 0x2A});
    mem(x, kData, at(cell));
  }
  void truncate(int r, int cell) {
    bytes({0xF3, 0x0F, 0x2C});
    mem(r, kData, at(cell));
  }
  void ucomiss(int x, int y) {
    bytes({0x0F, 0x2E});
    rr(x, y);
  }

  // Ints.
  void loadInt(int r, int cell) {
    byte(0x8B);
    mem(r, kData, at(cell));
  }
  void storeInt(int cell, int r) {
    written(cell);
    byte(0x89);
    mem(r, kData, at(cell));
  }
  void storeImm(int cell, std::uint32_t v) {
    written(cell);
    byte(0xC7);
    mem(0, kData, at(cell));
    imm32(v);
  }
  void intOp(std::uint8_t op, int r, int cell) {  // add 03, sub 2B, cmp 3B
    byte(op);
    mem(r, kData, at(cell));
  }
  void imul(int r, int cell) {
    bytes({0x0F, 0xAF});
    mem(r, kData, at(cell));
  }
  void setcc(Cond c, int r8) {
    bytes({0x0F, static_cast<std::uint8_t>(0x90 | c)});
    rr(0, r8);
  }
  void movzx(int r, int r8) {
    bytes({0x0F, 0xB6});
    rr(r, r8);
  }
  void test(int a, int b) {
    byte(0x85);
    rr(b, a);
  }
  // A forward jump; its place, patched by land().
  std::size_t jcc(Cond c) {
    bytes({0x0F, static_cast<std::uint8_t>(0x80 | c)});
    imm32(0);
    return code.size();
  }
  std::size_t jmp() {
    byte(0xE9);
    imm32(0);
    return code.size();
  }
  void land(std::size_t from) {
    const std::uint32_t d = static_cast<std::uint32_t>(code.size() - from);
    std::memcpy(code.data() + from - 4, &d, 4);
  }
};

bool fits(std::int64_t cell) { return cell >= 0 && cell < (1 << 28); }

// N components of x OP y (a spread float: SX, SY; an int converted: IX,
// IY), every operand read before d is written.
void arith(Emitter& e, Sse op, int n, int x, bool sx, bool ix, int y, bool sy, bool iy, int d) {
  // A y the components share, converted or masked once: in xmm3, the
  // mask of a divisor in xmm4.
  const bool once = (sy || iy) && (op == kDiv || iy);
  if (once) {
    if (iy)
      e.intToFloat(3, y);
    else
      e.load(3, y);
    if (op == kDiv) {
      e.movaps(4, 3);
      e.notZeroMask(4);
    }
  }
  for (int k = 0; k < n; k++) {
    if (ix)
      e.intToFloat(k, x);
    else
      e.load(k, sx ? x : x + k);
    if (op == kDiv || iy) {
      if (!once) e.load(3, y + k);
      e.ssr(op, k, 3);
      if (op == kDiv) {
        if (!once) e.notZeroMask(3);
        e.andps(k, once ? 4 : 3);
      }
    } else {
      e.ss(op, k, sy ? y : y + k);
    }
  }
  for (int k = 0; k < n; k++) e.store(d + k, k);
}

// Int d = the comparison of x with y; the result left in ecx.
bool compare(Emitter& e, int kindOffset, int x, int y, int d, bool store) {
  // Offsets in the order of KALO_SELECT_TESTS: FLt FLe FGt FGe FILt FILe
  // FIGt FIGe ILt ILe IGt IGe.
  const int test = kindOffset % 4;
  if (kindOffset < 8) {
    const bool fi = kindOffset >= 4;
    // a < b as b > a and a <= b as b >= a: above and above-or-equal are
    // false on unordered operands, as C++'s comparisons are.
    e.load(0, x);
    if (fi)
      e.intToFloat(1, y);
    else
      e.load(1, y);
    if (test < 2)
      e.ucomiss(1, 0);
    else
      e.ucomiss(0, 1);
    e.setcc(test == 0 || test == 2 ? kA : kAE, kEcx);
  } else {
    e.loadInt(kEax, x);
    e.intOp(0x3B, kEax, y);
    const Cond c[4] = {kL, kLE, kG, kGE};
    e.setcc(c[test], kEcx);
  }
  e.movzx(kEcx, kEcx);
  if (store) e.storeInt(d, kEcx);
  return true;
}

// Copies n cells from s to d, all read first.
void copyCells(Emitter& e, int s, int d, int n) {
  if (n == 1) {
    e.loadInt(kEax, s);
    e.storeInt(d, kEax);
    return;
  }
  // Three: eax, edx and xmm0 (ecx holds a select's test).
  e.loadInt(kEax, s);
  e.loadInt(kEdx, s + 1);
  e.ss(kMov, 0, s + 2);  // not from what xmm0 holds: a select copies on two ways
  e.storeInt(d, kEax);
  e.storeInt(d + 1, kEdx);
  e.store(d + 2, 0);
}

// What the code knows of the block before it runs: the int each cell of a
// constant holds (no instruction writes one; -1 below: none known).
struct Known {
  std::vector<char> constant;
  const std::vector<unsigned char>* image = nullptr;
  bool intAt(int cell, std::int32_t& v) const {
    if (cell < 0 || static_cast<std::size_t>(cell) >= constant.size() || !constant[static_cast<std::size_t>(cell)])
      return false;
    std::memcpy(&v, image->data() + 4 * static_cast<std::size_t>(cell), 4);
    return true;
  }
};

bool emit(Emitter& e, const Instr& x, const Known& known) {
  const int d = x.d, a = x.x, b = x.y;
  auto sel = [&](bool three) {
    e.test(kEcx, kEcx);
    const std::size_t toQ = e.jcc(kE);
    copyCells(e, x.p, x.z, three ? 3 : 1);
    const std::size_t done = e.jmp();
    e.land(toQ);
    copyCells(e, x.q, x.z, three ? 3 : 1);
    e.land(done);
  };
  switch (x.kind) {
    case XK::Copy1: copyCells(e, a, d, 1); return true;
    case XK::Copy3: copyCells(e, a, d, 3); return true;
    case XK::IToF:
      e.intToFloat(0, a);
      e.store(d, 0);
      return true;
    case XK::FToI:
      // The conversion gives the lowest int for NaN and out of range, as
      // truncToInt does.
      e.truncate(kEax, a);
      e.storeInt(d, kEax);
      return true;
    case XK::FToV:
    case XK::IToV:
      if (x.kind == XK::IToV)
        e.intToFloat(0, a);
      else
        e.load(0, a);
      for (int k = 0; k < 3; k++) e.store(d + k, 0);
      return true;
#define KALO_NATIVE_ARITH(kind, op, n, sx, ix, sy, iy) \
  case XK::kind: arith(e, op, n, a, sx, ix, b, sy, iy, d); return true;
      KALO_NATIVE_ARITH(FAdd, kAdd, 1, false, false, false, false)
      KALO_NATIVE_ARITH(FSub, kSub, 1, false, false, false, false)
      KALO_NATIVE_ARITH(FMul, kMul, 1, false, false, false, false)
      KALO_NATIVE_ARITH(FDiv, kDiv, 1, false, false, false, false)
      KALO_NATIVE_ARITH(VAdd, kAdd, 3, false, false, false, false)
      KALO_NATIVE_ARITH(VSub, kSub, 3, false, false, false, false)
      KALO_NATIVE_ARITH(VMul, kMul, 3, false, false, false, false)
      KALO_NATIVE_ARITH(VDiv, kDiv, 3, false, false, false, false)
      KALO_NATIVE_ARITH(VSAdd, kAdd, 3, false, false, true, false)
      KALO_NATIVE_ARITH(VSSub, kSub, 3, false, false, true, false)
      KALO_NATIVE_ARITH(VSMul, kMul, 3, false, false, true, false)
      KALO_NATIVE_ARITH(VSDiv, kDiv, 3, false, false, true, false)
      KALO_NATIVE_ARITH(SVAdd, kAdd, 3, true, false, false, false)
      KALO_NATIVE_ARITH(SVSub, kSub, 3, true, false, false, false)
      KALO_NATIVE_ARITH(SVMul, kMul, 3, true, false, false, false)
      KALO_NATIVE_ARITH(SVDiv, kDiv, 3, true, false, false, false)
#define KALO_NATIVE_IARITH(o, op)                            \
  KALO_NATIVE_ARITH(FI##o, op, 1, false, false, false, true) \
  KALO_NATIVE_ARITH(IF##o, op, 1, false, true, false, false) \
  KALO_NATIVE_ARITH(VI##o, op, 3, false, false, false, true) \
  KALO_NATIVE_ARITH(IV##o, op, 3, false, true, false, false)
      KALO_NATIVE_IARITH(Add, kAdd)
      KALO_NATIVE_IARITH(Sub, kSub)
      KALO_NATIVE_IARITH(Mul, kMul)
      KALO_NATIVE_IARITH(Div, kDiv)
#undef KALO_NATIVE_IARITH
#undef KALO_NATIVE_ARITH
    case XK::IAdd:
    case XK::ISub:
    case XK::IMul:
      e.loadInt(kEax, a);
      if (x.kind == XK::IMul)
        e.imul(kEax, b);
      else
        e.intOp(x.kind == XK::IAdd ? 0x03 : 0x2B, kEax, b);
      e.storeInt(d, kEax);
      return true;
    case XK::IDiv:
    case XK::IMod:
    case XK::IFloorMod: {
      // 0 by 0 and by -1 (IDiv: the lowest int by -1 only; any other by -1
      // is its negation, which the division gives). A constant divisor
      // other than those needs no test.
      std::int32_t by = 0;
      const bool plain = known.intAt(b, by) && by != 0 && by != -1;
      if (plain) {
        e.byte(0xB9);  // mov ecx, imm32
        e.imm32(static_cast<std::uint32_t>(by));
      } else {
        e.loadInt(kEcx, b);
      }
      e.loadInt(kEax, a);
      std::size_t zero1 = 0, zero2 = 0;
      if (plain) {
      } else if (x.kind == XK::IDiv) {
        e.test(kEcx, kEcx);
        zero1 = e.jcc(kE);
        e.bytes({0x83, 0xF9, 0xFF});  // cmp ecx, -1
        const std::size_t divide = e.jcc(kNE);
        e.byte(0x3D);  // cmp eax, INT_MIN
        e.imm32(0x80000000u);
        zero2 = e.jcc(kE);
        e.land(divide);
      } else {
        e.bytes({0x8D, 0x51, 0x01});  // lea edx, [rcx + 1]
        e.bytes({0x83, 0xFA, 0x01});  // cmp edx, 1
        zero1 = e.jcc(kBE);
      }
      e.byte(0x99);           // cdq
      e.bytes({0xF7, 0xF9});  // idiv ecx
      if (x.kind == XK::IDiv) {
        e.storeInt(d, kEax);
      } else {
        if (x.kind == XK::IFloorMod) {
          // A remainder of the other sign than y moves by y.
          e.test(kEdx, kEdx);
          const std::size_t keep1 = e.jcc(kE);
          e.bytes({0x89, 0xD0});                                  // mov eax, edx
          e.bytes({0x31, 0xC8});                                  // xor eax, ecx
          const std::size_t keep2 = e.jcc(static_cast<Cond>(9));  // jns
          e.bytes({0x01, 0xCA});                                  // add edx, ecx
          e.land(keep1);
          e.land(keep2);
        }
        e.storeInt(d, kEdx);
      }
      if (plain) return true;
      const std::size_t done = e.jmp();
      e.land(zero1);
      if (zero2) e.land(zero2);
      e.storeImm(d, 0);
      e.land(done);
      return true;
    }
    case XK::FNeg:
    case XK::VNeg:
    case XK::FAbs: {
      // The sign bit flipped or cleared, as the compiled negation and
      // fabs do (NaNs too).
      const int n = x.kind == XK::VNeg ? 3 : 1;
      const int r[3] = {kEax, kEcx, kEdx};
      for (int k = 0; k < n; k++) e.loadInt(r[k], a + k);
      for (int k = 0; k < n; k++) {
        if (x.kind == XK::FAbs) {
          e.byte(0x81);  // and r, imm32
          e.rr(4, r[k]);
          e.imm32(0x7FFFFFFFu);
        } else {
          e.byte(0x81);  // xor r, imm32
          e.rr(6, r[k]);
          e.imm32(0x80000000u);
        }
      }
      for (int k = 0; k < n; k++) e.storeInt(d + k, r[k]);
      return true;
    }
    case XK::INeg:
      e.loadInt(kEax, a);
      e.bytes({0xF7, 0xD8});  // neg eax
      e.storeInt(d, kEax);
      return true;
    case XK::FLt:
    case XK::FLe:
    case XK::FGt:
    case XK::FGe: return compare(e, static_cast<int>(x.kind) - static_cast<int>(XK::FLt), a, b, d, true);
    case XK::FILt:
    case XK::FILe:
    case XK::FIGt:
    case XK::FIGe: return compare(e, 4 + static_cast<int>(x.kind) - static_cast<int>(XK::FILt), a, b, d, true);
    case XK::ILt:
    case XK::ILe:
    case XK::IGt:
    case XK::IGe: return compare(e, 8 + static_cast<int>(x.kind) - static_cast<int>(XK::ILt), a, b, d, true);
    case XK::FEq:
    case XK::FNe:
    case XK::FIEq:
    case XK::FINe: {
      // Equal: ZF set and no NaN (PF clear).
      const bool fi = x.kind == XK::FIEq || x.kind == XK::FINe;
      const bool ne = x.kind == XK::FNe || x.kind == XK::FINe;
      e.load(0, a);
      if (fi)
        e.intToFloat(1, b);
      else
        e.load(1, b);
      e.ucomiss(0, 1);
      e.setcc(ne ? kNE : kE, kEax);
      e.setcc(ne ? kP : kNP, kEcx);
      e.bytes({static_cast<std::uint8_t>(ne ? 0x08 : 0x20), 0xC8});  // or / and al, cl
      e.movzx(kEax, kEax);
      e.storeInt(d, kEax);
      return true;
    }
    case XK::IEq:
    case XK::INe:
      e.loadInt(kEax, a);
      e.intOp(0x3B, kEax, b);
      e.setcc(x.kind == XK::IEq ? kE : kNE, kEcx);
      e.movzx(kEcx, kEcx);
      e.storeInt(d, kEcx);
      return true;
    case XK::FFloor:
    case XK::VFloor: {
      const int n = x.kind == XK::VFloor ? 3 : 1;
      for (int k = 0; k < n; k++) {
        e.load(k, a + k);
        e.floorOf(k, k);
      }
      for (int k = 0; k < n; k++) e.store(d + k, k);
      return true;
    }
    case XK::FModF:
      // b != 0 ? a - b * floor(a / b) : 0
      e.load(0, a);
      e.load(1, b);
      e.movaps(2, 0);
      e.ssr(kDiv, 2, 1);
      e.floorOf(2, 2);
      // floor(a / b) * b for b * floor(a / b): the same product, and the
      // same NaN too (a NaN quotient carries a's, else b's, and a NaN a
      // is what the difference then carries whatever the product's).
      e.ssr(kMul, 2, 1);
      e.ssr(kSub, 0, 2);
      e.notZeroMask(1);
      e.andps(0, 1);
      e.store(d, 0);
      return true;
    case XK::FMinF:
    case XK::FMaxF:
      // std::min(a, b) is b < a ? b : a, minss b, a; std::max(a, b) is
      // a < b ? b : a, maxss b, a.
      e.load(0, b);
      e.ss(x.kind == XK::FMinF ? kMin : kMax, 0, a);
      e.store(d, 0);
      return true;
    case XK::FClamp:
      // min(max(x, y), z)
      e.load(0, b);
      e.ss(kMax, 0, a);
      e.load(1, x.z);
      e.ssr(kMin, 1, 0);
      e.store(d, 1);
      return true;
    case XK::Cons3:
      e.load(0, a);
      e.load(1, b);
      e.load(2, x.z);
      for (int k = 0; k < 3; k++) e.store(d + k, k);
      return true;
    case XK::SelJz1:
    case XK::SelJz3:
      e.loadInt(kEcx, a);
      sel(x.kind == XK::SelJz3);
      return true;
#define KALO_NATIVE_SEL(c)                                                                \
  case XK::Sel##c##1:                                                                     \
  case XK::Sel##c##3:                                                                     \
    compare(e, static_cast<int>(XK::Br##c) - static_cast<int>(XK::BrFLt), a, b, d, true); \
    sel(x.kind == XK::Sel##c##3);                                                         \
    return true;
      KALO_SELECT_TESTS(KALO_NATIVE_SEL)
#undef KALO_NATIVE_SEL
    case XK::FMulFloor:
    case XK::FMulAdd:
      e.load(0, a);
      e.ss(kMul, 0, b);
      e.store(x.p, 0);
      if (x.kind == XK::FMulFloor)
        e.floorOf(0, 0);
      else
        e.ss(kAdd, 0, x.z);
      e.store(d, 0);
      return true;
    case XK::VSMulAdd:
      e.load(3, b);
      for (int k = 0; k < 3; k++) {
        e.load(k, a + k);
        e.ssr(kMul, k, 3);
      }
      for (int k = 0; k < 3; k++) e.store(x.p + k, k);
      for (int k = 0; k < 3; k++) e.ss(kAdd, k, x.z);
      for (int k = 0; k < 3; k++) e.store(d + k, k);
      return true;
    default: return false;
  }
}

// Kinds whose code branches within: what a register holds after them
// depends on the way taken.
bool branches(XK k) {
  if (k == XK::IDiv || k == XK::IMod || k == XK::IFloorMod) return true;
  if (k == XK::SelJz1 || k == XK::SelJz3) return true;
  return k >= XK::SelFLt1 && k <= XK::SelIGe3;
}

// Whether every cell an instruction of this kind names is one the code
// can address.
bool cellsFit(const Instr& x) {
  for (int c : {x.d, x.x, x.y, x.z, x.p, x.q})
    if (!fits(c) || !fits(static_cast<std::int64_t>(c) + 3)) return false;
  return true;
}

}  // namespace

std::shared_ptr<const NativeCode> compileNative(const BoundShader& b) {
  if (!b.lean || b.derivs || !kRoundingInstruction) return nullptr;
  const std::vector<Instr>& code = b.program.code;
  Known known;
  known.image = &b.image;
  known.constant.assign(b.layout.bytes / 4, 0);
  for (std::size_t i = 0; i < b.master->symbols.size(); i++)
    if (b.master->symbols[i].kind == SymKind::Const && i < b.layout.offset.size())
      for (int c = 0; c < b.layout.cells[i]; c++) {
        const std::size_t cell = b.layout.offset[i] / 4 + static_cast<std::size_t>(c);
        if (cell < known.constant.size() && 4 * cell + 4 <= b.image.size()) known.constant[cell] = 1;
      }
  // A cell the code stores to is not known: the stores of a first
  // writing, which knows nothing, take those cells off.
  {
    Known none;
    none.image = &b.image;
    Emitter first;
    for (std::size_t pc = static_cast<std::size_t>(b.program.main); pc < code.size(); pc++) {
      const Instr& x = code[pc];
      if (x.kind == XK::End || x.kind == XK::Halt) break;
      if (!cellsFit(x) || !emit(first, x, none)) return nullptr;
    }
    for (int c : first.wrote)
      if (c >= 0 && static_cast<std::size_t>(c) < known.constant.size())
        known.constant[static_cast<std::size_t>(c)] = 0;
  }
  Emitter e;
  // out and its byte kept where the instructions leave them (r8, r9).
  e.bytes({0x49, 0x89, 0xD0});  // mov r8, rdx
  e.bytes({0x49, 0x89, 0xC9});  // mov r9, rcx
  for (const auto& [cell, from] : b.globalCells) {
    e.byte(0x8B);  // mov eax, [rsi + from]
    e.mem(kEax, kGlobals, from);
    e.byte(0x89);  // mov [rdi + cell], eax
    e.mem(kEax, kData, cell);
  }
  for (std::size_t pc = static_cast<std::size_t>(b.program.main);; pc++) {
    if (pc >= code.size()) return nullptr;
    const Instr& x = code[pc];
    if (x.kind == XK::End || x.kind == XK::Halt) break;
    if (!cellsFit(x) || !emit(e, x, known)) return nullptr;
    if (branches(x.kind)) e.forget();
    if (e.code.size() > (1u << 20)) return nullptr;
  }
  // The triple asked for to out (r8) from byte r9 of the block.
  e.bytes({0x4D, 0x85, 0xC0});  // test r8, r8
  const std::size_t none = e.jcc(kE);
  e.bytes({0xF3, 0x42, 0x0F, 0x7E, 0x04, 0x0F});  // movq xmm0, [rdi + r9]
  e.bytes({0x66, 0x41, 0x0F, 0xD6, 0x00});        // movq [r8], xmm0
  e.bytes({0x42, 0x8B, 0x44, 0x0F, 0x08});        // mov eax, [rdi + r9 + 8]
  e.bytes({0x41, 0x89, 0x40, 0x08});              // mov [r8 + 8], eax
  e.land(none);
  e.bytes({0xB8, 1, 0, 0, 0});  // mov eax, 1
  e.byte(0xC3);                 // ret
  const std::size_t pageSize = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t bytes = (e.code.size() + pageSize - 1) / pageSize * pageSize;
  void* page = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return nullptr;
  std::memcpy(page, e.code.data(), e.code.size());
  if (mprotect(page, bytes, PROT_READ | PROT_EXEC) != 0) {
    munmap(page, bytes);
    return nullptr;
  }
  return std::make_shared<const NativeCode>(page, bytes, reinterpret_cast<NativeEntry>(page));
}

#else

std::shared_ptr<const NativeCode> compileNative(const BoundShader&) { return nullptr; }

#endif

}  // namespace OSL_Kalo::detail
