// The isosurface primitive as the ray server sees it: bounds, expansion
// and collapse with their ids and bytes, single rays and packets, motion
// segments, and the normals of the hit records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "kalo/rayserver.h"
#include "kmetaball/intervals.h"
#include "primitivefixture.h"

namespace mbprim {
namespace {

using KaloMetaballPlugin::MovingMetaball;
using KaloMetaballPlugin::MovingMetaballTop;
using KaloMetaballPlugin::StaticMetaball;
using KaloMetaballPlugin::StaticMetaballTop;

// The half-width on each axis is the absolute radius, widened by the smooth radius only when
// smoothing is on, plus the step. For the third case, radius 1 with smooth radius 1 gives 2, and
// the step of 0.25 makes 2.25. The fourth case has smoothing off, so its smooth radius of 5 must
// not show and the box stays at 2.
TEST(MetaballPrimitive, StaticBoundsAreTheSpheresGrownByTheStep) {
  struct Case {
    const char* name;
    float radius;
    int smoothing;
    float smoothRadius;
    float step;
    float expect;  // half-width of the box about the origin
  } const cases[] = {
      {"radius 1, step 0.5", 1.0f, 0, 0.0f, 0.5f, 1.5f},
      {"negative radius counts by size", -1.0f, 0, 0.0f, 0.5f, 1.5f},
      {"smoothing widens by 1 + smooth radius", 1.0f, 1, 1.0f, 0.25f, 2.25f},
      {"smooth radius ignored when smoothing is off", 2.0f, 0, 5.0f, 0.0f, 2.0f},
  };
  for (const Case& c : cases) {
    Provider prov;
    MetaballSystemParams p = params(c.step);
    p.smoothing = c.smoothing;
    p.smoothRadius = c.smoothRadius;
    prov.add({{Vector(0, 0, 0), c.radius}}, p);
    StaticMetaballTop top(nullptr, &prov, nullptr, 0.0, 0.0, 0, 2);
    // Construction does not compute the box; the first request for it, here getBox, does.
    EXPECT_FALSE(top.boundsComputed()) << c.name;
    KUtils::StaticBox b;
    top.getBox(b);
    for (int a = 0; a < 3; a++) {
      EXPECT_FLOAT_EQ(b.pmin[a], -c.expect) << c.name;
      EXPECT_FLOAT_EQ(b.pmax[a], c.expect) << c.name;
    }
  }
}

TEST(MetaballPrimitive, BoundsFollowTheSourcesTransformsAndAnEmptySampleStaysEmpty) {
  Provider prov;
  // The offset is added to the particle's position before the radius is applied: the centre lands
  // at x = 1 + 10 = 11, so radius 1 spans 10 to 12. The z axis has no offset and starts at 3 - 1 =
  // 2.
  prov.sources[0].transforms[0].offs[0] = 10.0;  // the world origin offset
  prov.add({{Vector(1, 2, 3), 1.0f}}, params(0.0f));
  StaticMetaballTop top(nullptr, &prov, nullptr, 0.0, 0.0, 0, 2);
  const KUtils::StaticBox& b = top.bounds();
  EXPECT_FLOAT_EQ(b.pmin[0], 10.0f);
  EXPECT_FLOAT_EQ(b.pmax[0], 12.0f);
  EXPECT_FLOAT_EQ(b.pmin[2], 2.0f);

  Provider none;
  none.add({}, params());
  StaticMetaballTop empty(nullptr, &none, nullptr, 0.0, 0.0, 0, 2);
  EXPECT_TRUE(empty.bounds().isEmpty());
  RecordingServer server;
  // Expanding an empty sample still yields a part and a byte count that is not negative, so
  // callers need no special path for a frame without particles.
  EXPECT_GE(empty.expand(&server, 0), 0);
  StaticMetaball* sub = empty.firstSub();
  ASSERT_NE(sub, nullptr);
  KUtils::RayRecord r = ray(Vector(0, 0, -5), Vector(0, 0, 1));
  EXPECT_EQ(sub->intersectRay(r), 0) << "an empty container: every ray misses";
}

TEST(MetaballPrimitive, MovingBoundsPairByIdsOrByVelocity) {
  // Sample 1 holds the partner of id 7 two units along x; id 9 has none.
  Provider byIds;
  // Both samples give id 7 a zero velocity, so the two units of motion expected below can only
  // come from matching the ids. Id 9 sits at x = 50, where it would stretch the start box visibly
  // if it were counted without its partner.
  byIds.add({{Vector(0, 0, 0), 1.0f, Vector(0, 0, 0), 7}, {Vector(50, 0, 0), 1.0f, Vector(0, 0, 0), 9}}, params(0.0f),
            true);
  byIds.add({{Vector(2, 0, 0), 2.0f, Vector(0, 0, 0), 7}}, params(0.0f), true);
  MovingMetaballTop top(nullptr, &byIds, nullptr, 0.0, 1.0, 0, 2);
  const KUtils::MovingBox& m = top.bounds();
  EXPECT_EQ(m.t0, 0.0f);
  EXPECT_EQ(m.t1, 1.0f);
  EXPECT_FLOAT_EQ(m.pos.pmin[0], -1.0f);
  EXPECT_FLOAT_EQ(m.pos.pmax[0], 1.0f) << "the partnerless start particle adds nothing";
  // Change: (p1 - p0) -+ (b1 - b0) = 2 -+ 1 on x, 0 -+ 1 elsewhere.
  EXPECT_FLOAT_EQ(m.motion.pmin[0], 1.0f);
  EXPECT_FLOAT_EQ(m.motion.pmax[0], 3.0f);
  EXPECT_FLOAT_EQ(m.motion.pmin[1], -1.0f);
  EXPECT_FLOAT_EQ(m.motion.pmax[1], 1.0f);
  // A moving box at time t is the start box plus t times the change box. At 1 on x that gives -1 +
  // 1 = 0 and 1 + 3 = 4, which is exactly the end sphere of radius 2 about x = 2.
  const KUtils::Box atEnd = m.at(1.0f);
  EXPECT_FLOAT_EQ(atEnd.pmin[0], 0.0f);
  EXPECT_FLOAT_EQ(atEnd.pmax[0], 4.0f) << "the end sphere (2, r 2)";

  Provider byVel;
  // The second sample lies at the origin as well, so the 3 on y comes from the start velocity over
  // the unit shutter and not from the difference of the positions. Equal radii add no spread,
  // which leaves both ends of the change box at 3.
  byVel.add({{Vector(0, 0, 0), 1.0f, Vector(0, 3, 0)}}, params(0.0f));
  byVel.add({{Vector(0, 0, 0), 1.0f}}, params(0.0f));
  MovingMetaballTop vtop(nullptr, &byVel, nullptr, 0.0, 1.0, 0, 2);
  EXPECT_FLOAT_EQ(vtop.bounds().motion.pmin[1], 3.0f);
  EXPECT_FLOAT_EQ(vtop.bounds().motion.pmax[1], 3.0f);

  Provider neither;
  neither.add({{Vector(0, 0, 0), 1.0f}}, params(), false, false);
  neither.add({{Vector(0, 0, 0), 1.0f}}, params(), false, false);
  MovingMetaballTop ntop(nullptr, &neither, nullptr, 0.0, 1.0, 0, 2);
  EXPECT_TRUE(ntop.bounds().pos.isEmpty()) << "no ids and no velocities: nothing to pair";
}

// The split dimension carries the axis in its low bits, and adding 4 selects the change box in
// place of the start box. A split cuts only the box it names; the other one is passed to both
// halves as it was.
TEST(MetaballPrimitive, MovingSplitCutsTheBoxTheDimensionNames) {
  Provider prov;
  prov.add({{Vector(0, 0, 0), 1.0f, Vector(4, 0, 0)}}, params(0.0f));
  prov.add({{Vector(0, 0, 0), 1.0f}}, params(0.0f));
  MovingMetaballTop top(nullptr, &prov, nullptr, 0.0, 1.0, 0, 2);
  KUtils::MovingBox l, r;
  top.splitBox(1, 0.25f, l, r);  // start box, y
  EXPECT_FLOAT_EQ(l.pos.pmax[1], 0.25f);
  EXPECT_FLOAT_EQ(r.pos.pmin[1], 0.25f);
  EXPECT_FLOAT_EQ(l.motion.pmax[0], 4.0f) << "the change box untouched";
  // Equal radii and a velocity of 4 make the change box run from 4 to 4 on x, so the plane at 2
  // lies outside it. The expected values show that the plane is used as given and not clamped to
  // the box.
  top.splitBox(4 | 0, 2.0f, l, r);  // change box, x
  EXPECT_FLOAT_EQ(l.motion.pmax[0], 2.0f);
  EXPECT_FLOAT_EQ(r.motion.pmin[0], 2.0f);
  EXPECT_FLOAT_EQ(l.pos.pmax[0], 1.0f);
}

TEST(MetaballPrimitive, NoRayNoExpansionAndTheFirstBoxAloneReadsTheSample) {
  Provider prov;
  prov.add({{Vector(0, 0, 0), 1.0f}}, params());
  StaticMetaballTop top(nullptr, &prov, nullptr, 0.0, 0.0, 0, 2);
  KUtils::KaloRayServer server;
  server.addPrimitive(0, &top, nullptr, 0);
  // The count is kept so that the missing ray below can be shown to cause no further read of the
  // sample.
  const int afterBox = prov.asked;
  EXPECT_EQ(afterBox, 1) << "the box read the sample once";
  // The ray runs parallel to z at x = y = 5, well outside the box, so the server can reject it
  // from the bounds alone and never calls for an expansion.
  KUtils::RayRecord miss = ray(Vector(5, 5, -5), Vector(0, 0, 1));
  EXPECT_FALSE(server.intersect(miss, 0));
  EXPECT_EQ(server.numExpansions(), 0);
  EXPECT_EQ(top.firstSub(), nullptr);
  EXPECT_EQ(prov.asked, afterBox);

  KUtils::RayRecord hit = ray(Vector(0, 0, -5), Vector(0, 0, 1));
  // The expected surface radius is sqrt(1 - 0.7071), about 0.541, so the hit lies near distance
  // 4.459. The tolerance of 2e-3 leaves room for the stepping of the search.
  ASSERT_TRUE(server.intersect(hit, 0));
  EXPECT_EQ(server.numExpansions(), 1);
  // Threshold 0.5 of F^2 for radius 1: (1 - d^2)^2 = 0.5.
  EXPECT_NEAR(hit.hitDist, 5.0 - std::sqrt(1.0 - std::sqrt(0.5)), 2e-3);
  EXPECT_EQ(hit.hitPrim, top.firstSub());
  EXPECT_EQ(hit.hitPrim->primitiveTypeFlags(), KaloMetaballPlugin::kStaticMetaballType);
  // The hit record points at the expanded part, so it is examined before the collapse; afterwards
  // firstSub() is null.
  server.collapseAll(0);
  EXPECT_EQ(top.firstSub(), nullptr) << "collapsed";
}

TEST(MetaballPrimitive, ExpandingTwiceKeepsTheIdAndAsksForIdsOnce) {
  Provider prov;
  prov.add({{Vector(0, 0, 0), 1.0f}}, params());
  StaticMetaballTop top(nullptr, &prov, nullptr, 0.0, 0.0, 0, 2);
  RecordingServer server;
  const int first = top.expand(&server, 0);
  ASSERT_EQ(top.subCount(), 1);
  StaticMetaball* a = top.firstSub();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->id, 40);
  EXPECT_EQ(a->primitiveTypeFlags(), 1920);
  EXPECT_EQ(first, a->getMemUsage());
  // No collapse comes in between: the second expansion replaces the part itself, taking the old
  // one out of the server first. The pointer a is stale from here on, which is why firstSub() is
  // asked again below.
  const int second = top.expand(&server, 0);
  ASSERT_EQ(top.subCount(), 1);
  EXPECT_EQ(top.firstSub()->id, 40) << "the same id again";
  EXPECT_EQ(second, top.firstSub()->getMemUsage());
  EXPECT_EQ(server.idAsks, (std::vector<int>{0, 1})) << "ids asked on the first expansion only";
  ASSERT_EQ(server.inserted.size(), 2u);
  EXPECT_EQ(server.inserted[0].second, 40);
  EXPECT_EQ(server.inserted[1].second, 40);
  ASSERT_EQ(server.removed.size(), 1u) << "the first part left the server before it went";

