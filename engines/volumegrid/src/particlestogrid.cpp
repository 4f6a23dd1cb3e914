/*
 * Turns particles into a voxel grid of fill fractions by way of a grid of half the resolution,
 * whose cells each cover 2x2x2 voxels. particlesToHalfGrid() threads the particles of a cell into
 * a linked list: the cell's first holds the head, next the following index, and -1 ends it.
 * particlesAndHalfGridToFullGrid() walks those lists to compute the voxels and sets a flag on
 * cells that particles reached. adjustGridForOcean() reads that flag, so it belongs after the
 * fill. MTComputeParticlesBbox stands apart and gathers the bounds of a particle group.
 */
#include "volumegrid/particlestogrid.h"

#include <algorithm>
#include <cmath>

#include "volumegrid/framedata.h"

namespace ParticlesToGrid {

namespace {

// A null pointer means the work cannot be cancelled. Relaxed order is enough because the flag
// guards no other data.
bool aborted(const std::atomic<int>* abort) { return abort && abort->load(std::memory_order_relaxed) != 0; }

// Pushes each particle of the job's range onto the front of its cell's list. Several jobs can hit
// the same cell, so first and count change under the cell's lock; the next slot of a particle is
// written by the one job that owns that index.
class ParticlesToHalfGridMT : public MTJobs {
 public:
  const char* getName() override { return "ParticlesToHalfGridMT"; }
  void execute(Job* job) override {
    int dropped = 0;
    for (std::uint64_t i = job->rangeStart; i < job->rangeEnd; i++) {
      if (aborted(abort)) break;
      const float* p = particles->position(int(i));
      // A float that is not a number has no cell (and no integer).
      if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
        dropped++;
        continue;
      }
      // Rounding down before the test keeps negatives out: -0.5 gives cell -1, where a plain int
      // cast would give 0. The range is checked as float because converting a huge float to int is
      // undefined. A position of 5.3 lands in cell 2, which covers voxels 4 and 5. Particles
      // outside the grid are skipped without counting as dropped.
      const float c[3] = {std::floor(p[0] / 2.0f), std::floor(p[1] / 2.0f), std::floor(p[2] / 2.0f)};
      if (!(c[0] >= 0.0f && c[0] < float(cells->nx) && c[1] >= 0.0f && c[1] < float(cells->ny) && c[2] >= 0.0f &&
            c[2] < float(cells->nz)))
        continue;
      BaseCell& cell = cells->cellAt(int(c[0]), int(c[1]), int(c[2]));
      while (cell.lock.exchange(1, std::memory_order_acquire) != 0) {
      }
      (*next)[std::size_t(i)] = cell.first;
      cell.first = std::int32_t(i);
      cell.count++;
      cell.lock.exchange(0, std::memory_order_release);
    }
    // Added once per job, so the shared counter is not touched for every particle.
    if (dropped) droppedTotal.fetch_add(dropped);
  }
  BasePrtHolder* particles = nullptr;
  BaseCellHolder* cells = nullptr;
  const std::atomic<int>* abort = nullptr;
  std::vector<std::int32_t>* next = nullptr;
  std::atomic<int> droppedTotal{0};
};

// Puts each cell's list in decreasing particle index.
class OrderCellListsMT : public MTJobs {
 public:
  const char* getName() override { return "OrderCellListsMT"; }
  void execute(Job* job) override {
    std::vector<std::int32_t> list;
    for (std::uint64_t c = job->rangeStart; c < job->rangeEnd; c++) {
      BaseCell& cell = cells->cellAt(std::int64_t(c));
      // The count guard also keeps list[0] and list.back() below from being used on an empty list.
      if (cell.count < 2) continue;
      list.clear();
      for (std::int32_t i = cell.first; i >= 0; i = (*next)[std::size_t(i)]) list.push_back(i);
      // The binning order depends on how threads interleave, and the float sums in cellValues()
      // depend on list order. Sorting makes the result repeatable, and decreasing order is what a
      // single job pushing to the front would leave.
      std::sort(list.begin(), list.end(), [](std::int32_t a, std::int32_t b) { return a > b; });
      cell.first = list[0];
      // Relinks the chain: for 7, 3, 1 the head is 7, next[7] is 3, next[3] is 1 and next[1]
      // becomes -1. A particle sits in one list, so jobs on different cells never write the same
      // slot.
      for (std::size_t k = 0; k + 1 < list.size(); k++) (*next)[std::size_t(list[k])] = list[k + 1];
      (*next)[std::size_t(list.back())] = -1;
    }
  }
  BaseCellHolder* cells = nullptr;
  std::vector<std::int32_t>* next = nullptr;
};

// Computes the eight voxels of each cell from the particles in and around it. Jobs read the
// neighbours' lists but write just their own cell's flag and voxels, so no lock is taken; the
// lists must be finished before this runs.
class ParticlesAndHalfGridToFullGridMT : public MTJobs {
 public:
  const char* getName() override { return "ParticlesAndHalfGridToFullGridMT"; }
  void execute(Job* job) override {
    const std::int64_t total = cells->cellCount();
    std::vector<float> lists[8];
    for (auto& l : lists) l.reserve(300);
    // Cells are dealt out in turn to the jobs, which spreads crowded regions among them. With nx 4
    // and ny 3, index 17 is cell (1, 1, 1).
    for (std::int64_t index = job->index; index < total; index += jobCount) {
      if (aborted(abort)) break;
      const int c[3] = {int(index % cells->nx), int((index / cells->nx) % cells->ny),
                        int(index / (std::int64_t(cells->nx) * cells->ny))};
      cellValues(c, lists);
    }
  }

