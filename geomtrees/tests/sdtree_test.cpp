// kalo-test: threads SDTreeThreads
// The static triangle tree: nearest hits against brute force, built on the
// calling thread and on workers; leaf rules; the build log.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <mutex>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kgeom/edgetriangle.h"
#include "kgeom/sdtree.h"
#include "kutils/exception.h"
#include "kutils/messagesink.h"
#include "kutils/threadmanager.h"

using namespace KUtils;

namespace {

using Tri = EdgeTriangle;
using Tree = EdgeTriangleTree;

struct Log : MessageSink {
  std::mutex m;
  std::vector<std::pair<int, std::string>> lines;
  void received(int level, const std::string& text) override {
    std::lock_guard<std::mutex> g(m);
    lines.emplace_back(level, text);
  }
  int levelOf(const std::string& prefix) {
    for (auto& l : lines)
      if (l.second.rfind(prefix, 0) == 0) return l.first;
    return -1;
  }
};

void randomTriangles(Tree& t, int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> pos(-10.0f, 10.0f), edge(-0.6f, 0.6f);
  for (int i = 0; i < n; i++) {
    Tri* f = t.newFace();
    f->p0 = Vector(pos(rng), pos(rng), pos(rng));
    f->e1 = Vector(edge(rng), edge(rng), edge(rng));
    f->e2 = Vector(edge(rng), edge(rng), edge(rng));
  }
}

struct Ray {
  double org[3];
  Vector dir;
};
std::vector<Ray> randomRays(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> pos(-12.0f, 12.0f), d(-1.0f, 1.0f);
  std::vector<Ray> rays(static_cast<std::size_t>(n));
  for (auto& r : rays) {
    for (double& o : r.org) o = pos(rng);
    do {
      r.dir = Vector(d(rng), d(rng), d(rng));
    } while (r.dir.lengthSqr() < 1e-3f);
  }
  return rays;
}

// Marks the faces whose bounding sphere (centre c, squared radius r2) the
// line through o along unit d meets. Scaffolding of the brute force below:
// left out of the sanitizers, which would make its 10^9 steps too slow.
__attribute__((no_sanitize("address", "undefined"))) void nearLine(const float* cx, const float* cy, const float* cz,
                                                                   const float* r2, std::size_t nf, const float o[3],
                                                                   const Vector& d, unsigned char* near) {
  for (std::size_t f = 0; f < nf; f++) {
    const float qx = cx[f] - o[0], qy = cy[f] - o[1], qz = cz[f] - o[2];
    const float x = qy * d.z - qz * d.y, y = qz * d.x - qx * d.z, z = qx * d.y - qy * d.x;
    near[f] = x * x + y * y + z * z <= r2[f];
  }
}

// The reference ray-triangle test, written apart from the tree's own:
// Moller-Trumbore in double precision over the exact triangle (p0, p0 + e1,
// p0 + e2). Answers the distance, the weights of corners 1 and 2, and how
// far inside the triangle the crossing lies in barycentric terms (negative
// outside); false for a ray parallel to the plane.
bool referenceHit(const Tri& f, const double org[3], const Vector& dir, double& t, double& u, double& v,
                  double& margin) {
  const double e1[3] = {f.e1.x, f.e1.y, f.e1.z}, e2[3] = {f.e2.x, f.e2.y, f.e2.z};
  const double d[3] = {dir.x, dir.y, dir.z};
  const double p[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
  const double det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
  if (det == 0.0) return false;
  const double s[3] = {org[0] - f.p0.x, org[1] - f.p0.y, org[2] - f.p0.z};
  u = (s[0] * p[0] + s[1] * p[1] + s[2] * p[2]) / det;
  const double q[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]};
  v = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) / det;
  t = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) / det;
  margin = std::fmin(std::fmin(u, v), 1.0 - u - v);
  return true;
}

// A crossing this far inside a face, and this far along the ray, is a hit
// whatever the rounding of either test; closer to an edge or the start it
// may go either way.
constexpr double kSure = 1e-9;

// For every ray, the nearest sure hit over every face (1e30 for none), on
// a few threads: 10^9 face tests, most of them settled by a bounding sphere.
std::vector<double> bruteForce(Tree& t, const std::vector<Ray>& rays) {
  std::vector<const Tri*> faces;
  std::vector<float> cx, cy, cz, r2;
  t.forEachFace([&](const Tri& f) {
    faces.push_back(&f);
    const Vector c = f.p0 + (f.e1 + f.e2) * (1.0f / 3.0f);
    float r = 0.0f;
    for (const Vector& v : {f.p0, f.p0 + f.e1, f.p0 + f.e2}) r = std::fmax(r, (v - c).length());
    // Far wider than rounding: only the exact test below decides the hits.
    r += 1e-3f;
    cx.push_back(c.x);
    cy.push_back(c.y);
    cz.push_back(c.z);
    r2.push_back(r * r);
  });
  const std::size_t nf = faces.size();
  std::vector<double> best(rays.size(), 1e30);
  std::vector<std::thread> pool;
  const unsigned n = 8;
  for (unsigned k = 0; k < n; k++)
    pool.emplace_back([&, k] {
      std::vector<unsigned char> near(nf);
      for (std::size_t i = k; i < rays.size(); i += n) {
        const Ray& ray = rays[i];
        const Vector d = ray.dir / ray.dir.length();
        const float o[3] = {float(ray.org[0]), float(ray.org[1]), float(ray.org[2])};
        nearLine(cx.data(), cy.data(), cz.data(), r2.data(), nf, o, d, near.data());
        for (std::size_t f = 0; f < nf; f++) {
          if (!near[f]) continue;
          double th, u, v, margin;
          if (referenceHit(*faces[f], ray.org, ray.dir, th, u, v, margin) && margin > kSure && th > kSure &&
              th < best[i])
            best[i] = th;
        }
      }
    });
  for (auto& th : pool) th.join();
  return best;
}

// Checks the tree's answer for one ray against the reference: a hit must be
// a crossing of the face it names at the distance and weights it gives, no
// sure hit may lie nearer, and a miss means there is no sure hit.
void expectAnswer(const Tri* hit, double t, const float w[3], const Ray& r, double sureT, std::size_t index) {
  SCOPED_TRACE(index);
  if (!hit) {
    EXPECT_EQ(sureT, 1e30);
    return;
  }
  double rt, u, v, margin;
  ASSERT_TRUE(referenceHit(*hit, r.org, r.dir, rt, u, v, margin));
  EXPECT_GE(margin, -kSure);
  const double tol = 1e-9 * std::fmax(1.0, std::fabs(rt));
  EXPECT_NEAR(t, rt, tol);
  EXPECT_LE(t, sureT + tol);
  EXPECT_NEAR(w[1], u, 1e-5);
  EXPECT_NEAR(w[2], v, 1e-5);
  EXPECT_NEAR(w[0], 1.0 - u - v, 1e-5);
}

// Runs `body` with each build of the leaf walk this processor has made
// current in turn, then goes back to the best.
template <class F>
void forEachLeafWalk(F&& body) {
  const struct {
    SDLeafWalk walk;
    const char* name;
  } walks[] = {{SDLeafWalk::plain, "plain leaf walk"}, {SDLeafWalk::avx2, "AVX2 leaf walk"}};
  for (const auto& w : walks) {
    // Every processor runs the plain build.
    if (!useLeafWalk(w.walk)) {
      EXPECT_NE(w.walk, SDLeafWalk::plain);
      continue;
    }
    SCOPED_TRACE(w.name);
    if constexpr (std::is_invocable_v<F, SDLeafWalk>)
      body(w.walk);
    else
      body();
  }
  EXPECT_TRUE(useLeafWalk(SDLeafWalk::best));
}

// Calls visit(node) for every node of the tree under root, each parent
// before its children, the lower child's subtree before the upper's.
template <class F>
void forEachNode(const SDTreeNode* root, F&& visit) {
  std::vector<const SDTreeNode*> stack;
  if (root) stack.push_back(root);
  while (!stack.empty()) {
    const SDTreeNode* n = stack.back();
    stack.pop_back();
    visit(*n);
    if (n->isLeaf()) continue;
    const SDTreeNode* kids = static_cast<const SDTreeNode*>(n->pointer());
    stack.push_back(kids + 1);
    stack.push_back(kids);
  }
}

