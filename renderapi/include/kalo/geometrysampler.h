// The core's geometry sampler (interface 2012010901 of an object): points
// spread over an object's surface at a given number of samples per unit
// area, the same points for the same seed whatever the threads that make
// them. The surface is cut into items (runs of faces) that threads take one
// by one: prepareItem, generateItem (every sample of the item through the
// caller's callback), finishItem.
#pragma once

#include <cstdint>
#include <vector>

#include "kalo/api.h"
#include "kalo/context.h"
#include "kalo/ids.h"
#include "kplugin/pluginbase.h"
#include "kutils/vector.h"

namespace KUtils {

struct KaloMeshDesc;
struct KaloTransform;
class ThreadManager;

struct GeometrySample {
  Vector position;
  Vector normal;         // the face's geometric normal
  Vector shadingNormal;  // interpolated from the vertex normals (the face's without them)
  int face = 0;
  float bary[2] = {0.0f, 0.0f};  // of the face's second and third vertices
  // Unique within the object: the face and the sample's place on it.
  std::uint64_t id = 0;
  // The scene object's geometry and its shading, when the sampler is the
  // scene's (-1 and null otherwise).
  int geomId = -1;
  Shadeable* shadeable = nullptr;

  // A hit record at the sample (moved along its normal by `offset`) at
  // distance `dist` of a ray, for KaloContext::setRayResult: a front hit.
  void toHit(KaloHitRecord& h, double dist, float offset = 0.0f) const {
    h.dist = dist;
    h.point[0] = double(position.x) + double(offset) * double(normal.x);
    h.point[1] = double(position.y) + double(offset) * double(normal.y);
    h.point[2] = double(position.z) + double(offset) * double(normal.z);
    h.normal = shadingNormal;
    h.gnormal = normal;
    h.backSide = 0;
    h.geomId = geomId;
    h.primId = face;
    h.bary[0] = 1.0f - bary[0] - bary[1];
    h.bary[1] = bary[0];
    h.bary[2] = bary[1];
    h.shadeable = shadeable;
  }
};

class KALO_API EnumGeometrySamplesCallback {
 public:
  // Answering 0 ends the item early.
  virtual int sample(const GeometrySample& g) = 0;

 protected:
  ~EnumGeometrySamplesCallback() = default;
};

class KALO_API GeometrySampler {
 public:
  virtual ~GeometrySampler();
  // Plans the samples: face f gets floor(A_f d + u_f) samples (A_f its
  // area, d the density, u_f a value in [0, 1) of the seed and the face).
  // Answers the item count; 0 for a density that is not positive and finite.
  virtual int init(float samplesPerUnitArea, std::uint64_t seed) = 0;
  virtual int getItemCount() const = 0;
  // The samples every item together holds.
  virtual std::uint64_t getSampleCount() const = 0;
  virtual void prepareItem(int item) = 0;
  // Answers the samples given to the callback.
  virtual int generateItem(int item, EnumGeometrySamplesCallback& cb) = 0;
  virtual void finishItem(int item) = 0;
};

// What an object answers for ids::kGeometrySampler.
class KALO_API GeometrySamplerInterface : public PluginInterface {
 public:
  InterfaceID getInterfaceID() override { return ids::kGeometrySampler; }
  const char* getInterfaceName() override { return "EXT_GEOMETRY_SAMPLER"; }
  virtual GeometrySampler* newGeometrySampler() = 0;
  virtual void deleteGeometrySampler(GeometrySampler* s) = 0;
};

// A sampler over a triangle mesh (copied), placed by `toWorld` when given.
// Faces with an index out of range, or of zero area, get no samples.
KALO_API GeometrySampler* newMeshGeometrySampler(const KaloMeshDesc& mesh, const KaloTransform* toWorld = nullptr);
// The same with the object's geometry id and shading given to every sample.
KALO_API GeometrySampler* newMeshGeometrySampler(const KaloMeshDesc& mesh, const KaloTransform* toWorld, int geomId,
                                                 Shadeable* shadeable);

// A sampler over a sphere's surface (one item; face 0, bary the point's
// two parameters), placed by `toWorld` when given (scaled spheres keep
// their area's share per face: the count is that of the untransformed
// sphere).
KALO_API GeometrySampler* newSphereGeometrySampler(const double center[3], double radius,
                                                   const KaloTransform* toWorld = nullptr, int geomId = -1,
                                                   Shadeable* shadeable = nullptr);

// Runs every item of an initialised sampler on `threads` threads of the
// pool (on the calling thread when there is no pool or one thread), each
// thread with its own callback (callbacks[thread index]); items are taken
// through an atomic counter. Answers the samples placed.
KALO_API std::uint64_t generateGeometrySamples(GeometrySampler& sampler, ThreadManager* pool, int threads,
                                               EnumGeometrySamplesCallback* const* callbacks);

}  // namespace KUtils
