// The OSL checker texture, evaluated by the host like any map, against a
// host map showing a bitmap of the same checker (the checker worked out in
// C++ once per texel and held in the suite's bitmap buffer): the same
// image over a grid of texture coordinates. The GLSL form of this checker
// is compared with the OSL one in the engine's tests.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "kalotest/tempfolder.h"
#include "kbitmaps/bitmapfactory.h"
#include "kbitmaps/bmpfloatbuf.h"
#include "materials_testing.h"
#include "max/shading/testshadecontext.h"
#include "oslchecker_testing.h"
#include "oslplugin.h"

namespace KaloOSLPlugin {
namespace {

using OslCheckerTesting::kOslChecker;

constexpr int kSize = 32;

// The checker at (u, v), with its tiles shifted by `phase`.
KUtils::AColor checkerAt(float u, float v, int phase) {
  const float s = std::floor(u * 4.0f) + std::floor(v * 4.0f) + static_cast<float>(phase);
  const bool first = std::fmod(s, 2.0f) < 1.0f;
  const float k[3] = {first ? 1.0f : 0.1f, first ? 0.5f : 0.2f, first ? 0.25f : 0.3f};
  const float g = 0.5f + 0.5f * u;
  return KUtils::AColor(k[0] * g, k[1] * g, k[2] * g + v * v, 1.0f);
}

// A map showing a float bitmap, texel by texel (no filtering).
struct BitmapMap : KaloMaterialsTesting::TestTexmap {
  explicit BitmapMap(int phase) : buffer(KUtils::createBitmapBufferOfKind(1)) {
    buffer->setSize(kSize, kSize);
    // Which way the rows run: is texel (0, 0) the one seen at the first
    // cell's centre?
    KUtils::AColor probe;
    buffer->setPixel(0, 0, KUtils::AColor(1.0f, 0.0f, 0.0f, 1.0f));
    buffer->getNearestColor(probe, KUtils::TexUV{0.5f / kSize, 0.5f / kSize}, 1);
    flipped = probe.r != 1.0f;
    for (int y = 0; y < kSize; y++)
      for (int x = 0; x < kSize; x++) {
        const float u = (x + 0.5f) / kSize, v = (y + 0.5f) / kSize;
        buffer->setPixel(x, flipped ? kSize - 1 - y : y, checkerAt(u, v, phase));
      }
  }
  AColor EvalColor(ShadeContext& sc) override {
    const Point3 p = sc.UVW(1);
    KUtils::AColor out;
    buffer->getNearestColor(out, KUtils::TexUV{p.x, p.y}, 1);
    return AColor(out.r, out.g, out.b, out.a);
  }
  std::unique_ptr<KUtils::MipMapBmpFloatBuf> buffer;
  bool flipped = false;
};

// The largest difference of any channel between two maps over the grid.
float largestDifference(Texmap& a, Texmap& b, int* firstTiles = nullptr) {
  float worst = 0.0f;
  TestShadeContext sc;
  for (int y = 0; y < kSize; y++)
    for (int x = 0; x < kSize; x++) {
      sc.uvw = Point3((x + 0.5f) / kSize, (y + 0.5f) / kSize, 0.0f);
      const AColor p = a.EvalColor(sc), q = b.EvalColor(sc);
      worst = std::max({worst, std::fabs(p.r - q.r), std::fabs(p.g - q.g), std::fabs(p.b - q.b)});
      if (firstTiles && p.g > 0.2f * (0.5f + 0.5f * sc.uvw.x) + 1e-3f) ++*firstTiles;
    }
  return worst;
}

TEST(CheckerComparison, TheOslTextureShowsTheSameImageAsABitmapOfIt) {
  KaloTest::TempFolder folder{"kaloosl_checker"};
  auto* tex = new KaloOSLTex();
  tex->includePath = folder.path;
  const std::string file = folder.write("checker.osl", kOslChecker);
  tex->GetParamBlock(0)->SetValue(kShaderFile, 0, std::u16string(file.begin(), file.end()).c_str());
  ASSERT_EQ(tex->messageLog(), "checker.osl loaded successfully");
  Interval valid = FOREVER;
  tex->Update(0, valid);
  BitmapMap same(0), shifted(1);
  int firstTiles = 0;
  EXPECT_LT(largestDifference(*tex, same, &firstTiles), 1e-6f);
  // Both colours of the checker, in equal parts.
  EXPECT_EQ(firstTiles, kSize * kSize / 2);
  // The comparison tells a checker of the other phase.
  EXPECT_GT(largestDifference(*tex, shifted), 0.3f);
  tex->DeleteMe();
}

}  // namespace
}  // namespace KaloOSLPlugin
