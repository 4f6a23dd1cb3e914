// kalo-test: threads RayServerThreads
// Static displaced triangles and their pieces: expansion through the ray
// server, the cutting rules, ids, bytes, presampling and lookups.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "displacement/displacedtriangle.h"
#include "displacementfixture.h"
#include "kalo/rayserver.h"

using namespace KUtils;
using KUtils::testing::ConstantSampler;
using KUtils::testing::MeshOwner;

namespace {

// A right triangle of side `size` in the plane z = 0, facing +z.
struct Face {
  Vector p[3];
  Vector n[3] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  explicit Face(float size = 4.0f) : p{{0, 0, 0}, {size, 0, 0}, {0, size, 0}} {}
};

RayRecord down(float x, float y) {
  RayRecord r;
  r.origin[0] = x;
  r.origin[1] = y;
  r.origin[2] = 5.0;
  r.dir = Vector(0, 0, -1);
  return r;
}

// Counts what a ray server is asked.
struct CountingServer : RayServer {
  int next = 100;
  int reservations = 0;
  std::vector<GenericPrimitive*> added;
  std::vector<GenericPrimitive*> removed;
  void collapsing(int, GenericPrimitive*) override {}
  void addPrimitive(int, GenericPrimitive* p, GenericPrimitive*, int) override { added.push_back(p); }
  void removePrimitive(int, GenericPrimitive* p) override { removed.push_back(p); }
  int reserveIds(int count, int, void*) override {
    reservations++;
    const int first = next;
    next += count;
    return first;
  }
};

std::vector<StaticDisplacedSubTriangle*> piecesOf(const StaticDisplacedTriangle& t) {
  std::vector<StaticDisplacedSubTriangle*> v;
  for (StaticDisplacedSubTriangle* p = t.pieces.head; p; p = p->next) v.push_back(p);
  return v;
}

}  // namespace

TEST(StaticDisplaced, RaysThroughTheServerHitTheDisplacedHeight) {
  ConstantSampler s;
  s.levelPerUnit = 8.0f;  // 32 steps along the short edges: the face is cut
  MeshOwner mesh;
  Face f;
  StaticDisplacedTriangle tri;
  tri.setup(&s, f.p, f.n, &mesh, 0, 0, 0, 0);
  KaloRayServer server;
  server.addPrimitive(0, &tri, &mesh, 0);
  EXPECT_EQ(server.bytesHeld(), 0);

  std::mt19937 rng(1);
  std::uniform_real_distribution<float> u(0.01f, 0.99f);
  int hits = 0;
  for (int i = 0; i < 500; i++) {
    float a = u(rng), b = u(rng);
    if (a + b > 0.99f) continue;
    RayRecord r = down(4 * a, 4 * b);
    ASSERT_TRUE(server.intersect(r, 0)) << a << " " << b;
    EXPECT_FLOAT_EQ(float(r.hitDist), 4.5f);
    ASSERT_NE(r.hitPrim, nullptr);
    EXPECT_EQ(r.hitPrim->primitiveTypeFlags(), 768);
    // The sub-face's grid is a piece of this triangle, and it maps the hit
    // back to the point of the source face under it.
    auto* grid = static_cast<StaticGrid*>(static_cast<StaticGridTriangle*>(r.hitPrim)->owner);
    const Vector c = grid->hitFaceCoords(r);
    EXPECT_NEAR(c.y, a, 1e-5);
    EXPECT_NEAR(c.z, b, 1e-5);
    hits++;
  }
  EXPECT_GT(hits, 200);
  EXPECT_TRUE(tri.flags & DisplacedTriangleBase::kExpanded);
  EXPECT_GT(server.bytesHeld(), 0);
  // A ray beside the face misses.
  RayRecord miss = down(3.0f, 3.0f);
  EXPECT_FALSE(server.intersect(miss, 0));
  // Collapse gives back exactly what the expansions reported.
  server.collapseAll(0);
  EXPECT_EQ(server.bytesHeld(), 0);
  EXPECT_EQ(tri.pieces.head, nullptr);
  // And it expands again on the next ray.
  RayRecord again = down(1.0f, 1.0f);
  EXPECT_TRUE(server.intersect(again, 0));
  EXPECT_FLOAT_EQ(float(again.hitDist), 4.5f);
}

