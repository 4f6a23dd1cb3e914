// Strand tessellation: spans merged and cut by their measure at the camera,
// the level-of-detail callback, the interior points on the spline with
// their interpolated values, several samples cut at the same knots, the
// strands that have nothing to tessellate, resampling and the minimum
// width.
#include "khair/strandtessellation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace KUtils;

namespace {

// A sample of strands given knot by knot, with widths and tangents.
struct Hair {
  HairStrandTable table;
  StrandSample sample;
  HairStrandTable out;
  explicit Hair(const std::vector<std::vector<Vector>>& strands, bool tangents = true) {
    int total = 0;
    for (auto& s : strands) total += int(s.size());
    int* counts = table.knotCounts.create(int(strands.size()));
    Vector* p = table.positions.create(total);
    float* w = table.widths.create(total);
    Color* c = table.colours1.create(total);
    int k = 0;
    for (std::size_t i = 0; i < strands.size(); i++) {
      counts[i] = int(strands[i].size());
      for (const Vector& v : strands[i]) {
        p[k] = v;
        w[k] = 0.1f * float(k + 1);
        c[k] = Color(float(k), 0.0f, 1.0f);
        k++;
      }
    }
    table.computeOffsets();
    sample.table = &table;
    if (tangents) sample.computeTangents();
  }
  int knots(int s) const { return out.knotCounts[s]; }
  Vector at(int s, int j) const { return sample.knotPositions()[out.firstKnots[s] + j]; }
};

// Answers one factor everywhere.
struct Detail : StrandDetailCallback {
  float f;
  explicit Detail(float v) : f(v) {}
  float detailFactor(const Vector&) override { return f; }
};

TessellationSettings at(const Vector& camera, float scale = 1.0f) {
  TessellationSettings s;
  s.camera = camera;
  s.scale1 = scale;
  return s;
}

float distanceToLine(const Vector& p, const Vector& a, const Vector& b) {
  const Vector d = safeNormalize(b - a);
  const Vector q = p - a;
  return (q - d * dot(q, d)).length();
}

}  // namespace

TEST(StrandTessellation, SpansMergeAndSplitByTheirMeasure) {
  // A strand of 5 knots 0.1 apart along x, seen from 10 away: each chord
  // measures 0.01 times the scale.
  const std::vector<Vector> line = {{0, 0, 0}, {0.1f, 0, 0}, {0.2f, 0, 0}, {0.3f, 0, 0}, {0.4f, 0, 0}};
  struct Case {
    const char* what;
    float scale;
    float detail;  // < 0: no callback
    int knots;
  } const cases[] = {
      {"all four chords add up to 0.04: first and last knot", 1.0f, -1.0f, 2},
      {"0.4 each: two chords make a span", 40.0f, -1.0f, 3},
      {"1.2 each: one piece a chord", 120.0f, -1.0f, 5},
      {"3.6 each: three pieces a chord", 360.0f, -1.0f, 13},
      {"a detail factor of 0 changes nothing", 360.0f, 0.0f, 13},
      {"a detail factor of 1 quarters the measure (0.9 each)", 360.0f, 1.0f, 3},
      {"any factor above 1 quarters it too", 360.0f, 5.0f, 3},
  };
  for (const Case& c : cases) {
    Hair h({line});
    TessellationSettings s = at(Vector(0.2f, -10.0f, 0.0f), c.scale);
    Detail d(c.detail);
    if (c.detail >= 0.0f) s.detail = &d;
    tessellateSamples(h.sample, h.out, nullptr, nullptr, s);
    ASSERT_EQ(h.sample.table, &h.out) << c.what;
    EXPECT_EQ(h.knots(0), c.knots) << c.what;
    EXPECT_EQ(h.out.positions.count(), c.knots) << c.what;
    // The ends are kept; every point lies on the straight strand.
    EXPECT_EQ(h.at(0, 0).x, 0.0f) << c.what;
    EXPECT_NEAR(h.at(0, c.knots - 1).x, 0.4f, 1e-6f) << c.what;
    for (int j = 0; j < c.knots; j++) EXPECT_NEAR(h.at(0, j).y, 0.0f, 1e-6f) << c.what;
    // The source table is left as it was.
    EXPECT_EQ(h.table.knotCounts[0], 5);
  }
}