// The faces a leaf holds.
const Tri* const* leafFaces(const SDTreeNode& leaf) { return static_cast<const Tri* const*>(leaf.pointer()); }

}  // namespace

TEST(SDTree, NearestHitMatchesBruteForceThreadedAndSingleThreaded) {
  Tree threaded, single;
  randomTriangles(threaded, 100000, 7);
  randomTriangles(single, 100000, 7);
  single.threadedBuild = 0;
  ThreadManager* tm = newThreadManager();
  threaded.build(nullptr, tm, 0, 1);
  single.build(nullptr, tm, 0, 1);
  deleteThreadManager(tm);
  EXPECT_GT(threaded.leafCount, 1000);
  EXPECT_EQ(threaded.numLeafFaces() > 100000, true);  // straddling faces are listed on both sides

  std::vector<Ray> rays = randomRays(10000, 11);
  std::vector<double> expected = bruteForce(single, rays);
  int hits = 0;
  for (std::size_t i = 0; i < rays.size(); i++) {
    const Ray& r = rays[i];
    for (Tree* t : {&threaded, &single}) {
      double tt = -1;
      float w[3] = {-1, -1, -1};
      const Tri* h = t->intersect(r.org, r.dir, 0.0, 1e30, tt, w);
      expectAnswer(h, tt, w, r, expected[i], i);
    }
    if (expected[i] < 1e30) hits++;
  }
  EXPECT_GT(hits, 2000);
}

// Faces far below unit size are met like any other: the interval test
// compares the signs of its two ends, whose product would underflow.
TEST(SDTree, TinyFacesAreHitAsTheReferenceHitsThem) {
  for (const float s : {1.0f, 1e-9f, 1e-13f}) {
    SCOPED_TRACE(s);
    Tree t;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> pos(-10.0f, 10.0f), edge(-0.6f, 0.6f);
    for (int i = 0; i < 3000; i++) {
      Tri* f = t.newFace();
      f->p0 = Vector(pos(rng), pos(rng), pos(rng)) * s;
      f->e1 = Vector(edge(rng), edge(rng), edge(rng)) * s;
      f->e2 = Vector(edge(rng), edge(rng), edge(rng)) * s;
    }
    t.build(nullptr, nullptr, 0, 0);
    // Origins and directions scaled alike keep the distances near 1.
    std::vector<Ray> rays = randomRays(3000, 13);
    for (Ray& r : rays) {
      for (double& o : r.org) o *= double(s);
      r.dir = r.dir * s;
    }
    const std::vector<double> expected = bruteForce(t, rays);
    forEachLeafWalk([&] {
      int hits = 0;
      for (std::size_t i = 0; i < rays.size(); i++) {
        double tt = -1;
        float w[3] = {-1, -1, -1};
        const Tri* h = t.intersect(rays[i].org, rays[i].dir, 0.0, 1e30, tt, w);
        expectAnswer(h, tt, w, rays[i], expected[i], i);
        if (expected[i] < 1e30) hits++;
      }
      EXPECT_GT(hits, 100);
    });
  }
}

TEST(SDTree, LeafRulesAndEmptyTree) {
  Tree empty;
  empty.build(nullptr, nullptr, 0, 0);
  ASSERT_NE(empty.root, nullptr);
  EXPECT_TRUE(empty.root->isLeaf());
  EXPECT_EQ(empty.root->count, 0);
  EXPECT_TRUE(empty.bounds.isEmpty());

  struct Case {
    int faces;
    bool oneLeaf;
  };
  for (Case c : {Case{1, true}, Case{3, true}, Case{4, false}}) {
    Tree t;
    for (int i = 0; i < c.faces; i++) {
      Tri* f = t.newFace();
      f->p0 = Vector(float(3 * i), 0, 0);
      f->e1 = Vector(1, 0, 0);
      f->e2 = Vector(0, 1, 0);
    }
    t.build(nullptr, nullptr, 0, 0);
    EXPECT_EQ(t.root->isLeaf(), c.oneLeaf) << c.faces;
    if (c.oneLeaf) {
      EXPECT_EQ(t.root->count, c.faces);
      EXPECT_EQ(t.leafCount, 1);
    } else {
      EXPECT_GT(t.leafCount, 1);
    }
  }
}

TEST(SDTree, FlatFacesAreNeverSplitAcrossTheirPlane) {
  // All faces in the plane z = 1: the z extent is zero, so no node splits z.
  Tree t;
  for (int i = 0; i < 400; i++) {
    Tri* f = t.newFace();
    f->p0 = Vector(float(i % 20), float(i / 20), 1.0f);
    f->e1 = Vector(0.9f, 0, 0);
    f->e2 = Vector(0, 0.9f, 0);
  }
  t.build(nullptr, nullptr, 0, 0);
  int interior = 0;
  forEachNode(t.root, [&](const SDTreeNode& n) {
    if (n.isLeaf()) return;
    interior++;
    EXPECT_NE(n.axis(), 2);
  });
  EXPECT_GT(interior, 10);
}

TEST(SDTree, ClipKeepsEachSideToItsPart) {
  // Triangle (0,0,0) (4,0,0) (0,4,0) cut at x = 1.
  Box lo, hi;
  clipTriangleToPlane(Vector(0, 0, 0), Vector(4, 0, 0), Vector(0, 4, 0), 0, 1.0f, lo, hi);
  EXPECT_EQ(lo.pmin, Vector(0, 0, 0));
  EXPECT_EQ(lo.pmax, Vector(1, 4, 0));
  EXPECT_EQ(hi.pmin, Vector(1, 0, 0));
  EXPECT_EQ(hi.pmax, Vector(4, 3, 0));
  // A vertex on the plane goes to both sides, nothing else crosses.
  clipTriangleToPlane(Vector(0, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0), 0, 1.0f, lo, hi);
  EXPECT_EQ(hi.pmin, Vector(1, 0, 0));
  EXPECT_EQ(hi.pmax, Vector(1, 0, 0));
}

TEST(SDTreeThreads, ThreadedBuildAnswersLikeTheSingleThreadedOne) {
  Tree threaded, single;
  randomTriangles(threaded, 20000, 5);
  randomTriangles(single, 20000, 5);
  single.threadedBuild = 0;
  ThreadManager* tm = newThreadManager();
  threaded.build(nullptr, tm, 0, 0);
  single.build(nullptr, nullptr, 0, 0);
  deleteThreadManager(tm);
  int hits = 0;
  for (const Ray& r : randomRays(2000, 13)) {
    double ta = -1, tb = -1;
    float w[3];
    const Tri* a = threaded.intersect(r.org, r.dir, 0.0, 1e30, ta, w);
    const Tri* b = single.intersect(r.org, r.dir, 0.0, 1e30, tb, w);
    ASSERT_EQ(a != nullptr, b != nullptr);
    if (a) {
      EXPECT_EQ(ta, tb);
      hits++;
    }
  }
  EXPECT_GT(hits, 100);
}

