// kalo-test: threads RayServerMotionThreads
// Moving primitives in the on-demand ray server: a ray meets a moving box
// where the box stands at the ray's time. The answers must be those of the
// exact test at that time (nothing lost to the tighter bounds), and a ray
// expands only what it can reach at its instant.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "kalo/rayserver.h"

using namespace KUtils;

namespace {

// Entry and exit distances of a ray through a closed box; false when it
// passes by. A direction component of 0 keeps the ray in its plane.
bool throughBox(const Box& b, const RayRecord& r, double& near, double& far) {
  near = -std::numeric_limits<double>::infinity();
  far = std::numeric_limits<double>::infinity();
  for (int a = 0; a < 3; a++) {
    const double d = r.dir[a], o = r.origin[a];
    if (d == 0.0) {
      if (o < b.pmin[a] || o > b.pmax[a]) return false;
      continue;
    }
    double u = (double(b.pmin[a]) - o) / d, v = (double(b.pmax[a]) - o) / d;
    if (u > v) std::swap(u, v);
    near = std::max(near, u);
    far = std::min(far, v);
  }
  return near <= far;
}

// The nearest distance in (tmin, tmax) at which the ray is in the box.
bool boxHit(const Box& b, const RayRecord& r, double& dist) {
  double near, far;
  if (!throughBox(b, r, near, far)) return false;
  dist = near > r.tmin ? near : far;
  return dist > r.tmin && dist < r.tmax;
}

// A solid box moving linearly over its interval, tested exactly as it
// stands at the ray's time in single precision (what a primitive computes
// for itself); a ray outside the interval misses it.
class MovingSolid final : public DynamicPrimitive<MovingBox> {
 public:
  MovingBox box;
  MovingSolid(float t0, float t1, const Box& pos, const Box& motion) {
    box.t0 = t0;
    box.t1 = t1;
    box.pos = pos;
    box.motion = motion;
  }
  void getBox(MovingBox& out) override { out = box; }
  bool exact(const RayRecord& ray, double& dist) const {
    if (!(ray.time >= box.t0 && ray.time <= box.t1)) return false;
    return boxHit(box.at(ray.time), ray, dist);
  }
  int intersectRay(RayRecord& ray) override {
    double d;
    if (!exact(ray, d)) return 0;
    ray.hitDist = d;
    ray.hitId = id;
    ray.hitPrim = this;
    return 1;
  }
};

class StaticSolid final : public DynamicPrimitive<StaticBox> {
 public:
  StaticBox box;
  explicit StaticSolid(const Box& b) : box(b) {}
  void getBox(StaticBox& out) override { out = box; }
  int intersectRay(RayRecord& ray) override {
    double d;
    if (!boxHit(box, ray, d)) return 0;
    ray.hitDist = d;
    ray.hitId = id;
    ray.hitPrim = this;
    return 1;
  }
};

// Moving solids that come into the server only when a ray reaches their
// common moving box: as a fur face expands into its strands.
class MovingGroup final : public DynamicPrimitive<MovingBox> {
 public:
  std::vector<MovingSolid*> parts;
  MovingBox box;
  MovingGroup() { box.init(); }
  void add(MovingSolid* s) {
    parts.push_back(s);
    box.addTimes(s->box.t0, s->box.t1);
    box.pos += s->box.pos;
    box.motion += s->box.motion;
  }
  int isExpandable() override { return 1; }
  void getBox(MovingBox& out) override { out = box; }
  int expand(void* server, int thread) override {
    for (MovingSolid* s : parts) static_cast<RayServer*>(server)->addPrimitive(thread, s, this, s->id);
    return int(parts.size() * sizeof(MovingSolid));
  }
  int collapse(void* server, int thread) override {
    if (server)
      for (MovingSolid* s : parts) static_cast<RayServer*>(server)->removePrimitive(thread, s);
    return int(parts.size() * sizeof(MovingSolid));
  }
};

Box box(float x0, float y0, float z0, float x1, float y1, float z1) {
  return Box(Vector(x0, y0, z0), Vector(x1, y1, z1));
}
Box velocity(float x, float y, float z) { return Box(Vector(x, y, z), Vector(x, y, z)); }

struct Answer {
  bool hit = false;
  int id = -1;
  double dist = 0.0;
};

Answer traced(KaloRayServer& server, RayRecord ray, int thread = 0) {
  Answer a;
  a.hit = server.intersect(ray, thread);
  if (a.hit) {
    a.id = ray.hitId;
    a.dist = ray.hitDist;
  }
  return a;
}

// What the server answered before it knew of motion: every solid whose box
// over the whole interval the ray crosses, tested exactly at the ray's time.
Answer reference(const std::vector<MovingSolid*>& moving, const std::vector<StaticSolid*>& still,
                 const RayRecord& ray) {
  Answer best;
  best.dist = ray.tmax;
  for (MovingSolid* s : moving) {
    double near, far, d;
    if (!throughBox(s->box.overInterval(), ray, near, far) || far <= ray.tmin || near >= ray.tmax) continue;
    if (s->exact(ray, d) && d < best.dist) best = {true, s->id, d};
  }
  for (StaticSolid* s : still) {
    double d;
    if (boxHit(s->box, ray, d) && d < best.dist) best = {true, s->id, d};
  }
  if (!best.hit) best.dist = 0.0;
  return best;
}

RayRecord ray(double x, double y, double z, Vector dir, float time) {
  RayRecord r;
  r.origin[0] = x;
  r.origin[1] = y;
  r.origin[2] = z;
  r.dir = dir;
  r.time = time;
  return r;
}

const Vector kUp(0, 0, 1);

// One solid's highest x at time 0.1, as its own single-precision sum rounds
// it: above the exact 1 + 0.1 * 1, so a ray along that face is in the
// solid only if the server's bounds leave room for the rounding.
float roundedFace() {
  MovingSolid s(0, 1, box(0, 0, 0, 1, 1, 1), velocity(1, 0, 0));
  return s.box.at(0.1f).pmax.x;
}

}  // namespace

