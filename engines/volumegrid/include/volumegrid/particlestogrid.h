// Liquid particles to a liquid fill value in [0, 1] per voxel, in two
// passes on the worker pool: the particles are binned into a grid of half
// resolution (each half cell covers 2 x 2 x 2 voxels; a spin lock per cell
// guards its list), then each half cell computes its eight voxels from the
// particles in and around it. Positions are in voxel units: voxel (x, y, z)
// has its sample point at (x, y, z).
//
// The result does not depend on the number of jobs: after binning every
// cell's list is put in the order one job would have made (decreasing
// particle index), so the sums of the voxel pass run in one order.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "controls/mtjobs.h"
#include "kutils/box.h"

namespace TorvinFrame {
class PGroup;
}

namespace ParticlesToGrid {

class BaseCell {
 public:
  BaseCell() = default;
  BaseCell(const BaseCell& other) : first(other.first), count(other.count) {}
  virtual ~BaseCell() = default;
  virtual void setFlag(bool) {}
  virtual bool hasFlag() { return false; }
  virtual bool containsPoint(const float*) { return false; }

  std::int32_t first = -1;
  std::int32_t count = 0;
  std::atomic<std::int32_t> lock{0};
};

class BaseCellHolder {
 public:
  virtual ~BaseCellHolder() = default;
  virtual BaseCell& cellAt(std::int64_t index) = 0;
  virtual BaseCell& cellAt(int x, int y, int z) = 0;
  std::int64_t cellCount() const { return std::int64_t(nx) * ny * nz; }
  int nx = 0, ny = 0, nz = 0;
};

// Cells in an array the caller owns, x fastest.
class BlendCellHolder : public BaseCellHolder {
 public:
  BlendCellHolder(std::vector<BaseCell>& c, int x, int y, int z) : cells(c) {
    nx = x;
    ny = y;
    nz = z;
  }
  BaseCell& cellAt(std::int64_t index) override { return cells[std::size_t(index)]; }
  BaseCell& cellAt(int x, int y, int z) override {
    return cells[std::size_t(x + std::int64_t(nx) * (y + std::int64_t(ny) * z))];
  }
  std::vector<BaseCell>& cells;
};

class BasePrtHolder {
 public:
  virtual ~BasePrtHolder() = default;
  // Three floats of particle i.
  virtual const float* position(int i) { return arrays[0].data() + std::size_t(i) * 3; }
  std::vector<float> arrays[32];
};

// Resets the cells, sizes `next` to n, bins the particles. Positions with a
// coordinate that is not finite are left out and counted (the answer);
// those outside the half grid are left out.
int particlesToHalfGrid(BasePrtHolder& particles, int n, std::vector<std::int32_t>& next, BaseCellHolder& cells,
                        const std::atomic<int>* abort, int jobs = -1);
// Writes every voxel of the full grid (size[0] x size[1] x size[2]) that
// lies inside it.
void particlesAndHalfGridToFullGrid(BasePrtHolder& particles, BaseCellHolder& cells, const int size[3], float* values,
                                    const std::vector<std::int32_t>& next, const std::atomic<int>* abort,
                                    int jobs = -1);

// Raises the liquid of a grid (size[0] x size[1] x size[2] values, x
// fastest) to an ocean level along the up axis (0, 1 or 2), where the
// cells say a voxel lies in the ocean: a voxel at or below the level
// whose cell has no flag and contains its point gets 1 when every face
// neighbour in the grid is contained too, else the level's fill h =
// clamp(level + 0.5 - v[up], 0, 1) when the first neighbour that is not
// contained holds more than 0.5. Cells of the base class contain nothing,
// so with them the grid stays as it is.
//
// A voxel changes only when its cell contains it, and the neighbour whose
// value is read is one its cell does not contain: no job reads a value
// another job writes.
class AdjustGridForOceanMT : public MTJobs {
 public:
  const char* getName() override { return "AdjustGridForOceanMT"; }
  void execute(Job* job) override;

  BaseCellHolder* cells = nullptr;
  const std::atomic<int>* abort = nullptr;
  int size[3] = {0, 0, 0};
  float* values = nullptr;
  int level = 0;
  int upAxis = 2;
};

// Runs AdjustGridForOceanMT over every voxel. A grid the half grid does
// not cover, or an up axis other than 0, 1 or 2, is left as it is.
void adjustGridForOcean(BaseCellHolder& cells, const int size[3], float* values, int level, int upAxis,
                        const std::atomic<int>* abort, int jobs = -1);

// The box of a group's positions; a particle whose x + y + z is not finite
// or at least 100000 in magnitude is counted instead. Job results merge in
// job order.
class MTComputeParticlesBbox : public MTJobs {
 public:
  const char* getName() override { return "MTComputeParticlesBbox"; }
  void execute(Job* job) override;
  // Answers the rejected count; `box` grows by the accepted positions.
  std::uint32_t compute(TorvinFrame::PGroup& group, KUtils::Box& box, int jobs = -1);

  TorvinFrame::PGroup* group = nullptr;
  std::vector<float> boxes;
  std::vector<std::uint32_t> bad;
};

}  // namespace ParticlesToGrid