TEST(StrandTessellation, AKnotAtTheCameraMeasuresOne) {
  // The first knot is at the camera: the first chord measures 1, not yet
  // above 1, so the span goes on over the next chord (a thousandth of its
  // distance): [0, 2] of one piece, then [2, 3].
  Hair h({{{0, 0, 0}, {1, 0, 0}, {1, 0.001f, 0}, {1, 0.002f, 0}}});
  tessellateSamples(h.sample, h.out, nullptr, nullptr, at(Vector(0, 0, 0)));
  EXPECT_EQ(h.knots(0), 3);
  EXPECT_EQ(h.at(0, 1).y, 0.001f);
}

TEST(StrandTessellation, InteriorPointsTakeTheirEndsMean) {
  // Two knots: one chord measuring 2.5, two pieces, one interior point at
  // the curve's middle with the mean tangent, width and colour.
  Hair h({{{0, 0, 0}, {0, 0, 1}}});
  const Vector t0 = h.sample.tangents[0], t1 = h.sample.tangents[1];
  TessellationSettings s = at(Vector(0, -1.0f, 0.5f));
  // |a - b| / min distance = 1 / 1.118; scaled to 2.5.
  s.scale1 = 2.5f * 1.1180340f;
  tessellateSamples(h.sample, h.out, nullptr, nullptr, s);
  ASSERT_EQ(h.knots(0), 3);
  EXPECT_NEAR(h.at(0, 1).z, 0.5f, 1e-6f);
  const Vector mid = h.sample.tangents[1];
  EXPECT_EQ(mid.x, (t0 * 0.5f + t1 * 0.5f).x);
  EXPECT_EQ(mid.z, (t0 * 0.5f + t1 * 0.5f).z);
  EXPECT_FLOAT_EQ(h.out.widths[1], 0.15f);
  EXPECT_FLOAT_EQ(h.out.colours1[1].r, 0.5f);
  EXPECT_FLOAT_EQ(h.out.widths[2], 0.2f);
  EXPECT_EQ(h.out.colours2.count(), 0);  // a channel the source lacks stays empty
}

TEST(StrandTessellation, ACurvedStrandIsCutOnItsSpline) {
  // A quarter circle of 4 knots, cut finely: the new points stay near the
  // circle (a polyline through the knots would cut the corner by more).
  std::vector<Vector> arc;
  for (int i = 0; i < 4; i++) {
    const float a = 1.5707963f * float(i) / 3.0f;
    arc.push_back(Vector(std::cos(a), std::sin(a), 0.0f));
  }
  Hair h({arc});
  tessellateSamples(h.sample, h.out, nullptr, nullptr, at(Vector(0, 0, 5), 40.0f));
  ASSERT_GT(h.knots(0), 12);
  float worst = 0.0f;
  for (int j = 0; j < h.knots(0); j++) worst = std::fmax(worst, std::fabs(h.at(0, j).length() - 1.0f));
  EXPECT_LT(worst, 0.01f);
  EXPECT_GT(distanceToLine(h.at(0, 2), arc[0], arc[1]), 0.0f);
}