TEST(SDTreeThreads, BuildLogsStepsAndStatisticsAtTheirLevels) {
  Tree t;
  randomTriangles(t, 20000, 3);
  Log log;
  ThreadManager* tm = newThreadManager();
  t.build(&log, tm, 0, 1);
  // Freed after the build: the next threaded build makes its workers again.
  t.build(&log, tm, 0, 1);
  deleteThreadManager(tm);
  EXPECT_EQ(log.levelOf("Creating and initializing"), 30000);
  EXPECT_EQ(log.levelOf("Initializing face build data.\n"), 30000);
  EXPECT_EQ(log.levelOf("Waiting for thread completion.\n"), 30000);
  EXPECT_EQ(log.levelOf("SDTree statistics:\n"), 20000);
  const char* stats[] = {"Total number of faces stored: 20000",
                         "Max tree depth: ",
                         "Average tree depth: ",
                         "Number of tree nodes: ",
                         "Number of tree faces: ",
                         "Number of tree leafs: ",
                         "Average faces/leaf: "};
  for (const char* s : stats) EXPECT_EQ(log.levelOf(s), 20000) << s;
  int creations = 0;
  for (auto& l : log.lines)
    if (l.second.rfind("Creating and initializing", 0) == 0) creations++;
  EXPECT_EQ(creations, 2);
  EXPECT_EQ(log.levelOf("Allocating memory for build data of 20000 faces (640000 bytes, 0.6 MB).\n"), 30000);
  // Leaves hold at most the limit of their level unless the depth ran out.
  EXPECT_GT(t.leafCount, 100);
  EXPECT_EQ(t.traversalShrink, 0.999755859375f);
  EXPECT_EQ(t.traversalGrowth, 1.000244140625f);
}

namespace {
// Answers the abort check (asked every 5000 faces of the face walk) after
// `after` checks, and the abort query of the subtree builds likewise; the
// query is asked on every thread of a threaded build.
struct Aborting : Log {
  int checks = 0, after = 0, queryAfter = 1 << 30;
  std::atomic<int> queries{0};
  int getAbort() override { return ++checks > after; }
  int queryAbort() override { return ++queries > queryAfter; }
};
}  // namespace

TEST(SDTree, AbortsStopTheBuildButItStillFinishes) {
  // Aborted in the face walk at its first check, where the countdown from
  // 11999 reaches 10000: the 2000 faces walked are built, the rest are
  // left out.
  Tree t;
  randomTriangles(t, 12000, 9);
  Aborting a;
  a.after = 0;
  t.build(&a, nullptr, 0, 0);
  EXPECT_EQ(a.checks, 1);
  EXPECT_EQ(t.traversalGrowth, 1.000244140625f);
  EXPECT_EQ(a.levelOf("SDTree statistics:\n"), 20000);
  std::int64_t listed = 0;
  std::set<const Tri*> seen;
  forEachNode(t.root, [&](const SDTreeNode& n) {
    if (!n.isLeaf()) return;
    seen.insert(leafFaces(n), leafFaces(n) + n.count);
    listed += n.count;
  });
  EXPECT_EQ(seen.size(), 2000u);

  // Aborted in the subtree builds: nodes not built stay empty leaves.
  Tree u;
  randomTriangles(u, 5000, 9);
  Aborting b;
  b.after = 1 << 30;
  b.queryAfter = 100;
  u.build(&b, nullptr, 0, 0);
  EXPECT_LT(u.numLeafFaces(), 5000);
  EXPECT_EQ(b.levelOf("SDTree statistics:\n"), 20000);
}

// The face walk aborted at a later check, on one thread and on many: the
// faces up to it (across the store's blocks of 20000) are built, those after
// it are left out of the faces and of the bounds. The faces after the
// check lie far off, so bounds that took them in would show it.
TEST(SDTree, AnAbortInTheFaceWalkLeavesTheLaterFacesOutOfTheBounds) {
  const struct {
    const char* name;
    int checksBeforeAbort;
    std::size_t kept;
  } cases[] = {{"first check", 0, 5000}, {"fifth check, in the second block", 4, 25000}};
  for (const auto& c : cases)
    for (const bool threaded : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (threaded ? ", threaded" : ", one thread"));
      Tree t;
      randomTriangles(t, 30000, 4);
      std::vector<const Tri*> order;
      t.forEachFace([&](const Tri& f) { order.push_back(&f); });
      for (std::size_t i = c.kept; i < order.size(); i++) const_cast<Tri*>(order[i])->p0.x += 1000.0f;
      Aborting a;
      a.after = c.checksBeforeAbort;
      ThreadManager* tm = threaded ? newThreadManager() : nullptr;
      t.build(&a, tm, 0, 0);
      deleteThreadManager(tm);
      EXPECT_EQ(a.checks, c.checksBeforeAbort + 1);
      EXPECT_LT(t.bounds.pmax.x, 20.0f);
      std::set<const Tri*> seen;
      forEachNode(t.root, [&](const SDTreeNode& n) {
        if (n.isLeaf()) seen.insert(leafFaces(n), leafFaces(n) + n.count);
      });
      EXPECT_EQ(seen, std::set<const Tri*>(order.begin(), order.begin() + std::ptrdiff_t(c.kept)));
    }
}

TEST(SDTree, MemoryIsCountedAndCleared) {
  Tree t;
  EXPECT_EQ(t.memUsage(), 0);
  randomTriangles(t, 30000, 2);
  // Two blocks of 20000 faces, each with its header.
  EXPECT_EQ(t.memUsage(), 2 * (20000 * std::int64_t(sizeof(Tri)) + 32));
  t.build(nullptr, nullptr, 0, 0);
  EXPECT_GT(t.memUsage(), 2 * (20000 * std::int64_t(sizeof(Tri)) + 32));
  t.clear();
  EXPECT_EQ(t.memUsage(), 0);
  EXPECT_EQ(t.root, nullptr);
  EXPECT_EQ(t.numFaces(), 0);
  // A build again after more faces rebuilds from scratch.
  randomTriangles(t, 10, 2);
  t.build(nullptr, nullptr, 0, 0);
  EXPECT_EQ(t.numLeafFaces() >= 10, true);
}

namespace {
struct TreeShape {
  int maxLevel, leafCount;
  std::int64_t nodes, leafFaces;
};
TreeShape shapeOf(const Tree& t) { return {t.maxLevel, t.leafCount, t.numNodes(), t.numLeafFaces()}; }
void expectSameShape(const TreeShape& a, const TreeShape& b) {
  EXPECT_EQ(a.maxLevel, b.maxLevel);
  EXPECT_EQ(a.leafCount, b.leafCount);
  EXPECT_EQ(a.nodes, b.nodes);
  EXPECT_EQ(a.leafFaces, b.leafFaces);
}
}  // namespace

// A face with an infinite or NaN corner, or one whose corner overflows when
// its edge is added, is left out and counted: the tree is the one built
// without it, not a single leaf, and it still answers rays.
TEST(SDTree, NonFiniteFacesAreLeftOutAndCounted) {
  constexpr int kFaces = 100000;
  Tree plain;
  randomTriangles(plain, kFaces, 21);
  plain.build(nullptr, nullptr, 0, 0);
  const TreeShape expected = shapeOf(plain);
  ASSERT_GT(expected.maxLevel, 10);
  EXPECT_EQ(plain.skippedFaces, 0);

  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* what;
    Vector p0, e1, e2;
  } bad[] = {
      {"infinite corner", Vector(inf, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0)},
      {"NaN edge", Vector(0, 0, 0), Vector(0, nan, 0), Vector(0, 1, 0)},
      {"edge overflowing its corner", Vector(3e38f, 0, 0), Vector(3e38f, 0, 0), Vector(0, 1, 0)},
      {"negative infinity", Vector(0, 0, 0), Vector(1, 0, 0), Vector(0, 0, -inf)},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.what);
    Tree t;
    // The same faces in the same order, the bad one among them.
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> pos(-10.0f, 10.0f), edge(-0.6f, 0.6f);
    for (int i = 0; i < kFaces; i++) {
      if (i == kFaces / 2) {
        Tri* f = t.newFace();
        f->p0 = b.p0;
        f->e1 = b.e1;
        f->e2 = b.e2;
      }
      Tri* f = t.newFace();
      f->p0 = Vector(pos(rng), pos(rng), pos(rng));
      f->e1 = Vector(edge(rng), edge(rng), edge(rng));
      f->e2 = Vector(edge(rng), edge(rng), edge(rng));
    }
    Log log;
    t.build(&log, nullptr, 0, 0);
    EXPECT_EQ(t.skippedFaces, 1);
    expectSameShape(shapeOf(t), expected);
    EXPECT_EQ(t.bounds.pmin, plain.bounds.pmin);
    EXPECT_EQ(t.bounds.pmax, plain.bounds.pmax);
    EXPECT_EQ(log.levelOf("SDTree: 1 face(s) with non-finite vertices left out of the build.\n"), levelWarning);
    for (const Ray& r : randomRays(300, 4)) {
      double ta = -1, tb = -1;
      float w[3];
      const Tri* a = t.intersect(r.org, r.dir, 0.0, 1e30, ta, w);
      const Tri* c = plain.intersect(r.org, r.dir, 0.0, 1e30, tb, w);
      ASSERT_EQ(a != nullptr, c != nullptr);
      if (a) {
        EXPECT_EQ(ta, tb);
      }
    }
  }
  // Only bad faces: an empty tree that every ray misses.
  Tree none;
  Tri* f = none.newFace();
  f->p0 = Vector(nan, 0, 0);
  none.build(nullptr, nullptr, 0, 0);
  EXPECT_EQ(none.skippedFaces, 1);
  double t;
  float w[3];
  const double org[3] = {0, 0, -5};
  EXPECT_EQ(none.intersect(org, Vector(0, 0, 1), 0.0, 1e30, t, w), nullptr);
}

