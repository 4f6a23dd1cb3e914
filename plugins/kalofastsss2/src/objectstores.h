// The object-based illumination samples of the subsurface material: one
// sample store per shaded object and frame, made the first time the object
// is shaded by every render thread that reaches it meanwhile (the core's
// geometry sampler spreads points over the surface; each point's light is
// what a white diffuse surface receives there), looked up without locks
// once complete, dropped at frame end.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "kalo/context.h"
#include "kalo/geometrysampler.h"
#include "prepasscallbacks.h"
#include "subsurface/sssamplestore.h"

namespace KUtils {
class KaloCore;
}

namespace KaloFastSSS2 {

class SSSObjectStores {
 public:
  // At most this many samples per object: a density that would place
  // more is lowered for that object, with a warning.
  static constexpr std::uint64_t kMaxSamplesPerObject = 4000000;

  struct Store {
    KUtils::SSSSampleStore samples;
    std::atomic<int> complete{0};
    // Generation: the sampler, the items not yet taken and not yet done,
    // the samples every thread appends to.
    std::mutex lock;
    KUtils::GeometrySampler* generator = nullptr;
    KUtils::GeometrySamplerInterface* source = nullptr;
    std::atomic<int> toTake{0}, toFinish{0};
    SSSIrradianceList lit;
  };

  SSSObjectStores();
  ~SSSObjectStores();

  // Render begin: the values generation reads.
  // With `preview` the stores hold positions only, in the preview's
  // point store. `colour`: the material's colour the samples' light is
  // divided by (none: white).
  void begin(KUtils::KaloCore* core, float samplesPerUnitArea, float surfaceOffset, float accuracy, int scatterGI,
             int preview = 0, SSSColourSource* colour = nullptr);
  // The render view the samples are lit from: the frame's camera.
  static SSSRenderView viewOf(KUtils::KaloCore* core);
  // The object's store when it is complete, else null; makes it first.
  const KUtils::SSSSampleStore* ready(KUtils::KaloContext& rc);
  // The object's store, complete or not (null when none was made).
  Store* find(const KUtils::KaloContext& rc);
  // Frame end: every store goes.
  void reset();
  int storeCount();

  // The key of the context's object: its shading instance, else its shadeable.
  static const void* keyOf(const KUtils::KaloContext& rc);

 private:
  Store* findOrCreate(const KUtils::KaloContext& rc);
  void generate(Store& s, KUtils::KaloContext& rc);

  std::shared_mutex mapLock;
  std::mutex createLock;
  std::unordered_map<const void*, std::unique_ptr<Store>> stores;
  KUtils::KaloCore* core = nullptr;
  float density = 0.0f, offset = 0.0f, inverseAccuracy = 1.0f;
  int scatterGI = 0;
  int preview = 0;
  SSSColourSource* colour = nullptr;
};

}  // namespace KaloFastSSS2