  // The size must be read before the collapse, since there is no part to ask afterwards. The
  // collapse has to report the same number of bytes that the expansion did, or the server's memory
  // count would drift.
  const int held = top.firstSub()->getMemUsage();
  EXPECT_EQ(top.collapse(&server, 0), held);
  EXPECT_EQ(top.subCount(), 0);
  EXPECT_EQ(server.removed.size(), 2u);
  EXPECT_EQ(top.baseId(), 40) << "the base id stays";
  EXPECT_TRUE(top.boundsComputed());
}

TEST(MetaballPrimitive, MemoryReportIsBuffersContainerPacketsAndObject) {
  Provider prov;
  MetaballSystemParams p = params();
  p.numThreads = 2;
  prov.add({{Vector(0, 0, 0), 1.0f}, {Vector(0.5f, 0, 0), 1.0f}}, p);
  StaticMetaballTop top(nullptr, &prov, nullptr, 0.0, 0.0, 0, 2);
  RecordingServer server;
  top.expand(&server, 0);
  StaticMetaball* sub = top.firstSub();
  ASSERT_NE(sub, nullptr);
  const std::int64_t container = sub->getContainer()->getMemUsage();
  // Each of the two threads has room for 64 lanes of six floats, a point and a normal, which makes
  // 768 floats. This part is allocated up front, whether or not a packet is ever traced.
  const std::int64_t packets = 2 * 64 * 6 * std::int64_t(sizeof(float));
  EXPECT_EQ(sub->getMemUsage(), container + packets + std::int64_t(sizeof(StaticMetaball)))
      << "no thread has made its interval buffer yet";
  // The interval buffer is made on a thread's first ray. Only the calling thread traces here, so
  // the report grows by one buffer of 256 intervals although two threads are configured.
  KUtils::RayRecord r = ray(Vector(0, 0, -5), Vector(0, 0, 1));
  ASSERT_EQ(sub->intersectRay(r), 1);
  EXPECT_EQ(sub->getMemUsage(), 256 * std::int64_t(sizeof(KMetaball::RayInterval)) + container + packets +
                                    std::int64_t(sizeof(StaticMetaball)));
}

TEST(MetaballPrimitive, AMovingPartMissesRaysOutsideItsSegment) {
  // Three samples, segment 1 of 2: shutter times 0.5 to 1.
  Provider prov;
  for (int s = 0; s < 3; s++) prov.add({{Vector(0, 0, 0), 1.0f, Vector(0, 0, 0), 3}}, params(), true);
  // Three samples cut the shutter from 0 to 1 into two segments of 0.5 each, so segment 1 starts
  // at 0.5.
  MovingMetaballTop top(nullptr, &prov, nullptr, 0.0, 1.0, 1, 3);
  RecordingServer server;
  top.expand(&server, 0);
  MovingMetaball* sub = top.firstSub();
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->primitiveTypeFlags(), KaloMetaballPlugin::kMovingMetaballType);
  EXPECT_DOUBLE_EQ(sub->segStart, 0.5);
  EXPECT_DOUBLE_EQ(sub->segEnd, 1.0);
  struct Case {
    float time;
    int hit;
  } const cases[] = {{0.0f, 0},
                     {0.25f, 0},
                     {0.4999f, 0},
                     {0.5f, 1},
                     {0.75f, 1},
                     {1.0f, 1},
                     {std::numeric_limits<float>::quiet_NaN(), 0}};
  // Both ends of the segment count as inside. The NaN time must miss too: every ordered comparison
  // with NaN is false, so a check that only rejected times below the start or above the end would
  // let it through.
  for (const Case& c : cases) {
    KUtils::RayRecord r = ray(Vector(0, 0, -5), Vector(0, 0, 1), c.time);
    EXPECT_EQ(sub->intersectRay(r), c.hit) << c.time;
  }
  // The ray server reaches the part only over its half of the shutter.
  KUtils::MovingBox b;
  top.getBox(b);
  EXPECT_FLOAT_EQ(b.t0, 0.5f);
  EXPECT_FLOAT_EQ(b.t1, 1.0f);
}

