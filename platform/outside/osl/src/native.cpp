// Writing a lean stream out as x86-64 code. Each instruction kind below
// does what its case in the interpreter does, in the same order of reads,
// roundings and writes: the same SSE operations on the same operands (no
// fused multiply-add, no reordering), so every result has the same bits.
#include "native.h"

#include <algorithm>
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

// xmm registers that hold values of cells; xmm4 is a divisor's mask.
constexpr int kValueRegs[] = {0, 1, 2, 3, 5, 6};

class Emitter {
 public:
  std::vector<std::uint8_t> code;
  // xmm7 holds 0 from the first instruction that needs it on: the code
  // runs straight, so every later one finds it there.
  bool zeroed = false;
  // The cell each xmm register and eax, ecx, edx hold as it is in the
  // block (-1: none), so that a value is read from where it already is.
  // Every value is stored as it is made, so a register forgotten costs a
  // load, never a wrong value; forgotten where code branches and when
  // anything else writes the cell or the register.
  int holds[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  int intHolds[3] = {-1, -1, -1};
  // When each register last took a cell: the oldest is given up first.
  unsigned age[8] = {};
  unsigned clock = 0;
  struct Cache {
    int holds[8];
    int intHolds[3];
  };
  Cache cache() const {
    Cache c;
    std::memcpy(c.holds, holds, sizeof holds);
    std::memcpy(c.intHolds, intHolds, sizeof intHolds);
    return c;
  }
  void restore(const Cache& c) {
    std::memcpy(holds, c.holds, sizeof holds);
    std::memcpy(intHolds, c.intHolds, sizeof intHolds);
  }
  void forget() {
    for (int& h : holds) h = -1;
    for (int& h : intHolds) h = -1;
  }
  void clobber(int x) { holds[x] = -1; }
  void intClobber(int r) {
    if (r < 3) intHolds[r] = -1;
  }
  void took(int x, int cell) {
    holds[x] = cell;
    age[x] = ++clock;
  }
  int heldIn(int cell) const {
    if (cell < 0) return -1;
    for (int x : kValueRegs)
      if (holds[x] == cell) return x;
    return -1;
  }
  int intHeldIn(int cell) const {
    if (cell < 0) return -1;
    for (int r = 0; r < 3; r++)
      if (intHolds[r] == cell) return r;
    return -1;
  }
  // A register for a value, holding none of the cells in keep (what the
  // instruction still reads) and none in the mask taken; an empty one
  // first, else the one that took its cell longest ago.
  int pick(std::initializer_list<int> keep, unsigned taken) const {
    int best = -1;
    for (int x : kValueRegs) {
      if (taken & (1u << x)) continue;
      bool kept = false;
      for (int c : keep) kept = kept || (holds[x] >= 0 && holds[x] == c);
      if (kept) continue;
      if (holds[x] < 0) return x;
      if (best < 0 || age[x] < age[best]) best = x;
    }
    if (best >= 0) return best;
    for (int x : kValueRegs)
      if (!(taken & (1u << x))) return x;
    return 0;
  }
  std::vector<int> wrote;  // every cell the code stores to
  void written(int cell) {
    wrote.push_back(cell);
    for (int& h : holds)
      if (h == cell) h = -1;
    for (int& h : intHolds)
      if (h == cell) h = -1;
  }
  // Where each store to the block lies and where the block is read, so
  // that stores to temporaries nothing reads after them can be taken out.
  struct Store {
    std::size_t from, to;
    int cell;
  };
  std::vector<Store> stores;
  std::vector<std::pair<std::size_t, int>> reads;          // (code offset, cell)
  std::vector<std::pair<std::size_t, std::size_t>> jumps;  // (end of the rel32, target)
  // Floats the code reads from after its end: (end of the disp32, bits).
  std::vector<std::pair<std::size_t, std::uint32_t>> pooled;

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
  // reg, [data + cell], read.
  void readAt(int reg, int cell) {
    reads.push_back({code.size(), cell});
    mem(reg, kData, at(cell));
  }
  void rr(int reg, int rm) { byte(static_cast<std::uint8_t>(0xC0 | (reg << 3) | rm)); }
  static std::int64_t at(int cell) { return 4 * static_cast<std::int64_t>(cell); }

  // Floats. x OP= the cell's value, from the register that holds it if one
  // does.
  void ss(Sse op, int x, int cell) {
    const int r = heldIn(cell);
    if (r >= 0) return ssr(op, x, r);
    clobber(x);
    bytes({0xF3, 0x0F, op});
    readAt(x, cell);
  }
  // x OP= a float kept after the code (read relative to rip).
  void ssPooled(Sse op, int x, std::uint32_t bits) {
    clobber(x);
    bytes({0xF3, 0x0F, op});
    byte(static_cast<std::uint8_t>(0x05 | (x << 3)));
    imm32(0);
    pooled.push_back({code.size(), bits});
  }
  void ssr(Sse op, int x, int y) {
    clobber(x);
    bytes({0xF3, 0x0F, op});
    rr(x, y);
  }
  void load(int x, int cell) {
    if (holds[x] == cell) return;
    const int r = heldIn(cell);
    if (r >= 0)
      movaps(x, r);
    else
      ss(kMov, x, cell);
    took(x, cell);
  }
  // A register holding the cell's value, loaded into one kept clear of
  // the cells in keep and of taken where none holds it.
  int valueOf(int cell, std::initializer_list<int> keep, unsigned taken) {
    const int r = heldIn(cell);
    if (r >= 0 && !(taken & (1u << r))) return r;
    const int x = pick(keep, taken);
    load(x, cell);
    return x;
  }
  void store(int cell, int x) {
    written(cell);
    const std::size_t from = code.size();
    bytes({0xF3, 0x0F, 0x11});
    mem(x, kData, at(cell));
    stores.push_back({from, code.size(), cell});
    took(x, cell);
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
    const int r = intHeldIn(cell);
    if (r >= 0)
      rr(x, r);
    else
      readAt(x, cell);
  }
  void truncate(int r, int cell) {
    intClobber(r);
    bytes({0xF3, 0x0F, 0x2C});
    const int x = heldIn(cell);
    if (x >= 0)
      rr(r, x);
    else
      readAt(r, cell);
  }
  void ucomiss(int x, int y) {
    bytes({0x0F, 0x2E});
    rr(x, y);
  }

  // Ints.
  void loadInt(int r, int cell) {
    if (intHolds[r] == cell) return;
    const int q = intHeldIn(cell);
    if (q >= 0) {
      byte(0x89);  // mov r, q
      rr(q, r);
    } else {
      byte(0x8B);
      readAt(r, cell);
    }
    intHolds[r] = cell;
  }
  void storeInt(int cell, int r) {
    written(cell);
    const std::size_t from = code.size();
    byte(0x89);
    mem(r, kData, at(cell));
    stores.push_back({from, code.size(), cell});
    intHolds[r] = cell;
  }
  void storeImm(int cell, std::uint32_t v) {
    written(cell);
    const std::size_t from = code.size();
    byte(0xC7);
    mem(0, kData, at(cell));
    imm32(v);
    stores.push_back({from, code.size(), cell});
  }
  void intOp(std::uint8_t op, int r, int cell) {  // add 03, sub 2B, cmp 3B
    const int q = intHeldIn(cell);
    byte(op);
    if (q >= 0)
      rr(r, q);
    else
      readAt(r, cell);
    if (op != 0x3B) intClobber(r);
  }
  void imul(int r, int cell) {
    const int q = intHeldIn(cell);
    bytes({0x0F, 0xAF});
    if (q >= 0)
      rr(r, q);
    else
      readAt(r, cell);
    intClobber(r);
  }
  void setcc(Cond c, int r8) {
    intClobber(r8);
    bytes({0x0F, static_cast<std::uint8_t>(0x90 | c)});
    rr(0, r8);
  }
  void movzx(int r, int r8) {
    intClobber(r);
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
    jumps.push_back({from, code.size()});
    const std::uint32_t d = static_cast<std::uint32_t>(code.size() - from);
    std::memcpy(code.data() + from - 4, &d, 4);
  }

  // Takes out every store to a cell of temp that nothing reads after it:
  // the code only jumps forward, so what runs after a store lies after it.
  // The jumps are patched for the bytes gone.
  void dropDeadStores(const std::vector<char>& temp) {
    std::vector<std::size_t> lastRead(temp.size(), 0);
    std::vector<char> read(temp.size(), 0);
    for (const auto& [at, cell] : reads)
      if (cell >= 0 && static_cast<std::size_t>(cell) < temp.size()) {
        const std::size_t c = static_cast<std::size_t>(cell);
        read[c] = 1;
        if (at > lastRead[c]) lastRead[c] = at;
      }
    std::vector<std::pair<std::size_t, std::size_t>> gone;
    for (const Store& st : stores) {
      if (st.cell < 0 || static_cast<std::size_t>(st.cell) >= temp.size()) continue;
      const std::size_t c = static_cast<std::size_t>(st.cell);
      if (temp[c] && (!read[c] || lastRead[c] < st.from)) gone.push_back({st.from, st.to});
    }
    if (gone.empty()) return;
    // stores is in the order of the code, so gone is too: the bytes gone
    // before a place are found by a search, not a walk (a long stream has
    // many jumps).
    std::vector<std::size_t> ends(gone.size()), before(gone.size() + 1, 0);
    for (std::size_t k = 0; k < gone.size(); k++) {
      ends[k] = gone[k].second;
      before[k + 1] = before[k] + gone[k].second - gone[k].first;
    }
    auto moved = [&](std::size_t at) {
      const std::size_t n = static_cast<std::size_t>(std::upper_bound(ends.begin(), ends.end(), at) - ends.begin());
      return at - before[n];
    };
    std::vector<std::uint8_t> out;
    out.reserve(code.size());
    std::size_t k = 0;
    for (std::size_t at = 0; at < code.size();) {
      if (k < gone.size() && at == gone[k].first) {
        at = gone[k].second;
        k++;
        continue;
      }
      out.push_back(code[at++]);
    }
    for (const auto& [from, target] : jumps) {
      const std::uint32_t d = static_cast<std::uint32_t>(moved(target) - moved(from));
      std::memcpy(out.data() + moved(from) - 4, &d, 4);
    }
    for (auto& p : pooled) p.first = moved(p.first);
    code = std::move(out);
  }
};

bool fits(std::int64_t cell) { return cell >= 0 && cell < (1 << 28); }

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
  // A constant float whose reciprocal is exact (a power of two, both normal):
  // x / c is then x * (1 / c) to the bit, NaNs, zeros and roundings alike.
  bool exactReciprocalAt(int cell, std::uint32_t& bits) const {
    std::int32_t v = 0;
    if (!intAt(cell, v)) return false;
    const std::uint32_t u = static_cast<std::uint32_t>(v), exponent = (u >> 23) & 0xFF;
    // 2^(e - 127) has the reciprocal 2^(127 - e), exponent field 254 - e:
    // none for zeros and subnormals (e 0), 2^127 (its reciprocal is
    // subnormal), the infinities and NaNs.
    if ((u & 0x7FFFFFu) != 0 || exponent == 0 || exponent >= 254) return false;
    bits = (u & 0x80000000u) | ((254 - exponent) << 23);
    return true;
  }
  // A constant float not zero (NaN too): dividing by it needs no mask.
  bool nonZeroFloatAt(int cell) const {
    std::int32_t v = 0;
    return intAt(cell, v) && (static_cast<std::uint32_t>(v) & 0x7FFFFFFFu) != 0;
  }
};

