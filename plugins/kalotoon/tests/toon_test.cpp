// The toon's outlines rendered through the renderer stand-in, and its edge
// rule on its own.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kalo/lights.h"
#include "krender/hostatmosphere.h"
#include "render_setup.h"
#include "scene_builder.h"
#include "test_materials.h"
#include "toon.h"

namespace {

using namespace KaloToonFx;
using KUtils::testing::RenderSetup;

ToonPoint facing(float nx, float ny, float nz, int object = 1) {
  ToonPoint p;
  p.hit = true;
  p.object = object;
  p.n1[0] = p.n2[0] = nx;
  p.n1[1] = p.n2[1] = ny;
  p.n1[2] = p.n2[2] = nz;
  return p;
}

TEST(ToonEdges, NormalThresholdAndObjects) {
  ToonSettings s;  // normalThreshold 0.7
  const double origin[3] = {0, 0, 10};
  const float down[3] = {0, 0, -1};
  struct Case {
    const char* what;
    ToonPoint current, probe;
    bool hide;
    bool edge;
  } cases[] = {
      {"normals at a dot of 0.69", facing(0, 0, 1), facing(0, std::sqrt(1 - 0.69f * 0.69f), 0.69f), false, true},
      {"normals at a dot of 0.71", facing(0, 0, 1), facing(0, std::sqrt(1 - 0.71f * 0.71f), 0.71f), false, false},
      {"0.69 with inner edges hidden", facing(0, 0, 1), facing(0, std::sqrt(1 - 0.69f * 0.69f), 0.69f), true, false},
      {"probe off the object", facing(0, 0, 1), ToonPoint{}, false, true},
      {"background against an object", ToonPoint{}, facing(0, 0, 1), false, true},
      {"background all round", ToonPoint{}, ToonPoint{}, false, false},
      {"another object behind", facing(0, 0, 1, 1), facing(0, 0, 1, 2), false, true},
      {"one object over itself", facing(0, 0, 1), facing(0, 0, 1), false, false},
  };
  for (Case& c : cases) {
    s.hideInnerEdges = c.hide;
    c.current.dist = 5;
    c.current.p[2] = 5;
    // The probe's point lies beside the current one (a crease, not an
    // overlap); the probe of another object meets it further away.
    c.probe.dist = 8;
    c.probe.p[0] = 0.1;
    c.probe.p[2] = 5;
    EXPECT_EQ(isEdge(s, c.current, c.probe, origin, down), c.edge) << c.what;
  }
}

// A white sphere in front of the (black) background, seen head on, with
// red lines: the outline is a closed ring about linePixels wide.
struct ToonSphere {
  RenderSetup f{1};
  KUtils::testing::TestLambertMtl white;
  KUtils::KaloPointLight light;
  SkeletonAtmospheric* toon = new SkeletonAtmospheric();
  KUtils::KaloHostAtmosphere atmosphere{toon};
  static constexpr int kSize = 64;

  ToonSphere() {
    white.color = KUtils::Color(1.0f);
    f.addSphere(0, 0, 0, 1.0, &white);
    light.position = KUtils::Vector(0, 0, 50);
    light.intensity = 2000.0f;
    f.scene.addLight(&light);
    f.core.getSettings().giOn = 0;
    // A 30 degree view of the unit sphere from 5 units: about 30 pixels across.
    f.scene.camera.setup(KUtils::Vector(0, 0, 5), KUtils::Vector(0, 0, -1), KUtils::Vector(0, 1, 0),
                         30.0f * 3.14159265f / 180.0f, kSize, kSize);
  }
  ~ToonSphere() { toon->DeleteMe(); }
  std::vector<float> render(bool withToon) {
    return f.renderWithAtmosphere(*toon, withToon ? &atmosphere : nullptr, kSize);
  }
};

TEST(ToonRender, SphereGetsAClosedRingAboutLinePixelsWide) {
  for (float width : {2.0f, 4.0f}) {
    ToonSphere s;
    s.toon->pblock->SetValue(linePixels, 0, width);
    s.toon->pblock->SetValue(color, 0, ::Color(1.0f, 0.0f, 0.0f));
    const std::vector<float> plain = s.render(false), toon = s.render(true);
    ASSERT_FALSE(plain.empty());
    ASSERT_FALSE(toon.empty());
    const int n = ToonSphere::kSize;
    // Along each ray from the image centre, count the pixels the line made
    // darker than the plain image and than the background.
    int rays = 0;
    for (int a = 0; a < 16; a++) {
      const double ang = a * 2 * M_PI / 16;
      int dark = 0;
      for (double t = 0; t < n / 2 - 1; t += 1.0) {
        const int x = int(n / 2 + t * std::cos(ang)), y = int(n / 2 + t * std::sin(ang));
        const size_t i = (size_t(y) * n + size_t(x)) * 4;
        // (Red lines: over the white sphere and the black background alike.)
        if (toon[i] - toon[i + 1] > 0.5f) dark++;
      }
      // The ring crosses every ray: half its width lies over the sphere.
      EXPECT_GE(dark, 1) << "width " << width << " angle " << a;
      EXPECT_LE(dark, int(std::ceil(width)) + 1) << "width " << width << " angle " << a;
      rays++;
    }
    EXPECT_EQ(rays, 16);
    // The middle of the sphere has no line.
    const size_t c = (size_t(n / 2) * n + size_t(n / 2)) * 4;
    EXPECT_EQ(toon[c], plain[c]);
  }
}

TEST(ToonRender, OpacityZeroLeavesTheImage) {
  ToonSphere s;
  s.toon->pblock->SetValue(opacity, 0, 0.0f);
  EXPECT_EQ(s.render(true), s.render(false));
}

}  // namespace

