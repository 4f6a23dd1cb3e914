// What the intermediate form holds for each construct a generator has to
// translate: statements, calls, parts of values, conversions, constants.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "glslcompiler/glslcompiler.h"

using namespace KUtils;
using namespace KUtils::glslir;

namespace {

// Holds one compile for a test: the program reference it owns, the result with any message, and a
// module pointer taken from that program. The destructor gives the reference back, so a copied
// Lowered would release the program twice; lower() hands it out in a unique_ptr for that reason.
struct Lowered {
  GlslProgram* program = nullptr;
  GlslResult result;
  const Module* module = nullptr;
  ~Lowered() {
    if (program) program->release();
  }
};

// Compiles with default options and releases the compiler before returning, so the program has to
// outlive the compiler that made it. When compilation yields no program, module stays null and
// only result may be read.
std::unique_ptr<Lowered> lower(const std::string& src) {
  auto l = std::make_unique<Lowered>();
  GlslCore* core = makeGlslCompiler();
  GlslCompileOptions o;
  l->program = core->compileSource(src.c_str(), o, l->result);
  core->release();
  l->module = l->program ? glslModuleOf(l->program) : nullptr;
  return l;
}

// Statements lie in one flat table, so this counts them at every nesting depth and across all
// functions of the module.
int countStmts(const Module& m, StmtKind k) {
  return int(std::count_if(m.stmts.begin(), m.stmts.end(), [&](const Stmt& s) { return s.kind == k; }));
}
// Returns the first match in table order, or null. The pointer goes into m.exprs and lasts only as
// long as that table is left alone.
const Expr* findExpr(const Module& m, const std::function<bool(const Expr&)>& f) {
  for (const Expr& e : m.exprs)
    if (f(e)) return &e;
  return nullptr;
}
// The IEEE 754 pattern of a float, the form in which constants store it: 2.0f gives 0x40000000.
std::uint32_t bits(float f) {
  std::uint32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}

}  // namespace

TEST(GlslLowering, Statements) {
  auto l = lower(R"(#version 130
uniform int mode;
void main() {
  vec4 c = vec4(0.0);
  for (int i = 0; i < 4; ++i) { if (i == 2) continue; c.x += 1.0; }
  int k = 0;
  while (k < 3) { k++; if (k > 5) break; }
  do { k--; } while (k > 0);
  switch (mode) { case 1: c.y = 1.0; break; default: c.y = 2.0; }
  if (c.x > 10.0) discard; else c.z = 1.0;
  gl_FragColor = c;
  return;
}
)");
  // Must stop the test on failure, since module may be null then and is dereferenced next.
  ASSERT_TRUE(bool(l->result)) << l->result.what();
  const Module& m = *l->module;
  // The for, the while and the do-while all become the one Loop kind; their differences are in its
  // fields, checked further down.
  EXPECT_EQ(countStmts(m, StmtKind::Loop), 3);
  EXPECT_EQ(countStmts(m, StmtKind::Continue), 1);
  // One leaves the while loop, the other ends case 1 of the switch.
  EXPECT_EQ(countStmts(m, StmtKind::Break), 2);
  EXPECT_EQ(countStmts(m, StmtKind::Discard), 1);
  EXPECT_EQ(countStmts(m, StmtKind::Switch), 1);
  EXPECT_EQ(countStmts(m, StmtKind::Case), 1);
  EXPECT_EQ(countStmts(m, StmtKind::Default), 1);
  EXPECT_EQ(countStmts(m, StmtKind::Return), 1);
  // The guards of continue and break, and the if that chooses between discard and the assignment
  // to c.z.
  EXPECT_GE(countStmts(m, StmtKind::If), 3);
  int doWhile = 0, withStep = 0;
  for (const Stmt& s : m.stmts) {
    if (s.kind != StmtKind::Loop) continue;
    // Only the do-while runs its body before the test.
    doWhile += !s.testFirst;
    // A step is an index, negative when absent. Only the for has one; the k++ of the while belongs
    // to its body.
    withStep += s.step >= 0;
    EXPECT_GE(s.cond, 0);
  }
  EXPECT_EQ(doWhile, 1);
  EXPECT_EQ(withStep, 1);
  // Locals with initialisers are declarations; every local is the function's.
  EXPECT_GE(countStmts(m, StmtKind::Declare), 3);
  const Function& main = m.functions[m.entry];
  std::vector<std::string> locals;
  // A function lists its locals as indices into the module's variable table, and i, declared in
  // the for header, is among them.
  for (int v : main.locals) locals.push_back(m.variables[v].name);
  for (const char* name : {"c", "i", "k"})
    EXPECT_NE(std::find(locals.begin(), locals.end(), name), locals.end()) << name;
}

