#include <gtest/gtest.h>

#include <cmath>

#include "bptcore/mis.h"
#include "bptcore/pathcore.h"

using namespace bpt;

namespace {

constexpr float kPi = 3.1415927f;

Vec3 dirTo(Vec3 a, Vec3 b) { return normalize(b - a); }

// A fixed path from a point z0 on an area light over two diffuse points z1,
// z2 to the camera, built as the walks build it from both ends; every way
// of making it gets its weight.
struct FixedPath {
  Vec3 z0, z1, z2, cam{0, 0, 5};
  Vec3 n0, n1, n2;
  float area;
  double lightPaths = 64 * 64;
  Camera camera;
  BPTVertex L0, L1, L2, E0, E1, E2, E3;

  FixedPath(Vec3 a, Vec3 b, Vec3 c, Vec3 na, Vec3 nb, Vec3 nc, float lightArea)
      : z0(a), z1(b), z2(c), n0(normalize(na)), n1(normalize(nb)), n2(normalize(nc)), area(lightArea) {
    camera.position = cam;
    camera.forward = dirTo(cam, z2);
    camera.up = Vec3(0, 1, 0.1f);
    camera.width = camera.height = 64;
    camera.fovRadians = 0.9f;
    camera.prepare();
  }
  static float cosAt(Vec3 n, Vec3 d) { return std::fabs(dot(n, d)); }

  void build(int mergeMode) {
    // Light sub-path.
    L0 = BPTVertex();
    L0.position = z0;
    L0.normal = n0;
    L0.vertexCount = 1;
    L0.onLightPath = 1;
    L0.surfaceKind = 1;
    L0.pdfForward = cosAt(n0, dirTo(z0, z1)) / kPi;
    L1 = BPTVertex();
    L1.position = z1;
    L1.normal = n1;
    L1.previous = &L0;
    L1.vertexCount = 2;
    L1.onLightPath = 1;
    L1.surfaceKind = 1;
    misLightFirstHit(L1, L0, 0, 1.0f / area, 1.0f / area, L0.pdfForward, 1.0f);
    L1.pdfForward = cosAt(n1, dirTo(z1, z2)) / kPi;
    L1.pdfReverse = cosAt(n1, dirTo(z1, z0)) / kPi;
    L1.flags = kFlagDiffuse | kFlagReflect;
    L2 = BPTVertex();
    L2.position = z2;
    L2.normal = n2;
    L2.previous = &L1;
    L2.vertexCount = 3;
    L2.onLightPath = 1;
    L2.surfaceKind = 1;
    misNextVertex(L2, L1, mergeMode);
    // Eye sub-path.
    E0 = BPTVertex();
    E0.position = cam;
    E0.vertexCount = 1;
    E0.surfaceKind = 0;
    E0.pdfForward = camera.directionPdf(dirTo(cam, z2));
    E1 = BPTVertex();
    E1.position = z2;
    E1.normal = n2;
    E1.previous = &E0;
    E1.vertexCount = 2;
    E1.surfaceKind = 1;
    misEyeFirstHit(E1, E0, lightPaths);
    E1.pdfForward = cosAt(n2, dirTo(z2, z1)) / kPi;
    E1.pdfReverse = cosAt(n2, dirTo(z2, cam)) / kPi;
    E1.flags = kFlagDiffuse | kFlagReflect;
    E2 = BPTVertex();
    E2.position = z1;
    E2.normal = n1;
    E2.previous = &E1;
    E2.vertexCount = 3;
    E2.surfaceKind = 1;
    misNextVertex(E2, E1, mergeMode);
    E2.pdfForward = cosAt(n1, dirTo(z1, z0)) / kPi;
    E2.pdfReverse = cosAt(n1, dirTo(z1, z2)) / kPi;
    E2.flags = kFlagDiffuse | kFlagReflect;
    E3 = BPTVertex();
    E3.position = z0;
    E3.normal = n0;
    E3.previous = &E2;
    E3.vertexCount = 4;
    E3.surfaceKind = 2;
    misNextVertex(E3, E2, mergeMode);
  }

  // Weights of the emitter hit, next-event estimation, the connection, the
  // camera connection and the two merges, in that order.
  std::vector<double> weights(double E) const {
    std::vector<double> w;
    float cos0 = cosAt(n0, dirTo(z0, z1));
    w.push_back(emissionHitWeight(E3, 1.0f, 1.0f / area, 1.0f / area, cos0 / kPi, E, true));
    {
      Vec3 d = z0 - z1;
      float d2 = dot(d, d);
      float cosE = cosAt(n1, dirTo(z1, z0));
      float directPdfW = (1.0f / area) * d2 / cos0;
      float ratio = (1.0f / area) * (cos0 / kPi) * cosE / (directPdfW * cos0);
      w.push_back(directWeight(E2, false, 1.0f, E2.pdfForward, directPdfW, ratio, E2.pdfReverse, E, E, true));
    }
    {
      Vec3 d = z1 - z2;
      float d2 = dot(d, d);
      Vec3 t = dirTo(z2, z1);
      float cosE = cosAt(n2, t), cosL = cosAt(n1, t);
      float aE = (cosE / kPi) * cosL / d2;
      float aL = (cosL / kPi) * cosE / d2;
      w.push_back(connectionWeight(E1, L1, aE, aL, E1.pdfReverse, L1.pdfReverse, E, E, E));
    }
    {
      Vec3 t = dirTo(z2, cam);
      Vec3 d = cam - z2;
      float cosC = dot(-t, camera.forward);
      float a = camera.imagePlaneDistance * camera.imagePlaneDistance / (cosC * cosC * cosC) * cosAt(n2, t) /
                dot(d, d) / float(lightPaths);
      w.push_back(cameraWeight(L2, a, cosAt(n2, dirTo(z2, z1)) / kPi, E, E));
    }
    w.push_back(mergeWeight(E2, L1.dVCM, L1.dVC, L1.dVM, E2.pdfForward, E2.pdfReverse, E));
    w.push_back(mergeWeight(E1, L2.dVCM, L2.dVC, L2.dVM, E1.pdfForward, E1.pdfReverse, E));
    return w;
  }
};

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
      FixedPath p(c.z0, c.z1, c.z2, c.n0, c.n1, c.n2, c.area);
      p.build(4);
      double E = misD(r2 * double(3.1415927f * float(p.lightPaths)));
      auto w = p.weights(E);
      double sum = 0;
      for (double x : w) {
        EXPECT_GE(x, 0.0);
        EXPECT_LE(x, 1.0);
        sum += x;
      }
      EXPECT_NEAR(sum, 1.0, 1e-5);
      if (r2 == 0.0) {
        EXPECT_EQ(w[4], 0.0);
        EXPECT_EQ(w[5], 0.0);
      }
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
  // Merge mode 1: the third vertex never carries dVM; mode 4 keeps it.
  p.flags = kFlagDiffuse | kFlagReflect;
  p.pdfForward = 0.2f;
  p.pdfReverse = 0.25f;
  p.surfaceKind = 1;
  n.surfaceKind = 1;
  misNextVertex(n, p, 1);
  EXPECT_EQ(n.dVM, 0.0);
  EXPECT_GT(n.dVC, 0.0);
  misNextVertex(n, p, 4);
  EXPECT_GT(n.dVM, 0.0);
  misNextVertex(n, p, 3);
  EXPECT_EQ(n.dVM, 0.0);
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