  // Handles a cell in one of two ways: a neighbourhood that is wholly full or wholly empty gets a
  // constant, and others get a surface fit per voxel. The flag ends up set only if some voxel had
  // a particle within reach in the second case.
  void cellValues(const int c[3], std::vector<float>* lists) {
    BaseCell& cell = cells->cellAt(c[0], c[1], c[2]);
    cell.setFlag(false);
    const int n[3] = {cells->nx, cells->ny, cells->nz};
    int lo[3], hi[3];
    for (int a = 0; a < 3; a++) {
      lo[a] = std::max(c[a] - 1, 0);
      hi[a] = std::min(c[a] + 1, n[a] - 1);
    }
    std::int64_t sum = 0, dense = 0, boxCells = 0;
    for (int z = lo[2]; z <= hi[2]; z++)
      for (int y = lo[1]; y <= hi[1]; y++)
        for (int x = lo[0]; x <= hi[0]; x++) {
          const BaseCell& b = cells->cellAt(x, y, z);
          sum += b.count;
          dense += b.count > 5 ? 1 : 0;
          boxCells++;
        }
    float value[8];
    if (dense == boxCells || sum == 0) {
      std::fill(value, value + 8, dense == boxCells && sum > 0 ? 1.0f : 0.0f);
      // A box of empty cells that all count as dense cannot happen (0 is
      // not above 5), so dense == boxCells means full.
    } else {
      float g[8][3] = {};
      for (int a = 0; a < 8; a++) lists[a].clear();
      // At the grid's edge the missing neighbours are replaced by a copy of the edge cell moved
      // one cell outward, so the border does not look like empty space. In cell 0, a particle at x
      // 0.6 counts at 0.3 and again at -0.7.
      const bool border =
          c[0] == 0 || c[1] == 0 || c[2] == 0 || c[0] == n[0] - 1 || c[1] == n[1] - 1 || c[2] == n[2] - 1;
      for (int dx = -1; dx <= 1; dx++)
        for (int dy = -1; dy <= 1; dy++)
          for (int dz = -1; dz <= 1; dz++) {
            int q[3] = {c[0] + dx, c[1] + dy, c[2] + dz};
            float shift[3] = {0, 0, 0};
            bool inside = true;
            for (int a = 0; a < 3; a++) {
              if (q[a] < 0) {
                if (!border) inside = false;
                q[a] = 0;
                shift[a] = -1.0f;
              } else if (q[a] >= n[a]) {
                if (!border) inside = false;
                q[a] = n[a] - 1;
                shift[a] = 1.0f;
              }
            }
            if (!inside) continue;
            for (std::int32_t i = cells->cellAt(q[0], q[1], q[2]).first; i >= 0; i = (*next)[std::size_t(i)]) {
              const float* p = particles->position(i);
              // Offsets are in cell units from the cell's corner, where a voxel is 0.5 wide. The
              // bits of a pick the voxel: 1 for x, 2 for y, 4 for z. The reach of 1.0 below is
              // therefore two voxels.
              const float t[3] = {p[0] / 2.0f - float(c[0]) + shift[0], p[1] / 2.0f - float(c[1]) + shift[1],
                                  p[2] / 2.0f - float(c[2]) + shift[2]};
              for (int a = 0; a < 8; a++) {
                const float d[3] = {t[0] - float(a & 1) * 0.5f, t[1] - float((a >> 1) & 1) * 0.5f,
                                    t[2] - float((a >> 2) & 1) * 0.5f};
                if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] > 1.0f) continue;
                lists[a].insert(lists[a].end(), d, d + 3);
                // Summing the negated offsets gives a direction that points away from the
                // particles, used below as the surface normal.
                for (int k = 0; k < 3; k++) g[a][k] -= d[k];
              }
            }
          }
      bool touched = false;
      for (int a = 0; a < 8; a++) {
        const std::size_t m = lists[a].size() / 3;
        const float* d = lists[a].data();
        if (m == 0) {
          value[a] = 0.0f;
          continue;
        }
        touched = true;
        if (m == 1) {
          // One particle gives no surface to fit, so the value falls off with distance: 1 at the
          // particle, 0.4 at 0.6 cells, 0 at the edge of its reach.
          value[a] = std::max(0.0f, 1.0f - std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
          continue;
        }
        const float* ga = g[a];
        const float length = std::sqrt(ga[0] * ga[0] + ga[1] * ga[1] + ga[2] * ga[2]);
        const float big = std::max(std::fabs(ga[0]), std::max(std::fabs(ga[1]), std::fabs(ga[2])));
        // Offsets that cancel out leave a zero length and no direction. The voxel then counts as
        // full, and the division below is avoided. Writing the test negated sends NaN the same
        // way.
        if (!(big < 1e18f * length)) {
          value[a] = 1.0f;
          continue;
        }
        const float N[3] = {ga[0] / length, ga[1] / length, ga[2] / length};
        float s = 0.0f;
        // Finds the plane offset s along N by repeated weighted averaging. J is a particle's
        // distance from the current plane, and close particles weigh most; 0.0625 keeps the weight
        // finite at J 0. The plane settles half a cell outside the weighted mean. If all particles
        // lie at -0.25 along N, the first step gives s 0.25, the second adds 0, and the voxel gets
        // 0.75.
        for (int iteration = 0; iteration < 10; iteration++) {
          double weighted = 0, weights = 0;
          for (std::size_t k = 0; k < m; k++) {
            const float* e = d + 3 * k;
            const float J =
                float(double(e[0] - s * N[0]) * N[0] + double(e[1] - s * N[1]) * N[1] + double(e[2] - s * N[2]) * N[2]);
            const double w = 1.0 / (double(J) * J + 0.0625);
            weighted += w * (double(J) + 0.5);
            weights += w;
          }
          const float delta = float(weighted / weights);
          s += delta;
          if (std::fabs(delta) < 0.01f) break;
        }
        // A fill fraction: never above full, never below empty.
        value[a] = std::clamp(s + 0.5f, 0.0f, 1.0f);
      }
      if (touched) cell.setFlag(true);
    }
    for (int a = 0; a < 8; a++) {
      const int v[3] = {2 * c[0] + (a & 1), 2 * c[1] + ((a >> 1) & 1), 2 * c[2] + ((a >> 2) & 1)};
      // With an odd size the last cell reaches past the grid: size 5 needs 3 cells, and voxel 5 of
      // the last one is skipped.
      if (v[0] >= size[0] || v[1] >= size[1] || v[2] >= size[2]) continue;
      values[std::size_t(v[0] + std::int64_t(size[0]) * (v[1] + std::int64_t(size[1]) * v[2]))] = value[a];
    }
  }

