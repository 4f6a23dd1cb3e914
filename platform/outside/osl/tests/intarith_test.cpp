// Arithmetic of a float or a triple with an int (x + 1, color * 7, 1 - x):
// the stream's own instructions, in either order and with or without
// differentials, give the bits the general code gives, and a shader of
// them runs without the general code.
#include "osltesting.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "../src/interpreter.h"
#include "../src/program.h"

namespace {

namespace D = OSL::detail;

bool besideInt(D::XK k) {
  switch (k) {
#define KALO_CASE(name, op, n, ix, iy) case D::XK::name:
    KALO_IARITH_FORMS(KALO_CASE)
    KALO_DIARITH_FORMS(KALO_CASE)
#undef KALO_CASE
    return true;
    default: return false;
  }
}

// A shader compiled and bound, its stream laid out (with differentials
// when derivs), or the error.
struct Bound {
  D::ShaderMaster master;
  D::BoundShader b;
  std::string error;
  bool make(const std::string& source, bool derivs) {
    osltest::RecordingHandler h;
    const std::string oso = osltest::compile(source, h);
    if (oso.empty()) return error = h.all(), false;
    if (!D::readObjectText(oso, master, error)) return false;
    if (!D::bindShader(master, {}, b, error)) return false;
    b.derivs = b.derivs || derivs;
    return D::prepareExecution(b, error);
  }
  int symbol(const std::string& name) const { return master.findSymbol(name); }
};

int generalInstructions(const D::BoundShader& b) {
  int n = 0;
  for (const D::Instr& i : b.program.code) n += i.kind == D::XK::Generic;
  return n;
}

// Each result once by the stream's own instructions and once by the
// general code: the same shader with its int arithmetic sent there.
const char* const kEveryForm = R"(
shader s(int i = 0, output float f[8] = {0}, output color k[8] = {0}) {
  float x = u;
  color c = P;
  f[0] = x + i; f[1] = x - i; f[2] = x * i; f[3] = x / i;
  f[4] = i + x; f[5] = i - x; f[6] = i * x; f[7] = i / x;
  k[0] = c + i; k[1] = c - i; k[2] = c * i; k[3] = c / i;
  k[4] = i + c; k[5] = i - c; k[6] = i * c; k[7] = i / c;
}
)";

struct Results {
  std::vector<std::uint32_t> cells;  // f and k, then their differentials in x and y
};

Results run(const D::BoundShader& b, int fSym, int kSym, float x, const OSL::Vec3& c) {
  D::ExecState st;
  OSL::ShaderGlobals sg = osltest::flatGlobals(x, 0.5f);
  sg.P = c;
  sg.dudx = 0.375f;
  sg.dudy = -1.25f;
  sg.dPdx = {0.5f, -0.0f, 3.0f};
  sg.dPdy = {-2.0f, 0.125f, 0.0f};
  osltest::RecordingHandler err;
  D::executeShader(b, st, sg, nullptr, &err, {}, D::Sharing{});
  Results r;
  const int lanes = b.derivs ? 3 : 1;
  for (int lane = 0; lane < lanes; lane++)
    for (const auto& [sym, n] : {std::pair{fSym, 8}, std::pair{kSym, 24}}) {
      const std::size_t at = b.layout.offset[static_cast<std::size_t>(sym)] + lane * b.layout.bytes;
      for (int k = 0; k < n; k++) {
        std::uint32_t v;
        std::memcpy(&v, st.data.data() + at + 4 * static_cast<std::size_t>(k), 4);
        r.cells.push_back(v);
      }
    }
  return r;
}

