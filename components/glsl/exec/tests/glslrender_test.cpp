// kalo-test: threads GlslRenderThreads
// Compiled shaders through the render driver: a GLSL material whose shader
// adds a diffuse closure against the renderer's Lambert material, on one
// thread and on sixteen.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "glsl_doubles.h"
#include "glslexec/glvmbackend.h"
#include "kalo/core.h"
#include "kalotest/scopedenv.h"
#include "krender/krendermtl.h"
#include "render_setup.h"
#include "scene_builder.h"
#include "test_diffuse.h"
#include "test_materials.h"

using namespace GlslTesting;
using KColor = KUtils::Color;
using KUtils::Vector;
using KUtils::testing::RenderSetup;
using KUtils::testing::TestLambertMtl;

namespace {

// The render part of a GLSL material as the renderer drives it, on the
// backend the variable names (the bytecode machine unless told).
class GlslRenderMtl : public KUtils::KRenderMtl {
 public:
  explicit GlslRenderMtl(const char* source, int maxDepth = 5, const char* backend = "0") {
    KaloTest::ScopedEnv choice("KALO_GLSL_BACKEND", backend);
    loaded = bool(m.loadQuickShader(source));
    m.maxRayDepth = maxDepth;
  }
  // The core states its thread count in the frame's sequence data.
  // The host classes hand the backend its frame (native code links then).
  void frameBegin(TimeValue, KUtils::KaloCore* core) override {
    m.beginFrame(core);
    m.updateBuiltinMatrices(core);
    if (m.getBackend()) m.getBackend()->frameBegin(nullptr, core);
  }
  void frameEnd(KUtils::KaloCore*) override { m.endFrame(); }
  KUtils::BSDFSampler* getBSDF(KUtils::KaloContext& ctx, int flags) override { return m.buildBSDFList(ctx, flags); }
  void releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) override { m.freeBSDF(ctx, bsdf); }

  RecordingMaterial m;
  bool loaded = false;
};

const char* const kDiffuseShader =
    "#version 120\n"
    "uniform vec3 albedo = vec3(0.3, 0.5, 0.9);\n"
    "void main() { brdf_kl_diffuse(kl_DiffuseArgs(albedo, kl_Normal, 0.0, vec3(0.0))); }\n";

constexpr int kW = 48, kH = 36;

// A ball on a ground under a point light; the ball in `ball`, the ground
// in `groundMtl` when given.
std::vector<float> render(KUtils::KRenderMtl* ball, int threads, int subdivs, KUtils::KRenderMtl* groundMtl = nullptr) {
  RenderSetup f(subdivs);
  f.core.setNumThreads(threads);
  f.core.bucketSize = 8;
  TestLambertMtl ground;
  ground.color = KColor(0.7f, 0.7f, 0.6f);
  f.addMesh(KUtils::testing::makeQuad(Vector(-10, -10, 0), Vector(20, 0, 0), Vector(0, 20, 0)),
            groundMtl ? groundMtl : &ground);
  f.addSphere(0, 0, 1, 1.0, ball);
  KUtils::KaloPointLight light;
  light.position = Vector(3, -3, 6);
  light.intensity = 30.0f;
  f.scene.addLight(&light);
  f.scene.camera.setup(Vector(0, -6, 3), Vector(0, 6, -2), Vector(0, 0, 1), 50.0f * 3.14159265f / 180.0f, kW, kH);
  std::vector<float> img = f.render(kW, kH);
  if (img.empty())
    for (const auto& m : f.log.messages()) ADD_FAILURE() << m.text;
  return img;
}

struct Difference {
  double meanAbs = 0, worst = 0, litMean = 0;
};
Difference compare(const std::vector<float>& a, const std::vector<float>& b) {
  Difference d;
  double lit = 0;
  int litN = 0;
  for (std::size_t i = 0; i < a.size(); i += 4)
    for (int c = 0; c < 3; ++c) {
      const double e = std::fabs(double(a[i + c]) - double(b[i + c]));
      d.meanAbs += e;
      d.worst = std::max(d.worst, e);
      lit += b[i + c];
      litN += b[i + c] > 0.0f;
    }
  d.meanAbs /= double(a.size() / 4 * 3);
  d.litMean = litN ? lit / litN : 0;
  return d;
}

