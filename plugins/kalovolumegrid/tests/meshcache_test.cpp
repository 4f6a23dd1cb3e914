// kalo-test: threads
// The mesh cache's motion: the velocity look-up inside and outside the
// grid, the allowed step against the mesh itself (a wall at x = 5) and the
// gizmo, the vertex passes per sub-frame time, and the queries of many
// render threads at once.
#include <array>
#include <cmath>
#include <thread>
#include <vector>

#include "component.h"
#include "gtest/gtest.h"
#include "kutils/threadmanager.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/scene/mesh.h"
#include "max/scene/triobject.h"
#include "meshtree.h"
#include "render/meshcache.h"
#include "volumegrid/framedata.h"
#include "volumegridobject.h"

namespace KaloVolumeGridPlugin {
namespace {

using KUtils::Vector;

constexpr int kN = 8;

INode* boxNode(float lo, float hi) {
  TriObject* tri = CreateNewTriObject();
  Mesh& m = tri->GetMesh();
  m.setNumVerts(8);
  for (int i = 0; i < 8; i++) m.setVert(i, Point3(i & 1 ? hi : lo, i & 2 ? hi : lo, i & 4 ? hi : lo));
  const int faces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                            {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  m.setNumFaces(12);
  for (int f = 0; f < 12; f++) m.faces[f].setVerts(const_cast<int*>(faces[f]));
  return GetCOREInterface()->CreateObjectNode(tri);
}

class Cache : public ::testing::Test {
 protected:
  void SetUp() override {
    frame.setResolution(kN, kN, kN);
    grid = new KaloVolumeGrid(true);
    c = grid->component;
    node = GetCOREInterface()->CreateObjectNode(grid);
    grid->bindNode(node);
    c->frame = &frame;
    cache = c->meshCache.get();
    cache->velocityScale = 1.0f;
  }
  void TearDown() override {
    cache->clear();
    cache->gizmoTree = nullptr;
    cache->threadManager = nullptr;
    c->frame = nullptr;
    grid->bindNode(nullptr);
    node->Delete(0, 0);
    if (gizmo) gizmo->Delete(0, 0);
  }
  // vx is `near` below x = 4 and `far` from there on.
  void velocity(float nearX, float farX, float vy = 0.0f, float vz = 0.0f) {
    const size_t n = size_t(kN) * kN * kN;
    std::vector<float> x(n), y(n, vy), z(n, vz);
    for (size_t i = 0; i < n; i++) x[i] = int(i % kN) >= 4 ? farX : nearX;
    ASSERT_TRUE(frame.storeChannel(4, x));
    ASSERT_TRUE(frame.storeChannel(5, y));
    ASSERT_TRUE(frame.storeChannel(6, z));
  }
  // A wall at x = 5 (two triangles facing -x) as the render mesh, with the
  // tree over it.
  void wall() {
    Mesh& m = *c->mesh;
    const std::array<Vector, 4> p = {Vector(5, -10, -10), Vector(5, 20, -10), Vector(5, -10, 20), Vector(5, 20, 20)};
    m.setNumVerts(4);
    for (int i = 0; i < 4; i++) m.setVert(i, Point3(p[i].x, p[i].y, p[i].z));
    m.setNumFaces(2);
    m.faces[0].setVerts(0, 2, 1);
    m.faces[1].setVerts(1, 2, 3);
    cache->baseVertices.assign(p.begin(), p.end());
    ASSERT_TRUE(cache->buildTree());
  }
  TorvinFrame::TorvinFrameData frame;
  KaloVolumeGrid* grid = nullptr;
  RendComponentMax* c = nullptr;
  RendComponentMax::MeshCache* cache = nullptr;
  INode* node = nullptr;
  INode* gizmo = nullptr;
};

TEST_F(Cache, VelocityComesFromTheChannelsInsideAndTheLinearFieldOutside) {
  velocity(1.0f, 1.0f, 2.0f, 3.0f);
  cache->velocityScale = 2.0f;
  KUtils::Transform field = KUtils::Transform::identity();
  field.m = KUtils::Matrix(Vector(0.5f, 0, 0), Vector(0, 0.5f, 0), Vector(0, 0, 0.5f));
  field.offs = Vector(1, 0, 0);
  frame.extraTransforms[0] = field;
  const struct {
    Vector p;
    bool inside;
  } cases[] = {{Vector(3, 3, 3), true},     {Vector(7.4f, 1, 1), true},    {Vector(7.5f, 1, 1), false},
               {Vector(-0.5f, 1, 1), true}, {Vector(-0.51f, 1, 1), false}, {Vector(1, 1, 8.2f), false},
               {Vector(1, -3, 1), false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.p.x << " " << k.p.y << " " << k.p.z);
    const Vector v = cache->velocityAt(k.p);
    const Vector want = k.inside ? Vector(2, 4, 6) : Vector(0.5f * k.p.x + 1, 0.5f * k.p.y, 0.5f * k.p.z);
    EXPECT_NEAR(v.x, want.x, 1e-5f);
    EXPECT_NEAR(v.y, want.y, 1e-5f);
    EXPECT_NEAR(v.z, want.z, 1e-5f);
  }
}

TEST_F(Cache, AStepIsStoppedAtTheMeshUnlessItsSurfaceMovesAway) {
  // The point at x = 2 moves with 2 units/s towards the wall (1.5 s away).
  const struct {
    float wallVelocity, dt, allowed;
  } cases[] = {
      {0.0f, 2.0f, 1.5f},    // a still wall stops it
      {0.25f, 2.0f, 1.75f},  // the wall gives way by (u.v) dt / |v|^2
      {1.0f, 2.0f, 2.0f},    // it gives way further than the step
      {-2.0f, 2.0f, 0.0f},   // coming closer: g < 0 stops the vertex
      {0.0f, 1.0f, 1.0f},    // the wall is beyond the step
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.wallVelocity << " dt " << k.dt);
    velocity(2.0f, k.wallVelocity);
    wall();
    EXPECT_NEAR(cache->limitMotion(Vector(2, 4, 4), Vector(2, 0, 0), k.dt), k.allowed, 1e-4f);
  }
  // Without the tree nothing stops it.
  cache->clear();
  EXPECT_EQ(cache->limitMotion(Vector(2, 4, 4), Vector(2, 0, 0), 2.0f), 2.0f);
}

TEST_F(Cache, AStepBackInTimeIsStoppedToo) {
  velocity(2.0f, 0.0f);
  wall();
  // Moving with -2 units/s, the point was past the wall 2 s ago.
  EXPECT_NEAR(cache->limitMotion(Vector(2, 4, 4), Vector(-2, 0, 0), -2.0f), -1.5f, 1e-4f);
  EXPECT_EQ(cache->limitMotion(Vector(2, 4, 4), Vector(2, 0, 0), -2.0f), -2.0f) << "moving away from it";
}

TEST_F(Cache, VelocitiesBelowTheThresholdAreNeverShortened) {
  velocity(0.0f, 0.0f);
  wall();
  // 0.2 from the wall: the ray starts 0.1 units out and meets it.
  const struct {
    float v;
    float allowed;
  } cases[] = {{0.03f, 10.0f}, {0.0316f, 10.0f}, {0.0317f, 0.2f / 0.0317f}, {0.1f, 2.0f}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.v);
    EXPECT_NEAR(cache->limitMotion(Vector(4.8f, 4, 4), Vector(k.v, 0, 0), 10.0f), k.allowed, 1e-3f);
  }
  EXPECT_EQ(cache->limitMotion(Vector(4.8f, 4, 4), Vector(0, 0, 0), 10.0f), 10.0f);
}

TEST_F(Cache, TheGizmoStopsAStepAtItsSurface) {
  gizmo = boxNode(0.0f, 6.0f);
  MeshTree* tree = findMeshTree(gizmo, true);
  ASSERT_NE(tree, nullptr);
  tree->Update(0);
  cache->gizmoTree = tree;
  cache->gizmoToLocal = MesherTransform::identity();
  EXPECT_NEAR(cache->limitMotion(Vector(3, 3, 3), Vector(2, 0, 0), 2.0f), 1.5f, 1e-4f);
  EXPECT_NEAR(cache->limitMotion(Vector(3, 3, 3), Vector(2, 0, 0), 1.0f), 1.0f, 1e-6f) << "inside for the step";
  // The gizmo's space: a grid twice as fine puts the box's wall at x = 12.
  cache->gizmoToLocal = MesherTransform{{0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f, 0, 0, 0}};
  EXPECT_NEAR(cache->limitMotion(Vector(6, 6, 6), Vector(4, 0, 0), 2.0f), 1.5f, 1e-4f);
  cache->gizmoTree = nullptr;
  EXPECT_EQ(cache->limitMotion(Vector(3, 3, 3), Vector(2, 0, 0), 2.0f), 2.0f);
}

// Four vertices in a grid of 2 cells per object unit, moving with (1, 0, 0)
// cells per second (0.5 object units).
class Passes : public Cache {
 protected:
  void SetUp() override {
    Cache::SetUp();
    frame.gridTransform.m = KUtils::Matrix(Vector(2, 0, 0), Vector(0, 2, 0), Vector(0, 0, 2));
    velocity(1.0f, 1.0f);
    base = {Vector(1, 1, 1), Vector(2, 1, 1), Vector(1, 3, 1), Vector(1, 1, 5)};
    Mesh& m = *c->mesh;
    m.setNumVerts(4);
    m.setNumFaces(0);
    placeAtBase();
    cache->baseVertices = base;
  }
  void placeAtBase() {
    for (int i = 0; i < 4; i++) c->mesh->setVert(i, Point3(base[i].x, base[i].y, base[i].z) * 0.5f);
  }
  void expectMovedBy(float seconds, const char* what) {
    SCOPED_TRACE(what);
    for (int i = 0; i < 4; i++) {
      const Point3 v = c->mesh->getVert(i);
      EXPECT_NEAR(v.x, 0.5f * base[i].x + 0.5f * seconds, 1e-5f) << i;
      EXPECT_NEAR(v.y, 0.5f * base[i].y, 1e-6f) << i;
      EXPECT_NEAR(v.z, 0.5f * base[i].z, 1e-6f) << i;
    }
  }
  std::vector<Vector> base;
};

TEST_F(Passes, EachSubFrameTimeMovesTheVerticesOnceAndIsKept) {
  cache->mbTime = 0.5f;
  cache->update(100, true);
  EXPECT_EQ(cache->lastPass, RendComponentMax::MeshCache::kAfterBuild);
  expectMovedBy(0.5f, "after the full build");
  cache->mbTime = -0.25f;
  cache->update(-500, false);
  EXPECT_EQ(cache->lastPass, RendComponentMax::MeshCache::kNewTime);
  expectMovedBy(-0.25f, "a new time");
  ASSERT_EQ(cache->times.size(), 2u);
  // A time seen before is a copy, whatever the velocity is now.
  velocity(7.0f, 7.0f);
  cache->mbTime = 0.5f;
  cache->update(100, false);
  EXPECT_EQ(cache->lastPass, RendComponentMax::MeshCache::kRestore);
  EXPECT_EQ(cache->currentEntry, 0);
  expectMovedBy(0.5f, "restored");
  EXPECT_EQ(cache->times.size(), 2u);
}

TEST_F(Passes, TheLoadTimeItselfIsTheBaseAfterABuildThatStoredNothing) {
  // A build at another frame's sub-frame time first, then a build at its
  // load time (no offset, no displacement: nothing stored).
  cache->mbTime = 0.5f;
  cache->update(100, true);
  cache->clear();
  cache->baseVertices = base;
  placeAtBase();
  cache->mbTime = 0.0f;
  cache->update(200, true);
  EXPECT_TRUE(cache->times.empty());
  expectMovedBy(0.0f, "the build");
  // The old build's time is a sub-frame time of this frame now: it moves.
  cache->mbTime = -0.5f;
  cache->update(100, false);
  EXPECT_EQ(cache->lastPass, RendComponentMax::MeshCache::kNewTime);
  expectMovedBy(-0.5f, "the earlier time");
  cache->mbTime = 0.0f;
  cache->update(200, false);
  EXPECT_EQ(cache->lastPass, RendComponentMax::MeshCache::kBase);
  expectMovedBy(0.0f, "back at the load time");
}

TEST_F(Passes, ManyJobsGiveTheVerticesOfOne) {
  // Enough vertices for every job to have some.
  base.clear();
  for (int i = 0; i < 1000; i++) base.push_back(Vector(float(i % 7), float(i % 5), float(i % 3)));
  c->mesh->setNumVerts(int(base.size()));
  cache->baseVertices = base;
  std::vector<std::vector<Point3>> results;
  KUtils::ThreadManager* manager = KUtils::newThreadManager();
  for (int threads : {1, 4, 7}) {
    cache->times.clear();
    cache->entries.clear();
    cache->threads = threads;
    cache->threadManager = manager;
    cache->mbTime = 0.25f;
    cache->update(1200, false);
    results.emplace_back(c->mesh->verts, c->mesh->verts + base.size());
  }
  cache->threadManager = nullptr;
  cache->threads = -1;
  KUtils::deleteThreadManager(manager);
  for (size_t k = 1; k < results.size(); k++) EXPECT_EQ(results[k], results[0]) << k;
  for (size_t i = 0; i < base.size(); i++) ASSERT_NEAR(results[0][i].x, 0.5f * base[i].x + 0.125f, 1e-5f) << i;
}

TEST_F(Cache, RenderThreadsQueryTheTreeAtOnce) {
  velocity(2.0f, 0.0f);
  wall();
  std::vector<float> want(64);
  auto query = [&](int i) {
    return cache->limitMotion(Vector(0.5f + 0.1f * float(i % 16), 4, 4), Vector(2, 0.01f * float(i), 0), 3.0f);
  };
  for (int i = 0; i < 64; i++) want[size_t(i)] = query(i);
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; t++)
    threads.emplace_back([&, t] {
      for (int r = 0; r < 200; r++)
        for (int i = 0; i < 64; i++)
          if (query(i) != want[size_t(i)]) wrong[size_t(t)]++;
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; t++) EXPECT_EQ(wrong[size_t(t)], 0) << t;
  // And every one of them was stopped at the wall.
  for (int i = 0; i < 64; i++) EXPECT_LT(want[size_t(i)], 3.0f) << i;
}

}  // namespace
}  // namespace KaloVolumeGridPlugin
