#include "krenderres/resourcemanager.h"

namespace KRender {

using KUtils::Resource;

KaloResourceManager::KaloResourceManager(std::int64_t budgetBytes) : budget(budgetBytes) {}

KaloResourceManager::~KaloResourceManager() {
  for (auto& kv : entries) {
    kv.first->cacheRecord = nullptr;
    delete kv.second;
  }
}

void KaloResourceManager::beginRegistration(int, int, int) {
  std::lock_guard<std::recursive_mutex> l(lock);
  ++registrationDepth;
}

void KaloResourceManager::endRegistration(int) {
  std::lock_guard<std::recursive_mutex> l(lock);
  --registrationDepth;
}

int KaloResourceManager::openRegistrations() {
  std::lock_guard<std::recursive_mutex> l(lock);
  return registrationDepth;
}

void KaloResourceManager::registerResource(int, Resource* r, void* context) {
  std::lock_guard<std::recursive_mutex> l(lock);
  Entry*& e = entries[r];
  if (!e) {
    e = new Entry;
    ++stats.registered;
  }
  e->resource = r;
  e->context = context;
  r->cacheRecord = &e->record;
}

void KaloResourceManager::setResident(Entry* e, bool on) {
  __atomic_store_n(&e->record.state, on ? kResident : static_cast<std::uint16_t>(0), __ATOMIC_RELEASE);
}

void KaloResourceManager::unloadNow(Entry* e, int thread) {
  if (e->inLru) lru.erase(e->lru), e->inLru = false;
  if (e->pendingUnload) pending.remove(e), e->pendingUnload = false;
  if (e->loaded) {
    setResident(e, false);
    e->loaded = false;
    e->resource->unload(this, thread, e->context);
    stats.residentBytes -= e->bytes;
    e->bytes = 0;
    ++stats.unloads;
  }
}

void KaloResourceManager::unregisterResource(int thread, Resource* r) {
  std::lock_guard<std::recursive_mutex> l(lock);
  auto it = entries.find(r);
  if (it == entries.end()) return;
  Entry* e = it->second;
  unloadNow(e, thread);
  entries.erase(r);
  r->cacheRecord = nullptr;
  delete e;
  --stats.registered;
}

void KaloResourceManager::acquire(int thread, Resource* r) {
  std::lock_guard<std::recursive_mutex> l(lock);
  ++stats.acquires;
  auto it = entries.find(r);
  if (it == entries.end()) return;
  Entry* e = it->second;
  ++e->pins;
  if (e->inLru) lru.erase(e->lru), e->inLru = false;
  if (e->pendingUnload) {
    // Evicted but not yet given back: the data is still whole.
    pending.remove(e);
    e->pendingUnload = false;
    setResident(e, true);
    return;
  }
  if (e->loaded) return;
  const std::int64_t bytes = r->load(this, thread, e->context);
  e->loaded = true;
  e->bytes = bytes;
  ++stats.loads;
  stats.residentBytes += bytes;
  if (stats.residentBytes > stats.peakBytes) stats.peakBytes = stats.residentBytes;
  setResident(e, true);
  evictOverBudget(thread);
}

void KaloResourceManager::release(int thread, Resource* r) {
  std::lock_guard<std::recursive_mutex> l(lock);
  ++stats.releases;
  auto it = entries.find(r);
  if (it == entries.end()) return;
  Entry* e = it->second;
  if (e->pins > 0 && --e->pins == 0 && e->loaded && r->parent) {
    e->lru = lru.insert(lru.end(), e);
    e->inLru = true;
  }
  evictOverBudget(thread);
}

void KaloResourceManager::evictOverBudget(int thread) {
  if (budget <= 0) return;
  std::int64_t over = stats.residentBytes;
  for (Entry* p : pending) over -= p->bytes;
  while (over > budget && !lru.empty()) {
    Entry* e = lru.front();
    lru.pop_front();
    e->inLru = false;
    setResident(e, false);
    e->pendingUnload = true;
    e->evictedAt = generation++;
    pending.push_back(e);
    over -= e->bytes;
  }
  reclaimPending(thread);
}

std::uint64_t KaloResourceManager::oldestOpenBracket() const {
  std::uint64_t oldest = UINT64_MAX;
  for (std::uint64_t g : brackets)
    if (g && g < oldest) oldest = g;
  return oldest;
}

void KaloResourceManager::reclaimPending(int thread) {
  const std::uint64_t oldest = oldestOpenBracket();
  for (auto it = pending.begin(); it != pending.end();) {
    Entry* e = *it;
    // A bracket opened before the eviction may still read the data.
    if (e->evictedAt < oldest) {
      it = pending.erase(it);
      e->pendingUnload = false;
      e->loaded = false;
      e->resource->unload(this, thread, e->context);
      stats.residentBytes -= e->bytes;
      e->bytes = 0;
      ++stats.unloads;
    } else {
      ++it;
    }
  }
}

void KaloResourceManager::beginThread(int thread) {
  if (thread < 0) return;
  std::lock_guard<std::recursive_mutex> l(lock);
  ++stats.threadBegins;
  if (static_cast<std::size_t>(thread) >= brackets.size()) brackets.resize(thread + 1, 0);
  brackets[thread] = generation++;
}

void KaloResourceManager::endThread(int thread) {
  if (thread < 0) return;
  std::lock_guard<std::recursive_mutex> l(lock);
  ++stats.threadEnds;
  if (static_cast<std::size_t>(thread) < brackets.size()) brackets[thread] = 0;
  reclaimPending(thread);
}

int KaloResourceManager::queryResident(Resource* r) {
  std::lock_guard<std::recursive_mutex> l(lock);
  auto it = entries.find(r);
  return it != entries.end() && it->second->loaded && !it->second->pendingUnload;
}

KaloResourceManager::Stats KaloResourceManager::getStats() {
  std::lock_guard<std::recursive_mutex> l(lock);
  return stats;
}

void KaloResourceManager::setBudget(std::int64_t bytes) {
  std::lock_guard<std::recursive_mutex> l(lock);
  budget = bytes;
  evictOverBudget(-1);
}

}  // namespace KRender