TEST(IntBesideFloat, EveryOperatorInEitherOrderGivesTheGeneralCodesBits) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float xs[] = {0.25f, -0.0f, 0.0f, -1.5f, 3.0f, 1e-30f, -7.25f, nan, inf, -inf, 16777216.0f, 1e38f};
  // 0 divides nothing; past 2^24 the conversion rounds; the extremes.
  const int is[] = {0, 1, -1, 7, -3, 16777217, 123456789, INT_MAX, INT_MIN};
  for (const bool derivs : {false, true}) {
    SCOPED_TRACE(derivs ? "with differentials" : "values alone");
    Bound fast;
    ASSERT_TRUE(fast.make(kEveryForm, derivs)) << fast.error;
    ASSERT_EQ(fast.b.derivs, derivs);
    int mixed = 0;
    for (const D::Instr& i : fast.b.program.code) mixed += besideInt(i.kind);
    ASSERT_EQ(mixed, 16) << "each result by an instruction of its own";
    const int fSym = fast.symbol("f"), kSym = fast.symbol("k"), iSym = fast.symbol("i");
    ASSERT_GE(fSym, 0);
    ASSERT_GE(kSym, 0);
    ASSERT_GE(iSym, 0);
    for (const int i : is) {
      D::BoundShader mine = fast.b, general = fast.b;
      std::string why;
      ASSERT_TRUE(D::setInstanceValue(mine, iSym, OSL::TypeDesc::TypeInt, &i, why)) << why;
      ASSERT_TRUE(D::setInstanceValue(general, iSym, OSL::TypeDesc::TypeInt, &i, why)) << why;
      for (D::Instr& in : general.program.code)
        if (besideInt(in.kind)) {
          const D::BoundOp& op = general.ops[static_cast<std::size_t>(in.op)];
          ASSERT_EQ(in.d, static_cast<int>(general.layout.offset[static_cast<std::size_t>(op.a[0])] / 4));
          in.kind = D::XK::Generic;
        }
      general.restoreAll = general.derivsClearAll = true;
      for (const float x : xs)
        for (const float y : {0.5f, -0.0f, 2.0f}) {
          const OSL::Vec3 c{y, x, 0.0f};
          const Results a = run(mine, fSym, kSym, x, c), b = run(general, fSym, kSym, x, c);
          ASSERT_EQ(a.cells.size(), static_cast<std::size_t>(derivs ? 96 : 32));
          for (std::size_t k = 0; k < a.cells.size(); k++)
            ASSERT_EQ(a.cells[k], b.cells[k])
                << "cell " << k % 32 << " of lane " << k / 32 << " at x " << x << ", y " << y << ", i " << i;
        }
    }
  }
}

// Quotient, remainder (the operator %), mod(), min() and max() of two
// ints on instructions of their own: C's truncating quotient, the
// remainder with the dividend's sign and mod's with the divisor's, 0 for a
// division by 0 and where C leaves the result undefined (the lowest int by
// -1); the general code gives the same for each pair.
TEST(IntByInt, QuotientRemainderModMinMaxTakeTheLanguagesRules) {
  struct Case {
    int i, j, quotient, remainder, mod;
  };
  const Case cases[] = {{7, 3, 2, 1, 1},
                        {-7, 3, -2, -1, 2},
                        {7, -3, -2, 1, -2},
                        {-7, -3, 2, -1, -1},
                        {6, -3, -2, 0, 0},
                        {0, -5, 0, 0, 0},
                        {5, 0, 0, 0, 0},
                        {-5, 0, 0, 0, 0},
                        {9, -1, -9, 0, 0},
                        {INT_MIN, -1, 0, 0, 0},
                        {INT_MAX, -1, -INT_MAX, 0, 0},
                        {INT_MIN, 1, INT_MIN, 0, 0},
                        {INT_MIN, 2, INT_MIN / 2, 0, 0},
                        {INT_MIN, INT_MAX, -1, -1, INT_MAX - 1},
                        {-1, INT_MIN, 0, -1, -1},
                        {INT_MAX, INT_MIN, 0, INT_MAX, -1}};
  Bound sh;
  ASSERT_TRUE(sh.make(R"(
shader s(int i = 0, int j = 0, output int r[5] = {0}) {
  r[0] = i / j; r[1] = i % j; r[2] = mod(i, j); r[3] = min(i, j); r[4] = max(i, j);
}
)",
                      false))
      << sh.error;
  auto own = [](D::XK k) {
    return k == D::XK::IDiv || k == D::XK::IMod || k == D::XK::IFloorMod || k == D::XK::IMin || k == D::XK::IMax;
  };
  int owned = 0;
  for (const D::Instr& in : sh.b.program.code) owned += own(in.kind);
  ASSERT_EQ(owned, 5) << "each result by an instruction of its own";
  const int iSym = sh.symbol("i"), jSym = sh.symbol("j"), rSym = sh.symbol("r");
  ASSERT_TRUE(iSym >= 0 && jSym >= 0 && rSym >= 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.i) + " and " + std::to_string(c.j));
    D::BoundShader mine = sh.b;
    std::string why;
    ASSERT_TRUE(D::setInstanceValue(mine, iSym, OSL::TypeDesc::TypeInt, &c.i, why)) << why;
    ASSERT_TRUE(D::setInstanceValue(mine, jSym, OSL::TypeDesc::TypeInt, &c.j, why)) << why;
    D::BoundShader general = mine;
    for (D::Instr& in : general.program.code)
      if (own(in.kind)) {
        const D::BoundOp& op = general.ops[static_cast<std::size_t>(in.op)];
        ASSERT_EQ(in.d, static_cast<int>(general.layout.offset[static_cast<std::size_t>(op.a[0])] / 4));
        in.kind = D::XK::Generic;
      }
    general.restoreAll = true;
    const std::vector<int> want = {c.quotient, c.remainder, c.mod, std::min(c.i, c.j), std::max(c.i, c.j)};
    for (const D::BoundShader* b : {&mine, &general}) {
      D::ExecState st;
      OSL::ShaderGlobals sg = osltest::flatGlobals();
      osltest::RecordingHandler err;
      D::executeShader(*b, st, sg, nullptr, &err, {}, D::Sharing{});
      std::vector<int> got(5);
      std::memcpy(got.data(), st.data.data() + b->layout.offset[static_cast<std::size_t>(rSym)], 20);
      EXPECT_EQ(got, want) << (b == &mine ? "own instructions" : "general code");
      EXPECT_TRUE(err.messages.empty()) << err.all();
    }
  }
}

