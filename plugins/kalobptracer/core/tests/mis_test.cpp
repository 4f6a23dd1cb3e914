#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "bptcore/mis.h"
#include "bptcore/pathcore.h"

using namespace bpt;

namespace {

constexpr float kPi = 3.1415927f;

Vec3 dirTo(Vec3 a, Vec3 b) { return normalize(b - a); }

// A fixed path from a point P0 on an area light over the surface points
// P1 ... Pk to the camera, built as the walks build it from both ends; every
// way of making it gets its weight. Each surface point scatters by a
// diffuse lobe (exponent 0) or a glossy Phong lobe of the given exponent
// about the mirror direction, whose density is the same both ways.
struct FixedPath {
  std::vector<Vec3> P, n;  // P[k + 1] is the camera
  std::vector<int> lobe;
  float area;
  int k;
  int mergeMode = 4;
  double lightPaths = 64 * 64;
  Camera camera;
  std::vector<BPTVertex> L, Ev;  // light vertex i at P[i]; eye vertex j at P[k + 1 - j]

  FixedPath(std::vector<Vec3> points, std::vector<Vec3> normals, std::vector<int> lobes, float lightArea)
      : P(std::move(points)), lobe(std::move(lobes)), area(lightArea), k(int(P.size()) - 1) {
    lobe.resize(P.size(), 0);
    P.push_back(Vec3(0, 0, 5));
    // A glossy point's normal is the half-vector of its neighbours, tilted
    // by the given vector, so that its lobe reaches the path.
    for (std::size_t i = 0; i < normals.size(); ++i) {
      Vec3 m = normals[i];
      if (lobe[i] && i > 0) m = dirTo(P[i], P[i - 1]) + dirTo(P[i], P[i + 1]) + m;
      n.push_back(normalize(m));
    }
    camera.position = P[std::size_t(k + 1)];
    camera.forward = dirTo(camera.position, P[std::size_t(k)]);
    camera.up = Vec3(0, 1, 0.1f);
    camera.width = camera.height = 64;
    camera.fovRadians = 0.9f;
    camera.prepare();
  }
  static float cosAt(Vec3 m, Vec3 d) { return std::fabs(dot(m, d)); }
  Vec3 at(int i) const { return P[std::size_t(i)]; }
  // Density at P[i] of scattering toward `to` after arriving from `from`.
  float pdfAt(int i, Vec3 from, Vec3 to) const {
    Vec3 m = n[std::size_t(i)], b = dirTo(at(i), to);
    int e = lobe[std::size_t(i)];
    if (e == 0) return cosAt(m, b) / kPi;
    Vec3 a = dirTo(at(i), from);
    Vec3 mirror = m * (2.0f * dot(a, m)) - a;
    return float(e + 1) / (2.0f * kPi) * std::pow(std::max(0.0f, dot(b, mirror)), float(e));
  }
  void surface(BPTVertex& v, int i) const {
    v.position = at(i);
    v.normal = n[std::size_t(i)];
    v.surfaceKind = lobe[std::size_t(i)] ? 0 : 1;
  }
  void scatters(BPTVertex& v, int i, Vec3 from, Vec3 to) const {
    v.pdfForward = pdfAt(i, from, to);
    v.pdfReverse = pdfAt(i, to, from);
    v.flags = (lobe[std::size_t(i)] ? kFlagSampled : kFlagDiffuse) | kFlagReflect;
  }