TEST(MetaballPrimitive, NormalsComeFromTheRaysOwnRecord) {
  Provider prov;
  prov.add({{Vector(0, 0, 0), 1.0f}}, params());
  StaticMetaballTop top(nullptr, &prov, nullptr, 0.0, 0.0, 0, 2);
  RecordingServer server;
  top.expand(&server, 0);
  StaticMetaball* sub = top.firstSub();
  ASSERT_NE(sub, nullptr);
  KUtils::testing::BlankInterface ctx;
  ctx.pathSerial = 11;
  KUtils::RayRecord r = ray(Vector(0, 0, -5), Vector(0, 0, 1), 0.0f, &ctx);
  ASSERT_EQ(sub->intersectRay(r), 1);
  const Vector own = sub->getNormal(r);
  EXPECT_LT(own.z, 0.0f) << "the record's normal, not the default";

  KUtils::testing::BlankInterface other;
  other.pathSerial = 12;  // another ray of the same thread and slot
  // The copy keeps the distance and the hit, and differs only in its context. The stored record
  // belongs to path serial 11, so a ray with serial 12 gets the default normal (0, 0, 1) and not
  // one left behind by someone else.
  KUtils::RayRecord foreign = r;
  foreign.ctx = &other;
  const Vector n = sub->getNormal(foreign);
  EXPECT_EQ(n.x, 0.0f);
  EXPECT_EQ(n.y, 0.0f);
  EXPECT_EQ(n.z, 1.0f);

  // A nested ray (deeper slot) keeps the outer ray's record intact.
  KUtils::testing::BlankInterface nested;
  nested.pathSerial = 13;
  nested.rayDepth = 1;
  KUtils::RayRecord side = ray(Vector(-5, 0, 0), Vector(1, 0, 0), 0.0f, &nested);
  ASSERT_EQ(sub->intersectRay(side), 1);
  EXPECT_LT(sub->getNormal(side).x, 0.0f);
  // Had the nested ray shared the outer ray's slot, its serial 13 would now be stored there and
  // this call would return the default normal with z = 1.
  const Vector again = sub->getNormal(r);
  EXPECT_FLOAT_EQ(again.z, own.z);

  // Without a context (the core asks again from the distance alone): the
  // field's normal at the point.
  KUtils::RayRecord bare = ray(Vector(0, -5, 0), Vector(0, 1, 0));
  ASSERT_EQ(sub->intersectRay(bare), 1);
  KUtils::RayRecord asked = ray(Vector(0, -5, 0), Vector(0, 1, 0));
  asked.hitDist = bare.hitDist;
  EXPECT_LT(sub->getNormal(asked).y, 0.0f);
  KUtils::RayRecord elsewhere = ray(Vector(-5, 0, 0), Vector(1, 0, 0));
  // By symmetry the same distance is a surface point along x as well. Reusing the last record,
  // taken on the y axis, would give an x component near zero, so the sign check tells the two
  // apart.
  elsewhere.hitDist = bare.hitDist;
  EXPECT_LT(sub->getNormal(elsewhere).x, 0.0f) << "not the record of another point";
}