  BasePrtHolder* particles = nullptr;
  BaseCellHolder* cells = nullptr;
  const std::atomic<int>* abort = nullptr;
  int size[3] = {0, 0, 0};
  float* values = nullptr;
  const std::vector<std::int32_t>* next = nullptr;
};

}  // namespace

// Returns how many particles were dropped for a position that is not finite. The cells are reset
// before the early return, so they are valid and empty even when there is nothing to bin.
int particlesToHalfGrid(BasePrtHolder& particles, int n, std::vector<std::int32_t>& next, BaseCellHolder& cells,
                        const std::atomic<int>* abort, int jobs) {
  const std::int64_t total = cells.cellCount();
  for (std::int64_t c = 0; c < total; c++) {
    BaseCell& cell = cells.cellAt(c);
    cell.first = -1;
    cell.count = 0;
    cell.lock.store(0);
  }
  next.assign(std::size_t(n > 0 ? n : 0), -1);
  if (n <= 0 || particles.arrays[0].size() < std::size_t(n) * 3) return 0;
  ParticlesToHalfGridMT bin;
  bin.particles = &particles;
  bin.cells = &cells;
  bin.abort = abort;
  bin.next = &next;
  bin.createJobs(jobs);
  bin.splitRange(std::uint64_t(n));
  bin.run(0, nullptr);
  // Sorting walks complete lists, so it has to follow the binning run.
  OrderCellListsMT order;
  order.cells = &cells;
  order.next = &next;
  order.createJobs(jobs);
  order.splitRange(std::uint64_t(total));
  order.run(0, nullptr);
  return bin.droppedTotal.load();
}

