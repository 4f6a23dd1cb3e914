// One checker texture written in OSL and in GLSL: run over the same grid of
// texture coordinates, the two give the same image on either GLSL backend.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "native_testing.h"
#include "oslchecker_testing.h"
#include "oslengine/oslintegrator.h"
#include "oslengine/rendererservice.h"

namespace {

using OslCheckerTesting::kOslChecker;

// The parity of the two floors picks the colour: at t = (0.3, 0.1) they are 1 and 0, and the odd
// sum gives the dark one. The ramp in x and the square of y make every pixel depend on its
// coordinates, not just on its cell.
const char* const kGlslChecker =
    "#version 120\n"
    "uniform float scale = 4.0;\n"
    "void main() {\n"
    "  vec2 t = gl_TexCoord[0].xy;\n"
    "  float s = floor(t.x * scale) + floor(t.y * scale);\n"
    "  vec3 k = mod(s, 2.0) < 1.0 ? vec3(1.0, 0.5, 0.25) : vec3(0.1, 0.2, 0.3);\n"
    "  gl_FragColor = vec4(k * (0.5 + 0.5 * t.x) + vec3(0.0, 0.0, t.y * t.y), 1.0);\n"
    "}\n";

// A multiple of the four cells per side: each cell covers 8 x 8 pixels, so each colour gets
// exactly 512 of the 1024. A size that cuts cells would break the equal counts at the end.
constexpr int kSize = 32;

TEST(GlslComparison, ACheckerGivesTheSameImageInBothLanguages) {
  const std::string dir = "/tmp/kalo_oslcompare_" + std::to_string(getpid());
  std::system(("mkdir -p '" + dir + "'").c_str());
  std::ofstream(dir + "/checker.osl") << kOslChecker;
  KaloOSL::OSLIntegrator osl;
  KaloOSL::KaloRendererService services{1};
  osl.services = &services;
  osl.includePath = dir;
  osl.setShaderFile(dir + "/checker.osl");
  osl.colourOutput = "c";
  osl.createShadingSystem(1);
  osl.buildShaderGroup();
  // Removed before the assertion, which returns from the test on failure and would leave the
  // folder behind.
  std::system(("rm -rf '" + dir + "'").c_str());
  ASSERT_TRUE(osl.shaderValid());

  // The cast gives both list entries one type; a bare nullptr would not let the list deduce.
  for (const char* backend : {"0", static_cast<const char*>(nullptr)}) {
    NativeTesting::CompilerScope scope(backend);
    NativeTesting::Shader glsl(kGlslChecker, 1, 2);
    ASSERT_TRUE(glsl.ok()) << glsl.result.what();
    NativeTesting::GridContext rc;
    int tiles[2] = {0, 0};
    for (int y = 0; y < kSize; y++)
      for (int x = 0; x < kSize; x++) {
        // Pixel centres stay off the cell edges, where rounding could send the two floors to
        // different cells: x = 8 gives 0.265625, not 0.25.
        const float u = (x + 0.5f) / kSize, v = (y + 0.5f) / kSize;
        KUtils::Color c, a;
        osl.executeAtUV(u, v, 1.0f / kSize, 1.0f / kSize, 0, c, a, nullptr);
        const auto g = glsl.at(rc, u, v);
        EXPECT_NEAR(c.r, g[0], 1e-6f) << (backend ? "GLVM " : "native ") << x << "," << y;
        EXPECT_NEAR(c.g, g[1], 1e-6f) << (backend ? "GLVM " : "native ") << x << "," << y;
        EXPECT_NEAR(c.b, g[2], 1e-6f) << (backend ? "GLVM " : "native ") << x << "," << y;
        // Red alone tells the colours apart: the light one has at least 0.5, the dark one at most
        // 0.1, and the y term only adds to blue.
        tiles[c.r > 0.3f ? 0 : 1]++;
      }
    // Both colours of the checker are in the image, in equal parts.
    EXPECT_EQ(tiles[0], kSize * kSize / 2);
    EXPECT_EQ(tiles[1], kSize * kSize / 2);
  }
}

}  // namespace