// Split costs grow with the square of the coordinates: scaled by 2^50
// (about 1e15), where they pass any fixed start of the search, the tree
// keeps its shape. (A power of two scales every cost exactly.)
TEST(SDTree, LargeCoordinatesKeepTheTreeShape) {
  Tree small, large;
  randomTriangles(small, 20000, 8);
  randomTriangles(large, 20000, 8);
  const float s = std::ldexp(1.0f, 50);
  large.forEachFace([&](Tri& f) {
    f.p0 = f.p0 * s;
    f.e1 = f.e1 * s;
    f.e2 = f.e2 * s;
  });
  small.build(nullptr, nullptr, 0, 0);
  large.build(nullptr, nullptr, 0, 0);
  ASSERT_GT(small.maxLevel, 10);
  expectSameShape(shapeOf(large), shapeOf(small));
  int hits = 0;
  for (Ray r : randomRays(500, 6)) {
    double ts = -1, tl = -1;
    float w[3];
    const Tri* a = small.intersect(r.org, r.dir, 0.0, 1e30, ts, w);
    for (double& o : r.org) o *= double(s);
    const Tri* b = large.intersect(r.org, r.dir, 0.0, 1e30, tl, w);
    ASSERT_EQ(a != nullptr, b != nullptr);
    if (a) {
      EXPECT_DOUBLE_EQ(tl, ts * double(s));
      hits++;
    }
  }
  EXPECT_GT(hits, 50);
}

namespace {

// The walk the tree answered with before its traversal copy: over the node
// store itself, face by face through the leaves' pointers.
// `leaves`, when given, lists each leaf tested: its first face in the
// order tested (null when empty) and its count.
using LeafList = std::vector<std::pair<const Tri*, int>>;
const Tri* nodeStoreWalk(const Tree& tree, const double org[3], const Vector& dir, double tmin, double tmax, double& t,
                         float w[3], LeafList* leaves = nullptr) {
  const SDTreeNode* root = tree.root;
  if (!root || (root->isLeaf() && root->count == 0)) return nullptr;
  double inv[3];
  double entry = tmin, exit = tmax;
  for (int a = 0; a < 3; a++) {
    double r = 1.0 / double(dir[a]);
    if (r > 1e18) r = 1e18;
    if (r < -1e18) r = -1e18;
    inv[a] = r;
    double t0 = (double(tree.bounds.pmin[a]) - org[a]) * r, t1 = (double(tree.bounds.pmax[a]) - org[a]) * r;
    if (t0 > t1) std::swap(t0, t1);
    if (t0 > entry) entry = t0;
    if (t1 < exit) exit = t1;
  }
  if (!(entry <= exit * 1.0000009536743164)) return nullptr;
  struct Item {
    const SDTreeNode* node;
    double lo, hi;
  };
  std::vector<Item> stack;
  const Tri* best = nullptr;
  double bestT = tmax;
  const SDTreeNode* node = root;
  double lo = entry, hi = exit;
  for (;;) {
    while (!node->isLeaf()) {
      const int a = node->axis();
      const SDTreeNode* kids = static_cast<const SDTreeNode*>(node->pointer());
      const double ts = (double(node->split) - org[a]) * inv[a];
      const bool lowFirst = org[a] < node->split || (org[a] == node->split && dir[a] <= 0.0f);
      const SDTreeNode* nearNode = lowFirst ? &kids[0] : &kids[1];
      const SDTreeNode* farNode = lowFirst ? &kids[1] : &kids[0];
      if (ts > hi * tree.traversalGrowth || ts <= 0.0) {
        node = nearNode;
      } else if (ts < lo * tree.traversalShrink) {
        node = farNode;
      } else {
        stack.push_back(Item{farNode, ts, hi});
        node = nearNode;
        hi = ts;
      }
    }
    const Tri* const* list = static_cast<const Tri* const*>(node->pointer());
    const double loLimit = lo * 0.99999 - 1e-5, hiLimit = hi * 1.00001 + 1e-5;
    const double a = tmin > loLimit ? tmin : loLimit;
    if (leaves) leaves->emplace_back(node->count > 0 ? list[node->count - 1] : nullptr, node->count);
    for (int i = node->count - 1; i >= 0; i--) {
      const Tri* f = list[i];
      double th;
      float wh[3];
      const double b = bestT < hiLimit ? bestT : hiLimit;
      if (intersectTreeFace(f->p0, f->e1, f->e2, org, dir, a, b, th, wh) && th > tmin && th < bestT) {
        best = f;
        bestT = th;
        w[0] = wh[0];
        w[1] = wh[1];
        w[2] = wh[2];
      }
    }
    if (best && bestT <= hi * tree.traversalGrowth) break;
    bool more = false;
    while (!stack.empty()) {
      Item it = stack.back();
      stack.pop_back();
      if (best && it.lo > bestT) continue;
      node = it.node;
      lo = it.lo;
      hi = it.hi;
      more = true;
      break;
    }
    if (!more) break;
  }
  if (best) t = bestT;
  return best;
}

}  // namespace

// The traversal copy answers every query as the walk over the node store
// does, bit for bit: the face, its distance and its weights, for rays from
// outside and inside, along the axes, through shared corners and edges,
// with the interval cut short at either end.
TEST(SDTree, TraversalAnswersAsTheNodeStoreWalk) {
  Tree t;
  randomTriangles(t, 60000, 17);
  // A grid of faces sharing corners and edges, and a pair on one plane:
  // ties that the order of the tests decides.
  for (int i = 0; i < 40; i++)
    for (int j = 0; j < 40; j++) {
      for (int k = 0; k < 2; k++) {
        Tri* f = t.newFace();
        f->p0 = Vector(float(i) * 0.25f - 5.0f, float(j) * 0.25f - 5.0f, 3.0f);
        f->e1 = k ? Vector(0.25f, 0.25f, 0) : Vector(0.25f, 0, 0);
        f->e2 = k ? Vector(0, 0.25f, 0) : Vector(0.25f, 0.25f, 0);
      }
    }
  t.build(nullptr, nullptr, 0, 0);
  std::vector<Ray> rays = randomRays(20000, 23);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-5.0f, 5.0f);
  for (int i = 0; i < 2000; i++) {
    // Straight down onto the grid, many of them through its lines.
    Ray r;
    r.org[0] = i % 3 ? double(u(rng)) : 0.25 * double(int(u(rng) * 4.0f));
    r.org[1] = i % 5 ? double(u(rng)) : 0.25 * double(int(u(rng) * 4.0f));
    r.org[2] = 9.0;
    r.dir = i % 2 ? Vector(0, 0, -1) : Vector(0, 0, -2.5f);
    rays.push_back(r);
  }
  const struct { double tmin, tmax; } intervals[] = {{0.0, 1e30}, {0.5, 1e30}, {0.0, 3.0}, {2.0, 6.0}};
  forEachLeafWalk([&] {
    int hits = 0;
    std::size_t leaves = 0;
    for (const auto& iv : intervals) {
      for (std::size_t i = 0; i < rays.size(); i++) {
        const Ray& r = rays[i];
        double ta = -1, tb = -1;
        float wa[3] = {-1, -1, -1}, wb[3] = {-1, -1, -1};
        // The same leaves in the same order: looking ahead for the next leaf
        // changes when a leaf is found, not which leaves are tested.
        LeafList la, lb;
        const Tri* a = t.intersectVisiting(r.org, r.dir, iv.tmin, iv.tmax, ta, wa,
                                           [&](const Tri* f, int n) { la.emplace_back(f, n); });
        const Tri* b = nodeStoreWalk(t, r.org, r.dir, iv.tmin, iv.tmax, tb, wb, &lb);
        ASSERT_EQ(a, b) << i << " interval " << iv.tmin << " " << iv.tmax;
        ASSERT_EQ(la, lb) << i << " interval " << iv.tmin << " " << iv.tmax;
        leaves += la.size();
        if (!a) continue;
        hits++;
        ASSERT_EQ(std::memcmp(&ta, &tb, sizeof ta), 0) << i;
        ASSERT_EQ(std::memcmp(wa, wb, sizeof wa), 0) << i;
      }
    }
    EXPECT_GT(hits, 20000);
    // Rays cross two leaves and more on average: the walk's order is tested,
    // not only its first leaf.
    EXPECT_GT(leaves, 2 * rays.size() * std::size(intervals));
  });
}