TEST(MetaballPrimitive, IntersectionDataPointsAtTheInstanceAndTheHit) {
  Provider prov;
  prov.add({{Vector(0, 0, 0), 1.0f}}, params());
  StaticMetaballTop top(nullptr, &prov, nullptr, 0.0, 0.0, 0, 2);
  RecordingServer server;
  top.expand(&server, 0);
  KUtils::RayRecord r = ray(Vector(0, 0, -5), Vector(0, 0, 1));
  ASSERT_EQ(top.firstSub()->intersectRay(r), 1);
  KaloMetaballPlugin::MetaballIntersectionData d;
  // The hit data is filled from the ray record after the trace, so the ray must have hit first.
  // The instance record is the provider the top was built with, and the geometric and shading
  // normals are the same.
  top.hitData(r, &d);
  EXPECT_EQ(d.primitive, top.firstSub());
  EXPECT_EQ(d.instanceRecord, &prov);
  EXPECT_EQ(d.hitObject, 40);
  EXPECT_DOUBLE_EQ(d.t, r.hitDist);
  EXPECT_DOUBLE_EQ(d.point[2], -5.0 + r.hitDist);
  EXPECT_LT(d.normal.z, 0.0f);
  EXPECT_EQ(d.gnormal.z, d.normal.z);
  for (unsigned char z : d.zero) EXPECT_EQ(z, 0);
}

