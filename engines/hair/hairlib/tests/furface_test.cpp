// kalo-test: threads KnotBlockPoolThreads
#include "khair/furface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "hairfixture.h"
#include "khair/hairpools.h"
#include "khair/knotblockpool.h"
#include "kutils/exception.h"

using namespace KUtils;
using namespace hairtest;

namespace {

// An owner whose strand i of a face is a straight vertical strand of K
// knots above corner 0 shifted by i along x; the strands in `rejected` do
// not exist.
struct Owner : FurFaceOwner, HairGeneratorBase {
  int k = 3;
  int firstId = 0;
  std::set<int> rejected;
  KnotBlockPool pool;
  int exhaustedRequested = -1, exhaustedGranted = -1;
  Owner() { pool.init(36 * k); }
  int knotsPerStrand() override { return k; }
  int commonKnotCount() override { return k; }
  int faceNumber(int faceId) override { return faceId - firstId; }
  void* allocKnotBlock(int) override { return pool.allocate(); }
  void freeKnotBlock(void* b, int) override { pool.release(b); }
  int generateStrand(int, int strand, int, const Vector c[3], const Vector[3], Vector* p, Vector* a,
                     Vector* b) override {
    if (rejected.count(strand)) return 0;
    for (int j = 0; j < k; j++) {
      p[j] = c[0] + Vector(float(strand), 0.0f, float(j));
      if (a) a[j] = Vector(0.05f, 0, 0);
      if (b) b[j] = Vector(0, 0.05f, 0);
    }
    return 1;
  }
  void rootBarycentric(int, int strand, float out[3]) override {
    out[0] = float(strand);
    out[1] = 0.5f;
    out[2] = 0.25f;
  }
  HairGeneratorBase* hairGenerator() override { return this; }
  void idsExhausted(int, int requested, int granted) override {
    exhaustedRequested = requested;
    exhaustedGranted = granted;
  }
};

const Vector kCorners[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
const Vector kNormals[3] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};

std::vector<int> sorted(std::vector<int> v) {
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

TEST(FurFace, RejectedStrandsKeepTheirIdsAndExpansionsReuseThem) {
  Owner owner;
  owner.rejected = {3};
  StaticFurFace face;
  face.init(10, kCorners, kNormals, &owner, 7, 1);
  EXPECT_EQ(face.generated, 9);
  // Box of every knot (x 0..9, z 0..2) widened by the cross-sections (two
  // axes of 0.05): a strand's ribbon at the edge of the face stays inside.
  EXPECT_FLOAT_EQ(face.bounds.pmin.x, -0.1f);
  EXPECT_FLOAT_EQ(face.bounds.pmax.x, 9.1f);
  EXPECT_FLOAT_EQ(face.bounds.pmax.z, 2.1f);
  RecordingServer server;
  server.nextId = 1000;
  EXPECT_EQ(face.expand(&server, 0), 9 * (36 * 3 + 112));
  EXPECT_EQ(server.lastReserve, std::vector<int>{10});
  const std::vector<int> ids = {1000, 1001, 1002, 1004, 1005, 1006, 1007, 1008, 1009};
  EXPECT_EQ(sorted(server.added), ids);
  for (StaticHairStrand* s = face.head; s; s = s->next) {
    EXPECT_EQ(s->owner, &face);
    EXPECT_EQ(s->knotCount(), 3);
    // The strand's knots are its own copy, in a block of the owner.
    EXPECT_FLOAT_EQ(s->knots[2].z, 2.0f);
    EXPECT_FLOAT_EQ(s->knots[0].x, float(s->id - 1000));
  }
  EXPECT_EQ(face.collapse(&server, 0), 9 * (36 * 3 + 112));
  EXPECT_EQ(sorted(server.removed), ids);
  EXPECT_EQ(face.head, nullptr);
  EXPECT_EQ(staticStrandPool().getBlockCount(), 0);
  server.added.clear();
  face.expand(&server, 0);
  EXPECT_EQ(server.reserveCalls, 1);
  EXPECT_EQ(sorted(server.added), ids);
  face.collapse(&server, 0);
}

TEST(FurFace, AFaceWithNoStrandsIsEmpty) {
  Owner owner;
  for (int i = 0; i < 4; i++) owner.rejected.insert(i);
  StaticFurFace face;
  face.init(4, kCorners, kNormals, &owner, 0, 1);
  EXPECT_TRUE(face.bounds.isEmpty());
  RecordingServer server;
  EXPECT_EQ(face.expand(&server, 0), 0);
  EXPECT_TRUE(server.added.empty());
  EXPECT_EQ(face.collapse(&server, 0), 0);
}

TEST(FurFace, ChildIndexPacksTheFaceAboveEveryStrandNumber) {
  Owner owner;
  owner.firstId = 100;
  struct Case {
    int face, strand;
  } const cases[] = {{7, 5}, {1, 70000}, {2, 4464}, {40000, 3}, {0, 0}};
  std::set<std::int64_t> seen;
  for (const Case& c : cases) {
    StaticFurFace face;
    face.furOwner = &owner;
    face.faceId = owner.firstId + c.face;
    face.firstStrandId = 50;
    StaticHairStrand strand;
    strand.id = 50 + c.strand;
    const std::int64_t index = face.childIndex(strand);
    EXPECT_EQ(index, (std::int64_t(c.face) << 32) + c.strand) << c.face << " " << c.strand;
    // Strand 70000 of face 1 and strand 4464 of face 2 met at 135536 when
    // the face sat 16 bits up.
    EXPECT_TRUE(seen.insert(index).second);
  }
}

TEST(FurFace, IdsPastThe32BitRangeAreRefusedAndTold) {
  Owner owner;
  StaticFurFace face;
  face.init(10, kCorners, kNormals, &owner, 0, 1);
  RecordingServer server;
  server.nextId = INT_MAX - 3;
  // Strand numbers 0..3 fit below INT_MAX; 4..9 would wrap.
  EXPECT_EQ(face.expand(&server, 0), 4 * (36 * 3 + 112));
  EXPECT_EQ(owner.exhaustedRequested, 10);
  EXPECT_EQ(owner.exhaustedGranted, 4);
  for (int id : server.added) EXPECT_GE(id, INT_MAX - 3);
  face.collapse(&server, 0);
}

TEST(FurFace, AKnotBlockThatCannotBeMadeLeavesNothingBehind) {
  Owner owner;
  // One block of two elements: the third strand finds no memory.
  owner.pool.init(36 * owner.k, 2);
  owner.pool.setBlockLimit(1);
  StaticFurFace face;
  face.init(5, kCorners, kNormals, &owner, 0, 1);
  RecordingServer server;
  EXPECT_THROW(face.expand(&server, 0), ExceptionMsg);
  EXPECT_EQ(face.head, nullptr);
  EXPECT_TRUE(server.added.empty());
  EXPECT_EQ(staticStrandPool().getBlockCount(), 0);
  // Both elements went back: they are handed out again, no block is made.
  void* a = owner.pool.allocate();
  void* b = owner.pool.allocate();
  EXPECT_NE(a, b);
  EXPECT_EQ(owner.pool.blocksMade(), 1);
  EXPECT_THROW(owner.pool.allocate(), ExceptionMsg);
}

TEST(FurFace, EmissionStopsAtTheTablesCapacity) {
  Owner owner;
  HairStrandTable table;
  table.knotCounts.create(4);
  table.positions.create(4 * 3);
  table.widths.create(4 * 3);
  std::vector<int> faceIds(4, -1);
  std::vector<float> roots(12, -1.0f);
  StrandTableWriter w;
  w.table = &table;
  w.faceIds = faceIds.data();
  w.roots = roots.data();
  w.capacity = 4;
  StaticFurFace face;
  owner.rejected = {1};
  // Six strands exist, the table holds four.
  EXPECT_FALSE(face.emitToSample(7, kCorners, kNormals, &owner, 3, w));
  EXPECT_EQ(w.strands, 4);
  EXPECT_EQ(w.knots, 12);
  EXPECT_EQ(faceIds, (std::vector<int>{3, 3, 3, 3}));
  // Strands 0, 2, 3, 4: their roots and knots in order.
  EXPECT_FLOAT_EQ(roots[3], 2.0f);
  EXPECT_FLOAT_EQ(roots[9], 4.0f);
  EXPECT_FLOAT_EQ(table.positions[3].x, 2.0f);
  // Widths are diameters: twice the axes.
  EXPECT_FLOAT_EQ(table.widths[0], 0.1f);
  for (int s = 0; s < 4; s++) EXPECT_EQ(table.knotCounts[s], 3);
}

TEST(KnotBlockPool, RecyclesBeforeItGrows) {
  KnotBlockPool pool;
  EXPECT_EQ(pool.allocate(), nullptr);  // no element size yet
  pool.init(36 * 4);
  void* first = pool.allocate();
  pool.release(first);
  EXPECT_EQ(pool.allocate(), first);
  for (int i = 1; i < KnotBlockPool::kElementsPerBlock; i++) pool.allocate();
  EXPECT_EQ(pool.blocksMade(), 1);
  pool.allocate();
  EXPECT_EQ(pool.blocksMade(), 2);
  // The same layout again rewinds: the blocks are handed out anew.
  pool.init(36 * 4);
  EXPECT_EQ(pool.allocate(), first);
  EXPECT_EQ(pool.blocksMade(), 2);
  // Another layout frees them.
  pool.init(36 * 5);
  EXPECT_EQ(pool.blocksMade(), 0);
  pool.freeAll();
  EXPECT_EQ(pool.blocksMade(), 0);
}

TEST(KnotBlockPoolThreads, ManyThreadsNeverShareAnElement) {
  KnotBlockPool pool;
  pool.init(36 * 8);
  constexpr int kThreads = 8, kEach = 3000;
  std::vector<std::vector<void*>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; i++) {
        void* e = pool.allocate();
        // Written through, so that a shared element shows under the
        // sanitizers as well.
        std::memset(e, t, 36 * 8);
        got[t].push_back(e);
        if (i % 3 == 0) {
          pool.release(got[t].back());
          got[t].pop_back();
        }
      }
    });
  for (auto& th : threads) th.join();
  std::set<void*> all;
  std::size_t n = 0;
  for (auto& g : got) {
    n += g.size();
    all.insert(g.begin(), g.end());
  }
  EXPECT_EQ(all.size(), n);
  // What is held fits the blocks made, and no more blocks were made than
  // the elements held at most needed.
  EXPECT_LE(pool.blocksMade(), (kThreads * kEach) / KnotBlockPool::kElementsPerBlock + 1);
  EXPECT_GE(pool.blocksMade() * KnotBlockPool::kElementsPerBlock, int(n));
}