TEST(StaticDisplaced, PieceBytesMatchBetweenExpandAndCollapse) {
  ConstantSampler s;
  MeshOwner mesh;
  Face f;
  StaticDisplacedTriangle parent;
  parent.setup(&s, f.p, f.n, &mesh, 0, 0, 0, 0);
  struct Case {
    Vector levels;
    float water;
    int keepNormals;
    std::int64_t bytes;
  };
  // n = 16: 153 vertices, 256 sub-faces; water bits add 153/8 + 1 bytes;
  // vertex normals 153 * 12.
  const Case cases[] = {
      {{16, 9, 3}, -1e20f, 0, 153 * 12 + 32 * 256},
      {{16, 9, 3}, -1e10f, 0, 153 * 12 + 20 + 32 * 256},
      {{16, 9, 3}, -1e20f, 1, 153 * 12 + 153 * 12 + 32 * 256},
      {{1, 1, 1}, -1e20f, 0, 3 * 12 + 32},
  };
  const Vector c[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (const Case& k : cases) {
    s.water = k.water;
    s.d = Vector(0, 0, 0.25f);
    s.spread = Vector(0, 0, 0.1f);  // not flat: the grid keeps its levels
    StaticDisplacedSubTriangle piece;
    piece.setup(&s, k.levels, f.p, f.n, c, 0, &parent, 1, k.keepNormals, 0, 0);
    CountingServer server;
    const int grown = piece.expand(&server, 0);
    EXPECT_EQ(grown, k.bytes) << k.levels.x;
    EXPECT_EQ(std::int64_t(server.added.size()) * 32 + (grown - 32 * std::int64_t(server.added.size())), grown);
    EXPECT_EQ(piece.collapse(&server, 0), grown);
    EXPECT_EQ(server.removed.size(), server.added.size());
  }
}

TEST(StaticDisplaced, OnePieceWhenEveryEdgeIsFine) {
  ConstantSampler s;
  s.fixedLevel = 16.0f;
  MeshOwner mesh;
  Face f;
  StaticDisplacedTriangle tri;
  tri.setup(&s, f.p, f.n, &mesh, 0, 0, 0, 0);
  CountingServer server;
  EXPECT_EQ(tri.expand(&server, 0), StaticDisplacedSubTriangle::kBytes);
  ASSERT_EQ(piecesOf(tri).size(), 1u);
  EXPECT_EQ(tri.firstId, 100);
  EXPECT_EQ(tri.pieces.head->id, 101);
  EXPECT_EQ(tri.pieces.head->faceCoords[1], Vector(0, 1, 0));
  // Collapse, expand: the same ids, no second reservation.
  EXPECT_EQ(tri.collapse(&server, 0), StaticDisplacedSubTriangle::kBytes);
  EXPECT_EQ(tri.pieces.head, nullptr);
  tri.expand(&server, 0);
  EXPECT_EQ(server.reservations, 1);
  EXPECT_EQ(tri.pieces.head->id, 101);
  tri.collapse(&server, 0);
}

TEST(StaticDisplaced, CuttingRulesFixTheOrderOfThePieces) {
  MeshOwner mesh;
  struct Case {
    const char* what;
    int split;
    Vector p[3];
    // Corner 0 of each piece in emission order.
    std::vector<Vector> firstCorners;
  };
  const Case cases[] = {
      // Uniform split of an equilateral-ish face whose levels are 20: corner
      // A's part, B's, C's, then the middle.
      {"uniform", 1, {{0, 0, 0}, {1, 0, 0}, {0.5f, 0.866f, 0}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.5f, 0.5f, 0}}},
      // Bisection with |AB| = |BC| = |CA| (exactly): AB is cut.
      {"bisect equal", 0, {{0, 0, 0}, {2, 0, 0}, {1, 1.7320508f, 0}}, {{1, 0, 0}, {0.5f, 0.5f, 0}}},
      // |BC| > |AB| and |CA| = |BC|: BC is cut.
      {"bisect BC", 0, {{0, 0, 0}, {1, 0, 0}, {0.5f, 3, 0}}, {{0, 1, 0}, {0, 0.5f, 0.5f}}},
  };
  for (const Case& c : cases) {
    // Levels above 16 for the edges of the whole face only (the first three
    // asked).
    struct TopOnly : ConstantSampler {
      int calls = 0;
      float getEdgeLevel(const Vector&, const Vector&) override { return calls++ < 3 ? 20.0f : 4.0f; }
    } top;
    top.split = c.split;
    const Vector n[3] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    StaticDisplacedTriangle tri;
    tri.setup(&top, c.p, n, &mesh, 0, 0, 0, 0);
    tri.buildLocal(0, 0);
    std::vector<StaticDisplacedSubTriangle*> p = piecesOf(tri);
    ASSERT_EQ(p.size(), c.firstCorners.size()) << c.what;
    // The list holds the newest first; ids follow emission order.
    for (std::size_t i = 0; i < p.size(); i++) {
      StaticDisplacedSubTriangle* piece = p[p.size() - 1 - i];
      EXPECT_EQ(piece->id, int(i)) << c.what;  // first id -1 in a local build
      EXPECT_EQ(piece->faceCoords[0], c.firstCorners[i]) << c.what << " piece " << i;
    }
  }
}