TEST(RayServerMotion, HitsAreThoseOfTheExactTestAtTheRaysTime) {
  // Ids 0-5: solids moving over various intervals; 6: a static one.
  std::vector<std::unique_ptr<MovingSolid>> owned;
  auto add = [&](float t0, float t1, const Box& pos, const Box& motion) {
    owned.emplace_back(new MovingSolid(t0, t1, pos, motion));
    owned.back()->id = int(owned.size()) - 1;
  };
  add(0, 1, box(0, 0, 0, 1, 1, 1), velocity(2, 0, 0));                       // 0: two to the right over the shutter
  add(0.25f, 0.75f, box(0, 3, 0, 1, 4, 1), velocity(0, 0, 0));               // 1: still, lives in [0.25, 0.75]
  add(0.5f, 0.5f, box(0, 6, 0, 1, 7, 1), velocity(5, 0, 0));                 // 2: one instant only
  add(-0.5f, 0.5f, box(4, 0, 0, 5, 1, 1), velocity(-4, 0, 0));               // 3: its interval crosses time 0
  add(0, 1, box(0, 9, 0, 1, 10, 1), velocity(4, 0, 0));                      // 4: leaves a ray's path sideways
  add(0, 1, box(0, 9, 6, 1, 10, 7), Box(Vector(0, 0, 0), Vector(0, 0, 0)));  // 5: behind 4 along z
  add(0, 1, box(0, 12, 0, 1, 13, 1), velocity(1, 0, 0));                     // 6: its face rounded at time 0.1
  StaticSolid still(box(10, 0, 0, 11, 1, 1));
  still.id = 7;

  const float face = roundedFace();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    RayRecord r;
    int want;  // the id hit, -1 none
  };
  const std::vector<Case> cases = {
      {"moving, where it starts", ray(0.5, 0.5, -1, kUp, 0.0f), 0},
      {"moving, where it started, at the end", ray(0.5, 0.5, -1, kUp, 1.0f), -1},
      {"moving, where it ends", ray(2.5, 0.5, -1, kUp, 1.0f), 0},
      {"moving, where it ends, at the start", ray(2.5, 0.5, -1, kUp, 0.0f), -1},
      {"moving, half-way", ray(1.5, 0.5, -1, kUp, 0.5f), 0},
      {"moving, between start and end boxes, too early", ray(1.5, 0.5, -1, kUp, 0.1f), -1},
      {"moving, after its interval", ray(2.5, 0.5, -1, kUp, 1.25f), -1},
      {"moving, before its interval", ray(0.5, 0.5, -1, kUp, -0.25f), -1},
      {"moving, a NaN time", ray(0.5, 0.5, -1, kUp, nan), -1},
      {"interval's start", ray(0.5, 3.5, -1, kUp, 0.25f), 1},
      {"interval's end", ray(0.5, 3.5, -1, kUp, 0.75f), 1},
      {"before the interval's start", ray(0.5, 3.5, -1, kUp, 0.2f), -1},
      {"after the interval's end", ray(0.5, 3.5, -1, kUp, 0.8f), -1},
      {"one instant, at it", ray(3.0, 6.5, -1, kUp, 0.5f), 2},
      {"one instant, just after", ray(3.0, 6.5, -1, kUp, 0.5001f), -1},
      {"interval across time 0, before 0", ray(5.5, 0.5, -1, kUp, -0.25f), 3},
      {"interval across time 0, after 0", ray(3.5, 0.5, -1, kUp, 0.25f), 3},
      {"interval across time 0, after 0, where it was", ray(5.5, 0.5, -1, kUp, 0.25f), -1},
      {"the near one still in the way", ray(0.5, 9.5, -1, kUp, 0.0f), 4},
      {"the near one gone: the far one", ray(0.5, 9.5, -1, kUp, 0.9f), 5},
      {"along the rounded face", ray(double(face), 12.5, -1, kUp, 0.1f), 6},
      {"just off the rounded face", ray(double(face) + 1e-6, 12.5, -1, kUp, 0.1f), -1},
      {"static, at any time", ray(10.5, 0.5, -1, kUp, 0.7f), 7},
      {"static, outside the shutter", ray(10.5, 0.5, -1, kUp, 3.0f), 7},
      {"sideways through the moving one at its time", ray(-5, 0.5, 0.5, Vector(1, 0, 0), 0.5f), 0},
  };

  std::vector<MovingSolid*> moving;
  for (auto& s : owned) moving.push_back(s.get());
  const std::vector<StaticSolid*> statics = {&still};
  // The solids as top-level primitives, and as the parts of one expandable
  // moving group (a level of their own).
  for (int grouped = 0; grouped < 2; grouped++) {
    KaloRayServer server;
    MovingGroup group;
    if (grouped) {
      for (MovingSolid* s : moving) group.add(s);
      server.addPrimitive(0, &group, nullptr, 100);
    } else {
      for (MovingSolid* s : moving) server.addPrimitive(0, s, nullptr, s->id);
    }
    server.addPrimitive(0, &still, nullptr, still.id);
    for (const Case& c : cases) {
      const Answer want = reference(moving, statics, c.r);
      ASSERT_EQ(want.hit ? want.id : -1, c.want) << c.what << ": the fixture";
      const Answer got = traced(server, c.r);
      EXPECT_EQ(got.hit, want.hit) << c.what << (grouped ? " (grouped)" : "");
      EXPECT_EQ(got.id, want.id) << c.what << (grouped ? " (grouped)" : "");
      EXPECT_EQ(got.dist, want.dist) << c.what << (grouped ? " (grouped)" : "");
    }
    server.collapseAll(0);
  }
}

