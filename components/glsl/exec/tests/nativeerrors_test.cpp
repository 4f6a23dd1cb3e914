// kalo-test: threads NativeThreads
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "glslclosures/bsdflist.h"
#include "kalo/ptxprovider.h"
#include "native_testing.h"

using namespace NativeTesting;

namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int k = 0; k < n; ++k) out += s;
  return out;
}

}  // namespace

TEST(NativeCompile, WhatNativeCodeCannotRunIsRefusedAtItsLine) {
  // Comes before the Shader, so that the choice of backend is in force when the source is loaded.
  // Without an argument it selects native x86 code.
  CompilerScope scope;
  struct Case {
    const char* name;
    std::string source;
    const char* says;
  };
  // Addition groups to the left, so 1500 repeats of "x + " make a tree about 1500 levels deep. The
  // array of 40000 floats takes 160000 bytes. The second row closes its cycle through two
  // functions, so a check for direct self-calls alone would miss it.
  const Case cases[] = {
      {"recursion",
       "float f(float x);\nfloat f(float x) { return x > 0.0 ? f(x - 1.0) : 0.0; }\n"
       "void main() { gl_FragColor = vec4(f(3.0)); }",
       "recursion"},
      {"mutual recursion",
       "float g(float x);\nfloat f(float x) { return g(x); }\nfloat g(float x) { return x > 0.0 ? f(x - 1.0) : 1.0; }\n"
       "void main() { gl_FragColor = vec4(f(2.0)); }",
       "recursion"},
      {"a built-in the host does not serve", "void main() { gl_FragColor = gl_ModelViewProjectionMatrix[0]; }",
       "'gl_ModelViewProjectionMatrix' is not available in native code"},
      {"an expression nested too deeply",
       "void main() { float x = gl_TexCoord[0].x; gl_FragColor = vec4(" + repeat("x + ", 1500) + "x); }",
       "nested too deeply"},
      {"a local array too large for the stack",
       "void main() { float a[40000]; a[3] = 1.0; gl_FragColor = vec4(a[3]); }", "too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shader s(c.source);
    EXPECT_FALSE(s.ok());
    const std::string why = s.result.what();
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
    // The message must begin with its line, not merely mention it.
    EXPECT_EQ(why.compare(0, 5, "line "), 0) << why;
    // Asserted because back() on an empty list is undefined.
    ASSERT_FALSE(s.m.lines.empty());
    EXPECT_NE(s.m.lines.back().find("Could not load 'Quick Shader'"), std::string::npos) << s.m.lines.back();
    EXPECT_FALSE(s.m.isShaderValid());
  }
}

TEST(NativeCompile, UnsetVariableSelectsWorkingNativeCode) {
  CompilerScope scope;
  Shader s("void main() { gl_FragColor = vec4(0.5, 0.25, 0.125, 1.0); }");
  ASSERT_TRUE(s.ok()) << s.result.what();
  ASSERT_FALSE(s.m.lines.empty());
  EXPECT_EQ(s.m.lines[0], "LLVM/x86 backend selected\n");
  EXPECT_GT(s.m.getBackend()->getProgram()->stateSize(), 0);
  GridContext rc;
  const auto c = s.at(rc, 0, 0);
  EXPECT_EQ(c[0], 0.5f);
  EXPECT_EQ(c[1], 0.25f);
  EXPECT_EQ(c[2], 0.125f);
}

// On x86 a division traps both for a zero divisor and for -2147483648 / -1, whose result does not
// fit in 32 bits. The shader must give 0 for the first and keep -2147483648 for the second. The
// operands come from uniforms, and m - 1 is needed to reach the smallest int.
TEST(NativeCompile, IntegerDivisionByZeroDoesNotTrap) {
  CompilerScope scope;
  Shader s(
      "#version 120\nuniform int z = 0; uniform int m = -2147483647;\n"
      "void main() { int a = 7 / z; int b = (m - 1) / -1; gl_FragColor = vec4(float(a), float(b), 0.0, 1.0); }");
  ASSERT_TRUE(s.ok()) << s.result.what();
  GridContext rc;
  const auto c = s.at(rc, 0, 0);
  EXPECT_EQ(c[0], 0.0f);
  EXPECT_EQ(c[1], -2147483648.0f);
}

TEST(NativeCompile, ARecompileBeforeTheNextFrameLeavesTheOldCodeReadingLiveStorage) {
  CompilerScope scope;
  // This shader writes k to red and its replacement writes k to green, so the colour tells which
  // code ran as well as which storage it read.
  Shader s("#version 120\nuniform float k = 0.75;\nvoid main() { gl_FragColor = vec4(k, 0.0, 0.0, 1.0); }");
  ASSERT_TRUE(s.ok()) << s.result.what();
  // The first program goes; the threads keep its code until they link.
  ASSERT_TRUE(static_cast<bool>(s.m.loadQuickShader(
      "#version 120\nuniform float k = 0.25;\nvoid main() { gl_FragColor = vec4(0.0, k, 0.0, 1.0); }")));
  GridContext rc;
  auto c = s.at(rc, 0, 0);
  // Red still being 0.75 means the old code ran and found its own default. Had its storage gone or
  // been reused with the first program, this could read 0.25 or garbage.
  EXPECT_EQ(c[0], 0.75f);
  // The threads move to the new program here, so the same point now has nothing in red and 0.25 in
  // green.
  s.m.getBackend()->frameBegin(nullptr, &s.renderer);
  c = s.at(rc, 0, 0);
  EXPECT_EQ(c[0], 0.0f);
  EXPECT_EQ(c[1], 0.25f);
}

TEST(NativeClosures, ClosuresReachThePointsListInTheNativeLayout) {
  CompilerScope scope;
  Shader s(
      "void main() {\n"
      " kl_DiffuseArgs d; d.color = vec3(0.5, 0.25, 1.0); d.normal = vec3(0.0, 0.0, 1.0); d.roughness = 0.3;"
      " d.transparency = vec3(0.1, 0.2, 0.3); brdf_kl_diffuse(d);\n"
      " kl_GlossyArgs g; g.color = vec3(1.0); g.normal = vec3(0.0, 0.0, 1.0); g.glossiness = 0.6; g.glossiness2 = 0.7;"
      " g.subdivs = 6; g.anisotropy = 0.5; g.mode = 1; g.transparency = vec3(0.4, 0.5, 0.6); g.param = 0;"
      " brdf_kl_ggx(g);\n"
      " kl_MirrorArgs r; r.color = vec3(1.0); r.normal = vec3(0.0, 0.0, 1.0); r.transparency = vec3(0.0);"
      " brdf_kl_mirror(r);\n"
      " gl_FragColor = vec4(1.0); }",
      1, 3);
  ASSERT_TRUE(s.ok()) << s.result.what();
  EXPECT_EQ(s.m.getBackend()->getProgram()->shaderKind(), 2);
  GridContext rc;
  rc.normal = KUtils::Vector(0, 0, 1);
  // The cast is valid only because buildBSDFList returns a GLSLBSDFList here; a null result stays
  // null through it, so the check below still works.
  auto* list = static_cast<KUtils::GLSLBSDFList*>(s.m.buildBSDFList(rc, 0));
  ASSERT_NE(list, nullptr);
  // An assertion, since the record indices below depend on the count. Records come in the order of
  // the shader's calls: diffuse, ggx, mirror.
  ASSERT_EQ(list->getClosureCount(), 3);
  EXPECT_EQ(list->record(0).transparency, KUtils::Color(0.1f, 0.2f, 0.3f));
  EXPECT_EQ(list->record(1).kind, KUtils::closureGGX);
  // In the glossy arguments transparency follows floats and ints alike, so a disagreement over the
  // size or offset of an earlier field would show up in these values.
  EXPECT_EQ(list->record(1).transparency, KUtils::Color(0.4f, 0.5f, 0.6f));
  EXPECT_EQ(list->record(2).kind, KUtils::closureMirror);
  s.m.freeBSDF(rc, list);
}

TEST(NativePtx, TheGpuKindHandsTheShadersFunctionsToTheProvider) {
  CompilerScope scope("-1073741824");
  GlslTesting::RecordingMaterial m;
  ASSERT_TRUE(static_cast<bool>(m.loadQuickShader(
      "#version 120\nuniform float k = 2.0;\nvoid main() { gl_FragColor = vec4(kl_Position * k, 1.0); }")));
  EXPECT_EQ(m.lines[0], "LLVM/PTX backend selected\n");
  GlslTesting::TestRenderer renderer(2);
  KUtils::SequenceDataPTXProvider provider;
  // Set before frameBegin, which is the step after which the text is expected to be there.
  renderer.seq.ptxProvider = &provider;
  m.maxRayDepth = 1;
  m.beginFrame(&renderer);
  m.getBackend()->frameBegin(nullptr, &renderer);
  const std::string& text = provider.text();
  // Asserted because back() below needs at least one character.
  ASSERT_FALSE(text.empty());
  // The part from the first function on, without the declarations of the
  // natives in front of it and without the text's last "}".
  EXPECT_EQ(text.find(".extern"), std::string::npos) << text;
  EXPECT_TRUE(text.compare(0, 5, ".func") == 0 || text.compare(0, 6, ".const") == 0) << text;
  EXPECT_NE(text.find("kalo_shader_entry"), std::string::npos);
  EXPECT_NE(text.back(), '}');
  // Nothing runs on the render threads: the material's initial colour.
  GridContext rc;
  m.runShader(rc, nullptr);
  // The -1 filling shows that the query did write the opaque black.
  float out[4] = {-1, -1, -1, -1};
  m.getThreadResult(rc, out);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[3], 1.0f);
}