// % of a float or a triple with an int (x % 2, c % i, 3 % x) is % of the
// floats the int converts to, as the operator takes two floats (mod's
// floored remainder, 0 by 0), differentials carried or not, with no
// general code; it was refused when the shader was loaded.
TEST(IntBesideFloat, RemainderIsTheRemainderOfTheConvertedInt) {
  const char* const source = R"(
surface s(int i = 3, output float f0 = 0, output float f1 = 0, output float f2 = 0, output float f3 = 0,
          output color k0 = 0, output color k1 = 0, output color k2 = 0, output color k3 = 0) {
  float x = u;
  color c = P;
  f0 = x % i; f1 = i % x; f2 = x % 2; f3 = DERIV;
  k0 = c % i; k1 = i % c; k2 = c % 0; k3 = DERIVK;
}
)";
  for (const bool derivs : {false, true}) {
    SCOPED_TRACE(derivs ? "with differentials" : "values alone");
    std::string text = source;
    text.replace(text.find("DERIVK"), 6, derivs ? "Dx(c % i) + 10 * Dx(i % c)" : "0");
    text.replace(text.find("DERIV"), 5, derivs ? "Dx(x % i) + 10 * Dx(i % x)" : "0");
    Bound sh;
    ASSERT_TRUE(sh.make(text, false)) << sh.error;
    EXPECT_EQ(sh.b.derivs, derivs);
    EXPECT_EQ(generalInstructions(sh.b), 0);
    osltest::Runner r;
    ASSERT_TRUE(r.build(text)) << r.handler.all();
    r.sg.u = -7.25f;
    r.sg.dudx = 0.5f;
    r.sg.P = {-7.25f, 2.5f, 0.0f};
    r.sg.dPdx = {0.5f, 0.25f, 1.0f};
    r.run();
    // -7.25 - 3 floor(-7.25 / 3); 3 + 7.25 floor(3 / -7.25); d(3 % x) is
    // -floor(3 / x) dx.
    std::vector<float> got;
    for (const char* out : {"f0", "f1", "f2", "f3", "k0", "k1", "k2", "k3"})
      for (const float v : r.floats(out)) got.push_back(v);
    // Of the triple: dc, and -floor(3 / c) dc (0 where c is 0).
    const std::vector<float> dk = derivs ? std::vector<float>{5.5f, -2.25f, 1.0f} : std::vector<float>(3, 0.0f);
    EXPECT_EQ(got, (std::vector<float>{1.75f, -4.25f, 0.75f, derivs ? 0.5f + 10 * 0.5f : 0.0f, 1.75f, 2.5f, 0.0f,
                                       -4.25f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, dk[0], dk[1], dk[2]}));
    EXPECT_TRUE(r.handler.messages.empty()) << r.handler.all();
  }
}