// A packet of random rays through a cloud answers what the same rays give
// one by one; skipped lanes are left as they were.
TEST(MetaballPrimitive, PacketsMatchSingleRaysAndSkipDegenerateLanes) {
  PacketCore core;
  Provider prov;
  MetaballSystemParams p = params();
  p.core = &core;
  // The fixed seed makes a failure repeatable with the same standard library.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<P> cloud;
  for (int i = 0; i < 40; i++) cloud.push_back({Vector(u(rng), u(rng), u(rng)), 0.4f + 0.2f * std::fabs(u(rng))});
  prov.add(cloud, p);
  StaticMetaballTop top(&core, &prov, nullptr, 0.0, 0.0, 0, 2);
  RecordingServer server;
  top.expand(&server, 0);
  StaticMetaball* sub = top.firstSub();
  ASSERT_NE(sub, nullptr);

  KUtils::RayBunch rays{};
  KUtils::HitBunch hits;
  hits.reset();
  double lower[64], upper[64];
  int list[64];
  std::vector<KUtils::RayRecord> singles;
  for (int i = 0; i < 64; i++) {
    const Vector o(3.0f * u(rng), 3.0f * u(rng), -4.0f);
    // Targets stay within 0.6 of the centre on each axis while the particle centres fill a cube of
    // half-width 1, so most rays cross the dense middle of the cloud.
    const Vector target(0.6f * u(rng), 0.6f * u(rng), 0.6f * u(rng));
    const Vector d = KUtils::safeNormalize(target - o);
    for (int c = 0; c < 3; c++) rays.origin[i][c] = o[c];
    rays.dir[i][0] = d.x;
    rays.dir[i][1] = d.y;
    rays.dir[i][2] = d.z;
    rays.time[i] = 0.0f;
    lower[i] = 0.0;
    upper[i] = 1e18;
    list[i] = i;
    singles.push_back(ray(o, d));
  }
  // Lane 3 has no direction, lane 9 a NaN x.
  rays.dir[3][0] = rays.dir[3][1] = rays.dir[3][2] = 0.0f;
  rays.dir[9][0] = std::numeric_limits<float>::quiet_NaN();
  ASSERT_EQ(sub->intersectPacket(rays, hits, lower, upper, list, 64), 1);
  int hitCount = 0;
  for (int i = 0; i < 64; i++) {
    if (i == 3 || i == 9) {
      EXPECT_EQ(hits.hit[i], 0) << i;
      EXPECT_EQ(hits.prim[i], nullptr) << i;
      // A skipped lane keeps what hits.reset() put there: no hit, no primitive and the far
      // distance 1e18.
      EXPECT_EQ(hits.dist[i], 1e18) << i;
      continue;
    }
    KUtils::RayRecord& s = singles[size_t(i)];
    // The packet's origins are single precision.
    for (int c = 0; c < 3; c++) s.origin[c] = double(float(s.origin[c]));
    const int single = sub->intersectRay(s);
    EXPECT_EQ(hits.hit[i], single) << i;
    if (!single) continue;
    hitCount++;
    EXPECT_DOUBLE_EQ(hits.dist[i], s.hitDist) << i;
    EXPECT_EQ(hits.prim[i], sub);
    EXPECT_EQ(hits.id[i], sub->id);
    // The packet's points and normals are read after single rays have run on the same part, so
    // those rays must not write into the packet storage.
    const float* res = sub->packetResult(0, i);
    ASSERT_NE(res, nullptr);
    const Vector pt = Vector(float(s.origin[0]), float(s.origin[1]), float(s.origin[2])) + s.dir * float(s.hitDist);
    EXPECT_NEAR(res[0], pt.x, 1e-3f) << i;
    EXPECT_NEAR(res[2], pt.z, 1e-3f) << i;
  }
  // The comparison above would also pass if packet and single rays both missed everywhere, so a
  // minimum of real hits is required.
  EXPECT_GT(hitCount, 20) << "rays aimed into the cloud";

  KaloMetaballPlugin::MetaballIntersectionDataPacket data{};
  top.setIntersectionDataPacket(rays, hits, list, 64, data);
  for (int i = 0; i < 64; i++) {
    if (!hits.hit[i]) continue;
    // Each lane holds six floats: the point in 0 to 2 and the normal in 3 to 5. The normal feeds
    // both the shading and the geometric normal, stored by component first and lane second.
    const float* res = sub->packetResult(0, i);
    EXPECT_EQ(data.point[0][i], res[0]);
    EXPECT_EQ(data.gnormal[2][i], res[5]);
    EXPECT_EQ(data.normal[1][i], res[4]);
    EXPECT_EQ(data.rest[8][i], 0.0f);
  }

  // Without the core's 64 contexts the packet is not touched.
  core.provider.refuse = true;
  KUtils::HitBunch untouched;
  untouched.reset();
  // A return of 0 tells the caller that the packet was not handled, which differs from a handled
  // packet whose rays all miss.
  EXPECT_EQ(sub->intersectPacket(rays, untouched, lower, upper, list, 64), 0);
  for (int i = 0; i < 64; i++) EXPECT_EQ(untouched.hit[i], 0);
}

}  // namespace
}  // namespace mbprim