namespace {

// An owner whose strands move: strand i at time t stands above corner 0 of
// the triangle of that time, its cross-sections growing with t; strands
// in `rejectedAt0` / `rejectedAt1` do not exist at that end.
struct MovingOwner : Owner {
  float t1 = 1.0f;
  std::set<int> rejectedAt0, rejectedAt1;
  MovingOwner() { pool.init(72 * k); }
  static float axisAt(float t) { return 0.05f * (1.0f + t); }
  int generateStrandAt(int, int strand, int, float t, const Vector c[3], const Vector[3], Vector* p, Vector* a,
                       Vector* b) override {
    if ((t == t1 ? rejectedAt1 : rejectedAt0).count(strand)) return 0;
    for (int j = 0; j < k; j++) {
      p[j] = c[0] + Vector(float(strand), 0.0f, float(j));
      a[j] = Vector(axisAt(t), 0, 0);
      b[j] = Vector(0, axisAt(t), 0);
    }
    return 1;
  }
};

bool inside(const Box& box, const Vector& p) {
  for (int a = 0; a < 3; a++)
    if (p[a] < box.pmin[a] - 1e-5f || p[a] > box.pmax[a] + 1e-5f) return false;
  return true;
}

}  // namespace

TEST(MovingFurFace, StrandsMoveLinearlyBetweenTheirEndsAndKeepTheirIds) {
  MovingOwner owner;
  owner.firstId = 40;
  const float t0 = 0.25f, t1 = owner.t1 = 0.75f;
  const Vector move(0.5f, -0.2f, 0.25f);
  const Vector at1[3] = {kCorners[0] + move, kCorners[1] + move, kCorners[2] + move};
  owner.rejectedAt0 = {2};
  owner.rejectedAt1 = {5};
  MovingFurFace face;
  face.init(8, kCorners, at1, kNormals, kNormals, t0, t1, &owner, 43, 1);
  // A strand missing at either end does not exist.
  EXPECT_EQ(face.generated, 6);
  EXPECT_FLOAT_EQ(face.bounds.t0, t0);
  EXPECT_FLOAT_EQ(face.bounds.t1, t1);
  RecordingServer server;
  server.nextId = 500;
  const int bytes = 6 * (72 * 3 + 184);
  EXPECT_EQ(face.expand(&server, 0), bytes);
  EXPECT_EQ(server.lastReserve, std::vector<int>{8});
  const std::vector<int> ids = {500, 501, 503, 504, 506, 507};
  EXPECT_EQ(sorted(server.added), ids);
  ASSERT_EQ(face.numExpanded(), 6);
  for (MovingHairStrand* s = face.head; s; s = s->next) {
    const int i = s->id - 500;
    EXPECT_EQ(s->owner, &face);
    EXPECT_FLOAT_EQ(s->t0, t0);
    EXPECT_FLOAT_EQ(s->t1, t1);
    EXPECT_EQ(face.childIndex(*s), (std::int64_t(3) << 32) + i);
    // Where the strand is at each end and halfway, and the face's box
    // holding it all the while.
    for (const float t : {t0, 0.5f * (t0 + t1), t1}) {
      const float f = (t - t0) / (t1 - t0);
      const Box box = face.bounds.at(t);
      for (int j = 0; j < 3; j++) {
        const Vector p = s->knots[j] + s->knotVelocity[j] * t;
        const Vector want = Vector(float(i), 0.0f, float(j)) + move * f;
        EXPECT_NEAR((p - want).length(), 0.0f, 1e-5f) << i << " " << t;
        const Vector a = s->axisA[j] + s->axisAVelocity[j] * t;
        const Vector b = s->axisB[j] + s->axisBVelocity[j] * t;
        EXPECT_NEAR(a.x, MovingOwner::axisAt(t), 1e-6f);
        EXPECT_NEAR(b.y, MovingOwner::axisAt(t), 1e-6f);
        for (int e = 0; e < 4; e++) EXPECT_TRUE(inside(box, crossSectionCorner(p, a, b, e))) << i << " " << t;
      }
    }
  }
  EXPECT_EQ(face.collapse(&server, 0), bytes);
  EXPECT_EQ(sorted(server.removed), ids);
  EXPECT_EQ(face.head, nullptr);
  EXPECT_EQ(movingStrandPool().getBlockCount(), 0);
  server.added.clear();
  EXPECT_EQ(face.expand(&server, 0), bytes);
  EXPECT_EQ(server.reserveCalls, 1);
  EXPECT_EQ(sorted(server.added), ids);
  face.collapse(&server, 0);
}