// N components of x OP y (a spread float: SX, SY; an int converted: IX,
// IY), every operand read before d is written. Each component is worked
// in a register of its own: the one holding x's where nothing later in
// the instruction reads that cell, so no copy is made.
void arith(Emitter& e, const Known& known, Sse op, int n, int x, bool sx, bool ix, int y, bool sy, bool iy, int d) {
  auto xAt = [&](int k) { return sx ? x : x + k; };
  auto yAt = [&](int k) { return sy || iy ? y : y + k; };
  // Whether component k or a later one reads cell c (as x after k, as y
  // from k on).
  auto readFrom = [&](int k, int c) {
    for (int j = k; j < n; j++)
      if ((j > k && !ix && xAt(j) == c) || (!iy && yAt(j) == c)) return true;
    return false;
  };
  // A divisor's mask, all ones but where it is 0: none for a float
  // constant other than 0.
  auto plain = [&](int k) { return op != kDiv || (!iy && known.nonZeroFloatAt(yAt(k))); };
  unsigned taken = 0;
  // A y the components share, converted or masked once.
  const bool once = (sy || iy) && ((op == kDiv && !plain(0)) || iy);
  int yr = -1;
  if (once) {
    if (iy) {
      yr = e.pick({}, taken);
      e.intToFloat(yr, y);
    } else {
      yr = e.valueOf(y, {}, taken);
    }
    taken |= 1u << yr;
    if (!plain(0)) {
      e.movaps(4, yr);
      e.notZeroMask(4);
    }
  }
  int w[3] = {0, 0, 0};
  for (int k = 0; k < n; k++) {
    const int held = ix ? -1 : e.heldIn(xAt(k));
    if (held >= 0 && !(taken & (1u << held)) && !readFrom(k, xAt(k))) {
      w[k] = held;
    } else {
      w[k] = e.pick({xAt(k), yAt(k)}, taken);
      if (ix)
        e.intToFloat(w[k], x);
      else
        e.load(w[k], xAt(k));
    }
    taken |= 1u << w[k];
    if (once) {
      e.ssr(op, w[k], yr);
      if (!plain(0)) e.andps(w[k], 4);
    } else if (plain(k)) {
      std::uint32_t inverse = 0;
      if (op == kDiv && known.exactReciprocalAt(yAt(k), inverse))
        e.ssPooled(kMul, w[k], inverse);
      else
        e.ss(op, w[k], yAt(k));
    } else {
      const int t = e.pick({yAt(k)}, taken);
      e.load(t, yAt(k));
      e.ssr(op, w[k], t);
      e.notZeroMask(t);
      e.andps(w[k], t);
    }
  }
  for (int k = 0; k < n; k++) e.store(d + k, w[k]);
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
    const int a = e.valueOf(x, {y}, 0);
    int b = 0;
    if (fi) {
      b = e.pick({x}, 1u << a);
      e.intToFloat(b, y);
    } else {
      b = e.valueOf(y, {x}, 0);
    }
    if (test < 2)
      e.ucomiss(b, a);
    else
      e.ucomiss(a, b);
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

bool emit(Emitter& e, const Instr& x, const Known& known) {
  const int d = x.d, a = x.x, b = x.y;
  auto sel = [&](bool three) {
    e.test(kEcx, kEcx);
    const std::size_t toQ = e.jcc(kE);
    // The second way starts from what the registers held before the first.
    const Emitter::Cache before = e.cache();
    copyCells(e, x.p, x.z, three ? 3 : 1);
    const std::size_t done = e.jmp();
    e.land(toQ);
    e.restore(before);
    copyCells(e, x.q, x.z, three ? 3 : 1);
    e.land(done);
  };
  switch (x.kind) {
    case XK::Copy1: copyCells(e, a, d, 1); return true;
    case XK::Copy3: copyCells(e, a, d, 3); return true;
    case XK::IToF: {
      const int w = e.pick({}, 0);
      e.intToFloat(w, a);
      e.store(d, w);
      return true;
    }
    case XK::FToI:
      // The conversion gives the lowest int for NaN and out of range, as
      // truncToInt does.
      e.truncate(kEax, a);
      e.storeInt(d, kEax);
      return true;
    case XK::FToV:
    case XK::IToV: {
      int w = 0;
      if (x.kind == XK::IToV) {
        w = e.pick({}, 0);
        e.intToFloat(w, a);
      } else {
        w = e.valueOf(a, {}, 0);
      }
      for (int k = 0; k < 3; k++) e.store(d + k, w);
      return true;
    }
#define KALO_NATIVE_ARITH(kind, op, n, sx, ix, sy, iy) \
  case XK::kind: arith(e, known, op, n, a, sx, ix, b, sy, iy, d); return true;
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
        e.intClobber(kEcx);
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
        e.intClobber(kEdx);
        e.bytes({0x8D, 0x51, 0x01});  // lea edx, [rcx + 1]
        e.bytes({0x83, 0xFA, 0x01});  // cmp edx, 1
        zero1 = e.jcc(kBE);
      }
      e.intClobber(kEax);
      e.intClobber(kEdx);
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
          e.intClobber(kEax);
          e.intClobber(kEdx);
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
        e.intClobber(r[k]);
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
      e.intClobber(kEax);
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
      const int ra = e.valueOf(a, {b}, 0);
      int rb = 0;
      if (fi) {
        rb = e.pick({a}, 1u << ra);
        e.intToFloat(rb, b);
      } else {
        rb = e.valueOf(b, {a}, 0);
      }
      e.ucomiss(ra, rb);
      e.setcc(ne ? kNE : kE, kEax);
      e.setcc(ne ? kP : kNP, kEcx);
      e.intClobber(kEax);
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
      int w[3] = {0, 0, 0};
      unsigned taken = 0;
      for (int k = 0; k < n; k++) {
        w[k] = e.valueOf(a + k, {}, taken);
        e.floorOf(w[k], w[k]);
        taken |= 1u << w[k];
      }
      for (int k = 0; k < n; k++) e.store(d + k, w[k]);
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
    case XK::Cons3: {
      // The stores take the values from where they are.
      int w[3] = {0, 0, 0};
      unsigned taken = 0;
      const int from[3] = {a, b, x.z};
      for (int k = 0; k < 3; k++) {
        w[k] = e.valueOf(from[k], {}, taken);
        taken |= 1u << w[k];
      }
      for (int k = 0; k < 3; k++) e.store(d + k, w[k]);
      return true;
    }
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
    case XK::FMulAdd: {
      // In the register holding a where nothing after reads it.
      const int held = e.heldIn(a);
      const int w = held >= 0 && a != b && a != x.z ? held : e.pick({a, b, x.z}, 0);
      e.load(w, a);
      e.ss(kMul, w, b);
      e.store(x.p, w);
      if (x.kind == XK::FMulFloor)
        e.floorOf(w, w);
      else
        e.ss(kAdd, w, x.z);
      e.store(d, w);
      return true;
    }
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

// Kinds whose code writes no register but eax and xmm ones, so that rdx
// and rcx keep where the output goes to the end.
bool keepsArguments(XK k) {
  if (k >= XK::FAdd && k <= XK::SVDiv && k != XK::FRem) return true;
  if (k >= XK::FIAdd && k <= XK::IVDiv) return true;
  switch (k) {
    case XK::Copy1:
    case XK::IToF:
    case XK::FToI:
    case XK::FToV:
    case XK::IToV:
    case XK::IAdd:
    case XK::ISub:
    case XK::IMul:
    case XK::INeg:
    case XK::FNeg:
    case XK::FAbs:
    case XK::FFloor:
    case XK::VFloor:
    case XK::FModF:
    case XK::FMinF:
    case XK::FMaxF:
    case XK::FClamp:
    case XK::Cons3:
    case XK::FMulFloor:
    case XK::FMulAdd:
    case XK::VSMulAdd: return true;
    default: return false;
  }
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
  // A block of 12 bytes at least: the code copies a triple out at every
  // run (from byte 0 where none is asked for).
  if (!b.lean || b.derivs || !kRoundingInstruction || b.layout.bytes < 12) return nullptr;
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
  // And the floats of int literals, at the layout's end.
  for (std::size_t cell = (b.layout.bytes - b.literalBytes) / 4; cell < known.constant.size(); cell++)
    if (4 * cell + 4 <= b.image.size()) known.constant[cell] = 1;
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
  for (const auto& [cell, from] : b.globalCells) {
    const int x = e.pick({}, 0);
    e.clobber(x);
    e.bytes({0xF3, 0x0F, 0x10});  // movss x, [rsi + from]
    e.mem(x, kGlobals, from);
    e.store(static_cast<int>(cell / 4), x);
  }
  bool keeps = true;
  for (std::size_t pc = static_cast<std::size_t>(b.program.main);; pc++) {
    if (pc >= code.size()) return nullptr;
    const Instr& x = code[pc];
    if (x.kind == XK::End || x.kind == XK::Halt) break;
    keeps = keeps && keepsArguments(x.kind);
    const std::size_t jumps = e.jumps.size();
    if (!cellsFit(x) || !emit(e, x, known)) return nullptr;
    // What a register holds after code that branches depends on the way
    // taken.
    if (e.jumps.size() != jumps) e.forget();
    if (e.code.size() > (1u << 20)) return nullptr;
  }
  // Temporaries are the stream's own: no caller reads them after it.
  std::vector<char> temp(known.constant.size(), 0);
  for (std::size_t i = 0; i < b.master->symbols.size(); i++)
    if (b.master->symbols[i].kind == SymKind::Temp && i < b.layout.offset.size())
      for (int c = 0; c < b.layout.cells[i]; c++) {
        const std::size_t cell = b.layout.offset[i] / 4 + static_cast<std::size_t>(c);
        if (cell < temp.size()) temp[cell] = 1;
      }
  e.dropDeadStores(temp);
  Emitter out;
  // out and its byte kept in r8 and r9 where the code writes rdx or rcx.
  if (!keeps) {
    out.bytes({0x49, 0x89, 0xD0});  // mov r8, rdx
    out.bytes({0x49, 0x89, 0xC9});  // mov r9, rcx
  }
  const std::size_t prologue = out.code.size();
  out.code.insert(out.code.end(), e.code.begin(), e.code.end());
  // The triple asked for to out from its byte of the block.
  if (keeps) {
    out.bytes({0xF3, 0x0F, 0x7E, 0x04, 0x0F});  // movq xmm0, [rdi + rcx]
    out.bytes({0x66, 0x0F, 0xD6, 0x02});        // movq [rdx], xmm0
    out.bytes({0x8B, 0x44, 0x0F, 0x08});        // mov eax, [rdi + rcx + 8]
    out.bytes({0x89, 0x42, 0x08});              // mov [rdx + 8], eax
  } else {
    out.bytes({0xF3, 0x42, 0x0F, 0x7E, 0x04, 0x0F});  // movq xmm0, [rdi + r9]
    out.bytes({0x66, 0x41, 0x0F, 0xD6, 0x00});        // movq [r8], xmm0
    out.bytes({0x42, 0x8B, 0x44, 0x0F, 0x08});        // mov eax, [rdi + r9 + 8]
    out.bytes({0x41, 0x89, 0x40, 0x08});              // mov [r8 + 8], eax
  }
  out.bytes({0xB8, 1, 0, 0, 0});  // mov eax, 1
  out.byte(0xC3);                 // ret
  // The pooled floats, each read relative to the end of its instruction.
  while (out.code.size() % 4) out.byte(0xCC);
  for (const auto& [end, bits] : e.pooled) {
    const std::size_t from = prologue + end;
    const std::uint32_t d = static_cast<std::uint32_t>(out.code.size() - from);
    std::memcpy(out.code.data() + from - 4, &d, 4);
    out.imm32(bits);
  }
  const std::size_t pageSize = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t bytes = (out.code.size() + pageSize - 1) / pageSize * pageSize;
  void* page = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return nullptr;
  std::memcpy(page, out.code.data(), out.code.size());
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
