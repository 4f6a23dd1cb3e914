/*
 * Builds and keeps one set of surface light samples per shaded object, on demand, while render
 * threads are shading. begin sets the values generation reads and drops old stores; ready then
 * looks up or creates the object's store and, while it is unfinished, sends the calling thread
 * into generate. There the first thread sets up the sampler, every arriving thread takes work
 * items from shared counters, and one of them builds the lookup structure. The map has its own
 * locks, apart from each store's, so objects generate independently.
 */
#include "objectstores.h"

#include "prepasscallbacks.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "kalo/camera.h"
#include "kalo/core.h"
#include "kalo/flags.h"
#include "kalo/ids.h"
#include "kalo/interface.h"
#include "kalo/lights.h"
#include "kutils/progress.h"
#include "subsurface/multiplescatter.h"

namespace KaloFastSSS2 {

using KUtils::Color;

namespace {
KUtils::ProgressCallback* logOf(KUtils::KaloCore* core) { return core ? core->getProgressCallback() : nullptr; }
}  // namespace

SSSObjectStores::SSSObjectStores() = default;

SSSObjectStores::~SSSObjectStores() { reset(); }

void SSSObjectStores::begin(KUtils::KaloCore* c, float samplesPerUnitArea, float surfaceOffset, float accuracy, int gi,
                            int previewOnly, SSSColourSource* colourSource) {
  preview = previewOnly;
  colour = colourSource;
  reset();
  core = c;
  density = samplesPerUnitArea;
  offset = surfaceOffset;
  // An accuracy of 4 gives 0.25; zero or a negative value falls back to 1.
  inverseAccuracy = accuracy > 0.0f ? 1.0f / accuracy : 1.0f;
  scatterGI = gi;
}

SSSRenderView SSSObjectStores::viewOf(KUtils::KaloCore* core) {
  SSSRenderView v;
  const KUtils::KaloCamera* cam = core ? core->getFrameCamera() : nullptr;
  if (!cam) return v;
  v.origin[0] = cam->position.x;
  v.origin[1] = cam->position.y;
  v.origin[2] = cam->position.z;
  // A pixel spans 2 tan(fov / 2) / width at unit distance.
  v.pixelFactor = 2.0f * std::tan(0.5f * cam->fov);
  // With a field of view of 90 degrees the factor is 2 tan 45 = 2, so at a width of 1000 a pixel
  // spans 0.002 at unit distance.
  v.pixelCount = std::max(1, cam->width);
  v.valid = std::isfinite(v.pixelFactor) ? 1 : 0;
  return v;
}

const void* SSSObjectStores::keyOf(const KUtils::KaloContext& rc) {
  // The instance comes first so that two instances of one shadeable get separate samples.
  return rc.shadeInstance ? static_cast<const void*>(rc.shadeInstance) : static_cast<const void*>(rc.shadeable);
}

SSSObjectStores::Store* SSSObjectStores::find(const KUtils::KaloContext& rc) {
  std::shared_lock<std::shared_mutex> read(mapLock);
  auto it = stores.find(keyOf(rc));
  return it == stores.end() ? nullptr : it->second.get();
}

SSSObjectStores::Store* SSSObjectStores::findOrCreate(const KUtils::KaloContext& rc) {
  if (Store* s = find(rc)) return s;
  std::lock_guard<std::mutex> one(createLock);
  // Looked up again because another thread may have made the store while this one waited for
  // createLock. The map holds pointers to stores, so one handed out earlier stays valid when an
  // insertion rehashes the map.
  if (Store* s = find(rc)) return s;
  std::unique_lock<std::shared_mutex> write(mapLock);
  auto& slot = stores[keyOf(rc)];
  slot.reset(new Store());
  slot->samples.setInverseAccuracy(inverseAccuracy);
  return slot.get();
}

const KUtils::SSSSampleStore* SSSObjectStores::ready(KUtils::KaloContext& rc) {
  Store* s = findOrCreate(rc);
  if (!s->complete.load(std::memory_order_acquire)) generate(*s, rc);
  // 0 is unfinished, 1 usable (possibly without samples) and 2 an object that has no sampler, for
  // which the caller gets null. The acquire pairs with the release stores in generate, so a reader
  // that sees 1 also sees the built samples.
  return s->complete.load(std::memory_order_acquire) == 1 ? &s->samples : nullptr;
}

void SSSObjectStores::generate(Store& s, KUtils::KaloContext& rc) {
  {
    std::lock_guard<std::mutex> g(s.lock);
    if (s.complete.load() || s.generator) {
      // Another thread set it up: help below.
    } else {
      auto* source = rc.shadeInstance ? static_cast<KUtils::GeometrySamplerInterface*>(
                                            rc.shadeInstance->getInterface(KUtils::ids::kGeometrySampler))
                                      : nullptr;
      KUtils::GeometrySampler* gen = source ? source->newGeometrySampler() : nullptr;
      if (!gen) {
        // Once per object and frame: the store is complete and empty.
        if (KUtils::ProgressCallback* log = logOf(core)) {
          log->message(0, KUtils::levelWarning, "%s is not suitable for geometry based sampling.", "The object");
        }
        s.complete.store(2, std::memory_order_release);
        return;
      }
      float d = density;
      int items = gen->init(d, 0x53535332u);
      const std::uint64_t planned = gen->getSampleCount();
      // For example, density 10 planning 8000000 samples is lowered to 10 * 4000000 / 8000000 = 5,
      // and the sampler is set up again for a new item count.
      if (items > 0 && planned > kMaxSamplesPerObject) {
        // Memory in proportion to the samples: the density is lowered for
        // this object rather than asking for what no budget holds.
        d = float(double(d) * double(kMaxSamplesPerObject) / double(planned));
        items = gen->init(d, 0x53535332u);
        if (KUtils::ProgressCallback* log = logOf(core))
          log->message(0, KUtils::levelWarning,
                       "SSS object samples limited to %llu for an object (%g samples per unit area).",
                       static_cast<unsigned long long>(kMaxSamplesPerObject), double(d));
      }
      if (items <= 0) {
        source->deleteGeometrySampler(gen);
        s.complete.store(1, std::memory_order_release);
        return;
      }
      s.source = source;
      s.generator = gen;
      s.toFinish.store(items);
      s.toTake.store(items);
    }
  }
  // Take items until none is left, then wait for the others' last ones.
  for (;;) {
    // fetch_sub returns the old count, so 3 items are handed out as 2, 1, 0; a later caller gets a
    // negative number and only waits.
    const int item = s.toTake.fetch_sub(1) - 1;
    if (item < 0) {
      while (s.toFinish.load() > 0) std::this_thread::yield();
      break;
    }
    GeometrySamplesCallback cb(rc, s.lit);
    cb.offset = offset;
    cb.scatterGI = scatterGI;
    cb.positionsOnly = preview;
    cb.colour = colour;
    cb.view = viewOf(core);
    s.generator->prepareItem(item);
    s.generator->generateItem(item, cb);
    s.generator->finishItem(item);
    if (s.toFinish.fetch_sub(1) <= 1) break;
  }
  std::lock_guard<std::mutex> g(s.lock);
  // The first thread to get the lock builds the store and clears the generator. The others block
  // on the lock until that is done, then leave here, so ready finds the store complete.
  if (!s.generator) return;
  // Made in this frame, relative to its scene origin.
  double origin[3];
  KUtils::frameOrigin(rc, origin);
  s.samples.setSamples(s.lit.take(), KUtils::SSSSampleStore::kGeometry, origin);
  if (preview)
    s.samples.buildPreview();
  else
    s.samples.build();
  s.source->deleteGeometrySampler(s.generator);
  s.generator = nullptr;
  // Stored last: from here on other threads read the samples without a lock.
  s.complete.store(1, std::memory_order_release);
}

void SSSObjectStores::reset() {
  // Frees the stores themselves, so pointers from ready or find must no longer be in use.
  std::unique_lock<std::shared_mutex> write(mapLock);
  stores.clear();
}

int SSSObjectStores::storeCount() {
  std::shared_lock<std::shared_mutex> read(mapLock);
  return int(stores.size());
}

}  // namespace KaloFastSSS2
