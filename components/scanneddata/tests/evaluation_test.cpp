#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <set>

#include "scanned/scanfile.h"
#include "scantesting.h"
#include "threadpool.h"

using namespace MatScanned;

namespace {

std::unique_ptr<DataHolder> loaded(const SyntheticScan& s) {
  KaloTest::TempFolder dir;
  auto h = std::make_unique<DataHolder>();
  EXPECT_TRUE(load(*h, ScanTest::writeScan(dir, "e.klscan", s).c_str())) << lastLoadError();
  return h;
}

Vector polar(float thetaDeg, float phiDeg) {
  const float t = thetaDeg * float(M_PI) / 180, p = phiDeg * float(M_PI) / 180;
  return Vector(std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t));
}

}  // namespace

TEST(ScanEval, OneLightEntryAndOneViewEntry) {
  SyntheticScan s;
  const auto h = loaded(s);
  // Light at 70 degrees along +x: one light entry (shot 3, the 70-degree
  // position of step 0); the view at 53 degrees: one view entry (image 1).
  const Vector light = polar(70, 0), view = polar(53, 0);
  int idx[kMaxCellEntries];
  float w[kMaxCellEntries];
  ASSERT_EQ(h->lightTable.lookup(light, idx, w, h->grazingFlag, 0.01f), 1);
  EXPECT_EQ(idx[0], 3);
  const float wl = w[0];
  ASSERT_EQ(h->viewTable.lookup(view, idx, w, 0, 0.01f), 1);
  EXPECT_EQ(idx[0], 1);
  const float wv = w[0];
  Color out;
  const Color c = h->evalBTF(out, 0.3f, 0.7f, light, view, 0);
  EXPECT_EQ(c, out);
  const Color expected = s.color * (wl * wv);
  EXPECT_NEAR(c.r, expected.r, 1e-6);
  EXPECT_NEAR(c.g, expected.g, 1e-6);
  EXPECT_NEAR(c.b, expected.b, 1e-6);
  EXPECT_NEAR(wl, 65000 * (1 / 65000.0f), 1e-6);
  // Mean colours give the same for constant images.
  const Color m = h->evalBTF(out, 0.3f, 0.7f, light, view, BTF_MEAN_COLORS);
  EXPECT_NEAR(m.g, expected.g, 1e-6);
}

TEST(ScanEval, BelowTheSurfaceIsBlack) {
  const auto h = loaded(SyntheticScan{});
  Color out;
  const Vector below(0.6f, 0.0f, -1e-6f), up(0, 0, 1);
  for (int flags : {0, BTF_MEAN_COLORS, BTF_BASE_SHOT}) {
    EXPECT_EQ(h->evalBTF(out, 0.5f, 0.5f, below, up, flags), Color(0.0f));
    EXPECT_EQ(h->evalBTF(out, 0.5f, 0.5f, up, below, flags), Color(0.0f));
    EXPECT_EQ(h->sampleBTF(out, 0.5f, 0.5f, below, up, flags, 0.3f), Color(0.0f));
  }
  DataHolder empty;
  EXPECT_EQ(empty.evalBTF(out, 0.5f, 0.5f, up, up, 0), Color(0.0f));
}

TEST(ScanEval, BaseShotUsesTheViewTableAlone) {
  SyntheticScan s;
  s.pattern = true;
  s.imageSize = 8;
  const auto h = loaded(s);
  const Vector view = polar(53, 30);
  int idx[kMaxCellEntries];
  float w[kMaxCellEntries];
  const int n = h->viewTable.lookup(view, idx, w, 0, 0.01f);
  Color expected(0.0f);
  const LightShot& base = h->shots[h->shots.count - 1];
  for (int i = 0; i < n; i++) expected += w[i] * sampleWrapped(base.images[idx[i]], 8 * 0.4f, 8 * 0.2f);
  Color out;
  // Whatever the light, the base shot answers.
  for (const Vector& light : {polar(10, 0), polar(80, 200)}) {
    const Color c = h->evalBTF(out, 0.4f, 0.2f, light, view, BTF_BASE_SHOT);
    EXPECT_NEAR(c.r, expected.r, 1e-6);
    EXPECT_NEAR(c.b, expected.b, 1e-6);
  }
}

