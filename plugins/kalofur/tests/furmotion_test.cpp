// kalo-test: threads FurMotionThreads
// Motion-blurred fur: the strands of a moving source mesh seen where each
// ray's time puts them (against a brute force over the strands placed at
// the shutter's two ends), the hit data of those hits, and the image with
// and without a shutter that opens.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "furfixture.h"
#include "hairtree/hairribbon.h"
#include "hairtree/strandsample.h"
#include "kalo/camera.h"
#include "kalo/interface.h"
#include "kalo/render.h"
#include "khair/hairpools.h"
#include "materials_testing.h"
#include "max/scene/control.h"
#include "scene_builder.h"

using namespace furtest;
using KUtils::RayRecord;
using KUtils::Vector;

namespace {

constexpr TimeValue kOpen = 0, kClose = 160;
// How far the source moves over the shutter: across and up.
const Vector kMove(0.6f, 0.0f, 0.4f);

struct White : KUtils::Shadeable {
  void shade(KUtils::KaloInterface& ctx) override {
    ctx.result.setOpaqueBlack();
    ctx.result.color = KUtils::Color(1, 1, 1);
  }
};

// Fur on a plane that moves by kMove from kOpen to kClose.
struct MovingFur : FurOnPlane {
  White white;
  explicit MovingFur(int pixelSubdivs = 1) : FurOnPlane(20.0f, pixelSubdivs) {
    AnimateOn();
    source->SetNodeTM(kOpen, Matrix3(1));
    source->SetNodeTM(kClose, TransMatrix(Point3(kMove.x, kMove.y, kMove.z)));
    AnimateOff();
    start(&white);
  }
  // The frame at t with the shutter [open, close] (blur off when equal).
  void frameAt(TimeValue t, TimeValue open, TimeValue close) {
    f.core.getSequenceData()->moblur.on = open < close ? 1 : 0;
    f.core.getSequenceData()->moblur.geometrySamples = 1;
    f.core.getFrameData()->shutterOpen = open;
    f.core.getFrameData()->shutterClose = close;
    fur->frameBegin(t, &f.core);
    inst->frameBegin(t, &f.core);
    inst->compileGeometry(&f.core, f.scene);
  }
  // The static fur's knots and widths at t.
  void staticAt(TimeValue t, std::vector<Vector>& knots, std::vector<float>& widths, std::vector<int>& counts) {
    frameAt(t, t, t);
    EXPECT_FALSE(inst->primitive->isMoving());
    const KUtils::HairStrandTable& table = inst->primitive->strandTable();
    knots.assign(&table.positions[0], &table.positions[0] + table.positions.count());
    widths.assign(&table.widths[0], &table.widths[0] + table.widths.count());
    counts.assign(&table.knotCounts[0], &table.knotCounts[0] + table.knotCounts.count());
  }
};

// Side rays across where the strands are over the whole shutter, at a
// time given as the place in the shutter interval.
std::vector<RayRecord> sideRays(float time) {
  std::vector<RayRecord> out;
  for (int i = 0; i < 120; i++)
    for (int j = 0; j < 40; j++) {
      RayRecord r;
      r.origin[0] = -1.2 + 3.0 * (i + 0.5) / 120;
      r.origin[1] = -4.0;
      r.origin[2] = 1.6 * (j + 0.5) / 40;
      r.dir = KUtils::safeNormalize(Vector(0.03f, 1.0f, 0.01f));
      r.hitDist = r.tmax = 100.0;
      r.time = time;
      out.push_back(r);
    }
  return out;
}

struct Reference {
  bool hit = false;
  double t = 0;
  int strand = -1;
};

// The nearest ribbon over every segment of the strands interpolated to f
// in [0, 1] between the two ends' knots.
Reference bruteForce(const RayRecord& r, float f, const std::vector<Vector>& k0, const std::vector<Vector>& k1,
                     const std::vector<float>& widths, const std::vector<int>& counts) {
  KUtils::HairStrandTable table;
  int* kc = table.knotCounts.create(int(counts.size()));
  for (std::size_t s = 0; s < counts.size(); s++) kc[s] = counts[s];
  Vector* p = table.positions.create(int(k0.size()));
  float* w = table.widths.create(int(widths.size()));
  for (std::size_t i = 0; i < k0.size(); i++) {
    p[i] = k0[i] * (1.0f - f) + k1[i] * f;
    w[i] = widths[i];
  }
  table.computeOffsets();
  KUtils::StrandSample sample;
  sample.table = &table;
  sample.computeTangents();
  Reference best;
  double upper = r.tmax;
  for (int s = 0; s < table.numStrands(); s++)
    for (int i = 0; i + 1 < counts[std::size_t(s)]; i++) {
      const int k = table.firstKnots[s] + i;
      const Vector t0 = sample.tangents[k], t1 = sample.tangents[k + 1];
      const Vector e0 = KUtils::ribbonHalfWidth(t0, 0.25f * KUtils::lengthSqr(t0), r.dir);
      const Vector e1 = KUtils::ribbonHalfWidth(t1, 0.25f * KUtils::lengthSqr(t1), r.dir);
      KUtils::RibbonHit h;
      if (KUtils::ribbonIntersect(r.origin, r.dir, r.tmin, upper, p[k], p[k + 1], e0, e1, h)) {
        upper = h.t;
        best = Reference{true, h.t, s};
      }
    }
  return best;
}

}  // namespace