TEST(StrandTessellation, SeveralSamplesAreCutAtTheSameKnots) {
  // The same strand at three times: near the camera at the first (would be
  // cut finely alone), far at the others. All three get one knot count,
  // and each keeps its own knots at the cuts.
  const std::vector<Vector> nearS = {{0, 0, 0}, {0.5f, 0, 0}, {1, 0, 0}, {1.5f, 0, 0}};
  std::vector<Vector> mid, farS;
  for (const Vector& v : nearS) {
    mid.push_back(v + Vector(0, 30, 0));
    farS.push_back(v + Vector(0, 90, 0));
  }
  Hair a({nearS, {{0, 0, 1}, {0, 0, 2}}}), b({mid, {{0, 30, 1}, {0, 30, 2}}}), c({farS, {{0, 90, 1}, {0, 90, 2}}});
  StrandSample* samples[3] = {&a.sample, &b.sample, &c.sample};
  HairStrandTable* outs[3] = {&a.out, &b.out, &c.out};
  // Alone the near strand's chords measure about 2.4 each; with the far
  // samples the mean is below 1.
  tessellateManySamples(samples, outs, 3, at(Vector(0.7f, -2.0f, 0.0f), 10.0f));
  for (Hair* h : {&a, &b, &c}) {
    EXPECT_EQ(h->knots(0), a.knots(0));
    EXPECT_EQ(h->knots(1), a.knots(1));
    EXPECT_EQ(knotCountsDiffer(a.out.knotCounts, h->out.knotCounts), 0);
  }
  // Alone, the near strand is cut more finely than with the far ones.
  Hair alone({nearS});
  tessellateSamples(alone.sample, alone.out, nullptr, nullptr, at(Vector(0.7f, -2.0f, 0.0f), 10.0f));
  EXPECT_GT(alone.knots(0), a.knots(0));
  // The last knot of each is its own.
  EXPECT_EQ(b.at(0, b.knots(0) - 1).y, 30.0f);
  EXPECT_EQ(c.at(0, c.knots(0) - 1).y, 90.0f);
}

TEST(StrandTessellation, EmptyStrandsGiveNothingAndOneKnotStaysOne) {
  Hair h({{{0, 0, 0}, {0, 0, 1}}, {}, {{5, 5, 5}}, {{1, 0, 0}, {1, 0, 1}, {1, 0, 2}}});
  tessellateSamples(h.sample, h.out, nullptr, nullptr, at(Vector(0, -50, 0)));
  EXPECT_EQ(h.knots(0), 2);
  EXPECT_EQ(h.knots(1), 0);
  EXPECT_EQ(h.knots(2), 1);
  EXPECT_EQ(h.knots(3), 2);
  EXPECT_EQ(h.at(2, 0).x, 5.0f);
  EXPECT_EQ(h.at(3, 1).z, 2.0f);
  EXPECT_EQ(h.out.positions.count(), 5);
}

TEST(StrandTessellation, KnotCountsDiffer) {
  PtrArray<int> a, b, empty;
  int* x = a.create(3);
  int* y = b.create(3);
  for (int i = 0; i < 3; i++) x[i] = y[i] = i + 2;
  EXPECT_EQ(knotCountsDiffer(a, b), 0);
  y[2] = 9;
  EXPECT_EQ(knotCountsDiffer(a, b), 1);
  EXPECT_EQ(knotCountsDiffer(empty, b), 0);
}

TEST(StrandTessellation, ResampleAlongTheSourceKnots) {
  const Vector src[5] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 0, 0}, {0, 0, 4}};
  const float widths[5] = {1, 2, 3, 10, 20};
  const int from[2] = {3, 2}, to[2] = {5, 3};
  Vector dst[8];
  float w[8];
  // Moved by one along y.
  const float affine[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0};
  resampleStrands(src, widths, from, to, 2, dst, w, affine);
  const float xs[5] = {0, 0.5f, 1, 1.5f, 2};
  for (int j = 0; j < 5; j++) {
    EXPECT_FLOAT_EQ(dst[j].x, xs[j]);
    EXPECT_FLOAT_EQ(dst[j].y, 1.0f);
    EXPECT_FLOAT_EQ(w[j], 1.0f + xs[j]);
  }
  EXPECT_FLOAT_EQ(dst[6].z, 2.0f);
  EXPECT_FLOAT_EQ(w[6], 15.0f);
  EXPECT_FLOAT_EQ(dst[7].z, 4.0f);
}