// An 8 x 8 checker bitmap, looked up at the nearest texel of UV channel 1
// and shaded as a Lambert surface.
class CheckerBitmapMtl : public KUtils::testing::PooledRecordingMtl<KUtils::testing::TestDiffuseBRDF> {
 public:
  CheckerBitmapMtl() {
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) texels[y * 8 + x] = (x + y) % 2 ? kLight : kDark;
  }
  KUtils::BSDFSampler* getBSDF(KUtils::KaloContext& ctx, int) override {
    if (!pools.hasPools()) return nullptr;
    const Point3 uv = ctx.getInterface().UVW(1);
    const int x = int(std::floor(uv.x * 8.0f)) & 7, y = int(std::floor(uv.y * 8.0f)) & 7;
    auto* e = take(ctx);
    KUtils::testing::fillDiffuse(*e, ctx, texels[y * 8 + x], KColor(0.0f), 1);
    return e;
  }
  void releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) override { giveBack(ctx, bsdf); }
  static inline const KColor kDark{0.1f, 0.2f, 0.8f}, kLight{0.9f, 0.8f, 0.2f};
  KColor texels[64];
};

}  // namespace

TEST(GlslRender, ACheckerFromTexCoordRendersLikeTheBitmap) {
  GlslRenderMtl checker(
      "#version 120\n"
      "void main() {\n"
      "  vec2 uv = gl_TexCoord[0].xy;\n"
      "  float k = mod(floor(uv.x * 8.0) + floor(uv.y * 8.0), 2.0);\n"
      "  vec3 c = mix(vec3(0.1, 0.2, 0.8), vec3(0.9, 0.8, 0.2), k);\n"
      "  brdf_kl_diffuse(kl_DiffuseArgs(c, kl_Normal, 0.0, vec3(0.0)));\n"
      "}\n");
  ASSERT_TRUE(checker.loaded) << (checker.m.lines.empty() ? "" : checker.m.lines.back());
  CheckerBitmapMtl bitmap;
  TestLambertMtl ball;
  const std::vector<float> want = render(&ball, 1, 2, &bitmap);
  const std::vector<float> got = render(&ball, 1, 2, &checker);
  ASSERT_FALSE(want.empty());
  ASSERT_EQ(got.size(), want.size());
  const Difference d = compare(got, want);
  EXPECT_LT(d.meanAbs, 0.01 * d.litMean) << "mean " << d.meanAbs << " of a lit mean " << d.litMean;
  // Without the coordinates the ground would be one colour: the checker
  // differs from a plain ground of either colour.
  TestLambertMtl plain;
  plain.color = CheckerBitmapMtl::kDark;
  EXPECT_GT(compare(render(&ball, 1, 2, &plain), want).meanAbs, 10 * d.meanAbs + 1e-3);
}

TEST(GlslRender, ADiffuseClosureRendersLikeTheLambertMaterial) {
  TestLambertMtl lambert;
  lambert.color = KColor(0.3f, 0.5f, 0.9f);
  GlslRenderMtl glsl(kDiffuseShader);
  ASSERT_TRUE(glsl.loaded) << (glsl.m.lines.empty() ? "" : glsl.m.lines.back());
  const std::vector<float> want = render(&lambert, 1, 2);
  const std::vector<float> got = render(&glsl, 1, 2);
  ASSERT_EQ(got.size(), want.size());
  ASSERT_FALSE(want.empty());
  const Difference d = compare(got, want);
  // Direct light of a point light: both are Lambert lobes, so only the
  // renderer's sampling noise may differ.
  EXPECT_LT(d.meanAbs, 0.01 * d.litMean) << "mean " << d.meanAbs << " of a lit mean " << d.litMean;

  // A different albedo is seen: the comparison is not blind.
  GlslRenderMtl red(
      "#version 120\nvoid main() { brdf_kl_diffuse(kl_DiffuseArgs(vec3(0.9, 0.1, 0.1), kl_Normal, "
      "0.0, vec3(0.0))); }\n");
  const Difference off = compare(render(&red, 1, 2), want);
  EXPECT_GT(off.meanAbs, 10 * d.meanAbs + 1e-3);
}

