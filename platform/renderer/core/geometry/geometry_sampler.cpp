// The mesh geometry sampler: per face a count of samples from its area and
// a value of the seed and the face, uniform points on the face from values
// of the seed, the face and the sample's index. Nothing depends on the
// order in which items are made.
#include "kalo/geometrysampler.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "kalo/scene.h"
#include "kutils/threadmanager.h"

namespace KUtils {

// Scatters repeatable sample points over meshes and spheres and hands each one to a callback. A
// factory builds a sampler, init fixes the seed, the sample counts and the number of work items,
// and generateGeometrySamples then runs the items on one or more threads. Random values are hashes
// of the seed and of face or sample indices, so the thread that takes an item does not affect its
// points. init must finish before generation starts, since generateItem reads the counts and seed
// it leaves behind.
GeometrySampler::~GeometrySampler() = default;

namespace {

// SplitMix64: a well-mixed 64-bit value of its input.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}
// A value in [0, 1) from the top 24 bits.
float unit(std::uint64_t h) { return float(h >> 40) * (1.0f / 16777216.0f); }

// Items are cut by face index alone, so their contents do not vary with the number of threads.
constexpr int kFacesPerItem = 256;

// Copies the faces and takes the vertices to world space on construction, so neither the mesh nor
// the transform is needed afterwards, and density counts samples per unit of world area.
class MeshGeometrySampler final : public GeometrySampler {
 public:
  MeshGeometrySampler(const KaloMeshDesc& mesh, const KaloTransform* tm, int geom, Shadeable* sh)
      : faces(mesh.faces), geomId(geom), shadeable(sh) {
    const std::size_t nv = mesh.positions.size() / 3;
    positions.resize(nv);
    for (std::size_t i = 0; i < nv; i++) {
      const Vector p(mesh.positions[3 * i], mesh.positions[3 * i + 1], mesh.positions[3 * i + 2]);
      positions[i] = tm ? tm->pointTo(p) : p;
    }
    // Normals are kept only when there is one per position. Otherwise the array stays empty, which
    // generateItem reads as a sign to shade with the face normal.
    if (mesh.normals.size() == mesh.positions.size()) {
      KaloTransform inv;
      const bool haveInv = tm && tm->inverse(inv);
      normals.resize(nv);
      for (std::size_t i = 0; i < nv; i++) {
        Vector n(mesh.normals[3 * i], mesh.normals[3 * i + 1], mesh.normals[3 * i + 2]);
        if (haveInv)
          n = Vector(inv.m[0][0] * n.x + inv.m[0][1] * n.y + inv.m[0][2] * n.z,
                     inv.m[1][0] * n.x + inv.m[1][1] * n.y + inv.m[1][2] * n.z,
                     inv.m[2][0] * n.x + inv.m[2][1] * n.y + inv.m[2][2] * n.z);
        normals[i] = n;
      }
    }
  }

  int init(float density, std::uint64_t s) override {
    seed = s;
    counts.assign(faceCount(), 0);
    total = 0;
    // Written as a negation so that a NaN density is refused too. The counts are already zeroed
    // here, so a refused init leaves an empty sampler.
    if (!(density > 0.0f) || !std::isfinite(density)) {
      items = 0;
      return 0;
    }
    for (std::size_t f = 0; f < counts.size(); f++) {
      Vector a, b, c;
      if (!corners(f, a, b, c)) continue;
      const double area = 0.5 * double(length(cross(b - a, c - a)));
      const double n = area * double(density);
      if (!(n > 0.0) || !std::isfinite(n)) continue;
      // The fraction becomes a chance of one more sample, which keeps the expected count equal to
      // area times density: 2.3 gives two samples, and a third when the face's hash falls below
      // 0.3. The cap keeps the count within 32 bits.
      const double whole = std::floor(n);
      std::uint64_t k = std::uint64_t(std::min(whole, 4.0e9));
      if (double(unit(mix(seed ^ mix(f)))) < n - whole) k++;
      counts[f] = std::uint32_t(std::min<std::uint64_t>(k, 0xffffffffu));
      total += counts[f];
    }
    // Rounds up so that a partial block still gets an item: 600 faces make (600 + 255) / 256 = 3
    // items, the last holding 88 faces.
    items = int((counts.size() + kFacesPerItem - 1) / kFacesPerItem);
    return items;
  }
  int getItemCount() const override { return items; }
  // The number a full run delivers; a callback that stops early makes the run fall short of it.
  std::uint64_t getSampleCount() const override { return total; }
  void prepareItem(int) override {}
  void finishItem(int) override {}

