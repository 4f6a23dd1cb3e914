#include "volumegrid/distancegrid.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "controls/debuglog.h"

namespace {

using KUtils::Vector;

Vector sub(const Vector& a, const Vector& b) { return Vector(a.x - b.x, a.y - b.y, a.z - b.z); }
Vector add(const Vector& a, const Vector& b) { return Vector(a.x + b.x, a.y + b.y, a.z + b.z); }
Vector mul(const Vector& a, float s) { return Vector(a.x * s, a.y * s, a.z * s); }
float vdot(const Vector& a, const Vector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector vcross(const Vector& a, const Vector& b) {
  return Vector(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
Vector normalise(const Vector& a) {
  const float l = std::sqrt(vdot(a, a));
  return l > 0.0f ? mul(a, 1.0f / l) : a;
}

// Job i of n takes the i-th part of the range, so that the ordered
// section (by job index) goes through the range from its start, as one
// job would.
void splitByIndex(MTJobs& runner, std::uint64_t total) {
  const std::uint64_t n = std::uint64_t(runner.jobCount > 0 ? runner.jobCount : 1);
  for (Job* j = runner.jobs; j; j = j->next) {
    const std::uint64_t i = std::uint64_t(j->index);
    j->rangeStart = total * i / n;
    j->rangeEnd = i + 1 == n ? total : total * (i + 1) / n;
    j->rangeSize = j->rangeEnd - j->rangeStart;
  }
}

}  // namespace

namespace {
constexpr std::uint64_t kNoKey = ~std::uint64_t(0);
}  // namespace

// Each of the job's claims goes to the job that holds its cell, with its
// place among the job's claims.
void DistanceGrid::bucketClaims(Job* job, const std::vector<Claim>& claims) {
  const std::uint64_t n = std::uint64_t(jobsRun()), total = cellTotal();
  std::vector<std::vector<PlacedClaim>>& out = buckets_[std::size_t(job->index)];
  out.resize(std::size_t(n));
  for (std::vector<PlacedClaim>& b : out) b.clear();
  const std::uint64_t nx = std::uint64_t(resolution[0]), ny = std::uint64_t(resolution[1]);
  for (std::size_t i = 0; i < claims.size(); i++) {
    const Claim& c = claims[i];
    const std::uint64_t key =
        std::uint64_t(c.cell[0]) + nx * (std::uint64_t(c.cell[1]) + ny * std::uint64_t(c.cell[2]));
    // Claims only name cells inside the grid.
    const std::uint64_t holder = std::min(n - 1, key * n / total);
    out[std::size_t(holder)].push_back({c, std::uint64_t(i)});
  }
  claimKeys_[std::size_t(job->index)].resize(claims.size());
}

void DistanceGrid::tryClaims(void* data, Job* job) {
  DistanceGrid& g = *static_cast<DistanceGrid*>(data);
  const std::size_t mine = std::size_t(job->index);
  const std::uint64_t nx = std::uint64_t(g.resolution[0]), ny = std::uint64_t(g.resolution[1]);
  // Finding jobs in job order, each one's claims in the order it found them.
  for (std::size_t f = 0; f < g.buckets_.size(); f++) {
    if (mine >= g.buckets_[f].size()) continue;
    std::vector<std::uint64_t>& keys = g.claimKeys_[f];
    for (const PlacedClaim& p : g.buckets_[f][mine]) {
      // Only this job tries claims on the cells it holds, and the jobs meet
      // at a barrier before and after: the cell needs no lock.
      const int* q = p.claim.cell;
      const std::uint64_t key = std::uint64_t(q[0]) + nx * (std::uint64_t(q[1]) + ny * std::uint64_t(q[2]));
      std::atomic<std::int32_t>& cell = g.owners_[key];
      const std::int32_t old = cell.load(std::memory_order_relaxed);
      std::int64_t k = -1;
      if (g.takes(q[0], q[1], q[2], old, p.claim.sample)) {
        cell.store(p.claim.sample, std::memory_order_relaxed);
        k = std::int64_t(key);
      }
      // A cell taken again in the same pass joins the next front once, at
      // its first place: a second entry would only repeat the first one's
      // claims after them, and a claim tried again after its first try
      // always fails (owners only get nearer). Only this job marks the
      // cells it holds.
      if (k >= 0 && g.takenInPass_) {
        std::uint32_t& mark = g.takenInPass_[std::size_t(k)];
        if (mark == g.pass_)
          k = -1;
        else
          mark = g.pass_;
      }
      keys[std::size_t(p.place)] = k >= 0 ? std::uint64_t(k) : kNoKey;
    }
  }
}

// The keys of the cells the job's own claims took, in their order.
void DistanceGrid::keepTaken(void* data, Job* job) {
  DistanceGrid& g = *static_cast<DistanceGrid*>(data);
  const std::size_t f = std::size_t(job->index);
  std::vector<std::uint64_t>& out = g.taken_[f];
  out.clear();
  for (const std::uint64_t k : g.claimKeys_[f])
    if (k != kNoKey) out.push_back(k);
}

// One pass of the spread in one run of the jobs: the claims found (seeding
// or growing the front), tried once every job has found its own, and the
// cells they took listed once every claim was tried.
void DistanceGrid::spreadPass(void* data, Job* job) {
  DistanceGrid& g = *static_cast<DistanceGrid*>(data);
  if (g.seeding_)
    seedCells(data, job);
  else
    growFront(data, job);
  if (g.barrier()) return;
  tryClaims(data, job);
  if (g.barrier()) return;
  keepTaken(data, job);
}

void DistanceGrid::runSpreadPass(std::vector<std::uint64_t>& front) {
  pass_++;
  runFunction(this, spreadPass, nullptr);
  for (const std::vector<std::uint64_t>& t : taken_) front.insert(front.end(), t.begin(), t.end());
}

DistanceGrid::~DistanceGrid() {
  normals.clear();
  samples.clear();
  owners_.reset();
}

void DistanceGrid::setResolution(const int r[3]) {
  for (int a = 0; a < 3; a++) resolution[a] = r[a] > 0 ? r[a] : 0;
  ownerCount_ = 0;
  owners_.reset(new (std::nothrow) std::atomic<std::int32_t>[cellTotal() ? cellTotal() : 1]);
  if (!owners_) {
    resolution[0] = resolution[1] = resolution[2] = 0;
    return;
  }
  ownerCount_ = cellTotal();
  for (std::uint64_t i = 0; i < ownerCount_; i++) owners_[i].store(-1, std::memory_order_relaxed);
}

int DistanceGrid::ownerOf(int x, int y, int z) const {
  if (!owners_ || x < 0 || y < 0 || z < 0 || x >= resolution[0] || y >= resolution[1] || z >= resolution[2]) return -1;
  return owners_[std::uint64_t(x) +
                 std::uint64_t(resolution[0]) * (std::uint64_t(y) + std::uint64_t(resolution[1]) * z)]
      .load(std::memory_order_acquire);
}

int DistanceGrid::build(int faceCount, int vertexCount, float askedSpacing) {
  Vector lo(1e20f, 1e20f, 1e20f), hi(-1e20f, -1e20f, -1e20f);
  for (int i = 0; i < vertexCount; i++) {
    const Vector v = getVertex(i);
    lo = Vector(std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z));
    hi = Vector(std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z));
  }
  samples.clear();
  normals.clear();
  owners_.reset();
  ownerCount_ = 0;
  resolution[0] = resolution[1] = resolution[2] = 0;
  if (vertexCount <= 0 || faceCount <= 0 || !(askedSpacing > 0.0f)) return 0;
  float s = askedSpacing;
  const float m = 2.0f * s;
  origin = sub(lo, Vector(m, m, m));
  const Vector e = sub(add(hi, Vector(m, m, m)), origin);
  double c[3] = {double(e.x / s), double(e.y / s), double(e.z / s)};
  const double V = c[0] * c[1] * c[2];
  if (!std::isfinite(V) || V < 0 || V > 1e8) {
    logPrintf("DistanceGrid: inadequate spacing, vol:%f spacing:%f bbox:%f %f %f\n", V, double(askedSpacing),
              double(e.x), double(e.y), double(e.z));
    s = float(std::pow(double(e.x) * e.y * e.z / 1e8, 0.333333));
    if (!(s > 0.0f) || !std::isfinite(s)) return 0;
    for (int a = 0; a < 3; a++) c[a] = double((&e.x)[a] / s);
  }
  int r[3];
  for (int a = 0; a < 3; a++) {
    const double up = std::ceil(c[a]);
    if (!(up >= 0 && up < 2e9)) return 0;
    r[a] = int(up);
  }
  // The cube root of the widened spacing rounds: every axis's ceiling may
  // add a little; the cap holds with room for it.
  if (double(r[0]) * r[1] * r[2] > 1.05e8) return 0;
  spacing = s;
  inverseSpacing_ = 1.0f / s;
  setResolution(r);
  if (!owners_) return 0;
  faceCount_ = faceCount;
  createJobs(threads);
  splitByIndex(*this, std::uint64_t(faceCount));
  samples.reserve(100000);
  normals.reserve(100000);
  runFunction(this, sampleTriangles, nullptr);
  return propagate();
}

void DistanceGrid::sampleTriangles(void* data, Job* job) {
  DistanceGrid& g = *static_cast<DistanceGrid*>(data);
  std::vector<Vector> localSamples, localNormals;
  for (std::uint64_t t = job->rangeStart; t < job->rangeEnd; t++) {
    Vector corner[3];
    g.getTriangle(int(t), corner);
    Vector c[3];
    for (int k = 0; k < 3; k++) c[k] = mul(sub(corner[k], g.origin), g.inverseSpacing_);
    Vector n = vcross(sub(c[1], c[0]), sub(c[2], c[0]));
    if (!(vdot(n, n) >= 1e-6f)) continue;
    n = normalise(n);
    int axis = std::fabs(n.y) < std::fabs(n.x) ? 1 : 0;
    if (std::fabs(n.z) < std::fabs((&n.x)[axis])) axis = 2;
    const Vector a(axis == 0 ? 1.0f : 0.0f, axis == 1 ? 1.0f : 0.0f, axis == 2 ? 1.0f : 0.0f);
    const Vector v = normalise(vcross(n, a));
    const Vector u = normalise(vcross(v, n));
    const float d = vdot(c[0], n);
    float pu[3], pv[3];
    for (int k = 0; k < 3; k++) {
      pu[k] = vdot(c[k], u);
      pv[k] = vdot(c[k], v);
    }
    const float minU = std::min({pu[0], pu[1], pu[2]}), maxU = std::max({pu[0], pu[1], pu[2]});
    const float minV = std::min({pv[0], pv[1], pv[2]}), maxV = std::max({pv[0], pv[1], pv[2]});
    const float e1u = pu[1] - pu[0], e1v = pv[1] - pv[0], e2u = pu[2] - pu[0], e2v = pv[2] - pv[0];
    const float det = e1u * e2v - e2u * e1v;
    if (det == 0.0f) continue;
    const double i0 = std::floor(minU), i1 = std::ceil(maxU), j0 = std::floor(minV), j1 = std::ceil(maxV);
    // A lattice wider than the grid's own cells is no triangle of this grid.
    if (!(i1 - i0 < 1e6 && j1 - j0 < 1e6)) continue;
    for (double i = i0; i < i1; i++)
      for (double j = j0; j < j1; j++) {
        const float px = float(i) - pu[0], py = float(j) - pv[0];
        const float s = (px * e2v - py * e2u) / det, tt = (e1u * py - e1v * px) / det;
        if (s < 0.0f || s > 1.0f || tt < 0.0f || tt > 1.0f || s + tt > 1.0f) continue;
        localSamples.push_back(add(add(mul(u, float(i)), mul(v, float(j))), mul(n, d)));
        localNormals.push_back(n);
      }
  }
  if (job->waitTurn()) return;
  g.samples.insert(g.samples.end(), localSamples.begin(), localSamples.end());
  g.normals.insert(g.normals.end(), localNormals.begin(), localNormals.end());
  job->passTurn();
}

std::int64_t DistanceGrid::claimCell(int x, int y, int z, int sample) {
  if (x < 0 || y < 0 || z < 0 || x >= resolution[0] || y >= resolution[1] || z >= resolution[2]) return -1;
  const std::uint64_t key =
      std::uint64_t(x) + std::uint64_t(resolution[0]) * (std::uint64_t(y) + std::uint64_t(resolution[1]) * z);
  std::atomic<std::int32_t>& cell = owners_[key];
  std::int32_t old;
  while ((old = cell.exchange(-2, std::memory_order_acquire)) == -2) {
  }
  const bool take = takes(x, y, z, old, sample);
  cell.store(take ? sample : old, std::memory_order_release);
  return take ? std::int64_t(key) : -1;
}

bool DistanceGrid::takes(int x, int y, int z, std::int32_t old, int sample) const {
  if (old == -1) return true;
  if (old == sample) return false;
  const Vector p{float(x), float(y), float(z)};
  const Vector a = sub(p, samples[std::size_t(old)]), b = sub(p, samples[std::size_t(sample)]);
  return vdot(a, a) > vdot(b, b);
}

// Whether a claim could still succeed. Owners only ever get nearer, so a
// cell whose owner is already at least as near will refuse the claim when
// it is tried: leaving it out changes nothing, whenever this reads.
bool DistanceGrid::mayClaim(int x, int y, int z, int sample) const {
  if (x < 0 || y < 0 || z < 0 || x >= resolution[0] || y >= resolution[1] || z >= resolution[2]) return false;
  const std::int32_t old = ownerOf(x, y, z);
  if (old == -1 || old == -2) return true;
  if (old == sample) return false;
  const Vector p{float(x), float(y), float(z)};
  const Vector a = sub(p, samples[std::size_t(old)]), b = sub(p, samples[std::size_t(sample)]);
  return vdot(a, a) > vdot(b, b);
}

void DistanceGrid::seedCells(void* data, Job* job) {
  DistanceGrid& g = *static_cast<DistanceGrid*>(data);
  // Kept from pass to pass: the list does not grow again every time. It is
  // filled on the job's own stack: the lists' heads lie side by side, and
  // every job writing its own there would fight over their cache lines.
  std::vector<Claim> local;
  local.swap(g.found_[std::size_t(job->index)]);
  local.clear();
  for (std::uint64_t s = job->rangeStart; s < job->rangeEnd; s++) {
    const Vector& p = g.samples[std::size_t(s)];
    const float f[3] = {std::floor(p.x), std::floor(p.y), std::floor(p.z)};
    bool inside = true;
    for (int a = 0; a < 3; a++) inside = inside && f[a] >= 0.0f && f[a] < float(g.resolution[a]);
    if (!inside) continue;
    const int c[3] = {int(f[0]), int(f[1]), int(f[2])};
    for (int dz = -1; dz <= 1; dz++)
      for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++)
          if (g.mayClaim(c[0] + dx, c[1] + dy, c[2] + dz, int(s)))
            local.push_back({{c[0] + dx, c[1] + dy, c[2] + dz}, int(s)});
  }
  g.bucketClaims(job, local);
  local.swap(g.found_[std::size_t(job->index)]);
}