TEST(FurMotion, AMovingStrandIsHitWhereTheRaysTimePutsIt) {
  MovingFur s;
  std::vector<Vector> k0, k1;
  std::vector<float> w0, w1;
  std::vector<int> c0, c1;
  s.staticAt(kOpen, k0, w0, c0);
  s.staticAt(kClose, k1, w1, c1);
  ASSERT_EQ(c0, c1);
  ASSERT_EQ(w0.size(), w1.size());
  for (std::size_t i = 0; i < w0.size(); i++) ASSERT_NEAR(w0[i], w1[i], 1e-6f);
  ASSERT_EQ(k0.size(), k1.size());
  ASSERT_GT(k0.size(), 100u);
  EXPECT_NEAR((k1[0] - k0[0] - kMove).length(), 0.0f, 1e-5f);

  s.frameAt(80, kOpen, kClose);
  ASSERT_NE(s.inst->primitive, nullptr);
  ASSERT_TRUE(s.inst->primitive->isMoving());
  // The same strands in the same order as the static fur at both ends.
  ASSERT_EQ(s.inst->primitive->strandTable().numStrands(), int(c0.size()));
  std::vector<std::vector<bool>> masks;
  for (const TimeValue time : {0, 40, 80, 130, 160}) {
    const float f = float(time - kOpen) / float(kClose - kOpen);
    int agree = 0, hits = 0, total = 0, badW = 0;
    std::vector<bool> mask;
    for (RayRecord r : sideRays(f)) {
      const Reference ref = bruteForce(r, f, k0, k1, w0, c0);
      RayRecord q = r;
      const bool got = s.inst->scenePrimitive->intersectRay(q) != 0;
      mask.push_back(got);
      total++;
      if (got != ref.hit) continue;
      if (!got) {
        agree++;
        continue;
      }
      hits++;
      const FurHit h = s.inst->primitive->hitData(q);
      if (h.valid && h.strand == ref.strand && std::fabs(q.hitDist - ref.t) < 1e-4) agree++;
      // Upright strands of length 1 rooted at the moved plane's height: W
      // from the knots where the ray's time puts them.
      const float height = float(r.origin[2] + double(r.dir.z) * q.hitDist) - kMove.z * f;
      const float w = h.knots > 1 ? (float(h.segment) + h.t) / float(h.knots - 1) : -1.0f;
      if (!h.valid || std::fabs(w - height) > 0.03f) badW++;
    }
    EXPECT_GT(hits, 150) << time;
    EXPECT_GE(agree, total * 999 / 1000) << time;
    EXPECT_EQ(badW, 0) << time;
    masks.push_back(mask);
  }
  // The fur is somewhere else at each end of the shutter.
  int differ = 0;
  for (std::size_t i = 0; i < masks[0].size(); i++) differ += masks[0][i] != masks[4][i];
  EXPECT_GT(differ, 200);
  // A ray of a time outside the shutter sees no fur.
  int outside = 0;
  for (RayRecord r : sideRays(1.25f)) outside += s.inst->scenePrimitive->intersectRay(r);
  EXPECT_EQ(outside, 0);
}

