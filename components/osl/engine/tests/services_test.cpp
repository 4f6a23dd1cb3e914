// The renderer services' environment and trace requests: what the spawned
// ray is given, what comes back to the shader, and rays that miss.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <unistd.h>

#include "materials_testing.h"
#include "oslengine/oslintegrator.h"
#include "oslengine/rendererservice.h"

namespace {

// A scene of one sky and one wall: the sky's colour is the ray direction
// mapped to [0, 1], the wall fills z = 5 for x > 0.
struct SceneContext : KaloMaterialsTesting::TestContext {
  explicit SceneContext(int thread) : TestContext(thread) {}
  struct Spawn {
    int kind;
    std::uint32_t flags;
    KUtils::Vector about;
  };
  std::vector<Spawn> spawns;
  std::vector<std::unique_ptr<SceneContext>> children;
  int released = 0;
  SceneContext* owner = nullptr;

  KUtils::KaloContext* newSpawnContext(int kind, const KUtils::Color&, std::uint32_t flags,
                                       const KUtils::Vector& about) override {
    spawns.push_back({kind, flags, about});
    children.push_back(std::make_unique<SceneContext>(getThreadIndex()));
    children.back()->owner = this;
    return children.back().get();
  }
  void releaseContext() override {
    if (owner) owner->released++;
  }
  void evalEnvironment() override {
    result.color = KUtils::Color(0.5f * rayDir.x + 0.5f, 0.5f * rayDir.y + 0.5f, 0.5f * rayDir.z + 0.5f);
  }
  int traceAndShade() override {
    if (rayDir.z <= 0.0f || rayOrigin[0] <= 0.0) return 0;
    const double t = (5.0 - rayOrigin[2]) / rayDir.z;
    return t >= tmin && t <= tmax ? 1 : 0;
  }
};

struct Shader {
  std::string dir = "/tmp/kalo_oslservices_" + std::to_string(getpid());
  KaloOSL::OSLIntegrator e;
  KaloOSL::KaloRendererService services{2};
  explicit Shader(const std::string& source) {
    std::system(("mkdir -p " + dir).c_str());
    std::ofstream(dir + "/s.osl") << source;
    e.services = &services;
    e.includePath = dir;
    e.setShaderFile(dir + "/s.osl");
    e.colourOutput = "c";
    e.alphaOutput = "f";
    e.createShadingSystem(2);
    e.buildShaderGroup();
  }
  ~Shader() { std::system(("rm -rf " + dir).c_str()); }
};

TEST(Environment, TheSpawnedRaySeesTheSkyAlongTheNormalisedDirection) {
  Shader s(
      "surface e(output color c = 0, output float f = 7) { c = environment(\"sky\", vector(0, 0, 4)); "
      "f = environment(\"sky\", vector(0, -2, 0)); }");
  ASSERT_TRUE(s.e.shaderValid());
  SceneContext ctx(1);
  ctx.hitPoint[0] = 1.0;
  ctx.hitPoint[2] = -3.0;
  ctx.rayClass = 3;
  KUtils::Color c, a;
  s.e.execute(ctx, c, a);
  EXPECT_EQ(c, KUtils::Color(0.5f, 0.5f, 1.0f));
  // A one-channel request takes the red value only.
  EXPECT_EQ(a, KUtils::Color(0.5f));
  ASSERT_EQ(ctx.spawns.size(), 2u);
  EXPECT_EQ(ctx.spawns[0].kind, 0);
  EXPECT_EQ(ctx.spawns[0].flags, 0x8000u);
  EXPECT_EQ(ctx.spawns[0].about, KUtils::Vector(0, 0, 1));
  const SceneContext& child = *ctx.children[0];
  EXPECT_EQ(child.rayOrigin[0], 1.0);
  EXPECT_EQ(child.rayOrigin[2], -3.0);
  EXPECT_EQ(child.tmin, 0.0);
  EXPECT_EQ(child.tmax, 1e18);
  EXPECT_EQ(child.rayClass, 3);
  EXPECT_EQ(ctx.released, 2);
}

TEST(Environment, OnlyTheColourChannelsAreFilled) {
  KaloOSL::KaloRendererService services(1);
  SceneContext ctx(0);
  OSL::ShaderGlobals sg{};
  sg.renderstate = &ctx;
  OSL::TextureOpt opt;
  float out[5] = {9, 9, 9, 9, 9};
  ASSERT_TRUE(services.environment(OSL::ustring("sky"), opt, &sg, OSL::Vec3{1, 0, 0}, OSL::Vec3{}, OSL::Vec3{}, 4, out,
                                   nullptr, nullptr));
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1], 0.5f);
  EXPECT_EQ(out[2], 0.5f);
  EXPECT_EQ(out[3], 0.0f);
  EXPECT_EQ(out[4], 9.0f);
  // Without a renderer context there is nobody to ask.
  sg.renderstate = nullptr;
  EXPECT_FALSE(services.environment(OSL::ustring("sky"), opt, &sg, OSL::Vec3{1, 0, 0}, OSL::Vec3{}, OSL::Vec3{}, 3, out,
                                    nullptr, nullptr));
}