TEST(StaticDisplaced, DeepPiecesBecomeNestedTrianglesAndTheCuttingEnds) {
  ConstantSampler s;
  s.fixedLevel = 10000.0f;  // never fine enough
  s.split = 1;
  MeshOwner mesh;
  Face f;
  StaticDisplacedTriangle tri;
  tri.setup(&s, f.p, f.n, &mesh, 0, 0, 0, 0);
  CountingServer counting;
  tri.expand(&counting, 0);
  // Depths 0 to 5 are always cut (4^6 parts), depth 6 makes nested ones.
  EXPECT_EQ(tri.pieces.head, nullptr);
  EXPECT_EQ(tri.nested.size(), 4096);
  EXPECT_EQ(tri.nested.head->firstId, -1);
  EXPECT_EQ(tri.nested.head->depthBase, 6);
  tri.collapse(&counting, 0);

  // Through the server a ray keeps expanding nested triangles until the
  // depth limit turns them into leaves; it then hits.
  s.split = 0;
  StaticDisplacedTriangle deep;
  deep.setup(&s, f.p, f.n, &mesh, 0, 0, 0, 0);
  KaloRayServer server;
  server.addPrimitive(0, &deep, &mesh, 0);
  RayRecord r = down(1.0f, 1.0f);
  ASSERT_TRUE(server.intersect(r, 0));
  EXPECT_FLOAT_EQ(float(r.hitDist), 4.5f);
  EXPECT_LT(server.numExpansions(), 2000);
  server.collapseAll(0);
  EXPECT_EQ(server.bytesHeld(), 0);
}