  void build(int mode) {
    mergeMode = mode;
    // Light sub-path; the last vertex scatters anywhere but back along the path.
    L.assign(std::size_t(k + 1), BPTVertex());
    L[0].position = at(0);
    L[0].normal = n[0];
    L[0].vertexCount = 1;
    L[0].onLightPath = 1;
    L[0].surfaceKind = 1;
    L[0].pdfForward = cosAt(n[0], dirTo(at(0), at(1))) / kPi;
    for (int i = 1; i <= k; ++i) {
      BPTVertex& v = L[std::size_t(i)];
      surface(v, i);
      v.previous = &L[std::size_t(i - 1)];
      v.vertexCount = i + 1;
      v.onLightPath = 1;
      if (i == 1)
        misLightFirstHit(v, L[0], 0, 1.0f / area, 1.0f / area, L[0].pdfForward, 1.0f);
      else
        misNextVertex(v, *v.previous, mode);
      scatters(v, i, at(i - 1), at(i + 1));
    }
    // Eye sub-path, ending on the light.
    Ev.assign(std::size_t(k + 2), BPTVertex());
    Ev[0].position = camera.position;
    Ev[0].vertexCount = 1;
    Ev[0].surfaceKind = 0;
    Ev[0].pdfForward = camera.directionPdf(dirTo(camera.position, at(k)));
    for (int j = 1; j <= k + 1; ++j) {
      BPTVertex& v = Ev[std::size_t(j)];
      int q = k + 1 - j;
      v.previous = &Ev[std::size_t(j - 1)];
      v.vertexCount = j + 1;
      if (q == 0) {
        v.position = at(0);
        v.normal = n[0];
        v.surfaceKind = 2;
      } else {
        surface(v, q);
      }
      if (j == 1)
        misEyeFirstHit(v, Ev[0], lightPaths);
      else
        misNextVertex(v, *v.previous, mode);
      if (q > 0) scatters(v, q, at(q + 1), at(q - 1));
    }
  }

  // Weights of the emitter hit, next-event estimation, the connections, the
  // camera connection and the merges (0 where the mode does not merge), in
  // that order.
  std::vector<double> weights(double E) const {
    std::vector<double> w;
    float cos0 = cosAt(n[0], dirTo(at(0), at(1)));
    w.push_back(emissionHitWeight(Ev[std::size_t(k + 1)], 1.0f, 1.0f / area, 1.0f / area, cos0 / kPi, E, true));
    {
      const BPTVertex& v = Ev[std::size_t(k)];
      Vec3 d = at(0) - at(1);
      float d2 = dot(d, d);
      float cosE = cosAt(n[1], dirTo(at(1), at(0)));
      float directPdfW = (1.0f / area) * d2 / cos0;
      float ratio = (1.0f / area) * (cos0 / kPi) * cosE / (directPdfW * cos0);
      w.push_back(directWeight(v, false, 1.0f, v.pdfForward, directPdfW, ratio, v.pdfReverse,
                               endpointMergeTerm(mergeMode, E), E, true));
    }
    for (int j = 1; j + 1 <= k; ++j) {
      const BPTVertex& e = Ev[std::size_t(j)];
      const BPTVertex& l = L[std::size_t(k - j)];
      Vec3 d = l.position - e.position;
      float d2 = dot(d, d);
      Vec3 t = dirTo(e.position, l.position);
      float cosE = cosAt(e.normal, t), cosL = cosAt(l.normal, t);
      double vmE, vmL;
      connectionMergeTerms(e, l, mergeMode, E, vmE, vmL);
      w.push_back(connectionWeight(e, l, e.pdfForward * cosL / d2, l.pdfForward * cosE / d2, e.pdfReverse, l.pdfReverse,
                                   vmE, vmL, E));
    }
    {
      Vec3 t = dirTo(at(k), camera.position);
      Vec3 d = camera.position - at(k);
      float cosC = dot(-t, camera.forward);
      float a = camera.imagePlaneDistance * camera.imagePlaneDistance / (cosC * cosC * cosC) *
                cosAt(n[std::size_t(k)], t) / dot(d, d) / float(lightPaths);
      w.push_back(
          cameraWeight(L[std::size_t(k)], a, pdfAt(k, camera.position, at(k - 1)), endpointMergeTerm(mergeMode, E), E));
    }
    for (int j = 1; j <= k; ++j) {
      const BPTVertex& e = Ev[std::size_t(j)];
      const BPTVertex& l = L[std::size_t(k + 1 - j)];
      bool merges = eyeVertexMerges(e, mergeMode) && lightVertexStored(l, mergeMode);
      w.push_back(merges ? mergeWeight(e, l.dVCM, l.dVC, l.dVM, e.pdfForward, e.pdfReverse, E) : 0.0);
    }
    return w;
  }
};

double mergeConstant(double r2, double lightPaths) { return misD(r2 * double(3.1415927f * float(lightPaths))); }

// The weights of a path's strategies: each between 0 and 1, together 1.
void expectPartitionOfUnity(const std::vector<double>& w) {
  double sum = 0;
  for (double x : w) {
    EXPECT_GE(x, 0.0);
    EXPECT_LE(x, 1.0);
    sum += x;
  }
  EXPECT_NEAR(sum, 1.0, 1e-5);
}

}  // namespace

