// Running a bound shader's stream, the general code of every op behind it.
#include "interpreter.h"
#include "latticenoise.h"
#include "matrixinvert.h"
#include "opcodes.h"
#include "scalarmath.h"
#include "wrapmode.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <regex>
#include <utility>

#include "builtins.h"
#include "stdheaders.h"

namespace OSL_Kalo::detail {

namespace {

// Runs a bound shader over one block of 4-byte cells: the values first and, when differentials are
// carried, two equal blocks behind them for the changes along x and y. An execution restores the
// block, lays in the earlier layers' values and the globals, runs the computed defaults and then
// the main stream, and hands the closure back through the shader globals. Common operations have
// their own instructions, and the rest go through a general step that reads operands by symbol.
// Constant folding uses that same step ahead of time, so folded and executed results agree.
enum class Flow { Normal, Break, Continue, Return, Exit };

using M4 = float[4][4];

// Matrices are row-major, entry (i, j) at i * 4 + j. The product is built in a local array, so r
// may be a or b.
void matMul(const float a[16], const float b[16], float r[16]) {
  float t[16];
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) {
      float s = 0;
      for (int k = 0; k < 4; k++) s += a[i * 4 + k] * b[k * 4 + j];
      t[i * 4 + j] = s;
    }
  std::memcpy(r, t, sizeof t);
}

// Where each global (kGlobals' order: P, I, N, Ng, u, v, dPdu, dPdv, time,
// dtime, dPdtime, Ps, Ci) lies in the shader globals: its bytes, its
// components and its differentials' bytes (-1: it carries none).
struct GlobalField {
  int at, n, dx, dy;
};
#define KALO_SG(f) static_cast<int>(offsetof(ShaderGlobals, f))
// One row per global number, in the order planGlobals() indexes it. There is no row for Ci, so
// that number must be sorted out before the table is read.
const GlobalField kGlobalFields[] = {{KALO_SG(P), 3, KALO_SG(dPdx), KALO_SG(dPdy)},
                                     {KALO_SG(I), 3, KALO_SG(dIdx), KALO_SG(dIdy)},
                                     {KALO_SG(N), 3, -1, -1},
                                     {KALO_SG(Ng), 3, -1, -1},
                                     {KALO_SG(u), 1, KALO_SG(dudx), KALO_SG(dudy)},
                                     {KALO_SG(v), 1, KALO_SG(dvdx), KALO_SG(dvdy)},
                                     {KALO_SG(dPdu), 3, -1, -1},
                                     {KALO_SG(dPdv), 3, -1, -1},
                                     {KALO_SG(time), 1, -1, -1},
                                     {KALO_SG(dtime), 1, -1, -1},
                                     {KALO_SG(dPdtime), 3, -1, -1},
                                     {KALO_SG(Ps), 3, KALO_SG(dPsdx), KALO_SG(dPsdy)}};
#undef KALO_SG
// One past the last row of the table above: Ci is a closure pointer and not a run of floats, so it
// is bound on its own.
constexpr int kCiGlobal = 12;

// An arithmetic instruction with differentials: N components of x OP y
// (SX, SY: that operand is a float spread over the components), the
// differentials in the blocks L cells behind by the general code's rules.
// IX, IY: that operand is an int, converted, whose differentials are 0.
// Every operand is read before anything is written: d may be one of them.
template <int OP, int N, bool SX, bool SY, bool IX = false, bool IY = false>
[[gnu::always_inline]] inline void arithWithDerivs(float* f, int d, int x, int y, int L) {
  // The cells have no type of their own; the same block is read as ints here for an operand marked
  // as an int.
  const int* n = reinterpret_cast<const int*>(f);
  // Row 0 gathers the values, rows 1 and 2 the differentials along x and y.
  float r[3][N];
#pragma GCC unroll 3
  for (int k = 0; k < N; k++) {
    // A spread or an int operand has one cell, so its index stays at 0 while k runs.
    const int xi = SX || IX ? 0 : k, yi = SY || IY ? 0 : k;
    const float a = IX ? static_cast<float>(n[x]) : f[x + xi], b = IY ? static_cast<float>(n[y]) : f[y + yi];
    // An int operand's differential is 0 without a look at its cells in the lanes.
    const float da[2] = {IX ? 0.0f : f[x + L + xi], IX ? 0.0f : f[x + 2 * L + xi]};
    const float db[2] = {IY ? 0.0f : f[y + L + yi], IY ? 0.0f : f[y + 2 * L + yi]};
    if constexpr (OP == DAdd) {
      r[0][k] = a + b;
#pragma GCC unroll 2
      for (int l = 0; l < 2; l++) r[l + 1][k] = da[l] + db[l];
    } else if constexpr (OP == DSub) {
      r[0][k] = a - b;
#pragma GCC unroll 2
      for (int l = 0; l < 2; l++) r[l + 1][k] = da[l] - db[l];
    } else if constexpr (OP == DMul) {
      r[0][k] = a * b;
#pragma GCC unroll 2
      // The product rule: with a = 3, da = 1, b = 2 and db = 0.5 the differential is 1 * 2 + 3 *
      // 0.5 = 3.5.
      for (int l = 0; l < 2; l++) r[l + 1][k] = da[l] * b + a * db[l];
    } else if constexpr (OP == DDiv) {
      // Dividing by zero gives 0, and the differentials below follow suit, so no infinity or NaN
      // arises from a zero divisor.
      r[0][k] = b != 0 ? a / b : 0.0f;
#pragma GCC unroll 2
      // The quotient rule: a = 6, da = 1, b = 2 and db = 1 give (1 * 2 - 6 * 1) / 4 = -1.
      for (int l = 0; l < 2; l++) r[l + 1][k] = b != 0 ? (da[l] * b - a * db[l]) / (b * b) : 0.0f;
    } else {
      r[0][k] = -a;
#pragma GCC unroll 2
      for (int l = 0; l < 2; l++) r[l + 1][k] = -da[l];
    }
  }
#pragma GCC unroll 3
  // The stores come last, in all three blocks, because d may overlap x or y.
  for (int l = 0; l < 3; l++)
#pragma GCC unroll 3
    for (int k = 0; k < N; k++) f[d + l * L + k] = r[l][k];
}

// N components of x OP y where one of them is an int (IX, IY), converted
// and spread as the general code's num() does; d may be the other operand.
template <int OP, int N, bool IX, bool IY>
[[gnu::always_inline]] inline void arithBesideInt(float* f, int d, int x, int y) {
  const int* n = reinterpret_cast<const int*>(f);
  float r[N];
#pragma GCC unroll 3
  for (int k = 0; k < N; k++) {
    // The int operand is one cell, converted anew for each component, while the float operand
    // advances with k.
    const float a = IX ? static_cast<float>(n[x]) : f[x + k], b = IY ? static_cast<float>(n[y]) : f[y + k];
    if constexpr (OP == DAdd)
      r[k] = a + b;
    else if constexpr (OP == DSub)
      r[k] = a - b;
    else if constexpr (OP == DMul)
      r[k] = a * b;
    else
      r[k] = b != 0 ? a / b : 0.0f;
  }
#pragma GCC unroll 3
  for (int k = 0; k < N; k++) f[d + k] = r[k];
}

// One execution over one state. It holds references and owns nothing, so the shader, state,
// globals and incoming values must outlive it. A caller builds it, then calls one of lean(),
// main() or fold().
class Run {
 public:
  Run(const BoundShader& b, ExecState& s, ShaderGlobals& g, RendererServices* r, ErrorHandler* e,
      const std::vector<Incoming>& in, const Sharing& sh)
      : bs(b), st(s), sg(g), rs(r), err(e), syms(b.master->symbols), incoming(in), sharing(sh) {}

  // An execution of a lean stream on a state that holds its values (no Ci
  // in or out).
  void lean() {
    // Nothing is restored or cleared here, which holds only because the caller has checked that
    // the state last ran this very stream and that nothing is fed in.
    bindCells();
    exec(bs.program.main);
  }

  // The order matters: restored values come first, since they would wipe anything written before
  // them, then the earlier layers' values, then the globals, and only then the code that reads
  // them all.
  void main() {
    // A shader without symbols has no storage: an empty copy from no buffer.
    if (bs.restoreAll || st.valuesOf != bs.stream) {
      // The whole image is needed when the block holds another stream's values. valuesOf then
      // marks the block as this stream's, which lets later executions take the short way.
      if (bs.layout.bytes > 0) std::memcpy(st.data.data(), bs.image.data(), bs.layout.bytes);
      st.valuesOf = bs.stream;
    } else {
      // Only the ranges listed for restoring are copied. A pair {5, 2} brings back cells 5 and 6
      // and leaves the others as the last execution left them.
      std::uint32_t* to = reinterpret_cast<std::uint32_t*>(st.data.data());
      const std::uint32_t* from = reinterpret_cast<const std::uint32_t*>(bs.image.data());
      for (const auto& [first, count] : bs.valueRestores)
        for (std::uint32_t c = first; c < first + count; c++) to[c] = from[c];
    }
    // Constants and defaults do not vary over the surface: every
    // differential starts at 0 when the state last ran another stream or
    // the stream may read one the last execution left; else only those
    // cells that are read before they are written.
    if (bs.derivs) {
      // The lanes start right behind the values: with a layout of 400 bytes, x's begin at byte 400
      // and y's at byte 800.
      unsigned char* lanes = st.data.data() + bs.layout.bytes;
      if (bs.derivsClearAll || st.zeroedFor != bs.stream) {
        std::memset(lanes, 0, 2 * bs.layout.bytes);
        // Kept apart from valuesOf: it tells whose lanes were cleared as a whole, so the partial
        // clearing below is taken only on lanes this stream already started from zero.
        st.zeroedFor = bs.stream;
      } else {
        std::uint32_t* dx = reinterpret_cast<std::uint32_t*>(lanes);
        std::uint32_t* dy = dx + bs.layout.bytes / 4;
        for (const auto& [first, count] : bs.derivClears)
          for (std::uint32_t c = first; c < first + count; c++) dx[c] = dy[c] = 0;
      }
    }
    // After the restore and the clearing, which would otherwise undo both the values and the
    // differentials it copies.
    if (!incoming.empty()) feed();
    bindGlobals();
    // An exit() in a default's code skips the main stream, yet finish() still hands back the
    // closure the block holds.
    if (!bs.computedDefaults.empty() && computeDefaults() == Flow::Exit) return finish();
    exec(bs.program.main);
    finish();
  }

  // The values earlier layers hand this one, over the parameters they feed.
  [[gnu::noinline]] void feed() {
    // The incoming bytes are taken as they are, without conversion, so v.bytes must fit the
    // symbol. Differentials are copied only when both lanes are supplied and the symbol is
    // float-based; otherwise its lanes keep what the clearing left.
    for (const Incoming& v : incoming) {
      std::memcpy(addr(v.sym), v.value, v.bytes);
      if (bs.derivs && v.dx && v.dy && floaty(v.sym)) {
        std::memcpy(DF(v.sym, 1), v.dx, v.bytes);
        std::memcpy(DF(v.sym, 2), v.dy, v.bytes);
      }
    }
  }

  // Defaults computed by code, for params neither the instance nor an
  // earlier layer set.
  [[gnu::noinline]] Flow computeDefaults() {
    // k runs over two parallel lists: the symbol to set and the entry point of the code that
    // computes it.
    for (std::size_t k = 0; k < bs.computedDefaults.size(); k++) {
      const int i = bs.computedDefaults[k];
      // An instance value wins over the computed default, which must not run and overwrite it.
      if (bs.overridden[static_cast<std::size_t>(i)]) continue;
      bool fed = false;
      // A value fed by an earlier layer wins too. feed() has already stored it, so the code is
      // skipped rather than undone.
      for (const Incoming& v : incoming) fed = fed || v.sym == i;
      if (fed) continue;
      if (exec(bs.program.defaults[k]) == Flow::Exit) return Flow::Exit;
    }
    return Flow::Normal;
  }

  // getattribute: what the shading system knows itself (its version, the
  // shader's, the layer's and the group's names), else the renderer's
  // answer, of the whole attribute or of one element of an array.
  void getAttribute(const BoundOp& o) {
    // The operands are the result, an optional object name, the attribute's name, an optional
    // index and the destination, which is last.
    const auto& a = o.a;
    const std::size_t na = a.size();
    const int value = a[na - 1];
    // Five operands leave no doubt. With four, an int in third place means name, index and
    // destination; a string there means object, name and destination.
    const bool indexed = na == 5 || (na == 4 && T(a[2]).isInt());
    // The number of names, 1 or 2: four operands without an index give 4 - 2 = 2, and with one 4 -
    // 2 - 1 = 1.
    const std::size_t names = na - 2 - (indexed ? 1 : 0);
    const ustring object = names == 2 ? S(a[1])[0] : ustring();
    const ustring name = S(a[names == 2 ? 2 : 1])[0];
    const int index = indexed ? I(a[na - 2])[0] : -1;
    const TypeDesc t = T(value).td;
    if (object.empty() && !indexed) {
      const bool shader = name == "shader:shadername" || name == "shader:layername" || name == "shader:groupname";
      // The last branch also covers names that are none of the three; the pointer is used only
      // when the test below confirms one of them.
      const std::string* own = name == "shader:shadername"  ? &bs.master->name
                               : name == "shader:layername" ? sharing.layer
                                                            : sharing.group;
      if (shader) {
        // The wrong destination type, or a layer or group without a name, answers 0 and leaves the
        // destination as it was. The renderer is not asked in that case.
        const bool ok = own && t == TypeDesc::TypeString;
        if (ok) S(value)[0] = ustring(*own);
        I(a[0])[0] = ok;
        return;
      }
      if (name == "osl:version") {
        const bool ok = t == TypeDesc::TypeInt;
        // Two decimal digits each for the minor number and the patch: 1, 2 and 3 would give 10203.
        if (ok) I(value)[0] = 10000 * kOslVersionMajor + 100 * kOslVersionMinor + kOslVersionPatch;
        I(a[0])[0] = ok;
        return;
      }
    }
    // Without a renderer, or with a negative index, the answer is 0 and the destination is not
    // touched.
    if (indexed)
      I(a[0])[0] = rs && index >= 0 && rs->get_array_attribute(&sg, false, object, t, name, index, addr(value));
    else
      I(a[0])[0] = rs && rs->get_attribute(&sg, false, object, t, name, addr(value));
  }

  // Works out a folded op over the initial data block that st holds.
  void fold(const BoundOp& o) { step(o); }

