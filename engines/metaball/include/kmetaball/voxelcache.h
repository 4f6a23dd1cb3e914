#pragma once
// The isosurface voxel cache: the field of one system sampled on a grid of
// 2^level cells per axis, the cells near the threshold surface merged into
// runs along x, and the runs' boxes in a tree that hands a ray the spans
// worth searching. A moving system keeps one tree per time step, spaced so
// that no particle moves more than about one cell between two steps.
#include <cstdint>
#include <vector>

#include "kmetaball/intervals.h"
#include "kmetaball/records.h"
#include "kutils/box.h"
#include "kutils/sequence.h"

namespace KMetaball {

class MTInterface;

struct VoxelBoxRecord {
  float mn[3];
  float mx[3];
};

// Flags of a box-tree node: the split axis in bits 0..7, and which of its
// faces differ from its parent's (minimum x, y, z in bits 16..18, maximum in
// 20..22); a leaf has all six.
enum : std::uint32_t { voxelLeafFlags = 0x770000u };

struct VoxelBoxNode {
  float mn[3];
  float mx[3];
  std::uint32_t flags;
  VoxelBoxRecord* record;
  VoxelBoxNode* left;
  VoxelBoxNode* right;
};

struct MetaballNodeStore {
  KUtils::Sequence<VoxelBoxRecord> records{100};
  VoxelBoxNode* root = nullptr;
  KUtils::Sequence<VoxelBoxNode> nodes{100};
  int depth = 0;
  // The shell cells the boxes were made of, one bit each, on the grid they
  // were found on: rays walk it cell by cell, which costs a few operations
  // a cell where the tree of thin boxes costs dozens of nodes a box.
  std::vector<std::uint32_t> shell;
  float gridMin[3] = {0.0f, 0.0f, 0.0f};
  float gridMax[3] = {0.0f, 0.0f, 0.0f};
  float cellSize[3] = {0.0f, 0.0f, 0.0f};
  int cells = 0;

  void clear() {
    records.freeAll();
    nodes.freeAll();
    root = nullptr;
    depth = 0;
    shell.clear();
    cells = 0;
  }
};

// The runs of one store's shell cells that a ray passes through, one at a
// time in the ray's order, by a walk from cell to cell (the cells' faces at
// the ray's distances to them): the same union of cells the boxes hold.
class ShellWalk {
 public:
  void start(const MetaballRay& ray, const MetaballNodeStore& store);
  // The next run as a span of the ray; false past the last.
  bool next(float& t0, float& t1);
  // The start of the run next would give, known as soon as the walk has
  // gone past it (next's first run ends further on, where the cells do);
  // false past the last. The walk is then inside that run: use either
  // this or next on one walk. With `also`, the shell of another store on
  // the same grid, a cell set in either counts as set.
  bool nextStart(float& t0, const std::uint32_t* also = nullptr);

 private:
  double faceAt(int axis, int k) const;
  enum class CellAnswer { Go, StopHere, StopPast };
  template <class AtCell>
  bool walk(const std::uint32_t* also, AtCell&& atCell);

  MetaballRay ray;
  const MetaballNodeStore* st = nullptr;
  const std::uint32_t* words = nullptr;
  int cells = 0;
  int c[3] = {0, 0, 0};
  int step[3] = {0, 0, 0};
  // The bit of the current cell, and how it moves with a step on an axis.
  std::int64_t bit = 0;
  std::int64_t stride[3] = {0, 0, 0};
  // The face each axis leaves the current cell by, and its distance.
  int faceIndex[3] = {0, 0, 0};
  double face[3] = {0.0, 0.0, 0.0};
  double t = 0.0, tEnd = 0.0, runStart = 0.0;
  int guard = 0;
  bool inRun = false;
  bool finished = true;
};

class IsosurfaceVoxelCache {
 public:
  // A ray's spans through occupied cells, sorted by start and merged as
  // collectSpans gives them, one at a time: a search that needs only the
  // first few walks no further along the ray than they reach (and one cell
  // diagonal past, to know that the last is whole).
  class SpanWalk {
   public:
    void start(const IsosurfaceVoxelCache& cache, const MetaballRay& ray, int moving, double time);
    bool next(float& t0, float& t1);

   private:
    bool pull(float& t0, float& t1);

    ShellWalk walks[2];
    int count = 0;
    bool ahead[2] = {false, false};
    float aheadNear[2] = {0.0f, 0.0f}, aheadFar[2] = {0.0f, 0.0f};
    bool pending = false;
    float pendingNear = 0.0f, pendingFar = 0.0f;
    float diagonal = 0.0f;
  };

  IsosurfaceVoxelCache() = default;
  ~IsosurfaceVoxelCache() { teardown(); }
  IsosurfaceVoxelCache(const IsosurfaceVoxelCache&) = delete;
  IsosurfaceVoxelCache& operator=(const IsosurfaceVoxelCache&) = delete;

  void setup(MTInterface* container, MetaballSystemParams* params);
  // Builds the step stores; throws KUtils::ExceptionMsg or std::bad_alloc
  // when memory runs out (the container catches).
  void build();
  // The start of the first span collectSpans gives; false when there is
  // none. Walks no further than the first cell of the shell.
  bool firstSpanStart(const MetaballRay& ray, int moving, double time, float& t0) const;
  // The spans of the ray through occupied boxes, sorted and merged; false
  // when the list could not hold them all.
  bool collectSpans(const MetaballRay& ray, RayIntervalList& spans, int moving, double time) const;
  std::int64_t getMemUsage() const;
  void teardown();

  void setLevel(int level, const KUtils::Box& box);

  int getLevel() const { return level; }
  int getCells() const { return cells; }
  int getSteps() const { return steps; }
  int getRunBlock() const { return runBlock; }
  float getCellDiagonal() const { return cellDiagonal; }
  const KUtils::Box& getGridBox() const { return gridBox; }
  const KUtils::Vector& getCellSize() const { return cellSize; }
  bool isBuilt() const { return stores != nullptr; }
  const MetaballNodeStore* getStore(int step) const {
    return stores && step >= 0 && step < steps ? &stores[step] : nullptr;
  }
  // The mask of the finest level of the last step built, kept by
  // keepMaskForTesting; null otherwise.
  const std::uint32_t* keptMask() const { return kept; }
  void keepMaskForTesting(bool keep) { keepMask = keep; }
  std::int64_t getMaskWords() const { return words; }

  class VoxelCacheMT;

 private:
  void buildStep(int step, double time, bool refine);
  void buildBoxes(const std::uint32_t* mask, MetaballNodeStore& store);
  void freeMasks();

  int level = 0;
  int steps = 1;
  int cells = 0;
  std::int64_t words = 0;
  int runBlock = 1;
  KUtils::Box gridBox = KUtils::Box::empty();
  KUtils::Vector cellSize{0, 0, 0};
  double timeStep = 0.0;
  float cellDiagonal = 0.0f;
  std::uint32_t* masks[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  MTInterface* container = nullptr;
  MetaballSystemParams* params = nullptr;
  MetaballNodeStore* stores = nullptr;
  // How many coarser levels of a refinement are being built below the one
  // asked for, and the box of the coarsest level's cells.
  int refineDepthFlag = 0;
  KUtils::Box refinedBox = KUtils::Box::empty();
  bool keepMask = false;
  std::uint32_t* kept = nullptr;
};

}  // namespace KMetaball
