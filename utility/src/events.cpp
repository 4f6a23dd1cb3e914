#include "kutils/events.h"

#include <chrono>
#include <climits>
#include <new>

#include "futex.h"

namespace KUtils {

// One 64-bit word: the count in the low half, which is also the futex that
// sleepers wait on, the number of sleepers in bits 32 to 47 and the number of
// spinning waiters in bits 48 to 63. A release learns from its own
// compare-exchange whom to wake and touches the object no more afterwards:
// once a waiter has seen the signal it may destroy the semaphore at once.
//
// A waiter that finds no unit first watches the word for a short while, so
// that a unit arriving within microseconds costs neither side a system call.
// At most two waiters spin at once (more would only take the processor from
// the threads that make the units). A release wakes a sleeper only when no
// waiter spins; a spinner leaves the spinners only in the exchange that takes
// a unit or that makes it a sleeper while the count is 0, so no unit is left
// behind, and whoever takes a unit while more are there and nobody spins
// wakes the next sleeper.
struct Semaphore::Impl {
  std::uint64_t word = 0;
  int maximum = 1;

  static constexpr std::uint64_t oneSleeper = std::uint64_t(1) << 32;
  static constexpr std::uint64_t oneSpinner = std::uint64_t(1) << 48;
  static constexpr std::uint32_t maxSpinners = 2;

  std::uint32_t* countWord() { return reinterpret_cast<std::uint32_t*>(&word); }
  static std::uint32_t countOf(std::uint64_t w) { return static_cast<std::uint32_t>(w); }
  static std::uint32_t sleepersOf(std::uint64_t w) { return static_cast<std::uint32_t>(w >> 32) & 0xFFFFu; }
  static std::uint32_t spinnersOf(std::uint64_t w) { return static_cast<std::uint32_t>(w >> 48); }
  std::uint64_t load() { return __atomic_load_n(&word, __ATOMIC_RELAXED); }
  bool exchange(std::uint64_t& expected, std::uint64_t desired) {
    return __atomic_compare_exchange_n(&word, &expected, desired, true, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED);
  }
  // After a unit was taken: the word is now `after`.
  void passOn(std::uint64_t after) {
    if (countOf(after) > 0 && spinnersOf(after) == 0 && sleepersOf(after) > 0) futex::wake(countWord(), 1);
  }
};
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the count is the low half of the semaphore word");

Semaphore::Semaphore(int initialCount, int maximumCount) : impl(new Impl) {
  impl->maximum = maximumCount < 1 ? 1 : maximumCount;
  impl->word =
      static_cast<std::uint32_t>(initialCount < 0 ? 0 : (initialCount > impl->maximum ? impl->maximum : initialCount));
}

Semaphore::~Semaphore() { delete impl; }

bool Semaphore::wait(int timeoutMs) {
  Impl& s = *impl;
  std::uint64_t group = 0;  // what this waiter counts as: nothing, a spinner or a sleeper
  bool maySpin = true;
  const bool timed = timeoutMs >= 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timed ? timeoutMs : 0);
  std::uint64_t w = s.load();
  for (;;) {
    if (Impl::countOf(w) > 0) {
      const std::uint64_t after = w - group - 1;
      if (s.exchange(w, after)) {
        s.passOn(after);
        return true;
      }
      continue;
    }
    std::chrono::steady_clock::duration left{};
    if (timed) {
      left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) {
        if (group == 0 || s.exchange(w, w - group)) return false;
        continue;
      }
    }
    if (maySpin && group != Impl::oneSpinner && Impl::spinnersOf(w) < Impl::maxSpinners) {
      if (!s.exchange(w, w - group + Impl::oneSpinner)) continue;
      group = Impl::oneSpinner;
      maySpin = false;
      futex::watch([&] { return Impl::countOf(w = s.load()) != 0; });
      continue;
    }
    if (group != Impl::oneSleeper) {
      if (!s.exchange(w, w - group + Impl::oneSleeper)) continue;
      group = Impl::oneSleeper;
    }
    if (timed) {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      const timespec relative{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
      futex::wait(s.countWord(), 0, &relative);
    } else {
      futex::wait(s.countWord(), 0);
    }
    // A woken waiter whose unit another took may spin once more.
    maySpin = true;
    w = s.load();
  }
}

