#include <gtest/gtest.h>

#include <cmath>

#include "scanned/rendersettings.h"

using namespace MatScanned;

namespace {

// A holder with a height field of one ridge along v (heights rise with u
// up to the middle) and one 8 x 8 sample image.
struct Relief {
  Relief() {
    h.heightField.setSize(8, 8);
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 8; x++) h.heightField.data[y * 8 + x] = float(x < 4 ? x : 8 - x);
    h.heightField.maxValue = 4.0f;
    h.shots.setCount(1);
    h.shots[0].images.setCount(1);
    h.shots[0].images[0].setSize(8, 8);
  }
  DataHolder h;
  ScannedRenderSettings s;
};

struct Frame {
  Vector f[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
};

}  // namespace

TEST(ScanRelief, NothingToDo) {
  Relief r;
  struct Case {
    float bump, displ, start;
    Vector view;
  };
  const Case cases[] = {
      {0.0f, 0.0f, 1.0f, normalize(Vector(0.8f, 0, 0.3f))},  // both off (the defaults)
      {5.0f, 5.0f, 0.2f, normalize(Vector(0.8f, 0, 0.3f))},  // view steeper than bumpStart
      {5.0f, 5.0f, 1.0f, Vector(0, 0, 1)},                   // along the normal: ramp 0
  };
  for (const Case& c : cases) {
    r.s.bumpMult = c.bump;
    r.s.displacementMult = c.displ;
    r.s.bumpStart = c.start;
    Vector view = c.view;
    Frame fr;
    float uv[2] = {0.3f, 0.6f};
    EXPECT_TRUE(applyRelief(r.h, r.s, -1.0f, view, fr.f, uv));
    EXPECT_EQ(view, c.view);
    EXPECT_EQ(uv[0], 0.3f);
    EXPECT_EQ(uv[1], 0.6f);
    EXPECT_EQ(fr.f[2], Vector(0, 0, 1));
  }
  // No height field: nothing either.
  DataHolder flat;
  r.s.bumpMult = r.s.displacementMult = 5.0f;
  r.s.bumpStart = 1.0f;
  Vector view = normalize(Vector(0.8f, 0, 0.3f));
  Frame fr;
  float uv[2] = {0.3f, 0.6f};
  EXPECT_TRUE(applyRelief(flat, r.s, -1.0f, view, fr.f, uv));
  EXPECT_EQ(uv[0], 0.3f);
}

TEST(ScanRelief, MarchMovesTheCoordinatesAgainstTheView) {
  Relief r;
  r.s.displacementMult = 0.05f;
  r.s.bumpStart = 1.0f;
  // A grazing view from +u: the ray enters the layer and meets the relief
  // on its way towards -u, so u decreases; v stays.
  Vector view = normalize(Vector(0.9f, 0.0f, 0.3f));
  Frame fr;
  float uv[2] = {0.95f, 0.5f};  // on the low side of the ridge
  ASSERT_TRUE(applyRelief(r.h, r.s, -1.0f, view, fr.f, uv));
  EXPECT_LT(uv[0], 0.95f);
  EXPECT_GT(uv[0], 0.95f - 0.35f);
  EXPECT_FLOAT_EQ(uv[1], 0.5f);
  // Without a probe the flat base is always reached; with a probe hit the
  // base curves away, and a grazing ray that finds no step misses.
  Vector grazing = normalize(Vector(1.0f, 0.0f, 0.02f));
  Frame f2;
  float uv2[2] = {0.45f, 0.5f};
  r.s.displacementMult = 1e-3f * 1.5f;  // d just above the march's floor
  EXPECT_FALSE(applyRelief(r.h, r.s, 1e-6f, grazing, f2.f, uv2));
  EXPECT_EQ(uv2[0], 0.45f);
}

TEST(ScanRelief, BumpTiltsFrameAndView) {
  Relief r;
  r.s.bumpMult = 2.0f;
  r.s.bumpStart = 1.0f;
  const Vector view0 = normalize(Vector(0.2f, 0.1f, 0.9f));
  Vector view = view0;
  Frame fr;
  float uv[2] = {0.2f, 0.5f};  // on the rising side: the gradient is along u
  ASSERT_TRUE(applyRelief(r.h, r.s, -1.0f, view, fr.f, uv));
  // The normal leans against the slope (towards -u); the view turns with
  // the frame so that its world direction stays.
  EXPECT_LT(fr.f[2].x, 0.0f);
  EXPECT_NEAR(fr.f[2].y, 0.0f, 1e-6f);
  for (int i = 0; i < 3; i++) {
    EXPECT_NEAR(fr.f[i].length(), 1.0f, 1e-5f);
    for (int j = i + 1; j < 3; j++) EXPECT_NEAR(dot(fr.f[i], fr.f[j]), 0.0f, 1e-5f);
  }
  const Vector world = fr.f[0] * view.x + fr.f[1] * view.y + fr.f[2] * view.z;
  EXPECT_NEAR(world.x, view0.x, 1e-5f);
  EXPECT_NEAR(world.y, view0.y, 1e-5f);
  EXPECT_NEAR(world.z, view0.z, 1e-5f);
  // A view that the tilt would take below the surface is lifted to 1e-4.
  Vector low = normalize(Vector(-1.0f, 0.0f, 0.01f));
  Frame f2;
  float uv2[2] = {0.2f, 0.5f};
  r.s.bumpMult = 0.5f;
  ASSERT_TRUE(applyRelief(r.h, r.s, -1.0f, low, f2.f, uv2));
  EXPECT_GE(low.z, 0.0f);
  EXPECT_NEAR(low.length(), 1.0f, 1e-3f);
}