  // Runs the stream from pc to the end of its segment: Exit for exit() or
  // an execution past its budget.
  Flow exec(int pc) {
    // The pointers are taken once for the whole run, so nothing may resize the state's block while
    // a stream executes.
    const Instr* code = bs.program.code.data();
    unsigned char* base = st.data.data();
    float* f = reinterpret_cast<float*>(base);
    int* n = reinterpret_cast<int*>(base);
    // The three values are passed by copy, so all sources are read before the first store and d
    // may overlap the operands.
    auto set3 = [f](int d, float a, float b, float c) {
      f[d] = a;
      f[d + 1] = b;
      f[d + 2] = c;
    };
    // Each instruction jumps straight to the next one's code (a jump per
    // instruction kind predicts far better than one shared switch).
#define KALO_SEL_LABELS(c) &&L_Sel##c##1, &&L_Sel##c##3,
#define KALO_DARITH_LABEL(name, op, n, sx, sy) &&L_##name,
#define KALO_DSEL_LABELS(c) &&L_DSel##c##1, &&L_DSel##c##3,
    // clang-format off
    static const void* const kLabels[] = {
        &&L_End,    &&L_Halt,   &&L_Jump,   &&L_Loop,     &&L_Jz,        &&L_Generic, &&L_Copy1,     &&L_Copy3,
        &&L_CopyN,  &&L_IToF,   &&L_FToI,   &&L_FToV,     &&L_IToV,      &&L_FAdd,    &&L_FSub,      &&L_FMul,
        &&L_FDiv,   &&L_FRem,   &&L_VAdd,   &&L_VSub,     &&L_VMul,      &&L_VDiv,    &&L_VSAdd,     &&L_VSSub,
        &&L_VSMul,  &&L_VSDiv,  &&L_SVAdd,  &&L_SVSub,    &&L_SVMul,     &&L_SVDiv,   &&L_IAdd,      &&L_ISub,
        &&L_IMul,   &&L_IDiv,   &&L_IMod,   &&L_IFloorMod, &&L_IMin, &&L_IMax, &&L_FNeg,   &&L_VNeg,   &&L_INeg,     &&L_FLt,       &&L_FLe,     &&L_FGt,       &&L_FGe,
        &&L_FEq,    &&L_FNe,    &&L_FILt,   &&L_FILe,     &&L_FIGt,      &&L_FIGe,    &&L_FIEq,      &&L_FINe,
        &&L_ILt,    &&L_ILe,    &&L_IGt,    &&L_IGe,      &&L_IEq,       &&L_INe,     &&L_VEq,       &&L_VNe,
        &&L_FFloor, &&L_VFloor, &&L_FAbs,   &&L_FModF,    &&L_FMinF,     &&L_FMaxF,   &&L_FUn,       &&L_VUn,
        &&L_FBin,   &&L_VBin,   &&L_VSBin,  &&L_FMix,     &&L_VMix,      &&L_VSMix,   &&L_FClamp,    &&L_VClamp,
        &&L_Smooth, &&L_Dot,    &&L_Length, &&L_Distance, &&L_Normalize, &&L_Cross,   &&L_Luminance, &&L_Cons3,
        &&L_BrFLt,  &&L_BrFLe,  &&L_BrFGt,  &&L_BrFGe,    &&L_BrFILt,    &&L_BrFILe,  &&L_BrFIGt,    &&L_BrFIGe,
        &&L_BrILt,  &&L_BrILe,  &&L_BrIGt,  &&L_BrIGe,    &&L_DCopy1,    &&L_DCopy3,  &&L_DIToF,     &&L_DFToV,
        &&L_DIToV,  KALO_DARITH_FORMS(KALO_DARITH_LABEL) &&L_DUn,    &&L_DBin, &&L_DVBin,     &&L_DDot,      &&L_DCons3,
        &&L_DTex,   &&L_SelJz1, &&L_SelJz3, KALO_SELECT_TESTS(KALO_SEL_LABELS)
        &&L_DSelJz1, &&L_DSelJz3, KALO_SELECT_TESTS(KALO_DSEL_LABELS)
        &&L_FMulFloor, &&L_FMulAdd, &&L_VSMulAdd, &&L_DDeriv,
        KALO_IARITH_FORMS(KALO_DARITH_LABEL) KALO_DIARITH_FORMS(KALO_DARITH_LABEL)};
    // clang-format on
#undef KALO_SEL_LABELS
#undef KALO_DARITH_LABEL
#undef KALO_DSEL_LABELS
    // The table is indexed by the instruction kind. This checks its length only: the labels must
    // also stand in the order of the kinds, and two swapped ones would still compile.
    static_assert(sizeof(kLabels) / sizeof(kLabels[0]) == kInstrKinds, "a label per instruction kind");
    // The differentials' blocks lie this many cells behind the values:
    // worked out where an instruction carrying them needs it, not at
    // every entry.
    struct Lanes {
      // A reference, not a copy: the division runs where an instruction turns L into an int.
      const std::size_t& bytes;
      operator int() const { return static_cast<int>(bytes / 4); }
    } const L{bs.layout.bytes};
    const Instr* x = code + pc;
#define KALO_NEXT                             \
  {                                           \
    ++x;                                      \
    goto* kLabels[static_cast<int>(x->kind)]; \
  }
    // The first jump goes straight to pc. Afterwards each instruction ends in the step to the
    // next, so pc itself is not skipped.
    goto* kLabels[static_cast<int>(x->kind)];
    {
      {
      // The end of a segment, main or a default's code; the caller goes on after it.
      L_End:
        return Flow::Normal;
      L_Halt:
        // The stream of exit(): unlike the end above it stops the whole execution, also from
        // within a default's code.
        return Flow::Exit;
      L_Jump:
        st.budget += x->cost;
        // One before the target, because the step to the next instruction adds one: a target of 40
        // sets 39.
        x = code + x->z - 1;
        KALO_NEXT
      L_Loop:
        st.budget += x->cost;
        // The one place where the budget is held against its limit. Jumps and conditional jumps
        // add their cost without a check, so each cycle in a stream has to pass through this
        // instruction to be bounded.
        if (st.budget > st.budgetLimit) {
          report(ErrorHandler::EH_ERROR, "too many operations in one execution",
                 bs.ops[static_cast<std::size_t>(x->op)].line);
          return Flow::Exit;
        }
        x = code + x->z - 1;
        KALO_NEXT
      L_Jz:
        st.budget += x->cost;
        // A zero condition takes the jump; anything else falls through to the next instruction.
        if (!n[x->x]) x = code + x->z - 1;
        KALO_NEXT
      L_Generic:
        // The general code, by the index of the bound op. With differentials it goes through the
        // wrapper that works out the lanes as well.
        if (bs.derivs)
          stepWithDerivs(bs.ops[static_cast<std::size_t>(x->op)]);
        else
          step(bs.ops[static_cast<std::size_t>(x->op)]);
        KALO_NEXT
      L_Copy1:
        // Copied as an int whatever the cell holds, so the bits pass unchanged, a float's NaN
        // included.
        n[x->d] = n[x->x];
        KALO_NEXT
      L_Copy3 : {
        // The destination read once: a store to the block may be one to the
        // instruction for all the compiler knows.
        const int a = n[x->x], b = n[x->x + 1], c = n[x->x + 2], d = x->d;
        n[d] = a;
        n[d + 1] = b;
        n[d + 2] = c;
        KALO_NEXT
      }
      L_CopyN:
        // y is the number of cells here, not an operand. The ranges may overlap, hence memmove.
        std::memmove(n + x->d, n + x->x, 4 * static_cast<std::size_t>(x->y));
        KALO_NEXT
      L_IToF:
        f[x->d] = static_cast<float>(n[x->x]);
        KALO_NEXT
      L_FToI:
        n[x->d] = truncToInt(f[x->x]);
        KALO_NEXT
      L_FToV : {
        const float v = f[x->x];
        set3(x->d, v, v, v);
        KALO_NEXT
      }
      L_IToV : {
        const float v = static_cast<float>(n[x->x]);
        set3(x->d, v, v, v);
        KALO_NEXT
      }
      L_FAdd:
        f[x->d] = f[x->x] + f[x->y];
        KALO_NEXT
      L_FSub:
        f[x->d] = f[x->x] - f[x->y];
        KALO_NEXT
      L_FMul:
        f[x->d] = f[x->x] * f[x->y];
        KALO_NEXT
      L_FDiv:
        // A zero divisor gives 0 in place of an infinity, as in every division of the interpreter.
        f[x->d] = f[x->y] != 0 ? f[x->x] / f[x->y] : 0.0f;
        KALO_NEXT
      L_FRem:
        // The remainder takes the sign of the dividend: -7 by 3 gives -1.
        f[x->d] = f[x->y] != 0 ? std::fmod(f[x->x], f[x->y]) : 0.0f;
        KALO_NEXT
      L_VAdd:
        set3(x->d, f[x->x] + f[x->y], f[x->x + 1] + f[x->y + 1], f[x->x + 2] + f[x->y + 2]);
        KALO_NEXT
      L_VSub:
        set3(x->d, f[x->x] - f[x->y], f[x->x + 1] - f[x->y + 1], f[x->x + 2] - f[x->y + 2]);
        KALO_NEXT
      L_VMul:
        set3(x->d, f[x->x] * f[x->y], f[x->x + 1] * f[x->y + 1], f[x->x + 2] * f[x->y + 2]);
        KALO_NEXT
      L_VDiv : {
        // Each component has its own test, so (4, 6, 8) over (2, 0, 4) gives (2, 0, 2). All three
        // are worked out before the store.
        const float a = f[x->y] != 0 ? f[x->x] / f[x->y] : 0.0f;
        const float b = f[x->y + 1] != 0 ? f[x->x + 1] / f[x->y + 1] : 0.0f;
        const float c = f[x->y + 2] != 0 ? f[x->x + 2] / f[x->y + 2] : 0.0f;
        set3(x->d, a, b, c);
        KALO_NEXT
      }
      L_VSAdd : {
        const float s = f[x->y];
        set3(x->d, f[x->x] + s, f[x->x + 1] + s, f[x->x + 2] + s);
        KALO_NEXT
      }
      L_VSSub : {
        const float s = f[x->y];
        set3(x->d, f[x->x] - s, f[x->x + 1] - s, f[x->x + 2] - s);
        KALO_NEXT
      }
      L_VSMul : {
        const float s = f[x->y];
        set3(x->d, f[x->x] * s, f[x->x + 1] * s, f[x->x + 2] * s);
        KALO_NEXT
      }
      L_VSDiv : {
        // Read once ahead of the store, and a single test serves the three components.
        const float s = f[x->y];
        if (s != 0)
          set3(x->d, f[x->x] / s, f[x->x + 1] / s, f[x->x + 2] / s);
        else
          set3(x->d, 0.0f, 0.0f, 0.0f);
        KALO_NEXT
      }
      L_SVAdd : {
        const float s = f[x->x];
        set3(x->d, s + f[x->y], s + f[x->y + 1], s + f[x->y + 2]);
        KALO_NEXT
      }
      L_SVSub : {
        const float s = f[x->x];
        set3(x->d, s - f[x->y], s - f[x->y + 1], s - f[x->y + 2]);
        KALO_NEXT
      }
      L_SVMul : {
        const float s = f[x->x];
        set3(x->d, s * f[x->y], s * f[x->y + 1], s * f[x->y + 2]);
        KALO_NEXT
      }
      L_SVDiv : {
        const float s = f[x->x];
        const float a = f[x->y] != 0 ? s / f[x->y] : 0.0f;
        const float b = f[x->y + 1] != 0 ? s / f[x->y + 1] : 0.0f;
        const float c = f[x->y + 2] != 0 ? s / f[x->y + 2] : 0.0f;
        set3(x->d, a, b, c);
        KALO_NEXT
      }
      L_IAdd:
        // Added as unsigned, where overflow wraps around: the largest int plus 1 becomes the
        // lowest. In signed arithmetic that would be undefined.
        n[x->d] = static_cast<int>(static_cast<unsigned>(n[x->x]) + static_cast<unsigned>(n[x->y]));
        KALO_NEXT
      L_ISub:
        n[x->d] = static_cast<int>(static_cast<unsigned>(n[x->x]) - static_cast<unsigned>(n[x->y]));
        KALO_NEXT
      L_IMul:
        n[x->d] = static_cast<int>(static_cast<unsigned>(n[x->x]) * static_cast<unsigned>(n[x->y]));
        KALO_NEXT
      L_IDiv : {
        const int a = n[x->x], b = n[x->y];
        // The lowest int over -1 has no int result and can trap on the processor, so it gives 0
        // like a zero divisor.
        n[x->d] = (b == 0 || (a == INT_MIN && b == -1)) ? 0 : a / b;
        KALO_NEXT
      }
      L_IMod : {
        const int a = n[x->x], b = n[x->y];
        // Any remainder by -1 is 0. Testing for it up front also avoids the lowest int by -1,
        // which can trap although its remainder is plain.
        n[x->d] = (b == 0 || b == -1) ? 0 : a % b;
        KALO_NEXT
      }
      L_IFloorMod : {
        const int a = n[x->x], b = n[x->y];
        int r = (b == 0 || b == -1) ? 0 : a % b;
        // Moves a truncated remainder to the divisor's sign: -7 by 3 leaves -1 and becomes 2, 7 by
        // -3 leaves 1 and becomes -2.
        if (r != 0 && (r < 0) != (b < 0)) r += b;
        n[x->d] = r;
        KALO_NEXT
      }
      L_IMin:
        n[x->d] = std::min(n[x->x], n[x->y]);
        KALO_NEXT
      L_IMax:
        n[x->d] = std::max(n[x->x], n[x->y]);
        KALO_NEXT
      L_FNeg:
        f[x->d] = -f[x->x];
        KALO_NEXT
      L_VNeg:
        set3(x->d, -f[x->x], -f[x->x + 1], -f[x->x + 2]);
        KALO_NEXT
      L_INeg:
        // Subtracted as unsigned from 0, so the lowest int maps to itself rather than overflowing.
        n[x->d] = static_cast<int>(0u - static_cast<unsigned>(n[x->x]));
        KALO_NEXT
      L_FLt:
        n[x->d] = f[x->x] < f[x->y];
        KALO_NEXT
      L_FLe:
        n[x->d] = f[x->x] <= f[x->y];
        KALO_NEXT
      L_FGt:
        n[x->d] = f[x->x] > f[x->y];
        KALO_NEXT
      L_FGe:
        n[x->d] = f[x->x] >= f[x->y];
        KALO_NEXT
      L_FEq:
        n[x->d] = f[x->x] == f[x->y];
        KALO_NEXT
      L_FNe:
        // True when either side is a NaN, since a NaN equals nothing.
        n[x->d] = !(f[x->x] == f[x->y]);
        KALO_NEXT
      L_FILt:
        // The int is converted to float for the comparison, so above 2^24 neighbouring ints may
        // compare alike.
        n[x->d] = f[x->x] < static_cast<float>(n[x->y]);
        KALO_NEXT
      L_FILe:
        n[x->d] = f[x->x] <= static_cast<float>(n[x->y]);
        KALO_NEXT
      L_FIGt:
        n[x->d] = f[x->x] > static_cast<float>(n[x->y]);
        KALO_NEXT
      L_FIGe:
        n[x->d] = f[x->x] >= static_cast<float>(n[x->y]);
        KALO_NEXT
      L_FIEq:
        n[x->d] = f[x->x] == static_cast<float>(n[x->y]);
        KALO_NEXT
      L_FINe:
        n[x->d] = !(f[x->x] == static_cast<float>(n[x->y]));
        KALO_NEXT
      L_ILt:
        n[x->d] = n[x->x] < n[x->y];
        KALO_NEXT
      L_ILe:
        n[x->d] = n[x->x] <= n[x->y];
        KALO_NEXT
      L_IGt:
        n[x->d] = n[x->x] > n[x->y];
        KALO_NEXT
      L_IGe:
        n[x->d] = n[x->x] >= n[x->y];
        KALO_NEXT
      L_IEq:
        n[x->d] = n[x->x] == n[x->y];
        KALO_NEXT
      L_INe:
        n[x->d] = n[x->x] != n[x->y];
        KALO_NEXT
      L_VEq:
      L_VNe : {
        // Both kinds share this code: equality of all three components is worked out once, and the
        // kind decides which outcome counts as 1.
        const bool eq = f[x->x] == f[x->y] && f[x->x + 1] == f[x->y + 1] && f[x->x + 2] == f[x->y + 2];
        n[x->d] = (x->kind == XK::VEq) == eq;
        KALO_NEXT
      }
      L_FFloor:
        f[x->d] = math1(FFloor, f[x->x]);
        KALO_NEXT
      L_VFloor:
        set3(x->d, math1(FFloor, f[x->x]), math1(FFloor, f[x->x + 1]), math1(FFloor, f[x->x + 2]));
        KALO_NEXT
      L_FAbs:
        f[x->d] = math1(FAbs, f[x->x]);
        KALO_NEXT
      L_FModF:
        f[x->d] = math2(FMod, f[x->x], f[x->y]);
        KALO_NEXT
      L_FMinF:
        f[x->d] = math2(FMin, f[x->x], f[x->y]);
        KALO_NEXT
      L_FMaxF:
        f[x->d] = math2(FMax, f[x->x], f[x->y]);
        KALO_NEXT
      L_FUn:
        // The function is bound in the instruction, so no selection by number happens at run time.
        f[x->d] = x->f1(f[x->x]);
        KALO_NEXT
      L_VUn:
        set3(x->d, x->f1(f[x->x]), x->f1(f[x->x + 1]), x->f1(f[x->x + 2]));
        KALO_NEXT
      L_FBin:
        f[x->d] = x->f2(f[x->x], f[x->y]);
        KALO_NEXT
      L_VBin:
        // The function is called on each pair of components, and the three results are in hand
        // before any is stored.
        set3(x->d, x->f2(f[x->x], f[x->y]), x->f2(f[x->x + 1], f[x->y + 1]), x->f2(f[x->x + 2], f[x->y + 2]));
        KALO_NEXT
      L_VSBin : {
        const float s = f[x->y];
        set3(x->d, x->f2(f[x->x], s), x->f2(f[x->x + 1], s), x->f2(f[x->x + 2], s));
        KALO_NEXT
      }
      L_FMix : {
        const float t = f[x->z];
        f[x->d] = f[x->x] * (1.0f - t) + f[x->y] * t;
        KALO_NEXT
      }
      L_VMix:
      L_VSMix : {
        // VMix has a weight per component, VSMix one weight for all: a step of 0 reads the same
        // cell three times.
        const int tz = x->z, step = x->kind == XK::VMix ? 1 : 0;
        const float t0 = f[tz], t1 = f[tz + step], t2 = f[tz + 2 * step];
        set3(x->d, f[x->x] * (1.0f - t0) + f[x->y] * t0, f[x->x + 1] * (1.0f - t1) + f[x->y + 1] * t1,
             f[x->x + 2] * (1.0f - t2) + f[x->y + 2] * t2);
        KALO_NEXT
      }
      L_FClamp:
        // The lower bound is applied first, so the upper one wins when they cross: 5 between 10
        // and 3 gives 3.
        f[x->d] = std::min(std::max(f[x->x], f[x->y]), f[x->z]);
        KALO_NEXT
      L_VClamp:
        set3(x->d, std::min(std::max(f[x->x], f[x->y]), f[x->z]),
             std::min(std::max(f[x->x + 1], f[x->y + 1]), f[x->z + 1]),
             std::min(std::max(f[x->x + 2], f[x->y + 2]), f[x->z + 2]));
        KALO_NEXT
      L_Smooth : {
        const float e0 = f[x->x], e1 = f[x->y], v = f[x->z];
        float r;
        // The order of the tests guards the division: with equal edges a value is either below the
        // first or not below the second, so e1 - e0 is not 0 when the last branch divides. For
        // edges 0 and 2 and a value of 0.5, t is 0.25 and the result 0.15625.
        if (v < e0)
          r = 0;
        else if (v >= e1)
          r = 1;
        else {
          const float t = (v - e0) / (e1 - e0);
          r = (3.0f - 2.0f * t) * t * t;
        }
        f[x->d] = r;
        KALO_NEXT
      }
      L_Dot:
        f[x->d] = f[x->x] * f[x->y] + f[x->x + 1] * f[x->y + 1] + f[x->x + 2] * f[x->y + 2];
        KALO_NEXT
      L_Length:
        f[x->d] = std::sqrt(f[x->x] * f[x->x] + f[x->x + 1] * f[x->x + 1] + f[x->x + 2] * f[x->x + 2]);
        KALO_NEXT
      L_Distance : {
        const float dx = f[x->x] - f[x->y], dy = f[x->x + 1] - f[x->y + 1], dz = f[x->x + 2] - f[x->y + 2];
        f[x->d] = std::sqrt(dx * dx + dy * dy + dz * dz);
        KALO_NEXT
      }
      L_Normalize : {
        const float a = f[x->x], b = f[x->x + 1], c = f[x->x + 2];
        const float l = std::sqrt(a * a + b * b + c * c);
        // A zero vector has no direction and stays zero. A NaN length fails the test as well and
        // gives zero.
        if (l > 0)
          set3(x->d, a / l, b / l, c / l);
        else
          set3(x->d, 0.0f, 0.0f, 0.0f);
        KALO_NEXT
      }
      L_Cross : {
        const float a0 = f[x->x], a1 = f[x->x + 1], a2 = f[x->x + 2];
        const float b0 = f[x->y], b1 = f[x->y + 1], b2 = f[x->y + 2];
        set3(x->d, a1 * b2 - a2 * b1, a2 * b0 - a0 * b2, a0 * b1 - a1 * b0);
        KALO_NEXT
      }
      L_Luminance:
        // The weights sum to 1, so a grey of value v keeps v.
        f[x->d] = 0.2126f * f[x->x] + 0.7152f * f[x->x + 1] + 0.0722f * f[x->x + 2];
        KALO_NEXT
      L_Cons3:
        set3(x->d, f[x->x], f[x->y], f[x->z]);
        KALO_NEXT
#define KALO_BRANCH(label, test) \
  label : {                      \
    const bool r = test;         \
    n[x->d] = r;                 \
    if (!r) x = code + x->z - 1; \
  }                              \
  KALO_NEXT
        KALO_BRANCH(L_BrFLt, f[x->x] < f[x->y])
        KALO_BRANCH(L_BrFLe, f[x->x] <= f[x->y])
        KALO_BRANCH(L_BrFGt, f[x->x] > f[x->y])
        KALO_BRANCH(L_BrFGe, f[x->x] >= f[x->y])
        KALO_BRANCH(L_BrFILt, f[x->x] < static_cast<float>(n[x->y]))
        KALO_BRANCH(L_BrFILe, f[x->x] <= static_cast<float>(n[x->y]))
        KALO_BRANCH(L_BrFIGt, f[x->x] > static_cast<float>(n[x->y]))
        KALO_BRANCH(L_BrFIGe, f[x->x] >= static_cast<float>(n[x->y]))
        KALO_BRANCH(L_BrILt, n[x->x] < n[x->y])
        KALO_BRANCH(L_BrILe, n[x->x] <= n[x->y])
        KALO_BRANCH(L_BrIGt, n[x->x] > n[x->y])
        KALO_BRANCH(L_BrIGe, n[x->x] >= n[x->y])
#undef KALO_BRANCH
        // A select's source is read after the comparison is written, as the
        // branch and the copy it stands for do.
#define KALO_SELECTS(name, test, keep)                                                       \
  L_Sel##name##1 : {                                                                         \
    const bool r = test;                                                                     \
    keep;                                                                                    \
    n[x->z] = n[r ? x->p : x->q];                                                            \
  }                                                                                          \
  KALO_NEXT                                                                                  \
  L_Sel##name##3 : {                                                                         \
    const bool r = test;                                                                     \
    keep;                                                                                    \
    const int* s = n + (r ? x->p : x->q);                                                    \
    const int a = s[0], b = s[1], c = s[2], z = x->z;                                        \
    n[z] = a;                                                                                \
    n[z + 1] = b;                                                                            \
    n[z + 2] = c;                                                                            \
  }                                                                                          \
  KALO_NEXT                                                                                  \
  L_DSel##name##1 : {                                                                        \
    const bool r = test;                                                                     \
    keep;                                                                                    \
    const int s = r ? x->p : x->q;                                                           \
    const int a = n[s], b = n[s + L], c = n[s + 2 * L];                                      \
    n[x->z] = a;                                                                             \
    n[x->z + L] = b;                                                                         \
    n[x->z + 2 * L] = c;                                                                     \
  }                                                                                          \
  KALO_NEXT                                                                                  \
  L_DSel##name##3 : {                                                                        \
    const bool r = test;                                                                     \
    keep;                                                                                    \
    const int s = r ? x->p : x->q;                                                           \
    int v[9];                                                                                \
    for (int lane = 0; lane < 3; lane++) std::memcpy(v + 3 * lane, n + s + lane * L, 12);    \
    for (int lane = 0; lane < 3; lane++) std::memcpy(n + x->z + lane * L, v + 3 * lane, 12); \
  }                                                                                          \
  KALO_NEXT
        KALO_SELECTS(Jz, n[x->x] != 0, (void)0)
        KALO_SELECTS(FLt, f[x->x] < f[x->y], n[x->d] = r)
        KALO_SELECTS(FLe, f[x->x] <= f[x->y], n[x->d] = r)
        KALO_SELECTS(FGt, f[x->x] > f[x->y], n[x->d] = r)
        KALO_SELECTS(FGe, f[x->x] >= f[x->y], n[x->d] = r)
        KALO_SELECTS(FILt, f[x->x] < static_cast<float>(n[x->y]), n[x->d] = r)
        KALO_SELECTS(FILe, f[x->x] <= static_cast<float>(n[x->y]), n[x->d] = r)
        KALO_SELECTS(FIGt, f[x->x] > static_cast<float>(n[x->y]), n[x->d] = r)
        KALO_SELECTS(FIGe, f[x->x] >= static_cast<float>(n[x->y]), n[x->d] = r)
        KALO_SELECTS(ILt, n[x->x] < n[x->y], n[x->d] = r)
        KALO_SELECTS(ILe, n[x->x] <= n[x->y], n[x->d] = r)
        KALO_SELECTS(IGt, n[x->x] > n[x->y], n[x->d] = r)
        KALO_SELECTS(IGe, n[x->x] >= n[x->y], n[x->d] = r)
#undef KALO_SELECTS
      L_FMulFloor : {
        // A product and its floor in one instruction. p receives the product because later code
        // may still read it: 2.5 * 3 stores 7.5 in p and 7 in d.
        const float m = f[x->x] * f[x->y];
        f[x->p] = m;
        f[x->d] = math1(FFloor, m);
        KALO_NEXT
      }
      L_FMulAdd : {
        const float m = f[x->x] * f[x->y];
        // Stored before z is read, as the separate multiplication and addition would do; z may
        // therefore name the product itself.
        f[x->p] = m;
        f[x->d] = m + f[x->z];
        KALO_NEXT
      }
      L_VSMulAdd : {
        const float s = f[x->y];
        // The scale is read before p is written, and the three products stay in locals, so p may
        // overlap x or y.
        const float m0 = f[x->x] * s, m1 = f[x->x + 1] * s, m2 = f[x->x + 2] * s;
        set3(x->p, m0, m1, m2);
        // Read after p is stored, for the same reason as in the scalar form.
        const float a = f[x->z];
        set3(x->d, m0 + a, m1 + a, m2 + a);
        KALO_NEXT
      }
      L_DTex:
        // The coordinates' differentials are taken from the lanes here and handed over as
        // arguments: first both along x, then both along y.
        quickTexture(*x, f[x->x + L], f[x->y + L], f[x->x + 2 * L], f[x->y + 2 * L]);
        KALO_NEXT
      L_DDeriv : {
        // Read whole before d is written: d may be x.
        const float* from = f + x->x + x->z * L;
        // y is the number of components, z the lane to read from and p the stride between them; a
        // stride of 0 repeats one cell for a spread scalar.
        float r[3];
        for (int k = 0; k < x->y; k++) r[k] = from[k * x->p];
        for (int k = 0; k < x->y; k++) {
          f[x->d + k] = r[k];
          // Second differentials are not carried, so the result counts as constant in both lanes.
          f[x->d + L + k] = f[x->d + 2 * L + k] = 0.0f;
        }
        KALO_NEXT
      }
      // Each reads its operands and their differentials before it writes:
      // d may be one of them.
      L_DCopy1 : {
        // The cell and its two differentials travel together. They are moved as ints, which keeps
        // their bits whatever they are.
        const int a = n[x->x], b = n[x->x + L], c = n[x->x + 2 * L];
        n[x->d] = a;
        n[x->d + L] = b;
        n[x->d + 2 * L] = c;
        KALO_NEXT
      }
      L_DCopy3 : {
        int v[9];
        std::memcpy(v, n + x->x, 12);
        std::memcpy(v + 3, n + x->x + L, 12);
        std::memcpy(v + 6, n + x->x + 2 * L, 12);
        std::memcpy(n + x->d, v, 12);
        std::memcpy(n + x->d + L, v + 3, 12);
        std::memcpy(n + x->d + 2 * L, v + 6, 12);
        KALO_NEXT
      }
      L_DIToF:
        f[x->d] = static_cast<float>(n[x->x]);
        // An int does not vary over the surface, so both differentials are cleared; left alone
        // they would keep those of the cell's former value.
        f[x->d + L] = f[x->d + 2 * L] = 0.0f;
        KALO_NEXT
      L_DFToV : {
        const float v = f[x->x], dx = f[x->x + L], dy = f[x->x + 2 * L];
        set3(x->d, v, v, v);
        set3(x->d + L, dx, dx, dx);
        set3(x->d + 2 * L, dy, dy, dy);
        KALO_NEXT
      }
      L_DIToV : {
        const float v = static_cast<float>(n[x->x]);
        set3(x->d, v, v, v);
        set3(x->d + L, 0.0f, 0.0f, 0.0f);
        set3(x->d + 2 * L, 0.0f, 0.0f, 0.0f);
        KALO_NEXT
      }
// A negation has one operand, but the shared routine reads a second one before it looks at the
// operation. Passing x again keeps that read within a valid cell.
#define KALO_DARITH_CODE(name, op, n, sx, sy)                                            \
  L_##name : arithWithDerivs<op, n, sx, sy>(f, x->d, x->x, op == DNeg ? x->x : x->y, L); \
  KALO_NEXT
        KALO_DARITH_FORMS(KALO_DARITH_CODE)
#undef KALO_DARITH_CODE
#define KALO_IARITH_CODE(name, op, n, ix, iy)                    \
  L_##name : arithBesideInt<op, n, ix, iy>(f, x->d, x->x, x->y); \
  KALO_NEXT
        KALO_IARITH_FORMS(KALO_IARITH_CODE)
#undef KALO_IARITH_CODE
#define KALO_DIARITH_CODE(name, op, n, ix, iy)                                     \
  L_##name : arithWithDerivs<op, n, false, false, ix, iy>(f, x->d, x->x, x->y, L); \
  KALO_NEXT
        KALO_DIARITH_FORMS(KALO_DIARITH_CODE)
#undef KALO_DIARITH_CODE
      L_DUn : {
        // y counts the components and z names the function for its slope; f1 computes the value.
        // By the chain rule a sine at 0 whose argument changes by 2 gets cos(0) * 2 = 2.
        float r[3][3];
        for (int k = 0; k < x->y; k++) {
          const float v = f[x->x + k];
          r[0][k] = x->f1(v);
          const float slope = dmath1(x->z, v);
          r[1][k] = slope * f[x->x + L + k];
          r[2][k] = slope * f[x->x + 2 * L + k];
        }
        for (int lane = 0; lane < 3; lane++)
          for (int k = 0; k < x->y; k++) f[x->d + lane * L + k] = r[lane][k];
        KALO_NEXT
      }
      L_DBin : {
        const float a = f[x->x], b = f[x->y];
        float r[3];
        r[0] = math2(x->z, a, b);
        for (int lane = 1; lane <= 2; lane++) {
          const float da = f[x->x + lane * L], db = f[x->y + lane * L];
          // The differentials match the value chosen by the function. For mod, a = 7 and b = 3
          // give a floor of 2 and so da - 2 * db. Minimum and maximum pass on the operand that
          // won, the first one on a tie.
          switch (x->z) {
            case FMod: r[lane] = b != 0 ? da - db * std::floor(a / b) : 0.0f; break;
            case FMin: r[lane] = a <= b ? da : db; break;
            default: r[lane] = a >= b ? da : db; break;
          }
        }
        for (int lane = 0; lane < 3; lane++) f[x->d + lane * L] = r[lane];
        KALO_NEXT
      }
      L_DVBin : {
        // The scalar rules above, component by component. Nine results are gathered first, since d
        // may be either operand in any lane.
        float r[3][3];
        for (int k = 0; k < 3; k++) {
          const float a = f[x->x + k], b = f[x->y + k];
          r[0][k] = math2(x->z, a, b);
          for (int lane = 1; lane <= 2; lane++) {
            const float da = f[x->x + lane * L + k], db = f[x->y + lane * L + k];
            switch (x->z) {
              case FMod: r[lane][k] = b != 0 ? da - db * std::floor(a / b) : 0.0f; break;
              case FMin: r[lane][k] = a <= b ? da : db; break;
              default: r[lane][k] = a >= b ? da : db; break;
            }
          }
        }
        for (int lane = 0; lane < 3; lane++)
          for (int k = 0; k < 3; k++) f[x->d + lane * L + k] = r[lane][k];
        KALO_NEXT
      }
      L_DDot : {
        const float* a = f + x->x;
        const float* b = f + x->y;
        auto dot = [](const float* p, const float* q) { return p[0] * q[0] + p[1] * q[1] + p[2] * q[2]; };
        const float v = dot(a, b);
        // The product rule summed over the components: the change of a against b plus that of b
        // against a. Both are computed before d is written, as d may lie inside an operand.
        const float dx = dot(a + L, b) + dot(a, b + L);
        const float dy = dot(a + 2 * L, b) + dot(a, b + 2 * L);
        f[x->d] = v;
        f[x->d + L] = dx;
        f[x->d + 2 * L] = dy;
        KALO_NEXT
      }
      L_DCons3 : {
        // Gathers the three scalars lane by lane before storing: d may cover one of the source
        // cells, and a store in between would change a later read.
        float r[3][3];
        for (int lane = 0; lane < 3; lane++) {
          r[lane][0] = f[x->x + lane * L];
          r[lane][1] = f[x->y + lane * L];
          r[lane][2] = f[x->z + lane * L];
        }
        for (int lane = 0; lane < 3; lane++) set3(x->d + lane * L, r[lane][0], r[lane][1], r[lane][2]);
        KALO_NEXT
      }
      }
    }