TEST(ScanEval, SamplingAveragesToTheBlend) {
  // Over its random number, sampleBTF picks each shot and image with its
  // table weight: its mean is evalBTF's blend, over light and view
  // directions to grazing, spatially varying images and mean colours.
  SyntheticScan s;
  s.pattern = true;
  s.imageSize = 16;
  const auto h = loaded(s);
  std::mt19937 g(17);
  const float thetas[] = {0, 25, 48, 66, 80, 88};
  for (int flags : {0, BTF_MEAN_COLORS}) {
    for (float tl : thetas)
      for (float tv : thetas) {
        const Vector light = polar(tl, 37), view = polar(tv, 201);
        Color out;
        const Color e = h->evalBTF(out, 0.21f, 0.63f, light, view, flags);
        const int n = 20000;
        double sum[3] = {0, 0, 0};
        for (int i = 0; i < n; i++) {
          const Color c = h->sampleBTF(out, 0.21f, 0.63f, light, view, flags, (float(i) + 0.5f) / n);
          ASSERT_GE(std::min(c.r, std::min(c.g, c.b)), 0.0f);
          sum[0] += c.r;
          sum[1] += c.g;
          sum[2] += c.b;
        }
        for (int k = 0; k < 3; k++)
          EXPECT_NEAR(sum[k] / n, e[k], 2e-3 + 0.01 * e[k]) << tl << " " << tv << " flags " << flags << " ch " << k;
      }
  }
}

TEST(ScanEval, ShotWeightsRowsAndPairs) {
  SyntheticScan s;
  s.pattern = true;
  s.imageSize = 8;
  const auto h = loaded(s);
  const int n = h->shots.count - 1;
  ASSERT_EQ(h->shotWeights.count, n * kCellCount);
  for (int c = 0; c < kCellCount; c += 7) {
    const unsigned short* row = h->shotWeights.data + std::size_t(c) * n;
    for (int l = 1; l < n; l++) ASSERT_LE(row[l - 1], row[l]) << c;
    ASSERT_EQ(row[n - 1], 65534) << c;
  }
  // Every regular shot's pairs run by cell and end at 1; the base shot has none.
  int total = 0;
  for (int k = 0; k < n; k++) {
    const LightShot& shot = h->shots[k];
    ASSERT_GT(shot.pairs.count, 0) << k;
    total += shot.pairs.count;
    for (int i = 1; i < shot.pairs.count; i++) {
      ASSERT_LT(shot.pairs[i - 1].cell, shot.pairs[i].cell);
      ASSERT_LE(shot.pairs[i - 1].weight, shot.pairs[i].weight);
    }
    EXPECT_NEAR(shot.pairs[shot.pairs.count - 1].weight, 1.0f, 1e-4);
  }
  EXPECT_EQ(h->shots[n].pairs.count, 0);
  EXPECT_EQ(total, h->lightTable.entries.count);
}

TEST(ScanEval, ShotWeightsOfASingleVisibleShot) {
  // A direction that sees one shot: zeros up to it, 65534 from it on.
  DataHolder h;
  const int pos[] = {1, 0};
  for (int v : pos) h.positions.append(v);
  h.elevations.append(30);
  h.azimuthOffsets.append(0);
  h.azimuthSteps = 4;
  h.viewDirections.append(Vector(0, 0, 1));
  h.shots.setCount(5);
  for (int k = 0; k < 5; k++) h.shots[k].meanColors.append(Color(k == 2 ? 1.0f : 0.0f));
  h.viewTable.cellStart.setCount(kCellCount);
  for (int c = 0; c < kCellCount; c++) {
    h.viewTable.cellStart[c] = c;
    h.viewTable.entries.append(WTBL::make(100, 0));
  }
  float cdf[kMaxRegularShots];
  ASSERT_EQ(h.shotWeightsFor(Vector(1, 0, 0), cdf), 4);
  EXPECT_EQ(cdf[0], 0.0f);
  EXPECT_EQ(cdf[1], 0.0f);
  EXPECT_EQ(cdf[2], 1.0f);
  EXPECT_EQ(cdf[3], 1.0f);
  // All black: the row (1, 0, ...).
  h.shots[2].meanColors[0] = Color(0.0f);
  EXPECT_EQ(h.shotWeightsFor(Vector(1, 0, 0), cdf), 0);
  EXPECT_EQ(cdf[0], 1.0f);
  EXPECT_EQ(cdf[1], 0.0f);
}

