// The global hair tree against each hair object's own tree: the same
// nearest hits, reported on the same tree primitive with the same ids, for
// static and moving hair, ray starts, rebuilds and damaged tables.
#include "hairtree/globalhairtree.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "randomhair.h"
#include "raygrid.h"

using namespace KUtils;
using KaloHairTreeTesting::rayGrid;

namespace {

// Tree primitives are only names to the global tree: distinct addresses.
GenericPrimitive* token(int i) {
  static long storage[16];
  return reinterpret_cast<GenericPrimitive*>(&storage[i]);
}

// One hair object as its own tree sees it.
struct Object {
  const StrandSample* start;
  const StrandSample* end;  // null: static
  int id;
  GenericPrimitive* prim;
  std::unique_ptr<HairTreeBase> tree;
  Object(const StrandSample* s, const StrandSample* e, int i, GenericPrimitive* p) : start(s), end(e), id(i), prim(p) {
    if (e)
      tree.reset(new MovingHairTree(*s, *e));
    else
      tree.reset(new StaticHairTree(*s));
  }
};

// The nearest hit over every object's own tree, as the scene would find it
// with one primitive per object.
bool ownTrees(const std::vector<Object>& objects, RayRecord& ray) {
  bool any = false;
  for (const Object& o : objects) any = o.tree->treeIntersectRay(ray, o.id, 0, o.prim) != 0 || any;
  return any;
}

void addAll(GlobalHairTree& g, const std::vector<Object>& objects) {
  for (const Object& o : objects) {
    const bool ok =
        o.end ? g.addMoving(o.prim, o.prim, o.id, o.start, o.end) : g.addStatic(o.prim, o.prim, o.id, o.start);
    ASSERT_TRUE(ok);
  }
}

// Same outcome and, on a hit, the same record: primitive, id, strand,
// segment, v, u, distance and half-widths, to the bit.
void expectSameHit(bool want, const RayRecord& own, bool got, const RayRecord& global) {
  ASSERT_EQ(got, want);
  if (!want) return;
  ASSERT_EQ(global.hitPrim, own.hitPrim);
  ASSERT_EQ(global.hitId, own.hitId);
  EXPECT_EQ(global.strand, own.strand);
  EXPECT_EQ(global.w, own.w);
  EXPECT_EQ(global.v, own.v);
  EXPECT_EQ(global.u, own.u);
  EXPECT_EQ(global.hitDist, own.hitDist);
  for (int a = 0; a < 3; a++) {
    EXPECT_EQ(global.startHalfWidth[a], own.startHalfWidth[a]);
    EXPECT_EQ(global.endHalfWidth[a], own.endHalfWidth[a]);
  }
}

// Counts the hits of each object, so that a test sees every object hit.
struct Tally {
  std::vector<int> perObject;
  explicit Tally(std::size_t n) : perObject(n, 0) {}
  void count(const std::vector<Object>& objects, const RayRecord& hit) {
    for (std::size_t i = 0; i < objects.size(); i++)
      if (objects[i].prim == hit.hitPrim) perObject[i]++;
  }
};

}  // namespace

TEST(GlobalHairTree, StaticHitsAreThoseOfEachObjectsOwnTree) {
  // Two overlapping hair objects whose ids lie far from the strand numbers
  // the global tree gives them inside.
  const RandomHair a(3000, 1), b(2000, 2);
  std::vector<Object> objects;
  objects.emplace_back(&a.sample, nullptr, 1000000, token(0));
  objects.emplace_back(&b.sample, nullptr, 5000000, token(1));
  GlobalHairTree g;
  addAll(g, objects);
  g.build();
  EXPECT_EQ(g.numTrees(), 1);
  Tally tally(objects.size());
  int misses = 0;
  for (const RayRecord& ray : rayGrid(40, 5)) {
    RayRecord own = ray, global = ray;
    const bool want = ownTrees(objects, own);
    expectSameHit(want, own, g.intersect(global) != 0, global);
    if (want)
      tally.count(objects, own);
    else
      misses++;
  }
  EXPECT_GT(tally.perObject[0], 50);
  EXPECT_GT(tally.perObject[1], 50);
  EXPECT_GT(misses, 10);
}