void DistanceGrid::growFront(void* data, Job* job) {
  DistanceGrid& g = *static_cast<DistanceGrid*>(data);
  // Kept from pass to pass: the list does not grow again every time. It is
  // filled on the job's own stack: the lists' heads lie side by side, and
  // every job writing its own there would fight over their cache lines.
  std::vector<Claim> local;
  local.swap(g.found_[std::size_t(job->index)]);
  local.clear();
  const std::uint64_t nx = std::uint64_t(g.resolution[0]), ny = std::uint64_t(g.resolution[1]);
  for (std::uint64_t f = job->rangeStart; f < job->rangeEnd; f++) {
    const std::uint64_t key = g.front_[std::size_t(f)];
    // No claim is tried while the jobs look for them: the owners are those
    // the front had when the pass began.
    const int o = g.owners_[key].load(std::memory_order_relaxed);
    if (o < 0) continue;
    const int c[3] = {int(key % nx), int((key / nx) % ny), int(key / (nx * ny))};
    const Vector& s = g.samples[std::size_t(o)];
    const Vector& n = g.normals[std::size_t(o)];
    const bool side = vdot(sub(Vector(float(c[0]), float(c[1]), float(c[2])), s), n) > 0.0f;
    for (int dz = -1; dz <= 1; dz++)
      for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++) {
          if (!dx && !dy && !dz) continue;
          const int q[3] = {c[0] + dx, c[1] + dy, c[2] + dz};
          if (q[0] < 0 || q[1] < 0 || q[2] < 0 || q[0] >= g.resolution[0] || q[1] >= g.resolution[1] ||
              q[2] >= g.resolution[2])
            continue;
          const Vector qp{float(q[0]), float(q[1]), float(q[2])};
          if ((vdot(sub(qp, s), n) > 0.0f) != side) continue;
          // mayClaim for a cell known to lie inside, its bounds not asked again.
          const std::int32_t old =
              g.owners_[std::uint64_t(q[0]) + nx * (std::uint64_t(q[1]) + ny * std::uint64_t(q[2]))].load(
                  std::memory_order_relaxed);
          if (old == o) continue;
          if (old >= 0) {
            const Vector a = sub(qp, g.samples[std::size_t(old)]), b = sub(qp, s);
            if (!(vdot(a, a) > vdot(b, b))) continue;
          }
          local.push_back({{q[0], q[1], q[2]}, o});
        }
  }
  g.bucketClaims(job, local);
  local.swap(g.found_[std::size_t(job->index)]);
}