TEST(Trace, HitsAndMissesWithinTheOptionsDistances) {
  Shader s(
      "surface t(output color c = 0, output float f = 0) {"
      "  c = color(trace(point(1, 0, 0), vector(0, 0, 3)),"
      "            trace(point(-1, 0, 0), vector(0, 0, 1)),"
      "            trace(point(1, 0, 0), vector(0, 0, 1), \"maxdist\", 4.0));"
      "  f = trace(point(1, 0, 0), vector(0, 0, 1), \"mindist\", 6.0); }");
  ASSERT_TRUE(s.e.shaderValid());
  SceneContext ctx(0);
  ctx.rayFlags = 0x10;
  KUtils::Color c, a;
  s.e.execute(ctx, c, a);
  // Hit; leaves the scene past the wall's edge; the wall lies beyond maxdist
  // and before mindist.
  EXPECT_EQ(c, KUtils::Color(1, 0, 0));
  EXPECT_EQ(a, KUtils::Color(0));
  ASSERT_EQ(ctx.spawns.size(), 4u);
  for (const auto& sp : ctx.spawns) {
    EXPECT_EQ(sp.kind, 1);
    EXPECT_EQ(sp.flags, 0x12u);
  }
  EXPECT_EQ(ctx.children[0]->rayDir, KUtils::Vector(0, 0, 1));
  EXPECT_EQ(ctx.children[2]->tmax, 4.0);
  EXPECT_EQ(ctx.children[3]->tmin, 6.0);
  EXPECT_EQ(ctx.released, 4);
}

}  // namespace

namespace {

// A thread's spaces set to the identity both at once: the slots the one
// at a time calls give, the identity again after a stored transform, each
// thread its own slots, none for a thread the services have no slot for.
TEST(Spaces, BothIdentitiesAtOnceAreEachThreadsOwnSlots) {
  KaloOSL::KaloRendererService s(2);
  KaloOSL::TransformRecord moved;
  moved.t[0] = 3;
  moved.m[1][1] = 2;
  for (int thread : {0, 1}) {
    const OSL::TransformationPtr shader = s.setShaderTransform(moved, thread);
    const OSL::TransformationPtr object = s.setObjectTransform(moved, thread);
    OSL::TransformationPtr a = nullptr, b = nullptr;
    s.setIdentities(thread, a, b);
    EXPECT_EQ(a, shader);
    EXPECT_EQ(b, object);
    EXPECT_NE(a, b);
    OSL::Matrix44 m;
    for (OSL::TransformationPtr p : {a, b}) {
      ASSERT_TRUE(s.get_matrix(nullptr, m, p));
      for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) EXPECT_EQ(m.m[i][j], i == j ? 1.0f : 0.0f) << thread << " " << i << j;
    }
  }
  OSL::TransformationPtr a = nullptr, b = nullptr;
  s.setIdentities(0, a, b);
  OSL::TransformationPtr c = nullptr, d = nullptr;
  s.setIdentities(1, c, d);
  EXPECT_NE(a, c);
  EXPECT_NE(b, d);
  for (int thread : {-1, 2}) {
    OSL::TransformationPtr x = &a, y = &b;
    s.setIdentities(thread, x, y);
    EXPECT_EQ(x, nullptr) << thread;
    EXPECT_EQ(y, nullptr) << thread;
  }
}

}  // namespace