#undef KALO_NEXT
  }

 private:
  // A symbol's byte offset in the value block. The same offset holds in both lanes.
  unsigned char* addr(int s) { return st.data.data() + bs.layout.offset[static_cast<std::size_t>(s)]; }
  // The differential of a float-based symbol along x (lane 1) or y (lane 2);
  // only while bs.derivs.
  float* DF(int s, int lane) {
    // One or two block lengths behind the value. Lane 0 would be the value itself.
    return reinterpret_cast<float*>(addr(s) + static_cast<std::size_t>(lane) * bs.layout.bytes);
  }
  // Arrays and matrices of floats count too, not only single floats and triples.
  bool floaty(int s) const {
    const TypeSpec& t = T(s);
    return !t.closure && !t.isStruct() && t.td.basetype == TypeDesc::FLOAT;
  }
  // Component k of the differential, spread like num(); nothing varies in
  // an int, a string or a closure.
  float dnum(int s, int lane, int k) {
    // Without lanes there is nothing behind the block to read, so this test must come before DF().
    if (!bs.derivs || !floaty(s)) return 0.0f;
    const int n = cells(s);
    return DF(s, lane)[n == 1 ? 0 : std::min(k, n - 1)];
  }
  Vec3 dvec(int s, int lane) { return {dnum(s, lane, 0), dnum(s, lane, 1), dnum(s, lane, 2)}; }
  // There is no check here: callers make sure that lanes are carried and that the symbol is
  // float-based.
  void setD(int s, int lane, const Vec3& v) {
    DF(s, lane)[0] = v.x;
    DF(s, lane)[1] = v.y;
    DF(s, lane)[2] = v.z;
  }
  // These accessors only change how the bytes are read. Nothing checks them against the symbol's
  // type, so each caller picks by T(s).
  float* F(int s) { return reinterpret_cast<float*>(addr(s)); }
  int* I(int s) { return reinterpret_cast<int*>(addr(s)); }
  ustring* S(int s) { return reinterpret_cast<ustring*>(addr(s)); }
  const ClosureColor** C(int s) { return reinterpret_cast<const ClosureColor**>(addr(s)); }
  const TypeSpec& T(int s) const { return syms[static_cast<std::size_t>(s)].type; }
  int cells(int s) const { return bs.layout.cells[static_cast<std::size_t>(s)]; }
  // Component k of a numeric symbol as float (a scalar spread over all).
  float num(int s, int k) {
    // A single cell answers for every k, so a scalar can stand beside a triple; an index past the
    // end reads the last cell.
    const int n = cells(s);
    const int i = n == 1 ? 0 : std::min(k, n - 1);
    return T(s).isInt() ? static_cast<float>(I(s)[i]) : F(s)[i];
  }
  // As num(), but an int is passed through without going by way of float, which would round values
  // above 2^24.
  int inum(int s, int k) {
    const int n = cells(s);
    const int i = n == 1 ? 0 : std::min(k, n - 1);
    return T(s).isInt() ? I(s)[i] : truncToInt(F(s)[i]);
  }
  // A matrix operand: a matrix symbol, or a scalar on the diagonal.
  void mat(int s, float out[16]) {
    if (T(s).isMatrix()) {
      std::memcpy(out, F(s), 64);
      return;
    }
    const float d = num(s, 0);
    // Indices 0, 5, 10 and 15 are the diagonal, the multiples of 5.
    for (int i = 0; i < 16; i++) out[i] = (i % 5 == 0) ? d : 0.0f;
  }
  Vec3 vec(int s) { return {num(s, 0), num(s, 1), num(s, 2)}; }
  // The vector arrives complete, so s may be one of the symbols it was worked out from.
  void setVec(int s, const Vec3& v) {
    F(s)[0] = v.x;
    F(s)[1] = v.y;
    F(s)[2] = v.z;
  }

  void report(int code, const std::string& msg, int line) {
    if (err) (*err)(code, "shader " + bs.master->name + " line " + std::to_string(line) + ": " + msg);
  }

  // The globals in kGlobals' order: P, I, N, Ng, u, v, dPdu, dPdv, time,
  // dtime, dPdtime, Ps, Ci.
  void bindGlobals() {
    bindCells();
    // The closure is a pointer of 8 bytes and is therefore not among the 4-byte cells copied
    // above.
    if (bs.ciIn >= 0) *C(bs.ciIn) = sg.Ci;
  }
  void bindCells() {
    // Runs the plan made by planGlobals(): each entry is a pair of byte offsets, one into the
    // block and one into the globals. Differentials are ordinary entries whose target lies in a
    // lane.
    const unsigned char* g = reinterpret_cast<const unsigned char*>(&sg);
    unsigned char* base = st.data.data();
    for (const auto& [d, from] : bs.globalCells) std::memcpy(base + d, g + from, 4);
  }
  // Only the closure goes back. A shader that does not write one leaves sg.Ci as the caller set
  // it.
  [[gnu::always_inline]] void finish() {
    if (bs.ci >= 0) sg.Ci = const_cast<ClosureColor*>(*C(bs.ci));
  }

  // Hands out memory for closure nodes by moving a mark through blocks of 64 KiB. Nothing is freed
  // one by one: executeShader() sets the mark back, and the blocks themselves stay with the state
  // for reuse.
  void* alloc(std::size_t bytes) {
    // Rounded up to a multiple of 16 so that the next node starts aligned: 17 becomes 32.
    bytes = (bytes + 15) & ~std::size_t(15);
    constexpr std::size_t kBlock = 64 * 1024;
    constexpr std::size_t kMaxBlocks = 1024;
    // No request spans blocks, so one larger than a block cannot be met. Callers have to handle
    // null.
    if (bytes > kBlock) return nullptr;
    if (st.arena.empty()) {
      st.arena.emplace_back(new char[kBlock]);
      st.arenaBlock = 0;
      st.arenaUsed = 0;
    }
    // The rest of the current block is left unused and the next one begun. With 1024 blocks at
    // most, one execution gets up to 64 MiB.
    if (st.arenaUsed + bytes > kBlock) {
      if (st.arenaBlock + 1 >= kMaxBlocks) return nullptr;
      st.arenaBlock++;
      // A new block is made only past those an earlier execution left behind.
      if (st.arenaBlock >= st.arena.size()) st.arena.emplace_back(new char[kBlock]);
      st.arenaUsed = 0;
    }
    void* p = st.arena[st.arenaBlock].get() + st.arenaUsed;
    st.arenaUsed += bytes;
    return p;
  }

  // fprintf's text, at the end of the file: one append of the whole text,
  // so that the lines threads write at once do not mix.
  void appendToFile(const std::string& file, const std::string& text, int line) {
    if (file.empty()) {
      report(ErrorHandler::EH_ERROR, "fprintf to a file of no name", line);
      return;
    }
    // One lock for all files and all threads of the process, held from opening to closing.
    static std::mutex lock;
    const std::lock_guard<std::mutex> hold(lock);
    std::FILE* f = std::fopen(file.c_str(), "ab");
    const bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Buffered text may reach the disk only on closing, so a full disk can show up here after a
    // successful write. The test of ok keeps one failure from being reported twice.
    if (f && std::fclose(f) != 0 && ok) {
      report(ErrorHandler::EH_ERROR, "cannot write to \"" + file + "\": " + std::strerror(errno), line);
      return;
    }
    if (!ok) report(ErrorHandler::EH_ERROR, "cannot write to \"" + file + "\": " + std::strerror(errno), line);
  }

  bool spaceMatrix(const std::string& space, float out[16], bool inverse) {
    // With inverse false the matrix leads from the named space to common, otherwise from common to
    // the space. out is filled whatever the result, so a caller may report the failure and still
    // use it.
    Matrix44 m;
    bool ok = true;
    if (space == "common" || space == "world") {
    } else if (space == "shader" || space == "object") {
      // These two spaces belong to the object being shaded and are given by handle in the globals;
      // any other name goes to the renderer. Both are asked for at the sample's time.
      TransformationPtr x = space == "shader" ? sg.shader2common : sg.object2common;
      ok = rs && (inverse ? rs->get_inverse_matrix(&sg, m, x, sg.time) : rs->get_matrix(&sg, m, x, sg.time));
    } else {
      ok = rs && (inverse ? rs->get_inverse_matrix(&sg, m, ustring(space), sg.time)
                          : rs->get_matrix(&sg, m, ustring(space), sg.time));
    }
    std::memcpy(out, m.m, 64);
    return ok;
  }

  static Vec3 xform(const float m[16], const Vec3& p, int kind) {
    // kind is 0 for a point, 1 for a direction and 2 for a normal. Vectors are rows multiplied
    // from the left, so the translation sits in cells 12 to 14.
    if (kind == 2) {
      // Normals: by the inverse transpose.
      float inv[16];
      // A matrix without an inverse leaves the normal as it came.
      if (!invertMatrix4(m, inv)) return p;
      return {p.x * inv[0] + p.y * inv[1] + p.z * inv[2], p.x * inv[4] + p.y * inv[5] + p.z * inv[6],
              p.x * inv[8] + p.y * inv[9] + p.z * inv[10]};
    }
    // The linear part, all that a direction needs: translation must not move it.
    Vec3 r{p.x * m[0] + p.y * m[4] + p.z * m[8], p.x * m[1] + p.y * m[5] + p.z * m[9],
           p.x * m[2] + p.y * m[6] + p.z * m[10]};
    if (kind == 0) {
      const float w = p.x * m[3] + p.y * m[7] + p.z * m[11] + m[15];
      r.x += m[12];
      r.y += m[13];
      r.z += m[14];
      // The homogeneous divide of a perspective matrix. It is skipped for 1, the affine case, and
      // for 0, where the point has no finite image.
      if (w != 1.0f && w != 0.0f) {
        r.x /= w;
        r.y /= w;
        r.z /= w;
      }
    }
    return r;
  }

  void assign(int d, int s) {
    // The destination's type decides, from the special kinds down to plain numbers; the source is
    // converted on the way. The order matters, as an array of strings is to be caught as strings,
    // 8 bytes each.
    const TypeSpec& dt = T(d);
    const TypeSpec& stp = T(s);
    // An array goes into one at least as long: its own elements only.
    const std::size_t count = static_cast<std::size_t>(std::min(cells(d), cells(s)));
    // A closure given a number becomes null, the empty closure.
    if (dt.closure) {
      if (stp.closure)
        std::memmove(addr(d), addr(s), 8 * count);
      else
        *C(d) = nullptr;
      return;
    }
    if (dt.isString()) {
      std::memmove(addr(d), addr(s), sizeof(ustring) * count);
      return;
    }
    if (dt.isArray()) {
      // Arrays left at this point hold ints or floats of 4 bytes, and are copied without
      // conversion between the two.
      std::memmove(addr(d), addr(s), 4 * count);
      return;
    }
    if (dt.isMatrix()) {
      // Built aside first; a scalar source is put on the diagonal.
      float m[16];
      mat(s, m);
      std::memcpy(F(d), m, 64);
      return;
    }
    const int n = cells(d);
    if (dt.isInt()) {
      I(d)[0] = inum(s, 0);
      return;
    }
    // At most a triple remains. It is read whole before the store, and a scalar source is spread
    // over the components.
    float tmp[3];
    for (int k = 0; k < n; k++) tmp[k] = num(s, k);
    for (int k = 0; k < n; k++) F(d)[k] = tmp[k];
  }

  void writeElem(int arr, int idx, int val, int line) {
    // The caller's index is not trusted to lie in the array. It is reported and then pulled to the
    // nearest element, so index 7 of a length of 5 writes element 4.
    const int len = T(arr).arrayLength();
    int i = idx;
    if (i < 0 || i >= len) {
      report(ErrorHandler::EH_ERROR,
             "index " + std::to_string(i) + " out of range for '" + syms[static_cast<std::size_t>(arr)].name + "'",
             line);
      i = std::clamp(i, 0, len - 1);
    }
    const TypeSpec e = T(arr).elementType();
    // The number of floats per element: element 2 of an array of triples starts at cell 6.
    const int agg = e.aggregate();
    if (e.isString())
      S(arr)[i] = S(val)[0];
    else if (e.closure)
      C(arr)[i] = T(val).closure ? *C(val) : nullptr;
    else if (e.isInt())
      I(arr)[i] = inum(val, 0);
    else if (e.isMatrix())
      mat(val, F(arr) + 16 * i);
    else
      for (int k = 0; k < agg; k++) F(arr)[i * agg + k] = num(val, k);
  }

  int clampIndex(int v, int n, int line, const char* what) {
    // Reports and carries on with the nearest valid index, so the result is within 0 to n - 1 and
    // the shader does not stop.
    if (v < 0 || v >= n) {
      report(ErrorHandler::EH_ERROR, std::string(what) + " index " + std::to_string(v) + " out of range", line);
      return std::clamp(v, 0, n - 1);
    }
    return v;
  }

  void step(const BoundOp& o) {
    // By convention a[0] is the result and the rest are operands; ops that depart from this say so
    // in their own code. The numbers in o.j were settled when the op was bound.
    const auto& a = o.a;
    switch (o.code) {
      case Code::Nop: return;
      case Code::Assign:
        // Settled at binding: a plain copy of j[2] bytes, with no look at the types.
        if (o.j[1] == 2) {
          std::memmove(addr(a[0]), addr(a[1]), static_cast<std::size_t>(o.j[2]));
          return;
        }
        assign(a[0], a[1]);
        return;
      case Code::Add:
      case Code::Sub:
      case Code::Mul:
      case Code::Div:
      case Code::Mod: {
        // Only two floats into a float are worked out here; every other mix of types goes to
        // arith().
        if (o.j[1] != 1) return arith(o);
        const float x = F(a[1])[0], y = F(a[2])[0];
        float r;
        switch (o.code) {
          case Code::Add: r = x + y; break;
          case Code::Sub: r = x - y; break;
          case Code::Mul: r = x * y; break;
          case Code::Div: r = y != 0 ? x / y : 0.0f; break;
          default: r = y != 0 ? std::fmod(x, y) : 0.0f; break;
        }
        F(a[0])[0] = r;
        return;
      }
      case Code::Neg:
        if (T(a[0]).isInt())
          I(a[0])[0] = static_cast<int>(0u - static_cast<unsigned>(I(a[1])[0]));  // the lowest int stays
        else
          for (int k = 0; k < cells(a[0]); k++) F(a[0])[k] = -F(a[1])[k];
        return;
      case Code::Compl: I(a[0])[0] = ~I(a[1])[0]; return;
      case Code::Eq:
      case Code::Neq: {
        // Strings, matrices and numbers are compared apart, and the outcome is turned round for
        // the inequality at the end.
        bool eq = true;
        if (T(a[1]).isString()) {
          eq = S(a[1])[0] == S(a[2])[0];
        } else if (T(a[1]).isMatrix() || T(a[2]).isMatrix()) {
          // A number beside a matrix stands for that number times the identity.
          float x[16], y[16];
          mat(a[1], x);
          mat(a[2], y);
          for (int k = 0; k < 16; k++) eq = eq && x[k] == y[k];
        } else {
          // As many components as the wider side has, the narrower one being spread: a triple
          // equals a float when all three of its components do.
          const int n = std::max(cells(a[1]), cells(a[2]));
          for (int k = 0; k < n; k++) {
            // Two ints are compared as ints. As floats, 16777217 and 16777216 would come out
            // equal.
            if (T(a[1]).isInt() && T(a[2]).isInt())
              eq = eq && I(a[1])[0] == I(a[2])[0];
            else
              eq = eq && num(a[1], k) == num(a[2], k);
          }
        }
        // Two truth values compared: for Eq the result is eq itself, for Neq its opposite.
        I(a[0])[0] = (o.code == Code::Eq) == eq;
        return;
      }
      case Code::Lt:
      case Code::Le:
      case Code::Gt:
      case Code::Ge: {
        bool r;
        // Ints keep their full precision here as well; one float among the operands turns both
        // into floats.
        if (T(a[1]).isInt() && T(a[2]).isInt()) {
          const int x = I(a[1])[0], y = I(a[2])[0];
          r = o.code == Code::Lt ? x < y : o.code == Code::Le ? x <= y : o.code == Code::Gt ? x > y : x >= y;
        } else {
          const float x = num(a[1], 0), y = num(a[2], 0);
          r = o.code == Code::Lt ? x < y : o.code == Code::Le ? x <= y : o.code == Code::Gt ? x > y : x >= y;
        }
        I(a[0])[0] = r;
        return;
      }
      case Code::BitAnd: I(a[0])[0] = I(a[1])[0] & I(a[2])[0]; return;
      case Code::BitOr: I(a[0])[0] = I(a[1])[0] | I(a[2])[0]; return;
      case Code::Xor: I(a[0])[0] = I(a[1])[0] ^ I(a[2])[0]; return;
      // The count is cut to 0 to 31, so a shift by 33 moves by 1; beyond the width of an int C++
      // leaves the result undefined. The unsigned form lets bits run into the sign.
      case Code::Shl: I(a[0])[0] = static_cast<int>(static_cast<unsigned>(I(a[1])[0]) << (I(a[2])[0] & 31)); return;
      case Code::Shr: I(a[0])[0] = I(a[1])[0] >> (I(a[2])[0] & 31); return;
      case Code::CompRef: F(a[0])[0] = F(a[1])[clampIndex(I(a[2])[0], 3, o.line, "component")]; return;
      case Code::CompAssign: F(a[0])[clampIndex(I(a[1])[0], 3, o.line, "component")] = num(a[2], 0); return;
      case Code::ARef: {
        const int i = clampIndex(I(a[2])[0], T(a[1]).arrayLength(), o.line, "array");
        // Taken from the result, which has the type of one element.
        const int agg = T(a[0]).aggregate();
        // Strings and closures are held as 8-byte pointers, everything else in 4-byte cells.
        // Element 2 of an array of triples thus starts at byte 4 * 2 * 3 = 24.
        const std::size_t cb = (T(a[0]).isString() || T(a[0]).closure) ? 8 : 4;
        std::memcpy(addr(a[0]), addr(a[1]) + cb * static_cast<std::size_t>(i * agg),
                    cb * static_cast<std::size_t>(agg));
        return;
      }
      case Code::AAssign: writeElem(a[0], I(a[1])[0], a[2], o.line); return;
      // Row and column are held to 0 to 3 separately, each with its own report; row 2 and column 3
      // read cell 11.
      case Code::MxCompRef:
        F(a[0])
        [0] = F(a[1])[clampIndex(I(a[2])[0], 4, o.line, "matrix") * 4 + clampIndex(I(a[3])[0], 4, o.line, "matrix")];
        return;
      case Code::MxCompAssign:
        F(a[0])
        [clampIndex(I(a[1])[0], 4, o.line, "matrix") * 4 + clampIndex(I(a[2])[0], 4, o.line, "matrix")] = num(a[3], 0);
        return;
      case Code::Construct: {
        if (T(a[0]).isMatrix()) {
          // Sixteen scalars, row by row.
          for (int k = 0; k < 16; k++) F(a[0])[k] = F(a[k + 1])[0];
          return;
        }
        // Five operands mean that a space's name comes before the three components.
        const std::size_t first = a.size() == 5 ? 2 : 1;
        Vec3 v{F(a[first])[0], F(a[first + 1])[0], F(a[first + 2])[0]};
        // A colour's space is not applied here, and the components are taken as they are.
        if (first == 2 && T(a[0]).td.vecsemantics != TypeDesc::COLOR) {
          float m[16];
          if (!spaceMatrix(S(a[1])[0].string(), m, false))
            report(ErrorHandler::EH_ERROR, "unknown transformation \"" + S(a[1])[0].string() + "\"", o.line);
          // The kind of triple decides how it moves: a normal by the inverse transpose, a vector
          // without translation, anything else as a point.
          const auto vs = T(a[0]).td.vecsemantics;
          v = xform(m, v, vs == TypeDesc::NORMAL ? 2 : vs == TypeDesc::VECTOR ? 1 : 0);
        }
        setVec(a[0], v);
        return;
      }
      case Code::GetMatrix: {
        float from[16], toInv[16], r[16];
        const bool two = a.size() == 3;
        bool ok = spaceMatrix(S(a[1])[0].string(), from, false);
        if (two) {
          // The call stands before ok on purpose: even after a first failure it must run, since
          // toInv is used right below.
          ok = spaceMatrix(S(a[2])[0].string(), toInv, true) && ok;
          // From the first space to common, then from common to the second, in the order of row
          // vectors.
          matMul(from, toInv, r);
        } else {
          std::memcpy(r, from, 64);
        }
        if (!ok) report(ErrorHandler::EH_ERROR, "unknown transformation", o.line);
        std::memcpy(F(a[0]), r, 64);
        return;
      }
      case Code::TruncInt: I(a[0])[0] = inum(a[1], 0); return;
      case Code::Unary: {
        if (T(a[0]).isInt()) {
          const int x = I(a[1])[0];
          // The absolute value, or the sign as -1, 0 or 1.
          I(a[0])[0] = o.j[0] == FAbs ? (x < 0 ? -x : x) : (x > 0) - (x < 0);
          return;
        }
        // j[0] names the function, applied to each component by itself.
        for (int k = 0; k < cells(a[0]); k++) F(a[0])[k] = math1(o.j[0], F(a[1])[k]);
        return;
      }
      case Code::Binary: {
        if (T(a[0]).isInt()) {
          const int x = I(a[1])[0], y = I(a[2])[0];
          int r;
          // For ints only minimum, maximum and the two remainders are told apart here.
          if (o.j[0] == FMin || o.j[0] == FMax) {
            r = o.j[0] == FMin ? std::min(x, y) : std::max(x, y);
          } else {
            // fmod truncates, mod floors (its result takes the divisor's sign).
            r = (y == 0 || y == -1) ? 0 : x % y;
            if (o.j[0] == FMod && r != 0 && (r < 0) != (y < 0)) r += y;
          }
          I(a[0])[0] = r;
          return;
        }
        // Gathered first, since the result may be one of the operands.
        float r[3];
        for (int k = 0; k < cells(a[0]); k++) r[k] = math2(o.j[0], num(a[1], k), num(a[2], k));
        for (int k = 0; k < cells(a[0]); k++) F(a[0])[k] = r[k];
        return;
      }
      case Code::Ternary: {
        if (T(a[0]).isInt()) {
          // The int form can only be a clamp, and j[0] is not looked at. The upper bound wins when
          // the bounds cross.
          I(a[0])[0] = std::min(std::max(I(a[1])[0], I(a[2])[0]), I(a[3])[0]);
          return;
        }
        float r[3];
        for (int k = 0; k < cells(a[0]); k++) {
          const float x = num(a[1], k), y = num(a[2], k), z = num(a[3], k);
          // Either a clamp or a mix, with z as the upper bound or as the weight.
          r[k] = o.j[0] == FClamp ? std::min(std::max(x, y), z) : x * (1.0f - z) + y * z;
        }
        for (int k = 0; k < cells(a[0]); k++) F(a[0])[k] = r[k];
        return;
      }
      case Code::Smoothstep: {
        const float e0 = F(a[1])[0], e1 = F(a[2])[0], x = F(a[3])[0];
        float r;
        // The same tests in the same order as the dedicated instruction, so both paths agree and
        // equal edges do not divide by 0.
        if (x < e0)
          r = 0;
        else if (x >= e1)
          r = 1;
        else {
          const float t = (x - e0) / (e1 - e0);
          r = (3.0f - 2.0f * t) * t * t;
        }
        F(a[0])[0] = r;
        return;
      }
      case Code::Dot: {
        const Vec3 x = vec(a[1]), y = vec(a[2]);
        F(a[0])[0] = x.x * y.x + x.y * y.y + x.z * y.z;
        return;
      }
      case Code::Distance: {
        const Vec3 x = vec(a[1]), y = vec(a[2]);
        const float dx = x.x - y.x, dy = x.y - y.y, dz = x.z - y.z;
        F(a[0])[0] = std::sqrt(dx * dx + dy * dy + dz * dz);
        return;
      }
      case Code::Cross: {
        const Vec3 x = vec(a[1]), y = vec(a[2]);
        setVec(a[0], {x.y * y.z - x.z * y.y, x.z * y.x - x.x * y.z, x.x * y.y - x.y * y.x});
        return;
      }
      case Code::Length: {
        const Vec3 x = vec(a[1]);
        F(a[0])[0] = std::sqrt(x.x * x.x + x.y * x.y + x.z * x.z);
        return;
      }
      case Code::Noise:
      case Code::SNoise:
      case Code::CellNoise: {
        // Two layouts of one position: p keeps the fourth coordinate in slot 3 whatever comes
        // before it, q packs the coordinates without gaps. Two floats x and w give p = {x, 0, 0,
        // w} and q = {x, w} with dims 2.
        float p[4] = {0, 0, 0, 0};
        const int cells = T(a[1]).isTriple() ? 3 : 1;
        for (int k = 0; k < cells; k++) p[k] = num(a[1], k);
        if (a.size() > 2) p[3] = num(a[2], 0);
        const int outs = T(a[0]).isTriple() ? 3 : 1;
        float q[4];
        int period[4] = {0, 0, 0, 0};
        const int dims = noiseCoordinates(o, q, period);
        for (int k = 0; k < outs; k++) {
          // j[0] picks hash over cell noise, j[1] simplex over Perlin noise. k numbers the output
          // component, so that a triple gets three different values.
          float v = o.code == Code::CellNoise ? (o.j[0] ? hashNoise(p, k) : cellNoise(p, k))
                    : o.j[1]                  ? simplexNoise(q, dims, k, nullptr, period)
                                              : perlinNoise(p, k);
          // Brings the signed value to the unsigned one: -1 becomes 0, 0 becomes 0.5 and 1 stays
          // 1.
          if (o.code == Code::Noise) v = 0.5f * v + 0.5f;
          F(a[0])[k] = v;
        }
        return;
      }
      case Code::ClosureAlbedo: setVec(a[0], closureAlbedo(C(a[1])[0])); return;
      case Code::Gabor: {
        float q[4];
        int period[4] = {0, 0, 0, 0};
        const int dims = noiseCoordinates(o, q, period);
        // Worked out once per op, as the filter needs the coordinates' differentials; it then
        // serves all components.
        const GaborOptions opt = gaborOptions(o);
        for (int k = 0; k < (T(a[0]).isTriple() ? 3 : 1); k++)
          F(a[0])[k] = gaborNoise(q, dims, k, opt, nullptr, period);
        return;
      }
      case Code::Luminance: {
        const Vec3 x = vec(a[1]);
        F(a[0])[0] = 0.2126f * x.x + 0.7152f * x.y + 0.0722f * x.z;
        return;
      }
      case Code::Normalize: {
        const Vec3 x = vec(a[1]);
        const float l = std::sqrt(x.x * x.x + x.y * x.y + x.z * x.z);
        setVec(a[0], l > 0 ? Vec3{x.x / l, x.y / l, x.z / l} : Vec3{0, 0, 0});
        return;
      }
      case Code::Transform: {
        float m[16];
        const std::size_t na = a.size();
        bool ok = true;
        // Three operands are a matrix or one space's name with the value to move; four are two
        // names with the value.
        if (na == 3 && T(a[1]).isMatrix()) {
          std::memcpy(m, F(a[1]), 64);
        } else if (na == 3) {
          ok = spaceMatrix(S(a[1])[0].string(), m, true);  // common to the named space
        } else {
          float from[16], toInv[16];
          ok = spaceMatrix(S(a[1])[0].string(), from, false);
          // Called before ok is consulted, so toInv is filled also when the first name is unknown.
          ok = spaceMatrix(S(a[2])[0].string(), toInv, true) && ok;
          matMul(from, toInv, m);
        }
        if (!ok) report(ErrorHandler::EH_ERROR, "unknown transformation", o.line);
        // The value is the last operand in each form, and j[0] carries its kind for xform().
        setVec(a[0], xform(m, vec(a[na - 1]), o.j[0]));
        return;
      }
      case Code::Texture:
      case Code::Environment: lookup(o); return;
      case Code::Trace: {
        RendererServices::TraceOpt opt;
        // Name and value pairs follow the position and direction. Names not listed here are passed
        // over.
        for (std::size_t k = 3; k + 1 < a.size(); k += 2) {
          const std::string key = S(a[k])[0].string();
          if (key == "mindist")
            opt.mindist = num(a[k + 1], 0);
          else if (key == "maxdist")
            opt.maxdist = num(a[k + 1], 0);
          else if (key == "shade")
            opt.shade = inum(a[k + 1], 0);
          else if (key == "traceset" && T(a[k + 1]).isString())
            opt.traceset = S(a[k + 1])[0];
        }
        // The ray's differentials are passed as zero vectors. With no renderer the answer is 0, a
        // miss.
        const Vec3 P = vec(a[1]), R = vec(a[2]), z{};
        I(a[0])[0] = rs && rs->trace(opt, &sg, P, z, z, R, z, z);
        return;
      }
      case Code::Raytype: {
        static const char* const kNames[] = {"camera", "shadow", "reflection", "refraction", "diffuse", "glossy"};
        // A name's place in the list is its bit: "reflection" is third and stands for 4. An
        // unknown name keeps 0, which matches no ray.
        int bit = 0;
        for (int k = 0; k < 6; k++)
          if (S(a[1])[0] == kNames[k]) bit = 1 << k;
        I(a[0])[0] = (sg.raytype & bit) != 0;
        return;
      }
      case Code::Backfacing: I(a[0])[0] = sg.backfacing; return;
      case Code::Surfacearea: F(a[0])[0] = sg.surfacearea; return;
      case Code::SpaceKnown: {
        // Whether both spaces are known, reporting neither.
        float m[16];
        I(a[0])[0] = spaceMatrix(S(a[1])[0].string(), m, false) && spaceMatrix(S(a[2])[0].string(), m, true);
        return;
      }
      case Code::TextureInfo: {
        // The renderer writes the whole of what it answers, or nothing.
        I(a[0])[0] = rs && rs->get_texture_info(&sg, S(a[1])[0], 0, S(a[2])[0], T(a[3]).td, addr(a[3]));
        return;
      }
      case Code::GetAttribute: getAttribute(o); return;
      case Code::Printf: {
        // The op's place in the bound list, found by pointer arithmetic, gives the op it came
        // from. This needs o to be an element of bs.ops and both lists to run in parallel; a copy
        // of the op would not do.
        const std::string& kind = bs.master->ops[static_cast<std::size_t>(&o - bs.ops.data())].name;
        if (kind == "fprintf") {
          // The file's name comes first here, so the format is a[1] and its values start at a[2];
          // for the others they start at a[1].
          appendToFile(S(a[0])[0].string(), formatted(S(a[1])[0].string(), a, 2), o.line);
          return;
        }
        const std::string out = formatted(S(a[0])[0].string(), a, 1);
        report(kind == "error"     ? ErrorHandler::EH_ERROR
               : kind == "warning" ? ErrorHandler::EH_WARNING
                                   : ErrorHandler::EH_INFO,
               out, o.line);
        return;
      }
      case Code::Format: S(a[0])[0] = ustring(formatted(S(a[1])[0].string(), a, 2)); return;
      case Code::StrFn: stringFunction(o); return;
      case Code::Spline: spline(o); return;
      case Code::PNoise: {
        float p[4] = {0, 0, 0, 0};
        int period[4] = {0, 0, 0, 0};
        noiseArgs(o, p, period);
        // j[0] is 0 for unsigned noise, 1 for signed, 2 for cells and 3 for hashes.
        if (o.j[0] >= 2) {
          // Cells and hashes of the coordinates brought into [0, period).
          for (int k = 0; k < 4; k++)
            if (period[k] > 0) {
              const float w = static_cast<float>(period[k]);
              // The floor brings negative coordinates up as well: -1 with a period of 4 gives -1 +
              // 4 = 3.
              p[k] -= w * std::floor(p[k] / w);
              if (p[k] >= w) p[k] = 0.0f;  // a tiny negative brought up rounds to the period
            }
          for (int k = 0; k < cells(a[0]); k++) F(a[0])[k] = o.j[0] == 3 ? hashNoise(p, k) : cellNoise(p, k);
          return;
        }
        for (int k = 0; k < cells(a[0]); k++) {
          const float v = perlinNoise(p, k, period);
          F(a[0])[k] = o.j[0] ? v : 0.5f * v + 0.5f;
        }
        return;
      }
      case Code::TransformC: {
        Vec3 c = vec(a[3]);
        const std::string &from = S(a[1])[0].string(), &to = S(a[2])[0].string();
        if (!toRGB(from, c) || !fromRGB(to, c))
          report(ErrorHandler::EH_ERROR, "unknown color space \"" + (knownColorSpace(from) ? to : from) + "\"", o.line);
        // Stored also after a report: unchanged when the first name is unknown, in linear RGB when
        // only the second one is.
        setVec(a[0], c);
        return;
      }
      case Code::Closure: makeClosure(o); return;
      case Code::Spectrum: setVec(a[0], o.j[0] ? wavelengthColor(F(a[1])[0]) : blackbody(F(a[1])[0])); return;
      case Code::TransformU: transformUnits(o); return;
      case Code::IsConnected: I(a[0])[0] = bs.connected[static_cast<std::size_t>(a[1])]; return;
      case Code::IsConstant: {
        // Constant once the group is known: no parameter it reads is fed by
        // an earlier layer, and none takes a default computed as it runs
        // unless the instance gave it a value.
        int known = 1;
        // Every operand is looked at: a single one that is fed, or whose default is computed at
        // run time, makes the answer 0.
        for (std::size_t k = 1; k < a.size(); k++) {
          const std::size_t p = static_cast<std::size_t>(a[k]);
          if ((bs.connected[p] & 1) || (syms[p].initBegin >= 0 && !bs.overridden[p])) known = 0;
        }
        I(a[0])[0] = known;
        return;
      }
      case Code::SetMessage: setMessage(o); return;
      case Code::GetMessage: getMessage(o); return;
      case Code::Texture3d: lookup(o); return;
      case Code::Displace: displace(o); return;
      case Code::DictFind:
      case Code::DictNext:
      case Code::DictValue: dictionary(o); return;
      case Code::CloudSearch:
      case Code::CloudGet:
      case Code::CloudWrite: pointCloud(o); return;
      case Code::Deriv:
      case Code::FilterWidth: {
        const int n = cells(a[0]);
        // Without carried differentials the answer is 0 in each component.
        float r[3] = {0, 0, 0};
        if (bs.derivs)
          for (int k = 0; k < n; k++) {
            const float dx = dnum(a[1], 1, k), dy = dnum(a[1], 2, k);
            // No volume here: nothing varies along z.
            r[k] = o.code == Code::FilterWidth ? std::sqrt(dx * dx + dy * dy) : o.j[0] == 0 ? dx : o.j[0] == 1 ? dy : 0;
          }
        for (int k = 0; k < n; k++) F(a[0])[k] = r[k];
        return;
      }
      default: return;
    }
  }

  void stringFunction(const BoundOp& o) {
    const auto& a = o.a;
    // A reference into the string's own storage. Results are built in new strings first, so the
    // destination may be one of the operands.
    auto str = [&](std::size_t k) -> const std::string& { return S(a[k])[0].string(); };
    switch (o.j[0]) {
      case SConcat: {
        std::string r;
        for (std::size_t k = 1; k < a.size(); k++) r += str(k);
        S(a[0])[0] = ustring(r);
        return;
      }
      case SStrlen: I(a[0])[0] = static_cast<int>(str(1).size()); return;
      // A text shorter than the prefix compares as different and gives 0.
      case SStartswith: I(a[0])[0] = str(1).compare(0, str(2).size(), str(2)) == 0; return;
      case SEndswith: {
        const std::string &t = str(1), &e = str(2);
        // The length is tested first, as the subtraction behind it would wrap around for a text
        // shorter than the ending.
        I(a[0])[0] = t.size() >= e.size() && t.compare(t.size() - e.size(), e.size(), e) == 0;
        return;
      }
      case SSubstr: {
        const std::string& t = str(1);
        const long long len = static_cast<long long>(t.size());
        long long b = I(a[2])[0];
        // A negative start counts from the end: -2 in "abcdef" becomes 4 and, with no length
        // given, yields "ef". The 64-bit type leaves room for the sums.
        if (b < 0) b += len;
        b = std::clamp(b, 0LL, len);
        long long n = a.size() > 3 ? I(a[3])[0] : len - b;
        // Held to what is left after the start, so a length that is negative or too large gives
        // nothing or the rest.
        n = std::clamp(n, 0LL, len - b);
        S(a[0])[0] = ustring(t.substr(static_cast<std::size_t>(b), static_cast<std::size_t>(n)));
        return;
      }
      case SStoi: {
        // Base 10, the initial part; 0 for none, and no overflow.
        const char* p = str(1).c_str();
        char* end = nullptr;
        errno = 0;
        const long v = std::strtol(p, &end, 10);
        // end still at p means that no digit was found. Larger numbers stop at the ends of the int
        // range: "99999999999" gives 2147483647.
        I(a[0])[0] = end == p ? 0 : static_cast<int>(std::clamp<long>(v, INT32_MIN, INT32_MAX));
        return;
      }
      case SStof: {
        const char* p = str(1).c_str();
        char* end = nullptr;
        const float v = std::strtof(p, &end);
        // The longest leading part that reads as a number counts: "1.5mm" gives 1.5.
        F(a[0])[0] = end == p ? 0.0f : v;
        return;
      }
      case SGetchar: {
        const std::string& t = str(1);
        const int k = I(a[2])[0];
        // An index outside the text gives 0. Bytes are read as unsigned, so the result is 0 to 255
        // also beyond ASCII.
        I(a[0])
        [0] = k >= 0 && static_cast<std::size_t>(k) < t.size()
                  ? static_cast<unsigned char>(t[static_cast<std::size_t>(k)])
                  : 0;
        return;
      }
      case SRegexMatch:
      case SRegexSearch: regex(o); return;
      case SSplit: split(o); return;
      case SHash: {
        std::uint32_t h;
        if (T(a[1]).isString()) {
          // FNV-1a: the same text hashes the same in every run.
          h = 2166136261u;
          for (unsigned char c : str(1)) h = (h ^ c) * 16777619u;
        } else {
          int c[4] = {0, 0, 0, 0};
          const int n = T(a[1]).isTriple() ? 3 : 1;
          // Numbers are hashed by their bits, ints as they are and floats copied bit for bit.
          for (int k = 0; k < n; k++) {
            if (T(a[1]).isInt()) {
              c[k] = I(a[1])[0];
            } else {
              float v = F(a[1])[k];
              if (v == 0) v = 0;  // -0 and 0 alike
              std::memcpy(&c[k], &v, 4);
            }
          }
          if (a.size() > 2) {
            float v = F(a[2])[0];
            if (v == 0) v = 0;
            // The second number goes right behind the first operand's: slot 1 after a scalar, slot
            // 3 after a triple.
            std::memcpy(&c[n], &v, 4);
          }
          // The number of components goes in too, plus 8 when there is a second operand: a point
          // passes 3, a point with a float 11.
          h = latticeHash(c, static_cast<int>(T(a[1]).aggregate()) + (a.size() > 2 ? 8 : 0));
        }
        I(a[0])[0] = static_cast<int>(h);
        return;
      }
    }
  }

  // Subjects and expressions longer than these are refused: the regular
  // expression matcher recurses per character.
  static constexpr std::size_t kMaxRegexSubject = 4096, kMaxRegexPattern = 512;

  void regex(const BoundOp& o) {
    const auto& a = o.a;
    const bool withResults = a.size() == 4;
    const std::string& subject = S(a[1])[0].string();
    // The array for the matches, when present, comes before the pattern and moves it to a[3].
    const std::string& pattern = S(a[withResults ? 3 : 2])[0].string();
    // Set before anything can fail, so each early return below reports no match.
    I(a[0])[0] = 0;
    if (subject.size() > kMaxRegexSubject || pattern.size() > kMaxRegexPattern) {
      report(ErrorHandler::EH_ERROR, "regular expression or its subject too long", o.line);
      return;
    }
    std::smatch mr;
    bool found = false;
    try {
      const std::regex re(pattern, std::regex::extended);
      // A match has to cover the whole subject, a search may find the pattern anywhere in it.
      found = o.j[0] == SRegexMatch ? std::regex_match(subject, mr, re) : std::regex_search(subject, mr, re);
    } catch (const std::exception& e) {
      // std::regex throws on a malformed pattern; it is caught here so that a bad string in a
      // shader is a reported error and the execution goes on.
      report(ErrorHandler::EH_ERROR, "bad regular expression \"" + pattern + "\": " + e.what(), o.line);
      return;
    }
    I(a[0])[0] = found;
    if (!withResults) return;
    const int len = T(a[2]).arrayLength();
    for (int k = 0; k < len; k++) {
      // The array takes pairs, the start and the end of the whole match and then of each group.
      // Searching "abc12" for "[0-9]+" writes 3 and 5.
      const std::size_t sub = static_cast<std::size_t>(k / 2);
      // -1 fills the places of groups that took no part, of those beyond the pattern's own, and of
      // the whole array when nothing was found.
      int v = -1;
      if (found && sub < mr.size() && mr[sub].matched)
        v = static_cast<int>(k % 2 ? mr.position(sub) + mr.length(sub) : mr.position(sub));
      I(a[2])[k] = v;
    }
  }

  void split(const BoundOp& o) {
    const auto& a = o.a;
    const std::string& t = S(a[1])[0].string();
    const std::string& sep = S(a[3])[0].string();
    const int maxsplit = I(a[4])[0];
    // The pieces are gathered apart and stored at the end, so the text may come from the array
    // being filled.
    const int room = T(a[2]).arrayLength();
    std::vector<std::string> parts;
    if (sep.empty()) {
      // Runs of white space separate; none lead or trail a word.
      std::size_t k = 0;
      while (k < t.size()) {
        while (k < t.size() && std::isspace(static_cast<unsigned char>(t[k]))) k++;
        if (k >= t.size()) break;
        // The allowed number of splits is used up: the rest is one piece with its trailing space
        // removed. "a b c " with a limit of 1 gives "a" and "b c".
        if (maxsplit >= 0 && static_cast<int>(parts.size()) == maxsplit) {
          std::size_t e = t.size();
          while (e > k && std::isspace(static_cast<unsigned char>(t[e - 1]))) e--;
          parts.push_back(t.substr(k, e - k));
          break;
        }
        std::size_t e = k;
        while (e < t.size() && !std::isspace(static_cast<unsigned char>(t[e]))) e++;
        parts.push_back(t.substr(k, e - k));
        k = e;
      }
    } else {
      std::size_t k = 0;
      for (;;) {
        const std::size_t e = t.find(sep, k);
        // Separators side by side leave empty pieces: "a,,b" gives "a", "" and "b". A negative
        // limit means none, otherwise there are at most maxsplit + 1 pieces.
        if (e == std::string::npos || (maxsplit >= 0 && static_cast<int>(parts.size()) == maxsplit)) {
          parts.push_back(t.substr(k));
          break;
        }
        parts.push_back(t.substr(k, e - k));
        k = e + sep.size();
      }
    }
    // Pieces that do not fit are dropped and not counted, and elements past n keep their old
    // values.
    const int n = std::min(room, static_cast<int>(parts.size()));
    for (int k = 0; k < n; k++) S(a[2])[k] = ustring(parts[static_cast<std::size_t>(k)]);
    I(a[0])[0] = n;
  }

  // Where a noise op's operands are: result, position[, fourth
  // coordinate][, the periods of both], then "name", value pairs. A
  // periodic simplex (j[2]) or Gabor (j[0]) noise has periods.
  struct NoiseOperands {
    int pc;       // the position's coordinates
    bool fourth;  // a fourth coordinate follows
    // Places in the operand list. A period of 0 means none, which is unambiguous since operand 0
    // is the result.
    std::size_t period, options;
  };
  NoiseOperands noiseOperands(const BoundOp& o) {
    const auto& a = o.a;
    NoiseOperands l{T(a[1]).isTriple() ? 3 : 1, false, 0, 2};
    if (o.code == Code::Gabor ? o.j[0] != 0 : o.j[2] != 0) {
      // Counts the operands up to the first option name. Five with the result means position,
      // fourth coordinate and a period for each, so the periods start at 3; otherwise the
      // position's period is at 2.
      std::size_t plain = 1;
      while (plain < a.size() && !T(a[plain]).isString()) plain++;
      l.fourth = plain == 5;
      l.period = l.fourth ? 3 : 2;
      l.options = plain;
    } else {
      // Without periods a float in second place is the fourth coordinate, while a string there
      // already begins the options.
      l.fourth = a.size() > 2 && T(a[2]).isFloat();
      l.options = l.fourth ? 3 : 2;
    }
    return l;
  }
  // A period operand's whole number (under one, or too large to tell a
  // repeat from none, no wrapping).
  static int wholePeriod(float v) {
    const float q = std::round(v);
    // 3.4 gives 3, while 0.4 and 1e9 give 0. A NaN fails both comparisons and gives 0 too.
    return q >= 1 && q < 1e9f ? static_cast<int>(q) : 0;
  }
  // The coordinates of a noise op (a float, two floats, a point, a point
  // and a float), packed in order, and their periods when it has them;
  // how many there are.
  int noiseCoordinates(const BoundOp& o, float q[4], int period[4] = nullptr) {
    const auto& a = o.a;
    const NoiseOperands l = noiseOperands(o);
    // Only as many entries of q as the returned count are written, and period is left alone when
    // the op has none. Callers who read more must clear the arrays themselves.
    for (int k = 0; k < l.pc; k++) q[k] = num(a[1], k);
    // Right behind the position's own coordinates: slot 1 after a float, slot 3 after a point.
    if (l.fourth) q[l.pc] = num(a[2], 0);
    if (period && l.period) {
      for (int k = 0; k < l.pc; k++) period[k] = wholePeriod(num(a[l.period], k));
      if (l.fourth) period[l.pc] = wholePeriod(num(a[l.period + 1], 0));
    }
    return l.pc + (l.fourth ? 1 : 0);
  }
  // The same coordinates' differentials along a lane.
  void noiseCoordinateDerivs(const BoundOp& o, int lane, float dq[4]) {
    const auto& a = o.a;
    const NoiseOperands l = noiseOperands(o);
    // Laid out as in noiseCoordinates(), so that entry k here is the change of entry k there. The
    // entries beyond are the caller's to clear.
    for (int k = 0; k < l.pc; k++) dq[k] = dnum(a[1], lane, k);
    if (l.fourth) dq[l.pc] = dnum(a[2], lane, 0);
  }

  // Gabor noise's options from its "name", value pairs (others ignored,
  // as the language asks); its filter the footprint of the coordinates'
  // differentials, when they are carried and filtering is not turned off.
  GaborOptions gaborOptions(const BoundOp& o) {
    const auto& a = o.a;
    GaborOptions opt;
    bool filter = true;
    // The pairs start where the plain operands end; of a name given twice the later value stands.
    std::size_t k = noiseOperands(o).options;
    for (; k + 1 < a.size(); k += 2) {
      const ustring key = S(a[k])[0];
      const int v = a[k + 1];
      const bool number = T(v).isInt() || T(v).isFloat();
      // Rounded toward zero and held to the three modes 0, 1 and 2.
      if (key == "anisotropic" && number) opt.mode = std::clamp(static_cast<int>(num(v, 0)), 0, 2);
      if (key == "direction" && T(v).isTriple())
        for (int c = 0; c < 3; c++) opt.direction[c] = num(v, c);
      if (key == "bandwidth" && number) opt.bandwidth = num(v, 0);
      if (key == "impulses" && number) opt.impulses = num(v, 0);
      if (key == "do_filter" && number) filter = num(v, 0) != 0.0f;
    }
    if (filter && bs.derivs) {
      float q[4];
      const int dims = noiseCoordinates(o, q);
      for (int lane = 1; lane <= 2; lane++) {
        float dq[4] = {0, 0, 0, 0}, l2 = 0.0f;
        noiseCoordinateDerivs(o, lane, dq);
        for (int c = 0; c < dims; c++) l2 += dq[c] * dq[c];
        // The longer of the two lanes' steps decides. A change of (3, 4) along x and (1, 0) along
        // y gives 5.
        opt.filter = std::fmax(opt.filter, std::sqrt(l2));
      }
    }
    return opt;
  }

  void noiseArgs(const BoundOp& o, float p[4], int period[4]) {
    const auto& a = o.a;
    // The periodic form has fixed places: position, fourth coordinate, then a period for each. For
    // a scalar position the slots 1 and 2 are not written and must come in as 0.
    const int pc = T(a[1]).isTriple() ? 3 : 1;
    for (int k = 0; k < pc; k++) {
      p[k] = num(a[1], k);
      period[k] = wholePeriod(num(a[3], k));
    }
    p[3] = num(a[2], 0);
    period[3] = wholePeriod(num(a[4], 0));
  }

  // The spline bases: a 4x4 matrix on four knots and the step from one
  // segment's knots to the next.
  struct SplineBasis {
    const char* name;
    // Rows stand for the cube, the square, the first power and the constant of t; columns are the
    // four knots.
    float m[4][4];
    // The knots a segment moves on by: 3 for Bezier curves, which share end points, 2 for Hermite
    // ones, whose knots are pairs of a value and a slope.
    int step;
  };
  static const SplineBasis* splineBasis(const std::string& name) {
    static const SplineBasis k[] = {
        {"catmull-rom", {{-0.5f, 1.5f, -1.5f, 0.5f}, {1, -2.5f, 2, -0.5f}, {-0.5f, 0, 0.5f, 0}, {0, 1, 0, 0}}, 1},
        {"bezier", {{-1, 3, -3, 1}, {3, -6, 3, 0}, {-3, 3, 0, 0}, {1, 0, 0, 0}}, 3},
        {"bspline",
         {{-1 / 6.0f, 0.5f, -0.5f, 1 / 6.0f},
          {0.5f, -1, 0.5f, 0},
          {-0.5f, 0, 0.5f, 0},
          {1 / 6.0f, 4 / 6.0f, 1 / 6.0f, 0}},
         1},
        {"hermite", {{2, 1, -2, 1}, {-3, -2, 3, -1}, {0, 1, 0, 0}, {1, 0, 0, 0}}, 2},
        {"linear", {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, -1, 1, 0}, {0, 1, 0, 0}}, 1},
        {"constant", {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 1, 0, 0}}, 1},
    };
    // The name must match exactly. The caller has to deal with null for any other.
    for (const SplineBasis& b : k)
      if (name == b.name) return &b;
    return nullptr;
  }

  // Component c of the spline through n knots (agg floats each) at x.
  static float splineAt(const SplineBasis& b, float x, const float* knots, int n, int agg, int c) {
    // The number of whole segments: 7 Bezier knots give (7 - 4) / 3 + 1 = 2, 6 Catmull-Rom knots
    // give 3. With fewer than 4 knots this has no meaning, so callers test for that first.
    const int segs = (n - 4) / b.step + 1;
    x = std::clamp(x, 0.0f, 1.0f) * static_cast<float>(segs);
    // At x = 1 the floor would name a segment past the last; it stays in the last one, with t = 1.
    const int seg = std::min(static_cast<int>(std::floor(x)), segs - 1);
    const float t = x - static_cast<float>(seg);
    // Knots of several floats lie interleaved, hence the factor agg here and the offset c below.
    const float* k = knots + static_cast<std::ptrdiff_t>(seg * b.step * agg);
    float coef[4];
    for (int r = 0; r < 4; r++)
      coef[r] = b.m[r][0] * k[c] + b.m[r][1] * k[agg + c] + b.m[r][2] * k[2 * agg + c] + b.m[r][3] * k[3 * agg + c];
    // The cubic in nested form, with coef[0] on the cube of t.
    return ((coef[0] * t + coef[1]) * t + coef[2]) * t + coef[3];
  }

  // The slope of component c of the spline at x, per unit of x.
  static float splineSlope(const SplineBasis& b, float x, const float* knots, int n, int agg, int c) {
    const int segs = (n - 4) / b.step + 1;
    x = std::clamp(x, 0.0f, 1.0f) * static_cast<float>(segs);
    const int seg = std::min(static_cast<int>(std::floor(x)), segs - 1);
    const float t = x - static_cast<float>(seg);
    const float* k = knots + static_cast<std::ptrdiff_t>(seg * b.step * agg);
    float coef[3];
    for (int r = 0; r < 3; r++)
      coef[r] = b.m[r][0] * k[c] + b.m[r][1] * k[agg + c] + b.m[r][2] * k[2 * agg + c] + b.m[r][3] * k[3 * agg + c];
    // The derivative by t, times the number of segments since t runs that much faster than x: with
    // 3 segments a slope of 2 per segment is 6 per unit.
    return ((3 * coef[0] * t + 2 * coef[1]) * t + coef[2]) * static_cast<float>(segs);
  }

  void spline(const BoundOp& o) {
    const auto& a = o.a;
    const int agg = T(a[4]).aggregate();
    // No more knots than the array holds, whatever count the shader gives.
    const int n = std::min(I(a[3])[0], T(a[4]).arrayLength());
    const int out = cells(a[0]);
    // Zero first, so that each error below leaves a defined result.
    for (int c = 0; c < out; c++) F(a[0])[c] = 0.0f;
    const SplineBasis* b = splineBasis(S(a[1])[0].string());
    if (!b) {
      report(ErrorHandler::EH_ERROR, "unknown spline basis \"" + S(a[1])[0].string() + "\"", o.line);
      return;
    }
    if (n < 4) {
      report(ErrorHandler::EH_ERROR, "a spline needs at least 4 knots", o.line);
      return;
    }
    const float* knots = F(a[4]);
    const float x = F(a[2])[0];
    if (!o.j[0]) {
      for (int c = 0; c < out; c++) F(a[0])[c] = splineAt(*b, x, knots, n, agg, c);
      return;
    }
    // The inverse of a monotonic spline, by halving its domain.
    float lo = 0, hi = 1;
    // The values at both ends tell the direction and the range; knots are single floats in this
    // form.
    const float vlo = splineAt(*b, 0, knots, n, 1, 0), vhi = splineAt(*b, 1, knots, n, 1, 0);
    const bool rising = vhi >= vlo;
    // Outside the spline's range there is nothing to search for, and the nearer end of the domain
    // is the answer.
    if (rising ? x <= vlo : x >= vlo) {
      F(a[0])[0] = 0;
      return;
    }
    if (rising ? x >= vhi : x <= vhi) {
      F(a[0])[0] = 1;
      return;
    }
    // Each round halves the interval; forty of them go past what a float can tell apart.
    for (int it = 0; it < 40; it++) {
      const float mid = 0.5f * (lo + hi);
      // On a rising spline a value below x means that the answer lies to the right. On a falling
      // one the comparison is turned round by the same equation.
      if ((splineAt(*b, mid, knots, n, 1, 0) < x) == rising)
        lo = mid;
      else
        hi = mid;
    }
    F(a[0])[0] = 0.5f * (lo + hi);
  }

  // The colour spaces of the language, by their names; every conversion
  // goes through linear RGB (Rec. 709 primaries, D65 white).
  static bool knownColorSpace(const std::string& s) {
    return s == "rgb" || s == "RGB" || s == "linear" || s == "hsv" || s == "hsl" || s == "HSV" || s == "HSL" ||
           s == "YIQ" || s == "XYZ" || s == "xyY" || s == "sRGB";
  }
  // Shaders write the hue spaces in capitals too.
  static const std::string& spaceName(const std::string& s) {
    static const std::string hsv = "hsv", hsl = "hsl";
    return s == "HSV" ? hsv : s == "HSL" ? hsl : s;
  }

  static void xyzToRgb(Vec3& c) {
    // The right side is complete before c is assigned, so every row still sees the old components.
    c = {3.2404542f * c.x - 1.5371385f * c.y - 0.4985314f * c.z,
         -0.9692660f * c.x + 1.8760108f * c.y + 0.0415560f * c.z,
         0.0556434f * c.x - 0.2040259f * c.y + 1.0572252f * c.z};
  }
  static void rgbToXyz(Vec3& c) {
    c = {0.4124564f * c.x + 0.3575761f * c.y + 0.1804375f * c.z, 0.2126729f * c.x + 0.7151522f * c.y + 0.0721750f * c.z,
         0.0193339f * c.x + 0.1191920f * c.y + 0.9503041f * c.z};
  }
  static float hueChannel(float p, float q, float t) {
    // One turn up or down is enough, as the caller passes a hue from 0 to 1 moved by a third at
    // most.
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1.0f / 6) return p + (q - p) * 6 * t;
    if (t < 0.5f) return q;
    if (t < 2.0f / 3) return p + (q - p) * (2.0f / 3 - t) * 6;
    return p;
  }

  static bool toRGB(const std::string& name, Vec3& c) {
    // Changes c in place to linear RGB. An unknown name returns false with c untouched, which the
    // caller's message and result rely on.
    const std::string& s = spaceName(name);
    if (s == "rgb" || s == "RGB" || s == "linear") return true;
    if (s == "hsv") {
      const float h = c.x, sat = c.y, v = c.z;
      if (sat == 0) {
        c = {v, v, v};
        return true;
      }
      // The hue wraps round by turns, then counts sixths: 1.25 becomes 0.25 and h6 = 1.5, so
      // sector 1 with f = 0.5.
      const float h6 = (h - std::floor(h)) * 6;
      // A tiny negative hue can round up to a full turn and give 6. It is held in the last sector,
      // where f = 1 yields the same red as hue 0.
      const int i = std::min(5, static_cast<int>(std::floor(h6)));
      const float f = h6 - static_cast<float>(i);
      const float p = v * (1 - sat), q = v * (1 - sat * f), t = v * (1 - sat * (1 - f));
      // The six sectors from red through yellow, green, cyan, blue and magenta; a sector's end
      // equals the next one's start.
      const Vec3 k[6] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
      c = k[i];
      return true;
    }
    if (s == "hsl") {
      const float h = c.x - std::floor(c.x), sat = c.y, l = c.z;
      if (sat == 0) {
        c = {l, l, l};
        return true;
      }
      // q and p are the highest and the lowest channel, and l lies midway between them. The two
      // forms of q keep it within 1 for lightness above a half.
      const float q = l < 0.5f ? l * (1 + sat) : l + sat - l * sat, p = 2 * l - q;
      c = {hueChannel(p, q, h + 1.0f / 3), hueChannel(p, q, h), hueChannel(p, q, h - 1.0f / 3)};
      return true;
    }
    if (s == "YIQ") {
      // The exact inverse of the matrix below, so that a colour comes back.
      c = {c.x + 0.956170685f * c.y + 0.621432566f * c.z, c.x - 0.272688602f * c.y - 0.646813237f * c.z,
           c.x - 1.103744082f * c.y + 1.700623095f * c.z};
      return true;
    }
    if (s == "XYZ") {
      xyzToRgb(c);
      return true;
    }
    if (s == "xyY") {
      const float x = c.x, y = c.y, Y = c.z;
      // With y = 0 the division has no meaning, and the colour counts as black.
      c = y != 0 ? Vec3{x * Y / y, Y, (1 - x - y) * Y / y} : Vec3{0, 0, 0};
      xyzToRgb(c);
      return true;
    }
    if (s == "sRGB") {
      // The sRGB curve is a straight line near black and a power above it; the straight part also
      // keeps negative values away from pow().
      auto lin = [](float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); };
      c = {lin(c.x), lin(c.y), lin(c.z)};
      return true;
    }
    return false;
  }

  static bool fromRGB(const std::string& name, Vec3& c) {
    const std::string& s = spaceName(name);
    if (s == "rgb" || s == "RGB" || s == "linear") return true;
    if (s == "hsv" || s == "hsl") {
      const float mx = std::max({c.x, c.y, c.z}), mn = std::min({c.x, c.y, c.z}), d = mx - mn;
      float h = 0;
      if (d > 0) {
        // The largest channel sets the base of the hue in sixths, and the difference of the other
        // two moves it within one sixth either way.
        if (mx == c.x)
          h = (c.y - c.z) / d;
        else if (mx == c.y)
          h = 2 + (c.z - c.x) / d;
        else
          h = 4 + (c.x - c.y) / d;
        h /= 6;
        // Reds that lean to blue come out negative: (1, 0, 0.5) gives -0.5 / 6 and is brought to
        // about 0.917.
        if (h < 0) h += 1;
      }
      if (s == "hsv") {
        // Black has no saturation, and the test avoids a division by 0. A grey has kept the hue 0
        // from above.
        c = {h, mx > 0 ? d / mx : 0.0f, mx};
      } else {
        const float l = (mx + mn) / 2;
        // d is 0 for black and white, the two cases where one of the divisors below would be 0.
        const float sat = d == 0 ? 0.0f : l <= 0.5f ? d / (mx + mn) : d / (2 - mx - mn);
        c = {h, sat, l};
      }
      return true;
    }
    if (s == "YIQ") {
      c = {0.299f * c.x + 0.587f * c.y + 0.114f * c.z, 0.596f * c.x - 0.274f * c.y - 0.322f * c.z,
           0.211f * c.x - 0.523f * c.y + 0.312f * c.z};
      return true;
    }
    if (s == "XYZ") {
      rgbToXyz(c);
      return true;
    }
    if (s == "xyY") {
      rgbToXyz(c);
      const float sum = c.x + c.y + c.z;
      // The chromaticities are shares of the sum, which is 0 for black.
      c = sum != 0 ? Vec3{c.x / sum, c.y / sum, c.y} : Vec3{0, 0, 0};
      return true;
    }
    if (s == "sRGB") {
      auto enc = [](float v) { return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1 / 2.4f) - 0.055f; };
      c = {enc(c.x), enc(c.y), enc(c.z)};
      return true;
    }
    return false;
  }

  // The text of a format and its arguments (from a[first]) as the
  // language prints them: C's conversions with their flags, width and
  // precision, applied to each component of a triple or matrix and each
  // element of an array, the values separated by a space.
  std::string formatted(const std::string& text, const std::vector<int>& a, std::size_t first) {
    std::string out;
    // Counts on through the operands, each directive that prints a value taking one.
    std::size_t arg = first;
    for (std::size_t k = 0; k < text.size(); k++) {
      if (text[k] != '%') {
        out += text[k];
        continue;
      }
      // Reads on in C's order: flags, width, a point with the precision, then length letters. The
      // searches exclude a zero byte explicitly because strchr() also finds the terminator of its
      // own list.
      std::size_t e = k + 1;
      while (e < text.size() && text[e] != 0 && std::strchr("-+ #0", text[e])) e++;
      std::size_t digits = e;
      while (e < text.size() && std::isdigit(static_cast<unsigned char>(text[e]))) e++;
      // Widths and precisions of more than four digits are refused as text:
      // no shader's format makes a buffer of gigabytes.
      bool tooWide = e - digits > 4;
      if (e < text.size() && text[e] == '.') {
        digits = ++e;
        while (e < text.size() && std::isdigit(static_cast<unsigned char>(text[e]))) e++;
        tooWide = tooWide || e - digits > 4;
      }
      const std::size_t lengthAt = e;
      while (e < text.size() && text[e] != 0 && std::strchr("hlLqjzt", text[e])) e++;
      // A directive that the end of the text cuts off is printed as it stands.
      if (e >= text.size()) {
        out += text.substr(k);
        break;
      }
      const char conv = text[e];
      // The directive (flags, width, precision) without C's length letters; a width or precision too
      // large for any buffer is refused as text.
      std::string directive = text.substr(k, lengthAt - k);
      // The loop's own step then moves past the conversion letter.
      k = e;
      if (conv == '%') {
        out += '%';
        continue;
      }
      // Whatever is not a listed conversion is printed as text and takes no argument. That covers
      // "%*d", where the star is met in the conversion's place, and "%n", so neither reaches
      // snprintf.
      if (conv == 0 || !std::strchr("diouxXcfFeEgGaAsp", conv) || tooWide) {
        out += directive + conv;
        continue;
      }
      // More directives than values: the surplus ones are printed as written.
      if (arg >= a.size()) {
        out += directive + conv;
        continue;
      }
      const int s = a[arg++];
      const TypeSpec& t = T(s);
      char buf[64];
      // Any type may be printed as text. All elements are joined into one string first, so a width
      // applies to the whole: "%8s" of 42 pads it to eight characters.
      if (conv == 's' || conv == 'p') {
        std::string v;
        if (t.closure) {
          for (int q = 0; q < t.arrayLength(); q++) v += (q ? " " : "") + closureText(C(s)[q]);
        } else if (t.isString()) {
          for (int q = 0; q < cells(s); q++) v += (q ? " " : "") + S(s)[q].string();
        } else {
          for (int q = 0; q < cells(s); q++) {
            if (t.isInt())
              std::snprintf(buf, sizeof buf, "%d", I(s)[q]);
            else
              std::snprintf(buf, sizeof buf, "%g", static_cast<double>(F(s)[q]));
            v += (q ? " " : "") + std::string(buf);
          }
        }
        // The letter is always s here, also for p, because the argument is now a character
        // pointer.
        out += cformat(directive + 's', v.c_str());
        continue;
      }
      // A string under a number's conversion prints the directive itself. Its operand has been
      // used up all the same, so the later ones stay in step.
      if (t.isString() || t.closure) {
        out += directive + conv;
        continue;
      }
      // The conversion decides what snprintf will read from its arguments, so the value is
      // converted to match: 3.7 under "%d" goes in as the int 3, and 3 under "%f" as a double.
      const bool intConv = std::strchr("diouxXc", conv) != nullptr;
      const std::string f = directive + conv;
      // The directive is applied anew to each component: "%.1f" of (1, 2, 3) prints "1.0 2.0 3.0".
      for (int q = 0; q < cells(s); q++) {
        if (q) out += ' ';
        if (intConv)
          out += cformat(f, t.isInt() ? I(s)[q] : static_cast<int>(F(s)[q]));
        else
          out += cformat(f, static_cast<double>(t.isInt() ? static_cast<float>(I(s)[q]) : F(s)[q]));
      }
    }
    return out;
  }

  template <typename V>
  static std::string cformat(const std::string& f, V value) {
    // The first call measures only. The buffer then gets one byte more for the terminator, which
    // the last resize takes off again.
    const int n = std::snprintf(nullptr, 0, f.c_str(), value);
    if (n <= 0) return {};
    std::string r(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(r.data(), r.size(), f.c_str(), value);
    r.resize(static_cast<std::size_t>(n));
    return r;
  }

  // A closure as text: its components with their weights, summed.
  std::string closureText(const ClosureColor* c) {
    // Null is the empty closure.
    if (!c) return "0";
    std::string out;
    // A list of open nodes in place of recursion, so the depth of the tree does not use up the
    // stack. Each entry carries the product of the weights above it.
    std::vector<std::pair<const ClosureColor*, Vec3>> todo{{c, {1, 1, 1}}};
    char buf[160];
    while (!todo.empty()) {
      auto [n, w] = todo.back();
      todo.pop_back();
      if (n->id == ClosureColor::ADD) {
        const auto* add = static_cast<const ClosureAdd*>(n);
        // B goes in first, so A is taken out first and the text keeps the order of the sum.
        todo.push_back({add->closureB, w});
        todo.push_back({add->closureA, w});
      } else if (n->id == ClosureColor::MUL) {
        const auto* mul = static_cast<const ClosureMul*>(n);
        // Weights multiply down the tree, component by component.
        todo.push_back({mul->closure, {w.x * mul->weight.x, w.y * mul->weight.y, w.z * mul->weight.z}});
      } else {
        std::snprintf(buf, sizeof buf, "(%g, %g, %g) * ", static_cast<double>(w.x), static_cast<double>(w.y),
                      static_cast<double>(w.z));
        out += (out.empty() ? "" : " + ") + std::string(buf) + closureName(n->id);
      }
    }
    return out;
  }

  // The share of light a closure reflects: its components' weights, each
  // times the "kalo_albedo" it was given (a float or a colour), else 1.
  static Vec3 closureAlbedo(const ClosureColor* c) {
    Vec3 sum{0, 0, 0};
    if (!c) return sum;
    // Made once, so that a key is compared as a ustring and the name is not looked up per call.
    static const ustring kAlbedo("kalo_albedo");
    std::vector<std::pair<const ClosureColor*, Vec3>> todo{{c, {1, 1, 1}}};
    // The same walk as in closureText(), with a sum at the leaves in place of text.
    while (!todo.empty()) {
      auto [n, w] = todo.back();
      todo.pop_back();
      if (n->id == ClosureColor::ADD) {
        const auto* add = static_cast<const ClosureAdd*>(n);
        todo.push_back({add->closureB, w});
        todo.push_back({add->closureA, w});
      } else if (n->id == ClosureColor::MUL) {
        const auto* mul = static_cast<const ClosureMul*>(n);
        todo.push_back({mul->closure, {w.x * mul->weight.x, w.y * mul->weight.y, w.z * mul->weight.z}});
      } else {
        const auto* comp = static_cast<const ClosureComponent*>(n);
        Vec3 albedo{1, 1, 1};
        for (int i = 0; i < comp->nattrs; i++) {
          const ClosureAttribute& at = comp->attrs()[i];
          if (at.key != kAlbedo || at.type.arraylen != 0) continue;
          if (at.type == TypeDesc::TypeFloat) albedo = {at.value.f[0], at.value.f[0], at.value.f[0]};
          if (at.type.basetype == TypeDesc::FLOAT && at.type.aggregate == TypeDesc::VEC3)
            albedo = {at.value.f[0], at.value.f[1], at.value.f[2]};
        }
        // A component of albedo 0.8 under a weight of 0.5 adds 0.4. Without the attribute the
        // weight counts in full.
        sum = {sum.x + w.x * albedo.x, sum.y + w.y * albedo.y, sum.z + w.z * albedo.z};
      }
    }
    return sum;
  }

  std::string closureName(int id) const {
    // Components carry only a number. The name is found through this shader's own closure ops,
    // whose second operand is the constant name; a component that came in from elsewhere gets its
    // number in place of one.
    for (const BoundOp& b : bs.ops)
      if (b.code == Code::Closure && b.closure && b.closure->id == id)
        return syms[static_cast<std::size_t>(b.a[1])].value.s.at(0);
    return "closure " + std::to_string(id);
  }

  static float dmath1(int fn, float x) {
    // The slope of math1() for the same function number. Where a slope is infinite or undefined it
    // is 0, so the differentials stay finite there.
    switch (fn) {
      case FSin: return std::cos(x);
      case FCos: return -std::sin(x);
      case FTan: {
        const float c = std::cos(x);
        // The slope of the tangent is 1 over the cosine squared.
        return c != 0 ? 1.0f / (c * c) : 0.0f;
      }
      case FAsin:
      case FAcos: {
        const float q = 1.0f - x * x;
        // At -1 and 1 and beyond, the slope of the arc functions is taken as 0.
        const float d = q > 0 ? 1.0f / std::sqrt(q) : 0.0f;
        return fn == FAsin ? d : -d;
      }
      case FAtan: return 1.0f / (1.0f + x * x);
      case FExp: return std::exp(x);
      // The constant is the natural logarithm of 2; that of 10 serves log10 below.
      case FExp2: return std::exp2(x) * 0.69314718f;
      case FLog: return x > 0 ? 1.0f / x : 0.0f;
      case FLog2: return x > 0 ? 1.0f / (x * 0.69314718f) : 0.0f;
      case FLog10: return x > 0 ? 1.0f / (x * 2.30258509f) : 0.0f;
      case FSqrt: return x > 0 ? 0.5f / std::sqrt(x) : 0.0f;
      case FInvSqrt: return x > 0 ? -0.5f / (x * std::sqrt(x)) : 0.0f;
      case FAbs: return x > 0 ? 1.0f : x < 0 ? -1.0f : 0.0f;
      // Pi / 180, and its inverse for the way back.
      case FRadians: return 0.017453292f;
      case FDegrees: return 57.29578f;
      case FSinh: return std::cosh(x);
      case FCosh: return std::sinh(x);
      case FTanh: {
        const float t = std::tanh(x);
        return 1.0f - t * t;
      }
      case FCbrt: {
        const float c = std::cbrt(x);
        return c != 0 ? 1.0f / (3.0f * c * c) : 0.0f;
      }
      case FErf: return 1.1283791670955126f * std::exp(-x * x);
      case FErfc: return -1.1283791670955126f * std::exp(-x * x);
      case FExpm1: return std::exp(x);
      default: return 0.0f;  // steps: flat between their jumps
    }
  }

  // An op with the differentials of what it writes: worked out from the
  // operands before the op runs (it may write over one of them), stored
  // after. What has no rule here does not vary.
  void stepWithDerivs(const BoundOp& o) {
    const auto& a = o.a;
    // Displace writes the lanes of P and N itself, so nothing may be worked out or overwritten
    // here.
    if (a.empty() || o.code == Code::Displace) return step(o);
    // These write a second operand, a[3], and only on success. The stored values have no
    // differentials, so its lanes are cleared, but on failure the old value and its lanes stay
    // together.
    if (o.code == Code::GetMessage || o.code == Code::DictValue) {
      step(o);
      if (I(a[0])[0] == 1 && floaty(a[3]))
        for (int lane = 1; lane <= 2; lane++) std::memset(DF(a[3], lane), 0, 4 * static_cast<std::size_t>(cells(a[3])));
      return;
    }
    const int out = a[0];
    if (o.code == Code::AAssign) {
      step(o);
      if (!floaty(out) || T(out).isMatrix()) return;
      const int len = T(out).arrayLength();
      // The same clamping as in writeElem(), so the lanes change at the element that was really
      // written, and the other elements keep theirs.
      const int i = std::clamp(I(a[1])[0], 0, len - 1);
      const int agg = T(out).elementType().aggregate();
      for (int lane = 1; lane <= 2; lane++)
        for (int k = 0; k < agg; k++) DF(out, lane)[i * agg + k] = dnum(a[2], lane, k);
      return;
    }
    // Whole arrays take their lanes along over the same number of elements as the values.
    if (o.code == Code::Assign && T(out).isArray()) {
      step(o);
      if (floaty(out))
        for (int lane = 1; lane <= 2; lane++)
          std::memmove(DF(out, lane), DF(a[1], lane), 4 * static_cast<std::size_t>(std::min(cells(out), cells(a[1]))));
      return;
    }
    // The lanes are read before the op runs, since its result may be the index or lie in the
    // array. Room for 16 floats covers an array of matrices.
    if (o.code == Code::ARef && floaty(out)) {
      const int i = std::clamp(I(a[2])[0], 0, T(a[1]).arrayLength() - 1);
      const int agg = T(out).aggregate();
      float d[2][16];
      for (int lane = 1; lane <= 2; lane++)
        for (int k = 0; k < agg; k++) d[lane - 1][k] = DF(a[1], lane)[i * agg + k];
      step(o);
      for (int lane = 1; lane <= 2; lane++)
        for (int k = 0; k < agg; k++) DF(out, lane)[k] = d[lane - 1][k];
      return;
    }
    // Only a float or a triple gets a rule, which is why three cells per lane are enough.
    const bool plain = floaty(out) && !T(out).isArray() && !T(out).isMatrix();
    float d[2][3] = {{0, 0, 0}, {0, 0, 0}};
    if (plain) {
      const int n = cells(out);
      // Before step(), while the operands still hold their old values; for x = x * x the store
      // would spoil the factor.
      for (int lane = 1; lane <= 2; lane++) tangent(o, lane, n, d[lane - 1]);
    }
    step(o);
    // What the renderer answers for an attribute does not vary here.
    if (o.code == Code::GetAttribute && I(a[0])[0] && floaty(a.back()))
      for (int lane = 1; lane <= 2; lane++)
        std::memset(DF(a.back(), lane), 0, 4 * static_cast<std::size_t>(cells(a.back())));
    if (o.code == Code::TextureInfo && I(a[0])[0] && floaty(a[3]))
      for (int lane = 1; lane <= 2; lane++) std::memset(DF(a[3], lane), 0, 4 * static_cast<std::size_t>(cells(a[3])));
    // An int or string result has no lanes to keep.
    if (!floaty(out)) return;
    if (plain) {
      for (int lane = 1; lane <= 2; lane++)
        for (int k = 0; k < cells(out); k++) DF(out, lane)[k] = d[lane - 1][k];
    } else {
      // Matrices and arrays that reach this point are treated as constant. Clearing matters, as
      // the lanes may still belong to a former value.
      for (int lane = 1; lane <= 2; lane++) std::memset(DF(out, lane), 0, 4 * static_cast<std::size_t>(cells(out)));
    }
    // The alpha a lookup writes does not vary either.
    if (o.code == Code::Texture || o.code == Code::Environment || o.code == Code::Texture3d)
      for (std::size_t k = o.code == Code::Texture3d ? 7 : static_cast<std::size_t>(o.j[1]); k + 1 < a.size(); k += 2)
        if (S(a[k])[0] == "alpha" && floaty(a[k + 1])) DF(a[k + 1], 1)[0] = DF(a[k + 1], 2)[0] = 0.0f;
  }

  static Vec3 sub3(const Vec3& x, const Vec3& y) { return {x.x - y.x, x.y - y.y, x.z - y.z}; }
  static float dot3(const Vec3& x, const Vec3& y) { return x.x * y.x + x.y * y.y + x.z * y.z; }
  static Vec3 cross3(const Vec3& x, const Vec3& y) {
    return {x.y * y.z - x.z * y.y, x.z * y.x - x.x * y.z, x.x * y.y - x.y * y.x};
  }

  // The differential along one lane of what o writes to its first operand
  // (n components), from the operands as they are before o runs.
  void tangent(const BoundOp& o, int lane, int n, float* d) {
    // d comes in as zeros, so a case that returns early, or has no rule, means that the result
    // does not vary.
    const auto& a = o.a;
    auto put = [&](const Vec3& v) {
      // For a scalar result d stands for one component, and the others are not touched.
      d[0] = v.x;
      if (n > 1) {
        d[1] = v.y;
        d[2] = v.z;
      }
    };
    switch (o.code) {
      case Code::Spline: {
        // Along the position (knots do not vary here): the cubic's slope
        // times the segments per unit; flat where the position is held.
        if (o.j[0]) return;
        const SplineBasis* b = splineBasis(S(a[1])[0].string());
        const int count = std::min(I(a[3])[0], T(a[4]).arrayLength());
        const float x = F(a[2])[0], dx = dnum(a[2], lane, 0);
        // An unknown basis or too few knots leave 0 here without a word, as the op itself reports
        // them.
        if (!b || count < 4 || x < 0 || x > 1 || dx == 0) return;
        for (int k = 0; k < n; k++) d[k] = splineSlope(*b, x, F(a[4]), count, T(a[4]).aggregate(), k) * dx;
        return;
      }
      case Code::Assign:
        if (T(a[1]).isMatrix()) return;
        for (int k = 0; k < n; k++) d[k] = dnum(a[1], lane, k);
        return;
      case Code::Add:
      case Code::Sub:
      case Code::Mul:
      case Code::Div:
      case Code::Mod:
        // Matrices carry no differentials through arithmetic.
        if (T(a[1]).isMatrix() || T(a[2]).isMatrix()) return;
        for (int k = 0; k < n; k++) {
          const float x = num(a[1], k), y = num(a[2], k);
          const float dx = dnum(a[1], lane, k), dy = dnum(a[2], lane, k);
          switch (o.code) {
            case Code::Add: d[k] = dx + dy; break;
            case Code::Sub: d[k] = dx - dy; break;
            case Code::Mul: d[k] = dx * y + x * dy; break;
            case Code::Div: d[k] = y != 0 ? (dx * y - x * dy) / (y * y) : 0.0f; break;
            // The remainder is x - y * trunc(x / y). The truncated quotient is flat between its
            // jumps, so it enters as a constant factor.
            default: d[k] = y != 0 ? dx - dy * std::trunc(x / y) : 0.0f; break;
          }
        }
        return;
      case Code::Neg:
        for (int k = 0; k < n; k++) d[k] = -dnum(a[1], lane, k);
        return;
      // The index is clamped as in the op but without a report, which would otherwise appear once
      // per lane as well.
      case Code::CompRef: d[0] = dnum(a[1], lane, std::clamp(I(a[2])[0], 0, 2)); return;
      case Code::CompAssign:
        // The components that are not assigned keep their old differentials, so the whole triple
        // is copied before one is replaced.
        for (int k = 0; k < n; k++) d[k] = dnum(a[0], lane, k);
        d[std::clamp(I(a[1])[0], 0, 2)] = dnum(a[2], lane, 0);
        return;
      case Code::Construct: {
        const std::size_t first = a.size() == 5 ? 2 : 1;
        Vec3 v{dnum(a[first], lane, 0), dnum(a[first + 1], lane, 0), dnum(a[first + 2], lane, 0)};
        if (first == 2 && T(a[0]).td.vecsemantics != TypeDesc::COLOR) {
          float m[16];
          // A failure is not reported here, as the op does that when it runs.
          spaceMatrix(S(a[1])[0].string(), m, false);
          // A change of position moves like a direction.
          v = xform(m, v, T(a[0]).td.vecsemantics == TypeDesc::NORMAL ? 2 : 1);
        }
        put(v);
        return;
      }
      case Code::Unary:
        // The chain rule for each component.
        for (int k = 0; k < n; k++) d[k] = dmath1(o.j[0], num(a[1], k)) * dnum(a[1], lane, k);
        return;
      case Code::Binary:
        for (int k = 0; k < n; k++) {
          const float x = num(a[1], k), y = num(a[2], k);
          const float dx = dnum(a[1], lane, k), dy = dnum(a[2], lane, k);
          switch (o.j[0]) {
            case FPow: {
              const float p = power(x, y);
              // Two parts, by the base and by the exponent. With x = 2, y = 3 and dx = 1 the first
              // is 3 * 2^2 = 12. A base of 0 gives no slope, and the logarithm's part needs a
              // positive base.
              d[k] = (x < 0 && y != std::floor(y) ? y * p / x * dx
                      : x != 0                    ? y * std::pow(x, y - 1.0f) * dx
                                                  : 0.0f) +
                     (x > 0 ? std::log(x) * p * dy : 0.0f);
              break;
            }
            case FAtan2: {
              const float q = x * x + y * y;
              // x is the first operand of atan2, the ordinate, and y the abscissa. At the origin
              // the angle is undefined and its change is taken as 0.
              d[k] = q > 0 ? (y * dx - x * dy) / q : 0.0f;
              break;
            }
            // The two remainders differ only in the quotient held constant, floored here and
            // truncated in the next case, as in their values.
            case FMod: d[k] = y != 0 ? dx - dy * std::floor(x / y) : 0.0f; break;
            case FFmod: d[k] = y != 0 ? dx - dy * std::trunc(x / y) : 0.0f; break;
            case FMin: d[k] = x <= y ? dx : dy; break;
            case FMax: d[k] = x >= y ? dx : dy; break;
            default: d[k] = 0.0f; break;
          }
        }
        return;
      case Code::Ternary:
        for (int k = 0; k < n; k++) {
          const float x = num(a[1], k), y = num(a[2], k), z = num(a[3], k);
          const float dx = dnum(a[1], lane, k), dy = dnum(a[2], lane, k), dz = dnum(a[3], lane, k);
          if (o.j[0] == FClamp)
            d[k] = x < y ? dy : x > z ? dz : dx;
          else
            d[k] = dx * (1.0f - z) + dy * z + (y - x) * dz;
        }
        return;
      case Code::Smoothstep: {
        const float e0 = F(a[1])[0], e1 = F(a[2])[0], x = F(a[3])[0];
        // Flat outside the edges. Past this test e1 is above e0, so w is positive.
        if (x < e0 || x >= e1) return;
        const float w = e1 - e0;
        const float t = (x - e0) / w;
        const float dt =
            ((dnum(a[3], lane, 0) - dnum(a[1], lane, 0)) * w - (x - e0) * (dnum(a[2], lane, 0) - dnum(a[1], lane, 0))) /
            (w * w);
        // The derivative of 3t^2 - 2t^3 is 6t(1 - t), largest at the middle and 0 at both edges,
        // so the slope does not jump there.
        d[0] = 6.0f * t * (1.0f - t) * dt;
        return;
      }
      case Code::Dot: d[0] = dot3(dvec(a[1], lane), vec(a[2])) + dot3(vec(a[1]), dvec(a[2], lane)); return;
      case Code::Cross: {
        // The product rule, the factors kept in order because a cross product changes sign when
        // they are swapped.
        const Vec3 p = cross3(dvec(a[1], lane), vec(a[2])), q = cross3(vec(a[1]), dvec(a[2], lane));
        put({p.x + q.x, p.y + q.y, p.z + q.z});
        return;
      }
      case Code::Distance:
      case Code::Length: {
        const Vec3 x = o.code == Code::Length ? vec(a[1]) : sub3(vec(a[1]), vec(a[2]));
        const Vec3 dx = o.code == Code::Length ? dvec(a[1], lane) : sub3(dvec(a[1], lane), dvec(a[2], lane));
        const float l = std::sqrt(dot3(x, x));
        // The length changes by the part of the differential that lies along the vector: x = (3,
        // 4, 0) and dx = (1, 0, 0) give 3 / 5 = 0.6.
        d[0] = l > 0 ? dot3(x, dx) / l : 0.0f;
        return;
      }
      case Code::Normalize: {
        const Vec3 x = vec(a[1]), dx = dvec(a[1], lane);
        const float l = std::sqrt(dot3(x, x));
        if (l <= 0) return;
        const Vec3 nrm{x.x / l, x.y / l, x.z / l};
        const float c = dot3(nrm, dx);
        // What lies along the vector only changes its length and is taken out; the rest is scaled
        // by the length. For x = (2, 0, 0) and dx = (1, 1, 0) the result is (0, 0.5, 0).
        put({(dx.x - nrm.x * c) / l, (dx.y - nrm.y * c) / l, (dx.z - nrm.z * c) / l});
        return;
      }
      case Code::PNoise: {
        float p[4] = {0, 0, 0, 0}, dp[4] = {0, 0, 0, 0};
        int period[4] = {0, 0, 0, 0};
        noiseArgs(o, p, period);
        for (int k = 0; k < (T(a[1]).isTriple() ? 3 : 1); k++) dp[k] = dnum(a[1], lane, k);
        // Slot 3 as in noiseArgs(), so each entry meets the matching entry of the gradient. Unused
        // slots are 0 and add nothing.
        dp[3] = dnum(a[2], lane, 0);
        for (int k = 0; k < n; k++) {
          float g[4];
          perlinNoiseGradient(p, k, g, period);
          // Cells and hashes are flat between their steps.
          d[k] =
              o.j[0] >= 2 ? 0.0f : (o.j[0] ? 1.0f : 0.5f) * (g[0] * dp[0] + g[1] * dp[1] + g[2] * dp[2] + g[3] * dp[3]);
        }
        return;
      }
      case Code::Gabor: {
        float q[4], dq[4] = {0, 0, 0, 0};
        int period[4] = {0, 0, 0, 0};
        // Coordinates, periods and options are gathered again just as the op gathers them;
        // otherwise the gradient would belong to another value.
        const int dims = noiseCoordinates(o, q, period);
        noiseCoordinateDerivs(o, lane, dq);
        const GaborOptions opt = gaborOptions(o);
        for (int k = 0; k < n; k++) {
          float g[4] = {0, 0, 0, 0};
          gaborNoise(q, dims, k, opt, g, period);
          d[k] = g[0] * dq[0] + g[1] * dq[1] + g[2] * dq[2] + g[3] * dq[3];
        }
        return;
      }
      case Code::Noise:
      case Code::SNoise: {
        // The chain rule over the point's (and the fourth coordinate's)
        // differentials; a cell's value is flat.
        float p[4] = {0, 0, 0, 0}, dp[4] = {0, 0, 0, 0};
        const int pc = T(a[1]).isTriple() ? 3 : 1;
        for (int k = 0; k < pc; k++) {
          p[k] = num(a[1], k);
          dp[k] = dnum(a[1], lane, k);
        }
        if (a.size() > 2) {
          p[3] = num(a[2], 0);
          dp[3] = dnum(a[2], lane, 0);
        }
        // The unsigned noise is 0.5 * v + 0.5, so its slope is half of the signed one's.
        const float scale = o.code == Code::Noise ? 0.5f : 1.0f;
        float q[4], dq[4] = {0, 0, 0, 0};
        int period[4] = {0, 0, 0, 0};
        const int dims = noiseCoordinates(o, q, period);
        noiseCoordinateDerivs(o, lane, dq);
        for (int k = 0; k < n; k++) {
          float g[4] = {0, 0, 0, 0};
          // The simplex gradient follows the packed coordinates, the Perlin gradient the layout
          // with the fourth coordinate in slot 3. Each must be paired with its own differentials.
          if (o.j[1]) {
            simplexNoise(q, dims, k, g, period);
            d[k] = scale * (g[0] * dq[0] + g[1] * dq[1] + g[2] * dq[2] + g[3] * dq[3]);
            continue;
          }
          perlinNoiseGradient(p, k, g);
          d[k] = scale * (g[0] * dp[0] + g[1] * dp[1] + g[2] * dp[2] + g[3] * dp[3]);
        }
        return;
      }
      case Code::Luminance: {
        const Vec3 dx = dvec(a[1], lane);
        d[0] = 0.2126f * dx.x + 0.7152f * dx.y + 0.0722f * dx.z;
        return;
      }
      case Code::Transform: {
        float m[16];
        const std::size_t na = a.size();
        // The same three forms of operands as in the op, whose reports are left to it.
        if (na == 3 && T(a[1]).isMatrix()) {
          std::memcpy(m, F(a[1]), 64);
        } else if (na == 3) {
          spaceMatrix(S(a[1])[0].string(), m, true);
        } else {
          float from[16], toInv[16];
          spaceMatrix(S(a[1])[0].string(), from, false);
          spaceMatrix(S(a[2])[0].string(), toInv, true);
          matMul(from, toInv, m);
        }
        // The linear part: a point's change moves like a direction.
        put(xform(m, dvec(a[na - 1], lane), o.j[0] == 2 ? 2 : 1));
        return;
      }
      default: return;
    }
  }

  void arith(const BoundOp& o) {
    const auto& a = o.a;
    const TypeSpec& rt = T(a[0]);
    // The result's type picks the arithmetic: closures, matrices, ints, then floats and triples.
    if (rt.closure) {
      if (o.code == Code::Add) {
        const ClosureColor* x = *C(a[1]);
        const ClosureColor* y = *C(a[2]);
        // Adding the empty closure gives the other one itself, without a new node.
        if (!x || !y) {
          *C(a[0]) = x ? x : y;
          return;
        }
        auto* n = static_cast<ClosureAdd*>(alloc(sizeof(ClosureAdd)));
        if (!n) return;
        n->id = ClosureColor::ADD;
        // The node refers to its parts and does not copy them, so they must live as long as it
        // does; all nodes of an execution share the same arena.
        n->closureA = x;
        n->closureB = y;
        *C(a[0]) = n;
        return;
      }
      // The weight may stand on either side of the closure.
      const int c = T(a[1]).closure ? a[1] : a[2];
      const int w = T(a[1]).closure ? a[2] : a[1];
      const ClosureColor* x = *C(c);
      const Vec3 wt{num(w, 0), num(w, 1), num(w, 2)};
      // An empty closure or a black weight gives the empty closure, which spares a node that would
      // contribute nothing.
      if (!x || (wt.x == 0 && wt.y == 0 && wt.z == 0)) {
        *C(a[0]) = nullptr;
        return;
      }
      auto* n = static_cast<ClosureMul*>(alloc(sizeof(ClosureMul)));
      if (!n) return;
      n->id = ClosureColor::MUL;
      n->weight = wt;
      n->closure = x;
      *C(a[0]) = n;
      return;
    }
    if (rt.isMatrix()) {
      float x[16], y[16], r[16];
      // A scalar operand becomes that number on the diagonal, which is what sums and differences
      // need.
      mat(a[1], x);
      mat(a[2], y);
      if (o.code == Code::Mul) {
        // Scaling each cell equals the product with a scaled identity, at less work.
        if (T(a[1]).isMatrix() && T(a[2]).isMatrix())
          matMul(x, y, r);
        else
          for (int k = 0; k < 16; k++) r[k] = T(a[1]).isMatrix() ? x[k] * num(a[2], 0) : num(a[1], 0) * y[k];
      } else if (o.code == Code::Div) {
        if (T(a[2]).isMatrix()) {
          float inv[16];
          // A divisor without an inverse gives the zero matrix, in line with division by 0
          // elsewhere.
          if (!invertMatrix4(y, inv)) std::memset(inv, 0, sizeof inv);
          matMul(x, inv, r);
        } else {
          const float d = num(a[2], 0);
          for (int k = 0; k < 16; k++) r[k] = d != 0 ? x[k] / d : 0.0f;
        }
      } else {
        for (int k = 0; k < 16; k++) r[k] = o.code == Code::Add ? x[k] + y[k] : x[k] - y[k];
      }
      std::memcpy(F(a[0]), r, 64);
      return;
    }
    if (rt.isInt()) {
      // Wrapping and the special cases of the divisor are the same as in the int instructions, so
      // that both paths give the same result.
      const int x = I(a[1])[0], y = I(a[2])[0];
      int r = 0;
      switch (o.code) {
        case Code::Add: r = static_cast<int>(static_cast<unsigned>(x) + static_cast<unsigned>(y)); break;
        case Code::Sub: r = static_cast<int>(static_cast<unsigned>(x) - static_cast<unsigned>(y)); break;
        case Code::Mul: r = static_cast<int>(static_cast<unsigned>(x) * static_cast<unsigned>(y)); break;
        case Code::Div: r = (y == 0 || (x == -2147483647 - 1 && y == -1)) ? 0 : x / y; break;
        default: r = (y == 0 || y == -1) ? 0 : x % y; break;
      }
      I(a[0])[0] = r;
      return;
    }
    // Kept aside until all components are done, as the result may be an operand. At most a triple
    // comes here.
    float r[3];
    const int n = cells(a[0]);
    for (int k = 0; k < n; k++) {
      const float x = num(a[1], k), y = num(a[2], k);
      switch (o.code) {
        case Code::Add: r[k] = x + y; break;
        case Code::Sub: r[k] = x - y; break;
        case Code::Mul: r[k] = x * y; break;
        case Code::Div: r[k] = y != 0 ? x / y : 0.0f; break;
        default: r[k] = y != 0 ? std::fmod(x, y) : 0.0f; break;
      }
    }
    for (int k = 0; k < n; k++) F(a[0])[k] = r[k];
  }

  void lookup(const BoundOp& o) {
    const auto& a = o.a;
    const bool tex = o.code == Code::Texture, vol = o.code == Code::Texture3d;
    // The number of fixed operands, and so the place of the first option. It also tells the forms
    // apart: 8 for a texture with differentials given, 5 for an environment with them.
    const std::size_t fixed = vol ? 7 : static_cast<std::size_t>(o.j[1]);
    const int nch = cells(a[0]);
    TextureOpt opt;
    float* alphaOut = nullptr;
    ustring* errorOut = nullptr;  // given: the lookup's error goes here, not to the renderer
    float missing[4] = {0, 0, 0, 0};
    bool haveMissing = false;
    // Options in pairs. A name that is unknown or comes with the wrong type is passed over, and
    // later pairs override earlier ones: "blur" sets all three directions, a following "sblur"
    // changes one of them.
    for (std::size_t k = fixed; k + 1 < a.size(); k += 2) {
      const std::string key = S(a[k])[0].string();
      const int v = a[k + 1];
      if (key == "alpha" && T(v).isFloat())
        alphaOut = F(v);
      else if (key == "errormessage" && T(v).isString())
        errorOut = S(v);
      else if (key == "blur" && scalarNum(T(v)))
        opt.sblur = opt.tblur = opt.rblur = num(v, 0);
      else if (key == "sblur" && scalarNum(T(v)))
        opt.sblur = num(v, 0);
      else if (key == "tblur" && scalarNum(T(v)))
        opt.tblur = num(v, 0);
      else if (key == "rblur" && scalarNum(T(v)))
        opt.rblur = num(v, 0);
      else if (key == "width" && scalarNum(T(v)))
        opt.swidth = opt.twidth = opt.rwidth = num(v, 0);
      else if (key == "swidth" && scalarNum(T(v)))
        opt.swidth = num(v, 0);
      else if (key == "twidth" && scalarNum(T(v)))
        opt.twidth = num(v, 0);
      else if (key == "rwidth" && scalarNum(T(v)))
        opt.rwidth = num(v, 0);
      else if (key == "wrap" && T(v).isString())
        opt.swrap = opt.twrap = opt.rwrap = decodeWrapMode(S(v)[0].string());
      else if (key == "swrap" && T(v).isString())
        opt.swrap = decodeWrapMode(S(v)[0].string());
      else if (key == "twrap" && T(v).isString())
        opt.twrap = decodeWrapMode(S(v)[0].string());
      else if (key == "rwrap" && T(v).isString())
        opt.rwrap = decodeWrapMode(S(v)[0].string());
      else if (key == "time" && scalarNum(T(v)))
        opt.time = num(v, 0);
      else if (key == "interp" && T(v).isString()) {
        const std::string& m = S(v)[0].string();
        if (m == "closest")
          opt.interpmode = TextureOpt::InterpClosest;
        else if (m == "linear")
          opt.interpmode = TextureOpt::InterpBilinear;
        else if (m == "cubic")
          opt.interpmode = TextureOpt::InterpBicubic;
        else if (m == "smartcubic")
          opt.interpmode = TextureOpt::InterpSmartBicubic;
      } else if (key == "fill" && scalarNum(T(v)))
        opt.fill = num(v, 0);
      else if (key == "firstchannel" && T(v).isInt())
        opt.firstchannel = I(v)[0];
      else if (key == "missingcolor" && plainNum(T(v))) {
        // A single number is spread over the three channels.
        for (int q = 0; q < 3; q++) missing[q] = num(v, q);
        haveMissing = true;
      } else if (key == "missingalpha" && scalarNum(T(v)))
        missing[3] = num(v, 0);
    }
    float result[4] = {0, 0, 0, 1};
    // The alpha is read as the channel right after those of the result: for a colour four channels
    // are asked for and it arrives in result[3], for a float two and it is result[1].
    const int want = nch + (alphaOut ? 1 : 0);
    bool ok = false;
    if (rs) {
      if (vol) {
        // Differentials as given, else those of the position (nothing
        // varies along z here).
        const bool given = I(a[3])[0] != 0;
        const Vec3 z{0, 0, 0};
        ok = rs->texture3d(S(a[1])[0], opt, &sg, vec(a[2]), given ? vec(a[4]) : dvec(a[2], 1),
                           given ? vec(a[5]) : dvec(a[2], 2), given ? vec(a[6]) : z, want, result, nullptr, nullptr,
                           nullptr);
      } else if (tex && fixed == 8) {
        // The differentials the shader gives.
        ok = rs->texture(S(a[1])[0], opt, &sg, F(a[2])[0], F(a[3])[0], F(a[4])[0], F(a[5])[0], F(a[6])[0], F(a[7])[0],
                         want, result, nullptr, nullptr);
      } else if (tex) {
        ok = rs->texture(S(a[1])[0], opt, &sg, F(a[2])[0], F(a[3])[0], dnum(a[2], 1, 0), dnum(a[3], 1, 0),
                         dnum(a[2], 2, 0), dnum(a[3], 2, 0), want, result, nullptr, nullptr);
      } else if (fixed == 5) {
        ok = rs->environment(S(a[1])[0], opt, &sg, vec(a[2]), vec(a[3]), vec(a[4]), want, result, nullptr, nullptr);
      } else {
        ok = rs->environment(S(a[1])[0], opt, &sg, vec(a[2]), dvec(a[2], 1), dvec(a[2], 2), want, result, nullptr,
                             nullptr);
      }
    }
    // Emptied on success too, so a shader can test it after each lookup.
    if (errorOut) *errorOut = ustring();
    if (!ok) {
      const std::string why = std::string(tex   ? "texture"
                                          : vol ? "texture3d"
                                                : "environment") +
                              " \"" + S(a[1])[0].string() + "\" could not be looked up";
      // Three outcomes of a failure: the shader's own variable gets the message, a missing colour
      // stands in silently, or the error is reported.
      if (errorOut)
        *errorOut = ustring(why);
      else if (!haveMissing)
        report(ErrorHandler::EH_ERROR, why, o.line);
      std::memcpy(result, missing, sizeof missing);
    }
    for (int k = 0; k < nch; k++) F(a[0])[k] = result[k];
    if (alphaOut) *alphaOut = result[nch];
  }

  // texture(name, s, t) without options, the differentials read by the
  // instruction: what lookup() gives for that form, without its search of
  // options.
  void quickTexture(const Instr& i, float dsdx, float dtdx, float dsdy, float dtdy) {
    // x and y are the cells of the coordinates, z the cell of the name, d that of the result and p
    // the number of channels.
    float* f = reinterpret_cast<float*>(st.data.data());
    // The name is copied out, so it stays valid for the message whatever is stored in the
    // meantime.
    const ustring name = *reinterpret_cast<const ustring*>(st.data.data() + 4 * static_cast<std::size_t>(i.z));
    TextureOpt opt;
    float result[4] = {0, 0, 0, 1};
    const bool ok =
        rs && rs->texture(name, opt, &sg, f[i.x], f[i.y], dsdx, dtdx, dsdy, dtdy, i.p, result, nullptr, nullptr);
    if (!ok) {
      report(ErrorHandler::EH_ERROR, "texture \"" + name.string() + "\" could not be looked up",
             bs.ops[static_cast<std::size_t>(i.op)].line);
      // Black on failure, as lookup() gives without a missing colour.
      std::fill(result, result + 4, 0.0f);
    }
    // A float or a triple.
    const std::size_t L = bs.layout.bytes / 4;
    float* out = f + i.d;
    out[0] = result[0];
    // What a lookup returns counts as constant, so the lanes are cleared along with the store.
    out[L] = out[2 * L] = 0.0f;
    if (i.p == 3) {
      out[1] = result[1];
      out[2] = result[2];
      out[L + 1] = out[L + 2] = out[2 * L + 1] = out[2 * L + 2] = 0.0f;
    }
  }

  void makeClosure(const BoundOp& o) {
    const auto& a = o.a;
    const ClosureEntry& ce = *o.closure;
    // After the result and the closure's name come the positional values, then pairs: 9 operands
    // with 3 positional ones leave (9 - 2 - 3) / 2 = 2 attributes.
    const std::size_t nattrs = (a.size() - 2 - static_cast<std::size_t>(o.positional)) / 2;
    // Header, parameter record and attributes share one allocation, the record rounded up so that
    // the attributes behind it are aligned.
    const std::size_t bytes =
        sizeof(ClosureComponent) + ClosureComponent::alignedSize(ce.structSize) + nattrs * sizeof(ClosureAttribute);
    auto* c = static_cast<ClosureComponent*>(alloc(bytes));
    if (!c) {
      *C(a[0]) = nullptr;
      return;
    }
    // Parameters that are not given therefore read as 0 or null, padding included.
    std::memset(static_cast<void*>(c), 0, bytes);
    c->id = ce.id;
    c->size = ce.structSize;
    c->nattrs = static_cast<int>(nattrs);
    // Weights are kept in the nodes above a component, so it starts at 1.
    c->w = {1, 1, 1};
    char* data = static_cast<char*>(c->data());
    int given = 0;
    for (const auto& p : ce.params) {
      if (p.key) continue;
      if (given >= o.positional) break;
      // Positional values pair up with the table's entries that have no keyword, in order. The
      // count moves on even if the entry is then skipped, which keeps the rest aligned.
      const int s = a[static_cast<std::size_t>(2 + given++)];
      // An entry that does not lie within the record is not written.
      if (p.offset < 0 || p.offset + p.field_size > ce.structSize) continue;
      char* dst = data + p.offset;
      if (p.type == TypeDesc::TypeInt) {
        const int v = inum(s, 0);
        std::memcpy(dst, &v, 4);
      } else if (p.type == TypeDesc::TypeString) {
        // The record gets the pointer to the characters, not a copy.
        const char* v = S(s)[0].c_str();
        std::memcpy(dst, &v, sizeof v);
      } else {
        const int n = std::min(static_cast<int>(p.type.aggregate), 3);
        for (int k = 0; k < n; k++) {
          const float v = num(s, k);
          std::memcpy(dst + 4 * k, &v, 4);
        }
      }
    }
    auto* attrs = const_cast<ClosureAttribute*>(c->attrs());
    std::size_t ai = 0;
    // Each pair fills one attribute whether or not the closure's table knows its name; at most
    // three floats are kept per attribute.
    for (std::size_t k = 2 + static_cast<std::size_t>(o.positional); k + 1 < a.size(); k += 2, ai++) {
      ClosureAttribute& at = attrs[ai];
      at.key = S(a[k])[0];
      const int v = a[k + 1];
      at.type = T(v).td;
      if (T(v).isString())
        at.value.s = S(v)[0].c_str();
      else if (T(v).isInt())
        at.value.i[0] = I(v)[0];
      else
        for (int q = 0; q < cells(v) && q < 3; q++) at.value.f[q] = F(v)[q];
      // A keyword the closure's table names is also written into its record.
      for (const auto& p : ce.params)
        if (p.key && at.key == p.key && p.offset >= 0 && p.offset + p.field_size <= ce.structSize) {
          // Converted to the table's type, so an int given for a float parameter arrives as a
          // float in the record while the attribute keeps the type it was given in.
          char* dst = data + p.offset;
          if (p.type == TypeDesc::TypeInt) {
            const int iv = inum(v, 0);
            std::memcpy(dst, &iv, 4);
          } else if (p.type.basetype == TypeDesc::FLOAT && !T(v).isString()) {
            for (int q = 0; q < std::min(static_cast<int>(p.type.aggregate), 3); q++) {
              const float fv = num(v, q);
              std::memcpy(dst + 4 * q, &fv, 4);
            }
          }
        }
    }
    *C(a[0]) = c;
  }

  // ---------------------------------------------------------------- spectra

  // The CIE 1931 standard observer by its multi-lobe Gaussian fit (Wyman,
  // Sloan and Shirley, 2013), at a wavelength in nm.
  static Vec3 observer(double l) {
    auto g = [l](double mu, double s1, double s2) {
      // Each lobe has one width below its peak and another above it.
      const double t = (l - mu) / (l < mu ? s1 : s2);
      return std::exp(-0.5 * t * t);
    };
    const double x = 1.056 * g(599.8, 37.9, 31.0) + 0.362 * g(442.0, 16.0, 26.7) - 0.065 * g(501.1, 20.4, 26.2);
    const double y = 0.821 * g(568.8, 46.9, 40.5) + 0.286 * g(530.9, 16.3, 31.1);
    const double z = 1.217 * g(437.0, 11.8, 36.0) + 0.681 * g(459.0, 26.0, 13.8);
    return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
  }
  static Vec3 nonNegative(Vec3 c) { return {std::max(c.x, 0.0f), std::max(c.y, 0.0f), std::max(c.z, 0.0f)}; }
  // The colour of one wavelength: its tristimulus values in linear RGB,
  // out-of-gamut parts taken off; black outside 380 to 780 nm.
  static Vec3 wavelengthColor(float nm) {
    // Written as a negated range test so that a NaN falls out as well.
    if (!(nm >= 380.0f && nm <= 780.0f)) return {0, 0, 0};
    Vec3 c = observer(nm);
    xyzToRgb(c);
    return nonNegative(c);
  }
  // A black body's exitance in W/m^2 seen through the observer: Planck's
  // spectral exitance integrated over 380 to 780 nm in 1 nm steps (the
  // trapezoid rule), in linear RGB.
  static Vec3 blackbody(float kelvin) {
    // Zero, negative, infinite and NaN temperatures all give black.
    if (!(kelvin > 0.0f) || !std::isfinite(kelvin)) return {0, 0, 0};
    constexpr double h = 6.62607015e-34, c = 299792458.0, k = 1.380649e-23;
    double X = 0, Y = 0, Z = 0;
    for (int nm = 380; nm <= 780; nm++) {
      const double l = nm * 1e-9;
      // The photon's energy over the thermal energy: about 4.8 for 500 nm at 6000 K.
      const double e = h * c / (l * k * kelvin);
      // Per nm of wavelength; nothing where the exponent overflows.
      const double m = e > 700 ? 0.0 : 2 * M_PI * h * c * c / (l * l * l * l * l) / std::expm1(e) * 1e-9;
      // The trapezoid rule counts both end points half.
      const double w = (nm == 380 || nm == 780) ? 0.5 : 1.0;
      const Vec3 o = observer(nm);
      X += w * m * o.x;
      Y += w * m * o.y;
      Z += w * m * o.z;
    }
    // Bounded so that the conversion to RGB stays within a float.
    auto f = [](double v) { return static_cast<float>(std::min(v, 1.0e37)); };
    Vec3 r{f(X), f(Y), f(Z)};
    xyzToRgb(r);
    return nonNegative(r);
  }

  // ---------------------------------------------------------------- units

  // Meters per unit of a length, seconds per unit of a time (frames by the
  // renderer's "camera:fps"), or a coordinate system's scale to common
  // (the cube root of its determinant's size). 0 for time, 1 for length in
  // kind; false for a name that is neither.
  bool unitScale(const std::string& u, double& scale, int& kind) {
    // A name is tried as a length, then a time, then a coordinate system, so a space called "m"
    // would be read as meters.
    static const std::pair<const char*, double> kLengths[] = {
        {"mm", 0.001}, {"cm", 0.01}, {"m", 1.0}, {"km", 1000.0}, {"in", 0.0254}, {"ft", 0.3048}, {"mi", 1609.344}};
    for (const auto& [n, v] : kLengths)
      if (u == n) {
        scale = v;
        kind = 1;
        return true;
      }
    if (u == "s") {
      scale = 1;
      kind = 0;
      return true;
    }
    if (u == "frames") {
      // At 24 frames a second one frame lasts 1 / 24 s. Without a renderer, or without a positive
      // rate, the unit counts as unknown.
      float fps = 0;
      kind = 0;
      if (!rs || !rs->get_attribute(&sg, false, ustring(), TypeDesc::TypeFloat, ustring("camera:fps"), &fps) ||
          !(fps > 0))
        return false;
      scale = 1.0 / fps;
      return true;
    }
    kind = 1;
    if (u == "common" || u == "world") {
      scale = 1;
      return true;
    }
    float m[16];
    if (!spaceMatrix(u, m, false)) return false;
    const double det =
        m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) + m[2] * (m[4] * m[9] - m[5] * m[8]);
    // Scaling by 2 in every direction makes the determinant 8, and its cube root 2 again; the
    // absolute value admits mirrored spaces. A flat space gives 0 and is refused, since the scale
    // may be a divisor.
    scale = std::cbrt(std::fabs(det));
    return scale > 0;
  }
  void transformUnits(const BoundOp& o) {
    const auto& a = o.a;
    const std::string &from = S(a[1])[0].string(), &to = S(a[2])[0].string();
    const float x = F(a[3])[0];
    // Stored first, so each error below leaves the value unconverted.
    F(a[0])[0] = x;
    double sf = 1, st2 = 1;
    int kf = 1, kt = 1;
    // "common" stands for the kind of the other unit.
    const bool fromCommon = from == "common", toCommon = to == "common";
    if (!fromCommon && !unitScale(from, sf, kf)) {
      report(ErrorHandler::EH_ERROR, "unknown unit \"" + from + "\"", o.line);
      return;
    }
    if (!toCommon && !unitScale(to, st2, kt)) {
      report(ErrorHandler::EH_ERROR, "unknown unit \"" + to + "\"", o.line);
      return;
    }
    // Each name "common" takes over the other's kind and keeps the scale 1, so it matches a time
    // as well as a length. With both common the value stays as it is.
    if (fromCommon) kf = kt;
    if (toCommon) kt = kf;
    if (kf != kt) {
      report(ErrorHandler::EH_ERROR, "cannot convert between \"" + from + "\" and \"" + to + "\"", o.line);
      return;
    }
    // By way of the base unit: 3 ft to inches is 3 * 0.3048 / 0.0254 = 36.
    F(a[0])[0] = static_cast<float>(x * sf / st2);
  }

  // ---------------------------------------------------------------- messages

  std::size_t valueBytes(int s) const {
    // Strings and closures take 8 bytes per cell, numbers 4. The lanes are not included.
    return static_cast<std::size_t>(cells(s)) * ((T(s).isString() || T(s).closure) ? 8 : 4);
  }
  void setMessage(const BoundOp& o) {
    if (!sharing.messages) return;
    const std::string name = S(o.a[0])[0].string();
    const int v = o.a[1];
    Message* m = nullptr;
    // A message set again replaces the earlier one of that name, type and all.
    for (Message& e : sharing.messages->list)
      if (e.name == name) m = &e;
    if (!m) {
      if (sharing.messages->list.size() >= 4096) {
        report(ErrorHandler::EH_ERROR, "too many messages", o.line);
        return;
      }
      sharing.messages->list.push_back({name, {}, {}});
      // Taken after the push, which may move the list.
      m = &sharing.messages->list.back();
    }
    m->type = T(v);
    // A copy of the bytes, so later changes to the variable do not reach the message.
    // Differentials are not stored.
    m->bytes.assign(addr(v), addr(v) + valueBytes(v));
  }
  void getMessage(const BoundOp& o) {
    const auto& a = o.a;
    const std::string source = S(a[1])[0].string(), name = S(a[2])[0].string();
    const int d = a[3];
    // 0 until a message is found and fits; the destination is written in that case only.
    I(a[0])[0] = 0;
    if (source == "trace") {
      I(a[0])[0] = rs && rs->getmessage(&sg, ustring("trace"), ustring(name), T(d).td, addr(d), false);
      return;
    }
    // Besides "trace" only the empty source is known, meaning the messages of the list shared
    // here.
    if (!source.empty() || !sharing.messages) return;
    const Message* m = sharing.messages->find(name);
    if (!m) return;
    // The type as set: triples of any kind alike, closures only as closures.
    const TypeSpec &mt = m->type, &dt = T(d);
    // The kind of triple is left out of the comparison, so a message set as a color can be read as
    // a vector.
    const bool same = mt.closure == dt.closure && mt.td.basetype == dt.td.basetype &&
                      mt.td.aggregate == dt.td.aggregate && mt.td.arraylen == dt.td.arraylen;
    if (!same || m->bytes.size() != valueBytes(d)) return;
    std::memcpy(addr(d), m->bytes.data(), m->bytes.size());
    I(a[0])[0] = 1;
  }

  // ---------------------------------------------------------------- displacement

  // Moves P (displace) or only turns N (bump) as the surface displaced by an
  // amount along the normalized N, measured in a named space, or by an
  // offset: N becomes the normal of the moved surface, from the moved
  // position's differentials, on the side N was.
  void displace(const BoundOp& o) {
    const auto& a = o.a;
    const bool bump = o.j[0] != 0;
    // The op writes its first operand, so P and N change places between the two forms.
    const int Psym = bump ? a[1] : a[0], Nsym = bump ? a[0] : a[1];
    const Vec3 N = vec(Nsym);
    const float nl = std::sqrt(dot3(N, N));
    // A zero normal gives a zero direction, and an amount then moves nothing.
    const Vec3 Nn = nl > 0 ? Vec3{N.x / nl, N.y / nl, N.z / nl} : Vec3{0, 0, 0};
    Vec3 off, dx, dy;
    // An offset is used as it is; an amount is laid along the normal, measured in the named space.
    if (T(a[3]).isTriple()) {
      off = vec(a[3]);
      dx = dvec(a[3], 1);
      dy = dvec(a[3], 2);
    } else {
      float scale = 1;
      const std::string space = S(a[2])[0].string();
      if (space != "common" && space != "world") {
        float m[16];
        if (!spaceMatrix(space, m, true)) {
          report(ErrorHandler::EH_ERROR, "unknown transformation \"" + space + "\"", o.line);
        } else {
          // A unit along N in common is this long in the space.
          const Vec3 ns = xform(m, Nn, 1);
          const float l = std::sqrt(dot3(ns, ns));
          // If a unit along N is 2 long in the space, an amount of 1 there is 0.5 in common. An
          // unknown space is reported and counts as common.
          if (l > 0) scale = 1.0f / l;
        }
      }
      const float amp = num(a[3], 0) * scale, dax = dnum(a[3], 1, 0) * scale, day = dnum(a[3], 2, 0) * scale;
      off = {Nn.x * amp, Nn.y * amp, Nn.z * amp};
      // The changes follow the amount alone, the normal being held constant over the step.
      dx = {Nn.x * dax, Nn.y * dax, Nn.z * dax};
      dy = {Nn.x * day, Nn.y * day, Nn.z * day};
    }
    const Vec3 P = vec(Psym), dPx = dvec(Psym, 1), dPy = dvec(Psym, 2);
    // The moved surface's tangents: the old changes of position plus those of the offset.
    const Vec3 Px{dPx.x + dx.x, dPx.y + dx.y, dPx.z + dx.z}, Py{dPy.x + dy.x, dPy.y + dy.y, dPy.z + dy.z};
    Vec3 n = cross3(Px, Py);
    const float l = std::sqrt(dot3(n, n));
    // Without usable differentials the cross product is 0, and the old normal is kept.
    if (l > 0 && std::isfinite(l)) {
      n = {n.x / l, n.y / l, n.z / l};
      // The cross product's sign depends on how x and y lie on the surface, so it is turned to the
      // side of the old normal.
      if (dot3(n, N) < 0) n = {-n.x, -n.y, -n.z};
      // No negative zeros: a flipped normal prints as the same direction.
      setVec(Nsym, {n.x + 0.0f, n.y + 0.0f, n.z + 0.0f});
    }
    // The new normal's own change is not known and counts as 0.
    if (bs.derivs && floaty(Nsym)) setD(Nsym, 1, {0, 0, 0}), setD(Nsym, 2, {0, 0, 0});
    if (bump) return;
    setVec(Psym, {P.x + off.x, P.y + off.y, P.z + off.z});
    if (bs.derivs) {
      // The position's lanes take the moved tangents, so a second displacement builds on the
      // first.
      setD(Psym, 1, Px);
      setD(Psym, 2, Py);
    }
  }

  // ---------------------------------------------------------------- dictionaries

  // Reads text as values of symbol d's type: a string as it is, numbers
  // separated by spaces or commas, exactly as many as d holds.
  bool parseValue(const std::string& text, int d) {
    const TypeSpec& t = T(d);
    if (t.isString()) {
      // One text cannot fill several strings.
      if (t.isArray()) return false;
      S(d)[0] = ustring(text);
      return true;
    }
    const int n = cells(d);
    std::vector<double> v;
    const char* p = text.c_str();
    for (;;) {
      while (*p == ' ' || *p == ',' || *p == '\t' || *p == '\n' || *p == '\r') p++;
      if (!*p) break;
      char* end = nullptr;
      errno = 0;
      const double x = t.isInt() ? static_cast<double>(std::strtol(p, &end, 10)) : std::strtod(p, &end);
      // Nothing readable, a number out of range or more numbers than d holds all refuse the text
      // as a whole.
      if (end == p || errno == ERANGE || static_cast<int>(v.size()) >= n) return false;
      // A number must end at a separator, so "3x" and, for an int, "3.5" are refused.
      if (*end && *end != ' ' && *end != ',' && *end != '\t' && *end != '\n' && *end != '\r') return false;
      if (t.isInt() && (x > INT_MAX || x < INT_MIN)) return false;
      v.push_back(x);
      p = end;
    }
    // Too few numbers are refused as well. Nothing has been stored up to this line.
    if (static_cast<int>(v.size()) != n) return false;
    for (int k = 0; k < n; k++) {
      if (t.isInt())
        I(d)[k] = static_cast<int>(v[static_cast<std::size_t>(k)]);
      else
        F(d)[k] = static_cast<float>(v[static_cast<std::size_t>(k)]);
    }
    return true;
  }
  void dictionary(const BoundOp& o) {
    const auto& a = o.a;
    I(a[0])[0] = 0;
    if (!sharing.shared) {
      // A find without shared dictionaries fails with -1; the other two ops answer 0.
      if (o.code == Code::DictFind) I(a[0])[0] = -1;
      return;
    }
    Dictionaries& d = sharing.shared->dictionaries;
    if (o.code == Code::DictNext) {
      I(a[0])[0] = d.next(I(a[1])[0]);
      return;
    }
    if (o.code == Code::DictValue) {
      std::string text;
      if (!d.value(I(a[1])[0], S(a[2])[0].string(), text)) return;
      // Written only when the whole text reads as the type.
      std::vector<unsigned char> keep(addr(a[3]), addr(a[3]) + valueBytes(a[3]));
      if (parseValue(text, a[3])) {
        I(a[0])[0] = 1;
      } else {
        std::memcpy(addr(a[3]), keep.data(), keep.size());
      }
      return;
    }
    std::string why;
    const std::string query = S(a[2])[0].string();
    // An int starts from a node found earlier, a string names the dictionary itself.
    const int r = T(a[1]).isInt() ? d.find(I(a[1])[0], query, why) : d.find(S(a[1])[0].string(), query, why);
    if (r < 0) report(ErrorHandler::EH_ERROR, why, o.line);
    I(a[0])[0] = r;
  }

  // ---------------------------------------------------------------- point clouds

  // Cells per point that attribute `name` of cloud c gives into array arr
  // (0 with why when its type does not fit); the reserved names first.
  int cloudCells(const PointCloud& c, const std::string& name, int arr, std::string& why, const CloudAttribute** attr) {
    // Checks one data array against one attribute before anything is written. The returned number
    // of cells per point is what the caller later uses to fill it.
    const TypeSpec e = T(arr).elementType();
    *attr = nullptr;
    bool isInt = false;
    int comps = 1;
    if (name == "position") {
      comps = 3;
    } else if (name == "distance") {
    } else if (name == "index") {
      isInt = true;
    } else {
      *attr = c.attribute(name);
      if (!*attr) {
        why = "point cloud has no attribute \"" + name + "\"";
        return 0;
      }
      isInt = (*attr)->isInt;
      comps = (*attr)->components;
    }
    const int agg = e.aggregate();
    // The element's own type, or float components concatenated into floats.
    const bool fits = e.isInt() == isInt && (agg == comps || (agg == 1 && !isInt));
    if (!fits) {
      why = "point cloud attribute \"" + name + "\" does not fit '" + typeName(T(arr)) + "'";
      return 0;
    }
    return comps;
  }
  void fillCloud(const PointCloud& c, const std::string& name, int arr, int per, const CloudAttribute* attr,
                 const std::vector<int>& idx, const std::vector<float>& dist, std::size_t n) {
    // Cells are moved as 32-bit patterns, so ints and floats take the same way.
    std::uint32_t* out = reinterpret_cast<std::uint32_t*>(addr(arr));
    for (std::size_t i = 0; i < n; i++) {
      const std::size_t p = static_cast<std::size_t>(idx[i]);
      for (int k = 0; k < per; k++) {
        std::uint32_t v;
        if (attr) {
          // Attributes lie point by point, per cells each: with 3 per point, point 4 starts at
          // cell 12.
          v = attr->cells[p * static_cast<std::size_t>(per) + static_cast<std::size_t>(k)];
        } else if (name == "position") {
          std::memcpy(&v, &c.positions[3 * p + static_cast<std::size_t>(k)], 4);
        } else if (name == "distance") {
          std::memcpy(&v, &dist[i], 4);
        } else {
          v = static_cast<std::uint32_t>(idx[i]);
        }
        // The output is packed by the order of the hits, not by the points' numbers.
        out[i * static_cast<std::size_t>(per) + static_cast<std::size_t>(k)] = v;
      }
    }
    // The lanes of the whole array are cleared, elements beyond the hits included.
    if (bs.derivs && floaty(arr))
      for (int lane = 1; lane <= 2; lane++) std::memset(DF(arr, lane), 0, 4 * static_cast<std::size_t>(cells(arr)));
  }
  void pointCloud(const BoundOp& o) {
    const auto& a = o.a;
    // The answer stays 0 on every path that returns early.
    I(a[0])[0] = 0;
    const std::string name = S(a[1])[0].string();
    if (!sharing.shared) return;
    std::string why;
    if (o.code == Code::CloudWrite) {
      std::vector<CloudAttribute> values;
      // After the result, the name and the position come pairs of an attribute's name and its
      // value.
      for (std::size_t k = 3; k + 1 < a.size(); k += 2) {
        const int v = a[k + 1];
        CloudAttribute at;
        at.name = S(a[k])[0].string();
        at.isInt = T(v).isInt();
        const auto vs = T(v).td.vecsemantics;
        // A plain value has code 0 and a triple one by its kind; arrays of triples count as plain.
        at.semantics = !T(v).isTriple() || T(v).isArray() ? 0
                       : vs == TypeDesc::COLOR            ? 1
                       : vs == TypeDesc::POINT            ? 2
                       : vs == TypeDesc::NORMAL           ? 4
                                                          : 3;
        at.components = cells(v);
        // One oversized attribute refuses the point as a whole, before anything is added.
        if (at.components > kMaxCloudComponents) {
          report(ErrorHandler::EH_ERROR, "point cloud attribute \"" + at.name + "\" is too large", o.line);
          return;
        }
        const std::uint32_t* c = reinterpret_cast<const std::uint32_t*>(addr(v));
        at.cells.assign(c, c + at.components);
        values.push_back(std::move(at));
      }
      const Vec3 p = vec(a[2]);
      const float pos[3] = {p.x, p.y, p.z};
      if (sharing.shared->clouds.add(name, pos, values, why))
        I(a[0])[0] = 1;
      else
        report(ErrorHandler::EH_ERROR, why, o.line);
      return;
    }
    // The shared pointer keeps this cloud alive to the end of the op.
    const std::shared_ptr<const PointCloud> c = sharing.shared->clouds.read(name, why);
    if (!c) {
      report(ErrorHandler::EH_ERROR, why, o.line);
      return;
    }
    std::vector<int> idx;
    std::vector<float> dist;
    std::size_t fixed;
    if (o.code == Code::CloudSearch) {
      const Vec3 p = vec(a[2]);
      const float pos[3] = {p.x, p.y, p.z};
      c->search(pos, F(a[3])[0], I(a[4])[0], idx, dist);
      fixed = 6;
    } else {
      // The count is held to the length of the index array.
      const int n = std::clamp(I(a[3])[0], 0, T(a[2]).arrayLength());
      for (int i = 0; i < n; i++) {
        const int p = I(a[2])[i];
        // One bad index fails the whole op, and no data array has been written by then.
        if (p < 0 || static_cast<std::size_t>(p) >= c->size()) {
          report(ErrorHandler::EH_ERROR, "point cloud \"" + name + "\" has no point " + std::to_string(p), o.line);
          return;
        }
        idx.push_back(p);
        // No search was made, so the distances read as 0. The list must still match idx in length,
        // as fillCloud() indexes both.
        dist.push_back(0.0f);
      }
      fixed = 4;
    }
    // Never more points than every array holds.
    std::size_t n = idx.size();
    std::vector<int> per;
    std::vector<const CloudAttribute*> attrs;
    // A first pass checks all arrays and settles the count; only the second one writes. An error
    // in the last array thus leaves the first untouched.
    for (std::size_t k = fixed; k + 1 < a.size(); k += 2) {
      const CloudAttribute* at = nullptr;
      const int cpp = cloudCells(*c, S(a[k])[0].string(), a[k + 1], why, &at);
      if (!cpp) {
        report(ErrorHandler::EH_ERROR, why, o.line);
        return;
      }
      // Here the two ops differ: a get with an array too short is an error, a search just returns
      // fewer points. An array of 10 triples has 30 cells and holds 30 / 3 = 10 positions.
      if (o.code == Code::CloudGet && static_cast<std::size_t>(cells(a[k + 1]) / cpp) < n) {
        report(ErrorHandler::EH_ERROR, "point cloud data array too short", o.line);
        return;
      }
      n = std::min(n, static_cast<std::size_t>(cells(a[k + 1]) / cpp));
      per.push_back(cpp);
      attrs.push_back(at);
    }
    for (std::size_t k = fixed, i = 0; k + 1 < a.size(); k += 2, i++)
      fillCloud(*c, S(a[k])[0].string(), a[k + 1], per[i], attrs[i], idx, dist, n);
    // A search answers with the number of points, a get with 1 for success.
    I(a[0])[0] = o.code == Code::CloudSearch ? static_cast<int>(n) : 1;
  }

  const BoundShader& bs;
  ExecState& st;
  ShaderGlobals& sg;
  // Null when there is no renderer, as in folding; each use tests it first.
  RendererServices* rs;
  ErrorHandler* err;
  const std::vector<Symbol>& syms;
  const std::vector<Incoming>& incoming;
  const Sharing& sharing;
};

}  // namespace

