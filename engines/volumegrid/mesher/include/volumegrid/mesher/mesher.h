// Marching cubes over one scalar channel of a cache frame: the iso-surface
// where the channel equals a surface level, in grid space (cell (i, j, k)
// samples at the point (i, j, k); the outer layer lies at -1 and at the
// grid size). Every pass runs on the worker pool; results are merged in
// job order, so the mesh does not depend on the number of jobs or on
// thread timing.
#pragma once

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "controls/kdtree.h"
#include "controls/mtjobs.h"
#include "kutils/vector.h"
#include "volumegrid/mesher/meshercamera.h"

struct IntVector3 {
  int v[3] = {0, 0, 0};
  IntVector3() = default;
  IntVector3(int x, int y, int z) : v{x, y, z} {}
  int& operator[](int i) { return v[i]; }
  int operator[](int i) const { return v[i]; }
  IntVector3 operator+(const IntVector3& o) const { return IntVector3(v[0] + o[0], v[1] + o[1], v[2] + o[2]); }
  IntVector3 operator-(const IntVector3& o) const { return IntVector3(v[0] - o[0], v[1] - o[1], v[2] - o[2]); }
  std::uint64_t linearIndex(const IntVector3& size) const {
    return std::uint64_t(v[0]) + std::uint64_t(size[0]) * (std::uint64_t(v[1]) + std::uint64_t(size[1]) * v[2]);
  }
  IntVector3 strides() const { return IntVector3(1, v[0], v[0] * v[1]); }
  bool operator==(const IntVector3& o) const { return v[0] == o[0] && v[1] == o[1] && v[2] == o[2]; }
};

struct IntBox {
  IntVector3 minimum{INT_MAX, INT_MAX, INT_MAX};
  IntVector3 maximum{INT_MIN, INT_MIN, INT_MIN};
  bool isEmpty() const {
    for (int a = 0; a < 3; a++)
      if (!(minimum[a] < maximum[a])) return true;
    return false;
  }
  IntVector3 clamp(const IntVector3& p) const {
    IntVector3 r;
    for (int a = 0; a < 3; a++) {
      const int lo = p[a] < minimum[a] ? minimum[a] : p[a];
      r[a] = lo > maximum[a] ? maximum[a] : lo;
    }
    return r;
  }
};

// The host's up axis as the grid-import libraries were told it: 1 Z up,
// any other value Y up.
void setMesherHostKind(int kind);
int mesherHostKind();

// What the gizmo cutter asks of a gizmo's triangle mesh, in the gizmo's own
// space; answered by a host-free triangle tree and by the host's mesh tree.
class GizmoSurface {
 public:
  virtual ~GizmoSurface() = default;
  // The nearest face the ray meets with distance in [ray.tMin, ray.tMax],
  // -1 for none; a hit sets ray.tMax to its distance and side to 1 when the
  // ray meets the face's front, 2 its back.
  virtual int nearestHit(iKDTree::Ray& ray, int& side) const = 0;
  // The interpolated normal at a point of the face (not normalised).
  virtual KUtils::Vector normalAt(const KUtils::Vector& point, int face) const = 0;
};

// An allocator whose elements made without a value are left as the memory
// came: the build sizes the mesh's arrays from one thread and every job
// writes its own part, so the pages are first touched by the jobs instead
// of all being zeroed by one thread. Growing such an array with resize()
// and no value leaves the new elements unset.
template <typename T>
struct UnsetAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UnsetAllocator<U>;
  };
  UnsetAllocator() = default;
  template <typename U>
  UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U*) noexcept {
    static_assert(std::is_trivially_copyable_v<U> && std::is_trivially_destructible_v<U>);
  }
  template <typename U, typename... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};

class Mesher : public MTJobs {
 public:
  struct Vertex {
    KUtils::Vector position;
    KUtils::Vector normal;
    std::int32_t mark = 0;
    std::int32_t* triangles = nullptr;
    std::int32_t triangleCount = 0;
  };
  struct Triangle {
    std::int32_t v[3];
  };
  struct LiquidParticles {
    const float* positions = nullptr;
    float radius = 0.0f;
    std::int32_t count = 0;
  };

