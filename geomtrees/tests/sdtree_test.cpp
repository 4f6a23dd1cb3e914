// kalo-test: threads SDTreeThreads
// The static triangle tree: nearest hits against brute force, built on the
// calling thread and on workers; leaf rules; the build log.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kgeom/edgetriangle.h"
#include "kgeom/sdtree.h"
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

// Nearest hit distance over every face (1e30 for none), for every ray, on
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
          double th;
          float w[3];
          if (intersectTreeFace(faces[f]->p0, faces[f]->e1, faces[f]->e2, ray.org, ray.dir, 0.0, best[i], th, w) &&
              th > 0.0 && th < best[i])
            best[i] = th;
        }
      }
    });
  for (auto& th : pool) th.join();
  return best;
}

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
    const bool b = expected[i] < 1e30;
    for (Tree* t : {&threaded, &single}) {
      double tt = -1;
      float w[3];
      const Tri* h = t->intersect(r.org, r.dir, 0.0, 1e30, tt, w);
      ASSERT_EQ(h != nullptr, b) << i;
      if (b) {
        EXPECT_EQ(tt, expected[i]) << i;
      }
    }
    if (b) hits++;
  }
  EXPECT_GT(hits, 2000);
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
  std::vector<const SDTreeNode*> stack{t.root};
  int interior = 0;
  while (!stack.empty()) {
    const SDTreeNode* n = stack.back();
    stack.pop_back();
    if (n->isLeaf()) continue;
    interior++;
    EXPECT_NE(n->axis(), 2);
    const SDTreeNode* k = static_cast<const SDTreeNode*>(n->pointer());
    stack.push_back(&k[0]);
    stack.push_back(&k[1]);
  }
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
// `after` checks, and the abort query of the subtree builds likewise.
struct Aborting : Log {
  int checks = 0, after = 0, queries = 0, queryAfter = 1 << 30;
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
  std::vector<const SDTreeNode*> stack{t.root};
  std::set<const Tri*> seen;
  while (!stack.empty()) {
    const SDTreeNode* n = stack.back();
    stack.pop_back();
    if (n->isLeaf()) {
      const Tri* const* faces = static_cast<const Tri* const*>(n->pointer());
      for (int i = 0; i < n->count; i++) seen.insert(faces[i]);
      listed += n->count;
      continue;
    }
    const SDTreeNode* k = static_cast<const SDTreeNode*>(n->pointer());
    stack.push_back(&k[0]);
    stack.push_back(&k[1]);
  }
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