// Turns the shader's bound globals into a flat list of 4-byte copies, so that an execution needs
// no look at types or layout. It has to run again whenever the layout or the carrying of
// differentials changes.
void planGlobals(BoundShader& b) {
  b.globalCells.clear();
  b.ciIn = -1;
  const int L = static_cast<int>(b.layout.bytes / 4);
  for (const auto& [s, gi] : b.globals) {
    // Taken out before the table is indexed, as it has no row there.
    if (gi == kCiGlobal) {
      b.ciIn = s;
      continue;
    }
    const GlobalField& k = kGlobalFields[gi];
    const int cell = static_cast<int>(b.layout.offset[static_cast<std::size_t>(s)] / 4);
    auto add = [&](int to, int from) {
      // to counts cells and is turned into bytes, while from is a byte offset already.
      b.globalCells.push_back({static_cast<std::uint32_t>(4 * to), static_cast<std::uint32_t>(from)});
    };
    for (int c = 0; c < k.n; c++) add(cell + c, k.at + 4 * c);
    // Globals without differentials get no copies for their lanes.
    if (!b.derivs || k.dx < 0) continue;
    for (int c = 0; c < k.n; c++) {
      // For a block of 100 cells, a global at cell 10 has its changes at 110 and 210.
      add(cell + L + c, k.dx + 4 * c);
      add(cell + 2 * L + c, k.dy + 4 * c);
    }
  }
}