TEST(BptMis, WeightsOfEveryStrategyOfAFixedPathSumToOne) {
  struct Case {
    Vec3 z0, z1, z2, n0, n1, n2;
    float area;
  } cases[] = {
      {{0, 2, 0}, {0, 0, 0}, {1, 0.5f, 0.3f}, {0, -1, 0}, {0, 1, 0}, {-1, 0.2f, 0.5f}, 0.25f},
      {{-1, 3, 1}, {0.5f, -0.2f, 0.1f}, {-0.7f, 0.8f, 0.9f}, {0.3f, -1, 0}, {0, 1, 0.3f}, {0.2f, -0.1f, 1}, 1.0f},
      // Near grazing at the middle vertex, a tiny light.
      {{0, 0.05f, -3}, {0, 0, 0}, {0.2f, 0.01f, 2}, {0, 0, 1}, {0, 1, 0}, {0, 0, 1}, 1e-3f},
  };
  for (const Case& c : cases)
    for (double r2 : {0.0, 1e-6, 1e-3, 0.1}) {
      SCOPED_TRACE(testing::Message() << "radius2 " << r2);
      FixedPath p({c.z0, c.z1, c.z2}, {c.n0, c.n1, c.n2}, {}, c.area);
      p.build(4);
      auto w = p.weights(mergeConstant(r2, p.lightPaths));
      expectPartitionOfUnity(w);
      if (r2 == 0.0) {
        EXPECT_EQ(w[4], 0.0);
        EXPECT_EQ(w[5], 0.0);
      }
    }
}

