#pragma once
// The renderer's texture-memory cache: keeps the level arrays and tiles of
// on-demand textures resident under a memory budget.
//
// Rules of this cache:
// - acquire loads a resource and pins it; release unpins it. Pinned
//   resources are never unloaded. Pinning and unpinning a resident resource
//   take no lock; the read of a tile (load) runs outside the cache's lock,
//   so tiles of different files are read in parallel (each file's loader
//   serialises its own reads).
// - Only resources with a parent (tiles) are evicted; level arrays stay
//   until they are unregistered, they hold only bookkeeping.
// - Every byte the cache's resources hold counts against the budget: the
//   resident ones, the evicted ones whose memory is not yet given back, and
//   the tiles being read. Before a tile is read its bytes are made room
//   for: unpinned tiles are evicted (least recently used first, by a clock
//   sweep) and their memory given back as soon as no thread bracket can
//   still read it.
// - A lookup may read a tile it found resident without pinning it, inside
//   its thread bracket, so an evicted tile is first marked not resident and
//   its memory is given back only once every bracket that was open at the
//   eviction has closed; an acquire in the meantime takes it back without
//   reading it again. Brackets take no lock.
// - A thread that needs room while only such brackets hold the memory back
//   waits for them to close, unless it has a bracket open itself (it could
//   be waiting for itself) or the brackets do not move: then it reads its
//   tile over the budget, by at most that tile.
// - A thread that needs a tile another thread is reading reads one of that
//   tile's unloaded neighbours meanwhile, when there is room for it without
//   waiting and without evicting another tile read ahead and not used yet;
//   a tile read ahead is held unpinned and evicted as any other. Tiles read
//   ahead and not used yet hold at most a quarter of the budget.
// - A lookup that reads a resident tile without pinning it marks it used
//   (the record's stamp), as a pin does: the clock sweep spares it once.
// - Threads without an index (-1) have no bracket and must acquire.
// - A tile whose read could not have its file for now (the resource says
//   so) is kept only while it is pinned: unpinned, it is evicted, and its
//   next acquire reads it again once no bracket can read the stand-in.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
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
    // Every byte held: resident, evicted and not yet given back, being read.
    std::int64_t residentBytes = 0, peakBytes = 0;
    // Of residentBytes, the evicted bytes that wait for brackets to close.
    std::int64_t pendingBytes = 0;
    std::int64_t registered = 0;
    // Loads that waited for brackets to give memory back, and loads that
    // went over the budget because nothing could be given back in time.
    std::int64_t waits = 0, overBudgetLoads = 0;
    // Tiles read by a thread that would have waited for another's read.
    std::int64_t readAheads = 0;
    // Loads whose resource wanted to be read again later (its file would
    // not open), and the evictions that followed for it.
    std::int64_t readsForNow = 0, readAgainEvictions = 0;
  };

  // budgetBytes <= 0: no budget.
  explicit KaloResourceManager(std::int64_t budgetBytes = 0);
  ~KaloResourceManager() override;
  KaloResourceManager(const KaloResourceManager&) = delete;
  KaloResourceManager& operator=(const KaloResourceManager&) = delete;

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
  // How long a load waits for brackets that do not move before it goes over
  // the budget (20 ms unless set).
  void setBracketWait(std::chrono::milliseconds wait);
  // Whether a thread that needs a tile another thread is reading reads a
  // neighbour of it meanwhile (on unless set).
  void setReadAhead(bool on);
  // Registration brackets opened and not closed, by any thread.
  int openRegistrations();

 private:
  struct Entry;
  // Per pool thread: the generation its open bracket began in, 0 closed,
  // and the thread's own counts (a shared counter would be written by every
  // lookup of every thread). 128 bytes apart: processors fetch lines in
  // pairs, and a neighbour's bracket in the pair would be taken back by its
  // thread at each of its lookups.
  struct alignas(128) Bracket {
    std::atomic<std::uint64_t> since{0};
    std::atomic<std::int64_t> begins{0}, ends{0}, acquires{0}, releases{0};
  };
  static void count(std::atomic<std::int64_t>& c) {
    c.store(c.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
  static constexpr int kBracketSlots = 256;
  static constexpr std::uint16_t kResident = 1000;

  static Entry* entryOf(KUtils::Resource* r);
  // Pins an entry that is held, without the lock; false when it is not.
  bool pinHeld(Entry* e);
  // Returns once the entry is no longer being read: spins for kLoadSpin,
  // then sleeps until the read ends.
  static void watchWhileLoading(Entry* e);
  // Wakes the threads asleep on the end of the entry's read.
  static void readEnded(Entry* e);
  static constexpr std::chrono::microseconds kLoadSpin{20};
  // Without the lock: true once no bracket of a slot that opened at or
  // before the eviction of that generation is open, false after
  // kBracketWatch.
  bool watchBrackets(std::uint64_t evictedAt);
  static constexpr std::chrono::microseconds kBracketWatch{20};
  void setResident(Entry* e, bool on);
  void acquireSlow(int thread, Entry* e, std::unique_lock<std::recursive_mutex>& l);
  void markUsed(Entry* e);
  // Takes the entry out of the tiles read ahead and not used yet.
  void clearAhead(Entry* e);
  // Reads an unloaded entry with the pins given, the lock let go meanwhile.
  void load(int thread, Entry* e, std::int64_t need, std::uint64_t pins, std::unique_lock<std::recursive_mutex>& l);
  // Reads one unloaded neighbour of an entry being read, if there is room
  // for it without waiting; false when it read none.
  bool readAhead(int thread, Entry* waitedFor, std::unique_lock<std::recursive_mutex>& l);
  void makeRoom(int thread, std::int64_t bytes, std::unique_lock<std::recursive_mutex>& l);
  // spareReadAhead: tiles read ahead and not used since stay.
  bool evictOne(bool spareReadAhead = false);
  // Evicts the entry if it is held and unpinned; under the lock.
  bool evict(Entry* e);
  // An entry whose load wants to be read again, unpinned now: evicted and,
  // where no bracket can still read it, given back. Under the lock.
  void dropForNow(int thread, Entry* e);
  void trimToBudget();
  void reclaimPending(int thread);
  void giveBack(Entry* e, int thread);
  std::uint64_t oldestOpenBracket();
  bool hasOpenBracket(int thread);
  void addBytes(std::int64_t bytes);

  std::recursive_mutex lock;
  std::condition_variable_any changed;
  std::unordered_map<KUtils::Resource*, Entry*> entries;
  std::vector<Entry*> clock;  // the tiles, swept for eviction
  std::size_t hand = 0;
  std::list<Entry*> pending;                   // evicted, in eviction order
  std::map<int, std::uint64_t> otherBrackets;  // indices past the slots, under the lock
  // Read by every bracket and written only by evictions: on lines of their
  // own, apart from the lock and the counts that every load writes.
  alignas(128) std::unique_ptr<Bracket[]> brackets;
  std::atomic<int> highestThread{-1};
  std::atomic<std::uint64_t> generation{1};
  // The generation of the newest eviction.
  std::atomic<std::uint64_t> lastEviction{0};
  alignas(128) std::atomic<std::int64_t> heldBytes{0};
  std::atomic<int> waiters{0};
  std::atomic<int> pendingCount{0};  // pending.size(), read without the lock
  std::atomic<std::int64_t> budget;
  std::chrono::milliseconds bracketWait{20};
  bool readAheadOn = true;
  std::atomic<int> aheadTiles{0};  // read ahead and not used yet
  int registrationDepth = 0;
  // Counts of the calls without a slot of their own.
  std::atomic<std::int64_t> acquires{0}, releases{0}, threadBegins{0}, threadEnds{0};
  Stats stats;  // the counters kept under the lock
};

}  // namespace KRender