// mod, min and max of two triples with their differentials on one
// instruction: the general code's bits, value and differentials, over
// signs, zeros, NaN, the infinities and a quotient past the floats'
// integers.
TEST(TriplesWithDifferentials, ModMinMaxGiveTheGeneralCodesBits) {
  Bound sh;
  ASSERT_TRUE(
      sh.make("shader s(output color k[3] = {0}) {"
              " color c = P, w = I; k[0] = mod(c, w); k[1] = min(c, w); k[2] = max(w, c); }",
              true))
      << sh.error;
  int owned = 0;
  for (const D::Instr& in : sh.b.program.code) owned += in.kind == D::XK::DVBin;
  ASSERT_EQ(owned, 3);
  D::BoundShader general = sh.b;
  for (D::Instr& in : general.program.code)
    if (in.kind == D::XK::DVBin) {
      const D::BoundOp& op = general.ops[static_cast<std::size_t>(in.op)];
      ASSERT_EQ(in.d, static_cast<int>(general.layout.offset[static_cast<std::size_t>(op.a[0])] / 4));
      in.kind = D::XK::Generic;
    }
  general.restoreAll = general.derivsClearAll = true;
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float cs[] = {0.25f, -0.0f, 0.0f, -7.25f, 1e30f, nan, inf, -inf};
  const float ws[] = {1.0f, -0.0f, -2.5f, 3e-7f, nan, -inf};
  for (const float c : cs)
    for (const float w : ws) {
      std::vector<std::uint32_t> got[2];
      for (const D::BoundShader* b : {&sh.b, &general}) {
        D::ExecState st;
        OSL::ShaderGlobals sg = osltest::flatGlobals();
        sg.P = {c, -c, 1.5f};
        sg.dPdx = {0.5f, -0.0f, 3.0f};
        sg.dPdy = {-2.0f, inf, 0.0f};
        sg.I = {w, -w, 2.0f};
        sg.dIdx = {0.75f, 1.0f, -0.0f};
        sg.dIdy = {-1.5f, 0.0f, 2.0f};
        osltest::RecordingHandler err;
        D::executeShader(*b, st, sg, nullptr, &err, {}, D::Sharing{});
        for (int lane = 0; lane < 3; lane++)
          for (int k = 0; k < 9; k++) {
            std::uint32_t v;
            std::memcpy(&v,
                        st.data.data() + b->layout.offset[static_cast<std::size_t>(sh.symbol("k"))] +
                            lane * b->layout.bytes + 4 * static_cast<std::size_t>(k),
                        4);
            got[b == &general].push_back(v);
          }
      }
      ASSERT_EQ(got[0], got[1]) << "c " << c << ", w " << w;
    }
}

// The values by the language's rules, worked out by hand, so that a fault
// both paths share shows too: the int converted to float first, a
// division by 0 giving 0, each component of a triple beside the one int.
TEST(IntBesideFloat, GivesTheLanguagesValues) {
  osltest::Runner r;
  ASSERT_TRUE(r.build(R"(
surface s(output float f[6] = {0}, output color k[3] = {0}) {
  float x = u;
  color c = color(u, v, 2);
  int z = 0, big = 16777217;
  f[0] = 1 - x; f[1] = x * 7; f[2] = 7 / x; f[3] = x / z; f[4] = x + big; f[5] = -3 / (x - 0.25);
  k[0] = c * 7; k[1] = 1 - c; k[2] = c / 2;
}
)")) << r.handler.all();
  r.sg.u = 0.25f;
  r.sg.v = -0.5f;
  r.run();
  EXPECT_EQ(r.floats("f"), (std::vector<float>{0.75f, 1.75f, 28.0f, 0.0f, 16777216.0f, 0.0f}));
  EXPECT_EQ(r.floats("k"), (std::vector<float>{1.75f, -3.5f, 14.0f, 0.75f, 1.5f, -1.0f, 0.125f, -0.25f, 1.0f}));
  EXPECT_TRUE(r.handler.messages.empty()) << r.handler.all();
}

// A user's shader full of int literals beside floats and colours runs
// without the general code, with differentials carried or not, and its
// differentials follow the chain rule (the int's are 0).
TEST(IntBesideFloat, StaysOffTheGeneralCode) {
  const std::string body = R"(
  float s = u * 8 + 1;
  float t = 1 - v / 2;
  color c = color(s, t, 1) * 7 - 3;
  color w = 2 / (c + 1);
  r = (w + s * 2) * t;
)";
  for (const bool derivs : {false, true}) {
    SCOPED_TRACE(derivs ? "with differentials" : "values alone");
    Bound sh;
    ASSERT_TRUE(sh.make("surface s(output color r = 0) {" + body + "}", derivs)) << sh.error;
    EXPECT_EQ(generalInstructions(sh.b), 0);
  }
  osltest::Runner r;
  ASSERT_TRUE(
      r.build("surface s(output color r = 0, output float d = 0) {\n  float x = u * 3 - 1;\n"
              "  float y = 2 / (x + 5);\n  d = Dx(y);\n}\n"))
      << r.handler.all();
  r.sg.u = 0.5f;
  r.sg.dudx = 0.25f;
  r.run();
  const float x = 0.5f * 3 - 1, dx = 0.25f * 3;
  const float want = (0.0f * (x + 5) - 2.0f * dx) / ((x + 5) * (x + 5));
  EXPECT_EQ(r.floats("d"), std::vector<float>{want});
}

