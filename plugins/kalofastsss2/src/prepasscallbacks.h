// What a prepass illumination map collects of the renderer's irradiance map
// when the core enumerates its samples: either the samples themselves (a
// list sized beforehand by a counting pass) or their positions, appended to
// a shared store that several threads may fill at once.
#pragma once

#include <cstdint>
#include <vector>

#include "kalo/context.h"
#include "kalo/geometrysampler.h"
#include "kalo/irradiancemap.h"
#include "kutils/locks.h"
#include "kutils/sequence.h"
#include "subsurface/sssamplestore.h"

namespace KaloFastSSS2 {

// A sample's position with room the lookup structure fills later.
struct SSSPositionRecord {
  float position[3];
  unsigned char spare[16];
};
static_assert(sizeof(SSSPositionRecord) == 28, "position records are 28 bytes");

// The light map's position store.
struct SSSPositionStore {
  KUtils::Sequence<SSSPositionRecord> records{1000};
  KUtils::PerThreadRWLock lock;
  int multithreaded = 0;
};

class IrradianceSamplesCallback : public KUtils::EnumIrradianceSamplesCallback {
 public:
  // Mode 0 collects pointers into `list` (capacity entries); any other mode
  // appends positions to `store`.
  IrradianceSamplesCallback(const KUtils::IrradianceMapSample** list, int capacity, int mode, SSSPositionStore* store)
      : list(list), capacity(capacity), mode(mode), store(store) {}
  // Always 1: an enumeration never stops because of the collector.
  int sample(const KUtils::IrradianceMapSample& s) override;

  int collected() const { return count; }
  // Samples past the list's capacity (a map that grew after it was
  // counted): not written, counted here.
  int dropped() const { return overflow; }

 private:
  const KUtils::IrradianceMapSample** list;
  int capacity;
  int mode;
  SSSPositionStore* store;
  int count = 0;
  int overflow = 0;
};

// The diffuse colour of a material at a shading point: what a sample's
// light is divided by (the map holds the light that enters, whatever the
// colour of the surface it enters through).
class SSSColourSource {
 public:
  virtual KUtils::Color colourAt(KUtils::KaloContext& rc) = 0;

 protected:
  ~SSSColourSource() = default;
};

// The lit samples of one object, shared by every thread of its
// enumeration: each append takes the list's lock; nodes let go of are
// reused. `take` hands the samples over in the order of their ids, so a
// map is the same whatever thread placed which sample.
class SSSIrradianceList {
 public:
  struct Node {
    float position[3];
    float irradiance[3];
    std::uint64_t order;
    Node* next;
  };
  void append(const double position[3], const KUtils::Color& irradiance, std::uint64_t order);
  std::vector<KUtils::SSSSample> take();
  int count();

 private:
  KUtils::CriticalSection lock;
  KUtils::Sequence<Node> pool{1024};
  Node* head = nullptr;
  Node* freeList = nullptr;
  int nodes = 0;
};

// Where the render's camera looks from and the size of a pixel at unit
// distance (the pixel factor over the pixel count): a sample is lit as the
// camera would see it.
struct SSSRenderView {
  double origin[3] = {0.0, 0.0, 0.0};
  float pixelFactor = 0.0f;
  int pixelCount = 1;
  // None: the sample is seen straight down its normal.
  int valid = 0;
};

// What an object-based map collects of the samples the core's geometry
// sampler spreads over an object: each sample, moved out along its normal
// by the offset, is shaded as a camera ray from the render view would hit
// it (differentials of a pixel's footprint there, the object's surface
// record and owners), and its light is what a diffuse surface of the
// material's colour receives there, divided by that colour (a channel of
// no colour stays undivided), never negative. Positions-only: a unit
// irradiance and no lighting. Appended to the shared list.
class GeometrySamplesCallback : public KUtils::EnumGeometrySamplesCallback {
 public:
  GeometrySamplesCallback(KUtils::KaloContext& rc, SSSIrradianceList& list) : rc(rc), list(list) {}
  // Always 1: an enumeration never stops because of the collector.
  int sample(const KUtils::GeometrySample& g) override;
  int collected() const { return count; }

  float offset = 0.0f;
  int scatterGI = 0;
  int positionsOnly = 0;
  SSSColourSource* colour = nullptr;
  SSSRenderView view;

 private:
  KUtils::KaloContext& rc;
  SSSIrradianceList& list;
  int count = 0;
};

}  // namespace KaloFastSSS2