// A ray with a NaN in its origin or direction meets no face of the tree.
TEST(SDTree, RaysWithANaNMissEveryFace) {
  Tree t;
  randomTriangles(t, 20000, 31);
  t.build(nullptr, nullptr, 0, 0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  int finiteHits = 0;
  for (const Ray& r : randomRays(500, 37)) {
    double th;
    float w[3];
    finiteHits += t.intersect(r.org, r.dir, 0.0, 1e30, th, w) != nullptr;
    for (int a = 0; a < 3; a++) {
      Ray bad = r;
      bad.org[a] = nan;
      EXPECT_EQ(t.intersect(bad.org, bad.dir, 0.0, 1e30, th, w), nullptr);
      bad = r;
      bad.dir[a] = float(nan);
      EXPECT_EQ(t.intersect(bad.org, bad.dir, 0.0, 1e30, th, w), nullptr);
    }
  }
  EXPECT_GT(finiteHits, 50);
}

TEST(SDTree, NearestFaceToAPointMatchesBruteForceThreadedAndSingleThreaded) {
  Tree threaded, single;
  randomTriangles(threaded, 5000, 21);
  randomTriangles(single, 5000, 21);
  single.threadedBuild = 0;
  ThreadManager* tm = newThreadManager();
  threaded.build(nullptr, tm, 0, 1);
  single.build(nullptr, tm, 0, 1);
  deleteThreadManager(tm);
  std::vector<const Tri*> faces;
  single.forEachFace([&](const Tri& f) { faces.push_back(&f); });
  ASSERT_EQ(faces.size(), 5000u);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> pos(-13.0f, 13.0f);
  int within = 0;
  for (int i = 0; i < 10000; i++) {
    const Vector p(pos(rng), pos(rng), pos(rng));
    // Half the queries with a bound that some fall outside of.
    const float bound = i % 2 ? 1e9f : 1.0f;
    float want = bound * bound;
    for (const Tri* f : faces) {
      float w[3];
      const float d = (closestOnTriangle(p, f->p0, f->e1, f->e2, w) - p).lengthSqr();
      if (d < want) want = d;
    }
    const bool any = want < bound * bound;
    within += any;
    float got[2] = {-1, -1};
    int k = 0;
    for (Tree* t : {&threaded, &single}) {
      float w[3] = {-1, -1, -1};
      const Tri* f = t->findNearest(p, bound, got[k], w);
      ASSERT_EQ(f != nullptr, any) << "query " << i;
      if (f) {
        EXPECT_FLOAT_EQ(got[k], want) << "query " << i;
        EXPECT_NEAR(w[0] + w[1] + w[2], 1.0f, 1e-5f);
        for (float x : w) EXPECT_GE(x, -1e-6f);
        // The weights name the closest point of the face answered.
        const Vector q = f->p0 + f->e1 * w[1] + f->e2 * w[2];
        EXPECT_NEAR((q - p).lengthSqr(), got[k], 1e-3f * (1.0f + got[k]));
      }
      k++;
    }
    if (any) {
      EXPECT_EQ(got[0], got[1]);
    }
  }
  EXPECT_GT(within, 5500);
  EXPECT_LT(within, 10000);
}

TEST(SDTree, ClosestPointOfATriangleByRegion) {
  // The unit right triangle in z = 0: points above each region.
  const Vector a(0, 0, 0), e1(1, 0, 0), e2(0, 1, 0);
  struct Case {
    Vector p, q;
  } cases[] = {
      {{0.25f, 0.25f, 3}, {0.25f, 0.25f, 0}},  // face
      {{-1, -1, 0}, {0, 0, 0}},                // corner a
      {{2, -1, 0}, {1, 0, 0}},                 // corner b
      {{-1, 2, 0}, {0, 1, 0}},                 // corner c
      {{0.5f, -1, 0}, {0.5f, 0, 0}},           // edge ab
      {{-1, 0.5f, 0}, {0, 0.5f, 0}},           // edge ac
      {{1, 1, 0}, {0.5f, 0.5f, 0}},            // edge bc
  };
  for (const Case& c : cases) {
    float w[3];
    const Vector q = closestOnTriangle(c.p, a, e1, e2, w);
    EXPECT_NEAR(q.x, c.q.x, 1e-6f);
    EXPECT_NEAR(q.y, c.q.y, 1e-6f);
    EXPECT_NEAR(q.z, c.q.z, 1e-6f);
    const Vector r = a + e1 * w[1] + e2 * w[2];
    EXPECT_NEAR((r - q).length(), 0.0f, 1e-6f);
  }
}

namespace {

// A tilted sheet of faces sharing edges and corners (tilted so that its
// normals are not exact in any precision), a fan of faces round one corner,
// two faces on one plane overlapping, and random faces around them, all
// scaled by `s`.
void adversarialScene(Tree& t, float s) {
  const Vector origin(-2.0f, -2.0f, 0.5f), u(0.3f, 0.1f, 0.07f), v(-0.05f, 0.29f, 0.11f);
  for (int i = 0; i < 12; i++)
    for (int j = 0; j < 12; j++) {
      const Vector c = origin + u * float(i) + v * float(j);
      for (int k = 0; k < 2; k++) {
        Tri* f = t.newFace();
        f->p0 = c * s;
        f->e1 = (k ? u + v : u) * s;
        f->e2 = (k ? v : u + v) * s;
      }
    }
  const Vector hub(1.5f, 1.25f, -0.75f);
  for (int k = 0; k < 9; k++) {
    const float a0 = float(k) * 0.698f, a1 = float(k + 1) * 0.698f;
    Tri* f = t.newFace();
    f->p0 = hub * s;
    f->e1 = Vector(std::cos(a0), std::sin(a0), 0.3f) * s;
    f->e2 = Vector(std::cos(a1), std::sin(a1), 0.3f) * s;
  }
  for (int k = 0; k < 2; k++) {
    Tri* f = t.newFace();
    f->p0 = Vector(-1.0f, 2.0f, 1.0f) * s;
    f->e1 = Vector(1.0f + 0.25f * float(k), 0.5f, 0.125f) * s;
    f->e2 = Vector(0.25f, 1.0f, 0.375f) * s;
  }
  std::mt19937 rng(41);
  std::uniform_real_distribution<float> pos(-4.0f, 4.0f), edge(-0.4f, 0.4f);
  for (int i = 0; i < 3000; i++) {
    Tri* f = t.newFace();
    f->p0 = Vector(pos(rng), pos(rng), pos(rng)) * s;
    f->e1 = Vector(edge(rng), edge(rng), edge(rng)) * s;
    f->e2 = Vector(edge(rng), edge(rng), edge(rng)) * s;
  }
}

}  // namespace

// Rays the face test decides by rounding: along a face's own edges and in
// its plane, grazing it, through the corners and edges that faces share,
// along the axes; at unit scale and at huge and tiny ones. The traversal
// copy answers each as the walk over the node store does, bit for bit.
TEST(SDTree, AdversarialRaysAnswerAsTheNodeStoreWalk) {
  for (const float s : {1.0f, 1e30f, 1e-6f, 1e-12f}) {
    SCOPED_TRACE(s);
    Tree t;
    adversarialScene(t, s);
    t.build(nullptr, nullptr, 0, 0);
    std::vector<const Tri*> faces;
    t.forEachFace([&](const Tri& f) { faces.push_back(&f); });
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f), wide(-1.0f, 1.0f);
    struct Kind {
      const char* what;
      int rays;
    };
    const Kind kinds[] = {{"along an edge, from outside", 1500},
                          {"in the plane, off the face", 1500},
                          {"grazing", 1500},
                          {"through a corner", 1500},
                          {"through an edge", 1500},
                          {"along an axis", 600}};
    int hits[3] = {0, 0, 0}, kind = 0;
    for (const Kind& k : kinds) {
      SCOPED_TRACE(k.what);
      for (int i = 0; i < k.rays; i++) {
        // Faces of the sheet, the fan and the pair come first in `faces`.
        const Tri& f = *faces[std::size_t(rng() % 299)];
        const Vector corners[3] = {f.p0, f.p0 + f.e1, f.p0 + f.e2};
        const Vector& c = corners[rng() % 3];
        Ray r;
        Vector target;
        switch (kind) {
          case 0:  // from beyond a corner, along the edge to the next
            target = corners[(rng() % 2) + 1];
            r.dir = target - f.p0;
            for (int a = 0; a < 3; a++) r.org[a] = double(f.p0[a]) - 2.0 * double(r.dir[a]);
            break;
          case 1: {  // in the face's plane, starting beside it
            const float x = wide(rng) * 3.0f, y = wide(rng) * 3.0f;
            const Vector o = f.p0 + f.e1 * x + f.e2 * y;
            r.dir = f.e1 * wide(rng) + f.e2 * wide(rng);
            for (int a = 0; a < 3; a++) r.org[a] = o[a];
            break;
          }
          case 2: {  // from above, at a tiny angle to the plane
            const Vector n = normalize(cross(normalize(f.e1), normalize(f.e2)));
            const float len = f.e1.length();
            const Vector o = f.p0 + f.e1 * unit(rng) + f.e2 * unit(rng) + n * (unit(rng) * 1e-3f * len);
            r.dir = f.e1 * -1.0f - n * (std::ldexp(1.0f, -int(rng() % 40)) * len);
            for (int a = 0; a < 3; a++) r.org[a] = double(o[a]) - 3.0 * double(r.dir[a]);
            break;
          }
          case 3:  // from anywhere through a corner
            target = c;
            r.dir = target - Vector(wide(rng), wide(rng), wide(rng)) * (5.0f * s);
            for (int a = 0; a < 3; a++) r.org[a] = double(target[a]) - double(r.dir[a]);
            break;
          case 4: {  // from anywhere through the middle of an edge
            target = (c + corners[(rng() % 2 + 1 + (&c - corners)) % 3]) * 0.5f;
            r.dir = target - Vector(wide(rng), wide(rng), wide(rng)) * (5.0f * s);
            for (int a = 0; a < 3; a++) r.org[a] = double(target[a]) - double(r.dir[a]);
            break;
          }
          default: {  // along an axis, through a corner's line
            const int a = int(rng() % 3);
            r.dir = Vector(0, 0, 0);
            r.dir[a] = rng() % 2 ? 1.0f : -1.0f;
            for (int b = 0; b < 3; b++) r.org[b] = c[b];
            r.org[a] -= double(r.dir[a]) * 10.0 * double(s);
            break;
          }
        }
        if (!(r.dir.lengthSqr() > 0.0f)) continue;
        forEachLeafWalk([&](SDLeafWalk walk) {
          for (const double tmin : {0.0, 0.25}) {
            double ta = -1, tb = -1;
            float wa[3] = {-1, -1, -1}, wb[3] = {-1, -1, -1};
            const Tri* a = t.intersect(r.org, r.dir, tmin, 1e300, ta, wa);
            const Tri* b = nodeStoreWalk(t, r.org, r.dir, tmin, 1e300, tb, wb);
            ASSERT_EQ(a, b) << i;
            if (!a) continue;
            hits[int(walk)]++;
            ASSERT_EQ(std::memcmp(&ta, &tb, sizeof ta), 0) << i;
            ASSERT_EQ(std::memcmp(wa, wb, sizeof wa), 0) << i;
          }
        });
        if (HasFatalFailure()) return;
      }
      kind++;
    }
    EXPECT_GT(hits[int(SDLeafWalk::plain)], 4000);
    if (hits[int(SDLeafWalk::avx2)]) {
      EXPECT_EQ(hits[int(SDLeafWalk::avx2)], hits[int(SDLeafWalk::plain)]);
    }
  }
}