TEST(GlslRenderThreads, SixteenThreadsRenderTheSameGlslImage) {
  GlslRenderMtl glsl(kDiffuseShader), glsl16(kDiffuseShader);
  ASSERT_TRUE(glsl.loaded);
  const std::vector<float> sixteen = render(&glsl16, 16, 1);
  const std::vector<float> one = render(&glsl, 1, 1);
  ASSERT_EQ(one.size(), sixteen.size());
  const Difference d = compare(sixteen, one);
  EXPECT_LT(d.meanAbs, 0.01 * d.litMean + 1e-6);
}

namespace {

// kl_occlusion at the floor point every pixel of a floor view sees, with a
// box of height h over y in [0.05, 2] (clear of the camera ray) or none.
struct OcclusionProbe {
  std::vector<float> values;  // one per query of the callback
  bool rendered = false;
};
OcclusionProbe occlusionAt(double h, bool withBox, std::uint32_t flags = 0, int rayClass = -1) {
  KaloTest::ScopedEnv choice("KALO_GLSL_BACKEND", "0");
  RecordingMaterial m;
  EXPECT_TRUE(bool(m.loadQuickShader(
      "#version 120\n"
      "void main() { float o = kl_occlusion(kl_OcclusionArgs(0.0, vec3(0.0), vec4(0.0), 2.0, 0.0, 0.0, 12));"
      " gl_FragColor = vec4(o, o, o, 1.0); }\n")));
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::copy(identity, identity + 9, m.camToWorldNormalMatrix);
  std::copy(identity, identity + 9, m.worldToCamNormalMatrix);
  m.maxRayDepth = 5;
  TestRenderer renderer(1);
  m.beginFrame(&renderer);

  RenderSetup f(1);
  f.core.setNumThreads(1);
  TestLambertMtl floor, boxMtl;
  f.addFloorView(&floor, 4);
  if (withBox)
    f.addMesh(KUtils::testing::makeBox(Vector(-1, 0.05f, float(h)), Vector(1, 2, float(h) + 1), false), &boxMtl);
  OcclusionProbe p;
  p.rendered = f.renderAtCameraHit(floor, 1, 1, 4, 4, [&](KUtils::KaloContext& ctx) {
    const std::uint32_t savedFlags = ctx.rayFlags;
    const int savedClass = ctx.rayClass;
    ctx.rayFlags |= flags;
    if (rayClass >= 0) ctx.rayClass = rayClass;
    m.runShader(ctx, nullptr);
    float r[4];
    m.getThreadResult(ctx, r);
    p.values.push_back(r[0]);
    ctx.rayFlags = savedFlags;
    ctx.rayClass = savedClass;
  });
  m.endFrame();
  return p;
}

}  // namespace

TEST(GlslRender, OcclusionInARealScene) {
  const OcclusionProbe open = occlusionAt(0.0, false);
  ASSERT_TRUE(open.rendered);
  ASSERT_EQ(open.values.size(), 1u);
  EXPECT_EQ(open.values[0], 0.0f) << "nothing within the radius";

  float previous = 0.0f;
  for (double h : {1.5, 0.8, 0.3, 0.05}) {
    const OcclusionProbe p = occlusionAt(h, true);
    ASSERT_TRUE(p.rendered);
    ASSERT_EQ(p.values.size(), 1u);
    EXPECT_GT(p.values[0], previous) << "box at " << h;
    EXPECT_LE(p.values[0], 1.0f);
    previous = p.values[0];
  }
  // The box covers about half the sky of the point.
  EXPECT_GT(previous, 0.3f);

  EXPECT_EQ(occlusionAt(0.05, true, 0x20).values.at(0), 0.0f) << "flag 0x20";
  EXPECT_EQ(occlusionAt(0.05, true, 0, 3).values.at(0), 0.0f) << "ray type 3";
}