  // A closed gizmo mesh that keeps the liquid inside it (outside it when
  // inverted); the grid copy is cut along its surface before meshing.
  struct GizmoCutter {
    const GizmoSurface* gizmo = nullptr;
    bool invert = false;
    MesherTransform gizmoTm = MesherTransform::identity();  // gizmo space to world
    MesherTransform nodeTm = MesherTransform::identity();   // grid node's object space to world
    MesherTransform frameTm = MesherTransform::identity();  // object space to grid space
  };

  class MesherParams {
   public:
    virtual ~MesherParams() = default;
    // The displacement at a grid-space point (for mesh vertices the
    // address of the Vertex, so an override may read its normal).
    virtual void displace(float* out, const float* point, int thread);

    void setup(const IntVector3& dims, const MesherTransform& frameTm, const MesherTransform& nodeTm, int renderMode,
               bool clampMargins, bool belowDefault, float oceanLevelPercent);

    MesherCamera camera;
    bool glassesQuad = true;
    bool oceanOrCap = false;
    bool extendOcean = false;
    IntVector3 dims;
    IntBox clampBox;
    int upAxis = 2;
    float oceanLevel = 10000.0f;
    MesherTransform worldToGrid = MesherTransform::identity();
    MesherTransform gridToWorld = MesherTransform::identity();
    MesherTransform gridToObject = MesherTransform::identity();
    float subdivThreshold = 1.0f;
    bool displaceOn = true;
    bool scalarDisplacement = false;
    float displacementScale = 0.0f;
  };

  // The mesher's sample generator: a seed from an index, then values in
  // [0, 1] (state * 1103515245 + 12345 modulo 2^32, over 2^32 - 1).
  static std::uint32_t seedRandom(std::uint32_t s) { return (s ^ s << 10 ^ s << 13 ^ s >> 7 ^ s >> 23) + 7u; }
  static double lcgRandom(std::uint32_t& state) {
    state = state * 1103515245u + 12345u;
    return double(state) / 4294967295.0;
  }

  Mesher();
  ~Mesher() override;
  void execute(Job* job) override;
  const char* getName() override { return "MesherJob"; }

  void build(const float* values, const IntVector3& dims, float level, MesherParams& params, int insideAbove,
             int smoothIterations, bool computeNormals, const LiquidParticles* liquidParticles,
             const GizmoCutter* cutter);
  // Empties the mesh and frees the adjacency; the vertices' and triangles'
  // storage stays for the next build.
  void release();
  void buildAdjacency();
  // Relaxes the mesh smoothIterations times, each vertex to the area
  // centre of its triangles projected back onto them; with liquid
  // particles one iteration wraps the surface around them.
  void smooth();
  // The vertices reachable from vertex over triangle edges within
  // sqrt(radiusSquared) of centre, at most capacity of them; iterative.
  void collectNeighbourhood(int centre, int vertex, float radiusSquared, std::vector<std::int32_t>& list,
                            std::size_t capacity) const;
  // The corner after vertex v in its k-th triangle; -1 when v is not in it.
  int nextCorner(int v, int k) const;
  // Vertex normals: sums of the triangles' cross products, unit length
  // unless passFlag points at a zero word.
  void computeNormals();
  // One pass: every visited vertex's normal to the normalised sum of its
  // own (weighted by its triangle count) and its neighbours'.
  void filterNormals();
  // The normal of a displaced ocean at B from the displacement at two
  // points beside it; u stays when there is no displacement to speak of.
  // The displacement is asked under the calling job's thread index, as a
  // texture may keep state by it.
  void displacedNormal(const KUtils::Vector& base, const KUtils::Vector& displacement, KUtils::Vector& u, int thread);
  float displacementFactor = 0.0f;
  int* passFlag = nullptr;
  // One screen-space subdivision pass's midpoints: edges longer on screen
  // than the footprint get one, displaced, appended in the order of their
  // larger end (so the arrays do not depend on the job count).
  void subdivide();
  // Splits the triangles at the midpoints; true when the pass added more
  // than a tenth of the triangles (another pass may follow).
  bool splitTriangles();
  // Column and row limits in pixels for an edge at offset o from the camera.
  void screenFootprint(const KUtils::Vector& o, float& limitX, float& limitY) const;
  // Ocean mode: fades the simulated surface to the ocean level near the
  // side walls, lays a sheet on the ocean plane along the camera's pixel
  // rows out to the horizon around the grid, and stitches the sheet's
  // inner border to the simulated surface's border. True when it stitched.
  bool extendOcean();
  // The neighbours of v that share exactly one triangle with it, in the
  // order first met; out is cleared first.
  int borderNeighbours(int v, std::vector<std::int32_t>& out) const;
  int nextBorderVertex(int v, int previous) const;
  int nearestBorderVertex(int start, const std::vector<std::int32_t>& list, const KUtils::Vector& reference) const;
  // Whether the segment a -> b meets the grid's box grown by margin on the
  // two horizontal axes.
  bool segmentCrossesGrid(const KUtils::Vector& a, const KUtils::Vector& b, float margin) const;
  bool fadeBorderVertex(int v, float minimum, float band, const int axes[3], bool seed);
  // The last extension's simulation border loop and sheet (for tests).
  std::vector<std::int32_t> borderLoop;
  std::int32_t sheetFirstVertex = -1, sheetFirstTriangle = -1;
  std::vector<std::int32_t> edgeSplitTable;
  std::int32_t countBeforeSplit = 0;
  // Subdivision passes the last build ran (for tests).
  int subdivisionPasses = 0;
  // Iterations after which the particle fit runs (for tests): -1 none.
  int particleFitIteration() const;
  MesherScreenPoint projectDisplaced(const KUtils::Vector& p) const;

