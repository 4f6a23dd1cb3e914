#pragma once
// The part of a metaball sub-primitive that knows the field: its settings,
// its particle container, the per-thread interval buffers, the surface
// search along a ray and the normals and colours at a hit.
#include <cstdint>

#include "kmetaball/container.h"
#include "kmetaball/fields.h"
#include "kmetaball/intervals.h"
#include "kmetaball/records.h"

namespace KUtils {
class KaloContext;
}

namespace KMetaball {

// The ray-type flag that marks coarse rays: five (outside) or ten (inside)
// times the step and a hundred times the tolerance.
constexpr std::uint32_t coarseRayFlag = 0x10;

// One ray's answer of the surface search.
struct SurfaceHit {
  double t = 0.0;
  KUtils::Vector point{0, 0, 0};
  KUtils::Vector normal{0, 0, 0};
};

class MetaballBase {
 public:
  explicit MetaballBase(bool moving);
  virtual ~MetaballBase();
  MetaballBase(const MetaballBase&) = delete;
  MetaballBase& operator=(const MetaballBase&) = delete;

  // Builds the container from the sample (and, moving, the segment's end
  // sample); 0 when a needed sample is null.
  virtual int init(const MetaballData* data, const MetaballData* change);
  virtual MTInterface* getContainer() { return container; }
  // The gradient at a point, not normalised; 0 (normal untouched) when it
  // is exactly zero.
  virtual int fieldNormal(const KUtils::Vector& point, KUtils::Vector& normal, double time);
  // The unit normal of the textured field by central differences; 0 where
  // the field is flat.
  virtual int texturedFieldNormal(KUtils::KaloContext* sc, const KUtils::Vector& point, KUtils::Vector& normal,
                                  double time);

  // The first crossing of the threshold along the ray over the intervals;
  // 1 with t, point and normal set, else 0.
  int findSurface(KUtils::KaloContext* sc, const float origin[3], const float dir[3], RayInterval* intervals,
                  int startInside, double step, double tolerance, double& t, KUtils::Vector& point,
                  KUtils::Vector& normal, FieldBase& visitor, double time);
  // The same over the first entries of the list only, those that start
  // before `limit` (the rest not collected): -1, the search cut short, when
  // it would place a sample at or past the limit or runs out of entries,
  // where the whole list may give another answer; else the answer of the
  // whole list, to the bit.
  int findSurfaceBefore(KUtils::KaloContext* sc, const float origin[3], const float dir[3], RayInterval* intervals,
                        int startInside, double step, double tolerance, double& t, KUtils::Vector& point,
                        KUtils::Vector& normal, FieldBase& visitor, double time, float limit);

  // The single-ray search as the sub-primitives run it: step and tolerance
  // from the direction's length, the intervals over this thread's buffer,
  // the start side from the field at the start point. segmentTime is the
  // moving system's time within its segment (0 for a static one). 1 with the
  // hit in out, else 0.
  int traceRay(KUtils::KaloContext* sc, const double origin[3], const float dir[3], double tMin, double tMax,
               double segmentTime, SurfaceHit& out);

  // The particle colour at a point, alpha 1.
  KUtils::Color getColorAt(const KUtils::Vector& point, double time, float& alpha);
  // The particle colour at the context's hit point and ray time, alpha 1.
  KUtils::Color getColorAtHit(KUtils::KaloContext* sc, float& alpha);

  // The calling thread's interval buffer; null when it could not be made.
  RayIntervalSlot* getThreadIntervalBuffer();
  void allocThreadStores();
  void freeThreadStores();

  const MetaballSystemParams& getParams() const { return params; }
  // The largest interval buffer a ray may use (tests lower it).
  void setIntervalCapacityLimit(int limit) { capacityLimit = limit; }
  std::int64_t getThreadStoreBytes() const;

 protected:
  // Where a surface search stands between the stretches of its list.
  struct MarchState {
    double t = 0.0;  // the next sample's parameter
    double f = 0.0;  // the last sample's on the start side, and its value
    float o = 0.0f;
    float m = 0.0f;  // the last sample's position
    float l = 0.0f;
    bool begun = false;
    // Cleared when the search stopped where it cannot go on (it must
    // start again over the longer list).
    bool resumable = true;
  };
  struct NearStore;
  // findSurfaceBefore's search; with `leafRows` as march takes it.
  int searchBefore(KUtils::KaloContext* sc, const float origin[3], const float dir[3], RayInterval* intervals,
                   int startInside, double step, double tolerance, double& t, KUtils::Vector& point,
                   KUtils::Vector& normal, FieldBase& visitor, double time, float limit, bool leafRows);
  // The search of findSurfaceBefore from the state `s` over the list from
  // `head` (its entries' links and head updated as it drops passed
  // entries): -1 when cut short at the limit, with the state where it
  // stopped, so that entries appended to the list (all starting at or after
  // the limit) let it go on as the whole list's search. The picks of
  // particles go to `store`; noted there for findSurfaceBefore to undo.
  // With `leafRows` the visitor is a value visitor over the container's
  // arrays, and the picks come from the leaves' own rows. With
  // `normalOnRay` the list holds every leaf of the tree that the ray meets
  // before the limit, and the hit's normal is summed from it.
  int march(KUtils::KaloContext* sc, const float origin[3], const float dir[3], RayInterval*& head, int startInside,
            double step, double tolerance, MarchState& s, KUtils::Vector& point, KUtils::Vector& normal,
            FieldBase& visitor, double time, float limit, NearStore& store, bool noteEntries, bool leafRows,
            bool normalOnRay = false);
  // fieldNormal; with a list, at a point of its ray no farther than `to`,
  // summed from the list where it stands for the tree (the same bits).
  int gradientNormal(const KUtils::Vector& point, KUtils::Vector& normal, double time, const RayInterval* head,
                     double to, float limit);
  // Moves the visitor to the march's sample at h (value reset to 0): the one
  // place the search sets a sample's position.
  virtual void sampleAt(FieldBase& visitor, const float origin[3], const float dir[3], float h);
  int threadIndex() const;

  MetaballSystemParams params{};
  MTInterface* container;
  RayIntervalSlot* threadBuffers = nullptr;
  int threadBufferCount = 0;
  float* packetResults = nullptr;
  int capacityLimit;
  // Each failure of the interval buffers is reported once per system.
  int loggedBuffer = 0;
  int loggedGrowth = 0;
};

}  // namespace KMetaball
