// The flake map: a square, tileable set of mip-mapped RGB32 maps in which
// every texel holds the orientation of the nearest procedural flake and
// whether the texel lies inside it. The map is made of N x N cells of 4 x 4
// texels; every cell holds a Poisson-distributed number of disc flakes, each
// taking one of 36 orientations (the centres of a 6 x 6 grid of strata lifted
// onto the hemisphere).
//
// Unfiltered kind: one map, colour = encoded orientation of the nearest
// flake, alpha = inside. Filtered kind: 36 orientation masks four to a map
// (orientation k in channel k % 4 of map k / 4; maps 9 to 35 stay empty) and
// a coverage map last, so that a mip-mapped lookup gives, for a footprint,
// the share of each orientation and the total coverage.
//
// The flakes are kept during the build in a point store with a search tree
// (FlakesMapData), which the subsurface materials also use for their
// preview points.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kutils/multithreadedfor.h"
#include "kutils/sequence.h"
#include "kutils/vector.h"

namespace KUtils {

class MipMapBmpFloatBuf;
class MipMapSetSummary;
struct IndexedPlane;
template <class T>
class MipMapBmpBuf;
struct RGB32Bmp;
struct TexUV;
struct AColor;
class ThreadManager;

// One point of the store: a centre, a direction, a squared radius and an
// identifier.
struct FlakeRecord {
  float x = 0.0f, y = 0.0f, z = 0.0f;
  float dx = 0.0f, dy = 0.0f, dz = 1.0f;
  float radius2 = 0.0f;
  std::uint32_t id = 0;
};

struct FlakeNode {
  float bmin[3], bmax[3];
  std::uint32_t flags;  // bits 0-1 split axis, bit 7 left child is a leaf, bit 6 right child is a leaf
  float split;
  void* left;
  void* right;
  float spare;
};

struct FlakeLeaf {
  static constexpr int kMaxPoints = 8;
  float bmin[3], bmax[3];
  int count;
  float centre[kMaxPoints][3];
  FlakeRecord* points[kMaxPoints];
};

// The point store with its search tree. Records, inner nodes and leaves come
// from block sequences of 20000 elements, whose bytes make up memory().
class FlakesMapData {
 public:
  static constexpr int kBlockSize = 20000;

  FlakesMapData();
  ~FlakesMapData();
  FlakesMapData(const FlakesMapData&) = delete;
  FlakesMapData& operator=(const FlakesMapData&) = delete;

  // Empties the store for a build on threadCount threads.
  void reset(int threadCount);
  void insert(const FlakeRecord& r);
  // Builds the search tree; with repack the records of each leaf are moved
  // next to each other. Fewer than 2 points build no tree.
  void build(int repack);
  // The nearest record to the line through p along d whose squared distance
  // is below bound2; null when there is none. dist2 gets its squared distance.
  const FlakeRecord* nearest(const Vector& p, const Vector& d, float bound2, float& dist2) const;
  std::int64_t memory() const;
  // Frees every block.
  void clear();

  int count() const { return records.getCount(); }
  int depth() const { return maxDepth; }
  // 0 inner node, 2 leaf, -1 no tree.
  int rootKind() const { return rootType; }

 private:
  void* buildNode(FlakeRecord** pts, int n, int depth, bool& isLeaf);
  void scanLeaf(const FlakeLeaf* leaf, const Vector& p, const Vector& d, float& best2, const FlakeRecord*& best) const;

  Sequence<FlakeRecord> records{kBlockSize};
  Sequence<FlakeNode> nodes{kBlockSize};
  Sequence<FlakeLeaf> leaves{kBlockSize};
  Sequence<FlakeRecord> spare{100};
  void* root = nullptr;
  int rootType = -1;
  int maxDepth = 0;
  int threads = 1;
};

// The cumulative Poisson probabilities of the flake count: for the mean
// max(0.05, density), slot k holds P(0) + ... + P(k) for k = 0..9 and slot
// 10 holds 1.
struct FlakePoissonTable {
  float density = 0.0f;
  double c[11] = {};