  // The last build's slab starts (in grown slices, the grid's end last)
  // and each job's first slab, the slab count last (for tests).
  const std::vector<int>& slabStarts() const { return slabStarts_; }
  const std::vector<std::uint32_t>& slabRunStarts() const { return slabRunStarts_; }
  // Keep the cut grid copy in cutGrid after the build (for tests).
  bool keepCutGrid = false;
  std::vector<float> cutGrid;
  // Jobs of the first build: -1 one per worker of the global pool.
  int threads = -1;
  // The fewest slices a slab holds (a job's run of fewer is one slab):
  // with more than one job the slabs thin out towards the end of each
  // job's run, down to this; the mesh is the same for any value.
  int slabSlices = 2;

  // Storage of one value a grid cell that the build fills itself: left
  // uninitialised (zeroing it cost more than the passes that write it), so
  // that only the pages a pass writes are ever touched.
  template <typename T>
  struct CellArray {
    std::unique_ptr<T[]> values;
    std::uint64_t count = 0;
    // False when memory is short (then empty).
    bool allocate(std::uint64_t n) {
      values.reset();
      count = 0;
      values.reset(new (std::nothrow) T[std::size_t(n)]);
      if (!values) return false;
      count = n;
      return true;
    }
    // Keeps the storage it has when that holds n values and is not much
    // larger; false when memory is short (then empty).
    bool fit(std::uint64_t n) {
      if (values && count >= n && count / 2 <= n) return true;
      return allocate(n);
    }
    void release() {
      values.reset();
      count = 0;
    }
    T* data() { return values.get(); }
    const T* data() const { return values.get(); }
    T& operator[](std::uint64_t i) { return values[std::size_t(i)]; }
    const T& operator[](std::uint64_t i) const { return values[std::size_t(i)]; }
  };
  // The gizmo cutter's marks, a grid cell each, while it runs.
  CellArray<std::uint8_t> cutMarks;
  // What each slab of slices gave, by slab, and where it goes in the mesh:
  // the parts are placed side by side in slab order.
  // Their storage is kept from build to build (as the vertices' is): pages
  // that a build would fault in afresh on every thread at once cost the
  // jobs more in the kernel than the meshing itself.
  struct JobPart {
    std::vector<KUtils::Vector> points;
    std::vector<Triangle> triangles;
    // The vertices the part places (a seam's none).
    std::size_t ownPoints = 0;
    bool failed = false;
    std::uint64_t vertexStart = 0, triangleStart = 0;
  };
  // A slab's first and last slice as the cubes between it and its
  // neighbour need them: the crossed cells (in cell order, so that the
  // k-th one's vertex numbers are triples 3k to 3k + 2), their vertex
  // numbers in the slab's own numbering, and for the last slice the signs
  // of it and of the next slab's first slice.
  struct SlabEdge {
    std::vector<std::int32_t> firstCells, firstTriples, lastCells, lastTriples;
    std::vector<std::uint8_t> lastSigns, nextSigns;
  };
  // By slab; the parts are slab 0, the seam after it, slab 1, ...: the
  // cubes between two slabs are meshed once the slabs' vertex counts are
  // known, so no slab finds its neighbour's vertices too.
  std::vector<JobPart> jobParts;
  std::vector<SlabEdge> slabEdges;
  std::size_t slabCount = 0;
  IntVector3 grownDims;
  std::vector<std::int32_t> vertexIndexList;
  IntVector3 particleDims;
  std::vector<std::int32_t> particleNext;
  std::vector<std::int32_t> cellHeads;
  // Iterations the last smoothing ran the particle fit after.
  std::vector<int> fitIterations;
  std::vector<std::int32_t> adjacencyPool;
  // Whether some vertex's list may point into adjacencyPool.
  bool adjacencyBuilt = false;
  IntVector3 dims;
  const float* values = nullptr;
  float level = 0.0f;
  int smoothIterations = 0;
  const LiquidParticles* liquidParticles = nullptr;
  MesherParams* params = nullptr;
  int insideAbove = 1, insideAboveOcean = 1;
  const GizmoCutter* cutter = nullptr;
  // resize() without a value leaves new vertices and triangles unset.
  std::vector<Vertex, UnsetAllocator<Vertex>> vertices;
  std::vector<Triangle, UnsetAllocator<Triangle>> triangles;
  std::vector<KUtils::Vector> basePositions;