TEST(FurMotion, TheBlurredImageDiffersAndAClosedShutterGivesTheStaticOne) {
  // Several samples a pixel, so that the shutter's times spread over the
  // image.
  MovingFur s(4);
  KUtils::KaloOrthoCamera cam;
  cam.setFrame(Vector(0.3f, -6, 0.7f), Vector(0, 1, 0), Vector(0, 0, 1));
  cam.fieldWidth = 3.0f;
  s.f.core.getSequenceData()->camera = &cam;
  auto image = [&](TimeValue open, TimeValue close) {
    s.frameAt(80, open, close);
    EXPECT_EQ(s.f.session.begin(s.f.scene, 0), 1);
    KUtils::KaloFrameData data;
    data.time = 80.0;
    data.shutterOpen = open;
    data.shutterClose = close;
    data.width = data.height = 48;
    EXPECT_EQ(s.f.session.frame(s.f.scene, data), 1);
    s.f.session.end();
    return KUtils::testing::imageRGBA(s.f.core);
  };
  // The static fur of frame 80 (no motion blur at all).
  s.f.core.getSequenceData()->moblur.on = 0;
  s.fur->frameBegin(80, &s.f.core);
  s.inst->frameBegin(80, &s.f.core);
  s.f.core.getFrameData()->shutterOpen = s.f.core.getFrameData()->shutterClose = 80;
  s.inst->compileGeometry(&s.f.core, s.f.scene);
  EXPECT_EQ(s.f.session.begin(s.f.scene, 0), 1);
  KUtils::KaloFrameData data;
  data.time = 80.0;
  data.shutterOpen = data.shutterClose = 80.0;
  data.width = data.height = 48;
  EXPECT_EQ(s.f.session.frame(s.f.scene, data), 1);
  s.f.session.end();
  const std::vector<float> sharp = KUtils::testing::imageRGBA(s.f.core);
  ASSERT_FALSE(sharp.empty());

  const std::vector<float> closed = image(80, 80);
  EXPECT_EQ(closed, sharp);
  const std::vector<float> blurred = image(kOpen, kClose);
  ASSERT_EQ(blurred.size(), sharp.size());
  // The columns the fur covers: the blurred fur reaches where the plane
  // was at the shutter's ends, beyond the sharp fur of mid-shutter on both
  // sides.
  // It also fills the gaps between the sharp strands.
  auto columns = [](const std::vector<float>& img, int& lo, int& hi, int& covered) {
    lo = 48;
    hi = -1;
    covered = 0;
    for (int y = 0; y < 48; y++)
      for (int x = 0; x < 48; x++)
        if (img[std::size_t(y * 48 + x) * 4] > 0.02f) {
          lo = std::min(lo, x);
          hi = std::max(hi, x);
          covered++;
        }
  };
  int sharpLo, sharpHi, sharpCovered, blurLo, blurHi, blurCovered;
  columns(sharp, sharpLo, sharpHi, sharpCovered);
  columns(blurred, blurLo, blurHi, blurCovered);
  EXPECT_GT(blurCovered, sharpCovered * 5 / 4);
  ASSERT_LE(sharpLo, sharpHi);
  EXPECT_LT(blurLo, sharpLo - 2);
  EXPECT_GT(blurHi, sharpHi + 2);
  EXPECT_NE(blurred, sharp);
  s.f.core.getSequenceData()->camera = nullptr;
}