TEST(ScanEval, SelfShadowOnlyAtGrazingLight) {
  SyntheticScan s;
  s.heightField = true;
  s.extraRecords = [](ScanFileWriter& w) {
    PresetValue p[16];
    DataHolder::defaultPreset(p);
    p[13].f = 5.0f;  // shadow scale
    p[14].f = 0.0f;  // hard shadows
    w.tag(12);
    w.i32(64);
    w.raw(p, 64);
  };
  const auto h = loaded(s);
  SyntheticScan plainSpec;
  const auto plain = loaded(plainSpec);
  Color a, b;
  int shadowed = 0;
  for (float u = 0.01f; u < 1; u += 0.05f) {
    // At 0.22 and above nothing is shadowed.
    h->evalBTF(a, u, 0.3f, polar(77.0f, 0), Vector(0, 0, 1), 0);
    plain->evalBTF(b, u, 0.3f, polar(77.0f, 0), Vector(0, 0, 1), 0);
    EXPECT_EQ(a, b) << u;
    // Grazing light: hard shadows are exactly black somewhere.
    h->evalBTF(a, u, 0.3f, polar(85.0f, 0), Vector(0, 0, 1), 0);
    if (a == Color(0.0f)) shadowed++;
  }
  EXPECT_GT(shadowed, 0);
  // Soft shadows leave the softness's share of the light.
  SyntheticScan soft = s;
  soft.extraRecords = [](ScanFileWriter& w) {
    PresetValue p[16];
    DataHolder::defaultPreset(p);
    p[13].f = 5.0f;
    p[14].f = 0.25f;
    w.tag(12);
    w.i32(64);
    w.raw(p, 64);
  };
  const auto hs = loaded(soft);
  int dimmed = 0;
  for (float u = 0.01f; u < 1; u += 0.05f) {
    hs->evalBTF(a, u, 0.3f, polar(85.0f, 0), Vector(0, 0, 1), 0);
    plain->evalBTF(b, u, 0.3f, polar(85.0f, 0), Vector(0, 0, 1), 0);
    ASSERT_GT(b.r, 0.0f);
    const float ratio = a.r / b.r;
    EXPECT_TRUE(std::fabs(ratio - 1.0f) < 1e-5f || std::fabs(ratio - 0.25f) < 1e-5f) << u << " " << ratio;
    if (std::fabs(ratio - 0.25f) < 1e-5f) dimmed++;
  }
  EXPECT_GT(dimmed, 0);
}

TEST(ScanEval, HorizonShadow) {
  R2Field<unsigned char> maps[16];
  for (int i = 0; i < 16; i++) {
    maps[i].setSize(2, 2);
    for (int k = 0; k < 4; k++) maps[i].data[k] = (unsigned char)(i * 10);
  }
  // Light along +x: slice coordinate 2, so maps 2 and 3 blended half each.
  const Vector l = normalize(Vector(1, 0, 0.05f));
  const float R = float(2.0 * 0.004 * 25.0);  // strength 2, H = 25
  EXPECT_EQ(horizonShadow(maps, 0.2f, 0.2f, l, 2.0f, 0.1f),
            l.z >= R ? 1.0f : (l.z <= R - 0.1f ? 0.0f : 1.0f - (R - l.z) / 0.1f));
  EXPECT_EQ(horizonShadow(maps, 0.2f, 0.2f, Vector(0, 0, 1), 100.0f, 0.1f), 1.0f);
  EXPECT_EQ(horizonShadow(maps, 0.2f, 0.2f, l, 100.0f, 0.1f), 0.0f);
}

