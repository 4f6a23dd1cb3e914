// kalo-test: threads KDTreeBuild KDTreeOriented
#include "controls/kdtree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <vector>

using KUtils::Box;
using KUtils::Vector;

namespace {

// A closed, outward-facing icosphere of radius 1.
std::vector<Triangle> icosphere(int levels) {
  // The golden ratio places the twelve corners of an icosahedron. They lie about 1.9 from the
  // origin, so unit() has to bring them to radius 1 before they are used.
  const float t = (1.0f + std::sqrt(5.0f)) / 2;
  std::vector<Vector> v = {{-1, t, 0},  {1, t, 0},  {-1, -t, 0}, {1, -t, 0}, {0, -1, t},  {0, 1, t},
                           {0, -1, -t}, {0, 1, -t}, {t, 0, -1},  {t, 0, 1},  {-t, 0, -1}, {-t, 0, 1}};
  const int f[20][3] = {{0, 11, 5},  {0, 5, 1},  {0, 1, 7},  {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
                        {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
                        {3, 8, 9},   {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
  const auto unit = [](Vector p) { return p * (1.0f / std::sqrt(KUtils::dot(p, p))); };
  std::vector<Triangle> tris;
  for (const auto& face : f) tris.push_back({unit(v[face[0]]), unit(v[face[1]]), unit(v[face[2]])});
  // Each level replaces a triangle by four, giving 20 * 4^levels: 320 triangles at level 2, 1280
  // at level 3 and 5120 at level 4.
  for (int l = 0; l < levels; l++) {
    std::vector<Triangle> next;
    for (const Triangle& tr : tris) {
      // Neighbouring triangles work out the midpoint of a shared edge separately. As a + b equals
      // b + a in floating point too, both get the same point and the mesh stays closed. The four
      // children keep the parent's corner order, so they still face outward.
      const Vector ab = unit((tr.a + tr.b) * 0.5f), bc = unit((tr.b + tr.c) * 0.5f), ca = unit((tr.c + tr.a) * 0.5f);
      next.push_back({tr.a, ab, ca});
      next.push_back({tr.b, bc, ab});
      next.push_back({tr.c, ca, bc});
      next.push_back({ab, bc, ca});
    }
    tris.swap(next);
  }
  return tris;
}

// Feeds triangles to the tree: an item number is an index into tris, for boxes and ray tests
// alike. The list must be complete before build, and changing it afterwards leaves the nodes
// describing old items.
class TriangleTree : public iKDTree {
 public:
  explicit TriangleTree(std::vector<Triangle> t) : tris(std::move(t)) {}
  void getItemBox(int i, Box& b) const override {
    b.init();
    b.addPoint(tris[static_cast<size_t>(i)].a);
    b.addPoint(tris[static_cast<size_t>(i)].b);
    b.addPoint(tris[static_cast<size_t>(i)].c);
  }
  int intersectItem(int i, Ray& ray, void*) const override { return tris[static_cast<size_t>(i)].intersectRay(ray); }
  // Returning true asks the build to stop. The default limit of 1 << 30 lies far above 0x10000,
  // the progress of a whole build, so a test has to lower cancelAt to get a cancelled one.
  bool onProgress(int p) override {
    progressCalls++;
    lastProgress = p;
    return p >= cancelAt;
  }
  std::vector<Triangle> tris;
  int progressCalls = 0;
  int lastProgress = 0;
  int cancelAt = 1 << 30;
};

// Items without extent: it supplies just a centre for each item, so its trees are built with the
// points flag, the last argument of build, set.
class PointTree : public iKDTree {
 public:
  explicit PointTree(std::vector<Vector> p) : points(std::move(p)) {}
  Vector getItemCenter(int i) const override { return points[static_cast<size_t>(i)]; }
  std::vector<Vector> points;
};

// Unit cubes turned about an axis, as oriented boxes.
class OrientedTree : public iKDTree {
 public:
  // Each transform holds a box's centre in offs and its three half-axes in m.f, so a row's length
  // is half the box's side along that direction.
  std::vector<KUtils::Transform> boxes;
  void getItemTransform(int i, KUtils::Transform& t) const override { t = boxes[static_cast<size_t>(i)]; }
  Vector getItemCenter(int i) const override { return boxes[static_cast<size_t>(i)].offs; }
  int intersectItem(int i, Ray& ray, void*) const override {
    // The slab test in the box's own frame (orthogonal half-axes).
    const KUtils::Transform& t = boxes[static_cast<size_t>(i)];
    // Starting from the ray's own limits, not from infinity, means that a box lying wholly before
    // tMin or beyond tMax drops out as the interval becomes empty.
    double nearT = ray.tMin, farT = ray.tMax;
    for (int k = 0; k < 3; k++) {
      const Vector h = t.m.f[k];
      // Dividing by the squared length measures origin and direction in half-axes, so the box
      // spans -1 to 1 on each axis. With h = (0.5, 0, 0), a box at the origin and a ray from x =
      // -3 along +x, o is -6 and d is 2: the walls are met at t = 2.5 and 3.5.
      const double h2 = KUtils::dotd(h, h);
      const double o =
          ((ray.origin[0] - t.offs.x) * h.x + (ray.origin[1] - t.offs.y) * h.y + (ray.origin[2] - t.offs.z) * h.z) / h2;
      const double d = (ray.dir[0] * h.x + ray.dir[1] * h.y + ray.dir[2] * h.z) / h2;
      // A ray parallel to the slab cannot be divided by d. It misses if it runs outside the slab;
      // otherwise this axis sets no limit.
      if (d == 0) {
        if (o < -1 || o > 1) return 0;
        continue;
      }
      double t0 = (-1 - o) / d, t1 = (1 - o) / d;
      // A negative d meets the far wall first, so the two values are put in order before they
      // narrow the interval.
      if (t0 > t1) std::swap(t0, t1);
      nearT = std::max(nearT, t0);
      farT = std::min(farT, t1);
      if (nearT > farT) return 0;
    }
    // nearT has moved past tMin when the ray enters from outside: code 1, with tMax cut to the
    // entry. If it has not moved, the ray starts inside: code 2, with tMax set to the end of the
    // interval. Callers rely on tMax being shortened to find the nearest hit.
    if (ray.tMin < nearT) {
      ray.tMax = nearT;
      return 1;
    }
    ray.tMax = farT;
    return 2;
  }
};

// The three arguments may be evaluated in any order, so one seed can yield other points under
// another compiler. The tests therefore compare against brute force or check ranges, not
// particular random coordinates.
Vector randomIn(std::mt19937& rng, float lo, float hi) {
  std::uniform_real_distribution<float> u(lo, hi);
  return Vector(u(rng), u(rng), u(rng));
}

// Three independent normal values favour no direction, unlike a point drawn from a cube, which
// would favour the corners. The result is scaled to length 1.
Vector randomDir(std::mt19937& rng) {
  std::normal_distribution<float> n;
  Vector d(n(rng), n(rng), n(rng));
  return d * (1.0f / std::sqrt(KUtils::dot(d, d)));
}

// The nearest hit over every item.
int bruteRay(const iKDTree& tree, int n, iKDTree::Ray& ray, int& code) {
  int best = -1;
  for (int i = 0; i < n; i++) {
    // A hit shortens ray.tMax, so a later item can report one only within the distance already
    // found. The last item to report a hit is therefore the nearest, and no distances need
    // comparing here.
    const int c = tree.intersectItem(i, ray, nullptr);
    if (c) {
      best = i;
      code = c;
    }
  }
  return best;
}

// Walks two trees in step and demands exactly equal floats, so a split computed from differently
// ordered sums would show. A failed ASSERT leaves just the current call; the callers go on with
// their other children, and one difference near the root can print many failures.
void expectSameTree(const iKDTree::KDNode* a, const iKDTree::KDNode* b) {
  ASSERT_EQ(a->axis, b->axis);
  ASSERT_EQ(a->count, b->count);
  for (int k = 0; k < 3; k++) {
    ASSERT_EQ(a->box.pmin[k], b->box.pmin[k]);
    ASSERT_EQ(a->box.pmax[k], b->box.pmax[k]);
  }
  if (a->isLeaf()) {
    // The order of items within a leaf may differ between builds, so the contents are compared as
    // multisets, which still notice an item stored twice.
    std::multiset<int> ia(a->items, a->items + a->count), ib(b->items, b->items + b->count);
    ASSERT_EQ(ia, ib);
    return;
  }
  // Axes 0 to 2 divide at a coordinate kept in split. Axis 3 is an oblique plane, whose normal and
  // point are read through asMB().
  if (a->axis < 3) {
    ASSERT_EQ(a->split, b->split);
  } else {
    ASSERT_EQ(a->asMB()->planeNormal.x, b->asMB()->planeNormal.x);
    ASSERT_EQ(a->asMB()->planePoint.y, b->asMB()->planePoint.y);
  }
  expectSameTree(a->child(0), b->child(0));
  expectSameTree(a->child(1), b->child(1));
}

int nodesOf(const iKDTree::KDNode* n) { return n->isLeaf() ? 1 : 1 + nodesOf(n->child(0)) + nodesOf(n->child(1)); }

// Counts the divisions on the longest path, so a root that is itself a leaf has depth 0.
int depthOf(const iKDTree::KDNode* n) {
  return n->isLeaf() ? 0 : 1 + std::max(depthOf(n->child(0)), depthOf(n->child(1)));
}

TEST(KDTreeRays, IcosphereInsideOutside) {
  TriangleTree tree(icosphere(3));
  // After the item count, build takes three flags: oriented boxes, threads, points. The tests
  // below rely on this order.
  ASSERT_EQ(tree.build(static_cast<int>(tree.tris.size()), false, false, false), 1);
  EXPECT_TRUE(tree.isBuilt());
  EXPECT_GT(depthOf(&tree.rootNode()), 4);
  std::mt19937 rng(11);
  int inside = 0, outside = 0;
  for (int i = 0; i < 3000; i++) {
    const Vector p = randomIn(rng, -1.6f, 1.6f);
    const float r = std::sqrt(KUtils::dot(p, p));
    if (r > 0.97f && r < 1.01f) continue;  // the facets lie between 0.98 and 1
    const bool in = tree.castRayZ(p, nullptr);
    EXPECT_EQ(in, r < 0.97f) << p.x << " " << p.y << " " << p.z;
    (r < 1 ? inside : outside)++;
  }
  // Guards against a loop that checks next to nothing. The ball fills about 12 percent of the
  // sampled cube, so some 350 of the 3000 points should lie inside.
  EXPECT_GT(inside, 100);
  EXPECT_GT(outside, 100);
  // Above the mesh, and beside its box.
  EXPECT_FALSE(tree.castRayZ(Vector(0, 0, 2), nullptr));
  EXPECT_FALSE(tree.castRayZ(Vector(3, 0, 0), nullptr));
  EXPECT_TRUE(tree.castRayZ(Vector(0.1f, 0.2f, -0.5f), nullptr));
}

TEST(KDTreeRays, RandomRaysMatchBruteForce) {
  TriangleTree tree(icosphere(3));
  // Some loose triangles inside and outside, so rays meet more than a shell.
  std::mt19937 rng(5);
  for (int i = 0; i < 300; i++) {
    const Vector c = randomIn(rng, -2, 2);
    tree.tris.push_back({c, c + randomIn(rng, -0.2f, 0.2f), c + randomIn(rng, -0.2f, 0.2f)});
  }
  const int n = static_cast<int>(tree.tris.size());
  ASSERT_EQ(tree.build(n, false, false, false), 1);
  int hits = 0;
  for (int i = 0; i < 10000; i++) {
    iKDTree::Ray a, b;
    const Vector o = randomIn(rng, -2.5f, 2.5f);
    // Every third direction has length 3. Hit distances are measured in multiples of the
    // direction, so this catches code that assumes a unit length. Every fifth ray also ends at
    // 0.7, so that hits beyond the limit occur.
    const Vector d = randomDir(rng) * (i % 3 == 0 ? 3.0f : 1.0f);
    const double t1 = i % 5 == 0 ? 0.7 : 1e18;
    a.init(o, d, 0, 0, 0, t1);
    b.init(o, d, 0, 0, 0, t1);
    int codeA = 0, codeB = 0;
    const int ha = tree.traverseRay(&tree.rootNode(), a, nullptr, nullptr, &codeA);
    const int hb = bruteRay(tree, n, b, codeB);
    // Two rays are needed because each search shortens its own. The item numbers are not compared:
    // where triangles share an edge, both may be hit at the same distance and either is a valid
    // answer. The distance and the side code must still agree.
    ASSERT_EQ(ha >= 0, hb >= 0) << i;
    if (hb < 0) continue;
    hits++;
    EXPECT_DOUBLE_EQ(a.tMax, b.tMax) << i;
    EXPECT_EQ(codeA, codeB) << i;
  }
  EXPECT_GT(hits, 1000);
}

TEST(KDTreeRays, ControlsSkipAndRefuseHits) {
  TriangleTree tree(icosphere(2));
  const int n = static_cast<int>(tree.tris.size());
  ASSERT_EQ(tree.build(n, false, false, false), 1);
  // skip leaves out even items before they are tested, and a true result from onItem refuses a hit
  // already found. What remains are front hits, code 1, on odd items not divisible by 3: items 1,
  // 5, 7 and 11 may count, item 9 may not.
  class Refuse final : public iKDTree::TraverseControl {
   public:
    bool skip(int item) override { return item % 2 == 0; }
    bool onItem(int item, double, double code) override { return item % 3 == 0 || code != 1; }
  } refuse;
  class Filtered final : public TriangleTree {
   public:
    using TriangleTree::TriangleTree;
    int intersectItem(int i, Ray& ray, void* d) const override {
      if (i % 2 == 0 || i % 3 == 0) return 0;
      // The test runs on a copy because a refused hit must not shorten the real ray; otherwise it
      // would hide an acceptable triangle behind it. Only an accepted hit passes its distance on.
      Ray probe = ray;
      const int c = TriangleTree::intersectItem(i, probe, d);
      if (c != 1) return 0;
      ray.tMax = probe.tMax;
      return c;
    }
  } brute(tree.tris);
  std::mt19937 rng(9);
  for (int i = 0; i < 2000; i++) {
    iKDTree::Ray a, b;
    const Vector o = randomIn(rng, -2, 2), d = randomDir(rng);
    a.init(o, d, 0, 0, 0, 1e18);
    b.init(o, d, 0, 0, 0, 1e18);
    int code = 0, bcode = 0;
    const int ha = tree.traverseRay(&tree.rootNode(), a, &refuse, nullptr, &code);
    const int hb = bruteRay(brute, n, b, bcode);
    ASSERT_EQ(ha, hb) << i;
    if (hb >= 0) {
      EXPECT_DOUBLE_EQ(a.tMax, b.tMax);
    }
  }
}

TEST(KDTreeBuild, ThreadedBuildEqualsSingleThreaded) {
  std::vector<Triangle> tris = icosphere(4);
  std::mt19937 rng(3);
  for (int i = 0; i < 2000; i++) {
    const Vector c = randomIn(rng, -3, 3);
    tris.push_back({c, c + randomIn(rng, -0.1f, 0.1f), c + randomIn(rng, -0.1f, 0.1f)});
  }
  TriangleTree single(tris);
  ASSERT_EQ(single.build(static_cast<int>(tris.size()), false, false, false), 1);
  EXPECT_EQ(single.threadDepth, -1);
  // The expected thread depth is log2(processors) - 1: 0 for 2 processors, 1 for 4 and 3 for 16.
  // By the same rule one processor gives -1, the value of a build without threads.
  for (int processors : {2, 4, 16}) {
    TriangleTree threaded(tris);
    threaded.processors = processors;
    ASSERT_EQ(threaded.build(static_cast<int>(tris.size()), false, true, false), 1);
    EXPECT_EQ(threaded.threadDepth, processors == 2 ? 0 : (processors == 4 ? 1 : 3));
    EXPECT_EQ(threaded.progress, single.progress);
    // Threads may change the speed of a build but not its outcome: the same splits, boxes and leaf
    // contents are required for each processor count.
    expectSameTree(&single.rootNode(), &threaded.rootNode());
  }
  // Leaves below depth 8 and divided nodes at depth 8 report their share.
  EXPECT_GT(single.progress, 0x8000);
  EXPECT_LE(single.progress, 0x10000);
  EXPECT_EQ(single.lastProgress, single.progress);
  TriangleTree one(tris);
  one.processors = 1;
  ASSERT_EQ(one.build(static_cast<int>(tris.size()), false, true, false), 1);
  EXPECT_EQ(one.threadDepth, -1);

  // The same comparison for points, which are built with another flag and divided by other rules
  // than boxes.
  std::vector<Vector> pts;
  for (int i = 0; i < 20000; i++) pts.push_back(randomIn(rng, -5, 5));
  PointTree ps(pts), pt(pts);
  pt.processors = 8;
  ASSERT_EQ(ps.build(20000, false, false, true), 1);
  ASSERT_EQ(pt.build(20000, false, true, true), 1);
  expectSameTree(&ps.rootNode(), &pt.rootNode());
}

TEST(KDTreeBuild, LeavesAndDegenerateCases) {
  std::vector<Triangle> fifteen;
  for (int i = 0; i < 15; i++) {
    const Vector c(static_cast<float>(i), 0, 0);
    fifteen.push_back({c, c + Vector(0.5f, 0, 0), c + Vector(0, 0.5f, 0)});
  }
  TriangleTree few(fifteen);
  // Fifteen items stay in one leaf and the sixteenth makes the root divide, which fixes the
  // smallest item count that is split for boxes.
  ASSERT_EQ(few.build(15, false, false, false), 1);
  EXPECT_TRUE(few.rootNode().isLeaf());
  EXPECT_EQ(few.rootNode().count, 15);
  fifteen.push_back({Vector(20, 0, 0), Vector(20.5f, 0, 0), Vector(20, 0.5f, 0)});
  TriangleTree sixteen(fifteen);
  ASSERT_EQ(sixteen.build(16, false, false, false), 1);
  EXPECT_FALSE(sixteen.rootNode().isLeaf());
  const Triangle same{Vector(0, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0)};
  // There are enough items to divide, but identical boxes would all fall on both sides of a plane
  // or on one, so no split gains anything and the root stays a leaf.
  TriangleTree identical(std::vector<Triangle>(16, same));
  ASSERT_EQ(identical.build(16, false, false, false), 1);
  EXPECT_TRUE(identical.rootNode().isLeaf());
  // The root box is the items' union grown by 1e-5 of its diagonal.
  const float grow = std::sqrt(2.0f) * 1e-5f;
  EXPECT_FLOAT_EQ(identical.rootNode().box.pmin.x, -grow);
  EXPECT_FLOAT_EQ(identical.rootNode().box.pmax.y, 1 + grow);
  EXPECT_FLOAT_EQ(identical.rootNode().box.pmax.z, grow);

  // Forty equal points exceed the leaf size for points, yet no plane parts them. The build still
  // returns 1; the failure to divide shows in the kDegenerate bit and in the count of unsplit
  // items.
  PointTree flat(std::vector<Vector>(40, Vector(1, 2, 3)));
  ASSERT_EQ(flat.build(40, false, false, true), 1);
  EXPECT_TRUE(flat.rootNode().isLeaf());
  EXPECT_EQ(flat.buildResult.load() & iKDTree::kDegenerate, iKDTree::kDegenerate);
  EXPECT_EQ(flat.unsplitCount.load(), 40);
  // An empty tree builds successfully and can be queried, finding nothing.
  PointTree none(std::vector<Vector>{});
  EXPECT_EQ(none.build(0, false, false, true), 1);
  iKDTree::Neighbour r[2];
  EXPECT_EQ(none.findNearest(Vector(0, 0, 0), r, 2, 10, nullptr), 0);
}

// Boxes along x whose division is worked by hand.
class BoxTree : public iKDTree {
 public:
  std::vector<Box> boxes;
  void getItemBox(int i, Box& b) const override { b = boxes[static_cast<size_t>(i)]; }
};

TEST(KDTreeBuild, DivisionWorkedByHand) {
  // Twenty unit boxes at x = 0, 2, ..., 38: the mean centre is 19.5, ten
  // boxes lie on either side of it.
  BoxTree row;
  for (int i = 0; i < 20; i++)
    row.boxes.push_back(
        Box(Vector(2.0f * static_cast<float>(i), 0, 0), Vector(2.0f * static_cast<float>(i) + 1, 1, 1)));
  ASSERT_EQ(row.build(20, false, false, false), 1);
  const iKDTree::KDNode& root = row.rootNode();
  ASSERT_EQ(root.axis, 0);
  EXPECT_FLOAT_EQ(root.split, 19.5f);
  EXPECT_EQ(root.child(0)->count, 10);
  EXPECT_EQ(root.child(1)->count, 10);
  EXPECT_TRUE(root.child(0)->isLeaf());
  // Box 9 ends at x = 19 and box 10 begins at 20, so the children's boxes leave out the gap around
  // the split at 19.5. Unlike the root's box, they are not grown.
  EXPECT_FLOAT_EQ(root.child(0)->box.pmax.x, 19.0f);  // its items' union
  EXPECT_FLOAT_EQ(root.child(1)->box.pmin.x, 20.0f);
  EXPECT_EQ(row.progress, 0x10000);  // two leaves at depth 1, half each

  // Sixteen boxes, eight of them straddling the mean: each side holds 12,
  // which passes only because straddlers count an eighth (12 < 16 - 2 - 1).
  BoxTree shared;
  for (int i = 0; i < 4; i++) shared.boxes.push_back(Box(Vector(-10, 0, 0), Vector(-9, 1, 1)));
  for (int i = 0; i < 4; i++) shared.boxes.push_back(Box(Vector(9, 0, 0), Vector(10, 1, 1)));
  for (int i = 0; i < 8; i++) shared.boxes.push_back(Box(Vector(-1, 0, 0), Vector(1, 1, 1)));
  // The centres lie at -9.5, 9.5 and 0, so the mean is 0. Each side receives its own four boxes
  // and all eight straddlers, which makes 12.
  ASSERT_EQ(shared.build(16, false, false, false), 1);
  ASSERT_EQ(shared.rootNode().axis, 0);
  EXPECT_EQ(shared.rootNode().child(0)->count, 12);
  EXPECT_EQ(shared.rootNode().child(1)->count, 12);
  // One more straddler per side is too many.
  BoxTree tooMany;
  for (int i = 0; i < 3; i++) tooMany.boxes.push_back(Box(Vector(-10, 0, 0), Vector(-9, 1, 1)));
  for (int i = 0; i < 3; i++) tooMany.boxes.push_back(Box(Vector(9, 0, 0), Vector(10, 1, 1)));
  for (int i = 0; i < 10; i++) tooMany.boxes.push_back(Box(Vector(-1, 0, 0), Vector(1, 1, 1)));
  // Three boxes on each side and ten across the mean would give both children 13 items. The
  // condition 13 < 16 - 2 - 1 fails, so the root is not divided.
  ASSERT_EQ(tooMany.build(16, false, false, false), 1);
  EXPECT_TRUE(tooMany.rootNode().isLeaf());

  // Points: fewer than 32 stay one leaf; 32 split at their mean along the
  // longest side.
  std::vector<Vector> pts;
  // y runs from 0 to 31 while x stays within 0.3, so y is the longest side. Its mean is 15.5,
  // which puts points 0 to 15 in the first child.
  for (int i = 0; i < 32; i++) pts.push_back(Vector(0.1f * static_cast<float>(i % 4), static_cast<float>(i), 0));
  PointTree p31(std::vector<Vector>(pts.begin(), pts.end() - 1)), p32(pts);
  ASSERT_EQ(p31.build(31, false, false, true), 1);
  EXPECT_TRUE(p31.rootNode().isLeaf());
  ASSERT_EQ(p32.build(32, false, false, true), 1);
  ASSERT_EQ(p32.rootNode().axis, 1);
  EXPECT_FLOAT_EQ(p32.rootNode().split, 15.5f);
  EXPECT_EQ(p32.rootNode().child(0)->count, 16);
  EXPECT_EQ(p32.rootNode().child(0)->box.pmax.y, 15.0f);  // recomputed from its points
}

TEST(KDTreeBuild, CancelledBuildStillAnswers) {
  TriangleTree tree(icosphere(4));
  // 0x2000 is an eighth of a whole build, so the build is stopped early, with parts of the tree
  // still undivided.
  tree.cancelAt = 0x2000;
  const int n = static_cast<int>(tree.tris.size());
  ASSERT_EQ(tree.build(n, false, false, false), 1);
  EXPECT_TRUE(tree.flags.load() & iKDTree::kCancelled);
  EXPECT_LT(tree.progress, 0x10000);
  TriangleTree full(icosphere(4));
  ASSERT_EQ(full.build(n, false, false, false), 1);
  EXPECT_LT(nodesOf(&tree.rootNode()), nodesOf(&full.rootNode()));
  std::mt19937 rng(2);
  for (int i = 0; i < 500; i++) {
    iKDTree::Ray a, b;
    const Vector o = randomIn(rng, -2, 2), d = randomDir(rng);
    a.init(o, d, 0, 0, 0, 1e18);
    b.init(o, d, 0, 0, 0, 1e18);
    int ca = 0, cb = 0;
    // Cancelling leaves larger leaves, not missing items, so a ray has more triangles to test but
    // must find the same one as the full search.
    EXPECT_EQ(tree.traverseRay(&tree.rootNode(), a, nullptr, nullptr, &ca), bruteRay(tree, n, b, cb));
  }
  // A new build starts over, uncancelled.
  tree.cancelAt = 1 << 30;
  ASSERT_EQ(tree.build(n, false, false, false), 1);
  // Equality with a tree that was never cancelled shows that nothing of the stopped build, neither
  // its flag nor its nodes, carries over.
  expectSameTree(&tree.rootNode(), &full.rootNode());
}

TEST(KDTreePoints, NearestAndRadiusMatchBruteForce) {
  std::mt19937 rng(4);
  std::vector<Vector> pts;
  for (int i = 0; i < 5000; i++) pts.push_back(randomIn(rng, -1, 1));
  PointTree tree(pts);
  ASSERT_EQ(tree.build(5000, false, false, true), 1);
  for (int q = 0; q < 300; q++) {
    const Vector p = randomIn(rng, -1.2f, 1.2f);
    for (int k : {1, 3, 8, 40}) {
      const float maxD = q % 4 == 0 ? 0.1f : 10.0f;
      std::vector<iKDTree::Neighbour> got(static_cast<size_t>(k));
      const int n = tree.findNearest(p, got.data(), k, maxD, nullptr);
      std::vector<std::pair<float, int>> all;
      for (int i = 0; i < 5000; i++) {
        const Vector d = pts[static_cast<size_t>(i)] - p;
        const float d2 = d.x * d.x + d.y * d.y + d.z * d.z;
        // The maximum distance is inclusive here, whereas the radius search below uses a strict
        // comparison. The two limits must not be merged.
        if (d2 <= maxD * maxD) all.push_back({d2, i});
      }
      std::sort(all.begin(), all.end());
      // Fewer than k results are correct when fewer points lie within reach. The results come in
      // no promised order, so they are compared as sets.
      ASSERT_EQ(n, std::min<int>(k, static_cast<int>(all.size())));
      std::set<int> want, have;
      for (int i = 0; i < n; i++) {
        want.insert(all[static_cast<size_t>(i)].second);
        have.insert(got[static_cast<size_t>(i)].item);
      }
      EXPECT_EQ(have, want) << q << " k " << k;
    }
    const float r = 0.05f + 0.1f * static_cast<float>(q % 3);
    iArray<int, int, 0> inside;
    tree.collectInRadius(p, r, inside);
    std::set<int> have(inside.data, inside.data + inside.count), want;
    for (int i = 0; i < 5000; i++) {
      const Vector d = pts[static_cast<size_t>(i)] - p;
      if (r * r > d.x * d.x + d.y * d.y + d.z * d.z) want.insert(i);
    }
    EXPECT_EQ(have, want) << q;
    // The set drops repeated items, so equal sizes prove that no point was collected twice.
    EXPECT_EQ(inside.count, static_cast<int>(have.size()));
  }
  iKDTree::Neighbour r[1];
  EXPECT_EQ(tree.findNearest(Vector(0, 0, 0), r, 0, 10, nullptr), 0);
}

TEST(KDTreePoints, SmallCases) {
  PointTree five({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}});
  ASSERT_EQ(five.build(5, false, false, true), 1);
  iKDTree::Neighbour r[3];
  // From 0.9 the distances are 0.9, 0.1, 1.1, 2.1 and 3.1, so items 0, 1 and 2 are the nearest
  // three.
  ASSERT_EQ(five.findNearest(Vector(0.9f, 0, 0), r, 3, 100, nullptr), 3);
  std::set<int> got{r[0].item, r[1].item, r[2].item};
  EXPECT_EQ(got, (std::set<int>{0, 1, 2}));
  // Exactly at the radius: left out.
  iArray<int, int, 0> out;
  five.collectInRadius(Vector(0, 0, 0), 1, out);
  ASSERT_EQ(out.count, 1);
  EXPECT_EQ(out[0], 0);
  // The cone of radius 0: only centres on the line.
  iKDTree::Ray ray;
  // After origin and direction, init takes the radius at the start, its growth per unit of t, and
  // the limits tMin and tMax.
  ray.init(Vector(-1, 0, 0), Vector(1, 0, 0), 0, 0, 0, 1e18);
  EXPECT_EQ(five.findInCone(ray, nullptr), 0);
  ray.init(Vector(-1, 0.001f, 0), Vector(1, 0, 0), 0, 0, 0, 1e18);
  EXPECT_EQ(five.findInCone(ray, nullptr), -1);
  // The radius is 0.1 + 0.2 t, and the points lie 0.5 from the axis. Item 0 at t = 1 is outside
  // the radius of 0.3, so item 1 is the first one reached.
  ray.init(Vector(-1, 0.5f, 0), Vector(1, 0, 0), 0.1f, 0.2f, 0, 1e18);
  EXPECT_EQ(five.findInCone(ray, nullptr), 1);  // the cone widens to 0.5 at t = 2
  EXPECT_DOUBLE_EQ(ray.tMax, 2.0);
}

TEST(KDTreePoints, ConeMatchesBruteForce) {
  std::mt19937 rng(8);
  std::vector<Vector> pts;
  for (int i = 0; i < 3000; i++) pts.push_back(randomIn(rng, -1, 1));
  PointTree tree(pts);
  ASSERT_EQ(tree.build(3000, false, false, true), 1);
  for (int q = 0; q < 500; q++) {
    const Vector o = randomIn(rng, -1.5f, 1.5f), d = randomDir(rng);
    const float r = 0.02f * static_cast<float>(q % 4), slope = 0.05f * static_cast<float>(q % 3);
    iKDTree::Ray ray;
    ray.init(o, d, r, slope, 0.1, q % 2 ? 1.0 : 1e18);
    const int got = tree.findInCone(ray, nullptr);
    int want = -1;
    double best = q % 2 ? 1.0 : 1e18;
    for (int i = 0; i < 3000; i++) {
      const Vector c = pts[static_cast<size_t>(i)] - o;
      // t is where the axis passes closest to the point, and qv is the offset from the axis there.
      // The point lies in the cone if that offset is within the radius at t.
      const double t = KUtils::dotd(c, d) * ray.invLen2;
      const Vector qv(static_cast<float>(c.x - d.x * t), static_cast<float>(c.y - d.y * t),
                      static_cast<float>(c.z - d.z * t));
      const double rad = slope * t + r;
      // The small margin lets points on the cone's surface count despite rounding.
      if (KUtils::dotd(qv, qv) > rad * rad * (1 + 1e-6)) continue;
      // The start of the ray is exclusive and its end inclusive, so a point exactly at tMax is
      // found.
      if (t > 0.1 && t <= best) {
        best = t;
        want = i;
      }
    }
    // Two points may lie at almost the same t, and rounding then decides which one wins. In that
    // case only the distance has to agree, but one search finding a point where the other finds
    // none is still a failure.
    if (want >= 0 && got >= 0 && got != want) {
      EXPECT_NEAR(ray.tMax, best, 1e-6) << q;
    } else {
      EXPECT_EQ(got, want) << q;
    }
  }
}

TEST(KDTreePoints, AddingPoints) {
  PointTree tree({});
  for (int i = 0; i < 33; i++)
    tree.points.push_back(Vector(static_cast<float>(i), 0.5f * static_cast<float>(i % 3), 0));
  // Here the tree starts empty and takes points one at a time. The points must already be in the
  // list, since addPoint receives just an index.
  ASSERT_EQ(tree.resetForAdding(true), 1);
  EXPECT_TRUE(tree.isBuilt());
  for (int i = 0; i < 32; i++) ASSERT_EQ(tree.addPoint(i), 1);
  const iKDTree::KDNode& root = tree.rootNode();
  // The 32nd point makes the root divide, the same size at which build splits points.
  ASSERT_FALSE(root.isLeaf());
  EXPECT_EQ(root.axis, 0);
  EXPECT_FLOAT_EQ(root.split, 15.5f);  // the mean of 0..31
  EXPECT_EQ(root.child(0)->count, 16);
  EXPECT_EQ(root.child(1)->count, 16);
  // x = 32 lies beyond the split at 15.5, so the new point is appended to the second child behind
  // its 16 items. The root is not divided afresh.
  ASSERT_EQ(tree.addPoint(32), 1);
  EXPECT_EQ(root.child(1)->count, 17);
  EXPECT_EQ(root.child(1)->items[16], 32);
  EXPECT_EQ(tree.findLeaf(Vector(32, 0, 0)), root.child(1));
  EXPECT_EQ(tree.findLeaf(Vector(3, 0, 0)), root.child(0));
  iKDTree::Neighbour r[1];
  // Item 32 at (32, 1) has a squared distance of 0.04 + 0.36 = 0.40 and item 31 at (31, 0.5) one
  // of 0.64 + 0.01 = 0.65, so the point added after the split must win.
  ASSERT_EQ(tree.findNearest(Vector(31.8f, 0.4f, 0), r, 1, 100, nullptr), 1);
  EXPECT_EQ(r[0].item, 32);

  PointTree same(std::vector<Vector>(3, Vector(1, 1, 1)));
  ASSERT_EQ(same.resetForAdding(true), 1);
  for (int i = 0; i < 3; i++) same.addPoint(i);
  EXPECT_EQ(same.rootNode().count, 2);
  EXPECT_EQ(same.unsplitCount.load(), 1);
  EXPECT_EQ(same.buildResult.load(), iKDTree::kDegenerate);
}

TEST(KDTreeOriented, RaysMatchBruteForce) {
  OrientedTree tree;
  std::mt19937 rng(12);
  for (int i = 0; i < 600; i++) {
    // The angle changes from item to item, and the half-sides s run through 0.05, 0.1, 0.15 and
    // 0.2, so neighbouring boxes share neither direction nor size.
    const float angle = static_cast<float>(i) * 0.37f;
    const float s = 0.05f + 0.05f * static_cast<float>(i % 4);
    const float c = std::cos(angle), sn = std::sin(angle);
    // Long boxes along a turned x axis, so the oblique plane has a use.
    KUtils::Transform t(KUtils::Matrix(Vector(3 * s * c, 3 * s * sn, 0), Vector(-s * sn, s * c, 0), Vector(0, 0, s)),
                        randomIn(rng, -3, 3));
    tree.boxes.push_back(t);
  }
  ASSERT_EQ(tree.build(600, true, false, false), 1);
  EXPECT_TRUE(tree.flags.load() & iKDTree::kOriented);
  bool oblique = false;
  // Visits every inner node with an explicit stack. Each must mark its children as oriented nodes,
  // and at least one must be divided by an oblique plane; without one, the ray checks below would
  // not exercise that kind of split.
  std::vector<const iKDTree::KDNode*> stack{&tree.rootNode()};
  while (!stack.empty()) {
    const iKDTree::KDNode* n = stack.back();
    stack.pop_back();
    if (n->isLeaf()) continue;
    oblique = oblique || n->axis == 3;
    EXPECT_EQ(n->mbChildren, 1);
    stack.push_back(n->child(0));
    stack.push_back(n->child(1));
  }
  EXPECT_TRUE(oblique);
  OrientedTree threaded;
  threaded.boxes = tree.boxes;
  threaded.processors = 4;
  ASSERT_EQ(threaded.build(600, true, true, false), 1);
  expectSameTree(&tree.rootNode(), &threaded.rootNode());
  for (int i = 0; i < 3000; i++) {
    iKDTree::Ray a, b;
    const Vector o = randomIn(rng, -4, 4), d = randomDir(rng);
    a.init(o, d, 0, 0, 0, 1e18);
    b.init(o, d, 0, 0, 0, 1e18);
    int ca = 0, cb = 0;
    const int ha = tree.traverseRay(&tree.rootNode(), a, nullptr, nullptr, &ca);
    const int hb = bruteRay(tree, 600, b, cb);
    // Boxes may overlap or touch, so the test asks for the same hit distance and not for the same
    // item.
    ASSERT_EQ(ha >= 0, hb >= 0) << i;
    if (hb >= 0) {
      EXPECT_DOUBLE_EQ(a.tMax, b.tMax) << i;
    }
  }
  // Every point lands in a leaf, whichever split leads there.
  for (int i = 0; i < 100; i++) EXPECT_TRUE(tree.findLeaf(randomIn(rng, -3, 3))->isLeaf());
}

TEST(RayPrimitives, BoxTriangleSphere) {
  const Box box(Vector(-1, -1, -1), Vector(1, 1, 1));
  iKDTree::Ray r;
  // The origin lies inside the box, so the hit is the exit wall at x = 1, with code 2.
  r.init(Vector(0, 0, 0), Vector(1, 0, 0), 0, 0, 0, 1e18);
  EXPECT_EQ(rayHitsBox(box, r, false), 2);
  EXPECT_DOUBLE_EQ(r.tMax, 1.0);
  r.init(Vector(-3, 0, 0), Vector(1, 0, 0), 0, 0, 0, 1e18);
  // With true as the last argument the hit is reported but tMax stays untouched; with false it is
  // cut to the entry at t = 2.
  EXPECT_EQ(rayHitsBox(box, r, true), 1);
  EXPECT_EQ(r.tMax, 1e18);
  EXPECT_EQ(rayHitsBox(box, r, false), 1);
  EXPECT_DOUBLE_EQ(r.tMax, 2.0);
  r.init(Vector(-3, 2, 0), Vector(1, 0, 0), 0, 0, 0, 1e18);
  EXPECT_EQ(rayHitsBox(box, r, false), 0);

  const Triangle t{Vector(0, 0, 1), Vector(1, 0, 1), Vector(0, 1, 1)};  // facing +z
  r.init(Vector(0.2f, 0.2f, 0), Vector(0, 0, 1), 0, 0, 0, 1e18);
  EXPECT_EQ(t.intersectRay(r), 2);  // from behind
  EXPECT_DOUBLE_EQ(r.tMax, 1.0);
  // The triangle is 2 below the origin and the direction has length 2, so the hit is at t = 1.
  // This is also why a limit of 0.9 further down misses it.
  r.init(Vector(0.2f, 0.2f, 3), Vector(0, 0, -2), 0, 0, 0, 1e18);
  EXPECT_EQ(t.intersectRay(r), 1);
  EXPECT_DOUBLE_EQ(r.tMax, 1.0);
  // The third argument must not affect the result, whichever of its values 0 to 7 is given.
  for (int order = 0; order < 8; order++) {
    r.init(Vector(0.2f, 0.2f, 3), Vector(0, 0, -2), 0, 0, 0, 1e18);
    EXPECT_EQ(t.intersectRay(r, order), 1) << order;
  }
  r.init(Vector(0.2f, 0.2f, 3), Vector(0, 0, -2), 0, 0, 0, 0.9);
  EXPECT_EQ(t.intersectRay(r), 0);  // beyond tMax
  // Inside this triangle x + y is at most 1, and here it is 1.6.
  r.init(Vector(0.8f, 0.8f, 0), Vector(0, 0, 1), 0, 0, 0, 1e18);
  EXPECT_EQ(t.intersectRay(r), 0);  // outside the triangle
  r.init(Vector(-1, 0.2f, 1), Vector(1, 0, 0), 0, 0, 0, 1e18);
  EXPECT_EQ(t.intersectRay(r), 0);  // edge-on

  r.init(Vector(0, 0, 0), Vector(0, 0, 1), 0, 0, 0, 1e18);
  // The second argument is the squared radius: 4 means radius 2, so a ray from the centre leaves
  // at t = 2 and one from z = -5 enters at t = 3.
  EXPECT_EQ(intersectSphere(Vector(0, 0, 0), 4, r), 2);
  EXPECT_DOUBLE_EQ(r.tMax, 2.0);
  r.init(Vector(0, 0, -5), Vector(0, 0, 1), 0, 0, 0, 1e18);
  EXPECT_EQ(intersectSphere(Vector(0, 0, 0), 4, r), 1);
  EXPECT_DOUBLE_EQ(r.tMax, 3.0);
  r.init(Vector(0, 3, -5), Vector(0, 0, 1), 0, 0, 0, 1e18);
  EXPECT_EQ(intersectSphere(Vector(0, 0, 0), 4, r), 0);
  r.init(Vector(0, 0, -5), Vector(0, 0, 1), 0, 0, 0, 2.5);
  EXPECT_EQ(intersectSphere(Vector(0, 0, 0), 4, r), 0);

  // Cones: a thin cone beside the box misses, a wide one catches a corner.
  iKDTree::Ray c;
  // The axis runs 1 above the top of the box, so a constant radius of 0.5 falls short and 1.5
  // reaches it.
  c.init(Vector(-5, 2, 0), Vector(1, 0, 0), 0.5f, 0, 0, 1e18);
  EXPECT_FALSE(coneHitsBox(box, c));
  c.init(Vector(-5, 2, 0), Vector(1, 0, 0), 1.5f, 0, 0, 1e18);
  EXPECT_TRUE(coneHitsBox(box, c));
  // The axis is 1.2 * sqrt(2), about 1.70, from the nearest edge of the box. The radius 0.3 t
  // reaches that at about t = 5.7, while the cone passes the box between t = 4 and t = 6.
  c.init(Vector(-5, 2.2f, 2.2f), Vector(1, 0, 0), 0, 0.3f, 0, 1e18);
  EXPECT_TRUE(coneHitsBox(box, c));  // the cone widens past the edge at x = -1
  // Ending at t = 2, the cone gets no further than x = -3 and a radius of 0.6.
  c.init(Vector(-5, 2.2f, 2.2f), Vector(1, 0, 0), 0, 0.3f, 0, 2);
  EXPECT_FALSE(coneHitsBox(box, c));
}

}  // namespace

namespace {

// The progress a finished build reports, from the tree it built: a leaf
// above depth 8 adds its node's share, a node divided at depth 8 its 256,
// nothing deeper adds anything.
int progressOf(const iKDTree::KDNode* n, int depth) {
  // The share halves with each level, so two leaves under the root add 0x8000 each and make the
  // whole 0x10000. At depth 8 the share is 256.
  const int share = 0x10000 >> depth;
  if (n->isLeaf()) return depth < 8 ? share : 0;
  const int own = depth == 8 ? share : 0;
  return own + progressOf(n->child(0), depth + 1) + progressOf(n->child(1), depth + 1);
}

// Leaves at depth 8 and below and divisions at depth 8 both occur in it.
bool reachesPastEight(const iKDTree::KDNode* n, int depth, bool& leafAtEight, bool& dividedAtEight) {
  // The result tells whether some leaf lies deeper than 8. The two flags are set but not cleared
  // here, so a caller must reset them before walking another tree.
  if (n->isLeaf()) {
    if (depth == 8) leafAtEight = true;
    return depth > 8;
  }
  if (depth == 8) dividedAtEight = true;
  // Both calls are made before the results are combined. Written directly as a || b, a true first
  // result would skip the second subtree and could leave a flag unset.
  const bool a = reachesPastEight(n->child(0), depth + 1, leafAtEight, dividedAtEight);
  const bool b = reachesPastEight(n->child(1), depth + 1, leafAtEight, dividedAtEight);
  return a || b;
}

}  // namespace

TEST(KDTreeBuild, ProgressAddsEachNodesShareOnce) {
  for (bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "threaded" : "single");
    TriangleTree tree(icosphere(4));
    const int n = static_cast<int>(tree.tris.size());
    ASSERT_EQ(tree.build(n, false, threaded, false), 1);
    bool leafAtEight = false, dividedAtEight = false;
    // Without such nodes the comparison below would not touch the special cases at depth 8, so
    // their presence is required first.
    ASSERT_TRUE(reachesPastEight(&tree.rootNode(), 0, leafAtEight, dividedAtEight));
    ASSERT_TRUE(dividedAtEight);
    EXPECT_EQ(tree.progress, progressOf(&tree.rootNode(), 0));
    // Points in clusters of uneven size end in leaves at depth 8 too: those
    // add nothing, so the build reports less than the whole.
    std::mt19937 rng(11);
    std::vector<Vector> points;
    for (int c = 0; c < 40; c++) {
      const Vector centre = randomIn(rng, -10, 10);
      // Each cluster gets 20 to 419 points, so some branches run out of points much sooner than
      // others.
      const int count = 20 + static_cast<int>(rng() % 400);
      for (int i = 0; i < count; i++) points.push_back(centre + randomIn(rng, -0.5f, 0.5f));
    }
    PointTree cloud(points);
    ASSERT_EQ(cloud.build(static_cast<int>(points.size()), false, threaded, true), 1);
    leafAtEight = dividedAtEight = false;
    // Only the flags matter here, so the returned value is dropped.
    reachesPastEight(&cloud.rootNode(), 0, leafAtEight, dividedAtEight);
    ASSERT_TRUE(leafAtEight);
    ASSERT_TRUE(dividedAtEight);
    EXPECT_EQ(cloud.progress, progressOf(&cloud.rootNode(), 0));
    EXPECT_LT(cloud.progress, 0x10000);
    // The same for boxes and for oriented boxes in such clusters.
    TriangleTree clusters({});
    OrientedTree turned;
    for (const Vector& c : points) {
      clusters.tris.push_back({c, c + randomIn(rng, -0.01f, 0.01f), c + randomIn(rng, -0.01f, 0.01f)});
      turned.boxes.push_back(
          KUtils::Transform(KUtils::Matrix(Vector(0.01f, 0, 0), Vector(0, 0.01f, 0), Vector(0, 0, 0.01f)), c));
    }
    ASSERT_EQ(clusters.build(static_cast<int>(points.size()), false, threaded, false), 1);
    ASSERT_EQ(turned.build(static_cast<int>(points.size()), true, threaded, false), 1);
    // Both trees are read through the base class, as the progress rule depends on the nodes alone
    // and not on the kind of item.
    for (const iKDTree* t : {static_cast<const iKDTree*>(&clusters), static_cast<const iKDTree*>(&turned)}) {
      leafAtEight = dividedAtEight = false;
      reachesPastEight(&t->rootNode(), 0, leafAtEight, dividedAtEight);
      EXPECT_TRUE(leafAtEight);
      EXPECT_EQ(t->progress, progressOf(&t->rootNode(), 0));
    }
  }
}

// An item exactly at the maximum distance is found; one just past it is not.
TEST(KDTreePoints, AnItemExactlyAtTheMaximumDistanceIsFound) {
  std::vector<Vector> line;
  for (int i = 0; i < 100; i++) line.push_back(Vector(static_cast<float>(i), 0, 0));
  PointTree tree(line);
  ASSERT_EQ(tree.build(100, false, false, true), 1);
  ASSERT_FALSE(tree.rootNode().isLeaf());
  std::vector<iKDTree::Neighbour> r(100);
  for (int at : {0, 1, 31, 32, 40, 63, 64, 99}) {
    // From the origin, item i is at distance i, so a maximum of 31 admits items 0 to 31, which
    // makes 32. Even a maximum of 0 finds the point at the origin itself.
    const int found = tree.findNearest(Vector(0, 0, 0), r.data(), 100, static_cast<float>(at), nullptr);
    EXPECT_EQ(found, at + 1) << at;
    std::set<int> items;
    for (int i = 0; i < found; i++) items.insert(r[static_cast<size_t>(i)].item);
    EXPECT_TRUE(items.count(at)) << at;
  }
  // 39.999996f is the next float below 40, so item 40 is just out of reach and items 0 to 39
  // remain.
  EXPECT_EQ(tree.findNearest(Vector(0, 0, 0), r.data(), 100, 39.999996f, nullptr), 40);
}