namespace {

// What the object space of the fur's hits answers.
struct SpaceRecorder : KUtils::Shadeable {
  int hits = 0, noSpace = 0;
  float worstPoint = 0.0f, worstRoundTrip = 0.0f, worstNormal = 0.0f, worstVector = 0.0f;
  Vector minVelocity{1e9f, 1e9f, 1e9f}, maxVelocity{-1e9f, -1e9f, -1e9f};
  void shade(KUtils::KaloInterface& ctx) override {
    hits++;
    KUtils::ObjectSpaceInterface* os = KUtils::getObjectSpace(ctx);
    if (!os || ctx.shadeInstance == nullptr) {
      noSpace++;
    } else {
      const Vector p(float(ctx.hitPoint[0]), float(ctx.hitPoint[1]), float(ctx.hitPoint[2]));
      // The source is scaled by 2 along x: object x is half the world's.
      const Vector o = os->pointToObject(ctx, p);
      worstPoint = std::fmax(worstPoint, (o - Vector(p.x * 0.5f, p.y, p.z)).length());
      worstRoundTrip = std::fmax(worstRoundTrip, (os->pointFromObject(ctx, o) - p).length());
      // Vectors shrink along x, normals stretch.
      worstVector = std::fmax(worstVector, (os->vectorToObject(ctx, Vector(1, 1, 0)) - Vector(0.5f, 1, 0)).length());
      worstNormal = std::fmax(worstNormal, (os->normalToObject(ctx, Vector(1, 1, 0)) - Vector(2, 1, 0)).length());
      const Vector v = os->velocity(ctx);
      for (int a = 0; a < 3; a++) {
        minVelocity[a] = std::fmin(minVelocity[a], v[a]);
        maxVelocity[a] = std::fmax(maxVelocity[a], v[a]);
      }
    }
    ctx.result.setOpaqueBlack();
  }
};

}  // namespace

TEST(FurMotion, HitsAnswerTheSourcesObjectSpaceAndMoveWithTheirRoots) {
  struct Case {
    bool velocityChannel;
  } const cases[] = {{false}, {true}};
  for (const Case& c : cases) {
    FurOnPlane s(40.0f);
    s.source->SetNodeTM(0, ScaleMatrix(Point3(2, 1, 1)));
    AnimateOn();
    s.source->SetNodeTM(kClose, ScaleMatrix(Point3(2, 1, 1)) * TransMatrix(Point3(0.8f, 0.3f, 0.0f)));
    AnimateOff();
    if (c.velocityChannel) s.f.addChannel(113);
    SpaceRecorder rec;
    s.start(&rec);
    KUtils::KaloOrthoCamera cam;
    cam.setFrame(Vector(0, -6, 0.5f), Vector(0, 1, 0), Vector(0, 0, 1));
    cam.fieldWidth = 2.4f;
    s.f.core.getSequenceData()->camera = &cam;
    s.f.render(48, 48);
    s.f.core.getSequenceData()->camera = nullptr;
    ASSERT_GT(rec.hits, 100) << c.velocityChannel;
    EXPECT_EQ(rec.noSpace, 0);
    EXPECT_LT(rec.worstPoint, 1e-5f);
    EXPECT_LT(rec.worstRoundTrip, 1e-5f);
    EXPECT_LT(rec.worstVector, 1e-6f);
    EXPECT_LT(rec.worstNormal, 1e-6f);
    // With a velocity channel, the motion of the source over 8 ticks, the
    // same for every hit; none without one.
    const Point3 moved = s.source->GetObjectTM(8).GetTrans() - s.source->GetObjectTM(0).GetTrans();
    const Vector expected = c.velocityChannel ? Vector(moved.x, moved.y, moved.z) : Vector(0, 0, 0);
    if (c.velocityChannel) {
      EXPECT_GT(expected.length(), 1e-4f);
    }
    for (int a = 0; a < 3; a++) {
      EXPECT_NEAR(rec.minVelocity[a], expected[a], 1e-5f) << a;
      EXPECT_NEAR(rec.maxVelocity[a], expected[a], 1e-5f) << a;
    }
  }
}