TEST(RayServerMotion, RandomMovingSolidsGiveTheExactAnswersAtEveryTime) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> uni(-1, 1), unit(0, 1);
  std::vector<std::unique_ptr<MovingSolid>> owned;
  std::vector<MovingSolid*> moving;
  for (int i = 0; i < 300; i++) {
    const Vector c(uni(rng), uni(rng), uni(rng)), h(0.02f + 0.05f * unit(rng), 0.02f + 0.05f * unit(rng), 0.05f);
    const Vector v(uni(rng), uni(rng), 0.3f * uni(rng));
    // Velocities with a spread (growing or shrinking boxes) for some.
    const float spread = i % 3 == 0 ? 0.2f * unit(rng) : 0.0f;
    float t0 = i % 4 == 0 ? 0.5f * unit(rng) : 0.0f, t1 = i % 5 == 0 ? 0.5f + 0.5f * unit(rng) : 1.0f;
    if (i % 7 == 0) t0 = -0.5f;
    owned.emplace_back(new MovingSolid(t0, t1, Box(c - h, c + h),
                                       Box(v - Vector(spread, spread, spread), v + Vector(spread, spread, spread))));
    owned.back()->id = i;
    moving.push_back(owned.back().get());
  }
  std::vector<RayRecord> rays;
  for (int i = 0; i < 4000; i++) {
    RayRecord r = ray(1.5 * uni(rng), 1.5 * uni(rng), -3, safeNormalize(Vector(0.2f * uni(rng), 0.2f * uni(rng), 1)),
                      -0.25f + 1.5f * unit(rng));
    if (i % 10 == 0) r.time = float(i % 3) * 0.5f;  // at the shutter's ends and middle
    if (i % 13 == 0) r.tmax = 2.5 + unit(rng);      // some end inside the cloud
    rays.push_back(r);
  }
  for (int grouped = 0; grouped < 2; grouped++) {
    KaloRayServer server;
    // In groups of 10 neighbours by creation order (random places).
    std::vector<std::unique_ptr<MovingGroup>> groups;
    for (int i = 0; i < int(moving.size()); i++) {
      if (!grouped) {
        server.addPrimitive(0, moving[size_t(i)], nullptr, i);
        continue;
      }
      if (i % 10 == 0) groups.emplace_back(new MovingGroup);
      groups.back()->add(moving[size_t(i)]);
    }
    for (size_t g = 0; g < groups.size(); g++) server.addPrimitive(0, groups[g].get(), nullptr, 1000 + int(g));
    int hits = 0, wrong = 0;
    for (const RayRecord& r : rays) {
      const Answer want = reference(moving, {}, r), got = traced(server, r);
      hits += want.hit;
      if (got.hit != want.hit || got.id != want.id || got.dist != want.dist) wrong++;
    }
    EXPECT_GT(hits, 500);
    EXPECT_EQ(wrong, 0) << (grouped ? "grouped" : "top level");
    server.collapseAll(0);
  }
}

