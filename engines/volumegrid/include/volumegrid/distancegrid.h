// Where the nearest point of a triangle mesh lies, and on which side of
// it a point is: sample points one cell apart on every triangle, and a
// regular grid around the mesh whose cells learn their nearest sample from
// a front spreading cell to cell (never through a surface to its far
// side). A derived class supplies the triangles and vertices.
//
// The grid holds at most about 1e8 cells: a finer spacing is widened.
// Samples, owners and fronts come out the same whatever the number of
// jobs; a cell's owner changes only for a strictly nearer sample.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "controls/mtjobs.h"
#include "kutils/vector.h"

class DistanceGrid : public MTJobs {
 public:
  DistanceGrid() : MTJobs(nullptr) {}
  ~DistanceGrid() override;
  const char* getName() override { return "DistanceGrid"; }
  // The mesh, in its own space. getTriangle is called from every job at
  // once and must only read.
  virtual void getTriangle(int index, KUtils::Vector corners[3]) {
    (void)index;
    (void)corners;
  }
  virtual KUtils::Vector getVertex(int index) {
    (void)index;
    return KUtils::Vector(0, 0, 0);
  }

  // 1 when the mesh gave at least one sample.
  int build(int faceCount, int vertexCount, float spacing);
  // The vector from the point to its nearest sample (mesh units): -1 for
  // an empty grid or no owner near the point, 1 inside the grid behind the
  // sample's surface, 0 otherwise.
  int getOffset(const KUtils::Vector& point, KUtils::Vector& offset) const;
  // The nearest sample to a point in cell units; -1 for none.
  int nearestSample(const KUtils::Vector& gridPoint, float& distanceSquared) const;
  void setResolution(const int r[3]);
  // The owner of cell (x, y, z), -1 for none or outside.
  int ownerOf(int x, int y, int z) const;

  int resolution[3] = {0, 0, 0};
  std::vector<KUtils::Vector> samples;
  std::vector<KUtils::Vector> normals;
  KUtils::Vector origin = KUtils::Vector(0, 0, 0);
  float spacing = 1.0f;
  // Jobs a build asks for (-1: one per worker).
  int threads = -1;

  // The steps, per job.
  static void sampleTriangles(void* grid, Job* job);
  static void seedCells(void* grid, Job* job);
  static void growFront(void* grid, Job* job);
  std::int64_t claimCell(int x, int y, int z, int sample);
  bool mayClaim(int x, int y, int z, int sample) const;

 private:
  // Whether a claim by the sample takes cell (x, y, z) from its owner old.
  bool takes(int x, int y, int z, std::int32_t old, int sample) const;
  struct Claim {
    int cell[3];
    int sample;
  };
  // A pass's claims are found by every job at once and then tried by every
  // job at once, each job trying those of the cells it holds (the cells
  // split among the jobs by key) in the order one job would have found
  // them all: the owners and the next front are those of one job going
  // through the whole front, whatever the number of jobs.
  struct PlacedClaim {
    Claim claim;
    std::uint64_t place;  // among the finding job's claims
  };
  void bucketClaims(Job* job, const std::vector<Claim>& claims);
  static void tryClaims(void* grid, Job* job);
  static void keepTaken(void* grid, Job* job);
  static void spreadPass(void* grid, Job* job);
  void runSpreadPass(std::vector<std::uint64_t>& front);
  int jobsRun() const { return jobCount > 0 ? jobCount : 1; }
  bool seeding_ = false;
  // By finding job: the claims it found; then by trying job: the same.
  std::vector<std::vector<Claim>> found_;
  std::vector<std::vector<std::vector<PlacedClaim>>> buckets_;
  // By finding job, in the order it found them: the key of the cell a claim
  // took, kNoKey for one that did not; then the keys taken alone.
  std::vector<std::vector<std::uint64_t>> claimKeys_, taken_;
  int propagate();
  std::uint64_t cellTotal() const {
    return std::uint64_t(resolution[0]) * std::uint64_t(resolution[1]) * std::uint64_t(resolution[2]);
  }
  std::unique_ptr<std::atomic<std::int32_t>[]> owners_;
  std::uint64_t ownerCount_ = 0;
  std::vector<std::uint64_t> front_, nextFront_;
  // By cell: the last pass that put it in the next front (passes count
  // from 1).
  std::unique_ptr<std::uint32_t[]> takenInPass_;
  std::uint32_t pass_ = 0;
  int faceCount_ = 0;
  float inverseSpacing_ = 1.0f;
};
