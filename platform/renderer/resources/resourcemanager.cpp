#include "krenderres/resourcemanager.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>

namespace KRender {

using KUtils::Resource;

// An entry's word holds its state in the high half and its pins in the low
// half, so that pinning a resident entry and evicting an unpinned one are
// one compare-and-swap each and can never both succeed.
struct KaloResourceManager::Entry : KUtils::ResourceCacheRecord {
  static constexpr std::uint64_t kUnloaded = 0, kLoading = 1, kHeld = 2, kPending = 3;
  static constexpr std::uint64_t kPinMask = 0xffffffffu;
  static std::uint64_t stateOf(std::uint64_t w) { return w >> 32; }
  static std::uint64_t word(std::uint64_t state, std::uint64_t pins) { return state << 32 | pins; }
  std::uint64_t phase() const { return stateOf(bits.load(std::memory_order_acquire)); }

  Resource* resource = nullptr;
  void* context = nullptr;
  std::atomic<std::uint64_t> bits{0};
  // Set by every pin and unpin; the clock sweep gives a used tile a second
  // chance.
  std::atomic<bool> used{false};
  // Read ahead and not used since: another read ahead does not evict it.
  std::atomic<bool> ahead{false};
  // Its last load could not have the data (Resource::readAgainLater): not
  // kept once unpinned.
  std::atomic<bool> forNow{false};
  // Bumped at the end of every read; threads that wait for a read sleep on
  // it (a futex word), counted in sleepers.
  std::atomic<std::uint32_t> readsEnded{0}, sleepers{0};
  // Under the lock.
  std::int64_t bytes = 0;
  std::uint64_t evictedAt = 0;
  std::list<Entry*>::iterator pendingAt;
  std::size_t clockAt = SIZE_MAX;
  bool tile = false;
};

KaloResourceManager::KaloResourceManager(std::int64_t budgetBytes)
    : brackets(new Bracket[kBracketSlots]), budget(budgetBytes) {
  // Lookups that read resident tiles without pinning them mark them used
  // through the record's stamp, so that the clock sweep spares the tiles in
  // use; the stamp never changes, so a tile's mark is written once a sweep.
  touchOption = 1;
  currentStamp = 1;
}

KaloResourceManager::~KaloResourceManager() {
  for (auto& kv : entries) {
    kv.first->cacheRecord = nullptr;
    delete kv.second;
  }
}

KaloResourceManager::Entry* KaloResourceManager::entryOf(Resource* r) {
  return r->cacheRecord ? static_cast<Entry*>(r->cacheRecord) : nullptr;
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
    e->tile = r->parent != nullptr;
    if (e->tile) {
      e->clockAt = clock.size();
      clock.push_back(e);
    }
  }
  e->resource = r;
  e->context = context;
  r->cacheRecord = e;
}

void KaloResourceManager::setResident(Entry* e, bool on) {
  __atomic_store_n(&e->state, on ? kResident : static_cast<std::uint16_t>(0), __ATOMIC_RELEASE);
}

void KaloResourceManager::addBytes(std::int64_t bytes) {
  const std::int64_t now = heldBytes.fetch_add(bytes) + bytes;
  if (now > stats.peakBytes) stats.peakBytes = now;
}

void KaloResourceManager::giveBack(Entry* e, int thread) {
  clearAhead(e);
  e->forNow.store(false, std::memory_order_relaxed);
  setResident(e, false);
  e->bits.store(Entry::word(Entry::kUnloaded, 0), std::memory_order_release);
  e->resource->unload(this, thread, e->context);
  addBytes(-e->bytes);
  e->bytes = 0;
  ++stats.unloads;
}

void KaloResourceManager::unregisterResource(int thread, Resource* r) {
  std::unique_lock<std::recursive_mutex> l(lock);
  auto it = entries.find(r);
  if (it == entries.end()) return;
  Entry* e = it->second;
  while (e->phase() == Entry::kLoading) changed.wait(l);
  const std::uint64_t s = e->phase();
  if (s == Entry::kPending) {
    pending.erase(e->pendingAt);
    pendingCount.fetch_sub(1, std::memory_order_relaxed);
    stats.pendingBytes -= e->bytes;
  }
  // Unregistering comes when no lookup runs: no bracket needs the memory.
  if (s == Entry::kHeld || s == Entry::kPending) giveBack(e, thread);
  if (e->clockAt != SIZE_MAX) {
    Entry* last = clock.back();
    clock[e->clockAt] = last;
    last->clockAt = e->clockAt;
    clock.pop_back();
    if (hand >= clock.size()) hand = 0;
  }
  entries.erase(r);
  r->cacheRecord = nullptr;
  delete e;
  --stats.registered;
}

