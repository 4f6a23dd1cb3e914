// The core's ray tracer: a scene of triangle meshes and analytic spheres
// intersected with Embree. Embree's types stay inside tracer.cpp; nothing
// outside this folder sees them.
#pragma once

#include <cstdint>
#include <memory>

namespace KUtils {
namespace tracer {

// One ray. The origin is double precision (the core keeps hit points in
// doubles); the direction need not be normalised, distances are in units of
// its length. A hit on primitive (skipGeom, skipPrim) of a triangle mesh, or
// the hit at the ray's start on sphere skipGeom, is ignored: spawned rays
// start exactly on the surface they leave.
struct TraceRay {
  double org[3];
  float dir[3];
  double tmin = 0.0;
  double tmax = 1e18;
  float time = 0.0f;
  std::int32_t skipGeom = -1;
  std::int32_t skipPrim = -1;
};

struct TraceHit {
  double t = 0.0;
  std::int32_t geomId = -1;
  std::int32_t primId = -1;
  // Triangles: barycentrics of vertices 1 and 2 (P = (1-u-v) v0 + u v1 + v v2).
  // Spheres: unused.
  float u = 0.0f, v = 0.0f;
  // Geometric normal, not normalised: for spheres the outward normal at the
  // hit; for triangles Embree's (the core orients triangles by their
  // vertices itself).
  float ng[3] = {0.0f, 0.0f, 0.0f};
};

// Build quality of the acceleration structure: low, medium or high.
enum class BuildQuality { Low, Medium, High };

class TraceScene {
 public:
  TraceScene();
  ~TraceScene();
  TraceScene(const TraceScene&) = delete;
  TraceScene& operator=(const TraceScene&) = delete;

  // Adds a triangle mesh. The arrays are copied. Returns the geometry id, or
  // -1 when the mesh is empty or an index is out of range.
  int addTriangleMesh(const float* xyz, int numVertices, const std::uint32_t* triangles, int numTriangles);
  // Adds an analytic sphere (intersected in double precision). Returns its
  // geometry id, or -1 for a radius that is not positive, or a centre or
  // radius that is not finite or whose box a float cannot hold.
  int addSphere(const double center[3], double radius);

  // Builds the acceleration structure; no geometry may be added afterwards.
  void commit(BuildQuality quality = BuildQuality::Medium);
  bool committed() const;

  // Nearest hit in (tmin, tmax]; false when nothing is hit. Thread-safe on a
  // committed scene.
  bool intersect(const TraceRay& ray, TraceHit& hit) const;
  // Any hit in (tmin, tmax].
  bool occluded(const TraceRay& ray) const;
  // Called for each surface an occlusion query meets, in no particular
  // order (not sorted by distance), each surface once; returns true when
  // the surface stops the ray, false to let it pass and go on.
  using OccluderFn = bool (*)(void* user, const TraceHit& hit);
  // Any hit in (tmin, tmax] that `stops` accepts; surfaces it lets pass do
  // not block. Thread-safe on a committed scene; `stops` may trace rays.
  bool occluded(const TraceRay& ray, OccluderFn stops, void* user) const;

  int numGeometries() const;
  // Scene bounds (min xyz, max xyz) of everything added; an empty scene gives
  // an empty box (min 1e20, max -1e20).
  void bounds(double lo[3], double hi[3]) const;

  // The raw Embree scene handle, for the benchmark that compares the tracer
  // with Embree called directly. Not for the core's own use.
  void* embreeScene() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

}  // namespace tracer
}  // namespace KUtils