// Through glossy vertices, with merging on in every mode that merges: the
// strategies that make the path are exactly those the weights count, so
// their weights still sum to one (a glossy vertex that gathered nothing
// while the weights counted its merge would leave the sum short).
TEST(BptMis, WeightsThroughGlossyVerticesSumToOneWithMerging) {
  struct Case {
    const char* what;
    std::vector<Vec3> points, normals;
    std::vector<int> lobes;
    float area;
    int glossyMerges;  // merges at a glossy vertex that mode 4 makes
  } cases[] = {
      // Normals of glossy points: the tilt off their half-vector.
      {"glossy middle",
       {{0, 2, 0}, {0, 0, 0}, {1, 0.5f, 0.3f}},
       {{0, -1, 0}, {0.1f, 0, 0.05f}, {-1, 0.2f, 0.5f}},
       {0, 12, 0},
       0.25f,
       1},
      {"glossy first hit",
       {{-1, 3, 1}, {0.5f, -0.2f, 0.1f}, {-0.7f, 0.8f, 0.9f}},
       {{0.3f, -1, 0}, {0, 1, 0.3f}, {0.2f, -0.1f, 0}},
       {0, 0, 4},
       1.0f,
       1},
      {"both glossy, one sharp",
       {{0, 2, 0}, {0, 0, 0}, {1, 0.5f, 0.3f}},
       {{0, -1, 0}, {0.01f, 0, -0.01f}, {0, 0.3f, 0.1f}},
       {0, 200, 3},
       0.25f,
       2},
      {"diffuse, glossy, diffuse",
       {{0, 3, 0}, {0, 0, 0}, {2, 1, 0}, {1, 1, 2}},
       {{0, -1, 0.2f}, {0.1f, 1, 0.1f}, {0.05f, 0.1f, 0}, {0, -0.1f, 1}},
       {0, 0, 6, 0},
       0.5f,
       1},
      {"glossy, diffuse, glossy",
       {{0, 3, 0}, {0, 0, 0}, {2, 1, 0}, {1, 1, 2}},
       {{0, -1, 0.2f}, {0, 0.1f, 0.1f}, {-1, 0.2f, 0.3f}, {0.2f, 0, 0}},
       {0, 5, 0, 3},
       0.5f,
       2},
  };
  for (const Case& c : cases) {
    FixedPath probe(c.points, c.normals, c.lobes, c.area);
    probe.build(4);
    int glossyMerges = 0;
    for (std::size_t j = 1; j < probe.Ev.size() - 1; ++j) {
      const BPTVertex& e = probe.Ev[j];
      if (e.surfaceKind == 0) {
        // The lobe reaches the path's directions.
        ASSERT_GT(e.pdfForward, 1e-4f) << c.what << " eye vertex " << j;
        glossyMerges += eyeVertexMerges(e, 4) ? 1 : 0;
      }
    }
    EXPECT_EQ(glossyMerges, c.glossyMerges) << c.what;
    for (int mode : {1, 2, 3, 4})
      for (double r2 : {1e-6, 1e-3, 0.1, 10.0}) {
        SCOPED_TRACE(testing::Message() << c.what << ", merge mode " << mode << ", radius2 " << r2);
        FixedPath p(c.points, c.normals, c.lobes, c.area);
        p.build(mode);
        auto w = p.weights(mergeConstant(r2, p.lightPaths));
        expectPartitionOfUnity(w);
      }
  }
}

// Where merging happens in each mode: every lobe that is not specular
// gathers and is stored, glossy ones too; "Specular only" merges next to a
// sampled lobe and never at the first hit, whose weights count no merge.
TEST(BptMis, WhereEachMergeModeMerges) {
  BPTVertex cam, a, b;
  cam.vertexCount = 1;
  cam.surfaceKind = 0;
  a.previous = &cam;
  a.vertexCount = 2;
  b.previous = &a;
  b.vertexCount = 3;
  struct Case {
    int mode, kindA, kindB, flagsB;
    bool firstHitMerges, secondMerges, secondStored;
  } cases[] = {
      {0, 1, 1, kFlagDiffuse, false, false, false}, {1, 0, 0, kFlagSampled, false, true, true},
      {2, 0, 0, kFlagSampled, true, true, true},    {4, 0, 0, kFlagSampled, true, true, true},
      {4, 1, 0, kFlagSampled, true, true, true},    {4, 1, 1, kFlagDiffuse, true, true, true},
      {4, 1, 0, kFlagSpecular, true, true, false},  {3, 1, 1, kFlagDiffuse, false, false, false},
      {3, 0, 1, kFlagDiffuse, false, true, true},   {3, 1, 0, kFlagSampled, false, true, true},
      {3, 0, 0, kFlagSampled, false, true, true},   {3, 1, 0, kFlagSpecular, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " kinds " << c.kindA << c.kindB << " flags " << c.flagsB);
    a.surfaceKind = c.kindA;
    a.flags = c.kindA ? kFlagDiffuse : kFlagSampled;
    b.surfaceKind = c.kindB;
    b.flags = c.flagsB | kFlagReflect;
    EXPECT_EQ(eyeVertexMerges(a, c.mode), c.firstHitMerges);
    EXPECT_EQ(eyeVertexMerges(b, c.mode), c.secondMerges);
    EXPECT_EQ(lightVertexStored(b, c.mode), c.secondStored);
    // A light vertex lit straight from the light is stored only where the
    // mode merges its direct light.
    EXPECT_EQ(lightVertexStored(a, c.mode), c.mode == 2 || c.mode == 4);
  }
}

