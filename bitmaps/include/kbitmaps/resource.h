#pragma once
// The renderer's texture-memory cache as the bitmap code sees it. The cache
// itself is a renderer service (the renderer stand-in implements it; tests
// bring their own); the bitmap code only registers its level arrays and
// tiles as resources, pins them around the texel reads of a lookup, and
// tests residency without a call into the cache.
#include <cstdint>

namespace KUtils {

class ResourceManager;

// What the cache keeps per resource. A state above kResidentState means the
// data is in memory and stays so until the lookup that found it so ends.
struct ResourceCacheRecord {
  static constexpr std::uint16_t kResidentState = 500;
  std::uint16_t state = 0;
  std::uint32_t lastUse = 0;
};

// An item of the cache. The in-memory array answers 0 to all four
// operations; the tiled arrays and tiles give them their work.
class Resource {
 public:
  // Nonzero for items the cache manages (loads and unloads).
  virtual int isTiled() { return 0; }
  // Called by the cache only. Answer the bytes the resource now occupies
  // (load) or has given back (unload); context is what registerResource got.
  virtual std::int64_t load(ResourceManager* manager, int thread, void* context) {
    (void)manager, (void)thread, (void)context;
    return 0;
  }
  virtual std::int64_t unload(ResourceManager* manager, int thread, void* context) {
    (void)manager, (void)thread, (void)context;
    return 0;
  }
  virtual int getSize() { return 0; }
  // True after a load that could not have the data for now (its file would
  // not open: no descriptor to be had, or the file away for a moment). What
  // it holds stands in for the data until the cache reads it again: the
  // cache lets it go once nothing holds it, so that a later acquire reads
  // it anew, instead of keeping the stand-in.
  virtual bool readAgainLater() { return false; }
  // The k-th (from 0) of the resources likely to be wanted soon after this
  // one, which the cache may read ahead while a thread would otherwise wait;
  // null past the last.
  virtual Resource* getNeighbour(int k) {
    (void)k;
    return nullptr;
  }

  Resource* parent = nullptr;
  int id = 0;
  // Owned by the cache; null while the resource is not registered.
  ResourceCacheRecord* cacheRecord = nullptr;

 protected:
  ~Resource() = default;
};

// thread is the caller's pool-thread index, -1 for any other thread.
class ResourceManager {
 public:
  virtual ~ResourceManager() = default;
  virtual void beginRegistration(int thread, int reserved0, int reserved1) = 0;
  virtual void endRegistration(int thread) = 0;
  virtual void registerResource(int thread, Resource* resource, void* context) = 0;
  // The resource's data is unloaded first when it is resident.
  virtual void unregisterResource(int thread, Resource* resource) = 0;
  // Pins the resource: its data is in memory from the return until the
  // matching release.
  virtual void acquire(int thread, Resource* resource) = 0;
  virtual void release(int thread, Resource* resource) = 0;
  // Enclose every access of one lookup on a pool thread; no resource found
  // resident inside the bracket is unloaded before the bracket closes.
  virtual void beginThread(int thread) = 0;
  virtual void endThread(int thread) = 0;
  virtual int queryResident(Resource* resource) = 0;

  // Nonzero: isResident refreshes the record's last-use stamp.
  int touchOption = 0;
  std::uint32_t currentStamp = 0;

  // The lookups' residency test: reads the record's state without a lock
  // and, with the touch option on, stores the current stamp atomically.
  int isResident(Resource* resource) {
    ResourceCacheRecord* r = resource->cacheRecord;
    if (!r) return 0;
    const int resident = __atomic_load_n(&r->state, __ATOMIC_ACQUIRE) > ResourceCacheRecord::kResidentState;
    if (resident && __atomic_load_n(&touchOption, __ATOMIC_RELAXED)) {
      // Written only when it changes: a record every thread reads is not
      // taken from the other processors' caches by each lookup.
      const std::uint32_t stamp = __atomic_load_n(&currentStamp, __ATOMIC_RELAXED);
      if (__atomic_load_n(&r->lastUse, __ATOMIC_RELAXED) != stamp)
        __atomic_store_n(&r->lastUse, stamp, __ATOMIC_RELAXED);
    }
    return resident;
  }
};

}  // namespace KUtils
