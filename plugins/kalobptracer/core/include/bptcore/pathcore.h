// Bidirectional path tracing with vertex connection and merging for one
// image region: per pixel one light and one eye sub-path, every strategy
// weighted by the power heuristic, eye-side results in a bucket buffer and
// light-to-camera splats and light vertices in a splat list.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "bptcore/messages.h"
#include "bptcore/mis.h"
#include "bptcore/scene.h"
#include "bptcore/settings.h"
#include "bptcore/vertex.h"
#include "bptcore/vertexstore.h"

namespace bpt {

struct BPTBucketBuffer {
  int width = 0, height = 0, planeSize = 0;
  std::vector<float> colors;  // 3 floats a pixel; plane k from k · planeSize
  std::vector<std::int32_t> channelIds;
  void init(int w, int h, const std::vector<std::int32_t>& ids);
  int findPlane(int id) const;
  void add(int plane, int x, int y, Vec3 c);
  Vec3 get(int plane, int x, int y) const;
};

struct BPTSplatList {
  std::vector<Splat> splats;
  std::vector<BPTLightVertex> vertices;
};

// What one pass reads; set between passes, read-only during one.
struct PassState {
  double mergeNormalisation = 0;  // pi · W · H, 0 with merging off
  float radiusFactor = 1.0f;
  const LightVertexStore* searchable = nullptr;
};

// A contribution c of weight w as the debug settings want it: weighted,
// unweighted, or the false colour (w, 10 w, 100 w).
Vec3 applyOutputMode(const BPTSettings& s, Vec3 c, double w);

// What the walks did: eye sub-paths started (one a pixel and pass), rays
// traced along the sub-paths and visibility tests of their connections
// (to lights, between sub-paths, to the camera).
struct TraceCounts {
  std::uint64_t cameraSamples = 0, rays = 0, shadowRays = 0;
};

// Counts that buckets add to as they finish while others read them.
struct TraceTotals {
  std::atomic<std::uint64_t> cameraSamples{0}, rays{0}, shadowRays{0};
  void add(const TraceCounts& c);
  TraceCounts load() const;
  void reset();
};

// Called for every vertex a walk appends (tests and diagnostics).
using VertexObserver = std::function<void(const BPTVertex&)>;

class PathCore {
 public:
  PathCore(const Scene& scene, const BPTSettings& settings, const Region& image, int realColorId);
  void renderBucket(int threadIndex, int pass, int x0, int x1, int y0, int y1, const PassState& state,
                    BPTBucketBuffer& bucket, BPTSplatList& splats) const;
  VertexObserver observer;
  // Where each bucket adds what its walks did (null: nowhere).
  TraceTotals* totals = nullptr;

 private:
  struct Walk;

  struct Eval {
    Vec3 f;
    float pdfDir = 0, pdfRev = 0;
  };
  Eval evalBsdf(const BPTVertex& v, Vec3 dir) const;
  bool sampleScatter(BPTVertex& v, std::uint64_t& rng, Vec3& weight) const;
  // Begins the light sub-path with the sampler's number u; returns what is
  // left of u for the walk, and the sample's time.
  float startLightPath(BPTPath& path, std::uint64_t& rng, float u, float& time) const;
  // Begins the eye sub-path through pixel (x, y) at the light path's time.
  void startEyePath(BPTPath& path, int x, int y, std::uint64_t& rng, float time) const;
  void trace(Walk& w, BPTPath& path, bool light) const;
  void connectToCamera(Walk& w, const BPTVertex& v) const;
  // The light's own point seen through the lens: the light sub-path's
  // origin on an area light joined to a lens point and splatted.
  void connectEmitterToCamera(Walk& w) const;
  // The weight of an area light met by the eye's first ray (of pixelsPerSr
  // image density per steradian, distance dist, cosine cosL at the light) against the
  // light's origin joined to the camera; 1 when no light paths are traced.
  double firstHitEmitterWeight(float pixelsPerSr, float dist, float cosL, float emitA) const;
  void storeLightVertex(Walk& w, const BPTVertex& v) const;
  void sampleDirectLight(Walk& w, const BPTVertex& v) const;
  void connectVertices(Walk& w, const BPTVertex& v) const;
  void merge(Walk& w, const BPTVertex& v) const;
  void addEmission(Walk& w, const BPTVertex& v, Vec3 radiance, int light, float directA, float emitA, float emitW,
                   double firstHitWeight = 1.0) const;
  // A surface's own light met by the eye's walk at v.
  void addSurfaceEmission(Walk& w, const BPTVertex& v, Vec3 radiance) const;
  float eyeRadius2(const BPTPath& eye) const;
  double etaOf(float r2, const PassState& s) const;
  Vec3 output(Vec3 c, double w) const;
  void addToPixel(Walk& w, Vec3 c, int light) const;
  // What the frame's atmospheres let through between a and b (1 without
  // any); `added` (when given) receives the light they add toward a.
  Vec3 throughAtmospheres(int threadIndex, Vec3 a, Vec3 b, bool leaves, Vec3* added = nullptr) const;

  const Scene& scene;
  BPTSettings settings;
  Region image;
  int realColorId;
};

}  // namespace bpt