namespace {

TEST(ToonEdges, OverlapOfAnObjectWithItself) {
  // The probe meets the same object again well below the current point's
  // surface (a fold seen from above): an overlap, whatever the normals.
  ToonSettings s;
  ToonPoint current = facing(0, 0, 1), probe = facing(0, 0, 1);
  current.p[2] = 5;
  probe.p[2] = 2;
  const double origin[3] = {0, 0, 10};
  const float down[3] = {0, 0, -1};
  EXPECT_TRUE(isEdge(s, current, probe, origin, down));
  s.overlapComplement = 1.0f;  // overlapThreshold 0: a fold this deep is no edge
  EXPECT_FALSE(isEdge(s, current, probe, origin, down));
}

}  // namespace

namespace {

// Two faces meeting along the x axis, seen from straight above: the flat
// one (normal +z) for y < 0 and one rising for y > 0 whose normal makes the
// given dot with +z. Answers how many pixels of the image are line.
int creasePixels(float normalDot) {
  RenderSetup f{1};
  KUtils::testing::TestLambertMtl white;
  white.color = KUtils::Color(1.0f);
  const float s = std::sqrt(1.0f - normalDot * normalDot);
  // One mesh: both faces belong to one object.
  KUtils::KaloMeshDesc mesh =
      KUtils::testing::makeQuad(KUtils::Vector(-2, -2, 0), KUtils::Vector(4, 0, 0), KUtils::Vector(0, 2, 0));
  const KUtils::KaloMeshDesc rising = KUtils::testing::makeQuad(KUtils::Vector(-2, 0, 0), KUtils::Vector(4, 0, 0),
                                                                KUtils::Vector(0, 4 * normalDot, 4 * s));
  const std::uint32_t base = std::uint32_t(mesh.positions.size() / 3);
  mesh.positions.insert(mesh.positions.end(), rising.positions.begin(), rising.positions.end());
  for (std::uint32_t v : rising.faces) mesh.faces.push_back(base + v);
  mesh.normals.clear();
  mesh.uvw.clear();
  f.addMesh(mesh, &white);
  KUtils::KaloPointLight light;
  light.position = KUtils::Vector(0, 0, 50);
  light.intensity = 2000.0f;
  f.scene.addLight(&light);
  f.core.getSettings().giOn = 0;
  f.scene.camera.setup(KUtils::Vector(0, 0, 8), KUtils::Vector(0, 0, -1), KUtils::Vector(0, 1, 0),
                       20.0f * 3.14159265f / 180.0f, 32, 32);
  auto* toon = new SkeletonAtmospheric();
  toon->pblock->SetValue(color, 0, ::Color(1.0f, 0.0f, 0.0f));
  KUtils::KaloHostAtmosphere atmosphere{toon};
  int line = -1;
  if (f.session.begin(f.scene, 0) == 1) {
    KUtils::KaloFrameData data;
    data.width = data.height = 32;
    Interval valid = FOREVER;
    toon->Update(0, valid);
    data.atmospheres.push_back(&atmosphere);
    if (f.session.frame(f.scene, data) == 1) {
      const std::vector<float> img = KUtils::testing::imageRGBA(f.core);
      // (Both faces reach past the view: only the crease can draw.)
      line = 0;
      for (size_t i = 0; i < img.size(); i += 4) line += img[i] - img[i + 1] > 0.5f;
      int nearCrease = 0;
      for (int y = 12; y < 20; y++)
        for (int x = 0; x < 32; x++) {
          const size_t i = (size_t(y) * 32 + size_t(x)) * 4;
          nearCrease += img[i] - img[i + 1] > 0.5f;
        }
      if (nearCrease != line) line = -2;  // a line away from the crease
    }
    f.session.end();
  }
  toon->DeleteMe();
  return line;
}

TEST(ToonRender, CreaseAtTheNormalThreshold) {
  // normalThreshold 0.7: faces at a dot of 0.69 draw the crease, 0.71 none.
  EXPECT_GE(creasePixels(0.69f), 20);
  EXPECT_EQ(creasePixels(0.71f), 0);
}

}  // namespace