// Works out ops whose operands are all known before any execution, stores their results in the
// initial image and marks them in skip. A result may be folded only if a single op writes it and
// nothing else can change it.
void foldConstants(BoundShader& b, std::vector<char>& skip) {
  const auto& syms = b.master->symbols;
  const std::size_t ns = syms.size();
  // A first pass over all ops counts the writes per symbol; the folding below relies on the
  // totals, so it cannot be merged into it.
  std::vector<int> writes(ns, 0);
  std::vector<char> shared(ns, 0), known(ns, 0);
  for (const BoundOp& o : b.ops) {
    if (o.a.empty()) continue;
    if (!opTraits(o.code).readsOnly || o.code == Code::CompAssign || o.code == Code::AAssign ||
        o.code == Code::MxCompAssign) {
      // Anything these ops name may change in ways not followed here.
      for (std::size_t k = 1; k < o.a.size(); k++) shared[static_cast<std::size_t>(o.a[k])] = 1;
    }
    if (opTraits(o.code).writesFirst) writes[static_cast<std::size_t>(o.a[0])]++;
  }
  // Constants are the starting point, and each folded result joins them.
  for (std::size_t i = 0; i < ns; i++) known[i] = syms[i].kind == SymKind::Const;
  ExecState st;
  // The ops run on a copy of the image through the same code as at run time. There is no renderer
  // and no error handler, so nothing is reported.
  st.data = b.image;
  ShaderGlobals sg{};
  const std::vector<Incoming> none;
  const Sharing alone;
  Run r(b, st, sg, nullptr, nullptr, none, alone);
  // An op may stand before the one that produces its operand, so a later pass can fold what an
  // earlier one could not. Four passes are the limit, and a pass without change ends it.
  for (int pass = 0; pass < 4; pass++) {
    bool changed = false;
    for (std::size_t oi = 0; oi < b.ops.size(); oi++) {
      const BoundOp& o = b.ops[oi];
      // A construct in a named space asks the renderer.
      const bool foldable = opTraits(o.code).foldable && !(o.code == Code::Construct && o.a.size() == 5);
      if (skip[oi] || !foldable || o.a.empty()) continue;
      const std::size_t d = static_cast<std::size_t>(o.a[0]);
      const TypeSpec& t = syms[d].type;
      // A temporary written twice could hold either value when it is read, so one writer is
      // required. Closures and strings stay out, as do structs.
      if (syms[d].kind != SymKind::Temp || writes[d] != 1 || shared[d] || t.closure || t.isString() || t.isStruct() ||
          !t.isNumeric())
        continue;
      bool allKnown = true;
      // An op without operands counts as known and is folded too.
      for (std::size_t k = 1; k < o.a.size(); k++) allKnown = allKnown && known[static_cast<std::size_t>(o.a[k])];
      if (!allKnown) continue;
      r.fold(o);
      known[d] = 1;
      // The stream no longer needs this op, since its result is in the image from the start.
      skip[oi] = 1;
      changed = true;
    }
    if (!changed) break;
  }
  // Taken over at the end, when every folded value is in place.
  b.image = std::move(st.data);
}

