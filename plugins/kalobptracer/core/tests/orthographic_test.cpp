// An orthographic camera: parallel rays from a film, and renders through it
// that every strategy agrees on (the light's walks reach the film along the
// one direction it sees, with the film's area as their measure).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "render_helpers.h"

using namespace bpttest;

namespace {

Camera orthoCamera(int width, int height, float filmWidth) {
  Camera c;
  c.position = Vec3(0.1f, -0.05f, 0.95f);
  c.forward = Vec3(0, 0, -1);
  c.width = width;
  c.height = height;
  c.orthographic = true;
  c.filmWidth = filmWidth;
  c.prepare();
  return c;
}

}  // namespace

TEST(BptOrthographic, RaysLeaveTheFilmInParallelAndProjectBackToTheirPixel) {
  const Camera c = orthoCamera(40, 30, 2.0f);
  const float pixel = 2.0f / 40.0f;
  EXPECT_FALSE(c.drawsLens());
  struct Case {
    float sx, sy, depth;
  };
  const Case cases[] = {{20, 15, 1}, {0.5f, 0.5f, 0.01f}, {39.5f, 29.5f, 7}, {3.25f, 21.75f, 2.5f}};
  for (const Case& k : cases) {
    Vec3 o, d, w;
    float pdf = 0;
    ASSERT_TRUE(c.eyeRay(k.sx, k.sy, 0.3f, 0.7f, 0.0f, o, d, w, pdf));
    // Worked out from the film's frame: x to the right, y up, pixels of
    // 2 / 40 scene units, the image centre on the position.
    EXPECT_NEAR(o.x, 0.1f + (k.sx - 20.0f) * pixel, 1e-5f);
    EXPECT_NEAR(o.y, -0.05f + (15.0f - k.sy) * pixel, 1e-5f);
    EXPECT_NEAR(o.z, 0.95f, 1e-6f);
    EXPECT_EQ(d.x, 0.0f);
    EXPECT_EQ(d.y, 0.0f);
    EXPECT_EQ(d.z, -1.0f);
    EXPECT_NEAR(pdf, 1.0f / (pixel * pixel), 1e-2f);
    // The light's view of a point on that ray: the same pixel, the same
    // film point, whatever the depth.
    const Vec3 p = o + d * k.depth;
    Vec3 lens, carried;
    float sx = 0, sy = 0, density = 0;
    ASSERT_TRUE(c.lensView(0.9f, 0.1f, 0.0f, p, lens, sx, sy, carried, density));
    EXPECT_NEAR(sx, k.sx, 1e-3f);
    EXPECT_NEAR(sy, k.sy, 1e-3f);
    EXPECT_NEAR(length(lens - o), 0.0f, 1e-5f);
    EXPECT_NEAR(density, pdf, 1e-2f);
    // Behind the film nothing is seen.
    EXPECT_FALSE(c.lensView(0.5f, 0.5f, 0.0f, o - d * k.depth, lens, sx, sy, carried, density));
  }
  // Per unit area of a surface the film's density loses no square of the
  // distance, unlike a perspective camera's.
  EXPECT_FLOAT_EQ(c.toSurface(400.0f, 9.0f, 0.5f), 200.0f);
  EXPECT_FLOAT_EQ(c.footprint(9.0f, 0.5f), pixel);
}