namespace {

// What one way to the core makes of the side rays at one time.
struct PathHits {
  std::vector<bool> hit;
  std::vector<double> dist;
  std::vector<FurHit> data;
  std::vector<Vector> normal;
};

PathHits traceSideRays(MovingFur& s, float time) {
  PathHits out;
  for (RayRecord r : sideRays(time)) {
    RayRecord q = r;
    const bool got = s.inst->scenePrimitive->intersectRay(q) != 0;
    out.hit.push_back(got);
    out.dist.push_back(got ? q.hitDist : 0.0);
    out.data.push_back(!got                  ? FurHit()
                       : s.inst->movingFaces ? s.inst->movingFaces->hitData(q)
                                             : s.inst->primitive->hitData(q));
    // As the scene asks: from the ray, its time and the distance alone.
    RayRecord n;
    for (int a = 0; a < 3; a++) n.origin[a] = r.origin[a];
    n.dir = r.dir;
    n.hitDist = q.hitDist;
    n.time = time;
    out.normal.push_back(got ? KUtils::safeNormalize(s.inst->scenePrimitive->shadingNormal(n)) : Vector(0, 0, 0));
  }
  return out;
}

}  // namespace

// A length map of the world position: strands grow longer as the source
// moves along x, so that each end's strands are measured on that end's
// mesh.
struct LengthAlongX : KaloMaterialsTesting::TestTexmap {
  float EvalMono(ShadeContext& sc) override { return 0.6f + 0.4f * sc.P().x; }
  AColor EvalColor(ShadeContext& sc) override {
    const float v = EvalMono(sc);
    return AColor(v, v, v, 1.0f);
  }
};

TEST(FurMotion, TheFacesOnDemandMoveAsTheHairTreeDoes) {
  for (const bool lengthMap : {false, true}) {
    MovingFur s;
    if (lengthMap) s.fur->blocks[kMapsBlock]->SetValue(kMapLength, 0, static_cast<Texmap*>(new LengthAlongX));
    s.frameAt(80, kOpen, kClose);
    ASSERT_TRUE(s.inst->primitive->isMoving());
    const float times[] = {0.0f, 0.2f, 0.5f, 0.85f, 1.0f};
    std::vector<PathHits> tree;
    for (const float t : times) tree.push_back(traceSideRays(s, t));

    s.furNode->SetUserPropString(u"Kalo_FurOnDemand", u"1");
    s.frameAt(80, kOpen, kClose);
    ASSERT_EQ(s.inst->path, FurPath::OnDemand);
    ASSERT_NE(s.inst->movingFaces, nullptr);
    for (std::size_t i = 0; i < std::size(times); i++) {
      const PathHits faces = traceSideRays(s, times[i]);
      const PathHits& ref = tree[i];
      int agree = 0, hits = 0, same = 0, badW = 0, badNormal = 0;
      for (std::size_t r = 0; r < ref.hit.size(); r++) {
        if (ref.hit[r] == faces.hit[r]) agree++;
        if (!ref.hit[r] || !faces.hit[r]) continue;
        hits++;
        const FurHit& a = ref.data[r];
        const FurHit& b = faces.data[r];
        ASSERT_TRUE(b.valid) << times[i];
        // The same strand (source face and root), segment and distance.
        if (a.face == b.face && a.segment == b.segment && a.root[0] == b.root[0] && a.root[1] == b.root[1] &&
            std::fabs(ref.dist[r] - faces.dist[r]) < 1e-4)
          same++;
        const float wa = (float(a.segment) + a.t) / float(a.knots - 1);
        const float wb = (float(b.segment) + b.t) / float(b.knots - 1);
        if (std::fabs(wa - wb) > 1e-3f) badW++;
        if (KUtils::dot(ref.normal[r], faces.normal[r]) < 0.99f) badNormal++;
      }
      const std::string at = std::to_string(times[i]) + (lengthMap ? " length map" : "");
      EXPECT_GT(hits, 150) << at;
      EXPECT_GE(double(agree), 0.999 * double(ref.hit.size())) << at;
      EXPECT_GE(double(same), 0.999 * double(hits)) << at;
      EXPECT_LE(double(badW), 0.001 * double(hits)) << at;
      EXPECT_LE(double(badNormal), 0.001 * double(hits)) << at;
    }
    // Outside the shutter nothing of the fur is there.
    int outside = 0;
    for (RayRecord r : sideRays(1.25f)) outside += s.inst->scenePrimitive->intersectRay(r);
    EXPECT_EQ(outside, 0);
    // Every pooled strand, segment and knot block goes back with the
    // collapse.
    ASSERT_NE(s.inst->server, nullptr);
    EXPECT_GT(s.inst->server->peakBytes(), 0);
    s.inst->server->collapseAll(0);
    EXPECT_EQ(s.inst->server->bytesHeld(), 0);
    EXPECT_EQ(s.inst->movingFaces->knotPool().blocksMade(), 0);
    EXPECT_EQ(KUtils::movingStrandPool().getBlockCount(), 0);
    EXPECT_EQ(KUtils::movingSegmentLinePool().getBlockCount(), 0);
    // Without blur the on-demand fur is static again.
    s.frameAt(80, 80, 80);
    EXPECT_EQ(s.inst->movingFaces, nullptr);
    EXPECT_FALSE(s.inst->moving);
  }
}