TEST(StaticDisplaced, SubTriangleLevelsAndWaterBits) {
  ConstantSampler s;
  MeshOwner mesh;
  Face f;
  StaticDisplacedTriangle parent;
  parent.setup(&s, f.p, f.n, &mesh, 0, 0, 0, 0);
  const Vector c[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  struct Case {
    Vector levels;
    std::int64_t n, vertices, slots;
  };
  for (Case k : {Case{{1, 1, 1}, 1, 3, 2}, Case{{3, 1, 1}, 4, 15, 32}, Case{{3, 5, 9}, 16, 153, 512}}) {
    StaticDisplacedSubTriangle piece;
    piece.setup(&s, k.levels, f.p, f.n, c, 0, &parent, 1, 1, 0, 0);
    EXPECT_EQ(piece.getLevel(), k.n);
    EXPECT_EQ(piece.getNumVertices(), k.vertices);
    EXPECT_EQ(piece.getMaxSubFaces(), k.slots);
    piece.buildLocal(0, 1);
    EXPECT_EQ(piece.getNumSubFaces(), k.n * k.n);
    EXPECT_TRUE(piece.isEnumerable());
    // A flat displaced face of area 8.
    EXPECT_NEAR(piece.getArea(), 8.0, 1e-4);
  }
  // The water level equal to the displacement keeps every vertex: above.
  s.water = 0.5f;
  StaticDisplacedSubTriangle wet;
  wet.setup(&s, Vector(4, 4, 4), f.p, f.n, c, 0, &parent, 1, 1, 0, 0);
  wet.buildLocal(0, 0);
  EXPECT_EQ(wet.getNumSubFaces(), 16);
  // Above it, none.
  s.water = 0.6f;
  StaticDisplacedSubTriangle dry;
  dry.setup(&s, Vector(4, 4, 4), f.p, f.n, c, 0, &parent, 1, 1, 0, 0);
  dry.buildLocal(0, 0);
  EXPECT_EQ(dry.getNumSubFaces(), 0);
}

TEST(StaticDisplaced, PresamplingAndTheFlatTest) {
  MeshOwner mesh;
  Face f;
  const Vector c[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  struct Case {
    Vector levels;
    int aborted;
    int samples;
  };
  for (Case k : {Case{{1, 1, 1}, 0, 3}, Case{{3, 16, 7}, 0, 153}, Case{{3, 16, 7}, 1, 0}}) {
    ConstantSampler s;
    s.presample = 1;
    s.aborted = k.aborted;
    StaticDisplacedTriangle parent;
    parent.setup(&s, f.p, f.n, &mesh, 0, 0, 0, 0);
    StaticDisplacedSubTriangle piece;
    piece.setup(&s, k.levels, f.p, f.n, c, 0, &parent, 1, 1, 0, 0);
    EXPECT_EQ(s.displaceCalls, k.samples);
    EXPECT_EQ(s.messages, 1);
    EXPECT_EQ(s.cleared, 1);
    EXPECT_EQ(piece.box.isEmpty(), k.aborted != 0);
    if (!k.aborted) {
      EXPECT_LT(piece.box.pmin.z, 0.5f);
      EXPECT_GT(piece.box.pmax.z, 0.5f);
      EXPECT_LT(piece.box.pmax.z, 0.5f + 1e-4f);
    }
  }
  // A constant displacement without vertex normals is flat: one cell.
  ConstantSampler s;
  StaticDisplacedTriangle parent;
  parent.setup(&s, f.p, f.n, &mesh, 0, 0, 0, 0);
  StaticDisplacedSubTriangle flat, kept;
  flat.setup(&s, Vector(9, 9, 9), f.p, f.n, c, 0, &parent, 1, 0, 0, 0);
  kept.setup(&s, Vector(9, 9, 9), f.p, f.n, c, 0, &parent, 1, 1, 0, 0);
  EXPECT_TRUE(flat.flags & DisplacedTriangleBase::kFlat);
  EXPECT_EQ(flat.getLevel(), 1);
  EXPECT_FALSE(kept.flags & DisplacedTriangleBase::kFlat);
  EXPECT_EQ(kept.getLevel(), 16);
  // Its copy keeps the flat bit; a triangle's copy does not carry it.
  StaticDisplacedSubTriangle copy;
  StaticDisplacedSubTriangle::setupCopy(copy, flat, &parent, 2);
  EXPECT_TRUE(copy.flags & DisplacedTriangleBase::kFlat);
  parent.flags |= DisplacedTriangleBase::kFlat;
  StaticDisplacedTriangle tcopy;
  StaticDisplacedTriangle::setupCopy(tcopy, parent, &mesh, 3);
  EXPECT_FALSE(tcopy.flags & DisplacedTriangleBase::kFlat);
  EXPECT_EQ(tcopy.source, &tcopy);
  EXPECT_EQ(tcopy.origin, &parent);
}

TEST(StaticDisplaced, BoxHoldsTheTangentialDisplacementAndIsEnlarged) {
  ConstantSampler s;
  MeshOwner mesh;
  Face f;
  StaticDisplacedTriangle tri;
  tri.setup(&s, f.p, f.n, &mesh, 0, 0, 0, 0);
  s.d = Vector(0, 0, 0);
  StaticBox b;
  tri.getBox(b);
  EXPECT_EQ(b.pmax, Vector(4, 4, 0));
  EXPECT_FLOAT_EQ(tri.box.pmax.x, 4.0f + 4e-5f);
  EXPECT_LT(tri.box.pmin.x, 0.0f);
  // Half an edge along S1 - S0: every displaced point stays inside.
  s.d = Vector(0.5f, 0, 0);
  tri.getBox(b);
  EXPECT_GE(b.pmax.x, 4.0f + 2.0f);
  EXPECT_LE(b.pmin.x, -2.0f);
}

TEST(StaticDisplaced, PieceTreeFindsThePieceUnderAPoint) {
  ConstantSampler s;
  s.levelPerUnit = 8.0f;
  MeshOwner mesh;
  Face f;
  StaticDisplacedTriangle tri;
  tri.setup(&s, f.p, f.n, &mesh, 0, 0, 0, 0);
  tri.buildLocal(0, 0);
  EXPECT_EQ(tri.findPiece(0.2f, 0.2f), nullptr);  // no tree yet
  const int faces = tri.buildTree(nullptr, 0);
  EXPECT_EQ(faces, int(tri.pieces.size()));
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (int i = 0; i < 200; i++) {
    const float a = u(rng), b = u(rng) * (1.0f - a);
    StaticDisplacedSubTriangle* p = tri.findPiece(a, b);
    ASSERT_NE(p, nullptr) << a << " " << b;
    const Vector w = p->toLocalCoords(a, b);
    EXPECT_GE(w.x, -1e-4f);
    EXPECT_GE(w.y, -1e-4f);
    EXPECT_GE(w.z, -1e-4f);
  }
  EXPECT_EQ(tri.findPiece(0.8f, 0.8f), nullptr);
}

TEST(StaticDisplaced, LocateSubFace) {
  ConstantSampler s;
  MeshOwner mesh;
  Face f;
  StaticDisplacedTriangle parent;
  parent.setup(&s, f.p, f.n, &mesh, 0, 0, 0, 0);
  const Vector c[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  struct Case {
    float level, u, v;
    std::int64_t face;
    Vector w;
  };
  for (Case k : {Case{4, 0.3f, 0.6f, 9, {0.4f, 0.2f, 0.4f}}, Case{2, 0.5f, 0.5f, 5, {1, 0, 0}},
                 Case{4, 0.0f, 0.0f, 0, {1, 0, 0}}, Case{4, 1.0f, 0.0f, 3, {0, 1, 0}}}) {
    StaticDisplacedSubTriangle piece;
    piece.setup(&s, Vector(k.level, 1, 1), f.p, f.n, c, 0, &parent, 1, 1, 0, 0);
    piece.level = gridLevelOf(k.level, 1, 1);
    Vector w;
    EXPECT_EQ(piece.locateSubFace(k.u, k.v, &w), k.face) << k.u << " " << k.v;
    EXPECT_NEAR(w.x, k.w.x, 1e-6);
    EXPECT_NEAR(w.y, k.w.y, 1e-6);
    EXPECT_NEAR(w.z, k.w.z, 1e-6);
  }
  // A degenerate set of corners gives the first corner.
  const Vector flatCorners[3] = {{1, 0, 0}, {1, 0, 0}, {0, 0, 1}};
  EXPECT_EQ(toLocalCoords(flatCorners, 0.2f, 0.2f), Vector(1, 0, 0));
}

TEST(DisplacementGrids, SlotOrderIdsAndWater) {
  // Level 1: slots 0, 5, 1, 2 in this order, 8 ids reserved.
  StaticGrid g;
  Vector v[6];
  for (int i = 0; i < 6; i++) v[i] = Vector(float(i), 0, 0);
  g.vertices = v;
  g.level = 1;
  CountingServer server;
  EXPECT_EQ(g.expand(&server, 0), 4 * 32);
  EXPECT_EQ(server.next, 108);
  std::vector<int> ids;
  for (GenericPrimitive* p : server.added) ids.push_back(static_cast<StaticGridTriangle*>(p)->id - 100);
  // Registered in list order: newest first.
  EXPECT_EQ(ids, (std::vector<int>{2, 1, 5, 0}));
  EXPECT_EQ(g.collapse(&server, 0), 4 * 32);
  EXPECT_EQ(server.removed.size(), 4u);

  // Water bits: a sub-face with one corner above water is made.
  unsigned char bits[1] = {0x01};  // vertex 0 only
  g.waterBits = bits;
  EXPECT_EQ(g.expand(&server, 0), 32);
  EXPECT_EQ(server.reservations, 1);  // ids kept across collapse
  g.collapse(&server, 0);
  g.waterBits = nullptr;
}

TEST(RayServerThreads, ConcurrentRaysExpandEachPieceOnce) {
  ConstantSampler s;
  s.levelPerUnit = 8.0f;
  MeshOwner mesh;
  Face f;
  StaticDisplacedTriangle tri;
  tri.setup(&s, f.p, f.n, &mesh, 0, 0, 0, 0);
  KaloRayServer server;
  server.addPrimitive(0, &tri, &mesh, 0);
  std::vector<std::thread> threads;
  std::atomic<int> misses{0};
  for (int k = 0; k < 6; k++)
    threads.emplace_back([&, k] {
      std::mt19937 rng(static_cast<unsigned>(k));
      std::uniform_real_distribution<float> u(0.01f, 0.49f);
      for (int i = 0; i < 300; i++) {
        RayRecord r = down(4 * u(rng), 4 * u(rng));
        if (!server.intersect(r, k) || std::fabs(r.hitDist - 4.5) > 1e-6) misses++;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(misses, 0);
  // The triangle once, and no piece more than once.
  EXPECT_LE(server.numExpansions(), 1 + std::int64_t(tri.pieces.size()));
  server.collapseAll(0);
  EXPECT_EQ(server.bytesHeld(), 0);
}

namespace {

// Keeps what a build target is handed.
struct RecordingTarget : BuildTarget {
  int next = 1000;
  std::vector<std::unique_ptr<TargetSubFace>> faces;
  std::vector<std::unique_ptr<TargetMovingSubFace>> moving;
  int reserveIds(int count) override {
    const int first = next;
    next += count;
    return first;
  }
  void takeSubFace(GenericPrimitive*, int faceId, const float c[9], void** slot) override {
    auto f = std::make_unique<TargetSubFace>();
    f->id = faceId;
    for (int k = 0; k < 3; k++) f->p[k] = Vector(c[3 * k], c[3 * k + 1], c[3 * k + 2]);
    if (slot) *slot = f.get();
    faces.push_back(std::move(f));
  }
  void takeMovingSubFace(GenericPrimitive*, int, const float*, const float*, float, float, void**) override {}
};

struct Extra : SubFaceCallback {
  int calls = 0;
  void subFace(GenericPrimitive*, int, const float*) override { calls++; }
};

struct Lister : EnumerateCallback {
  int begins = 0, ends = 0, primitives = 0, listed = 0, triangles = 0, records = 0;
  void begin() override { begins++; }
  int end() override { return 7; }
  void emitPrimitive(void*, void**) override { primitives++; }
  void emitListedPrimitive(GenericPrimitive*) override { listed++; }
  void emitTriangle(const Vector[3], const Vector[3]) override { triangles++; }
  void emitSubFaceRecord(const Vector[3], const Vector[3], const Vector[3], void*, int faceId) override {
    records++;
    EXPECT_EQ(faceId, 42);
  }
};

}  // namespace

TEST(StaticDisplaced, BuildTargetsAndEnumeration) {
  ConstantSampler s;
  s.fixedLevel = 4.0f;
  s.spread = Vector(0, 0, 0.1f);
  MeshOwner mesh;
  Face f;
  StaticDisplacedTriangle tri;
  tri.setup(&s, f.p, f.n, &mesh, 0, 1, 0, 0);
  RecordingTarget target;
  Extra extra;
  tri.buildForTarget(&target, 0, 1, &extra);
  ASSERT_EQ(tri.pieces.size(), 1);
  StaticDisplacedSubTriangle* piece = tri.pieces.head;
  EXPECT_EQ(tri.firstId, 1000);
  EXPECT_EQ(piece->firstSubFaceId, 1001);  // after the piece's own id block
  EXPECT_EQ(target.faces.size(), 16u);
  EXPECT_EQ(extra.calls, 16);
  EXPECT_TRUE(tri.isEnumerable());
  EXPECT_EQ(tri.getNumSubFaces(), 16);
  EXPECT_NEAR(tri.getArea(), 8.0, 1e-4);  // from the target's records
  struct Case {
    int mode, primitives, triangles, records;
  };
  for (Case c : {Case{0, 16, 0, 0}, Case{1, 0, 16, 0}, Case{2, 0, 0, 16}}) {
    Lister l;
    l.mode = c.mode;
    EXPECT_EQ(tri.enumerate(&l), 7);
    EXPECT_EQ(l.begins, 1);
    EXPECT_EQ(l.primitives, c.primitives);
    EXPECT_EQ(l.triangles, c.triangles);
    EXPECT_EQ(l.records, c.records);
  }
  // Expanded for the ray server only, it has nothing to enumerate.
  StaticDisplacedTriangle served;
  served.setup(&s, f.p, f.n, &mesh, 0, 1, 0, 0);
  CountingServer server;
  served.expand(&server, 0);
  EXPECT_FALSE(served.isEnumerable());
  EXPECT_EQ(served.getArea(), 0.0);
  Lister l;
  served.enumerate(&l);
  EXPECT_EQ(l.primitives + l.listed, 0);
  served.collapse(&server, 0);
}

TEST(StaticDisplaced, ShadingNormals) {
  // A ramp: z = 0.5 u over the source face, numeric normals (kind 2).
  struct Ramp : ConstantSampler {
    void displace(Vector& out, int, int, float u, float, const Vector&) override { out = Vector(0, 0, 0.5f * u); }
    void getMinDisplacement(Vector& out) override { out = Vector(0, 0, 0); }
    void getMaxDisplacement(Vector& out) override { out = Vector(0, 0, 0.5f); }
  } ramp;
  ramp.fixedLevel = 2.0f;
  MeshOwner mesh;
  Face f;  // S1 - S0 = (4, 0, 0): dz/dx = 0.5 / 4
  StaticDisplacedTriangle tri;
  tri.setup(&ramp, f.p, f.n, &mesh, 0, 0, 2, 0);
  tri.buildLocal(0, 0);
  StaticDisplacedSubTriangle* piece = tri.pieces.head;
  ASSERT_NE(piece, nullptr);
  const Vector n = safeNormalize(piece->normalAt(Vector(0.5f, 0.25f, 0.25f), 0, 0.01f));
  EXPECT_NEAR(n.x, -0.125f / std::sqrt(1.0f + 0.125f * 0.125f), 1e-3);
  EXPECT_NEAR(n.y, 0.0f, 1e-3);
  EXPECT_GT(n.z, 0.99f);
  // The kind code 1 asks the sampler for the displaced normal instead.
  StaticDisplacedTriangle plain;
  plain.setup(&ramp, f.p, f.n, &mesh, 0, 0, 1, 0);
  plain.buildLocal(0, 0);
  EXPECT_EQ(plain.pieces.head->normalAt(Vector(0.5f, 0.25f, 0.25f), 0, 0.01f), Vector(0, 0, 1));
  // A point on a sub-face: its corners and the point's weights in it.
  RayRecord hit;
  hit.hitId = piece->firstSubFaceId + int(piece->locateSubFace(0.3f, 0.2f, nullptr));
  Vector corners[3], w;
  piece->pointOnSubFace(0.3f, 0.2f, hit, corners, w);
  const Vector back = corners[0] * w.x + corners[1] * w.y + corners[2] * w.z;
  EXPECT_NEAR(back.x, 4 * 0.3f, 1e-5);
  EXPECT_NEAR(back.y, 4 * 0.2f, 1e-5);
  EXPECT_NEAR(back.z, 0.5f * 0.3f, 1e-5);
}