namespace {

// A tree as one number: every split (axis, position to the bit) and every
// leaf (its faces by their place in the store, in the leaf's order, or as a
// set when `asSets`) in depth-first order, hashed FNV-1a.
std::uint64_t treePrint(Tree& t, bool asSets) {
  std::unordered_map<const Tri*, std::uint64_t> place;
  t.forEachFace([&](const Tri& f) { place.emplace(&f, std::uint64_t(place.size())); });
  const auto indexOf = [&](const Tri* f) { return place.at(f); };
  std::uint64_t h = 1469598103934665603ull;
  const auto mix = [&](std::uint64_t v) {
    for (int b = 0; b < 8; b++) h = (h ^ ((v >> (8 * b)) & 0xff)) * 1099511628211ull;
  };
  forEachNode(t.root, [&](const SDTreeNode& n) {
    if (n.isLeaf()) {
      std::vector<std::uint64_t> ids;
      for (int k = 0; k < n.count; k++) ids.push_back(indexOf(leafFaces(n)[k]));
      if (asSets) std::sort(ids.begin(), ids.end());
      mix(3);
      mix(std::uint64_t(n.count));
      for (std::uint64_t id : ids) mix(id);
      return;
    }
    std::uint32_t bits;
    std::memcpy(&bits, &n.split, sizeof bits);
    mix(std::uint64_t(n.axis()));
    mix(bits);
  });
  return h;
}

void addFace(Tree& t, const Vector& a, const Vector& b, const Vector& c) {
  Tri* f = t.newFace();
  f->p0 = a;
  f->e1 = b - a;
  f->e2 = c - a;
}

}  // namespace

