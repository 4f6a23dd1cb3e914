// A shader's texture lookup of a host map carries its footprint: the map
// filters by the lookup's derivatives (scaled by "width", widened by
// "blur"), through the renderer context and the host context alike.
#include <gtest/gtest.h>

#include <cmath>

#include "kalotest/tempfolder.h"
#include "materials_testing.h"
#include "max/shading/testshadecontext.h"
#include "oslengine/maxrendererservice.h"
#include "oslengine/oslintegrator.h"
#include "oslengine/shadecontextuvw.h"

namespace {

// A checker of 4 × 4 cells that box-filters itself over the footprint the
// context reports (DUVW), as a host bitmap map filters over it.
struct CheckerMap : KaloMaterialsTesting::TestTexmap {
  static constexpr float kCells = 4.0f;
  // The square wave +1 on even cells, -1 on odd ones, and its integral.
  static float wave(float x) { return (static_cast<long>(std::floor(x)) & 1) ? -1.0f : 1.0f; }
  static float waveIntegral(float x) {
    const float m = x - 2.0f * std::floor(0.5f * x);
    return m < 1.0f ? m : 2.0f - m;
  }
  static float filtered(float x, float w) {
    return w > 0.0f ? (waveIntegral(x + 0.5f * w) - waveIntegral(x - 0.5f * w)) / w : wave(x);
  }
  Point3 seen;
  AColor EvalColor(ShadeContext& sc) override {
    const Point3 p = sc.UVW(0);
    seen = sc.DUVW(0);
    const float c = 0.5f * (1.0f - filtered(p.x * kCells, seen.x * kCells) * filtered(p.y * kCells, seen.y * kCells));
    return AColor(c, c, c, 1.0f);
  }
};

TEST(Footprint, TheLookupsDerivativesReachAHostMapThroughEitherContext) {
  KaloOSL::MaxRendererService services(1);
  CheckerMap map;
  services.addTexture(OSL::ustring("checker"), &map);
  // The surface's own footprint, which the lookup's replaces.
  TestShadeContext host;
  host.duvw = Point3(0.3f, 0.3f, 0.0f);
  KaloMaterialsTesting::TestContext renderer(0);
  // (u, v) = 1.0625, 1.5 cells: just right of the edge between an even and
  // an odd column, in the middle of an odd row.
  const float s = 1.0625f / 4.0f, t = 1.5f / 4.0f;
  struct Case {
    const char* what;
    float dsdx, dtdx, dsdy, dtdy, width, blur;
    float expect;
  } cases[] = {
      {"no footprint: the point's cell", 0, 0, 0, 0, 1, 0, 0.0f},
      // A quarter cell across the edge: (1/4 even - 3/4 odd) of the column
      // wave, times the odd row: (1 - 0.5) / 2.
      {"a quarter cell in s", 0.0625f, 0, 0.0f, 0, 1, 0, 0.25f},
      {"split over x and y, signs dropped", -0.03125f, 0, 0.03125f, 0, 1, 0, 0.25f},
      {"width doubles it", 0.03125f, 0, 0, 0, 2, 0, 0.25f},
      {"blur adds to it", 0, 0, 0, 0, 1, 0.0625f, 0.25f},
      // Two whole cells each way: the mean of the checker.
      {"two cells each way", 0.25f, 0.25f, 0.25f, 0.25f, 1, 0, 0.5f},
  };
  for (int kind = 0; kind < 2; kind++) {
    OSL::ShaderGlobals sg{};
    if (kind == 0)
      sg.renderstate = &renderer;
    else
      sg.tracedata = &host;
    for (const Case& c : cases) {
      OSL::TextureOpt opt;
      opt.swidth = opt.twidth = c.width;
      opt.sblur = opt.tblur = c.blur;
      float rgb[3] = {-1, -1, -1};
      ASSERT_TRUE(services.texture(OSL::ustring("checker"), opt, &sg, s, t, c.dsdx, c.dtdx, c.dsdy, c.dtdy, 3, rgb,
                                   nullptr, nullptr));
      EXPECT_NEAR(rgb[0], c.expect, 1e-5f) << c.what << (kind == 0 ? " (renderer)" : " (host)");
      const Point3 want = KaloOSL::lookupFootprint(opt, c.dsdx, c.dtdx, c.dsdy, c.dtdy);
      EXPECT_EQ(map.seen, want) << c.what;
    }
  }
  // Without a footprint of its own an adapter still answers the surface's.
  KUtils::UVWAdjustable<ShadeContext> plain(host, s, t, 0.0f);
  EXPECT_EQ(plain.DUVW(0), Point3(0.3f, 0.3f, 0.0f));
  KUtils::UVWAdjustable<ShadeContext> own(host, s, t, 0.0f, Point3(0.1f, 0.2f, 0.0f));
  EXPECT_EQ(own.DUVW(0), Point3(0.1f, 0.2f, 0.0f));
  EXPECT_EQ(own.UVW(0), Point3(s, t, 0.0f));
}

// End to end: the shader's coordinates carry the flat point's
// differentials (scaled by the shader's own arithmetic) into the lookup.
TEST(Footprint, AShaderLookupBlursWithTheFootprintOfItsCoordinates) {
  KaloTest::TempFolder dir("kalo_oslfootprint");
  ASSERT_TRUE(dir.made());
  const std::string file = dir.write("t.osl",
                                     "shader t(output color Cout = 0) {"
                                     " Cout = texture(\"checker\", u * 2, v); }");
  KaloOSL::MaxRendererService services(1);
  CheckerMap map;
  KaloOSL::OSLIntegrator e;
  e.services = &services;
  e.includePath = dir.path;
  e.setShaderFile(file);
  e.createShadingSystem(1);
  e.buildShaderGroup();
  ASSERT_TRUE(e.shaderValid());
  services.addTexture(OSL::ustring("checker"), &map);
  TestShadeContext host;
  host.duvw = Point3(0.3f, 0.3f, 0.0f);
  KUtils::Color c, a;
  const float u = 1.0625f / 8.0f, v = 1.5f / 4.0f;
  // The point answer.
  e.executeAtUV(u, v, 0, 0, 0, c, a, &host);
  EXPECT_NEAR(c.r, 0.0f, 1e-6f);
  EXPECT_EQ(map.seen, Point3(0.0f, 0.0f, 0.0f));
  // du/dx = dv/dx = dx, du/dy = dv/dy = dy: the footprint is dx + dy in t
  // and twice that in s, which the shader doubled.
  e.executeAtUV(u, v, 0.02f, 0.01125f, 0, c, a, &host);
  EXPECT_NEAR(c.r, 0.25f, 1e-5f);
  EXPECT_NEAR(map.seen.x, 0.0625f, 1e-7f);
  EXPECT_NEAR(map.seen.y, 0.03125f, 1e-7f);
  e.executeAtUV(u, v, 0.25f, 0.25f, 0, c, a, &host);
  EXPECT_NEAR(c.r, 0.5f, 1e-5f);
}

}  // namespace