bool KaloResourceManager::pinHeld(Entry* e) {
  std::uint64_t w = e->bits.load(std::memory_order_acquire);
  while (Entry::stateOf(w) == Entry::kHeld) {
    if (e->bits.compare_exchange_weak(w, w + 1, std::memory_order_acq_rel)) {
      markUsed(e);
      return true;
    }
  }
  return false;
}

void KaloResourceManager::markUsed(Entry* e) {
  // Written only when it changes: the entry's line stays shared between
  // the processors that pin it.
  if (!e->used.load(std::memory_order_relaxed)) e->used.store(true, std::memory_order_relaxed);
  clearAhead(e);
}

void KaloResourceManager::clearAhead(Entry* e) {
  if (e->ahead.load(std::memory_order_relaxed) && e->ahead.exchange(false, std::memory_order_relaxed))
    aheadTiles.fetch_sub(1, std::memory_order_relaxed);
}

void KaloResourceManager::watchWhileLoading(Entry* e) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (e->phase() != Entry::kLoading) return;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    if (std::chrono::steady_clock::now() - start >= kLoadSpin) break;
  }
  // Past a short spin the thread sleeps on a futex word of the entry's own,
  // woken by the end of that read only: no other tile's read wakes it, and
  // it never yields its processor (std::atomic's wait does, and on a busy
  // machine that gives the processor to another process for a time slice).
  // The count goes up before the look at the state: a read that ends
  // after the look sees the sleeper and wakes it.
  e->sleepers.fetch_add(1);
  for (;;) {
    const std::uint32_t seen = e->readsEnded.load();
    if (e->phase() != Entry::kLoading) break;
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&e->readsEnded), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
  }
  e->sleepers.fetch_sub(1);
}

void KaloResourceManager::readEnded(Entry* e) {
  e->readsEnded.fetch_add(1);
  if (e->sleepers.load() > 0)
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&e->readsEnded), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr,
            nullptr, 0);
}

void KaloResourceManager::acquire(int thread, Resource* r) {
  if (thread >= 0 && thread < kBracketSlots)
    count(brackets[thread].acquires);
  else
    acquires.fetch_add(1, std::memory_order_relaxed);
  Entry* e = entryOf(r);
  if (!e) return;
  if (pinHeld(e)) return;
  std::unique_lock<std::recursive_mutex> l(lock);
  acquireSlow(thread, e, l);
}

void KaloResourceManager::acquireSlow(int thread, Entry* e, std::unique_lock<std::recursive_mutex>& l) {
  // At most one round of a tile's neighbours for one wait.
  int aheadLeft = 8;
  for (;;) {
    const std::uint64_t s = e->phase();
    if (s == Entry::kHeld) {
      // Evictions run under the lock: the pin cannot be lost to one.
      e->bits.fetch_add(1, std::memory_order_acq_rel);
      markUsed(e);
      return;
    }
    if (s == Entry::kPending && e->forNow.load(std::memory_order_relaxed)) {
      // A stand-in for data its file could not give: read again when no
      // bracket can still read it; else held once more, as it is.
      reclaimPending(thread);
      if (e->phase() != Entry::kPending) continue;
    }
    if (s == Entry::kPending) {
      // Evicted but not yet given back: the data is still whole.
      pending.erase(e->pendingAt);
      pendingCount.fetch_sub(1, std::memory_order_relaxed);
      stats.pendingBytes -= e->bytes;
      e->bits.store(Entry::word(Entry::kHeld, 1), std::memory_order_release);
      markUsed(e);
      setResident(e, true);
      return;
    }
    if (s == Entry::kLoading) {
      // Another thread is reading it. Threads that reach a new tile together
      // would wait for that one read: each reads a neighbour the lookups
      // are likely to want next instead, and looks again after.
      if (aheadLeft > 0 && readAhead(thread, e, l)) {
        --aheadLeft;
        continue;
      }
      // Wait without the lock, so that the threads that wait for one tile
      // do not queue up on the lock when it arrives, and pin it as a
      // resident tile is pinned.
      l.unlock();
      watchWhileLoading(e);
      if (pinHeld(e)) return;
      l.lock();
      if (e->phase() == Entry::kLoading) changed.wait(l);
      continue;
    }
    // What the load will take, as far as the resource knows it beforehand.
    const std::int64_t need = e->resource->getSize() > 0 ? e->resource->getSize() : 0;
    if (need > 0 && budget > 0 && heldBytes.load() + need > budget) {
      makeRoom(thread, need, l);
      // Another thread may have read it while this one waited.
      if (e->phase() != Entry::kUnloaded) continue;
    }
    load(thread, e, need, 1, l);
    return;
  }
}