TEST(RayServerMotion, NodeBoxesInterpolatedAcrossAWideSweepKeepATinyNeighbour) {
  // One node over a solid sweeping from x = -1000 to 1000 and a tiny still
  // one near x = 0: at the end of the interval the node's lower x bound is
  // the difference of two large numbers, which rounds above the tiny
  // solid's face unless the interpolated box is widened for its rounding.
  const float lo = 10 * 1.37e-12f;
  MovingSolid sweep(0, 1, box(-1000, 5, 0, -999, 6, 1), velocity(2000, 0, 0));
  MovingSolid tiny(0, 1, box(lo, 0, 0, 2 * lo, 1, 1), velocity(0, 0, 0));
  sweep.id = 0;
  tiny.id = 1;
  KaloRayServer server;
  server.addPrimitive(0, &sweep, nullptr, 0);
  server.addPrimitive(0, &tiny, nullptr, 1);
  for (const float time : {0.0f, 0.5f, 1.0f}) {
    const RayRecord r = ray(double(lo), 0.5, -1, kUp, time);
    const Answer want = reference({&sweep, &tiny}, {}, r), got = traced(server, r);
    ASSERT_EQ(want.id, 1) << time;
    EXPECT_EQ(got.id, 1) << time;
    EXPECT_EQ(got.dist, want.dist) << time;
  }
}

TEST(RayServerMotion, PrimitivesWithoutUsableMotionAreSearchedAsBefore) {
  // Groups whose moving box cannot place them at a time: none given (an
  // empty box, no interval), or velocities without bound. The server keeps
  // searching them through their box over the interval, as it always has,
  // and finds the solid each one holds.
  MovingSolid inEmpty(0, 1, box(0, 0, 0, 1, 1, 1), velocity(0, 0, 0));
  MovingSolid inUnbounded(0, 1, box(3, 0, 0, 4, 1, 1), velocity(0, 0, 0));
  inEmpty.id = 0;
  inUnbounded.id = 1;
  MovingGroup empty, unbounded;
  empty.parts.push_back(&inEmpty);
  unbounded.add(&inUnbounded);
  const float inf = std::numeric_limits<float>::infinity();
  unbounded.box.motion = Box(Vector(-inf, -inf, -inf), Vector(inf, inf, inf));
  KaloRayServer server;
  server.addPrimitive(0, &empty, nullptr, 10);
  server.addPrimitive(0, &unbounded, nullptr, 11);
  const struct {
    RayRecord r;
    int want;
  } cases[] = {
      {ray(0.5, 0.5, -1, kUp, 0.5f), 0}, {ray(3.5, 0.5, -1, kUp, 0.5f), 1}, {ray(2.0, 0.5, -1, kUp, 0.5f), -1}};
  for (const auto& c : cases) EXPECT_EQ(traced(server, c.r).id, c.want) << c.r.origin[0];
  server.collapseAll(0);
}

