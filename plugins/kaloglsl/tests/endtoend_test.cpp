// The texture and the material with the renderer core's own compiler and
// bytecode machine: shader files of the demo's kind, compiled and run.
#include <gtest/gtest.h>

#include "glslplugin.h"
#include "kalo/core.h"
#include "kalotest/scopedenv.h"
#include "kalotest/tempfolder.h"
#include "krender/log.h"
#include "materials_testing.h"

namespace KaloGLSL {
namespace {

// A hit with texture coordinates of its own.
class TestContext : public KaloMaterialsTesting::TestContext {
 public:
  using KaloMaterialsTesting::TestContext::TestContext;
  Point3 UVW(int) override { return uvw; }
  Point3 uvw;
};

class GlslEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    KUtils::setKaloProgressCallback(&log);
    log.setEchoLevel(-1);
    core.setNumThreads(2);
  }
  void TearDown() override { KUtils::setKaloProgressCallback(nullptr); }
  // The bytecode machine runs these shaders.
  KaloTest::ScopedEnv glvm{"KALO_GLSL_BACKEND", "0"};
  std::string file(const std::string& name, const std::string& text) { return folder.write(name, text); }
  void at(TestContext& c) {
    c.core = &core;
    c.hitState = 1;
    c.dmcKey = 3;
  }
  KUtils::KaloLog log;
  KUtils::KaloCore core;
  KaloTest::TempFolder folder{"kaloglsl_e2e"};
};

TEST_F(GlslEndToEnd, AColourShaderFileRunsInTheTexture) {
  const std::string path = file("uv.frag",
                                "#version 120\nuniform vec3 tint = vec3(0.5, 0.25, 1.0);\n"
                                "void main() { gl_FragColor = vec4(tint * gl_TexCoord[0].s, 0.5); }\n");
  auto* t = new KaloGLSLTex();
  t->GetParamBlock(0)->SetValue(kShaderFile, 0, MSTR::FromUTF8(path).data());
  ASSERT_EQ(t->shaderIsLoaded, 1) << t->messageLog();
  ASSERT_EQ(t->tweakBlockCount(), 1);
  ASSERT_EQ(t->tweakSets[0].tweaks.size(), 1u);
  // The user's value, not the shader's, reaches the run.
  t->tweakBlock(0)->SetValue(tweakParamId(0, 3), 0, 0.8f, 0);
  t->RenderBegin(0, 0);
  TestContext c(1);
  at(c);
  c.uvw = Point3(0.5f, 0.0f, 0.0f);
  const AColor got = t->EvalColor(c);
  for (const auto& m : log.messages()) EXPECT_GE(m.level, 20000) << m.text;  // no warning, no error
  EXPECT_FLOAT_EQ(got.r, 0.4f);
  EXPECT_FLOAT_EQ(got.g, 0.125f);
  EXPECT_FLOAT_EQ(got.b, 0.5f);
  EXPECT_FLOAT_EQ(got.a, 0.5f);
  t->DeleteMe();
}

}  // namespace
}  // namespace KaloGLSL