// The render's lights as a shader sees them on the bytecode machine: their
// count, light 0 at the point (lit from the side of the light, its
// direction pointing at the light), and a light past the list.
TEST(GlslRender, ShadersSeeTheRendersLights) {
  GlslRenderMtl probe(
      "#version 120\n"
      "void main() {\n"
      "  kl_LightSample s = kl_evalLight(kl_Position, kl_Normal, 0);\n"
      "  kl_LightSample none = kl_evalLight(kl_Position, kl_Normal, 1);\n"
      "  vec3 toLight = normalize((kl_CameraToWorld * vec4(3.0, -3.0, 6.0, 1.0)).xyz - kl_Position);\n"
      "  float aimed = (s.cosine > 0.0 && s.color.r > 0.0 && dot(toLight, s.direction) > 0.999) ? 1.0 : 0.0;\n"
      "  float lit = s.cosine > 0.0 ? 1.0 : 0.0;\n"
      "  brdf_kl_light(kl_LightArgs(vec3(float(kl_NumLights) * 0.25, aimed, (none.cosine + 1.0) + lit * 0.5),\n"
      "                             vec3(0.0), 1, 0));\n"
      "}\n");
  ASSERT_TRUE(probe.loaded) << (probe.m.lines.empty() ? "" : probe.m.lines.back());
  const std::vector<float> img = render(&probe, 1, 1);
  ASSERT_EQ(img.size(), std::size_t(kW) * kH * 4);
  // The ball's centre faces the camera and the light's side.
  const float* c = &img[(std::size_t(kH / 2) * kW + kW / 2) * 4];
  EXPECT_FLOAT_EQ(c[0], 0.25f) << "one light";
  EXPECT_EQ(c[1], 1.0f) << "light 0 reaches the point along its direction";
  EXPECT_EQ(c[2], 0.5f) << "light 1 is none; the point faces light 0";
}

