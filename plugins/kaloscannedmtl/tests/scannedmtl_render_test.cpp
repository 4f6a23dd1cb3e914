// The scanned material rendered through the renderer stand-in: a quad of a
// constant-colour file in mean-colour mode under one far light.
#include <gtest/gtest.h>

#include "materials_testing.h"
#include "scannedmtl.h"
#include "scantesting.h"
#include "scene_builder.h"
#include "threadpool.h"

namespace {

using namespace KaloScanned;
using KaloMaterialsTesting::TestRender;
using KColor = KUtils::Color;
using KUtils::Vector;

// The quad's pixels (those it covers), rendered with the given multiplier.
std::vector<KColor> quadPixels(const std::string& path, float directMult, bool facing, bool twoSided) {
  auto* mtl = new ScannedMaterial();
  IParamBlock2& pb = *mtl->GetParamBlock(0);
  pb.SetValue(kFilename, 0, MSTR::FromUTF8(path).data());
  pb.SetValue(kPlain, 0, 1);
  pb.SetValue(kDirectMul, 0, directMult);
  pb.SetValue(kTwoSide, 0, twoSided ? 1 : 0);
  Interval v = FOREVER;
  mtl->Update(0, v);
  TestRender r;
  // Far along the camera's side: the same light over the whole quad.
  r.light.position = Vector(0.0f, -1000.0f, 300.0f);
  r.light.intensity = 1.09e6f;
  r.add(mtl);
  const Vector e1 = facing ? Vector(2, 0, 0) : Vector(0, 0, 2), e2 = facing ? Vector(0, 0, 2) : Vector(2, 0, 0);
  KUtils::KaloMeshDesc quad = KUtils::testing::makeQuad(Vector(-1, 0, -1), e1, e2);
  quad.shadeable = r.shadeable(mtl);
  r.scene.addMesh(quad);
  const std::vector<float> img = r.render();
  std::vector<KColor> out;
  // The quad covers the middle of the 48 x 48 image.
  for (int y = 16; y < 32; y++)
    for (int x = 16; x < 32; x++) out.push_back(r.pixel(img, x, y));
  mtl->DeleteMe();
  return out;
}

}  // namespace

TEST(ScannedMtlRender, MeanColourQuad) {
  KaloTest::TempFolder dir;
  MatScanned::SyntheticScan s;
  const std::string path = ScanTest::writeScan(dir, "q.klscan", s);
  const std::vector<KColor> one = quadPixels(path, 1.0f, true, false);
  const std::vector<KColor> three = quadPixels(path, 3.0f, true, false);
  ASSERT_EQ(one.size(), three.size());
  const float ref = one[0].r / s.color.r;
  ASSERT_GT(ref, 0.01f);
  for (std::size_t i = 0; i < one.size(); i++) {
    // Every pixel is the file's colour times the light, uniformly, and
    // three times as bright with three times the multiplier.
    for (int k = 0; k < 3; k++) {
      EXPECT_NEAR(one[i][k], s.color[k] * ref, 0.01f * s.color[k] * ref) << i << " " << k;
      EXPECT_NEAR(three[i][k], 3.0f * one[i][k], 1e-4f * one[i][k] + 1e-6f) << i << " " << k;
    }
  }
  // Its back face: black on a one-sided material, lit (by the light behind
  // it, which the back does not see here) never negative on a two-sided one.
  for (const KColor& c : quadPixels(path, 1.0f, false, false)) EXPECT_EQ(c, KColor(0.0f));
  for (const KColor& c : quadPixels(path, 1.0f, false, true)) EXPECT_GE(std::min(c.r, std::min(c.g, c.b)), 0.0f);
}