namespace {

// The whole set-up, out of line: the lean path keeps few registers.
[[gnu::noinline]] bool executeFully(const BoundShader& b, ExecState& st, ShaderGlobals& sg,
                                    const std::vector<Incoming>& incoming, const Sharing& sharing) {
  // Three blocks when differentials are carried, one otherwise. The state's storage only grows, so
  // it can serve shaders of different sizes in turn; it must grow before the run takes pointers
  // into it.
  const std::size_t need = b.layout.bytes * (b.derivs ? 3 : 1);
  if (st.data.size() < need) st.data.resize(need);
  Run(b, st, sg, sharing.rs, sharing.err, incoming, sharing).main();
  return true;
}

}  // namespace

bool executeShader(const BoundShader& b, ExecState& st, ShaderGlobals& sg, const std::vector<Incoming>& incoming,
                   const Sharing& sharing) {
  // The arena starts over without freeing its blocks. Closures handed out by the previous
  // execution on this state are overwritten from here on, so its Ci must have been used by now.
  st.arenaUsed = 0;
  st.arenaBlock = 0;
  st.budget = 0;
  // The state already holds the stream's values (so its block is large
  // enough): only the globals come in.
  if (!b.lean || st.valuesOf != b.stream || !incoming.empty()) return executeFully(b, st, sg, incoming, sharing);
  Run(b, st, sg, sharing.rs, sharing.err, incoming, sharing).lean();
  return true;
}

}  // namespace OSL_Kalo::detail
