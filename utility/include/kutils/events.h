#pragma once
// Events and counting semaphores with timed waits. Timeouts are in
// milliseconds; waitInfinite waits without one.
#include <cstdint>

namespace KUtils {

constexpr int waitInfinite = -1;

// Counting semaphore: wait takes one unit, release adds units up to the
// maximum (a release that would pass it adds nothing and fails).
class Semaphore {
 public:
  Semaphore(int initialCount, int maximumCount);
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // True when a unit was taken, false when the timeout passed first.
  bool wait(int timeoutMs = waitInfinite);
  bool release(int count = 1);

 private:
  struct Impl;
  Impl* impl;
};

}  // namespace KUtils

// An event holder: manual-reset events stay signalled until reset; an
// auto-reset event lets exactly one waiter through per signal.
class Event {
 public:
  // Unnamed, initially not signalled.
  explicit Event(int manualReset);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Closes the handle and leaves the holder null; non-zero on success, 0 when
  // there was nothing to close.
  int close();
  bool isOpen() const { return handle != nullptr; }

  void set();
  void reset();
  // True when signalled within the timeout; false on timeout or when closed.
  bool wait(int timeoutMs = KUtils::waitInfinite);

 private:
  struct Impl;
  Impl* handle;
};