// Int constants beside floats read the floats they convert to, kept
// behind the layout: in every form (either order, scalar and triple,
// comparisons) the general code's bits, over literals that 0 divides by,
// that round when converted and the extremes; a stream laid out again
// makes its floats anew (the layout does not grow), and with the
// differentials carried there are none.
TEST(IntBesideFloat, ConstantsReadAsTheirFloatsGiveTheGeneralCodesBits) {
  // (A negative literal is the negation of one, worked out ahead into a
  // temporary: the int forms read it.)
  const char* const literals[] = {"0", "1", "7", "16777217", "123456789", "2147483647"};
  for (const char* lit : literals) {
    SCOPED_TRACE(std::string("the literal ") + lit);
    std::string text = R"(
shader s(output float f[8] = {0}, output color k[8] = {0}, output int b[8] = {0}) {
  float x = u;
  color c = P;
  f[0] = x + N; f[1] = x - N; f[2] = x * N; f[3] = x / N;
  f[4] = N + x; f[5] = N - x; f[6] = N * x; f[7] = N / x;
  k[0] = c + N; k[1] = c - N; k[2] = c * N; k[3] = c / N;
  k[4] = N + c; k[5] = N - c; k[6] = N * c; k[7] = N / c;
  b[0] = x < N; b[1] = x <= N; b[2] = x > N; b[3] = x >= N;
  b[4] = N < x; b[5] = N >= x; b[6] = x == N; b[7] = N != x;
}
)";
    for (std::size_t at; (at = text.find('N')) != std::string::npos;) text.replace(at, 1, lit);
    Bound sh;
    ASSERT_TRUE(sh.make(text, false)) << sh.error;
    int mixed = 0;
    for (const D::Instr& i : sh.b.program.code) mixed += besideInt(i.kind);
    EXPECT_EQ(mixed, 0) << "no int converted per execution";
    const std::size_t bytes = sh.b.layout.bytes;
    ASSERT_GT(sh.b.literalBytes, 0u);
    const std::size_t bound = bytes - sh.b.literalBytes;
    ASSERT_TRUE(D::prepareExecution(sh.b, sh.error)) << sh.error;
    EXPECT_EQ(sh.b.layout.bytes, bytes) << "laid out again, the same floats";
    for (const D::Instr& i : sh.b.program.code) EXPECT_FALSE(besideInt(i.kind)) << "laid out again";
    const int fSym = sh.symbol("f"), kSym = sh.symbol("k"), bSym = sh.symbol("b");
    ASSERT_TRUE(fSym >= 0 && kSym >= 0 && bSym >= 0);
    // The general code reads the int constants themselves.
    D::BoundShader general = sh.b;
    for (D::Instr& in : general.program.code)
      if (in.op >= 0 && in.kind != D::XK::Copy1 && in.kind != D::XK::Copy3) in.kind = D::XK::Generic;
    general.restoreAll = true;
    auto results = [&](const D::BoundShader& b, float x, const OSL::Vec3& c) {
      D::ExecState st;
      OSL::ShaderGlobals sg = osltest::flatGlobals(x, 0.5f);
      sg.P = c;
      osltest::RecordingHandler err;
      D::executeShader(b, st, sg, nullptr, &err, {}, D::Sharing{});
      EXPECT_TRUE(err.messages.empty()) << err.all();
      std::vector<std::uint32_t> cells;
      for (const auto& [sym, n] : {std::pair{fSym, 8}, std::pair{kSym, 24}, std::pair{bSym, 8}})
        for (int k = 0; k < n; k++) {
          std::uint32_t v;
          std::memcpy(&v, st.data.data() + b.layout.offset[static_cast<std::size_t>(sym)] + 4 * std::size_t(k), 4);
          cells.push_back(v);
        }
      return cells;
    };
    const float inf = std::numeric_limits<float>::infinity();
    for (const float x : {0.25f, -0.0f, 0.0f, -3.0f, 7.0f, 16777216.0f, 2147483648.0f, inf, -inf})
      EXPECT_EQ(results(sh.b, x, {x, -1.0f, 0.0f}), results(general, x, {x, -1.0f, 0.0f})) << "at " << x;
    sh.b.derivs = true;
    ASSERT_TRUE(D::prepareExecution(sh.b, sh.error)) << sh.error;
    EXPECT_EQ(sh.b.literalBytes, 0u);
    EXPECT_EQ(sh.b.layout.bytes, bound) << "with differentials, the bound layout";
    EXPECT_EQ(sh.b.image.size(), bound);
  }
}

}  // namespace
