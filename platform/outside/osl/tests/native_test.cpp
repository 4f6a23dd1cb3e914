// A lean stream as machine code: for every instruction kind it writes out,
// over operands from zeros and NaN to the ends of int's range, every cell
// of the data block it leaves but its temporaries' has the bits the
// interpreter leaves; streams it does not cover are left to the
// interpreter.
#include "osltesting.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "../src/interpreter.h"
#include "../src/native.h"
#include "../src/program.h"

namespace {

namespace D = OSL::detail;

struct Bound {
  D::ShaderMaster master;
  D::BoundShader b;
  std::string error;
  bool make(const std::string& source) {
    osltest::RecordingHandler h;
    const std::string oso = osltest::compile(source, h);
    if (oso.empty()) return error = h.all(), false;
    if (!D::readObjectText(oso, master, error)) return false;
    if (!D::bindShader(master, {}, b, error)) return false;
    return D::prepareExecution(b, error);
  }
  bool has(D::XK k) const {
    for (const D::Instr& i : b.program.code)
      if (i.kind == k) return true;
    return false;
  }
};

// The cells of the stream's temporaries: no caller reads them after a run,
// so the machine code leaves out the stores of those nothing in it reads
// again. Every other cell must hold the interpreter's bits.
std::vector<char> temporaries(const D::BoundShader& b) {
  std::vector<char> t(b.layout.bytes / 4, 0);
  for (std::size_t i = 0; i < b.master->symbols.size(); i++)
    if (b.master->symbols[i].kind == D::SymKind::Temp)
      for (int c = 0; c < b.layout.cells[i]; c++) t.at(b.layout.offset[i] / 4 + static_cast<std::size_t>(c)) = 1;
  return t;
}

struct NativeCase {
  const char* what;
  const char* type;  // of the result r
  const char* expr;
  D::XK kind;  // an instruction the stream holds for it
};

// x and y are u and v, p and q P and N, i and j their truncations.
const NativeCase kCases[] = {
    {"copy", "float", "y", D::XK::Copy1},
    {"triple's copy", "color", "q", D::XK::Copy3},
    {"sum", "float", "x + y", D::XK::FAdd},
    {"difference", "float", "x - y", D::XK::FSub},
    {"product", "float", "x * y", D::XK::FMul},
    {"quotient", "float", "x / y", D::XK::FDiv},
    {"triples' sum", "color", "p + q", D::XK::VAdd},
    {"triples' difference", "color", "p - q", D::XK::VSub},
    {"triples' product", "color", "p * q", D::XK::VMul},
    {"triples' quotient", "color", "p / q", D::XK::VDiv},
    {"triple plus float", "color", "p + x", D::XK::VSAdd},
    {"triple minus float", "color", "p - x", D::XK::VSSub},
    {"triple times float", "color", "p * x", D::XK::VSMul},
    {"triple by float", "color", "p / x", D::XK::VSDiv},
    {"float plus triple", "color", "x + p", D::XK::SVAdd},
    {"float minus triple", "color", "x - p", D::XK::SVSub},
    {"float times triple", "color", "x * p", D::XK::SVMul},
    {"float by triple", "color", "x / p", D::XK::SVDiv},
    {"float plus int", "float", "x + i", D::XK::FIAdd},
    {"int minus float", "float", "i - x", D::XK::IFSub},
    {"triple times int", "color", "p * i", D::XK::VIMul},
    {"int by triple", "color", "i / p", D::XK::IVDiv},
    {"float by int", "float", "x / i", D::XK::FIDiv},
    {"int sum", "int", "i + j", D::XK::IAdd},
    {"int difference", "int", "i - j", D::XK::ISub},
    {"int product", "int", "i * j", D::XK::IMul},
    {"int quotient", "int", "i / j", D::XK::IDiv},
    {"int remainder", "int", "i % j", D::XK::IMod},
    {"int mod", "int", "mod(i, j)", D::XK::IFloorMod},
    {"int quotient by a constant", "int", "i / 7", D::XK::IDiv},
    {"int quotient by the lowest int", "int", "i / -2147483647 / 1", D::XK::IDiv},
    {"int remainder by a constant", "int", "i % 7", D::XK::IMod},
    {"int remainder by a negative constant", "int", "i % -3", D::XK::IMod},
    {"int remainder by 0", "int", "i % 0", D::XK::IMod},
    {"int quotient by -1", "int", "i / -1", D::XK::IDiv},
    {"int remainder by -1", "int", "i % -1", D::XK::IMod},
    {"int mod by a negative constant", "int", "mod(i, -4)", D::XK::IFloorMod},
    {"int mod by 1", "int", "mod(i, 1)", D::XK::IFloorMod},
    {"negation", "float", "-x", D::XK::FNeg},
    {"triple negation", "color", "-p", D::XK::VNeg},
    {"int negation", "int", "-i", D::XK::INeg},
    {"int to float", "float", "i", D::XK::IToF},
    {"float to int", "int", "(int)(x * y)", D::XK::FToI},
    {"float spread", "color", "color(x * y)", D::XK::FToV},
    {"int spread", "color", "color(i)", D::XK::IToV},
    {"less", "int", "x < y", D::XK::FLt},
    {"less or equal", "int", "x <= y", D::XK::FLe},
    {"greater", "int", "x > y", D::XK::FGt},
    {"greater or equal", "int", "x >= y", D::XK::FGe},
    {"equal", "int", "x == y", D::XK::FEq},
    {"not equal", "int", "x != y", D::XK::FNe},
    {"less than an int", "int", "x < i", D::XK::FILt},
    {"at least an int", "int", "x >= j", D::XK::FIGe},
    {"equal to an int", "int", "x == j", D::XK::FIEq},
    {"not equal to an int", "int", "x != i", D::XK::FINe},
    {"ints less", "int", "i < j", D::XK::ILt},
    {"ints greater or equal", "int", "i >= j", D::XK::IGe},
    {"ints equal", "int", "i == j", D::XK::IEq},
    {"ints not equal", "int", "i != j", D::XK::INe},
    {"floor", "float", "floor(x)", D::XK::FFloor},
    {"triple floor", "color", "floor(p)", D::XK::VFloor},
    {"abs", "float", "abs(x)", D::XK::FAbs},
    {"mod", "float", "mod(x, y)", D::XK::FModF},
    {"min", "float", "min(x, y)", D::XK::FMinF},
    {"max", "float", "max(x, y)", D::XK::FMaxF},
    {"clamp", "float", "clamp(x, y, 0.5)", D::XK::FClamp},
    {"triple of floats", "color", "color(x, y * 2, 1)", D::XK::Cons3},
    {"select of triples", "color", "x < y ? p : q", D::XK::SelFLt3},
    {"select of floats", "float", "x >= y ? x : y", D::XK::SelFGe1},
    {"select on an int", "color", "i ? p : q", D::XK::SelJz3},
    {"select on ints", "float", "i <= j ? x : y", D::XK::SelILe1},
    {"select against an int", "color", "x > i ? p : q", D::XK::SelFIGt3},
    {"floor of a product", "float", "floor(x * y)", D::XK::FMulFloor},
    {"product plus", "float", "x * y + x", D::XK::FMulAdd},
    {"triple times plus", "color", "p * x + y", D::XK::VSMulAdd},
};

std::string sourceOf(const NativeCase& c) {
  return std::string("shader s(output ") + c.type + " r = 0) {\n" +
         "  float x = u, y = v; point p = P; normal q = N; int i = (int)x, j = (int)y;\n" + "  r = " + c.expr +
         ";\n}\n";
}

class NativeKinds : public ::testing::TestWithParam<NativeCase> {};

TEST_P(NativeKinds, LeaveTheInterpretersBlock) {
  const NativeCase& c = GetParam();
  Bound s;
  ASSERT_TRUE(s.make(sourceOf(c))) << s.error;
  ASSERT_TRUE(s.has(c.kind)) << "the stream holds the instruction the case is for";
  ASSERT_TRUE(s.b.lean);
  ASSERT_TRUE(s.b.native) << "written out as machine code";
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // Zeros of both signs, NaN and the infinities; ints 0, -1 and the lowest
  // (NaN and what lies outside int truncate to it); past 2^24.
  const float values[] = {0.25f, -0.0f,         0.0f,           -1.5f,          3.0f,          1e-30f, -7.25f,
                          nan,   inf,           -inf,           16777217.0f,    2.5f,          0.999f, -1.0f,
                          1e38f, 2147483648.0f, -2147483648.0f, -2147483904.0f, 2147483520.0f, -0.5f,  5.0f};
  const std::size_t bytes = s.b.layout.bytes;
  const std::vector<char> temp = temporaries(s.b);
  for (const float x : values)
    for (const float y : values) {
      OSL::ShaderGlobals sg = osltest::flatGlobals(x, y);
      sg.P = {x, y, x - y};
      sg.N = {y, 0.5f, -2.0f};
      D::ExecState interpreted;
      D::executeShader(s.b, interpreted, sg, nullptr, nullptr, {}, D::Sharing{});
      // The machine code over a block that holds the stream's values, as
      // the runner runs it: what a last execution left, here something
      // else in every cell an instruction writes.
      D::ExecState other;
      OSL::ShaderGlobals sg2 = osltest::flatGlobals(x == 3.0f ? 0.25f : 3.0f, y == 3.0f ? 0.25f : 3.0f);
      D::executeShader(s.b, other, sg2, nullptr, nullptr, {}, D::Sharing{});
      std::vector<unsigned char> block = other.data;
      s.b.native->run(block.data(), reinterpret_cast<const unsigned char*>(&sg));
      ASSERT_GE(interpreted.data.size(), bytes);
      for (std::size_t k = 0; k < bytes; k += 4) {
        if (temp[k / 4]) continue;
        std::uint32_t a, b;
        std::memcpy(&a, interpreted.data.data() + k, 4);
        std::memcpy(&b, block.data() + k, 4);
        ASSERT_EQ(a, b) << c.what << ": cell " << k / 4 << " at x " << x << ", y " << y;
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Native, NativeKinds, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<NativeCase>& info) {
                           std::string n;
                           for (const char* p = info.param.what; *p; p++)
                             n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

// The block of a machine-code run against the interpreter's, every
// value pair of the table, the run starting from another point's block.
void expectTheInterpretersBlock(const D::BoundShader& b, const char* what) {
  const std::vector<char> temp = temporaries(b);
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // Subnormals too: a product or quotient by a power of two rounds them.
  const float values[] = {0.25f, -0.0f,  0.0f,  -1.5f,       3.0f,  1e-30f, -7.25f, nan,  inf,    -inf,
                          2.5f,  0.999f, -1.0f, 16777217.0f, 1e38f, 0.5f,   -0.5f,  5.0f, 1e-40f, -3e-39f};
  for (const float x : values)
    for (const float y : values) {
      OSL::ShaderGlobals sg = osltest::flatGlobals(x, y);
      sg.P = {x, y, x - y};
      D::ExecState interpreted, other;
      D::executeShader(b, interpreted, sg, nullptr, nullptr, {}, D::Sharing{});
      OSL::ShaderGlobals sg2 = osltest::flatGlobals(x == 3.0f ? 0.25f : 3.0f, y == 3.0f ? 0.25f : 3.0f);
      D::executeShader(b, other, sg2, nullptr, nullptr, {}, D::Sharing{});
      std::vector<unsigned char> block = other.data;
      EXPECT_TRUE(b.native->run(block.data(), reinterpret_cast<const unsigned char*>(&sg)));
      for (std::size_t k = 0; k < b.layout.bytes; k += 4) {
        if (temp[k / 4]) continue;
        std::uint32_t p, q;
        std::memcpy(&p, interpreted.data.data() + k, 4);
        std::memcpy(&q, block.data() + k, 4);
        ASSERT_EQ(p, q) << what << ": cell " << k / 4 << " at x " << x << ", y " << y;
      }
    }
}

// Shaders whose instructions read what the ones before them wrote (what
// the code keeps in registers between them), ints and floats mixed.
TEST(Native, ChainsOfInstructionsLeaveTheInterpretersBlock) {
  const struct {
    const char* what;
    const char* source;
  } cases[] = {
      {"checker",
       "shader s(float scale = 8, color a = color(1, 0.5, 0.25), color b = color(0.1), output color c = 0) {"
       " float s = floor(u * scale) + floor(v * scale); c = mod(s, 2) < 1 ? a : b; }"},
      {"literals",
       "shader s(output color c = 0) { float s = u * 3 - 1; float t = 1 - v / 2;"
       " color k = color(s, t, 1) * 7 - 3; c = (k + s * 2) * t / 10; }"},
      {"remainders",
       "shader s(output color c = 0) { int i = int(u * 64), j = int(v * 64);"
       " c = color((i % 7) / 7.0, (j % 5) / 5.0, ((i + j) % 3) / 3.0); }"},
      {"ints and floats through each other",
       "shader s(output color c = 0, output float f = 0, output int k = 0) {"
       " float a = u * v; float b = a - u; int i = (int)b; float g = i; float h = g * a + b;"
       " color p = color(h, a, b) * g; k = i % 3 + (int)h; f = floor(h) + mod(a, b);"
       " color n = color(a) - p; color m = h > a ? p : n; c = m * f + k; }"},
      {"a value copied over one just computed",
       "shader s(output float f = 0, output float g = 0) { float a = u + v; a = v; f = a * 2;"
       " float b = u * v; b = u; g = abs(a - b) + min(a, b); }"},
      {"a value read twice, written between",
       "shader s(output int k = 0, output int m = 0) { float x = u, y = v; k = x == y; y = x * 2; m = x == y; }"},
      {"an int converted where a float was read",
       "shader s(output int k = 0, output int m = 0, output int n = 0) { float x = u, y = v; int i = (int)v;"
       " k = x < y; m = x < i; n = x <= y; }"},
      {"a select keeping its destination",
       "shader s(output color c = 0) { color d = N; d = u < v ? P : d; c = d * 2; }"},
      // More values alive than registers: the oldest given up, read again
      // from the block where they were stored.
      {"more values than registers",
       "shader s(output color c = 0, output float f = 0) { float a = u * 2, b = v * 3, d = u + v, e = u - v;"
       " float g = u * v, h = v / 3; color p = P * a, q = p + b; float m = a * b + d * e + g * h;"
       " c = q * m + color(a, d, g) - color(b, e, h); f = a + b + d + e + g + h; }"},
      {"outputs read, then written in place",
       "shader s(output color c = 0, output float f = 0, output int k = 0) { f = u; c = P; k = (int)(v * 9);"
       " f = f * v; c = c + P; c = c * c; f = f + f; k = k * k + (int)f; c = c / f; c = c - f * c; }"},
      {"a destination that is its own source",
       "shader s(output float f = 0, output color c = 0, output int k = 0) { float a = u; a = a * a;"
       " a = a - a * v; a = floor(a * 4); color p = P; p = p * p; p = -p; p = p / a;"
       " int i = (int)(u * 8); i = i * i; i = i + i; i = i % 7; i = -i; f = a; c = p; k = i; }"},
      {"ints kept in registers across instructions",
       "shader s(output color c = 0, output int k = 0) { int i = (int)(u * 64), j = (int)(v * 64);"
       " int m = i % 7, n = j % 5, o = (i + j) % 3, p = m * n - o, q = mod(p, 4), r = i / 3;"
       " k = q + r + (i == j) + (m < n); c = color(m, n, o) / 7.0 + p; }"},
      // Results nothing reads, their stores taken out between a jump and
      // where it lands.
      {"results nothing reads",
       "shader s(output float f = 0) { int i = (int)(u * 9), j = (int)(v * 9); i / j; i % j; mod(i, j);"
       " u < v ? P : N; i ? u : v; i <= j ? P : N; f = u + v + i / j; }"},
      // An int a register held, the register then written by the next
      // instruction for its own ends (a division's, a comparison's).
      {"an int's register taken by a division",
       "shader s(output int k = 0, output int l = 0) { int i = (int)(u * 64), j = (int)(v * 64);"
       " int m = i % 7; int r = i / 3; k = m + r; int c1 = i < j; int n = j % 5; l = c1 + n; }"},
      {"an int's register taken by a comparison of floats",
       "shader s(output int k = 0, output int l = 0) { int i = (int)(u * 64), j = (int)(v * 64);"
       " int c1 = i < j; int e1 = u == v; k = c1 + e1; int c2 = i >= j; int e2 = u != i; l = c2 - e2; }"},
      {"a select onto its own source",
       "shader s(output color c = 0, output float f = 0) { c = P; c = u < v ? N : c; f = u; f = u > v ? f : v;"
       " c = c * f; }"},
      {"a value converted both ways",
       "shader s(output float f = 0, output int k = 0) { float x = u * 100; int i = (int)x; float y = i;"
       " int j = (int)(y * 0.5); float z = j + x; k = i - j; f = z / i; }"},
  };
  for (const auto& c : cases) {
    Bound s;
    ASSERT_TRUE(s.make(c.source)) << c.what << ": " << s.error;
    std::string kinds;
    for (const D::Instr& i : s.b.program.code) kinds += " " + std::to_string(static_cast<int>(i.kind));
    ASSERT_TRUE(s.b.native) << c.what << ", kinds" << kinds << (s.b.lean ? "" : ", not lean");
    expectTheInterpretersBlock(s.b, c.what);
  }
}

// A constant divisor is built into the code (no test of it): every value
// one may hold, 0 and -1 among them, gives the interpreter's block.
TEST(Native, ConstantDivisorsOfEveryValueLeaveTheInterpretersBlock) {
  for (const char* expr : {"i / 7", "i % 7", "mod(i, 7)"}) {
    Bound s;
    ASSERT_TRUE(s.make(std::string("shader s(output int r = 0) { int i = (int)u; r = ") + expr + "; }")) << s.error;
    int divisor = -1;
    for (const D::Instr& i : s.b.program.code)
      if (i.kind == D::XK::IDiv || i.kind == D::XK::IMod || i.kind == D::XK::IFloorMod) divisor = i.y;
    ASSERT_GE(divisor, 0) << expr;
    for (const std::int32_t v : {7, 1, -1, 0, -3, INT_MIN, INT_MAX}) {
      std::memcpy(s.b.image.data() + 4 * static_cast<std::size_t>(divisor), &v, 4);
      s.b.native = D::compileNative(s.b);
      ASSERT_TRUE(s.b.native) << expr;
      expectTheInterpretersBlock(s.b, (std::string(expr) + " by " + std::to_string(v)).c_str());
    }
  }
}

// A select whose second source is its destination (an if whose other way
// copies it onto itself), the destination made in another register just
// before:
// the way that keeps it must not take it from the register the other way
// loaded.
TEST(Native, ASelectOntoItselfLeavesTheInterpretersBlock) {
  for (const char* source :
       {"shader s(output float f = 0) { float d = u * v; if (u < v) d = u; else d = d; f = d * 2; }",
        "shader s(output color c = 0) { color d = P * u; if (u >= v) d = N; else d = d; c = d + P; }",
        "shader s(output float f = 0) { int i = (int)u; float d = v - u; if (i) d = v; else d = d; f = d; }"}) {
    Bound s;
    ASSERT_TRUE(s.make(source)) << s.error;
    bool onto = false;
    for (const D::Instr& i : s.b.program.code)
      onto = onto || (i.kind >= D::XK::SelJz1 && i.kind <= D::XK::SelIGe3 && i.q == i.z);
    std::string kinds;
    for (const D::Instr& i : s.b.program.code) kinds += " " + std::to_string(static_cast<int>(i.kind));
    ASSERT_TRUE(onto) << source << ", kinds" << kinds;
    ASSERT_TRUE(s.b.native) << source;
    expectTheInterpretersBlock(s.b, source);
  }
}

// A float divisor known to be other than 0 is divided by with no mask, and
// one that is a power of two multiplied by its reciprocal:
// the constant's cell (a literal's float, a float constant, spread over a
// triple or not) holding any value, zeros and NaN among them, gives the
// interpreter's block.
TEST(Native, ConstantFloatDivisorsOfEveryValueLeaveTheInterpretersBlock) {
  const struct {
    const char* expr;
    const char* type;
    D::XK kind;
  } cases[] = {
      {"u / 2", "float", D::XK::FDiv},
      {"u / 2.5", "float", D::XK::FDiv},
      {"P / 10", "color", D::XK::VSDiv},
      {"P / 0.5", "color", D::XK::VSDiv},
      {"P / color(2, 4, 8)", "color", D::XK::VDiv},
  };
  // 2, 2.5, 0, -0, NaN, infinity, the least subnormals, -4 and the powers
  // of two whose reciprocal is (2^-126) or is not (2^127) a normal float.
  const std::uint32_t bits[] = {0x40000000u, 0x40200000u, 0u,          0x80000000u, 0x7FC00000u, 0x7F800000u,
                                1u,          0x80000001u, 0xC0800000u, 0x00800000u, 0x7F000000u};
  for (const auto& c : cases) {
    Bound s;
    ASSERT_TRUE(s.make(std::string("shader s(output ") + c.type + " r = 0) { r = " + c.expr + "; }")) << s.error;
    int divisor = -1;
    for (const D::Instr& i : s.b.program.code)
      if (i.kind == c.kind) divisor = i.y;
    ASSERT_GE(divisor, 0) << c.expr;
    const int cells = c.kind == D::XK::VDiv ? 3 : 1;
    for (const std::uint32_t v : bits)
      for (int k = 0; k < cells; k++) {
        std::memcpy(s.b.image.data() + 4 * static_cast<std::size_t>(divisor + k), &v, 4);
        s.b.native = D::compileNative(s.b);
        ASSERT_TRUE(s.b.native) << c.expr;
        expectTheInterpretersBlock(s.b, (std::string(c.expr) + " by bits " + std::to_string(v)).c_str());
      }
  }
}

// Streams the machine code does not cover, or that are not lean, run in
// the interpreter: no code is made for them.
TEST(Native, IsMadeOnlyForLeanStreamsOfTheKindsItWritesOut) {
  const struct {
    const char* what;
    const char* source;
  } cases[] = {
      {"differentials", "shader s(output float r = 0) { r = Dx(u) + u; }"},
      {"a function of the library", "shader s(output float r = 0) { r = sin(u); }"},
      {"a branch", "shader s(output float r = 0) { if (u > 0.5) r = u; else r = sin(v); }"},
      {"a loop", "shader s(output float r = 0) { for (int i = 0; i < 3; i++) r += u; }"},
  };
  for (const auto& c : cases) {
    Bound s;
    ASSERT_TRUE(s.make(c.source)) << c.what << ": " << s.error;
    EXPECT_FALSE(s.b.native) << c.what;
  }
  Bound s;
  ASSERT_TRUE(
      s.make("shader s(output color c = 0) { float t = floor(u * 8) + floor(v * 8); c = mod(t, 2) < 1 ? "
             "color(1, 0.5, 0.25) : color(0.1); }"));
  EXPECT_TRUE(s.b.native) << "the checker";
}

}  // namespace
