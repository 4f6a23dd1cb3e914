// Geometry records and the ray server's primitive base: what a geometry
// plug-in implements to be traced beside the core's own meshes. The core
// bounds a primitive by getBounds, intersects it through intersectRay, and asks
// it for the normal and the shading of its hits.
#pragma once

#include <cmath>
#include <cstdint>

#include "kalo/api.h"
#include "kutils/vector.h"

class PluginBase;

namespace KUtils {

class GenericPrimitive;
class KaloContext;
class Shadeable;
struct KaloSurfaceProperties;

// One ray as the ray server hands it to a primitive.
struct RayRecord {
  double origin[3] = {0, 0, 0};
  Vector dir{0, 0, 1};
  double tmin = 0.0, tmax = 1e18;
  int flags = 0;             // 8: visibility test, 4: skip tree primitives
  std::int64_t skipId = -1;  // the surface the ray starts on
  float time = 0.0f;         // in the shutter interval, 0..1
  KaloContext* ctx = nullptr;
  // The hit, written by intersectRay: distance, primitive, id, coordinates.
  double hitDist = 1e18;
  GenericPrimitive* hitPrim = nullptr;
  int hitId = -1;
  float u = 0.0f, v = 0.0f, w = 0.0f;
  float extra = 0.0f;
  // Hair hits: the strand hit and the ribbon's half-width vectors at the two
  // knots of the segment hit.
  int strand = -1;
  float startHalfWidth[3] = {0, 0, 0}, endHalfWidth[3] = {0, 0, 0};
};

// The ray that meets again the hit a ray from `origin` along `dir` met at
// `dist` (at `time`): its span a sliver about that distance, wide enough for
// the distance's rounding. A primitive that is told a hit by its distance
// alone traces it to learn the rest of the hit.
inline RayRecord rayAround(const double origin[3], const Vector& dir, double dist, float time) {
  RayRecord r;
  for (int i = 0; i < 3; i++) r.origin[i] = origin[i];
  r.dir = dir;
  const double slack = std::fabs(dist) * 1e-5 + 1e-7;
  r.tmin = dist - slack;
  r.tmax = dist + slack;
  r.hitDist = r.tmax;
  r.time = time;
  return r;
}

// Rays of one packet (struct of arrays).
struct RayPacket {
  static constexpr int kMax = 64;
  int count = 0;
  double origin[kMax][3];
  float dir[kMax][3];
  float time[kMax];
  double tmin[kMax], tmax[kMax];
};

struct RayPacketHits {
  double dist[RayPacket::kMax];
  int id[RayPacket::kMax];
  int objectIndex[RayPacket::kMax];
  float u[RayPacket::kMax], v[RayPacket::kMax];
  unsigned char hit[RayPacket::kMax];
  unsigned char noHitYet = 1;
};

// Bounds over the whole shutter interval for moving primitives.
struct KaloBBox {
  double lo[3] = {1e30, 1e30, 1e30};
  double hi[3] = {-1e30, -1e30, -1e30};
};

// Slots in declaration order, 0 to 22.
class KALO_API GenericPrimitive {
 public:
  virtual int isExpandable();                                           // 0: 0
  virtual int expandFor(void* arg, int thread, KaloContext* ctx);       // 1: bytes added, 0
  virtual int collapseFor(void* arg, int thread);                       // 2: bytes released, 0
  virtual int memoryUsage();                                            // 3: 0
  virtual void geometricNormalPacket(const RayPacket& p, Vector* out);  // 4: slot 5 per ray
  virtual Vector geometricNormal(const RayRecord& hit);                 // 5: (0, 0, 1)
  virtual void shadingNormalPacket(const RayPacket& p, Vector* out);    // 6: slot 7 per ray
  virtual Vector shadingNormal(const RayRecord& hit);                   // 7: slot 5
  virtual void hitDataPacket(const RayPacket& p, void* data);           // 8: nothing
  virtual void hitData(const RayRecord& hit, void* data);               // 9: nothing
  virtual int childIndex(const RayRecord& hit);                         // 10: hit id
  virtual Shadeable* getShadeable(const RayRecord& hit);                // 11: null (the object's)
  virtual PluginBase* getShadeInstance(const RayRecord& hit);           // 12: null
  virtual PluginBase* getShadeData(const RayRecord& hit);               // 13: null
  virtual int query14();                                                // 14: 0
  virtual KaloSurfaceProperties* getSurfaceProperties();                // 15: null
  // 16: the nearest hit in (tmin, tmax]; fills hitDist (below tmax), the
  // coordinates and hitId, and answers 1; 0 for none.
  virtual int intersectRay(RayRecord& ray) = 0;
  virtual int primitiveTypeFlags();                                                // 17: 256
  virtual void getBounds(KaloBBox& box) = 0;                                       // 18
  virtual int canSplit();                                                          // 19: 1
  virtual int splitBounds(int axis, double pos, KaloBBox& left, KaloBBox& right);  // 20: 0
  virtual int expand(void* arg, int thread);                                       // 21: 0
  virtual int collapse(void* arg, int thread);                                     // 22: 0
  virtual ~GenericPrimitive();
};

}  // namespace KUtils