  // Only reads members, so threads can generate different items at once after init. It returns the
  // number of samples handed over.
  int generateItem(int item, EnumGeometrySamplesCallback& cb) override {
    if (item < 0 || item >= items) return 0;
    int placed = 0;
    const std::size_t f0 = std::size_t(item) * kFacesPerItem;
    const std::size_t f1 = std::min(counts.size(), f0 + kFacesPerItem);
    for (std::size_t f = f0; f < f1; f++) {
      Vector a, b, c;
      if (!counts[f] || !corners(f, a, b, c)) continue;
      Vector gn = cross(b - a, c - a);
      // The length is above zero because corners has already turned down faces without area.
      gn = gn / gn.length();
      for (std::uint32_t k = 0; k < counts[f]; k++) {
        // The face fills the high half and the sample index the low half, so no two samples of the
        // mesh share a hash input. The sample's id uses the same packing.
        const std::uint64_t h = mix(seed ^ mix((std::uint64_t(f) << 32) | k));
        // Uniform over the triangle: sqrt of the first value folds the
        // square onto it.
        const float s = std::sqrt(unit(h)), t = unit(mix(h));
        // These weigh the second and third corners, and the first gets 1 - u - v. Values 0.25 and
        // 0.5 give s = 0.5, so u = v = 0.25 and the first corner weighs 0.5.
        const float u = s * (1.0f - t), v = s * t;
        GeometrySample g;
        g.position = a + (b - a) * u + (c - a) * v;
        g.normal = gn;
        g.shadingNormal = gn;
        if (!normals.empty()) {
          const std::uint32_t* ix = &faces[3 * f];
          Vector n = normals[ix[0]] * (1.0f - u - v) + normals[ix[1]] * u + normals[ix[2]] * v;
          const float len = n.length();
          // Vertex normals that cancel out leave no direction, so the face normal set above stays.
          if (len > 0.0f && std::isfinite(len)) g.shadingNormal = n / len;
        }
        g.face = int(f);
        g.bary[0] = u;
        g.bary[1] = v;
        g.id = (std::uint64_t(f) << 32) | k;
        g.geomId = geomId;
        g.shadeable = shadeable;
        placed++;
        // A false return ends this item only. The sample just refused is still counted.
        if (!cb.sample(g)) return placed;
      }
    }
    return placed;
  }

 private:
  std::size_t faceCount() const { return faces.size() / 3; }
  // Checks the indices before reading any position, then rejects faces whose area is zero or not
  // finite. init and generateItem both go through it, so they skip the same faces.
  bool corners(std::size_t f, Vector& a, Vector& b, Vector& c) const {
    const std::uint32_t* ix = &faces[3 * f];
    if (ix[0] >= positions.size() || ix[1] >= positions.size() || ix[2] >= positions.size()) return false;
    a = positions[ix[0]];
    b = positions[ix[1]];
    c = positions[ix[2]];
    const float area2 = length(cross(b - a, c - a));
    return area2 > 0.0f && std::isfinite(area2);
  }

