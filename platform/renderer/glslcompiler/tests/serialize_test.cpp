// A compiled shader's byte form: what the compiler made reads back the
// same, and cut or damaged bytes are refused without reading past them.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "glslcompiler/glslcompiler.h"

using namespace KUtils;

namespace {

std::vector<std::uint8_t> compiledBytes() {
  GlslCore* core = makeGlslCompiler();
  GlslCompileOptions o;
  GlslResult r;
  GlslProgram* p = core->compileSource(R"(#version 120
struct S { vec3 a; float b; };
uniform S s;
uniform vec3 tint = vec3(0.5);
#pragma kl_annotation tint color
#pragma kl_annotation tint label Tint colour
float f(inout float x) { x += 1.0; return x * 2.0; }
void main() {
  float t = 0.0;
  for (int i = 0; i < 3; ++i) t += f(t);
  brdf_kl_diffuse(kl_DiffuseArgs(tint * s.a, kl_Normal, s.b, vec3(0.0)));
  gl_FragColor = vec4(tint.zyx, t);
}
)",
                                       o, r);
  core->release();
  EXPECT_TRUE(bool(r)) << r.what();
  if (!p) return {};
  GlslBlob* blob = p->serialize(0);
  std::vector<std::uint8_t> bytes;
  if (blob) {
    const auto* d = static_cast<const std::uint8_t*>(blob->data());
    bytes.assign(d, d + blob->size());
    blob->release();
  }
  EXPECT_EQ(bytes, glslir::serialize(*glslModuleOf(p)));
  p->release();
  return bytes;
}

}  // namespace

TEST(GlslSerialize, RoundTripKeepsTheModule) {
  const std::vector<std::uint8_t> bytes = compiledBytes();
  ASSERT_FALSE(bytes.empty());
  glslir::Module m;
  std::string why;
  ASSERT_TRUE(glslir::deserialize(bytes.data(), bytes.size(), m, why)) << why;
  EXPECT_EQ(glslir::serialize(m), bytes);
  EXPECT_TRUE(m.callsClosure);
  bool annotated = false;
  for (const glslir::Variable& v : m.variables)
    if (v.name == "tint") {
      EXPECT_EQ(v.flags, 0x19u);
      ASSERT_EQ(v.annotations.size(), 2u);
      EXPECT_EQ(v.annotations[1].first, "label");
      EXPECT_EQ(v.annotations[1].second, "Tint colour");
      annotated = true;
    }
  EXPECT_TRUE(annotated);
}

TEST(GlslSerialize, CutAndDamagedBytesAreRefused) {
  const std::vector<std::uint8_t> bytes = compiledBytes();
  ASSERT_FALSE(bytes.empty());
  glslir::Module m;
  std::string why;
  for (std::size_t n = 0; n < bytes.size(); ++n) EXPECT_FALSE(glslir::deserialize(bytes.data(), n, m, why)) << n;
  std::vector<std::uint8_t> longer = bytes;
  longer.push_back(0);
  EXPECT_FALSE(glslir::deserialize(longer.data(), longer.size(), m, why));
  // Damage anywhere: refused, or read into a module whose every index is
  // within its tables (the sanitizer builds see any read past the bytes).
  std::mt19937 rng(3);
  int accepted = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    std::vector<std::uint8_t> b = bytes;
    for (int k = 0; k < 1 + int(rng() % 3); ++k) b[rng() % b.size()] = std::uint8_t(rng());
    glslir::Module d;
    if (!glslir::deserialize(b.data(), b.size(), d, why)) continue;
    ++accepted;
    for (const glslir::Expr& e : d.exprs)
      for (int a : e.args) ASSERT_LT(std::size_t(a), d.exprs.size());
  }
  EXPECT_GT(accepted, 0);
}

// Records at their smallest (no name, no arrays, no words) are still counted
// against the bytes left: a bound that takes a record for larger than the
// writer can make it refuses a module with many of them (a shader with
// unnamed or empty parts, found by fuzzing). One table at a time, so that no
// other table's bytes make up for it.
TEST(GlslSerialize, TheSmallestRecordsOfEveryTableReadBack) {
  for (int table = 0; table < 3; ++table) {
    glslir::Module m;
    m.version = 120;
    for (int i = 0; i < 100; ++i) {
      glslir::Variable v;
      v.type.code = glsltype::Float;
      if (table == 0) m.variables.push_back(v);
      if (table == 1) m.exprs.push_back(glslir::Expr());
      if (table == 2) m.stmts.push_back(glslir::Stmt());
    }
    const std::vector<std::uint8_t> bytes = glslir::serialize(m);
    glslir::Module back;
    std::string why;
    ASSERT_TRUE(glslir::deserialize(bytes.data(), bytes.size(), back, why)) << "table " << table << ": " << why;
    EXPECT_EQ(glslir::serialize(back), bytes) << table;
  }
}