TEST(MovingFurFace, AStillFaceHasTheStaticBoxAndNoMotion) {
  struct Case {
    float t0, t1;
  } const cases[] = {{0.0f, 1.0f}, {0.3f, 0.6f}, {0.5f, 0.5f}};  // the last: an interval of no length
  for (const Case& c : cases) {
    Owner still;
    StaticFurFace reference;
    reference.init(4, kCorners, kNormals, &still, 0, 1);
    still.pool.init(72 * still.k);
    MovingFurFace face;
    face.init(4, kCorners, kCorners, kNormals, kNormals, c.t0, c.t1, &still, 0, 1);
    EXPECT_EQ(face.generated, 4);
    for (int a = 0; a < 3; a++) {
      EXPECT_FLOAT_EQ(face.bounds.pos.pmin[a], reference.bounds.pmin[a]) << c.t0 << " " << c.t1;
      EXPECT_FLOAT_EQ(face.bounds.pos.pmax[a], reference.bounds.pmax[a]) << c.t0 << " " << c.t1;
      EXPECT_EQ(face.bounds.motion.pmin[a], 0.0f);
      EXPECT_EQ(face.bounds.motion.pmax[a], 0.0f);
    }
    RecordingServer server;
    EXPECT_EQ(face.expand(&server, 0), 4 * (72 * 3 + 184));
    for (MovingHairStrand* s = face.head; s; s = s->next)
      for (int j = 0; j < 3; j++) {
        EXPECT_EQ(s->knotVelocity[j].length(), 0.0f);
        EXPECT_FLOAT_EQ(s->knots[j].z, float(j));
      }
    face.collapse(&server, 0);
  }
}

TEST(MovingFurFace, AKnotBlockThatCannotBeMadeLeavesNothingBehind) {
  MovingOwner owner;
  owner.pool.init(72 * owner.k, 2);
  owner.pool.setBlockLimit(1);
  MovingFurFace face;
  face.init(5, kCorners, kCorners, kNormals, kNormals, 0.0f, 1.0f, &owner, 0, 1);
  RecordingServer server;
  EXPECT_THROW(face.expand(&server, 0), ExceptionMsg);
  EXPECT_EQ(face.head, nullptr);
  EXPECT_TRUE(server.added.empty());
  EXPECT_EQ(movingStrandPool().getBlockCount(), 0);
  void* a = owner.pool.allocate();
  void* b = owner.pool.allocate();
  EXPECT_NE(a, b);
  EXPECT_THROW(owner.pool.allocate(), ExceptionMsg);
}
