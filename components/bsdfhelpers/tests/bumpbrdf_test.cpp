// The bump wrapper: how each mode changes the normal (and the hit point),
// that the wrapped BSDF traces with the changed normal while everything
// else sees the original, and that the context comes back bit for bit.
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>

#include "bsdfhelpers/bumpbrdf.h"
#include "materials_testing.h"

namespace {

using KaloMaterialsTesting::RecordingFragment;
using KaloMaterialsTesting::StubBSDF;
using KaloMaterialsTesting::TestContext;
using KUtils::BumpBRDFSampler;
using KUtils::Color;
using KUtils::Vector;

// Records the normal and point it is traced with.
class RecordingBRDF : public StubBSDF {
 public:
  void traceForward(KUtils::KaloContext& rc, int) override {
    traced++;
    normal = rc.normal;
    for (int i = 0; i < 3; i++) point[i] = rc.hitPoint[i];
  }
  Vector getDiffuseNormal(const KUtils::KaloContext&) override { return diffuseNormal; }
  Color eval(const KUtils::KaloContext& rc, const Vector&, Color&, Color&, float, int) override {
    evalNormal = rc.normal;
    return Color(0.25f);
  }
  KUtils::BRDFSampler* getBRDF(KUtils::BSDFSide side) override { return side == 0 ? this : nullptr; }
  int traced = 0;
  Vector normal{0, 0, 0}, evalNormal{0, 0, 0}, diffuseNormal{0, 0, 1};
  double point[3] = {0, 0, 0};
};

struct ModeCase {
  const char* name;
  int mode;
  Vector bump;
  int flipped;
  int setupSide;
  Vector normal;  // expected while tracing
  double shift;   // expected hit-point change along x
};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class BumpModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(BumpModes, TracingSeesTheChangedNormalAndTheContextIsRestored) {
  const ModeCase& c = GetParam();
  RecordingBRDF inner;
  BumpBRDFSampler s;
  s.wrappedBSDF = &inner;
  s.bumpVector = c.bump;
  s.pointOffset = Vector(0.125f, 0.0f, 0.0f);
  s.setupSide = c.setupSide;
  s.mode = c.mode;
  ASSERT_EQ(s.getBRDF(0), static_cast<KUtils::BRDFSampler*>(&s));
  EXPECT_EQ(s.wrappedBRDF, &inner);

  TestContext rc;
  rc.normal = Vector(0, 0, 2);  // not unit: mode 0 keeps the length
  rc.normalFlipped = c.flipped;
  rc.hitPoint[0] = 1.0000001;
  rc.hitPoint[1] = -2.5;
  rc.hitPoint[2] = 1e-12;
  const Vector n0 = rc.normal;
  const double p0[3] = {rc.hitPoint[0], rc.hitPoint[1], rc.hitPoint[2]};
  s.traceForward(rc, 1);
  ASSERT_EQ(inner.traced, 1);
  EXPECT_NEAR(inner.normal.x, c.normal.x, 1e-6f);
  EXPECT_NEAR(inner.normal.y, c.normal.y, 1e-6f);
  EXPECT_NEAR(inner.normal.z, c.normal.z, 1e-6f);
  EXPECT_DOUBLE_EQ(inner.point[0], p0[0] + c.shift);
  EXPECT_EQ(std::memcmp(&rc.normal, &n0, sizeof n0), 0);
  EXPECT_EQ(std::memcmp(rc.hitPoint, p0, sizeof p0), 0);

  // Light evaluation sees the original normal.
  Color l(1.0f), l2(1.0f);
  EXPECT_EQ(s.eval(rc, Vector(0, 0, 1), l, l2, 1.0f, 1), Color(0.25f));
  EXPECT_EQ(inner.evalNormal, n0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BumpModes,
    ::testing::Values(ModeCase{"keep", 7, Vector(1, 0, 0), 0, 0, Vector(0, 0, 2), 0.0},
                      ModeCase{"replace", 6, Vector(0, 1, 0), 0, 0, Vector(0, 1, 0), 0.0},
                      ModeCase{"replaceFlipped", 6, Vector(0, 1, 0), 1, 0, Vector(0, -1, 0), 0.0},
                      ModeCase{"add", 5, Vector(2, 0, 0), 0, 0, Vector(0.70710678f, 0, 0.70710678f), 0.0},
                      ModeCase{"addFlipped", 5, Vector(2, 0, 0), 1, 0, Vector(-0.70710678f, 0, 0.70710678f), 0.0},
                      // N + N x v scaled to |N|: N = (0,0,2), v = (0,1,0): N x v = (-2,0,0).
                      ModeCase{"perturb", 0, Vector(0, 1, 0), 0, 0, Vector(-1.41421356f, 0, 1.41421356f), 0.125},
                      ModeCase{"perturbOtherSide", 0, Vector(0, 1, 0), 0, 1, Vector(-1.41421356f, 0, 1.41421356f),
                               -0.125},
                      // A perturbation along the normal has no cross product: unchanged, still shifted.
                      ModeCase{"perturbParallel", 0, Vector(0, 0, 3), 0, 0, Vector(0, 0, 2), 0.125}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BumpSampler, DiffuseNormalAndSidesFollowTheWrappedBSDF) {
  RecordingBRDF inner;
  inner.diffuseNormal = Vector(0, 0, 1);
  BumpBRDFSampler s;
  s.wrappedBSDF = &inner;
  s.bumpVector = Vector(0, 3, 0);
  s.mode = 6;
  ASSERT_NE(s.getBRDF(0), nullptr);
  TestContext rc;
  EXPECT_EQ(s.getDiffuseNormal(rc), Vector(0, 3, 0));
  s.mode = 7;
  EXPECT_EQ(s.getDiffuseNormal(rc), Vector(0, 0, 1));
  // No lobe on the back: no BRDF, and the queries that need one answer nothing.
  EXPECT_EQ(s.getBRDF(1), nullptr);
  EXPECT_EQ(s.wrappedBRDF, nullptr);
  Color w;
  EXPECT_EQ(s.getNumSubBRDFs(), 0);
  EXPECT_EQ(s.getSubBRDF(0, w), nullptr);
  EXPECT_EQ(s.getSelfIllumination(rc), Color(0.0f));
  BumpBRDFSampler empty;
  EXPECT_EQ(empty.getBRDF(0), nullptr);
  EXPECT_EQ(empty.getVolume(rc), nullptr);
}

// The bump channels: the bump normal (a screen-space normal from the ray
// and its differentials, then the changed normal) and the change of the
// normal, negated for a flipped normal.
TEST(BumpChannels, BumpNormalAndNormalChangeReachTheSample) {
  namespace ch = KUtils::channel;
  for (int flipped : {0, 1}) {
    RecordingBRDF inner;
    BumpBRDFSampler s;
    s.wrappedBSDF = &inner;
    s.bumpVector = Vector(0.0f, 0.6f, 0.8f);
    s.mode = BumpBRDFSampler::kReplaceNormal;
    ASSERT_NE(s.getBRDF(0), nullptr);

    RecordingFragment frag({{ch::kBumpNormal, 6}, {ch::kBumpDelta, 3}});
    KUtils::RenderChannelSink sink(&frag);
    TestContext rc;
    rc.channels = &sink;
    rc.normalFlipped = flipped;
    rc.normal = flipped ? Vector(0, 0, -1) : Vector(0, 0, 1);
    rc.rayDir = Vector(0, 0, -1);
    rc.rayDiffs.dPdx = Vector(2, 0, 0);
    rc.rayDiffs.dPdy = Vector(0, 0.5f, 0);
    s.traceForward(rc, 1);

    // N' = v (or -v when flipped); T1 = x, T2 = y.
    const Vector n = flipped ? Vector(0.0f, -0.6f, -0.8f) : Vector(0.0f, 0.6f, 0.8f);
    const Vector t1(1, 0, 0), t2(0, 1, 0), v = rc.rayDir;
    const Vector screen =
        KUtils::normalize(Vector(KUtils::dot(v, KUtils::cross(t2, n)), KUtils::dot(v, KUtils::cross(n, t1)),
                                 -KUtils::dot(n, KUtils::cross(t1, t2))));
    ASSERT_TRUE(frag.written(ch::kBumpNormal));
    const float* bn = frag.values(ch::kBumpNormal);
    const float expected[6] = {screen.x, screen.y, screen.z, n.x, n.y, n.z};
    for (int k = 0; k < 6; k++) EXPECT_NEAR(bn[k], expected[k], 1e-6f) << flipped << " " << k;

    // N' - N is (0, 0.6, -0.2) unflipped, (0, -0.6, 0.2) flipped and then negated.
    ASSERT_TRUE(frag.written(ch::kBumpDelta));
    const float* d = frag.values(ch::kBumpDelta);
    EXPECT_NEAR(d[0], 0.0f, 1e-6f);
    EXPECT_NEAR(d[1], 0.6f, 1e-6f);
    EXPECT_NEAR(d[2], -0.2f, 1e-6f);
  }

  // A render without those channels gets nothing written.
  RecordingBRDF inner;
  BumpBRDFSampler s;
  s.wrappedBSDF = &inner;
  s.bumpVector = Vector(0.0f, 1.0f, 0.0f);
  s.mode = BumpBRDFSampler::kReplaceNormal;
  ASSERT_NE(s.getBRDF(0), nullptr);
  RecordingFragment other({{ch::kDiffuseFilter, 3}});
  KUtils::RenderChannelSink sink(&other);
  TestContext rc;
  rc.channels = &sink;
  s.traceForward(rc, 1);
  EXPECT_EQ(other.writtenCount(), 0);
}

}  // namespace
