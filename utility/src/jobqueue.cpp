#include "kutils/jobqueue.h"

#include <cstdint>
#include <cstring>
#include <ctime>
#include <new>
#include <type_traits>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include "futex.h"
#include "kutils/atomics.h"
#include "kutils/debugoutput.h"
#include "kutils/numa.h"
#include "processfence.h"

using namespace KUtils;

void JobCounter::increment() { __atomic_fetch_add(&added, 1u, __ATOMIC_RELAXED); }

void JobCounter::decrement(std::uint32_t jobs) {
  // After the increment this thread touches the counter no more (a wake on
  // a freed word is harmless): the waiter may destroy it once it saw 0.
  const std::uint64_t before = __atomic_fetch_add(&done, oneDone * jobs, __ATOMIC_ACQ_REL);
  const std::uint32_t target = static_cast<std::uint32_t>(before);
  // Woken when the done count passes the target on its way (it rises by
  // more than one when a worker counts several jobs down together).
  if ((target & waiterBit) &&
      ((target - static_cast<std::uint32_t>(before >> 32) - 1u) & targetMask) < (jobs & targetMask))
    futex::wake(reinterpret_cast<std::uint32_t*>(&done) + 1, 1);
}

namespace {
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the futex halves of the side and done words");
}

void JobCounter::wait() {
  // Jobs in flight usually end within microseconds: watch the words a while
  // before sleeping. The done count is read before the added one: every
  // job counted done was added before, so the difference is never negative.
  for (int i = 0; i < 2000; ++i) {
    const std::uint32_t d = static_cast<std::uint32_t>(__atomic_load_n(&done, __ATOMIC_ACQUIRE) >> 32);
    if (__atomic_load_n(&added, __ATOMIC_ACQUIRE) == d) break;
    futex::cpuPause();
  }
  for (;;) {
    std::uint64_t w = __atomic_load_n(&done, __ATOMIC_ACQUIRE);
    const std::uint32_t d = static_cast<std::uint32_t>(w >> 32);
    const std::uint32_t a = __atomic_load_n(&added, __ATOMIC_ACQUIRE);
    if (a == d) {
      if (static_cast<std::uint32_t>(w) != 0) __atomic_fetch_and(&done, ~std::uint64_t(0xFFFFFFFFu), __ATOMIC_RELAXED);
      return;
    }
    // Jobs another producer adds later move the count past the target; the
    // wake at the target then finds it above 0 and sets a new one.
    const std::uint64_t armed = (w & ~std::uint64_t(0xFFFFFFFFu)) | waiterBit | (a & targetMask);
    if (w != armed && !__atomic_compare_exchange_n(&done, &w, armed, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
      continue;
    futex::wait(reinterpret_cast<std::uint32_t*>(&done) + 1, d);
  }
}

int JobCounter::getCount() {
  const std::uint32_t d = static_cast<std::uint32_t>(__atomic_load_n(&done, __ATOMIC_ACQUIRE) >> 32);
  return static_cast<int>(__atomic_load_n(&added, __ATOMIC_ACQUIRE) - d);
}

// ---------------------------------------------------------------------------

namespace {

constexpr std::uint64_t oneSleeper = std::uint64_t(1) << 32;
constexpr std::uint64_t oneSpinner = std::uint64_t(1) << 48;
constexpr int spinRounds = 2000;

// Set by a wake until a sleeper has left the group: the thread woken is on
// its way and will look at the ring, so further changes wake nobody more.
constexpr std::uint64_t wakeUnderWay = std::uint64_t(1) << 47;

inline std::uint32_t sleepersOf(std::uint64_t w) { return static_cast<std::uint32_t>(w >> 32) & 0x7FFFu; }
inline std::uint32_t spinnersOf(std::uint64_t w) { return static_cast<std::uint32_t>(w >> 48); }
inline std::uint32_t* epochOf(std::uint64_t* word) { return reinterpret_cast<std::uint32_t*>(word); }

inline bool exchangeWord(std::uint64_t* word, std::uint64_t& expected, std::uint64_t desired) {
  return __atomic_compare_exchange_n(word, &expected, desired, true, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED);
}

// Moves this thread between the groups of a side word (from or to 0 = none).
inline std::uint64_t moveGroup(std::uint64_t* word, std::uint64_t from, std::uint64_t to) {
  std::uint64_t w = __atomic_load_n(word, __ATOMIC_RELAXED);
  while (!exchangeWord(word, w, w - from + to)) {
  }
  return w - from + to;
}

// A sleeper leaves the group (and takes over the wake under way, if any).
inline std::uint64_t leaveSleepers(std::uint64_t* word) {
  std::uint64_t w = __atomic_load_n(word, __ATOMIC_RELAXED);
  while (!exchangeWord(word, w, (w - oneSleeper) & ~wakeUnderWay)) {
  }
  return (w - oneSleeper) & ~wakeUnderWay;
}

// The bounded ring behind the blocking rings, for any plain value type.
// A pusher claims its position with one add on the tail and a popper takes
// positions with one compare-exchange on the head. Each place holds the value
// and the position it was filled for; a popper reads both and then claims,
// so it writes nothing but the head, and a place belongs to the pushers
// again once the head has passed it. A pusher learns that from a copy of the
// head it refreshes only when the copy says the ring may be full, so that a
// push into a ring with room reads no line that the poppers write.
// A queue ring (fullIsRare) has room for every value there is (the job
// queue's slot indices, or its jobs), so a push never waits while its
// callers keep the rules: its pops spare the wake of the pushers and its
// fence, and a push that finds it full after all looks again every
// millisecond.
// A waiter looks at the ring after 1, 2, 4, ... pauses, up to longestGap
// apart.
// A ring whose pushes are frequent and whose poppers sleep seldom
// (frequentPushes) leaves the fence between a push and its look for
// sleepers to the poppers that go to sleep (see processfence.h).
template <class T, bool fullIsRare, int longestGap = 1, bool frequentPushes = false>
class Ring {
 public:
  explicit Ring(int n) : capacity(placesFor(n)), places(new Place[capacity]) {
    if (frequentPushes) processfence::settle();
    items.frequentWaker = frequentPushes;
  }
  ~Ring() { delete[] places; }
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;

  void push(const T& value) {
    if (fullIsRare) {
      const std::uint64_t pos = __atomic_fetch_add(&tail, 1, __ATOMIC_RELAXED);
      waitForRoom(pos);
      fill(pos, value);
    } else {
      waitUntil(
          spaces, [&] { return tryPush(value); }, [this] { return roomFor(__atomic_load_n(&tail, __ATOMIC_RELAXED)); });
    }
    wakeOne(items);
  }

  T pop() {
    T value{};
    waitUntil(
        items, [&] { return tryPopSome(&value, 1) > 0; }, [this] { return canPop(); });
    if (!fullIsRare) wakeOne(spaces);
    return value;
  }

  // Takes up to `most` values that wait in consecutive places, with one
  // claim; waits while none does.
  int popSome(T* values, int most) {
    int n = 0;
    waitUntil(
        items, [&] { return (n = tryPopSome(values, most)) > 0; }, [this] { return canPop(); });
    if (!fullIsRare) wakeOne(spaces);
    return n;
  }

  // Pushes n values at once (a queue ring only): one claim, one wake.
  void pushAll(const T* values, int n) {
    static_assert(fullIsRare, "a ring that fills claims its places one by one");
    if (n <= 0) return;
    const std::uint64_t pos = __atomic_fetch_add(&tail, std::uint64_t(n), __ATOMIC_RELAXED);
    for (int i = 0; i < n; ++i) {
      waitForRoom(pos + std::uint64_t(i));
      fill(pos + std::uint64_t(i), values[i]);
    }
    wakeOne(items);
  }

  // A pop that does not wait: false when nothing is there. A look that
  // finds the ring empty writes nothing.
  bool tryTake(T* value) { return trySome(value, 1) > 0; }
  bool mayTake() const { return canPop(); }
  // Up to `most` values that wait, taken with one claim; 0 when none does.
  int trySome(T* values, int most) {
    if (!canPop()) return 0;
    const int n = tryPopSome(values, most);
    if (n > 0 && !fullIsRare) wakeOne(spaces);
    return n;
  }
  // Returns once a value waits, taking none.
  void waitForValue() {
    waitUntil(
        items, [&] { return canPop(); }, [this] { return canPop(); });
  }

 private:
  // The value travels as whole words, each read and written on its own:
  // a popper may read a place while a pusher refills it, and then throws
  // what it read away when its claim fails. Word by word, so that the
  // value's own stores and loads are of words too: a load that spans two
  // smaller stores waits for them to retire.
  // A value of four bytes or less shares its place's one word with the low
  // half of the position it was filled for, so that eight places share a
  // line: a popper that trails the pushers takes several from one line.
  static_assert(sizeof(T) <= 8 || sizeof(T) % 8 == 0, "a value of whole words, or of one word at most");
  static constexpr bool packed = sizeof(T) <= 4;
  static constexpr int wordsOfValue = static_cast<int>((sizeof(T) + 7) / 8);
  static std::uint64_t wordOf(const T& value, int i) {
    std::uint64_t w = 0;
    std::memcpy(&w, reinterpret_cast<const char*>(&value) + 8 * i, sizeof(T) < 8 ? sizeof(T) : 8);
    return w;
  }
  static void setWord(T& value, int i, std::uint64_t w) {
    std::memcpy(reinterpret_cast<char*>(&value) + 8 * i, &w, sizeof(T) < 8 ? sizeof(T) : 8);
  }
  struct alignas(wordsOfValue >= 3 ? 32 : 8) WidePlace {
    std::uint64_t sequence = 0;  // the position filled in this place, plus 1
    std::uint64_t words[wordsOfValue] = {};
  };
  struct PackedPlace {
    std::uint64_t sequence = 0;  // the position plus 1 (low half) above the value
  };
  using Place = std::conditional_t<packed, PackedPlace, WidePlace>;
  // How far the fill a place holds is from position pos: 0 when it is pos's,
  // below 0 while that is still to come, above 0 for a later round.
  static std::int64_t turnOf(std::uint64_t sequence, std::uint64_t pos) {
    if (packed)
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(sequence >> 32) -
                                       static_cast<std::uint32_t>(pos + 1));
    return static_cast<std::int64_t>(sequence - (pos + 1));
  }

  // The wake epoch (the futex, low half), sleepers (bits 32 to 47) and
  // spinners (bits 48 to 63) of the threads waiting on one side.
  struct alignas(64) Side {
    std::uint64_t word = 0;
    bool frequentWaker = false;
  };

  // A queue ring never fills, so more places than asked for change nothing
  // a caller sees: a power of two of them spares a division per step, and
  // twice as many as values there are let a pusher refresh its copy of the
  // head once for every round of values, not once a push.
  static std::uint64_t placesFor(int n) {
    std::uint64_t count = static_cast<std::uint64_t>(n);
    if (fullIsRare) {
      count *= 2;
      while (count & (count - 1)) count += count & ~(count - 1);
    }
    return count;
  }
  std::uint64_t placeOf(std::uint64_t pos) const { return fullIsRare ? pos & (capacity - 1) : pos % capacity; }

  bool roomFor(std::uint64_t pos) {
    if (pos < __atomic_load_n(&headSeen, __ATOMIC_ACQUIRE) + capacity) return true;
    const std::uint64_t h = __atomic_load_n(&head, __ATOMIC_ACQUIRE);
    __atomic_store_n(&headSeen, h, __ATOMIC_RELEASE);
    return pos < h + capacity;
  }

  // A queue ring's pusher has its position already.
  void waitForRoom(std::uint64_t pos) {
    static const timespec millisecond{0, 1000000};
    while (!roomFor(pos)) nanosleep(&millisecond, nullptr);
  }

  // A ring that fills gives a position only with room in it, so that any
  // pusher that is woken can take the room a pop made.
  bool tryPush(const T& value) {
    std::uint64_t pos = __atomic_load_n(&tail, __ATOMIC_RELAXED);
    for (;;) {
      if (!roomFor(pos)) return false;
      if (__atomic_compare_exchange_n(&tail, &pos, pos + 1, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
        fill(pos, value);
        return true;
      }
    }
  }

  void fill(std::uint64_t pos, const T& value) {
    Place& p = places[placeOf(pos)];
    if constexpr (packed) {
      __atomic_store_n(&p.sequence, (std::uint64_t(static_cast<std::uint32_t>(pos + 1)) << 32) | wordOf(value, 0),
                       __ATOMIC_RELEASE);
    } else {
      for (int i = 0; i < wordsOfValue; ++i) __atomic_store_n(&p.words[i], wordOf(value, i), __ATOMIC_RELAXED);
      __atomic_store_n(&p.sequence, pos + 1, __ATOMIC_RELEASE);
    }
  }

  // The values from the head on that are there, up to `most` of them,
  // claimed together. A place cannot be refilled between the look and the
  // claim: that needs the head to have passed it, and then the claim fails.
  // The claim releases the reads before it, and a pusher that sees the
  // head past a place acquires them, so it refills the place only after.
  int tryPopSome(T* values, int most) {
    std::uint64_t pos = __atomic_load_n(&head, __ATOMIC_RELAXED);
    for (;;) {
      int n = 0;
      for (; n < most; ++n) {
        const Place& p = places[placeOf(pos + std::uint64_t(n))];
        const std::uint64_t sequence = __atomic_load_n(&p.sequence, __ATOMIC_ACQUIRE);
        const std::int64_t turn = turnOf(sequence, pos + std::uint64_t(n));
        if (turn != 0) {
          // A place filled for a later round: the head read has moved on.
          if (n == 0 && turn > 0) n = -1;
          break;
        }
        if constexpr (packed)
          setWord(values[n], 0, sequence & 0xFFFFFFFFu);
        else
          for (int i = 0; i < wordsOfValue; ++i) setWord(values[n], i, __atomic_load_n(&p.words[i], __ATOMIC_RELAXED));
      }
      if (n < 0) {
        pos = __atomic_load_n(&head, __ATOMIC_RELAXED);
        continue;
      }
      if (n == 0) return 0;
      if (__atomic_compare_exchange_n(&head, &pos, pos + std::uint64_t(n), true, __ATOMIC_RELEASE, __ATOMIC_RELAXED))
        return n;
    }
  }

  bool canPop() const {
    const std::uint64_t pos = __atomic_load_n(&head, __ATOMIC_RELAXED);
    return turnOf(__atomic_load_n(&places[placeOf(pos)].sequence, __ATOMIC_ACQUIRE), pos) == 0;
  }

  // After a change that may let the side's waiters go on. A sleeper is woken
  // only when nobody spins and no woken one is still on its way: a spinner
  // or the woken thread looks at the ring again before it sleeps, and passes
  // the wake on if it takes the change and more is there. So a stream of
  // changes costs one wake, not one each.
  void wakeOne(Side& side) {
    if (side.frequentWaker)
      processfence::frequent();
    else
      __atomic_thread_fence(__ATOMIC_SEQ_CST);
    std::uint64_t w = __atomic_load_n(&side.word, __ATOMIC_RELAXED);
    for (;;) {
      if (sleepersOf(w) == 0 || spinnersOf(w) != 0 || (w & wakeUnderWay)) return;
      const std::uint64_t advanced =
          (w & ~std::uint64_t(0xFFFFFFFFu)) | wakeUnderWay | static_cast<std::uint32_t>(w + 1);
      if (exchangeWord(&side.word, w, advanced)) break;
    }
    futex::wake(epochOf(&side.word), 1);
  }

  // A waiter that has written the side word (a pusher may have skipped its
  // wake for what it saw there) and now looks at the ring: the seldom half
  // of the hand-shake whose frequent half is in wakeOne.
  static void fenceBeforeLook(const Side& side) {
    if (side.frequentWaker)
      processfence::seldom();
    else
      __atomic_thread_fence(__ATOMIC_SEQ_CST);
  }

  template <class Attempt, class Ready>
  void waitUntil(Side& side, Attempt attempt, Ready ready) {
    if (attempt()) return;
    for (;;) {
      // While nobody sleeps on the side there is no wake to spare, and the
      // spinner stays out of the word, so that the thread which makes the
      // change does not have to fetch a line that each wait has written.
      // With sleepers there, a spinner counts itself in it, so that changes
      // made while it watches wake none of them.
      std::uint64_t group = 0;
      if (sleepersOf(__atomic_load_n(&side.word, __ATOMIC_RELAXED)) != 0) {
        moveGroup(&side.word, 0, oneSpinner);
        group = oneSpinner;
      }
      // Pauses only: on a loaded machine a yield can cost a whole time slice,
      // far more than sleeping and being woken.
      // The gaps between looks may grow: every look pulls in the line that
      // the thread making the change writes next, and values that gather
      // meanwhile are taken in one go.
      for (int i = 0, gap = 1; i < spinRounds; i += gap, gap = gap < longestGap ? 2 * gap : longestGap) {
        if (ready() && attempt()) {
          if (group) {
            moveGroup(&side.word, group, 0);
            fenceBeforeLook(side);
            if (ready()) wakeOne(side);
          }
          return;
        }
        for (int k = 0; k < gap; ++k) futex::cpuPause();
      }
      std::uint64_t w = moveGroup(&side.word, group, oneSleeper);
      for (;;) {
        // The epoch is read before looking at the ring: a change after the
        // look advances it, and the futex wait then returns at once.
        fenceBeforeLook(side);
        if (attempt()) {
          const std::uint64_t after = leaveSleepers(&side.word);
          if (sleepersOf(after) > 0) {
            fenceBeforeLook(side);
            if (ready()) wakeOne(side);
          }
          return;
        }
        futex::wait(epochOf(&side.word), static_cast<std::uint32_t>(w));
        const std::uint64_t now = __atomic_load_n(&side.word, __ATOMIC_ACQUIRE);
        if (static_cast<std::uint32_t>(now) != static_cast<std::uint32_t>(w)) break;
        w = now;
      }
      // Woken: watch again before sleeping once more, so that a stream of
      // changes keeps this thread awake instead of costing a wake each.
      leaveSleepers(&side.word);
    }
  }

  alignas(64) std::uint64_t head = 0;  // next position to pop
  alignas(64) std::uint64_t tail = 0;  // next position to push
  std::uint64_t headSeen = 0;          // the head as a pusher saw it last
  Side items;
  Side spaces;
  const std::uint64_t capacity;
  Place* places;
};

}  // namespace

struct BlockingRing::Core : Ring<int, false> {
  using Ring::Ring;
};

BlockingRing::BlockingRing(int n) : capacity(n < 1 ? 1 : n), core(new Core(capacity)) {}

BlockingRing::~BlockingRing() { delete core; }

void BlockingRing::push(int value) { core->push(value); }

int BlockingRing::pop() { return core->pop(); }

// Of whole words, as the ring carries it.
struct JobQueue::PendingJob {
  std::int64_t slot;  // -1: the quit marker
  void* job;
  JobCounter* counter;
};

// Workers looking for jobs back off to about a microsecond between looks
// (a pause is 10 to 35 ns): the producer's next place is the one they look
// at, and several jobs in it by the next look go to one worker together.
struct JobQueue::PendingRing : Ring<PendingJob, true, 32, true> {
  using Ring::Ring;
};

// Slots come back after every take and a producer sleeps for one only
// when none has come for a while: the pushes spare their fence too.
struct JobQueue::FreeRing : Ring<int, true, 1, true> {
  using Ring::Ring;
};

// The worker indices that processJob is called with, one token each: a
// thread holds one while it runs a job, so no two jobs ever run with the
// same index at once, whichever threads run them. A worker holds none while
// it waits for a job; the producer borrows a free one to run a job itself
// instead of waiting (on a busy machine the workers may not get a processor
// for milliseconds). A worker prefers its own index; when that is lent out it
// takes any other free one, and sleeps only while all are in use.
struct JobQueue::WorkerIndices {
  explicit WorkerIndices(int n) : capacity(n), count(n), tokens(new Token[n > 0 ? n : 1]) {}
  ~WorkerIndices() { delete[] tokens; }
  WorkerIndices(const WorkerIndices&) = delete;
  WorkerIndices& operator=(const WorkerIndices&) = delete;

  bool tryTakeIndex(int i) {
    std::uint32_t expected = 0;
    return __atomic_load_n(&tokens[i].taken, __ATOMIC_RELAXED) == 0 &&
           __atomic_compare_exchange_n(&tokens[i].taken, &expected, 1u, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
  }

  // Any free index, looking at `first` first; -1 when all are in use.
  int tryTake(int first) {
    const int n = __atomic_load_n(&count, __ATOMIC_RELAXED);
    if (first >= n) first = 0;
    for (int k = 0; k < n; ++k) {
      const int i = first + k < n ? first + k : first + k - n;
      if (tryTakeIndex(i)) return i;
    }
    return -1;
  }

  // A worker's take: waits while every index is in use. A lent index
  // mostly comes back within a job's time: watched a moment before sleeping.
  int take(int own) {
    for (int k = 0; k < 200; ++k) {
      const int i = tryTake(own);
      if (i >= 0) return i;
      futex::cpuPause();
    }
    for (;;) {
      int i = tryTake(own);
      if (i >= 0) return i;
      const std::uint32_t seen = __atomic_load_n(&epoch, __ATOMIC_ACQUIRE);
      __atomic_fetch_add(&waiters, 1u, __ATOMIC_SEQ_CST);
      // Looked at again after counting in: a give that found no waiter
      // counted had freed its index before this look.
      i = tryTake(own);
      if (i < 0) futex::wait(&epoch, seen);
      __atomic_fetch_sub(&waiters, 1u, __ATOMIC_RELAXED);
      if (i >= 0) return i;
    }
  }

  void give(int i) {
    __atomic_exchange_n(&tokens[i].taken, 0u, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&waiters, __ATOMIC_SEQ_CST) != 0) {
      __atomic_fetch_add(&epoch, 1u, __ATOMIC_RELEASE);
      futex::wake(&epoch, 1);
    }
  }

  // Each on a line of its own: a worker takes and gives its own index for
  // every job.
  struct alignas(64) Token {
    std::uint32_t taken = 0;
  };
  const int capacity;
  // The indices in use: those of the workers that got a thread. Lowered
  // by start before anyone but a worker on its own index looks.
  int count;
  Token* tokens;
  alignas(64) std::uint32_t waiters = 0;
  std::uint32_t epoch = 0;  // the futex that waiting workers sleep on
  // Where a producer looks for a free index first: the one it had last,
  // whose worker has been the one left without work.
  int lent = 0;
  // Changed by every job a producer runs: a worker that sees it change
  // while it looks away knows that a producer is running jobs.
  std::uint32_t lendings = 0;
  int firstToLend() const { return __atomic_load_n(&lent, __ATOMIC_RELAXED); }
  void lend(int i) {
    __atomic_store_n(&lent, i, __ATOMIC_RELAXED);
    __atomic_store_n(&lendings, __atomic_load_n(&lendings, __ATOMIC_RELAXED) + 1u, __ATOMIC_RELAXED);
  }
  std::uint32_t lendingsSoFar() const { return __atomic_load_n(&lendings, __ATOMIC_RELAXED); }
};

// ---------------------------------------------------------------------------

JobQueue::JobQueue()
    : startCount(0), runningWorkers(0), doneEvent(0), slotCount(0), freeRing(nullptr), pendingRing(nullptr),
      slotHeld(nullptr), workerIndices(nullptr), ownsManager(0), manager(nullptr) {}

JobQueue::~JobQueue() {
  if (startCount > 0) {
    startCount = 1;
    stop();
  }
  delete freeRing;
  delete pendingRing;
  delete[] slotHeld;
  delete workerIndices;
  if (ownsManager) deleteThreadManager(manager);
}

bool JobQueue::setThreadManager(ThreadManager* m) {
  CriticalSectionLock lock(queueLock);
  if (startCount > 0) return false;
  if (m) {
    if (m != manager) {
      if (ownsManager) deleteThreadManager(manager);
      manager = m;
      ownsManager = 0;
    }
  } else if (!ownsManager) {
    manager = newThreadManager();
    ownsManager = manager != nullptr;
  }
  return true;
}

int JobQueue::getWorkerCount() const { return interlockedLoad32(&runningWorkers); }

bool JobQueue::start(int workerCount, int newSlotCount) {
  if (workerCount < 1) workerCount = getNumProcessors();
  if (newSlotCount < workerCount + 1) newSlotCount = workerCount + 1;
  CriticalSectionLock lock(queueLock);
  if (!manager) {
    debugPrintf("[JobQueue] start() without a thread manager: call setThreadManager first\n");
    return false;
  }
  const bool first = startCount == 0;
  ++startCount;
  if (!first) return false;
  if (newSlotCount != slotCount) {
    FreeRing* freeSlots = new (std::nothrow) FreeRing(newSlotCount);
    PendingRing* pending = new (std::nothrow) PendingRing(newSlotCount);
    std::uint8_t* held = new (std::nothrow) std::uint8_t[newSlotCount]();
    if (!freeSlots || !pending || !held) {
      delete freeSlots;
      delete pending;
      delete[] held;
      startCount = 0;
      debugPrintf("[JobQueue] start() could not allocate %i job slots\n", newSlotCount);
      return false;
    }
    delete freeRing;
    delete pendingRing;
    delete[] slotHeld;
    freeRing = freeSlots;
    pendingRing = pending;
    slotHeld = held;
    slotCount = newSlotCount;
    for (int i = 0; i < slotCount; ++i) freeRing->push(i);
  }
  // The indices are ready before the first worker looks at them. They stay
  // dense when a thread cannot be had: a caller sizes what it keeps per
  // worker by the worker count.
  if (!workerIndices || workerIndices->capacity != workerCount) {
    WorkerIndices* indices = new (std::nothrow) WorkerIndices(workerCount);
    if (!indices) {
      startCount = 0;
      debugPrintf("[JobQueue] start() could not allocate %i worker indices\n", workerCount);
      return false;
    }
    delete workerIndices;
    workerIndices = indices;
  }
  int started = 0;
  for (int w = 0; w < workerCount; ++w)
    if (manager->runThread(this, reinterpret_cast<void*>(static_cast<std::intptr_t>(started))) == 0) ++started;
  __atomic_store_n(&workerIndices->count, started, __ATOMIC_RELAXED);
  interlockedStore32(&runningWorkers, started);
  return true;
}

bool JobQueue::stop() {
  CriticalSectionLock lock(queueLock);
  if (startCount == 1) {
    startCount = 0;
    // One quit marker at a time: the next goes in only after a worker ended.
    while (interlockedLoad32(&runningWorkers) != 0) {
      pendingRing->push(PendingJob{-1, nullptr, nullptr});
      doneEvent.wait(waitInfinite);
    }
    return true;
  }
  if (startCount > 1) {
    --startCount;
    return false;
  }
  return false;
}

namespace {
// Jobs a worker takes at once while jobs are short. Each take, hand-back
// and count-down goes through lines that every worker writes; a run of
// short jobs through one worker pays them once, and keeps what the jobs
// share on its own core.
constexpr int mostJobsATake = 8;

// A clock for telling short jobs from long ones: the time-stamp counter
// where there is one (a tenth of a clock call), in its ticks.
#if defined(__x86_64__) || defined(__i386__)
inline std::int64_t ticksNow() { return static_cast<std::int64_t>(__rdtsc()); }
// A take of several jobs holds them for about this long at most (a few
// microseconds at 2 to 4 GHz), so a worker left without one waits no
// longer than that.
constexpr std::int64_t takeSpan = 10000;
// About what handing a job to another processor costs the producer (a
// hundred nanoseconds or so): jobs shorter than that go faster on the
// producer itself.
constexpr std::int64_t handOver = 300;
#else
inline std::int64_t ticksNow() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}
constexpr std::int64_t takeSpan = 4000;
constexpr std::int64_t handOver = 100;
#endif

// How long a worker looks away from jobs that a producer is running (see
// soleWorkerTake): a few of a producer's short jobs, and far less than any
// job worth a thread.
constexpr timespec leaveToProducerSleep{0, 20000};
}  // namespace

void JobQueue::run(void* data) {
  const int worker = static_cast<int>(reinterpret_cast<std::intptr_t>(data));
  PendingJob jobs[mostJobsATake];
  // What a job took lately, its own work without the queue's: jobs of
  // more than a take's span go one by one, as does the first.
  std::int64_t jobTime = takeSpan;
  // A worker just started does not know whether the jobs it finds are a
  // producer's to run: it looks once.
  std::uint32_t lendingsSeen = 0;
  bool quit = false;
  while (!quit) {
    int most = static_cast<int>(takeSpan / (jobTime > 0 ? jobTime : 1));
    most = most < 1 ? 1 : most > mostJobsATake ? mostJobsATake : most;
    const bool sole = __atomic_load_n(&workerIndices->count, __ATOMIC_RELAXED) == 1;
    // Jobs shorter than a hand-over run faster on a producer that runs them
    // while it waits for slots than on workers, each of whose takes moves
    // lines between processors: a worker that has seen only such jobs
    // lately leaves them to a producer that ran one since its last look, as
    // a queue's only worker does with jobs of any length. Once the producer
    // has gone back to its own work, the jobs are the workers' again.
    if (!sole && jobTime < handOver) {
      const std::uint32_t lendings = workerIndices->lendingsSoFar();
      if (lendings != lendingsSeen) {
        lendingsSeen = lendings;
        nanosleep(&leaveToProducerSleep, nullptr);
        continue;
      }
    }
    const int n = sole ? soleWorkerTake(jobs, most, lendingsSeen) : pendingRing->popSome(jobs, most);
    // A quit marker ends the worker after the jobs taken with it (only one
    // is queued at a time, behind every job added before the stop).
    int kept = 0;
    for (int i = 0; i < n; ++i) {
      if (jobs[i].slot < 0)
        quit = true;
      else
        jobs[kept++] = jobs[i];
    }
    if (kept == 0) {
      if (sole) workerIndices->give(0);
      continue;
    }
    const int index = sole ? 0 : workerIndices->take(worker);
    const std::int64_t begun = ticksNow();
    const std::int64_t took = (runJobs(index, jobs, kept) - begun) / kept;
    jobTime = (3 * jobTime + (took > 0 ? took : 0)) / 4;
  }
  interlockedDecrement32(&runningWorkers);
  doneEvent.set();
}

// With one worker index a job runs on the worker or on a producer, never on
// both at once: a producer waiting for slots that runs the jobs itself
// does them as fast as the two together, and when both take turns every
// job's lines go from one processor to the other and back. So the worker
// leaves the jobs to a producer that ran one lately, and takes them again
// once it has not for a while (the producer has gone back to its own work,
// or sleeps until the jobs the worker runs are done). It takes the index
// before the jobs, so that it never holds jobs it cannot run.
int JobQueue::soleWorkerTake(PendingJob* jobs, int most, std::uint32_t& lendingsSeen) {
  WorkerIndices& indices = *workerIndices;
  for (;;) {
    pendingRing->waitForValue();
    // A producer ran jobs since the last look, or runs one now (it holds
    // the index): it waits for slots, and the jobs are left to it while it
    // keeps on.
    const std::uint32_t lendings = indices.lendingsSoFar();
    if (lendings != lendingsSeen || !indices.tryTakeIndex(0)) {
      lendingsSeen = lendings;
      nanosleep(&leaveToProducerSleep, nullptr);
      continue;
    }
    const int n = pendingRing->trySome(jobs, most);
    if (n > 0) return n;
    indices.give(0);
  }
}

std::int64_t JobQueue::runJobs(int worker, PendingJob* jobs, int n) noexcept {
  // noexcept: a job that throws ends the process on the producer's thread
  // as it would on a worker's, instead of leaving its index and slots taken.
  int slots[mostJobsATake];
  for (int i = 0; i < n; ++i) {
    processJob(worker, static_cast<int>(jobs[i].slot), jobs[i].job);
    slots[i] = static_cast<int>(jobs[i].slot);
  }
  const std::int64_t jobsEnded = ticksNow();
  workerIndices->give(worker);
  freeRing->pushAll(slots, n);
  // Counted down last: a waiter that sees 0 may stop the queue. Jobs of one
  // counter in a row count down together.
  for (int i = 0; i < n;) {
    JobCounter* counter = jobs[i].counter;
    int same = 1;
    while (i + same < n && jobs[i + same].counter == counter) ++same;
    counter->decrement(static_cast<std::uint32_t>(same));
    i += same;
  }
  return jobsEnded;
}

bool JobQueue::helpWithAJob() {
  if (!workerIndices || !pendingRing->mayTake()) return false;
  WorkerIndices& indices = *workerIndices;
  const int worker = indices.tryTake(indices.firstToLend());
  if (worker < 0) return false;  // every worker is on a job
  PendingJob job;
  if (!pendingRing->tryTake(&job)) {
    indices.give(worker);
    return false;
  }
  if (job.slot < 0) {
    // A quit marker is the workers' to take.
    pendingRing->push(job);
    indices.give(worker);
    return false;
  }
  indices.lend(worker);
  runJobs(worker, &job, 1);
  return true;
}

int JobQueue::acquireSlot() {
  if (!freeRing) return -1;
  // While every slot is in use, jobs still waiting for a worker are run
  // here: their slots come free without waiting for a worker to wake.
  int slot = -1;
  while (!freeRing->tryTake(&slot))
    if (!helpWithAJob()) {
      slot = freeRing->pop();
      break;
    }
  // The ring's hand-over orders this after the last holder's letting go.
  __atomic_store_n(&slotHeld[slot], 1, __ATOMIC_RELAXED);
  return slot;
}

// Only the slot's holder writes its flag, so a look and a store do (no
// locked exchange on every job): a second call from the holder, or one for a
// slot it never had, finds the flag down.
bool JobQueue::letGoOf(int slot, const char* what) {
  if (__atomic_load_n(&slotHeld[slot], __ATOMIC_RELAXED) == 1) {
    __atomic_store_n(&slotHeld[slot], 0, __ATOMIC_RELAXED);
    return true;
  }
  debugPrintf("[JobQueue] %s() for slot %i, which is not held (given a job or back already, or never acquired)\n", what,
              slot);
  return false;
}

void JobQueue::addJob(JobCounter* counter, int slot, void* job) {
  if (!validSlot(slot) || !pendingRing) {
    debugPrintf("[JobQueue] addJob() with invalid slot %i\n", slot);
    return;
  }
  if (!letGoOf(slot, "addJob")) return;
  if (!counter) counter = &defaultCounter;
  counter->increment();
  pendingRing->push(PendingJob{slot, job, counter});
}

void JobQueue::releaseSlot(int slot) {
  if (!validSlot(slot) || !freeRing) return;
  if (!letGoOf(slot, "releaseSlot")) return;
  freeRing->push(slot);
}

void JobQueue::waitForJobs(JobCounter* counter) {
  if (!counter) counter = &defaultCounter;
  // The jobs still waiting for a worker are run here, whoever added them;
  // the wait is then only for those that workers have begun.
  if (pendingRing)
    while (counter->getCount() != 0 && helpWithAJob()) {
    }
  counter->wait();
}
