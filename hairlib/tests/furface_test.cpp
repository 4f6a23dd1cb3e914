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
  EXPECT_FALSE(face.emitToTable(7, kCorners, kNormals, &owner, 3, w));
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
