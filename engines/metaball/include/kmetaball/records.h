#pragma once
// The plain records the metaball's render side passes between its pieces:
// the particle sources of a frame, the settings of one time sample, the
// particles of one time sample, and the contract by which a render instance
// hands its samples to the isosurface primitive. They are filled on the
// control thread before a frame's geometry is built and only read while the
// frame renders.
#include <cstdint>

#include "kutils/box.h"
#include "kutils/color.h"
#include "kutils/matrix.h"
#include "kutils/precisetransform.h"
#include "kutils/ptrarray.h"
#include "kutils/table.h"
#include "kutils/vector.h"

class INode;
class Texmap;

namespace KUtils {
class KaloCore;
class ThreadManager;
}  // namespace KUtils

namespace KMetaball {

class MTInterface;

struct MetaballSource {
  INode* node = nullptr;
  int numSamples = 1;
  // Per sample: the identity with offset -origin, and the sample time.
  KUtils::Table<KUtils::PreciseTransform> transforms{100};
  KUtils::Table<double> times{100};
  int positive = -1;

  // The source's transform at time t: the keys blended linearly, held
  // constant before the first key and after the last one.
  KUtils::PreciseTransform transformAt(double t) const;
};

using MetaballSourceList = KUtils::Table<MetaballSource>;

// The texture that modulates the field: its map, the inverse of the
// "object_xyz" node's transform (and whether one is set) and the object box
// that PObjRelBox maps into [-1, 1].
struct MetaballTextureRef {
  Texmap* map = nullptr;
  KUtils::Transform inverse = KUtils::Transform::identity();
  int hasNode = 0;
  KUtils::Box objectBox{KUtils::Vector(0, 0, 0), KUtils::Vector(1, 1, 1)};
};

struct MetaballSystemParams {
  int useParticleSize = 0;
  int distanceFunction = 0;
  int numSamples = 1;
  int useCache = 0;
  int fastBuild = 0;
  int cacheSize = 3;
  int blockSize = 4;
  float particleRadius = 20.0f;
  float threshold = 0.5f;
  float stepLength = 1.0f;
  KUtils::ThreadManager* threadManager = nullptr;
  int numThreads = 1;
  int hasNegative = 0;
  int useTexture = 0;
  MetaballTextureRef* textureData = nullptr;
  int operation = 0;
  float textureMultiplier = 1.0f;
  int clampField = 0;
  float clampLevel = 1.0f;
  KUtils::KaloCore* core = nullptr;
  double origin[3] = {0.0, 0.0, 0.0};
  int smoothing = 0;
  float smoothRadius = 0.0f;
  float smoothExpansion = 1.0f;
  float thresholdOverExpansion = 0.5f;

  // The level the surface lies at: threshold / expansion when smoothing.
  float effectiveThreshold() const { return smoothing ? thresholdOverExpansion : threshold; }
};

// One hit record of the isosurface primitive: seven 32-bit words.
struct MetaballHitRecord {
  std::int32_t rayId;
  float point[3];
  float normal[3];
};
static_assert(sizeof(MetaballHitRecord) == 28, "seven words");

using MetaballThreadScratch = KUtils::Table<KUtils::Table<MetaballHitRecord, -1>>;

struct MetaballData {
  double time = 0.0;
  KUtils::PtrArray<KUtils::Vector> positions;
  KUtils::PtrArray<KUtils::Vector> velocities;
  KUtils::PtrArray<float> radii;
  KUtils::PtrArray<KUtils::Color> colors;
  KUtils::PtrArray<int> ids;
  const MetaballSourceList* sources = nullptr;
  KUtils::Table<int> sourceCounts{100};
  MetaballSystemParams* params = nullptr;
  MetaballThreadScratch* threadScratch = nullptr;

  // Particles of all sources together (the positions' count).
  int particleCount() const { return positions.count(); }
};

// Bits of getSampleData's flags: which particle arrays are shared.
enum SampleArrays {
  samplePositions = 1,
  sampleVelocities = 2,
  sampleRadii = 4,
  sampleIds = 8,
  sampleColors = 16,
};

// Copies a sample into out: the time, sources, source counts, params and
// scratch always; each array whose bit is set in flags shared by reference,
// the others left empty.
void copySampleData(const MetaballData& from, MetaballData& out, int flags);

// What the render instance offers the isosurface primitive.
class MetaballSampleProvider {
 public:
  virtual int getSampleCount() const = 0;
  // 0 when index names no sample.
  virtual int getSampleData(int index, MetaballData& out, int flags) = 0;

  // The system the primitive built last; null before its first expansion.
  MTInterface* currentSystem = nullptr;

 protected:
  ~MetaballSampleProvider() {}
};

}  // namespace KMetaball