  std::vector<std::uint32_t> faces;
  std::vector<Vector> positions, normals;
  std::vector<std::uint32_t> counts;
  std::uint64_t seed = 0, total = 0;
  int items = 0;
  int geomId = -1;
  Shadeable* shadeable = nullptr;
};

// Treats the whole sphere as a single item, so one thread makes all its samples.
class SphereGeometrySampler final : public GeometrySampler {
 public:
  SphereGeometrySampler(const double c[3], double r, const KaloTransform* tm, int geom, Shadeable* sh)
      : radius(r), geomId(geom), shadeable(sh) {
    for (int i = 0; i < 3; i++) center[i] = c[i];
    if (tm) {
      haveTm = true;
      toWorld = *tm;
      haveInv = tm->inverse(inverse);
    }
  }
  int init(float density, std::uint64_t s) override {
    seed = s;
    total = 0;
    items = 0;
    if (!(density > 0.0f) || !std::isfinite(density) || !(radius > 0.0) || !std::isfinite(radius)) return 0;
    const double n = 4.0 * 3.14159265358979323846 * radius * radius * double(density);
    if (!std::isfinite(n)) return 0;
    const double whole = std::floor(std::min(n, 4.0e9));
    total = std::uint64_t(whole);
    if (double(unit(mix(seed ^ 0x5f3759dfull))) < n - whole) total++;
    items = 1;
    return items;
  }
  int getItemCount() const override { return items; }
  std::uint64_t getSampleCount() const override { return total; }
  void prepareItem(int) override {}
  void finishItem(int) override {}
  int generateItem(int item, EnumGeometrySamplesCallback& cb) override {
    if (item != 0 || items == 0) return 0;
    int placed = 0;
    for (std::uint64_t k = 0; k < total; k++) {
      // The index stays far below 48 bits, so it never overlaps the constant's high bits and each
      // sample has its own hash input.
      const std::uint64_t h = mix(seed ^ mix(0x9a3c000000000000ull | k));
      // Uniform over the sphere: z uniform in [-1, 1] (Archimedes), the
      // angle uniform.
      const float u = unit(h), v = unit(mix(h));
      const double z = 1.0 - 2.0 * double(u), phi = 6.283185307179586 * double(v);
      // Radius of the circle at height z: u = 0.25 gives z = 0.5 and s of about 0.866. The max
      // keeps rounding from passing a negative number to sqrt.
      const double s = std::sqrt(std::max(0.0, 1.0 - z * z));
      Vector n(float(s * std::cos(phi)), float(s * std::sin(phi)), float(z));
      Vector p(float(center[0] + radius * double(n.x)), float(center[1] + radius * double(n.y)),
               float(center[2] + radius * double(n.z)));
      // The position was computed from the local normal, so the normal may be transformed only
      // after that.
      if (haveTm) {
        p = toWorld.pointTo(p);
        if (haveInv)
          n = Vector(inverse.m[0][0] * n.x + inverse.m[0][1] * n.y + inverse.m[0][2] * n.z,
                     inverse.m[1][0] * n.x + inverse.m[1][1] * n.y + inverse.m[1][2] * n.z,
                     inverse.m[2][0] * n.x + inverse.m[2][1] * n.y + inverse.m[2][2] * n.z);
        const float l = n.length();
        if (l > 0.0f && std::isfinite(l)) n = n / l;
      }
      GeometrySample g;
      g.position = p;
      g.normal = n;
      g.shadingNormal = n;
      g.face = 0;
      g.bary[0] = u;
      g.bary[1] = v;
      g.id = k;
      g.geomId = geomId;
      g.shadeable = shadeable;
      placed++;
      if (!cb.sample(g)) return placed;
    }
    return placed;
  }

 private:
  double center[3];
  double radius;
  bool haveTm = false, haveInv = false;
  KaloTransform toWorld, inverse;
  std::uint64_t seed = 0, total = 0;
  int items = 0;
  int geomId;
  Shadeable* shadeable;
};

// Shared by the threads of one run. Each thread reports to the callback at its own index, so the
// array needs a valid pointer for every index in use.
struct GenerateJob : MultiThreaded {
  GeometrySampler* sampler = nullptr;
  EnumGeometrySamplesCallback* const* callbacks = nullptr;
  std::atomic<int> next{0};
  std::atomic<std::uint64_t> placed{0};
  int run(int*, int*, int threadIndex, int) override {
    EnumGeometrySamplesCallback& cb = *callbacks[threadIndex];
    const int n = sampler->getItemCount();
    for (;;) {
      // The atomic increment gives each item to exactly one thread, and a number past the end
      // tells the thread to stop.
      const int item = next.fetch_add(1);
      if (item >= n) break;
      sampler->prepareItem(item);
      placed.fetch_add(std::uint64_t(sampler->generateItem(item, cb)));
      sampler->finishItem(item);
    }
    return 0;
  }
  bool sharesMayMove() const override { return true; }
};

}  // namespace

// Samples from this form carry geomId -1 and no shadeable. The caller owns the new sampler.
GeometrySampler* newMeshGeometrySampler(const KaloMeshDesc& mesh, const KaloTransform* toWorld) {
  return new MeshGeometrySampler(mesh, toWorld, -1, nullptr);
}

GeometrySampler* newMeshGeometrySampler(const KaloMeshDesc& mesh, const KaloTransform* toWorld, int geomId,
                                        Shadeable* shadeable) {
  return new MeshGeometrySampler(mesh, toWorld, geomId, shadeable);
}

GeometrySampler* newSphereGeometrySampler(const double center[3], double radius, const KaloTransform* toWorld,
                                          int geomId, Shadeable* shadeable) {
  return new SphereGeometrySampler(center, radius, toWorld, geomId, shadeable);
}

// Does not call init itself: a sampler that was never initialised has no items and yields 0.
std::uint64_t generateGeometrySamples(GeometrySampler& sampler, ThreadManager* pool, int threads,
                                      EnumGeometrySamplesCallback* const* callbacks) {
  if (!callbacks) return 0;
  GenerateJob job;
  job.sampler = &sampler;
  job.callbacks = callbacks;
  // Without a pool the calling thread does all the work and uses callbacks[0]. With one,
  // setupThreads must not return before the threads finish, because the job lives on this stack
  // frame.
  if (!pool || threads <= 1)
    job.run(nullptr, nullptr, 0, 1);
  else
    pool->setupThreads(threads, &job, nullptr, 0);
  return job.placed.load();
}

}  // namespace KUtils