int DistanceGrid::propagate() {
  if (samples.empty()) {
    owners_.reset();
    ownerCount_ = 0;
    resolution[0] = resolution[1] = resolution[2] = 0;
    return 0;
  }
  front_.clear();
  nextFront_.clear();
  front_.reserve(1000000);
  nextFront_.reserve(1000000);
  buckets_.assign(std::size_t(jobsRun()), {});
  taken_.assign(std::size_t(jobsRun()), {});
  found_.assign(std::size_t(jobsRun()), {});
  claimKeys_.assign(std::size_t(jobsRun()), {});
  // Without room for the marks the front keeps its repeats: slower, the
  // same owners.
  takenInPass_.reset(new (std::nothrow) std::uint32_t[cellTotal()]());
  pass_ = 0;
  splitByIndex(*this, samples.size());
  seeding_ = true;
  runSpreadPass(front_);
  seeding_ = false;
  while (!front_.empty()) {
    nextFront_.clear();
    splitByIndex(*this, front_.size());
    runSpreadPass(nextFront_);
    front_.swap(nextFront_);
  }
  std::vector<std::vector<std::vector<PlacedClaim>>>().swap(buckets_);
  std::vector<std::vector<std::uint64_t>>().swap(claimKeys_);
  std::vector<std::vector<std::uint64_t>>().swap(taken_);
  std::vector<std::vector<Claim>>().swap(found_);
  std::vector<std::uint64_t>().swap(front_);
  std::vector<std::uint64_t>().swap(nextFront_);
  takenInPass_.reset();
  return 1;
}