TEST(GlslLowering, CallsPartsAndConstants) {
  auto l = lower(R"(#version 120
struct Light { vec3 dir; float power; };
uniform Light lights[2];
void scale(inout vec3 v, in float k, out float len) { v = v * k; len = length(v); }
float sum(vec3 a) { return a.x + a.y + a.z; }
void main() {
  vec3 d = lights[1].dir.zyx;
  float len;
  scale(d, 2.0, len);
  mat3 m = mat3(1.0);
  vec3 r = m * d;
  bool b = len > 1.0 ? true : false;
  int n = int(len);
  gl_FragColor = vec4(r, sum(d) + float(n) + lights[0].power);
}
)");
  ASSERT_TRUE(bool(l->result)) << l->result.what();
  const Module& m = *l->module;
  ASSERT_EQ(m.structs.size(), 1u);
  EXPECT_EQ(m.structs[0].name, "Light");
  ASSERT_EQ(m.structs[0].members.size(), 2u);
  EXPECT_EQ(m.structs[0].members[1].name, "power");
  // Code 0 is the first struct, Light. A vec3 of 12 bytes and a float of 4 make 16, and two
  // elements make 32.
  EXPECT_EQ(byteSize(m, Type{0, 2}), 32u);
  // The user's functions, with parameter modes.
  auto fn = std::find_if(m.functions.begin(), m.functions.end(), [](const Function& f) { return f.name == "scale"; });
  ASSERT_NE(fn, m.functions.end());
  ASSERT_EQ(fn->params.size(), 3u);
  EXPECT_EQ(m.variables[fn->params[0]].mode, ParamMode::InOut);
  EXPECT_EQ(m.variables[fn->params[1]].mode, ParamMode::In);
  EXPECT_EQ(m.variables[fn->params[2]].mode, ParamMode::Out);
  // Calls refer to a function by its position in m.functions, so the iterator is turned into an
  // index.
  const int scaleIndex = int(fn - m.functions.begin());
  EXPECT_NE(
      findExpr(m, [&](const Expr& e) { return e.kind == ExprKind::Call && e.ref == scaleIndex && e.args.size() == 3; }),
      nullptr);
  // The built-in length() does not count as a host call; it is looked for as an Intrinsic below.
  EXPECT_TRUE(m.hostCalls.empty());
  EXPECT_EQ(l->program->shaderKind(), 1);
  // Parts of values.
  EXPECT_NE(findExpr(m,
                     [](const Expr& e) {
                       // Components are numbered from x = 0, so zyx is held as 2, 1, 0.
                       return e.kind == ExprKind::Swizzle && e.words == std::vector<std::uint32_t>{2, 1, 0};
                     }),
            nullptr);
  // Member 1 of Light is power, reached through lights[0].power.
  EXPECT_NE(
      findExpr(
          m, [](const Expr& e) { return e.kind == ExprKind::Member && e.ref == 1 && e.type.code == glsltype::Float; }),
      nullptr);
  // Indexing lights gives a whole Light, hence type code 0.
  EXPECT_NE(findExpr(m, [](const Expr& e) { return e.kind == ExprKind::Index && e.type.code == 0; }), nullptr);
  EXPECT_NE(findExpr(m, [](const Expr& e) { return e.kind == ExprKind::Binary && e.op == Op::MatrixTimesVector; }),
            nullptr);
  // Comes from v * k in scale, a vec3 times a float.
  EXPECT_NE(findExpr(m, [](const Expr& e) { return e.kind == ExprKind::Binary && e.op == Op::VectorTimesScalar; }),
            nullptr);
  // The three arguments are the condition and the two values; len is not constant, so the choice
  // can't be folded away.
  EXPECT_NE(findExpr(m, [](const Expr& e) { return e.kind == ExprKind::Select && e.args.size() == 3; }), nullptr);
  EXPECT_NE(findExpr(m, [](const Expr& e) { return e.kind == ExprKind::Unary && e.op == Op::ConvertToInt; }), nullptr);
  EXPECT_NE(findExpr(m, [](const Expr& e) { return e.kind == ExprKind::Construct && e.type.code == glsltype::Vec4; }),
            nullptr);
  EXPECT_NE(findExpr(m, [](const Expr& e) { return e.kind == ExprKind::Intrinsic && e.op == Op::Length; }), nullptr);
  // Constants carry their bits: 2.0 as a float, and the folded mat3(1.0).
  EXPECT_NE(findExpr(m,
                     [](const Expr& e) {
                       return e.kind == ExprKind::Constant && e.type.code == glsltype::Float &&
                              e.words == std::vector<std::uint32_t>{bits(2.0f)};
                     }),
            nullptr);
  // The uniform array of structs is reflected with its size.
  GlslUniformIterator* it = l->program->uniforms();
  ASSERT_NE(it, nullptr);
  // The iterator starts before the first uniform, so next() has to succeed before name() and the
  // rest are read.
  ASSERT_TRUE(it->next());
  EXPECT_STREQ(it->name(), "lights");
  EXPECT_EQ(it->typeCode(), 0);
  EXPECT_EQ(it->arrayCount(), 2);
  EXPECT_EQ(it->byteSize(), 32);
  it->release();
}

TEST(GlslLowering, UnsupportedConstructsAreRefusedWithTheirLine) {
  const struct {
    const char* src;
    const char* reason;
  } cases[] = {
      {"#version 130\n\nvoid main() { mat2x3 m = mat2x3(1.0); gl_FragColor = vec4(m[0], 1.0); }\n",
       "line 3: only square"},
      {"#version 120\nvoid main() {\n  gl_FragColor = vec4(gl_PointCoord, 0.0, 1.0);\n}\n",
       "line 3: built-in variable 'gl_PointCoord'"},
  };
  // Each source puts the construct on its third line, the first after a blank line, so the number
  // in the message shows that blank lines and the #version line are counted.
  for (const auto& c : cases) {
    auto l = lower(c.src);
    EXPECT_TRUE(l->result.fail()) << c.src;
    EXPECT_NE(std::string(l->result.what()).find(c.reason), std::string::npos) << l->result.what();
  }
}