// The global g is rewritten twenty times per run, so storage shared between threads would mix
// their values. Green and blue both carry the thread index, by way of the texture coordinate and
// the hit point.
TEST(NativeThreads, SixteenThreadsShadeTheirOwnPointsWithOneProgram) {
  CompilerScope scope;
  const int threads = 16;
  Shader s(
      "#version 120\nuniform float k = 0.5;\nfloat g;\n"
      "void main() { g = gl_TexCoord[0].x * k; for (int i = 0; i < 20; i++) g = g * 0.9 + 0.1;"
      " gl_FragColor = vec4(g, gl_TexCoord[0].y, kl_Position.x, 1.0); }",
      threads);
  ASSERT_TRUE(s.ok()) << s.result.what();
  std::vector<int> wrong(threads, 0);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      GridContext rc(t);
      rc.hitPoint[0] = t;
      for (int n = 0; n < 200; ++n) {
        const float u = float(n % 16) * 0.125f, v = float(t);
        rc.u = u;
        rc.v = v;
        s.m.runShader(rc, nullptr);
        float out[4];
        s.m.getThreadResult(rc, out);
        // Repeats the shader's steps in the same order and in float, because the comparison is
        // exact. Fusing a multiply and an add on one side only could change the last bit.
        float g = u * 0.5f;
        for (int i = 0; i < 20; i++) g = g * 0.9f + 0.1f;
        if (out[0] != g || out[1] != v || out[2] != float(t)) ++wrong[t];
      }
    });
  for (std::thread& th : pool) th.join();
  for (int t = 0; t < threads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}