// The build's split search was made faster; the trees it makes are pinned
// to those the first one made, over scenes that reach every candidate: small
// and large faces (clipped at the split), faces all in one plane, a mesh,
// many copies of one face, coordinates far from the origin. A threaded build
// makes the tree of the calling thread alone, leaf order included.
TEST(SDTreeThreads, TreesAreThoseTheBuildAlwaysMade) {
  struct Scene {
    const char* name;
    void (*fill)(Tree&);
    std::uint64_t plain;
  };
  const Scene scenes[] = {
      {"small faces", [](Tree& t) { randomTriangles(t, 20000, 5); }, 0xd443de9d9daf339aull},
      {"large faces",
       [](Tree& t) {
         std::mt19937 rng(6);
         std::uniform_real_distribution<float> pos(-10.0f, 10.0f), edge(-5.0f, 5.0f);
         for (int i = 0; i < 3000; i++) {
           const Vector p(pos(rng), pos(rng), pos(rng));
           addFace(t, p, p + Vector(edge(rng), edge(rng), edge(rng)), p + Vector(edge(rng), edge(rng), edge(rng)));
         }
       },
       0x405ae36705fd3cefull},
      {"one plane",
       [](Tree& t) {
         std::mt19937 rng(7);
         std::uniform_real_distribution<float> pos(-10.0f, 10.0f), edge(-0.5f, 0.5f);
         for (int i = 0; i < 5000; i++) {
           const Vector p(pos(rng), pos(rng), 0.0f);
           addFace(t, p, p + Vector(edge(rng), edge(rng), 0.0f), p + Vector(edge(rng), edge(rng), 0.0f));
         }
       },
       0x5e41d13e97eb910ull},
      {"mesh",
       [](Tree& t) {
         const auto at = [](int i, int j) {
           return Vector(float(i) * 0.25f, float(j) * 0.25f, std::sin(float(i) * 0.3f) * std::cos(float(j) * 0.2f));
         };
         for (int i = 0; i < 70; i++)
           for (int j = 0; j < 70; j++) {
             addFace(t, at(i, j), at(i + 1, j), at(i + 1, j + 1));
             addFace(t, at(i, j), at(i + 1, j + 1), at(i, j + 1));
           }
       },
       0x3bb7bdeb288fb3e7ull},
      {"copies of one face",
       [](Tree& t) {
         for (int i = 0; i < 600; i++) addFace(t, Vector(0, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0.5f));
         randomTriangles(t, 2000, 8);
       },
       0xa30950f3870c5793ull},
      {"far from the origin",
       [](Tree& t) {
         std::mt19937 rng(9);
         std::uniform_real_distribution<float> pos(-50.0f, 50.0f), edge(-0.5f, 0.5f);
         for (int i = 0; i < 8000; i++) {
           const Vector p(1e6f + pos(rng), -3e5f + pos(rng), pos(rng));
           addFace(t, p, p + Vector(edge(rng), edge(rng), edge(rng)), p + Vector(edge(rng), edge(rng), edge(rng)));
         }
       },
       0x209c4bc4f36670ccull},
  };
  ThreadManager* tm = newThreadManager();
  for (const Scene& sc : scenes) {
    SCOPED_TRACE(sc.name);
    Tree plain, threaded;
    sc.fill(plain);
    sc.fill(threaded);
    plain.threadedBuild = 0;
    plain.build(nullptr, nullptr, 0, 0);
    threaded.build(nullptr, tm, 0, 1);
    EXPECT_EQ(treePrint(plain, false), sc.plain);
    EXPECT_EQ(treePrint(threaded, false), sc.plain);
    // Split with every thread down to the leaves.
    Tree top;
    sc.fill(top);
    top.parallelSplitMin = 1;
    top.build(nullptr, tm, 0, 1);
    EXPECT_EQ(treePrint(top, false), sc.plain);
  }
  deleteThreadManager(tm);
}

// The split search's passes in lanes against the loops they replaced, over
// lists of every length up to a few lanes past four and longer ones, with
// bounds drawn from a few values so that equally near bounds abound.
TEST(SDTree, SplitCandidatePassesAnswerAsThePlainLoops) {
  std::mt19937 rng(31);
  const float values[] = {-2.0f, -1.0f, -0.5f, 0.0f, 0.5f, 1.0f, 1.5f, 2.0f, -0.0f};
  std::uniform_int_distribution<int> pick(0, 8);
  std::uniform_real_distribution<float> any(-3.0f, 3.0f);
  for (int round = 0; round < 400; round++) {
    const int count = round < 40 ? round % 13 : 1 + round * 7;
    const bool few = round % 2 == 0;
    std::vector<SDFaceBuildData> list;
    for (int i = 0; i < count; i++) {
      SDFaceBuildData r{nullptr, Vector(0, 0, 0), Vector(0, 0, 0)};
      for (int a = 0; a < 3; a++) {
        float x = few ? values[pick(rng)] : any(rng), y = few ? values[pick(rng)] : any(rng);
        if (y < x) std::swap(x, y);
        r.lo[a] = x;
        r.hi[a] = y;
      }
      list.push_back(r);
    }
    Box want, got;
    want.init();
    got.init();
    for (const SDFaceBuildData& r : list) want += Box(r.lo, r.hi);
    sdBuildBounds(list.data(), count, got);
    for (int a = 0; a < 3; a++) {
      ASSERT_EQ(std::memcmp(&want.pmin[a], &got.pmin[a], sizeof(float)), 0);
      ASSERT_EQ(std::memcmp(&want.pmax[a], &got.pmax[a], sizeof(float)), 0);
    }
    for (int a = 0; a < 3; a++) {
      const float mid = few ? values[pick(rng)] * 0.5f : any(rng);
      float nearest = 1e18f;
      for (const SDFaceBuildData& r : list) {
        if (std::fabs(r.lo[a] - mid) < std::fabs(nearest - mid)) nearest = r.lo[a];
        if (std::fabs(r.hi[a] - mid) < std::fabs(nearest - mid)) nearest = r.hi[a];
      }
      const float planes[2] = {mid, nearest};
      std::int64_t nL[2] = {0, 0}, nH[2] = {0, 0};
      for (const SDFaceBuildData& r : list)
        for (int k = 0; k < 2; k++) {
          const float p = planes[k];
          if (r.hi[a] <= p || (r.lo[a] < p && p < r.hi[a])) nL[k]++;
          if (r.hi[a] > p) nH[k]++;
        }
      float gotNearest = 0.0f;
      std::int64_t gotL[2], gotH[2];
      sdSplitCandidates(list.data(), count, a, mid, gotNearest, gotL, gotH);
      ASSERT_EQ(std::memcmp(&gotNearest, &nearest, sizeof(float)), 0) << count << " " << nearest << " " << gotNearest;
      for (int k = 0; k < 2; k++) {
        ASSERT_EQ(gotL[k], nL[k]);
        ASSERT_EQ(gotH[k], nH[k]);
      }
    }
  }
}

TEST(SDTree, TheMemoryLineEndsTheStatisticsWhenAsked) {
  for (int asked : {0, 1}) {
    SCOPED_TRACE(asked);
    Tree t;
    randomTriangles(t, 3000, 7);
    t.threadedBuild = 0;
    t.memoryLine = asked;
    Log log;
    t.build(&log, nullptr, 0, 1);
    std::string line;
    for (auto& l : log.lines)
      if (l.second.rfind("Memory usage: ", 0) == 0) {
        EXPECT_EQ(l.first, 20000);
        line = l.second;
      }
    if (!asked) {
      EXPECT_TRUE(line.empty()) << line;
      continue;
    }
    char expected[64];
    std::snprintf(expected, sizeof expected, "Memory usage: %.2f MB", double(t.memUsage()) / 1048576.0);
    EXPECT_EQ(line, expected);
    EXPECT_GT(t.memUsage(), 3000 * std::int64_t(sizeof(Tri)));
    // After the faces/leaf line, inside the statistics group.
    ASSERT_GE(log.lines.size(), 2u);
    EXPECT_EQ(log.lines.back().second, line);
    EXPECT_EQ(log.lines[log.lines.size() - 2].second.rfind("Average faces/leaf: ", 0), 0u);
  }
}

namespace {
// The figures a build reports, beside its print.
struct BuildFigures {
  std::uint64_t print;
  int maxLevel, leafCount;
  std::int64_t levelSum, nodes, leafFaces;
  bool operator==(const BuildFigures& o) const {
    return print == o.print && maxLevel == o.maxLevel && leafCount == o.leafCount && levelSum == o.levelSum &&
           nodes == o.nodes && leafFaces == o.leafFaces;
  }
};
std::ostream& operator<<(std::ostream& os, const BuildFigures& f) {
  return os << std::hex << f.print << std::dec << " depth " << f.maxLevel << " leaves " << f.leafCount << " levels "
            << f.levelSum << " nodes " << f.nodes << " faces " << f.leafFaces;
}
BuildFigures figuresOf(Tree& t) {
  return {treePrint(t, false), t.maxLevel, t.leafCount, t.levelSum, t.numNodes(), t.numLeafFaces()};
}
// Many small faces and a fine mesh on a grid, whose equal coordinates make
// equally near split candidates on both sides of a node's middle.
void largeScene(Tree& t) {
  randomTriangles(t, 120000, 31);
  const auto at = [](int i, int j) {
    return Vector(float(i) * 0.125f - 8.0f, float(j) * 0.125f - 8.0f, std::sin(float(i) * 0.2f) * 2.0f);
  };
  for (int i = 0; i < 128; i++)
    for (int j = 0; j < 128; j++) {
      addFace(t, at(i, j), at(i + 1, j), at(i + 1, j + 1));
      addFace(t, at(i, j), at(i + 1, j + 1), at(i, j + 1));
    }
}
}  // namespace