int DistanceGrid::nearestSample(const Vector& g, float& distanceSquared) const {
  if (!owners_ || ownerCount_ == 0) return -1;
  int base[3];
  for (int a = 0; a < 3; a++) {
    const float f = std::floor((&g.x)[a]);
    base[a] = !(f >= 0.0f) ? 0 : f >= float(resolution[a] - 1) ? resolution[a] - 1 : int(f);
  }
  int best = -1;
  float bestD = 0.0f;
  for (int k = 0; k < 8; k++) {
    const int c[3] = {base[0] + (k & 1), base[1] + ((k >> 1) & 1), base[2] + ((k >> 2) & 1)};
    if (c[0] >= resolution[0] || c[1] >= resolution[1] || c[2] >= resolution[2]) continue;
    const int o = ownerOf(c[0], c[1], c[2]);
    if (o < 0) continue;
    const Vector d = sub(samples[std::size_t(o)], g);
    const float d2 = vdot(d, d);
    if (best < 0 || d2 < bestD) {
      best = o;
      bestD = d2;
    }
  }
  distanceSquared = bestD;
  return best;
}

int DistanceGrid::getOffset(const Vector& point, Vector& offset) const {
  if (!owners_ || ownerCount_ == 0) return -1;
  const Vector g = mul(sub(point, origin), 1.0f / spacing);
  float d2 = 0.0f;
  const int o = nearestSample(g, d2);
  if (o < 0) return -1;
  Vector d = sub(samples[std::size_t(o)], g);
  bool outside = false;
  for (int a = 0; a < 3; a++) outside = outside || !((&g.x)[a] >= 0.0f) || !((&g.x)[a] < float(resolution[a]));
  if (outside) {
    offset = mul(d, spacing);
    return 0;
  }
  const Vector& N = normals[std::size_t(o)];
  const float K = vdot(d, N);
  if (d2 < 50.0f) {
    if (std::fabs(K) > 0.001f) {
      const float t = d2 / 50.0f;
      d = add(mul(N, (1.0f - t) * K), mul(d, t));
    } else {
      d = mul(N, K < 0.0f ? -0.001f : 0.001f);
    }
  }
  offset = mul(d, spacing);
  return K > 0.0f ? 1 : 0;
}