TEST(GlobalHairTree, MovingHitsFollowEachObjectsIntervalAtEveryTime) {
  // Two objects over the whole shutter, one over its second half only, and
  // a static one: three trees in one global tree.
  const RandomHair a(1500, 3, 0.3f), b(1500, 4, 0.3f), c(1500, 5, 0.3f), s(1000, 6);
  StrandSample cStart = c.sample, cEnd = c.end;
  cStart.time = 0.5f;
  cEnd.time = 1.0f;
  std::vector<Object> objects;
  objects.emplace_back(&a.sample, &a.end, 10, token(0));
  objects.emplace_back(&b.sample, &b.end, 20000, token(1));
  objects.emplace_back(&cStart, &cEnd, 40000, token(2));
  objects.emplace_back(&s.sample, nullptr, 60000, token(3));
  GlobalHairTree g;
  addAll(g, objects);
  g.build();
  EXPECT_EQ(g.numTrees(), 3);
  Tally tally(objects.size());
  const std::vector<RayRecord> grid = rayGrid(28, 9);
  for (float time : {0.0f, 0.3f, 0.5f, 0.8f, 1.0f}) {
    SCOPED_TRACE(time);
    for (RayRecord ray : grid) {
      ray.time = time;
      RayRecord own = ray, global = ray;
      const bool want = ownTrees(objects, own);
      expectSameHit(want, own, g.intersect(global) != 0, global);
      if (want) tally.count(objects, own);
    }
  }
  for (int n : tally.perObject) EXPECT_GT(n, 30);
}

TEST(GlobalHairTree, ARayPassesOnlyTheStrandItStartsOn) {
  const RandomHair a(2000, 7), b(2000, 8);
  std::vector<Object> objects;
  objects.emplace_back(&a.sample, nullptr, 700000, token(0));
  objects.emplace_back(&b.sample, nullptr, 900000, token(1));
  GlobalHairTree g;
  addAll(g, objects);
  g.build();
  int passed = 0;
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> strand(0, 3999);
  for (const RayRecord& ray : rayGrid(24, 11)) {
    RayRecord first = ray;
    if (!ownTrees(objects, first)) continue;
    // Starting on the strand hit first: the next one behind it, of either
    // object.
    RayRecord own = ray, global = ray;
    own.skipId = global.skipId = first.hitId;
    const bool want = ownTrees(objects, own);
    expectSameHit(want, own, g.intersect(global) != 0, global);
    if (want) passed++;
    // A start that is no strand's id, whatever number it is inside the
    // global tree, hides nothing.
    RayRecord own2 = ray, global2 = ray;
    own2.skipId = global2.skipId = strand(rng);
    const bool want2 = ownTrees(objects, own2);
    expectSameHit(want2, own2, g.intersect(global2) != 0, global2);
    EXPECT_EQ(global2.hitId, first.hitId);
  }
  EXPECT_GT(passed, 20);
}

TEST(GlobalHairTree, RebuildsOverTheEntriesHeldThen) {
  RandomHair a(1500, 12), b(1500, 13);
  std::vector<Object> both;
  both.emplace_back(&a.sample, nullptr, 100, token(0));
  both.emplace_back(&b.sample, nullptr, 5000, token(1));
  GlobalHairTree g;
  EXPECT_FALSE(g.changed());
  addAll(g, both);
  EXPECT_TRUE(g.changed());
  g.build();
  EXPECT_FALSE(g.changed());
  EXPECT_EQ(g.ownerOf(token(1)), token(1));

  // Without b: b's hits are gone, a's are what a's tree alone finds; until
  // the build the tree is the one built before.
  const std::vector<RayRecord> grid = rayGrid(24, 14);
  EXPECT_TRUE(g.remove(token(1)));
  EXPECT_FALSE(g.remove(token(1)));
  EXPECT_TRUE(g.changed());
  EXPECT_EQ(g.ownerOf(token(1)), nullptr);
  int bSeenBefore = 0;
  for (RayRecord ray : grid) bSeenBefore += g.intersect(ray) && ray.hitPrim == token(1) ? 1 : 0;
  EXPECT_GT(bSeenBefore, 0);
  g.build();
  std::vector<Object> onlyA;
  onlyA.emplace_back(&a.sample, nullptr, 100, token(0));
  for (const RayRecord& ray : grid) {
    RayRecord own = ray, global = ray;
    const bool want = ownTrees(onlyA, own);
    expectSameHit(want, own, g.intersect(global) != 0, global);
  }

  // b back, moved: the new build sees it where it is now.
  for (int k = 0; k < b.sample.positions.count(); k++) b.sample.positions[k] += Vector(0.0f, 0.0f, 0.5f);
  b.sample.computeTangents();
  ASSERT_TRUE(g.addStatic(token(1), token(1), 5000, &b.sample));
  g.build();
  std::vector<Object> moved;
  moved.emplace_back(&a.sample, nullptr, 100, token(0));
  moved.emplace_back(&b.sample, nullptr, 5000, token(1));
  for (const RayRecord& ray : grid) {
    RayRecord own = ray, global = ray;
    const bool want = ownTrees(moved, own);
    expectSameHit(want, own, g.intersect(global) != 0, global);
  }

  // Nothing held: no tree, no hit, an empty box.
  g.clear();
  g.build();
  EXPECT_EQ(g.numTrees(), 0);
  for (RayRecord ray : grid) EXPECT_EQ(g.intersect(ray), 0);
  KaloBBox box;
  g.bounds(box);
  EXPECT_GT(box.lo[0], box.hi[0]);
}