// On every thread, with the top levels split by all threads down to nodes of
// any size and the rest handed from thread to thread as they run out of
// work, the build makes the tree of one thread: every split and every
// leaf's faces in order, and the same figures.
TEST(SDTreeThreads, ThreadedBuildIsTheOneThreadTreeNodeForNode) {
  Tree plain;
  largeScene(plain);
  plain.threadedBuild = 0;
  plain.build(nullptr, nullptr, 0, 0);
  const BuildFigures expected = figuresOf(plain);
  EXPECT_GT(expected.leafCount, 10000);
  ThreadManager* tm = newThreadManager();
  for (const std::int64_t top : {std::int64_t(0), std::int64_t(1), std::int64_t(3000), std::int64_t(60000)}) {
    SCOPED_TRACE(top);
    Tree threaded;
    largeScene(threaded);
    threaded.parallelSplitMin = top;
    // Twice on one tree: the second build starts from the first one's
    // workers and stores.
    for (int round = 0; round < 2; round++) {
      threaded.build(nullptr, tm, 0, 0);
      EXPECT_EQ(figuresOf(threaded), expected) << "round " << round;
    }
  }
  deleteThreadManager(tm);
}

namespace {
// Answers the subtree builds' abort query, asked from many threads at once,
// after `after` queries.
struct AbortingLater : Log {
  std::atomic<int> queries{0};
  int after = 0;
  int getAbort() override { return 0; }
  int queryAbort() override { return queries.fetch_add(1) >= after; }
};
}  // namespace

// A threaded build aborted in its top levels or in its jobs still finishes:
// it reports its statistics, the nodes not built stay empty leaves, and the
// tree answers rays from what it holds.
TEST(SDTreeThreads, AThreadedBuildAbortedAnywhereStillFinishes) {
  ThreadManager* tm = newThreadManager();
  for (const std::int64_t top : {std::int64_t(0), std::int64_t(1)})
    for (const int after : {0, 3, 200, 2000}) {
      SCOPED_TRACE(std::to_string(top) + " " + std::to_string(after));
      Tree t;
      randomTriangles(t, 60000, 12);
      t.parallelSplitMin = top;
      AbortingLater a;
      a.after = after;
      t.build(&a, tm, 0, 1);
      EXPECT_EQ(a.levelOf("SDTree statistics:\n"), 20000);
      EXPECT_LT(t.numLeafFaces(), 60000);
      // Every node reached is whole: its leaves hold the tree's own faces,
      // as many as the tree counts.
      std::set<const Tri*> own;
      t.forEachFace([&](const Tri& f) { own.insert(&f); });
      std::int64_t listed = 0;
      forEachNode(t.root, [&](const SDTreeNode& n) {
        if (!n.isLeaf()) return;
        for (int i = 0; i < n.count; i++) EXPECT_EQ(own.count(leafFaces(n)[i]), 1u);
        listed += n.count;
      });
      EXPECT_EQ(listed, t.numLeafFaces());
      for (const Ray& r : randomRays(200, 3)) {
        double th;
        float w[3];
        const Tri* f = t.intersect(r.org, r.dir, 0.0, 1e30, th, w);
        if (f) {
          EXPECT_EQ(own.count(f), 1u);
        }
      }
    }
  deleteThreadManager(tm);
}

namespace {
// A face whose clipping fails, as a store that cannot grow fails, once the
// faces have been clipped `clipsLeft` times in all.
std::atomic<int> clipsLeft{0};
struct FailingTriangle : EdgeTriangle {
  void clipToPlane(void* data, int axis, float pos, Box& lo, Box& hi) const {
    if (clipsLeft.fetch_sub(1) <= 0) throw ExceptionMsg("no room");
    EdgeTriangle::clipToPlane(data, axis, pos, lo, hi);
  }
};
}  // namespace

// What a build thread throws reaches the thread that called the build, not
// past the thread's own procedure (which would end the process); the tree
// builds again afterwards.
TEST(SDTreeThreads, AFailureOnABuildThreadIsThrownToTheCaller) {
  SDTree<FailingTriangle, 20000, 20000> t;
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> pos(-10.0f, 10.0f), edge(-0.6f, 0.6f);
  for (int i = 0; i < 20000; i++) {
    FailingTriangle* f = t.newFace();
    f->p0 = Vector(pos(rng), pos(rng), pos(rng));
    f->e1 = Vector(edge(rng), edge(rng), edge(rng));
    f->e2 = Vector(edge(rng), edge(rng), edge(rng));
  }
  ThreadManager* tm = newThreadManager();
  // Few enough records that the whole build runs as jobs on the threads.
  clipsLeft = 50;
  EXPECT_THROW(t.build(nullptr, tm, 0, 0), ExceptionMsg);
  clipsLeft = 1 << 30;
  t.build(nullptr, tm, 0, 1);
  deleteThreadManager(tm);
  EXPECT_GT(t.leafCount, 100);
  EXPECT_GE(t.numLeafFaces(), 20000);
}

// Bounds that are zero on one face and minus zero on another are the same
// bound, but the split put there keeps the sign of the face met first, as
// the calling thread alone meets them: the top levels, which find bounds
// in runs, keep it too.
TEST(SDTreeThreads, ZeroAndMinusZeroBoundsSplitAsOnOneThread) {
  // Faces above the planes only (the high sides of splits below zero meet
  // the signed zeros), and on both sides (the low sides too).
  for (const bool bothSides : {false, true}) {
    SCOPED_TRACE(bothSides);
    const auto fill = [bothSides](Tree& t) {
      std::mt19937 rng(23);
      std::uniform_real_distribution<float> pos(0.0f, 4.0f), edge(0.05f, 0.3f);
      std::bernoulli_distribution negative(0.5);
      for (int i = 0; i < 8000; i++) {
        // Each face touches one of the planes x = 0, y = 0 and z = 0 with
        // a corner at a signed zero, from above or from below.
        const float side = bothSides && i % 2 ? -1.0f : 1.0f;
        Vector p(side * pos(rng), side * pos(rng), side * pos(rng));
        const int a = (i / 2) % 3;
        p[a] = negative(rng) ? -0.0f : 0.0f;
        const Vector e1(edge(rng), edge(rng), edge(rng)), e2(edge(rng), edge(rng), edge(rng));
        addFace(t, p, p + e1 * side, p + e2 * side);
      }
      // Far off: the nodes around the faces above have room beyond zero.
      for (int i = 0; i < 40; i++) {
        const float side = bothSides && i % 2 ? 1.0f : -1.0f;
        const Vector p(side * (20.0f + float(i) * 0.1f), side * 20.0f, side * 20.0f);
        addFace(t, p, p + Vector(0.05f, 0.0f, 0.0f), p + Vector(0.0f, 0.05f, 0.05f));
      }
    };
    Tree plain;
    fill(plain);
    plain.threadedBuild = 0;
    plain.build(nullptr, nullptr, 0, 0);
    ThreadManager* tm = newThreadManager();
    for (const std::int64_t top : {std::int64_t(1), std::int64_t(500)}) {
      SCOPED_TRACE(top);
      Tree threaded;
      fill(threaded);
      threaded.parallelSplitMin = top;
      threaded.build(nullptr, tm, 0, 0);
      EXPECT_EQ(treePrint(threaded, false), treePrint(plain, false));
    }
    deleteThreadManager(tm);
    // The sign shows in the print: at least one split lies at minus zero.
    int minusZero = 0;
    forEachNode(plain.root, [&](const SDTreeNode& n) {
      if (!n.isLeaf()) minusZero += n.split == 0.0f && std::signbit(n.split);
    });
    EXPECT_GT(minusZero, 0);
  }
}
