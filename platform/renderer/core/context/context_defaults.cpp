// The core's defaults of the context operations that its own context does
// not replace, and the per-thread record.
#include <cmath>
#include <cstring>

#include "kalo/context.h"
#include "kalo/core.h"
#include "kalo/lights.h"

namespace KUtils {

// With a null core, settings and lightManager keep their former values.
void KaloContext::init(KaloThreadData* td, KaloCore* c) {
  threadData = td;
  core = c;
  if (c) {
    settings = &c->getSettings();
    lightManager = c->getLightManager();
  }
}

// A miss sets state 2 and returns early, leaving the previous hit's distance, point and normals in
// place, so hitState decides whether those fields mean anything.
void KaloContext::setRayResult(int kind, const KaloHitRecord* hit, int) {
  rayKind = kind;
  if (!hit) {
    hitState = 2;
    return;
  }
  hitState = 1;
  hitDist = hit->dist;
  std::memcpy(hitPoint, hit->point, sizeof(hitPoint));
  normal = hit->normal;
  // Keeps the normal as hit, since flipNormal() changes normal and gnormal but not this one.
  origNormal = hit->normal;
  gnormal = hit->gnormal;
  backSide = hit->backSide;
  normalFlipped = 0;
  geomId = hit->geomId;
  primId = hit->primId;
  std::memcpy(bary, hit->bary, sizeof(bary));
  shadeable = hit->shadeable;
  // A hit record names no surface properties: none of an earlier hit stay.
  surfaceProperties = nullptr;
}

void KaloContext::clear(int a, int b, int, int, int) {
  // The shading parts: a clears the result, b the hit.
  if (a) result.setOpaqueBlack();
  // State 0 is neither hit (1) nor miss (2). The hit point and normals are not wiped.
  if (b) {
    hitState = 0;
    hitDist = 0.0;
    shadeable = nullptr;
    surfaceProperties = nullptr;
    geomId = primId = -1;
  }
}

void KaloContext::setRay(int kind, const Color& weight, const double origin[3], const Vector& dir, float t, double tmn,
                         double tmx, const KaloRayDiffs* diffs, const Color&) {
  // hitState is not touched here: it still describes the former ray until setRayResult, clear or
  // initSpawnContext changes it.
  rayKind = kind;
  rayWeight = weight;
  for (int i = 0; i < 3; i++) rayOrigin[i] = origin[i];
  rayDir = dir;
  rayDirDiff = dir;
  time = t;
  tmin = tmn;
  tmax = tmx;
  // Without differentials the old ones are reset, so those of an earlier ray cannot be taken for
  // this one's.
  if (diffs) {
    rayDiffs = *diffs;
    hasRayDiffs = 1;
  } else {
    rayDiffs = KaloRayDiffs{};
    hasRayDiffs = 0;
  }
}

Fragment* KaloContext::getGBufferFragment() { return nullptr; }
KaloVolume* KaloContext::openVolume() { return nullptr; }
KaloVolume* KaloContext::currentVolume() { return volumes ? volumes->volume : nullptr; }
float KaloContext::getRelativeIOR() { return 1.0f; }
void KaloVolume::sample(KaloContext&) {}
float KaloVolume::getIOR() { return 1.0f; }
float KaloVolume::getUnitTransmittance() { return 1.0f; }

int KaloContext::isFilteringRequired() { return hasDerivs; }

// Calling it twice restores both normals, and the flag goes 0, 1, 0 along with them.
void KaloContext::flipNormal() {
  normal = -normal;
  gnormal = -gnormal;
  normalFlipped ^= 1;
}

void KaloContext::initSpawnContext() {
  result.setOpaqueBlack();
  shadowTransmission = Color(1.0f, 1.0f, 1.0f);
  hitState = 0;
}

// A tie goes to the later call: after priority 5, another 5 replaces the texture and a 4 is
// ignored.
void KaloContext::setEnvironmentOverride(TextureInterface* tex, int priority, int) {
  if (priority >= envPriority) {
    envOverride = tex;
    envPriority = priority;
  }
}

// Size 0 is valid even with null data and empties the record. A refused call leaves the stored
// bytes as they were.
int KaloThreadData::storeVolumeData(const void* data, int size) {
  if (size < 0 || size > int(sizeof(volumeData)) || (size && !data)) return 0;
  if (size) std::memcpy(volumeData, data, std::size_t(size));
  volumeDataSize = size;
  return 1;
}

// All or nothing: with 12 bytes stored, a capacity of 8 copies none. A return of 0 can mean a
// refusal or an empty record.
int KaloThreadData::fetchVolumeData(void* data, int capacity) const {
  if (!data || capacity < volumeDataSize) return 0;
  if (volumeDataSize) std::memcpy(data, volumeData, std::size_t(volumeDataSize));
  return volumeDataSize;
}

}  // namespace KUtils
