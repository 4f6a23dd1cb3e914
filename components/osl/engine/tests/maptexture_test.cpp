// A shader's texture lookups of host maps: the adapted coordinates each
// context kind hands the map, the channel counts and the texture queries.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

#include "materials_testing.h"
#include "max/shading/testshadecontext.h"
#include "oslengine/maxrendererservice.h"
#include "oslengine/oslintegrator.h"
#include "oslengine/shadecontextuvw.h"

namespace {

// A map that shows where it was sampled: (u of channel 0, v of channel 3,
// 0.9) with alpha 0.5, and what the context says of its derivatives.
struct WhereMap : KaloMaterialsTesting::TestTexmap {
  // The derivatives seen by the latest evaluation; each lookup overwrites them.
  Point3 duvw;
  AColor EvalColor(ShadeContext& sc) override {
    duvw = sc.DUVW(1);
    // Reading u and v through different channels shows that the lookup's point answers for both,
    // and the fixed blue and alpha make a mixed-up channel visible.
    return AColor(sc.UVW(0).x, sc.UVW(3).y, 0.9f, 0.5f);
  }
};

// A footprint that is not zero, so that a test can tell whether it was passed on or replaced.
struct DerivContext : TestShadeContext {
  Point3 DUVW(int) override { return Point3(0.01f, 0.02f, 0.0f); }
};

TEST(ShadeContextUVW, ReportsItsPointForwardsTheRest) {
  DerivContext sc;
  // Unlike the adapter's point, so a UVW call forwarded by mistake would return 0.9 and fail.
  sc.uvw = Point3(0.9f, 0.9f, 0.9f);
  KUtils::UVWAdjustable<ShadeContext> a(sc, 0.25f, 0.5f, 0.0f);
  EXPECT_EQ(a.UVW(0), Point3(0.25f, 0.5f, 0.0f));
  EXPECT_EQ(a.UVW(3), Point3(0.25f, 0.5f, 0.0f));
  EXPECT_EQ(a.DUVW(1), Point3(0.01f, 0.02f, 0.0f));
  EXPECT_EQ(a.wrapped(), &sc);
}

TEST(MapTexture, ChannelCountsOfAHostMapLookup) {
  KaloOSL::MaxRendererService services(1);
  WhereMap map;
  services.addTexture(OSL::ustring("map"), &map);
  DerivContext sc;
  OSL::ShaderGlobals sg{};
  // The host context travels in tracedata, the renderer's in renderstate, which stays null until
  // the last lookup.
  sg.tracedata = &sc;
  OSL::TextureOpt opt;
  // One channel is the mean of the colour, (0.3 + 0.6 + 0.9) / 3 = 0.6; two are that mean and the
  // alpha; three and four are the colour without and with alpha. Five writes nothing.
  struct Case {
    int channels;
    std::vector<float> expect;
  } cases[] = {
      {1, {0.6f, 7, 7, 7, 7}},          {2, {0.6f, 0.5f, 7, 7, 7}}, {3, {0.3f, 0.6f, 0.9f, 7, 7}},
      {4, {0.3f, 0.6f, 0.9f, 0.5f, 7}}, {5, {7, 7, 7, 7, 7}},
  };
  for (const Case& c : cases) {
    // The sevens mark slots the lookup must leave alone: after a two channel lookup, out[2] to
    // out[4] still hold 7.
    float out[5] = {7, 7, 7, 7, 7};
    EXPECT_TRUE(
        services.texture(OSL::ustring("map"), opt, &sg, 0.3f, 0.6f, 0, 0, 0, 0, c.channels, out, nullptr, nullptr));
    // All five slots are compared, so a write past the requested channels fails as well as a wrong
    // value.
    for (int i = 0; i < 5; i++) EXPECT_NEAR(out[i], c.expect[static_cast<std::size_t>(i)], 1e-6f) << c.channels << i;
  }
  // The lookup's own footprint (none here) replaces the surface's.
  EXPECT_EQ(map.duvw, Point3(0.0f, 0.0f, 0.0f));
  // An unknown name reads (0, 0, 0, 1) and still answers.
  float out[4] = {7, 7, 7, 7};
  EXPECT_TRUE(services.texture(OSL::ustring("other"), opt, &sg, 0.3f, 0.6f, 0, 0, 0, 0, 4, out, nullptr, nullptr));
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[3], 1.0f);
  // A renderer context is asked before the host one.
  KaloMaterialsTesting::TestContext ctx(0);
  sg.renderstate = &ctx;
  float rgb[3];
  services.texture(OSL::ustring("map"), opt, &sg, 0.125f, 0.75f, 0, 0, 0, 0, 3, rgb, nullptr, nullptr);
  // Exact comparison works here because 0.125 and 0.75 have exact float values, unlike the 0.3 and
  // 0.6 above.
  EXPECT_EQ(rgb[0], 0.125f);
  EXPECT_EQ(rgb[1], 0.75f);
}