  void fill(float density);
  // Mean flake count of a cell drawn with this table.
  double meanCount() const;
};

// Orientation k (0..35) of the table as a unit normal in the flake's frame
// (z along the surface normal).
Vector flakeOrientationNormal(float s, float t);

// The flake count of a cell and the generators of the build, exposed for
// the tests of their sequences.
namespace flakegen {
std::uint32_t step(std::uint32_t s);
double unit(std::uint32_t s);
std::uint32_t cellSeed(std::uint32_t m, std::uint32_t l, std::uint32_t seed);
int flakeCount(std::uint32_t& s, const FlakePoissonTable& table);
}  // namespace flakegen

class FlakesMap final : public MultiThreadedForOf<FlakesMap> {
 public:
  static constexpr int kOrientations = 36;
  // The largest memory a build may take by default; a map that would need
  // more is refused (see build).
  static constexpr std::int64_t kDefaultBudgetBytes = std::int64_t(4096) << 20;

  FlakesMap();
  ~FlakesMap();
  FlakesMap(const FlakesMap&) = delete;
  FlakesMap& operator=(const FlakesMap&) = delete;

  // Rebuilds everything on threadCount threads of the manager (0: one per
  // processor; no manager: the calling thread). A map whose build would need
  // more than the budget is not built: the result is false, the map holds
  // no maps and why() says what it would have needed.
  bool build(float flakeSize, const FlakePoissonTable& table, ThreadManager* manager, int mapSize, int filtered,
             std::uint32_t seed, int threadCount = 0);
  // Finds the flakes of rows 4 index to 4 index + 3 (a worker's part).
  void process(int index, int* abortWord, int threadIndex, int threadCount) override;
  void free();

  // Bytes the maps hold (every mip level built so far), with the plane
  // their level 0 shares and the summary of the filtered lookup's levels.
  std::int64_t mapsMemory() const;
  // Bytes of that summary alone.
  std::int64_t summaryMemory() const;
  // Bytes of the shared level-0 plane alone.
  std::int64_t planeMemory() const;
  std::int64_t buildMemory() const { return buildBytes; }
  // What a build of this size would take, before allocating anything.
  static std::int64_t estimateBytes(int mapSize, int filtered, const FlakePoissonTable& table);

  bool hasMaps() const { return maps != nullptr; }
  int orientationChannels() const { return channels; }
  int cellsPerSide() const { return cells; }
  int resolution() const { return res; }
  int isFiltered() const { return filteredKind; }
  MipMapBmpFloatBuf* map(int i) const { return maps && i >= 0 && i <= channels ? maps[i] : nullptr; }
  // Filtered kind: the isotropic lookups at uv of the orientation masks
  // that hold flakes (orientationChannels() / 4 of them) into out[0 ..],
  // and of the coverage map after them; the maps share one footprint.
  void lookupFiltered(AColor* out, const TexUV& uv, const TexUV& duv) const;
  const float* orientation(int k) const { return orientations ? orientations[k] : nullptr; }
  // flakeOrientationNormal of orientation k (0..35), computed once per
  // build rather than per shade.
  const Vector& orientationNormal(int k) const { return normals[k]; }
  float flakeSize() const { return size; }

  std::int64_t budgetBytes = kDefaultBudgetBytes;
  // The refusal of the last build, empty after a build that ran.
  const std::string& why() const { return refusal; }

 private:
  int channels = 0;
  int cells = 0;
  int res = 0;
  MipMapBmpFloatBuf** maps = nullptr;
  // The maps lookupFiltered reads, as the in-memory buffers they are, in its
  // order; empty when one is of another kind or they differ in shape.
  std::vector<MipMapBmpBuf<RGB32Bmp>*> filteredSet;
  // Which maps of the set hold flakes near each block of texels, made for
  // level 0 with the maps and for the others as lookups first reach them.
  std::unique_ptr<MipMapSetSummary> summary;
  float (*orientations)[2] = nullptr;
  Vector normals[kOrientations] = {};
  FlakesMapData store;
  float size = 0.0f;
  int filteredKind = 0;
  std::int64_t buildBytes = 0;
  std::string refusal;

  // Per texel: the orientation (bits 0-5) and inside flag of its nearest
  // flake, or kNoFlake. Found by the build's workers, the plane is then
  // level 0 of every map that holds flakes, each reading it through its
  // own table: a byte a texel for all of them, where texels of their own
  // would take four a map.
  static constexpr std::uint8_t kNoFlake = 0xFF;
  static constexpr std::uint8_t kInside = 0x40;
  std::shared_ptr<IndexedPlane> plane;
  // What map i shows for each byte of the plane.
  void mapColours(int i, AColor* colours) const;
  void writeMaps();
};

}  // namespace KUtils