// One language on both backends: a table of shaders rendered through the
// bytecode machine and through native code gives the same picture bit for
// bit, the lighting built-ins and the subsurface closure among them; an
// index out of range and a loop that never ends shade their points as a
// failed run does on both, and the render finishes; recursion is refused
// by both with one message.
TEST(GlslRender, BothBackendsRenderATableOfShadersBitForBit) {
  // Budget small enough that the endless half of the ball costs little.
  KaloTest::ScopedEnv budget("KALO_GLSL_BUDGET", "20000");
  const struct {
    const char* what;
    const char* source;
    bool timesOut;
  } cases[] = {
      {"kl_evalLight",
       "#version 120\n"
       "void main() {\n"
       "  kl_LightSample s = kl_evalLight(kl_Position, kl_Normal, 0);\n"
       "  kl_LightSample none = kl_evalLight(kl_Position, kl_Normal, 3);\n"
       "  brdf_kl_light(kl_LightArgs(s.color * max(s.cosine, 0.0) + abs(s.direction) * 0.1 +\n"
       "                             vec3(none.cosine + 1.0), vec3(0.0), 1, 0));\n"
       "}\n",
       false},
      {"kl_irradiance",
       "#version 120\n"
       "void main() {\n"
       "  vec3 e = kl_irradiance(kl_Normal, 1.0);\n"
       "  brdf_kl_diffuse(kl_DiffuseArgs(vec3(0.5), kl_Normal, 0.0, vec3(0.0)));\n"
       "  brdf_kl_light(kl_LightArgs(e * 0.5 + vec3(0.05), vec3(0.0), 1, 0));\n"
       "}\n",
       false},
      {"brdf_kl_sss",
       "#version 120\n"
       "void main() { brdf_kl_sss(kl_SSSArgs(1.3, 0.2, vec3(0.8, 0.3, 0.2), vec3(0.5, 0.6, 0.7))); }\n",
       false},
      {"an index out of range on part of the ball",
       "#version 120\n"
       "void main() {\n"
       "  float k[4] = float[4](0.1, 0.2, 0.3, 0.4);\n"
       "  int i = int(floor(kl_Position.x * 3.0)) + 2;\n"
       "  vec4 v = vec4(0.5);\n"
       "  v[i - 2] = 0.9;\n"
       "  brdf_kl_light(kl_LightArgs(vec3(k[i], v.x, v.w), vec3(0.0), 1, 0));\n"
       "}\n",
       false},
      {"a loop that never ends on half of the ball",
       "#version 120\n"
       "float spin(float x) { float s = 0.0; while (x > 0.0) { s += 1.0; } return s; }\n"
       "void main() {\n"
       "  float s = spin(kl_Position.x);\n"
       "  brdf_kl_light(kl_LightArgs(vec3(0.3, 0.6, 0.9) + vec3(s), vec3(0.0), 1, 0));\n"
       "}\n",
       true},
      {"functions, loops and discard",
       "#version 120\n"
       "vec3 tint(vec3 n, int steps) { vec3 c = vec3(0.0); for (int i = 0; i < steps; ++i) c += abs(n) / float(i + 1);"
       " return c; }\n"
       "void main() {\n"
       "  if (kl_Position.z > 1.8) discard;\n"
       "  brdf_kl_diffuse(kl_DiffuseArgs(tint(kl_Normal, 4) * 0.3, kl_Normal, 0.0, vec3(0.0)));\n"
       "}\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> images[2];
    int k = 0;
    for (const char* backend : {"0", static_cast<const char*>(nullptr)}) {
      GlslRenderMtl ball(c.source, 5, backend);
      ASSERT_TRUE(ball.loaded) << (ball.m.lines.empty() ? "" : ball.m.lines.back());
      EXPECT_EQ(ball.m.getBackend()->getExecutionBudget(), 20000u);
      images[k] = render(&ball, 1, 1);
      ASSERT_EQ(images[k].size(), std::size_t(kW) * kH * 4);
      bool reported = false;
      for (const std::string& line : ball.m.lines)
        reported = reported || line.find("Shader execution timed out (") != std::string::npos;
      EXPECT_EQ(reported, c.timesOut) << (backend ? "GLVM" : "native");
      ++k;
    }
    std::size_t differ = 0;
    for (std::size_t i = 0; i < images[0].size(); ++i) differ += std::memcmp(&images[0][i], &images[1][i], 4) != 0;
    EXPECT_EQ(differ, 0u);
    // Something of the ball is lit in every case.
    float brightest = 0.0f;
    for (std::size_t i = 0; i < images[0].size(); ++i) brightest = std::max(brightest, images[0][i]);
    EXPECT_GT(brightest, 0.0f);
  }
  // Recursion: refused, the same way, by both.
  std::string refusals[2];
  int k = 0;
  for (const char* backend : {"0", static_cast<const char*>(nullptr)}) {
    GlslRenderMtl ball(
        "float f(float x) { return x > 0.0 ? f(x - 1.0) : 0.0; }\n"
        "void main() { brdf_kl_light(kl_LightArgs(vec3(f(1.0)), vec3(0.0), 1, 0)); }\n",
        5, backend);
    EXPECT_FALSE(ball.loaded);
    ASSERT_FALSE(ball.m.lines.empty());
    refusals[k++] = ball.m.lines.back();
  }
  EXPECT_NE(refusals[0].find("line 1: function 'f' calls itself (recursion)"), std::string::npos) << refusals[0];
  EXPECT_EQ(refusals[0], refusals[1]);
}