TEST(GlobalHairTree, BoundsAreTheUnionOfTheObjectsBoxes) {
  const RandomHair a(500, 15), m(500, 16, 0.4f);
  StaticHairTree ta(a.sample);
  MovingHairTree tm(m.sample, m.end);
  GlobalHairTree g;
  ASSERT_TRUE(g.addStatic(token(0), token(0), 0, &a.sample));
  ASSERT_TRUE(g.addMoving(token(1), token(1), 500, &m.sample, &m.end));
  g.build();
  StaticBox sa;
  ta.treeBounds(sa);
  MovingBox mb;
  tm.treeMovingBounds(mb);
  Box want = sa;
  want += mb.overInterval();
  KaloBBox got;
  g.bounds(got);
  for (int k = 0; k < 3; k++) {
    EXPECT_EQ(got.lo[k], double(want.pmin[k]));
    EXPECT_EQ(got.hi[k], double(want.pmax[k]));
  }
}

TEST(GlobalHairTree, StrandsTheirOwnTreeLeavesOutKeepTheNumbersOfTheRest) {
  // Three strands along z at x = -0.5, 0 and 0.5; the middle one's knots
  // would run past the positions, so its own tree leaves it out, and the
  // third keeps its id (id + 2). A one-knot strand before them shifts
  // nothing either.
  HairStrandTable table;
  int* counts = table.knotCounts.create(4);
  int* first = table.firstKnots.create(4);
  const int c[4] = {1, 3, 4, 3}, f[4] = {0, 1, 100, 4};
  for (int i = 0; i < 4; i++) {
    counts[i] = c[i];
    first[i] = f[i];
  }
  float* w = table.widths.create(7);
  for (int i = 0; i < 7; i++) w[i] = 0.2f;
  StrandSample sample;
  sample.table = &table;
  Vector* p = sample.positions.create(7);
  p[0] = Vector(0, 0, 0);
  for (int k = 0; k < 3; k++) {
    p[1 + k] = Vector(-0.5f, 0.0f, float(k));
    p[4 + k] = Vector(0.5f, 0.0f, float(k));
  }
  // Tangents by hand: computed ones follow the knot counts, not these
  // first knots. Along z, the width long.
  Vector* t = sample.tangents.create(7);
  for (int k = 0; k < 7; k++) t[k] = Vector(0.0f, 0.0f, 0.2f);
  const RandomHair other(300, 17);
  std::vector<Object> objects;
  objects.emplace_back(&other.sample, nullptr, 0, token(1));
  objects.emplace_back(&sample, nullptr, 300, token(0));
  GlobalHairTree g;
  addAll(g, objects);
  // Ids that would pass 2^31 - 1, and samples without a table, are refused.
  StrandSample bare;
  EXPECT_FALSE(g.addStatic(token(2), token(2), 0x7fffffff - 2, &sample));
  EXPECT_FALSE(g.addStatic(token(2), token(2), 0, &bare));
  EXPECT_FALSE(g.addStatic(token(2), token(2), 0, nullptr));
  EXPECT_FALSE(g.addMoving(token(2), token(2), 0, &sample, nullptr));
  EXPECT_EQ(g.numEntries(), 2);
  g.build();
  int seen[4] = {0, 0, 0, 0};
  for (int i = 0; i < 41; i++) {
    RayRecord ray;
    ray.origin[0] = -1.0 + 0.05 * i;
    ray.origin[1] = -5.0;
    ray.origin[2] = 0.75;
    ray.dir = Vector(0.0f, 1.0f, 0.0f);
    RayRecord own = ray, global = ray;
    const bool want = ownTrees(objects, own);
    expectSameHit(want, own, g.intersect(global) != 0, global);
    if (want && own.hitPrim == token(0)) seen[own.strand]++;
  }
  EXPECT_EQ(seen[1] > 0, true);
  EXPECT_EQ(seen[2], 0);
  EXPECT_EQ(seen[3] > 0, true);
}