void KaloResourceManager::load(int thread, Entry* e, std::int64_t need, std::uint64_t pins,
                               std::unique_lock<std::recursive_mutex>& l) {
  e->bits.store(Entry::word(Entry::kLoading, pins), std::memory_order_release);
  addBytes(need);
  l.unlock();
  std::int64_t got = 0;
  try {
    got = e->resource->load(this, thread, e->context);
  } catch (...) {
    l.lock();
    e->bits.store(Entry::word(Entry::kUnloaded, 0), std::memory_order_release);
    readEnded(e);
    addBytes(-need);
    changed.notify_all();
    throw;
  }
  const bool forNow = e->resource->readAgainLater();
  l.lock();
  addBytes(got - need);
  e->bytes = got;
  ++stats.loads;
  e->forNow.store(forNow, std::memory_order_relaxed);
  if (forNow) ++stats.readsForNow;
  // Keeps the pins the load was started with.
  e->bits.fetch_add((Entry::kHeld - Entry::kLoading) << 32, std::memory_order_acq_rel);
  readEnded(e);
  // A tile read ahead has its second chance once it is used.
  e->used.store(pins != 0, std::memory_order_relaxed);
  if (pins == 0) {
    e->ahead.store(true, std::memory_order_relaxed);
    aheadTiles.fetch_add(1, std::memory_order_relaxed);
  }
  setResident(e, true);
  // A neighbour read ahead that could not have its file is not kept.
  if (forNow && pins == 0) dropForNow(thread, e);
  // What it took may be more than it said beforehand.
  if (!e->tile) trimToBudget();
  changed.notify_all();
}

bool KaloResourceManager::readAhead(int thread, Entry* waitedFor, std::unique_lock<std::recursive_mutex>& l) {
  if (!readAheadOn) return false;
  for (int k = 0;; ++k) {
    Resource* r = waitedFor->resource->getNeighbour(k);
    if (!r) return false;
    Entry* c = entryOf(r);
    if (!c || !c->tile || c->phase() != Entry::kUnloaded) continue;
    const std::int64_t need = r->getSize() > 0 ? r->getSize() : 0;
    // Tiles read ahead and not used yet take at most a quarter of the
    // budget: more would squeeze out the tiles the lookups use (a lookup
    // path that leaves most neighbours unused, as one over two levels does,
    // would otherwise fill the cache with them).
    if (budget > 0 && (aheadTiles.load(std::memory_order_relaxed) + 1) * need > budget / 4) return false;
    // Only within the budget, and never waiting for memory: a read ahead is
    // worth less than the wait it fills.
    if (budget > 0 && heldBytes.load() + need > budget) {
      reclaimPending(thread);
      while (heldBytes.load() - stats.pendingBytes + need > budget && evictOne(true)) {
      }
      reclaimPending(thread);
      if (heldBytes.load() + need > budget) return false;
    }
    ++stats.readAheads;
    try {
      load(thread, c, need, 0, l);
    } catch (...) {
      // Whoever wants the tile reads it again and meets the fault then.
    }
    return true;
  }
}

void KaloResourceManager::makeRoom(int thread, std::int64_t bytes, std::unique_lock<std::recursive_mutex>& l) {
  std::uint64_t lastOldest = 0;
  bool timedOut = false;
  for (;;) {
    reclaimPending(thread);
    if (heldBytes.load() + bytes <= budget) break;
    // Evict only what giving back every pending byte would still leave
    // short: a bracket that holds memory back must not empty the cache.
    if (heldBytes.load() - stats.pendingBytes + bytes > budget && evictOne()) continue;
    // A thread inside its own bracket could be waiting for itself; with
    // nothing pending there is nothing to wait for (all is pinned or being
    // read).
    if (stats.pendingBytes == 0 || hasOpenBracket(thread)) {
      ++stats.overBudgetLoads;
      break;
    }
    const std::uint64_t oldest = oldestOpenBracket();
    if (timedOut && oldest == lastOldest) {
      ++stats.overBudgetLoads;
      break;
    }
    lastOldest = oldest;
    // A bracket lasts one lookup: the memory it holds back mostly comes
    // free sooner than a sleep and a wake-up take. Watch the brackets for a
    // moment first (those past the slots are only seen under the lock).
    if (otherBrackets.empty()) {
      const std::uint64_t evictedAt = pending.front()->evictedAt;
      l.unlock();
      const bool closed = watchBrackets(evictedAt);
      l.lock();
      if (closed) continue;
    }
    // Counted only for the sleep, before the last look at the brackets: a
    // bracket that closes after that look sees the waiter and takes the lock
    // to wake it, which it gets once the wait has let it go. Counted for the
    // whole search, every lookup that closed its bracket meanwhile would take
    // the lock, and the lookups on resident tiles would queue on it.
    waiters.fetch_add(1);
    reclaimPending(thread);
    if (heldBytes.load() + bytes <= budget) {
      waiters.fetch_sub(1);
      break;
    }
    ++stats.waits;
    timedOut = changed.wait_for(l, bracketWait) == std::cv_status::timeout;
    waiters.fetch_sub(1);
  }
}