namespace {

// Many small boxes that sweep far across the shutter, in groups that
// expand on demand: the fur's faces and strands under motion blur.
struct FurLike {
  static constexpr int kSide = 24;
  std::vector<std::unique_ptr<MovingSolid>> solids;
  std::vector<std::unique_ptr<MovingGroup>> groups;
  std::vector<MovingSolid*> moving;
  KaloRayServer server;
  FurLike() {
    int id = 0;
    for (int j = 0; j < kSide; j++)
      for (int i = 0; i < kSide; i++) {
        groups.emplace_back(new MovingGroup);
        // Neighbours live in either half of the shutter.
        const float t0 = (i + j) % 2 ? 0.5f : 0.0f;
        for (int q = 0; q < 4; q++) {
          const float x = 0.1f * float(i) + 0.02f * float(q & 1), y = 0.1f * float(j) + 0.02f * float(q >> 1);
          solids.emplace_back(
              new MovingSolid(t0, t0 + 0.5f, box(x, y, 0, x + 0.018f, y + 0.018f, 0.05f), velocity(0.6f, 0.0f, 0.02f)));
          solids.back()->id = id++;
          moving.push_back(solids.back().get());
          groups.back()->add(solids.back().get());
        }
        server.addPrimitive(0, groups.back().get(), nullptr, 100000 + int(groups.size()));
      }
  }
  ~FurLike() { server.collapseAll(0); }
  std::vector<RayRecord> rays(int n, unsigned seed) const {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> place(0.0f, 0.1f * kSide + 0.6f), unit(0, 1);
    std::vector<RayRecord> out;
    for (int i = 0; i < n; i++)
      out.push_back(ray(place(rng), 0.1f * kSide * unit(rng), -1,
                        safeNormalize(Vector(0.05f * (unit(rng) - 0.5f), 0.05f * (unit(rng) - 0.5f), 1)), unit(rng)));
    return out;
  }
  // Groups whose box some ray crosses before its answer (`untilHit`) or
  // anywhere in its range: over the whole shutter (what a server without
  // motion expands), or at the ray's time.
  int reached(const std::vector<RayRecord>& rays, bool atTime, bool untilHit) {
    std::vector<double> end;
    for (const RayRecord& r : rays) {
      const Answer a = reference(moving, {}, r);
      end.push_back(untilHit && a.hit ? a.dist : r.tmax);
    }
    int count = 0;
    for (auto& g : groups)
      for (size_t i = 0; i < rays.size(); i++) {
        const RayRecord& r = rays[i];
        if (atTime && !(r.time >= g->box.t0 && r.time <= g->box.t1)) continue;
        double near, far;
        const Box b = atTime ? g->box.at(r.time) : g->box.overInterval();
        if (throughBox(b, r, near, far) && far > r.tmin && near < end[i]) {
          count++;
          break;
        }
      }
    return count;
  }
};

}  // namespace

TEST(RayServerMotion, ARayExpandsOnlyWhatItCanReachAtItsTime) {
  FurLike fur;
  // Rays outside every interval reach nothing at all.
  for (const float time : {-0.5f, 1.5f, std::numeric_limits<float>::quiet_NaN()})
    for (RayRecord r : fur.rays(50, 3)) {
      r.time = time;
      EXPECT_FALSE(traced(fur.server, r).hit);
    }
  EXPECT_EQ(fur.server.numExpansions(), 0);

  const std::vector<RayRecord> rays = fur.rays(800, 5);
  int hits = 0, wrong = 0;
  for (const RayRecord& r : rays) {
    const Answer want = reference(fur.moving, {}, r), got = traced(fur.server, r);
    hits += want.hit;
    if (got.hit != want.hit || got.id != want.id || got.dist != want.dist) wrong++;
  }
  EXPECT_GT(hits, 20);
  EXPECT_EQ(wrong, 0);
  // Every group a ray meets at its time before its hit is expanded, and
  // none it cannot meet at its time.
  const int atTimeBefore = fur.reached(rays, true, true), atTime = fur.reached(rays, true, false);
  EXPECT_GE(fur.server.numExpansions(), atTimeBefore);
  EXPECT_LE(fur.server.numExpansions(), atTime);
  // The boxes over their intervals are 9 times as wide: a server that
  // tests those expands several times as many groups.
  const int overShutter = fur.reached(rays, false, true);
  EXPECT_LT(4 * fur.server.numExpansions(), overShutter) << fur.server.numExpansions() << " of " << overShutter;
}

TEST(RayServerMotionThreads, ThreadsExpandingMovingGroupsAtOnceAgree) {
  FurLike fur;
  const std::vector<RayRecord> rays = fur.rays(2000, 7);
  std::vector<Answer> want;
  for (const RayRecord& r : rays) want.push_back(reference(fur.moving, {}, r));
  const int kThreads = 8;
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([&, t] {
      for (size_t i = 0; i < rays.size(); i++) {
        const size_t k = (i * 13 + size_t(t) * 257) % rays.size();
        const Answer got = traced(fur.server, rays[k], t);
        if (got.hit != want[k].hit || got.id != want[k].id || got.dist != want[k].dist) wrong[size_t(t)]++;
      }
    });
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; t++) EXPECT_EQ(wrong[size_t(t)], 0) << t;
  // Each group expanded once, however many threads reached it together.
  EXPECT_LE(fur.server.numExpansions(), std::int64_t(fur.groups.size()));
}
