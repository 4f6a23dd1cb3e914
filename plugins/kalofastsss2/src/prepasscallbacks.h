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

// What an object-based map collects of the samples the core's geometry
// sampler spreads over an object: at each, moved out along its normal by
// the offset, the light a white rough-diffuse surface receives there (and
// its GI with scattered GI on), never negative; in positions-only mode a
// unit irradiance and no lighting. One callback per thread and item: the
// samples go to the callback's own list, in the sampler's order.
class GeometrySamplesCallback : public KUtils::EnumGeometrySamplesCallback {
 public:
  GeometrySamplesCallback(KUtils::KaloContext& rc, std::vector<KUtils::SSSSample>& out) : rc(rc), out(out) {}
  // Always 1: an enumeration never stops because of the collector.
  int sample(const KUtils::GeometrySample& g) override;

  float offset = 0.0f;
  int scatterGI = 0;
  int positionsOnly = 0;

 private:
  KUtils::KaloContext& rc;
  std::vector<KUtils::SSSSample>& out;
};

}  // namespace KaloFastSSS2