TEST(FurMotionThreads, TheFacesOnDemandBlurTheImageAsTheHairTreeDoes) {
  // Render threads expand the moving faces and strands at once, sharing
  // the knot-block pool.
  MovingFur s(4);
  s.f.core.setNumThreads(8);
  KUtils::KaloOrthoCamera cam;
  cam.setFrame(Vector(0.3f, -6, 0.7f), Vector(0, 1, 0), Vector(0, 0, 1));
  cam.fieldWidth = 3.0f;
  s.f.core.getSequenceData()->camera = &cam;
  auto image = [&]() {
    s.frameAt(80, kOpen, kClose);
    EXPECT_EQ(s.f.session.begin(s.f.scene, 0), 1);
    KUtils::KaloFrameData data;
    data.time = 80.0;
    data.shutterOpen = kOpen;
    data.shutterClose = kClose;
    data.width = data.height = 48;
    EXPECT_EQ(s.f.session.frame(s.f.scene, data), 1);
    s.f.session.end();
    return KUtils::testing::imageRGBA(s.f.core);
  };
  const std::vector<float> tree = image();
  s.furNode->SetUserPropString(u"Kalo_FurOnDemand", u"1");
  const std::vector<float> faces = image();
  ASSERT_NE(s.inst->movingFaces, nullptr);
  EXPECT_GT(s.inst->server->numExpansions(), 10);
  ASSERT_EQ(tree.size(), faces.size());
  ASSERT_FALSE(tree.empty());
  double diff = 0.0, covered = 0.0;
  for (std::size_t i = 0; i < tree.size(); i += 4) {
    diff += std::fabs(double(tree[i]) - double(faces[i]));
    covered += tree[i];
  }
  EXPECT_GT(covered, 100.0);
  EXPECT_LT(diff, 0.002 * covered);
  s.inst->server->collapseAll(0);
  EXPECT_EQ(s.inst->movingFaces->knotPool().blocksMade(), 0);
  EXPECT_EQ(KUtils::movingStrandPool().getBlockCount(), 0);
  s.f.core.getSequenceData()->camera = nullptr;
}