TEST(MapTexture, TextureInfoOfNamedMapsOnly) {
  KaloOSL::MaxRendererService services(1);
  WhereMap map;
  services.addTexture(OSL::ustring("map"), &map);
  int channels = 0;
  // An unknown name is refused here, although texture() answers true for one and fills in a
  // default.
  EXPECT_FALSE(services.get_texture_info(nullptr, OSL::ustring("other"), 0, OSL::ustring("channels"),
                                         OSL::TypeDesc::TypeInt, &channels));
  EXPECT_TRUE(services.get_texture_info(nullptr, OSL::ustring("map"), 0, OSL::ustring("channels"),
                                        OSL::TypeDesc::TypeInt, &channels));
  EXPECT_EQ(channels, 4);
  for (const char* q : {"type", "textureformat"}) {
    OSL::ustring text;
    EXPECT_TRUE(
        services.get_texture_info(nullptr, OSL::ustring("map"), 0, OSL::ustring(q), OSL::TypeDesc::TypeString, &text));
    EXPECT_EQ(text, "Plain Texture") << q;
  }
  float res[2];
  // Knowing the name is not enough: this query has no answer even for a registered map.
  EXPECT_FALSE(services.get_texture_info(nullptr, OSL::ustring("map"), 0, OSL::ustring("resolution"),
                                         OSL::TypeDesc::TypeInt, res));
}

// The optional alpha makes a float lookup a two channel one, the case tested directly above: m
// gets the mean of the colour and a the map's alpha.
TEST(MapTexture, AShaderReadsTwoChannelsThroughAlpha) {
  const std::string dir = "/tmp/kalo_oslmaptex_" + std::to_string(getpid());
  std::system(("mkdir -p " + dir).c_str());
  std::ofstream(dir + "/t.osl") << "shader t(output color Cout = 0) { float a = 0; "
                                   "float m = texture(\"map\", u, v, \"alpha\", a); Cout = color(m, a, 0); }";
  KaloOSL::MaxRendererService services(1);
  WhereMap map;
  KaloOSL::OSLIntegrator e;
  e.services = &services;
  e.includePath = dir;
  e.setShaderFile(dir + "/t.osl");
  e.createShadingSystem(1);
  e.buildShaderGroup();
  ASSERT_TRUE(e.shaderValid());
  // Registered after the group is built: the name has to resolve when the shader runs, not when it
  // is compiled.
  services.addTexture(OSL::ustring("map"), &map);
  DerivContext sc;
  KUtils::Color c, a;
  // At (0.3, 0.6) the map gives (0.3, 0.6, 0.9) with alpha 0.5, so red is the mean 0.6 and green
  // 0.5.
  e.executeAtUV(0.3f, 0.6f, 0, 0, 0, c, a, &sc);
  EXPECT_NEAR(c.r, 0.6f, 1e-6f);
  EXPECT_NEAR(c.g, 0.5f, 1e-6f);
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