bool KaloResourceManager::watchBrackets(std::uint64_t evictedAt) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    bool open = false;
    const int top = highestThread.load();
    for (int i = 0; i <= top && i < kBracketSlots && !open; ++i) {
      const std::uint64_t g = brackets[i].since.load();
      open = g && g <= evictedAt;
    }
    if (!open) return true;
    // Between looks the brackets' lines stay with their threads.
    for (int i = 0; i < 32; ++i) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    if (std::chrono::steady_clock::now() - start >= kBracketWatch) return false;
  }
}

bool KaloResourceManager::evictOne(bool spareReadAhead) {
  const std::size_t n = clock.size();
  for (std::size_t step = 0; step < 2 * n; ++step) {
    if (hand >= n) hand = 0;
    Entry* e = clock[hand++];
    if (e->bits.load(std::memory_order_relaxed) != Entry::word(Entry::kHeld, 0)) continue;  // pinned, or not held
    // Used since the hand last passed (pinned, or found resident by a
    // lookup): a second chance.
    const bool used = e->used.exchange(false, std::memory_order_relaxed);
    if ((__atomic_exchange_n(&e->lastUse, 0u, __ATOMIC_RELAXED) != 0) | used) {
      clearAhead(e);
      continue;
    }
    if (spareReadAhead && e->ahead.load(std::memory_order_relaxed)) continue;
    if (evict(e)) return true;
  }
  return false;
}

bool KaloResourceManager::evict(Entry* e) {
  std::uint64_t w = Entry::word(Entry::kHeld, 0);
  if (!e->bits.compare_exchange_strong(w, Entry::word(Entry::kPending, 0), std::memory_order_acq_rel)) return false;
  setResident(e, false);
  // Pairs with the fence of beginThread: a bracket either sees the tile
  // not resident or is seen by the reclaim.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  e->evictedAt = generation.fetch_add(1);
  lastEviction.store(e->evictedAt);
  e->pendingAt = pending.insert(pending.end(), e);
  pendingCount.fetch_add(1, std::memory_order_relaxed);
  stats.pendingBytes += e->bytes;
  return true;
}

void KaloResourceManager::dropForNow(int thread, Entry* e) {
  if (!e->tile || !e->forNow.load(std::memory_order_relaxed) || !evict(e)) return;
  clearAhead(e);
  ++stats.readAgainEvictions;
  reclaimPending(thread);
}

void KaloResourceManager::trimToBudget() {
  if (budget <= 0) return;
  reclaimPending(-1);
  while (heldBytes.load() - stats.pendingBytes > budget && evictOne()) {
  }
  reclaimPending(-1);
}

std::uint64_t KaloResourceManager::oldestOpenBracket() {
  std::uint64_t oldest = UINT64_MAX;
  const int top = highestThread.load();
  for (int i = 0; i <= top && i < kBracketSlots; ++i) {
    const std::uint64_t g = brackets[i].since.load();
    if (g && g < oldest) oldest = g;
  }
  for (const auto& kv : otherBrackets)
    if (kv.second < oldest) oldest = kv.second;
  return oldest;
}

bool KaloResourceManager::hasOpenBracket(int thread) {
  if (thread < 0) return false;
  if (thread < kBracketSlots) return brackets[thread].since.load() != 0;
  return otherBrackets.count(thread) != 0;
}

