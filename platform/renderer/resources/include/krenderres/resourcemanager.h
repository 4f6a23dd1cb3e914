#pragma once
// The renderer's texture-memory cache: keeps the level arrays and tiles of
// on-demand textures resident under a memory budget.
//
// Rules of this cache:
// - acquire loads a resource (under the cache lock) and pins it; release
//   unpins it. Pinned resources are never unloaded.
// - Only resources with a parent (tiles) are evicted; level arrays stay
//   until they are unregistered, they hold only bookkeeping.
// - After a load pushes the resident bytes over the budget, unpinned tiles
//   are evicted least recently released first. A lookup may read a tile it
//   found resident without pinning it, inside its thread bracket, so an
//   evicted tile is first marked not resident and its memory is given back
//   only once every bracket that was open at the eviction has closed; an
//   acquire in the meantime takes it back without reading it again.
// - Threads without an index (-1) have no bracket and must acquire.
#include <cstdint>
#include <list>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "kbitmaps/resource.h"

namespace KRender {

class KaloResourceManager final : public KUtils::ResourceManager {
 public:
  struct Stats {
    std::int64_t acquires = 0, releases = 0;
    std::int64_t threadBegins = 0, threadEnds = 0;
    std::int64_t loads = 0, unloads = 0;
    std::int64_t residentBytes = 0, peakBytes = 0;
    std::int64_t registered = 0;
  };

  // budgetBytes <= 0: no budget.
  explicit KaloResourceManager(std::int64_t budgetBytes = 0);
  ~KaloResourceManager() override;

  void beginRegistration(int thread, int, int) override;
  void endRegistration(int thread) override;
  void registerResource(int thread, KUtils::Resource* r, void* context) override;
  void unregisterResource(int thread, KUtils::Resource* r) override;
  void acquire(int thread, KUtils::Resource* r) override;
  void release(int thread, KUtils::Resource* r) override;
  void beginThread(int thread) override;
  void endThread(int thread) override;
  int queryResident(KUtils::Resource* r) override;

  Stats getStats();
  void setBudget(std::int64_t bytes);
  // Registration brackets opened and not closed, by any thread.
  int openRegistrations();

 private:
  struct Entry {
    KUtils::ResourceCacheRecord record;  // what the resource points at
    KUtils::Resource* resource = nullptr;
    void* context = nullptr;
    int pins = 0;
    bool loaded = false;
    bool pendingUnload = false;
    std::uint64_t evictedAt = 0;
    std::int64_t bytes = 0;
    std::list<Entry*>::iterator lru;
    bool inLru = false;
  };
  static constexpr std::uint16_t kResident = 1000;

  void setResident(Entry* e, bool on);
  void evictOverBudget(int thread);
  void unloadNow(Entry* e, int thread);
  void reclaimPending(int thread);
  std::uint64_t oldestOpenBracket() const;

  std::recursive_mutex lock;
  std::unordered_map<KUtils::Resource*, Entry*> entries;
  std::list<Entry*> lru;
  std::list<Entry*> pending;
  std::vector<std::uint64_t> brackets;  // per thread: generation at begin, 0 closed
  std::uint64_t generation = 1;
  std::int64_t budget;
  int registrationDepth = 0;
  Stats stats;
};

}  // namespace KRender
