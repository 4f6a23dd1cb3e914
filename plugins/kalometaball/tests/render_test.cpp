// kalo-test: threads MetaballRender
// The metaball rendered: the picture of separate particles is the union of
// their thresholded spheres, motion blur makes one moving primitive a
// segment, "enable" off renders nothing, negative sources carve, and the
// map coordinates of every hit are finite.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "blank_context.h"
#include "kalo/camera.h"
#include "kalo/core.h"
#include "kalo/rayserver.h"
#include "renderfixture.h"
#include "test_materials.h"

namespace mbrender {
namespace {

using KaloMetaballPlugin::KaloMetaballInstanceMoving;
using KaloMetaballPlugin::KaloMetaballInstanceStatic;
using KaloMetaballPlugin::SphericalUVW;
using KUtils::Vector;

// Where F^2 of radius R falls to the threshold: (1 - d^2 / R^2)^2 = thr.
double isoRadius(double R, double threshold) { return R * std::sqrt(1.0 - std::sqrt(threshold)); }

// Particles no two of which come within 2R of each other: their fields do
// not overlap, so the surface is exactly the union of the iso spheres.
std::vector<PlacedParticles::One> separated(int n, float extent, float R, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-extent, extent);
  std::vector<PlacedParticles::One> out;
  while (int(out.size()) < n) {
    const Point3 p(u(rng), u(rng), u(rng));
    bool ok = true;
    for (const auto& q : out)
      if (Length(q.p - p) < 2.05f * R) {
        ok = false;
        break;
      }
    if (ok) out.push_back({p});
  }
  return out;
}

// One host particle system (a simple one) of 1000 particles.
TEST(MetaballRender, ThousandParticlesCoverTheUnionOfTheirSpheres) {
  const float R = 3.0f;
  const auto parts = separated(1000, 40.0f, R, 17);
  MetaballScene s(R, 0.5f, 0.2f);
  s.sources(KaloMetaballPlugin::kPositiveParticles, {sprayNode(parts)});
  KUtils::testing::TestLambertMtl mtl;
  ASSERT_TRUE(s.start(s.f.shadeable(&mtl)));
  ASSERT_NE(dynamic_cast<KaloMetaballInstanceStatic*>(s.inst), nullptr);
  KUtils::KaloOrthoCamera cam;
  cam.setFrame(Vector(0, 0, 100), Vector(0, 0, -1), Vector(0, 1, 0));
  cam.fieldWidth = 96.0f;
  s.f.core.getSequenceData()->camera = &cam;
  const int size = 200;
  const std::vector<float> img = s.f.render(size, size);
  s.f.core.getSequenceData()->camera = nullptr;
  ASSERT_EQ(img.size(), size_t(size * size * 4));
  const double iso = isoRadius(R, 0.5), pixel = 96.0 / size;
  std::vector<std::pair<double, double>> centres;
  for (const auto& q : parts) {
    double x, y;
    cam.mapPointToScreen(Vector(q.p.x, q.p.y, q.p.z), x, y);
    centres.push_back({x, y});
  }
  int wrong = 0, covered = 0, checked = 0;
  for (int j = 0; j < size; j++)
    for (int i = 0; i < size; i++) {
      // Distance (in pixels) from the pixel's centre to the union's edge.
      double nearest = 1e30;
      for (const auto& c : centres) {
        const double dx = c.first - (i + 0.5), dy = c.second - (j + 0.5);
        nearest = std::fmin(nearest, std::sqrt(dx * dx + dy * dy) - iso / pixel);
      }
      if (std::fabs(nearest) <= 1.0) continue;  // on an edge
      checked++;
      const bool inside = nearest < 0.0;
      const bool hit = img[size_t(j * size + i) * 4 + 3] > 0.5f;
      covered += inside;
      if (inside != hit) wrong++;
    }
  EXPECT_GT(covered, checked / 10) << "a dense enough picture";
  EXPECT_EQ(wrong, 0) << "of " << checked << " pixels off the edges";
}

TEST(MetaballRender, MotionBlurWithThreeGeometrySamplesMakesTwoMovingSegments) {
  MetaballScene s(1.0f, 0.5f, 0.1f);
  s.sources(KaloMetaballPlugin::kPositiveParticles, {particleNode({{Point3(0, 0, 0), Point3(0.01f, 0.0f, 0.0f)}})});
  KUtils::KaloSequenceData* seq = s.f.core.getSequenceData();
  KUtils::KaloFrameData* frame = s.f.core.getFrameData();
  ASSERT_NE(frame, nullptr);
  seq->moblur.on = 1;
  seq->moblur.geometrySamples = 3;
  frame->shutterOpen = 0.0;
  frame->shutterClose = 200.0;
  KUtils::testing::TestLambertMtl mtl;
  ASSERT_TRUE(s.start(s.f.shadeable(&mtl)));
  auto* moving = dynamic_cast<KaloMetaballInstanceMoving*>(s.inst);
  ASSERT_NE(moving, nullptr) << "motion blur on: the moving instance";
  ASSERT_EQ(moving->primitiveCount(), 2);
  ASSERT_EQ(moving->data.count(), 3);
  // Samples at 0, 100 and 200 ticks: the particle moves 1 unit a sample.
  for (int i = 0; i < 3; i++) {
    EXPECT_DOUBLE_EQ(moving->data[i].time, 100.0 * i);
    ASSERT_EQ(moving->data[i].positions.count(), 1);
    EXPECT_FLOAT_EQ(moving->data[i].positions[0].x, float(i));
  }
  // A ray at x = 2 finds the particle late in the shutter only, in the
  // second segment.
  KUtils::KaloRayServer server;
  for (int i = 0; i < 2; i++) server.addPrimitive(0, moving->primitive(i), nullptr, 0);
  KUtils::RayRecord late;
  late.origin[0] = 2.0;
  late.origin[2] = -5.0;
  late.dir = Vector(0, 0, 1);
  late.time = 0.95f;
  ASSERT_TRUE(server.intersect(late, 0));
  EXPECT_EQ(late.hitPrim->primitiveTypeFlags(), KaloMetaballPlugin::kMovingMetaballType);
  EXPECT_EQ(static_cast<KaloMetaballPlugin::MovingMetaball*>(late.hitPrim)->segStart, 0.5);
  KUtils::RayRecord early = late;
  early.time = 0.05f;
  early.hitPrim = nullptr;
  EXPECT_FALSE(server.intersect(early, 0));
  server.collapseAll(0);
  seq->moblur.on = 0;
}

TEST(MetaballRender, EnableOffMakesNoInstanceAndNoLogLine) {
  MetaballScene s(1.0f, 0.5f, 0.1f);
  INode* sys = particleNode({{Point3(0, 0, 0)}});
  // Listed twice: with "enable" on this is a duplicate line.
  s.sources(KaloMetaballPlugin::kPositiveParticles, {sys, sys});
  s.ball->pblock->SetValue(KaloMetaballPlugin::kEnable, 0, 0);
  s.f.log.clear();
  EXPECT_FALSE(s.start(nullptr));
  s.ball->frameBegin(0, &s.f.core);
  EXPECT_EQ(s.ball->sources.count(), 0) << "frame begin gathers nothing";
  EXPECT_TRUE(s.f.log.messages().empty());

  s.ball->pblock->SetValue(KaloMetaballPlugin::kEnable, 0, 1);
  s.ball->frameBegin(0, &s.f.core);
  EXPECT_EQ(s.ball->sources.count(), 1);
  EXPECT_FALSE(s.f.log.messages().empty()) << "the same scene enabled does log";
}

// The distance along -z down the middle, through the instance's own
// primitive.
double depthAtCentre(KaloMetaballInstanceBase* inst, double x) {
  KUtils::KaloRayServer server;
  server.addPrimitive(0, inst->primitive(0), nullptr, 0);
  KUtils::RayRecord r;
  r.origin[0] = x;
  r.origin[2] = 10.0;
  r.dir = Vector(0, 0, -1);
  const bool hit = server.intersect(r, 0);
  server.collapseAll(0);
  return hit ? r.hitDist : -1.0;
}

TEST(MetaballRender, ANegativeSourceCarvesAHole) {
  MetaballScene s(2.0f, 0.5f, 0.02f);
  INode* pos = particleNode({{Point3(0, 0, 0)}});
  INode* neg = particleNode({{Point3(0.0f, 0.0f, 1.6f)}});
  s.sources(KaloMetaballPlugin::kPositiveParticles, {pos});
  ASSERT_TRUE(s.start(nullptr));
  s.inst->buildGeometry(&s.f.core);
  const double plain = depthAtCentre(s.inst, 0.0);
  ASSERT_GT(plain, 0.0);
  EXPECT_NEAR(plain, 10.0 - isoRadius(2.0, 0.5), 0.01);

  s.sources(KaloMetaballPlugin::kNegativeParticles, {neg});
  s.ball->frameBegin(0, &s.f.core);
  ASSERT_EQ(s.ball->negativeCount, 1);
  s.inst->buildGeometry(&s.f.core);
  EXPECT_EQ(s.inst->params[0].hasNegative, 1);
  EXPECT_FLOAT_EQ(s.inst->data[0].radii[1], -2.0f) << "the negative source's radius";
  const double carved = depthAtCentre(s.inst, 0.0);
  EXPECT_GT(carved, plain + 0.3) << "the surface under the negative particle lies deeper";
  EXPECT_NEAR(depthAtCentre(s.inst, 1.2), depthAtCentre(s.inst, -1.2), 1e-3) << "symmetric about the axis";
}

TEST(MetaballRender, EveryMapCoordinateOfAHitIsFinite) {
  // Points where the spherical parametrisation degenerates (the centre, the
  // poles) and ordinary ones.
  const Vector points[] = {Vector(0, 0, 0),           Vector(0, 0, 1),      Vector(0, 0, -2), Vector(1, 0, 0),
                           Vector(0.3f, -0.4f, 0.5f), Vector(1e-20f, 0, 1), Vector(-3, 2, 1)};
  for (const Vector& p : points) {
    Vector b[3], u[3];
    SphericalUVW::bases(p, b);
    SphericalUVW::unnormalizedBases(p, u);
    const Vector d = SphericalUVW::derivative(p, Vector(0.01f, 0.02f, -0.01f));
    for (int i = 0; i < 3; i++) {
      for (int c = 0; c < 3; c++) {
        EXPECT_TRUE(std::isfinite(b[i][c])) << p.x << " " << p.y << " " << p.z;
        EXPECT_TRUE(std::isfinite(u[i][c]));
      }
      EXPECT_NEAR(b[i].length(), 1.0f, 1e-5f);
      EXPECT_TRUE(std::isfinite(d[i]));
    }
  }
  // Away from the axis the formulas hold as written: dP/du = 2 pi (-y, x, 0).
  Vector u[3];
  SphericalUVW::unnormalizedBases(Vector(3, 4, 0), u);
  EXPECT_NEAR(u[0].x, -8.0f * 3.14159265f, 1e-4f);
  EXPECT_NEAR(u[1].z, 5.0f * 3.14159265f, 1e-4f);
  EXPECT_NEAR(u[2].x, 0.6f, 1e-6f);
  // A step along a basis is one unit of its coordinate.
  const Vector d = SphericalUVW::derivative(Vector(3, 4, 0), u[1] * 0.5f);
  EXPECT_NEAR(d.x, 0.0f, 1e-5f);
  EXPECT_NEAR(d.y, 0.5f, 1e-5f);
  EXPECT_NEAR(d.z, 0.0f, 1e-5f);

  // A real hit: the shade data answers from the hit's object-space point.
  MetaballScene s(1.0f, 0.5f, 0.05f);
  s.sources(KaloMetaballPlugin::kPositiveParticles, {particleNode({{Point3(0, 0, 0)}})});
  ASSERT_TRUE(s.start(nullptr));
  KUtils::testing::BlankInterface ctx;
  const double top = isoRadius(1.0, 0.5);
  ctx.hitPoint[2] = top;  // the north pole of the particle's sphere
  ctx.dPdx = Vector(0.01f, 0, 0);
  ctx.dPdy = Vector(0, 0.01f, 0);
  Vector bases[3], derivs[2];
  s.inst->shadeData.getUVWbases(ctx, bases);
  s.inst->shadeData.getUVWderivs(ctx, derivs);
  const Vector local = s.inst->shadeData.localPoint(ctx);
  EXPECT_FLOAT_EQ(local.z, float(top)) << "the real point, not the zero vector";
  for (int i = 0; i < 3; i++)
    for (int c = 0; c < 3; c++) EXPECT_TRUE(std::isfinite(bases[i][c]));
  for (int i = 0; i < 2; i++)
    for (int c = 0; c < 3; c++) EXPECT_TRUE(std::isfinite(derivs[i][c]));
  const Vector uvw = s.inst->shadeData.getUVWcoords(ctx);
  EXPECT_EQ(uvw.x, 0.0f);
  EXPECT_EQ(uvw.z, 0.0f);
}

TEST(MetaballRender, HitsMoveWithTheirParticlesOverTheShutter) {
  MetaballScene s(1.0f, 0.5f, 0.05f);
  s.sources(KaloMetaballPlugin::kPositiveParticles, {particleNode({{Point3(0, 0, 0), Point3(0.01f, 0.0f, 0.0f)}})});
  KUtils::KaloSequenceData* seq = s.f.core.getSequenceData();
  KUtils::KaloFrameData* frame = s.f.core.getFrameData();
  seq->moblur.on = 1;
  seq->moblur.geometrySamples = 2;
  frame->shutterOpen = 0.0;
  frame->shutterClose = 200.0;
  ASSERT_TRUE(s.start(nullptr));
  seq->moblur.on = 0;
  KUtils::testing::BlankInterface ctx;
  ctx.gnormal = Vector(1, 0, 0);
  ctx.hitPoint[0] = isoRadius(1.0, 0.5);
  EXPECT_EQ(s.inst->shadeInstance.velocity(ctx).x, 0.0f) << "no system built yet";
  KUtils::KaloRayServer server;
  server.addPrimitive(0, s.inst->primitive(0), nullptr, 0);
  KUtils::RayRecord r;
  r.origin[0] = 5.0;
  r.dir = Vector(-1, 0, 0);
  ASSERT_TRUE(server.intersect(r, 0));
  ASSERT_NE(s.inst->currentSystem, nullptr);
  // Both sides move along +x: the front's normal is +x, the back's -x.
  const Vector front = s.inst->shadeInstance.velocity(ctx);
  ctx.gnormal = Vector(-1, 0, 0);
  ctx.hitPoint[0] = -isoRadius(1.0, 0.5);
  const Vector back = s.inst->shadeInstance.velocity(ctx);
  EXPECT_GT(front.x, 0.0f);
  EXPECT_GT(back.x, 0.0f);
  EXPECT_NEAR(front.x, back.x, 1e-4f);
  EXPECT_EQ(front.y, 0.0f);
  server.collapseAll(0);
  EXPECT_EQ(s.inst->currentSystem, nullptr) << "the collapsed system is no longer current";
  EXPECT_EQ(s.inst->shadeInstance.velocity(ctx).x, 0.0f);
}

TEST(MetaballRender, ANodeWithoutARenderSideMaterialGivesNoBSDF) {
  MetaballScene s(1.0f, 0.5f, 0.05f);
  s.sources(KaloMetaballPlugin::kPositiveParticles, {particleNode({{Point3(0, 0, 0)}})});
  ASSERT_TRUE(s.start(nullptr));
  auto* part = dynamic_cast<KUtils::BSDFInterface*>(s.inst->getInterface(KUtils::ids::kBSDFInterface));
  ASSERT_NE(part, nullptr);
  EXPECT_STREQ(part->getInterfaceName(), "EXT_BSDF");
  KUtils::testing::BlankInterface ctx;
  EXPECT_EQ(part->getBSDF(ctx, 1), nullptr);
  part->releaseBSDF(ctx, nullptr);
  EXPECT_EQ(s.inst->getInterface(KUtils::ids::kObjectShadeInstance),
            static_cast<KUtils::ObjectSpaceInterface*>(&s.inst->shadeInstance));
}

}  // namespace
}  // namespace mbrender