void KaloResourceManager::reclaimPending(int thread) {
  if (pending.empty()) return;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  const std::uint64_t oldest = oldestOpenBracket();
  // Pending entries are in eviction order.
  while (!pending.empty()) {
    Entry* e = pending.front();
    // A bracket opened before the eviction may still read the data.
    if (e->evictedAt >= oldest) break;
    pending.pop_front();
    pendingCount.fetch_sub(1, std::memory_order_relaxed);
    stats.pendingBytes -= e->bytes;
    giveBack(e, thread);
  }
}

void KaloResourceManager::release(int thread, Resource* r) {
  if (thread >= 0 && thread < kBracketSlots)
    count(brackets[thread].releases);
  else
    releases.fetch_add(1, std::memory_order_relaxed);
  Entry* e = entryOf(r);
  if (!e) return;
  std::uint64_t w = e->bits.load(std::memory_order_relaxed);
  while ((w & Entry::kPinMask) != 0 && !e->bits.compare_exchange_weak(w, w - 1, std::memory_order_acq_rel)) {
  }
  markUsed(e);
  if (e->forNow.load(std::memory_order_relaxed) && (w & Entry::kPinMask) == 1) {
    std::lock_guard<std::recursive_mutex> l(lock);
    dropForNow(thread, e);
  }
  // Only after a load that had to go over the budget.
  const std::int64_t b = budget;
  if (b > 0 && heldBytes.load(std::memory_order_relaxed) > b) {
    std::lock_guard<std::recursive_mutex> l(lock);
    trimToBudget();
  }
}

void KaloResourceManager::beginThread(int thread) {
  if (thread < 0) return;
  if (thread >= kBracketSlots) {
    threadBegins.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard<std::recursive_mutex> l(lock);
    otherBrackets[thread] = generation.load();
    return;
  }
  count(brackets[thread].begins);
  int top = highestThread.load(std::memory_order_relaxed);
  while (top < thread && !highestThread.compare_exchange_weak(top, thread)) {
  }
  // Pairs with the fence of an eviction (see evictOne). The fence alone
  // orders the store before the lookup's reads: a sequentially consistent
  // store would be a second locked instruction on every lookup.
  brackets[thread].since.store(generation.load(), std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

void KaloResourceManager::endThread(int thread) {
  if (thread < 0) return;
  if (thread >= kBracketSlots) {
    threadEnds.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard<std::recursive_mutex> l(lock);
    otherBrackets.erase(thread);
    changed.notify_all();
    return;
  }
  count(brackets[thread].ends);
  const std::uint64_t since = brackets[thread].since.load(std::memory_order_relaxed);
  brackets[thread].since.store(0);
  // A bracket opened after the last eviction held no evicted memory back:
  // its close frees nothing and wakes nobody, so it leaves the lock alone.
  if (since > lastEviction.load()) return;
  if (waiters.load() > 0) {
    // A waiter must not miss the close.
    std::lock_guard<std::recursive_mutex> l(lock);
    reclaimPending(thread);
    changed.notify_all();
  } else if (pendingCount.load(std::memory_order_relaxed) > 0) {
    // Memory this bracket held back goes now, unless the lock is busy:
    // the next load or close gives it back then.
    std::unique_lock<std::recursive_mutex> l(lock, std::try_to_lock);
    if (l.owns_lock()) reclaimPending(thread);
  }
}

int KaloResourceManager::queryResident(Resource* r) {
  Entry* e = entryOf(r);
  return e && e->phase() == Entry::kHeld;
}

KaloResourceManager::Stats KaloResourceManager::getStats() {
  std::lock_guard<std::recursive_mutex> l(lock);
  Stats s = stats;
  s.acquires = acquires.load();
  s.releases = releases.load();
  s.threadBegins = threadBegins.load();
  s.threadEnds = threadEnds.load();
  for (int i = 0; i < kBracketSlots; ++i) {
    s.acquires += brackets[i].acquires.load();
    s.releases += brackets[i].releases.load();
    s.threadBegins += brackets[i].begins.load();
    s.threadEnds += brackets[i].ends.load();
  }
  s.residentBytes = heldBytes.load();
  return s;
}

void KaloResourceManager::setBracketWait(std::chrono::milliseconds wait) {
  std::lock_guard<std::recursive_mutex> l(lock);
  bracketWait = wait;
}

void KaloResourceManager::setReadAhead(bool on) {
  std::lock_guard<std::recursive_mutex> l(lock);
  readAheadOn = on;
}

void KaloResourceManager::setBudget(std::int64_t bytes) {
  std::lock_guard<std::recursive_mutex> l(lock);
  budget = bytes;
  trimToBudget();
}

}  // namespace KRender
