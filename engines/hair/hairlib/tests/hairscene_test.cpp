// Hair rendered through the renderer's scene: the core's hair tree as a
// tree primitive, and strands expanded on demand through the ray server.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "hairfixture.h"
#include "kalo/camera.h"
#include "kalo/interface.h"
#include "kalo/rayserver.h"
#include "kalo/render.h"
#include "kalo/scene.h"
#include "kalo/shade.h"
#include "khair/hairtreeprimitive.h"
#include "render_setup.h"

using namespace KUtils;
using KUtils::testing::RenderSetup;

namespace {

// Constant white with no lighting, so a pixel's red value is the share of it that hair covers.
struct White : Shadeable {
  void shade(KaloInterface& ctx) override {
    ctx.result.setOpaqueBlack();
    ctx.result.color = KUtils::Color(1, 1, 1);
  }
};

// Four straight strands along x, 6 long and 0.5 wide, seen from above: 12
// square units of ribbon.
constexpr int kStrands = 4, kKnots = 4;
constexpr float kWidth = 0.5f;

// Knots run from x = -3 to 3 in steps of 2, and the strands lie at y = -3, -1, 1 and 3. With a
// width of 0.5 they never overlap, so their areas simply add up.
Vector knotAt(int s, int k) { return Vector(-3.0f + 2.0f * float(k), -3.0f + 2.0f * float(s), 0.0f); }

// Sums the first of each pixel's four floats and scales by the pixel's size: 8 units over 64
// pixels is 0.125 a side, so 12 square units come to about 768 white pixels.
double coveredArea(RenderSetup& f, GenericPrimitive* prim) {
  White white;
  KaloObjectDesc d;
  d.shadeable = &white;
  EXPECT_GE(f.scene.addPrimitive(prim, d), 0);
  KaloOrthoCamera cam;
  cam.setFrame(Vector(0, 0, 5), Vector(0, 0, -1), Vector(0, 1, 0));
  cam.fieldWidth = 8.0f;
  f.core.getSequenceData()->camera = &cam;
  std::vector<float> img = f.render(64, 64);
  double area = 0;
  for (std::size_t i = 0; i < img.size(); i += 4) area += img[i];
  // The camera is a local of this function, so the pointer to it must not outlive the call.
  f.core.getSequenceData()->camera = nullptr;
  return area * (8.0 / 64) * (8.0 / 64);
}

}  // namespace

TEST(HairScene, TheHairTreeRendersItsRibbons) {
  RenderSetup f(2);
  HairStrandTable table;
  int* counts = table.knotCounts.create(kStrands);
  float* widths = table.widths.create(kStrands * kKnots);
  StrandSample sample;
  Vector* p = sample.positions.create(kStrands * kKnots);
  for (int s = 0; s < kStrands; s++) {
    counts[s] = kKnots;
    for (int k = 0; k < kKnots; k++) {
      p[s * kKnots + k] = knotAt(s, k);
      widths[s * kKnots + k] = kWidth;
    }
  }
  table.computeOffsets();
  sample.table = &table;
  sample.computeTangents();
  StaticHairTreePrimitive prim(f.scene.reserveIds(kStrands), &sample, nullptr, new StaticHairTree(sample));
  // Expects 4 * 6 * 0.5 = 12; the tolerance of 0.4 is about 26 pixels.
  EXPECT_NEAR(coveredArea(f, &prim), kStrands * 6.0 * kWidth, 0.4);
}

TEST(HairScene, StrandsExpandThroughTheRayServer) {
  RenderSetup f(2);
  hairtest::Source source;
  source.knots = kKnots;
  std::vector<std::unique_ptr<hairtest::StrandKnots>> knots;
  // Held by pointer: the server is given each strand's address, which must stay put while the
  // vector grows.
  std::vector<std::unique_ptr<StaticHairStrand>> strands;
  KaloRayServer server;
  for (int s = 0; s < kStrands; s++) {
    std::vector<Vector> p;
    for (int k = 0; k < kKnots; k++) p.push_back(knotAt(s, k));
    // StrandKnots takes half-widths, so 0.25 gives the 0.5 wide ribbon.
    knots.emplace_back(new hairtest::StrandKnots(p, std::vector<float>(kKnots, 0.5f * kWidth)));
    strands.emplace_back(new StaticHairStrand);
    strands.back()->id = s;
    strands.back()->init(&source, knots.back()->p.data(), knots.back()->a.data(), knots.back()->b.data(), 1, nullptr);
    server.addPrimitive(0, strands.back().get(), nullptr, s);
  }
  EXPECT_NEAR(coveredArea(f, server.scenePrimitive()), kStrands * 6.0 * kWidth, 0.4);
  // Rendering expanded all four strands and they are still held: 4 strands * 3 segments * 40 bytes
  // = 480.
  EXPECT_EQ(server.bytesHeld(), kStrands * (kKnots - 1) * 40);
  server.collapseAll(0);
}