// A small square light facing the film in the dark: its picture is the
// square itself, radiance 50 over the pixels it covers, whichever strategy
// finds it (eye rays meeting it, its points joined to the film, both
// weighed together).
TEST(BptOrthographic, ALightIsFramedAndAsBrightByEveryStrategy) {
  const int size = 32;
  struct M {
    const char* name;
    int algorithm;
  };
  const M modes[] = {
      {"eye paths only", kEyePathsOnly}, {"bidirectional", kBidirectional}, {"light paths only", kLightPathsOnly}};
  // The square [0.2, 0.45] x [0.1, 0.35], 3 units ahead; the film 2 units
  // wide about (0.1, -0.05): pixels 1/16 wide, the square over x in
  // [17.6, 21.6) and y in [9.6, 13.6).
  const double x0 = (0.2 - 0.1) * 16 + 16, x1 = (0.45 - 0.1) * 16 + 16;
  const double y0 = 16 - (0.35 + 0.05) * 16, y1 = 16 - (0.1 + 0.05) * 16;
  const double expected = 50.0 * (0.25 * 16) * (0.25 * 16);
  for (const M& m : modes) {
    SCOPED_TRACE(m.name);
    Scene s;
    s.addAreaLight(Vec3(0.2f, 0.1f, -2.05f), Vec3(0.25f, 0, 0), Vec3(0, 0.25f, 0), Vec3(50, 50, 50));
    s.camera = orthoCamera(size, size, 2.0f);
    s.prepare();
    BPTSettings st;
    st.algorithm = m.algorithm;
    st.maxPathVertices = 2;
    st.iterationCount = 16;
    const RenderResult r = render(s, st);
    ASSERT_TRUE(r.ok);
    double inside = 0, outside = 0;
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        const double v = r.at(x, y).x;
        ASSERT_GE(v, 0.0);
        const bool covered = x >= int(x0) && x < int(std::ceil(x1)) && y >= int(y0) && y < int(std::ceil(y1));
        (covered ? inside : outside) += v;
        // Pixels wholly inside the square see its radiance.
        if (x > int(x0) && x + 1 < int(x1) && y > int(y0) && y + 1 < int(y1)) {
          EXPECT_NEAR(v, 50.0, 2.5) << x << "," << y;
        }
      }
    EXPECT_EQ(outside, 0.0);
    EXPECT_NEAR(inside / expected, 1.0, 0.01) << inside << " against " << expected;
  }
}

// Light tracing against camera tracing through the film in a closed
// diffuse box: every strategy renders the same picture, block by block,
// within the noise of its passes, vertex merging too (its radius the
// film's pixel).
TEST(BptOrthographic, LightTracingAgreesWithCameraTracingInADiffuseBox) {
  const int size = 24;
  struct M {
    const char* name;
    int algorithm, merge;
  };
  const M modes[] = {{"eye paths only", kEyePathsOnly, 0},
                     {"bidirectional", kBidirectional, 0},
                     {"light paths only", kLightPathsOnly, 0},
                     {"bidirectional, merging", kBidirectional, 4}};
  double blocks[4][4][4] = {};
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(modes[k].name);
    Scene s = boxScene(size, false);
    s.camera = orthoCamera(size, size, 1.6f);
    s.camera.position = Vec3(0, 0, 0.95f);
    s.prepare();
    BPTSettings st;
    st.algorithm = modes[k].algorithm;
    st.mergeMode = modes[k].merge;
    st.maxPathVertices = 4;
    st.iterationCount = 192;
    const RenderResult r = render(s, st);
    ASSERT_TRUE(r.ok);
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        const Vec3 v = r.at(x, y);
        ASSERT_GE(v.x, 0.0f);
        blocks[k][y / 6][x / 6] += double(v.x + v.y + v.z) / 36.0;
      }
  }
  double all[4] = {0, 0, 0, 0};
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i) all[k] += blocks[k][j][i] / 16.0;
  ASSERT_GT(all[0], 0.05);
  // Light tracing over the eye's, and bidirectional over the eye's.
  EXPECT_NEAR(all[2] / all[0], 1.0, 0.02) << all[2] << " against " << all[0];
  EXPECT_NEAR(all[1] / all[0], 1.0, 0.02) << all[1] << " against " << all[0];
  EXPECT_NEAR(all[3] / all[0], 1.0, 0.02) << all[3] << " against " << all[0];
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(testing::Message() << "block " << i << "," << j);
      EXPECT_NEAR(blocks[2][j][i] / blocks[0][j][i], 1.0, 0.08) << blocks[2][j][i] << " against " << blocks[0][j][i];
      EXPECT_NEAR(blocks[1][j][i] / blocks[0][j][i], 1.0, 0.05) << blocks[1][j][i] << " against " << blocks[0][j][i];
      EXPECT_NEAR(blocks[3][j][i] / blocks[0][j][i], 1.0, 0.05) << blocks[3][j][i] << " against " << blocks[0][j][i];
    }
  // The blocks' spread of the light's ratio, over the root of their count:
  // the noise of the ratio of the means.
  double s1 = 0, s2 = 0;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      const double q = blocks[2][j][i] / blocks[0][j][i];
      s1 += q / 16;
      s2 += q * q / 16;
    }
  std::printf("orthographic box: light/eye %.4f (noise %.4f), bidirectional/eye %.4f, merging/eye %.4f\n",
              all[2] / all[0], std::sqrt(std::max(0.0, s2 - s1 * s1) / 16), all[1] / all[0], all[3] / all[0]);
}