// Expects cells and next as particlesToHalfGrid() left them for the same particles. After an
// abort, voxels of cells not yet reached keep their old values.
void particlesAndHalfGridToFullGrid(BasePrtHolder& particles, BaseCellHolder& cells, const int size[3], float* values,
                                    const std::vector<std::int32_t>& next, const std::atomic<int>* abort, int jobs) {
  if (!values || cells.cellCount() <= 0) return;
  // The half grid must cover the full grid: a voxel outside it has no cell.
  if (2 * std::int64_t(cells.nx) < size[0] || 2 * std::int64_t(cells.ny) < size[1] ||
      2 * std::int64_t(cells.nz) < size[2])
    return;
  ParticlesAndHalfGridToFullGridMT fill;
  fill.particles = &particles;
  fill.cells = &cells;
  fill.abort = abort;
  for (int a = 0; a < 3; a++) fill.size[a] = size[a];
  fill.values = values;
  fill.next = &next;
  fill.createJobs(jobs);
  fill.run(0, nullptr);
}

// Fills voxels at or below the ocean level in cells that the particle fill did not flag. A voxel
// whose in-grid neighbours all pass containsPoint() becomes 1; otherwise the first neighbour that
// fails decides whether the value is raised to h.
void AdjustGridForOceanMT::execute(Job* job) {
  const std::int64_t nx = size[0], ny = size[1];
  for (std::uint64_t i = job->rangeStart; i < job->rangeEnd; i++) {
    if (aborted(abort)) break;
    const int v[3] = {int(std::int64_t(i) % nx), int((std::int64_t(i) / nx) % ny), int(std::int64_t(i) / (nx * ny))};
    BaseCell& cell = cells->cellAt(v[0] / 2, v[1] / 2, v[2] / 2);
    if (cell.hasFlag()) continue;
    // h is the filled part of the voxel along the up axis. For level 10, height 9 gives 1, height
    // 10 gives 0.5 and height 11 gives 0, so the test below lets heights up to the level through.
    float h = float(level) + 0.5f - float(v[upAxis]);
    h = h < 0.0f ? 0.0f : h > 1.0f ? 1.0f : h;
    if (h < 0.5f) continue;
    const float here[3] = {float(v[0]), float(v[1]), float(v[2])};
    if (!cell.containsPoint(here)) continue;
    static const int kFaces[6][3] = {{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    bool enclosed = true;
    for (const int* d : kFaces) {
      const int n[3] = {v[0] + d[0], v[1] + d[1], v[2] + d[2]};
      // The outside of the grid does not break the enclosure, so a voxel at the wall can still
      // become full.
      if (n[0] < 0 || n[1] < 0 || n[2] < 0 || n[0] >= size[0] || n[1] >= size[1] || n[2] >= size[2]) continue;
      const float there[3] = {float(n[0]), float(n[1]), float(n[2])};
      if (cells->cellAt(n[0] / 2, n[1] / 2, n[2] / 2).containsPoint(there)) continue;
      enclosed = false;
      const float neighbour = values[std::size_t(n[0] + nx * (n[1] + ny * std::int64_t(n[2])))];
      float& value = values[i];
      // Raises the value and never lowers it, and only next to a neighbour that is more than half
      // full.
      if (neighbour > 0.5f && h > value) value = h;
      break;
    }
    if (enclosed) values[i] = 1.0f;
  }
}

void adjustGridForOcean(BaseCellHolder& cells, const int size[3], float* values, int level, int upAxis,
                        const std::atomic<int>* abort, int jobs) {
  if (!values || upAxis < 0 || upAxis > 2 || size[0] <= 0 || size[1] <= 0 || size[2] <= 0) return;
  // Every voxel needs its cell.
  if (2 * std::int64_t(cells.nx) < size[0] || 2 * std::int64_t(cells.ny) < size[1] ||
      2 * std::int64_t(cells.nz) < size[2])
    return;
  AdjustGridForOceanMT adjust;
  adjust.cells = &cells;
  adjust.abort = abort;
  for (int a = 0; a < 3; a++) adjust.size[a] = size[a];
  adjust.values = values;
  adjust.level = level;
  adjust.upAxis = upAxis;
  adjust.createJobs(jobs);
  adjust.splitRange(std::uint64_t(size[0]) * std::uint64_t(size[1]) * std::uint64_t(size[2]));
  adjust.run(0, nullptr);
}

void MTComputeParticlesBbox::execute(Job* job) {
  // A job writes its own six floats, minimum then maximum, so no locking is needed. The inverted
  // start values let the first accepted point set both ends.
  float* b = boxes.data() + std::size_t(job->index) * 6;
  for (int a = 0; a < 3; a++) {
    b[a] = 1e20f;
    b[3 + a] = -1e20f;
  }
  std::uint32_t rejected = 0;
  for (std::uint64_t i = job->rangeStart; i < job->rangeEnd; i++) {
    float p[3];
    if (!group->getElement(int(i), TorvinFrame::kPrtPosition, p)) continue;
    // A NaN or infinity in any coordinate carries into the sum, so one test covers all three.
    const float sum = p[0] + p[1] + p[2];
    if (!std::isfinite(sum) || std::fabs(sum) >= 100000.0f) {
      rejected++;
      continue;
    }
    for (int a = 0; a < 3; a++) {
      b[a] = std::min(b[a], p[a]);
      b[3 + a] = std::max(b[3 + a], p[a]);
    }
  }
  bad[std::size_t(job->index)] = rejected;
}

// Extends box by the bounds of the group without resetting it first, and returns the number of
// rejected positions.
std::uint32_t MTComputeParticlesBbox::compute(TorvinFrame::PGroup& g, KUtils::Box& box, int jobs) {
  group = &g;
  createJobs(jobs);
  if (jobCount <= 0) return 0;
  // Sized from jobCount after createJobs(), since execute() indexes both arrays by job.
  boxes.assign(std::size_t(jobCount) * 6, 0.0f);
  bad.assign(std::size_t(jobCount), 0);
  splitRange(std::uint64_t(g.count > 0 ? g.count : 0));
  run(0, nullptr);
  std::uint32_t total = 0;
  for (int j = 0; j < jobCount; j++) {
    const float* b = boxes.data() + std::size_t(j) * 6;
    box += KUtils::Box(KUtils::Vector(b[0], b[1], b[2]), KUtils::Vector(b[3], b[4], b[5]));
    total += bad[std::size_t(j)];
  }
  return total;
}

}  // namespace ParticlesToGrid