  // The standard table: up to five triangles of edge numbers, -1 ended.
  static const signed char triangleTable[256][16];

 private:
  static void cutByGizmo(void* data, Job* job);
  void signSlice(int z, std::uint8_t* out) const;
  void edgeSlice(int z, const std::uint8_t* s0, const std::uint8_t* s1, std::int32_t* entries,
                 std::vector<std::int32_t>& triples, JobPart& part, std::vector<std::int32_t>* cells) const;
  void cubeSlice(const std::uint8_t* s0, const std::uint8_t* s1, const std::int32_t* e0, const std::int32_t* e1,
                 const std::int32_t* t0, const std::int32_t* t1, JobPart& part) const;
  // A job's storage for the slabs it meshes, kept from build to build:
  // three slices of signs, and for two slices the crossed cells' places in
  // that slice's triples (a crossed cell's three vertex numbers, -1 for an
  // axis not crossed).
  struct SlabScratch {
    CellArray<std::uint8_t> signs;
    CellArray<std::int32_t> entries;
    std::vector<std::int32_t> triples[2];
  };
  void slabPass(Job* job);
  // Meshes the slab; once its first slice is made it arrives at the seam
  // before it (when there is one, as `seamBefore`, which it then clears),
  // and `owesSeamBefore` says whether that seam is now this job's to mesh
  // (after the slab). A slab that fails before then leaves the arrival to
  // its caller.
  void meshSlab(int z0, int z1, SlabScratch& scratch, JobPart& part, SlabEdge& edge, std::atomic<int>*& seamBefore,
                bool& owesSeamBefore);
  // nextFailed: the slab after the seam gave no first slice.
  void meshSeam(std::size_t c, SlabScratch& scratch, bool nextFailed);
  // Per seam, what is ready of the slabs beside it: the first slab done
  // (kSlabDone), the second's first slice made (kNextReady) or the second
  // slab failed without one (kNextFailed). The arrival that finds the other
  // already there meshes the seam.
  static constexpr int kSlabDone = 1, kNextReady = 2, kNextFailed = 4;
  std::unique_ptr<std::atomic<int>[]> slabsBeside_;
  std::size_t slabsBesideCount_ = 0;
  void failPart(JobPart& part);
  // Counts a part done; the job that finishes the last one places them.
  void partDone();
  // Whether the parts were placed within about twice the job's longest slab.
  bool watchPlaced(std::chrono::steady_clock::duration slab);
  // Copies share k of the mesh from the parts: those of run k's slabs and
  // of the seams after them.
  void mergeShare(std::size_t k);
  // The shares not yet taken, this job's own (its index) first.
  void mergeShares(std::size_t own);
  // A flag a line, so that the jobs taking shares do not contend.
  struct alignas(64) ShareFlag {
    std::atomic<bool> taken{false};
  };
  std::unique_ptr<ShareFlag[]> shareTaken_;
  std::size_t shareCount_ = 0, shareCapacity_ = 0;
  std::atomic<std::size_t> sharesLeft_{0};
  std::vector<SlabScratch> slabScratch_;
  // Slab c's slices are [slabStarts_[c], slabStarts_[c + 1]).
  std::vector<int> slabStarts_;
  // Job k's run of slabs, the slabs not yet taken as front << 32 | end: it
  // takes them from the front, and a job out of its own takes from the end
  // of another's. A run is the same slices from build to build of a like
  // grid, so a job mostly meshes the slices it meshed the last time, whose
  // values, parts and edge records its processor's caches still hold (a
  // slab meshed where another processor holds its lines runs about a sixth
  // slower), and the seams within a run follow their slabs on one job.
  struct alignas(64) SlabRun {
    std::atomic<std::uint64_t> range{0};
  };
  std::unique_ptr<SlabRun[]> slabRuns_;
  std::size_t slabRunCount_ = 0, slabRunCapacity_ = 0;
  // Run k's first slab is slabRunStarts_[k]; the last entry is slabCount.
  std::vector<std::uint32_t> slabRunStarts_;
  // The vertices each grown slice gave in the last build (each slice's by
  // the job that meshed its slab), and the grown size they were counted
  // at: the next build of a grid of that size cuts the runs by the work
  // they stand for, as a moved slider or the next frame meshes much the
  // same surface. Cut by slices alone, the runs through a drop's middle
  // took several times as long as those through the empty space around it.
  std::vector<std::uint32_t> slicePoints_;
  IntVector3 slicePointsDims_{0, 0, 0};
  // The next slab for job k: the front of its own run, else the end of
  // the next run after it that has one left; slabCount when none is left.
  std::uint64_t claimSlab(std::size_t k);
  std::atomic<std::size_t> partsLeft_{0};
  std::atomic<bool> placed_{false};
  std::atomic<bool> slabFailed_{false};
  void placeParts();
  void addGlassesQuad();
  bool lookupClamped(IntVector3& q) const;
  float valueAt(const IntVector3& q) const {
    return values[std::uint64_t(q[0]) + std::uint64_t(dims[0]) * (std::uint64_t(q[1]) + std::uint64_t(dims[1]) * q[2])];
  }
  bool insideGrid(const IntVector3& q) const {
    return q[0] >= 0 && q[1] >= 0 && q[2] >= 0 && q[0] < dims[0] && q[1] < dims[1] && q[2] < dims[2];
  }
  void splitByIndex(std::uint64_t total);
  static void binParticles(void* data, Job* job);
  static void smoothStep(void* data, Job* job);
  static void fitToParticles(void* data, Job* job);
  static void normalsJob(void* data, Job* job);
  static void filterJob(void* data, Job* job);
  static void subdivideJob(void* data, Job* job);
  void displacePass(Job* job);
  void displacedNormalsPass(Job* job);
  void displaceAndNormals(bool computeNormals, std::uint64_t n);
  std::vector<KUtils::Vector> filtered_;
  int entry(std::uint64_t i) const { return vertexIndexList.empty() ? int(i) : vertexIndexList[std::size_t(i)]; }
  std::vector<KUtils::Vector> newPositions_;
  std::vector<float> offsets_;
  std::vector<std::uint8_t> hasOffset_;

  struct SplitScratch {
    std::vector<KUtils::Vector> base, displaced;
    std::vector<std::int32_t> owner, global;
    std::vector<std::size_t> entries;
    std::vector<std::pair<std::int32_t, std::int32_t>> splitFrom;
  };
  std::vector<SplitScratch> split_;
  std::vector<std::int32_t> splitStart_;
  // Set by any job that ran short of memory; read by all after a barrier.
  std::atomic<bool> splitFailed_{false};

  std::vector<float> ownCopy_;
  bool overflow_ = false;
};
