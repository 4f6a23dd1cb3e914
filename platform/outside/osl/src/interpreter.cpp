// Binding and running a shader's ops. Every op is checked once, when the
// shader is bound, so running reads only what the checks allowed.
#include "interpreter.h"
#include "matrixinvert.h"
#include "opcodes.h"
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

namespace OSL_Kalo::detail {

namespace {

// Turns a shader master's ops into a checked BoundShader and runs it. bindShader lays every symbol
// out in one data block, writes the defaults, checks each op's operand types and calls
// prepareExecution, which folds constants, lowers ops to instructions and tightens the stream.
// executeShader then has a Run copy that block, add incoming values and globals, work out
// remaining defaults, execute the main segment and hand Ci back. Specialised instructions and the
// general step code share the same cells, with x and y differentials in two further blocks of
// equal size. Binding has to succeed first, because running relies on its type checks.
const std::map<std::string, Code>& codes() {
  static const std::map<std::string, Code> k = {{"nop", Code::Nop},
                                                {"assign", Code::Assign},
                                                {"add", Code::Add},
                                                {"sub", Code::Sub},
                                                {"mul", Code::Mul},
                                                {"div", Code::Div},
                                                {"mod", Code::Mod},
                                                {"neg", Code::Neg},
                                                {"compl", Code::Compl},
                                                {"eq", Code::Eq},
                                                {"neq", Code::Neq},
                                                {"lt", Code::Lt},
                                                {"le", Code::Le},
                                                {"gt", Code::Gt},
                                                {"ge", Code::Ge},
                                                {"bitand", Code::BitAnd},
                                                {"bitor", Code::BitOr},
                                                {"xor", Code::Xor},
                                                {"shl", Code::Shl},
                                                {"shr", Code::Shr},
                                                {"compref", Code::CompRef},
                                                {"compassign", Code::CompAssign},
                                                {"aref", Code::ARef},
                                                {"aassign", Code::AAssign},
                                                {"mxcompref", Code::MxCompRef},
                                                {"mxcompassign", Code::MxCompAssign},
                                                {"construct", Code::Construct},
                                                {"getmatrix", Code::GetMatrix},
                                                {"trunc_int", Code::TruncInt},
                                                {"smoothstep", Code::Smoothstep},
                                                {"dot", Code::Dot},
                                                {"cross", Code::Cross},
                                                {"distance", Code::Distance},
                                                {"length", Code::Length},
                                                {"normalize", Code::Normalize},
                                                {"luminance", Code::Luminance},
                                                {"noise", Code::Noise},
                                                {"snoise", Code::SNoise},
                                                {"cellnoise", Code::CellNoise},
                                                {"hashnoise", Code::CellNoise},
                                                {"transform", Code::Transform},
                                                {"transformv", Code::Transform},
                                                {"transformn", Code::Transform},
                                                {"texture", Code::Texture},
                                                {"environment", Code::Environment},
                                                {"trace", Code::Trace},
                                                {"raytype", Code::Raytype},
                                                {"backfacing", Code::Backfacing},
                                                {"surfacearea", Code::Surfacearea},
                                                {"getattribute", Code::GetAttribute},
                                                {"printf", Code::Printf},
                                                {"fprintf", Code::Printf},
                                                {"spaceknown", Code::SpaceKnown},
                                                {"warning", Code::Printf},
                                                {"error", Code::Printf},
                                                {"format", Code::Format},
                                                {"transformc", Code::TransformC},
                                                {"spline", Code::Spline},
                                                {"pnoise", Code::PNoise},
                                                {"gettextureinfo", Code::TextureInfo},
                                                {"psnoise", Code::PNoise},
                                                {"splineinverse", Code::Spline},
                                                {"concat", Code::StrFn},
                                                {"strlen", Code::StrFn},
                                                {"startswith", Code::StrFn},
                                                {"endswith", Code::StrFn},
                                                {"substr", Code::StrFn},
                                                {"stoi", Code::StrFn},
                                                {"stof", Code::StrFn},
                                                {"getchar", Code::StrFn},
                                                {"regex_match", Code::StrFn},
                                                {"regex_search", Code::StrFn},
                                                {"split", Code::StrFn},
                                                {"hash", Code::StrFn},
                                                {"closure", Code::Closure},
                                                {"blackbody", Code::Spectrum},
                                                {"wavelength_color", Code::Spectrum},
                                                {"transformu", Code::TransformU},
                                                {"isconnected", Code::IsConnected},
                                                {"setmessage", Code::SetMessage},
                                                {"getmessage", Code::GetMessage},
                                                {"texture3d", Code::Texture3d},
                                                {"displace", Code::Displace},
                                                {"bump", Code::Displace},
                                                {"dict_find", Code::DictFind},
                                                {"dict_next", Code::DictNext},
                                                {"dict_value", Code::DictValue},
                                                {"pointcloud_search", Code::CloudSearch},
                                                {"pointcloud_get", Code::CloudGet},
                                                {"pointcloud_write", Code::CloudWrite},
                                                {"Dx", Code::Deriv},
                                                {"Dy", Code::Deriv},
                                                {"Dz", Code::Deriv},
                                                {"filterwidth", Code::FilterWidth},
                                                {"if", Code::If},
                                                {"for", Code::For},
                                                {"while", Code::While},
                                                {"dowhile", Code::DoWhile},
                                                {"functioncall", Code::FunctionCall},
                                                {"return", Code::Return},
                                                {"break", Code::Break},
                                                {"continue", Code::Continue},
                                                {"exit", Code::Exit}};
  return k;
}

// Function numbers by op name. bindShader asks this table after codes() and lets it win, so "mod",
// which stands in both, becomes the Binary op with FMod, the floored kind. "abs" and "fabs" share
// one number and so behave alike for ints and floats.
const std::map<std::string, int>& mathFns() {
  static const std::map<std::string, int> k = {{"sin", FSin},         {"cos", FCos},
                                               {"tan", FTan},         {"asin", FAsin},
                                               {"acos", FAcos},       {"atan", FAtan},
                                               {"exp", FExp},         {"log", FLog},
                                               {"log2", FLog2},       {"sqrt", FSqrt},
                                               {"floor", FFloor},     {"ceil", FCeil},
                                               {"round", FRound},     {"abs", FAbs},
                                               {"fabs", FAbs},        {"sign", FSign},
                                               {"radians", FRadians}, {"degrees", FDegrees},
                                               {"trunc", FTrunc},     {"exp2", FExp2},
                                               {"log10", FLog10},     {"inversesqrt", FInvSqrt},
                                               {"sinh", FSinh},       {"cosh", FCosh},
                                               {"tanh", FTanh},       {"cbrt", FCbrt},
                                               {"erf", FErf},         {"erfc", FErfc},
                                               {"expm1", FExpm1},     {"logb", FLogb},
                                               {"pow", FPow},         {"atan2", FAtan2},
                                               {"fmod", FFmod},       {"mod", FMod},
                                               {"min", FMin},         {"max", FMax},
                                               {"step", FStep},       {"clamp", FClamp},
                                               {"mix", FMix}};
  return k;
}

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
// Has to hold every name that codes() maps to StrFn: bindShader looks the name up with at(), which
// throws for a missing one instead of failing the binding with a message.
const std::map<std::string, int>& strFns() {
  static const std::map<std::string, int> k = {{"concat", SConcat},
                                               {"strlen", SStrlen},
                                               {"startswith", SStartswith},
                                               {"endswith", SEndswith},
                                               {"substr", SSubstr},
                                               {"stoi", SStoi},
                                               {"stof", SStof},
                                               {"getchar", SGetchar},
                                               {"regex_match", SRegexMatch},
                                               {"regex_search", SRegexSearch},
                                               {"split", SSplit},
                                               {"hash", SHash}};
  return k;
}

// One int or one float. The run code reads such an operand through num() or inum(), which convert
// between the two, so an op that asks for this accepts either kind.
bool scalarNum(const TypeSpec& t) { return !t.isArray() && (t.isInt() || t.isFloat()); }
// An int, a float or a triple, so at most three components. That bound is why the arithmetic code
// can gather its results in a float[3] without checking the count again.
bool plainNum(const TypeSpec& t) { return !t.isArray() && (t.isInt() || t.isFloat() || t.isTriple()); }

// Whether assign() can carry src into dst. The order of the tests matters: structs are turned away
// first, then arrays, closures and strings are settled, so the last tests see single numbers only.
// A float goes into a colour by being spread, a colour into a float is refused, and an int and a
// float convert both ways.
bool canAssign(const TypeSpec& dst, const TypeSpec& src) {
  if (dst.isStruct() || src.isStruct()) return false;
  // Arrays go only into arrays of the same element type that are at least as long: float[3] into
  // float[5] is allowed and leaves the last two elements alone, float[5] into float[3] is not.
  if (dst.isArray() || src.isArray())
    return dst.isArray() && src.isArray() && dst.td.elementtype() == src.td.elementtype() &&
           dst.closure == src.closure && dst.td.arraylen >= src.td.arraylen;
  // An int is accepted as the source of a closure because assign() then stores a null closure,
  // whatever number the int holds. A float is refused here.
  if (dst.closure) return src.closure || src.isInt();
  if (src.closure) return false;
  if (dst.isString() || src.isString()) return dst.isString() && src.isString();
  if (dst.isInt()) return src.isInt() || src.isFloat();
  if (dst.isFloat()) return src.isInt() || src.isFloat();
  if (dst.isTriple()) return src.isInt() || src.isFloat() || src.isTriple();
  if (dst.isMatrix()) return src.isInt() || src.isFloat() || src.isMatrix();
  return false;
}

// Lattice hashing of the noise functions: an integer cell and a seed (the
// result component) to 32 well-mixed bits.
std::uint32_t latticeHash(const int c[4], int seed) {
  // The seed enters before the coordinates, so the components of a colour get unrelated values at
  // the same cell. All the arithmetic is unsigned, which wraps by definition, so a cell hashes to
  // the same bits in every run.
  std::uint32_t h = 0x9e3779b9u ^ static_cast<std::uint32_t>(seed) * 0x85ebca6bu;
  for (int i = 0; i < 4; i++) {
    // Each coordinate is mixed into what the earlier ones left behind, so the order counts: the
    // cells (1, 2, 0, 0) and (2, 1, 0, 0) take different paths through the hash.
    h ^= static_cast<std::uint32_t>(c[i]) + 0x7f4a7c15u + (h << 6) + (h >> 2);
    h *= 0xc2b2ae35u;
    h ^= h >> 15;
  }
  return h;
}

// A value in [0, 1) per cell of the integer lattice.
float cellNoise(const float p[4], int seed) {
  int c[4];
  // Floor and not a plain cast: a cast rounds towards zero and would put -0.5 and 0.5 into the
  // same cell 0, making that cell twice as wide as the others. With floor, -0.5 lies in cell -1.
  for (int i = 0; i < 4; i++) c[i] = static_cast<int>(std::floor(p[i]));
  // Keeps the top 24 bits, as many as a float holds exactly. The largest result is 16777215 /
  // 16777216, still below 1; converting all 32 bits could round up to 1 and leave the promised
  // range.
  return static_cast<float>(latticeHash(c, seed) >> 8) * (1.0f / 16777216.0f);
}

// A value in [0, 1) per real point: the hash of the coordinates' bits
// (both zeros the same point).
float hashNoise(const float p[4], int seed) {
  int c[4];
  for (int i = 0; i < 4; i++) {
    // The two zeros compare equal but differ in their sign bit, and the bits are what is hashed
    // below. Without this, a point at -0 would get another value than the same point at 0.
    const float x = p[i] == 0.0f ? 0.0f : p[i];
    std::memcpy(&c[i], &x, sizeof x);
  }
  return static_cast<float>(latticeHash(c, seed) >> 8) * (1.0f / 16777216.0f);
}

// The lattice cell of a point: its lowest corner, the point's place in it
// and the quintic fades of that place.
struct NoiseCell {
  int base[4];
  float f[4], w[4];
  explicit NoiseCell(const float p[4]) {
    for (int i = 0; i < 4; i++) {
      const float fl = std::floor(p[i]);
      base[i] = static_cast<int>(fl);
      f[i] = p[i] - fl;
      // The fade 6f^5 - 15f^4 + 10f^3 is 0 at f = 0, 0.5 at f = 0.5 and 1 at f = 1. Its first and
      // second slopes vanish at both ends, so the noise passes from one cell to the next without a
      // crease.
      w[i] = f[i] * f[i] * f[i] * (f[i] * (f[i] * 6.0f - 15.0f) + 10.0f);
    }
  }
  // The hash of one of the 16 corners (bit i: the far side along i) and
  // the corner's weight, the product of the fades towards it.
  // A periodic noise's lattice wraps at its periods (0: no wrap).
  std::uint32_t corner(int corner, int seed, float& weight, const int* period = nullptr) const {
    int c[4];
    weight = 1.0f;
    for (int i = 0; i < 4; i++) {
      // Corner 5, binary 0101, is the far side along axes 0 and 2 and the near side along 1 and 3.
      // perlinNoise and its gradient read the same bits to find the offset from the corner, so the
      // numbering has to agree in all three places.
      const int bit = (corner >> i) & 1;
      c[i] = base[i] + bit;
      // Two remainders, since % keeps the sign of a negative cell: with period 4, cell -1 gives -1
      // + 4 = 3. The far corner of cell 3 is 4 and wraps to 0, which is how the last cell joins
      // the first without a seam.
      if (period && period[i] > 0) c[i] = ((c[i] % period[i]) + period[i]) % period[i];
      // A far side counts by its fade and a near side by the rest, so the weights of the 16
      // corners add up to 1, apart from rounding.
      weight *= bit ? w[i] : 1.0f - w[i];
    }
    return latticeHash(c, seed);
  }
};

// A corner's gradient component i in [-1, 1], from eight bits of its hash.
float gradientComponent(std::uint32_t h, int i) {
  // Each axis reads its own byte of the hash, so one hash serves all four components. A byte of 0
  // gives -1 and a byte of 255 gives 1.
  return static_cast<float>((h >> (8 * i)) & 0xffu) * (2.0f / 255.0f) - 1.0f;
}

// Gradient noise over four dimensions, 0 at every lattice point, within
// [-1, 1] and smooth (quintic fade) between.
float perlinNoise(const float p[4], int seed, const int* period = nullptr) {
  const NoiseCell cell(p);
  float sum = 0.0f;
  // Each of the 16 corners contributes the dot product of its gradient with the offset from that
  // corner, faded by distance. At a lattice point one corner has all the weight and its offset is
  // zero, so the sum there is 0.
  for (int corner = 0; corner < 16; corner++) {
    float weight, dotp = 0.0f;
    const std::uint32_t h = cell.corner(corner, seed, weight, period);
    for (int i = 0; i < 4; i++) {
      const int bit = (corner >> i) & 1;
      // Subtracting the bit measures from the corner itself: with f = 0.25 the near side is 0.25
      // away and the far side -0.75.
      dotp += gradientComponent(h, i) * (cell.f[i] - static_cast<float>(bit));
    }
    sum += weight * dotp;
  }
  // Gradient components are chosen separately and may all be near 1, so the dot product can pass
  // 1: four offsets of 0.5 could reach 2. The clamp keeps the stated range, and
  // perlinNoiseGradient has to treat the clamped places as flat.
  return std::fmax(-1.0f, std::fmin(1.0f, sum));
}

// The gradient of perlinNoise over its four coordinates (0 where the value
// is held at -1 or 1): the corners' weights are products of fades, each
// fade's slope 30 f^2 (f - 1)^2.
void perlinNoiseGradient(const float p[4], int seed, float grad[4], const int* period = nullptr) {
  const NoiseCell cell(p);
  const float* f = cell.f;
  const float* w = cell.w;
  float dw[4];
  for (int i = 0; i < 4; i++) {
    // The derivative of the fade in NoiseCell: 0 at both ends of the cell and 1.875 in the middle.
    // If that polynomial changes, this line has to change with it, or the differentials no longer
    // match the values.
    dw[i] = 30.0f * f[i] * f[i] * (f[i] - 1.0f) * (f[i] - 1.0f);
    grad[i] = 0.0f;
  }
  float sum = 0.0f;
  for (int corner = 0; corner < 16; corner++) {
    float weight, dotp = 0.0f, g[4];
    const std::uint32_t h = cell.corner(corner, seed, weight, period);
    for (int i = 0; i < 4; i++) {
      g[i] = gradientComponent(h, i);
      dotp += g[i] * (f[i] - static_cast<float>((corner >> i) & 1));
    }
    sum += weight * dotp;
    // The product rule on weight times dot product. One part is the change of the weight along j,
    // the other the change of the dot product along j, which is simply the corner's gradient
    // component g[j].
    for (int j = 0; j < 4; j++) {
      // The weight without coordinate j's factor, times that factor's slope.
      float others = 1.0f;
      for (int i = 0; i < 4; i++)
        if (i != j) others *= ((corner >> i) & 1) ? w[i] : 1.0f - w[i];
      // On the far side the factor of coordinate j is w[j], on the near side 1 - w[j], so the
      // slope has the opposite sign there.
      const float slope = ((corner >> j) & 1) ? dw[j] : -dw[j];
      grad[j] += others * slope * dotp + weight * g[j];
    }
  }
  // perlinNoise holds such a sum at -1 or 1, so its value does not move there and neither may the
  // differentials. The unclamped sum is tested, just as it is computed there.
  if (sum <= -1.0f || sum >= 1.0f)
    for (int j = 0; j < 4; j++) grad[j] = 0.0f;
}

}  // namespace

// Works in order: storage, the initial image, the ops, then the instruction stream. False comes
// with an error at the first thing that does not fit, and out is then only partly filled. The
// result keeps pointers to m and to entries of closures, so both have to stay in place for as long
// as out is used.
bool bindShader(const ShaderMaster& m, const std::map<std::string, ClosureEntry>& closures, BoundShader& out,
                std::string& error) {
  out = BoundShader();
  out.master = &m;
  const std::size_t ns = m.symbols.size();
  // Storage.
  out.layout.offset.resize(ns);
  out.layout.cells.resize(ns);
  std::size_t at = 0;
  for (std::size_t i = 0; i < ns; i++) {
    const TypeSpec& t = m.symbols[i].type;
    // Structs and voids take no cells of their own. Other symbols take array length times
    // components, so a colour[2] has 6 cells.
    const int cells = t.isStruct() || t.isVoid() ? 0 : t.arrayLength() * t.aggregate();
    // Strings and closures are held as pointer-sized values of 8 bytes, numbers as 4. The same
    // split returns in ARef, valueBytes and lowerOp, which all have to agree with this layout.
    const std::size_t cellBytes = (t.isString() || t.closure) ? 8 : 4;
    // Every symbol starts on a multiple of 8, so that pointers are aligned and lowerOp can turn an
    // offset into a cell number by dividing by 4. A colour at byte 0 ends at 12, and the next
    // symbol starts at 16.
    at = (at + 7) & ~std::size_t(7);
    out.layout.offset[i] = at;
    out.layout.cells[i] = cells;
    at += cellBytes * static_cast<std::size_t>(cells);
    // Tested after each symbol, so the total cannot grow far past 64 MiB before the shader is
    // refused. The bound also keeps the cell numbers of the instructions well within an int.
    if (at > (std::size_t(64) << 20)) {
      error = "shader storage too large";
      return false;
    }
  }
  // Rounded up once more because the differential lanes begin at bytes and at 2 * bytes: each lane
  // then has the same alignment as the values.
  out.layout.bytes = (at + 7) & ~std::size_t(7);
  // Zero bytes are the starting value of whatever has no default: 0 for numbers and a null closure
  // for closures.
  out.image.assign(out.layout.bytes, 0);
  out.overridden.assign(ns, 0);
  out.connected.assign(ns, 0);
  for (std::size_t i = 0; i < ns; i++) {
    const Symbol& s = m.symbols[i];
    // Collected in symbol order. prepareExecution appends one code segment per entry in this same
    // order, and main() pairs the two lists by index.
    if (s.initBegin >= 0) out.computedDefaults.push_back(static_cast<int>(i));
    if (s.kind != SymKind::Global) continue;
    // Stores the position in kGlobals next to the symbol, so that bindGlobals can find the
    // matching row of kGlobalFields without comparing names for each execution. A global whose
    // name is not in kGlobals is not bound.
    for (int g = 0; g < kGlobalCount; g++)
      if (s.name == kGlobals[g].name) out.globals.push_back({static_cast<int>(i), g});
    if (s.name == "Ci") out.ci = static_cast<int>(i);
  }
  for (std::size_t i = 0; i < ns; i++) {
    const Symbol& s = m.symbols[i];
    unsigned char* p = out.image.data() + out.layout.offset[i];
    const int cells = out.layout.cells[i];
    if (!s.hasDefault) continue;
    if (s.type.isString()) {
      // Bounded by the cells of the symbol and by the values given. With fewer values than cells
      // the remaining cells stay zero, and surplus values are dropped. The int and float defaults
      // below follow the same rule.
      for (int c = 0; c < cells && c < static_cast<int>(s.value.s.size()); c++) {
        ustring u(s.value.s[static_cast<std::size_t>(c)]);
        std::memcpy(p + 8 * c, &u, sizeof u);
      }
    } else if (s.type.isInt()) {
      for (int c = 0; c < cells && c < static_cast<int>(s.value.i.size()); c++)
        std::memcpy(p + 4 * c, &s.value.i[static_cast<std::size_t>(c)], 4);
    } else if (!s.type.closure) {
      for (int c = 0; c < cells && c < static_cast<int>(s.value.f.size()); c++)
        std::memcpy(p + 4 * c, &s.value.f[static_cast<std::size_t>(c)], 4);
    }
  }
  // Ops.
  auto T = [&](int s) -> const TypeSpec& { return m.symbols[static_cast<std::size_t>(s)].type; };
  for (std::size_t oi = 0; oi < m.ops.size(); oi++) {
    const Op& op = m.ops[oi];
    BoundOp b;
    b.line = op.line;
    b.a = op.args;
    // Records the error with the op's line and name and returns false, so that a failed check can
    // end the whole binding with one return statement.
    auto fail = [&](const std::string& why) {
      error = "line " + std::to_string(op.line) + ": op '" + op.name + "': " + why;
      return false;
    };
    auto it = codes().find(op.name);
    if (it == codes().end() && !mathFns().count(op.name)) return fail("unknown op");
    // A name found only in mathFns starts as Nop and is given Unary, Binary or Ternary just below.
    b.code = it == codes().end() ? Code::Nop : it->second;
    const auto& a = op.args;
    const std::size_t na = a.size();
    auto nargs = [&](std::size_t lo, std::size_t hi) { return na >= lo && na <= hi; };
    std::size_t wantJumps = 0;
    bool ok = true;
    auto isMathName = mathFns().find(op.name);
    if (isMathName != mathFns().end()) {
      b.j[0] = isMathName->second;
      const int fn = isMathName->second;
      // The number of operands follows from where the function stands in its enumeration: up to
      // FLogb one, up to FStep two, the rest three. A new function has to be added within its own
      // group, since kUnary and kBinary are sized by the same limits.
      if (fn <= FLogb) {
        b.code = Code::Unary;
        // Operand and result share one type, so sin of a colour is a colour. Ints are allowed only
        // for abs and sign, the two functions step() can work out without going through floats.
        ok = nargs(2, 2) && plainNum(T(a[0])) && T(a[1]) == T(a[0]) &&
             (T(a[0]).isInt() ? (fn == FAbs || fn == FSign) : true);
      } else if (fn <= FStep) {
        b.code = Code::Binary;
        // The second operand may differ from the result in one case: a triple raised to a single
        // float, which is spread over the components. Ints pass only for min, max, mod and fmod,
        // which step() has integer code for.
        ok = nargs(3, 3) && plainNum(T(a[0])) && T(a[1]) == T(a[0]) &&
             (T(a[2]) == T(a[0]) || (fn == FPow && T(a[0]).isTriple() && T(a[2]).isFloat())) &&
             (!T(a[0]).isInt() || fn == FMin || fn == FMax || fn == FMod || fn == FFmod);
      } else {
        b.code = Code::Ternary;
        // mix may blend triples by a single float; other than that, all operands have the type of
        // the result. An int is accepted for clamp alone.
        ok = nargs(4, 4) && plainNum(T(a[0])) && T(a[1]) == T(a[0]) && T(a[2]) == T(a[0]) &&
             (T(a[3]) == T(a[0]) || (fn == FMix && T(a[3]).isFloat())) && (!T(a[0]).isInt() || fn == FClamp);
      }
    } else {
      switch (b.code) {
        case Code::Nop: ok = na == 0; break;
        case Code::Assign: {
          ok = nargs(2, 2) && canAssign(T(a[0]), T(a[1]));
          if (!ok) break;
          // A copy of numbers of one kind and size: their bytes (j[1] 2, j[2] bytes).
          const TypeSpec &d = T(a[0]), &v = T(a[1]);
          const auto cellsOf = [](const TypeSpec& t) { return t.arrayLength() * t.aggregate(); };
          // Besides step(), lowerOp chooses its copy instructions by this mark and tighten()
          // removes only copies that carry it. Kinds of triple do not matter, so a point copied to
          // a colour qualifies with j[2] 12, while int to float does not, since its bytes change.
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
          // Leaves the switch before any operand is read: with fewer than three arguments, the
          // type tests below would index past the end of the list.
          if (!nargs(3, 3)) {
            ok = false;
            break;
          }
          if (T(a[0]).closure) {
            // Two closures may be added, and one closure may be multiplied by a number or triple
            // on either side; arith() sorts out which operand is the closure. The other operations
            // have no meaning for closures and are refused.
            ok = (b.code == Code::Add && T(a[1]).closure && T(a[2]).closure && !T(a[0]).isArray()) ||
                 (b.code == Code::Mul && (T(a[1]).closure != T(a[2]).closure) &&
                  plainNum(T(a[1]).closure ? T(a[2]) : T(a[1])));
          } else if (T(a[0]).isMatrix()) {
            // Scalars may stand beside matrices. arith() reads them through mat(), as the number
            // times the identity.
            ok = !T(a[0]).isArray() && b.code != Code::Mod;
            for (int k = 1; k < 3; k++) ok = ok && (T(a[k]).isMatrix() || scalarNum(T(a[k]))) && !T(a[k]).isArray();
          } else {
            ok = plainNum(T(a[0])) && plainNum(T(a[1])) && plainNum(T(a[2]));
            // Nothing narrows silently: an int result needs two int operands, and a float result
            // takes no triple. A triple result may mix ints, floats and triples, since num()
            // spreads the scalars.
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
            // Equality works between two strings or between any mix of numbers, triples and
            // matrices. The ordering comparisons need two scalars, because no order is defined for
            // several components.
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
          // The index is checked for its type only, as it may be a variable. Its range is checked
          // by clampIndex each time the op runs.
          ok = nargs(3, 3) && T(a[0]).isFloat() && !T(a[0]).isArray() && T(a[1]).isTriple() && !T(a[1]).isArray() &&
               T(a[2]).isInt();
          break;
        case Code::CompAssign:
          ok = nargs(3, 3) && T(a[0]).isTriple() && !T(a[0]).isArray() && T(a[1]).isInt() && scalarNum(T(a[2]));
          break;
        case Code::ARef:
          // The result must have exactly the element type, because step() copies the element's
          // bytes and converts nothing. AAssign below is looser: writeElem converts, so canAssign
          // decides there.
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
            // Three forms are known: result and three floats (4 operands), the same with a space
            // name before the floats (5), and a matrix with its 16 floats (17). step() tells the
            // first two apart by the count in the same way.
            const std::size_t first = na == 5 ? 2 : 1;
            ok = (na == 4 || (na == 5 && T(a[1]).isString()));
            // Floats exactly, not ints, because step() and the Cons3 instruction read the cells
            // directly as floats.
            for (std::size_t k = first; ok && k < na; k++) ok = T(a[k]).isFloat() && !T(a[k]).isArray();
          } else if (na == 17 && T(a[0]).isMatrix() && !T(a[0]).isArray()) {
            for (std::size_t k = 1; ok && k < na; k++) ok = T(a[k]).isFloat() && !T(a[k]).isArray();
          } else {
            ok = false;
          }
          break;
        case Code::GetMatrix:
          // With two operands both string tests look at the same one, the single space name; with
          // three they cover the space to come from and the space to go to.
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
          // cellnoise and hashnoise share one code. The flag makes step() hash the bits of the
          // coordinates instead of their whole-number cell.
          b.j[0] = op.name == "hashnoise";
          ok = nargs(2, 3) && (T(a[0]).isFloat() || T(a[0]).isTriple()) && !T(a[0]).isArray() &&
               (T(a[1]).isFloat() || T(a[1]).isTriple()) && !T(a[1]).isArray() &&
               (na < 3 || (T(a[2]).isFloat() && !T(a[2]).isArray()));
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
          // The numbers are those xform() takes as its kind: 0 a point, which is translated, 1 a
          // direction, which is not, and 2 a normal, which goes by the inverse transpose.
          b.j[0] = op.name == "transformn" ? 2 : op.name == "transformv" ? 1 : 0;
          ok = nargs(3, 4) && T(a[0]).isTriple() && !T(a[0]).isArray() && T(a[na - 1]).isTriple() &&
               !T(a[na - 1]).isArray();
          // Between result and point stand one or two space names, or a single matrix. A matrix is
          // accepted only in the three-operand form, because two operands are both read as names.
          for (std::size_t k = 1; ok && k + 1 < na; k++)
            ok = !T(a[k]).isArray() && (T(a[k]).isString() || (na == 3 && T(a[k]).isMatrix()));
          break;
        case Code::Texture:
        case Code::Environment: {
          // The operands before the options: result, file, s and t for a texture, result, file and
          // direction for an environment. The rest are key and value pairs, hence the test for an
          // even remainder. lookup() starts its option loop at the same numbers.
          const std::size_t fixed = b.code == Code::Texture ? 4 : 3;
          ok = na >= fixed && (na - fixed) % 2 == 0 && (T(a[0]).isFloat() || (T(a[0]).isTriple())) &&
               !T(a[0]).isArray() && T(a[1]).isString();
          if (ok && b.code == Code::Texture) ok = T(a[2]).isFloat() && T(a[3]).isFloat();
          if (ok && b.code == Code::Environment) ok = T(a[2]).isTriple();
          for (std::size_t k = fixed; ok && k < na; k += 2) {
            ok = T(a[k]).isString() && !T(a[k]).isArray() && !T(a[k + 1]).isArray() && !T(a[k + 1]).closure;
            // What a lookup writes back is not a constant.
            const Symbol& key = m.symbols[static_cast<std::size_t>(a[k])];
            if (ok && key.kind == SymKind::Const && !key.value.s.empty() &&
                (key.value.s[0] == "alpha" || key.value.s[0] == "errormessage") &&
                m.symbols[static_cast<std::size_t>(a[k + 1])].kind == SymKind::Const)
              return fail("writes to a constant");
          }
          break;
        }
        case Code::Trace:
          // Result, origin and direction come first, then pairs of option name and value. A value
          // may be a number or one string, the string being for the trace set.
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
          // The last operand is a destination the renderer writes to. The general test after the
          // switch looks at the first operand only, so further destinations are checked here, case
          // by case.
          if (ok && m.symbols[static_cast<std::size_t>(a[3])].kind == SymKind::Const)
            return fail("writes to a constant");
          break;
        case Code::GetAttribute:
          // result, [object,] name, value
          ok = nargs(3, 4) && T(a[0]).isInt() && T(a[1]).isString() && T(a[na - 2]).isString() &&
               !T(a[na - 1]).closure && !T(a[na - 1]).isStruct();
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
              // With four operands the third is an int array for the match positions, and the
              // expression moves to the fourth place. regex() tells the forms apart by the operand
              // count.
              ok = integer(0) && str(1) &&
                   (na == 3 ? str(2) : na == 4 && T(a[2]).isInt() && T(a[2]).isArray() && str(3));
              break;
            case SSplit:
              ok = na == 5 && integer(0) && str(1) && T(a[2]).isString() && T(a[2]).isArray() && str(3) && integer(4);
              break;
            case SHash:
              // A second value to hash is accepted only as a float and only after a float or
              // triple, the combinations for which the hash code has a free slot among its four.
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
          b.j[0] = op.name == "psnoise";
          ok = nargs(5, 5) && (T(a[0]).isFloat() || T(a[0]).isTriple()) && !T(a[0]).isArray() &&
               (T(a[1]).isFloat() || T(a[1]).isTriple()) && !T(a[1]).isArray() && T(a[2]).isFloat() &&
               !T(a[2]).isArray() && T(a[3]).aggregate() == T(a[1]).aggregate() &&
               (T(a[3]).isFloat() || T(a[3]).isTriple()) && !T(a[3]).isArray() && T(a[4]).isFloat() &&
               !T(a[4]).isArray();
          break;
        case Code::Spline: {
          b.j[0] = op.name == "splineinverse";
          const bool inverse = b.j[0] != 0;
          // Result, basis name, position, number of knots, knots. Only the forward form takes
          // triples as knots; the inverse needs values that can be ordered, so it works on floats
          // and gives a float.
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
          // The name must be a constant, so that the registered closure can be found once here
          // instead of at every execution.
          ok = na >= 2 && T(a[0]).closure && !T(a[0]).isArray() && T(a[1]).isString() &&
               m.symbols[static_cast<std::size_t>(a[1])].kind == SymKind::Const;
          if (!ok) break;
          const std::string name = m.symbols[static_cast<std::size_t>(a[1])].value.s.at(0);
          auto c = closures.find(name);
          if (c == closures.end()) return fail("closure '" + name + "' is not registered");
          // A pointer into the caller's map. makeClosure follows it at run time, so the map entry
          // may not move or go away while the shader is in use.
          b.closure = &c->second;
          int positional = 0;
          for (const auto& p : c->second.params)
            if (!p.key) positional++;
          // Positional arguments: as many as the call gives before its keywords.
          std::size_t k = 2;
          int given = 0;
          for (; k < na && given < positional; k++, given++) {
            const ClosureParam* p = nullptr;
            int seen = 0;
            // Walks the table to the parameter that is number given among those without a key,
            // skipping the keyword ones. makeClosure matches arguments to parameters by the same
            // rule.
            for (const auto& q : c->second.params)
              if (!q.key && seen++ == given) p = &q;
            const TypeSpec& at2 = T(a[k]);
            if (at2.isArray() || at2.closure) return fail("bad argument to closure '" + name + "'");
            const bool fits = (p->type == TypeDesc::TypeFloat && (at2.isFloat() || at2.isInt())) ||
                              (p->type == TypeDesc::TypeInt && at2.isInt()) ||
                              (p->type.aggregate == TypeDesc::VEC3 && at2.isTriple()) ||
                              (p->type == TypeDesc::TypeString && at2.isString());
            // A call may give fewer positional arguments than the table lists. A constant string
            // where another type is expected then marks the start of the keywords. With a normal
            // and a float expected, the arguments N, "key", v leave given at 1 and one pair over.
            if (!fits) {
              if (at2.isString() && m.symbols[static_cast<std::size_t>(a[k])].kind == SymKind::Const)
                break;  // a keyword
              return fail("argument " + std::to_string(given + 1) + " of closure '" + name + "' has the wrong type");
            }
          }
          // Tells makeClosure where the keyword pairs begin: at operand 2 + positional, after the
          // result and the name.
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
          // Operands 2, 4, 5 and 6 are the position and its three explicit differentials, all
          // triples. Operand 3 is passed over, being the int flag checked just above.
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
          // displace moves the position and also writes the normal, its second operand, so neither
          // may be a constant. bump only reads its second operand, the position.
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
            // Search and get fill arrays, so their values must be arrays that may be written. A
            // write only reads its values, so single values and constants are fine there.
            const TypeSpec& v = T(a[k + 1]);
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
          // An if has two jump targets, a loop four and a function call one. The count is compared
          // with the op's own list below, before any target is copied.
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
        default: ok = false;
      }
    }
    if (!ok) return fail("wrong number or types of arguments");
    // A single op of this kind makes the whole shader carry differentials. That triples its
    // run-time storage and turns off constant folding and the specialised instructions, so every
    // op then goes through stepWithDerivs.
    if (b.code == Code::Deriv || b.code == Code::FilterWidth || b.code == Code::Texture ||
        b.code == Code::Environment || b.code == Code::Texture3d || b.code == Code::Displace)
      out.derivs = true;
    if (op.jumps.size() != wantJumps) return fail("wrong number of jump targets");
    // Control ops keep their targets in j, where other ops keep their flags. For those wantJumps
    // is 0, the loop does nothing and the flags set above stay.
    for (std::size_t k = 0; k < wantJumps; k++) b.j[k] = op.jumps[k];
    // Writes go only to symbols that may be written.
    const bool writesFirst =
        !(b.code == Code::If || b.code == Code::For || b.code == Code::While || b.code == Code::DoWhile ||
          b.code == Code::FunctionCall || b.code == Code::Printf || b.code == Code::Nop || b.code == Code::Return ||
          b.code == Code::SetMessage || b.code == Code::Break || b.code == Code::Continue || b.code == Code::Exit);
    if (writesFirst && !a.empty() && m.symbols[static_cast<std::size_t>(a[0])].kind == SymKind::Const)
      return fail("writes to a constant");
    if (b.code == Code::GetAttribute && m.symbols[static_cast<std::size_t>(a.back())].kind == SymKind::Const)
      return fail("writes to a constant");
    // Every op is kept, in the master's order, so an index means the same op in both lists. Jump
    // targets, the segment bounds and the lookup of a printf's name in step() all rest on that.
    out.ops.push_back(std::move(b));
  }
  // Comes last, because folding and lowering need the finished layout, the initial image and the
  // complete list of ops.
  return prepareExecution(out, error);
}

// Puts a parameter's value into the initial image, from which each execution starts, and marks it
// overridden so that its computed default is not run. It may be called after binding, since
// folding relied only on constants, not on parameters. On false the image is unchanged.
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
  // Only the base type and the number of cells are compared: a float[3] may set a colour, and a
  // point may set a vector, but an int never sets a float.
  const std::size_t given = static_cast<std::size_t>(t.numelements()) * t.aggregate;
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
  // For strings val points to ustrings, for numbers to ints or floats. The amount copied follows
  // from the symbol's own cells, which the test above found equal to what was given.
  std::memcpy(p, val, cells * (st.isString() ? sizeof(ustring) : 4));
  b.overridden[static_cast<std::size_t>(sym)] = 1;
  return true;
}

// ---------------------------------------------------------------- running

namespace {

enum class Flow { Normal, Break, Continue, Return, Exit };

using M4 = float[4][4];

// The product is built in t, so r may be the same array as a or b. Points are multiplied from the
// left in xform(), so the product a * b means a first, then b.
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

// A float's integer part; the lowest int for NaN and for what lies outside
// int's range, which is what the processor's conversion gives.
inline int truncToInt(float x) { return x > -2147483904.0f && x < 2147483648.0f ? static_cast<int>(x) : INT_MIN; }

// std::floor without the library call (no rounding instruction in the
// baseline instruction set): the same value for every float, -0 included.
inline float floorOf(float x) {
  if (!(std::fabs(x) < 8388608.0f)) return std::floor(x);  // integral already, infinite or NaN
  // The cast rounds towards zero, which for negative fractions is one too high: -1.5 becomes -1,
  // is found greater than x and is lowered to -2. A whole -2 stays as it is.
  float r = static_cast<float>(static_cast<int>(x));
  if (r > x) r -= 1.0f;
  // Passing through int loses the sign of a zero, so it is taken from x again: -0 gives -0 as
  // std::floor does, which matters to hashes and printed text.
  return r == 0.0f ? std::copysign(0.0f, x) : r;
}

// Inlined into the stream's per-function instructions, where fn is a constant.
[[gnu::always_inline]] inline float math1(int fn, float x) {
  // Outside a function's domain a finite value is returned rather than an infinity or NaN:
  // logarithms of 0 and below give the lowest float, square roots give 0. dmath1 gives slope 0 at
  // the same places, so the two functions have to be changed together.
  switch (fn) {
    case FSin: return std::sin(x);
    case FCos: return std::cos(x);
    case FTan: return std::tan(x);
    // Rounding can push a cosine slightly past 1, and std::asin and std::acos would answer NaN for
    // that. The clamp gives the value at the end of the range.
    case FAsin: return std::asin(std::clamp(x, -1.0f, 1.0f));
    case FAcos: return std::acos(std::clamp(x, -1.0f, 1.0f));
    case FAtan: return std::atan(x);
    case FExp: return std::exp(x);
    case FLog: return x > 0 ? std::log(x) : -3.4028235e38f;
    case FLog2: return x > 0 ? std::log2(x) : -3.4028235e38f;
    case FLog10: return x > 0 ? std::log10(x) : -3.4028235e38f;
    case FSqrt: return x > 0 ? std::sqrt(x) : 0.0f;
    case FInvSqrt: return x > 0 ? 1.0f / std::sqrt(x) : 0.0f;
    case FFloor: return floorOf(x);
    case FCeil: return std::ceil(x);
    case FRound: return std::round(x);
    case FTrunc: return std::trunc(x);
    case FAbs: return std::fabs(x);
    case FSign: return x > 0 ? 1.0f : x < 0 ? -1.0f : 0.0f;
    case FRadians: return x * 0.017453292f;
    case FDegrees: return x * 57.29578f;
    case FExp2: return std::exp2(x);
    case FSinh: return std::sinh(x);
    case FCosh: return std::cosh(x);
    case FTanh: return std::tanh(x);
    case FCbrt: return std::cbrt(x);
    case FErf: return std::erf(x);
    case FErfc: return std::erfc(x);
    case FExpm1: return std::expm1(x);
    case FLogb: return x != 0 ? std::logb(x) : -3.4028235e38f;
  }
  return 0;
}

// x^y, 0 where it is undefined, except that a negative base with an
// exponent whose reciprocal is an odd integer has its real root.
inline float power(float x, float y) {
  // Cube roots of negative numbers come through here: for -8 and 1/3 the reciprocal is 3, which is
  // odd, so the result is -(8^(1/3)) = -2. For -4 and 0.5 the reciprocal is 2, which is even, and
  // the result is 0.
  if (x < 0 && y != std::floor(y)) {
    const float r = 1.0f / y, ri = std::round(r);
    // The tolerance is needed because 1/3 has no exact float, so its reciprocal need not be
    // exactly 3. It is relative to r, to work alike for small and large roots.
    if (std::fabs(r - ri) <= 1e-5f * std::fabs(r) && std::fmod(ri, 2.0f) != 0) return -std::pow(-x, y);
    return 0.0f;
  }
  return std::pow(x, y);
}
[[gnu::always_inline]] inline float math2(int fn, float a, float b) {
  switch (fn) {
    case FPow: return power(a, b);
    case FAtan2: return std::atan2(a, b);
    // The floored remainder takes the sign of the divisor and the truncated one below takes that
    // of the dividend: for -1 and 3, FMod gives 2 and FFmod gives -1. A zero divisor gives 0 for
    // both.
    case FMod: return b != 0 ? a - b * floorOf(a / b) : 0.0f;
    case FFmod: return b != 0 ? std::fmod(a, b) : 0.0f;
    case FMin: return std::min(a, b);
    case FMax: return std::max(a, b);
    // The edge comes first and the value second; a value equal to the edge counts as past it and
    // gives 1.
    case FStep: return b < a ? 0.0f : 1.0f;
  }
  return 0;
}

// Where each global (kGlobals' order: P, I, N, Ng, u, v, dPdu, dPdv, time,
// dtime, dPdtime, Ps, Ci) lies in the shader globals: its bytes, its
// components and its differentials' bytes (-1: it carries none).
struct GlobalField {
  int at, n, dx, dy;
};
#define KALO_SG(f) static_cast<int>(offsetof(ShaderGlobals, f))
// bindGlobals indexes this table by a global's position in kGlobals, so a global added there needs
// its row at the same index here. Ci has no row, because it is a closure pointer and not a block
// of floats.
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
constexpr int kCiGlobal = 12;

// One execution of a bound shader over one ExecState. It holds references to the caller's objects,
// so they must outlive it. exec() runs the instruction stream and falls back on step() for what
// has no instruction of its own; foldConstants uses a Run as well, through fold() alone.
class Run {
 public:
  Run(const BoundShader& b, ExecState& s, ShaderGlobals& g, RendererServices* r, ErrorHandler* e,
      const std::vector<Incoming>& in, Sharing sh)
      : bs(b), st(s), sg(g), rs(r), err(e), syms(b.master->symbols), incoming(in), sharing(sh) {}

  // The order counts. The image comes first, as it overwrites everything, then incoming values and
  // globals, since computed defaults may read them, and the main code last.
  void main() {
    // A shader without symbols has no storage: an empty copy from no buffer.
    if (bs.layout.bytes > 0) std::memcpy(st.data.data(), bs.image.data(), bs.layout.bytes);
    // Constants and defaults do not vary over the surface.
    if (bs.derivs) std::memset(st.data.data() + bs.layout.bytes, 0, 2 * bs.layout.bytes);
    for (const Incoming& v : incoming) {
      std::memcpy(addr(v.sym), v.value, v.bytes);
      // Differentials are taken only when both directions were given and the symbol holds floats.
      // Otherwise the lanes keep the zeros set above, meaning a value that does not vary.
      if (bs.derivs && v.dx && v.dy && floaty(v.sym)) {
        std::memcpy(DF(v.sym, 1), v.dx, v.bytes);
        std::memcpy(DF(v.sym, 2), v.dy, v.bytes);
      }
    }
    bindGlobals();
    // Defaults computed by code, for params neither the instance nor an
    // earlier layer set.
    for (std::size_t k = 0; k < bs.computedDefaults.size(); k++) {
      // computedDefaults and program.defaults run in parallel: entry k of one is the symbol, entry
      // k of the other is where its code starts.
      const int i = bs.computedDefaults[k];
      if (bs.overridden[static_cast<std::size_t>(i)]) continue;
      bool fed = false;
      for (const Incoming& v : incoming) fed = fed || v.sym == i;
      if (fed) continue;
      // An exit, or a budget used up, in the code of a default ends the whole execution before the
      // main code, but finish() still runs so that Ci reaches the shader globals.
      if (exec(bs.program.defaults[k]) == Flow::Exit) return finish();
    }
    exec(bs.program.main);
    finish();
  }

  // Works out a folded op over the initial data block that st holds.
  void fold(const BoundOp& o) { step(o); }

  // Runs the stream from pc to the end of its segment: Exit for exit() or
  // an execution past its budget.
  Flow exec(int pc) {
    const Instr* code = bs.program.code.data();
    unsigned char* base = st.data.data();
    // The same storage seen as floats and as ints. Instructions hold cell numbers, a symbol's byte
    // offset divided by 4, and the instruction kind decides which view applies.
    float* f = reinterpret_cast<float*>(base);
    int* n = reinterpret_cast<int*>(base);
    // Takes its three values by copy, so all of them are computed before the first cell is
    // written. That lets a result overlap its operands, as in v = v * w, without one component
    // feeding the next.
    auto set3 = [f](int d, float a, float b, float c) {
      f[d] = a;
      f[d + 1] = b;
      f[d + 2] = c;
    };
    // Each instruction jumps straight to the next one's code (a jump per
    // instruction kind predicts far better than one shared switch).
    static const void* const kLabels[] = {
        &&L_End,    &&L_Halt,   &&L_Jump,   &&L_Loop,     &&L_Jz,        &&L_Generic, &&L_Copy1,     &&L_Copy3,
        &&L_CopyN,  &&L_IToF,   &&L_FToI,   &&L_FToV,     &&L_IToV,      &&L_FAdd,    &&L_FSub,      &&L_FMul,
        &&L_FDiv,   &&L_FRem,   &&L_VAdd,   &&L_VSub,     &&L_VMul,      &&L_VDiv,    &&L_VSAdd,     &&L_VSSub,
        &&L_VSMul,  &&L_VSDiv,  &&L_SVAdd,  &&L_SVSub,    &&L_SVMul,     &&L_SVDiv,   &&L_IAdd,      &&L_ISub,
        &&L_IMul,   &&L_FNeg,   &&L_VNeg,   &&L_INeg,     &&L_FLt,       &&L_FLe,     &&L_FGt,       &&L_FGe,
        &&L_FEq,    &&L_FNe,    &&L_FILt,   &&L_FILe,     &&L_FIGt,      &&L_FIGe,    &&L_FIEq,      &&L_FINe,
        &&L_ILt,    &&L_ILe,    &&L_IGt,    &&L_IGe,      &&L_IEq,       &&L_INe,     &&L_VEq,       &&L_VNe,
        &&L_FFloor, &&L_VFloor, &&L_FAbs,   &&L_FModF,    &&L_FMinF,     &&L_FMaxF,   &&L_FUn,       &&L_VUn,
        &&L_FBin,   &&L_VBin,   &&L_VSBin,  &&L_FMix,     &&L_VMix,      &&L_VSMix,   &&L_FClamp,    &&L_VClamp,
        &&L_Smooth, &&L_Dot,    &&L_Length, &&L_Distance, &&L_Normalize, &&L_Cross,   &&L_Luminance, &&L_Cons3,
        &&L_BrFLt,  &&L_BrFLe,  &&L_BrFGt,  &&L_BrFGe,    &&L_BrFILt,    &&L_BrFILe,  &&L_BrFIGt,    &&L_BrFIGe,
        &&L_BrILt,  &&L_BrILe,  &&L_BrIGt,  &&L_BrIGe};
    // The table is indexed by the number of the kind, so the labels have to stand in the order of
    // XK. The assertion compares the counts alone; a new kind needs its label at the matching
    // place.
    static_assert(sizeof(kLabels) / sizeof(kLabels[0]) == kInstrKinds, "a label per instruction kind");
    const Instr* x = code + pc;
// Goes to the following instruction. As pc is raised before it is used, code that jumps to z
// stores z - 1 first.
#define KALO_NEXT                             \
  {                                           \
    x = code + ++pc;                          \
    goto* kLabels[static_cast<int>(x->kind)]; \
  }
    goto* kLabels[static_cast<int>(x->kind)];
    {
      {
      L_End:
        return Flow::Normal;
      L_Halt:
        return Flow::Exit;
      L_Jump:
        st.budget += x->cost;
        pc = x->z - 1;
        KALO_NEXT
      L_Loop:
        st.budget += x->cost;
        // Jumps, loops and tests all add to the budget, but this is the one instruction that
        // compares it with the limit. The execution then ends as if by exit, with the line of the
        // loop's op in the message.
        if (st.budget > st.budgetLimit) {
          report(ErrorHandler::EH_ERROR, "too many operations in one execution",
                 bs.ops[static_cast<std::size_t>(x->op)].line);
          return Flow::Exit;
        }
        pc = x->z - 1;
        KALO_NEXT
      L_Jz:
        st.budget += x->cost;
        // Jumps when the condition is zero and otherwise falls through to the next instruction.
        if (!n[x->x]) pc = x->z - 1;
        KALO_NEXT
      L_Generic:
        // With differentials carried, lowerOp leaves every op generic, so each one passes through
        // stepWithDerivs and keeps its lanes in step with its values.
        if (bs.derivs)
          stepWithDerivs(bs.ops[static_cast<std::size_t>(x->op)]);
        else
          step(bs.ops[static_cast<std::size_t>(x->op)]);
        KALO_NEXT
      L_Copy1:
        n[x->d] = n[x->x];
        KALO_NEXT
      L_Copy3 : {
        // All three cells are read before the first is written, so source and destination may
        // overlap. Copying as ints leaves the bits of a float untouched, whatever they are.
        const int a = n[x->x], b = n[x->x + 1], c = n[x->x + 2];
        n[x->d] = a;
        n[x->d + 1] = b;
        n[x->d + 2] = c;
        KALO_NEXT
      }
      L_CopyN:
        // y holds a number of cells here, not an operand's place. lowerOp uses this for matrices,
        // arrays and array elements, and counts a string or closure as two cells.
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
        // A division by zero gives 0 in this language, never an infinity or NaN. The vector forms
        // apply the same rule to each component, so one zero component does not spoil the others.
        f[x->d] = f[x->y] != 0 ? f[x->x] / f[x->y] : 0.0f;
        KALO_NEXT
      L_FRem:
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
        const float s = f[x->y];
        // The divisor is shared, so one test covers the whole triple: a zero gives (0, 0, 0).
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
        // Goes through unsigned because overflow of signed ints is undefined in C++. The result
        // wraps: the highest int plus 1 gives the lowest int. Subtraction, multiplication and
        // negation do the same.
        n[x->d] = static_cast<int>(static_cast<unsigned>(n[x->x]) + static_cast<unsigned>(n[x->y]));
        KALO_NEXT
      L_ISub:
        n[x->d] = static_cast<int>(static_cast<unsigned>(n[x->x]) - static_cast<unsigned>(n[x->y]));
        KALO_NEXT
      L_IMul:
        n[x->d] = static_cast<int>(static_cast<unsigned>(n[x->x]) * static_cast<unsigned>(n[x->y]));
        KALO_NEXT
      L_FNeg:
        f[x->d] = -f[x->x];
        KALO_NEXT
      L_VNeg:
        set3(x->d, -f[x->x], -f[x->x + 1], -f[x->x + 2]);
        KALO_NEXT
      L_INeg:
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
        // Written as the negation of equality, as in step(), so a NaN is unequal to everything,
        // itself included.
        n[x->d] = !(f[x->x] == f[x->y]);
        KALO_NEXT
      L_FILt:
        // In the FI kinds x is the float and y the int, which is converted to float as num() does.
        // An int standing on the left is handled by lowerOp, which swaps the operands and turns
        // the comparison round.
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
        const bool eq = f[x->x] == f[x->y] && f[x->x + 1] == f[x->y + 1] && f[x->x + 2] == f[x->y + 2];
        // One body serves both kinds: equality is computed once, and the result is 1 when it
        // agrees with what the instruction asks for.
        n[x->d] = (x->kind == XK::VEq) == eq;
        KALO_NEXT
      }
      L_FFloor:
        // The function number is a constant here, so the inlined switch in math1 shrinks to the
        // one case. Functions without a kind of their own go through the pointer in FUn and VUn.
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
        // f1 points to a copy of math1 made for one function number, set by lowerOp from kUnary,
        // so no switch runs here.
        f[x->d] = x->f1(f[x->x]);
        KALO_NEXT
      L_VUn:
        set3(x->d, x->f1(f[x->x]), x->f1(f[x->x + 1]), x->f1(f[x->x + 2]));
        KALO_NEXT
      L_FBin:
        f[x->d] = x->f2(f[x->x], f[x->y]);
        KALO_NEXT
      L_VBin:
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
        // A VMix has one blend factor per component, a VSMix a single one. With step 0 all three
        // reads hit the same cell, which is how the shared body serves both.
        const int tz = x->z, step = x->kind == XK::VMix ? 1 : 0;
        const float t0 = f[tz], t1 = f[tz + step], t2 = f[tz + 2 * step];
        set3(x->d, f[x->x] * (1.0f - t0) + f[x->y] * t0, f[x->x + 1] * (1.0f - t1) + f[x->y + 1] * t1,
             f[x->x + 2] * (1.0f - t2) + f[x->y + 2] * t2);
        KALO_NEXT
      }
      L_FClamp:
        // The lower bound is applied first and the upper one last, so with bounds the wrong way
        // round the upper bound wins. step() nests the calls in the same order.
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
        // Testing both edges before dividing also covers edges that coincide: any number is then
        // below e0 or not below e1, so the division by e1 - e0 is not reached with zero width.
        // Halfway between distinct edges the result is 0.5.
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
        // A vector of length 0 has no direction and gives (0, 0, 0) instead of a division by zero.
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
        // The weights add up to 1, so a grey keeps its value. step() and tangent() use the same
        // three numbers and have to follow any change.
        f[x->d] = 0.2126f * f[x->x] + 0.7152f * f[x->x + 1] + 0.0722f * f[x->x + 2];
        KALO_NEXT
      L_Cons3:
        set3(x->d, f[x->x], f[x->y], f[x->z]);
        KALO_NEXT
#define KALO_BRANCH(label, test) \
  label : {                      \
    const bool r = test;         \
    n[x->d] = r;                 \
    if (!r) pc = x->z - 1;       \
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
      }
    }
#undef KALO_NEXT
  }

 private:
  unsigned char* addr(int s) { return st.data.data() + bs.layout.offset[static_cast<std::size_t>(s)]; }
  // The differential of a float-based symbol along x (lane 1) or y (lane 2);
  // only while bs.derivs.
  float* DF(int s, int lane) {
    // Lane 0 is the value itself; lanes 1 and 2 lie one and two whole layouts further on. A symbol
    // thus has the same offset within every lane.
    return reinterpret_cast<float*>(addr(s) + static_cast<std::size_t>(lane) * bs.layout.bytes);
  }
  bool floaty(int s) const {
    const TypeSpec& t = T(s);
    return !t.closure && !t.isStruct() && t.td.basetype == TypeDesc::FLOAT;
  }
  // Component k of the differential, spread like num(); nothing varies in
  // an int, a string or a closure.
  float dnum(int s, int lane, int k) {
    if (!bs.derivs || !floaty(s)) return 0.0f;
    const int n = cells(s);
    // One component is spread over all k, as in num(). A float beside a colour thereby adds the
    // same change to each channel.
    return DF(s, lane)[n == 1 ? 0 : std::min(k, n - 1)];
  }
  Vec3 dvec(int s, int lane) { return {dnum(s, lane, 0), dnum(s, lane, 1), dnum(s, lane, 2)}; }
  void setD(int s, int lane, const Vec3& v) {
    DF(s, lane)[0] = v.x;
    DF(s, lane)[1] = v.y;
    DF(s, lane)[2] = v.z;
  }
  float* F(int s) { return reinterpret_cast<float*>(addr(s)); }
  int* I(int s) { return reinterpret_cast<int*>(addr(s)); }
  ustring* S(int s) { return reinterpret_cast<ustring*>(addr(s)); }
  const ClosureColor** C(int s) { return reinterpret_cast<const ClosureColor**>(addr(s)); }
  const TypeSpec& T(int s) const { return syms[static_cast<std::size_t>(s)].type; }
  int cells(int s) const { return bs.layout.cells[static_cast<std::size_t>(s)]; }
  // Component k of a numeric symbol as float (a scalar spread over all).
  float num(int s, int k) {
    const int n = cells(s);
    // A single cell answers for every component, which is how scalars are spread over triples. A
    // larger k than the symbol has reads its last cell and never past it.
    const int i = n == 1 ? 0 : std::min(k, n - 1);
    return T(s).isInt() ? static_cast<float>(I(s)[i]) : F(s)[i];
  }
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
    // Every fifth cell of a row-by-row 4x4 matrix lies on its diagonal: 0, 5, 10 and 15.
    for (int i = 0; i < 16; i++) out[i] = (i % 5 == 0) ? d : 0.0f;
  }
  Vec3 vec(int s) { return {num(s, 0), num(s, 1), num(s, 2)}; }
  void setVec(int s, const Vec3& v) {
    F(s)[0] = v.x;
    F(s)[1] = v.y;
    F(s)[2] = v.z;
  }

  void report(int code, const std::string& msg, int line) {
    // Without an error handler the message is dropped and the shader runs on. The handler decides
    // what a code means; nothing stops here.
    if (err) (*err)(code, "shader " + bs.master->name + " line " + std::to_string(line) + ": " + msg);
  }

  // The globals in kGlobals' order: P, I, N, Ng, u, v, dPdu, dPdv, time,
  // dtime, dPdtime, Ps, Ci.
  void bindGlobals() {
    const char* g = reinterpret_cast<const char*>(&sg);
    for (const auto& [s, gi] : bs.globals) {
      // The closure is taken over as a pointer, so a shader that adds to Ci builds on top of it,
      // and finish() hands the sum back.
      if (gi == kCiGlobal) {
        *C(s) = sg.Ci;  // what earlier layers of the group left
        continue;
      }
      const GlobalField& k = kGlobalFields[gi];
      float* d = F(s);
      if (k.n == 3)
        std::memcpy(d, g + k.at, 12);
      else
        std::memcpy(d, g + k.at, 4);
      // Globals without differentials keep the zeros main() put into the lanes, so the derivative
      // of N, for example, is 0.
      if (!bs.derivs || k.dx < 0) continue;
      if (k.n == 3) {
        std::memcpy(DF(s, 1), g + k.dx, 12);
        std::memcpy(DF(s, 2), g + k.dy, 12);
      } else {
        std::memcpy(DF(s, 1), g + k.dx, 4);
        std::memcpy(DF(s, 2), g + k.dy, 4);
      }
    }
  }
  void finish() {
    // A shader that never names Ci has no symbol for it, and the closure of the earlier layers
    // stays in the shader globals unchanged.
    if (bs.ci >= 0) sg.Ci = const_cast<ClosureColor*>(*C(bs.ci));
  }

  // Hands out memory for closures from 64 KiB blocks, by moving a mark forward. Nothing is freed
  // one by one: executeShader sets the mark back, so what this returned is valid until the next
  // execution on the same state. Null when a request is larger than a block or the blocks are used
  // up.
  void* alloc(std::size_t bytes) {
    // Rounds up to a multiple of 16, so that the next piece starts aligned as well: 20 bytes take
    // 32.
    bytes = (bytes + 15) & ~std::size_t(15);
    constexpr std::size_t kBlock = 64 * 1024;
    constexpr std::size_t kMaxBlocks = 1024;
    if (bytes > kBlock) return nullptr;
    if (st.arena.empty()) {
      st.arena.emplace_back(new char[kBlock]);
      st.arenaBlock = 0;
      st.arenaUsed = 0;
    }
    // A request that does not fit leaves the tail of the block unused and starts the next one. At
    // 1024 blocks, 64 MiB, the limit is reached and the caller gets null.
    if (st.arenaUsed + bytes > kBlock) {
      if (st.arenaBlock + 1 >= kMaxBlocks) return nullptr;
      st.arenaBlock++;
      // A block from an earlier execution is used again if there is one; a new block is allocated
      // only past the end of the list.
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
    // One lock for all files and all shader runs in the process, held from opening to closing,
    // since several threads may append to the same file.
    static std::mutex lock;
    const std::lock_guard<std::mutex> hold(lock);
    std::FILE* f = std::fopen(file.c_str(), "ab");
    const bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // The file is closed whether or not the write went through. A failure on closing counts as
    // well, as buffered text may only reach the disk at that point.
    if (f && std::fclose(f) != 0 && ok) {
      report(ErrorHandler::EH_ERROR, "cannot write to \"" + file + "\": " + std::strerror(errno), line);
      return;
    }
    if (!ok) report(ErrorHandler::EH_ERROR, "cannot write to \"" + file + "\": " + std::strerror(errno), line);
  }

  // Gives the matrix from a named space to common, or from common to the space when inverse is
  // set. Every space but common and world needs the renderer, so without one they are unknown. out
  // is written even when the answer is false, with whatever m then holds, so callers can go on
  // after reporting.
  bool spaceMatrix(const std::string& space, float out[16], bool inverse) {
    Matrix44 m;
    bool ok = true;
    if (space == "common" || space == "world") {
    } else if (space == "shader" || space == "object") {
      TransformationPtr x = space == "shader" ? sg.shader2common : sg.object2common;
      ok = rs && (inverse ? rs->get_inverse_matrix(&sg, m, x, sg.time) : rs->get_matrix(&sg, m, x, sg.time));
    } else {
      ok = rs && (inverse ? rs->get_inverse_matrix(&sg, m, ustring(space), sg.time)
                          : rs->get_matrix(&sg, m, ustring(space), sg.time));
    }
    std::memcpy(out, m.m, 64);
    return ok;
  }

  // Transforms a row vector, with the translation in cells 12 to 14. Kind 0 is a point, 1 a
  // direction and 2 a normal; only a point is translated and divided by w.
  static Vec3 xform(const float m[16], const Vec3& p, int kind) {
    if (kind == 2) {
      // Normals: by the inverse transpose.
      float inv[16];
      // A matrix without an inverse cannot carry a normal, so the normal is returned as it was.
      if (!invertMatrix4(m, inv)) return p;
      // Multiplying by the rows of the inverse is the product with its transpose. This keeps a
      // normal at right angles to its surface under uneven scaling, which the plain matrix would
      // not.
      return {p.x * inv[0] + p.y * inv[1] + p.z * inv[2], p.x * inv[4] + p.y * inv[5] + p.z * inv[6],
              p.x * inv[8] + p.y * inv[9] + p.z * inv[10]};
    }
    Vec3 r{p.x * m[0] + p.y * m[4] + p.z * m[8], p.x * m[1] + p.y * m[5] + p.z * m[9],
           p.x * m[2] + p.y * m[6] + p.z * m[10]};
    if (kind == 0) {
      const float w = p.x * m[3] + p.y * m[7] + p.z * m[11] + m[15];
      r.x += m[12];
      r.y += m[13];
      r.z += m[14];
      // An affine matrix has w = 1 and needs no division; 0 is left out because it cannot be
      // divided by.
      if (w != 1.0f && w != 0.0f) {
        r.x /= w;
        r.y /= w;
        r.z /= w;
      }
    }
    return r;
  }

  // The converting assignment, for whatever bindShader did not mark as a plain copy of bytes. It
  // relies on canAssign having allowed the pair of types, so it handles only those combinations.
  void assign(int d, int s) {
    const TypeSpec& dt = T(d);
    const TypeSpec& stp = T(s);
    // An array goes into one at least as long: its own elements only.
    const std::size_t count = static_cast<std::size_t>(std::min(cells(d), cells(s)));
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
      std::memmove(addr(d), addr(s), 4 * count);
      return;
    }
    // A scalar given to a matrix arrives through mat() as that number on the diagonal. The step
    // through m lets source and destination be the same symbol.
    if (dt.isMatrix()) {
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
    float tmp[3];
    for (int k = 0; k < n; k++) tmp[k] = num(s, k);
    for (int k = 0; k < n; k++) F(d)[k] = tmp[k];
  }

  void writeElem(int arr, int idx, int val, int line) {
    // An index out of range is reported and then moved to the nearest element, so the write still
    // lands inside the array: index 7 of a float[4] writes element 3.
    const int len = T(arr).arrayLength();
    int i = idx;
    if (i < 0 || i >= len) {
      report(ErrorHandler::EH_ERROR,
             "index " + std::to_string(i) + " out of range for '" + syms[static_cast<std::size_t>(arr)].name + "'",
             line);
      i = std::clamp(i, 0, len - 1);
    }
    const TypeSpec e = T(arr).elementType();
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

  // Reports an index that is out of range and returns the nearest valid one, so callers can use
  // the result without a further test. n has to be at least 1.
  int clampIndex(int v, int n, int line, const char* what) {
    if (v < 0 || v >= n) {
      report(ErrorHandler::EH_ERROR, std::string(what) + " index " + std::to_string(v) + " out of range", line);
      return std::clamp(v, 0, n - 1);
    }
    return v;
  }

  // The general code for one op, used by Generic instructions, by stepWithDerivs and by fold(). It
  // takes operand counts and types as bindShader checked them and tests only what depends on
  // values, such as indices and divisors. The specialised instructions must give the same results
  // as the cases here.
  void step(const BoundOp& o) {
    const auto& a = o.a;
    switch (o.code) {
      case Code::Nop: return;
      case Code::Assign:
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
        // Only ops marked as all-float take the short way below; closures, matrices, ints and
        // triples go to arith().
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
          // A scalar is compared with each component of a triple: the float 1 equals the colour
          // (1, 1, 1) but not (1, 1, 0).
          const int n = std::max(cells(a[1]), cells(a[2]));
          for (int k = 0; k < n; k++) {
            // Two ints are compared as ints, because floats cannot tell large ones apart: 16777217
            // and 16777216 become the same float.
            if (T(a[1]).isInt() && T(a[2]).isInt())
              eq = eq && I(a[1])[0] == I(a[2])[0];
            else
              eq = eq && num(a[1], k) == num(a[2], k);
          }
        }
        I(a[0])[0] = (o.code == Code::Eq) == eq;
        return;
      }
      case Code::Lt:
      case Code::Le:
      case Code::Gt:
      case Code::Ge: {
        bool r;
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
      // The shift count is reduced to 0 to 31, since shifting by 32 or more is undefined in C++: a
      // count of 33 shifts by 1. The unsigned cast keeps bits moved into the sign position well
      // defined.
      case Code::Shl: I(a[0])[0] = static_cast<int>(static_cast<unsigned>(I(a[1])[0]) << (I(a[2])[0] & 31)); return;
      case Code::Shr: I(a[0])[0] = I(a[1])[0] >> (I(a[2])[0] & 31); return;
      case Code::CompRef: F(a[0])[0] = F(a[1])[clampIndex(I(a[2])[0], 3, o.line, "component")]; return;
      case Code::CompAssign: F(a[0])[clampIndex(I(a[1])[0], 3, o.line, "component")] = num(a[2], 0); return;
      case Code::ARef: {
        const int i = clampIndex(I(a[2])[0], T(a[1]).arrayLength(), o.line, "array");
        const int agg = T(a[0]).aggregate();
        const std::size_t cb = (T(a[0]).isString() || T(a[0]).closure) ? 8 : 4;
        // Copies the element's bytes, which works for every element type because the result has
        // exactly that type. Element i of a colour array starts at cell 3 * i.
        std::memcpy(addr(a[0]), addr(a[1]) + cb * static_cast<std::size_t>(i * agg),
                    cb * static_cast<std::size_t>(agg));
        return;
      }
      case Code::AAssign: writeElem(a[0], I(a[1])[0], a[2], o.line); return;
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
          for (int k = 0; k < 16; k++) F(a[0])[k] = F(a[k + 1])[0];
          return;
        }
        const std::size_t first = a.size() == 5 ? 2 : 1;
        Vec3 v{F(a[first])[0], F(a[first + 1])[0], F(a[first + 2])[0]};
        if (first == 2 && T(a[0]).td.vecsemantics != TypeDesc::COLOR) {
          float m[16];
          if (!spaceMatrix(S(a[1])[0].string(), m, false))
            report(ErrorHandler::EH_ERROR, "unknown transformation \"" + S(a[1])[0].string() + "\"", o.line);
          // The kind of transformation follows from what is constructed: a normal goes by the
          // inverse transpose, a vector without the translation, a point with it.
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
          // The call stands before && ok so that it runs even when the first space was unknown:
          // toInv has to be filled before the multiplication below.
          ok = spaceMatrix(S(a[2])[0].string(), toInv, true) && ok;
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
          I(a[0])[0] = o.j[0] == FAbs ? (x < 0 ? -x : x) : (x > 0) - (x < 0);
          return;
        }
        for (int k = 0; k < cells(a[0]); k++) F(a[0])[k] = math1(o.j[0], F(a[1])[k]);
        return;
      }
      case Code::Binary: {
        if (T(a[0]).isInt()) {
          const int x = I(a[1])[0], y = I(a[2])[0];
          int r;
          if (o.j[0] == FMin || o.j[0] == FMax) {
            r = o.j[0] == FMin ? std::min(x, y) : std::max(x, y);
          } else {
            // fmod truncates, mod floors (its result takes the divisor's sign).
            r = (y == 0 || y == -1) ? 0 : x % y;
            // For -7 and 3 the remainder is -1; mod adds the divisor and gives 2, while fmod keeps
            // -1. A divisor of -1 was answered with 0 above, because the lowest int % -1
            // overflows.
            if (o.j[0] == FMod && r != 0 && (r < 0) != (y < 0)) r += y;
          }
          I(a[0])[0] = r;
          return;
        }
        float r[3];
        for (int k = 0; k < cells(a[0]); k++) r[k] = math2(o.j[0], num(a[1], k), num(a[2], k));
        for (int k = 0; k < cells(a[0]); k++) F(a[0])[k] = r[k];
        return;
      }
      case Code::Ternary: {
        if (T(a[0]).isInt()) {
          I(a[0])[0] = std::min(std::max(I(a[1])[0], I(a[2])[0]), I(a[3])[0]);
          return;
        }
        float r[3];
        for (int k = 0; k < cells(a[0]); k++) {
          const float x = num(a[1], k), y = num(a[2], k), z = num(a[3], k);
          r[k] = o.j[0] == FClamp ? std::min(std::max(x, y), z) : x * (1.0f - z) + y * z;
        }
        for (int k = 0; k < cells(a[0]); k++) F(a[0])[k] = r[k];
        return;
      }
      case Code::Smoothstep: {
        const float e0 = F(a[1])[0], e1 = F(a[2])[0], x = F(a[3])[0];
        float r;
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
        float p[4] = {0, 0, 0, 0};
        const int cells = T(a[1]).isTriple() ? 3 : 1;
        // The fourth coordinate always goes to slot 3, so a float position with a time fills slots
        // 0 and 3, and the slots between stay 0. tangent() fills its points the same way.
        for (int k = 0; k < cells; k++) p[k] = num(a[1], k);
        if (a.size() > 2) p[3] = num(a[2], 0);
        const int outs = T(a[0]).isTriple() ? 3 : 1;
        // The component number is the seed, so the three channels of a colour are three different
        // patterns, and a float result equals the first of them.
        for (int k = 0; k < outs; k++) {
          float v = o.code == Code::CellNoise ? (o.j[0] ? hashNoise(p, k) : cellNoise(p, k)) : perlinNoise(p, k);
          // Brings the signed range [-1, 1] to [0, 1]. tangent() scales its slope by the same 0.5.
          if (o.code == Code::Noise) v = 0.5f * v + 0.5f;
          F(a[0])[k] = v;
        }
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
        if (na == 3 && T(a[1]).isMatrix()) {
          std::memcpy(m, F(a[1]), 64);
        } else if (na == 3) {
          ok = spaceMatrix(S(a[1])[0].string(), m, true);  // common to the named space
        } else {
          // With two names the way leads through common: from the first space to common, then from
          // common to the second.
          float from[16], toInv[16];
          ok = spaceMatrix(S(a[1])[0].string(), from, false);
          ok = spaceMatrix(S(a[2])[0].string(), toInv, true) && ok;
          matMul(from, toInv, m);
        }
        if (!ok) report(ErrorHandler::EH_ERROR, "unknown transformation", o.line);
        setVec(a[0], xform(m, vec(a[na - 1]), o.j[0]));
        return;
      }
      case Code::Texture:
      case Code::Environment: lookup(o); return;
      case Code::Trace: {
        RendererServices::TraceOpt opt;
        // Option names that are not listed, or a trace set that is not a string, are passed over
        // and leave the option at its default.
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
        const Vec3 P = vec(a[1]), R = vec(a[2]), z{};
        I(a[0])[0] = rs && rs->trace(opt, &sg, P, z, z, R, z, z);
        return;
      }
      case Code::Raytype: {
        static const char* const kNames[] = {"camera", "shadow", "reflection", "refraction", "diffuse", "glossy"};
        int bit = 0;
        // Each known name stands for one bit by its place in the list: camera 1, shadow 2, up to
        // glossy 32. An unknown name leaves bit at 0, and the answer is then 0.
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
        // The second space is asked for only when the first is known. The matrices themselves are
        // not used, only the answers.
        I(a[0])[0] = spaceMatrix(S(a[1])[0].string(), m, false) && spaceMatrix(S(a[2])[0].string(), m, true);
        return;
      }
      case Code::TextureInfo: {
        // The renderer writes the whole of what it answers, or nothing.
        I(a[0])[0] = rs && rs->get_texture_info(&sg, S(a[1])[0], 0, S(a[2])[0], T(a[3]).td, addr(a[3]));
        return;
      }
      case Code::GetAttribute: {
        const std::size_t na = a.size();
        const int value = a[na - 1];
        const ustring object = na == 4 ? S(a[1])[0] : ustring();
        // The renderer writes straight into the storage of the destination symbol, in that
        // symbol's own type. Without an object operand an empty name is passed.
        I(a[0])[0] = rs && rs->get_attribute(&sg, false, object, T(value).td, S(a[na - 2])[0], addr(value));
        return;
      }
      case Code::Printf: {
        // printf, fprintf, warning and error share one code, so the name is fetched from the
        // master by the op's place in bs.ops. o therefore has to be the element in that list, not
        // a copy of it.
        const std::string& kind = bs.master->ops[static_cast<std::size_t>(&o - bs.ops.data())].name;
        if (kind == "fprintf") {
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
        // The component number is again the seed, and the periods wrap the lattice, so the pattern
        // repeats after that many whole cells.
        noiseArgs(o, p, period);
        for (int k = 0; k < cells(a[0]); k++) {
          const float v = perlinNoise(p, k, period);
          F(a[0])[k] = o.j[0] ? v : 0.5f * v + 0.5f;
        }
        return;
      }
      case Code::TransformC: {
        Vec3 c = vec(a[3]);
        const std::string &from = S(a[1])[0].string(), &to = S(a[2])[0].string();
        // c is converted in place, first to linear RGB and then to the target. When a name is
        // unknown, the message names the first space if that was the bad one, otherwise the
        // second, and the colour is returned as far as it got.
        if (!toRGB(from, c) || !fromRGB(to, c))
          report(ErrorHandler::EH_ERROR, "unknown color space \"" + (knownColorSpace(from) ? to : from) + "\"", o.line);
        setVec(a[0], c);
        return;
      }
      case Code::Closure: makeClosure(o); return;
      case Code::Spectrum: setVec(a[0], o.j[0] ? wavelengthColor(F(a[1])[0]) : blackbody(F(a[1])[0])); return;
      case Code::TransformU: transformUnits(o); return;
      case Code::IsConnected: I(a[0])[0] = bs.connected[static_cast<std::size_t>(a[1])]; return;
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
        // The result is the lane itself for Dx and Dy and 0 for Dz. filterwidth gives the length
        // of the two changes together: changes of 3 and 4 give 5.
        const int n = cells(a[0]);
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
    // Returns the text that the ustring refers to. The library keeps such texts in its own table,
    // so the reference stays good even when the op writes its result over the operand.
    auto str = [&](std::size_t k) -> const std::string& { return S(a[k])[0].string(); };
    switch (o.j[0]) {
      case SConcat: {
        std::string r;
        for (std::size_t k = 1; k < a.size(); k++) r += str(k);
        S(a[0])[0] = ustring(r);
        return;
      }
      case SStrlen: I(a[0])[0] = static_cast<int>(str(1).size()); return;
      // compare() takes at most the length of the prefix from the text, so a text shorter than the
      // prefix compares unequal and gives 0.
      case SStartswith: I(a[0])[0] = str(1).compare(0, str(2).size(), str(2)) == 0; return;
      case SEndswith: {
        const std::string &t = str(1), &e = str(2);
        // The length is tested first, because for a longer suffix the subtraction of unsigned
        // sizes would wrap round to a huge start position.
        I(a[0])[0] = t.size() >= e.size() && t.compare(t.size() - e.size(), e.size(), e) == 0;
        return;
      }
      case SSubstr: {
        const std::string& t = str(1);
        const long long len = static_cast<long long>(t.size());
        long long b = I(a[2])[0];
        // A negative start counts from the end. For "hello" with start -3 and length 2, b becomes
        // 2 and the result is "ll". Start and length are then held within the text, so substr()
        // cannot throw.
        if (b < 0) b += len;
        b = std::clamp(b, 0LL, len);
        long long n = a.size() > 3 ? I(a[3])[0] : len - b;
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
        // strtol works in long and stops at that type's limits, so a number too large for an int
        // ends up at the highest or lowest int rather than losing its upper bits.
        I(a[0])[0] = end == p ? 0 : static_cast<int>(std::clamp<long>(v, INT32_MIN, INT32_MAX));
        return;
      }
      case SStof: {
        const char* p = str(1).c_str();
        char* end = nullptr;
        const float v = std::strtof(p, &end);
        F(a[0])[0] = end == p ? 0.0f : v;
        return;
      }
      case SGetchar: {
        const std::string& t = str(1);
        const int k = I(a[2])[0];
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
          for (int k = 0; k < n; k++) {
            if (T(a[1]).isInt()) {
              c[k] = I(a[1])[0];
            } else {
              float v = F(a[1])[k];
              if (v == 0) v = 0;  // -0 and 0 alike
              std::memcpy(&c[k], &v, 4);
            }
          }
          // The second value goes into the slot after those of the first: slot 1 after a float,
          // slot 3 after a triple.
          if (a.size() > 2) {
            float v = F(a[2])[0];
            if (v == 0) v = 0;
            std::memcpy(&c[n], &v, 4);
          }
          // The seed records the shape of the arguments, so that equal slots do not mean equal
          // hashes: a float with a second value has seed 9, a triple 3, and a triple with a second
          // value 11.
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
    const std::string& pattern = S(a[withResults ? 3 : 2])[0].string();
    // Set to 0 before anything can go wrong, so that each early return below means no match. The
    // position array is not touched in those cases.
    I(a[0])[0] = 0;
    if (subject.size() > kMaxRegexSubject || pattern.size() > kMaxRegexPattern) {
      report(ErrorHandler::EH_ERROR, "regular expression or its subject too long", o.line);
      return;
    }
    std::smatch mr;
    bool found = false;
    try {
      // The expression is compiled anew for each op run, in the POSIX extended grammar. A
      // malformed one throws, and so may a match that grows too complex; both are reported below.
      const std::regex re(pattern, std::regex::extended);
      // regex_match needs the whole subject to fit the expression, regex_search any part of it. mr
      // points into subject, which lives as long as the ustring's text.
      found = o.j[0] == SRegexMatch ? std::regex_match(subject, mr, re) : std::regex_search(subject, mr, re);
    } catch (const std::exception& e) {
      report(ErrorHandler::EH_ERROR, "bad regular expression \"" + pattern + "\": " + e.what(), o.line);
      return;
    }
    I(a[0])[0] = found;
    if (!withResults) return;
    const int len = T(a[2]).arrayLength();
    for (int k = 0; k < len; k++) {
      // Positions come in pairs, start then end, with the whole match first and the groups after
      // it. Searching "abbc" for "b+" gives 1 and 3. Entries for groups that are missing or took
      // no part are -1.
      const std::size_t sub = static_cast<std::size_t>(k / 2);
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
    // The highest number of cuts; a negative value means no limit. With 1, the text "a b c" gives
    // "a" and "b c".
    const int maxsplit = I(a[4])[0];
    const int room = T(a[2]).arrayLength();
    std::vector<std::string> parts;
    if (sep.empty()) {
      // Runs of white space separate; none lead or trail a word.
      std::size_t k = 0;
      while (k < t.size()) {
        while (k < t.size() && std::isspace(static_cast<unsigned char>(t[k]))) k++;
        if (k >= t.size()) break;
        // Once the cuts are used up, the rest of the text becomes one last part, keeping the white
        // space inside it but not that at its end.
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
        // With a separator given, empty parts are kept: "a,,b" gives three parts and "a," ends
        // with an empty one. When no separator is left or the limit is reached, the remaining text
        // is the last part.
        if (e == std::string::npos || (maxsplit >= 0 && static_cast<int>(parts.size()) == maxsplit)) {
          parts.push_back(t.substr(k));
          break;
        }
        parts.push_back(t.substr(k, e - k));
        k = e + sep.size();
      }
    }
    // Parts beyond the length of the array are dropped, and the result is the number stored.
    // Elements after that number keep their old values.
    const int n = std::min(room, static_cast<int>(parts.size()));
    for (int k = 0; k < n; k++) S(a[2])[k] = ustring(parts[static_cast<std::size_t>(k)]);
    I(a[0])[0] = n;
  }

  // A periodic noise's point and its whole periods (one or more; under
  // one no wrapping).
  void noiseArgs(const BoundOp& o, float p[4], int period[4]) {
    const auto& a = o.a;
    const int pc = T(a[1]).isTriple() ? 3 : 1;
    for (int k = 0; k < pc; k++) {
      p[k] = num(a[1], k);
      // Periods are rounded to whole cells: 2.6 wraps after 3, and 0.4 becomes 0, which means no
      // wrapping. The upper bound keeps the conversion to int in range and also turns away NaN.
      // Callers pass zeroed arrays, since a float position fills slot 0 only.
      const float q = std::round(num(a[3], k));
      period[k] = q >= 1 && q < 1e9f ? static_cast<int>(q) : 0;
    }
    p[3] = num(a[2], 0);
    const float q = std::round(num(a[4], 0));
    period[3] = q >= 1 && q < 1e9f ? static_cast<int>(q) : 0;
  }

  // The spline bases: a 4x4 matrix on four knots and the step from one
  // segment's knots to the next.
  struct SplineBasis {
    const char* name;
    float m[4][4];
    // How many knots the next segment lies further on: 1 where segments share three knots, 3 for
    // bezier, where only the end point is shared, and 2 for hermite, whose knots are pairs of
    // value and slope.
    int step;
  };
  static const SplineBasis* splineBasis(const std::string& name) {
    // The rows give the coefficients of t^3, t^2, t and 1, and the columns the share of each of
    // the four knots. The last row is thus the value at the start of a segment: for "catmull-rom"
    // that is the second knot alone.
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
    for (const SplineBasis& b : k)
      if (name == b.name) return &b;
    return nullptr;
  }

  // Component c of the spline through n knots (agg floats each) at x.
  static float splineAt(const SplineBasis& b, float x, const float* knots, int n, int agg, int c) {
    // The number of whole segments: 7 bezier knots give (7 - 4) / 3 + 1 = 2. Six give only 1, and
    // the last two knots are then not used. n has to be at least 4, which spline() and tangent()
    // check before calling.
    const int segs = (n - 4) / b.step + 1;
    x = std::clamp(x, 0.0f, 1.0f) * static_cast<float>(segs);
    // At x = 1 the floor gives segs, one segment too many; the minimum keeps the last segment with
    // t = 1, so the spline reaches its end without reading past the knots.
    const int seg = std::min(static_cast<int>(std::floor(x)), segs - 1);
    const float t = x - static_cast<float>(seg);
    const float* k = knots + static_cast<std::ptrdiff_t>(seg * b.step * agg);
    float coef[4];
    for (int r = 0; r < 4; r++)
      coef[r] = b.m[r][0] * k[c] + b.m[r][1] * k[agg + c] + b.m[r][2] * k[2 * agg + c] + b.m[r][3] * k[3 * agg + c];
    return ((coef[0] * t + coef[1]) * t + coef[2]) * t + coef[3];
  }

  // The slope of component c of the spline at x, per unit of x.
  static float splineSlope(const SplineBasis& b, float x, const float* knots, int n, int agg, int c) {
    const int segs = (n - 4) / b.step + 1;
    x = std::clamp(x, 0.0f, 1.0f) * static_cast<float>(segs);
    const int seg = std::min(static_cast<int>(std::floor(x)), segs - 1);
    const float t = x - static_cast<float>(seg);
    const float* k = knots + static_cast<std::ptrdiff_t>(seg * b.step * agg);
    // Three coefficients are enough, since the constant term has no slope.
    float coef[3];
    for (int r = 0; r < 3; r++)
      coef[r] = b.m[r][0] * k[c] + b.m[r][1] * k[agg + c] + b.m[r][2] * k[2 * agg + c] + b.m[r][3] * k[3 * agg + c];
    // The cubic is in t, which runs segs times as fast as x, so the slope per unit of x is segs
    // times the slope in t.
    return ((3 * coef[0] * t + 2 * coef[1]) * t + coef[2]) * static_cast<float>(segs);
  }

  void spline(const BoundOp& o) {
    const auto& a = o.a;
    const int agg = T(a[4]).aggregate();
    // The shader's own count is held to the length of the array, so too large a count cannot lead
    // to reads behind it.
    const int n = std::min(I(a[3])[0], T(a[4]).arrayLength());
    const int out = cells(a[0]);
    // An unknown basis or too few knots thereby gives 0 after the report, not what the result held
    // before.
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
    const float vlo = splineAt(*b, 0, knots, n, 1, 0), vhi = splineAt(*b, 1, knots, n, 1, 0);
    // The curve may rise or fall; the two end values decide which, and the comparisons below turn
    // round accordingly. Values beyond the ends give 0 or 1, so halving starts only when x lies
    // between them.
    const bool rising = vhi >= vlo;
    if (rising ? x <= vlo : x >= vlo) {
      F(a[0])[0] = 0;
      return;
    }
    if (rising ? x >= vhi : x <= vhi) {
      F(a[0])[0] = 1;
      return;
    }
    // Each pass halves the interval, and after 40 its width is below 1e-12, finer than floats near
    // 1 can tell apart. The fixed count also ends the search for knots that are not monotonic.
    for (int it = 0; it < 40; it++) {
      const float mid = 0.5f * (lo + hi);
      // True when the answer lies in the upper half, for both directions: on a rising curve when
      // the middle is too low, on a falling one when it is not too low.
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
    // Used to decide which of two names an error message should blame. It has to list the same
    // names that toRGB and fromRGB accept.
    return s == "rgb" || s == "RGB" || s == "linear" || s == "hsv" || s == "hsl" || s == "HSV" || s == "HSL" ||
           s == "YIQ" || s == "XYZ" || s == "xyY" || s == "sRGB";
  }
  // Shaders write the hue spaces in capitals too.
  static const std::string& spaceName(const std::string& s) {
    static const std::string hsv = "hsv", hsl = "hsl";
    return s == "HSV" ? hsv : s == "HSL" ? hsl : s;
  }

  static void xyzToRgb(Vec3& c) {
    // The whole right side is worked out before c is assigned, so all three lines read the old
    // components although the result goes back into c.
    c = {3.2404542f * c.x - 1.5371385f * c.y - 0.4985314f * c.z,
         -0.9692660f * c.x + 1.8760108f * c.y + 0.0415560f * c.z,
         0.0556434f * c.x - 0.2040259f * c.y + 1.0572252f * c.z};
  }
  static void rgbToXyz(Vec3& c) {
    c = {0.4124564f * c.x + 0.3575761f * c.y + 0.1804375f * c.z, 0.2126729f * c.x + 0.7151522f * c.y + 0.0721750f * c.z,
         0.0193339f * c.x + 0.1191920f * c.y + 0.9503041f * c.z};
  }
  static float hueChannel(float p, float q, float t) {
    // One step up or down is enough, since callers pass a hue in [0, 1] moved by at most a third.
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1.0f / 6) return p + (q - p) * 6 * t;
    if (t < 0.5f) return q;
    if (t < 2.0f / 3) return p + (q - p) * (2.0f / 3 - t) * 6;
    return p;
  }

  static bool toRGB(const std::string& name, Vec3& c) {
    const std::string& s = spaceName(name);
    if (s == "rgb" || s == "RGB" || s == "linear") return true;
    if (s == "hsv") {
      const float h = c.x, sat = c.y, v = c.z;
      if (sat == 0) {
        c = {v, v, v};
        return true;
      }
      const float h6 = (h - std::floor(h)) * 6;
      // A tiny negative hue such as -1e-9 becomes exactly 1 after the floor is taken off, so h6 is
      // 6 and a seventh sector would be read. Held at sector 5 with f = 1 it gives red, as a hue
      // of 0 does.
      const int i = std::min(5, static_cast<int>(std::floor(h6)));
      const float f = h6 - static_cast<float>(i);
      const float p = v * (1 - sat), q = v * (1 - sat * f), t = v * (1 - sat * (1 - f));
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
      // A y of 0 leaves no chromaticity to divide by, and black is given. Otherwise Y is kept and
      // X and Z are restored from their ratios to y.
      c = y != 0 ? Vec3{x * Y / y, Y, (1 - x - y) * Y / y} : Vec3{0, 0, 0};
      xyzToRgb(c);
      return true;
    }
    if (s == "sRGB") {
      // The standard sRGB curve, straight near black and a power above, undone here and applied in
      // fromRGB. The thresholds of the two are the same point measured on either side of the
      // curve.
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
      // Equal components mean a grey, which has no hue; it stays 0 and the division by d is
      // avoided.
      if (d > 0) {
        if (mx == c.x)
          h = (c.y - c.z) / d;
        else if (mx == c.y)
          h = 2 + (c.z - c.x) / d;
        else
          h = 4 + (c.x - c.y) / d;
        h /= 6;
        // Reds that lean to blue come out negative and are moved up by a full turn: (1, 0, 0.5)
        // gives -0.5 / 6, about -0.083, and then 0.917.
        if (h < 0) h += 1;
      }
      if (s == "hsv") {
        c = {h, mx > 0 ? d / mx : 0.0f, mx};
      } else {
        const float l = (mx + mn) / 2;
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
      // Black has no chromaticity; zeros are stored instead of dividing by a sum of 0, and toRGB
      // turns them back into black.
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
    std::size_t arg = first;
    for (std::size_t k = 0; k < text.size(); k++) {
      if (text[k] != '%') {
        out += text[k];
        continue;
      }
      // The loops below also stop at a zero byte, because strchr finds the terminator of its own
      // list and would take such a byte for a flag. The text may contain one, as its length is
      // kept apart.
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
      // The text ends inside a directive, so there is no conversion letter; what is there is
      // printed as it stands.
      if (e >= text.size()) {
        out += text.substr(k);
        break;
      }
      const char conv = text[e];
      // The directive (flags, width, precision) without C's length letters; a width or precision too
      // large for any buffer is refused as text.
      std::string directive = text.substr(k, lengthAt - k);
      // Moves the outer loop on to the conversion letter, so that scanning goes on right after it,
      // whichever way the directive is handled below.
      k = e;
      if (conv == '%') {
        out += '%';
        continue;
      }
      // Unknown letters are printed as text and use up no argument. A * for width or precision
      // falls here too, so snprintf is never told to fetch a value that was not passed.
      if (conv == 0 || !std::strchr("diouxXcfFeEgGaAsp", conv) || tooWide) {
        out += directive + conv;
        continue;
      }
      // More directives than arguments: the surplus ones are printed as text, and nothing is read
      // past the operand list.
      if (arg >= a.size()) {
        out += directive + conv;
        continue;
      }
      const int s = a[arg++];
      const TypeSpec& t = T(s);
      char buf[64];
      // Takes any type: ints print as with %d, floats as with %g and closures as their sum. The
      // values are joined first, so width and precision apply to the whole text, unlike the number
      // conversions below.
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
        out += cformat(directive + 's', v.c_str());
        continue;
      }
      // A number conversion for a string or closure prints the directive itself. The argument
      // counts as used, so the following directives still get their own.
      if (t.isString() || t.closure) {
        out += directive + conv;
        continue;
      }
      // Decides what is passed on: the integer letters need an int and the others a double, and a
      // mismatch with the format would be undefined in snprintf. Each component is converted
      // separately, so "%.1f" of (1, 2, 3) gives "1.0 2.0 3.0".
      const bool intConv = std::strchr("diouxXc", conv) != nullptr;
      const std::string f = directive + conv;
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
    // Called twice: the first call with no buffer only counts, the second writes into a string of
    // that size plus its terminator, which is then cut off. An error or an empty result gives an
    // empty text.
    const int n = std::snprintf(nullptr, 0, f.c_str(), value);
    if (n <= 0) return {};
    std::string r(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(r.data(), r.size(), f.c_str(), value);
    r.resize(static_cast<std::size_t>(n));
    return r;
  }

  // A closure as text: its components with their weights, summed.
  std::string closureText(const ClosureColor* c) {
    if (!c) return "0";
    std::string out;
    // A list of nodes still to print instead of recursion, so a long chain of sums does not deepen
    // the call stack. Each node travels with the product of the weights above it.
    std::vector<std::pair<const ClosureColor*, Vec3>> todo{{c, {1, 1, 1}}};
    char buf[160];
    while (!todo.empty()) {
      auto [n, w] = todo.back();
      todo.pop_back();
      if (n->id == ClosureColor::ADD) {
        const auto* add = static_cast<const ClosureAdd*>(n);
        // The second part is pushed first because the list is taken from its end; the first part
        // is then printed first, in the order of the sum.
        todo.push_back({add->closureB, w});
        todo.push_back({add->closureA, w});
      } else if (n->id == ClosureColor::MUL) {
        const auto* mul = static_cast<const ClosureMul*>(n);
        todo.push_back({mul->closure, {w.x * mul->weight.x, w.y * mul->weight.y, w.z * mul->weight.z}});
      } else {
        std::snprintf(buf, sizeof buf, "(%g, %g, %g) * ", static_cast<double>(w.x), static_cast<double>(w.y),
                      static_cast<double>(w.z));
        out += (out.empty() ? "" : " + ") + std::string(buf) + closureName(n->id);
      }
    }
    return out;
  }

  std::string closureName(int id) const {
    // Names are looked up among the closures this shader makes itself. One that came with Ci from
    // another layer may not be among them and is printed by its number.
    for (const BoundOp& b : bs.ops)
      if (b.code == Code::Closure && b.closure && b.closure->id == id)
        return syms[static_cast<std::size_t>(b.a[1])].value.s.at(0);
    return "closure " + std::to_string(id);
  }

  static float dmath1(int fn, float x) {
    // The slope of math1's function at x, by which stepWithDerivs scales the change of the
    // operand. It is 0 where math1 returns a fixed value or where the true slope is infinite, so
    // differentials stay finite at the edges of a domain.
    switch (fn) {
      case FSin: return std::cos(x);
      case FCos: return -std::sin(x);
      case FTan: {
        const float c = std::cos(x);
        return c != 0 ? 1.0f / (c * c) : 0.0f;
      }
      case FAsin:
      case FAcos: {
        // The slope of the arc sine is 1 / sqrt(1 - x^2), which has no finite value at -1 and 1.
        // Beyond them math1 clamps its argument, so the value is flat and 0 is right there.
        const float q = 1.0f - x * x;
        const float d = q > 0 ? 1.0f / std::sqrt(q) : 0.0f;
        return fn == FAsin ? d : -d;
      }
      case FAtan: return 1.0f / (1.0f + x * x);
      case FExp: return std::exp(x);
      // The factor is the natural logarithm of 2, and the logarithms below divide by that of their
      // base.
      case FExp2: return std::exp2(x) * 0.69314718f;
      case FLog: return x > 0 ? 1.0f / x : 0.0f;
      case FLog2: return x > 0 ? 1.0f / (x * 0.69314718f) : 0.0f;
      case FLog10: return x > 0 ? 1.0f / (x * 2.30258509f) : 0.0f;
      case FSqrt: return x > 0 ? 0.5f / std::sqrt(x) : 0.0f;
      case FInvSqrt: return x > 0 ? -0.5f / (x * std::sqrt(x)) : 0.0f;
      case FAbs: return x > 0 ? 1.0f : x < 0 ? -1.0f : 0.0f;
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
    // displace() works out the lanes of position and normal itself and has to see their old
    // differentials, so it is run without the code below.
    if (a.empty() || o.code == Code::Displace) return step(o);
    if (o.code == Code::GetMessage || o.code == Code::DictValue) {
      step(o);
      // Only after success was the destination written, and what arrives this way carries no
      // differentials. After a failure the old value stays, and its lanes have to stay with it.
      if (I(a[0])[0] == 1 && floaty(a[3]))
        for (int lane = 1; lane <= 2; lane++) std::memset(DF(a[3], lane), 0, 4 * static_cast<std::size_t>(cells(a[3])));
      return;
    }
    const int out = a[0];
    if (o.code == Code::AAssign) {
      step(o);
      if (!floaty(out) || T(out).isMatrix()) return;
      const int len = T(out).arrayLength();
      // The same clamping as in writeElem, but without a second report, so the differentials go to
      // the element that was actually written. The lanes of the other elements keep their values.
      const int i = std::clamp(I(a[1])[0], 0, len - 1);
      const int agg = T(out).elementType().aggregate();
      for (int lane = 1; lane <= 2; lane++)
        for (int k = 0; k < agg; k++) DF(out, lane)[i * agg + k] = dnum(a[2], lane, k);
      return;
    }
    if (o.code == Code::Assign && T(out).isArray()) {
      step(o);
      if (floaty(out))
        for (int lane = 1; lane <= 2; lane++)
          std::memmove(DF(out, lane), DF(a[1], lane), 4 * static_cast<std::size_t>(std::min(cells(out), cells(a[1]))));
      return;
    }
    if (o.code == Code::ARef && floaty(out)) {
      const int i = std::clamp(I(a[2])[0], 0, T(a[1]).arrayLength() - 1);
      const int agg = T(out).aggregate();
      // Sixteen places per lane, because an array element can be a matrix.
      float d[2][16];
      for (int lane = 1; lane <= 2; lane++)
        for (int k = 0; k < agg; k++) d[lane - 1][k] = DF(a[1], lane)[i * agg + k];
      step(o);
      for (int lane = 1; lane <= 2; lane++)
        for (int k = 0; k < agg; k++) DF(out, lane)[k] = d[lane - 1][k];
      return;
    }
    const bool plain = floaty(out) && !T(out).isArray() && !T(out).isMatrix();
    // Zero unless tangent() has a rule for the op. An op it does not know therefore gives a result
    // that does not vary.
    float d[2][3] = {{0, 0, 0}, {0, 0, 0}};
    if (plain) {
      const int n = cells(out);
      for (int lane = 1; lane <= 2; lane++) tangent(o, lane, n, d[lane - 1]);
    }
    step(o);
    // What the renderer answers for an attribute does not vary here.
    if (o.code == Code::GetAttribute && I(a[0])[0] && floaty(a.back()))
      for (int lane = 1; lane <= 2; lane++)
        std::memset(DF(a.back(), lane), 0, 4 * static_cast<std::size_t>(cells(a.back())));
    if (o.code == Code::TextureInfo && I(a[0])[0] && floaty(a[3]))
      for (int lane = 1; lane <= 2; lane++) std::memset(DF(a[3], lane), 0, 4 * static_cast<std::size_t>(cells(a[3])));
    if (!floaty(out)) return;
    if (plain) {
      for (int lane = 1; lane <= 2; lane++)
        for (int k = 0; k < cells(out); k++) DF(out, lane)[k] = d[lane - 1][k];
    } else {
      // Whole arrays and matrices have no rules in tangent(), so their lanes are cleared. Leaving
      // them would pair the new value with the differentials of an old one.
      for (int lane = 1; lane <= 2; lane++) std::memset(DF(out, lane), 0, 4 * static_cast<std::size_t>(cells(out)));
    }
    // The alpha a lookup writes does not vary either.
    if (o.code == Code::Texture || o.code == Code::Environment || o.code == Code::Texture3d)
      for (std::size_t k = o.code == Code::Texture ? 4 : o.code == Code::Texture3d ? 7 : 3; k + 1 < a.size(); k += 2)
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
    // The caller passes d zeroed, so each early return below means a flat result. The rules read
    // the values through num() as step() does, and each has to be the derivative of what step()
    // computes for the same op.
    const auto& a = o.a;
    auto put = [&](const Vec3& v) {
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
        // Outside [0, 1] splineAt holds its end value, so nothing varies there. The tests on basis
        // and count repeat those of spline(), which does the reporting.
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
        if (T(a[1]).isMatrix() || T(a[2]).isMatrix()) return;
        for (int k = 0; k < n; k++) {
          const float x = num(a[1], k), y = num(a[2], k);
          const float dx = dnum(a[1], lane, k), dy = dnum(a[2], lane, k);
          switch (o.code) {
            case Code::Add: d[k] = dx + dy; break;
            case Code::Sub: d[k] = dx - dy; break;
            case Code::Mul: d[k] = dx * y + x * dy; break;
            case Code::Div: d[k] = y != 0 ? (dx * y - x * dy) / (y * y) : 0.0f; break;
            // The whole-number quotient counts as constant between the jumps, which leaves dx -
            // quotient * dy.
            default: d[k] = y != 0 ? dx - dy * std::trunc(x / y) : 0.0f; break;
          }
        }
        return;
      case Code::Neg:
        for (int k = 0; k < n; k++) d[k] = -dnum(a[1], lane, k);
        return;
      case Code::CompRef: d[0] = dnum(a[1], lane, std::clamp(I(a[2])[0], 0, 2)); return;
      case Code::CompAssign:
        // Only one component is assigned, so the result starts from the target's present
        // differentials and just that component is replaced.
        for (int k = 0; k < n; k++) d[k] = dnum(a[0], lane, k);
        d[std::clamp(I(a[1])[0], 0, 2)] = dnum(a[2], lane, 0);
        return;
      case Code::Construct: {
        const std::size_t first = a.size() == 5 ? 2 : 1;
        Vec3 v{dnum(a[first], lane, 0), dnum(a[first + 1], lane, 0), dnum(a[first + 2], lane, 0)};
        if (first == 2 && T(a[0]).td.vecsemantics != TypeDesc::COLOR) {
          float m[16];
          // The answer is not looked at here: step() asks for the same matrix right afterwards and
          // does the reporting, so the message appears once.
          spaceMatrix(S(a[1])[0].string(), m, false);
          // A change of position moves like a direction.
          v = xform(m, v, T(a[0]).td.vecsemantics == TypeDesc::NORMAL ? 2 : 1);
        }
        put(v);
        return;
      }
      case Code::Unary:
        for (int k = 0; k < n; k++) d[k] = dmath1(o.j[0], num(a[1], k)) * dnum(a[1], lane, k);
        return;
      case Code::Binary:
        for (int k = 0; k < n; k++) {
          const float x = num(a[1], k), y = num(a[2], k);
          const float dx = dnum(a[1], lane, k), dy = dnum(a[2], lane, k);
          switch (o.j[0]) {
            case FPow: {
              // The sum has a part for a changing base and one for a changing exponent. For the
              // real root of a negative base the first is y * p / x; for other bases it is y *
              // x^(y - 1). The second needs a logarithm and exists only for x above 0.
              const float p = power(x, y);
              d[k] = (x < 0 && y != std::floor(y) ? y * p / x * dx
                      : x != 0                    ? y * std::pow(x, y - 1.0f) * dx
                                                  : 0.0f) +
                     (x > 0 ? std::log(x) * p * dy : 0.0f);
              break;
            }
            case FAtan2: {
              const float q = x * x + y * y;
              // x is the first argument of atan2 and y the second. At the origin the angle has no
              // slope, and 0 is given instead of dividing by zero.
              d[k] = q > 0 ? (y * dx - x * dy) / q : 0.0f;
              break;
            }
            case FMod: d[k] = y != 0 ? dx - dy * std::floor(x / y) : 0.0f; break;
            case FFmod: d[k] = y != 0 ? dx - dy * std::trunc(x / y) : 0.0f; break;
            // On a tie the first operand's change is taken, matching std::min and std::max, which
            // return their first argument when both are equal.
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
          // Follows whichever bound holds the value, so a moving bound moves the result.
          if (o.j[0] == FClamp)
            d[k] = x < y ? dy : x > z ? dz : dx;
          else
            d[k] = dx * (1.0f - z) + dy * z + (y - x) * dz;
        }
        return;
      case Code::Smoothstep: {
        const float e0 = F(a[1])[0], e1 = F(a[2])[0], x = F(a[3])[0];
        if (x < e0 || x >= e1) return;
        const float w = e1 - e0;
        const float t = (x - e0) / w;
        // The quotient rule on (x - e0) / w. The edges may vary as well, so their differentials
        // enter along with that of x.
        const float dt =
            ((dnum(a[3], lane, 0) - dnum(a[1], lane, 0)) * w - (x - e0) * (dnum(a[2], lane, 0) - dnum(a[1], lane, 0))) /
            (w * w);
        // The curve 3t^2 - 2t^3 has the slope 6t(1 - t): 1.5 in the middle and 0 at both edges,
        // where it meets the flat parts.
        d[0] = 6.0f * t * (1.0f - t) * dt;
        return;
      }
      case Code::Dot: d[0] = dot3(dvec(a[1], lane), vec(a[2])) + dot3(vec(a[1]), dvec(a[2], lane)); return;
      case Code::Cross: {
        const Vec3 p = cross3(dvec(a[1], lane), vec(a[2])), q = cross3(vec(a[1]), dvec(a[2], lane));
        put({p.x + q.x, p.y + q.y, p.z + q.z});
        return;
      }
      case Code::Distance:
      case Code::Length: {
        const Vec3 x = o.code == Code::Length ? vec(a[1]) : sub3(vec(a[1]), vec(a[2]));
        const Vec3 dx = o.code == Code::Length ? dvec(a[1], lane) : sub3(dvec(a[1], lane), dvec(a[2], lane));
        const float l = std::sqrt(dot3(x, x));
        // The length changes by the part of the change that lies along the vector: for (3, 4, 0)
        // moved by (1, 0, 0) it is 3 / 5 = 0.6. At length 0 the slope is not defined, and 0 is
        // used.
        d[0] = l > 0 ? dot3(x, dx) / l : 0.0f;
        return;
      }
      case Code::Normalize: {
        const Vec3 x = vec(a[1]), dx = dvec(a[1], lane);
        const float l = std::sqrt(dot3(x, x));
        if (l <= 0) return;
        const Vec3 nrm{x.x / l, x.y / l, x.z / l};
        const float c = dot3(nrm, dx);
        // Takes off the part of the change that runs along the vector, as this alters only its
        // length, and divides the rest by the length. What remains lies at right angles to the
        // result.
        put({(dx.x - nrm.x * c) / l, (dx.y - nrm.y * c) / l, (dx.z - nrm.z * c) / l});
        return;
      }
      case Code::PNoise: {
        float p[4] = {0, 0, 0, 0}, dp[4] = {0, 0, 0, 0};
        int period[4] = {0, 0, 0, 0};
        noiseArgs(o, p, period);
        for (int k = 0; k < (T(a[1]).isTriple() ? 3 : 1); k++) dp[k] = dnum(a[1], lane, k);
        dp[3] = dnum(a[2], lane, 0);
        for (int k = 0; k < n; k++) {
          float g[4];
          perlinNoiseGradient(p, k, g, period);
          // The chain rule over the four coordinates. The 0.5 matches the scaling of the unsigned
          // form to [0, 1] in step().
          d[k] = (o.j[0] ? 1.0f : 0.5f) * (g[0] * dp[0] + g[1] * dp[1] + g[2] * dp[2] + g[3] * dp[3]);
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
        const float scale = o.code == Code::Noise ? 0.5f : 1.0f;
        for (int k = 0; k < n; k++) {
          float g[4];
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
        // The matrix is built exactly as step() builds it; an unknown space is reported there, not
        // here.
        float m[16];
        const std::size_t na = a.size();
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

  // Add, subtract, multiply, divide and remainder for all operand types except three plain floats.
  // The type of the result chooses the branch; the operands are converted to suit it.
  void arith(const BoundOp& o) {
    const auto& a = o.a;
    const TypeSpec& rt = T(a[0]);
    if (rt.closure) {
      if (o.code == Code::Add) {
        const ClosureColor* x = *C(a[1]);
        const ClosureColor* y = *C(a[2]);
        // A null closure contributes nothing, so the sum is simply the other operand, and no node
        // is made.
        if (!x || !y) {
          *C(a[0]) = x ? x : y;
          return;
        }
        auto* n = static_cast<ClosureAdd*>(alloc(sizeof(ClosureAdd)));
        if (!n) return;
        n->id = ClosureColor::ADD;
        n->closureA = x;
        n->closureB = y;
        *C(a[0]) = n;
        return;
      }
      const int c = T(a[1]).closure ? a[1] : a[2];
      const int w = T(a[1]).closure ? a[2] : a[1];
      const ClosureColor* x = *C(c);
      const Vec3 wt{num(w, 0), num(w, 1), num(w, 2)};
      // A null closure or a weight of zero gives a null closure, so later code does not walk
      // through parts that contribute nothing.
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
      mat(a[1], x);
      mat(a[2], y);
      if (o.code == Code::Mul) {
        // With a scalar on one side each cell is scaled, which equals the product with the
        // scalar's diagonal matrix but costs 16 multiplications.
        if (T(a[1]).isMatrix() && T(a[2]).isMatrix())
          matMul(x, y, r);
        else
          for (int k = 0; k < 16; k++) r[k] = T(a[1]).isMatrix() ? x[k] * num(a[2], 0) : num(a[1], 0) * y[k];
      } else if (o.code == Code::Div) {
        if (T(a[2]).isMatrix()) {
          float inv[16];
          // A matrix that has no inverse gives an all-zero result, in line with 0 for a division
          // by zero elsewhere.
          if (!invertMatrix4(y, inv)) std::memset(inv, 0, sizeof inv);
          matMul(x, inv, r);
        } else {
          const float d = num(a[2], 0);
          for (int k = 0; k < 16; k++) r[k] = d != 0 ? x[k] / d : 0.0f;
        }
      } else {
        // A scalar was spread by mat() onto the diagonal alone, so adding 1 to a matrix adds the
        // identity and leaves the other cells as they were.
        for (int k = 0; k < 16; k++) r[k] = o.code == Code::Add ? x[k] + y[k] : x[k] - y[k];
      }
      std::memcpy(F(a[0]), r, 64);
      return;
    }
    if (rt.isInt()) {
      const int x = I(a[1])[0], y = I(a[2])[0];
      int r = 0;
      switch (o.code) {
        case Code::Add: r = static_cast<int>(static_cast<unsigned>(x) + static_cast<unsigned>(y)); break;
        case Code::Sub: r = static_cast<int>(static_cast<unsigned>(x) - static_cast<unsigned>(y)); break;
        case Code::Mul: r = static_cast<int>(static_cast<unsigned>(x) * static_cast<unsigned>(y)); break;
        // Two quotients cannot be formed: by zero, and the lowest int divided by -1, whose result
        // does not fit an int. Both give 0. The remainder has the same two traps and is 0 for -1
        // anyway.
        case Code::Div: r = (y == 0 || (x == -2147483647 - 1 && y == -1)) ? 0 : x / y; break;
        default: r = (y == 0 || y == -1) ? 0 : x % y; break;
      }
      I(a[0])[0] = r;
      return;
    }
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

  // Serves texture, environment and texture3d alike: the option pairs are gathered, the renderer
  // is asked, and the answer or its replacement is stored. A missing renderer counts as a failed
  // lookup.
  void lookup(const BoundOp& o) {
    const auto& a = o.a;
    const bool tex = o.code == Code::Texture, vol = o.code == Code::Texture3d;
    const std::size_t fixed = tex ? 4 : vol ? 7 : 3;
    const int nch = cells(a[0]);
    TextureOpt opt;
    float* alphaOut = nullptr;
    ustring* errorOut = nullptr;  // given: the lookup's error goes here, not to the renderer
    float missing[4] = {0, 0, 0, 0};
    bool haveMissing = false;
    for (std::size_t k = fixed; k + 1 < a.size(); k += 2) {
      const std::string key = S(a[k])[0].string();
      const int v = a[k + 1];
      // A known key whose value has the wrong type falls through to the end of the chain and is
      // ignored, as unknown keys are.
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
        // An interpolation name that is not listed leaves the mode at the library's default.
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
        for (int q = 0; q < 3; q++) missing[q] = num(v, q);
        haveMissing = true;
      } else if (key == "missingalpha" && scalarNum(T(v)))
        missing[3] = num(v, 0);
    }
    float result[4] = {0, 0, 0, 1};
    // The alpha is fetched as one more channel behind those of the result: a colour with alpha
    // asks for 4 channels and finds it at index 3, a float with alpha asks for 2.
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
      } else if (tex)
        ok = rs->texture(S(a[1])[0], opt, &sg, F(a[2])[0], F(a[3])[0], dnum(a[2], 1, 0), dnum(a[3], 1, 0),
                         dnum(a[2], 2, 0), dnum(a[3], 2, 0), want, result, nullptr, nullptr);
      else
        ok = rs->environment(S(a[1])[0], opt, &sg, vec(a[2]), dvec(a[2], 1), dvec(a[2], 2), want, result, nullptr,
                             nullptr);
    }
    // Cleared whether or not the lookup worked, so that after success the shader does not see the
    // text of an earlier failure.
    if (errorOut) *errorOut = ustring();
    if (!ok) {
      const std::string why = std::string(tex   ? "texture"
                                          : vol ? "texture3d"
                                                : "environment") +
                              " \"" + S(a[1])[0].string() + "\" could not be looked up";
      // Three ways to learn of a failure, in this order: the shader asked for the text and gets
      // it, or it gave a replacement colour and nothing is said, or the error goes to the handler.
      if (errorOut)
        *errorOut = ustring(why);
      else if (!haveMissing)
        report(ErrorHandler::EH_ERROR, why, o.line);
      std::memcpy(result, missing, sizeof missing);
    }
    for (int k = 0; k < nch; k++) F(a[0])[k] = result[k];
    if (alphaOut) *alphaOut = result[nch];
  }

  void makeClosure(const BoundOp& o) {
    const auto& a = o.a;
    const ClosureEntry& ce = *o.closure;
    // What is left after the result, the name and the positional arguments are pairs; bindShader
    // made sure that their number is even.
    const std::size_t nattrs = (a.size() - 2 - static_cast<std::size_t>(o.positional)) / 2;
    // One allocation holds the component, its parameter record rounded up to the alignment, and
    // the keyword attributes behind it. The pointers from data() and attrs() lie within it.
    const std::size_t bytes =
        sizeof(ClosureComponent) + ClosureComponent::alignedSize(ce.structSize) + nattrs * sizeof(ClosureAttribute);
    auto* c = static_cast<ClosureComponent*>(alloc(bytes));
    if (!c) {
      *C(a[0]) = nullptr;
      return;
    }
    // Parameters the call does not give read as zero in the record, since memory from alloc()
    // still holds what an earlier execution left there.
    std::memset(static_cast<void*>(c), 0, bytes);
    c->id = ce.id;
    c->size = ce.structSize;
    c->nattrs = static_cast<int>(nattrs);
    c->w = {1, 1, 1};
    char* data = static_cast<char*>(c->data());
    int given = 0;
    for (const auto& p : ce.params) {
      if (p.key) continue;
      if (given >= o.positional) break;
      const int s = a[static_cast<std::size_t>(2 + given++)];
      // A table entry whose field does not lie inside the record is skipped, so a wrong offset
      // cannot write over the attributes or the next closure. The argument is still counted, so
      // the later ones keep their places.
      if (p.offset < 0 || p.offset + p.field_size > ce.structSize) continue;
      char* dst = data + p.offset;
      if (p.type == TypeDesc::TypeInt) {
        const int v = inum(s, 0);
        std::memcpy(dst, &v, 4);
      } else if (p.type == TypeDesc::TypeString) {
        // The record gets a plain character pointer. It stays good because the library keeps the
        // text of a ustring for the life of the process.
        const char* v = S(s)[0].c_str();
        std::memcpy(dst, &v, sizeof v);
      } else {
        // Up to three floats are written. A scalar given for a triple is spread by num(), and an
        // int is converted.
        const int n = std::min(static_cast<int>(p.type.aggregate), 3);
        for (int k = 0; k < n; k++) {
          const float v = num(s, k);
          std::memcpy(dst + 4 * k, &v, 4);
        }
      }
    }
    auto* attrs = const_cast<ClosureAttribute*>(c->attrs());
    std::size_t ai = 0;
    // One attribute for each pair, in the order of the call. The value is stored by its type, with
    // at most three floats.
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
    // A bell curve with a width of its own on each side of the peak, which lets a few of them
    // follow the lopsided curves of the observer. It is 1 at the peak itself.
    auto g = [l](double mu, double s1, double s2) {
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
    // Written as a negated range test so that a NaN is turned away together with wavelengths
    // outside the range.
    if (!(nm >= 380.0f && nm <= 780.0f)) return {0, 0, 0};
    Vec3 c = observer(nm);
    xyzToRgb(c);
    return nonNegative(c);
  }
  // A black body's exitance in W/m^2 seen through the observer: Planck's
  // spectral exitance integrated over 380 to 780 nm in 1 nm steps (the
  // trapezoid rule), in linear RGB.
  static Vec3 blackbody(float kelvin) {
    // Zero, negative, infinite and NaN temperatures all give black before any division by the
    // temperature.
    if (!(kelvin > 0.0f) || !std::isfinite(kelvin)) return {0, 0, 0};
    constexpr double h = 6.62607015e-34, c = 299792458.0, k = 1.380649e-23;
    double X = 0, Y = 0, Z = 0;
    for (int nm = 380; nm <= 780; nm++) {
      const double l = nm * 1e-9;
      // The exponent of Planck's law, hc / (wavelength * k * T): about 5 for 500 nm at 5778 K. Low
      // temperatures make it large, and the radiation then fades to nothing.
      const double e = h * c / (l * k * kelvin);
      // Per nm of wavelength; nothing where the exponent overflows.
      const double m = e > 700 ? 0.0 : 2 * M_PI * h * c * c / (l * l * l * l * l) / std::expm1(e) * 1e-9;
      // The trapezoid rule counts the two end points by half. With steps of 1 nm the sum needs no
      // further factor.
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
    // A frame lasts 1 / fps seconds, so at 24 frames per second the scale is about 0.0417. Without
    // a renderer, or with a rate that is not above zero, the unit is unknown.
    if (u == "frames") {
      float fps = 0;
      kind = 0;
      if (!rs || !rs->get_attribute(&sg, false, ustring(), TypeDesc::TypeFloat, ustring("camera:fps"), &fps) ||
          !(fps > 0))
        return false;
      scale = 1.0 / fps;
      return true;
    }
    // Any other name is taken for a coordinate system and so measures a length.
    kind = 1;
    if (u == "common" || u == "world") {
      scale = 1;
      return true;
    }
    float m[16];
    if (!spaceMatrix(u, m, false)) return false;
    // The determinant of the upper left 3x3 part is the factor by which volumes grow. A space
    // scaled by 2 has 8, whose cube root is 2. The absolute value lets mirrored spaces count as
    // well.
    const double det =
        m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) + m[2] * (m[4] * m[9] - m[5] * m[8]);
    scale = std::cbrt(std::fabs(det));
    // A space flattened to a plane or less has no scale to divide by and is treated as an unknown
    // unit.
    return scale > 0;
  }
  void transformUnits(const BoundOp& o) {
    const auto& a = o.a;
    const std::string &from = S(a[1])[0].string(), &to = S(a[2])[0].string();
    const float x = F(a[3])[0];
    // Stored before the units are looked at, so that the value passes through unchanged when one
    // of them is unknown or their kinds differ.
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
    // Taking over the other unit's kind lets "common" stand for seconds next to a time and for a
    // length next to a length. If both are common, both keep kind 1 and scale 1.
    if (fromCommon) kf = kt;
    if (toCommon) kt = kf;
    if (kf != kt) {
      report(ErrorHandler::EH_ERROR, "cannot convert between \"" + from + "\" and \"" + to + "\"", o.line);
      return;
    }
    // Over the base unit to the target: 250 cm give 250 * 0.01 / 1 = 2.5 m. The factors are
    // doubles, and rounding to float happens once at the end.
    F(a[0])[0] = static_cast<float>(x * sf / st2);
  }

  // ---------------------------------------------------------------- messages

  std::size_t valueBytes(int s) const {
    // Has to match the cell sizes of the layout in bindShader: 8 bytes for strings and closures, 4
    // for numbers.
    return static_cast<std::size_t>(cells(s)) * ((T(s).isString() || T(s).closure) ? 8 : 4);
  }
  // Stores a copy of the value under its name; without a message list nothing happens. An existing
  // message of that name is replaced, type included, and takes no new entry. A closure is kept as
  // its pointer, not as a copy of its nodes.
  void setMessage(const BoundOp& o) {
    if (!sharing.messages) return;
    const std::string name = S(o.a[0])[0].string();
    const int v = o.a[1];
    Message* m = nullptr;
    for (Message& e : sharing.messages->list)
      if (e.name == name) m = &e;
    if (!m) {
      // Applies to new names only: with the list full, messages already there can still be
      // changed.
      if (sharing.messages->list.size() >= 4096) {
        report(ErrorHandler::EH_ERROR, "too many messages", o.line);
        return;
      }
      sharing.messages->list.push_back({name, {}, {}});
      m = &sharing.messages->list.back();
    }
    m->type = T(v);
    m->bytes.assign(addr(v), addr(v) + valueBytes(v));
  }
  void getMessage(const BoundOp& o) {
    const auto& a = o.a;
    const std::string source = S(a[1])[0].string(), name = S(a[2])[0].string();
    const int d = a[3];
    // The answer stays 0 unless a value is really copied, and the destination is left as it was in
    // that case.
    I(a[0])[0] = 0;
    if (source == "trace") {
      I(a[0])[0] = rs && rs->getmessage(&sg, ustring("trace"), ustring(name), T(d).td, addr(d), false);
      return;
    }
    // Besides "trace", only the empty source is known; it means the messages set within this
    // sharing.
    if (!source.empty() || !sharing.messages) return;
    const Message* m = sharing.messages->find(name);
    if (!m) return;
    // The type as set: triples of any kind alike, closures only as closures.
    const TypeSpec &mt = m->type, &dt = T(d);
    const bool same = mt.closure == dt.closure && mt.td.basetype == dt.td.basetype &&
                      mt.td.aggregate == dt.td.aggregate && mt.td.arraylen == dt.td.arraylen;
    // A second check on the size, since the copy below takes its length from the message and
    // writes into the storage of the symbol.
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
    // Needs the differentials of the position, which is why bindShader turns them on for this op.
    // The old values of both symbols are read before either is written.
    const auto& a = o.a;
    const bool bump = o.j[0] != 0;
    // displace names the position first and bump the normal first, so that each op's result is its
    // first operand.
    const int Psym = bump ? a[1] : a[0], Nsym = bump ? a[0] : a[1];
    const Vec3 N = vec(Nsym);
    const float nl = std::sqrt(dot3(N, N));
    const Vec3 Nn = nl > 0 ? Vec3{N.x / nl, N.y / nl, N.z / nl} : Vec3{0, 0, 0};
    Vec3 off, dx, dy;
    // A triple is an offset in common space and is used as it is, with its own differentials; the
    // space name then plays no part.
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
          // In a space whose unit is 2 common units, the unit normal comes out 0.5 long, so the
          // scale is 2 and an amount of 1 moves the surface by 2. A length of 0 leaves the scale
          // at 1.
          if (l > 0) scale = 1.0f / l;
        }
      }
      const float amp = num(a[3], 0) * scale, dax = dnum(a[3], 1, 0) * scale, day = dnum(a[3], 2, 0) * scale;
      off = {Nn.x * amp, Nn.y * amp, Nn.z * amp};
      // Only the amount is taken to vary; the normal counts as constant from point to point, so
      // its own curvature does not enter the moved differentials.
      dx = {Nn.x * dax, Nn.y * dax, Nn.z * dax};
      dy = {Nn.x * day, Nn.y * day, Nn.z * day};
    }
    const Vec3 P = vec(Psym), dPx = dvec(Psym, 1), dPy = dvec(Psym, 2);
    // The tangents of the moved surface are the old ones plus the change of the offset. Their
    // cross product is its normal.
    const Vec3 Px{dPx.x + dx.x, dPx.y + dx.y, dPx.z + dx.z}, Py{dPy.x + dy.x, dPy.y + dy.y, dPy.z + dy.z};
    Vec3 n = cross3(Px, Py);
    const float l = std::sqrt(dot3(n, n));
    // When the tangents are parallel, zero or not finite there is no usable cross product, and the
    // old normal is kept.
    if (l > 0 && std::isfinite(l)) {
      n = {n.x / l, n.y / l, n.z / l};
      // The cross product may point to either side, depending on how the surface is parametrized;
      // it is turned towards the old normal.
      if (dot3(n, N) < 0) n = {-n.x, -n.y, -n.z};
      // No negative zeros: a flipped normal prints as the same direction.
      setVec(Nsym, {n.x + 0.0f, n.y + 0.0f, n.z + 0.0f});
    }
    // How the new normal changes over the surface is not worked out, so its lanes are cleared and
    // not left with those of the old normal.
    if (bs.derivs && floaty(Nsym)) setD(Nsym, 1, {0, 0, 0}), setD(Nsym, 2, {0, 0, 0});
    // bump only tilts the normal; position and its differentials stay as they were.
    if (bump) return;
    setVec(Psym, {P.x + off.x, P.y + off.y, P.z + off.z});
    if (bs.derivs) {
      setD(Psym, 1, Px);
      setD(Psym, 2, Py);
    }
  }

  // ---------------------------------------------------------------- dictionaries

  // Reads text as values of symbol d's type: a string as it is, numbers
  // separated by spaces or commas, exactly as many as d holds.
  bool parseValue(const std::string& text, int d) {
    // Writes the symbol only once the whole text has been read and counted, so a text that does
    // not fit changes nothing. An array of strings is refused, as the text does not say where one
    // would end.
    const TypeSpec& t = T(d);
    if (t.isString()) {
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
      // Refuses a word that is no number, a number out of range, and one more number than the
      // symbol has room for.
      if (end == p || errno == ERANGE || static_cast<int>(v.size()) >= n) return false;
      // A number has to be followed by a separator or the end of the text: "3abc" is refused and
      // not read as 3. An int asked of "1.5" fails here as well.
      if (*end && *end != ' ' && *end != ',' && *end != '\t' && *end != '\n' && *end != '\r') return false;
      if (t.isInt() && (x > INT_MAX || x < INT_MIN)) return false;
      v.push_back(x);
      p = end;
    }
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
      // A failed find answers -1, whereas next and value answer 0.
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
    // A string names the dictionary to search, an int a node found earlier from which the query
    // starts. A negative result means an error and is reported; the shader receives the number
    // either way.
    const int r = T(a[1]).isInt() ? d.find(I(a[1])[0], query, why) : d.find(S(a[1])[0].string(), query, why);
    if (r < 0) report(ErrorHandler::EH_ERROR, why, o.line);
    I(a[0])[0] = r;
  }

  // ---------------------------------------------------------------- point clouds

  // Cells per point that attribute `name` of cloud c gives into array arr
  // (0 with why when its type does not fit); the reserved names first.
  int cloudCells(const PointCloud& c, const std::string& name, int arr, std::string& why, const CloudAttribute** attr) {
    // Returns 0 with why set if the attribute is missing or has the wrong type, which pointCloud
    // takes as the sign to stop. attr stays null for the reserved names, and fillCloud then
    // computes the value itself.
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
    // A float[] may take a three-component attribute, its components following one another, so 12
    // floats hold 4 points. Otherwise the number of components has to be that of the element, and
    // an int array takes ints only.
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
    // The cells are moved as 32-bit patterns, so ints and floats need no separate code. Point i
    // starts at cell i * per, without gaps.
    std::uint32_t* out = reinterpret_cast<std::uint32_t*>(addr(arr));
    for (std::size_t i = 0; i < n; i++) {
      const std::size_t p = static_cast<std::size_t>(idx[i]);
      for (int k = 0; k < per; k++) {
        std::uint32_t v;
        if (attr) {
          v = attr->cells[p * static_cast<std::size_t>(per) + static_cast<std::size_t>(k)];
        } else if (name == "position") {
          std::memcpy(&v, &c.positions[3 * p + static_cast<std::size_t>(k)], 4);
        } else if (name == "distance") {
          std::memcpy(&v, &dist[i], 4);
        } else {
          v = static_cast<std::uint32_t>(idx[i]);
        }
        out[i * static_cast<std::size_t>(per) + static_cast<std::size_t>(k)] = v;
      }
    }
    if (bs.derivs && floaty(arr))
      for (int lane = 1; lane <= 2; lane++) std::memset(DF(arr, lane), 0, 4 * static_cast<std::size_t>(cells(arr)));
  }
  void pointCloud(const BoundOp& o) {
    const auto& a = o.a;
    I(a[0])[0] = 0;
    const std::string name = S(a[1])[0].string();
    if (!sharing.shared) return;
    std::string why;
    // Writing goes to the clouds collected in the shared state and needs no existing cloud, so it
    // is handled before one is read.
    if (o.code == Code::CloudWrite) {
      std::vector<CloudAttribute> values;
      for (std::size_t k = 3; k + 1 < a.size(); k += 2) {
        const int v = a[k + 1];
        CloudAttribute at;
        at.name = S(a[k])[0].string();
        at.isInt = T(v).isInt();
        const auto vs = T(v).td.vecsemantics;
        at.semantics = !T(v).isTriple() || T(v).isArray() ? 0
                       : vs == TypeDesc::COLOR            ? 1
                       : vs == TypeDesc::POINT            ? 2
                       : vs == TypeDesc::NORMAL           ? 4
                                                          : 3;
        at.components = cells(v);
        // One entry per cell of the value, so a long array counts with all its components. Over
        // the limit nothing is added, not even the attributes gathered before.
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
    // The shared pointer keeps the cloud alive until this op is done, whatever other threads do
    // with the collection meanwhile.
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
      // The count given by the shader is held between 0 and the length of the index array, so a
      // wrong count cannot read outside it.
      const int n = std::clamp(I(a[3])[0], 0, T(a[2]).arrayLength());
      for (int i = 0; i < n; i++) {
        const int p = I(a[2])[i];
        // One index outside the cloud fails the whole op. This happens before any array is
        // written, so no half-filled data is left.
        if (p < 0 || static_cast<std::size_t>(p) >= c->size()) {
          report(ErrorHandler::EH_ERROR, "point cloud \"" + name + "\" has no point " + std::to_string(p), o.line);
          return;
        }
        idx.push_back(p);
        // A fetch has no centre to measure from, so its distances are 0. The entry is still
        // needed, because fillCloud reads dist at the same position as idx.
        dist.push_back(0.0f);
      }
      fixed = 4;
    }
    // Never more points than every array holds.
    std::size_t n = idx.size();
    std::vector<int> per;
    std::vector<const CloudAttribute*> attrs;
    for (std::size_t k = fixed; k + 1 < a.size(); k += 2) {
      const CloudAttribute* at = nullptr;
      const int cpp = cloudCells(*c, S(a[k])[0].string(), a[k + 1], why, &at);
      if (!cpp) {
        report(ErrorHandler::EH_ERROR, why, o.line);
        return;
      }
      // Fetching promises all the points asked for, so a short array is an error there. A search
      // simply returns fewer points: an array of 10 floats holds 10 / 3 = 3 positions.
      if (o.code == Code::CloudGet && static_cast<std::size_t>(cells(a[k + 1]) / cpp) < n) {
        report(ErrorHandler::EH_ERROR, "point cloud data array too short", o.line);
        return;
      }
      n = std::min(n, static_cast<std::size_t>(cells(a[k + 1]) / cpp));
      per.push_back(cpp);
      attrs.push_back(at);
    }
    // Filling starts only after all arrays were checked and n is final, so every array gets the
    // same points in the same order.
    for (std::size_t k = fixed, i = 0; k + 1 < a.size(); k += 2, i++)
      fillCloud(*c, S(a[k])[0].string(), a[k + 1], per[i], attrs[i], idx, dist, n);
    // A search answers with the number of points stored, possibly fewer than were found, and a
    // fetch with 1 for success.
    I(a[0])[0] = o.code == Code::CloudSearch ? static_cast<int>(n) : 1;
  }

  const BoundShader& bs;
  ExecState& st;
  ShaderGlobals& sg;
  RendererServices* rs;
  ErrorHandler* err;
  const std::vector<Symbol>& syms;
  const std::vector<Incoming>& incoming;
  Sharing sharing;
};

// ------------------------------------------------------- the stream

template <int FN>
float unaryFn(float x) {
  // FN is fixed at compile time, so the switch in math1 folds away and what remains can be called
  // through one pointer.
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
  // The index starts at FPow, so lowerOp subtracts FPow before looking a function up. The unary
  // table starts at 0 and needs no such shift.
  return {&binaryFn<FPow + static_cast<int>(K)>...};
}
constexpr auto kUnary = unaryTable(std::make_index_sequence<FLogb + 1>{});
constexpr auto kBinary = binaryTable(std::make_index_sequence<FStep - FPow + 1>{});

// The instruction an op becomes: a specialised one where its operands'
// types allow, computing exactly what the general code computes; the
// general code otherwise and whenever differentials are carried.
void lowerOp(const BoundShader& b, const BoundOp& o, Instr& x) {
  // Generic is the answer unless a case below picks something better, so returning early from any
  // case is correct and merely slower.
  x.kind = XK::Generic;
  if (b.derivs) return;
  const auto& syms = b.master->symbols;
  const auto& a = o.a;
  auto T = [&](int s) -> const TypeSpec& { return syms[static_cast<std::size_t>(s)].type; };
  // Turns a byte offset into the cell number used by the instructions. Symbols start at multiples
  // of 8, so the division leaves no remainder.
  auto cell = [&](int s) { return static_cast<int>(b.layout.offset[static_cast<std::size_t>(s)] / 4); };
  auto isF = [&](int s) { return !T(s).isArray() && T(s).isFloat(); };
  auto isV = [&](int s) { return !T(s).isArray() && T(s).isTriple(); };
  auto isI = [&](int s) { return !T(s).isArray() && T(s).isInt(); };
  // The value of an int constant.
  auto constInt = [&](int s, int& v) {
    if (syms[static_cast<std::size_t>(s)].kind != SymKind::Const || !isI(s)) return false;
    // A constant's value is read from the initial image, where bindShader put it and where no op
    // may write.
    std::memcpy(&v, b.image.data() + b.layout.offset[static_cast<std::size_t>(s)], 4);
    return true;
  };
  const std::size_t na = a.size();
  // The first four operands go to d, x, y and z in order, which suits most instructions. The cases
  // below change only what differs, and ops with more operands stay generic.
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
      // Used as an index into the tables below, so Add, Sub, Mul, Div and Mod must follow one
      // another in this order in Code. The comparisons rely on the same for Lt, Le, Gt and Ge.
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
      // Integer division is left to the general code, which tests for zero and for the one
      // quotient that overflows.
      if (isI(a[0]) && isI(a[1]) && isI(a[2]) && op < 3) {
        static const XK k[] = {XK::IAdd, XK::ISub, XK::IMul};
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
        // Equality does not depend on the order, so an int on the left is simply exchanged with
        // the float on the right; the mixed instructions expect the float in x.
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
      // abs and sign of ints have their own code in step(); the function pointers work on floats
      // only.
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
      if (isI(a[0])) return;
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
      // With a constant index in range the access is just a copy from a known cell. An index out
      // of range or a variable one stays generic, because it may have to be reported and clamped.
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
        // The component is written in place, without touching the other two. An int value is
        // converted on the way, as num() would do.
        pick(isF(a[2]) ? XK::Copy1 : XK::IToF);
      }
      return;
    }
    case Code::ARef: {
      int i;
      if (constInt(a[2], i) && i >= 0 && i < T(a[1]).arrayLength()) {
        // Cells per element; a string or closure fills two cells of 4 bytes. Element 2 of a colour
        // array thus starts 6 cells in, and element 2 of a string array 4.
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

// Ops whose operands after the first are only read.
bool readsOnly(Code c) {
  switch (c) {
    case Code::Assign:
    case Code::Add:
    case Code::Sub:
    case Code::Mul:
    case Code::Div:
    case Code::Mod:
    case Code::Neg:
    case Code::Compl:
    case Code::Eq:
    case Code::Neq:
    case Code::Lt:
    case Code::Le:
    case Code::Gt:
    case Code::Ge:
    case Code::BitAnd:
    case Code::BitOr:
    case Code::Xor:
    case Code::Shl:
    case Code::Shr:
    case Code::CompRef:
    case Code::CompAssign:
    case Code::ARef:
    case Code::AAssign:
    case Code::MxCompRef:
    case Code::MxCompAssign:
    case Code::Construct:
    case Code::TruncInt:
    case Code::Unary:
    case Code::Binary:
    case Code::Ternary:
    case Code::Smoothstep:
    case Code::Dot:
    case Code::Cross:
    case Code::Distance:
    case Code::Length:
    case Code::Normalize:
    case Code::Luminance:
    case Code::If:
    case Code::For:
    case Code::While:
    case Code::DoWhile:
    case Code::FunctionCall:
    case Code::Printf: return true;
    // An op missing from the list is taken to write through its other operands too. That only
    // costs speed, whereas listing an op that does write them would let folding and tighten() drop
    // values still in use.
    default: return false;
  }
}

// Ops worked out ahead when every operand they read is constant: pure
// arithmetic that reports nothing and asks no one.
bool foldable(const BoundOp& o) {
  switch (o.code) {
    case Code::Construct: return o.a.size() != 5;  // a named space asks the renderer
    case Code::Assign:
    case Code::Add:
    case Code::Sub:
    case Code::Mul:
    case Code::Div:
    case Code::Mod:
    case Code::Neg:
    case Code::Compl:
    case Code::Eq:
    case Code::Neq:
    case Code::Lt:
    case Code::Le:
    case Code::Gt:
    case Code::Ge:
    case Code::BitAnd:
    case Code::BitOr:
    case Code::Xor:
    case Code::Shl:
    case Code::Shr:
    case Code::TruncInt:
    case Code::Unary:
    case Code::Binary:
    case Code::Ternary:
    case Code::Smoothstep:
    case Code::Dot:
    case Code::Cross:
    case Code::Distance:
    case Code::Length:
    case Code::Normalize:
    case Code::Luminance: return true;
    // Ops with an index, such as CompRef and ARef, are not in the list, because an index out of
    // range is reported and folding has no error handler.
    default: return false;
  }
}

// Temporaries that one op alone writes, from constants alone, take their
// value in the initial data block and the op is dropped (marked in skip).
void foldConstants(BoundShader& b, std::vector<char>& skip) {
  const auto& syms = b.master->symbols;
  const std::size_t ns = syms.size();
  std::vector<int> writes(ns, 0);
  // shared marks symbols that some op may change or use in a way not followed here; known marks
  // those whose value is already final in the data block, at first the constants.
  std::vector<char> shared(ns, 0), known(ns, 0);
  for (const BoundOp& o : b.ops) {
    if (o.a.empty()) continue;
    if (!readsOnly(o.code) || o.code == Code::CompAssign || o.code == Code::AAssign || o.code == Code::MxCompAssign) {
      // Anything these ops name may change in ways not followed here.
      for (std::size_t k = 1; k < o.a.size(); k++) shared[static_cast<std::size_t>(o.a[k])] = 1;
    }
    const bool writesFirst =
        !(o.code == Code::If || o.code == Code::For || o.code == Code::While || o.code == Code::DoWhile ||
          o.code == Code::FunctionCall || o.code == Code::Printf || o.code == Code::SetMessage);
    if (writesFirst) writes[static_cast<std::size_t>(o.a[0])]++;
  }
  // Parameters are not counted as known, even with a default, since an instance value or an
  // earlier layer may still replace it.
  for (std::size_t i = 0; i < ns; i++) known[i] = syms[i].kind == SymKind::Const;
  ExecState st;
  // Works on a copy of the initial image with the same step() code that runs later, so a folded
  // result is bit for bit what the op would have given. The copy becomes the image at the end.
  st.data = b.image;
  ShaderGlobals sg{};
  const std::vector<Incoming> none;
  Run r(b, st, sg, nullptr, nullptr, none, {});
  // One pass in op order settles a chain such as t1 = 2 * 3, t2 = t1 + 1. Further passes are for
  // results used by ops that stand earlier in the list; the loop ends when nothing changes, at the
  // latest after four.
  for (int pass = 0; pass < 4; pass++) {
    bool changed = false;
    for (std::size_t oi = 0; oi < b.ops.size(); oi++) {
      const BoundOp& o = b.ops[oi];
      if (skip[oi] || !foldable(o) || o.a.empty()) continue;
      const std::size_t d = static_cast<std::size_t>(o.a[0]);
      const TypeSpec& t = syms[d].type;
      // Exactly one write means the value cannot depend on the path taken, so it may be there from
      // the start. Strings and closures are left to run time, and so is whatever was marked as
      // shared.
      if (syms[d].kind != SymKind::Temp || writes[d] != 1 || shared[d] || t.closure || t.isString() || t.isStruct() ||
          !t.isNumeric())
        continue;
      bool allKnown = true;
      for (std::size_t k = 1; k < o.a.size(); k++) allKnown = allKnown && known[static_cast<std::size_t>(o.a[k])];
      if (!allKnown) continue;
      r.fold(o);
      known[d] = 1;
      skip[oi] = 1;
      changed = true;
    }
    if (!changed) break;
  }
  b.image = std::move(st.data);
}

}  // namespace

// An instruction that writes its whole result to cells d.. and nothing
// else: what a copy right after it may have it write instead.
bool retargetable(XK k) { return k != XK::End && k != XK::Halt && k != XK::Generic && !jumpsTo(k); }

// A temporary that one instruction computes and the next only copies to a
// variable is computed into the variable, and the copy dropped: the
// temporary is read nowhere else and no jump lands on the copy. A
// comparison and the branch on it become one instruction the same way.
void tighten(BoundShader& b) {
  // Runs after all segments are in place, as it removes instructions and then corrects every jump
  // and start. Reads and writes are counted over all ops first, because a temporary can be
  // bypassed only if nobody else looks at it.
  std::vector<Instr>& code = b.program.code;
  const auto& syms = b.master->symbols;
  std::vector<int> reads(syms.size(), 0), writes(syms.size(), 0);
  for (const BoundOp& o : b.ops) {
    const bool writesFirst =
        !(o.code == Code::If || o.code == Code::For || o.code == Code::While || o.code == Code::DoWhile ||
          o.code == Code::FunctionCall || o.code == Code::Printf || o.code == Code::SetMessage);
    for (std::size_t k = 0; k < o.a.size(); k++) {
      const std::size_t s = static_cast<std::size_t>(o.a[k]);
      if (k == 0 && writesFirst)
        writes[s]++;
      else
        reads[s]++;
      // Ops that write beyond their first operand, or only part of it.
      if ((k > 0 && !readsOnly(o.code)) ||
          (k == 0 && (o.code == Code::CompAssign || o.code == Code::AAssign || o.code == Code::MxCompAssign)))
        writes[s] += 2;
    }
  }
  // One place more than there are instructions, since a jump may lead to just behind the last one.
  std::vector<char> target(code.size() + 1, 0), drop(code.size(), 0);
  for (const Instr& i : code)
    if (jumpsTo(i.kind)) target[static_cast<std::size_t>(i.z)] = 1;
  for (std::size_t k = 0; k + 1 < code.size(); k++) {
    Instr &a = code[k], &c = code[k + 1];
    // A copy that is itself a jump target must stay, because whoever jumps there has not run the
    // instruction before it. Negative op numbers mark instructions that come from no op.
    if (target[k + 1] || drop[k] || !retargetable(a.kind) || a.op < 0 || c.op < 0) continue;
    if (c.kind != XK::Copy1 && c.kind != XK::Copy3 && c.kind != XK::CopyN) continue;
    const BoundOp& def = b.ops[static_cast<std::size_t>(a.op)];
    const BoundOp& copy = b.ops[static_cast<std::size_t>(c.op)];
    if (copy.code != Code::Assign || copy.j[1] != 2 || def.a.empty()) continue;
    const int t = def.a[0];
    const std::size_t ts = static_cast<std::size_t>(t);
    // Example: "t = a + b" followed by "v = t" becomes "v = a + b". One write and one read in
    // total prove that t is not needed anywhere else.
    if (copy.a[1] != t || a.d != c.x || syms[ts].kind != SymKind::Temp || writes[ts] != 1 || reads[ts] != 1) continue;
    a.d = c.d;
    drop[k + 1] = 1;
  }
  // The same for a temporary that each branch of an if computes: every
  // computation of it is followed by the copy or by a jump straight to it,
  // and nothing else reaches the copy.
  {
    auto cell = [&](int s) { return static_cast<int>(b.layout.offset[static_cast<std::size_t>(s)] / 4); };
    // For each temporary that is read once, the instructions that compute it as a whole. The
    // number is compared with all writes below, so a write of another sort stops the change.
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
      if (drop[k] || (c.kind != XK::Copy1 && c.kind != XK::Copy3 && c.kind != XK::CopyN) || c.op < 0) continue;
      const BoundOp& copy = b.ops[static_cast<std::size_t>(c.op)];
      if (copy.code != Code::Assign || copy.j[1] != 2) continue;
      const std::size_t t = static_cast<std::size_t>(copy.a[1]);
      const auto& defs = defsOf[t];
      // At least two definitions, since a single one was dealt with above, and no write of the
      // temporary that is not in the list.
      if (syms[t].kind != SymKind::Temp || reads[t] != 1 || defs.size() < 2 ||
          writes[t] != static_cast<int>(defs.size()) || c.x != cell(copy.a[1]))
        continue;
      bool ok = true, fallsFromDef = false;
      int jumpsIn = 0;
      // Each definition must be directly before the copy or directly before a jump to it.
      // Otherwise other code could run between the two and see the variable changed too early.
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
      // The jumps counted from the definitions have to be all the jumps that land here, and
      // falling into the copy is allowed only from a definition. Then the copy cannot be reached
      // with the temporary not computed.
      if (!ok || into[k] != jumpsIn || (fallsIn && !fallsFromDef) || drop[k - 1]) continue;
      for (std::size_t i : defs) code[i].d = c.d;
      drop[k] = 1;
    }
  }
  // A comparison and the branch on it right after: one instruction.
  for (std::size_t k = 0; k + 1 < code.size(); k++) {
    Instr &a = code[k], &c = code[k + 1];
    // The branch has to test the very cell the comparison wrote, and no jump may land between the
    // two.
    if (drop[k] || drop[k + 1] || target[k + 1] || c.kind != XK::Jz || c.x != a.d) continue;
    static const std::pair<XK, XK> kFused[] = {{XK::FLt, XK::BrFLt},   {XK::FLe, XK::BrFLe},   {XK::FGt, XK::BrFGt},
                                               {XK::FGe, XK::BrFGe},   {XK::FILt, XK::BrFILt}, {XK::FILe, XK::BrFILe},
                                               {XK::FIGt, XK::BrFIGt}, {XK::FIGe, XK::BrFIGe}, {XK::ILt, XK::BrILt},
                                               {XK::ILe, XK::BrILe},   {XK::IGt, XK::BrIGt},   {XK::IGe, XK::BrIGe}};
    for (const auto& [plain, fused] : kFused)
      if (a.kind == plain) {
        // The fused instruction still stores the comparison's result in d, so other readers of
        // that symbol are not affected, and no count of reads is needed here.
        a.kind = fused;
        a.z = c.z;
        drop[k + 1] = 1;
        break;
      }
  }
  // Close the gaps: every jump and segment start moves to its
  // instruction's new place.
  std::vector<int> moved(code.size() + 1, 0);
  int at = 0;
  for (std::size_t k = 0; k < code.size(); k++) {
    // A dropped instruction gets the place of the next one kept, so a jump to a removed copy goes
    // on with what followed it.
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
  // The starts of the segments are indices into the stream as well and move by the same table.
  b.program.main = moved[static_cast<std::size_t>(b.program.main)];
  for (int& d : b.program.defaults) d = moved[static_cast<std::size_t>(d)];
  // Each branch charges the block it ends: from the last place a jump lands
  // or a branch falls through to, itself included. A block that falls into
  // a label goes uncharged, so the budget counts at most the ops run (every
  // pass of a loop still charges its jump back at least).
  std::vector<char> starts(code.size() + 1, 0);
  // Marks where a block begins: at the start, at each jump target, and after each instruction that
  // jumps or ends a segment.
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
    // A block starting at instruction 4 whose branch is number 7 costs 7 - 4 + 1 = 4. The number
    // is capped at what the 16-bit field holds.
    if (jumpsTo(code[k].kind)) code[k].cost = static_cast<unsigned short>(std::min<std::size_t>(k - from + 1, 65535));
  }
}

bool prepareExecution(BoundShader& b, std::string& error) {
  b.program = OpStream();
  std::vector<char> skip(b.ops.size(), 0);
  // Folding comes before lowering, since the skipped ops must not be turned into instructions. It
  // is left out when differentials are carried, where every op is to run through stepWithDerivs.
  if (!b.derivs) foldConstants(b, skip);
  const Lowering lower = [&b](const BoundOp& o, Instr& x) { lowerOp(b, o, x); };
  b.program.main = static_cast<int>(b.program.code.size());
  if (!appendSegment(b.ops, skip, b.layout.offset, b.master->mainBegin, b.master->mainEnd, lower, b.program.code,
                     error))
    return false;
  // One segment per computed default, in the order of computedDefaults, as main() finds a segment
  // by the same index. They share the stream with the main code, each run on its own through
  // exec().
  for (int i : b.computedDefaults) {
    const Symbol& s = b.master->symbols[static_cast<std::size_t>(i)];
    b.program.defaults.push_back(static_cast<int>(b.program.code.size()));
    if (!appendSegment(b.ops, skip, b.layout.offset, s.initBegin, s.initEnd, lower, b.program.code, error))
      return false;
  }
  // Comes last, because it renumbers the whole stream and needs to see every jump and every
  // segment start.
  tighten(b);
  return true;
}

void executeShader(const BoundShader& b, ExecState& st, ShaderGlobals& sg, RendererServices* rs, ErrorHandler* err,
                   const std::vector<Incoming>& incoming, Sharing sharing) {
  // The values, and two more blocks of the same size for the x and y differentials when the shader
  // carries them.
  const std::size_t need = b.layout.bytes * (b.derivs ? 3 : 1);
  // The buffer only grows, so a state used for many points and shaders soon stops allocating.
  // main() writes the part it needs afresh, so old contents do not matter.
  if (st.data.size() < need) st.data.resize(need);
  // Starts the arena over while keeping its blocks. Closures made by the previous execution on
  // this state are overwritten from here on, so their user must be done with them or use another
  // state.
  st.arenaUsed = 0;
  st.arenaBlock = 0;
  // The count starts anew for each execution; the limit it is compared with is the caller's, held
  // in the state.
  st.budget = 0;
  Run(b, st, sg, rs, err, incoming, sharing).main();
}

}  // namespace OSL_Kalo::detail