TEST(ScanEval, ColourImageCorrection) {
  // A constant colour image: the correction is the actual light's cosine
  // over the shot's, per channel.
  SyntheticScan s;
  s.extraRecords = [](ScanFileWriter& w) {
    w.tag(22);
    w.i32(1);
    w.i32(4);
    w.i32(4);
    for (int i = 0; i < 16; i++) w.color(Color(0.5f, 0.25f, 1.0f));
    w.i32(0);
  };
  const auto h = loaded(s);
  ASSERT_TRUE(h->colorImage.hasPixels());
  EXPECT_EQ(h->grazingFlag, 0);
  const Vector light = polar(66, 0), view = polar(53, 0);
  Color out;
  const Color c = h->evalBTF(out, 0.3f, 0.7f, light, view, 0);
  const float ratio = light.z / std::cos(70.0f * float(M_PI) / 180.0f);
  for (int k = 0; k < 3; k++) EXPECT_NEAR(c[k], s.color[k] * ratio, 1e-4f) << k;
  // The base shot is not corrected by evalBTF, but is by sampleBTF.
  const Color b = h->evalBTF(out, 0.3f, 0.7f, light, view, BTF_BASE_SHOT);
  EXPECT_NEAR(b.r, s.color.r, 1e-5f);
  const Color sb = h->sampleBTF(out, 0.3f, 0.7f, light, view, BTF_BASE_SHOT, 0.4f);
  EXPECT_NEAR(sb.r, s.color.r * light.z / std::cos(10.0f * float(M_PI) / 180.0f), 1e-4f);
  // Mean and view colours with a colour image: the actual term alone.
  const Color t = h->evalBTF(out, 0.3f, 0.7f, light, view, BTF_MEAN_COLORS | BTF_VIEW_COLORS);
  EXPECT_NEAR(t.g, 0.25f * light.z, 1e-5f);
}

TEST(ScanEval, ViewColoursAverageTheirElevation) {
  // 4 positions of rising elevation, 4 azimuth steps: the first half of the
  // shots (8) share their per-view colours with the shot of the same
  // elevation; the others keep their own.
  SyntheticScan s;
  s.pattern = true;
  s.imageSize = 8;
  s.tableCells = 64;
  const auto h = loaded(s);
  for (int k = 0; k < h->shots.count; k++)
    for (int v = 0; v < 2; v++) {
      const Color got = h->shots[k].viewColors[v];
      Color expected = h->shots[k].meanColors[v];
      if (k < 8) expected = (h->shots[k % 4].meanColors[v] + h->shots[k % 4 + 4].meanColors[v]) / 2.0f;
      for (int c = 0; c < 3; c++) EXPECT_NEAR(got[c], expected[c], 1e-6f) << k << " " << v;
    }
}

TEST(ScanEval, GrainCellsShareTheirPick) {
  // Grain cells of 2 texels: neighbouring points of one cell pick the same
  // shot and image (constant images whose brightness names the shot), and
  // the cells across the sample pick differently.
  SyntheticScan s;
  s.shotGain = true;
  s.imageSize = 16;
  s.extraRecords = [](ScanFileWriter& w) {
    PresetValue p[16];
    DataHolder::defaultPreset(p);
    p[15].i = 2;
    w.tag(12);
    w.i32(64);
    w.raw(p, 64);
  };
  const auto h = loaded(s);
  ASSERT_EQ(h->grainCellSize(), 2);
  std::mt19937 g(8);
  std::uniform_real_distribution<float> u(0, 1);
  std::set<float> seen;
  const Vector light = polar(20, 10), view = polar(30, 200);
  for (int i = 0; i < 300; i++) {
    const float a = u(g), b = u(g);
    Color out;
    const Color c1 = h->evalBTF(out, a, b, light, view, 0);
    const Color c2 = h->evalBTF(out, a + 1e-5f, b, light, view, 0);
    // The same pick: equal up to the bilinear blend's rounding.
    for (int k = 0; k < 3; k++) EXPECT_NEAR(c1[k], c2[k], 1e-6f) << a << " " << b;
    seen.insert(std::round(c1.r * 1000.0f));
  }
  EXPECT_GE(seen.size(), 2u);  // both shots of the light's cell
}
