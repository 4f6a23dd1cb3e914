// Binding a shader: every op is checked once, when the shader is bound,
// so running reads only what the checks allowed.
#include <cstddef>
#include <cstring>

#include "builtins.h"
#include "interpreter.h"
#include "opcodes.h"

namespace OSL_Kalo::detail {

namespace {

// Says whether a value of type src may be copied into dst, for whole assignments and for writes to
// an array element. The tests run from special to general: structs, arrays and closures are
// settled before the plain kinds, so the later lines see single values that are neither. Numbers
// widen, so an int or float fills a triple or matrix, and a float may go into an int. A triple
// never narrows to a float.
bool canAssign(const TypeSpec& dst, const TypeSpec& src) {
  if (dst.isStruct() || src.isStruct()) return false;
  // The destination may be longer but not shorter: a float[3] goes into a float[4], while a
  // float[4] into a float[3] is refused. Element types must match exactly, so an int array is not
  // converted to a float array.
  if (dst.isArray() || src.isArray())
    return dst.isArray() && src.isArray() && dst.td.elementtype() == src.td.elementtype() &&
           dst.closure == src.closure && dst.td.arraylen >= src.td.arraylen;
  // An int is accepted so that a closure can be assigned from a plain number such as 0. A float is
  // not accepted, and no other kind takes a closure.
  if (dst.closure) return src.closure || src.isInt();
  if (src.closure) return false;
  if (dst.isString() || src.isString()) return dst.isString() && src.isString();
  if (dst.isInt()) return src.isInt() || src.isFloat();
  if (dst.isFloat()) return src.isInt() || src.isFloat();
  if (dst.isTriple()) return src.isInt() || src.isFloat() || src.isTriple();
  if (dst.isMatrix()) return src.isInt() || src.isFloat() || src.isMatrix();
  return false;
}

}  // namespace

// Lays out storage for the symbols, fills it with their defaults, then turns each op into a
// BoundOp whose argument types have been checked. The result keeps pointers to m and to entries of
// closures, so both must outlive it, and those entries must not be erased. Argument numbers index
// m.symbols directly, so the master must hold valid ones. When it answers false, error says why
// and out is only partly filled.
bool bindShader(const ShaderMaster& m, const std::map<std::string, ClosureEntry>& closures, BoundShader& out,
                std::string& error) {
  // A BoundShader may be handed in again; without this reset, the ops and lists appended below
  // would follow those of the earlier binding.
  out = BoundShader();
  out.master = &m;
  const std::size_t ns = m.symbols.size();
  // Storage.
  out.layout.offset.resize(ns);
  // Counts values, not bytes: an array of 4 triples has 12 cells.
  out.layout.cells.resize(ns);
  std::size_t at = 0;
  for (std::size_t i = 0; i < ns; i++) {
    const TypeSpec& t = m.symbols[i].type;
    // A struct has no storage of its own, because its fields are separate symbols named
    // "struct.field". It still gets an offset, so the layout can be indexed by any symbol number.
    const int cells = t.isStruct() || t.isVoid() ? 0 : t.arrayLength() * t.aggregate();
    // Strings and closures take 8 bytes a cell, ints and floats 4. The default copies below and
    // setInstanceValue step through the image with the same sizes, so they must change together.
    const std::size_t cellBytes = (t.isString() || t.closure) ? 8 : 4;
    // Each symbol starts on a multiple of 8. A float, a triple and a string in turn land at 0, 8
    // and 24: the triple ends at 8 + 12 = 20, and (20 + 7) & ~7 gives 24.
    at = (at + 7) & ~std::size_t(7);
    out.layout.offset[i] = at;
    out.layout.cells[i] = cells;
    at += cellBytes * static_cast<std::size_t>(cells);
    // The total is tested after each symbol, so a huge array stops the binding before the image is
    // allocated. Exactly 64 MiB still passes, and since that is a multiple of 8 the final rounding
    // cannot push the size past the limit.
    if (at > (std::size_t(64) << 20)) {
      error = "shader storage too large";
      return false;
    }
  }
  out.layout.bytes = (at + 7) & ~std::size_t(7);
  // Zero is the starting value of whatever the default loop below does not reach: symbols without
  // a default, closures, and the tail of an array whose default gives fewer values than it has
  // cells.
  out.image.assign(out.layout.bytes, 0);
  // One flag a symbol, raised by setInstanceValue when a value replaces the default.
  out.overridden.assign(ns, 0);
  out.connected.assign(ns, 0);
  for (std::size_t i = 0; i < ns; i++) {
    const Symbol& s = m.symbols[i];
    if (s.initBegin >= 0) out.computedDefaults.push_back(static_cast<int>(i));
    if (s.kind != SymKind::Global) continue;
    // Pairs the symbol's number with its place in kGlobals. A global whose name is not in the
    // table is no error here; it is just not listed and keeps its zeros.
    for (int g = 0; g < kGlobalCount; g++)
      if (s.name == kGlobals[g].name) out.globals.push_back({static_cast<int>(i), g});
    if (s.name == "Ci") out.ci = static_cast<int>(i);
  }
  // Defaults go in only after the layout is complete, because the image is allocated once at its
  // final size. Each copy stops at the shorter of the cells and the values given, so surplus
  // values are dropped and missing ones stay zero.
  for (std::size_t i = 0; i < ns; i++) {
    const Symbol& s = m.symbols[i];
    unsigned char* p = out.image.data() + out.layout.offset[i];
    const int cells = out.layout.cells[i];
    if (!s.hasDefault) continue;
    if (s.type.isString()) {
      for (int c = 0; c < cells && c < static_cast<int>(s.value.s.size()); c++) {
        // The cell holds a ustring, not the characters, so the text is interned first and the
        // object's bytes are copied. The image is raw bytes, hence memcpy instead of an assignment
        // through a cast pointer.
        ustring u(s.value.s[static_cast<std::size_t>(c)]);
        std::memcpy(p + 8 * c, &u, sizeof u);
      }
    } else if (s.type.isInt()) {
      for (int c = 0; c < cells && c < static_cast<int>(s.value.i.size()); c++)
        std::memcpy(p + 4 * c, &s.value.i[static_cast<std::size_t>(c)], 4);
    } else if (!s.type.closure) {
      // Whatever is neither string, int nor closure is kept as floats, so a triple takes three
      // values here and a matrix sixteen.
      for (int c = 0; c < cells && c < static_cast<int>(s.value.f.size()); c++)
        std::memcpy(p + 4 * c, &s.value.f[static_cast<std::size_t>(c)], 4);
    }
  }
  // Ops.
  auto T = [&](int s) -> const TypeSpec& { return m.symbols[static_cast<std::size_t>(s)].type; };
  // Every op gives exactly one BoundOp, in the same order. Jump targets are copied unchanged, so
  // dropping or adding an op in this loop would make them point at the wrong place.
  for (std::size_t oi = 0; oi < m.ops.size(); oi++) {
    const Op& op = m.ops[oi];
    BoundOp b;
    b.line = op.line;
    b.a = op.args;
    auto fail = [&](const std::string& why) {
      error = "line " + std::to_string(op.line) + ": op '" + op.name + "': " + why;
      return false;
    };
    // Handled ahead of the op table because it turns into another op. The length is read through a
    // constant, and not fixed here, because withLengths rewrites that constant when an array gets
    // a new length. As this path skips the general checks at the end of the loop, it makes its own
    // test that the result is not a constant.
    if (op.name == "arraylength") {
      // result, array, the constant that holds the array's bound length:
      // a copy of that constant.
      const auto& a = op.args;
      const bool fits = a.size() == 3 && T(a[0]).isInt() && !T(a[0]).isArray() && T(a[1]).isArray() &&
                        T(a[2]).isInt() && !T(a[2]).isArray() &&
                        m.symbols[static_cast<std::size_t>(a[2])].kind == SymKind::Const &&
                        m.symbols[static_cast<std::size_t>(a[0])].kind != SymKind::Const;
      if (!fits) return fail("wrong number or types of arguments");
      b.code = Code::Assign;
      b.a = {a[0], a[2]};
      // The same marks the Assign case gives a plain copy of one int: copy by bytes, 4 of them.
      b.j[1] = 2;
      b.j[2] = 4;
      out.ops.push_back(std::move(b));
      continue;
    }
    auto it = opCodes().find(op.name);
    // A name may come from either table. One found only among the math functions gets Nop for the
    // moment and its real code just below; one found in both is bound as a math function, since
    // that table is asked first.
    if (it == opCodes().end() && !mathFns().count(op.name)) return fail("unknown op");
    b.code = it == opCodes().end() ? Code::Nop : it->second;
    const auto& a = op.args;
    const std::size_t na = a.size();
    auto nargs = [&](std::size_t lo, std::size_t hi) { return na >= lo && na <= hi; };
    // Stays 0 except for control flow ops; the number of targets is compared with it after the
    // switch.
    std::size_t wantJumps = 0;
    bool ok = true;
    auto isMathName = mathFns().find(op.name);
    if (isMathName != mathFns().end()) {
      b.j[0] = isMathName->second;
      // The order of the function numbers carries meaning: up to FLogb they take one operand, from
      // there up to FStep two, and beyond that three. A new function must be numbered within its
      // group, or it is checked and run with the wrong number of operands.
      const int fn = isMathName->second;
      if (fn <= FLogb) {
        b.code = Code::Unary;
        // Result and operand have the same type. Of these functions only abs and sign work on
        // ints.
        ok = nargs(2, 2) && plainNum(T(a[0])) && T(a[1]) == T(a[0]) &&
             (T(a[0]).isInt() ? (fn == FAbs || fn == FSign) : true);
      } else if (fn <= FStep) {
        b.code = Code::Binary;
        // Both operands have the result's type, except that pow also raises a triple to a single
        // float. Ints are left to min, max, mod and fmod.
        ok = nargs(3, 3) && plainNum(T(a[0])) && T(a[1]) == T(a[0]) &&
             (T(a[2]) == T(a[0]) || (fn == FPow && T(a[0]).isTriple() && T(a[2]).isFloat())) &&
             (!T(a[0]).isInt() || fn == FMin || fn == FMax || fn == FMod || fn == FFmod);
      } else {
        b.code = Code::Ternary;
        // mix may blend triples by one float weight, where the other functions want a third
        // operand of the result's type. Only clamp works on ints.
        ok = nargs(4, 4) && plainNum(T(a[0])) && T(a[1]) == T(a[0]) && T(a[2]) == T(a[0]) &&
             (T(a[3]) == T(a[0]) || (fn == FMix && T(a[3]).isFloat())) && (!T(a[0]).isInt() || fn == FClamp);
      }
    } else {
      switch (b.code) {
        case Code::Nop: ok = na == 0; break;
        case Code::Assign: {
          ok = nargs(2, 2) && canAssign(T(a[0]), T(a[1]));
          // This only picks a clearer message; the copy is refused either way. If a parameter
          // declared without a length is bound at 5 elements and copied into a float[3], the
          // message names the parameter and both lengths.
          if (!ok && na == 2 && T(a[0]).isArray() && T(a[1]).isArray() && T(a[1]).td.arraylen > T(a[0]).td.arraylen &&
              m.symbols[static_cast<std::size_t>(a[1])].varlen) {
            // A parameter of no declared length, bound longer than what it
            // is copied into whole.
            const Symbol& from = m.symbols[static_cast<std::size_t>(a[1])];
            return fail("'" + from.name + "' is bound at " + std::to_string(from.type.td.arraylen) +
                        " elements, more than the " + std::to_string(T(a[0]).td.arraylen) +
                        " it is copied into: copy it element by element, up to its arraylength");
          }
          if (!ok) break;
          // A copy of numbers of one kind and size: their bytes (j[1] 2, j[2] bytes).
          const TypeSpec &d = T(a[0]), &v = T(a[1]);
          const auto cellsOf = [](const TypeSpec& t) { return t.arrayLength() * t.aggregate(); };
          // Only copies that need no conversion qualify. A triple to a triple is 3 cells on both
          // sides, so j[2] is 12. A float into a triple (1 cell against 3), an int into a float,
          // and a float[3] into a float[4] stay unmarked, because they must convert, spread or
          // stop short.
          if (ok && !d.closure && !v.closure && !d.isString() && !d.isStruct() && !v.isStruct() &&
              d.td.basetype == v.td.basetype && (d.isInt() || d.td.basetype == TypeDesc::FLOAT) &&
              cellsOf(d) == cellsOf(v) && d.isArray() == v.isArray()) {
            b.j[1] = 2;
            b.j[2] = 4 * cellsOf(d);
          }
          break;
        }
        case Code::Add:
        case Code::Sub:
        case Code::Mul:
        case Code::Div:
        case Code::Mod:
          if (!nargs(3, 3)) {
            ok = false;
            break;
          }
          // Closures can be added to each other, or scaled by a number standing on either side.
          // The != between the two flags demands exactly one closure, so a product of two is
          // refused, as are subtraction, division and mod.
          if (T(a[0]).closure) {
            ok = (b.code == Code::Add && T(a[1]).closure && T(a[2]).closure && !T(a[0]).isArray()) ||
                 (b.code == Code::Mul && (T(a[1]).closure != T(a[2]).closure) &&
                  plainNum(T(a[1]).closure ? T(a[2]) : T(a[1])));
          } else if (T(a[0]).isMatrix()) {
            // Operands may be matrices or single numbers in any mix, and mod has no matrix form.
            ok = !T(a[0]).isArray() && b.code != Code::Mod;
            for (int k = 1; k < 3; k++) ok = ok && (T(a[k]).isMatrix() || scalarNum(T(a[k]))) && !T(a[k]).isArray();
          } else {
            ok = plainNum(T(a[0])) && plainNum(T(a[1])) && plainNum(T(a[2]));
            // The result's type limits the operands: an int result needs two ints, and a float
            // result takes no triple. A triple result takes any mix, so triple = triple * float
            // passes while float = triple * float does not.
            if (T(a[0]).isInt()) ok = ok && T(a[1]).isInt() && T(a[2]).isInt();
            if (T(a[0]).isFloat()) ok = ok && !T(a[1]).isTriple() && !T(a[2]).isTriple();
            // Floats alone: the short way (j[1] 1).
            if (ok && T(a[0]).isFloat() && T(a[1]).isFloat() && T(a[2]).isFloat() && !T(a[0]).isArray()) b.j[1] = 1;
          }
          break;
        case Code::Neg:
          ok = nargs(2, 2) && !T(a[0]).isArray() && (plainNum(T(a[0])) || T(a[0]).isMatrix()) && T(a[1]) == T(a[0]);
          break;
        case Code::Compl: ok = nargs(2, 2) && T(a[0]).isInt() && T(a[1]).isInt() && !T(a[0]).isArray(); break;
        case Code::Eq:
        case Code::Neq:
        case Code::Lt:
        case Code::Le:
        case Code::Gt:
        case Code::Ge:
          ok = nargs(3, 3) && T(a[0]).isInt() && !T(a[0]).isArray() && !T(a[1]).isArray() && !T(a[2]).isArray();
          if (ok) {
            const bool s1 = T(a[1]).isString(), s2 = T(a[2]).isString();
            // Equality compares two strings, or two numeric values that may also be matrices. A
            // string against a number is refused at binding instead of being answered as unequal.
            // The ordering comparisons take single numbers only.
            if (b.code == Code::Eq || b.code == Code::Neq)
              ok = (s1 && s2) || (!s1 && !s2 && (plainNum(T(a[1])) || T(a[1]).isMatrix()) &&
                                  (plainNum(T(a[2])) || T(a[2]).isMatrix()));
            else
              ok = scalarNum(T(a[1])) && scalarNum(T(a[2]));
          }
          break;
        case Code::BitAnd:
        case Code::BitOr:
        case Code::Xor:
        case Code::Shl:
        case Code::Shr:
          ok = nargs(3, 3);
          for (std::size_t k = 0; ok && k < 3; k++) ok = T(a[k]).isInt() && !T(a[k]).isArray();
          break;
        case Code::CompRef:
          // Only the type of the index can be checked here, since its value may be worked out
          // while the shader runs. The same holds for the other element and component ops below.
          ok = nargs(3, 3) && T(a[0]).isFloat() && !T(a[0]).isArray() && T(a[1]).isTriple() && !T(a[1]).isArray() &&
               T(a[2]).isInt();
          break;
        case Code::CompAssign:
          ok = nargs(3, 3) && T(a[0]).isTriple() && !T(a[0]).isArray() && T(a[1]).isInt() && scalarNum(T(a[2]));
          break;
        case Code::ARef:
          // Reading an element wants the exact element type and converts nothing, while the write
          // below goes through canAssign, so an int may be stored into an element of a float
          // array.
          ok = nargs(3, 3) && T(a[1]).isArray() && !T(a[0]).isArray() && T(a[0]) == T(a[1]).elementType() &&
               T(a[2]).isInt() && !T(a[2]).isArray();
          break;
        case Code::AAssign:
          ok = nargs(3, 3) && T(a[0]).isArray() && T(a[1]).isInt() && !T(a[1]).isArray() &&
               canAssign(T(a[0]).elementType(), T(a[2]));
          break;
        case Code::MxCompRef:
          ok = nargs(4, 4) && T(a[0]).isFloat() && T(a[1]).isMatrix() && !T(a[1]).isArray() && T(a[2]).isInt() &&
               T(a[3]).isInt();
          break;
        case Code::MxCompAssign:
          ok = nargs(4, 4) && T(a[0]).isMatrix() && !T(a[0]).isArray() && T(a[1]).isInt() && T(a[2]).isInt() &&
               scalarNum(T(a[3]));
          break;
        case Code::Construct:
          if (na >= 1 && T(a[0]).isTriple() && !T(a[0]).isArray()) {
            // The count tells the forms apart: 4 is a result and three components, 5 has a space
            // name before the components, so they start at index 2. A matrix takes 17, the result
            // and sixteen floats. Ints are not accepted as components.
            const std::size_t first = na == 5 ? 2 : 1;
            ok = (na == 4 || (na == 5 && T(a[1]).isString()));
            for (std::size_t k = first; ok && k < na; k++) ok = T(a[k]).isFloat() && !T(a[k]).isArray();
          } else if (na == 17 && T(a[0]).isMatrix() && !T(a[0]).isArray()) {
            for (std::size_t k = 1; ok && k < na; k++) ok = T(a[k]).isFloat() && !T(a[k]).isArray();
          } else {
            ok = false;
          }
          break;
        case Code::GetMatrix:
          // With two arguments, a[1] and a[na - 1] are the same one; with three they are the two
          // space names.
          ok = nargs(2, 3) && T(a[0]).isMatrix() && T(a[1]).isString() && T(a[na - 1]).isString();
          break;
        case Code::TruncInt: ok = nargs(2, 2) && T(a[0]).isInt() && scalarNum(T(a[1])) && !T(a[0]).isArray(); break;
        case Code::Smoothstep:
          ok = nargs(4, 4) && T(a[0]).isFloat() && T(a[1]).isFloat() && T(a[2]).isFloat() && T(a[3]).isFloat() &&
               !T(a[0]).isArray() && !T(a[1]).isArray() && !T(a[2]).isArray() && !T(a[3]).isArray();
          break;
        case Code::Dot:
        case Code::Distance:
          ok = nargs(3, 3) && T(a[0]).isFloat() && !T(a[0]).isArray() && T(a[1]).isTriple() && T(a[2]).isTriple() &&
               !T(a[1]).isArray() && !T(a[2]).isArray();
          break;
        case Code::Cross:
          ok = nargs(3, 3) && T(a[0]).isTriple() && T(a[1]).isTriple() && T(a[2]).isTriple() && !T(a[0]).isArray() &&
               !T(a[1]).isArray() && !T(a[2]).isArray();
          break;
        case Code::Noise:
        case Code::SNoise:
        case Code::CellNoise:
          // Several op names share one code here, so the name is turned into flags once and need
          // not be compared again at run time.
          b.j[0] = op.name == "hashnoise";
          b.j[1] = op.name == "simplexnoise" || op.name == "usimplexnoise" || op.name == "psimplexnoise" ||
                   op.name == "pusimplexnoise";
          // j[2]: periodic, the position's period (and the fourth's) after the coordinates.
          b.j[2] = op.name == "psimplexnoise" || op.name == "pusimplexnoise";
          ok = (T(a[0]).isFloat() || T(a[0]).isTriple()) && !T(a[0]).isArray() &&
               (T(a[1]).isFloat() || T(a[1]).isTriple()) && !T(a[1]).isArray();
          // With 3 arguments the position's period is a[2]. With 5 it is a[3], because the fourth
          // coordinate comes at a[2] and that coordinate's period at a[4]. The period must have as
          // many components as the position.
          if (b.j[2])
            ok = ok && (na == 3 || na == 5) && T(a[na == 5 ? 3 : 2]).aggregate() == T(a[1]).aggregate() &&
                 (T(a[na == 5 ? 3 : 2]).isFloat() || T(a[na == 5 ? 3 : 2]).isTriple());
          else
            ok = ok && nargs(2, 3);
          // After the position everything is a single float, with one exception: the position's
          // period may be a triple. The index works out to 5 - 2 = 3 or 3 - 1 = 2, matching the
          // choice above.
          for (std::size_t k = 2; ok && k < na; k++)
            ok = !T(a[k]).isArray() &&
                 (T(a[k]).isFloat() || (T(a[k]).isTriple() && b.j[2] && k == na - (na == 5 ? 2 : 1)));
          break;
        case Code::Length:
        case Code::Luminance:
          ok = nargs(2, 2) && T(a[0]).isFloat() && !T(a[0]).isArray() && T(a[1]).isTriple() && !T(a[1]).isArray();
          break;
        case Code::Normalize:
          ok = nargs(2, 2) && T(a[0]).isTriple() && !T(a[0]).isArray() && T(a[1]).isTriple() && !T(a[1]).isArray();
          break;
        case Code::Deriv:
        case Code::FilterWidth:
          // j[0]: the direction (0 x, 1 y, 2 z).
          b.j[0] = op.name == "Dy" ? 1 : op.name == "Dz" ? 2 : 0;
          ok = nargs(2, 2) && (T(a[0]).isFloat() || T(a[0]).isTriple()) && !T(a[0]).isArray() &&
               T(a[1]).aggregate() == T(a[0]).aggregate() && (T(a[1]).isFloat() || T(a[1]).isTriple()) &&
               !T(a[1]).isArray();
          break;
        case Code::Transform:
          b.j[0] = op.name == "transformn" ? 2 : op.name == "transformv" ? 1 : 0;
          ok = nargs(3, 4) && T(a[0]).isTriple() && !T(a[0]).isArray() && T(a[na - 1]).isTriple() &&
               !T(a[na - 1]).isArray();
          // Looks at what lies between result and value: one or two space names, or a matrix. A
          // matrix is accepted only in the three-argument form, as it already stands for the whole
          // change of space.
          for (std::size_t k = 1; ok && k + 1 < na; k++)
            ok = !T(a[k]).isArray() && (T(a[k]).isString() || (na == 3 && T(a[k]).isMatrix()));
          break;
        case Code::Texture:
        case Code::Environment: {
          // result, file, s, t [, dsdx, dtdx, dsdy, dtdy] or result, file,
          // R [, dRdx, dRdy]; then options. j[1]: where the options start.
          const bool tex = b.code == Code::Texture;
          std::size_t fixed = tex ? 4 : 3;
          auto scalar = [&](std::size_t k) { return k < na && T(a[k]).isFloat() && !T(a[k]).isArray(); };
          auto triple = [&](std::size_t k) { return k < na && T(a[k]).isTriple() && !T(a[k]).isArray(); };
          // Options begin with a string, so four floats in these places can only be derivatives.
          // For example result, file, s, t, "blur", 0.1 has a string at index 4: fixed stays 4,
          // and the remaining 2 arguments make one pair.
          if (tex && scalar(4) && scalar(5) && scalar(6) && scalar(7)) fixed = 8;
          if (!tex && triple(3) && triple(4)) fixed = 5;
          b.j[1] = static_cast<int>(fixed);
          ok = na >= fixed && (na - fixed) % 2 == 0 && (T(a[0]).isFloat() || (T(a[0]).isTriple())) &&
               !T(a[0]).isArray() && T(a[1]).isString();
          if (ok && tex) ok = T(a[2]).isFloat() && T(a[3]).isFloat();
          if (ok && !tex) ok = T(a[2]).isTriple();
          for (std::size_t k = fixed; ok && k < na; k += 2) {
            ok = T(a[k]).isString() && !T(a[k]).isArray() && !T(a[k + 1]).isArray() && !T(a[k + 1]).closure;
            // What a lookup writes back is not a constant.
            const Symbol& key = m.symbols[static_cast<std::size_t>(a[k])];
            // The general test after the switch looks only at a[0]. These two options have the
            // lookup store into the argument after the key, so that one needs its own test.
            if (ok && key.kind == SymKind::Const && !key.value.s.empty() &&
                (key.value.s[0] == "alpha" || key.value.s[0] == "errormessage") &&
                m.symbols[static_cast<std::size_t>(a[k + 1])].kind == SymKind::Const)
              return fail("writes to a constant");
          }
          break;
        }
        case Code::Trace:
          ok = na >= 3 && (na - 3) % 2 == 0 && T(a[0]).isInt() && T(a[1]).isTriple() && T(a[2]).isTriple();
          for (std::size_t k = 3; ok && k < na; k += 2)
            ok = T(a[k]).isString() && (scalarNum(T(a[k + 1])) || (T(a[k + 1]).isString() && !T(a[k + 1]).isArray()));
          break;
        case Code::Raytype: ok = nargs(2, 2) && T(a[0]).isInt() && T(a[1]).isString() && !T(a[1]).isArray(); break;
        case Code::Backfacing: ok = nargs(1, 1) && T(a[0]).isInt(); break;
        case Code::Surfacearea: ok = nargs(1, 1) && T(a[0]).isFloat(); break;
        case Code::TextureInfo:
          ok = nargs(4, 4) && T(a[0]).isInt() && !T(a[0]).isArray() && T(a[1]).isString() && !T(a[1]).isArray() &&
               T(a[2]).isString() && !T(a[2]).isArray() && !T(a[3]).closure && !T(a[3]).isStruct();
          if (ok && m.symbols[static_cast<std::size_t>(a[3])].kind == SymKind::Const)
            return fail("writes to a constant");
          break;
        case Code::GetAttribute:
          // result, [object,] name, [index,] value
          ok = nargs(3, 5) && T(a[0]).isInt() && !T(a[na - 1]).closure && !T(a[na - 1]).isStruct();
          for (std::size_t k = 1; ok && k + 1 < na; k++) {
            // An int is allowed only just before the value and only when there are more than three
            // arguments. Four arguments can thus be result, name, index, value or result, object,
            // name, value, and with five the line after the loop insists on the index.
            const bool index = k + 2 == na && na > 3 && T(a[k]).isInt();
            ok = !T(a[k]).isArray() && (T(a[k]).isString() || index);
          }
          ok = ok && (na < 5 || T(a[3]).isInt());
          break;
        case Code::Printf:
          ok = na >= 1 && T(a[0]).isString() && !T(a[0]).isArray();
          // fprintf: the file, then the format.
          if (op.name == "fprintf") ok = ok && na >= 2 && T(a[1]).isString() && !T(a[1]).isArray();
          break;
        case Code::SpaceKnown:
          ok = nargs(3, 3) && T(a[0]).isInt() && !T(a[0]).isArray() && T(a[1]).isString() && !T(a[1]).isArray() &&
               T(a[2]).isString() && !T(a[2]).isArray();
          break;
        case Code::StrFn: {
          // at() throws for a missing name, so every name that opCodes maps to StrFn must also be
          // in strFns.
          const int kind = strFns().at(op.name);
          b.j[0] = kind;
          auto str = [&](std::size_t k) { return k < na && T(a[k]).isString() && !T(a[k]).isArray(); };
          auto integer = [&](std::size_t k) { return k < na && T(a[k]).isInt() && !T(a[k]).isArray(); };
          switch (kind) {
            case SConcat:
              ok = na >= 1 && str(0);
              for (std::size_t k = 1; ok && k < na; k++) ok = str(k);
              break;
            case SStrlen:
            case SStoi: ok = na == 2 && integer(0) && str(1); break;
            case SStof: ok = na == 2 && T(a[0]).isFloat() && !T(a[0]).isArray() && str(1); break;
            case SStartswith:
            case SEndswith: ok = na == 3 && integer(0) && str(1) && str(2); break;
            case SGetchar: ok = na == 3 && integer(0) && str(1) && integer(2); break;
            case SSubstr: ok = nargs(3, 4) && str(0) && str(1) && integer(2) && (na == 3 || integer(3)); break;
            case SRegexMatch:
            case SRegexSearch:
              // Three arguments are result, subject and pattern. With four, an int array that the
              // match fills stands before the pattern, which moves to a[3].
              ok = integer(0) && str(1) &&
                   (na == 3 ? str(2) : na == 4 && T(a[2]).isInt() && T(a[2]).isArray() && str(3));
              break;
            case SSplit:
              ok = na == 5 && integer(0) && str(1) && T(a[2]).isString() && T(a[2]).isArray() && str(3) && integer(4);
              break;
            case SHash:
              // The optional third argument is a second float coordinate, so it is accepted only
              // after a float or a triple and not after a string or an int.
              ok = nargs(2, 3) && integer(0) && !T(a[1]).isArray() &&
                   (T(a[1]).isString() || T(a[1]).isInt() || T(a[1]).isFloat() || T(a[1]).isTriple()) &&
                   (na == 2 || (T(a[2]).isFloat() && !T(a[2]).isArray() && (T(a[1]).isFloat() || T(a[1]).isTriple())));
              break;
          }
          // The arrays these fill are written as well.
          if (ok && na == 4 && (kind == SRegexMatch || kind == SRegexSearch) &&
              m.symbols[static_cast<std::size_t>(a[2])].kind == SymKind::Const)
            return fail("writes to a constant");
          if (ok && kind == SSplit && m.symbols[static_cast<std::size_t>(a[2])].kind == SymKind::Const)
            return fail("writes to a constant");
          break;
        }
        case Code::PNoise:
          // result, position, fourth coordinate, periods of the position and of the fourth.
          // 0 unsigned, 1 signed gradient noise, 2 cells, 3 hashes.
          b.j[0] = op.name == "psnoise" ? 1 : op.name == "pcellnoise" ? 2 : op.name == "phashnoise" ? 3 : 0;
          ok = nargs(5, 5) && (T(a[0]).isFloat() || T(a[0]).isTriple()) && !T(a[0]).isArray() &&
               (T(a[1]).isFloat() || T(a[1]).isTriple()) && !T(a[1]).isArray() && T(a[2]).isFloat() &&
               !T(a[2]).isArray() && T(a[3]).aggregate() == T(a[1]).aggregate() &&
               (T(a[3]).isFloat() || T(a[3]).isTriple()) && !T(a[3]).isArray() && T(a[4]).isFloat() &&
               !T(a[4]).isArray();
          break;
        case Code::Spline: {
          b.j[0] = op.name == "splineinverse";
          const bool inverse = b.j[0] != 0;
          // The knots come as a whole array with a separate int before them. The inverse form
          // works on float knots and gives a float; otherwise the result has the element type of
          // the knots.
          ok = nargs(5, 5) && T(a[1]).isString() && !T(a[1]).isArray() && T(a[2]).isFloat() && !T(a[2]).isArray() &&
               T(a[3]).isInt() && !T(a[3]).isArray() && T(a[4]).isArray() && !T(a[4]).closure &&
               (T(a[4]).isFloat() || (T(a[4]).isTriple() && !inverse)) && !T(a[0]).isArray() &&
               (inverse ? T(a[0]).isFloat() : T(a[0]).td.elementtype() == T(a[4]).td.elementtype());
          break;
        }
        case Code::TransformC:
          ok = nargs(4, 4) && T(a[0]).isTriple() && !T(a[0]).isArray() && T(a[1]).isString() && !T(a[1]).isArray() &&
               T(a[2]).isString() && !T(a[2]).isArray() && T(a[3]).isTriple() && !T(a[3]).isArray();
          break;
        case Code::Format:
          ok = na >= 2 && T(a[0]).isString() && !T(a[0]).isArray() && T(a[1]).isString() && !T(a[1]).isArray();
          break;
        case Code::Closure: {
          ok = na >= 2 && T(a[0]).closure && !T(a[0]).isArray() && T(a[1]).isString() &&
               m.symbols[static_cast<std::size_t>(a[1])].kind == SymKind::Const;
          if (!ok) break;
          // The closure is looked up by name now, which is why the name must be a constant. The
          // pointer kept in b.closure stays good because a std::map does not move its entries when
          // others are added.
          const std::string name = m.symbols[static_cast<std::size_t>(a[1])].value.s.at(0);
          auto c = closures.find(name);
          if (c == closures.end()) return fail("closure '" + name + "' is not registered");
          b.closure = &c->second;
          // Only parameters without a key can be matched by place.
          int positional = 0;
          for (const auto& p : c->second.params)
            if (!p.key) positional++;
          // Positional arguments: as many as the call gives before its keywords.
          std::size_t k = 2;
          int given = 0;
          // Takes arguments by place until the declared ones run out or keywords begin. Say a
          // closure has two positional parameters, a triple and a float, and is called with a
          // triple, "label", "x". The triple fits; "label" does not fit the float and is a
          // constant string, so the walk ends with given = 1 and one pair left.
          for (; k < na && given < positional; k++, given++) {
            const ClosureParam* p = nullptr;
            int seen = 0;
            // Finds the parameter for this place by counting only those without a key: seen
            // advances only when q.key is unset. As given is below positional, p is always found.
            for (const auto& q : c->second.params)
              if (!q.key && seen++ == given) p = &q;
            const TypeSpec& at2 = T(a[k]);
            if (at2.isArray() || at2.closure) return fail("bad argument to closure '" + name + "'");
            // An int may stand for a float, but not a float for an int. Any triple fits any
            // three-component parameter, whichever kind of triple it is. Because the fit is tested
            // first, a constant string meant for a string parameter is taken as that argument and
            // not as a keyword.
            const bool fits = (p->type == TypeDesc::TypeFloat && (at2.isFloat() || at2.isInt())) ||
                              (p->type == TypeDesc::TypeInt && at2.isInt()) ||
                              (p->type.aggregate == TypeDesc::VEC3 && at2.isTriple()) ||
                              (p->type == TypeDesc::TypeString && at2.isString());
            if (!fits) {
              if (at2.isString() && m.symbols[static_cast<std::size_t>(a[k])].kind == SymKind::Const)
                break;  // a keyword
              return fail("argument " + std::to_string(given + 1) + " of closure '" + name + "' has the wrong type");
            }
          }
          // How many the call really gave, which may be fewer than the closure declares.
          b.positional = given;
          if ((na - k) % 2) return fail("keyword arguments of closure '" + name + "' are not in pairs");
          for (; k < na; k += 2)
            if (!T(a[k]).isString() || T(a[k]).isArray() || T(a[k + 1]).isArray() || T(a[k + 1]).closure ||
                T(a[k + 1]).isMatrix())
              return fail("bad keyword argument to closure '" + name + "'");
          break;
        }
        case Code::Spectrum:
          b.j[0] = op.name == "wavelength_color";
          ok = nargs(2, 2) && T(a[0]).isTriple() && !T(a[0]).isArray() && T(a[1]).isFloat() && !T(a[1]).isArray();
          break;
        case Code::TransformU:
          ok = nargs(4, 4) && T(a[0]).isFloat() && !T(a[0]).isArray() && T(a[1]).isString() && !T(a[1]).isArray() &&
               T(a[2]).isString() && !T(a[2]).isArray() && T(a[3]).isFloat() && !T(a[3]).isArray();
          break;
        case Code::IsConnected: ok = nargs(2, 2) && T(a[0]).isInt() && !T(a[0]).isArray(); break;
        case Code::ClosureAlbedo:
          ok = nargs(2, 2) && T(a[0]).isTriple() && !T(a[0]).isArray() && T(a[1]).closure && !T(a[1]).isArray();
          break;
        case Code::Gabor: {
          // result, position[, fourth coordinate], then "name", value pairs;
          // periodic (j[0]): the periods of both after the coordinates.
          b.j[0] = op.name == "pgabornoise";
          ok = nargs(2, 64) && (T(a[0]).isFloat() || T(a[0]).isTriple()) && !T(a[0]).isArray() &&
               (T(a[1]).isFloat() || T(a[1]).isTriple()) && !T(a[1]).isArray();
          std::size_t k = 2;
          if (b.j[0]) {
            // Counts the arguments before the first string, which starts the options. A count of 3
            // means result, position, period; 5 adds the fourth coordinate and its period. Without
            // the periodic form, the branch below only has to skip an optional fourth coordinate.
            std::size_t plain = 1;
            while (plain < na && !T(a[plain]).isString()) plain++;
            ok = ok && (plain == 3 || plain == 5);
            for (std::size_t i = 2; ok && i < plain; i++)
              ok = !T(a[i]).isArray() && (T(a[i]).isFloat() || (i == plain - (plain == 5 ? 2 : 1) &&
                                                                T(a[i]).aggregate() == T(a[1]).aggregate()));
            k = plain;
          } else if (k < na && T(a[k]).isFloat() && !T(a[k]).isArray()) {
            k++;
          }
          ok = ok && (na - k) % 2 == 0;
          for (; ok && k < na; k += 2) ok = T(a[k]).isString() && !T(a[k]).isArray() && !T(a[k + 1]).isArray();
          break;
        }
        case Code::IsConstant:
          // The input parameters a value is worked out from.
          ok = na >= 2 && T(a[0]).isInt() && !T(a[0]).isArray();
          for (std::size_t k = 1; ok && k < na; k++)
            ok = m.symbols[static_cast<std::size_t>(a[k])].kind == SymKind::Param;
          break;
        case Code::SetMessage:
          ok = nargs(2, 2) && T(a[0]).isString() && !T(a[0]).isArray() && !T(a[1]).isStruct() && !T(a[1]).isVoid();
          break;
        case Code::GetMessage:
          ok = nargs(4, 4) && T(a[0]).isInt() && !T(a[0]).isArray() && T(a[1]).isString() && !T(a[1]).isArray() &&
               T(a[2]).isString() && !T(a[2]).isArray() && !T(a[3]).isStruct() && !T(a[3]).isVoid();
          if (ok && m.symbols[static_cast<std::size_t>(a[3])].kind == SymKind::Const)
            return fail("writes to a constant");
          break;
        case Code::Texture3d:
          // result, file, p, explicit differentials (an int), dpdx, dpdy, dpdz, options
          ok = na >= 7 && (na - 7) % 2 == 0 && (T(a[0]).isFloat() || T(a[0]).isTriple()) && !T(a[0]).isArray() &&
               T(a[1]).isString() && !T(a[1]).isArray() && T(a[3]).isInt();
          // Index 3 is the int flag checked above; the position and the three differentials around
          // it are triples. The differentials are always present, so the options start at 7
          // whatever the flag says.
          for (std::size_t k = 2; ok && k < 7; k++) ok = k == 3 || (T(a[k]).isTriple() && !T(a[k]).isArray());
          for (std::size_t k = 7; ok && k < na; k += 2) {
            ok = T(a[k]).isString() && !T(a[k]).isArray() && !T(a[k + 1]).isArray() && !T(a[k + 1]).closure;
            const Symbol& key = m.symbols[static_cast<std::size_t>(a[k])];
            if (ok && key.kind == SymKind::Const && !key.value.s.empty() &&
                (key.value.s[0] == "alpha" || key.value.s[0] == "errormessage") &&
                m.symbols[static_cast<std::size_t>(a[k + 1])].kind == SymKind::Const)
              return fail("writes to a constant");
          }
          break;
        case Code::Displace:
          // displace: P, N, space, amount; bump: N, P, space, amount.
          b.j[0] = op.name == "bump";
          ok = nargs(4, 4) && T(a[0]).isTriple() && T(a[1]).isTriple() && !T(a[0]).isArray() && !T(a[1]).isArray() &&
               T(a[2]).isString() && !T(a[2]).isArray() && (T(a[3]).isFloat() || T(a[3]).isTriple()) &&
               !T(a[3]).isArray();
          // displace changes both P and N, so its second argument must be writable too. bump only
          // reads its second argument, and a[0] of either is covered by the general test after the
          // switch.
          if (ok && b.j[0] == 0 && m.symbols[static_cast<std::size_t>(a[1])].kind == SymKind::Const)
            return fail("writes to a constant");
          break;
        case Code::DictFind:
          ok = nargs(3, 3) && T(a[0]).isInt() && !T(a[0]).isArray() && (T(a[1]).isString() || T(a[1]).isInt()) &&
               !T(a[1]).isArray() && T(a[2]).isString() && !T(a[2]).isArray();
          break;
        case Code::DictNext: ok = nargs(2, 2) && T(a[0]).isInt() && T(a[1]).isInt() && !T(a[1]).isArray(); break;
        case Code::DictValue:
          ok = nargs(4, 4) && T(a[0]).isInt() && !T(a[0]).isArray() && T(a[1]).isInt() && !T(a[1]).isArray() &&
               T(a[2]).isString() && !T(a[2]).isArray() && !T(a[3]).closure && !T(a[3]).isStruct();
          if (ok && m.symbols[static_cast<std::size_t>(a[3])].kind == SymKind::Const)
            return fail("writes to a constant");
          break;
        case Code::CloudSearch:
        case Code::CloudGet:
        case Code::CloudWrite: {
          // search: result, name, pos, radius, max, sort, pairs; get: result,
          // name, indices, count, pairs; write: result, name, pos, pairs.
          const std::size_t fixed = b.code == Code::CloudSearch ? 6 : b.code == Code::CloudGet ? 4 : 3;
          ok = na >= fixed && (na - fixed) % 2 == 0 && T(a[0]).isInt() && !T(a[0]).isArray() && T(a[1]).isString() &&
               !T(a[1]).isArray();
          if (ok && b.code == Code::CloudSearch)
            ok = T(a[2]).isTriple() && !T(a[2]).isArray() && T(a[3]).isFloat() && !T(a[3]).isArray() &&
                 T(a[4]).isInt() && !T(a[4]).isArray() && T(a[5]).isInt() && !T(a[5]).isArray();
          if (ok && b.code == Code::CloudGet)
            ok = T(a[2]).isInt() && T(a[2]).isArray() && T(a[3]).isInt() && !T(a[3]).isArray();
          if (ok && b.code == Code::CloudWrite) ok = T(a[2]).isTriple() && !T(a[2]).isArray();
          for (std::size_t k = fixed; ok && k < na; k += 2) {
            const TypeSpec& v = T(a[k + 1]);
            // Search and get fill the values for several points, so they need arrays that are not
            // constants. A write only reads them, and single values and constants will do. Strings
            // are refused for all three.
            ok = T(a[k]).isString() && !T(a[k]).isArray() && !v.closure && !v.isStruct() && !v.isString() &&
                 !v.isVoid() && (b.code == Code::CloudWrite || v.isArray());
            if (ok && b.code != Code::CloudWrite &&
                m.symbols[static_cast<std::size_t>(a[k + 1])].kind == SymKind::Const)
              return fail("writes to a constant");
          }
          break;
        }
        case Code::If:
          ok = nargs(1, 1) && T(a[0]).isInt() && !T(a[0]).isArray();
          // The condition is a single int. An if carries 2 jump targets and a loop 4, and they are
          // stored in order in b.j for the run to follow.
          wantJumps = 2;
          break;
        case Code::For:
        case Code::While:
        case Code::DoWhile:
          ok = nargs(1, 1) && T(a[0]).isInt() && !T(a[0]).isArray();
          wantJumps = 4;
          break;
        case Code::FunctionCall:
          ok = na <= 1;
          wantJumps = 1;
          break;
        case Code::Return:
        case Code::Break:
        case Code::Continue:
        case Code::Exit: ok = na == 0; break;
        // A code without a case of its own is refused, so a new entry in opCodes does not bind
        // until its arguments are checked here.
        default: ok = false;
      }
    }
    if (!ok) return fail("wrong number or types of arguments");
    // One op of these kinds is enough to set derivs for the whole shader, and nothing clears it
    // again during the binding.
    if (b.code == Code::Deriv || b.code == Code::FilterWidth || b.code == Code::Texture ||
        b.code == Code::Environment || b.code == Code::Texture3d || b.code == Code::Displace || b.code == Code::Gabor)
      out.derivs = true;
    if (op.jumps.size() != wantJumps) return fail("wrong number of jump targets");
    // b.j has two uses: targets for control flow, flags and sizes for the rest. The control flow
    // cases set no flags, and for the others wantJumps is 0, so neither overwrites the other.
    for (std::size_t k = 0; k < wantJumps; k++) b.j[k] = op.jumps[k];
    // Writes go only to symbols that may be written.
    const bool writesFirst =
        !(b.code == Code::If || b.code == Code::For || b.code == Code::While || b.code == Code::DoWhile ||
          b.code == Code::FunctionCall || b.code == Code::Printf || b.code == Code::Nop || b.code == Code::Return ||
          b.code == Code::SetMessage || b.code == Code::Break || b.code == Code::Continue || b.code == Code::Exit);
    // The ops excluded above only read their first argument, which is often a constant, such as a
    // printf format or the condition of an endless loop. A new op that does not write a[0] must
    // join that list, or a constant there would be refused.
    if (writesFirst && !a.empty() && m.symbols[static_cast<std::size_t>(a[0])].kind == SymKind::Const)
      return fail("writes to a constant");
    // This op also writes its last argument, the value.
    if (b.code == Code::GetAttribute && m.symbols[static_cast<std::size_t>(a.back())].kind == SymKind::Const)
      return fail("writes to a constant");
    out.ops.push_back(std::move(b));
  }
  // Runs only once every op has passed, and may still refuse the shader with an error of its own.
  return prepareExecution(out, error);
}

// Gives a master in which arrays of open length have the lengths asked for, keyed by symbol
// number. The given master is never changed: the first real change makes a copy, and with no
// change m itself comes back. bindShader takes its layout from these lengths, so this has to come
// before binding, and the binding must use the master returned here.
std::shared_ptr<const ShaderMaster> withLengths(const std::shared_ptr<const ShaderMaster>& m,
                                                const std::map<int, int>& lengths) {
  std::shared_ptr<ShaderMaster> copy;
  // Symbol sym n elements long, its default cut or zero past what it had;
  // what arraylength answers of it (of an array of structs, read beside
  // its first field) the array's new length.
  const auto relength = [&](int sym, int n, int answer) {
    // Works on the copy, so each caller makes sure it exists first.
    Symbol& c = copy->symbols[static_cast<std::size_t>(sym)];
    c.type.td.arraylen = n;
    // The default holds one value a component, so 4 triples need 12 floats.
    const std::size_t cells = static_cast<std::size_t>(n) * static_cast<std::size_t>(c.type.aggregate());
    if (c.type.closure || c.type.isStruct()) {
      // no values of its own
    } else if (c.type.isString()) {
      c.value.s.resize(cells);
    } else if (c.type.isInt()) {
      c.value.i.resize(cells, 0);
    } else {
      c.value.f.resize(cells, 0.0f);
    }
    for (const Op& op : copy->ops)
      if (op.name == "arraylength" && op.args.size() == 3 && op.args[1] == sym) {
        // The constant is changed in place, which is how the new length reaches the op without
        // touching it. Any other op that reads the same constant sees the new number too.
        Symbol& held = copy->symbols[static_cast<std::size_t>(op.args[2])];
        if (held.kind == SymKind::Const && held.type.isInt() && !held.type.isArray()) held.value.i = {answer};
      }
  };
  for (const auto& [sym, length] : lengths) {
    // A request that cannot be met is passed over without an error: a symbol out of range, a
    // length below 1 or above the limit.
    if (sym < 0 || static_cast<std::size_t>(sym) >= m->symbols.size() || length < 1 || length > kMaxArrayLength)
      continue;
    const Symbol& s = m->symbols[static_cast<std::size_t>(sym)];
    // An array with a declared length keeps it, and one that already has the wanted length needs
    // no copy of the master.
    if (!s.varlen || !s.type.isArray() || s.type.td.arraylen == length) continue;
    if (!s.type.isStruct()) {
      if (!copy) copy = std::make_shared<ShaderMaster>(*m);
      relength(sym, length, length);
      continue;
    }
    // An array of structs: each field holds the same number of values for
    // every element (an array field, or arrays of structs within, more
    // than one), so each is as many times longer or shorter.
    const int was = s.type.td.arraylen;
    std::vector<std::pair<int, int>> fields;
    bool fits = true;
    for (const std::string& f : s.fields) {
      const int fs = m->findSymbol(s.name + "." + f);
      // For example, an array of 2 structs whose field is a float[3] holds 6 values, so each is 6
      // / 2 = 3. At a new length of 5 the field becomes 15 long.
      const int held = fs < 0 ? 0 : m->symbols[static_cast<std::size_t>(fs)].type.td.arraylen;
      const int each = held / was;
      // A missing field, or a count that does not divide evenly among the elements, rules the
      // change out. Dividing the limit by length asks whether each * length stays within it,
      // without forming a product that could overflow.
      if (fs < 0 || each < 1 || held % was || each > kMaxArrayLength / length) fits = false;
      fields.emplace_back(fs, each);
    }
    // All fields are checked before the first is changed, so the array is resized as a whole or
    // not at all; otherwise its fields would disagree about the number of elements.
    if (!fits) continue;
    if (!copy) copy = std::make_shared<ShaderMaster>(*m);
    relength(sym, length, length);
    // The field grows to each * length values, but arraylength must still answer with the number
    // of structs: 5 in the example, not 15.
    for (const auto& [fs, each] : fields) relength(fs, each * length, length);
  }
  if (!copy) return m;
  return copy;
}

// Puts a value for one parameter over its default in the image, so the shader must already be
// bound. val must hold as many values as t describes. On a mismatch the image stays as it was and
// error names the parameter and the types.
bool setInstanceValue(BoundShader& b, int sym, TypeDesc t, const void* val, std::string& error) {
  const Symbol& s = b.master->symbols[static_cast<std::size_t>(sym)];
  const TypeSpec& st = s.type;
  if (st.closure || st.isStruct()) {
    error = "parameter '" + s.name + "' takes no value";
    return false;
  }
  const TypeDesc want = st.td;
  const bool sameBase = t.basetype == want.basetype;
  const std::size_t cells = static_cast<std::size_t>(b.layout.cells[static_cast<std::size_t>(sym)]);
  // Compares the base type and the total number of values, not the shape: three floats given as a
  // float[3] fit a triple. Base types are not converted, so an int for a float parameter is
  // refused.
  const std::size_t given = static_cast<std::size_t>(t.numelements()) * t.aggregate;
  // The one case where fewer values than cells are accepted. It does not extend to arrays of
  // triples.
  const bool promoted = st.isTriple() && !st.isArray() && t == TypeDesc::TypeFloat;
  if (!promoted && (!sameBase || given != cells)) {
    error = "parameter '" + s.name + "' is " + typeName(st) + ", not " + std::string(t.c_str());
    return false;
  }
  unsigned char* p = b.image.data() + b.layout.offset[static_cast<std::size_t>(sym)];
  if (promoted) {
    // One float for each component of a colour or point, as the language
    // promotes a float.
    for (std::size_t k = 0; k < cells; k++) std::memcpy(p + 4 * k, val, 4);
    b.overridden[static_cast<std::size_t>(sym)] = 1;
    return true;
  }
  // Strings are copied as ustring objects in one block, which matches the layout because a ustring
  // fills an 8-byte cell exactly.
  std::memcpy(p, val, cells * (st.isString() ? sizeof(ustring) : 4));
  b.overridden[static_cast<std::size_t>(sym)] = 1;
  return true;
}

}  // namespace OSL_Kalo::detail