TEST(StrandTessellation, MinimumWidthOnScreen) {
  const Vector p[3] = {{0, 10, 0}, {0, 20, 0}, {0, 40, 0}};
  const float fov = 1.0f;
  const int image = 1000;
  const float k = std::tan(0.5f * fov / float(image));
  struct Case {
    float minPixels;
    float expect[3];
  } const cases[] = {
      {0.0f, {0.01f, 0.01f, 0.0f}},
      {2.0f, {2 * k * 10 > 0.01f ? 2 * k * 10 : 0.01f, 2 * k * 20, 0.0f}},
  };
  for (const Case& c : cases) {
    Vector w[3] = {{0.01f, 0, 0}, {0.01f, 0, 0}, {0, 0, 0}};
    widenToMinimum(3, p, w, c.minPixels, Vector(0, 0, 0), fov, image);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(w[i].length(), c.expect[i], 1e-7f) << c.minPixels << " " << i;
  }
}

TEST(StrandTessellation, TheUniformModeCutsEverySpanAlike) {
  // Spans that the adaptive measure would merge (far away) or cut finely
  // (at the camera) all get the same pieces; every source knot stays.
  const std::vector<Vector> strand = {{0, 0, 0}, {0.1f, 0, 0}, {0.2f, 0, 0.5f}, {3, 0, 1}, {3, 0, 4}};
  struct Case {
    float pieces;
    int perSpan;
  } const cases[] = {{3.0f, 3}, {2.6f, 3},  {2.4f, 2},          {1.0f, 1},      {0.2f, 1},
                     {0.0f, 1}, {-5.0f, 1}, {std::nanf(""), 1}, {5000.0f, 1000}};
  for (const Case& c : cases)
    for (const Vector& camera : {Vector(0, 0, 0), Vector(0, 1e4f, 0)}) {
      Hair h({strand, {{1, 1, 1}, {1, 1, 2}}});
      TessellationSettings s = at(camera, 50.0f);
      s.uniform = 1;
      s.uniformPieces = c.pieces;
      tessellateSamples(h.sample, h.out, nullptr, nullptr, s);
      ASSERT_EQ(h.knots(0), 4 * c.perSpan + 1) << c.pieces;
      ASSERT_EQ(h.knots(1), c.perSpan + 1) << c.pieces;
      for (int k = 0; k < 5; k++) EXPECT_EQ(h.at(0, k * c.perSpan), strand[std::size_t(k)]) << c.pieces << " " << k;
      // Interior points lie between their span's knots along the strand.
      for (int k = 0; k < 4 && c.perSpan > 1; k++) {
        const Vector mid = h.at(0, k * c.perSpan + c.perSpan / 2);
        const float span = (strand[std::size_t(k + 1)] - strand[std::size_t(k)]).length();
        EXPECT_LT((mid - strand[std::size_t(k)]).length(), span) << c.pieces << " " << k;
        EXPECT_LT((mid - strand[std::size_t(k + 1)]).length(), span) << c.pieces << " " << k;
      }
    }
  // Several samples in the uniform mode are cut alike too.
  Hair a({strand}), b({{{0, 9, 0}, {0, 9, 1}, {0, 9, 2}, {0, 9, 3}, {0, 9, 4}}});
  StrandSample* samples[2] = {&a.sample, &b.sample};
  HairStrandTable* outs[2] = {&a.out, &b.out};
  TessellationSettings s = at(Vector(0, 0, 0));
  s.uniform = 1;
  s.uniformPieces = 4.0f;
  tessellateManySamples(samples, outs, 2, s);
  EXPECT_EQ(a.knots(0), 17);
  EXPECT_EQ(b.knots(0), 17);
}