bool Semaphore::release(int count) {
  if (count < 1) return false;
  Impl& s = *impl;
  std::uint64_t w = s.load();
  for (;;) {
    if (count > s.maximum - static_cast<int>(Impl::countOf(w))) return false;
    if (s.exchange(w, w + static_cast<std::uint32_t>(count))) break;
  }
  const std::uint32_t sleepers = Impl::sleepersOf(w);
  if (sleepers && Impl::spinnersOf(w) == 0)
    futex::wake(s.countWord(), static_cast<int>(sleepers < static_cast<std::uint32_t>(count) ? sleepers : count));
  return true;
}

}  // namespace KUtils

// One futex word: bit 0 says signalled, the bits above count the sleepers,
// so that set() wakes only when someone sleeps and touches the event no
// more after its exchange. A waiter watches the bit for a short while before
// it sleeps: a signal that follows within microseconds (the pool's threads
// get their next command this way) costs neither side a system call.
struct Event::Impl {
  std::uint32_t word = 0;
  bool manual = false;

  static constexpr std::uint32_t signalled = 1, oneSleeper = 2;

  std::uint32_t load() { return __atomic_load_n(&word, __ATOMIC_ACQUIRE); }
  bool exchange(std::uint32_t& expected, std::uint32_t desired) {
    return __atomic_compare_exchange_n(&word, &expected, desired, true, __ATOMIC_SEQ_CST, __ATOMIC_ACQUIRE);
  }
  // Takes the signal (auto-reset) or sees it (manual), leaving `group`
  // (0 or oneSleeper) on the way; false when it is not set.
  bool take(std::uint32_t& w, std::uint32_t group) {
    while (w & signalled) {
      const std::uint32_t next = (manual ? w : w & ~signalled) - group;
      if (exchange(w, next)) return true;
    }
    return false;
  }
};

Event::Event(int manualReset) : handle(new Impl) { handle->manual = manualReset != 0; }

Event::~Event() { close(); }

int Event::close() {
  if (!handle) return 0;
  delete handle;
  handle = nullptr;
  return 1;
}

void Event::set() {
  if (!handle) return;
  Impl& e = *handle;
  // Read before the signal: a waiter may destroy the event once it saw it.
  const int wakeCount = e.manual ? INT_MAX : 1;
  const std::uint32_t before = __atomic_fetch_or(&e.word, Impl::signalled, __ATOMIC_SEQ_CST);
  if (before >= Impl::oneSleeper) KUtils::futex::wake(&e.word, wakeCount);
}

void Event::reset() {
  if (!handle) return;
  __atomic_fetch_and(&handle->word, ~Impl::signalled, __ATOMIC_SEQ_CST);
}

bool Event::wait(int timeoutMs) {
  if (!handle) return false;
  Impl& e = *handle;
  std::uint32_t w = e.load();
  if (e.take(w, 0)) return true;
  if (timeoutMs == 0) return false;
  if (KUtils::futex::watch([&] {
        w = e.load();
        return (w & Impl::signalled) && e.take(w, 0);
      }))
    return true;
  const bool timed = timeoutMs > 0;
  const auto deadline = timed ? std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs)
                              : std::chrono::steady_clock::time_point{};
  // Enter as a sleeper unless the signal came meanwhile.
  for (;;) {
    if (e.take(w, 0)) return true;
    if (e.exchange(w, w + Impl::oneSleeper)) break;
  }
  w += Impl::oneSleeper;
  for (;;) {
    if (timed) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) {
        w = e.load();
        for (;;) {
          if (e.take(w, Impl::oneSleeper)) return true;
          if (e.exchange(w, w - Impl::oneSleeper)) return false;
        }
      }
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      const timespec relative{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
      KUtils::futex::wait(&e.word, w, &relative);
    } else {
      KUtils::futex::wait(&e.word, w);
    }
    w = e.load();
    if (e.take(w, Impl::oneSleeper)) return true;
  }
}
