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

// Runs every item of an initialised sampler on `threads` threads of the
// pool (on the calling thread when there is no pool or one thread), each
// thread with its own callback (callbacks[thread index]); items are taken
// through an atomic counter. Answers the samples placed.
KALO_API std::uint64_t generateGeometrySamples(GeometrySampler& sampler, ThreadManager* pool, int threads,
                                               EnumGeometrySamplesCallback* const* callbacks);

}  // namespace KUtils
