#include "kutils/events.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

namespace {

// Waits on cv until ready() holds or the timeout passes; true when ready.
template <class Ready>
bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int timeoutMs, Ready ready) {
  if (timeoutMs < 0) {
    cv.wait(lock, ready);
    return true;
  }
  return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
}

}  // namespace

namespace KUtils {

struct Semaphore::Impl {
  std::mutex m;
  std::condition_variable cv;
  int count;
  int maximum;
};

Semaphore::Semaphore(int initialCount, int maximumCount) : impl(new Impl) {
  impl->maximum = maximumCount < 1 ? 1 : maximumCount;
  impl->count = initialCount < 0 ? 0 : (initialCount > impl->maximum ? impl->maximum : initialCount);
}

Semaphore::~Semaphore() { delete impl; }

bool Semaphore::wait(int timeoutMs) {
  std::unique_lock<std::mutex> lock(impl->m);
  if (!waitFor(impl->cv, lock, timeoutMs, [this] { return impl->count > 0; })) return false;
  --impl->count;
  return true;
}

// Waiters are woken while the lock is held: once a waiter has seen the
// signal, the signalling thread touches the object no more, so the waiter may
// destroy it at once.
bool Semaphore::release(int count) {
  if (count < 1) return false;
  std::lock_guard<std::mutex> lock(impl->m);
  if (count > impl->maximum - impl->count) return false;
  impl->count += count;
  if (count == 1)
    impl->cv.notify_one();
  else
    impl->cv.notify_all();
  return true;
}

}  // namespace KUtils

struct Event::Impl {
  std::mutex m;
  std::condition_variable cv;
  bool signalled = false;
  bool manual = false;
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
  std::lock_guard<std::mutex> lock(handle->m);
  handle->signalled = true;
  if (handle->manual)
    handle->cv.notify_all();
  else
    handle->cv.notify_one();
}

void Event::reset() {
  if (!handle) return;
  std::lock_guard<std::mutex> lock(handle->m);
  handle->signalled = false;
}

bool Event::wait(int timeoutMs) {
  if (!handle) return false;
  std::unique_lock<std::mutex> lock(handle->m);
  if (!waitFor(handle->cv, lock, timeoutMs, [this] { return handle->signalled; })) return false;
  if (!handle->manual) handle->signalled = false;
  return true;
}