TEST(BptMis, QuantitiesAtTheEdges) {
  BPTVertex cam;
  cam.position = Vec3(0, 0, 0);
  cam.pdfForward = 2.0f;
  cam.vertexCount = 1;
  BPTVertex v;
  v.position = Vec3(0, 0, -3);
  v.normal = Vec3(0, 0.6f, 0.8f);
  v.vertexCount = 2;
  misEyeFirstHit(v, cam, 100.0);
  double pdfA = 2.0 * 0.8f / 9.0;
  EXPECT_EQ(v.dVC, 0.0);
  EXPECT_EQ(v.dVM, 0.0);
  EXPECT_NEAR(v.dVCM, (1.0 / pdfA) * (1.0 / pdfA) * 1e4, 1e-6 * v.dVCM);
  // After a specular vertex dVCM is exactly 0.
  BPTVertex p = v;
  p.flags = kFlagSpecular | kFlagReflect;
  p.pdfForward = p.pdfReverse = 1.0f;
  p.dVC = 3.0;
  p.dVM = 5.0;
  p.previous = &cam;
  BPTVertex n;
  n.position = Vec3(0, 2, -3);
  n.normal = Vec3(0, -1, 0);
  n.vertexCount = 3;
  n.previous = &p;
  misNextVertex(n, p, 4);
  EXPECT_EQ(n.dVCM, 0.0);
  EXPECT_NEAR(n.dVC, 3.0 * double(misF(0.6f)), 1e-6);
  // Merge mode 1: the third vertex never carries dVM (the first hit carries
  // none); mode 4 keeps it.
  p.flags = kFlagDiffuse | kFlagReflect;
  p.pdfForward = 0.2f;
  p.pdfReverse = 0.25f;
  p.surfaceKind = 1;
  p.dVM = 0;
  n.surfaceKind = 1;
  misNextVertex(n, p, 1);
  EXPECT_EQ(n.dVM, 0.0);
  EXPECT_GT(n.dVC, 0.0);
  misNextVertex(n, p, 4);
  EXPECT_GT(n.dVM, 0.0);
  const double counted = n.dVM;
  misNextVertex(n, p, 3);
  EXPECT_EQ(n.dVM, 0.0);
  // An excluded merge drops its own term only: the merges before it stay.
  p.dVM = 5.0;
  misNextVertex(n, p, 1);
  EXPECT_NEAR(n.dVM, counted * 5.0 * double(misF(0.25f)), 1e-9 * counted);
  // A hit farther than the finite limit uses the forward density alone.
  BPTVertex far = n;
  far.position = Vec3(0, 9.1e17f, -3);
  SegmentTerms st = segmentTerms(far, p);
  EXPECT_EQ(st.G, misD(1.0 / double(0.2f)));
  // The clamp: squares stop at 1e18.
  EXPECT_EQ(misF(2e18f), 1e18f);
  EXPECT_EQ(misF(2e9f), 4e18f);  // only an operand at the limit is clamped
  EXPECT_EQ(misF(kInfinity), kInfinity);
  EXPECT_EQ(misF(3.0f), 9.0f);
  EXPECT_EQ(misD(1e18), 1e18);
}

TEST(BptMis, OutputModes) {
  BPTSettings s;
  Vec3 c(2, 4, 8);
  struct Case {
    int filter, include;
    Vec3 want;
  } cases[] = {{0, 2, {1, 2, 4}}, {1, 0, {1, 2, 4}}, {1, 1, {2, 4, 8}}, {1, 2, {0.5f, 5, 50}}, {2, 2, {0.5f, 5, 50}}};
  for (const Case& k : cases) {
    s.pathFilter = k.filter;
    s.includeWeight = k.include;
    Vec3 r = applyOutputMode(s, c, 0.5);
    EXPECT_EQ(r.x, k.want.x);
    EXPECT_EQ(r.y, k.want.y);
    EXPECT_EQ(r.z, k.want.z);
  }
}
